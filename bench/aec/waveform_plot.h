// --plot: a PNG of the mic, the canceller's output and the event path's
// output, with a strip of per-pair verdicts (green processed, red
// suppressed, grey raw) and the scenario's segments marked.
#pragma once

#include <string>
#include <vector>

#include "canceller_runs.h"
#include "echo_scenario.h"

namespace velmo_bench {

bool write_waveform_plot(const std::string& path,
                         const EchoScenario& s,
                         const std::vector<float>& canceller_out,
                         const RunResult& events);

}  // namespace velmo_bench
