#include "sonavel/ring_buffer/ingest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "sonavel/common/engine_globals.h"
#include "sonavel/common/saturating.h"
#include "sonavel/resample/resample_to_canonical.h"

namespace sonavel {
namespace {

// One block at 48000 Hz into the ring, after any loss before it.
void write_canonical(AudioRingWriter& writer,
                     StreamContinuity* continuity,
                     bool discontinuous,
                     std::span<const float> samples,
                     int64_t start_timestamp_ms,
                     std::atomic<uint64_t>& ring_full_drops,
                     std::atomic<uint64_t>& gap_frames) {
  if (continuity) {
    // A discontinuity the resampler swallowed applies to its next output.
    discontinuous = std::exchange(continuity->discontinuity_pending, false) || discontinuous;
    if (samples.empty()) {
      continuity->discontinuity_pending = discontinuous;
      return;
    }
    const uint64_t lost = lost_before(*continuity, start_timestamp_ms, samples.size(),
                                      CANONICAL_SAMPLE_RATE, discontinuous);
    if (lost > 0) {
      writer.note_lost(lost);
      gap_frames.fetch_add(lost, std::memory_order_relaxed);
    }
  }
  if (!samples.empty() &&
      write_mono_raw(writer, samples, CANONICAL_SAMPLE_RATE, start_timestamp_ms) == 0) {
    ring_full_drops.fetch_add(samples.size(), std::memory_order_relaxed);
  }
}

void ingest(AudioRingWriter& writer,
            StreamContinuity* continuity,
            bool discontinuous,
            std::span<const float> samples,
            uint32_t rate,
            int64_t start_timestamp_ms,
            PoisonableLock<StreamResampler>& resampler,
            std::atomic<uint64_t>& ring_full_drops,
            std::atomic<uint64_t>& gap_frames) {
  if (rate == CANONICAL_SAMPLE_RATE) {
    write_canonical(writer, continuity, discontinuous, samples, start_timestamp_ms, ring_full_drops,
                    gap_frames);
    return;
  }
  // The resampler converts a second at a time without allocating; longer
  // input goes in pieces, each stamped where it starts.
  const size_t piece = std::max<size_t>(rate, RESAMPLER_BLOCK_FRAMES);
  const uint64_t r = std::max<uint32_t>(rate, 1);
  for (size_t done = 0; done < samples.size(); done += piece) {
    const auto offset_ms = static_cast<int64_t>(static_cast<uint64_t>(done) * 1000 / r);
    const int64_t start = saturating_add(start_timestamp_ms, offset_ms);
    resample_to_canonical(resampler, samples.subspan(done, std::min(piece, samples.size() - done)),
                          rate, [&](const CanonicalBlock& block) {
                            // The output began with input that waited from
                            // earlier calls.
                            write_canonical(writer, continuity, discontinuous && done == 0,
                                            block.samples, saturating_sub(start, block.latency_ms),
                                            ring_full_drops, gap_frames);
                          });
  }
}

}  // namespace

uint64_t lost_before(StreamContinuity& continuity,
                     int64_t start_ms,
                     size_t frames,
                     uint32_t rate,
                     bool discontinuous) {
  const double r = std::max<uint32_t>(rate, 1);
  const auto start = static_cast<double>(start_ms);
  if (!continuity.expected_start_ms) {
    continuity.expected_start_ms = start;
  }
  // The expectation mirrors the timeline, which counts samples from the
  // first block: a stamp that runs ahead of it by more than jitter means
  // samples never arrived, whether in one jump or bit by bit.
  uint64_t lost = 0;
  const double gap_ms = start - *continuity.expected_start_ms;
  const auto tolerance =
      static_cast<double>(discontinuous ? STREAM_MOVE_TOLERANCE_MS : STREAM_GAP_TOLERANCE_MS);
  if (gap_ms > tolerance) {
    lost = static_cast<uint64_t>(std::llround(gap_ms * r / 1000.0));
  }
  *continuity.expected_start_ms += static_cast<double>(lost + frames) * 1000.0 / r;
  return lost;
}

void ingest_mic_samples(AudioRingWriter& writer,
                        std::span<const float> samples,
                        uint32_t rate,
                        int64_t start_timestamp_ms) {
  ingest(writer, nullptr, false, samples, rate, start_timestamp_ms, MIC_RESAMPLER(),
         MIC_RING_FULL_DROPS, MIC_GAP_FRAMES);
}

void ingest_system_samples(AudioRingWriter& writer,
                           std::span<const float> samples,
                           uint32_t rate,
                           int64_t start_timestamp_ms) {
  ingest(writer, nullptr, false, samples, rate, start_timestamp_ms, SYSTEM_RESAMPLER(),
         SYSTEM_RING_FULL_DROPS, SYSTEM_GAP_FRAMES);
}

void ingest_mic_samples(AudioRingWriter& writer,
                        StreamContinuity& continuity,
                        std::span<const float> samples,
                        uint32_t rate,
                        int64_t start_timestamp_ms) {
  ingest(writer, &continuity, false, samples, rate, start_timestamp_ms, MIC_RESAMPLER(),
         MIC_RING_FULL_DROPS, MIC_GAP_FRAMES);
}

void ingest_system_samples(AudioRingWriter& writer,
                           StreamContinuity& continuity,
                           std::span<const float> samples,
                           uint32_t rate,
                           int64_t start_timestamp_ms,
                           bool discontinuous) {
  ingest(writer, &continuity, discontinuous, samples, rate, start_timestamp_ms, SYSTEM_RESAMPLER(),
         SYSTEM_RING_FULL_DROPS, SYSTEM_GAP_FRAMES);
}

}  // namespace sonavel
