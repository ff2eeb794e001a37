#include "sonavel/resample/stream_resampler.h"

#include <algorithm>

#include "sonavel/common/timestamped_audio_chunk.h"
#include "sonavel/resample/block_resampler.h"

namespace sonavel {

static_assert(RESAMPLER_BLOCK_FRAMES == BlockResampler::kBlockFrames);

StreamResampler::StreamResampler(uint32_t input_rate) : input_rate_(input_rate) {
  if (input_rate == 0 || input_rate == CANONICAL_SAMPLE_RATE) {
    return;
  }
  engine_ = std::make_unique<BlockResampler>(input_rate, CANONICAL_SAMPLE_RATE);
  max_input_frames_ = input_rate;
  // The held input plus a second make at most this many whole blocks.
  const size_t blocks = (max_input_frames_ + RESAMPLER_BLOCK_FRAMES - 1) / RESAMPLER_BLOCK_FRAMES;
  output_.resize((blocks + 1) * engine_->max_output_per_block());
}

StreamResampler::~StreamResampler() = default;
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;

std::span<const float> StreamResampler::process(std::span<const float> samples) {
  if (is_pass_through()) {
    return samples;
  }
  size_t produced = 0;
  if (held_ > 0) {
    const size_t take = std::min(RESAMPLER_BLOCK_FRAMES - held_, samples.size());
    std::copy_n(samples.begin(), take, held_block_.begin() + static_cast<long>(held_));
    held_ += take;
    samples = samples.subspan(take);
    if (held_ < RESAMPLER_BLOCK_FRAMES) {
      return {};
    }
    produced = run_block(held_block_, produced);
    held_ = 0;
  }
  while (samples.size() >= RESAMPLER_BLOCK_FRAMES) {
    produced = run_block(samples.first<RESAMPLER_BLOCK_FRAMES>(), produced);
    samples = samples.subspan(RESAMPLER_BLOCK_FRAMES);
  }
  std::copy(samples.begin(), samples.end(), held_block_.begin());
  held_ = samples.size();
  return std::span<const float>(output_).first(produced);
}

size_t StreamResampler::run_block(std::span<const float, RESAMPLER_BLOCK_FRAMES> block,
                                  size_t produced) {
  const size_t room = engine_->max_output_per_block();
  if (output_.size() < produced + room) {
    // Only for input longer than max_input_frames().
    output_.resize(produced + room);
  }
  return produced + engine_->run_block(block, std::span<float>(output_).subspan(produced, room));
}

}  // namespace sonavel
