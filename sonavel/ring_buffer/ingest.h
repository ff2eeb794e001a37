#pragma once

// Entry points for the audio callbacks: bring a mono block to 48000 Hz
// through the stream's resampler and write it to the stream's ring, counting
// refused samples.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sonavel/ring_buffer/audio_ring.h"

namespace sonavel {

// Blocks follow one another on the capture clock; a block stamped well
// after where the sample count puts it means the stream lost audio before
// it reached us (a server-side overrun, a capture that moved, a clock that
// runs behind). The loss is reported as dropped samples, so the timeline
// stays true.
inline constexpr int64_t STREAM_GAP_TOLERANCE_MS = 50;
// After a known discontinuity only clock jitter is forgiven.
inline constexpr int64_t STREAM_MOVE_TOLERANCE_MS = 2;

struct StreamContinuity {
  std::optional<double> expected_start_ms;
  // A block flagged discontinuous that produced no output yet.
  bool discontinuity_pending = false;
};

// Samples (at `rate`) lost between the previous block and one starting at
// start_ms with `frames` samples; updates the expectation.
uint64_t lost_before(StreamContinuity& continuity,
                     int64_t start_ms,
                     size_t frames,
                     uint32_t rate,
                     bool discontinuous);

void ingest_mic_samples(AudioRingWriter& writer,
                        std::span<const float> samples,
                        uint32_t rate,
                        int64_t start_timestamp_ms);

void ingest_system_samples(AudioRingWriter& writer,
                           std::span<const float> samples,
                           uint32_t rate,
                           int64_t start_timestamp_ms);

// As above, watching the stream's continuity.
void ingest_mic_samples(AudioRingWriter& writer,
                        StreamContinuity& continuity,
                        std::span<const float> samples,
                        uint32_t rate,
                        int64_t start_timestamp_ms);
void ingest_system_samples(AudioRingWriter& writer,
                           StreamContinuity& continuity,
                           std::span<const float> samples,
                           uint32_t rate,
                           int64_t start_timestamp_ms,
                           bool discontinuous);

}  // namespace sonavel
