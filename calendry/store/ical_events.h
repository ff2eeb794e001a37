// The events of one iCalendar file as occurrences within a range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendry/store/calendar_store.h"
#include "calendry/store/ical_time.h"
#include "calendry/store/recurrence.h"

namespace calendry {

struct IcalFileContext {
  std::string calendarIdentifier;
  std::string itemName;                 // the file's name without ".ics"
  std::vector<std::string> selfEmails;  // lower-cased addresses of the current user
  LocalZone local;
  ZoneRegistry* zones = nullptr;  // shared by the files of one run; a private one when null
  ExpansionLimits limits;
  ExpansionBudget* budget = nullptr;  // shared by the files of one run; a private one when null
};

// When one occurrence lies, and which of the file's events it belongs to.
struct OccurrenceTimes {
  Instant start;
  Instant end;
  Instant occurrence;    // what the occurrence identifier is made of
  uint32_t details = 0;  // index into ExpandedFile::details
  bool allDay = false;
};

// A file's events, each once, with the times of their occurrences in a range. Occurrences of
// one series share their event's fields instead of carrying a copy each.
struct ExpandedFile {
  std::vector<StoreEvent> details;  // every field but the dates
  std::vector<OccurrenceTimes> occurrences;
  std::vector<std::string> warnings;  // one for each series that was cut short
  std::vector<std::string> skipped;   // why each event that could not be read was left out
  std::optional<std::string> error;   // set when the file cannot be read as a calendar
};

// Expands recurring events (RRULE, RDATE, EXDATE, RECURRENCE-ID overrides, also for this and
// future occurrences) and keeps the occurrences that touch [start, end).
ExpandedFile expandIcalFile(std::string_view text,
                            const IcalFileContext& context,
                            Instant start,
                            Instant end);

// One occurrence with every field filled in.
StoreEvent occurrenceEvent(const ExpandedFile& file, const OccurrenceTimes& times);

struct IcalFileEvents {
  std::vector<StoreEvent> occurrences;
  std::optional<std::string> error;
  std::vector<std::string> warnings;
  std::vector<std::string> skipped;
};

// The same, as complete events.
IcalFileEvents icalOccurrences(std::string_view text,
                               const IcalFileContext& context,
                               Instant start,
                               Instant end);

}  // namespace calendry
