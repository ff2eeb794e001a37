#pragma once

// The JavaScript side of the queues: pairing mic and system chunks by start
// time, queue diagnostics and the PCM encoding of events.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sonavel/common/chunk_queue.h"
#include "sonavel/common/poison_lock.h"
#include "sonavel/common/result.h"
#include "sonavel/common/timestamped_audio_chunk.h"

namespace sonavel {

inline constexpr int64_t PAIRING_TOLERANCE_MS = 10;
// Chunks of one side held back while capture runs, waiting for their
// partner from the other side. A sound server may deliver either stream
// tens of milliseconds after the other; a chunk let go alone before its
// partner arrives leaves that partner alone too, and a mic chunk without its
// reference passes its echo uncancelled.
inline constexpr size_t HOLD_BACK_CHUNKS = 9;
inline constexpr size_t DEFAULT_MAX_PAIRS = 100;

struct AudioChunkPair {
  std::optional<TimestampedAudioChunk> mic;
  std::optional<TimestampedAudioChunk> system;
};

// Both queues must be locked by the caller.
std::vector<AudioChunkPair> pop_audio_pair_chunks(ChunkQueue& mic,
                                                  ChunkQueue& system,
                                                  size_t max_pairs,
                                                  bool flush);

// The pairing half of reading events: limit from max_pairs (default 100),
// flush when no capture runs, both queues locked in order, pairs counted in
// PAIRED_CHUNKS / UNPAIRED_CHUNKS. Fails with the queue's poisoned text.
Result<std::vector<AudioChunkPair>> pop_pairs_for_events(std::optional<int64_t> max_pairs);

struct QueueDiagnostics {
  uint64_t buffered_samples = 0;
  uint64_t buffered_ms = 0;
  std::optional<int64_t> oldest_timestamp_ms;
};

QueueDiagnostics queue_diagnostics(PoisonableLock<ChunkQueue>& queue);

std::vector<uint8_t> samples_to_pcm16_le(std::span<const float> samples);

}  // namespace sonavel
