#include "sonavel/resample/stream_resampler.h"

#include "sonavel/common/timestamped_audio_chunk.h"
#include "sonavel/resample/block_resampler.h"

namespace sonavel {

static_assert(RESAMPLER_BLOCK_FRAMES == BlockResampler::kBlockFrames);

StreamResampler::StreamResampler(uint32_t input_rate) : input_rate_(input_rate) {
  if (input_rate == 0 || input_rate == CANONICAL_SAMPLE_RATE) {
    return;
  }
  engine_ = std::make_unique<BlockResampler>(input_rate, CANONICAL_SAMPLE_RATE);
  // Buffers are sized once here; the audio thread then only appends.
  input_queue_.reserve(4 * RESAMPLER_BLOCK_FRAMES);
  output_block_.resize(engine_->max_output_per_block());
  output_queue_.reserve(8 * output_block_.size());
}

StreamResampler::~StreamResampler() = default;
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;

std::vector<float> StreamResampler::process(std::span<const float> samples) {
  if (is_pass_through()) {
    return std::vector<float>(samples.begin(), samples.end());
  }
  input_queue_.insert(input_queue_.end(), samples.begin(), samples.end());
  size_t consumed = 0;
  while (input_queue_.size() - consumed >= RESAMPLER_BLOCK_FRAMES) {
    run_block(std::span<const float, RESAMPLER_BLOCK_FRAMES>(input_queue_.data() + consumed,
                                                             RESAMPLER_BLOCK_FRAMES));
    consumed += RESAMPLER_BLOCK_FRAMES;
  }
  input_queue_.erase(input_queue_.begin(), input_queue_.begin() + static_cast<long>(consumed));
  std::vector<float> result(output_queue_.begin(), output_queue_.end());
  output_queue_.clear();
  return result;
}

void StreamResampler::run_block(std::span<const float, RESAMPLER_BLOCK_FRAMES> block) {
  const size_t produced = engine_->run_block(block, output_block_);
  output_queue_.insert(output_queue_.end(), output_block_.begin(),
                       output_block_.begin() + static_cast<long>(produced));
}

}  // namespace sonavel
