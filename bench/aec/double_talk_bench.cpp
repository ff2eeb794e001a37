// Double talk on real speech in a synthetic room: how much of the user
// talking over the far end reaches transcription, per echo delay and
// user-to-echo ratio, for the echo-only gate that trusts the canceller
// against the raw-mic rule it replaced (the anchor), in the same run.
// Usage: aec_double_talk_bench [--quick] [--loopback] [--delays 20,120,300] [--ratios 0,6,12]
//   --loopback: the echo comes through a digital loopback (an unchanged
//   copy of the far end) instead of a room.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "canceller_runs.h"
#include "echo_scenario.h"
#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/events/native_audio_processor.h"
#include "speech_corpus.h"

namespace velmo_bench {
namespace {

double energy(const std::vector<float>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end && i < x.size(); ++i) {
    sum += static_cast<double>(x[i]) * x[i];
  }
  return sum;
}

// The scenario with the echo path's gain set so the near end is `ratio_db`
// above the echo over the double talk (a louder or quieter loudspeaker; the
// near end keeps its level, so nothing clips, and the noise stays).
EchoScenario at_ratio(EchoScenario s, double ratio_db) {
  const Segment dt = s.double_talk;
  const double near_power = energy(s.near, dt.begin, dt.end);
  const double echo_power = energy(s.echo, dt.begin, dt.end);
  const auto scale =
      static_cast<float>(std::sqrt(near_power / echo_power / std::pow(10.0, ratio_db / 10)));
  for (size_t i = 0; i < s.mic.size(); ++i) {
    const float noise = s.mic[i] - s.echo[i] - s.near[i];
    s.echo[i] *= scale;
    s.mic[i] = s.echo[i] + s.near[i] + noise;
  }
  return s;
}

struct Figures {
  size_t user_frames = 0, user_kept = 0;
  double user_level_db = 0;       // micStt over the user's double-talk frames vs the clean near end
  double near_only_level_db = 0;  // the same with the far end silent (control)
  double erle_db = 0;             // far-end only, from 2 s on, gated chunks silent
  size_t echo_chunks = 0, echo_passed = 0;  // far-end only, from the start
};

Figures measure(const EchoScenario& s, const RunResult& r) {
  Figures f;
  const Segment dt = s.double_talk;
  const double near_rms = std::sqrt(energy(s.near, dt.begin, dt.end) / (dt.end - dt.begin));
  double out_e = 0, near_e = 0;
  for (size_t k = 0; k < r.verdicts.size(); ++k) {
    const size_t b = k * kFrame, e = b + kFrame;
    if (b >= dt.begin && e <= dt.end &&
        std::sqrt(energy(s.near, b, e) / kFrame) >= 0.1 * near_rms) {
      ++f.user_frames;
      f.user_kept += r.verdicts[k] == 'p';
      out_e += energy(r.output, b, e);
      near_e += energy(s.near, b, e);
    }
    if (e <= s.far_only.end && std::sqrt(energy(s.echo, b, e) / kFrame) >= 0.01) {
      ++f.echo_chunks;
      f.echo_passed += r.verdicts[k] == 'p';
    }
  }
  const Segment no = s.near_only;
  f.near_only_level_db = 10 * std::log10(std::max(energy(r.output, no.begin, no.end), 1e-12) /
                                         std::max(energy(s.near, no.begin, no.end), 1e-12));
  f.user_level_db = 10 * std::log10(std::max(out_e, 1e-12) / std::max(near_e, 1e-12));
  const size_t from = 2 * kRate, to = s.far_only.end;
  f.erle_db = std::min(
      10 * std::log10(energy(s.mic, from, to) / std::max(energy(r.output, from, to), 1e-12)), 99.0);
  return f;
}

std::vector<double> number_list(const char* text) {
  std::vector<double> out;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    out.push_back(std::atof(item.c_str()));
  }
  return out;
}

}  // namespace
}  // namespace velmo_bench

int main(int argc, char** argv) {
  using namespace velmo_bench;
  bool quick = false;
  EchoPath path = EchoPath::Room;
  std::vector<double> delays{20, 120, 300}, ratios{0, 6, 12};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) {
      quick = true;
      delays = {120};
    } else if (!std::strcmp(argv[i], "--loopback")) {
      path = EchoPath::Loopback;
    } else if (!std::strcmp(argv[i], "--delays") && i + 1 < argc) {
      delays = number_list(argv[++i]);
    } else if (!std::strcmp(argv[i], "--ratios") && i + 1 < argc) {
      ratios = number_list(argv[++i]);
    } else if (std::strncmp(argv[i], "--benchmark", 11) != 0) {
      std::fprintf(stderr, "usage: %s [--quick] [--loopback] [--delays 20,120] [--ratios 0,6,12]\n",
                   argv[0]);
      return 2;
    }
  }
  const SpeechCorpus corpus = prepare_runs(quick, "aec double talk");
  std::printf(
      "Double talk through the whole event path (%s); canceller: %s. before: the raw-mic rule\n"
      "(anchor), after: the gate that trusts the converged canceller. kept: the user's\n"
      "double-talk frames that reach micStt. level: micStt against the clean near end over\n"
      "those frames (dB). ERLE: far-end only from 2 s on (dB, gated = silence). echo passed:\n"
      "far-end-only echo chunks that reach micStt, from the start.\n\n",
      path == EchoPath::Room ? "a room" : "a digital loopback", sonavel::echo_canceller_backend());
  std::printf("%-5s %-5s | %-15s | %-13s | %-11s | %s\n", "delay", "ratio", "kept before/after",
              "level dB b/a/near-only", "ERLE b/a", "echo passed b/a");
  double raw_seconds = 0, before_seconds = 0, after_seconds = 0;
  size_t pairs = 0;
  const sonavel::EchoGateConfig before{.trust_canceller = false,
                                       .raw_search_ms = sonavel::RESIDUAL_SEARCH_MS};
  for (double delay : delays) {
    const EchoScenario base = make_echo_scenario(corpus, delay, {}, path);
    for (double ratio : ratios) {
      const EchoScenario s = at_ratio(base, ratio);
      timed(raw_seconds, [&] { return run_raw_canceller(s, static_cast<int>(delay)); });
      const Figures b =
          measure(s, timed(before_seconds, [&] { return run_event_pipeline(s, before); }));
      const Figures a = measure(s, timed(after_seconds, [&] { return run_event_pipeline(s); }));
      pairs += s.mic.size() / kFrame;
      std::printf(
          "%3.0fms %3.0fdB | %5.1f%% %6.1f%% | %5.1f %6.1f %5.1f | %4.1f %5.1f | %zu/%zu %zu/%zu\n",
          delay, ratio, 100.0 * b.user_kept / std::max<size_t>(b.user_frames, 1),
          100.0 * a.user_kept / std::max<size_t>(a.user_frames, 1), b.user_level_db,
          a.user_level_db, a.near_only_level_db, b.erle_db, a.erle_db, b.echo_passed, b.echo_chunks,
          a.echo_passed, a.echo_chunks);
      std::fflush(stdout);
    }
  }
  std::printf(
      "\nCPU per 10 ms pair: canceller alone %.1f us; event path before %.1f us (%.2fx),\n"
      "after %.1f us (%.2fx the canceller alone).\n",
      raw_seconds / pairs * 1e6, before_seconds / pairs * 1e6, before_seconds / raw_seconds,
      after_seconds / pairs * 1e6, after_seconds / raw_seconds);
  return 0;
}
