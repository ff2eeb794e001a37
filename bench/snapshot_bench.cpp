// Snapshot cost of our own code on a 10,000-element world with zero read
// latency, once with batched reads and once on a backend without them
// (single reads). Anchor: the same platform calls made directly on the
// simulated platform, without the reader, in the same run. The reader's own
// share per attribute read is (snapshot time - anchor time) / reads; the goal
// is under 1 µs.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/watcher_bench_support.h"
#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

// One window, 99 groups of 100 texts each: 10,000 elements.
std::string worldText() {
  std::string groups;
  for (int g = 0; g < 99; ++g) {
    std::string leaves;
    for (int l = 0; l < 100; ++l) {
      leaves += std::string(l ? "," : "") + R"({"role": "AXStaticText", "value": "Participant )" +
                std::to_string(g * 100 + l) +
                R"(", "classes": "tile name", "frame": [0, 0, 10, 10]})";
    }
    groups += std::string(g ? "," : "") + R"({"role": "AXGroup", "domIdentifier": "g)" +
              std::to_string(g) + R"(", "children": [)" + leaves + "]}";
  }
  return R"({"version": 1, "apps": [{"pid": 1, "windows": [{"id": "w", "role": "AXWindow",
      "title": "Call", "children": [)" +
         groups + "]}]}]}";
}

template <typename F>
double bestSeconds(int repetitions, F run) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The platform calls a snapshot makes, without the reader: every element's
// attributes one by one, or the root's in one call and every element's
// children with theirs a page at a time.
void directReads(rostrel::SimulatedWorld& world,
                 const std::vector<rostrel::AXElement>& elements,
                 bool batched,
                 size_t& sink) {
  using namespace rostrel;
  const auto& names = snapshotAttributes(kPageReadMode);
  if (!batched) {
    for (AXElement e : elements) {
      for (auto name : names) {
        sink += world.copyAttribute(e, name).error == 0;
      }
    }
    return;
  }
  sink += world.copyAttributes(elements.front(), names).size();
  for (AXElement e : elements) {
    for (size_t first = 0;; first += 128) {
      size_t got = world.copyChildrenAttributes(e, names, first, 128).children.size();
      sink += got;
      if (got < 128) {
        break;
      }
    }
  }
}

}  // namespace

int main() {
  using namespace rostrel;
  auto loop = std::make_shared<VirtualRunLoop>(0.0);
  auto world = SimulatedWorld::fromJson(loop, worldText());
  AXElement root = world->element("w");

  std::vector<AXElement> elements = rostrel::bench::elementsBelow(*world, root);
  std::printf("snapshot_bench: %zu elements\n", elements.size());
  size_t sink = 0;
  for (bool batched : {false, true}) {
    world->setBatchedReads(batched);
    world->resetCounters();
    auto check = takeSnapshot(*world, root, kPageReadMode);
    const uint64_t reads = world->counters().reads;
    const uint64_t trips = world->counters().roundTrips;
    if (!check->isComplete) {
      std::fprintf(stderr, "snapshot_bench: the 10,000-element snapshot is incomplete\n");
      return 1;
    }
    double anchor = bestSeconds(20, [&] { directReads(*world, elements, batched, sink); });
    double snapshot = bestSeconds(
        20, [&] { sink += takeSnapshot(*world, root, kPageReadMode)->children.size(); });
    double ours = (snapshot - anchor) / static_cast<double>(reads) * 1e9;
    std::printf("  %s: %llu round trips, %llu attribute reads per snapshot\n",
                batched ? "batched reads" : "single reads", static_cast<unsigned long long>(trips),
                static_cast<unsigned long long>(reads));
    std::printf("    anchor (the same platform calls, direct): %.3f ms\n", anchor * 1e3);
    std::printf("    snapshot: %.3f ms (%.2fx the anchor)\n", snapshot * 1e3, snapshot / anchor);
    std::printf("    reader's own cost: %.1f ns per attribute read (goal < 1000 ns) %s\n", ours,
                ours < 1000 ? "met" : "MISSED");
  }
  return sink == 0 ? 2 : 0;
}
