#include "sonavel/events/native_audio_frame_batch.h"

#include <algorithm>

#include "sonavel/common/saturating.h"
#include "sonavel/processing/pairing.h"

namespace sonavel {

int64_t chunk_end_timestamp_ms(int64_t start_ms, size_t samples, uint32_t rate) {
  const uint64_t r = std::max<uint32_t>(rate, 1);
  const uint64_t duration = (static_cast<uint64_t>(samples) * 1000 + r / 2) / r;
  return saturating_add(start_ms, saturating_signed(duration));
}

NativeAudioFrameBatch make_frame_batch(const char* source,
                                       std::span<const float> samples,
                                       uint32_t rate,
                                       int64_t start_ms) {
  NativeAudioFrameBatch batch;
  batch.source = source;
  batch.sample_rate_hz = rate;
  batch.frame_count = samples.size();
  batch.pcm16 = samples_to_pcm16_le(samples);
  batch.start_timestamp_ms = start_ms;
  batch.end_timestamp_ms = chunk_end_timestamp_ms(start_ms, samples.size(), rate);
  return batch;
}

}  // namespace sonavel
