// Pieces a watcher benchmark needs: the thread's CPU clock, the anchor
// (what the simulated platform alone costs per attribute read) and medians.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/platform/simulated_world.h"

namespace rostrel::bench {

inline double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every element from `root` down, in document order.
inline std::vector<AXElement> elementsBelow(SimulatedWorld& world, AXElement root) {
  std::vector<AXElement> elements;
  std::vector<AXElement> stack{root};
  while (!stack.empty()) {
    AXElement e = stack.back();
    stack.pop_back();
    elements.push_back(e);
    auto children = elementsAttribute(world, e, "AXChildren");
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return elements;
}

// The anchor: the simulated platform answering the reads of `mode` on every
// element below `root` directly, per read, best of 20.
inline double platformSecondsPerRead(SimulatedWorld& world, AXElement root, AXReadMode mode) {
  const std::vector<AXElement> elements = elementsBelow(world, root);
  const auto& names = snapshotAttributes(mode);
  double best = 1e30;
  size_t sink = 0;
  for (int i = 0; i < 20; ++i) {
    double cpu = threadCpuSeconds();
    for (AXElement e : elements) {
      for (auto name : names) {
        sink += world.copyAttribute(e, name).error == 0;
      }
    }
    best = std::min(best, threadCpuSeconds() - cpu);
  }
  return sink == 0 ? 0 : best / static_cast<double>(elements.size() * names.size());
}

struct PollWallTimes {
  double mean = 0;
  double longest = 0;
};

// Live polls with 100 us per round trip to the platform; the latency is
// spent on the virtual clock, so the wall times show the round trips' weight.
template <class Bench>
PollWallTimes pollsWithRoundTripLatency(Bench& bench, int polls) {
  bench.world->apply(R"({"readLatency":0.0001})");
  double wall = 0, longest = 0;
  for (int i = 0; i < polls; ++i) {
    const auto cost = bench.poll();
    wall += cost.wallSeconds;
    longest = std::max(longest, cost.wallSeconds);
  }
  return {wall / polls, longest};
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace rostrel::bench
