#pragma once

// A published queue of chunks (MIC_FRAMES, SYSTEM_FRAMES) that keeps its
// total sample count, so the 30 s cap and the diagnostics need no walk.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "sonavel/common/timestamped_audio_chunk.h"

namespace sonavel {

// 30 s at the canonical rate.
inline constexpr uint64_t MAX_QUEUED_SAMPLES = 1'440'000;

class ChunkQueue {
 public:
  bool empty() const { return chunks_.empty(); }
  size_t size() const { return chunks_.size(); }
  uint64_t total_samples() const { return total_samples_; }
  const TimestampedAudioChunk& front() const { return chunks_.front(); }
  const std::deque<TimestampedAudioChunk>& chunks() const { return chunks_; }

  void push_back(TimestampedAudioChunk chunk) {
    total_samples_ += chunk.samples.size();
    chunks_.push_back(std::move(chunk));
  }

  TimestampedAudioChunk pop_front() {
    TimestampedAudioChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    total_samples_ -= chunk.samples.size();
    return chunk;
  }

  void clear() {
    chunks_.clear();
    total_samples_ = 0;
  }

 private:
  std::deque<TimestampedAudioChunk> chunks_;
  uint64_t total_samples_ = 0;
};

}  // namespace sonavel
