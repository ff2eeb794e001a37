// Conversion of the store's calendars, events and participants into the printed records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calendry/payloads.h"
#include "calendry/store/calendar_store.h"

namespace calendry {

CalendarPayload calendarPayload(const StoreCalendar& calendar);
EventPayload eventPayload(const StoreEvent& event);
ParticipantPayload participantPayload(const StoreParticipant& participant);

// The address of a mailto URL (percent-decoded), otherwise the URL as it is.
std::optional<std::string> participantEmail(const StoreParticipant& participant);
std::string participantStatusString(ParticipantStatus status);
std::string eventStatusString(const StoreEvent& event);
// "#rrggbb", absent without a colour or without an sRGB form of it.
std::optional<std::string> hexColor(const std::optional<CalendarColor>& color);

// Identifies one occurrence across runs: the event's base identifier, "#occ=" and its date.
std::string occurrenceId(const StoreEvent& event);
// The response of the first attendee that is the current user.
std::optional<std::string> selfResponseStatus(const std::vector<ParticipantPayload>& attendees);

}  // namespace calendry
