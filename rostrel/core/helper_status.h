// Accessibility trust, the bridge's millisecond clock, and the builder of
// "ready" / "permission_required" statuses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rostrel/core/bridge_messages.h"

namespace rostrel {

// The platform's trust test; `prompt` asks the system to show its dialog.
// Until a platform is installed the answer is "not trusted".
using TrustTest = std::function<bool(bool prompt)>;
void setTrustTest(TrustTest test);

// Wall-clock seconds since the Unix epoch; replaceable for virtual time.
using WallClock = std::function<double()>;
void setWallClock(WallClock clock);

bool accessibilityTrusted();
bool requestAccessibilityPermission();
int64_t nowMillis();

const std::vector<std::string>& capabilities(std::optional<BridgePlatform> platform);

HelperStatusMessage currentStatus(std::optional<BridgePlatform> platform,
                                  std::string reason,
                                  std::optional<std::string> meetingUrl = std::nullopt,
                                  std::optional<int64_t> tabId = std::nullopt);

}  // namespace rostrel
