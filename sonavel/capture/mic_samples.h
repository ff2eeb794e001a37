// The microphone's data path on the device's callback thread: convert each
// supported sample format to float, downmix to mono, stamp the block with
// its capture time and hand it to the mic ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sonavel/ring_buffer/audio_ring.h"
#include "sonavel/ring_buffer/ingest.h"
#include "sonavel/system_audio/device_layer.h"

namespace sonavel {

using system_audio::CallbackInstants;

// Capture time (epoch ms) of a buffer's first frame: from the two instants
// when the capture one is not later than the callback one, else as a block
// of `frames` at `rate` ending now.
int64_t input_start_timestamp_ms(const CallbackInstants& info, size_t frames, uint32_t rate);
int64_t input_start_timestamp_ms_at(int64_t now_ms,
                                    const CallbackInstants& info,
                                    size_t frames,
                                    uint32_t rate);

// Mono means of consecutive groups of `channels` samples; a last partial
// group is averaged over its own length.
std::vector<float> downmix_f32(const float* samples, size_t count, uint16_t channels);
std::vector<float> downmix_i16(const int16_t* samples, size_t count, uint16_t channels);
std::vector<float> downmix_u16(const uint16_t* samples, size_t count, uint16_t channels);

// One data path for every supported sample format: float, int16_t and
// uint16_t (instantiated in the .cpp for those three only). The mono block
// is built in `scratch` (sized when the stream opens); a buffer with more
// frames than it holds is handed on in pieces. An empty scratch drops the
// buffer. `continuity` follows the stream, so audio it lost before reaching
// us is accounted (see lost_before).
template <typename Sample>
void push_mic_samples(AudioRingWriter& writer,
                      StreamContinuity& continuity,
                      const Sample* samples,
                      size_t count,
                      uint16_t channels,
                      uint32_t rate,
                      const CallbackInstants& info,
                      std::span<float> scratch);

// Mono frames the microphone callback's scratch holds: a second at the
// device's rate covers any buffer a device layer delivers in one go.
size_t mic_scratch_frames(uint32_t rate);

}  // namespace sonavel
