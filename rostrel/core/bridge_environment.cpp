#include "rostrel/core/bridge_environment.h"

#include <uriparser/Uri.h>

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

std::optional<BridgeEnvironment> readBridgeEnvironment(
    const std::function<const char*(const char*)>& lookup) {
  const char* url = lookup("VELMO_BRIDGE_URL");
  const char* token = lookup("VELMO_BRIDGE_TOKEN");
  if (!url || !token || !parsesAsUrl(url) || std::string(token).empty()) {
    return std::nullopt;
  }
  return BridgeEnvironment{url, token};
}

}  // namespace rostrel
