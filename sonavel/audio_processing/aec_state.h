// The engine's one echo canceller: its lifetime, its per-pair processing with
// stream-delay adaptation from the alignment probe, and its diagnostics.
// Everything here runs on the JavaScript thread under AEC_STATE.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sonavel/audio_processing/echo_canceller.h"
#include "sonavel/audio_processing/reference_delay_line.h"
#include "sonavel/common/poison_lock.h"
#include "sonavel/common/result.h"
#include "sonavel/common/timestamped_audio_chunk.h"
#include "sonavel/signal_align/sync_probe.h"

namespace sonavel {

inline constexpr int32_t AEC_MIN_RATE = 8000;
inline constexpr int32_t AEC_MAX_RATE = 96000;
inline constexpr int32_t AEC_FALLBACK_RATE = 48000;
inline constexpr uint32_t AEC_MAX_ADAPTED_DELAY_MS = 500;
// A probe lag closer than this to the configured delay leaves it alone.
inline constexpr uint32_t AEC_DELAY_CHANGE_THRESHOLD_MS = 2;
inline constexpr float AEC_PROBE_LEVEL_THRESHOLD = 0.003f;
inline constexpr uint32_t AEC_LONG_REACH_MAX_LAG_MS = 500;
inline constexpr uint32_t AEC_LONG_REACH_MIN_LAG_MS = 20;  // below zero
inline constexpr uint32_t AEC_LONG_REACH_PROBE_RATE = 12000;
inline constexpr uint32_t AEC_LONG_REACH_FIRST_ESTIMATE_MS = 500;
inline constexpr float AEC_LONG_REACH_PEAK_TO_MEAN = 10.0f;
inline constexpr float AEC_LONG_REACH_PEAK_TO_SECOND = 1.5f;
inline constexpr float AEC_LONG_REACH_RELOCK_PEAK_TO_SECOND = 1.2f;
// A canceller that must be told the delay gets the far end held back by the
// engine so its echo lands this far into the canceller's filter, leaving
// room on both sides for a path whose delay moves.
inline constexpr uint32_t AEC_ECHO_PLACE_MS = 40;

struct AecState {
  AecState(std::unique_ptr<EchoCanceller> processor,
           int32_t rate,
           uint8_t profile,
           std::optional<uint16_t> stream_delay_ms);

  std::unique_ptr<EchoCanceller> processor;
  int32_t processor_rate;
  std::optional<uint16_t> applied_stream_delay_ms;
  SyncProbe sync_probe;
  // The far end held back before the canceller hears it (cancellers that
  // must be told the delay; always 0 for the others).
  ReferenceDelayLine reference_delay;
  // Counts the times the canceller was made to find the echo somewhere
  // else: what it learnt about the echo path no longer holds.
  uint32_t alignment_generation = 0;
  // The lag (samples) the reference is held back for; nothing before the
  // first one.
  std::optional<int64_t> followed_lag;
  uint32_t probe_moves_seen = 0;
  std::optional<std::string> last_error;
  uint64_t frame_size;
  uint64_t render_frames_seen = 0;
  uint64_t capture_frames_processed = 0;
  std::optional<uint16_t> reported_stream_delay_ms;
  std::optional<uint16_t> current_stream_delay_ms;
  uint32_t sample_rate;
  uint8_t profile;
  SyncState sync_state = SyncState::Searching;
  // The far end's frame as the canceller takes it, kept between pairs.
  std::vector<float> render_frame;
};

PoisonableLock<std::optional<AecState>>& AEC_STATE();

// The probe for a canceller that finds the delay itself: window next power
// of two >= rate / 6, max lag 60 ms, hop 0.5 s, level threshold 0.003.
SyncProbeConfig short_reach_probe(int32_t rate);
// The probe for a canceller that must be told the delay: lags -20..500 ms
// on audio decimated to about 12 kHz, a window of at least 1 s, an estimate
// every 0.25 s, and a lock only on a clearly dominant peak.
SyncProbeConfig long_reach_probe(int32_t rate);
SyncProbeConfig probe_for(const EchoCanceller& canceller, int32_t rate);

// Any rate outside 8000..96000 Hz becomes 48000 Hz.
int32_t clamp_aec_rate(int32_t rate);

// Replaces the canceller. Fails with "AEC init failed: " + the library's
// text, or "AEC state lock poisoned".
Status start_aec_with_profile(int32_t rate, uint8_t profile);

// Drops the canceller. Never fails.
void stop_aec();

// VELMO_AEC_STREAM_DELAY_MS: trimmed, decimal 0-65535, optional leading '+'.
std::optional<uint16_t> configured_stream_delay_ms();
std::optional<uint16_t> parse_stream_delay_ms(std::optional<std::string_view> raw);

// Follows the probe's lag (locked or in holdover, lag > 0) when it moves
// more than 2 ms away from the delay last followed. A canceller that finds
// the delay itself is told it. One that must be told is handed the far end
// held back by all but AEC_ECHO_PLACE_MS of it (and that remainder as its
// delay), so later moves of the path shift the reference and leave what
// the canceller learnt in place.
void adapt_stream_delay(AecState& state);

// One 10 ms pair through the canceller (render first, then capture). Returns
// the processed mic samples; empty on failure (the reason stays in the
// state's last error) or for an empty mic chunk; a copy of the mic when no
// canceller exists or the reference is empty.
std::vector<float> process_aligned_aec_capture(const TimestampedAudioChunk& mic,
                                               const TimestampedAudioChunk& reference);
// The same into `out`: a caller that keeps it allocates nothing per pair
// once it has grown to a frame.
void process_aligned_aec_capture_into(const TimestampedAudioChunk& mic,
                                      const TimestampedAudioChunk& reference,
                                      std::vector<float>& out);

// How far the canceller's processed audio trails its input, in samples at
// its rate; 0 without a canceller.
uint32_t aec_output_delay_samples();

// The echo delay the canceller was last told, ms; nothing without one.
std::optional<uint16_t> aec_stream_delay_ms();

// AecState::alignment_generation; nothing without a canceller.
std::optional<uint32_t> aec_alignment_generation();

struct AecDiagnostics {
  bool exists = false;
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> reported_stream_delay_ms;
  uint64_t render_frames_seen = 0;
  uint64_t capture_frames_processed = 0;
  std::optional<SyncState> sync_state;
  std::optional<std::string> last_error;
};

// Without a canceller, last_error is the capture state's AEC last error.
AecDiagnostics aec_diagnostics();

}  // namespace sonavel
