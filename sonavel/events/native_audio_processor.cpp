#include "sonavel/events/native_audio_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/common/engine_globals.h"
#include "sonavel/common/saturating.h"
#include "sonavel/processing/drain.h"
#include "sonavel/processing/pairing.h"

namespace sonavel {
namespace {

void set_verdict(NativeAudioProcessingEvent& event, const char* mode, const char* reason) {
  event.mic_stt_mode = mode;
  event.mic_stt_reason = reason;
}

void set_timestamps(NativeAudioProcessingEvent& event,
                    const std::optional<TimestampedAudioChunk>& mic,
                    const std::optional<TimestampedAudioChunk>& system) {
  auto end_of = [](const TimestampedAudioChunk& c) {
    return chunk_end_timestamp_ms(c.timestamp_ms, c.samples.size(), c.sample_rate);
  };
  if (mic) {
    event.start_timestamp_ms = mic->timestamp_ms;
    event.end_timestamp_ms = end_of(*mic);
    if (system) {
      event.start_timestamp_ms = std::min(mic->timestamp_ms, system->timestamp_ms);
      event.end_timestamp_ms = std::max(*event.end_timestamp_ms, end_of(*system));
      event.alignment_delta_ms = saturating_sub(mic->timestamp_ms, system->timestamp_ms);
    }
  } else if (system) {
    event.start_timestamp_ms = system->timestamp_ms;
    event.end_timestamp_ms = end_of(*system);
  }
}

}  // namespace

NativeAudioProcessingEvent NativeAudioProcessor::process_pair(
    const std::optional<TimestampedAudioChunk>& mic,
    const std::optional<TimestampedAudioChunk>& system,
    bool headphones,
    bool canceller_exists) {
  NativeAudioProcessingEvent event;
  if (mic) {
    event.mic_raw = make_frame_batch("mic", mic->samples, mic->sample_rate, mic->timestamp_ms);
    last_mic_rate = mic->sample_rate;
  }
  if (system) {
    event.system_raw =
        make_frame_batch("system", system->samples, system->sample_rate, system->timestamp_ms);
    system_stt_scratch_.assign(system->samples.begin(), system->samples.end());
    system_agc.process(system_stt_scratch_, true);
    event.system_stt =
        make_frame_batch("system", system_stt_scratch_, system->sample_rate, system->timestamp_ms);
  }

  // Reference tracking: recent system audio for residual-echo search, and
  // whether the far end is (or just was) audible.
  bool reference_active = false;
  bool reference_loud = false;
  if (system) {
    const uint32_t h = last_mic_rate.value_or(system->sample_rate);
    if (history_rate != h) {
      reference_history.clear();
      history_rate = h;
    }
    reference_history.insert(reference_history.end(), system->samples.begin(),
                             system->samples.end());
    reference_history.keep_newest(static_cast<size_t>(h) * REFERENCE_HISTORY_MS / 1000);
    const BlockLevels levels = block_levels(system->samples);
    reference_loud = levels.rms >= REFERENCE_ACTIVE_RMS || levels.peak >= REFERENCE_ACTIVE_PEAK;
    if (reference_loud) {
      reference_active = true;
      reference_hangover = system->sample_rate / 4;
    }
  }
  if (!reference_loud) {
    reference_active = reference_hangover > 0;
    const uint64_t elapsed = mic ? mic->samples.size() : (system ? system->samples.size() : 0);
    reference_hangover -= std::min(reference_hangover, elapsed);
  }
  event.system_reference_active = reference_active;
  event.mic_local_speech_candidate = mic.has_value();

  decide_mic(event, mic, system, headphones, canceller_exists, reference_active);
  event.mic_processed_healthy = event.mic_stt_mode == "processed";
  set_timestamps(event, mic, system);
  return event;
}

template <class ProcessedEcho>
NativeAudioProcessor::EchoJudgement NativeAudioProcessor::judge_echo(
    const LoudChunk& c,
    ProcessedEcho& processed_echo) {
  const uint32_t r = c.rate;
  echo_gate.note_alignment(aec_alignment_generation());
  if (c.attenuation) {
    echo_gate.track(*c.attenuation);
  }
  // The raw mic's likeness to an exact copy of the far end, searched at
  // most once, and only when a verdict asks for it.
  std::optional<std::optional<float>> copy_search;
  auto copy_likeness = [&] {
    if (!copy_search) {
      copy_search.emplace();
      if (echo_gate_config.exact_copies) {
        *copy_search = exact_copy_likeness(c.mic, r);
      }
    }
    return *copy_search;
  };
  EchoJudgement j;
  if (echo_gate_config.trust_canceller && echo_gate.converged() && c.attenuation) {
    // The user's voice passes the canceller; echo it knows does not. Echo
    // it no longer knows (a moved path) still looks like the far end.
    j.echo_dominant = *c.attenuation <= ECHO_ONLY_ATTENUATION_DB ||
                      missed_echo(c.out, r, c.trail, processed_echo());
  } else if (exact_copy_path && copy_likeness()) {
    // Through a path that copies exactly, what the copy leaves over is the
    // user, however loud the echo around it, unless it is as quiet as a
    // mic's own noise.
    const double like = *copy_likeness();
    j.echo_dominant = like >= EXACT_PATH_ECHO_COPY ||
                      c.rms * std::sqrt(std::max(1.0 - like * like, 0.0)) < LEFT_OVER_NOISE_RMS;
  } else {
    // Not yet known to cancel: the raw mic's likeness to the far end.
    const auto echo = best_residual_reference(c.mic, r, echo_gate_config.raw_search_ms);
    j.echo_dominant = echo && echo->correlation >= ECHO_DOMINANT_CORRELATION;
  }
  // A chunk about to pass (taken for the user, held open for the user, or
  // early in a run of echo) is let go only if it holds more than the far
  // end: right after a loopback's delay jumps, the canceller lags and its
  // output is the echo. Until the path has shown an exact copy, one such
  // chunk in EXACT_COPY_LOOKOUT is searched: a room never shows one, and a
  // loopback shows one within a few of them.
  const bool gated_anyway = j.echo_dominant && local_speech_hold == 0 &&
                            saturating_add(echo_run, c.mic.size()) >= c.run_to_gate;
  const bool look = !gated_anyway && (exact_copy_path || ++copy_lookout % EXACT_COPY_LOOKOUT == 0);
  if (look && copy_likeness() && *copy_likeness() >= PURE_ECHO_COPY) {
    j.pure_echo = j.echo_dominant = exact_copy_path = true;
  }
  return j;
}

void NativeAudioProcessor::decide_mic(NativeAudioProcessingEvent& event,
                                      const std::optional<TimestampedAudioChunk>& mic,
                                      const std::optional<TimestampedAudioChunk>& system,
                                      bool headphones,
                                      bool canceller_exists,
                                      bool reference_active) {
  auto raw_stt = [&] {
    event.mic_stt = make_frame_batch("mic", mic->samples, mic->sample_rate, mic->timestamp_ms);
    local_speech_hold = 0;
    echo_run = 0;
  };
  if (!mic) {
    set_verdict(event, "suppressed", "system-only-reference");
    local_speech_hold = 0;
    echo_run = 0;
    return;
  }
  if (!canceller_exists) {
    raw_stt();
    set_verdict(event, "raw",
                headphones         ? "headphones-route"
                : reference_active ? "raw-echo-risk"
                                   : "no-system-reference");
    return;
  }
  // Without a system chunk, a silent reference keeps the canceller's render
  // side running.
  if (!system) {
    silent_reference_.samples.assign(mic->samples.size(), 0.0f);
    silent_reference_.timestamp_ms = mic->timestamp_ms;
    silent_reference_.sample_rate = mic->sample_rate;
  }
  std::vector<float>& out = processed_scratch_;
  process_aligned_aec_capture_into(*mic, system ? *system : silent_reference_, out);
  if (out.empty()) {
    raw_stt();
    set_verdict(event, "raw", reference_active ? "raw-echo-risk" : "processed-unhealthy");
    return;
  }
  const uint64_t n = out.size();
  const uint32_t r = mic->sample_rate;
  const float mic_rms = block_levels(mic->samples).rms;
  const bool loud = mic_rms >= MIC_LOUD_RMS;
  // One search of the processed audio serves the verdict and the residual;
  // a gated chunk the canceller clearly emptied needs neither.
  std::optional<std::optional<ResidualReference>> processed_search;
  auto processed_echo = [&]() -> const std::optional<ResidualReference>& {
    if (!processed_search) {
      processed_search = residual_echo_search(out, r);
    }
    return *processed_search;
  };
  const uint64_t trail = aec_output_delay_samples();
  const std::optional<float> attenuation =
      echo_gate.attenuation_db(mic->samples, out, trail, MIC_LOUD_RMS);
  const uint64_t run_to_gate = static_cast<uint64_t>(r) * ECHO_RUN_TO_GATE_MS / 1000;
  bool local_speech = false;
  bool echo_dominant = false;
  bool pure_echo = false;
  if (reference_active && loud) {
    const EchoJudgement judged = judge_echo(
        {mic->samples, r, mic_rms, out, trail, attenuation, run_to_gate}, processed_echo);
    echo_dominant = judged.echo_dominant;
    pure_echo = judged.pure_echo;
    local_speech = !echo_dominant;
  } else if (loud) {
    local_speech = true;
  }
  if (echo_dominant) {
    echo_run = saturating_add(echo_run, n);
  } else {
    echo_run = 0;
  }
  if (local_speech) {
    local_speech_hold = r / 5;
  } else {
    local_speech_hold -= std::min(local_speech_hold, n);
  }
  if (pure_echo || (echo_dominant && local_speech_hold == 0 && echo_run >= run_to_gate)) {
    set_verdict(event, "suppressed", "echo-only-gated");
    event.suppressed_mic_stt_ms =
        (n * 1000 + std::max<uint32_t>(r, 1) / 2) / std::max<uint32_t>(r, 1);
    return;
  }
  subtract_residual_echo(out, processed_echo());
  mic_agc.process(out, !reference_active && (local_speech || local_speech_hold > 0));
  set_verdict(event, "processed", "local-speech-processed-healthy");
  // The canceller's output trails its input; stamped at the mic chunk's
  // time it would land that much late against the system side.
  const auto trail_ms = static_cast<int64_t>((trail * 1000 + std::max<uint32_t>(r, 1) / 2) /
                                             std::max<uint32_t>(r, 1));
  event.mic_stt = make_frame_batch("mic", out, r, saturating_sub(mic->timestamp_ms, trail_ms));
}

std::optional<float> NativeAudioProcessor::exact_copy_likeness(std::span<const float> mic,
                                                               uint32_t rate) const {
  const std::optional<uint16_t> delay = aec_stream_delay_ms();
  if (!delay) {
    return std::nullopt;
  }
  const size_t centre = size_t{*delay} * rate / 1000;
  const size_t slack = size_t{rate} * EXACT_COPY_SLACK_MS / 1000;
  return copy_correlation(mic, centre - std::min(centre, slack), centre + slack);
}

bool NativeAudioProcessor::missed_echo(std::span<const float> out,
                                       uint32_t rate,
                                       uint64_t trail,
                                       const std::optional<ResidualReference>& anywhere) const {
  const std::optional<uint16_t> delay = aec_stream_delay_ms();
  const float copy = delay ? MOVED_ECHO_CORRELATION : PROCESSED_ECHO_CORRELATION;
  if (anywhere && anywhere->correlation >= copy) {
    return true;
  }
  if (!delay) {
    return false;
  }
  const auto at = static_cast<uint32_t>(*delay + trail * 1000 / std::max<uint32_t>(rate, 1));
  if (at + MISSED_ECHO_SLACK_MS + 10 > REFERENCE_HISTORY_MS) {
    return false;  // beyond what the history holds for a 10 ms chunk
  }
  const auto found =
      best_residual_reference(out, rate, at + MISSED_ECHO_SLACK_MS,
                              at > MISSED_ECHO_SLACK_MS ? at - MISSED_ECHO_SLACK_MS : 0);
  return found && found->correlation >= PROCESSED_ECHO_CORRELATION;
}

PoisonableLock<NativeAudioProcessor>& AUDIO_PROCESSOR() {
  static auto* processor = new PoisonableLock<NativeAudioProcessor>();
  return *processor;
}

void reset_audio_processor() {
  AUDIO_PROCESSOR().with([](NativeAudioProcessor& p) { p = NativeAudioProcessor{}; });
}

Result<std::vector<NativeAudioProcessingEvent>> read_audio_processing_events(
    std::optional<int64_t> max_pairs) {
  const auto started = std::chrono::steady_clock::now();
  Result<std::vector<AudioChunkPair>> pairs = pop_pairs_for_events(max_pairs);
  if (!pairs) {
    return Failure{pairs.error()};
  }
  bool headphones = false;
  {
    auto capture = CAPTURE_STATE().lock();
    if (!capture) {
      return Failure{"audio engine capture state lock poisoned"};
    }
    headphones = capture->output_is_headphones;
  }
  const bool canceller_exists = aec_diagnostics().exists;
  std::vector<NativeAudioProcessingEvent> events;
  {
    auto processor = AUDIO_PROCESSOR().lock();
    if (!processor) {
      return Failure{"native audio processor lock poisoned"};
    }
    events.reserve(pairs.value().size());
    for (const AudioChunkPair& pair : pairs.value()) {
      events.push_back(
          processor->process_pair(pair.mic, pair.system, headphones, canceller_exists));
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  LAST_DRAIN_DURATION_MS.store(static_cast<uint64_t>(elapsed.count()), std::memory_order_relaxed);
  return events;
}

}  // namespace sonavel
