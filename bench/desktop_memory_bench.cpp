// Memory of the desktop backend over a long call on a changing page: a
// 500-element Meet page on a scripted accessibility bus, a tenth of it
// replaced by new objects at every poll, polled every 5 s of virtual time
// for about 3 hours. The anchor keeps every element it ever saw (no
// workspace tick, so nothing is swept: what the backend did before); the
// other runs the tick, which forgets elements idle for ten minutes. Both in
// the same run; heap in use from the allocator.
//
//   desktop_memory_bench [--polls N]
#include <atspi/atspi-constants.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rostrel/ax/poll_platform.h"
#include "rostrel/meet/browser_census.h"
#include "rostrel/platform/desktop_platform.h"
#include "rostrel/platform/tests/scripted_atspi_bus.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace {

using rostrel::testing::ScriptedAtspiBus;
using rostrel::testing::ScriptedObject;

constexpr int kTiles = 50;           // of 10 elements each
constexpr int kReplacedPerPoll = 5;  // tiles replaced by new ones at every poll

ScriptedObject object(uint32_t role, std::string parent, std::string name = {}) {
  ScriptedObject o;
  o.role = role;
  o.parent = std::move(parent);
  o.name = std::move(name);
  return o;
}

// One tile of 10 elements under the page, named by a serial number.
void addTile(ScriptedAtspiBus::App& app, int serial) {
  const std::string tile = "/t" + std::to_string(serial);
  auto& o = app.objects;
  o[tile] = object(ATSPI_ROLE_SECTION, "/20");
  o[tile].attributes = {{"tag", "div"}, {"class", "dkjMxf"}};
  for (int k = 0; k < 9; ++k) {
    const std::string part = tile + "/" + std::to_string(k);
    o[part] = object(ATSPI_ROLE_STATIC, tile, k == 0 ? "Person " + std::to_string(serial) : "x");
    o[tile].children.push_back(part);
  }
  o["/20"].children.push_back(tile);
}

void removeTile(ScriptedAtspiBus::App& app, const std::string& tile) {
  for (const std::string& part : app.objects[tile].children) {
    app.objects.erase(part);
  }
  app.objects.erase(tile);
  auto& children = app.objects["/20"].children;
  children.erase(std::find(children.begin(), children.end(), tile));
}

size_t heapInUse() {
  return mallinfo2().uordblks;
}

struct Result {
  uint64_t elements, facts;
  double heapMb;
};

Result run(bool tick, int polls) {
  const size_t heapBefore = heapInUse();
  Result result{};
  {
    auto loop = std::make_shared<rostrel::VirtualRunLoop>();
    auto scripted = std::make_unique<ScriptedAtspiBus>();
    ScriptedAtspiBus::App& app = scripted->apps[":1.7"];
    app.pid = 4242;
    app.objectList = true;
    const std::string root = ScriptedAtspiBus::kRoot;
    app.objects[root] = object(ATSPI_ROLE_APPLICATION, "", "Chromium");
    app.objects[root].children = {"/1"};
    app.objects["/1"] = object(ATSPI_ROLE_FRAME, root, "Meet - Chromium");
    app.objects["/1"].children = {"/20"};
    app.objects["/20"] = object(ATSPI_ROLE_DOCUMENT_WEB, "/1", "Meet");
    app.objects["/20"].uri = "https://meet.google.com/abc-defg-hij";
    int serial = 0;
    for (; serial < kTiles; ++serial) {
      addTile(app, serial);
    }
    auto platform = std::make_shared<rostrel::DesktopPlatform>(
        loop, rostrel::DesktopSession{}, std::move(scripted), nullptr, nullptr);
    platform->setProcessTableScan(false);
    platform->runningApplications();
    if (tick) {
      platform->start();
    }
    auto windows =
        rostrel::elementsAttribute(*platform, platform->applicationElement(4242), "AXWindows");
    auto page = rostrel::findWebAreas(*platform, windows, false).at(0);
    for (int poll = 0; poll < polls; ++poll) {
      for (int k = 0; k < kReplacedPerPoll; ++k) {
        removeTile(app, app.objects["/20"].children.front());
        addTile(app, serial++);
      }
      loop->advance(5.0);
      rostrel::PollPlatform reading(*platform);
      if (!rostrel::meetPageSnapshot(reading, page)->isComplete) {
        std::fprintf(stderr, "poll %d: incomplete snapshot\n", poll);
      }
    }
    result.elements = platform->counters().elements;
    result.facts = platform->counters().cachedFacts;
    result.heapMb = static_cast<double>(heapInUse() - heapBefore) / 1e6;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int polls = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--polls") == 0)
      polls = std::atoi(argv[i + 1]);
  }
  std::printf("%d polls 5 s apart (%.1f h), %d-element page, %d elements new per poll\n", polls,
              polls * 5.0 / 3600, kTiles * 10, kReplacedPerPoll * 10);
  std::printf("%-28s %10s %10s %10s %8s\n", "backend", "elements", "facts", "heap MB", "heap");
  const Result anchor = run(false, polls);
  const Result now = run(true, polls);
  for (const auto& [name, r] : {std::pair{"keeps every element (anchor)", anchor},
                                std::pair{"forgets idle elements", now}}) {
    std::printf("%-28s %10llu %10llu %10.1f %7.2fx\n", name,
                static_cast<unsigned long long>(r.elements),
                static_cast<unsigned long long>(r.facts), r.heapMb,
                anchor.heapMb > 0 ? r.heapMb / anchor.heapMb : 0);
  }
  return 0;
}
