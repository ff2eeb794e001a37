// The bridge address and token that the host passes in the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rostrel {

struct BridgeEnvironment {
  std::string url;
  std::string token;
};

inline constexpr const char* kMissingBridgeEnvironment =
    "Missing VELMO_BRIDGE_URL or VELMO_BRIDGE_TOKEN.\n";

// Absent when the URL is missing, empty or not a URL, or the token is missing,
// empty or holds a control byte (a line break would inject handshake headers). `lookup` returns the
// variable's value or null (getenv's contract).
std::optional<BridgeEnvironment> readBridgeEnvironment(
    const std::function<const char*(const char*)>& lookup);

// The one diagnostic line (with its newline) for an address that passes the
// start-up check but that the WebSocket client can never reach: another scheme
// than ws or wss, or no host. Absent for a usable address. The address itself
// is not repeated, since it may carry credentials.
std::optional<std::string> unreachableBridgeUrlLine(const std::string& url);

bool parsesAsUrl(const std::string& text);
bool usableHeaderValue(std::string_view text);

}  // namespace rostrel
