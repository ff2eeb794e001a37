#include "sonavel/ring_buffer/ingest.h"

#include <atomic>
#include <vector>

#include "sonavel/common/engine_globals.h"
#include "sonavel/common/saturating.h"
#include "sonavel/resample/resample_to_canonical.h"

namespace sonavel {
namespace {

void ingest(AudioRingWriter& writer,
            std::span<const float> samples,
            uint32_t rate,
            int64_t start_timestamp_ms,
            PoisonableLock<StreamResampler>& resampler,
            std::atomic<uint64_t>& ring_full_drops) {
  if (samples.empty()) {
    return;
  }
  std::vector<float> converted;
  if (rate != CANONICAL_SAMPLE_RATE) {
    CanonicalBlock block = resample_to_canonical(resampler, samples, rate);
    if (block.samples.empty()) {
      return;
    }
    // The output began with input that waited from earlier calls.
    start_timestamp_ms = saturating_sub(start_timestamp_ms, block.latency_ms);
    converted = std::move(block.samples);
    samples = converted;
  }
  if (write_mono_raw(writer, samples, CANONICAL_SAMPLE_RATE, start_timestamp_ms) == 0) {
    ring_full_drops.fetch_add(samples.size(), std::memory_order_relaxed);
  }
}

}  // namespace

void ingest_mic_samples(AudioRingWriter& writer,
                        std::span<const float> samples,
                        uint32_t rate,
                        int64_t start_timestamp_ms) {
  ingest(writer, samples, rate, start_timestamp_ms, MIC_RESAMPLER(), MIC_RING_FULL_DROPS);
}

void ingest_system_samples(AudioRingWriter& writer,
                           std::span<const float> samples,
                           uint32_t rate,
                           int64_t start_timestamp_ms) {
  ingest(writer, samples, rate, start_timestamp_ms, SYSTEM_RESAMPLER(), SYSTEM_RING_FULL_DROPS);
}

}  // namespace sonavel
