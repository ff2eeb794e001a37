// Echo-cancellation quality on real speech in a synthetic room, side by side:
//   (a) the canceller alone, told the true delay (the anchor)
//   (b) the canceller alone, told no delay
//   (c) the engine: canceller with the alignment probe; and its event path
//   (d) SpeexDSP's echo canceller (second anchor)
// Usage: aec_quality_bench [--quick] [--delays 20,60,...] [--plot out.png]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "canceller_runs.h"
#include "echo_scenario.h"
#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/audio_processing/echo_canceller.h"
#include "speech_corpus.h"
#include "waveform_plot.h"

namespace velmo_bench {
namespace {

double energy(const std::vector<float>& x, Segment s) {
  double sum = 0;
  for (size_t i = s.begin; i < s.end; ++i) {
    sum += static_cast<double>(x[i]) * x[i];
  }
  return sum;
}

// Echo return loss enhancement; capped where the output is (nearly) silent.
double erle_db(const std::vector<float>& mic, const std::vector<float>& out, Segment s) {
  return std::min(10 * std::log10(energy(mic, s) / std::max(energy(out, s), 1e-12)), 99.0);
}

// Correlation of out with the clean near end, allowing the processor up to
// 25 ms of latency (the legacy canceller's output trails its input by ~14 ms).
double near_kept(const std::vector<float>& out, const std::vector<float>& near, Segment s) {
  double best = 0;
  for (size_t lag = 0; lag <= kRate / 40; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = s.begin; i < s.end; ++i) {
      ab += static_cast<double>(out[i + lag]) * near[i];
      aa += static_cast<double>(out[i + lag]) * out[i + lag];
      bb += static_cast<double>(near[i]) * near[i];
    }
    best = std::max(best, aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0);
  }
  return best;
}

// Output energy against the clean near end's, in dB (0: kept as it was).
double near_level_db(const std::vector<float>& out, const std::vector<float>& near, Segment s) {
  return 10 * std::log10(std::max(energy(out, s), 1e-12) / std::max(energy(near, s), 1e-12));
}

// The probe alone over the scenario's pairs, as the canceller's state builds it.
double probe_seconds(const EchoScenario& s) {
  auto created = sonavel::create_echo_canceller(static_cast<int>(kRate), 0);
  sonavel::SyncProbe probe(sonavel::probe_for(*created.value(), static_cast<int32_t>(kRate)));
  const double start = thread_cpu_seconds();
  for (size_t at = 0; at + kFrame <= s.mic.size(); at += kFrame) {
    probe.observe({s.far.data() + at, kFrame}, {s.mic.data() + at, kFrame});
  }
  return thread_cpu_seconds() - start;
}

struct Tally {
  size_t hits = 0, chunks = 0;
};

struct VerdictCounts {
  Tally echo_gated;        // far-end-only chunks suppressed
  Tally double_talk_kept;  // chunks with near-end speech processed, far end talking
  Tally near_only_kept;    // chunks with near-end speech processed, far end silent
};

VerdictCounts count_verdicts(const EchoScenario& s, const std::vector<char>& verdicts) {
  VerdictCounts c;
  for (size_t k = 0; k < verdicts.size(); ++k) {
    const Segment chunk{k * kFrame, (k + 1) * kFrame};
    auto within = [&](Segment segment) {
      return chunk.begin >= segment.begin && chunk.end <= segment.end;
    };
    const bool talking = energy(s.near, chunk) / kFrame > 1e-4;  // RMS above 0.01
    Tally* tally = within(s.far_only)                 ? &c.echo_gated
                   : talking && within(s.double_talk) ? &c.double_talk_kept
                   : talking && within(s.near_only)   ? &c.near_only_kept
                                                      : nullptr;
    if (tally) {
      ++tally->chunks;
      tally->hits += verdicts[k] == (tally == &c.echo_gated ? 's' : 'p');
    }
  }
  return c;
}

std::string lag_text(const RunResult& r, size_t true_lag) {
  if (!r.first_lock_seconds) {
    return "no lock";
  }
  char text[96];
  std::snprintf(text, sizeof text, "%+ld/%zu @%.1fs", r.first_locked_lag.value_or(0), true_lag,
                *r.first_lock_seconds);
  return text;
}

// An output path: its delay, and how that delay moves during the run.
struct PathCase {
  std::string label;
  double delay_ms;
  std::vector<DelayMove> moves;
  EchoPath path = EchoPath::Room;
};

std::string delay_label(double delay_ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0fms", delay_ms);
  return text;
}

const std::vector<DelayMove> kWander300{{2.5, 288.7}, {3.5, 283.3}, {3.75, 278}, {4.2, 251.3},
                                        {5.0, 321.3}, {6.5, 252},   {6.9, 296.7}};

struct Options {
  bool quick = false;
  std::vector<double> delays{40, 120, 250, 400};
  // Loopbacks of a sound server that move their delay mid-run (measured on
  // PipeWire: 114 -> 103 -> 98 ms, 302 -> 281 ms), while the far end talks.
  // A 300 ms loopback whose microphone side keeps losing a graph quantum or
  // more under load, as measured on PipeWire: the echo's delay wanders
  // 251-321 ms in steps of 5.3-70 ms, some only 0.25 s apart.
  std::vector<PathCase> moving{{"114>103>98", 114, {{3.5, 103}, {5.5, 98}}},
                               {"302>281", 302, {{4.0, 281}}},
                               {"wander300", 299.3, kWander300},
                               // The same through the loopback itself, which
                               // passes the far end unchanged.
                               {"wander300lb", 299.3, kWander300, EchoPath::Loopback}};
  std::optional<std::string> plot;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) {
      o.quick = true;
      o.delays = {60};
      o.moving.clear();
    } else if (!std::strcmp(argv[i], "--delays") && i + 1 < argc) {
      o.delays.clear();
      o.moving.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        o.delays.push_back(std::atof(item.c_str()));
      }
    } else if (!std::strcmp(argv[i], "--plot") && i + 1 < argc) {
      o.plot = argv[++i];
    } else if (std::strncmp(argv[i], "--benchmark", 11) != 0) {
      std::fprintf(stderr, "usage: %s [--quick] [--delays 20,60] [--plot out.png]\n", argv[0]);
      std::exit(2);
    }
  }
  return o;
}

}  // namespace
}  // namespace velmo_bench

int main(int argc, char** argv) {
  using namespace velmo_bench;
  const Options options = parse(argc, argv);
  const SpeechCorpus corpus = prepare_runs(options.quick, "aec quality");
  std::printf(
      "Echo cancellation on real speech (%zu far-end, %zu near-end clips); canceller: %s\n"
      "ERLE: dB over the last 3 s of far-end-only speech. kept: correlation of the output\n"
      "with the clean near end in double talk. probe: first locked lag / true lag in\n"
      "samples @ time of lock. events: the whole event path's ERLE (gated chunks count as\n"
      "silence), far-end-only chunks gated, near-end speech chunks processed.\n\n",
      corpus.far_end.size(), corpus.near_end.size(), sonavel::echo_canceller_backend());
  std::vector<PathCase> paths;
  for (double delay : options.delays) {
    paths.push_back({delay_label(delay), delay, {}});
  }
  paths.insert(paths.end(), options.moving.begin(), options.moving.end());
  std::printf("%-11s | %-31s | %-23s | %-20s | %s\n", "delay",
              "ERLE  a:true b:none c:probe d:speex", "kept  a    b    c    d", "probe",
              "events: ERLE gated dt-kept near-kept");
  double raw_seconds = 0, event_seconds = 0, probe_total = 0;
  size_t pairs = 0;
  struct Row {
    std::string label;
    double erle_after_2s, near_db;
    std::optional<double> lock_s;
  };
  std::vector<Row> rows;
  for (const PathCase& path : paths) {
    const double delay = path.moves.empty() ? path.delay_ms : path.moves.back().delay_ms;
    const EchoScenario s = make_echo_scenario(corpus, path.delay_ms, path.moves, path.path);
    const RunResult a =
        timed(raw_seconds, [&] { return run_raw_canceller(s, static_cast<int>(delay)); });
    const RunResult b = run_raw_canceller(s, std::nullopt);
    const RunResult c = run_probe_canceller(s);
    const RunResult e = timed(event_seconds, [&] { return run_event_pipeline(s); });
    probe_total += probe_seconds(s);
    pairs += s.mic.size() / kFrame;
    const RunResult d = run_speex(s);
    const VerdictCounts v = count_verdicts(s, e.verdicts);
    auto erle = [&](const RunResult& r) { return erle_db(s.mic, r.output, s.far_only); };
    auto kept = [&](const RunResult& r) { return near_kept(r.output, s.near, s.double_talk); };
    std::printf(
        "%-11s | %12.1f %6.1f %7.1f %7.1f | %9.2f %4.2f %4.2f %4.2f | %-20s | %5.1f %3zu/%zu "
        "%3zu/%zu %3zu/%zu\n",
        path.label.c_str(), erle(a), erle(b), erle(c), erle(d), kept(a), kept(b), kept(c), kept(d),
        lag_text(c, s.delay_samples).c_str(), erle(e), v.echo_gated.hits, v.echo_gated.chunks,
        v.double_talk_kept.hits, v.double_talk_kept.chunks, v.near_only_kept.hits,
        v.near_only_kept.chunks);
    std::fflush(stdout);
    const Segment after_2s{2 * kRate, s.far_only.end};
    rows.push_back({path.label, erle_db(s.mic, e.output, after_2s),
                    near_level_db(e.output, s.near, s.near_only), e.first_lock_seconds});

    if (options.plot && &path == &paths.front()) {
      write_waveform_plot(*options.plot, s, c.output, e);
    }
  }
  std::printf(
      "\nThe whole event path per delay: ERLE from 2 s after the far end starts to the end of\n"
      "far-end-only speech (gated chunks count as silence), the near end alone against its\n"
      "clean level, and when the probe first locked.\n");
  std::printf("%-11s | %-12s | %-12s | %s\n", "delay", "ERLE 2s+ dB", "near-end dB", "lock");
  for (const Row& r : rows) {
    char lock[32] = "never";
    if (r.lock_s) {
      std::snprintf(lock, sizeof lock, "%.2f s", *r.lock_s);
    }
    std::printf("%-11s | %12.1f | %12.1f | %s\n", r.label.c_str(), r.erle_after_2s, r.near_db,
                lock);
  }
  std::printf(
      "\nCPU per 10 ms pair over these scenarios: canceller alone (a) %.1f us, whole event\n"
      "path (c) %.1f us: %.2fx the canceller; the alignment probe alone %.1f us: %.2fx.\n",
      raw_seconds / pairs * 1e6, event_seconds / pairs * 1e6, event_seconds / raw_seconds,
      probe_total / pairs * 1e6, probe_total / raw_seconds);
  return 0;
}
