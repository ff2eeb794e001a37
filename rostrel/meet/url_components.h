// The parts of a URL string by the rules of RFC 3986. Scheme and host keep the
// letter case they were written in; the path is percent-decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rostrel {

struct UrlComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> user;      // user information before ":", if any
  std::optional<std::string> password;  // user information after ":", if any
  std::optional<std::string> host;      // present but possibly empty ("file:///x")
  std::optional<int64_t> port;          // absent when missing or empty; -1 when out of range
  std::string path;                     // "/" + segments for URLs with a host
};

// Absent when the text is not a URI or a relative reference.
std::optional<UrlComponents> parseUrlComponents(std::string_view text);

}  // namespace rostrel
