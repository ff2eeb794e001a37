// Turns one pair of 10 ms chunks into an event: raw sides, speech-to-text
// sides and a verdict on the microphone (raw, processed or suppressed echo).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sonavel/common/poison_lock.h"
#include "sonavel/common/result.h"
#include "sonavel/common/timestamped_audio_chunk.h"
#include "sonavel/events/echo_only_gate.h"
#include "sonavel/events/mic_agc.h"
#include "sonavel/events/native_audio_frame_batch.h"
#include "sonavel/events/reference_history.h"

namespace sonavel {

// 20/32767 RMS or 64/32767 peak marks the reference active.
inline constexpr float REFERENCE_ACTIVE_RMS = 0.0006103702f;
inline constexpr float REFERENCE_ACTIVE_PEAK = 0.0019531846f;
inline constexpr float MIC_LOUD_RMS = 0.005f;
inline constexpr float ECHO_DOMINANT_CORRELATION = 0.25f;
inline constexpr float RESIDUAL_MIN_CORRELATION = 0.12f;
inline constexpr float RESIDUAL_MIN_RMS = 1e-4f;
inline constexpr float RESIDUAL_MAX_GAIN = 1.25f;
inline constexpr uint32_t REFERENCE_HISTORY_MS = 350;
inline constexpr uint32_t ECHO_RUN_TO_GATE_MS = 80;
inline constexpr uint32_t RESIDUAL_SEARCH_MS = 250;
// Echo a trusted canceller missed is looked for this close to where the
// probe puts the echo; further off, a match is only two voices alike.
inline constexpr uint32_t MISSED_ECHO_SLACK_MS = 10;

// A search's answer: the matching stretch of the history, and what the
// subtraction takes over from the search: the mic's energy about its mean
// and its product with the stretch.
// `segment` points into the history instead of copying it, so a search
// allocates nothing. Safe because a pair searches and subtracts with the
// history untouched in between: it changes only when the next pair's system
// chunk comes in. An answer kept past its pair, or across an insert or
// clear, would read samples moved, replaced or freed.
struct ResidualReference {
  std::span<const float> segment;
  float correlation = 0;
  float gain = 0;
  double mic_energy = 0;
  double mic_dot = 0;
};

struct NativeAudioProcessor {
  ReferenceHistory reference_history;  // oldest first
  std::optional<uint32_t> history_rate;
  std::optional<uint32_t> last_mic_rate;
  uint64_t reference_hangover = 0;
  uint64_t local_speech_hold = 0;
  uint64_t echo_run = 0;
  MicAgc mic_agc;
  MicAgc system_agc;
  EchoGateConfig echo_gate_config;
  EchoOnlyGate echo_gate;

  NativeAudioProcessingEvent process_pair(const std::optional<TimestampedAudioChunk>& mic,
                                          const std::optional<TimestampedAudioChunk>& system,
                                          bool headphones,
                                          bool canceller_exists);
  // Searches offsets from min_offset_ms up to max_offset_ms back, as far as
  // the history reaches.
  std::optional<ResidualReference> best_residual_reference(
      std::span<const float> samples,
      uint32_t rate,
      uint32_t max_offset_ms = RESIDUAL_SEARCH_MS,
      uint32_t min_offset_ms = 0) const;
  // The search in the canceller's output; none for a block too quiet to
  // be worth cleaning.
  std::optional<ResidualReference> residual_echo_search(std::span<const float> processed,
                                                        uint32_t rate) const;
  // Takes the found stretch, scaled by the least-squares gain, out of
  // `samples` in place; `found` is the search's answer for these very
  // samples (nothing found: they stay as they are).
  static void subtract_residual_echo(std::span<float> samples,
                                     const std::optional<ResidualReference>& found);

 private:
  // Per-pair buffers, kept so the event path does not allocate once they
  // have grown to the longest chunk. The search's is mutable like the
  // history's block sums: the processor is never used concurrently.
  mutable std::vector<float> centred_scratch_;
  std::vector<float> system_stt_scratch_;
  std::vector<float> processed_scratch_;  // the canceller's output, then cleaned
  TimestampedAudioChunk silent_reference_;

  // Echo a trusted canceller missed is still in its output: near where the
  // probe puts the echo (behind the output's own trail), or, from a path
  // that moved away from there, found `anywhere` as a near copy of the far
  // end. Without a measured delay any match alike enough counts.
  bool missed_echo(std::span<const float> out,
                   uint32_t rate,
                   uint64_t trail,
                   const std::optional<ResidualReference>& anywhere) const;
  void decide_mic(NativeAudioProcessingEvent& event,
                  const std::optional<TimestampedAudioChunk>& mic,
                  const std::optional<TimestampedAudioChunk>& system,
                  bool headphones,
                  bool canceller_exists,
                  bool reference_active);
};

PoisonableLock<NativeAudioProcessor>& AUDIO_PROCESSOR();

// Back to the initial state (start_capture); skipped when poisoned.
void reset_audio_processor();

// Pops up to max_pairs pairs (100 when absent or not positive) and turns each
// into an event. Fails with the poisoned lock's text.
Result<std::vector<NativeAudioProcessingEvent>> read_audio_processing_events(
    std::optional<int64_t> max_pairs);

}  // namespace sonavel
