// A live poll of the Meet watcher on the real desktop: wall time, round trips
// and calls, our CPU, the accessibility bus daemon's and the browser's CPU per
// poll, with every attribute read on its own over the bus (the anchor) against
// the ways of reading in bulk: batched and read ahead, straight to the browser
// instead of through the daemon, a page's subtree from the browser's object
// list, both, and all that with the steps of a poll sharing one reading of
// the object list (+shared, the default). Run by desktop_poll_bench.mjs, which starts the browser
// on a 50-participant call page in a private desktop session.
//
//   desktop_poll_bench --pid PID [--polls N]
//                      [--only single|batched|+direct|+tree|+tree+direct|+shared]
#include <dbus/dbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numeric>
#include <thread>
#include <vector>

#include "rostrel/ax/ax_node_json.h"
#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/ax_tree_walk.h"
#include "rostrel/ax/native_windows.h"
#include "rostrel/ax/poll_platform.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/meet/browser_census.h"
#include "rostrel/meet/meet_ax_watcher.h"
#include "rostrel/platform/desktop_platform.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of another process, from the process table.
double processCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  // utime and stime are the 14th and 15th fields; the third is fields[0].
  return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / sysconf(_SC_CLK_TCK);
}

struct Poll {
  double wall, ours, daemon, browser;
  uint64_t trips, calls;
};

struct Variant {
  const char* name;
  bool readAhead, direct, tree, shared;
};

// The anchor first: every attribute its own call, through the daemon.
constexpr Variant kVariants[] = {
    {"single", false, false, false, false},    {"batched", true, false, false, false},
    {"+direct", true, true, false, false},     {"+tree", true, false, true, false},
    {"+tree+direct", true, true, true, false}, {"+shared", true, true, true, true},
};

void use(rostrel::DesktopPlatform& platform, const Variant& v) {
  platform.setReadAhead(v.readAhead);
  platform.setDirectLinks(v.direct);
  platform.setTreeReads(v.tree);
  platform.setSharedReadings(v.shared);
}

// What one poll's census steps see of the browser: every tab with its
// selection and window, the pages of every window, and the windows' numbers.
std::string censusText(rostrel::AXPlatform& ax, int pid) {
  std::string text;
  auto tabs = rostrel::browserTabs(ax, pid, std::nullopt, std::nullopt, std::nullopt,
                                   [](const std::string&) { return false; });
  if (!tabs) {
    return "no census";
  }
  for (const auto& tab : *tabs) {
    auto window = rostrel::browserWindow(ax, tab.tab);
    text +=
        tab.title + (rostrel::browserTabIsSelected(ax, tab.tab) ? " (selected)" : "") +
        " in window " +
        (window ? std::to_string(rostrel::nativeWindowNumber(ax, *window).value_or(-1)) : "none") +
        " with " + std::to_string(window ? rostrel::findWebAreas(ax, {*window}, false).size() : 0) +
        " pages; ";
  }
  return text;
}

// The process of the daemon behind the accessibility bus (it answers for itself).
int busDaemonPid(const rostrel::DesktopSession& session) {
  std::string error;
  auto bus = rostrel::DBusLink::open(session.busAddress, &error);
  if (!bus) {
    return 0;
  }
  rostrel::DBusReply reply =
      bus->call(rostrel::DBusCall{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                  rostrel::dbus_args::strings({"org.freedesktop.DBus"})},
                2000);
  DBusMessageIter iter;
  std::optional<uint32_t> pid;
  if (reply.begin(&iter)) {
    pid = rostrel::dbus_args::readUint32(&iter);
  }
  return pid ? static_cast<int>(*pid) : 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int pid = 0;
  int polls = 15;
  std::string only;  // one way of reading (for profiling), else all of them
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--only") == 0)
      only = argv[i + 1];
    if (std::strcmp(argv[i], "--pid") == 0)
      pid = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--polls") == 0)
      polls = std::atoi(argv[i + 1]);
  }
  auto session = rostrel::findDesktopSession();
  if (pid == 0 || std::holds_alternative<std::string>(session)) {
    std::cerr << "usage: desktop_poll_bench --pid PID [--polls N] [--only WAY] inside a desktop "
                 "session\n";
    return 2;
  }
  const auto& desktop = std::get<rostrel::DesktopSession>(session);
  auto loop = rostrel::makeAsioRunLoop();
  auto connected = rostrel::DesktopPlatform::connect(loop, desktop);
  if (auto* why = std::get_if<std::string>(&connected)) {
    std::cerr << "desktop_poll_bench: " << *why << "\n";
    return 1;
  }
  auto platform = std::get<std::shared_ptr<rostrel::DesktopPlatform>>(connected);
  rostrel::setTrustTest([](bool) { return true; });
  platform->runningApplications();
  const int daemon = busDaemonPid(desktop);

  // The page itself: how big it is, and one snapshot each way, which must
  // all read the same page.
  rostrel::AXElement app = platform->applicationElement(pid);
  auto windows = rostrel::elementsAttribute(*platform, app, "AXWindows");
  double walkStart = platform->uptimeSeconds();
  auto walkBefore = platform->counters();
  auto areas = rostrel::findWebAreas(*platform, windows, false);
  std::printf(
      "%zu windows, %zu pages found in %.1f ms (%llu trips, %llu calls)\n", windows.size(),
      areas.size(), (platform->uptimeSeconds() - walkStart) * 1e3,
      static_cast<unsigned long long>(platform->counters().roundTrips - walkBefore.roundTrips),
      static_cast<unsigned long long>(platform->counters().calls - walkBefore.calls));
  std::string reference;
  for (const Variant& v : kVariants) {
    if (!only.empty() && only != v.name)
      continue;
    use(*platform, v);
    for (rostrel::AXElement area : areas) {
      auto before = platform->counters();
      double t0 = platform->uptimeSeconds();
      auto snapshot = rostrel::meetPageSnapshot(*platform, area);
      const double ms = (platform->uptimeSeconds() - t0) * 1e3;
      size_t nodes = 0;
      rostrel::walkTree(*snapshot, [&](const rostrel::AXNode&, auto) {
        ++nodes;
        return rostrel::WalkStep::descend;
      });
      // The big page read complete by the batched reads is the reference.
      std::string text = rostrel::axNodeToJson(*snapshot).dump();
      const char* same = "-";
      if (nodes > 1 && snapshot->isComplete) {
        if (reference.empty() && v.readAhead && !v.tree && !v.direct) {
          reference = text;
        }
        same = reference.empty() ? "-" : text == reference ? "same" : "DIFFERENT";
      }
      std::printf(
          "snapshot (%s): %zu elements, %s, %.1f ms, %llu trips, %llu calls, %s\n", v.name, nodes,
          snapshot->isComplete ? "complete" : "incomplete", ms,
          static_cast<unsigned long long>(platform->counters().roundTrips - before.roundTrips),
          static_cast<unsigned long long>(platform->counters().calls - before.calls), same);
    }
  }
  // The census the watcher takes, outside a poll and within one, must agree.
  for (bool shared : {false, true}) {
    platform->setReadAhead(true);
    platform->setDirectLinks(true);
    platform->setTreeReads(true);
    platform->setSharedReadings(shared);
    auto before = platform->counters();
    std::string text;
    {
      rostrel::PollPlatform poll(*platform);
      if (shared) {
        for (rostrel::AXElement area : areas) {
          rostrel::meetPageSnapshot(poll, area);  // a live poll reads the page first
        }
        before = platform->counters();
      }
      text = censusText(poll, pid);
    }
    std::printf(
        "census (%s): %llu trips, %llu calls: %s\n", shared ? "shared reading" : "steps alone",
        static_cast<unsigned long long>(platform->counters().roundTrips - before.roundTrips),
        static_cast<unsigned long long>(platform->counters().calls - before.calls), text.c_str());
  }
  std::printf("%-13s %6s %9s %8s %7s %7s %8s %10s %11s %6s %8s\n", "reads", "polls", "wall ms",
              "max ms", "trips", "calls", "ours ms", "daemon ms", "browser ms", "live",
              "vs anchor");
  double anchorWall = 0;
  for (const Variant& v : kVariants) {
    if (!only.empty() && only != v.name)
      continue;
    use(*platform, v);
    auto watcher = std::make_shared<rostrel::MeetAxWatcher>(
        rostrel::RunningApplication{"org.chromium.Chromium", pid}, platform, loop,
        [&](const rostrel::BridgeMessage&) {});
    watcher->poll(true);  // binds the call
    std::vector<Poll> results;
    int live = 0;
    for (int i = 0; i < polls; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the live cadence
      auto before = platform->counters();
      double wall = platform->uptimeSeconds(), ours = cpuSeconds(),
             bus = daemon ? processCpuSeconds(daemon) : 0, browser = processCpuSeconds(pid);
      watcher->poll(false);
      auto after = platform->counters();
      results.push_back({platform->uptimeSeconds() - wall, cpuSeconds() - ours,
                         daemon ? processCpuSeconds(daemon) - bus : 0,
                         processCpuSeconds(pid) - browser, after.roundTrips - before.roundTrips,
                         after.calls - before.calls});
      live += watcher->hasLiveObservation() ? 1 : 0;
    }
    watcher->stop();
    auto column = [&](auto field) {
      std::vector<double> values;
      for (const Poll& p : results)
        values.push_back(static_cast<double>(field(p)));
      return median(values);
    };
    double wall = column([](const Poll& p) { return p.wall; });
    if (anchorWall == 0)
      anchorWall = wall;
    double slowest = 0;
    for (const Poll& p : results)
      slowest = std::max(slowest, p.wall);
    std::printf("%-13s %6d %9.1f %8.1f %7.0f %7.0f %8.1f %10.1f %11.1f %3d/%-2d %7.2fx\n", v.name,
                polls, wall * 1e3, slowest * 1e3, column([](const Poll& p) { return p.trips; }),
                column([](const Poll& p) { return p.calls; }),
                column([](const Poll& p) { return p.ours; }) * 1e3,
                column([](const Poll& p) { return p.daemon; }) * 1e3,
                column([](const Poll& p) { return p.browser; }) * 1e3, live, polls,
                wall > 0 ? anchorWall / wall : 0);
  }
  return 0;
}
