// The four contenders run over one scenario, 10 ms pair by 10 ms pair.
#pragma once

#include <optional>
#include <vector>

#include "echo_scenario.h"
#include "sonavel/events/echo_only_gate.h"

namespace velmo_bench {

struct RunResult {
  std::vector<float> output;       // the cleaned mic, aligned with the input
  std::vector<char> verdicts;      // per pair, event path only: 'p'rocessed, 's'uppressed, 'r'aw
  std::optional<long> locked_lag;  // the probe's lag at the end, in samples
  std::optional<double> first_lock_seconds;
  std::optional<long> first_locked_lag;
};

// (a) with the true delay, (b) with none: the canceller alone.
RunResult run_raw_canceller(const EchoScenario& s, std::optional<int> delay_ms);
// (c) the engine's canceller with the alignment probe setting the delay.
RunResult run_probe_canceller(const EchoScenario& s);
// (c) the whole event path: canceller, residual echo, gating, level control,
// with the echo-only gate configured as given. The cleaned mic lands where
// its batch is stamped, so the canceller's trail is taken out.
RunResult run_event_pipeline(const EchoScenario& s, sonavel::EchoGateConfig gate = {});
// (d) SpeexDSP's echo canceller with its residual echo suppressor.
RunResult run_speex(const EchoScenario& s);

// CPU time of the calling thread, seconds.
double thread_cpu_seconds();

// Runs fn and adds its thread CPU time to total.
template <typename Fn>
auto timed(double& total, Fn fn) {
  const double start = thread_cpu_seconds();
  auto result = fn();
  total += thread_cpu_seconds() - start;
  return result;
}

// What every harness does first: no configured echo delay (the probe must
// find it), and the speech corpus; exits naming what is missing.
SpeechCorpus prepare_runs(bool quick, const char* harness);

}  // namespace velmo_bench
