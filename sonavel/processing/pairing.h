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
#include "sonavel/processing/hold_back.h"

namespace sonavel {

inline constexpr int64_t PAIRING_TOLERANCE_MS = 10;
inline constexpr size_t DEFAULT_MAX_PAIRS = 100;

struct AudioChunkPair {
  std::optional<TimestampedAudioChunk> mic;
  std::optional<TimestampedAudioChunk> system;
};

// Both queues must be locked by the caller. While capture runs (no flush),
// a side whose partner has not come yet keeps up to hold_back.chunks chunks
// back; either side may wait, since either stream can be the late one. The
// hold-back learns from what it pops (see hold_back.h).
std::vector<AudioChunkPair> pop_audio_pair_chunks(ChunkQueue& mic,
                                                  ChunkQueue& system,
                                                  size_t max_pairs,
                                                  bool flush,
                                                  HoldBack& hold_back);
// The same with the standard hold-back of HOLD_BACK_CHUNKS, learning nothing.
std::vector<AudioChunkPair> pop_audio_pair_chunks(ChunkQueue& mic,
                                                  ChunkQueue& system,
                                                  size_t max_pairs,
                                                  bool flush);

// The pairing half of reading events: limit from max_pairs (default 100),
// flush when no capture runs, both queues locked in order, then the engine's
// hold-back (PAIRING_HOLD_BACK), pairs counted in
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
