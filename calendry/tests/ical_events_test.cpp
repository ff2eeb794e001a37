#include "calendry/store/ical_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calendry/iso_time.h"

namespace calendry {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n" + body +
         "END:VCALENDAR\r\n";
}

IcalFileContext berlinContext() {
  IcalFileContext context;
  context.calendarIdentifier = "work";
  context.itemName = "item";
  context.selfEmails = {"me@example.com"};
  context.local = LocalZone{namedZone("Europe/Berlin"), "Europe/Berlin"};
  return context;
}

Instant at(const char* iso) {
  return *parseIsoDateTime(iso, FractionalSeconds::refused);
}

IcalFileEvents read(const std::string& text, const char* from, const char* to) {
  return icalOccurrences(text, berlinContext(), at(from), at(to));
}

// "start..end title (occurrence)" for each occurrence, in file order.
std::vector<std::string> summary(const IcalFileEvents& file) {
  EXPECT_FALSE(file.error) << *file.error;
  std::vector<std::string> lines;
  for (const auto& event : file.occurrences) {
    lines.push_back(isoString(*event.startDate) + ".." + isoString(*event.endDate) + " " +
                    event.title.value_or("?") + " (" + isoString(*event.occurrenceDate) + ")");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

const std::string weeklyInNewYork = calendar(
    "BEGIN:VEVENT\r\nUID:standup@example.com\r\nSUMMARY:Standup\r\n"
    "DTSTART;TZID=America/New_York:20240304T090000\r\n"
    "DTEND;TZID=America/New_York:20240304T091500\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
    "EXDATE;TZID=America/New_York:20240318T090000\r\n"
    "RDATE;TZID=America/New_York:20240321T160000\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:standup@example.com\r\nSUMMARY:Standup (moved)\r\n"
    "RECURRENCE-ID;TZID=America/New_York:20240325T090000\r\n"
    "DTSTART;TZID=America/New_York:20240326T100000\r\n"
    "DTEND;TZID=America/New_York:20240326T101500\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:standup@example.com\r\nSUMMARY:Standup (into April)\r\n"
    "RECURRENCE-ID;TZID=America/New_York:20240311T090000\r\n"
    "DTSTART;TZID=America/New_York:20240402T090000\r\n"
    "DTEND;TZID=America/New_York:20240402T091500\r\n"
    "END:VEVENT\r\n");

TEST(IcalOccurrences, ExpandsRulesDatesExclusionsAndOverridesInTheEventsZone) {
  // New York moves to daylight time on 10 March 2024: 09:00 is 14:00Z before, 13:00Z after.
  EXPECT_THAT(summary(read(weeklyInNewYork, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z")),
              ElementsAre("2024-03-04T14:00:00.000Z..2024-03-04T14:15:00.000Z Standup "
                          "(2024-03-04T14:00:00.000Z)",
                          "2024-03-21T20:00:00.000Z..2024-03-21T20:15:00.000Z Standup "
                          "(2024-03-21T20:00:00.000Z)",
                          "2024-03-26T14:00:00.000Z..2024-03-26T14:15:00.000Z Standup (moved) "
                          "(2024-03-25T13:00:00.000Z)"));
  // The occurrence of 11 March was moved into April: it shows where it now lies.
  EXPECT_THAT(summary(read(weeklyInNewYork, "2024-04-01T00:00:00Z", "2024-04-09T00:00:00Z")),
              ElementsAre("2024-04-01T13:00:00.000Z..2024-04-01T13:15:00.000Z Standup "
                          "(2024-04-01T13:00:00.000Z)",
                          "2024-04-02T13:00:00.000Z..2024-04-02T13:15:00.000Z Standup (into April) "
                          "(2024-03-11T13:00:00.000Z)",
                          "2024-04-08T13:00:00.000Z..2024-04-08T13:15:00.000Z Standup "
                          "(2024-04-08T13:00:00.000Z)"));
}

TEST(IcalOccurrences, RangeKeepsOccurrencesThatOverlapIt) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Long\r\nDTSTART:20240310T230000Z\r\n"
      "DURATION:PT2H\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Reminder\r\nDTSTART:20240311T000000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Ends at start\r\nDTSTART:20240310T220000Z\r\n"
      "DTEND:20240311T000000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Starts at end\r\nDTSTART:20240312T000000Z\r\n"
      "DTEND:20240312T010000Z\r\nEND:VEVENT\r\n");
  EXPECT_THAT(summary(read(text, "2024-03-11T00:00:00Z", "2024-03-12T00:00:00Z")),
              ElementsAre("2024-03-10T23:00:00.000Z..2024-03-11T01:00:00.000Z Long "
                          "(2024-03-10T23:00:00.000Z)",
                          "2024-03-11T00:00:00.000Z..2024-03-11T00:00:00.000Z Reminder "
                          "(2024-03-11T00:00:00.000Z)"));
}

// Their occurrence identifiers use the wall-clock reading, the same in every zone.
TEST(IcalOccurrences, DatesAndFloatingTimesCountInTheLocalZone) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> expected;
    bool allDay;
  };
  const Case cases[] = {
      {"two-day all-day event",
       "DTSTART;VALUE=DATE:20240314\r\nDTEND;VALUE=DATE:20240316\r\n",
       {"2024-03-13T23:00:00.000Z..2024-03-15T23:00:00.000Z Event (2024-03-14T00:00:00.000Z)"},
       true},
      {"all-day event without an end lasts one day",
       "DTSTART;VALUE=DATE:20240314\r\n",
       {"2024-03-13T23:00:00.000Z..2024-03-14T23:00:00.000Z Event (2024-03-14T00:00:00.000Z)"},
       true},
      {"yearly all-day event across the change to summer time",
       "DTSTART;VALUE=DATE:20230331\r\nRRULE:FREQ=YEARLY\r\n",
       {"2024-03-30T23:00:00.000Z..2024-03-31T22:00:00.000Z Event (2024-03-31T00:00:00.000Z)"},
       true},
      {"floating time",
       "DTSTART:20240314T090000\r\nDTEND:20240314T100000\r\n",
       {"2024-03-14T08:00:00.000Z..2024-03-14T09:00:00.000Z Event (2024-03-14T09:00:00.000Z)"},
       false},
      {"unknown zone name is taken as floating",
       "DTSTART;TZID=Nowhere/Special:20240314T090000\r\nDURATION:PT30M\r\n",
       {"2024-03-14T08:00:00.000Z..2024-03-14T08:30:00.000Z Event (2024-03-14T09:00:00.000Z)"},
       false},
  };
  for (const auto& c : cases) {
    auto file =
        read(calendar("BEGIN:VEVENT\r\nUID:x\r\nSUMMARY:Event\r\n" + c.body + "END:VEVENT\r\n"),
             "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
    EXPECT_EQ(summary(file), c.expected) << c.what;
    ASSERT_EQ(file.occurrences.size(), 1u) << c.what;
    EXPECT_EQ(file.occurrences[0].isAllDay, c.allDay) << c.what;
  }
}

TEST(IcalOccurrences, EmbeddedTimeZoneDefinitionWins) {
  // A zone named like a real one but defined in the file with a fixed +05:00 offset.
  const std::string text = calendar(
      "BEGIN:VTIMEZONE\r\nTZID:Custom Standard Time\r\nBEGIN:STANDARD\r\n"
      "DTSTART:16010101T000000\r\nTZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\n"
      "END:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:x\r\nSUMMARY:Review\r\n"
      "DTSTART;TZID=Custom Standard Time:20240314T090000\r\n"
      "DTEND;TZID=Custom Standard Time:20240314T100000\r\nEND:VEVENT\r\n");
  EXPECT_THAT(summary(read(text, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z")),
              ElementsAre("2024-03-14T04:00:00.000Z..2024-03-14T05:00:00.000Z Review "
                          "(2024-03-14T04:00:00.000Z)"));
}

TEST(IcalOccurrences, CountAndUntilEndASeries) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Counted\r\nDTSTART:20240301T100000Z\r\n"
      "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:u\r\nSUMMARY:Until\r\nDTSTART:20240301T120000Z\r\n"
      "RRULE:FREQ=DAILY;INTERVAL=2;UNTIL=20240305T120000Z\r\nEND:VEVENT\r\n");
  std::vector<std::string> starts;
  for (const auto& event : read(text, "2024-03-02T00:00:00Z", "2024-04-01T00:00:00Z").occurrences) {
    starts.push_back(event.title.value() + " " + isoString(*event.startDate));
  }
  std::sort(starts.begin(), starts.end());
  EXPECT_THAT(starts,
              ElementsAre("Counted 2024-03-02T10:00:00.000Z", "Counted 2024-03-03T10:00:00.000Z",
                          "Until 2024-03-03T12:00:00.000Z", "Until 2024-03-05T12:00:00.000Z"));
}

TEST(IcalOccurrences, ListsOfDatesInOneProperty) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Daily\r\nDTSTART:20240301T100000Z\r\n"
      "RRULE:FREQ=DAILY;COUNT=5\r\nEXDATE:20240302T100000Z,20240303T100000Z\r\n"
      "RDATE:20240310T100000Z,20240311T100000Z\r\nEND:VEVENT\r\n");
  std::vector<std::string> starts;
  for (const auto& event : read(text, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z").occurrences) {
    starts.push_back(isoString(*event.startDate));
  }
  EXPECT_THAT(starts, ElementsAre("2024-03-01T10:00:00.000Z", "2024-03-04T10:00:00.000Z",
                                  "2024-03-05T10:00:00.000Z", "2024-03-10T10:00:00.000Z",
                                  "2024-03-11T10:00:00.000Z"));
}

TEST(IcalOccurrences, FillsFieldsAndParticipants) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:review@example.com\r\nSUMMARY:Review\r\n"
      "DTSTART:20240314T090000Z\r\nDTEND:20240314T100000Z\r\n"
      "LOCATION:Room 1\r\nDESCRIPTION:Line one\\nLine two\r\nURL:https://example.com/e/1\r\n"
      "STATUS:CANCELLED\r\nLAST-MODIFIED:20240301T120000Z\r\n"
      "ORGANIZER;CN=Ada:mailto:ada@example.com\r\n"
      "ATTENDEE;CN=Ada;PARTSTAT=ACCEPTED:mailto:ada@example.com\r\n"
      "ATTENDEE;PARTSTAT=DECLINED:MAILTO:ME@EXAMPLE.COM\r\n"
      "ATTENDEE:mailto:bob@example.com\r\n"
      "ATTENDEE;PARTSTAT=DELEGATED:mailto:carl@example.com\r\n"
      "ATTENDEE;PARTSTAT=IN-PROCESS:mailto:dora@example.com\r\n"
      "ATTENDEE:mailto:me%40example.com\r\n"
      "END:VEVENT\r\n");
  auto file = read(text, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
  ASSERT_EQ(file.occurrences.size(), 1u);
  const StoreEvent& event = file.occurrences[0];
  EXPECT_EQ(event.calendarIdentifier, "work");
  EXPECT_EQ(event.calendarItemIdentifier, "item");
  EXPECT_EQ(event.calendarItemExternalIdentifier, "review@example.com");
  EXPECT_EQ(event.eventIdentifier, "work:review@example.com");
  EXPECT_EQ(event.location, "Room 1");
  EXPECT_EQ(event.notes, "Line one\nLine two");
  EXPECT_EQ(event.url, "https://example.com/e/1");
  EXPECT_EQ(event.status, EventStatus::canceled);
  EXPECT_EQ(event.lastModifiedDate, at("2024-03-01T12:00:00Z"));
  EXPECT_FALSE(event.hasRecurrenceRules);
  ASSERT_TRUE(event.organizer);
  EXPECT_EQ(event.organizer->status, ParticipantStatus::unknown);
  EXPECT_EQ(event.organizer->name, "Ada");
  struct Expected {
    const char* url;
    ParticipantStatus status;
    bool self;
  };
  const Expected expected[] = {
      {"mailto:ada@example.com", ParticipantStatus::accepted, false},
      {"mailto:ME@EXAMPLE.COM", ParticipantStatus::declined, true},
      {"mailto:bob@example.com", ParticipantStatus::pending, false},  // no PARTSTAT: needs action
      {"mailto:carl@example.com", ParticipantStatus::delegated, false},
      {"mailto:dora@example.com", ParticipantStatus::inProcess, false},
      {"mailto:me%40example.com", ParticipantStatus::pending, true},
  };
  ASSERT_EQ(event.attendees.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(event.attendees[i].url, expected[i].url);
    EXPECT_EQ(event.attendees[i].status, expected[i].status) << expected[i].url;
    EXPECT_EQ(event.attendees[i].isCurrentUser, expected[i].self) << expected[i].url;
  }
}

TEST(IcalOccurrences, SeveralEventsInOneFileGetTheirOwnItems) {
  const std::string text = calendar(
      "BEGIN:VEVENT\r\nUID:one\r\nSUMMARY:One\r\nDTSTART:20240314T090000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nSUMMARY:No uid\r\nDTSTART:20240314T100000Z\r\nEND:VEVENT\r\n");
  auto file = read(text, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
  ASSERT_EQ(file.occurrences.size(), 2u);
  EXPECT_EQ(file.occurrences[0].calendarItemIdentifier, "item/one");
  EXPECT_EQ(file.occurrences[1].calendarItemIdentifier, "item/0");
  EXPECT_FALSE(file.occurrences[1].eventIdentifier);
  EXPECT_FALSE(file.occurrences[1].calendarItemExternalIdentifier);
}

TEST(IcalOccurrences, UnreadableFilesAreReportedWithoutEvents) {
  const std::string cases[] = {
      "",
      "this is not a calendar",
      "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20240314T090000Z\r\nEND:VEVENT\r\n",
      calendar("BEGIN:VEVENT\r\nUID:x\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"),
      // Every event broken (one broken beside good ones is left out alone: BrokenEvents).
      calendar("BEGIN:VEVENT\r\nUID:y\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:tomorrow at nine\r\nEND:VEVENT\r\n"),
  };
  for (const auto& text : cases) {
    auto file = read(text, "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z");
    EXPECT_TRUE(file.error) << text;
    EXPECT_THAT(file.occurrences, IsEmpty()) << text;
  }
  // A calendar without events is fine.
  EXPECT_FALSE(read(calendar(""), "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z").error);
}

}  // namespace
}  // namespace calendry
