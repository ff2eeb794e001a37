#pragma once

// Per-stream state the processing thread keeps between ring drains: the
// 10 ms chunker, the timestamp timeline and the clock-drift tracker. Each
// sits behind its own lock (see engine_globals.h).

#include <cstdint>
#include <optional>
#include <vector>

namespace sonavel {

struct ChunkerState {
  bool has_start = false;
  int64_t start_ms = 0;
  std::vector<float> pending;
  uint32_t rate = 0;  // 0: no block seen yet

  void clear() { *this = ChunkerState{}; }
};

struct TimelineState {
  bool has_base = false;
  int64_t base_ms = 0;
  int64_t frames_since_base = 0;
  uint32_t rate = 0;
};

struct DriftTracker {
  std::optional<int64_t> first_timestamp_ms;
  std::optional<int64_t> last_timestamp_ms;
  uint64_t frames_counted = 0;
  uint32_t rate = 0;
};

}  // namespace sonavel
