// Online-meeting links found in an event's free text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendry/payloads.h"

namespace calendry {

// Web domains of the meeting and scheduling services whose links count as meeting links:
// Zoom, Google Meet, Microsoft Teams, Webex, Calendly and Doodle.
inline constexpr std::array<std::string_view, 6> MEETING_DOMAIN_FRAGMENTS = {
    "zoom.us", "meet.google.com", "teams.microsoft.com", "webex.com", "calendly.com", "doodle.com",
};

// Whether the text is a URL whose lower-cased host contains one of the fragments.
bool isMeetingUrl(std::string_view text);

// The meeting links of the texts (event URL, location, notes), first occurrence of each kept;
// absent when there is none.
std::optional<ConferenceDataPayload> conferenceDataFrom(
    const std::vector<std::optional<std::string>>& texts);

}  // namespace calendry
