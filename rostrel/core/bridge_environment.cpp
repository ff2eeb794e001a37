#include "rostrel/core/bridge_environment.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>

#include "rostrel/core/websocket_client.h"

namespace rostrel {

bool parsesAsUrl(const std::string& text) {
  if (text.empty()) {
    return false;
  }
  UriUriA uri;
  const char* errorPos = nullptr;
  const char* first = text.data();
  const char* afterLast = text.data() + text.size();
  if (uriParseSingleUriExA(&uri, first, afterLast, &errorPos) != URI_SUCCESS) {
    return false;
  }
  uriFreeUriMembersA(&uri);
  return true;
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
  std::string scheme = url.substr(0, url.find(':'));
  bool plainScheme =
      !scheme.empty() && scheme.size() < url.size() &&
      std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  std::string lower = scheme;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string what = plainScheme && lower != "ws" && lower != "wss"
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
