#pragma once

// One pass of the processing thread over the rings: levels, capture
// statistics, drift, timestamp rebasing, 10 ms chunking and publishing.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "sonavel/common/chunk_queue.h"
#include "sonavel/common/poison_lock.h"
#include "sonavel/common/stream_records.h"
#include "sonavel/common/timestamped_audio_chunk.h"
#include "sonavel/ring_buffer/audio_ring.h"

namespace sonavel {

enum class StreamLabel { kMic, kSystem };

// The per-stream state a drain works on.
struct StreamSlots {
  StreamLabel label;
  PoisonableLock<ChunkerState>& chunker;
  PoisonableLock<DriftTracker>& drift;
  PoisonableLock<TimelineState>& timeline;
};

StreamSlots mic_slots();
StreamSlots system_slots();

struct ProcessingReaders {
  AudioRingReader mic;
  AudioRingReader system;
};

struct DrainResult {
  uint64_t samples = 0;
  std::vector<TimestampedAudioChunk> chunks;
};

struct BlockLevels {
  double rms = 0.0;
  double peak = 0.0;
};

BlockLevels block_levels(std::span<const float> block);

// Moves a block's timestamp onto the stream's sample-count timeline.
int64_t rebase_timestamp(TimelineState& timeline, const RawAudioMeta& meta, size_t frames);

// Appends a block to the chunker and emits every complete chunk.
void chunk_block(ChunkerState& chunker,
                 std::span<const float> block,
                 uint64_t dropped_before,
                 uint32_t rate,
                 int64_t timestamp_ms,
                 std::vector<TimestampedAudioChunk>& out);

DrainResult drain_ring_to_local(AudioRingReader& reader, const StreamSlots& slots);

// Appends chunks, then discards the oldest while more than 30 s are queued.
void publish_chunks(std::vector<TimestampedAudioChunk> chunks,
                    PoisonableLock<ChunkQueue>& queue,
                    std::atomic<uint64_t>& dropped_counter);

// Drains system then mic into SYSTEM_FRAMES and MIC_FRAMES; returns the
// samples drained.
uint64_t drain_all(ProcessingReaders& readers);

}  // namespace sonavel
