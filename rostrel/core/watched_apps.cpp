#include "rostrel/core/watched_apps.h"

namespace rostrel {

const std::vector<WatchedApp>& watchedApps() {
  static const std::vector<WatchedApp> apps = [] {
    std::vector<WatchedApp> rows = {
        {std::string(kZoomBundleId), BridgePlatform::zoom, "Zoom"},
        {std::string(kTeamsBundleId), BridgePlatform::teams, "Microsoft Teams"},
    };
    rows.insert(rows.end(), meetBrowserApps().begin(), meetBrowserApps().end());
    return rows;
  }();
  return apps;
}

const std::vector<WatchedApp>& meetBrowserApps() {
  static const std::vector<WatchedApp> browsers = {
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
  return browsers;
}

const std::set<std::string, std::less<>>& meetBrowserBundleIds() {
  static const std::set<std::string, std::less<>> ids = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& row : meetBrowserApps()) {
      out.insert(row.bundleId);
    }
    return out;
  }();
  return ids;
}

bool isSupportedMeetBrowser(std::string_view bundleId) {
  return meetBrowserBundleIds().contains(bundleId);
}

std::optional<WatchedApp> watchedApp(std::string_view bundleId) {
  for (const auto& row : watchedApps()) {
    if (row.bundleId == bundleId) {
      return row;
    }
  }
  return std::nullopt;
}

std::optional<WatchedApp> watchedApp(const WorkspaceNotification& notification) {
  if (!notification.application || !notification.application->bundleId) {
    return std::nullopt;
  }
  return watchedApp(*notification.application->bundleId);
}

}  // namespace rostrel
