// Whether the canceller is known to remove the far end's echo, learnt from
// how far it brings the microphone down while the far end talks. Once it
// is, a chunk counts as echo only when the canceller took nearly all of it
// away: the user's voice passes a linear canceller, so a chunk that keeps
// its level holds the user talking, whatever the raw mic resembles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sonavel/events/reference_history.h"

namespace sonavel {

// The canceller is trusted once the attenuation it reaches on loud chunks
// under an active reference (a floor, below) is this deep.
inline constexpr float CANCELLER_CONVERGED_DB = -30.0f;
// A trusted canceller's chunk brought down at least this far held only echo.
inline constexpr float ECHO_ONLY_ATTENUATION_DB = -20.0f;
// Processed audio this much alike the reference is echo the canceller
// missed (a moved echo path), not the user.
inline constexpr float PROCESSED_ECHO_CORRELATION = 0.5f;
// Away from the echo delay the probe measured, two voices can be that much
// alike by chance; echo from a path that moved there is a nearer copy.
inline constexpr float MOVED_ECHO_CORRELATION = 0.8f;
// The attenuation floor follows a better attenuation within tenths of a second
// but gives it up only 1 dB per second, so seconds of double talk (where
// the canceller removes little) do not unlearn it.
inline constexpr float ATTENUATION_FLOOR_FALL = 0.05f;
inline constexpr float ATTENUATION_FLOOR_RISE_DB = 0.01f;
// Before the canceller is trusted, the raw mic is searched for the echo
// over nearly the whole reference history (an echo of 300 ms is common).
inline constexpr uint32_t RAW_ECHO_SEARCH_MS = 340;

struct EchoGateConfig {
  // Off: the raw mic's likeness to the reference alone decides, as before
  // the canceller is trusted (and as every chunk was once judged).
  bool trust_canceller = true;
  uint32_t raw_search_ms = RAW_ECHO_SEARCH_MS;
  // Off: a mic chunk that copies the far end exactly is judged like any
  // other (for comparing the two).
  bool exact_copies = true;
};

struct EchoOnlyGate {
  float attenuation_floor_db = 0.0f;
  // Recent raw mic, oldest first; trimmed every pair, so the front is
  // dropped without moving the rest.
  ReferenceHistory raw_tail;
  std::optional<uint32_t> trusted_alignment;

  // A canceller made to find the echo somewhere else (a new alignment
  // generation) has to learn the path again, so it is no longer trusted
  // until it shows it cancels. A path whose delay the engine follows by
  // holding the reference back keeps its generation and its trust.
  void note_alignment(std::optional<uint32_t> generation);

  // Attenuation (dB) of the processed chunk against the raw audio it was
  // made from, `trail` samples earlier; nothing when that raw audio is
  // quiet (no speech to compare). Records the raw chunk either way.
  std::optional<float> attenuation_db(std::span<const float> raw,
                                      std::span<const float> processed,
                                      size_t trail,
                                      float loud_rms);
  // One loud chunk under an active reference.
  void track(float attenuation_db);
  bool converged() const { return attenuation_floor_db <= CANCELLER_CONVERGED_DB; }
};

}  // namespace sonavel
