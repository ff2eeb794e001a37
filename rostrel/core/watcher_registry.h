// The watched applications and the watchers the bridge helper drives. The
// bridge reaches the watchers only through this narrow surface: which watched
// applications run, replay, discovery, the Meet target and Zoom's self
// bootstrap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rostrel/core/bridge_messages.h"
#include "rostrel/platform/run_loop.h"

namespace rostrel {

struct WatchedApp {
  std::string bundleId;
  BridgePlatform platform = BridgePlatform::gmeet;
  std::string displayName;
  bool operator==(const WatchedApp&) const = default;
};

// Zoom, Teams, then every supported browser, in the order the bridge
// announces them.
const std::vector<WatchedApp>& watchedApps();

// One entry of the system's running-application list.
struct RunningApplication {
  std::string bundleId;
  int32_t pid = 0;
  bool operator==(const RunningApplication&) const = default;
};

// What the registry needs from outside; plain values so the platform layer
// can be swapped for a simulated one.
struct WatcherRegistryConfig {
  std::shared_ptr<RunLoop> loop;
  // The running applications in the system's order.
  std::function<std::vector<RunningApplication>()> runningApplications;
};

// Watchers hand their records here; the helper encodes and sends them.
using BridgeMessageSink = std::function<void(const BridgeMessage&)>;

class WatcherRegistry {
 public:
  WatcherRegistry(WatcherRegistryConfig config, BridgeMessageSink sink);

  // Start-up after the bridge's first connection attempt: the accessibility
  // prompt, workspace notifications and watchers for running applications.
  void start();

  // Platforms of the watched-application rows that have a running process,
  // one per row, in table order.
  std::vector<BridgePlatform> runningWatchedPlatforms() const;

  // A fresh reading and a replay of every watcher: Meet, then Teams, then Zoom.
  void replayCurrentState();

  // Opens discovery windows for the watchers of the named applications.
  void requestDiscovery(const std::set<std::string>& appIds, bool force);

  // The Meet target last set by the host; watchers started later receive it.
  const std::optional<std::string>& meetTargetUrl() const { return meetTargetUrl_; }
  // `target` is already a canonical Meet URL, or absent to clear it.
  void applyMeetTarget(std::optional<std::string> target);

  // Asks (or stops asking) the Zoom watcher bound to `meetingUrl` to learn the
  // local identity from its participants panel.
  void zoomSelfBootstrap(const std::string& meetingUrl, bool enabled);

 private:
  WatcherRegistryConfig config_;
  BridgeMessageSink sink_;
  std::optional<std::string> meetTargetUrl_;
};

}  // namespace rostrel
