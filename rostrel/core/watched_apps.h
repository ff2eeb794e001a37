// The watched applications: Zoom, Teams and the supported browsers for Meet.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rostrel/core/bridge_messages.h"
#include "rostrel/platform/ax_platform.h"

namespace rostrel {

struct WatchedApp {
  std::string bundleId;
  BridgePlatform platform = BridgePlatform::gmeet;
  std::string displayName;
  bool operator==(const WatchedApp&) const = default;
};

inline constexpr std::string_view kZoomBundleId = "us.zoom.xos";
inline constexpr std::string_view kTeamsBundleId = "com.microsoft.teams2";

// Zoom, Teams, then every supported browser, in this order.
const std::vector<WatchedApp>& watchedApps();
// The browser rows of watchedApps(), in order.
const std::vector<WatchedApp>& meetBrowserApps();
const std::set<std::string, std::less<>>& meetBrowserBundleIds();
bool isSupportedMeetBrowser(std::string_view bundleId);

// The first row whose bundle identifier equals `bundleId` (exactly).
std::optional<WatchedApp> watchedApp(std::string_view bundleId);
// The row of the application a workspace notification carries; absent when
// it carries none, the application has no bundle identifier, or no row matches.
std::optional<WatchedApp> watchedApp(const WorkspaceNotification& notification);

}  // namespace rostrel
