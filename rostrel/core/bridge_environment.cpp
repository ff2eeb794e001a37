#include "rostrel/core/bridge_environment.h"

#include <algorithm>
#include <cctype>

#include "rostrel/core/websocket_client.h"

namespace rostrel {

bool parsesAsUrl(const std::string& text) {
  return !text.empty() && uriScheme(text).has_value();
}

// The token goes into a handshake header as is: a line break would end the
// header and start another, and other control bytes are not allowed there.
bool usableHeaderValue(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

std::optional<std::string> unreachableBridgeUrlLine(const std::string& url) {
  if (parseWebSocketUrl(url)) {
    return std::nullopt;
  }
  // Named only when the URL has one, and it is not ws or wss (those fail
  // for want of a host).
  const std::string scheme = uriScheme(url).value_or("");
  std::string lower = scheme;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string what = !scheme.empty() && lower != "ws" && lower != "wss"
                         ? "has the scheme \"" + scheme + "\", not ws or wss"
                         : "is not a ws:// or wss:// address with a host";
  return "rostrel: VELMO_BRIDGE_URL " + what +
         "; no connection to the bridge can succeed until rostrel is started with one\n";
}

std::optional<BridgeEnvironment> readBridgeEnvironment(
    const std::function<const char*(const char*)>& lookup) {
  const char* url = lookup("VELMO_BRIDGE_URL");
  const char* token = lookup("VELMO_BRIDGE_TOKEN");
  if (!url || !token || !parsesAsUrl(url) || !usableHeaderValue(token)) {
    return std::nullopt;
  }
  return BridgeEnvironment{url, token};
}

}  // namespace rostrel
