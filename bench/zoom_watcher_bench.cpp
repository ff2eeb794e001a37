// The Zoom watcher's live poll on a 49-tile gallery with the Participants
// panel open at 100 rows, in a meeting window of about 1,000 and about 5,000
// elements (the tiles' decorations make the difference): attribute reads and other calls per poll
// from the world's counters, our CPU per poll with zero read latency, and with 100 µs per round
// trip the wall time of a poll. Anchor, measured in the same run: what the simulated platform alone
// costs per attribute read, and one snapshot of the meeting window alone.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/watcher_bench_support.h"
#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/core/constants.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"
#include "rostrel/zoom/zoom_ax_watcher.h"

namespace {

using namespace rostrel;
using rostrel::bench::median;
using rostrel::bench::platformSecondsPerRead;
using rostrel::bench::pollsWithRoundTripLatency;
using rostrel::bench::PollWallTimes;
using rostrel::bench::threadCpuSeconds;

constexpr int kTiles = 49;
constexpr int kRows = 100;

std::string name(int i) {
  return "Participant " + std::to_string(i + 1);
}

// `leaves` decorative elements (overlays, icons, menus) in groups of ten.
std::string decorations(int leaves) {
  std::string groups;
  for (int g = 0; g * 10 < leaves; ++g) {
    std::string images;
    for (int l = 0; l < 9 && g * 10 + l + 1 < leaves; ++l) {
      images += std::string(l ? "," : "") + R"({"role":"AXImage"})";
    }
    groups += R"(,{"role":"AXGroup","children":[)" + images + "]}";
  }
  return groups;
}

// A video tile: the render element with an avatar, a name label and decorations.
std::string tileText(int i, int leaves) {
  const char* audio =
      i % 7 == 0 ? "Computer audio unmuted, active speaker" : "Computer audio muted";
  return R"({"role":"AXGroup","attributes":{"AXRoleDescription":"Video render"},"description":")" +
         name(i) + ", " + audio +
         R"(","children":[{"role":"AXImage"},{"role":"AXStaticText","value":")" + name(i) + "\"}" +
         decorations(leaves) + "]}";
}

// A roster row: the participant cell with the name and two state icons.
std::string rowText(int i) {
  std::string shown = i == 0 ? name(i) + " (Host, me)" : name(i);
  return R"({"role":"AXRow","children":[{"role":"AXCell","identifier":"ZMHCTableItemType_PANELIST",)"
         R"("children":[{"role":"AXStaticText","value":")" +
         shown +
         R"("},{"role":"AXButton","description":"Audio"},{"role":"AXButton","description":"Video"}]}]})";
}

std::string menuText() {
  std::string menus;
  for (int m = 0; m < 6; ++m) {
    std::string items;
    for (int i = 0; i < 10; ++i) {
      const bool mute = m == 1 && i == 0;
      items += std::string(i ? "," : "") + R"({"role":"AXMenuItem","identifier":")" +
               (mute ? std::string("onMuteAudio:") : "item" + std::to_string(i)) +
               R"(","title":")" + (mute ? std::string("Mute Audio") : "Item " + std::to_string(i)) +
               "\"}";
    }
    menus += std::string(m ? "," : "") + R"({"role":"AXMenuBarItem","title":"Menu )" +
             std::to_string(m) + R"(","children":[{"role":"AXMenu","children":[)" + items + "]}]}";
  }
  return R"({"id":"menubar","role":"AXMenuBar","children":[)" + menus + "]}";
}

std::string worldText(int leavesPerTile) {
  std::string tiles, rows, toolbar;
  for (int i = 0; i < kTiles; ++i) {
    tiles += (i ? "," : "") + tileText(i, leavesPerTile);
  }
  for (int i = 0; i < kRows; ++i) {
    rows += (i ? "," : "") + rowText(i);
  }
  for (const char* id : {"Audio", "Video", "Security", "Chat", "Share", "Record", "Reactions"}) {
    toolbar += std::string(R"({"role":"AXButton","identifier":"ZMMTToolbarContentIdentifier)") +
               id + "\"},";
  }
  return R"({"version":1,"trusted":true,"apps":[{"bundleId":"us.zoom.xos","pid":900,
    "attributes":{"AXMenuBar":{"element":"menubar"}},"windows":[)" +
         menuText() + R"(,
      {"id":"meeting","role":"AXWindow","title":"Zoom Meeting","frame":[0,0,1440,900],"children":[
        {"role":"AXGroup","children":[)" +
         tiles + R"j(]},
        {"role":"AXGroup","children":[{"role":"AXStaticText","value":"Participants (100)"},
          {"role":"AXOutline","description":"Participants list","children":[)j" +
         rows + R"(]}]},
        {"role":"AXToolbar","children":[)" +
         toolbar + R"(
          {"role":"AXButton","identifier":"ZMMTToolbarContentIdentifierParticipants",
           "description":"Close participants panel, opened, 100 participants"},
          {"role":"AXButton","identifier":"ZMMTToolbarContentIdentifierLeave","title":"Leave"}]}]}],
    "windowRows":[{"number":11,"name":"Zoom Meeting","bounds":[0,0,1440,900]}]}]})";
}

struct PollCost {
  double cpuSeconds = 0;
  double wallSeconds = 0;  // virtual: read latency is spent on the loop's clock
  WorldCounters counters;
};

struct Bench {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>();
  std::shared_ptr<SimulatedWorld> world;
  std::shared_ptr<ZoomAxWatcher> watcher;

  explicit Bench(int leavesPerTile)
      : world(SimulatedWorld::fromJson(loop, worldText(leavesPerTile))) {
    world->start();
    setWallClock([loop = loop] { return loop->wallSeconds(); });
    setTrustTest([](bool) { return true; });
    // Not installed on a timer: the bench drives the polls itself, 0.2 s apart.
    watcher = std::make_shared<ZoomAxWatcher>(RunningApplication{"us.zoom.xos", 900, "zoom.us"},
                                              world, loop, [](const BridgeMessage&) {});
    watcher->poll();
  }

  PollCost poll() {
    loop->advance(MEET_AX_POLL_INTERVAL_SECONDS);
    world->resetCounters();
    const double uptime = loop->uptimeSeconds();
    const double cpu = threadCpuSeconds();
    watcher->poll();
    return {threadCpuSeconds() - cpu, loop->uptimeSeconds() - uptime, world->counters()};
  }
};

// Tiles decorated with this many elements give a meeting window of about
// 1,000 and about 5,000 elements.
constexpr int kSmallTileLeaves = 5;
constexpr int kLargeTileLeaves = 87;

void run(int leavesPerTile) {
  constexpr int kPolls = 200;
  Bench bench(leavesPerTile);
  const AXElement window = bench.world->element("meeting");
  bench.world->resetCounters();
  takeSnapshot(*bench.world, window, kZoomWindowReadMode);
  const double windowReads = static_cast<double>(bench.world->counters().reads);
  std::printf("\n%d tiles decorated with %d elements each: %.0f meeting-window elements\n", kTiles,
              leavesPerTile,
              static_cast<double>(bench.world->counters().readsByAttribute.at("AXRole")));
  const auto& sample = bench.watcher->currentSample();
  std::printf(
      "  bound: %s, live: %s, roster %zu complete: %s, speakers %zu\n",
      bench.watcher->currentMeetingUrl().value_or("NO").c_str(),
      bench.watcher->hasLiveObservation() ? "yes" : "NO", sample ? sample->participants.size() : 0,
      sample && sample->rosterComplete ? "yes" : "NO", sample ? sample->speakers.size() : 0);

  const double anchor = platformSecondsPerRead(*bench.world, window, kZoomWindowReadMode);
  double snapshotCpu = 1e30;
  for (int i = 0; i < 20; ++i) {
    const double cpu = threadCpuSeconds();
    takeSnapshot(*bench.world, window, kZoomWindowReadMode);
    snapshotCpu = std::min(snapshotCpu, threadCpuSeconds() - cpu);
  }
  std::printf(
      "  anchor: the simulated platform answers one read in %.1f ns; one meeting-window\n"
      "          snapshot: %.0f reads, %.3f ms CPU\n",
      anchor * 1e9, windowReads, snapshotCpu * 1e3);

  // The parser alone on that snapshot (with the menu bar and the count).
  const AXNodePtr root = takeSnapshot(*bench.world, window, kZoomWindowReadMode);
  const AXNodePtr menu =
      takeSnapshot(*bench.world, bench.world->element("menubar"), kZoomWindowReadMode);
  double parseCpu = 1e30;
  for (int i = 0; i < 20; ++i) {
    const double cpu = threadCpuSeconds();
    const auto parsed = zoomAxSnapshot(*root, menu.get(), kRows);
    parseCpu = std::min(parseCpu, threadCpuSeconds() - cpu + (parsed ? 0 : 1e30));
  }
  std::printf(
      "  parsing one reading (window and menu bar): %.3f ms CPU (%.2fx one window\n"
      "    snapshot's CPU)\n",
      parseCpu * 1e3, parseCpu / snapshotCpu);

  std::vector<double> cpu, ours;
  std::map<std::string, double, std::less<>> byAttribute;
  double reads = 0, trips = 0, hitTests = 0, lists = 0, actions = 0;
  for (int i = 0; i < kPolls; ++i) {
    const PollCost cost = bench.poll();
    const double polled = static_cast<double>(cost.counters.reads);
    reads += polled;
    trips += static_cast<double>(cost.counters.roundTrips);
    hitTests += static_cast<double>(cost.counters.hitTests);
    lists += static_cast<double>(cost.counters.windowListReads);
    actions += static_cast<double>(cost.counters.actions);
    cpu.push_back(cost.cpuSeconds);
    ours.push_back(cost.cpuSeconds - polled * anchor);
    for (const auto& [attribute, n] : cost.counters.readsByAttribute) {
      byAttribute[attribute] += static_cast<double>(n);
    }
  }
  const double oursMedian = median(ours);
  std::printf(
      "  per live poll: %.0f reads (%.2fx one window snapshot) in %.0f round trips,\n"
      "    %.0f hit tests, %.0f window list read(s), %.0f presses\n",
      reads / kPolls, reads / kPolls / windowReads, trips / kPolls, hitTests / kPolls,
      lists / kPolls, actions / kPolls);
  std::printf(
      "  CPU per live poll: %.3f ms median, of which ours %.3f ms (%.2fx the platform's\n"
      "    share; %.2fx one window snapshot's CPU); goal < 1 ms: %s\n",
      median(cpu) * 1e3, oursMedian * 1e3, oursMedian / (reads / kPolls * anchor),
      median(cpu) / snapshotCpu, oursMedian < 0.001 ? "met" : "MISSED");
  std::printf("  reads per poll by attribute:");
  for (const auto& [attribute, n] : byAttribute) {
    std::printf(" %s %.1f;", attribute.c_str(), n / kPolls);
  }
  std::printf("\n");

  const PollWallTimes slow = pollsWithRoundTripLatency(bench, kPolls);
  std::printf(
      "  with 100 us per round trip: poll wall time %.0f ms mean, %.0f ms longest (%.1fx the\n"
      "    0.2 s cadence); the call stays observed: %s\n",
      slow.mean * 1e3, slow.longest * 1e3, slow.mean / MEET_AX_POLL_INTERVAL_SECONDS,
      bench.watcher->hasLiveObservation() ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--profile") {
    // Only live polls (on the large window unless "small"), for a profiler to look at our costs.
    Bench bench(argc == 4 && std::string(argv[3]) == "small" ? kSmallTileLeaves : kLargeTileLeaves);
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      bench.poll();
    }
    return 0;
  }
  std::printf(
      "zoom_watcher_bench: live polls of the Zoom watcher, %d tiles, panel open at %d rows\n",
      kTiles, kRows);
  run(kSmallTileLeaves);
  run(kLargeTileLeaves);
  return 0;
}
