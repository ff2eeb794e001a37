#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sonavel/common/poison_lock.h"
#include "sonavel/resample/stream_resampler.h"

namespace sonavel {

struct CanonicalBlock {
  std::vector<float> samples;  // at 48000 Hz
  int64_t latency_ms = 0;      // input that waited before this call, in ms
};

// Converts one block through the stream's resampler slot, rebuilding the
// resampler when the block's rate differs from the one it was built for. A
// poisoned slot yields no samples.
CanonicalBlock resample_to_canonical(PoisonableLock<StreamResampler>& slot,
                                     std::span<const float> samples,
                                     uint32_t rate);

}  // namespace sonavel
