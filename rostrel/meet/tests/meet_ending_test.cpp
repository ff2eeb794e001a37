// Ending proofs: the after-call page, navigation away, and the tab-closure
// bookkeeping over a sequence of censuses.
#include "rostrel/meet/meet_ending.h"

#include <gtest/gtest.h>

#include "rostrel/ax/ax_node_json.h"

namespace rostrel {
namespace {

constexpr const char* kCall = "https://meet.google.com/abc-defg-hij";

AXNode page(const std::string& json) {
  std::string error;
  std::optional<AXNode> node = axNodeFromJsonText(json, &error);
  EXPECT_TRUE(node) << error;
  return node.value_or(AXNode{});
}

TEST(EndedMeetPage, RecognisesOnlyTheAfterCallScreen) {
  struct Case {
    const char* name;
    const char* tree;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"left + return home",
       R"({"role":"AXWebArea","children":[{"role":"AXHeading","title":"You left the meeting"},
           {"role":"AXButton","title":"Return to home screen"}]})",
       true},
      {"ended + rejoin",
       R"({"role":"AXWebArea","children":[{"role":"AXHeading","description":"The meeting has ended"},
           {"role":"AXButton","description":" Rejoin "}]})",
       true},
      {"typographic apostrophe",
       R"({"role":"AXWebArea","children":[{"role":"AXHeading","title":"You’ve left the meeting"},
           {"role":"AXButton","title":"Rejoin"}]})",
       true},
      {"removed, both buttons without heading",
       R"({"role":"AXWebArea","children":[{"role":"AXButton","title":"Rejoin"},
           {"role":"AXButton","value":"Return to home screen"}]})",
       true},
      {"heading alone",
       R"({"role":"AXWebArea","children":[{"role":"AXHeading","title":"You left the meeting"}]})",
       false},
      {"one button without heading",
       R"({"role":"AXWebArea","children":[{"role":"AXButton","title":"Rejoin"}]})", false},
      {"heading text in a static text",
       R"({"role":"AXWebArea","children":[{"role":"AXStaticText","title":"You left the meeting"},
           {"role":"AXButton","title":"Rejoin"}]})",
       false},
      {"button label in a link",
       R"({"role":"AXWebArea","children":[{"role":"AXHeading","title":"You left the meeting"},
           {"role":"AXLink","title":"Rejoin"}]})",
       false},
      {"incomplete snapshot",
       R"({"role":"AXWebArea","isComplete":false,"children":[{"role":"AXButton","title":"Rejoin"},
           {"role":"AXButton","title":"Return to home screen"}]})",
       false},
      {"live call",
       R"({"role":"AXWebArea","children":[{"role":"AXButton","title":"Rejoin"},
           {"role":"AXButton","title":"Return to home screen"},
           {"role":"AXButton","description":"Leave call"}]})",
       false},
      {"picture-in-picture",
       R"({"role":"AXWebArea","children":[{"role":"AXButton","title":"Rejoin"},
           {"role":"AXButton","title":"Return to home screen"},
           {"role":"AXButton","title":"Bring the call back here"}]})",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isEndedMeetMeeting(page(c.tree)), c.ended) << c.name;
  }
}

TEST(MeetNavigation, OnlyAnotherCallOrAnotherSiteIsProof) {
  struct Case {
    const char* url;
    bool away;
  };
  const std::vector<Case> cases = {
      {"https://meet.google.com/abc-defg-hij", false},
      {"https://meet.google.com/abc-defg-hij?authuser=1", false},
      {"https://meet.google.com/new/abc-defg-hij/view", false},
      {"https://meet.google.com/", false},
      {"https://meet.google.com/landing", false},
      {"not a url", false},
      {"", false},
      {"https://meet.google.com/xyz-abcd-efg", true},
      {"https://www.example.com/abc-defg-hij", true},
      {"http://meet.google.com/abc-defg-hij", true},
      {"about:blank", true},
      {"https://meet.google.com.example.org/abc-defg-hij", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meetDocumentNavigatedAway(c.url, kCall), c.away) << c.url;
  }
}

using Closure = MeetTabClosure<int>;
using Census = std::optional<std::vector<BrowserTabEntry<int>>>;

// One observation: the census, the flags and what it must give.
struct Step {
  Census census;
  bool live;
  double at;
  std::optional<int> liveTab;
  std::optional<std::string> liveTitle;
  bool navigatedAway;
  bool confirmed;
  std::optional<int> boundAfter;
};

void runSteps(const char* name, const std::vector<Step>& steps) {
  Closure closure;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(
        closure.observe(s.census, kCall, s.live, s.at, s.liveTab, s.liveTitle, s.navigatedAway),
        s.confirmed)
        << name << ", step " << i;
    EXPECT_EQ(closure.boundTab, s.boundAfter) << name << ", step " << i;
  }
}

const Census kNone = std::nullopt;
const Census kEmpty = std::vector<BrowserTabEntry<int>>{};
const Census kCallTab = std::vector<BrowserTabEntry<int>>{{7, "Meet - abc-defg-hij"}, {8, "Inbox"}};
const Census kOtherTabs = std::vector<BrowserTabEntry<int>>{{8, "Inbox"}};
const Census kMoved = std::vector<BrowserTabEntry<int>>{{9, "Meet - abc-defg-hij"}, {8, "Inbox"}};
const Census kRenamed = std::vector<BrowserTabEntry<int>>{{7, "Meet - Weekly"}, {8, "Inbox"}};

TEST(MeetTabClosure, ConfirmsOnlyAfterTwoSecondsOfCompleteAbsence) {
  const std::string title = "Meet - abc-defg-hij";
  runSteps("empty census, nothing bound", {{kEmpty, false, 0, {}, {}, false, false, {}},
                                           {kEmpty, false, 5, {}, {}, false, false, {}}});
  runSteps("bound and present", {{kCallTab, true, 0, 7, title, false, false, 7},
                                 {kCallTab, false, 1, {}, {}, false, false, 7},
                                 {kCallTab, false, 5, {}, {}, false, false, 7}});
  runSteps("missing at t and t+2", {{kCallTab, true, 0, 7, title, false, false, 7},
                                    {kOtherTabs, false, 10, {}, {}, false, false, 7},
                                    {kOtherTabs, false, 11.9, {}, {}, false, false, 7},
                                    {kOtherTabs, false, 12, {}, {}, false, true, 7}});
  runSteps("absent census restarts the timer", {{kCallTab, true, 0, 7, title, false, false, 7},
                                                {kOtherTabs, false, 10, {}, {}, false, false, 7},
                                                {kNone, false, 13, {}, {}, false, false, 7},
                                                {kOtherTabs, false, 14, {}, {}, false, false, 7},
                                                {kOtherTabs, false, 16, {}, {}, false, true, 7}});
  runSteps("live sample in between cancels", {{kCallTab, true, 0, 7, title, false, false, 7},
                                              {kOtherTabs, false, 10, {}, {}, false, false, 7},
                                              {kOtherTabs, true, 11, {}, {}, false, false, 7},
                                              {kOtherTabs, false, 12, {}, {}, false, false, 7},
                                              {kOtherTabs, false, 14, {}, {}, false, true, 7}});
  runSteps("the call's title moved to another tab", {{kCallTab, true, 0, 7, title, false, false, 7},
                                                     {kMoved, false, 10, {}, {}, false, false, 9},
                                                     {kMoved, false, 13, {}, {}, false, false, 9}});
  runSteps("renamed tab keeps its binding, then closes",
           {{kCallTab, true, 0, 7, title, false, false, 7},
            {kRenamed, false, 1, {}, {}, false, false, 7},
            {kOtherTabs, false, 2, {}, {}, false, false, 7},
            {kOtherTabs, false, 4, {}, {}, false, true, 7}});
  runSteps("navigated away while still listed", {{kCallTab, true, 0, 7, title, false, false, 7},
                                                 {kRenamed, false, 10, {}, {}, true, false, 7},
                                                 {kRenamed, false, 12, {}, {}, true, true, 7}});
  runSteps("navigated away, then live again in that tab",
           {{kCallTab, true, 0, 7, title, false, false, 7},
            {kRenamed, false, 10, {}, {}, true, false, 7},
            {kCallTab, true, 11, 7, title, false, false, 7},
            {kRenamed, false, 12, {}, {}, true, false, 7},
            {kRenamed, false, 13, {}, {}, true, false, 7},
            {kRenamed, false, 14, {}, {}, true, true, 7}});
}

TEST(MeetTabClosure, RenamedTitleIsRememberedForLaterMatching) {
  Closure closure;
  closure.observe(kCallTab, kCall, true, 0, 7, std::string("Meet - abc-defg-hij"), false);
  closure.observe(kRenamed, kCall, false, 1, std::nullopt, std::nullopt, false);
  EXPECT_EQ(closure.boundTitle, "Meet - Weekly");
  // The renamed page reappears in another tab element: the title rebinds it.
  const Census reopened = std::vector<BrowserTabEntry<int>>{{11, "Meet - Weekly"}};
  EXPECT_FALSE(closure.observe(reopened, kCall, false, 2, std::nullopt, std::nullopt, false));
  EXPECT_EQ(closure.boundTab, 11);
}

}  // namespace
}  // namespace rostrel
