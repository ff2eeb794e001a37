#include "rostrel/meet/meet_url.h"

#include <ostream>
#include <set>

#include "rostrel/ax/unicode_text.h"
#include "rostrel/meet/url_components.h"

namespace rostrel {
namespace {

constexpr std::string_view kTitlePrefix = "meet - ";
constexpr std::string_view kMeetPathPrefix = "meet/";

const IcuRegex& meetingCodePattern() {
  static const IcuRegex pattern("^[a-z]{3}-[a-z]{4}-[a-z]{3}$");
  return pattern;
}

const IcuRegex& meetTitlePattern() {
  static const IcuRegex pattern("^meet - ([a-z]{3}-[a-z]{4}-[a-z]{3})(?=$|\\s|[–—|])");
  return pattern;
}

std::string_view trimmedSlashes(std::string_view path) {
  const auto begin = path.find_first_not_of('/');
  if (begin == std::string_view::npos)
    return {};
  return path.substr(begin, path.find_last_not_of('/') - begin + 1);
}

std::vector<std::string_view> pathSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start)
      segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

// The host-level checks every URL candidate of a page must pass.
bool isPlainMeetHttpsUrl(const UrlComponents& parts) {
  return parts.scheme == "https" && parts.host == GOOGLE_MEET_WEB_HOST &&
         (!parts.port || *parts.port == 443) && !parts.user && !parts.password;
}

}  // namespace

bool isMeetingCode(std::string_view text) {
  return meetingCodePattern().matchesWhole(text);
}

std::string canonicalMeetUrl(std::string_view code) {
  return "https://" + std::string(GOOGLE_MEET_WEB_HOST) + "/" + std::string(code);
}

std::optional<std::string> googleMeetUrl(std::string_view title) {
  const auto matched = meetTitlePattern().firstMatch(lowercasedText(title));
  if (!matched)
    return std::nullopt;
  return canonicalMeetUrl(std::string_view(*matched).substr(kTitlePrefix.size()));
}

std::optional<std::string> normalizedMeetUrl(std::string_view url) {
  const auto parts = parseUrlComponents(url);
  if (!parts || parts->scheme != "https" || parts->host != GOOGLE_MEET_WEB_HOST) {
    return std::nullopt;
  }
  std::string_view rest = trimmedSlashes(parts->path);
  if (rest.starts_with(kMeetPathPrefix))
    rest.remove_prefix(kMeetPathPrefix.size());
  if (!isMeetingCode(rest))
    return std::nullopt;
  return canonicalMeetUrl(rest);
}

std::optional<std::string> meetPageTitle(const AXNode& node) {
  for (const auto* text : {&node.title, &node.description}) {
    if (!*text)
      continue;
    const std::string_view trimmed = trimmedText(**text);
    if (!trimmed.empty())
      return std::string(trimmed);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const MeetIdentityResolution& resolution) {
  switch (resolution.kind) {
    case MeetIdentityResolution::Kind::resolved:
      return out << "resolved(" << resolution.meetingUrl.value_or("") << ")";
    case MeetIdentityResolution::Kind::unavailable:
      return out << "unavailable";
    case MeetIdentityResolution::Kind::conflict:
      return out << "conflict";
  }
  return out;
}

MeetIdentityResolution resolveMeetIdentity(const std::optional<std::string>& pageUrl,
                                           const std::vector<std::string>& titles,
                                           const std::optional<std::string>& windowUrl) {
  std::set<std::string> fromTitles;
  for (const auto& title : titles) {
    if (auto url = googleMeetUrl(title))
      fromTitles.insert(std::move(*url));
  }
  std::set<std::string> fromCleanUrls;
  std::vector<std::string> fromPaths;
  bool sawCodelessPage = false;
  for (const auto* candidate : {&pageUrl, &windowUrl}) {
    if (!*candidate || trimmedText(**candidate).empty())
      continue;
    const auto parts = parseUrlComponents(**candidate);
    if (!parts || !isPlainMeetHttpsUrl(*parts))
      return MeetIdentityResolution::conflict();
    if (auto url = normalizedMeetUrl(**candidate)) {
      fromCleanUrls.insert(std::move(*url));
      continue;
    }
    std::vector<std::string_view> codes;
    for (auto segment : pathSegments(parts->path)) {
      if (isMeetingCode(segment))
        codes.push_back(segment);
    }
    if (codes.size() > 1)
      return MeetIdentityResolution::conflict();
    if (codes.empty()) {
      sawCodelessPage = true;
    } else {
      fromPaths.push_back(canonicalMeetUrl(codes.front()));
    }
  }
  std::set<std::string> identities = fromTitles;
  identities.insert(fromCleanUrls.begin(), fromCleanUrls.end());
  identities.insert(fromPaths.begin(), fromPaths.end());
  if (identities.size() > 1)
    return MeetIdentityResolution::conflict();
  if (identities.empty())
    return MeetIdentityResolution::unavailable();
  const std::string& only = *identities.begin();
  // A title alone cannot name the meeting of a page that shows no code, and a
  // code buried in a longer path needs a title or a clean URL to confirm it.
  if (sawCodelessPage && !fromCleanUrls.contains(only)) {
    return MeetIdentityResolution::unavailable();
  }
  for (const auto& url : fromPaths) {
    if (!fromTitles.contains(url) && !fromCleanUrls.contains(url)) {
      return MeetIdentityResolution::unavailable();
    }
  }
  return MeetIdentityResolution::resolved(only);
}

std::optional<std::string> meetUrl(const std::optional<std::string>& pageUrl,
                                   const std::string& title) {
  auto resolution = resolveMeetIdentity(pageUrl, {title}, std::nullopt);
  if (resolution.kind != MeetIdentityResolution::Kind::resolved)
    return std::nullopt;
  return resolution.meetingUrl;
}

std::optional<size_t> preferredMeetCandidate(const std::vector<std::string>& candidates,
                                             const std::optional<std::string>& targetMeetingUrl) {
  if (targetMeetingUrl) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i] == *targetMeetingUrl)
        return i;
    }
    return std::nullopt;
  }
  const std::set<std::string> distinct(candidates.begin(), candidates.end());
  if (distinct.size() != 1)
    return std::nullopt;
  return 0;
}

bool meetDiscoveryNeedsSnapshot(const std::optional<std::string>& documentUrl) {
  if (!documentUrl)
    return true;
  const auto parts = parseUrlComponents(*documentUrl);
  if (!parts || !parts->scheme)
    return true;
  const std::string scheme = lowercasedText(*parts->scheme);
  if (scheme != "http" && scheme != "https")
    return true;
  if (!parts->host || parts->host->empty())
    return true;
  return lowercasedText(*parts->host) == GOOGLE_MEET_WEB_HOST;
}

int meetingScore(const AXNode& node) {
  const std::string title = lowercasedText(meetPageTitle(node).value_or(""));
  if (title.starts_with(kTitlePrefix))
    return 3;
  if (title.find("google meet") != std::string::npos)
    return 2;
  if (title.find("meet") != std::string::npos)
    return 1;
  return 0;
}

}  // namespace rostrel
