// Series and fields as real invitations write them: daylight-saving edges in several zones,
// changes to this and future meetings, Windows zone names, conference properties.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calendry/iso_time.h"
#include "calendry/records.h"
#include "calendry/store/ical_events.h"

namespace calendry {
namespace {

using testing::ElementsAre;

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n" + body +
         "END:VCALENDAR\r\n";
}

std::string event(const std::string& lines, const std::string& title = "Event") {
  return "BEGIN:VEVENT\r\nUID:e@example.com\r\nSUMMARY:" + title + "\r\n" + lines +
         "END:VEVENT\r\n";
}

IcalFileContext contextIn(const std::string& zone, ExpansionLimits limits = {}) {
  IcalFileContext context;
  context.calendarIdentifier = "work";
  context.itemName = "item";
  context.selfEmails = {"me@example.com"};
  context.local = LocalZone{namedZone(zone), zone};
  context.limits = limits;
  return context;
}

Instant at(const char* iso) {
  return *parseIsoDateTime(iso, FractionalSeconds::refused);
}

// "start..end" of each occurrence in order of start, with the title when `titles`.
std::vector<std::string> spans(const IcalFileEvents& file, bool titles = false) {
  EXPECT_FALSE(file.error) << file.error.value_or("");
  std::vector<std::string> lines;
  for (const auto& occurrence : file.occurrences) {
    lines.push_back(isoString(*occurrence.startDate) + ".." + isoString(*occurrence.endDate) +
                    (titles ? " " + occurrence.title.value_or("?") : ""));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

IcalFileEvents read(const std::string& text,
                    const char* from,
                    const char* to,
                    const std::string& zone = "Europe/Berlin") {
  return icalOccurrences(text, contextIn(zone), at(from), at(to));
}

// America/New_York as invitations carry it, so the file's own definition is exercised too.
const std::string NEW_YORK_DEFINITION =
    "BEGIN:VTIMEZONE\r\nTZID:Eastern Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16011104T020000\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\n"
    "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010311T020000\r\nRRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\n"
    "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

TEST(DaylightSavingEdges, OnlyTheSkippedTimeMovesAndRepeatedTimesMeanTheFirst) {
  struct Case {
    const char* what;
    std::string text;
    const char* from;
    const char* to;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"weekly 02:30 in New York (own definition) across 10 March",
       calendar(NEW_YORK_DEFINITION +
                event("DTSTART;TZID=Eastern Time:20240303T023000\r\nDURATION:PT1H\r\n"
                      "RRULE:FREQ=WEEKLY\r\n")),
       "2024-03-01T00:00:00Z",
       "2024-03-25T00:00:00Z",
       {"2024-03-03T07:30:00.000Z..2024-03-03T08:30:00.000Z",
        "2024-03-10T07:30:00.000Z..2024-03-10T08:30:00.000Z",  // 03:30 EDT: the gap's one
        "2024-03-17T06:30:00.000Z..2024-03-17T07:30:00.000Z",
        "2024-03-24T06:30:00.000Z..2024-03-24T07:30:00.000Z"}},
      {"daily 02:30 in Berlin across 31 March",
       calendar(event("DTSTART;TZID=Europe/Berlin:20240330T023000\r\n"
                      "DTEND;TZID=Europe/Berlin:20240330T030000\r\nRRULE:FREQ=DAILY\r\n")),
       "2024-03-30T00:00:00Z",
       "2024-04-02T00:00:00Z",
       {"2024-03-30T01:30:00.000Z..2024-03-30T02:00:00.000Z",
        "2024-03-31T01:30:00.000Z..2024-03-31T02:00:00.000Z",
        "2024-04-01T00:30:00.000Z..2024-04-01T01:00:00.000Z"}},
      {"daily 02:30 in Sydney across 6 October",
       calendar(event("DTSTART;TZID=Australia/Sydney:20241005T023000\r\nDURATION:PT30M\r\n"
                      "RRULE:FREQ=DAILY;COUNT=3\r\n")),
       "2024-10-01T00:00:00Z",
       "2024-10-10T00:00:00Z",
       {"2024-10-04T16:30:00.000Z..2024-10-04T17:00:00.000Z",
        "2024-10-05T16:30:00.000Z..2024-10-05T17:00:00.000Z",
        "2024-10-06T15:30:00.000Z..2024-10-06T16:00:00.000Z"}},
      {"01:30 on 3 November in New York happens twice: the first",
       calendar(NEW_YORK_DEFINITION +
                event("DTSTART;TZID=Eastern Time:20241103T013000\r\nDURATION:PT1H\r\n")),
       "2024-11-01T00:00:00Z",
       "2024-11-05T00:00:00Z",
       {"2024-11-03T05:30:00.000Z..2024-11-03T06:30:00.000Z"}},
      {"02:30 on 27 October in Berlin, weekly: the first, then normal",
       calendar(event("DTSTART;TZID=Europe/Berlin:20241027T023000\r\nDURATION:PT15M\r\n"
                      "RRULE:FREQ=WEEKLY;COUNT=2\r\n")),
       "2024-10-20T00:00:00Z",
       "2024-11-10T00:00:00Z",
       {"2024-10-27T00:30:00.000Z..2024-10-27T00:45:00.000Z",
        "2024-11-03T01:30:00.000Z..2024-11-03T01:45:00.000Z"}},
      {"02:30 on 7 April in Sydney happens twice: the first",
       calendar(event("DTSTART;TZID=Australia/Sydney:20240407T023000\r\nDURATION:PT1H\r\n")),
       "2024-04-01T00:00:00Z",
       "2024-04-10T00:00:00Z",
       {"2024-04-06T15:30:00.000Z..2024-04-06T16:30:00.000Z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(read(c.text, c.from, c.to, "UTC")), c.expected) << c.what;
  }
}

TEST(ThisAndFuture, ARescheduleMovesEveryLaterMeetingUnlessOneIsMovedOnItsOwn) {
  const std::string text =
      calendar(event("DTSTART;TZID=Europe/Berlin:20240304T090000\r\n"
                     "DTEND;TZID=Europe/Berlin:20240304T100000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n",
                     "Sync") +
               event("RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/Berlin:20240318T090000\r\n"
                     "DTSTART;TZID=Europe/Berlin:20240318T110000\r\n"
                     "DTEND;TZID=Europe/Berlin:20240318T113000\r\n",
                     "Sync (later)") +
               event("RECURRENCE-ID;TZID=Europe/Berlin:20240325T090000\r\n"
                     "DTSTART;TZID=Europe/Berlin:20240326T110000\r\n"
                     "DTEND;TZID=Europe/Berlin:20240326T113000\r\n",
                     "Sync (Tuesday)"));
  IcalFileEvents file = read(text, "2024-03-01T00:00:00Z", "2024-04-09T00:00:00Z");
  EXPECT_THAT(spans(file, true),
              ElementsAre("2024-03-04T08:00:00.000Z..2024-03-04T09:00:00.000Z Sync",
                          "2024-03-11T08:00:00.000Z..2024-03-11T09:00:00.000Z Sync",
                          "2024-03-18T10:00:00.000Z..2024-03-18T10:30:00.000Z Sync (later)",
                          "2024-03-26T10:00:00.000Z..2024-03-26T10:30:00.000Z Sync (Tuesday)",
                          // after the change to summer time still 11:00 local
                          "2024-04-01T09:00:00.000Z..2024-04-01T09:30:00.000Z Sync (later)",
                          "2024-04-08T09:00:00.000Z..2024-04-08T09:30:00.000Z Sync (later)"));
  // Each keeps the identifier of the meeting it replaces.
  std::set<std::string> ids;
  for (const auto& occurrence : file.occurrences) {
    ids.insert(occurrenceId(occurrence));
  }
  EXPECT_TRUE(ids.contains("work:e@example.com#occ=2024-04-01T07:00:00.000Z"));
  EXPECT_TRUE(ids.contains("work:e@example.com#occ=2024-03-25T08:00:00.000Z"));
  EXPECT_EQ(ids.size(), 6u);
}

TEST(ZoneNames, WindowsNamesWithoutADefinitionAreMappedToTheirZones) {
  struct Case {
    const char* zone;
    const char* start;
  };
  const Case cases[] = {
      {"Eastern Standard Time", "2024-03-14T13:00:00.000Z"},
      {"W. Europe Standard Time", "2024-03-14T08:00:00.000Z"},
      {"Tokyo Standard Time", "2024-03-14T00:00:00.000Z"},
      {"AUS Eastern Standard Time", "2024-03-13T22:00:00.000Z"},
      {"America/Chicago", "2024-03-14T14:00:00.000Z"},
      {"/freeassociation.sourceforge.net/Europe/London", "2024-03-14T09:00:00.000Z"},
  };
  for (const auto& c : cases) {
    auto file =
        read(calendar(event(std::string("DTSTART;TZID=\"") + c.zone + "\":20240314T090000\r\n")),
             "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z", "Asia/Kolkata");
    ASSERT_EQ(file.occurrences.size(), 1u) << c.zone;
    EXPECT_EQ(isoString(*file.occurrences[0].startDate), c.start) << c.zone;
  }
}

TEST(Attendees, TheEmailParameterNamesTheUserWhenTheValueIsNoAddress) {
  const std::string text =
      calendar(event("DTSTART:20240314T090000Z\r\n"
                     "ATTENDEE;CN=Ada;EMAIL=ada@example.com;PARTSTAT=ACCEPTED:urn:uuid:1b2c\r\n"
                     "ATTENDEE;CN=Me;EMAIL=Me@Example.com;PARTSTAT=DECLINED:urn:uuid:9f8e\r\n"));
  auto file = read(text, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
  ASSERT_EQ(file.occurrences.size(), 1u);
  EventPayload payload = eventPayload(file.occurrences[0]);
  ASSERT_EQ(payload.attendees.size(), 2u);
  EXPECT_EQ(payload.attendees[0].self, false);
  EXPECT_EQ(payload.attendees[1].self, true);
  EXPECT_EQ(payload.attendees[1].email, "urn:uuid:9f8e");  // the value, as before
  EXPECT_EQ(payload.selfResponseStatus, "declined");
}

TEST(SeriesDetails, PeriodsNominalDaysDateExclusionsAndAllDayEnds) {
  struct Case {
    const char* what;
    std::string lines;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a PERIOD date keeps its own length",
       "DTSTART:20240304T100000Z\r\nDURATION:PT1H\r\n"
       "RDATE;VALUE=PERIOD:20240305T140000Z/PT3H,20240306T140000Z/20240306T143000Z\r\n",
       {"2024-03-04T10:00:00.000Z..2024-03-04T11:00:00.000Z",
        "2024-03-05T14:00:00.000Z..2024-03-05T17:00:00.000Z",
        "2024-03-06T14:00:00.000Z..2024-03-06T14:30:00.000Z"}},
      {"a day of DURATION keeps the wall-clock time across the change",
       "DTSTART;TZID=Europe/Berlin:20240330T120000\r\nDURATION:P1D\r\n",
       {"2024-03-30T11:00:00.000Z..2024-03-31T10:00:00.000Z"}},
      {"24 hours of DURATION are exact",
       "DTSTART;TZID=Europe/Berlin:20240330T120000\r\nDURATION:PT24H\r\n",
       {"2024-03-30T11:00:00.000Z..2024-03-31T11:00:00.000Z"}},
      {"EXDATE as a date removes that day's meeting of a timed series",
       "DTSTART;TZID=Europe/Berlin:20240325T090000\r\nDURATION:PT30M\r\n"
       "RRULE:FREQ=DAILY;COUNT=3\r\nEXDATE;VALUE=DATE:20240326\r\n",
       {"2024-03-25T08:00:00.000Z..2024-03-25T08:30:00.000Z",
        "2024-03-27T08:00:00.000Z..2024-03-27T08:30:00.000Z"}},
      {"an all-day event ending where it starts takes its day",
       "DTSTART;VALUE=DATE:20240314\r\nDTEND;VALUE=DATE:20240314\r\n",
       {"2024-03-13T23:00:00.000Z..2024-03-14T23:00:00.000Z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(read(calendar(event(c.lines)), "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z")),
              c.expected)
        << c.what;
  }
}

TEST(SeriesDetails, OccurrenceIdentifiersDoNotDependOnTheMachinesZone) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:day\r\nDTSTART;VALUE=DATE:20240314\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:floating\r\nDTSTART:20240314T090000\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:zoned\r\nDTSTART;TZID=Europe/Paris:20240314T090000\r\nEND:VEVENT\r\n");
  auto idsIn = [&](const char* zone) {
    std::vector<std::string> ids;
    for (const auto& occurrence :
         read(text, "2024-03-10T00:00:00Z", "2024-03-20T00:00:00Z", zone).occurrences) {
      ids.push_back(occurrenceId(occurrence));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const std::vector<std::string> expected = {
      "work:day#occ=2024-03-14T00:00:00.000Z", "work:day#occ=2024-03-15T00:00:00.000Z",
      "work:floating#occ=2024-03-14T09:00:00.000Z", "work:floating#occ=2024-03-15T09:00:00.000Z",
      "work:zoned#occ=2024-03-14T08:00:00.000Z"};
  for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Tokyo", "America/Los_Angeles"}) {
    EXPECT_EQ(idsIn(zone), expected) << zone;
  }
}

TEST(ZoneReferences, PrefixedNamesAndExceptionsWithoutZoneFollowTheSeries) {
  struct Case {
    const char* what;
    std::string lines;
    std::vector<std::string> expected;
  };
  const std::string series =
      "DTSTART;TZID=America/New_York:20240610T090000\r\n"
      "DTEND;TZID=America/New_York:20240610T093000\r\nRRULE:FREQ=DAILY;COUNT=4\r\n";
  const Case cases[] = {
      {"a zone name behind a producer's prefix",
       "DTSTART;TZID=/mozilla.org/20050126_1/America/New_York:20240612T110000\r\n"
       "DTEND;TZID=/mozilla.org/20050126_1/America/New_York:20240612T120000\r\n",
       {"2024-06-12T15:00:00.000Z..2024-06-12T16:00:00.000Z"}},
      {"a quoted zone name",
       "DTSTART;TZID=\"America/New_York\":20240612T110000\r\nDURATION:PT1H\r\n",
       {"2024-06-12T15:00:00.000Z..2024-06-12T16:00:00.000Z"}},
      {"an unknown name behind a prefix is floating",
       "DTSTART;TZID=/example.org/Nowhere/Special:20240612T110000\r\nDURATION:PT1H\r\n",
       {"2024-06-12T09:00:00.000Z..2024-06-12T10:00:00.000Z"}},
      {"EXDATE and RDATE without a zone in a zoned series",
       series + "EXDATE:20240611T090000\r\nRDATE:20240615T090000\r\n",
       {"2024-06-10T13:00:00.000Z..2024-06-10T13:30:00.000Z",
        "2024-06-12T13:00:00.000Z..2024-06-12T13:30:00.000Z",
        "2024-06-13T13:00:00.000Z..2024-06-13T13:30:00.000Z",
        "2024-06-15T13:00:00.000Z..2024-06-15T13:30:00.000Z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(read(calendar(event(c.lines)), "2024-06-01T00:00:00Z", "2024-07-01T00:00:00Z")),
              c.expected)
        << c.what;
  }

  // A moved meeting whose RECURRENCE-ID has no zone replaces the meeting of that day, and keeps
  // that meeting's identifier.
  auto file =
      read(calendar(event(series) + event("RECURRENCE-ID:20240612T090000\r\n"
                                          "DTSTART;TZID=America/New_York:20240612T100000\r\n"
                                          "DTEND;TZID=America/New_York:20240612T103000\r\n",
                                          "Moved")),
           "2024-06-12T00:00:00Z", "2024-06-13T00:00:00Z");
  ASSERT_EQ(file.occurrences.size(), 1u);
  EXPECT_EQ(file.occurrences[0].title, "Moved");
  EXPECT_EQ(isoString(*file.occurrences[0].startDate), "2024-06-12T14:00:00.000Z");
  EXPECT_EQ(eventPayload(file.occurrences[0]).id,
            "work:e@example.com#occ=2024-06-12T13:00:00.000Z");
}

TEST(ZoneReferences, ARecurrenceIdOfTheOtherValueTypeNamesThatDaysOccurrence) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a date naming a meeting of a timed series",
       calendar(event("DTSTART;TZID=America/New_York:20240610T090000\r\nDURATION:PT1H\r\n"
                      "RRULE:FREQ=DAILY;COUNT=3\r\n") +
                event("RECURRENCE-ID;VALUE=DATE:20240611\r\n"
                      "DTSTART;TZID=America/New_York:20240611T110000\r\nDURATION:PT1H\r\n",
                      "Moved")),
       {"2024-06-10T13:00:00.000Z..2024-06-10T14:00:00.000Z Event",
        "2024-06-11T15:00:00.000Z..2024-06-11T16:00:00.000Z Moved",
        "2024-06-12T13:00:00.000Z..2024-06-12T14:00:00.000Z Event"}},
      {"a UTC date-time naming a day of an all-day series (local midnight of 11 June)",
       calendar(
           event("DTSTART;VALUE=DATE:20240610\r\nRRULE:FREQ=DAILY;COUNT=3\r\n") +
           event("RECURRENCE-ID:20240610T220000Z\r\nDTSTART;VALUE=DATE:20240614\r\n", "Moved")),
       {"2024-06-09T22:00:00.000Z..2024-06-10T22:00:00.000Z Event",
        "2024-06-11T22:00:00.000Z..2024-06-12T22:00:00.000Z Event",
        "2024-06-13T22:00:00.000Z..2024-06-14T22:00:00.000Z Moved"}},
  };
  for (const auto& c : cases) {
    auto file = read(c.text, "2024-06-01T00:00:00Z", "2024-07-01T00:00:00Z");
    EXPECT_EQ(spans(file, true), c.expected) << c.what;
  }
}

TEST(BrokenEvents, AnEventWithoutAStartIsLeftOutAndTheOthersStay) {
  auto uid = [](const std::string& id, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + id + "\r\nSUMMARY:" + id + "\r\n" + lines + "END:VEVENT\r\n";
  };
  auto file = read(calendar(uid("good", "DTSTART:20240610T090000Z\r\nDURATION:PT1H\r\n") +
                            uid("none", "") + uid("cut", "DTSTART:2024061\r\n") +
                            uid("bad-end", "DTSTART:20240611T090000Z\r\nDTEND:never\r\n")),
                   "2024-06-01T00:00:00Z", "2024-07-01T00:00:00Z");
  EXPECT_EQ(spans(file, true), (std::vector<std::string>{
                                   "2024-06-10T09:00:00.000Z..2024-06-10T10:00:00.000Z good",
                                   "2024-06-11T09:00:00.000Z..2024-06-11T09:00:00.000Z bad-end"}));
  EXPECT_THAT(file.skipped, ElementsAre("the event none has no valid DTSTART",
                                        "the event cut has no valid DTSTART"));

  // With nothing left the file is unreadable, as before.
  EXPECT_EQ(read(calendar(uid("none", "")), "2024-06-01T00:00:00Z", "2024-07-01T00:00:00Z").error,
            "an event has no valid DTSTART");

  // A cancellation of one meeting without DTSTART stands where that meeting was.
  auto cancelled = read(
      calendar(event("DTSTART:20240610T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=3\r\n") +
               event("RECURRENCE-ID:20240611T090000Z\r\nSTATUS:CANCELLED\r\n", "Off")),
      "2024-06-01T00:00:00Z", "2024-07-01T00:00:00Z");
  EXPECT_EQ(spans(cancelled, true),
            (std::vector<std::string>{"2024-06-10T09:00:00.000Z..2024-06-10T10:00:00.000Z Event",
                                      "2024-06-11T09:00:00.000Z..2024-06-11T09:00:00.000Z Off",
                                      "2024-06-12T09:00:00.000Z..2024-06-12T10:00:00.000Z Event"}));
  EXPECT_TRUE(cancelled.skipped.empty());

  // The same without zone on the RECURRENCE-ID, in a zoned series: read on the series' clock.
  auto zoned = read(calendar(event("DTSTART;TZID=America/New_York:20240610T090000\r\n"
                                   "DURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=2\r\n") +
                             event("RECURRENCE-ID:20240611T090000\r\nSTATUS:CANCELLED\r\n", "Off")),
                    "2024-06-01T00:00:00Z", "2024-07-01T00:00:00Z");
  EXPECT_EQ(spans(zoned, true),
            (std::vector<std::string>{"2024-06-10T13:00:00.000Z..2024-06-10T14:00:00.000Z Event",
                                      "2024-06-11T13:00:00.000Z..2024-06-11T13:00:00.000Z Off"}));
}

TEST(ConferenceLinks, FoundInConferenceAndVendorPropertiesAndHtmlNotes) {
  struct Case {
    const char* what;
    std::string lines;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"CONFERENCE",
       "CONFERENCE;VALUE=URI;FEATURE=VIDEO:https://meet.google.com/abc-defg-hij\r\n",
       {"https://meet.google.com/abc-defg-hij"}},
      {"the Google property",
       "X-GOOGLE-CONFERENCE:https://meet.google.com/xyz-abcd-efg\r\n",
       {"https://meet.google.com/xyz-abcd-efg"}},
      {"the Microsoft property",
       "X-MICROSOFT-SKYPETEAMSMEETINGURL:https://teams.microsoft.com/l/meetup-join/19%3am\r\n",
       {"https://teams.microsoft.com/l/meetup-join/19%3am"}},
      {"an HTML description, &amp; decoded",
       "X-ALT-DESC;FMTTYPE=text/html:<p><a href=\"https://zoom.us/j/123?pwd=a&amp;b=c\">Join"
       "</a> &lt;https://acme.webex.com/meet/x&gt;</p>\r\n",
       {"https://zoom.us/j/123?pwd=a&b=c", "https://acme.webex.com/meet/x"}},
      {"wrapped in brackets and quotes",
       "DESCRIPTION:Join: [https://zoom.us/j/555] or 'https://meet.google.com/q-r-s' or "
       "\u201chttps://zoom.us/j/777\u201d\r\n",
       {"https://zoom.us/j/555", "https://meet.google.com/q-r-s", "https://zoom.us/j/777"}},
      {"the same link in notes and a vendor property counts once",
       "DESCRIPTION:https://meet.google.com/abc-defg-hij\r\n"
       "X-GOOGLE-CONFERENCE:https://meet.google.com/abc-defg-hij\r\n",
       {"https://meet.google.com/abc-defg-hij"}},
      {"another vendor property is not read", "X-OTHER-LINK:https://zoom.us/j/1\r\n", {}},
  };
  for (const auto& c : cases) {
    auto file = read(calendar(event("DTSTART:20240314T090000Z\r\n" + c.lines)),
                     "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
    ASSERT_EQ(file.occurrences.size(), 1u) << c.what;
    std::vector<std::string> links;
    if (auto data = eventPayload(file.occurrences[0]).conferenceData) {
      for (const auto& entry : data->entryPoints) {
        links.push_back(entry.uri);
      }
    }
    EXPECT_EQ(links, c.links) << c.what;
  }
}

TEST(BoundedExpansion, ADenseRuleIsCutWithOneWarningAndTheOtherEventsStay) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:flood\r\nSUMMARY:Flood\r\nDTSTART:20200101T000000Z\r\n"
      "RRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:never\r\nSUMMARY:Never\r\nDTSTART:20240101T000000Z\r\n"
      "RRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:lunch\r\nSUMMARY:Lunch\r\nDTSTART:20240314T120000Z\r\n"
      "DURATION:PT1H\r\nEND:VEVENT\r\n");
  IcalFileEvents file = icalOccurrences(text, contextIn("UTC", {500, 1'000'000}),
                                        at("2024-03-01T00:00:00Z"), at("2024-04-01T00:00:00Z"));
  ASSERT_FALSE(file.error);
  EXPECT_THAT(file.warnings, ElementsAre(testing::HasSubstr("the series flood")));
  size_t floods = 0, lunches = 0;
  for (const auto& occurrence : file.occurrences) {
    floods += occurrence.title == "Flood";
    lunches += occurrence.title == "Lunch";
  }
  EXPECT_EQ(floods, 500u);
  EXPECT_EQ(lunches, 1u);
}

}  // namespace
}  // namespace calendry
