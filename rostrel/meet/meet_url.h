// Meeting identity of Google Meet pages: recognising meeting URLs and titles,
// reducing them to one canonical URL, and combining a page's evidence into a
// verdict that refuses to guess.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rostrel/ax/ax_node.h"

namespace rostrel {

// Host name of Google's Meet web application; canonical URLs are built on it.
inline constexpr std::string_view GOOGLE_MEET_WEB_HOST = "meet.google.com";

// "abc-defg-hij": the whole text must match, lower-case ASCII only.
bool isMeetingCode(std::string_view text);

// "https://" + host + "/" + code.
std::string canonicalMeetUrl(std::string_view code);

// The canonical URL named by a "Meet - <code>" title, if any.
std::optional<std::string> googleMeetUrl(std::string_view title);

// The canonical URL of a Meet call URL, or absent for anything else.
std::optional<std::string> normalizedMeetUrl(std::string_view url);

// First of title and description that is not blank, trimmed.
std::optional<std::string> meetPageTitle(const AXNode& node);

struct MeetIdentityResolution {
  enum class Kind { resolved, unavailable, conflict };
  Kind kind = Kind::unavailable;
  std::optional<std::string> meetingUrl;  // only for resolved

  static MeetIdentityResolution resolved(std::string url) {
    return {Kind::resolved, std::move(url)};
  }
  static MeetIdentityResolution unavailable() { return {Kind::unavailable, std::nullopt}; }
  static MeetIdentityResolution conflict() { return {Kind::conflict, std::nullopt}; }
  friend bool operator==(const MeetIdentityResolution&, const MeetIdentityResolution&) = default;
};

std::ostream& operator<<(std::ostream& out, const MeetIdentityResolution& resolution);

// Combines page URL, page and window titles and the window's URL. Foreign or
// contradictory evidence is a conflict; too little evidence is unavailable.
MeetIdentityResolution resolveMeetIdentity(const std::optional<std::string>& pageUrl,
                                           const std::vector<std::string>& titles,
                                           const std::optional<std::string>& windowUrl);

// The resolved URL of one page URL and one title, without a window URL.
std::optional<std::string> meetUrl(const std::optional<std::string>& pageUrl,
                                   const std::string& title);

// Which of several candidate pages (canonical URLs in ranking order) to follow.
std::optional<size_t> preferredMeetCandidate(const std::vector<std::string>& candidates,
                                             const std::optional<std::string>& targetMeetingUrl);

// False only for a web document that is certainly not on the Meet host.
bool meetDiscoveryNeedsSnapshot(const std::optional<std::string>& documentUrl);

// 0 to 3: how much the page title looks like a meeting page.
int meetingScore(const AXNode& node);

}  // namespace rostrel
