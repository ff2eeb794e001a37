#include "sonavel/processing/pairing.h"

#include <algorithm>
#include <cmath>

#include "sonavel/common/engine_globals.h"
#include "sonavel/common/saturating.h"

namespace sonavel {

std::vector<AudioChunkPair> pop_audio_pair_chunks(ChunkQueue& mic,
                                                  ChunkQueue& system,
                                                  size_t max_pairs,
                                                  bool flush) {
  std::vector<AudioChunkPair> pairs;
  while (pairs.size() < max_pairs) {
    if (!mic.empty() && !system.empty()) {
      const int64_t d = saturating_sub(mic.front().timestamp_ms, system.front().timestamp_ms);
      if (d >= -PAIRING_TOLERANCE_MS && d <= PAIRING_TOLERANCE_MS) {
        pairs.push_back({mic.pop_front(), system.pop_front()});
      } else if (d < 0) {
        pairs.push_back({mic.pop_front(), std::nullopt});
      } else {
        pairs.push_back({std::nullopt, system.pop_front()});
      }
    } else if (!mic.empty()) {
      // While capture runs, a young mic chunk may still get its system partner.
      if (!flush && mic.size() < MIC_HOLD_BACK_CHUNKS) {
        break;
      }
      pairs.push_back({mic.pop_front(), std::nullopt});
    } else if (!system.empty()) {
      pairs.push_back({std::nullopt, system.pop_front()});
    } else {
      break;
    }
  }
  return pairs;
}

Result<std::vector<AudioChunkPair>> pop_pairs_for_events(std::optional<int64_t> max_pairs) {
  const size_t limit =
      max_pairs.value_or(0) > 0 ? static_cast<size_t>(*max_pairs) : DEFAULT_MAX_PAIRS;
  const bool flush = !CAPTURE_ACTIVE.load(std::memory_order_acquire);
  std::vector<AudioChunkPair> pairs;
  {
    auto mic = MIC_FRAMES().lock();
    if (!mic) {
      return Failure{"mic audio frame buffer lock poisoned"};
    }
    auto system = SYSTEM_FRAMES().lock();
    if (!system) {
      return Failure{"system audio frame buffer lock poisoned"};
    }
    pairs = pop_audio_pair_chunks(*mic, *system, limit, flush);
  }
  for (const auto& pair : pairs) {
    const bool paired = pair.mic && pair.system && pair.mic->sample_rate == CANONICAL_SAMPLE_RATE &&
                        pair.system->sample_rate == CANONICAL_SAMPLE_RATE;
    (paired ? PAIRED_CHUNKS : UNPAIRED_CHUNKS).fetch_add(1, std::memory_order_relaxed);
  }
  return pairs;
}

QueueDiagnostics queue_diagnostics(PoisonableLock<ChunkQueue>& queue) {
  auto frames = queue.lock();
  if (!frames || frames->empty()) {
    return {};
  }
  const uint64_t rate = std::max<uint32_t>(frames->front().sample_rate, 1);
  return QueueDiagnostics{
      .buffered_samples = frames->total_samples(),
      .buffered_ms = frames->total_samples() * 1000 / rate,
      .oldest_timestamp_ms = frames->front().timestamp_ms,
  };
}

std::vector<uint8_t> samples_to_pcm16_le(std::span<const float> samples) {
  // Sized once and written by index: this runs for every chunk the host reads.
  std::vector<uint8_t> bytes(samples.size() * 2);
  size_t at = 0;
  for (float sample : samples) {
    const float x = std::isnan(sample) ? sample : std::clamp(sample, -1.0f, 1.0f);
    const float scaled = x < 0.0f ? x * 32768.0f : x * 32767.0f;
    const int32_t truncated = std::isnan(scaled) ? 0 : static_cast<int32_t>(scaled);
    const auto value =
        static_cast<uint16_t>(static_cast<int16_t>(std::clamp(truncated, -32768, 32767)));
    bytes[at++] = static_cast<uint8_t>(value & 0xFF);
    bytes[at++] = static_cast<uint8_t>(value >> 8);
  }
  return bytes;
}

}  // namespace sonavel
