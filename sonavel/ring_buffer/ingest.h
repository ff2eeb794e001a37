#pragma once

// Entry points for the audio callbacks: bring a mono block to 48000 Hz
// through the stream's resampler and write it to the stream's ring, counting
// refused samples.

#include <cstdint>
#include <span>

#include "sonavel/ring_buffer/audio_ring.h"

namespace sonavel {

void ingest_mic_samples(AudioRingWriter& writer,
                        std::span<const float> samples,
                        uint32_t rate,
                        int64_t start_timestamp_ms);

void ingest_system_samples(AudioRingWriter& writer,
                           std::span<const float> samples,
                           uint32_t rate,
                           int64_t start_timestamp_ms);

}  // namespace sonavel
