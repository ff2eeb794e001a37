#pragma once

// How many chunks one side may hold back waiting for its partner, and how
// that grows when partners are seen arriving after their chunk was let go.
//
// A sound server on a loaded machine can hand one stream over 100 ms or more
// after the other. With a fixed hold-back every chunk beyond it goes out
// alone, and a mic chunk without its reference passes its echo
// uncancelled. Until such a late partner has been seen the hold-back stays
// at its standard size, so the normal case adds no latency.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sonavel/common/poison_lock.h"

namespace sonavel {

// The standard hold-back: 90 ms.
inline constexpr size_t HOLD_BACK_CHUNKS = 9;
// The most it grows to: 500 ms, so a stalled side costs bounded latency and
// memory (under 100 KB of waiting chunks).
inline constexpr size_t MAX_HOLD_BACK_CHUNKS = 50;
// Room above the lateness measured, for reads that fall unevenly.
inline constexpr size_t HOLD_BACK_MARGIN_CHUNKS = 3;
// Paired chunks (5 s of audio) between two steps back towards the standard.
// Each step takes a quarter of the excess, so a full hold-back is back at
// the standard after about a minute: a loaded machine tends to stall again.
inline constexpr uint64_t HOLD_BACK_DECAY_PAIRS = 500;

// The newest chunk of one side the hold-back let go alone.
struct LetGo {
  int64_t start_ms = 0;
  // A late partner of it has been seen and the hold-back grew for it.
  bool counted = false;
};

struct HoldBack {
  size_t chunks = HOLD_BACK_CHUNKS;
  std::optional<LetGo> mic_let_go;
  std::optional<LetGo> system_let_go;
  // Since the last decay step: chunks paired, and the most chunks one side
  // held while the other had none.
  uint64_t pairs_since_step = 0;
  size_t deepest_wait = 0;
};

// Whether a chunk of one side starting at start_ms comes after its partner
// was let go alone (within half a chunk: the two sides' 10 ms grids need not
// line up). Such a chunk goes alone too: pairing it with its partner's
// neighbour would move the echo by 10 ms for the canceller.
bool partner_let_go(const HoldBack& hold_back, bool mic_side, int64_t start_ms);

// A chunk of one side was let go alone because the hold-back ran out.
void note_let_go(HoldBack& hold_back, bool mic_side, int64_t start_ms);

// A chunk of one side left the queue. The first one whose partner was let
// go grows the hold-back by the chunks let go since (plus a margin), and at
// least doubles it, up to MAX_HOLD_BACK_CHUNKS.
void note_popped(HoldBack& hold_back, bool mic_side, int64_t start_ms);

// One side held `waiting` chunks while the other had none.
void note_wait(HoldBack& hold_back, size_t waiting);

// A pair left the queues. Every HOLD_BACK_DECAY_PAIRS pairs without a late
// partner the hold-back moves a quarter of the way back to what the waits
// seen need (never below the standard).
void note_paired(HoldBack& hold_back);

// The engine's pairing state, used by the event reads and reset by
// startCapture.
PoisonableLock<HoldBack>& PAIRING_HOLD_BACK();

}  // namespace sonavel
