#include "sonavel/capture/mic_samples.h"

#include <algorithm>
#include <limits>

#include "sonavel/common/saturating.h"
#include "sonavel/ring_buffer/ingest.h"
#include "sonavel/system_audio/epoch_clock.h"

namespace sonavel {

namespace {

float to_float(float s) {
  return s;
}
float to_float(int16_t s) {
  return static_cast<float>(s) / 32767.0f;
}
float to_float(uint16_t u) {
  return static_cast<float>(u) / 65535.0f * 2.0f - 1.0f;
}

// Mono means of the groups in samples[0..count) into out (room for every
// group); returns the groups written.
template <typename Sample>
size_t downmix_into(const Sample* samples, size_t count, size_t group, float* out) {
  size_t written = 0;
  for (size_t begin = 0; begin < count; begin += group) {
    const size_t end = std::min(begin + group, count);
    float sum = 0.0f;
    for (size_t i = begin; i < end; ++i) {
      sum += to_float(samples[i]);
    }
    out[written++] = sum / static_cast<float>(end - begin);
  }
  return written;
}

template <typename Sample>
std::vector<float> downmix(const Sample* samples, size_t count, uint16_t channels) {
  const size_t group = std::max<size_t>(channels, 1);
  std::vector<float> mono((count + group - 1) / group);
  downmix_into(samples, count, group, mono.data());
  return mono;
}

}  // namespace

int64_t input_start_timestamp_ms_at(int64_t now_ms,
                                    const CallbackInstants& info,
                                    size_t frames,
                                    uint32_t rate) {
  if (info.callback_ns >= info.capture_ns) {
    int64_t delay_ms = saturating_sub(info.callback_ns, info.capture_ns) / 1'000'000;
    return saturating_sub(now_ms, delay_ms);
  }
  const uint64_t r = std::max<uint32_t>(rate, 1);
  const uint64_t duration = (static_cast<uint64_t>(frames) * 1000 + r / 2) / r;
  const int64_t clamped = static_cast<int64_t>(
      std::min<uint64_t>(duration, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  return saturating_sub(now_ms, clamped);
}

int64_t input_start_timestamp_ms(const CallbackInstants& info, size_t frames, uint32_t rate) {
  return input_start_timestamp_ms_at(epoch_ms(), info, frames, rate);
}

std::vector<float> downmix_f32(const float* samples, size_t count, uint16_t channels) {
  return downmix(samples, count, channels);
}
std::vector<float> downmix_i16(const int16_t* samples, size_t count, uint16_t channels) {
  return downmix(samples, count, channels);
}
std::vector<float> downmix_u16(const uint16_t* samples, size_t count, uint16_t channels) {
  return downmix(samples, count, channels);
}

template <typename Sample>
void push_mic_samples(AudioRingWriter& writer,
                      StreamContinuity& continuity,
                      const Sample* samples,
                      size_t count,
                      uint16_t channels,
                      uint32_t rate,
                      const CallbackInstants& info,
                      std::span<float> scratch) {
  const size_t group = std::max<size_t>(channels, 1);
  const size_t frames = count / group;
  const int64_t start = input_start_timestamp_ms(info, frames, rate);
  if (scratch.empty()) {
    return;
  }
  // A buffer longer than the scratch goes in pieces, each stamped where it
  // starts, so this real-time path never allocates.
  const uint64_t r = std::max<uint32_t>(rate, 1);
  for (size_t done = 0; done * group < count;) {
    const size_t take = std::min(count - done * group, scratch.size() * group);
    const size_t mono = downmix_into(samples + done * group, take, group, scratch.data());
    const auto offset_ms = static_cast<int64_t>(static_cast<uint64_t>(done) * 1000 / r);
    ingest_mic_samples(writer, continuity, scratch.first(mono), rate,
                       saturating_add(start, offset_ms));
    done += mono;
  }
}

size_t mic_scratch_frames(uint32_t rate) {
  return std::max<size_t>(rate, 4800);
}

// The formats the microphone data callbacks accept.
template void push_mic_samples<float>(AudioRingWriter&,
                                      StreamContinuity&,
                                      const float*,
                                      size_t,
                                      uint16_t,
                                      uint32_t,
                                      const CallbackInstants&,
                                      std::span<float>);
template void push_mic_samples<int16_t>(AudioRingWriter&,
                                        StreamContinuity&,
                                        const int16_t*,
                                        size_t,
                                        uint16_t,
                                        uint32_t,
                                        const CallbackInstants&,
                                        std::span<float>);
template void push_mic_samples<uint16_t>(AudioRingWriter&,
                                         StreamContinuity&,
                                         const uint16_t*,
                                         size_t,
                                         uint16_t,
                                         uint32_t,
                                         const CallbackInstants&,
                                         std::span<float>);

}  // namespace sonavel
