// The watchers of the running watched applications, one per process, and
// the reactions to launch, termination, activation and wake. The bridge
// helper reaches the watchers only through this surface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rostrel/core/bridge_messages.h"
#include "rostrel/core/watched_apps.h"
#include "rostrel/meet/meet_ax_watcher.h"
#include "rostrel/platform/ax_platform.h"
#include "rostrel/platform/run_loop.h"
#include "rostrel/teams/teams_ax_watcher.h"
#include "rostrel/zoom/zoom_ax_watcher.h"

namespace rostrel {

// What the registry needs from outside.
struct WatcherRegistryConfig {
  WatcherRegistryConfig() = default;
  WatcherRegistryConfig(std::shared_ptr<RunLoop> loop,
                        std::function<std::vector<RunningApplication>()> runningApplications = {},
                        std::shared_ptr<AXPlatform> platform = {})
      : loop(std::move(loop)),
        runningApplications(std::move(runningApplications)),
        platform(std::move(platform)) {}

  std::shared_ptr<RunLoop> loop;
  // The running applications in the system's order; when empty, the
  // platform's list is used.
  std::function<std::vector<RunningApplication>()> runningApplications;
  // The operating-system boundary; without it no watcher can start.
  std::shared_ptr<AXPlatform> platform;
};

// Watchers hand their records here; the helper encodes and sends them.
using BridgeMessageSink = std::function<void(const BridgeMessage&)>;

class WatcherRegistry {
 public:
  template <typename Watcher>
  using Registry = std::map<int32_t, std::shared_ptr<Watcher>>;

  WatcherRegistry(WatcherRegistryConfig config, BridgeMessageSink sink);
  WatcherRegistry(const WatcherRegistry&) = delete;
  WatcherRegistry& operator=(const WatcherRegistry&) = delete;

  // Start-up after the bridge's first connection attempt: the accessibility
  // prompt, the workspace notifications, then watchers for the running
  // applications (browsers, then Teams, then Zoom, each in the system's order).
  void start();

  // Platforms of the watched-application rows that have a running process,
  // one per row, in table order.
  std::vector<BridgePlatform> runningWatchedPlatforms() const;

  // A fresh reading and a replay of every watcher: Meet, then Teams, then Zoom.
  void replayCurrentState();

  // Opens discovery windows for the watchers of the named applications that
  // are not engaged already (all of them when `force`).
  void requestDiscovery(const std::set<std::string>& appIds, bool force);

  // The Meet target last set by the host; watchers started later receive it.
  const std::optional<std::string>& meetTargetUrl() const { return meetTargetUrl_; }
  // `target` is already a canonical Meet URL, or absent to clear it.
  void applyMeetTarget(std::optional<std::string> target);

  // Asks (or stops asking) the Zoom watcher bound to `meetingUrl` to learn the
  // local identity from its participants panel.
  void zoomSelfBootstrap(const std::string& meetingUrl, bool enabled);

  // The workspace notification handlers.
  void appLaunched(const WorkspaceNotification& notification);
  void appTerminated(const WorkspaceNotification& notification);
  void appActivated(const WorkspaceNotification& notification);
  void systemWoke(const WorkspaceNotification& notification);

  // Start a watcher for `app` unless its process has one or its kind differs.
  void startMeetWatcher(const RunningApplication& app);
  void startTeamsWatcher(const RunningApplication& app);
  void startZoomWatcher(const RunningApplication& app);

  const Registry<MeetAxWatcher>& meetWatchers() const { return meetWatchers_; }
  const Registry<TeamsAxWatcher>& teamsWatchers() const { return teamsWatchers_; }
  const Registry<ZoomAxWatcher>& zoomWatchers() const { return zoomWatchers_; }

 private:
  std::vector<RunningApplication> runningApplications() const;
  void startWatcher(const WatchedApp& row, const RunningApplication& app);
  template <typename Watcher, typename Prepare, typename Poll>
  void startWatcher(Registry<Watcher>& registry,
                    const RunningApplication& app,
                    Prepare prepare,
                    Poll poll);

  WatcherRegistryConfig config_;
  BridgeMessageSink sink_;
  std::optional<std::string> meetTargetUrl_;
  Registry<MeetAxWatcher> meetWatchers_;
  Registry<TeamsAxWatcher> teamsWatchers_;
  Registry<ZoomAxWatcher> zoomWatchers_;
  // Notification callbacks check this before touching the registry.
  std::shared_ptr<WatcherRegistry*> self_;
};

}  // namespace rostrel
