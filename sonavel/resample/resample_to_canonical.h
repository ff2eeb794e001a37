#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "sonavel/common/poison_lock.h"
#include "sonavel/resample/stream_resampler.h"

namespace sonavel {

struct CanonicalBlock {
  std::span<const float> samples;  // at 48000 Hz
  int64_t latency_ms = 0;          // input that waited before this call, in ms
};

// Converts one block through the stream's resampler slot, rebuilding the
// resampler when the block's rate differs from the one it was built for,
// and hands the result to `use` with the slot held (the samples live in the
// resampler). A poisoned slot yields nothing.
template <typename Use>
void resample_to_canonical(PoisonableLock<StreamResampler>& slot,
                           std::span<const float> samples,
                           uint32_t rate,
                           Use&& use) {
  auto resampler = slot.lock();
  if (!resampler) {
    return;
  }
  if (resampler->input_rate() != rate) {
    // What was buffered for the old rate cannot be converted any more.
    *resampler = StreamResampler(rate);
  }
  CanonicalBlock block;
  if (!resampler->is_pass_through()) {
    block.latency_ms =
        static_cast<int64_t>(resampler->queued_input() * 1000 / std::max<uint32_t>(rate, 1));
  }
  block.samples = resampler->process(samples);
  use(block);
}

}  // namespace sonavel
