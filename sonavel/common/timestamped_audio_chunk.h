#pragma once

// The engine's unit of published audio: mono float samples in [-1, 1] with
// the epoch-millisecond time of the first sample.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonavel {

inline constexpr uint32_t CANONICAL_SAMPLE_RATE = 48000;
inline constexpr size_t CHUNK_SAMPLES = 480;  // 10 ms at the canonical rate

struct TimestampedAudioChunk {
  std::vector<float> samples;
  int64_t timestamp_ms = 0;
  uint32_t sample_rate = CANONICAL_SAMPLE_RATE;

  bool operator==(const TimestampedAudioChunk&) const = default;
};

}  // namespace sonavel
