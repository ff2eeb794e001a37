// The desktop backend: the vocabulary tables, and the backend itself over a
// scripted accessibility bus (snapshots through it, read-ahead in few round
// trips, page subtrees from the object list, calls straight to an
// application, fresh answers on every reading, and the failure paths).
#include "rostrel/platform/desktop_platform.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "rostrel/ax/ax_node_json.h"
#include "rostrel/ax/ax_snapshot.h"
#include "rostrel/ax/poll_platform.h"
#include "rostrel/core/helper_status.h"
#include "rostrel/meet/browser_census.h"
#include "rostrel/meet/meet_ax_watcher.h"
#include "rostrel/meet/meet_page.h"
#include "rostrel/platform/atspi_vocabulary.h"
#include "rostrel/platform/tests/scripted_atspi_bus.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel {
namespace {

using atspi::Facts;
using testing::ScriptedAtspiBus;
using testing::ScriptedDirectLink;
using testing::ScriptedObject;

uint64_t state(AtspiStateType s) {
  return uint64_t{1} << s;
}

std::optional<AXValue> text(const char* t) {
  return AXValue(std::string(t));
}

TEST(AtspiVocabularyTest, FactsBecomeTheAttributesTheParsersRead) {
  auto facts = [](uint32_t role, std::string name, std::map<std::string, std::string> attributes,
                  uint64_t states = 0) {
    Facts f;
    f.role = role;
    f.name = std::move(name);
    f.attributes = std::move(attributes);
    f.states = states;
    return f;
  };
  const std::map<std::string, std::string> labelled = {{"tag", "button"},
                                                       {"name-from", "attribute"}};
  const std::map<std::string, std::string> contents = {{"tag", "button"},
                                                       {"name-from", "contents"}};
  struct Case {
    const char* what;
    Facts facts;
    const char* attribute;
    int32_t error;
    std::optional<AXValue> value;
  };
  const Case cases[] = {
      {"a page is a web area", facts(ATSPI_ROLE_DOCUMENT_WEB, "Meet", {}), "AXRole", 0,
       text("AXWebArea")},
      {"a frame is a window", facts(ATSPI_ROLE_FRAME, "x", {}), "AXRole", 0, text("AXWindow")},
      {"a div is a group", facts(ATSPI_ROLE_SECTION, "", {}), "AXRole", 0, text("AXGroup")},
      {"a landmark is a group", facts(ATSPI_ROLE_LANDMARK, "", {}), "AXRole", 0, text("AXGroup")},
      {"an aria-pressed button is a check box", facts(ATSPI_ROLE_TOGGLE_BUTTON, "", {}), "AXRole",
       0, text("AXCheckBox")},
      {"a tab is a radio button", facts(ATSPI_ROLE_PAGE_TAB, "", {}), "AXRole", 0,
       text("AXRadioButton")},
      {"a tab list is a tab group", facts(ATSPI_ROLE_PAGE_TAB_LIST, "", {}), "AXRole", 0,
       text("AXTabGroup")},
      {"an unknown role says so", facts(ATSPI_ROLE_UNKNOWN, "", {}), "AXRole", 0,
       text("AXUnknown")},
      {"a role past the table says so", facts(9999, "", {}), "AXRole", 0, text("AXUnknown")},
      {"an aria-label is a description", facts(ATSPI_ROLE_PUSH_BUTTON, "Leave call", labelled),
       "AXDescription", 0, text("Leave call")},
      {"an aria-label is no title", facts(ATSPI_ROLE_PUSH_BUTTON, "Leave call", labelled),
       "AXTitle", ax_error::noValue, std::nullopt},
      {"a name from contents is a title", facts(ATSPI_ROLE_PUSH_BUTTON, "Rejoin", contents),
       "AXTitle", 0, text("Rejoin")},
      {"text carries its words as its value", facts(ATSPI_ROLE_STATIC, "Alice", {}), "AXValue", 0,
       text("Alice")},
      {"a window's name is its title", facts(ATSPI_ROLE_FRAME, "Meet - x - Chromium", {}),
       "AXTitle", 0, text("Meet - x - Chromium")},
      {"a tab's memory figure is not its title",
       facts(ATSPI_ROLE_PAGE_TAB, "Meet - abc - Memory usage - 24.8 MB",
             {{"name-from", "attribute"}}),
       "AXTitle", 0, text("Meet - abc")},
      {"a selected tab has the value 1",
       facts(ATSPI_ROLE_PAGE_TAB, "t", {}, state(ATSPI_STATE_SELECTED)), "AXValue", 0,
       AXValue(1.0)},
      {"another tab has 0", facts(ATSPI_ROLE_PAGE_TAB, "t", {}), "AXValue", 0, AXValue(0.0)},
      {"a pressed toggle has 1",
       facts(ATSPI_ROLE_TOGGLE_BUTTON, "m", {}, state(ATSPI_STATE_PRESSED)), "AXValue", 0,
       AXValue(1.0)},
      {"a plain button has no value", facts(ATSPI_ROLE_PUSH_BUTTON, "b", labelled), "AXValue",
       ax_error::attributeUnsupported, std::nullopt},
      {"page classes are read verbatim",
       facts(ATSPI_ROLE_SECTION, "", {{"tag", "div"}, {"class", "dkjMxf  kssMZb"}}),
       "AXDOMClassList", 0, text("dkjMxf  kssMZb")},
      {"a page element without classes has none", facts(ATSPI_ROLE_SECTION, "", {{"tag", "div"}}),
       "AXDOMClassList", ax_error::noValue, std::nullopt},
      {"the browser's own view classes are no page classes",
       facts(ATSPI_ROLE_PANEL, "", {{"class", "BrowserRootView"}}), "AXDOMClassList",
       ax_error::attributeUnsupported, std::nullopt},
      {"a page id is a DOM identifier",
       facts(ATSPI_ROLE_SECTION, "", {{"tag", "div"}, {"id", "main"}}), "AXDOMIdentifier", 0,
       text("main")},
      {"a view id is a native identifier", facts(ATSPI_ROLE_PAGE_TAB, "", {{"id", "view_20"}}),
       "AXIdentifier", 0, text("view_20")},
      {"an expandable, collapsed element is not expanded",
       facts(ATSPI_ROLE_PUSH_BUTTON, "", {}, state(ATSPI_STATE_EXPANDABLE)), "AXExpanded", 0,
       AXValue(0.0)},
      {"a popup button that cannot expand has no such attribute",
       facts(ATSPI_ROLE_PUSH_BUTTON, "", {}, state(ATSPI_STATE_HAS_POPUP)), "AXExpanded",
       ax_error::attributeUnsupported, std::nullopt},
      {"no geometry, no frame", facts(ATSPI_ROLE_SECTION, "", {}), "AXFrame",
       ax_error::attributeUnsupported, std::nullopt},
      {"an attribute the bus cannot supply", facts(ATSPI_ROLE_SECTION, "", {}), "AXCustomContent",
       ax_error::attributeUnsupported, std::nullopt},
  };
  for (const Case& c : cases) {
    AXReadResult result = atspi::attributeFrom(c.attribute, c.facts);
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(result.value, c.value) << c.what;
  }

  Facts page = facts(ATSPI_ROLE_DOCUMENT_WEB, "", {});
  page.documentUri = "https://meet.google.com/abc-defg-hij";
  EXPECT_EQ(atspi::attributeFrom("AXURL", page).value, AXValue(AXUrl{*page.documentUri}));
  page.documentUri = "";
  EXPECT_EQ(atspi::attributeFrom("AXURL", page).error, ax_error::noValue);
  EXPECT_EQ(atspi::attributeFrom("AXURL", facts(ATSPI_ROLE_FRAME, "", {})).error,
            ax_error::attributeUnsupported);
  Facts framed = facts(ATSPI_ROLE_FRAME, "", {});
  framed.extents = AXRect{1, 2, 3, 4};
  EXPECT_EQ(atspi::attributeFrom("AXFrame", framed).value,
            AXValue(AXGeometry{kAXGeometryRect, AXRect{1, 2, 3, 4}}));
}

TEST(AtspiVocabularyTest, BusErrorsBecomePlatformErrorCodes) {
  const std::pair<const char*, int32_t> cases[] = {
      {"org.freedesktop.DBus.Error.UnknownObject", ax_error::invalidElement},
      {"org.freedesktop.DBus.Error.ServiceUnknown", ax_error::invalidElement},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", ax_error::invalidElement},
      {"org.freedesktop.DBus.Error.UnknownMethod", ax_error::attributeUnsupported},
      {"org.freedesktop.DBus.Error.UnknownInterface", ax_error::attributeUnsupported},
      {"org.freedesktop.DBus.Error.NoReply", ax_error::cannotComplete},
      {"org.freedesktop.DBus.Error.Disconnected", ax_error::cannotComplete},
      {"org.freedesktop.DBus.Error.AccessDenied", ax_error::failure},
      {"", ax_error::failure},
  };
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(atspi::errorFromBus(name), code) << name;
  }
}

TEST(AtspiVocabularyTest, BrowserProcessesMapOntoTheWatchedApplications) {
  struct Case {
    const char* exe;
    std::vector<std::string> arguments;
    std::optional<std::string> bundleId;
  };
  const Case cases[] = {
      {"/usr/lib/chromium/chromium", {"/usr/lib/chromium/chromium"}, "org.chromium.Chromium"},
      {"/opt/google/chrome/chrome", {}, "com.google.Chrome"},
      {"/opt/google/chrome-beta/chrome", {}, "com.google.Chrome.beta"},
      {"/opt/microsoft/msedge/msedge", {}, "com.microsoft.edgemac"},
      {"/opt/microsoft/msedge-dev/msedge", {}, "com.microsoft.edgemac.Dev"},
      {"/opt/brave.com/brave/brave", {}, "com.brave.Browser"},
      {"/opt/vivaldi/vivaldi-bin", {}, "com.vivaldi.Vivaldi"},
      {"/usr/lib/chromium/chromium (deleted)", {}, "org.chromium.Chromium"},
      // helpers: a renderer, and a zygote whose command line is one rewritten text
      {"/usr/lib/chromium/chromium",
       {"/usr/lib/chromium/chromium", "--type=renderer"},
       std::nullopt},
      {"/usr/lib/chromium/chromium",
       {"/usr/lib/chromium/chromium --type=zygote --no-sandbox"},
       std::nullopt},
      {"/usr/bin/chromium", {}, std::nullopt},  // a launcher script's folder is not the browser's
      {"/opt/google/chrome-unstable/chrome", {}, std::nullopt},
      {"/usr/bin/firefox", {}, std::nullopt},
      {"chromium", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto browser = atspi::browserForExecutable(c.exe, c.arguments);
    EXPECT_EQ(browser ? std::optional(browser->bundleId) : std::nullopt, c.bundleId) << c.exe;
  }
}

ScriptedObject object(uint32_t role,
                      std::string parent,
                      std::string name = {},
                      std::map<std::string, std::string> attributes = {},
                      std::vector<std::string> children = {}) {
  ScriptedObject o;
  o.role = role;
  o.parent = std::move(parent);
  o.name = std::move(name);
  o.attributes = std::move(attributes);
  o.children = std::move(children);
  return o;
}

// A browser with one window: a tab strip and a call page.
ScriptedAtspiBus::App browserApp() {
  ScriptedAtspiBus::App app;
  app.pid = 4242;
  auto& o = app.objects;
  const std::string root = ScriptedAtspiBus::kRoot;
  o[root] = object(ATSPI_ROLE_APPLICATION, "", "Chromium", {}, {"/1", "/2"});
  o["/1"] = object(ATSPI_ROLE_FRAME, root, "Meet - abc-defg-hij - Chromium",
                   {{"class", "BrowserRootView"}}, {"/10", "/20"});
  o["/1"].extents = {0, 0, 1200, 900};
  o["/2"] = object(ATSPI_ROLE_FRAME, root);
  o["/2"].extents = {103, 25, 1030, 88};
  o["/10"] = object(ATSPI_ROLE_PAGE_TAB_LIST, "/1", "", {}, {"/11", "/12"});
  o["/11"] = object(ATSPI_ROLE_PAGE_TAB, "/10", "Inbox");
  o["/12"] = object(ATSPI_ROLE_PAGE_TAB, "/10", "Meet - abc-defg-hij - Memory usage - 24.8 MB");
  o["/12"].states = state(ATSPI_STATE_SELECTED);
  o["/20"] = object(ATSPI_ROLE_DOCUMENT_WEB, "/1", "Meet - abc-defg-hij", {{"tag", "#document"}},
                    {"/21", "/22"});
  o["/20"].extents = {0, 100, 1200, 800};
  o["/20"].uri = "https://meet.google.com/abc-defg-hij";
  o["/21"] =
      object(ATSPI_ROLE_SECTION, "/20", "", {{"tag", "div"}, {"class", "dkjMxf kssMZb"}}, {"/23"});
  o["/23"] = object(ATSPI_ROLE_STATIC, "/21", "Alice Example");
  o["/22"] = object(ATSPI_ROLE_PUSH_BUTTON, "/20", "Leave call",
                    {{"tag", "button"}, {"name-from", "attribute"}});
  return app;
}

struct Desktop {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>();
  ScriptedAtspiBus* bus = nullptr;
  std::shared_ptr<DesktopPlatform> platform;

  Desktop() {
    auto scripted = std::make_unique<ScriptedAtspiBus>();
    scripted->apps[":1.7"] = browserApp();
    bus = scripted.get();
    platform = std::make_shared<DesktopPlatform>(loop, DesktopSession{}, std::move(scripted),
                                                 nullptr, nullptr);
    platform->setProcessTableScan(false);
  }
  ScriptedObject& find(const std::string& path) { return bus->apps[":1.7"].objects[path]; }
  // How often the bus was asked `method`.
  long called(const char* method) const {
    return std::count(bus->methodsCalled.begin(), bus->methodsCalled.end(), method);
  }
  AXElement app() { return platform->applicationElement(4242); }
  std::vector<AXElement> elements(AXElement e, const char* name) {
    return elementsAttribute(*platform, e, name);
  }
  // The element at a path, reached by reading children from the application.
  AXElement at(std::initializer_list<size_t> indexes) {
    AXElement e = app();
    for (size_t i : indexes) {
      e = elements(e, "AXChildren").at(i);
    }
    return e;
  }
};

TEST(DesktopPlatformTest, ApplicationsWindowsAndTabsReadAsTheCensusExpects) {
  Desktop d;
  auto apps = d.platform->runningApplications();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.front().pid, 4242);
  AXElement app = d.app();
  EXPECT_EQ(stringAttribute(*d.platform, app, "AXRole"), "AXApplication");
  auto windows = d.elements(app, "AXWindows");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(stringAttribute(*d.platform, windows[0], "AXTitle"), "Meet - abc-defg-hij - Chromium");
  EXPECT_EQ(d.platform->processId(windows[0]), 4242);

  AXElement selectedTab = d.at({0, 0, 1});
  EXPECT_EQ(stringAttribute(*d.platform, selectedTab, "AXTitle"), "Meet - abc-defg-hij");
  EXPECT_EQ(booleanAttribute(*d.platform, selectedTab, "AXValue"), true);
  EXPECT_EQ(booleanAttribute(*d.platform, d.at({0, 0, 0}), "AXValue"), false);
  // Up the tree: the tab's window is the frame, the frame's parent the application.
  auto window = d.platform->copyAttribute(selectedTab, "AXWindow");
  EXPECT_EQ(window.value, AXValue(windows[0]));
  EXPECT_EQ(d.platform->copyAttribute(windows[0], "AXParent").value, AXValue(app));
  EXPECT_EQ(d.platform->copyAttribute(app, "AXParent").error, ax_error::noValue);
}

TEST(DesktopPlatformTest, APageSnapshotThroughTheBusIsACompleteLiveMeetPage) {
  Desktop d;
  d.platform->runningApplications();
  AXElement page = d.at({0, 1});
  EXPECT_EQ(urlStringAttribute(*d.platform, page, "AXURL"), "https://meet.google.com/abc-defg-hij");
  AXNodePtr snapshot = takeSnapshot(*d.platform, page, kPageReadMode);
  ASSERT_TRUE(snapshot->isComplete);
  EXPECT_EQ(snapshot->role, "AXWebArea");
  EXPECT_EQ(snapshot->title, "Meet - abc-defg-hij");
  ASSERT_EQ(snapshot->children.size(), 2u);
  const AXNode& tile = snapshot->children[0];
  EXPECT_EQ(tile.classes, (std::vector<std::string>{"dkjMxf", "kssMZb"}));
  EXPECT_EQ(tile.children.at(0).value, "Alice Example");
  EXPECT_EQ(snapshot->children[1].description, "Leave call");
  EXPECT_TRUE(isLiveMeeting(*snapshot));
  EXPECT_EQ(activeSpeakers(*snapshot), std::set<std::string>{"Alice Example"});
}

// Many tiles, each with a name, in the call page's first section.
void addTiles(ScriptedAtspiBus::App& app, int count) {
  std::vector<std::string> tiles;
  for (int i = 0; i < count; ++i) {
    std::string tile = "/t" + std::to_string(i);
    std::string name = tile + "n";
    app.objects[tile] =
        object(ATSPI_ROLE_SECTION, "/21", "", {{"tag", "div"}, {"class", "dkjMxf"}}, {name});
    app.objects[name] = object(ATSPI_ROLE_STATIC, tile, "Person " + std::to_string(i));
    tiles.push_back(tile);
  }
  app.objects["/21"].children = tiles;
  app.objects.erase("/23");  // the tiles take the speaker's place
}

TEST(DesktopPlatformTest, AMeetPageIsReadWithoutGeometry) {
  Desktop d;
  d.bus->apps[":1.7"].objectList = true;
  d.platform->runningApplications();
  AXElement page = d.at({0, 1});
  auto extentsAsked = [&] {
    return std::count(d.bus->methodsCalled.begin(), d.bus->methodsCalled.end(), "GetExtents");
  };
  const auto before = extentsAsked();
  AXNodePtr meet = meetPageSnapshot(*d.platform, page);
  ASSERT_TRUE(meet->isComplete);
  EXPECT_TRUE(isLiveMeeting(*meet));
  EXPECT_FALSE(meet->frame.has_value());
  EXPECT_EQ(extentsAsked(), before);  // no Meet parser reads a frame
  // Other pages keep their frames.
  AXNodePtr other = takeSnapshot(*d.platform, page, kPageReadMode);
  EXPECT_EQ(other->frame, (AXRect{0, 100, 1200, 800}));
  EXPECT_GT(extentsAsked(), before);
}

TEST(DesktopPlatformTest, AWidePageIsReadInAFewRoundTrips) {
  Desktop d;
  addTiles(d.bus->apps[":1.7"], 300);
  d.platform->runningApplications();
  AXElement page = d.at({0, 1});
  uint64_t before = d.platform->counters().roundTrips;
  AXNodePtr snapshot = takeSnapshot(*d.platform, page, kPageReadMode);
  ASSERT_TRUE(snapshot->isComplete);
  EXPECT_EQ(meetParticipantNames(*snapshot).size(), 300u);
  // 600-odd elements, a handful of levels: read level by level, not element by element.
  EXPECT_LE(d.platform->counters().roundTrips - before, 12u);
}

// A snapshot as text, without the element tokens (which depend on the
// order elements were first met in).
std::string withoutTokens(const AXNode& node) {
  nlohmann::json json = axNodeToJson(node);
  std::function<void(nlohmann::json&)> strip = [&](nlohmann::json& n) {
    n.erase("elementIdentity");
    if (n.contains("children")) {
      for (auto& child : n["children"]) {
        strip(child);
      }
    }
  };
  strip(json);
  return json.dump();
}

// The call page with 300 tiles read once, from the object list or not.
struct PageRead {
  std::string snapshot;
  bool complete = false;
  DesktopCounters used;
  size_t listReads = 0;
};

PageRead readWidePage(bool objectList,
                      const std::function<void(ScriptedAtspiBus::App&)>& change = nullptr) {
  Desktop d;
  ScriptedAtspiBus::App& app = d.bus->apps[":1.7"];
  addTiles(app, 300);
  app.objectList = true;
  if (change) {
    change(app);
  }
  d.platform->setTreeReads(objectList);
  d.platform->runningApplications();
  AXElement page = d.at({0, 1});
  DesktopCounters before = d.platform->counters();
  const auto listReadsBefore =
      std::count(d.bus->methodsCalled.begin(), d.bus->methodsCalled.end(), "GetItems");
  AXNodePtr snapshot = takeSnapshot(*d.platform, page, kPageReadMode);
  DesktopCounters after = d.platform->counters();
  return PageRead{withoutTokens(*snapshot), snapshot->isComplete,
                  DesktopCounters{after.roundTrips - before.roundTrips, after.calls - before.calls,
                                  after.directCalls - before.directCalls},
                  static_cast<size_t>(std::count(d.bus->methodsCalled.begin(),
                                                 d.bus->methodsCalled.end(), "GetItems") -
                                      listReadsBefore)};
}

TEST(DesktopPlatformTest, APageSubtreeComesFromTheObjectListAsTheBusWouldAnswerIt) {
  PageRead levels = readWidePage(false);
  PageRead list = readWidePage(true);
  ASSERT_TRUE(levels.complete);
  ASSERT_TRUE(list.complete);
  EXPECT_EQ(list.snapshot, levels.snapshot);
  EXPECT_EQ(levels.listReads, 0u);
  EXPECT_EQ(list.listReads, 1u);
  // 600-odd elements: the list carries role, name, states and children, so
  // what is left is two calls each (object attributes, extents), in one trip.
  EXPECT_LE(list.used.calls, 2 * 610u);
  EXPECT_GE(levels.used.calls, 4 * 600u);
  EXPECT_LE(list.used.roundTrips, 4u);
}

TEST(DesktopPlatformTest, ChildrenTheObjectListCannotVouchForAreAskedFor) {
  const PageRead reference = readWidePage(false);
  struct Case {
    const char* what;
    std::function<void(ScriptedAtspiBus::App&)> change;
  };
  const Case cases[] = {
      {"a tile left out", [](auto& app) { app.unlisted.insert("/t7"); }},
      {"a name left out", [](auto& app) { app.unlisted.insert("/t3n"); }},
      {"two tiles in one place", [](auto& app) { app.listedIndex["/t8"] = 7; }},
      {"a place past the end", [](auto& app) { app.listedIndex["/t9"] = 999; }},
      {"no place at all", [](auto& app) { app.listedIndex["/t0"] = -1; }},
  };
  for (const Case& c : cases) {
    PageRead read = readWidePage(true, c.change);
    EXPECT_TRUE(read.complete) << c.what;
    EXPECT_EQ(read.snapshot, reference.snapshot) << c.what;
    EXPECT_EQ(read.listReads, 1u) << c.what;
  }
}

TEST(DesktopPlatformTest, EverySnapshotReadsTheObjectListAfresh) {
  Desktop d;
  d.bus->apps[":1.7"].objectList = true;
  d.platform->runningApplications();
  AXElement page = d.at({0, 1});
  EXPECT_EQ(activeSpeakers(*takeSnapshot(*d.platform, page, kPageReadMode)),
            std::set<std::string>{"Alice Example"});
  d.find("/23").name = "Alice Renamed";
  d.find("/21").attributes["class"] = "dkjMxf";                      // no longer speaking
  AXNodePtr again = takeSnapshot(*d.platform, page, kPageReadMode);  // no time has passed
  ASSERT_TRUE(again->isComplete);
  EXPECT_EQ(meetParticipantNames(*again), std::set<std::string>{"Alice Renamed"});
  EXPECT_TRUE(activeSpeakers(*again).empty());
}

TEST(DesktopPlatformTest, AnObjectListThatDoesNotComeIsLeftAloneForAWhile) {
  Desktop d;
  d.bus->apps[":1.7"].objectList = true;
  d.bus->hungPaths.insert("/org/a11y/atspi/cache");
  d.platform->runningApplications();
  AXElement page = d.at({0, 1});
  auto listReads = [&] {
    return std::count(d.bus->methodsCalled.begin(), d.bus->methodsCalled.end(), "GetItems");
  };
  const auto first = listReads();
  EXPECT_GE(first, 1);
  for (int i = 0; i < 3; ++i) {
    d.loop->advance(1.0);
    AXNodePtr snapshot = takeSnapshot(*d.platform, page, kPageReadMode);
    EXPECT_TRUE(snapshot->isComplete);  // read level by level instead
    EXPECT_EQ(activeSpeakers(*snapshot), std::set<std::string>{"Alice Example"});
  }
  EXPECT_EQ(listReads(), first);
  d.bus->hungPaths.clear();
  d.loop->advance(60.0);
  EXPECT_TRUE(takeSnapshot(*d.platform, page, kPageReadMode)->isComplete);
  EXPECT_EQ(listReads(), first + 1);
}

TEST(DesktopPlatformTest, EveryReadingAsksAfresh) {
  Desktop d;
  d.platform->runningApplications();
  AXElement tab = d.at({0, 0, 0});
  EXPECT_EQ(stringAttribute(*d.platform, tab, "AXTitle"), "Inbox");
  d.find("/11").name = "Inbox (1)";
  // The same attribute asked again is a new reading.
  EXPECT_EQ(stringAttribute(*d.platform, tab, "AXTitle"), "Inbox (1)");
  // Facts read ahead for the children expire.
  d.elements(d.at({0, 0}), "AXChildren");
  d.find("/12").name = "Meet - renamed";
  d.loop->advance(1.0);
  EXPECT_EQ(stringAttribute(*d.platform, d.at({0, 0, 1}), "AXTitle"), "Meet - renamed");
}

TEST(DesktopPlatformTest, ApplicationsJoiningAndLeavingTheBusAreLaunchesAndTerminations) {
  Desktop d;
  std::vector<WorkspaceNotification> seen;
  d.platform->setWorkspaceObserver([&](const WorkspaceNotification& n) { seen.push_back(n); });
  d.platform->start();
  ASSERT_EQ(d.platform->runningApplications().size(), 1u);
  d.loop->advance(1.5);
  EXPECT_TRUE(seen.empty()) << "nothing changed";

  ScriptedAtspiBus::App other = browserApp();
  other.pid = 5151;
  d.bus->apps[":1.9"] = other;
  AXElement oldWindow = d.elements(d.app(), "AXWindows").at(0);
  d.bus->apps[":1.7"].quit = true;
  d.loop->advance(1.0);
  EXPECT_EQ(d.platform->processId(oldWindow), std::nullopt);
  EXPECT_EQ(d.platform->processId(d.platform->applicationElement(4242)), std::nullopt);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, WorkspaceEvent::terminated);
  EXPECT_EQ(seen[0].application->pid, 4242);
  EXPECT_EQ(seen[1].event, WorkspaceEvent::launched);
  EXPECT_EQ(seen[1].application->pid, 5151);
  auto running = d.platform->runningApplications();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running.front().pid, 5151);
  EXPECT_EQ(stringAttribute(*d.platform, d.platform->applicationElement(5151), "AXRole"),
            "AXApplication");
}

TEST(DesktopPlatformTest, CallsGoStraightToAnApplicationThatOffersItsOwnConnection) {
  struct Case {
    const char* what;
    std::string address;  // offered by the application
    bool accepted;        // the socket is served by the application's process
    bool direct;          // where the page is read
  };
  const Case cases[] = {
      {"offered and served by the browser", "unix:path=/run/a11y-4242", true, true},
      {"served by another process", "unix:path=/run/a11y-4242", false, false},
      {"none offered", "", true, false},
  };
  for (const Case& c : cases) {
    Desktop d;
    d.bus->apps[":1.7"].directAddress = c.address;
    std::vector<std::pair<std::string, int32_t>> asked;
    ScriptedDirectLink* link = nullptr;
    d.platform->setDirectLinkOpener([&](const std::string& address, int32_t pid) {
      asked.emplace_back(address, pid);
      auto made = std::make_unique<ScriptedDirectLink>(*d.bus, ":1.7");
      link = made.get();
      return c.accepted ? std::unique_ptr<DBusTransport>(std::move(made)) : nullptr;
    });
    d.platform->runningApplications();
    AXNodePtr snapshot = takeSnapshot(*d.platform, d.at({0, 1}), kPageReadMode);
    EXPECT_TRUE(snapshot->isComplete) << c.what;
    EXPECT_TRUE(isLiveMeeting(*snapshot)) << c.what;
    using Asked = std::vector<std::pair<std::string, int32_t>>;
    const Asked expected =
        c.address.empty() ? Asked{} : Asked{std::make_pair(c.address, int32_t{4242})};
    EXPECT_EQ(asked, expected) << c.what;
    const bool pageOnBus =
        std::count(d.bus->methodsCalled.begin(), d.bus->methodsCalled.end(), "GetAttributes") > 0;
    EXPECT_EQ(pageOnBus, !c.direct) << c.what;
    EXPECT_EQ(d.platform->counters().directCalls > 0, c.direct) << c.what;
    if (c.direct) {
      EXPECT_EQ(d.platform->counters().directCalls, link->callsSent()) << c.what;
    }
  }
}

TEST(DesktopPlatformTest, ALostDirectConnectionFallsBackToTheBus) {
  {
    Desktop d;  // lost in the middle of a batch: those calls are asked again over the bus
    d.bus->apps[":1.7"].directAddress = "unix:path=/run/a11y-4242";
    int opened = 0;
    d.platform->setDirectLinkOpener([&](const std::string&, int32_t) {
      ++opened;
      auto link = std::make_unique<ScriptedDirectLink>(*d.bus, ":1.7");
      link->dropAfter = 3;
      return link;
    });
    d.platform->runningApplications();
    const size_t onBusBefore = d.bus->methodsCalled.size();
    AXNodePtr snapshot = takeSnapshot(*d.platform, d.at({0, 1}), kPageReadMode);
    ASSERT_TRUE(snapshot->isComplete);
    EXPECT_EQ(activeSpeakers(*snapshot), std::set<std::string>{"Alice Example"});
    EXPECT_EQ(opened, 1);  // not opened again
    EXPECT_GT(d.bus->methodsCalled.size(), onBusBefore + 10);
  }
  {
    Desktop d;  // the application quits: its elements are gone, as over the bus
    d.bus->apps[":1.7"].directAddress = "unix:path=/run/a11y-4242";
    d.platform->setDirectLinkOpener([&](const std::string&, int32_t) {
      return std::make_unique<ScriptedDirectLink>(*d.bus, ":1.7");
    });
    d.platform->runningApplications();
    AXElement page = d.at({0, 1});
    ASSERT_GT(d.platform->counters().directCalls, 0u);
    d.bus->apps[":1.7"].quit = true;
    d.loop->advance(1.0);
    EXPECT_EQ(d.platform->copyAttribute(page, "AXRole").error, ax_error::invalidElement);
    EXPECT_FALSE(takeSnapshot(*d.platform, page, kPageReadMode)->isComplete);
  }
}

// A local socket this process listens on: whoever connects finds this
// process behind it, whatever the bus said about the address's owner.
class ListeningSocket {
 public:
  ListeningSocket() {
    char folder[] = "/tmp/rostrel-peer-XXXXXX";
    folder_ = ::mkdtemp(folder) ? folder : "";
    path_ = folder_ + "/bus";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    listening_ = !folder_.empty() && fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~ListeningSocket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool listening() const { return listening_; }
  std::string address() const { return "unix:path=" + path_; }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool listening_ = false;
};

TEST(DesktopPlatformTest, ASocketServedByAnotherProcessThanTheBusNamesIsRefused) {
  ListeningSocket socket;
  ASSERT_TRUE(socket.listening());
  const int32_t self = static_cast<int32_t>(::getpid());
  struct Case {
    const char* what;
    std::string address;
    int32_t pid;  // the process the bus names for the application
    bool opened;
  };
  const Case cases[] = {
      {"served by the process the bus names", socket.address(), self, true},
      {"served by another process", socket.address(), self + 1, false},
      {"not a local socket", "tcp:host=127.0.0.1,port=9", self, false},
      {"nobody listening", socket.address() + "-none", self, false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto link = DBusLink::openPeer(c.address, c.pid, &error);
    EXPECT_EQ(link != nullptr, c.opened) << c.what << ": " << error;
  }

  // The backend's own opener: an application whose offered socket is served
  // by this process, not by the application's, is read over the bus.
  Desktop d;
  ASSERT_NE(d.bus->apps[":1.7"].pid, self);
  d.bus->apps[":1.7"].directAddress = socket.address();
  d.platform->runningApplications();
  AXNodePtr snapshot = takeSnapshot(*d.platform, d.at({0, 1}), kPageReadMode);
  ASSERT_TRUE(snapshot->isComplete);
  EXPECT_EQ(activeSpeakers(*snapshot), std::set<std::string>{"Alice Example"});
  EXPECT_EQ(d.platform->counters().directCalls, 0u);
  EXPECT_EQ(d.called("GetApplicationBusAddress"), 1);
  EXPECT_GT(d.called("GetAttributes"), 0);
}

TEST(DesktopPlatformTest, WithinOneReadingTheObjectListServesEveryStep) {
  Desktop d;
  d.bus->apps[":1.7"].objectList = true;
  d.platform->runningApplications();
  const AXElement page = d.at({0, 1});
  const AXElement tab = d.at({0, 0, 1});
  auto lists = [&] { return d.called("GetItems"); };
  // A poll's steps: the page, then the browser's own interface around it.
  auto steps = [&](AXPlatform& ax) {
    const auto trips = d.platform->counters().roundTrips;
    const auto listed = lists();
    AXNodePtr snapshot = meetPageSnapshot(ax, page);
    EXPECT_TRUE(snapshot->isComplete);
    auto areas = findWebAreas(ax, elementsAttribute(ax, d.app(), "AXWindows"), false);
    EXPECT_EQ(areas, std::vector<AXElement>{page});
    EXPECT_EQ(browserWindow(ax, tab), d.at({0}));
    EXPECT_EQ(elementAttribute(ax, page, "AXWindow"), d.at({0}));
    EXPECT_EQ(stringAttribute(ax, tab, "AXTitle"), "Meet - abc-defg-hij");
    return std::make_pair(d.platform->counters().roundTrips - trips, lists() - listed);
  };
  d.loop->advance(1.0);
  const auto alone = steps(*d.platform);
  d.loop->advance(1.0);
  std::pair<uint64_t, long> shared;
  {
    PollPlatform poll(*d.platform);
    shared = steps(poll);
    // One moment: what was read holds for the rest of the reading, what the
    // list did not carry too (a window's frame, asked once).
    const AXElement window = d.at({0});
    const auto before = d.platform->counters().roundTrips;
    const AXReadResult frame = poll.copyAttribute(window, "AXFrame");
    EXPECT_EQ(poll.copyAttribute(window, "AXFrame").value, frame.value);
    EXPECT_EQ(d.platform->counters().roundTrips - before, 1u);
    d.find("/12").name = "Meet - renamed";
    EXPECT_EQ(stringAttribute(poll, tab, "AXTitle"), "Meet - abc-defg-hij");
    // An action changes what the reading saw: asked afresh after it.
    poll.performAction(tab, "AXPress");
    EXPECT_EQ(stringAttribute(poll, tab, "AXTitle"), "Meet - renamed");
    d.find("/12").name = "Meet - abc-defg-hij";
  }
  EXPECT_EQ(shared.second, 1) << "the list is read once per reading";
  EXPECT_LT(shared.first, alone.first);
  // The next reading asks again and sees a change.
  d.find("/12").name = "Meet - renamed again";
  d.loop->advance(1.0);
  PollPlatform next(*d.platform);
  EXPECT_EQ(stringAttribute(next, tab, "AXTitle"), "Meet - renamed again");
}

// The messages of a call page changing under a Meet watcher, with timestamps
// taken out; `shared` switches the reading's shared object list.
std::vector<std::string> watchedMessages(bool shared, uint64_t* lists, uint64_t* trips) {
  Desktop d;
  d.bus->apps[":1.7"].objectList = true;
  d.platform->setSharedReadings(shared);
  d.platform->runningApplications();
  setTrustTest([](bool) { return true; });
  setWallClock([loop = d.loop] { return loop->wallSeconds(); });
  std::vector<std::string> sent;
  auto watcher = std::make_shared<MeetAxWatcher>(
      RunningApplication{"org.chromium.Chromium", 4242}, d.platform, d.loop,
      [&](const BridgeMessage& m) {
        static const std::regex kMillis("[0-9]{10,}");
        sent.push_back(std::regex_replace(encodeJson(m).value_or("?"), kMillis, "T"));
      });
  const uint64_t tripsBefore = d.platform->counters().roundTrips;
  auto polls = [&](int n) {
    for (int i = 0; i < n; ++i) {
      d.loop->advance(0.6);  // every step of a poll is due
      watcher->poll(false);
    }
  };
  polls(3);
  // Bob joins and speaks; Alice falls silent.
  d.find("/24") =
      object(ATSPI_ROLE_SECTION, "/20", "", {{"tag", "div"}, {"class", "dkjMxf kssMZb"}}, {"/25"});
  d.find("/25") = object(ATSPI_ROLE_STATIC, "/24", "Bob Example");
  d.find("/20").children.push_back("/24");
  d.find("/21").attributes["class"] = "dkjMxf";
  polls(4);
  watcher->stop();
  *lists = static_cast<uint64_t>(d.called("GetItems"));
  *trips = d.platform->counters().roundTrips - tripsBefore;
  setTrustTest([](bool) { return false; });
  setWallClock([] {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
  });
  return sent;
}

TEST(DesktopPlatformTest, AWatcherSendsTheSameMessagesWhenItsPollsShareOneReading) {
  uint64_t sharedLists = 0, sharedTrips = 0, aloneLists = 0, aloneTrips = 0;
  const auto shared = watchedMessages(true, &sharedLists, &sharedTrips);
  const auto alone = watchedMessages(false, &aloneLists, &aloneTrips);
  EXPECT_EQ(shared, alone);
  const bool bobJoined = std::any_of(shared.begin(), shared.end(), [](const std::string& m) {
    return m.find("participant_joined") != std::string::npos &&
           m.find("Bob Example") != std::string::npos;
  });
  EXPECT_TRUE(bobJoined) << ::testing::PrintToString(shared);
  EXPECT_LE(sharedLists, 7u) << "one list per poll at most";
  EXPECT_LT(sharedLists, aloneLists);
  EXPECT_LT(sharedTrips, aloneTrips);
}

TEST(DesktopPlatformTest, ALongCallOnAChangingPageKeepsMemoryBounded) {
  Desktop d;
  d.bus->apps[":1.7"].objectList = true;
  d.platform->start();
  const AXElement page = d.at({0, 1});
  const AXElement firstTile = d.at({0, 1, 0});
  // Every poll, 5 s apart, the page shows ten new tiles (new objects), as
  // a call's page does when people come, go and move.
  auto newTiles = [&](int poll) {
    auto& objects = d.bus->apps[":1.7"].objects;
    for (const std::string& old : objects["/20"].children) {
      if (old != "/22") {
        for (const std::string& child : objects[old].children) {
          objects.erase(child);
        }
        objects.erase(old);
      }
    }
    objects["/20"].children = {"/22"};
    for (int k = 0; k < 10; ++k) {
      const std::string tile = "/p" + std::to_string(poll) + "_" + std::to_string(k);
      objects[tile] = object(ATSPI_ROLE_SECTION, "/20", "", {{"tag", "div"}, {"class", "dkjMxf"}},
                             {tile + "/name"});
      objects[tile + "/name"] = object(ATSPI_ROLE_STATIC, tile, "Person " + std::to_string(k));
      objects["/20"].children.push_back(tile);
    }
  };
  const int kPolls = 400;  // 2,000 s
  uint64_t most = 0, mostFacts = 0, atHalf = 0;
  for (int poll = 0; poll < kPolls; ++poll) {
    newTiles(poll);
    d.loop->advance(5.0);
    PollPlatform reading(*d.platform);
    AXNodePtr snapshot = meetPageSnapshot(reading, page);
    ASSERT_TRUE(snapshot->isComplete) << poll;
    ASSERT_EQ(meetParticipantNames(*snapshot).size(), 10u) << poll;
    most = std::max(most, d.platform->counters().elements);
    mostFacts = std::max(mostFacts, d.platform->counters().cachedFacts);
    if (poll == kPolls / 2) {
      atHalf = d.platform->counters().elements;
    }
  }
  // Elements of the last 10-11 minutes stay (~130 polls of 20); all of them
  // would be 8,000.
  EXPECT_LE(most, 3200u);
  EXPECT_LE(d.platform->counters().elements, atHalf + 40) << "no growth in the second half";
  EXPECT_LE(mostFacts, 600u);
  // The page, read all along, is the same element; a forgotten one reads as
  // gone, and its path showing again is a new element, never the old token.
  EXPECT_EQ(d.at({0, 1}), page);
  EXPECT_EQ(d.platform->copyAttribute(firstTile, "AXRole").error, ax_error::invalidElement);
  d.bus->apps[":1.7"].objects["/21"] = object(ATSPI_ROLE_SECTION, "/20");
  d.bus->apps[":1.7"].objects["/20"].children.insert(
      d.bus->apps[":1.7"].objects["/20"].children.begin(), "/21");
  d.loop->advance(1.0);
  const AXElement again = d.at({0, 1, 0});
  EXPECT_NE(again, firstTile);
  EXPECT_EQ(stringAttribute(*d.platform, again, "AXRole"), "AXGroup");
  EXPECT_EQ(d.platform->copyAttribute(firstTile, "AXRole").error, ax_error::invalidElement);
}

TEST(DesktopPlatformTest, FailuresGiveThePlatformsErrorCodesAndIncompleteSnapshots) {
  {
    Desktop d;  // an element that went away
    d.platform->runningApplications();
    AXElement leave = d.at({0, 1, 1});
    d.bus->apps[":1.7"].objects.erase("/22");
    d.loop->advance(1.0);  // a later reading (one reading sees one moment)
    EXPECT_EQ(d.platform->copyAttribute(leave, "AXRole").error, ax_error::invalidElement);
    EXPECT_EQ(d.platform->copyAttribute(leave, "AXWindow").error, ax_error::invalidElement);
  }
  {
    Desktop d;  // the application quits
    d.platform->runningApplications();
    AXElement page = d.at({0, 1});
    d.bus->apps[":1.7"].quit = true;
    d.loop->advance(1.0);
    EXPECT_EQ(d.platform->copyAttribute(page, "AXURL").error, ax_error::invalidElement);
    EXPECT_EQ(d.platform->copyAttribute(d.app(), "AXWindows").error, ax_error::invalidElement);
    EXPECT_EQ(d.platform->setAttribute(d.app(), "AXManualAccessibility", AXValue(1.0)),
              ax_error::invalidElement);
    EXPECT_FALSE(takeSnapshot(*d.platform, page, kPageReadMode)->isComplete);
  }
  {
    Desktop d;  // the bus goes away mid-reading
    d.platform->runningApplications();
    AXElement page = d.at({0, 1});
    d.bus->disconnected = true;
    EXPECT_EQ(d.platform->copyAttribute(page, "AXRole").error, ax_error::cannotComplete);
    EXPECT_FALSE(d.platform->isProcessTrusted(false));
    EXPECT_FALSE(takeSnapshot(*d.platform, page, kPageReadMode)->isComplete);
  }
  {
    Desktop d;  // one element hangs; the rest of its page cannot vouch for it
    d.platform->runningApplications();
    AXElement page = d.at({0, 1});
    d.bus->hungPaths.insert("/23");
    EXPECT_FALSE(takeSnapshot(*d.platform, page, kPageReadMode)->isComplete);
    EXPECT_EQ(d.platform->copyAttribute(d.at({0, 1, 0, 0}), "AXValue").error,
              ax_error::cannotComplete);
  }
  {
    Desktop d;  // an answer of the wrong shape
    d.platform->runningApplications();
    AXElement leave = d.at({0, 1, 1});
    d.find("/22").roleAsText = true;
    d.loop->advance(1.0);
    EXPECT_EQ(d.platform->copyAttribute(leave, "AXRole").error, ax_error::failure);
  }
  {
    Desktop d;  // an application that is not on the bus
    EXPECT_EQ(d.platform->copyAttribute(d.platform->applicationElement(777), "AXRole").error,
              ax_error::invalidElement);
    EXPECT_EQ(d.platform->processId(d.platform->applicationElement(777)), std::nullopt);
  }
}

}  // namespace
}  // namespace rostrel
