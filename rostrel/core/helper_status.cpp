#include "rostrel/core/helper_status.h"

#include <chrono>
#include <cmath>

#include "rostrel/core/constants.h"

namespace rostrel {
namespace {

TrustTest& trustTest() {
  static TrustTest test = [](bool) { return false; };
  return test;
}

WallClock& wallClock() {
  static WallClock clock = [] {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
  };
  return clock;
}

}  // namespace

void setTrustTest(TrustTest test) {
  trustTest() = std::move(test);
}

void setWallClock(WallClock clock) {
  wallClock() = std::move(clock);
}

bool accessibilityTrusted() {
  if (accessibilityTrustedForSelfTest) {
    return *accessibilityTrustedForSelfTest;
  }
  return trustTest()(false);
}

bool requestAccessibilityPermission() {
  return trustTest()(true);
}

int64_t nowMillis() {
  return static_cast<int64_t>(std::trunc(wallClock()() * 1000.0));
}

const std::vector<std::string>& capabilities(std::optional<BridgePlatform> platform) {
  static const std::vector<std::string> none;
  if (!platform) {
    return none;
  }
  switch (*platform) {
    case BridgePlatform::gmeet:
      return GOOGLE_MEET_CAPABILITIES;
    case BridgePlatform::teams:
      return TEAMS_CAPABILITIES;
    case BridgePlatform::zoom:
      return kZoomCapabilities;
  }
  return none;
}

HelperStatusMessage currentStatus(std::optional<BridgePlatform> platform,
                                  std::string reason,
                                  std::optional<std::string> meetingUrl,
                                  std::optional<int64_t> tabId) {
  HelperStatusMessage status;
  status.platform = platform;
  if (accessibilityTrusted()) {
    status.status = "ready";
    status.reason = std::move(reason);
    status.capabilities = capabilities(platform);
  } else {
    status.status = "permission_required";
    status.reason = "accessibility";
  }
  status.timestamp = nowMillis();
  status.meetingUrl = std::move(meetingUrl);
  status.tabId = tabId;
  return status;
}

}  // namespace rostrel
