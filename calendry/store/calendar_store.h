// The calendar store behind calendry: what the commands read, whatever keeps the calendars.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace calendry {

// Every date calendry handles is an instant in UTC at millisecond precision.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// Numbered like the platform's authorization states for events.
enum class AuthorizationStatus {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  fullAccess = 3,
  writeOnly = 4,
};

// A calendar colour; `srgb` holds red, green and blue in [0, 1] and is absent when the colour
// has no sRGB form (for example a colour name the store cannot resolve).
struct CalendarColor {
  std::optional<std::array<double, 3>> srgb;
};

struct StoreCalendar {
  std::string identifier;
  std::string title;
  std::optional<CalendarColor> color;
  bool allowsContentModifications = false;
};

// Numbered like the platform's participant states.
enum class ParticipantStatus {
  unknown = 0,
  pending = 1,
  accepted = 2,
  declined = 3,
  tentative = 4,
  delegated = 5,
  completed = 6,
  inProcess = 7,
};

struct StoreParticipant {
  std::optional<std::string> url;  // a URI, usually "mailto:..."
  std::optional<std::string> name;
  ParticipantStatus status = ParticipantStatus::unknown;
  bool isCurrentUser = false;
};

// Numbered like the platform's event states.
enum class EventStatus {
  none = 0,
  confirmed = 1,
  tentative = 2,
  canceled = 3,
};

// One occurrence of an event, with the fields the records read.
struct StoreEvent {
  std::string calendarIdentifier;
  std::string calendarItemIdentifier;
  std::optional<std::string> calendarItemExternalIdentifier;
  std::optional<std::string> eventIdentifier;
  std::optional<std::string> title;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  // Further texts that may hold meeting links (conference and vendor properties, HTML notes).
  std::vector<std::string> conferenceTexts;
  std::optional<Instant> startDate;
  std::optional<Instant> endDate;
  std::optional<Instant> occurrenceDate;
  std::optional<Instant> lastModifiedDate;
  bool isAllDay = false;
  bool hasRecurrenceRules = false;
  EventStatus status = EventStatus::none;
  std::vector<StoreParticipant> attendees;
  std::optional<StoreParticipant> organizer;
  // Which copy of the item this is, for stores that may hold one item in several places: its
  // SEQUENCE and DTSTAMP, and whether it replaces a single occurrence (RECURRENCE-ID).
  int64_t sequence = 0;
  std::optional<Instant> stampDate;
  bool replacesOccurrence = false;
};

// Called once with the error's description, or with nothing when the request went through.
using AccessCompletion = std::function<void(std::optional<std::string> error)>;

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;

  virtual AuthorizationStatus authorizationStatus() const = 0;
  // May complete on another thread; the caller waits for the completion.
  virtual void requestAccess(AccessCompletion completion) = 0;
  virtual std::vector<StoreCalendar> calendars() const = 0;
  // The occurrences that overlap [start, end) in the given calendars, ordered by start.
  virtual std::vector<StoreEvent> events(Instant start,
                                         Instant end,
                                         const std::vector<StoreCalendar>& calendars) const = 0;
  // The same occurrences handed over one at a time, in the same order; stores that can avoid
  // holding every complete occurrence at once do so.
  virtual void visitEvents(Instant start,
                           Instant end,
                           const std::vector<StoreCalendar>& calendars,
                           const std::function<void(const StoreEvent&)>& visit) const {
    for (const auto& event : events(start, end, calendars)) {
      visit(event);
    }
  }
};

}  // namespace calendry
