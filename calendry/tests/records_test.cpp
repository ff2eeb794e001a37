#include "calendry/records.h"

#include <gtest/gtest.h>

#include "calendry/conference_data.h"

namespace calendry {
namespace {

using namespace std::chrono;
using nlohmann::json;

std::vector<std::string> linksOf(const std::optional<ConferenceDataPayload>& data) {
  std::vector<std::string> links;
  if (data) {
    for (const auto& entry : data->entryPoints) {
      EXPECT_EQ(entry.entryPointType, "video");
      links.push_back(entry.uri);
    }
  }
  return links;
}

TEST(ConferenceData, FindsMeetingLinksInUrlLocationAndNotes) {
  using Texts = std::vector<std::optional<std::string>>;
  struct Case {
    const char* what;
    Texts texts;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"same link in notes and, with a full stop, in location",
       {std::nullopt, "https://zoom.us/j/123.", "Join at https://zoom.us/j/123"},
       {"https://zoom.us/j/123"}},
      {"uppercase scheme",
       {std::nullopt, std::nullopt, "HTTPS://Meet.Google.com/abc-defg-hij"},
       {"HTTPS://Meet.Google.com/abc-defg-hij"}},
      {"not a meeting service",
       {"https://example.com/agenda", std::nullopt, "see http://wiki.org"},
       {}},
      {"no texts", {std::nullopt, std::nullopt, std::nullopt}, {}},
      {"order is url, location, notes",
       {"https://acme.webex.com/meet/x", "https://teams.microsoft.com/l/meetup-join/1",
        "(https://calendly.com/ada/30min);"},
       {"https://acme.webex.com/meet/x", "https://teams.microsoft.com/l/meetup-join/1",
        "https://calendly.com/ada/30min"}},
      {"links end at white space, angle brackets and quotes",
       {std::nullopt, std::nullopt,
        "<https://us02web.zoom.us/j/9?pwd=x>\"https://doodle.com/meeting/p/1\"\u00a0tail"},
       {"https://us02web.zoom.us/j/9?pwd=x", "https://doodle.com/meeting/p/1"}},
      {"a host that only mentions the domain in its path", {"https://example.com/zoom.us"}, {}},
      {"links in a location joined by a comma or semicolon without a blank",
       {std::nullopt,
        "https://us02web.zoom.us/j/869?pwd=Q.1,https://meet.google.com/xyz-abcd-efg;"
        "HTTPS://acme.webex.com/meet/x",
        std::nullopt},
       {"https://us02web.zoom.us/j/869?pwd=Q.1", "https://meet.google.com/xyz-abcd-efg",
        "HTTPS://acme.webex.com/meet/x"}},
      {"a comma inside a link stays",
       {std::nullopt, std::nullopt, "https://zoom.us/j/1?a=b,c;d"},
       {"https://zoom.us/j/1?a=b,c;d"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linksOf(conferenceDataFrom(c.texts)), c.links) << c.what;
  }
  EXPECT_FALSE(conferenceDataFrom({std::nullopt, "https://example.com"}).has_value());
}

TEST(ConferenceData, MeetingUrlNeedsAHostContainingAServiceDomain) {
  struct Case {
    const char* text;
    bool meeting;
  };
  const Case cases[] = {
      {"https://zoom.us/j/1", true},
      {"https://company.zoom.us/j/1", true},
      {"https://MEET.GOOGLE.COM/x", true},
      {"https://teams.microsoft.com/l/x", true},
      {"https://example.webex.com/x", true},
      {"https://calendly.com/a", true},
      {"https://doodle.com/poll/1", true},
      {"https://google.com/meet", false},
      {"mailto:someone@zoom.us", false},
      {"zoom.us/j/1", false},
      {"https://zoom.us/j/1 with spaces", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isMeetingUrl(c.text), c.meeting) << c.text;
  }
}

TEST(ParticipantEmail, DecodesMailtoAddressesAndKeepsOtherUrls) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> email;
  };
  const Case cases[] = {
      {"mailto:ada@example.com", "ada@example.com"},
      {"mailto:j%C3%B6rg@example.com", "j\u00f6rg@example.com"},
      {"mailto:a%2Bb@example.com?subject=hi", "a+b@example.com"},
      {"mailto:bad%zzescape@example.com", "bad%zzescape@example.com"},
      {"mailto:not%FFutf8@example.com", "not%FFutf8@example.com"},
      {"mailto:with space@example.com", "with space@example.com"},
      {"urn:uuid:room-4-12", "urn:uuid:room-4-12"},
      {"https://example.com/people/ada", "https://example.com/people/ada"},
      {"MAILTO:ada@example.com", "MAILTO:ada@example.com"},  // the scheme must be exactly mailto
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    StoreParticipant participant{c.url, std::nullopt, ParticipantStatus::unknown, false};
    EXPECT_EQ(participantEmail(participant), c.email) << c.url.value_or("(absent)");
  }
}

TEST(StatusTexts, MapEveryPlatformValue) {
  const std::pair<ParticipantStatus, const char*> participants[] = {
      {ParticipantStatus::unknown, "unknown"},
      {ParticipantStatus::pending, "needs_action"},
      {ParticipantStatus::accepted, "accepted"},
      {ParticipantStatus::declined, "declined"},
      {ParticipantStatus::tentative, "tentative"},
      {ParticipantStatus::delegated, "unknown"},
      {ParticipantStatus::completed, "accepted"},
      {ParticipantStatus::inProcess, "needs_action"},
      {static_cast<ParticipantStatus>(42), "unknown"},
  };
  for (const auto& [status, text] : participants) {
    EXPECT_EQ(participantStatusString(status), text);
  }
  const std::pair<EventStatus, const char*> events[] = {
      {EventStatus::none, "unknown"},           {EventStatus::confirmed, "confirmed"},
      {EventStatus::tentative, "tentative"},    {EventStatus::canceled, "cancelled"},
      {static_cast<EventStatus>(9), "unknown"},
  };
  for (const auto& [status, text] : events) {
    StoreEvent event;
    event.status = status;
    EXPECT_EQ(eventStatusString(event), text);
  }
}

TEST(HexColor, RoundsSrgbComponentsAndDropsOtherColours) {
  struct Case {
    std::optional<CalendarColor> color;
    std::optional<std::string> hex;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {CalendarColor{}, std::nullopt},  // no sRGB form
      {CalendarColor{{{0.0, 0.5, 1.0}}}, "#0080ff"},
      {CalendarColor{{{0.2275, 0.5294, 0.6784}}}, "#3a87ad"},
      {CalendarColor{{{0.001, 0.999, 0.0}}}, "#00ff00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexColor(c.color), c.hex);
  }
  StoreCalendar calendar{"home", "Home", CalendarColor{}, false};
  EXPECT_EQ(json(calendarPayload(calendar)).dump(),
            R"({"id":"home","primary":false,"selected":true,"title":"Home"})");
}

StoreEvent recurringMeeting(Instant occurrence) {
  StoreEvent event;
  event.calendarIdentifier = "work";
  event.calendarItemIdentifier = "item-7";
  event.calendarItemExternalIdentifier = "uid-7@example.com";
  event.eventIdentifier = "work:uid-7@example.com";
  event.title = "Planning";
  event.startDate = occurrence;
  event.endDate = occurrence + 30min;
  event.occurrenceDate = occurrence;
  event.hasRecurrenceRules = true;
  event.status = EventStatus::confirmed;
  return event;
}

TEST(OccurrenceId, FallsBackFromEventToExternalToItemIdentifier) {
  const Instant start{sys_days{2024y / March / 5d} + 9h};
  StoreEvent event = recurringMeeting(start);
  EXPECT_EQ(occurrenceId(event), "work:uid-7@example.com#occ=2024-03-05T09:00:00.000Z");
  event.eventIdentifier.reset();
  EXPECT_EQ(occurrenceId(event), "uid-7@example.com#occ=2024-03-05T09:00:00.000Z");
  event.calendarItemExternalIdentifier.reset();
  EXPECT_EQ(occurrenceId(event), "work:item-7#occ=2024-03-05T09:00:00.000Z");
  // A moved occurrence keeps the date it was planned for.
  event.startDate = start + 26h;
  EXPECT_EQ(occurrenceId(event), "work:item-7#occ=2024-03-05T09:00:00.000Z");
  event.occurrenceDate.reset();
  EXPECT_EQ(occurrenceId(event), "work:item-7#occ=2024-03-06T11:00:00.000Z");
  event.startDate.reset();
  EXPECT_EQ(occurrenceId(event), "work:item-7#occ=unknown");
}

TEST(EventPayload, TwoOccurrencesShareTheBaseOfTheirIds) {
  const Instant first{sys_days{2024y / March / 5d} + 9h};
  EventPayload a = eventPayload(recurringMeeting(first));
  EventPayload b = eventPayload(recurringMeeting(first + days{7}));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.substr(0, a.id.find("#occ=")), b.id.substr(0, b.id.find("#occ=")));
  EXPECT_EQ(a.recurringEventId, "item-7");
  StoreEvent single = recurringMeeting(first);
  single.hasRecurrenceRules = false;
  EXPECT_FALSE(eventPayload(single).recurringEventId.has_value());
}

TEST(EventPayload, WritesEveryFieldWithSortedKeys) {
  StoreEvent event = recurringMeeting(Instant{sys_days{2024y / March / 5d} + 9h});
  event.location = "https://zoom.us/j/55.";
  event.notes = "Dial in: https://zoom.us/j/55";
  event.url = "https://calendar.example.com/e/7";
  event.lastModifiedDate = Instant{sys_days{2024y / March / 1d}} + 1234ms;
  event.attendees = {
      {"mailto:ada@example.com", "Ada", ParticipantStatus::accepted, false},
      {"mailto:me%40example.com", std::nullopt, ParticipantStatus::tentative, true},
      {"mailto:also.me@example.com", std::nullopt, ParticipantStatus::declined, true},
  };
  event.organizer =
      StoreParticipant{"mailto:ada@example.com", "Ada", ParticipantStatus::unknown, false};
  EXPECT_EQ(
      json(eventPayload(event)).dump(),
      R"({"attendees":[{"email":"ada@example.com","name":"Ada","responseStatus":"accepted","self":false},)"
      R"({"email":"me@example.com","responseStatus":"tentative","self":true},)"
      R"({"email":"also.me@example.com","responseStatus":"declined","self":true}],)"
      R"("calendarId":"work","conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://zoom.us/j/55"}]},)"
      R"("description":"Dial in: https://zoom.us/j/55","endAt":"2024-03-05T09:30:00.000Z",)"
      R"("htmlLink":"https://calendar.example.com/e/7","iCalUID":"uid-7@example.com",)"
      R"("id":"work:uid-7@example.com#occ=2024-03-05T09:00:00.000Z","isAllDay":false,)"
      R"("location":"https://zoom.us/j/55.",)"
      R"("organizer":{"email":"ada@example.com","name":"Ada","responseStatus":"unknown","self":false},)"
      R"("rawEvent":{"calendarIdentifier":"work","calendarItemExternalIdentifier":"uid-7@example.com",)"
      R"("calendarItemIdentifier":"item-7","eventIdentifier":"work:uid-7@example.com",)"
      R"("url":"https://calendar.example.com/e/7"},"recurringEventId":"item-7",)"
      R"("selfResponseStatus":"tentative","sourceUpdatedAt":"2024-03-01T00:00:01.234Z",)"
      R"("startAt":"2024-03-05T09:00:00.000Z","status":"confirmed","title":"Planning"})");
}

TEST(EventPayload, LeavesAbsentFieldsOut) {
  StoreEvent event;
  event.calendarIdentifier = "home";
  event.calendarItemIdentifier = "x";
  event.attendees = {{"mailto:ada@example.com", std::nullopt, ParticipantStatus::accepted, false}};
  json payload = eventPayload(event);
  EXPECT_EQ(
      payload.dump(),
      R"({"attendees":[{"email":"ada@example.com","responseStatus":"accepted","self":false}],)"
      R"("calendarId":"home","id":"home:x#occ=unknown","isAllDay":false,)"
      R"("rawEvent":{"calendarIdentifier":"home","calendarItemIdentifier":"x"},)"
      R"("status":"unknown"})");
}

}  // namespace
}  // namespace calendry
