#include "calendry/url_parts.h"

#include <uriparser/Uri.h>

#include "calendry/text.h"

namespace calendry {

namespace {

std::optional<std::string> rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr) {
    return std::nullopt;
  }
  return std::string(range.first, range.afterLast);
}

bool isUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xe  ? 3
                    : (lead >> 3) == 0x1e ? 4
                                          : 0;
    if (length == 0 || at + length > text.size()) {
      return false;
    }
    for (size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) >> 6) != 0x2) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

}  // namespace

std::optional<UrlParts> splitUrl(std::string_view text) {
  std::string owned(text);
  UriUriA uri;
  const char* errorAt = nullptr;
  if (uriParseSingleUriExA(&uri, owned.data(), owned.data() + owned.size(), &errorAt) !=
      URI_SUCCESS) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = rangeText(uri.scheme);
  if (uri.hostText.first != uri.hostText.afterLast) {
    parts.host = rangeText(uri.hostText);
  }
  for (auto* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (segment != uri.pathHead || uri.absolutePath == URI_TRUE || uri.hostText.first) {
      parts.path += '/';
    }
    parts.path += rangeText(segment->text).value_or("");
  }
  uriFreeUriMembersA(&uri);
  return parts;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      decoded += text[at];
      continue;
    }
    if (at + 2 >= text.size()) {
      return std::nullopt;
    }
    int high = hexDigitValue(text[at + 1]);
    int low = hexDigitValue(text[at + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    decoded += static_cast<char>(high * 16 + low);
    at += 2;
  }
  if (!isUtf8(decoded)) {
    return std::nullopt;
  }
  return decoded;
}

}  // namespace calendry
