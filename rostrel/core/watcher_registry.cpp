#include "rostrel/core/watcher_registry.h"

#include <algorithm>

#include "rostrel/core/helper_status.h"

namespace rostrel {

const std::vector<WatchedApp>& watchedApps() {
  static const std::vector<WatchedApp> apps = {
      {"us.zoom.xos", BridgePlatform::zoom, "Zoom"},
      {"com.microsoft.teams2", BridgePlatform::teams, "Microsoft Teams"},
      {"com.google.Chrome", BridgePlatform::gmeet, "Google Chrome"},
      {"com.google.Chrome.beta", BridgePlatform::gmeet, "Google Chrome Beta"},
      {"com.google.Chrome.canary", BridgePlatform::gmeet, "Google Chrome Canary"},
      {"com.microsoft.edgemac", BridgePlatform::gmeet, "Microsoft Edge"},
      {"com.microsoft.edgemac.Beta", BridgePlatform::gmeet, "Microsoft Edge Beta"},
      {"com.microsoft.edgemac.Dev", BridgePlatform::gmeet, "Microsoft Edge Dev"},
      {"com.microsoft.edgemac.Canary", BridgePlatform::gmeet, "Microsoft Edge Canary"},
      {"com.brave.Browser", BridgePlatform::gmeet, "Brave Browser"},
      {"com.brave.Browser.beta", BridgePlatform::gmeet, "Brave Browser Beta"},
      {"com.brave.Browser.nightly", BridgePlatform::gmeet, "Brave Browser Nightly"},
      {"company.thebrowser.Browser", BridgePlatform::gmeet, "Arc"},
      {"ai.perplexity.comet", BridgePlatform::gmeet, "Comet"},
      {"company.thebrowser.dia", BridgePlatform::gmeet, "Dia"},
      {"org.chromium.Chromium", BridgePlatform::gmeet, "Chromium"},
      {"com.vivaldi.Vivaldi", BridgePlatform::gmeet, "Vivaldi"},
      {"com.operasoftware.Opera", BridgePlatform::gmeet, "Opera"},
      {"com.apple.Safari", BridgePlatform::gmeet, "Safari"},
      {"com.apple.SafariTechnologyPreview", BridgePlatform::gmeet, "Safari Technology Preview"},
  };
  return apps;
}

WatcherRegistry::WatcherRegistry(WatcherRegistryConfig config, BridgeMessageSink sink)
    : config_(std::move(config)), sink_(std::move(sink)) {}

void WatcherRegistry::start() {
  // The answer is not used: the prompt only invites the user to grant access.
  requestAccessibilityPermission();
  // Workspace notifications and watchers for already running applications
  // arrive with the watchers themselves.
}

std::vector<BridgePlatform> WatcherRegistry::runningWatchedPlatforms() const {
  std::vector<BridgePlatform> platforms;
  if (!config_.runningApplications) {
    return platforms;
  }
  const auto running = config_.runningApplications();
  for (const auto& row : watchedApps()) {
    bool runs = std::any_of(running.begin(), running.end(), [&](const RunningApplication& app) {
      return app.bundleId == row.bundleId;
    });
    if (runs) {
      platforms.push_back(row.platform);
    }
  }
  return platforms;
}

void WatcherRegistry::replayCurrentState() {
  // No watchers are registered yet, so there is nothing to read or replay.
}

void WatcherRegistry::requestDiscovery(const std::set<std::string>&, bool) {
  // No watchers are registered yet, so no discovery window can open.
}

void WatcherRegistry::applyMeetTarget(std::optional<std::string> target) {
  meetTargetUrl_ = std::move(target);
}

void WatcherRegistry::zoomSelfBootstrap(const std::string&, bool) {
  // No Zoom watchers are registered yet.
}

}  // namespace rostrel
