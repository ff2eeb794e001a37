// The Teams watcher's live poll on a 50-participant call (about 5,000 call
// page elements): attribute reads and round trips per poll from the world's
// counters, full snapshots of the call page per poll, our CPU time per poll
// with zero read latency, and with 100 µs per round trip the wall time of a
// poll. Anchors, measured in the same run: the simulated platform's cost per
// read, and one snapshot of the call page alone.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/core/constants.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"
#include "rostrel/teams/teams_ax_watcher.h"
#include "watcher_bench_support.h"

namespace {

using namespace rostrel;
using rostrel::bench::median;
using rostrel::bench::platformSecondsPerRead;
using rostrel::bench::pollsWithRoundTripLatency;
using rostrel::bench::PollWallTimes;
using rostrel::bench::threadCpuSeconds;

constexpr int kParticipants = 50;
constexpr int kPid = 5150;

// A tile: its label, a frame, and `leaves` decorative elements in groups of
// ten (video surface, overlays, icons, menus).
std::string tileText(int i, int leaves) {
  std::string groups;
  for (int g = 0; g * 10 < leaves; ++g) {
    std::string images;
    for (int l = 0; l < 9 && g * 10 + l + 1 < leaves; ++l) {
      images += std::string(l ? "," : "") + R"({"role":"AXImage","classes":"fui-Image ___1kd"})";
    }
    groups += std::string(g ? "," : "") + R"({"role":"AXGroup","classes":"fui-Flex","children":[)" +
              images + "]}";
  }
  // Names must pass the name rules ("participant" is interface text).
  const std::string name = "Guest Number " + std::to_string(i + 1);
  const std::string label =
      i == 0 ? "Myself video, " + name + ", Unmuted" : name + ", Muted, Context menu is available";
  const int x = (i % 8) * 160, y = (i / 8) * 100;
  return R"({"role":"AXGroup","description":")" + label + R"(","frame":[)" + std::to_string(x) +
         "," + std::to_string(y) + R"(,150,90],"children":[)" + groups + "]}";
}

std::string worldText(int leavesPerTile) {
  std::string tiles;
  for (int i = 0; i < kParticipants; ++i) {
    tiles += (i ? "," : "") + tileText(i, leavesPerTile);
  }
  return R"({"version":1,"trusted":true,"apps":[{"bundleId":"com.microsoft.teams2","pid":5150,
    "windows":[
      {"id":"call","role":"AXWindow","title":"Design review | Microsoft Teams","frame":[0,0,1280,800],
       "children":[{"role":"AXGroup","children":[
        {"id":"page","role":"AXWebArea","title":"Design review | Microsoft Teams","children":[
          {"role":"AXGroup","description":"Video gallery","children":[)" +
         tiles + R"(]},
          {"role":"AXToolbar","description":"Call controls","children":[
            {"role":"AXButton","domIdentifier":"roster-button","title":"People","attributes":{
              "AXCustomContent":{"customContent":[{"label":"Description",
                "value":"50 participants. Show participants"}]}}},
            {"role":"AXButton","domIdentifier":"microphone-button","title":"Mute"},
            {"role":"AXButton","domIdentifier":"hangup-button","title":"Leave"}]}]}]}]},
      {"id":"main","role":"AXWindow","title":"Chat | Microsoft Teams","frame":[60,40,1200,760],
       "children":[{"role":"AXRadioButton","title":"Chat"},{"role":"AXRadioButton","title":"Calendar"}]}],
    "windowRows":[
      {"number":31,"name":"Design review | Microsoft Teams","bounds":[0,0,1280,800]},
      {"number":30,"name":"Chat | Microsoft Teams","bounds":[60,40,1200,760]}]}]})";
}

struct PollCost {
  double cpuSeconds = 0;
  double wallSeconds = 0;  // virtual: read latency is spent on the loop's clock
  uint64_t reads = 0;
  uint64_t roundTrips = 0;
  uint64_t classListReads = 0;  // read by snapshots only, once per element
  uint64_t windowListReads = 0;
};

struct Bench {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>();
  std::shared_ptr<SimulatedWorld> world;
  std::shared_ptr<TeamsAxWatcher> watcher;
  std::map<std::string, uint64_t, std::less<>> readsByAttribute;

  explicit Bench(int leavesPerTile)
      : world(SimulatedWorld::fromJson(loop, worldText(leavesPerTile))) {
    world->start();
    setWallClock([loop = loop] { return loop->wallSeconds(); });
    setTrustTest([](bool) { return true; });
    // Not installed on a timer: the bench drives the polls itself, 0.2 s apart.
    watcher = std::make_shared<TeamsAxWatcher>(
        RunningApplication{"com.microsoft.teams2", kPid, "Microsoft Teams"}, world, loop,
        [](const BridgeMessage&) {});
    watcher->poll(true);
  }

  PollCost poll() {
    loop->advance(MEET_AX_POLL_INTERVAL_SECONDS);
    world->resetCounters();
    const double uptime = loop->uptimeSeconds();
    const double cpu = threadCpuSeconds();
    watcher->poll(false);
    const WorldCounters& c = world->counters();
    auto classes = c.readsByAttribute.find("AXDOMClassList");
    PollCost cost{threadCpuSeconds() - cpu,
                  loop->uptimeSeconds() - uptime,
                  c.reads,
                  c.roundTrips,
                  classes == c.readsByAttribute.end() ? 0 : classes->second,
                  c.windowListReads};
    for (const auto& [name, n] : c.readsByAttribute) {
      readsByAttribute[name] += n;
    }
    return cost;
  }
};

void run(int leavesPerTile) {
  constexpr int kPolls = 200;
  Bench bench(leavesPerTile);
  const AXElement page = bench.world->element("page");
  bench.world->resetCounters();
  AXNodePtr snapshot = takeSnapshot(*bench.world, page, kPageReadMode);
  const double pageElements =
      static_cast<double>(bench.world->counters().readsByAttribute.at("AXDOMClassList"));
  const double anchor = platformSecondsPerRead(*bench.world, page, kPageReadMode);
  double snapshotCpu = 1e30;
  for (int i = 0; i < 20; ++i) {
    const double cpu = threadCpuSeconds();
    snapshot = takeSnapshot(*bench.world, page, kPageReadMode);
    snapshotCpu = std::min(snapshotCpu, threadCpuSeconds() - cpu);
  }
  // The parsers' share: the live test and one sample, on the snapshot alone.
  double parseCpu = 1e30;
  for (int i = 0; i < 20; ++i) {
    const double cpu = threadCpuSeconds();
    const bool live = isLiveTeamsMeeting(*snapshot);
    const TeamsAxSnapshot sample = teamsAxSnapshot(*snapshot, "teams:5150:1", kPid);
    parseCpu = std::min(parseCpu, threadCpuSeconds() - cpu);
    if (!live || sample.participants.size() != kParticipants) {
      std::printf("  the call page does not parse as a live %d-person call\n", kParticipants);
    }
  }
  const double readerOwn =
      snapshotCpu - pageElements * snapshotAttributes(kPageReadMode).size() * anchor;
  std::printf("\n%d participants, %.0f call page elements (%d per tile), bound: %s\n",
              kParticipants, pageElements, leavesPerTile + 1,
              bench.watcher->currentMeetingUrl() ? "yes" : "NO");
  std::printf(
      "  anchors: the simulated platform answers one read in %.1f ns; one call page "
      "snapshot takes %.3f ms CPU\n",
      anchor * 1e9, snapshotCpu * 1e3);
  std::printf(
      "  of one snapshot, the reader's own CPU (beyond the platform's reads) %.3f ms; "
      "parsing it (live test and sample) %.3f ms\n",
      readerOwn * 1e3, parseCpu * 1e3);

  // Polls grouped by whether the 0.5 s full scan ran: it snapshots the main
  // window too, so it reads more class lists than the page holds.
  std::map<bool, std::vector<PollCost>> byKind;
  double reads = 0, trips = 0, own = 0, total = 0, pageSnapshots = 0, windowLists = 0;
  for (int i = 0; i < kPolls; ++i) {
    const PollCost cost = bench.poll();
    byKind[cost.classListReads > static_cast<uint64_t>(pageElements)].push_back(cost);
    reads += static_cast<double>(cost.reads);
    trips += static_cast<double>(cost.roundTrips);
    own += cost.cpuSeconds - static_cast<double>(cost.reads) * anchor;
    total += cost.cpuSeconds;
    pageSnapshots += std::floor(static_cast<double>(cost.classListReads) / pageElements);
    windowLists += static_cast<double>(cost.windowListReads);
  }
  for (const auto& [scanned, costs] : byKind) {
    std::vector<double> cpu, ours;
    for (const PollCost& c : costs) {
      cpu.push_back(c.cpuSeconds);
      ours.push_back(c.cpuSeconds - static_cast<double>(c.reads) * anchor);
    }
    std::printf(
        "  %3zu polls %s: %6llu reads in %4llu round trips, CPU %.3f ms of which ours "
        "%.3f ms (%.2fx one page snapshot)\n",
        costs.size(), scanned ? "with the full scan" : "on the witness alone",
        static_cast<unsigned long long>(costs.front().reads),
        static_cast<unsigned long long>(costs.front().roundTrips), median(cpu) * 1e3,
        median(ours) * 1e3, median(ours) / snapshotCpu);
  }
  std::printf(
      "  mean per live poll: %.0f reads, %.1f round trips, %.2f call page snapshots, "
      "%.2f window list reads; our own CPU %.3f ms (goal < 1 ms: %s); CPU beyond one page "
      "snapshot %.3f ms\n",
      reads / kPolls, trips / kPolls, pageSnapshots / kPolls, windowLists / kPolls,
      own / kPolls * 1e3, own / kPolls < 0.001 ? "met" : "MISSED",
      (total / kPolls - snapshotCpu) * 1e3);
  std::printf("  reads per live poll by attribute (mean):");
  for (const auto& [name, n] : bench.readsByAttribute) {
    std::printf(" %s %.1f;", name.c_str(), static_cast<double>(n) / kPolls);
  }
  std::printf("\n");

  const PollWallTimes slow = pollsWithRoundTripLatency(bench, kPolls);
  std::printf(
      "  with 100 us per round trip: poll wall time %.1f ms mean, %.1f ms longest; the "
      "call stays observed: %s\n",
      slow.mean * 1e3, slow.longest * 1e3,
      bench.watcher->hasLiveObservation() ? "yes" : "NO (the 2 s snapshot budget runs out)");
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--profile") {
    // Only live polls (on the large page unless "small"), for a profiler to look at our costs.
    Bench bench(argc == 4 && std::string(argv[3]) == "small" ? 19 : 99);
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      bench.poll();
    }
    return 0;
  }
  std::printf("teams_watcher_bench: live polls of the Teams watcher on a simulated Teams call\n");
  run(99);  // tiles of 100 elements: about 5,000 on the page
  run(19);  // a lighter page: tiles of 20 elements
  return 0;
}
