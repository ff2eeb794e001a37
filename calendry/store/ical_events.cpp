#include "calendry/store/ical_events.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "calendry/store/memory_store.h"
#include "calendry/store/recurrence.h"
#include "calendry/text.h"
#include "calendry/url_parts.h"

namespace calendry {

namespace {

using namespace std::chrono;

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

// The address an attendee value or EMAIL parameter names, lower-cased and percent-decoded.
std::string comparableAddress(std::string_view uri) {
  std::string lowered = lowercaseAscii(std::string(uri));
  if (lowered.starts_with("mailto:")) {
    lowered.erase(0, 7);
  }
  return percentDecoded(lowered).value_or(lowered);
}

StoreParticipant participant(icalproperty* property,
                             const char* address,
                             ParticipantStatus absentStatus,
                             const IcalFileContext& context) {
  StoreParticipant result;
  auto isSelf = [&](std::string_view uri) {
    std::string compared = comparableAddress(uri);
    return std::find(context.selfEmails.begin(), context.selfEmails.end(), compared) !=
           context.selfEmails.end();
  };
  if (address != nullptr && *address != '\0') {
    result.url = withLowercaseScheme(address);
    result.isCurrentUser = isSelf(*result.url);
  }
  // Where the value is not an address (a urn:uuid:), the EMAIL parameter carries it.
  icalparameter* email = icalproperty_get_first_parameter(property, ICAL_EMAIL_PARAMETER);
  if (!result.isCurrentUser && email != nullptr && icalparameter_get_email(email) != nullptr) {
    result.isCurrentUser = isSelf(icalparameter_get_email(email));
  }
  icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
  result.name = text(cn ? icalparameter_get_cn(cn) : nullptr);
  result.status = participantStatus(property, absentStatus);
  return result;
}

// Vendor properties that carry the link of an online meeting.
constexpr std::string_view CONFERENCE_PROPERTIES[] = {
    "X-GOOGLE-CONFERENCE",
    "X-MICROSOFT-SKYPETEAMSMEETINGURL",
    "X-MICROSOFT-ONLINEMEETINGEXTERNALLINK",
    "X-MICROSOFT-ONLINEMEETINGCONFLINK",
    "X-ALT-DESC",  // the description as HTML
};

// Texts beyond URL, LOCATION and DESCRIPTION where meeting links are found.
std::vector<std::string> conferenceTexts(icalcomponent* event) {
  std::vector<std::string> texts;
  for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY);
       property != nullptr; property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
    icalproperty_kind kind = icalproperty_isa(property);
    const char* value = nullptr;
    if (kind == ICAL_CONFERENCE_PROPERTY) {
      value = icalproperty_get_conference(property);
    } else if (kind == ICAL_X_PROPERTY) {
      const char* name = icalproperty_get_x_name(property);
      bool wanted =
          name != nullptr &&
          std::any_of(std::begin(CONFERENCE_PROPERTIES), std::end(CONFERENCE_PROPERTIES),
                      [&](std::string_view known) { return strcasecmp(name, known.data()) == 0; });
      value = wanted ? icalproperty_get_x(property) : nullptr;
    }
    if (value != nullptr && *value != '\0') {
      texts.emplace_back(value);
    }
  }
  return texts;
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
                       const IcalFileContext& context,
                       const FileZones& zones) {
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
      result.lastModifiedDate = toInstant(zonedTime(time, modified, zones), context.local);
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
  result.conferenceTexts = conferenceTexts(event);
  result.sequence = icalcomponent_get_sequence(event);
  if (icalproperty* stamp = icalcomponent_get_first_property(event, ICAL_DTSTAMP_PROPERTY)) {
    icaltimetype time = icalproperty_get_dtstamp(stamp);
    if (!icaltime_is_null_time(time)) {
      result.stampDate = toInstant(zonedTime(time, stamp, zones), context.local);
    }
  }
  result.replacesOccurrence =
      icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
  result.hasRecurrenceRules =
      icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
      icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr ||
      icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
  return result;
}

// How long each occurrence lasts: whole days plus an exact length. Days are nominal: they keep
// the wall-clock time across a change of offset.
struct Span {
  bool allDay = false;
  int days = 0;
  seconds exact{0};
};

std::optional<ZonedTime> startOf(icalcomponent* event, const FileZones& zones) {
  icalproperty* property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  icaltimetype start = icaltime_null_time();
  if (property != nullptr) {
    start = icalproperty_get_dtstart(property);
  } else if ((property = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY))) {
    // A cancellation of one occurrence may leave out DTSTART: it is where the occurrence was.
    start = icalproperty_get_recurrenceid(property);
  }
  if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)) {
    return std::nullopt;
  }
  return zonedTime(start, property, zones);
}

Span durationSpan(icaldurationtype duration, bool allDay) {
  Span span;
  span.allDay = allDay;
  int sign = duration.is_neg ? -1 : 1;
  span.days = sign * int(duration.weeks * 7 + duration.days);
  span.exact =
      sign * (hours{duration.hours} + minutes{duration.minutes} + seconds{duration.seconds});
  return span;
}

Span spanOf(icalcomponent* event,
            const ZonedTime& start,
            const FileZones& zones,
            const LocalZone& local) {
  Span span;
  span.allDay = start.isDate;
  if (icalproperty* end = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
    ZonedTime endTime = zonedTime(icalproperty_get_dtend(end), end, zones);
    if (span.allDay) {
      span.days = int((floor<days>(endTime.wall) - floor<days>(start.wall)).count());
    } else {
      span.exact = duration_cast<seconds>(toInstant(endTime, local) - toInstant(start, local));
    }
  } else if (icalproperty* duration =
                 icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
    span = durationSpan(icalproperty_get_duration(duration), span.allDay);
  }
  if (span.allDay) {
    // An all-day event ending where it starts (or earlier) still takes its day.
    span.days = std::max(1, span.days);
    span.exact = seconds{0};
  } else if (span.days < 0 || (span.days == 0 && span.exact < seconds{0})) {
    span = {};
  }
  return span;
}

seconds longest(const Span& span) {
  return days{span.days} + span.exact + hours{2};
}

// The end of an occurrence that starts at `wall` (`start` as an instant) in `zone`.
Instant endAfter(WallTime wall, Instant start, const icaltimezone* zone, const Span& span) {
  if (span.days == 0) {
    return start + span.exact;
  }
  return Instant{instantOf(wall + days{span.days}, zone)} + span.exact;
}

struct Series {
  icalcomponent* master = nullptr;
  std::vector<icalcomponent*> overrides;
};

// A start the series plans, before exclusions and overrides.
struct Planned {
  Instant at;
  WallTime wall;               // in the series' zone
  std::optional<Instant> end;  // a PERIOD date brings its own end
};

// An override of one occurrence, or of it and every later one.
struct Override {
  Instant original;
  Instant start;
  WallTime startWall;
  const icaltimezone* zone = nullptr;
  Span span;
  uint32_t details = 0;
  bool thisAndFuture = false;
};

class FileReader {
 public:
  FileReader(icalcomponent* root,
             const IcalFileContext& context,
             ZoneRegistry& registry,
             ExpansionBudget& budget,
             Instant start,
             Instant end)
      : root_(root),
        context_(context),
        zones_(root, registry),
        budget_(budget),
        rangeStart_(start),
        rangeEnd_(end) {}

  std::optional<std::string> read(ExpandedFile& out) {
    std::map<std::string, Series> series;  // by UID, in UID order
    std::vector<icalcomponent*> withoutUid;
    size_t events = 0;
    for (icalcomponent* event = icalcomponent_get_first_component(root_, ICAL_VEVENT_COMPONENT);
         event != nullptr; event = icalcomponent_get_next_component(root_, ICAL_VEVENT_COMPONENT)) {
      ++events;
      if (!startOf(event, zones_)) {
        // One broken event of a file that holds several does not take the others with it.
        const char* uid = icalcomponent_get_uid(event);
        out.skipped.push_back(std::string(uid ? "the event " + std::string(uid) : "an event") +
                              " has no valid DTSTART");
        continue;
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
    if (events > 0 && out.skipped.size() == events) {
      std::string reason =
          events == 1 ? "an event has no valid DTSTART" : "no event has a valid DTSTART";
      out.skipped.clear();
      return reason;
    }
    bool single = series.size() + withoutUid.size() == 1;
    for (const auto& [uid, members] : series) {
      expand(members, single ? context_.itemName : context_.itemName + "/" + uid, uid, out);
    }
    for (size_t i = 0; i < withoutUid.size(); ++i) {
      std::string item = single ? context_.itemName : context_.itemName + "/" + std::to_string(i);
      expand({withoutUid[i], {}}, item, item, out);
    }
    return std::nullopt;
  }

 private:
  const icaltimezone* zoneOf(const ZonedTime& time) const {
    return time.zone ? time.zone : context_.local.zone;
  }

  // Producers that leave the TZID off RECURRENCE-ID, EXDATE or RDATE of a zoned series mean the
  // zone of its DTSTART, not the reader's.
  static ZonedTime onSeriesClock(ZonedTime time, const ZonedTime& seriesStart) {
    if (!time.isDate && time.zone == nullptr) {
      time.zone = seriesStart.zone;
    }
    return time;
  }

  // A RECURRENCE-ID of the other value type than DTSTART names the occurrence of that day: a
  // date in a timed series means the series' time of day, a date-time in an all-day series its
  // local date.
  ZonedTime asSeriesOccurrence(ZonedTime original, const ZonedTime& seriesStart) const {
    WallDays day = floor<days>(original.wall);
    if (original.isDate && !seriesStart.isDate) {
      return {day + (seriesStart.wall - floor<days>(seriesStart.wall)), seriesStart.zone, false};
    }
    if (!original.isDate && seriesStart.isDate) {
      if (original.zone == icaltimezone_get_utc_timezone()) {
        day = floor<days>(
            wallTimeOf(floor<seconds>(toInstant(original, context_.local)), context_.local.zone));
      }
      return {day, nullptr, true};
    }
    return onSeriesClock(original, seriesStart);
  }

  // What an occurrence identifier is made of: the instant, or for floating and all-day times
  // the wall-clock reading, so that it does not depend on the machine's zone.
  static Instant identity(const ZonedTime& time, Instant at) {
    return time.zone ? at : asUtc(time.wall);
  }

  void add(ExpandedFile& out, const OccurrenceTimes& times) const {
    if (occursWithin(times.start, times.end, rangeStart_, rangeEnd_)) {
      out.occurrences.push_back(times);
    }
  }

  uint32_t addDetails(icalcomponent* event,
                      const std::string& item,
                      bool inSeries,
                      ExpandedFile& out) const {
    StoreEvent fields = eventFields(event, item, context_, zones_);
    fields.hasRecurrenceRules = fields.hasRecurrenceRules || inSeries;
    out.details.push_back(std::move(fields));
    return uint32_t(out.details.size() - 1);
  }

  // Overrides in order of the occurrence they replace; each is placed by its own dates.
  std::vector<Override> readOverrides(const Series& members,
                                      const std::string& item,
                                      ExpandedFile& out) const {
    std::vector<Override> overrides;
    std::optional<ZonedTime> masterStart;
    if (members.master != nullptr) {
      masterStart = startOf(members.master, zones_);
    }
    for (icalcomponent* component : members.overrides) {
      icalproperty* id = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
      ZonedTime start = *startOf(component, zones_);
      ZonedTime original = asSeriesOccurrence(
          zonedTime(icalproperty_get_recurrenceid(id), id, zones_), masterStart.value_or(start));
      if (icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY) == nullptr) {
        start = original;  // stands where the occurrence was, on the series' clock
      }
      Override entry;
      entry.original = toInstant(original, context_.local);
      entry.zone = zoneOf(start);
      entry.startWall = start.wall;
      entry.start = toInstant(start, context_.local);
      entry.span = spanOf(component, start, zones_, context_.local);
      entry.details = addDetails(component, item, true, out);
      icalparameter* range = icalproperty_get_first_parameter(id, ICAL_RANGE_PARAMETER);
      entry.thisAndFuture =
          range != nullptr && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
      add(out, {entry.start, endAfter(entry.startWall, entry.start, entry.zone, entry.span),
                identity(original, entry.original), entry.details, entry.span.allDay});
      overrides.push_back(entry);
    }
    std::sort(overrides.begin(), overrides.end(),
              [](const Override& a, const Override& b) { return a.original < b.original; });
    return overrides;
  }

  std::optional<WallTime> untilOf(const icalrecurrencetype& rule, const icaltimezone* zone) const {
    if (icaltime_is_null_time(rule.until)) {
      return std::nullopt;
    }
    WallTime until = wallTimeOf(rule.until);
    if (rule.until.is_date) {
      return until + days{1} - seconds{1};  // the whole day counts
    }
    if (icaltime_is_utc(rule.until)) {
      return wallTimeOf(instantOf(until, icaltimezone_get_utc_timezone()), zone);
    }
    return until;
  }

  std::string cutWarning(const std::string& uid,
                         ExpansionEnd end,
                         const ExpansionLimits& limits,
                         bool held) const {
    std::string line = "the series " + uid;
    line += end == ExpansionEnd::tooManyOccurrences
                ? " has more than " + std::to_string(limits.maxOccurrences) +
                      " occurrences in the range; later ones are left out"
                : " takes too much work to expand; later occurrences are left out";
    if (held) {
      const ExpansionLimits& store = budget_.limits();
      line += " (each series is held to less once the calendars together pass " +
              std::to_string(store.storeOccurrences) + " occurrences or " +
              std::to_string(store.storeSteps) + " steps)";
    }
    return line;
  }

  // The starts the series plans: DTSTART, each RRULE's dates near the range, and the RDATEs.
  std::vector<Planned> plannedStarts(icalcomponent* master,
                                     const ZonedTime& start,
                                     seconds reach,
                                     const std::string& uid,
                                     ExpandedFile& out) const {
    const icaltimezone* zone = zoneOf(start);
    std::vector<Planned> planned{{toInstant(start, context_.local), start.wall, std::nullopt}};
    // The range read on the series' clock, with room for an offset change at either end.
    WallTime windowStart = wallTimeOf(floor<seconds>(rangeStart_ - reach), zone) - hours{3};
    WallTime windowEnd = wallTimeOf(ceil<seconds>(rangeEnd_ + reach), zone) + hours{3};
    for (icalproperty* property = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY)) {
      icalrecurrencetype libicalRule = icalproperty_get_rrule(property);
      if (libicalRule.freq == ICAL_NO_RECURRENCE) {
        continue;
      }
      RecurrenceRule rule = recurrenceRuleOf(libicalRule, untilOf(libicalRule, zone));
      bool held = budget_.exhausted();
      ExpansionLimits limits = budget_.forSeries(floor<days>(rangeEnd_ - rangeStart_).count());
      // Starts that cannot reach the range are not kept; those that lie in it count against
      // the limit.
      size_t counted = 0, steps = 0;
      ExpansionEnd end = expandRule(
          rule, start.wall, windowStart, windowEnd, limits,
          [&](WallTime wall) {
            Instant at{instantOf(wall, zone)};
            if (at + reach >= rangeStart_) {
              planned.push_back({at, wall, std::nullopt});
            }
            counted += at >= rangeStart_;
            return counted < limits.maxOccurrences;
          },
          &steps);
      budget_.spend(counted, steps);
      if (end != ExpansionEnd::complete) {
        out.warnings.push_back(cutWarning(uid, end, limits, held));
      }
    }
    for (icalproperty* property = icalcomponent_get_first_property(master, ICAL_RDATE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(master, ICAL_RDATE_PROPERTY)) {
      icaldatetimeperiodtype value = icalproperty_get_rdate(property);
      bool period = icaltime_is_null_time(value.time);
      ZonedTime date = onSeriesClock(
          zonedTime(period ? value.period.start : value.time, property, zones_), start);
      if (icaltime_is_null_time(period ? value.period.start : value.time)) {
        continue;
      }
      Planned entry{toInstant(date, context_.local), {}, std::nullopt};
      entry.wall =
          date.isDate || !date.zone ? date.wall : wallTimeOf(floor<seconds>(entry.at), zone);
      if (period && !icaltime_is_null_time(value.period.end)) {
        entry.end = toInstant(onSeriesClock(zonedTime(value.period.end, property, zones_), start),
                              context_.local);
      } else if (period) {
        Span own = durationSpan(value.period.duration, date.isDate);
        entry.end = endAfter(date.wall, entry.at, zoneOf(date), own);
      }
      planned.push_back(entry);
    }
    return planned;
  }

  void expand(const Series& members,
              const std::string& item,
              const std::string& uid,
              ExpandedFile& out) const {
    std::vector<Override> overrides = readOverrides(members, item, out);
    if (members.master == nullptr) {
      return;
    }
    icalcomponent* master = members.master;
    ZonedTime start = *startOf(master, zones_);
    const icaltimezone* zone = zoneOf(start);
    Span span = spanOf(master, start, zones_, context_.local);
    bool inSeries = !overrides.empty();
    uint32_t details = addDetails(master, item, inSeries, out);

    std::set<Instant> skipped;
    std::set<WallDays> skippedDays;  // EXDATE;VALUE=DATE removes the whole day
    for (const Override& entry : overrides) {
      skipped.insert(entry.original);
    }
    for (icalproperty* property = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
      icaltimetype value = icalproperty_get_exdate(property);
      if (icaltime_is_null_time(value)) {
        continue;
      }
      ZonedTime excluded = onSeriesClock(zonedTime(value, property, zones_), start);
      if (excluded.isDate) {
        skippedDays.insert(floor<days>(excluded.wall));
      }
      skipped.insert(toInstant(excluded, context_.local));
    }
    seconds reach = longest(span);
    for (const Override& entry : overrides) {
      if (entry.thisAndFuture) {
        reach = std::max(
            reach, longest(entry.span) + abs(duration_cast<seconds>(entry.start - entry.original)));
      }
    }
    std::set<Instant> seen;
    for (const Planned& planned : plannedStarts(master, start, reach, uid, out)) {
      if (skipped.contains(planned.at) || skippedDays.contains(floor<days>(planned.wall)) ||
          !seen.insert(planned.at).second) {
        continue;
      }
      Instant id = start.zone ? planned.at : asUtc(planned.wall);
      // The latest change made to this and future occurrences that reaches this one.
      auto later = std::find_if(overrides.rbegin(), overrides.rend(), [&](const Override& entry) {
        return entry.thisAndFuture && entry.original < planned.at;
      });
      if (later != overrides.rend()) {
        Instant moved = planned.at + (later->start - later->original);
        WallTime movedWall = wallTimeOf(floor<seconds>(moved), later->zone);
        add(out, {moved, endAfter(movedWall, moved, later->zone, later->span), id, later->details,
                  later->span.allDay});
        continue;
      }
      Instant end = planned.end ? *planned.end : endAfter(planned.wall, planned.at, zone, span);
      add(out, {planned.at, end, id, details, span.allDay});
    }
  }

  icalcomponent* root_;
  const IcalFileContext& context_;
  FileZones zones_;
  ExpansionBudget& budget_;
  Instant rangeStart_;
  Instant rangeEnd_;
};

}  // namespace

ExpandedFile expandIcalFile(std::string_view text,
                            const IcalFileContext& context,
                            Instant start,
                            Instant end) {
  // A malformed value must not abort the process.
  static const bool quiet = (icalerror_set_errors_are_fatal(0), true);
  (void)quiet;
  std::string owned(text);
  ComponentPtr root(icalparser_parse_string(owned.c_str()));
  ExpandedFile result;
  if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) {
    result.error = "not an iCalendar calendar";
    return result;
  }
  std::optional<ZoneRegistry> ownZones;
  ZoneRegistry* zones = context.zones ? context.zones : &ownZones.emplace();
  std::optional<ExpansionBudget> ownBudget;
  ExpansionBudget* budget = context.budget ? context.budget : &ownBudget.emplace(context.limits);
  result.error = FileReader(root.get(), context, *zones, *budget, start, end).read(result);
  if (result.error) {
    result.details.clear();
    result.occurrences.clear();
    result.warnings.clear();
    result.skipped.clear();
  }
  return result;
}

StoreEvent occurrenceEvent(const ExpandedFile& file, const OccurrenceTimes& times) {
  StoreEvent event = file.details.at(times.details);
  event.startDate = times.start;
  event.endDate = times.end;
  event.occurrenceDate = times.occurrence;
  event.isAllDay = times.allDay;
  return event;
}

IcalFileEvents icalOccurrences(std::string_view text,
                               const IcalFileContext& context,
                               Instant start,
                               Instant end) {
  ExpandedFile file = expandIcalFile(text, context, start, end);
  IcalFileEvents result{{}, file.error, file.warnings, file.skipped};
  for (const auto& times : file.occurrences) {
    result.occurrences.push_back(occurrenceEvent(file, times));
  }
  return result;
}

}  // namespace calendry
