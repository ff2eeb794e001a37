// The browser census through the platform, on simulated browsers.
#include "rostrel/meet/browser_census.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rostrel/meet/tests/meet_worlds.h"

namespace rostrel {
namespace {

using meet_test::kBrowserPid;
using meet_test::MeetWorld;
using ::testing::ElementsAre;

constexpr const char* kCall = "https://meet.google.com/abc-defg-hij";
constexpr const char* kOtherCall = "https://meet.google.com/xyz-abcd-efg";

std::string row(int number, const std::string& name, const std::string& extra = "") {
  return R"({"number":)" + std::to_string(number) + R"(,"name":")" + name +
         R"(","bounds":[0,0,1440,900],"isOnscreen":true,"alpha":1,"layer":0)" + extra + "}";
}

std::string rows(const std::string& list) {
  return R"({"windowRows":{"pid":4242,"rows":[)" + list + "]}}";
}

const std::string kWindowRow = row(101, "Meet - abc-defg-hij - Google Chrome");

std::optional<std::vector<std::string>> tabTitles(const BrowserTabCensus& census) {
  if (!census) {
    return std::nullopt;
  }
  std::vector<std::string> titles;
  for (const BrowserTab& tab : *census) {
    titles.push_back(tab.title);
  }
  return titles;
}

TEST(BrowserTabCensus, IsCompleteOrAbsent) {
  using Titles = std::optional<std::vector<std::string>>;
  const Titles both = std::vector<std::string>{"Inbox - Mail", "Meet - abc-defg-hij"};
  struct Case {
    const char* name;
    std::string change;
    Titles expected;
  };
  const std::vector<Case> cases = {
      {"as it is", "[]", both},
      {"window titles withheld",
       rows(R"({"number":101,"bounds":[0,0,1440,900],"isOnscreen":true,"alpha":1,"layer":0})"),
       std::nullopt},
      {"named row without number",
       rows(R"({"name":"Meet - abc-defg-hij - Google Chrome","bounds":[0,0,1440,900],
                "isOnscreen":true,"alpha":1,"layer":0})"),
       std::nullopt},
      {"hidden window that may hold the call",
       rows(kWindowRow + "," + row(102, "Meet - Standup", R"(,"isOnscreen":false)")), std::nullopt},
      {"hidden window that cannot hold the call",
       rows(kWindowRow + "," + row(102, "Inbox", R"(,"isOnscreen":false)")), both},
      {"on-screen window without accessibility window",
       rows(
           kWindowRow +
           R"(,{"number":102,"name":"Inbox","bounds":[9,9,800,600],"isOnscreen":true,"alpha":1,"layer":0})"),
       std::nullopt},
      {"unnamed rows and other layers do not count",
       rows(kWindowRow + "," + row(102, "") + "," + row(103, "Menu", R"(,"layer":25)")), both},
      {"two rows of the window's frame, the title picks one",
       rows(kWindowRow + "," + row(102, "Inbox - Mail - Google Chrome", R"(,"isOnscreen":false)")),
       both},
      {"two rows of the window's frame and name",
       rows(kWindowRow + "," + row(102, "Meet - abc-defg-hij - Google Chrome")), std::nullopt},
      {"collapsed tab group", R"({"set":{"element":"tabs","attributes":{"AXExpanded":false}}})",
       std::nullopt},
      {"a popup too small to hold tabs is left out",
       R"({"addChild":{"parent":"app:4242","element":{"role":"AXWindow","frame":[5,5,200,100]}}})",
       both},
      {"unreadable tab strip", R"({"errors":{"element":"toolbar","errors":{"AXChildren":-25204}}})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    MeetWorld w("one-call.json");
    w.world->apply(c.change);
    BrowserTabCensus census =
        browserTabs(*w.world, kBrowserPid, std::nullopt, std::nullopt, std::nullopt,
                    [](const std::string& name) { return name.rfind("Meet", 0) == 0; });
    EXPECT_EQ(tabTitles(census), c.expected) << c.name;
  }
}

TEST(BrowserTabCensus, RetainedAndClosedWindows) {
  MeetWorld w("one-call.json");
  auto census = [&](std::optional<AXElement> retained, std::optional<int64_t> retainedNumber,
                    std::optional<int64_t> closed) {
    return tabTitles(browserTabs(*w.world, kBrowserPid, retained, retainedNumber, closed,
                                 [](const std::string&) { return true; }));
  };
  // The call's window is minimised: the application no longer lists it and
  // its native window is off screen.
  w.world->apply(R"({"set":{"element":"app:4242","attributes":{"AXWindows":{"elements":[]}}}})");
  w.world->apply(rows(row(101, "Meet - abc-defg-hij - Google Chrome", R"(,"isOnscreen":false)")));
  EXPECT_EQ(census(std::nullopt, std::nullopt, std::nullopt), std::nullopt)
      << "a hidden window may hold the call";
  EXPECT_EQ(census(std::nullopt, 101, std::nullopt), std::nullopt)
      << "the retained number needs its window";
  EXPECT_EQ(census(w["window"], 101, std::nullopt),
            (std::vector<std::string>{"Inbox - Mail", "Meet - abc-defg-hij"}))
      << "the retained window completes the inventory";
  EXPECT_EQ(census(w["window"], 101, 101), std::vector<std::string>{})
      << "with its window closed, the browser shows no tab at all";
}

TEST(BrowserWindowLookups, OwningWindowSelectionAndTitles) {
  MeetWorld w("two-calls.json");
  EXPECT_EQ(browserWindow(*w.world, w["tab-meet"]), w["window"]);
  EXPECT_EQ(browserWindow(*w.world, w["page-b"]), w["window-b"]);
  EXPECT_EQ(browserWindow(*w.world, w["window"]), std::nullopt) << "a window is no ancestor";
  EXPECT_TRUE(browserTabIsSelected(*w.world, w["tab-meet"]));
  EXPECT_FALSE(browserTabIsSelected(*w.world, w["tab-mail"]));

  w.world->apply(rows(
      R"({"number":1,"name":"Kept","bounds":[0.4,0,1440,900],"alpha":1,"layer":0},
         {"number":2,"name":"Same bounds once rounded","bounds":[0,0.3,1440,900.2],"alpha":1,"layer":0},
         {"number":3,"name":"Transparent","bounds":[50,50,800,600],"alpha":0,"layer":0},
         {"number":4,"name":"  ","bounds":[60,60,800,600],"alpha":1,"layer":0},
         {"number":5,"name":"Too narrow","bounds":[70,70,299,600],"alpha":1,"layer":0},
         {"number":6,"name":"Too low","bounds":[80,80,800,199],"alpha":1,"layer":0},
         {"number":7,"name":"Floating","bounds":[90,90,800,600],"alpha":1,"layer":3},
         {"number":8,"name":" Second ","bounds":[100,100,300,200],"alpha":0.5,"layer":0})"));
  EXPECT_THAT(selectedBrowserPageTitles(*w.world, kBrowserPid), ElementsAre("Kept", " Second "));
}

TEST(BrowserWindowLookups, SelectedMeetPageMatchesTheVisibleWindowTitles) {
  struct Case {
    std::optional<std::string> title;
    bool matches;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"Inbox - Mail", false},  // not a Meet page
      {"Meet - abc-defg-hij", true},
      {"Meet – abc-defg-hij 🔊", true},
      {"Meet", true},
      {"Meet - xyz-abcd-efg", false},
      {"Meet - abc-defg-hij - Google Chrome - extra", true},
      {"Meeting notes", false},
  };
  MeetWorld w("one-call.json");
  for (const Case& c : cases) {
    EXPECT_EQ(selectedMeetPageMatches(*w.world, kBrowserPid, c.title), c.matches)
        << c.title.value_or("(none)");
  }
}

TEST(MeetingWitness, ChoosesOneCallOrReportsAmbiguity) {
  struct Case {
    const char* name;
    const char* world;
    std::string change;
    std::optional<std::string> target;
    std::optional<std::string> witness;
    bool ambiguous;
  };
  const std::string sameCallInB = R"({"set":{"element":"page-b","title":"Meet - abc-defg-hij",
      "url":"https://meet.google.com/abc-defg-hij"}})";
  const std::vector<Case> cases = {
      {"one call", "one-call.json", "[]", std::nullopt, "page", false},
      {"one call, another target", "one-call.json", "[]", kOtherCall, std::nullopt, false},
      {"two calls", "two-calls.json", "[]", std::nullopt, std::nullopt, true},
      {"two calls, a target", "two-calls.json", "[]", kOtherCall, "page-b", false},
      {"one call in two tabs", "two-calls.json", sameCallInB, std::nullopt, "page", false},
      {"the better-titled page first", "two-calls.json",
       sameCallInB + R"(,{"set":{"element":"page","title":"Google Meet"}})", std::nullopt, "page-b",
       false},
      {"a page that is not live", "two-calls.json", R"({"removeElement":"leave-b"})", std::nullopt,
       "page", false},
  };
  for (const Case& c : cases) {
    MeetWorld w(c.world);
    w.world->apply("[" + (c.change == "[]" ? std::string() : c.change) + "]");
    WitnessResolution found =
        resolveMeetingWitness(*w.world, w.world->applicationElement(kBrowserPid), c.target);
    std::optional<AXElement> expected =
        c.witness ? std::optional(w[*c.witness]) : std::optional<AXElement>();
    EXPECT_EQ(found.witness ? std::optional(found.witness->element) : std::nullopt, expected)
        << c.name;
    EXPECT_EQ(found.ambiguous, c.ambiguous) << c.name;
    if (found.witness) {
      EXPECT_TRUE(found.witness->snapshot && found.witness->snapshot->isComplete) << c.name;
    }
  }
}

TEST(MeetIdentity, FallsBackToTheWindowOnlyForItsOnlySelectedPage) {
  // A page that shows no meeting code of its own.
  const std::string codeless =
      R"({"set":{"element":"page","title":"Google Meet","url":"https://meet.google.com/"}})";
  struct Case {
    const char* name;
    std::string change;
    MeetIdentityResolution expected;
  };
  const std::vector<Case> cases = {
      {"page alone resolves", "", MeetIdentityResolution::resolved(kCall)},
      {"code-less page, window names the call", codeless, MeetIdentityResolution::resolved(kCall)},
      {"window names another call", codeless + R"(,{"set":{"element":"window",
           "attributes":{"AXDocument":"https://meet.google.com/xyz-abcd-efg"}}})",
       MeetIdentityResolution::conflict()},
      {"two selected tabs in the window",
       codeless + R"(,{"set":{"element":"tab-mail","value":true}})",
       MeetIdentityResolution::unavailable()},
      {"a second page in the window",
       codeless + R"(,{"addChild":{"parent":"content","element":{"role":"AXWebArea"}}})",
       MeetIdentityResolution::unavailable()},
      {"window without native number", codeless + "," + rows(""),
       MeetIdentityResolution::unavailable()},
      {"page on another site", R"({"set":{"element":"page","url":"https://example.com/"}})",
       MeetIdentityResolution::conflict()},
  };
  for (const Case& c : cases) {
    MeetWorld w("one-call.json");
    w.world->apply("[" + c.change + "]");
    AXNodePtr root = meetPageSnapshot(*w.world, w["page"]);
    EXPECT_EQ(meetIdentity(*w.world, w["page"], *root), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace rostrel
