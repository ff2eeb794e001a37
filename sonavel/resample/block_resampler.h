#pragma once

// The arbitrary-ratio engine behind StreamResampler: 4-point cubic
// (Catmull-Rom) interpolation on fixed 128-frame input blocks. Positions are
// kept as exact integers (whole samples plus a remainder in units of
// 1/output_rate), so the output clock never drifts against the input clock.
//
// Chosen over libsoxr by measurement (bench/resampler_quality.cpp): the
// callbacks stamp each output with the block's time minus the input still
// queued, which holds within a millisecond here, while libsoxr keeps
// 15-31 ms of its own filter delay that the stamps cannot see (more than the
// 10 ms pairing tolerance). It is also as fast or faster on 128-frame blocks
// (about 1x at 16 kHz, 1.4-1.7x at 96 kHz, 2.7-3.5x at 44.1 kHz). It pays in images near
// the top of the band (about -8 dB at 0.9 Nyquist; below 4 kHz -52 dB from
// 44.1 kHz, -24 dB from 16 kHz), which speech and transcription tolerate.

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

  uint64_t output_rate_;
  // One output step in input samples: whole part and remainder (of output_rate_).
  uint64_t step_whole_;
  uint64_t step_remainder_;
  // Next output's position in buffer_: index plus fraction / output_rate_.
  uint64_t index_;
  uint64_t fraction_ = 0;
  std::array<float, kHistory + kBlockFrames> buffer_{};
};

}  // namespace sonavel
