// The events of one iCalendar file as occurrences within a range.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendry/store/calendar_store.h"
#include "calendry/store/ical_time.h"

namespace calendry {

struct IcalFileContext {
  std::string calendarIdentifier;
  std::string itemName;                 // the file's name without ".ics"
  std::vector<std::string> selfEmails;  // lower-cased addresses of the current user
  LocalZone local;
};

struct IcalFileEvents {
  std::vector<StoreEvent> occurrences;
  std::optional<std::string> error;  // set when the file cannot be read as a calendar
};

// Expands recurring events (RRULE, RDATE, EXDATE, RECURRENCE-ID overrides) and keeps the
// occurrences that touch [start, end).
IcalFileEvents icalOccurrences(std::string_view text,
                               const IcalFileContext& context,
                               Instant start,
                               Instant end);

}  // namespace calendry
