// The Meet watcher's live poll on a 50-participant call, on a page of 5,105
// elements (tiles with Meet's overlays, icons and menus) and one of 1,005.
// For each page, two read patterns in the same run:
//   unshared (the anchor): a backend without batched calls, one round trip
//     per attribute, and every step of a poll reading for itself;
//   shared: batched reads (about one round trip per element) and one page
//     snapshot and one window list per poll.
// Reported: round trips and attribute reads per live poll (the world's
// counters), wall time per live poll at 100 µs per round trip (the latency
// spent plus the CPU used), the simulated platform's CPU per live poll at zero
// latency (the poll's reads made again on the world right after it) and our
// own CPU (the poll's CPU less that; the two patterns' polls are taken in turn
// so both see the same machine load), and the speaker latency: from the
// page showing a new speaker to speaker_start, at 100 µs per round trip with
// the watcher on its own timer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/poll_platform.h"
#include "rostrel/core/constants.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/meet/meet_ax_watcher.h"
#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"
#include "watcher_bench_support.h"

namespace {

using namespace rostrel;
using rostrel::bench::median;
using rostrel::bench::threadCpuSeconds;

constexpr int kParticipants = 50;
constexpr double kRoundTripSeconds = 100e-6;

// A tile: the name and `leaves` decorative elements in groups of ten.
std::string tileText(int i, int leaves) {
  std::string groups;
  for (int g = 0; g * 10 < leaves; ++g) {
    std::string images;
    for (int l = 0; l < 9 && g * 10 + l + 1 < leaves; ++l) {
      images += std::string(l ? "," : "") + R"({"role":"AXImage","classes":"Qd l8 n7"})";
    }
    groups += R"(,{"role":"AXGroup","classes":"p2hjYe","children":[)" + images + "]}";
  }
  // Names are letters only, as plausible display names are.
  std::string name = std::string("Person ") + char('A' + i / 26) + char('a' + i % 26);
  return R"({"id":"tile)" + std::to_string(i) + R"(","role":"AXGroup","classes":"dkjMxf",)" +
         R"("children":[{"role":"AXStaticText","value":")" + name + "\"}" + groups + "]}";
}

std::string worldText(int leavesPerTile) {
  std::string tiles;
  for (int i = 0; i < kParticipants; ++i) {
    tiles += (i ? "," : "") + tileText(i, leavesPerTile);
  }
  std::string tabs;
  for (int i = 0; i < 10; ++i) {
    tabs += R"({"role":"AXRadioButton","title":"Tab )" + std::to_string(i) + R"(","value":false},)";
  }
  std::string text = R"({"version":1,"trusted":true,"apps":[{"bundleId":"com.google.Chrome",
    "pid":4242,"windows":[{"id":"window","role":"AXWindow",
      "title":"Meet - abc-defg-hij - Google Chrome","frame":[0,0,1440,900],
      "attributes":{"AXDocument":"https://meet.google.com/abc-defg-hij"},
      "children":[{"role":"AXGroup","children":[{"role":"AXTabGroup","children":[)";
  text += tabs;
  text += R"({"role":"AXRadioButton","title":"Meet - abc-defg-hij","value":true}]}]},
        {"id":"page","role":"AXWebArea","title":"Meet - abc-defg-hij",
         "url":"https://meet.google.com/abc-defg-hij","children":[{"role":"AXGroup","children":[)";
  text += tiles;
  text += R"(]},
          {"role":"AXToolbar","description":"Call controls","children":[
            {"role":"AXButton","description":"Turn off microphone"},
            {"role":"AXButton","description":"Leave call"}]}]}]}],
    "windowRows":[{"number":101,"name":"Meet - abc-defg-hij - Google Chrome",
      "bounds":[0,0,1440,900],"isOnscreen":true,"alpha":1,"layer":0}]}]})";
  return text;
}

struct Pattern {
  const char* name;
  bool shared;
};
constexpr Pattern kUnshared{"unshared (anchor)", false};
constexpr Pattern kShared{"shared", true};

// The wall clock the watchers read: that of the browser being polled, so two
// browsers can be polled in turn.
std::shared_ptr<VirtualRunLoop> clockLoop;

// The world as the watcher sees it (the poll platform forwards every call):
// every read is passed on and its arguments kept, so that the same reads can be made again straight
// on the world to time the simulated platform's share of a poll.
class RecordingPlatform final : public PollPlatform {
 public:
  explicit RecordingPlatform(SimulatedWorld& world) : PollPlatform(world), world_(world) {}

  AXReadResult copyAttribute(AXElement element, std::string_view name) override {
    reads_.push_back({element, keep({&name, 1}), 0, 0, Read::single});
    return world_.copyAttribute(element, name);
  }
  std::vector<AXReadResult> copyAttributes(AXElement element,
                                           std::span<const std::string_view> names) override {
    reads_.push_back({element, keep(names), 0, 0, Read::batch});
    return world_.copyAttributes(element, names);
  }
  AXChildrenRead copyChildrenAttributes(AXElement parent,
                                        std::span<const std::string_view> names,
                                        size_t first,
                                        size_t maximumCount) override {
    reads_.push_back({parent, keep(names), first, maximumCount, Read::children});
    return world_.copyChildrenAttributes(parent, names, first, maximumCount);
  }
  std::optional<std::vector<NativeWindowRow>> windowList() override {
    reads_.push_back({{}, 0, 0, 0, Read::windows});
    return world_.windowList();
  }

  void forget() {
    reads_.clear();
    nameLists_.clear();
  }

  // The thread CPU the world takes to answer the kept reads again.
  double replaySeconds() const {
    // The world counts every read, so none of these calls can be left out.
    std::vector<std::string_view> names;
    const double start = threadCpuSeconds();
    for (const Read& read : reads_) {
      const std::vector<std::string>& kept = nameLists_[read.names];
      names.assign(kept.begin(), kept.end());
      switch (read.kind) {
        case Read::single:
          world_.copyAttribute(read.element, names.front());
          break;
        case Read::batch:
          world_.copyAttributes(read.element, names);
          break;
        case Read::children:
          world_.copyChildrenAttributes(read.element, names, read.first, read.count);
          break;
        case Read::windows:
          world_.windowList();
          break;
      }
    }
    return threadCpuSeconds() - start;
  }

 private:
  struct Read {
    AXElement element;
    size_t names = 0;  // in nameLists_
    size_t first = 0, count = 0;
    enum Kind { single, batch, children, windows } kind;
  };
  SimulatedWorld& world_;
  std::vector<Read> reads_;
  std::vector<std::vector<std::string>> nameLists_;

  // The names a read asked for, kept as the previous list when they are the
  // same (most reads of a poll ask for the same list), so that keeping them
  // adds little to the poll's CPU.
  size_t keep(std::span<const std::string_view> names) {
    if (nameLists_.empty() || !std::equal(names.begin(), names.end(), nameLists_.back().begin(),
                                          nameLists_.back().end())) {
      nameLists_.emplace_back(names.begin(), names.end());
    }
    return nameLists_.size() - 1;
  }
};

// A browser on a virtual loop with a bound, live call.
struct Browser {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>();
  std::shared_ptr<SimulatedWorld> world;
  std::shared_ptr<RecordingPlatform> recorder;
  std::shared_ptr<MeetAxWatcher> watcher;
  std::vector<double> speakerStarts;  // uptime of every speaker_start

  Browser(const std::string& text, Pattern pattern)
      : world(SimulatedWorld::fromJson(loop, text)),
        recorder(std::make_shared<RecordingPlatform>(*world)) {
    world->start();
    world->setBatchedReads(pattern.shared);
    clockLoop = loop;
    setWallClock([] { return clockLoop->wallSeconds(); });
    setTrustTest([](bool) { return true; });
    watcher = std::make_shared<MeetAxWatcher>(
        RunningApplication{"com.google.Chrome", 4242, "Google Chrome"}, recorder, loop,
        [this](const BridgeMessage& m) {
          if (std::holds_alternative<BridgeSpeakerStartMessage>(m)) {
            speakerStarts.push_back(loop->uptimeSeconds());
          }
        },
        MeetWatcherOptions{pattern.shared});
    watcher->poll(true);
  }
};

struct PollCost {
  double cpuSeconds = 0;
  double platformSeconds = 0;  // of cpuSeconds, when asked for
  double latencySeconds = 0;   // virtual: spent on the loop's clock
  uint64_t roundTrips = 0;
  uint64_t reads = 0;
};

// Polls driven by hand 0.2 s apart, as the live cadence does. With
// `timePlatform` (at zero latency only: answering again would spend virtual
// time), each poll's reads are made again on the world right after it, which
// is the simulated platform's share of that poll under the same load.
std::vector<PollCost> polls(Browser& browser, int count, bool timePlatform = false) {
  std::vector<PollCost> costs;
  clockLoop = browser.loop;
  for (int i = 0; i < count; ++i) {
    browser.loop->advance(MEET_AX_POLL_INTERVAL_SECONDS);
    browser.world->resetCounters();
    browser.recorder->forget();
    double uptime = browser.loop->uptimeSeconds();
    double cpu = threadCpuSeconds();
    browser.watcher->poll(false);
    PollCost cost{threadCpuSeconds() - cpu, 0, browser.loop->uptimeSeconds() - uptime,
                  browser.world->counters().roundTrips, browser.world->counters().reads};
    if (timePlatform) {
      cost.platformSeconds = browser.recorder->replaySeconds();
    }
    costs.push_back(cost);
  }
  return costs;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) {
    sum += v;
  }
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

struct Row {
  double roundTrips = 0, reads = 0, tripsPerElement = 0;
  double wallMean = 0, wallLongest = 0, cpuOurs = 0, cpuPlatform = 0;
  double speakerMean = 0, speakerLongest = 0;
  bool observed = false;
};

constexpr int kPolls = 100;

// Counts and our CPU at zero latency for both patterns, their polls taken in
// turn so that both see the same load on a shared machine.
void measureCpu(const std::string& text, Row rows[2], double pageElements) {
  std::unique_ptr<Browser> browsers[2] = {std::make_unique<Browser>(text, kUnshared),
                                          std::make_unique<Browser>(text, kShared)};
  std::vector<double> trips[2], reads[2], ours[2], platform[2];
  for (int i = 0; i < kPolls; ++i) {
    for (int k = 0; k < 2; ++k) {
      PollCost c = polls(*browsers[k], 1, true).front();
      trips[k].push_back(static_cast<double>(c.roundTrips));
      reads[k].push_back(static_cast<double>(c.reads));
      ours[k].push_back(c.cpuSeconds - c.platformSeconds);
      platform[k].push_back(c.platformSeconds);
    }
  }
  for (int k = 0; k < 2; ++k) {
    rows[k].roundTrips = mean(trips[k]);
    rows[k].reads = mean(reads[k]);
    rows[k].tripsPerElement = rows[k].roundTrips / pageElements;
    rows[k].cpuOurs = median(ours[k]);
    rows[k].cpuPlatform = median(platform[k]);
  }
}

// Wall time at 100 us per round trip, and the speaker latency.
void measureLatency(const std::string& text, Pattern pattern, Row& row) {
  {
    Browser browser(text, pattern);
    browser.world->apply(R"({"readLatency":0.0001})");
    std::vector<double> wall;
    for (const PollCost& c : polls(browser, kPolls)) {
      wall.push_back(c.latencySeconds + c.cpuSeconds);
    }
    row.wallMean = mean(wall);
    row.wallLongest = *std::max_element(wall.begin(), wall.end());
    row.observed = browser.watcher->hasLiveObservation();
  }
  {
    // On its own timer now; a speaker starts at an odd moment, then stops.
    Browser browser(text, pattern);
    browser.world->apply(R"({"readLatency":0.0001})");
    auto weak = std::weak_ptr(browser.watcher);
    browser.watcher->timer().install([weak](bool force) {
      if (auto w = weak.lock()) {
        w->poll(force);
      }
    });
    browser.watcher->poll(true);
    // The page shows the speaker at a moment of its own, often while a poll
    // is reading; a poll that started before it cannot be counted on to see
    // it, so the change lands when that poll returns, and the latency is
    // counted from the moment it was due.
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
      const double shown = browser.loop->uptimeSeconds() + 1.0 + 0.037 * i;
      const std::string tile = "tile" + std::to_string(i % kParticipants);
      auto world = browser.world;
      browser.loop->scheduleAfter(shown - browser.loop->uptimeSeconds(), [world, tile] {
        world->apply(R"({"set":{"element":")" + tile + R"(","classes":"dkjMxf kssMZb"}})");
      });
      const size_t before = browser.speakerStarts.size();
      while (browser.speakerStarts.size() == before && browser.loop->uptimeSeconds() < shown + 30) {
        browser.loop->advance(0.01);
      }
      if (browser.speakerStarts.size() > before) {
        latencies.push_back(browser.speakerStarts.back() - shown);
      }
      browser.world->apply(R"({"set":{"element":")" + tile + R"(","classes":"dkjMxf"}})");
    }
    browser.watcher->timer().stop();
    row.speakerMean = latencies.size() == 20 ? mean(latencies) : INFINITY;
    row.speakerLongest =
        latencies.empty() ? INFINITY : *std::max_element(latencies.begin(), latencies.end());
  }
}

void run(int leavesPerTile) {
  const std::string text = worldText(leavesPerTile);
  double elements = 0;
  {
    auto loop = std::make_shared<VirtualRunLoop>();
    auto world = SimulatedWorld::fromJson(loop, text);
    world->setBatchedReads(false);
    takeSnapshot(*world, world->element("page"), kPageReadMode);
    elements = static_cast<double>(world->counters().readsByAttribute.at("AXRole"));
  }
  std::printf("\n%d participants, %.0f page elements, 100 us per round trip\n", kParticipants,
              elements);
  std::printf("  %-18s %9s %9s %9s %12s %12s %10s %10s %14s\n", "pattern", "trips", "reads",
              "trips/el", "wall mean", "wall max", "platform", "our CPU", "speaker");
  Row rows[2];
  measureCpu(text, rows, elements);
  measureLatency(text, kUnshared, rows[0]);
  measureLatency(text, kShared, rows[1]);
  for (int k = 0; k < 2; ++k) {
    const Row& row = rows[k];
    std::printf("  %-18s %9.0f %9.0f %9.2f %9.1f ms %9.1f ms %7.3f ms %7.3f ms %6.0f/%.0f ms%s\n",
                k ? kShared.name : kUnshared.name, row.roundTrips, row.reads, row.tripsPerElement,
                row.wallMean * 1e3, row.wallLongest * 1e3, row.cpuPlatform * 1e3, row.cpuOurs * 1e3,
                row.speakerMean * 1e3, row.speakerLongest * 1e3,
                row.observed ? "" : "  (call lost)");
  }
  std::printf(
      "  shared against the anchor: %.3fx the round trips, %.3fx the wall time, %.3fx our CPU",
      rows[1].roundTrips / rows[0].roundTrips, rows[1].wallMean / rows[0].wallMean,
      rows[1].cpuOurs / rows[0].cpuOurs);
  if (std::isfinite(rows[0].speakerMean)) {
    std::printf(", %.3fx the speaker latency", rows[1].speakerMean / rows[0].speakerMean);
  }
  std::printf("\n");
}

// Only shared live polls (on the large page unless `small`), for a profiler
// to look at our own costs without the anchor's.
void profile(int count, bool small) {
  Browser browser(worldText(small ? 18 : 100), kShared);
  polls(browser, count);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--profile") {
    profile(std::atoi(argv[2]), argc == 4 && std::string(argv[3]) == "small");
    return 0;
  }
  std::printf("meet_watcher_bench: live polls of the Meet watcher on a simulated browser\n");
  std::printf("(speaker: mean/longest from the page showing a speaker to speaker_start)\n");
  run(100);  // Meet's video tiles with their overlays, icons and menus: 5,105 elements
  run(18);   // lighter tiles of 20 elements: 1,005 elements
  return 0;
}
