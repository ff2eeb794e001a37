// Zoom's meeting-window title test, the Participants button's state, and the
// live searches for meeting windows and the button on a simulated Zoom.
#include "rostrel/zoom/zoom_window.h"

#include <gtest/gtest.h>

#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel {
namespace {

TEST(ZoomWindow, MeetingTitles) {
  struct Case {
    std::optional<std::string> title;
    bool meeting;
  };
  const Case cases[] = {
      {"Zoom Meeting", true},
      {"Zoom Webinar", true},
      {"Zoom Meeting  40-minutes", true},
      {"Zoom Meeting  chat", false},
      {"Zoom Meeting 40-minutes", false},  // one space
      {"Zoom Meeting  -minutes", false},
      {"zoom meeting", false},
      {"Zoom Workplace", false},
      {"Zoom Meeting - Chat", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zoomMeetingTitle(c.title), c.meeting) << c.title.value_or("(absent)");
  }
}

TEST(ZoomWindow, CallWindowNamesIgnoreCase) {
  EXPECT_TRUE(isZoomCallWindowName("Zoom Meeting"));
  EXPECT_TRUE(isZoomCallWindowName("my ZOOM WEBINAR 2"));
  EXPECT_TRUE(isZoomCallWindowName("Réunion — zoom meeting"));
  EXPECT_FALSE(isZoomCallWindowName("Zoom Workplace"));
  EXPECT_FALSE(isZoomCallWindowName(""));
}

TEST(ZoomWindow, ParticipantsControlStateFromItsDescription) {
  using State = ZoomParticipantsControlState;
  struct Case {
    std::optional<std::string> description;
    std::optional<State> state;
  };
  const Case cases[] = {
      {"Open participants panel, closed, 2 participants", State{2, false}},
      {"Close participants panel, opened, 2 participants", State{2, true}},
      {"Close participants panel, opened, 12 participants, 1 waiting", State{12, true}},
      {"Open participants panel, 2 participants", std::nullopt},
      {"Open participants panel, closed, two participants", std::nullopt},
      {"Open participants panel, closed, 2 participantsX", std::nullopt},
      {"Open participants panel, closed, 2 Participants", std::nullopt},
      {"Open participants panel, closed, 99999999999999999999 participants", std::nullopt},
      {"open participants panel, closed, 2 participants", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zoomParticipantsControlState(c.description), c.state)
        << c.description.value_or("(absent)");
  }
}

struct Zoom {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>();
  std::shared_ptr<SimulatedWorld> world;
  explicit Zoom(const std::string& text) : world(SimulatedWorld::fromJson(loop, text)) {}
  AXElement operator[](const std::string& id) const { return world->element(id); }
  std::vector<AXElement> meetingWindows() {
    return zoomMeetingWindows(*world, world->element("app:7"), 7);
  }
};

std::string zoomWith(const std::string& windows,
                     const std::string& rows,
                     const std::string& appAttributes = "{}") {
  return R"({"version":1,"apps":[{"pid":7,"bundleId":"us.zoom.xos","attributes":)" + appAttributes +
         R"(,"windows":[)" + windows + R"(],"windowRows":[)" + rows + "]}]}";
}

TEST(ZoomWindow, MeetingWindowsListedFocusedAndHitTested) {
  // "meeting" is listed; "hidden" is a meeting window Zoom leaves out of its
  // list (not a window child of the application), found through its row.
  Zoom z(zoomWith(
      R"({"id":"home","role":"AXWindow","title":"Zoom Workplace","frame":[0,0,800,600]},
         {"id":"meeting","role":"AXWindow","title":"Zoom Meeting","frame":[0,0,1200,800]},
         {"role":"AXGroup","frame":[2000,0,1000,700],"children":[
           {"id":"hidden","role":"AXSheet","frame":[2000,0,1000,700],"children":[
             {"id":"inner","role":"AXWindow","title":"Zoom Webinar","frame":[2000,0,1000,700],
              "children":[{"id":"video","role":"AXGroup","frame":[2000,0,1000,700]}]}]}]})",
      R"({"number":1,"name":"Zoom Workplace","bounds":[0,0,800,600]},
         {"number":2,"name":"Zoom Meeting","bounds":[0,0,1200,800]},
         {"number":3,"name":"zoom webinar","bounds":[2000,0,1000,700]},
         {"number":4,"name":"Zoom Meeting","bounds":[2000,0,1000,700],"layer":3},
         {"number":5,"name":"Zoom Meeting","bounds":[2000,0,299,700]},
         {"number":6,"name":"Zoom Meeting","bounds":[2000,0,1000,700],"alpha":0},
         {"number":7,"name":"Zoom Meeting","bounds":[2000,0,1000,700],"ownerPid":8})",
      R"({"AXFocusedWindow":{"element":"meeting"},"AXMainWindow":{"element":"home"}})"));
  EXPECT_EQ(z.meetingWindows(), (std::vector<AXElement>{z["meeting"], z["inner"]}));
  EXPECT_EQ(z.world->counters().hitTests, 6u) << "three points of each of the two qualifying rows";
}

TEST(ZoomWindow, HitTestWalkStopsAfterTwentyElements) {
  // The hit element lies `wrappers` + 1 elements below the unlisted window.
  for (int wrappers : {18, 19}) {
    std::string nested = R"({"role":"AXGroup","frame":[0,0,1000,700]})";
    for (int i = 0; i < wrappers; ++i) {
      nested = R"({"role":"AXGroup","frame":[0,0,1000,700],"children":[)" + nested + "]}";
    }
    const std::string unlisted = R"({"role":"AXGroup","children":[{"id":"w","role":"AXWindow",
        "title":"Zoom Meeting","frame":[0,0,1000,700],"children":[)" +
                                 nested + "]}]}";
    Zoom z(zoomWith(unlisted, R"({"number":1,"name":"Zoom Meeting","bounds":[0,0,1000,700]})"));
    const auto expected =
        wrappers == 18 ? std::vector<AXElement>{z["w"]} : std::vector<AXElement>{};
    EXPECT_EQ(z.meetingWindows(), expected) << wrappers;
  }
}

std::string controlWindow(const std::string& buttons) {
  return R"({"id":"w","role":"AXWindow","title":"Zoom Meeting","frame":[0,0,1000,700],"children":[
      {"role":"AXToolbar","children":[)" +
         buttons + "]}]}";
}

const char* kButton = R"({"id":"people","role":"AXButton",
    "identifier":"ZMMTToolbarContentIdentifierParticipants",
    "description":"Open participants panel, closed, 2 participants"})";

TEST(ZoomWindow, ParticipantsControlIsTheOnlyMatch) {
  Zoom one(zoomWith(controlWindow(kButton), ""));
  EXPECT_EQ(zoomParticipantsControl(*one.world, one["w"]), one["people"]);
  EXPECT_EQ(zoomParticipantsControlState(*one.world, one["people"], one["w"]),
            (ZoomParticipantsControlState{2, false}));

  Zoom two(zoomWith(controlWindow(std::string(kButton) + R"(,{"role":"AXButton",
      "identifier":"ZMMTToolbarContentIdentifierParticipants"})"),
                    ""));
  EXPECT_FALSE(zoomParticipantsControl(*two.world, two["w"])) << "two candidates";
}

TEST(ZoomWindow, ParticipantsControlSearchGivesUpAtItsLimits) {
  // A second button could hide anywhere, so the whole tree must fit the limit.
  for (int filler : {2997, 2998}) {
    std::string images;
    for (int i = 0; i < filler; ++i) {
      images += R"({"role":"AXImage"},)";
    }
    Zoom z(zoomWith(controlWindow(images + kButton), ""));
    EXPECT_EQ(zoomParticipantsControl(*z.world, z["w"]).has_value(), filler + 3 <= 3000)
        << filler + 3 << " elements";
  }
  Zoom slow(zoomWith(
      controlWindow(std::string(kButton) + R"(,{"role":"AXImage","readLatency":0.3})"), ""));
  EXPECT_FALSE(zoomParticipantsControl(*slow.world, slow["w"])) << "0.25 s passed";
}

std::string images(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += R"({"role":"AXImage"},)";
  }
  return text;
}

TEST(ZoomWindow, ParticipantsControlFromTheSnapshotAgreesWithTheLiveSearch) {
  const struct {
    const char* name;
    std::string buttons;
    bool found;
  } cases[] = {
      {"one button", kButton, true},
      {"none", R"({"role":"AXButton","identifier":"ZMMTToolbarContentIdentifierLeave"})", false},
      {"two buttons", std::string(kButton) + R"(,{"role":"AXButton",
          "identifier":"ZMMTToolbarContentIdentifierParticipants"})",
       false},
      {"a text that is no button",
       R"({"role":"AXStaticText","identifier":"ZMMTToolbarContentIdentifierParticipants"})", false},
      {"3000 elements", images(2997) + kButton, true},
      {"3001 elements", images(2998) + kButton, false},
      {"4000 elements, the button read first", images(3997) + kButton, false},
  };
  for (const auto& c : cases) {
    Zoom z(zoomWith(controlWindow(c.buttons), ""));
    const AXNodePtr snapshot = takeSnapshot(*z.world, z["w"], kZoomWindowReadMode);
    ASSERT_TRUE(snapshot->isComplete) << c.name;
    const uint64_t tripsBefore = z.world->counters().roundTrips;
    const std::optional<AXElement> fromSnapshot = zoomParticipantsControl(*z.world, *snapshot);
    EXPECT_EQ(z.world->counters().roundTrips, tripsBefore) << c.name << ": nothing is read";
    EXPECT_EQ(fromSnapshot.has_value(), c.found) << c.name;
    EXPECT_EQ(fromSnapshot, zoomParticipantsControl(*z.world, z["w"])) << c.name;
    if (c.found) {
      EXPECT_EQ(fromSnapshot, z["people"]) << c.name;
    }
  }

  // What a snapshot left unread could hold a second button.
  Zoom busy(zoomWith(controlWindow(std::string(kButton) + R"(,{"id":"busy","role":"AXGroup",
      "children":[{"role":"AXImage"}]})"),
                     ""));
  busy.world->apply(R"({"errors":{"element":"busy","errors":{"AXChildren":-25204}}})");
  const AXNodePtr partial = takeSnapshot(*busy.world, busy["w"], kZoomWindowReadMode);
  ASSERT_FALSE(partial->isComplete);
  EXPECT_FALSE(zoomParticipantsControl(*busy.world, *partial));
}

TEST(ZoomWindow, ControlStateIsReadOnlyInsideItsWindow) {
  Zoom z(zoomWith(controlWindow(kButton) + R"(,{"id":"other","role":"AXWindow",
      "title":"Zoom Meeting","frame":[0,0,10,10]})",
                  ""));
  EXPECT_TRUE(zoomParticipantsControlState(*z.world, z["people"], z["w"]));
  EXPECT_FALSE(zoomParticipantsControlState(*z.world, z["people"], z["other"]));
  EXPECT_FALSE(zoomParticipantsControlState(*z.world, z["w"], z["w"])) << "not the button";
  AXElement stale = z["people"];
  z.world->apply(R"({"removeElement":"people"})");
  EXPECT_FALSE(zoomParticipantsControlState(*z.world, stale, z["w"]));
}

}  // namespace
}  // namespace rostrel
