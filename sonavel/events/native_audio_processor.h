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
// A loopback that hands the far end back sample for sample (a virtual
// device, a sound server's loopback module) moves its delay under load in
// steps of 5 to 70 ms, a second before the probe follows; an exact copy is
// looked for this far either side of the probe's delay (as far back as the
// history reaches).
inline constexpr uint32_t EXACT_COPY_SLACK_MS = 100;
// A mic chunk this alike a stretch of the far end (what is left besides it
// 40 dB down) holds nothing but echo.
inline constexpr float PURE_ECHO_COPY = 0.9999f;
// Once the path is known to copy exactly, a chunk less alike than this
// (30 dB) holds something besides the echo: the user, unless what is left
// over is no louder than a mic's noise floor (-58 dBFS).
inline constexpr float EXACT_PATH_ECHO_COPY = 0.999f;
inline constexpr float LEFT_OVER_NOISE_RMS = 0.00125f;
// Until a path has shown an exact copy, one in this many chunks that
// would pass is searched for one.
inline constexpr uint32_t EXACT_COPY_LOOKOUT = 8;
// The copy search tries every this many offsets before every offset around
// the best: a copy still stands out a sample or two off.
inline constexpr size_t COPY_SEARCH_STEP = 4;
// Those offsets are screened on every COPY_SEARCH_STEP-th sample first.
// Only those at least COPY_SCREEN alike there (the verdicts look for 0.97
// and up; a copy two samples off the grid of high-pitched sound shows less)
// and within COPY_SCREEN_NEAR of the screen's best are measured in full.
inline constexpr double COPY_SCREEN = 0.5;
inline constexpr double COPY_SCREEN_NEAR = 0.9;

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
  // A mic chunk was seen to be an exact copy of the far end: the path is a
  // digital loopback, where the user shows as what the copy leaves over.
  bool exact_copy_path = false;
  // Chunks that would pass counted while the path is not known to copy.
  uint32_t copy_lookout = 0;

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
  // The best |correlation| of `samples` against the history's stretch of
  // the same length ending `offset` samples before the newest, over the
  // offsets from first to last (as far as the history reaches) that pass
  // the screen (COPY_SCREEN, COPY_SCREEN_NEAR); 0 when none does.
  float copy_correlation(std::span<const float> samples, size_t first, size_t last) const;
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
  struct CopySearchScratch {              // copy_correlation's
    std::vector<SampleSums> screen_sums;  // per screened offset
    std::vector<double> screened;         // squared likeness, per screened offset
    std::vector<float> screen_mic, screen_centred, screen_history;
  };
  mutable CopySearchScratch copy_scratch_;
  std::vector<float> system_stt_scratch_;
  std::vector<float> processed_scratch_;  // the canceller's output, then cleaned
  TimestampedAudioChunk silent_reference_;

  // How alike the raw mic is to the far end at the best lag within
  // EXACT_COPY_SLACK_MS of the probe's delay; nothing without a delay.
  std::optional<float> exact_copy_likeness(std::span<const float> mic, uint32_t rate) const;
  // Echo a trusted canceller missed is still in its output: near where the
  // probe puts the echo (behind the output's own trail), or, from a path
  // that moved away from there, found `anywhere` as a near copy of the far
  // end. Without a measured delay any match alike enough counts.
  bool missed_echo(std::span<const float> out,
                   uint32_t rate,
                   uint64_t trail,
                   const std::optional<ResidualReference>& anywhere) const;
  // A loud mic chunk under an active reference, as the echo verdict
  // sees it.
  struct LoudChunk {
    std::span<const float> mic;
    uint32_t rate = 0;
    float rms = 0;
    std::span<const float> out;  // the canceller's output for it
    uint64_t trail = 0;          // how far that output trails the mic
    std::optional<float> attenuation;
    uint64_t run_to_gate = 0;
  };
  struct EchoJudgement {
    bool echo_dominant = false;
    bool pure_echo = false;  // nothing but the far end: gated at once
  };
  template <class ProcessedEcho>
  EchoJudgement judge_echo(const LoudChunk& chunk, ProcessedEcho& processed_echo);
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
