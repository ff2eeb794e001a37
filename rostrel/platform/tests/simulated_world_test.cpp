// The simulated world: derived attributes, errors, writes, actions, hit
// tests, window rows, notifications and the timeline, in virtual time.
#include "rostrel/platform/simulated_world.h"

#include <gtest/gtest.h>

#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel {
namespace {

constexpr const char* kBrowser = R"({"version": 1, "apps": [
  {"pid": 10, "bundleId": "com.google.Chrome", "name": "Google Chrome",
   "settable": ["AXManualAccessibility"],
   "windows": [
     {"id": "w1", "role": "AXWindow", "title": "One", "frame": [0, 0, 100, 100], "children": [
       {"id": "group", "role": "AXGroup", "frame": [0, 0, 50, 50], "children": [
         {"id": "button", "role": "AXButton", "frame": [10, 10, 10, 10],
          "actions": {"AXPress": [{"set": {"element": "label", "title": "pressed"}},
                                  {"removeElement": "button"}],
                      "AXShowMenu": {"error": -25204}}}]},
       {"id": "label", "role": "AXStaticText", "title": "idle", "frame": [30, 30, 20, 20]}]},
     {"id": "sheet", "role": "AXSheet"}],
   "windowRows": [{"number": 1, "name": "One", "bounds": [0, 0, 100, 100]},
                  {"number": 2, "isOnscreen": null, "alpha": 0}]},
  {"pid": 20, "bundleId": "us.zoom.xos", "name": "Zoom", "running": false,
   "windowRows": [{"number": 3}]}],
 "windowRows": [{"ownerPid": 99, "number": 4, "layer": 25}],
 "timeline": [
   {"at": 5, "changes": [{"launch": 20}, {"activate": 10}]},
   {"at": 7, "changes": [{"trusted": false}]},
   {"at": 9, "changes": [{"trusted": true}, {"terminate": 10}, {"wake": true}]}]})";

struct World {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>(100.0);
  std::shared_ptr<SimulatedWorld> world;
  std::vector<WorkspaceNotification> notifications;

  explicit World(const char* text = kBrowser) : world(SimulatedWorld::fromJson(loop, text)) {
    world->setWorkspaceObserver(
        [this](const WorkspaceNotification& n) { notifications.push_back(n); });
  }
  AXElement at(const char* id) const { return world->element(id); }
  AXReadResult read(const char* id, const char* name) { return world->copyAttribute(at(id), name); }
};

TEST(SimulatedWorldTest, TreeAttributesFollowFromTheTree) {
  World w;
  AXElement app = w.world->applicationElement(10);
  EXPECT_EQ(app, w.at("app:10"));
  struct Case {
    const char* element;
    const char* attribute;
    std::optional<AXValue> value;
    int32_t error;
  };
  const Case cases[] = {
      {"app:10", "AXRole", AXValue(std::string("AXApplication")), 0},
      {"app:10", "AXTitle", AXValue(std::string("Google Chrome")), 0},
      {"app:10", "AXChildren", AXValue(std::vector<AXElement>{w.at("w1"), w.at("sheet")}), 0},
      {"app:10", "AXWindows", AXValue(std::vector<AXElement>{w.at("w1")}), 0},
      {"app:10", "AXParent", std::nullopt, ax_error::attributeUnsupported},
      {"w1", "AXParent", AXValue(app), 0},
      {"w1", "AXWindow", AXValue(w.at("w1")), 0},
      {"button", "AXWindow", AXValue(w.at("w1")), 0},
      {"button", "AXParent", AXValue(w.at("group")), 0},
      {"button", "AXFrame", AXValue(AXGeometry{3, {10, 10, 10, 10}}), 0},
      {"button", "AXChildren", AXValue(std::vector<AXElement>{}), 0},
      {"sheet", "AXWindow", std::nullopt, ax_error::attributeUnsupported},
      {"sheet", "AXFrame", std::nullopt, ax_error::attributeUnsupported},
      {"label", "AXNoSuch", std::nullopt, ax_error::attributeUnsupported},
  };
  for (const auto& c : cases) {
    auto result = w.read(c.element, c.attribute);
    EXPECT_EQ(result.error, c.error) << c.element << " " << c.attribute;
    EXPECT_EQ(result.value, c.value) << c.element << " " << c.attribute;
  }
  EXPECT_EQ(w.world->processId(w.at("button")), 10);
  EXPECT_EQ(w.world->processId(AXElement{12345}), std::nullopt);
  EXPECT_EQ(w.world->counters().reads, std::size(cases));
  EXPECT_EQ(w.world->counters().readsByAttribute.at("AXParent"), 3u);
}

TEST(SimulatedWorldTest, ErrorsTrustAndGoneElements) {
  World w(R"({"version": 1, "apps": [{"pid": 1, "windows": [
      {"id": "e", "role": "AXWindow", "title": "t", "errors": {"AXTitle": -25200},
       "attributes": {"AXEmpty": null, "AXLink": {"element": "gone"}}},
      {"id": "gone", "role": "AXGroup"}]}]})");
  EXPECT_EQ(w.read("e", "AXTitle").error, ax_error::failure) << "an error beats a value";
  auto empty = w.read("e", "AXEmpty");
  EXPECT_EQ(empty.error, 0);
  EXPECT_FALSE(empty.value.has_value()) << "success without a value";
  AXElement gone = w.at("gone");
  EXPECT_EQ(w.read("e", "AXLink").value, AXValue(gone));
  w.world->apply(R"({"removeElement": "gone"})");
  EXPECT_EQ(w.world->copyAttribute(gone, "AXRole").error, ax_error::invalidElement);
  EXPECT_EQ(w.read("e", "AXLink").error, ax_error::noValue);
  EXPECT_EQ(w.read("e", "AXChildren").value, AXValue(std::vector<AXElement>{}));
  w.world->apply(R"([{"errors": {"element": "e", "errors": {"AXTitle": 0}}}, {"trusted": false}])");
  EXPECT_EQ(w.read("e", "AXRole").error, ax_error::notTrusted);
  EXPECT_FALSE(w.world->isProcessTrusted(true));
  w.world->apply(R"({"trusted": true})");
  EXPECT_EQ(w.read("e", "AXTitle").value, AXValue(std::string("t")));
  EXPECT_EQ(w.world->counters().trustPrompts, 1u);
  EXPECT_THROW(w.world->apply(R"({"set": {"element": "gone", "title": "x"}})"),
               std::invalid_argument);
  EXPECT_EQ(w.world->copyAttribute(w.world->applicationElement(77), "AXRole").error,
            ax_error::invalidElement)
      << "the application element of a process that does not run";
}

TEST(SimulatedWorldTest, WritesAndActions) {
  World w(R"({"version": 1, "apps": [{"pid": 1, "settable": ["AXManualAccessibility"],
      "writeErrors": {"AXEnhancedUserInterface": -25200},
      "windows": [{"id": "b", "role": "AXButton", "actions": {"AXPress": [
        {"replace": {"element": "b", "with": {"id": "b", "role": "AXButton", "title": "again"}}},
        {"windowRows": {"pid": 1, "rows": [{"number": 5}]}}]}}]}]})");
  AXElement app = w.at("app:1");
  EXPECT_EQ(w.world->setAttribute(app, "AXManualAccessibility", AXValue(1.0)), 0);
  EXPECT_EQ(w.read("app:1", "AXManualAccessibility").value, AXValue(1.0));
  EXPECT_EQ(w.world->setAttribute(app, "AXEnhancedUserInterface", AXValue(1.0)), -25200);
  EXPECT_EQ(w.world->setAttribute(app, "AXTitle", AXValue(std::string("x"))),
            ax_error::attributeUnsupported);
  ASSERT_EQ(w.world->recentWrites().size(), 3u);
  EXPECT_EQ(w.world->recentWrites()[1].error, -25200);

  AXElement before = w.at("b");
  EXPECT_EQ(w.world->performAction(before, "AXShowMenu"), ax_error::actionUnsupported);
  EXPECT_EQ(w.world->performAction(before, "AXPress"), 0);
  EXPECT_NE(w.at("b"), before) << "the replacement is a new element";
  EXPECT_EQ(w.world->copyAttribute(before, "AXRole").error, ax_error::invalidElement);
  EXPECT_EQ(w.read("b", "AXTitle").value, AXValue(std::string("again")));
  EXPECT_EQ(w.read("app:1", "AXChildren").value, AXValue(std::vector<AXElement>{w.at("b")}));
  ASSERT_EQ(w.world->windowList()->size(), 1u);
  EXPECT_EQ(w.world->windowList()->at(0).number, 5);
  EXPECT_EQ(w.world->counters().actions, 2u);
  EXPECT_EQ(w.world->counters().writes, 3u);
}

// A world is written on every reconnect for as long as the process lives.
TEST(SimulatedWorldTest, WritesAreCountedWithOnlyTheLatestKept) {
  World w;
  AXElement app = w.at("app:10");
  for (int i = 0; i < 1000; ++i) {
    const char* name = i % 2 == 0 ? "AXManualAccessibility" : "AXTitle";  // AXTitle is refused
    w.world->setAttribute(app, name, AXValue(double(i)));
  }
  EXPECT_EQ(w.world->counters().writes, 1000u);
  EXPECT_EQ(w.world->counters().failedWrites, 500u);
  const auto& recent = w.world->recentWrites();
  ASSERT_EQ(recent.size(), SimulatedWorld::kRecentWriteCount);
  EXPECT_EQ(recent.front().value, AXValue(double(1000 - SimulatedWorld::kRecentWriteCount)));
  EXPECT_EQ(recent.back().value, AXValue(999.0));
  EXPECT_EQ(recent.back().error, ax_error::attributeUnsupported);
}

// A live tree can grow deeper than any file nests, one added child at a time;
// hit tests and removal walk it without recursion.
TEST(SimulatedWorldTest, AVeryDeepLiveTreeIsHitTestedAndRemoved) {
  World w(R"({"version": 1, "apps": [{"pid": 1, "windows": [
      {"id": "n0", "role": "AXWindow", "frame": [0, 0, 100, 100]}]}]})");
  constexpr int kLevels = 100000;
  std::vector<WorldChange> changes;
  for (int i = 1; i <= kLevels; ++i) {
    world_change::AddChild add{"n" + std::to_string(i - 1), {}, std::nullopt};
    add.element.id = "n" + std::to_string(i);
    add.element.frame = AXRect{0, 0, 100, 100};
    changes.push_back({std::move(add)});
  }
  w.world->apply(changes);
  auto hit = w.world->elementAtPosition(w.at("app:1"), 5, 5);
  EXPECT_EQ(hit.error, 0);
  EXPECT_EQ(hit.element, w.at(("n" + std::to_string(kLevels)).c_str()));
  AXElement leaf = w.at(("n" + std::to_string(kLevels)).c_str());
  w.world->apply(R"({"removeElement": "n0"})");
  EXPECT_EQ(w.world->copyAttribute(leaf, "AXRole").error, ax_error::invalidElement);
  EXPECT_EQ(w.read("app:1", "AXChildren").value, AXValue(std::vector<AXElement>{}));
}

TEST(SimulatedWorldTest, AToggleTakesItsTurns) {
  World w(R"({"version": 1, "apps": [{"pid": 1, "windows": [
      {"id": "panel-button", "role": "AXButton", "description": "closed",
       "actions": {"AXPress": {"cycle": [
         {"set": {"element": "panel-button", "description": "open"}},
         {"set": {"element": "panel-button", "description": "closed"}}]}}},
      {"id": "stuck", "role": "AXButton", "actions": {"AXPress": {"error": -25204}}}]}]})");
  auto description = [&] { return w.read("panel-button", "AXDescription").value; };
  const std::vector<std::string> expected = {"open", "closed", "open"};
  for (const auto& after : expected) {
    EXPECT_EQ(w.world->performAction(w.at("panel-button"), "AXPress"), 0);
    EXPECT_EQ(description(), AXValue(after));
  }
  EXPECT_EQ(w.world->performAction(w.at("stuck"), "AXPress"), ax_error::cannotComplete);
  EXPECT_EQ(w.world->counters().actions, 4u) << "every press is counted, failed ones too";
}

TEST(SimulatedWorldTest, HitTestsFindTheDeepestTopmostElement) {
  World w;
  AXElement app = w.at("app:10");
  struct Case {
    double x, y;
    const char* expected;  // nullptr: nothing there
  };
  const Case cases[] = {
      {12, 12, "button"}, {35, 35, "label"},  // the label, a later sibling, lies over the group
      {40, 10, "group"},  {90, 90, "w1"},    {150, 150, nullptr},
  };
  for (const auto& c : cases) {
    auto hit = w.world->elementAtPosition(app, c.x, c.y);
    EXPECT_EQ(hit.error, c.expected ? ax_error::success : ax_error::noValue) << c.x << "," << c.y;
    EXPECT_EQ(hit.element, c.expected ? std::optional(w.at(c.expected)) : std::nullopt)
        << c.x << "," << c.y;
  }
  EXPECT_EQ(w.world->elementAtPosition(w.at("w1"), 1, 1).error, ax_error::illegalArgument);
  EXPECT_EQ(w.world->counters().hitTests, std::size(cases) + 1);
  EXPECT_EQ(w.world->performAction(w.at("button"), "AXPress"), 0);
  EXPECT_EQ(w.read("label", "AXTitle").value, AXValue(std::string("pressed")));
  EXPECT_EQ(w.at("button"), AXElement{}) << "the press removed the button";
}

TEST(SimulatedWorldTest, WindowRowsFollowRunningApplications) {
  World w;
  auto rows = *w.world->windowList();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (NativeWindowRow{10, 1, "One", AXRect{0, 0, 100, 100}, true, 1.0, 0}));
  EXPECT_EQ(rows[1], (NativeWindowRow{10, 2, std::nullopt, std::nullopt, std::nullopt, 0.0, 0}));
  EXPECT_EQ(rows[2], (NativeWindowRow{99, 4, std::nullopt, std::nullopt, true, 1.0, 25}));
  w.world->apply(R"({"windowListReadable": false})");
  EXPECT_EQ(w.world->windowList(), std::nullopt);
}

TEST(SimulatedWorldTest, TimelineRunsInVirtualTime) {
  World w;
  w.world->start();
  auto pids = [&] {
    std::vector<int32_t> out;
    for (const auto& app : w.world->runningApplications()) {
      out.push_back(app.pid);
    }
    return out;
  };
  EXPECT_EQ(pids(), std::vector<int32_t>{10});
  w.loop->advance(4.9);
  EXPECT_TRUE(w.notifications.empty());
  w.loop->advance(0.1);
  EXPECT_EQ(pids(), (std::vector<int32_t>{10, 20}));
  ASSERT_EQ(w.notifications.size(), 2u);
  EXPECT_EQ(w.notifications[0].event, WorkspaceEvent::launched);
  EXPECT_EQ(w.notifications[0].application, (RunningApplication{"us.zoom.xos", 20, "Zoom"}));
  EXPECT_EQ(w.notifications[1].event, WorkspaceEvent::activated);
  EXPECT_EQ(w.notifications[1].application->pid, 10);
  EXPECT_EQ(w.world->windowList()->size(), 4u) << "Zoom's row appears with it";
  w.loop->advance(2);
  EXPECT_FALSE(w.world->isProcessTrusted(false));
  AXElement window = w.at("w1");
  w.loop->advance(2);
  EXPECT_TRUE(w.world->isProcessTrusted(false));
  EXPECT_EQ(pids(), std::vector<int32_t>{20});
  EXPECT_EQ(w.world->copyAttribute(window, "AXRole").error, ax_error::invalidElement);
  ASSERT_EQ(w.notifications.size(), 4u);
  EXPECT_EQ(w.notifications[2].event, WorkspaceEvent::terminated);
  EXPECT_EQ(w.notifications[2].application->bundleId, "com.google.Chrome");
  EXPECT_EQ(w.notifications[3].event, WorkspaceEvent::woke);
  EXPECT_FALSE(w.notifications[3].application.has_value());

  w.world->apply(R"({"launch": 10})");
  w.loop->runPending();
  EXPECT_EQ(pids(), (std::vector<int32_t>{20, 10})) << "a relaunch goes to the end";
  EXPECT_NE(w.at("w1"), window) << "with fresh elements";
  EXPECT_EQ(w.read("w1", "AXTitle").value, AXValue(std::string("One")));
}

TEST(SimulatedWorldTest, ReadLatencySpendsVirtualTime) {
  World w(R"({"version": 1, "readLatency": 0.01, "apps": [{"pid": 1, "windows": [
      {"id": "fast", "role": "AXWindow"}, {"id": "hung", "role": "AXWindow", "readLatency": 3}]}]})");
  w.read("fast", "AXRole");
  EXPECT_NEAR(w.loop->uptimeSeconds(), 100.01, 1e-9);
  w.read("hung", "AXRole");
  EXPECT_NEAR(w.loop->uptimeSeconds(), 103.01, 1e-9);
}

// Batched calls answer exactly what single reads answer, in one round trip
// (one latency) each; with batching off they fall back to one trip per read.
TEST(SimulatedWorldTest, BatchedReadsAnswerLikeSingleReadsInOneRoundTrip) {
  constexpr const char* kTree = R"({"version": 1, "readLatency": 0.01, "apps": [{"pid": 1,
      "windows": [{"id": "w", "role": "AXWindow", "children": [
        {"id": "a", "role": "AXGroup", "title": "A", "errors": {"AXDescription": -25200}},
        {"id": "b", "role": "AXButton", "readLatency": 0.5, "children": [{"role": "AXImage"}]},
        {"id": "c", "role": "AXStaticText", "value": 3}]}]}]})";
  const std::vector<std::string_view> names = {"AXRole", "AXTitle", "AXDescription", "AXValue",
                                               "AXChildren"};
  for (bool batched : {true, false}) {
    SCOPED_TRACE(batched ? "batched" : "single reads");
    World w(kTree);
    w.world->setBatchedReads(batched);
    std::vector<std::vector<AXReadResult>> expected;
    for (const char* id : {"a", "b", "c"}) {
      std::vector<AXReadResult> one;
      for (auto name : names) {
        one.push_back(w.world->copyAttribute(w.at(id), name));
      }
      expected.push_back(one);
    }
    auto equal = [](const std::vector<AXReadResult>& x, const std::vector<AXReadResult>& y) {
      return x.size() == y.size() &&
             std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
               return p.error == q.error && p.value == q.value;
             });
    };
    w.world->resetCounters();
    double before = w.loop->uptimeSeconds();
    EXPECT_TRUE(equal(w.world->copyAttributes(w.at("a"), names), expected[0]));
    EXPECT_EQ(w.world->counters().roundTrips, batched ? 1u : names.size());
    EXPECT_EQ(w.world->counters().reads, names.size());
    EXPECT_NEAR(w.loop->uptimeSeconds() - before, batched ? 0.01 : 0.05, 1e-9);

    w.world->resetCounters();
    before = w.loop->uptimeSeconds();
    AXChildrenRead all = w.world->copyChildrenAttributes(w.at("w"), names, 0, 10);
    ASSERT_EQ(all.error, 0);
    ASSERT_EQ(all.children.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(all.children[i], w.at(std::string(1, char('a' + i)).c_str()));
      auto row = all.attributesOf(i, names.size());
      EXPECT_TRUE(equal(std::vector<AXReadResult>(row.begin(), row.end()), expected[i])) << i;
    }
    EXPECT_EQ(w.world->counters().roundTrips, batched ? 1u : 1u + 3 * names.size());
    EXPECT_EQ(w.world->counters().reads, 1u + 3 * names.size());
    if (batched) {
      EXPECT_NEAR(w.loop->uptimeSeconds() - before, 0.5, 1e-9) << "as slow as its slowest element";
    }

    AXChildrenRead middle = w.world->copyChildrenAttributes(w.at("w"), names, 1, 1);
    ASSERT_EQ(middle.children.size(), 1u);
    EXPECT_EQ(middle.children[0], w.at("b"));
    EXPECT_EQ(middle.attributes.size(), names.size());
    EXPECT_TRUE(w.world->copyChildrenAttributes(w.at("w"), names, 3, 10).children.empty());
    EXPECT_TRUE(w.world->copyChildrenAttributes(w.at("c"), names, 0, 10).children.empty());

    AXElement gone = w.at("b");
    w.world->apply(R"({"removeElement": "b"})");
    EXPECT_EQ(w.world->copyChildrenAttributes(gone, names, 0, 10).error, ax_error::invalidElement);
    EXPECT_EQ(w.world->copyAttributes(gone, names)[0].error, ax_error::invalidElement);
    w.world->apply(R"({"errors": {"element": "w", "errors": {"AXChildren": -25204}}})");
    EXPECT_EQ(w.world->copyChildrenAttributes(w.at("w"), names, 0, 10).error,
              ax_error::cannotComplete);
    w.world->apply(R"({"trusted": false})");
    EXPECT_EQ(w.world->copyAttributes(w.at("a"), names).back().error, ax_error::notTrusted);
    EXPECT_EQ(w.world->copyChildrenAttributes(w.at("a"), names, 0, 1).error, ax_error::notTrusted);
  }
}

// A page of children answers in one flat list, a row per child. A backend
// that answers a child with too few or too many results must not shift the
// rows after it: a missing result reads as a failure, an extra one is dropped.
TEST(AXChildrenReadTest, EveryRowKeepsItsWidthWhateverABackendAnswered) {
  const auto text = [](const char* s) { return AXReadResult{0, AXValue(std::string(s))}; };
  const auto textAt = [](std::span<AXReadResult> row, size_t i) {
    return row[i].value ? std::get<std::string>(*row[i].value) : std::string("(none)");
  };
  AXChildrenRead read;
  read.add(AXElement{1}, {text("a0")}, 2);
  read.add(AXElement{2}, {text("b0"), text("b1"), text("b2")}, 2);
  read.add(AXElement{3}, {text("c0"), text("c1")}, 2);
  ASSERT_EQ(read.children, (std::vector<AXElement>{{1}, {2}, {3}}));
  ASSERT_EQ(read.attributes.size(), 6u);
  EXPECT_EQ(read.attributesOf(0, 2)[1].error, ax_error::failure);
  EXPECT_EQ(textAt(read.attributesOf(0, 2), 1), "(none)");
  EXPECT_EQ(textAt(read.attributesOf(1, 2), 1), "b1");
  EXPECT_EQ(textAt(read.attributesOf(2, 2), 0), "c0");
  EXPECT_TRUE(read.attributesOf(3, 2).empty());
  // A list shorter than its children (made by hand) gives a short row, never
  // a view past its end.
  read.attributes.resize(5);
  EXPECT_EQ(read.attributesOf(2, 2).size(), 1u);
}

}  // namespace
}  // namespace rostrel
