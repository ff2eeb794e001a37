#include "sonavel/processing/drain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sonavel/common/engine_globals.h"
#include "sonavel/common/sample_kernels.h"
#include "sonavel/common/saturating.h"

namespace sonavel {
namespace {

// Samples at `rate` as whole milliseconds, rounded to nearest.
int64_t frames_to_ms(int64_t frames, uint32_t rate) {
  const __int128 divisor = std::max<uint32_t>(rate, 1);
  const __int128 ms =
      (static_cast<__int128>(std::max<int64_t>(frames, 0)) * 1000 + divisor / 2) / divisor;
  return ms > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                  : static_cast<int64_t>(ms);
}

// The processing thread never waits for the JavaScript thread: a busy
// capture state just misses this block's statistics.
void record_capture_statistics(StreamLabel label, size_t frames, const BlockLevels& levels) {
  auto state = CAPTURE_STATE().try_lock();
  if (!state) {
    return;
  }
  if (label == StreamLabel::kMic) {
    state->mic_frames_seen = saturating_add(state->mic_frames_seen, uint64_t{frames});
    state->mic_last_rms = levels.rms;
    state->mic_last_peak = levels.peak;
  } else {
    state->system_frames_seen = saturating_add(state->system_frames_seen, uint64_t{frames});
    state->system_last_rms = levels.rms;
    state->system_last_peak = levels.peak;
  }
}

void track_drift(PoisonableLock<DriftTracker>& lock, const RawAudioMeta& meta, size_t frames) {
  auto drift = lock.try_lock();
  if (!drift) {
    return;
  }
  if (!drift->first_timestamp_ms) {
    drift->first_timestamp_ms = meta.start_timestamp_ms;
  }
  drift->last_timestamp_ms = meta.start_timestamp_ms;
  drift->frames_counted = saturating_add(drift->frames_counted, uint64_t{frames});
  drift->rate = meta.sample_rate;
}

void emit(std::vector<TimestampedAudioChunk>& out,
          std::span<const float> samples,
          int64_t timestamp_ms,
          uint32_t rate) {
  out.push_back(TimestampedAudioChunk{
      .samples = std::vector<float>(samples.begin(), samples.end()),
      .timestamp_ms = timestamp_ms,
      .sample_rate = rate,
  });
}

}  // namespace

StreamSlots mic_slots() {
  return StreamSlots{StreamLabel::kMic, MIC_CHUNKER(), MIC_DRIFT(), MIC_TIMELINE()};
}

StreamSlots system_slots() {
  return StreamSlots{StreamLabel::kSystem, SYSTEM_CHUNKER(), SYS_DRIFT(), SYSTEM_TIMELINE()};
}

BlockLevels block_levels(std::span<const float> block) {
  if (block.empty()) {
    return {};
  }
  // Runs several times per pair: lane kernels (double sums, exact peak).
  const double sum_of_squares = precise_sums(block.data(), block.size()).sum_sq;
  const double peak = peak_magnitude(block.data(), block.size());
  return {std::sqrt(sum_of_squares / static_cast<double>(block.size())), peak};
}

int64_t rebase_timestamp(TimelineState& timeline, const RawAudioMeta& meta, size_t frames) {
  int64_t t = meta.start_timestamp_ms;
  if (timeline.has_base) {
    timeline.frames_since_base =
        saturating_add(timeline.frames_since_base, saturating_signed(meta.dropped_before));
  }
  if (timeline.rate != 0 && timeline.rate != meta.sample_rate) {
    timeline.frames_since_base = 0;
    timeline.rate = meta.sample_rate;
    timeline.base_ms = t;
    timeline.has_base = true;
  } else {
    timeline.rate = meta.sample_rate;
    if (timeline.has_base) {
      t = timeline.base_ms;
    } else {
      timeline.base_ms = t;
      timeline.has_base = true;
    }
  }
  const int64_t offset = frames_to_ms(timeline.frames_since_base, meta.sample_rate);
  timeline.frames_since_base =
      saturating_add(timeline.frames_since_base, saturating_signed(uint64_t{frames}));
  return saturating_add(t, offset);
}

void chunk_block(ChunkerState& chunker,
                 std::span<const float> block,
                 uint64_t dropped_before,
                 uint32_t rate,
                 int64_t timestamp_ms,
                 std::vector<TimestampedAudioChunk>& out) {
  // Samples after a gap cannot continue the chunk before it.
  if (dropped_before > 0 && !chunker.pending.empty()) {
    emit(out, chunker.pending, chunker.has_start ? chunker.start_ms : timestamp_ms, chunker.rate);
    chunker.pending.clear();
    chunker.has_start = false;
  }
  if (chunker.rate != 0 && chunker.rate != rate) {
    chunker.pending.clear();
    chunker.rate = rate;
    chunker.start_ms = timestamp_ms;
  } else {
    chunker.rate = rate;
    if (chunker.pending.empty()) {
      chunker.start_ms = timestamp_ms;
    }
  }
  chunker.pending.insert(chunker.pending.end(), block.begin(), block.end());

  const size_t chunk_frames = std::max<uint32_t>(rate / 100, 1);
  const int64_t chunk_ms = frames_to_ms(static_cast<int64_t>(chunk_frames), rate);
  int64_t start = chunker.start_ms;
  size_t consumed = 0;
  while (chunker.pending.size() - consumed >= chunk_frames) {
    emit(out, std::span<const float>(chunker.pending).subspan(consumed, chunk_frames), start, rate);
    consumed += chunk_frames;
    start = saturating_add(start, chunk_ms);
  }
  chunker.pending.erase(chunker.pending.begin(),
                        chunker.pending.begin() + static_cast<long>(consumed));
  chunker.has_start = !chunker.pending.empty();
  chunker.start_ms = start;
}

DrainResult drain_ring_to_local(AudioRingReader& reader, const StreamSlots& slots) {
  DrainResult result;
  std::vector<float> block;
  RawAudioMeta meta;
  while (reader.pop_meta(meta)) {
    block.resize(meta.frames);
    const size_t read = reader.pop_samples(block);
    if (read == 0) {
      continue;
    }
    block.resize(read);
    result.samples += read;
    record_capture_statistics(slots.label, read, block_levels(block));
    track_drift(slots.drift, meta, read);

    int64_t timestamp = meta.start_timestamp_ms;
    if (auto timeline = slots.timeline.lock()) {
      timestamp = rebase_timestamp(*timeline, meta, read);
    }
    if (auto chunker = slots.chunker.lock()) {
      chunk_block(*chunker, block, meta.dropped_before, meta.sample_rate, timestamp, result.chunks);
    }
  }
  return result;
}

void publish_chunks(std::vector<TimestampedAudioChunk> chunks,
                    PoisonableLock<ChunkQueue>& queue,
                    std::atomic<uint64_t>& dropped_counter) {
  auto frames = queue.lock();
  if (!frames) {
    return;
  }
  for (auto& chunk : chunks) {
    frames->push_back(std::move(chunk));
  }
  while (frames->total_samples() > MAX_QUEUED_SAMPLES) {
    dropped_counter.fetch_add(frames->pop_front().samples.size(), std::memory_order_relaxed);
  }
}

uint64_t drain_all(ProcessingReaders& readers) {
  DrainResult system = drain_ring_to_local(readers.system, system_slots());
  DrainResult mic = drain_ring_to_local(readers.mic, mic_slots());
  if (!system.chunks.empty()) {
    publish_chunks(std::move(system.chunks), SYSTEM_FRAMES(), SYSTEM_DROPPED_FRAMES);
  }
  if (!mic.chunks.empty()) {
    publish_chunks(std::move(mic.chunks), MIC_FRAMES(), MIC_DROPPED_FRAMES);
  }
  return system.samples + mic.samples;
}

}  // namespace sonavel
