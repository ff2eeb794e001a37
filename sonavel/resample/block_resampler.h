#pragma once

// The arbitrary-ratio engine behind StreamResampler: 4-point cubic
// (Catmull-Rom) interpolation on fixed 128-frame input blocks. Positions are
// kept as exact integers in units of 1/output_rate input samples, so the
// output clock never drifts against the input clock.

#include <array>
#include <cstdint>
#include <span>

namespace sonavel {

class BlockResampler {
 public:
  static constexpr size_t kBlockFrames = 128;

  BlockResampler(uint32_t input_rate, uint32_t output_rate);

  // Upper bound of the frames one run_block can write.
  size_t max_output_per_block() const;

  // Consumes exactly kBlockFrames input samples; writes the output frames
  // that became computable and returns their number.
  size_t run_block(std::span<const float, kBlockFrames> input, std::span<float> output);

 private:
  static constexpr size_t kHistory = 3;  // samples kept from the previous block

  uint64_t input_rate_;
  uint64_t output_rate_;
  // Next output's position in buffer_ (index × output_rate_ + fraction).
  uint64_t position_;
  std::array<float, kHistory + kBlockFrames> buffer_{};
};

}  // namespace sonavel
