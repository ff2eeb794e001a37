#include "sonavel/processing/hold_back.h"

#include <algorithm>

#include "sonavel/common/saturating.h"

namespace sonavel {

namespace {

constexpr int64_t kChunkMs = 10;

}  // namespace

void note_let_go(HoldBack& hold_back, bool mic_side, int64_t start_ms) {
  (mic_side ? hold_back.mic_let_go : hold_back.system_let_go) = LetGo{start_ms};
}

bool partner_let_go(const HoldBack& hold_back, bool mic_side, int64_t start_ms) {
  const std::optional<LetGo>& let_go = mic_side ? hold_back.system_let_go : hold_back.mic_let_go;
  return let_go && start_ms <= saturating_add(let_go->start_ms, kChunkMs / 2);
}

void note_popped(HoldBack& hold_back, bool mic_side, int64_t start_ms) {
  std::optional<LetGo>& let_go = mic_side ? hold_back.system_let_go : hold_back.mic_let_go;
  if (!partner_let_go(hold_back, mic_side, start_ms) || let_go->counted) {
    return;
  }
  // Its partner and every chunk let go after it: the hold-back fell short
  // by that many.
  const int64_t behind = std::max<int64_t>(saturating_sub(let_go->start_ms, start_ms), 0);
  const auto missed = static_cast<size_t>(
      std::min<int64_t>(behind / kChunkMs + 1, static_cast<int64_t>(MAX_HOLD_BACK_CHUNKS)));
  // At least double: a machine that stalled once tends to stall longer next.
  hold_back.chunks =
      std::min(std::max(2 * hold_back.chunks, hold_back.chunks + missed + HOLD_BACK_MARGIN_CHUNKS),
               MAX_HOLD_BACK_CHUNKS);
  let_go->counted = true;
  hold_back.pairs_since_step = 0;
  hold_back.deepest_wait = 0;
}

void note_wait(HoldBack& hold_back, size_t waiting) {
  hold_back.deepest_wait = std::max(hold_back.deepest_wait, waiting);
}

void note_paired(HoldBack& hold_back) {
  if (hold_back.chunks <= HOLD_BACK_CHUNKS) {
    return;
  }
  if (++hold_back.pairs_since_step < HOLD_BACK_DECAY_PAIRS) {
    return;
  }
  const size_t needed =
      std::max(HOLD_BACK_CHUNKS, hold_back.deepest_wait + HOLD_BACK_MARGIN_CHUNKS);
  if (needed < hold_back.chunks) {
    hold_back.chunks -= (hold_back.chunks - needed + 3) / 4;
  }
  hold_back.pairs_since_step = 0;
  hold_back.deepest_wait = 0;
}

PoisonableLock<HoldBack>& PAIRING_HOLD_BACK() {
  static auto* lock = new PoisonableLock<HoldBack>();
  return *lock;
}

}  // namespace sonavel
