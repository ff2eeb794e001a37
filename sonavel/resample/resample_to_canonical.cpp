#include "sonavel/resample/resample_to_canonical.h"

#include <algorithm>

namespace sonavel {

CanonicalBlock resample_to_canonical(PoisonableLock<StreamResampler>& slot,
                                     std::span<const float> samples,
                                     uint32_t rate) {
  auto resampler = slot.lock();
  if (!resampler) {
    return {};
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
  return block;
}

}  // namespace sonavel
