#include "sonavel/processing/pairing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "sonavel/common/engine_globals.h"
#include "sonavel/common/saturating.h"

namespace sonavel {

namespace {

// Tells the hold-back which chunks left, and which of them it let go alone.
void note_pair(HoldBack& hold_back, const AudioChunkPair& pair, bool let_go) {
  if (pair.mic) {
    note_popped(hold_back, true, pair.mic->timestamp_ms);
  }
  if (pair.system) {
    note_popped(hold_back, false, pair.system->timestamp_ms);
  }
  if (pair.mic && pair.system) {
    note_paired(hold_back);
  } else if (let_go) {
    note_let_go(hold_back, pair.mic.has_value(), (pair.mic ? pair.mic : pair.system)->timestamp_ms);
  }
}

}  // namespace

std::vector<AudioChunkPair> pop_audio_pair_chunks(ChunkQueue& mic,
                                                  ChunkQueue& system,
                                                  size_t max_pairs,
                                                  bool flush,
                                                  HoldBack& hold_back) {
  std::vector<AudioChunkPair> pairs;
  while (pairs.size() < max_pairs) {
    bool let_go = false;
    if (!mic.empty() && !system.empty()) {
      const int64_t d = saturating_sub(mic.front().timestamp_ms, system.front().timestamp_ms);
      const bool orphan = partner_let_go(hold_back, true, mic.front().timestamp_ms) ||
                          partner_let_go(hold_back, false, system.front().timestamp_ms);
      if (!orphan && d >= -PAIRING_TOLERANCE_MS && d <= PAIRING_TOLERANCE_MS) {
        pairs.push_back({mic.pop_front(), system.pop_front()});
      } else if (d < 0) {
        pairs.push_back({mic.pop_front(), std::nullopt});
      } else {
        pairs.push_back({std::nullopt, system.pop_front()});
      }
    } else if (!mic.empty() || !system.empty()) {
      // While capture runs, a young chunk may still get its partner.
      ChunkQueue& waiting = mic.empty() ? system : mic;
      if (!flush && waiting.size() < hold_back.chunks) {
        note_wait(hold_back, waiting.size());
        break;
      }
      let_go = !flush;
      if (mic.empty()) {
        pairs.push_back({std::nullopt, system.pop_front()});
      } else {
        pairs.push_back({mic.pop_front(), std::nullopt});
      }
    } else {
      break;
    }
    note_pair(hold_back, pairs.back(), let_go);
  }
  return pairs;
}

std::vector<AudioChunkPair> pop_audio_pair_chunks(ChunkQueue& mic,
                                                  ChunkQueue& system,
                                                  size_t max_pairs,
                                                  bool flush) {
  HoldBack standard;
  return pop_audio_pair_chunks(mic, system, max_pairs, flush, standard);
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
    auto hold_back = PAIRING_HOLD_BACK().lock();
    HoldBack fallback;  // a poisoned hold-back pairs by the standard rule
    pairs = pop_audio_pair_chunks(*mic, *system, limit, flush, hold_back ? *hold_back : fallback);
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

namespace {

// Comparisons leave NaN alone until it becomes 0, and the clamp keeps every
// value inside int16_t's range.
inline int16_t to_pcm16(float sample) {
  float x = sample < -1.0f ? -1.0f : sample;
  x = x > 1.0f ? 1.0f : x;
  float scaled = x * (x < 0.0f ? 32768.0f : 32767.0f);
  scaled = scaled == scaled ? scaled : 0.0f;
  return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

// The same four at a time, spelled in vector selects (a compiler keeps the
// scalar form's branches, since a NaN must not take either side).
using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));
using Shorts = int16_t __attribute__((vector_size(8)));

inline void to_pcm16_by_four(const float* in, int16_t* out) {
  const Floats one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Floats zero = {};
  Floats x;
  std::memcpy(&x, in, sizeof x);
  x = x < -one ? -one : x;
  x = x > one ? one : x;
  const Floats positive_scale = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
  const Floats negative_scale = {32768.0f, 32768.0f, 32768.0f, 32768.0f};
  Floats scaled = x * (x < zero ? negative_scale : positive_scale);
  scaled = scaled == scaled ? scaled : zero;
  const auto narrow = __builtin_convertvector(__builtin_convertvector(scaled, Ints), Shorts);
  std::memcpy(out, &narrow, sizeof narrow);
}

}  // namespace

std::vector<uint8_t> samples_to_pcm16_le(std::span<const float> samples) {
  // Sized once and written in blocks: this runs four times for every pair
  // the host reads.
  std::vector<uint8_t> bytes(samples.size() * 2);
  constexpr size_t kBlock = 256;
  int16_t block[kBlock];
  for (size_t at = 0; at < samples.size(); at += kBlock) {
    const size_t n = std::min(kBlock, samples.size() - at);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      to_pcm16_by_four(samples.data() + at + i, block + i);
    }
    for (; i < n; ++i) {
      block[i] = to_pcm16(samples[at + i]);
    }
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(bytes.data() + 2 * at, block, 2 * n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        const auto value = static_cast<uint16_t>(block[i]);
        bytes[2 * (at + i)] = static_cast<uint8_t>(value & 0xFF);
        bytes[2 * (at + i) + 1] = static_cast<uint8_t>(value >> 8);
      }
    }
  }
  return bytes;
}

}  // namespace sonavel
