#include "canceller_runs.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "pcm16.h"
#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/events/native_audio_processor.h"

namespace velmo_bench {
namespace {

using sonavel::TimestampedAudioChunk;

// Filter length for SpeexDSP: enough for the longest delay plus the room.
constexpr int kSpeexTail = 16384;

TimestampedAudioChunk chunk_of(const std::vector<float>& x, size_t start) {
  return TimestampedAudioChunk{{x.begin() + start, x.begin() + start + kFrame},
                               static_cast<int64_t>(start / 48),
                               static_cast<uint32_t>(kRate)};
}

void note_probe(RunResult& result, size_t start) {
  auto guard = sonavel::AEC_STATE().lock();
  if (!guard || !guard->has_value()) {
    return;
  }
  const sonavel::SyncProbe& probe = (*guard)->sync_probe;
  result.locked_lag = probe.lag();
  if (probe.state() == sonavel::SyncState::Locked && !result.first_lock_seconds) {
    result.first_lock_seconds = static_cast<double>(start + kFrame) / kRate;
    result.first_locked_lag = probe.lag();
  }
}

int16_t to_pcm(float x) {
  return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

RunResult run_raw_canceller(const EchoScenario& s, std::optional<int> delay_ms) {
  RunResult result;
  result.output.assign(s.mic.size(), 0.0f);
  auto created = sonavel::create_echo_canceller(static_cast<int>(kRate), 0);
  if (!created.ok()) {
    return result;
  }
  sonavel::EchoCanceller& canceller = *created.value();
  for (size_t start = 0; start + kFrame <= s.mic.size(); start += kFrame) {
    std::vector<float> render(s.far.begin() + start, s.far.begin() + start + kFrame);
    std::vector<float> capture(s.mic.begin() + start, s.mic.begin() + start + kFrame);
    canceller.process_render(render);
    if (delay_ms) {
      canceller.set_stream_delay_ms(*delay_ms);
    }
    canceller.process_capture(capture);
    std::copy(capture.begin(), capture.end(), result.output.begin() + start);
  }
  return result;
}

// Every pair through the engine's canceller (started fresh), noting the probe.
template <typename PerPair>
RunResult with_engine_canceller(const EchoScenario& s, PerPair per_pair) {
  RunResult result;
  result.output.assign(s.mic.size(), 0.0f);
  sonavel::start_aec_with_profile(static_cast<int32_t>(kRate), 0);
  for (size_t start = 0; start + kFrame <= s.mic.size(); start += kFrame) {
    per_pair(result, start);
    note_probe(result, start);
  }
  sonavel::stop_aec();
  return result;
}

RunResult run_probe_canceller(const EchoScenario& s) {
  return with_engine_canceller(s, [&](RunResult& result, size_t start) {
    const std::vector<float> out =
        sonavel::process_aligned_aec_capture(chunk_of(s.mic, start), chunk_of(s.far, start));
    std::copy(out.begin(), out.end(), result.output.begin() + static_cast<std::ptrdiff_t>(start));
  });
}

RunResult run_event_pipeline(const EchoScenario& s, sonavel::EchoGateConfig gate) {
  sonavel::NativeAudioProcessor processor;
  processor.echo_gate_config = gate;
  return with_engine_canceller(s, [&](RunResult& result, size_t start) {
    const sonavel::NativeAudioProcessingEvent event =
        processor.process_pair(chunk_of(s.mic, start), chunk_of(s.far, start), false, true);
    result.verdicts.push_back(event.mic_stt_mode.empty() ? '?' : event.mic_stt_mode[0]);
    if (event.mic_stt) {
      const std::vector<float> out = decode_pcm16(event.mic_stt->pcm16);
      const auto to =
          static_cast<size_t>(std::max<int64_t>(event.mic_stt->start_timestamp_ms, 0)) * 48;
      for (size_t i = 0; i < out.size() && to + i < result.output.size(); ++i) {
        result.output[to + i] = out[i];
      }
    }
  });
}

RunResult run_speex(const EchoScenario& s) {
  RunResult result;
  result.output.assign(s.mic.size(), 0.0f);
  SpeexEchoState* echo = speex_echo_state_init(static_cast<int>(kFrame), kSpeexTail);
  SpeexPreprocessState* pre =
      speex_preprocess_state_init(static_cast<int>(kFrame), static_cast<int>(kRate));
  int rate = static_cast<int>(kRate);
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  std::vector<int16_t> play(kFrame), rec(kFrame), out(kFrame);
  for (size_t start = 0; start + kFrame <= s.mic.size(); start += kFrame) {
    for (size_t i = 0; i < kFrame; ++i) {
      play[i] = to_pcm(s.far[start + i]);
      rec[i] = to_pcm(s.mic[start + i]);
    }
    speex_echo_cancellation(echo, rec.data(), play.data(), out.data());
    speex_preprocess_run(pre, out.data());
    for (size_t i = 0; i < kFrame; ++i) {
      result.output[start + i] = out[i] / 32768.0f;
    }
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  return result;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

SpeechCorpus prepare_runs(bool quick, const char* harness) {
  unsetenv("VELMO_AEC_STREAM_DELAY_MS");
  try {
    return load_speech_corpus(quick);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", harness, e.what());
    std::exit(1);
  }
}

}  // namespace velmo_bench
