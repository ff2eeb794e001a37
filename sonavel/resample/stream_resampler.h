#pragma once

// Streaming conversion of one mono stream to the canonical 48000 Hz. Input
// of any length goes in; whatever the engine can produce comes out at once,
// so one call's output may stem partly from earlier calls' input. The engine
// runs on fixed 128-frame input blocks.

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
  size_t queued_input() const { return input_queue_.size(); }

  std::vector<float> process(std::span<const float> samples);

 private:
  void run_block(std::span<const float, RESAMPLER_BLOCK_FRAMES> block);

  uint32_t input_rate_;
  std::unique_ptr<BlockResampler> engine_;
  std::vector<float> input_queue_;
  std::vector<float> output_block_;
  std::vector<float> output_queue_;
};

}  // namespace sonavel
