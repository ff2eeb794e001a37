// Splitting URLs into the parts calendry reads (RFC 3986, through uriparser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calendry {

struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> host;  // absent when the URL has no authority
  std::string path;                 // still percent-encoded
};

// Absent when the text is not a URI reference.
std::optional<UrlParts> splitUrl(std::string_view text);

// Undoes %XX escapes; absent when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace calendry
