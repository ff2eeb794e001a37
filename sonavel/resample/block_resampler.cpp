#include "sonavel/resample/block_resampler.h"

#include <algorithm>
#include <cassert>

namespace sonavel {

BlockResampler::BlockResampler(uint32_t input_rate, uint32_t output_rate)
    : output_rate_(std::max<uint32_t>(output_rate, 1)),
      step_whole_(std::max<uint32_t>(input_rate, 1) / output_rate_),
      step_remainder_(std::max<uint32_t>(input_rate, 1) % output_rate_),
      // The first output sits on the first input sample; the history before
      // it is silence.
      index_(kHistory) {}

size_t BlockResampler::max_output_per_block() const {
  const uint64_t input_rate = step_whole_ * output_rate_ + step_remainder_;
  return static_cast<size_t>((kBlockFrames * output_rate_ + input_rate - 1) / input_rate) + 1;
}

size_t BlockResampler::run_block(std::span<const float, kBlockFrames> input,
                                 std::span<float> output) {
  std::copy(input.begin(), input.end(), buffer_.begin() + kHistory);
  const float scale = 1.0f / static_cast<float>(output_rate_);
  // Interpolating at index i needs i - 1 … i + 2 inside the buffer.
  const uint64_t last_index = buffer_.size() - 3;
  size_t written = 0;
  while (index_ <= last_index) {
    assert(written < output.size());
    const float t = static_cast<float>(fraction_) * scale;
    const float xm1 = buffer_[index_ - 1];
    const float x0 = buffer_[index_];
    const float x1 = buffer_[index_ + 1];
    const float x2 = buffer_[index_ + 2];
    output[written++] =
        x0 +
        0.5f * t *
            (x1 - xm1 +
             t * (2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2 + t * (3.0f * (x0 - x1) + x2 - xm1)));
    index_ += step_whole_;
    fraction_ += step_remainder_;
    if (fraction_ >= output_rate_) {
      fraction_ -= output_rate_;
      ++index_;
    }
  }
  index_ -= kBlockFrames;
  std::copy(buffer_.end() - kHistory, buffer_.end(), buffer_.begin());
  return written;
}

}  // namespace sonavel
