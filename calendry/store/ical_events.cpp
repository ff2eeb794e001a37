#include "calendry/store/ical_events.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "calendry/store/memory_store.h"
#include "calendry/text.h"
#include "calendry/url_parts.h"

namespace calendry {

namespace {

using std::chrono::seconds;

struct ComponentDeleter {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

std::optional<std::string> text(const char* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

// Schemes are case-insensitive; writing them in lower case keeps "MAILTO:" addresses readable.
std::string withLowercaseScheme(std::string uri) {
  size_t colon = uri.find(':');
  if (colon != uri.npos && uri.find_first_of("/?#") > colon) {
    std::string scheme = lowercaseAscii(uri.substr(0, colon));
    uri.replace(0, colon, scheme);
  }
  return uri;
}

ParticipantStatus participantStatus(icalproperty* property, ParticipantStatus absent) {
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER);
  if (parameter == nullptr) {
    return absent;
  }
  switch (icalparameter_get_partstat(parameter)) {
    case ICAL_PARTSTAT_NEEDSACTION:
      return ParticipantStatus::pending;
    case ICAL_PARTSTAT_ACCEPTED:
      return ParticipantStatus::accepted;
    case ICAL_PARTSTAT_DECLINED:
      return ParticipantStatus::declined;
    case ICAL_PARTSTAT_TENTATIVE:
      return ParticipantStatus::tentative;
    case ICAL_PARTSTAT_DELEGATED:
      return ParticipantStatus::delegated;
    case ICAL_PARTSTAT_COMPLETED:
      return ParticipantStatus::completed;
    case ICAL_PARTSTAT_INPROCESS:
      return ParticipantStatus::inProcess;
    case ICAL_PARTSTAT_X: {
      // libical spells this value without the hyphen and keeps the standard one as unknown.
      const char* value = icalparameter_get_xvalue(parameter);
      return value != nullptr && strcasecmp(value, "IN-PROCESS") == 0 ? ParticipantStatus::inProcess
                                                                      : ParticipantStatus::unknown;
    }
    default:
      return ParticipantStatus::unknown;
  }
}

StoreParticipant participant(icalproperty* property,
                             const char* address,
                             ParticipantStatus absentStatus,
                             const IcalFileContext& context) {
  StoreParticipant result;
  if (address != nullptr && *address != '\0') {
    result.url = withLowercaseScheme(address);
    std::string lowered = lowercaseAscii(*result.url);
    if (lowered.starts_with("mailto:")) {
      lowered.erase(0, 7);
    }
    lowered = percentDecoded(lowered).value_or(lowered);
    result.isCurrentUser = std::find(context.selfEmails.begin(), context.selfEmails.end(),
                                     lowered) != context.selfEmails.end();
  }
  icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
  result.name = text(cn ? icalparameter_get_cn(cn) : nullptr);
  result.status = participantStatus(property, absentStatus);
  return result;
}

EventStatus eventStatus(icalcomponent* event) {
  switch (icalcomponent_get_status(event)) {
    case ICAL_STATUS_CONFIRMED:
      return EventStatus::confirmed;
    case ICAL_STATUS_TENTATIVE:
      return EventStatus::tentative;
    case ICAL_STATUS_CANCELLED:
      return EventStatus::canceled;
    default:
      return EventStatus::none;
  }
}

// Every field of an occurrence except its dates.
StoreEvent eventFields(icalcomponent* event,
                       const std::string& itemIdentifier,
                       const IcalFileContext& context) {
  StoreEvent result;
  result.calendarIdentifier = context.calendarIdentifier;
  result.calendarItemIdentifier = itemIdentifier;
  result.calendarItemExternalIdentifier = text(icalcomponent_get_uid(event));
  if (result.calendarItemExternalIdentifier) {
    result.eventIdentifier =
        context.calendarIdentifier + ":" + *result.calendarItemExternalIdentifier;
  }
  result.title = text(icalcomponent_get_summary(event));
  result.location = text(icalcomponent_get_location(event));
  result.notes = text(icalcomponent_get_description(event));
  if (icalproperty* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) {
    result.url = text(icalproperty_get_url(url));
  }
  if (icalproperty* modified =
          icalcomponent_get_first_property(event, ICAL_LASTMODIFIED_PROPERTY)) {
    icaltimetype time = icalproperty_get_lastmodified(modified);
    if (!icaltime_is_null_time(time)) {
      result.lastModifiedDate = toInstant(zonedTime(time, modified, nullptr), context.local);
    }
  }
  result.status = eventStatus(event);
  for (icalproperty* attendee = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
       attendee != nullptr;
       attendee = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    result.attendees.push_back(participant(attendee, icalproperty_get_attendee(attendee),
                                           ParticipantStatus::pending, context));
  }
  if (icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)) {
    result.organizer = participant(organizer, icalproperty_get_organizer(organizer),
                                   ParticipantStatus::unknown, context);
  }
  result.hasRecurrenceRules =
      icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
      icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr ||
      icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
  return result;
}

// How long each occurrence lasts: whole days for all-day events, else an exact length.
struct Span {
  bool allDay = false;
  int days = 0;
  seconds length{0};
};

std::chrono::sys_days civilDay(icaltimetype time) {
  using namespace std::chrono;
  return sys_days{year{time.year} / month(unsigned(time.month)) / day(unsigned(time.day))};
}

std::optional<icaltimetype> startOf(icalcomponent* event, icalcomponent* root) {
  icalproperty* property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  if (property == nullptr) {
    return std::nullopt;
  }
  icaltimetype start = icalproperty_get_dtstart(property);
  if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)) {
    return std::nullopt;
  }
  return zonedTime(start, property, root);
}

Span spanOf(icalcomponent* event, icaltimetype start, icalcomponent* root, LocalZone local) {
  Span span;
  span.allDay = start.is_date != 0;
  if (icalproperty* end = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
    icaltimetype endTime = zonedTime(icalproperty_get_dtend(end), end, root);
    if (span.allDay) {
      span.days = int((civilDay(endTime) - civilDay(start)).count());
    } else {
      span.length =
          std::chrono::duration_cast<seconds>(toInstant(endTime, local) - toInstant(start, local));
    }
  } else if (icalproperty* duration =
                 icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
    int total = icaldurationtype_as_int(icalproperty_get_duration(duration));
    span.days = total / 86400;
    span.length = seconds{total};
  } else if (span.allDay) {
    span.days = 1;
  }
  span.days = std::max(0, span.days);
  span.length = std::max(seconds{0}, span.length);
  return span;
}

Instant endOf(icaltimetype start, const Span& span, LocalZone local) {
  if (span.allDay) {
    icaltime_adjust(&start, span.days, 0, 0, 0);
    return toInstant(start, local);
  }
  return toInstant(start, local) + span.length;
}

// Times of every value of a multi-valued date property (EXDATE or RDATE), zones resolved.
std::vector<icaltimetype> dateValues(icalcomponent* event,
                                     icalproperty_kind kind,
                                     icalcomponent* root) {
  std::vector<icaltimetype> values;
  for (icalproperty* property = icalcomponent_get_first_property(event, kind); property != nullptr;
       property = icalcomponent_get_next_property(event, kind)) {
    icaltimetype time;
    if (kind == ICAL_RDATE_PROPERTY) {
      icaldatetimeperiodtype value = icalproperty_get_rdate(property);
      time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
    } else {
      time = icalproperty_get_exdate(property);
    }
    if (!icaltime_is_null_time(time)) {
      values.push_back(zonedTime(time, property, root));
    }
  }
  return values;
}

// The starts of a series before `rangeEnd`: DTSTART, each RRULE's dates and the RDATEs.
std::vector<icaltimetype> seriesStarts(icalcomponent* master,
                                       icaltimetype start,
                                       icalcomponent* root,
                                       Instant rangeEnd,
                                       LocalZone local) {
  std::vector<icaltimetype> starts{start};
  for (icalproperty* rule = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
       rule != nullptr; rule = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY)) {
    icalrecur_iterator* iterator = icalrecur_iterator_new(icalproperty_get_rrule(rule), start);
    if (iterator == nullptr) {
      continue;
    }
    for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
         next = icalrecur_iterator_next(iterator)) {
      next.zone = start.zone;
      next.is_date = start.is_date;
      if (toInstant(next, local) >= rangeEnd) {
        break;
      }
      starts.push_back(next);
    }
    icalrecur_iterator_free(iterator);
  }
  for (icaltimetype date : dateValues(master, ICAL_RDATE_PROPERTY, root)) {
    starts.push_back(date);
  }
  return starts;
}

struct Series {
  icalcomponent* master = nullptr;
  std::vector<icalcomponent*> overrides;
};

class FileReader {
 public:
  FileReader(icalcomponent* root, const IcalFileContext& context, Instant start, Instant end)
      : root_(root), context_(context), rangeStart_(start), rangeEnd_(end) {}

  std::optional<std::string> read(std::vector<StoreEvent>& out) {
    std::map<std::string, Series> series;  // by UID, in UID order
    std::vector<icalcomponent*> withoutUid;
    for (icalcomponent* event = icalcomponent_get_first_component(root_, ICAL_VEVENT_COMPONENT);
         event != nullptr; event = icalcomponent_get_next_component(root_, ICAL_VEVENT_COMPONENT)) {
      if (!startOf(event, root_)) {
        return "an event has no valid DTSTART";
      }
      const char* uid = icalcomponent_get_uid(event);
      if (uid == nullptr) {
        withoutUid.push_back(event);
      } else if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        series[uid].overrides.push_back(event);
      } else {
        series[uid].master = event;
      }
    }
    bool single = series.size() + withoutUid.size() == 1;
    for (const auto& [uid, members] : series) {
      expand(members, single ? context_.itemName : context_.itemName + "/" + uid, out);
    }
    for (size_t i = 0; i < withoutUid.size(); ++i) {
      std::string item = single ? context_.itemName : context_.itemName + "/" + std::to_string(i);
      expand({withoutUid[i], {}}, item, out);
    }
    return std::nullopt;
  }

 private:
  void add(StoreEvent fields,
           Instant start,
           Instant end,
           Instant occurrence,
           bool allDay,
           std::vector<StoreEvent>& out) const {
    if (!occursWithin(start, end, rangeStart_, rangeEnd_)) {
      return;
    }
    fields.startDate = start;
    fields.endDate = end;
    fields.occurrenceDate = occurrence;
    fields.isAllDay = allDay;
    out.push_back(std::move(fields));
  }

  // An override replaces the occurrence its RECURRENCE-ID names; it is placed by its own dates.
  std::set<Instant> addOverrides(const Series& members,
                                 const std::string& item,
                                 std::vector<StoreEvent>& out) const {
    std::set<Instant> replaced;
    for (icalcomponent* override : members.overrides) {
      icalproperty* id = icalcomponent_get_first_property(override, ICAL_RECURRENCEID_PROPERTY);
      Instant original =
          toInstant(zonedTime(icalproperty_get_recurrenceid(id), id, root_), context_.local);
      replaced.insert(original);
      icaltimetype start = *startOf(override, root_);
      Span span = spanOf(override, start, root_, context_.local);
      StoreEvent fields = eventFields(override, item, context_);
      fields.hasRecurrenceRules = true;
      add(std::move(fields), toInstant(start, context_.local), endOf(start, span, context_.local),
          original, span.allDay, out);
    }
    return replaced;
  }

  void expand(const Series& members, const std::string& item, std::vector<StoreEvent>& out) const {
    std::set<Instant> skipped = addOverrides(members, item, out);
    if (members.master == nullptr) {
      return;
    }
    icalcomponent* master = members.master;
    icaltimetype start = *startOf(master, root_);
    Span span = spanOf(master, start, root_, context_.local);
    StoreEvent fields = eventFields(master, item, context_);
    for (icaltimetype excluded : dateValues(master, ICAL_EXDATE_PROPERTY, root_)) {
      skipped.insert(toInstant(excluded, context_.local));
    }
    std::set<Instant> seen;
    for (icaltimetype occurrence : seriesStarts(master, start, root_, rangeEnd_, context_.local)) {
      Instant at = toInstant(occurrence, context_.local);
      if (skipped.contains(at) || !seen.insert(at).second) {
        continue;
      }
      add(fields, at, endOf(occurrence, span, context_.local), at, span.allDay, out);
    }
  }

  icalcomponent* root_;
  const IcalFileContext& context_;
  Instant rangeStart_;
  Instant rangeEnd_;
};

}  // namespace

IcalFileEvents icalOccurrences(std::string_view text,
                               const IcalFileContext& context,
                               Instant start,
                               Instant end) {
  // A malformed value must not abort the process.
  static const bool quiet = (icalerror_set_errors_are_fatal(0), true);
  (void)quiet;
  std::string owned(text);
  ComponentPtr root(icalparser_parse_string(owned.c_str()));
  if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) {
    return {{}, "not an iCalendar calendar"};
  }
  IcalFileEvents result;
  result.error = FileReader(root.get(), context, start, end).read(result.occurrences);
  if (result.error) {
    result.occurrences.clear();
  }
  return result;
}

}  // namespace calendry
