#include "rostrel/meet/meet_url.h"

#include <gtest/gtest.h>

namespace rostrel {
namespace {

const std::string kUrl = "https://meet.google.com/abc-defg-hij";
const std::string kOtherUrl = "https://meet.google.com/xyz-wxyz-xyz";
const auto resolved = MeetIdentityResolution::resolved;
const auto unavailable = MeetIdentityResolution::unavailable();
const auto conflict = MeetIdentityResolution::conflict();

struct IdentityCase {
  const char* name;
  std::optional<std::string> pageUrl;
  std::vector<std::string> titles;
  std::optional<std::string> windowUrl;
  MeetIdentityResolution expected;
};

TEST(MeetIdentityTest, ResolvesEvidenceIntoOneVerdict) {
  const std::string buried = "https://meet.google.com/new/abc-defg-hij/view";
  const std::string landing = "https://meet.google.com/new";
  const IdentityCase cases[] = {
      {"title alone", {}, {"Meet - abc-defg-hij"}, {}, resolved(kUrl)},
      {"title with browser", {}, {"Meet - abc-defg-hij - Google Chrome"}, {}, resolved(kUrl)},
      {"title with dash", {}, {"Meet - abc-defg-hij – Camera"}, {}, resolved(kUrl)},
      {"title after noise",
       {},
       {"Google Meet", "", "  ", "Inbox", "Meet - abc-defg-hij - Chrome"},
       {},
       resolved(kUrl)},
      {"upper-case title", {}, {"MEET - ABC-DEFG-HIJ"}, {}, resolved(kUrl)},
      {"code glued to text", {}, {"Meet - abc-defg-hijk"}, {}, unavailable},
      {"default title only", {}, {"Google Meet"}, {}, unavailable},
      {"nothing at all", {}, {}, {}, unavailable},
      {"blank urls ignored", " \n", {"Meet - abc-defg-hij"}, "", resolved(kUrl)},
      {"canonical page url", kUrl, {}, {}, resolved(kUrl)},
      {"page url with query", kUrl + "?authuser=0#x", {"Google Meet"}, {}, resolved(kUrl)},
      {"explicit port 443", "https://meet.google.com:443/abc-defg-hij", {}, {}, resolved(kUrl)},
      {"port 8443", "https://meet.google.com:8443/abc-defg-hij", {}, {}, conflict},
      {"user info", "https://ann@meet.google.com/abc-defg-hij", {}, {}, conflict},
      {"user and password", "https://a:b@meet.google.com/abc-defg-hij", {}, {}, conflict},
      {"plain http", "http://meet.google.com/abc-defg-hij", {}, {}, conflict},
      {"upper-case host", "https://MEET.GOOGLE.COM/abc-defg-hij", {}, {}, conflict},
      {"foreign host with code path",
       "https://example.com/abc-defg-hij",
       {"Meet - abc-defg-hij"},
       {},
       conflict},
      {"host prefix of another domain",
       "https://meet.google.com.evil.test/abc-defg-hij",
       {},
       {},
       conflict},
      {"foreign page with meet window", "https://example.com/", {}, kUrl, conflict},
      {"unparsable page url", "not a url", {"Meet - abc-defg-hij"}, {}, conflict},
      {"two code segments", "https://meet.google.com/abc-defg-hij/xyz-wxyz-xyz", {}, {}, conflict},
      {"buried code with title", buried, {"Meet - abc-defg-hij"}, {}, resolved(kUrl)},
      {"buried code default title", buried, {"Google Meet"}, {}, unavailable},
      {"buried code clean window", buried, {"Google Meet"}, kUrl, resolved(kUrl)},
      {"buried code other window", buried, {"Google Meet"}, kOtherUrl, conflict},
      {"landing page clean window", landing, {"Google Meet"}, kUrl, resolved(kUrl)},
      {"landing page title only", landing, {"Meet - abc-defg-hij"}, {}, unavailable},
      {"code only in query",
       landing + "?code=abc-defg-hij",
       {"Meet - abc-defg-hij"},
       {},
       unavailable},
      {"meet prefix with unrelated title",
       "https://meet.google.com/meet/abc-defg-hij?hs=1&email=a%40b.test#f",
       {"Meet - Weekly"},
       {},
       resolved(kUrl)},
      {"meet prefix trailing slash",
       "https://meet.google.com/meet/abc-defg-hij/",
       {"Meet - Weekly"},
       {},
       resolved(kUrl)},
      {"url and title disagree", kUrl, {"Meet - xyz-wxyz-xyz"}, {}, conflict},
      {"page and window disagree", kUrl, {}, kOtherUrl, conflict},
      {"two titles disagree", {}, {"Meet - abc-defg-hij", "Meet - xyz-wxyz-xyz"}, {}, conflict},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveMeetIdentity(c.pageUrl, c.titles, c.windowUrl), c.expected) << c.name;
  }
}

TEST(MeetIdentityTest, NormalisesOnlyMeetCallUrls) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://meet.google.com/abc-defg-hij", kUrl},
      {"https://meet.google.com/abc-defg-hij?authuser=0#x", kUrl},
      {"https://meet.google.com/abc-defg-hij/", kUrl},
      {"https://meet.google.com//abc-defg-hij//", kUrl},
      {"https://meet.google.com/meet/abc-defg-hij", kUrl},
      {"https://ann@meet.google.com:8443/abc-defg-hij", kUrl},  // only host and scheme count
      {"https://meet.google.com/meet/abc-defg-hij/extra", std::nullopt},
      {"https://meet.google.com/meet/meet/abc-defg-hij", std::nullopt},
      {"https://meet.google.com/meet/invalid", std::nullopt},
      {"https://meet.google.com/ABC-DEFG-HIJ", std::nullopt},
      {"https://meet.google.com/abc-defg-hi", std::nullopt},
      {"https://meet.google.com.evil.test/abc-defg-hij", std::nullopt},
      {"http://meet.google.com/abc-defg-hij", std::nullopt},
      {"HTTPS://meet.google.com/abc-defg-hij", std::nullopt},
      {"https://meet.google.com/", std::nullopt},
      {"meet.google.com/abc-defg-hij", std::nullopt},
      {"https://meet.google.com/abc defg", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(normalizedMeetUrl(url), expected) << url;
  }
}

TEST(MeetIdentityTest, TitlesNameMeetingsOnlyThroughThePattern) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Meet - abc-defg-hij", kUrl},          {"Meet - abc-defg-hij|x", kUrl},
      {"Meet - abc-defg-hij—Chrome", kUrl},   {"Meet - abc-defg-hij\tx", kUrl},
      {"Meet – abc-defg-hij", std::nullopt},  // en dash instead of the hyphen
      {" Meet - abc-defg-hij", std::nullopt}, {"Meet - abc-defg-hij-x", std::nullopt},
      {"Google Meet", std::nullopt},          {"Meet - New meeting", std::nullopt},
  };
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(googleMeetUrl(title), expected) << title;
  }
  EXPECT_EQ(meetUrl(std::nullopt, "Meet - abc-defg-hij"), kUrl);
  EXPECT_EQ(meetUrl("https://example.com/", "Meet - abc-defg-hij"), std::nullopt);
}

TEST(MeetIdentityTest, PrefersTheTargetOrTheOnlyMeeting) {
  struct Case {
    std::vector<std::string> candidates;
    std::optional<std::string> target;
    std::optional<size_t> expected;
  };
  const Case cases[] = {
      {{kUrl}, {}, 0},
      {{kUrl, kUrl}, {}, 0},
      {{kUrl, kOtherUrl}, {}, std::nullopt},
      {{}, {}, std::nullopt},
      {{kUrl, kOtherUrl}, kOtherUrl, 1},
      {{kOtherUrl, kUrl, kOtherUrl}, kOtherUrl, 0},
      {{kUrl}, kOtherUrl, std::nullopt},
      {{}, kUrl, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferredMeetCandidate(c.candidates, c.target), c.expected)
        << c.candidates.size() << " candidates, target " << c.target.value_or("none");
  }
}

TEST(MeetIdentityTest, PrefilterSkipsOnlyCertainlyForeignPages) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"https://www.example.com/news", false},
      {"https://mail.google.com/mail/u/0/", false},
      {"https://meet.google.com.evil.test/abc-defg-hij", false},
      {"https://google.com/meet", false},
      {"HTTP://www.example.com/", false},
      {std::nullopt, true},
      {"", true},
      {"not a URL", true},
      {"about:blank", true},
      {"file:///tmp/x.html", true},
      {kUrl, true},
      {"https://MEET.GOOGLE.COM/abc-defg-hij", true},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(meetDiscoveryNeedsSnapshot(url), expected) << url.value_or("(absent)");
  }
  // Whatever the prefilter skips, identity resolution refuses too.
  for (const auto& [url, expected] : cases) {
    if (!expected) {
      EXPECT_EQ(resolveMeetIdentity(url, {"Meet - abc-defg-hij"}, std::nullopt), conflict) << *url;
    }
  }
}

TEST(MeetIdentityTest, RanksPagesByTitle) {
  const std::tuple<std::optional<std::string>, std::optional<std::string>, int> cases[] = {
      {"Meet - abc-defg-hij", {}, 3},   {"  ", "MEET - Weekly", 3}, {"Google Meet", {}, 2},
      {"Meeting notes", "Meet - x", 1}, {"Inbox", {}, 0},           {{}, {}, 0},
  };
  for (const auto& [title, description, score] : cases) {
    AXNode node;
    node.title = title;
    node.description = description;
    EXPECT_EQ(meetingScore(node), score) << title.value_or("(absent)");
  }
  AXNode blank;
  blank.title = " \n";
  blank.description = "  Weekly sync ";
  EXPECT_EQ(meetPageTitle(blank), "Weekly sync");
  EXPECT_EQ(meetPageTitle(AXNode{}), std::nullopt);
}

}  // namespace
}  // namespace rostrel
