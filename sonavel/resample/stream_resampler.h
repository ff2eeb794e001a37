#pragma once

// Streaming conversion of one mono stream to the canonical 48000 Hz. Input
// of any length goes in; whatever the engine can produce comes out at once,
// so one call's output may stem partly from earlier calls' input. The engine
// runs on fixed 128-frame input blocks.
//
// It runs on the audio callback threads, so every buffer is sized when the
// resampler is built: a call with up to max_input_frames() samples never
// allocates (callers hand longer input on in pieces).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonavel {

inline constexpr size_t RESAMPLER_BLOCK_FRAMES = 128;

class BlockResampler;  // the arbitrary-ratio engine behind a StreamResampler

class StreamResampler {
 public:
  // 0 Hz and 48000 Hz build a pass-through.
  explicit StreamResampler(uint32_t input_rate);
  ~StreamResampler();
  StreamResampler(StreamResampler&&) noexcept;
  StreamResampler& operator=(StreamResampler&&) noexcept;

  uint32_t input_rate() const { return input_rate_; }
  bool is_pass_through() const { return engine_ == nullptr; }
  // Input samples waiting for a full 128-frame block.
  size_t queued_input() const { return held_; }
  // The longest input one call converts without allocating: a second.
  size_t max_input_frames() const { return max_input_frames_; }

  // The converted samples, valid until the next call (a pass-through
  // returns its input).
  std::span<const float> process(std::span<const float> samples);

 private:
  // Runs one block into output_ after `produced` samples; returns the new count.
  size_t run_block(std::span<const float, RESAMPLER_BLOCK_FRAMES> block, size_t produced);

  uint32_t input_rate_;
  size_t max_input_frames_ = 0;
  std::unique_ptr<BlockResampler> engine_;
  // Input short of a whole block, kept for the next call.
  std::array<float, RESAMPLER_BLOCK_FRAMES> held_block_{};
  size_t held_ = 0;
  std::vector<float> output_;
};

}  // namespace sonavel
