// The four contenders run over one scenario, 10 ms pair by 10 ms pair.
#pragma once

#include <optional>
#include <vector>

#include "echo_scenario.h"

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
// (c) the whole event path: canceller, residual echo, gating, level control.
RunResult run_event_pipeline(const EchoScenario& s);
// (d) SpeexDSP's echo canceller with its residual echo suppressor.
RunResult run_speex(const EchoScenario& s);

}  // namespace velmo_bench
