#include "rostrel/meet/url_components.h"

#include <uriparser/Uri.h>

#include <cstdint>

namespace rostrel {
namespace {

std::optional<std::string> rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr)
    return std::nullopt;
  return std::string(range.first, range.afterLast);
}

std::string percentDecoded(const UriTextRangeA& range) {
  std::string text(range.first, range.afterLast);
  if (text.empty())
    return text;
  const char* end = uriUnescapeInPlaceExA(text.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  text.resize(static_cast<size_t>(end - text.data()));
  return text;
}

std::optional<int64_t> portNumber(const UriTextRangeA& range) {
  if (range.first == nullptr || range.first == range.afterLast)
    return std::nullopt;
  int64_t port = 0;
  for (const char* c = range.first; c != range.afterLast; ++c) {
    if (*c < '0' || *c > '9')
      return -1;
    port = port * 10 + (*c - '0');
    if (port > 65535)
      return -1;
  }
  return port;
}

}  // namespace

std::optional<UrlComponents> parseUrlComponents(std::string_view text) {
  UriUriA uri;
  const char* errorPos = nullptr;
  const char* begin = text.empty() ? "" : text.data();
  if (uriParseSingleUriExA(&uri, begin, begin + text.size(), &errorPos) != URI_SUCCESS) {
    return std::nullopt;
  }
  UrlComponents parts;
  parts.scheme = rangeText(uri.scheme);
  if (auto userInfo = rangeText(uri.userInfo)) {
    const auto colon = userInfo->find(':');
    parts.user = userInfo->substr(0, colon);
    if (colon != std::string::npos)
      parts.password = userInfo->substr(colon + 1);
  }
  parts.host = rangeText(uri.hostText);
  parts.port = portNumber(uri.portText);
  const bool rooted = parts.host.has_value() || uri.absolutePath == URI_TRUE;
  bool first = true;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (!first || rooted)
      parts.path += '/';
    parts.path += percentDecoded(segment->text);
    first = false;
  }
  uriFreeUriMembersA(&uri);
  return parts;
}

}  // namespace rostrel
