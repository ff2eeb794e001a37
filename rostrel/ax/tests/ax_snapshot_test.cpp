// The snapshot reader on hand-written worlds in virtual time.
#include "rostrel/ax/ax_snapshot.h"

#include <gtest/gtest.h>

#include "rostrel/platform/simulated_world.h"
#include "rostrel/platform/virtual_run_loop.h"

namespace rostrel {
namespace {

struct Fixture {
  std::shared_ptr<VirtualRunLoop> loop = std::make_shared<VirtualRunLoop>(100.0);
  std::shared_ptr<SimulatedWorld> world;

  explicit Fixture(const std::string& windows, const std::string& extra = "") {
    world = SimulatedWorld::fromJson(
        loop, R"({"version": 1, )" + extra +
                  R"( "apps": [{"pid": 7, "bundleId": "b", "windows": [)" + windows + "]}]}");
  }
  AXNodePtr snapshot(const std::string& id, AXReadMode mode = kPageReadMode) {
    return takeSnapshot(*world, world->element(id), mode);
  }
};

TEST(AXSnapshotBudgetTest, AdmissionRules) {
  AXElement a{1}, b{2};
  {
    AXSnapshotBudget budget(0);
    EXPECT_TRUE(budget.enter(a, 0, 0, false));
    EXPECT_FALSE(budget.enter(a, 0, 0, false)) << "a repeat is refused";
    EXPECT_FALSE(budget.isComplete) << "and spoils the budget";
    EXPECT_FALSE(budget.enter(b, 0, 0, false)) << "nothing is admitted afterwards";
  }
  {
    AXSnapshotBudget budget(0);
    EXPECT_TRUE(budget.enter(a, 0, 0, true));
    EXPECT_FALSE(budget.enter(a, 0, 0, true));
    EXPECT_TRUE(budget.isComplete) << "a skipped repeat is harmless";
    EXPECT_TRUE(budget.enter(b, 0, 0, true));
  }
  struct Case {
    const char* name;
    int maximumNodes, maximumDepth;
    double deadline;
    int depth;
    double now;
    bool admitted;
  };
  const Case cases[] = {
      {"second element over a one-node limit", 1, 100, 10, 0, 0, false},
      {"depth 1 under a depth limit of 0", 10, 0, 10, 1, 0, false},
      {"depth equal to the limit", 10, 1, 10, 1, 0, true},
      {"before the deadline", 10, 100, 10.0, 0, 9.0, true},
      {"at the deadline", 10, 100, 10.0, 0, 10.0, false},
  };
  for (const auto& c : cases) {
    AXSnapshotBudget budget(0);
    budget.maximumNodes = c.maximumNodes;
    budget.maximumDepth = c.maximumDepth;
    budget.deadline = c.deadline;
    if (c.maximumNodes == 1) {
      ASSERT_TRUE(budget.enter(a, 0, 0, false));
    }
    EXPECT_EQ(budget.enter(b, c.depth, c.now, false), c.admitted) << c.name;
    EXPECT_EQ(budget.isComplete, c.admitted) << c.name;
  }
  EXPECT_EQ(AXSnapshotBudget(5).deadline, 7.0);
  EXPECT_EQ(AXSnapshotBudget(5).maximumNodes, 10000);
  EXPECT_EQ(AXSnapshotBudget(5).maximumDepth, 100);
}

TEST(AXSnapshotTest, FillsFieldsFromTypedAttributes) {
  Fixture f(R"({"id": "w", "role": "AXWindow", "title": "Call", "frame": [1, 2, 30, 40],
    "children": [
      {"id": "text", "role": "AXStaticText", "value": "Alice", "classes": "  tile   speaking ",
       "domIdentifier": "dom-1", "identifier": "native-1", "description": "d"},
      {"id": "toggle", "role": "AXCheckBox", "value": 1, "classes": ["a", "b c"], "identifier": "n2",
       "attributes": {"AXFrame": {"geometry": {"type": 1, "values": [5, 6]}}}},
      {"id": "off", "role": "AXCheckBox", "value": false, "help": "h", "attributes": {"AXRoleDescription": "box"}}
    ]})");
  auto root = f.snapshot("w");
  ASSERT_TRUE(root->isComplete);
  EXPECT_EQ(root->role, "AXWindow");
  EXPECT_EQ(root->title, "Call");
  EXPECT_EQ(root->frame, (AXRect{1, 2, 30, 40}));
  EXPECT_EQ(root->elementIdentity, f.world->element("w"));
  ASSERT_EQ(root->children.size(), 3u);
  const AXNode& text = root->children[0];
  EXPECT_EQ(text.value, "Alice");
  EXPECT_EQ(text.selected, std::nullopt);
  EXPECT_EQ(text.classes, (std::vector<std::string>{"tile", "speaking"}));
  EXPECT_EQ(text.identifier, "dom-1") << "the page identifier wins";
  EXPECT_EQ(text.description, "d");
  const AXNode& toggle = root->children[1];
  EXPECT_EQ(toggle.selected, true);
  EXPECT_EQ(toggle.value, std::nullopt);
  EXPECT_EQ(toggle.classes, (std::vector<std::string>{"a", "b c"})) << "arrays are kept as is";
  EXPECT_EQ(toggle.identifier, std::nullopt) << "ordinary mode does not read AXIdentifier";
  EXPECT_EQ(toggle.frame, std::nullopt) << "only a rectangle is a frame";
  EXPECT_EQ(root->children[2].selected, false);
  EXPECT_EQ(root->children[2].help, std::nullopt) << "ordinary mode reads no help";

  AXReadMode native{true, false, false};
  auto nativeRoot = f.snapshot("w", native);
  EXPECT_EQ(nativeRoot->children[1].identifier, "n2");
  EXPECT_EQ(nativeRoot->children[2].help, "h");
  EXPECT_EQ(nativeRoot->children[2].roleDescription, "box");
}

TEST(AXSnapshotTest, ReadsEachModesAttributesInOrderOncePerElement) {
  Fixture f(R"({"id": "w", "role": "AXWindow"})");
  const std::vector<std::string_view> ordinary = {"AXRole",  "AXTitle",        "AXDescription",
                                                  "AXValue", "AXDOMClassList", "AXDOMIdentifier",
                                                  "AXFrame", "AXChildren"};
  EXPECT_EQ(snapshotAttributes(kPageReadMode), ordinary);
  auto native = ordinary;
  native.insert(native.end(), {"AXIdentifier", "AXRoleDescription", "AXHelp"});
  EXPECT_EQ(snapshotAttributes({true, false, false}), native);
  EXPECT_EQ(snapshotAttributes(kZoomWindowReadMode),
            (std::vector<std::string_view>{
                "AXRole", "AXIdentifier", "AXTitle", "AXDescription", "AXValue", "AXDOMClassList",
                "AXDOMIdentifier", "AXFrame", "AXChildren", "AXRoleDescription", "AXHelp"}));
  for (AXReadMode mode : {kPageReadMode, AXReadMode{true, false, false}, kZoomWindowReadMode}) {
    f.world->resetCounters();
    f.snapshot("w", mode);
    EXPECT_EQ(f.world->counters().reads, snapshotAttributes(mode).size());
  }
}

// Wide and nested: every node must hold its own element's values, in order,
// and nothing one element read may show up in another.
TEST(AXSnapshotTest, WideTreesKeepEveryNodesOwnValuesInOrder) {
  std::string groups;
  for (int g = 0; g < 12; ++g) {
    std::string leaves;
    for (int l = 0; l < 40; ++l) {
      leaves += std::string(l ? "," : "") + R"({"id": "l)" + std::to_string(g) + "-" +
                std::to_string(l) + R"(", "role": "AXStaticText", "value": "name )" +
                std::to_string(g * 100 + l) + R"(", "classes": "c)" + std::to_string(l) + " x\"}";
    }
    groups += std::string(g ? "," : "") + R"({"id": "g)" + std::to_string(g) +
              R"(", "role": "AXGroup", "title": "group", "description": "d", "identifier": "n",
                "domIdentifier": "dom", "help": "h", "frame": [1, 2, 3, 4], "children": [)" +
              leaves + "]}";
  }
  Fixture f(R"({"id": "w", "role": "AXWindow", "children": [)" + groups + "]}");
  for (AXReadMode mode : {kPageReadMode, kZoomWindowReadMode}) {
    auto root = f.snapshot("w", mode);
    ASSERT_TRUE(root->isComplete);
    ASSERT_EQ(root->children.size(), 12u);
    for (int g = 0; g < 12; ++g) {
      const AXNode& group = root->children[g];
      EXPECT_EQ(group.elementIdentity, f.world->element("g" + std::to_string(g)));
      EXPECT_EQ(group.identifier, "dom");
      EXPECT_EQ(group.frame, (AXRect{1, 2, 3, 4}));
      ASSERT_EQ(group.children.size(), 40u);
      for (int l = 0; l < 40; ++l) {
        const AXNode& leaf = group.children[l];
        std::string at = std::to_string(g) + "-" + std::to_string(l);
        EXPECT_EQ(leaf.elementIdentity, f.world->element("l" + at)) << at;
        EXPECT_EQ(leaf.value, "name " + std::to_string(g * 100 + l)) << at;
        EXPECT_EQ(leaf.classes, (std::vector<std::string>{"c" + std::to_string(l), "x"})) << at;
        EXPECT_EQ(leaf.title, std::nullopt) << at;
        EXPECT_EQ(leaf.description, std::nullopt) << at;
        EXPECT_EQ(leaf.identifier, std::nullopt) << at;
        EXPECT_EQ(leaf.help, std::nullopt) << at;
        EXPECT_EQ(leaf.frame, std::nullopt) << at;
        EXPECT_TRUE(leaf.children.empty()) << at;
      }
    }
  }
}

TEST(AXSnapshotTest, ClassTextSplitsOnEveryWhiteSpaceCharacterOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> classes;
  };
  const Case cases[] = {
      {"every white-space character", " a\tb\nc\vd\fe\rf  ", {"a", "b", "c", "d", "e", "f"}},
      {"only white space", " \t\r\n ", {}},
      {"empty", "", {}},
      {"one word", "tile", {"tile"}},
      {"many words",
       " a b  c d e f g h i j k ",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
      {"bytes of other characters stay in the word",
       "a\xC2\xA0"
       "b \x1F c",
       {"a\xC2\xA0"
        "b",
        "\x1F", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classListFrom(AXValue(c.text)), c.classes) << c.name;
  }
  EXPECT_EQ(classListFrom(AXValue(std::vector<std::string>{" a ", ""})),
            (std::vector<std::string>{" a ", ""}))
      << "a list of texts is kept as is";
  EXPECT_TRUE(classListFrom(AXValue(1.0)).empty());
}

// Each case: one window whose child is described by `child`; is the snapshot complete?
TEST(AXSnapshotTest, CompletenessRules) {
  struct Case {
    const char* name;
    const char* child;
    bool complete;
  };
  const Case cases[] = {
      {"plain child", R"({"role": "AXGroup"})", true},
      {"no value and unsupported are skipped",
       R"({"role": "AXGroup", "errors": {"AXTitle": -25212, "AXValue": -25205}})", true},
      {"missing role", R"({"title": "x"})", false},
      {"role that is not text", R"({"attributes": {"AXRole": 3}})", false},
      {"generic failure", R"({"role": "AXGroup", "errors": {"AXDescription": -25200}})", false},
      {"element gone", R"({"role": "AXGroup", "errors": {"AXRole": -25202}})", false},
      {"success without a value", R"({"role": "AXGroup", "attributes": {"AXTitle": null}})", false},
  };
  for (const auto& c : cases) {
    Fixture f(std::string(R"({"id": "w", "role": "AXWindow", "children": [)") + c.child + "]}");
    EXPECT_EQ(f.snapshot("w")->isComplete, c.complete) << c.name;
  }
}

TEST(AXSnapshotTest, AFailedAttributeStopsTheElementAndTheWalk) {
  Fixture f(R"({"id": "w", "role": "AXWindow", "children": [
      {"id": "bad", "role": "AXGroup", "title": "t", "errors": {"AXDescription": -25200}},
      {"id": "later", "role": "AXGroup"}]})");
  f.world->resetCounters();
  auto root = f.snapshot("w");
  EXPECT_FALSE(root->isComplete);
  ASSERT_EQ(root->children.size(), 1u) << "no sibling is read after the failure";
  EXPECT_EQ(root->children[0].title, "t");
  EXPECT_FALSE(root->children[0].isComplete);
  EXPECT_EQ(f.world->counters().roundTrips, 2u) << "the root's attributes and its children, "
                                                   "nothing after the failure";
}

TEST(AXSnapshotTest, NodeAndDepthLimitsRefuseAndMarkIncomplete) {
  Fixture f(R"({"id": "w", "role": "AXWindow", "children": [
      {"id": "a", "role": "AXGroup", "children": [{"id": "a1", "role": "AXGroup"}]},
      {"id": "b", "role": "AXGroup"}]})");
  {
    AXSnapshotBudget budget(f.loop->uptimeSeconds());
    budget.maximumNodes = 2;
    auto node = readAXNode(*f.world, f.world->element("w"), budget, 0, kPageReadMode);
    EXPECT_FALSE(node.isComplete);
    ASSERT_EQ(node.children.size(), 1u);
    ASSERT_EQ(node.children[0].children.size(), 1u);
    const AXNode& refused = node.children[0].children[0];
    EXPECT_FALSE(refused.isComplete);
    EXPECT_EQ(refused.role, std::nullopt);
    EXPECT_EQ(refused.elementIdentity, std::nullopt);
  }
  {
    AXSnapshotBudget budget(f.loop->uptimeSeconds());
    budget.maximumDepth = 1;
    auto node = readAXNode(*f.world, f.world->element("w"), budget, 0, kPageReadMode);
    EXPECT_FALSE(node.isComplete);
    EXPECT_EQ(budget.visited.size(), 2u) << "w and a; a1 is too deep, b is never tried";
  }
}

TEST(AXSnapshotTest, CyclesAndRepeatsEndAccordingToTheMode) {
  // "leaf" lists its own ancestor and its sibling again: a cycle and a repeat.
  Fixture f(R"({"id": "w", "role": "AXWindow", "children": [
      {"id": "a", "role": "AXGroup", "children": [
        {"id": "leaf", "role": "AXStaticText", "extraChildren": ["w", "a"]}]},
      {"id": "b", "role": "AXGroup"}]})");
  auto strict = f.snapshot("w");
  EXPECT_FALSE(strict->isComplete) << "a repeated element spoils an ordinary snapshot";
  EXPECT_EQ(strict->children.size(), 1u) << "and ends the walk";

  auto skipping = f.snapshot("w", AXReadMode{true, false, true});
  EXPECT_TRUE(skipping->isComplete) << "repeats are skipped when asked";
  ASSERT_EQ(skipping->children.size(), 2u);
  EXPECT_TRUE(skipping->children[0].children[0].children.empty());
}

TEST(AXSnapshotTest, DeadlineEndsASlowSnapshot) {
  // 0.8 s per round trip: one for the root, one per element with children,
  // so the 2 s budget runs out while the first group's children are read.
  const char* kSlow = R"("readLatency": 0.8,)";
  Fixture f(R"({"id": "w", "role": "AXWindow", "children": [
      {"role": "AXGroup", "children": [{"role": "AXImage"}]},
      {"role": "AXGroup", "children": [{"role": "AXImage"}]},
      {"role": "AXGroup", "children": [{"role": "AXImage"}]}]})",
            kSlow);
  auto root = f.snapshot("w");
  EXPECT_FALSE(root->isComplete);
  EXPECT_LT(root->children.size(), 3u);
  EXPECT_LE(f.loop->uptimeSeconds(), 100.0 + 2.0 + 0.8 + 1e-9) << "stops within one round trip";

  Fixture quick(R"({"id": "w", "role": "AXWindow", "children": [{"role": "AXGroup"}]})", kSlow);
  EXPECT_TRUE(quick.snapshot("w")->isComplete) << "two round trips take 1.6 s";
}

TEST(AXSnapshotTest, ZoomToleratesFailuresOnlyWhereZoomFails) {
  struct Case {
    const char* name;
    const char* child;
    bool complete;
  };
  const Case cases[] = {
      {"toolbar button children",
       R"({"role": "AXButton", "identifier": "ZMMTToolbarContentIdentifierMute",
           "errors": {"AXChildren": -25200}})",
       true},
      {"unknown element identifier", R"({"role": "AXUnknown", "errors": {"AXIdentifier": -25200}})",
       true},
      {"tab group children",
       R"({"role": "AXTabGroup", "identifier": "ZMMTToolbarContentIdentifierMute",
           "errors": {"AXChildren": -25200}})",
       false},
      {"button without identifier", R"({"role": "AXButton", "errors": {"AXChildren": -25200}})",
       false},
      {"toolbar button description",
       R"({"role": "AXButton", "identifier": "ZMMTToolbarContentIdentifierMute",
           "errors": {"AXDescription": -25200}})",
       false},
  };
  for (const auto& c : cases) {
    Fixture f(std::string(R"({"id": "w", "role": "AXWindow", "children": [)") + c.child + "]}");
    EXPECT_EQ(f.snapshot("w", kZoomWindowReadMode)->isComplete, c.complete) << c.name;
    EXPECT_FALSE(f.snapshot("w", AXReadMode{true, false, true})->isComplete)
        << c.name << ": no tolerance outside Zoom mode";
  }
}

TEST(AXSnapshotTest, RosterButtonCustomDescriptions) {
  struct Case {
    const char* name;
    const char* button;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"labels compared lower-cased",
       R"({"role": "AXButton", "domIdentifier": "roster-button", "attributes": {"AXCustomContent":
           {"customContent": [{"label": "Description", "value": "Ann, muted"},
                              {"label": "status", "value": "x"},
                              {"label": "DESCRIPTION", "value": "second"}]}}})",
       {"Ann, muted", "second"}},
      {"at the 4096-byte limit",
       R"({"role": "AXButton", "domIdentifier": "roster-button", "attributes": {"AXCustomContent":
           {"customContent": [{"label": "description", "value": "v"}], "padTo": 4096}}})",
       {"v"}},
      {"over the limit",
       R"({"role": "AXButton", "domIdentifier": "roster-button", "attributes": {"AXCustomContent":
           {"customContent": [{"label": "description", "value": "v"}], "padTo": 4097}}})",
       {}},
      {"not an archive",
       R"({"role": "AXButton", "domIdentifier": "roster-button",
           "attributes": {"AXCustomContent": {"data": "garbage"}}})",
       {}},
      {"another button",
       R"({"role": "AXButton", "domIdentifier": "other", "attributes": {"AXCustomContent":
           {"customContent": [{"label": "description", "value": "v"}]}}})",
       {}},
  };
  for (const auto& c : cases) {
    Fixture f(std::string(R"({"id": "w", "role": "AXWindow", "children": [)") + c.button + "]}");
    auto root = f.snapshot("w");
    ASSERT_EQ(root->children.size(), 1u) << c.name;
    EXPECT_EQ(root->children[0].customDescriptions, c.expected) << c.name;
    EXPECT_TRUE(root->isComplete) << c.name;
  }
}

// Batched reads cost a round trip for the root and one per element with
// children (per page of 128 children), and give exactly the snapshot single
// reads give, errors, limits and repeats included.
TEST(AXSnapshotTest, AboutOneRoundTripPerElementAndTheSameTreeAsSingleReads) {
  std::string wide;
  for (int i = 0; i < 300; ++i) {
    wide += std::string(i ? "," : "") + R"({"role": "AXStaticText", "value": ")" +
            std::to_string(i) + "\"}";
  }
  const std::string nested = R"({"id": "w", "role": "AXWindow", "children": [
      {"role": "AXGroup", "title": "g1", "children": [{"role": "AXImage"}, {"role": "AXImage"}]},
      {"role": "AXGroup", "identifier": "ZMMTToolbarContentIdentifier1", "children": [
        {"role": "AXButton", "value": 1}]},
      {"role": "AXStaticText", "value": "d", "classes": "a  b"}]})";
  struct Case {
    const char* name;
    std::string tree;
    AXReadMode mode;
    uint64_t roundTrips;
  };
  const Case cases[] = {
      {"one element", R"({"id": "w", "role": "AXWindow"})", kPageReadMode, 1},
      {"nested", nested, kPageReadMode, 1 + 3},
      {"nested, Zoom's attributes", nested, kZoomWindowReadMode, 1 + 3},
      {"300 children in pages", R"({"id": "w", "role": "AXWindow", "children": [)" + wide + "]}",
       kPageReadMode, 1 + 3},
      {"repeats skipped", R"({"id": "w", "role": "AXWindow", "children": [
          {"id": "a", "role": "AXGroup", "children": [
            {"id": "leaf", "role": "AXStaticText", "extraChildren": ["w", "a"]}]},
          {"id": "b", "role": "AXGroup"}]})",
       AXReadMode{true, false, true}, 1 + 3},
      {"a repeat refused", R"({"id": "w", "role": "AXWindow", "children": [
          {"id": "a", "role": "AXGroup", "extraChildren": ["a"]}, {"role": "AXGroup"}]})",
       kPageReadMode, 1 + 2},
      {"a failure ends the walk", R"({"id": "w", "role": "AXWindow", "children": [
          {"role": "AXGroup", "errors": {"AXTitle": -25200}, "children": [{"role": "AXImage"}]},
          {"role": "AXGroup", "children": [{"role": "AXImage"}]}]})",
       kPageReadMode, 1 + 1},
      {"a tolerated Zoom failure", R"({"id": "w", "role": "AXWindow", "children": [
          {"role": "AXButton", "identifier": "ZMMTToolbarContentIdentifierMore",
           "errors": {"AXChildren": -25200}}, {"role": "AXGroup"}]})",
       kZoomWindowReadMode, 1 + 1},
  };
  for (const Case& c : cases) {
    Fixture batched(c.tree);
    batched.world->resetCounters();
    AXNodePtr fast = batched.snapshot("w", c.mode);
    EXPECT_EQ(batched.world->counters().roundTrips, c.roundTrips) << c.name;

    Fixture single(c.tree);
    single.world->setBatchedReads(false);
    AXNodePtr slow = single.snapshot("w", c.mode);
    // Both worlds hand out the same tokens, built in the same order.
    EXPECT_EQ(*fast, *slow) << c.name;
    EXPECT_GT(single.world->counters().roundTrips, c.roundTrips) << c.name;
  }
}

// Reports one element with a million children; reads attributes cheaply.
class HugeFamily : public AXPlatform {
 public:
  static constexpr uint64_t kRoot = 1;
  static constexpr size_t kChildren = 1'000'000;
  uint64_t childrenAsked = 0;  // children whose attributes were asked for

  double uptimeSeconds() const override { return 0; }
  AXReadResult copyAttribute(AXElement element, std::string_view name) override {
    if (name == "AXRole") {
      return {0, AXValue(std::string(element.token == kRoot ? "AXWebArea" : "AXGroup"))};
    }
    if (name == "AXChildren" && element.token == kRoot) {
      std::vector<AXElement> children(kChildren);
      for (size_t i = 0; i < kChildren; ++i) {
        children[i] = AXElement{kRoot + 1 + i};
      }
      return {0, AXValue(std::move(children))};
    }
    return {ax_error::noValue, std::nullopt};
  }
  AXChildrenRead copyChildrenAttributes(AXElement parent,
                                        std::span<const std::string_view> names,
                                        size_t first,
                                        size_t maximumCount) override {
    AXChildrenRead read;
    const size_t count =
        parent.token == kRoot && first < kChildren ? std::min(maximumCount, kChildren - first) : 0;
    for (size_t i = first; i < first + count; ++i) {
      AXElement child{kRoot + 1 + i};
      read.add(child, copyAttributes(child, names), names.size());
    }
    childrenAsked += count;
    return read;
  }
  int32_t setAttribute(AXElement, std::string_view, const AXValue&) override { return -1; }
  int32_t performAction(AXElement, std::string_view) override { return -1; }
  AXHitResult elementAtPosition(AXElement, double, double) override { return {}; }
  AXElement applicationElement(int32_t) override { return {}; }
  std::optional<int32_t> processId(AXElement) override { return std::nullopt; }
  std::optional<std::vector<AXCustomContentEntry>> decodeCustomContent(const AXData&) override {
    return std::nullopt;
  }
  std::optional<std::vector<NativeWindowRow>> windowList() override { return std::nullopt; }
  std::vector<RunningApplication> runningApplications() override { return {}; }
  void setWorkspaceObserver(WorkspaceObserver) override {}
  bool isProcessTrusted(bool) override { return true; }
};

size_t reservedNodes(const AXNode& node) {
  size_t total = node.children.capacity();
  for (const AXNode& child : node.children) {
    total += reservedNodes(child);
  }
  return total;
}

// Node storage follows what the budget admits, not what an element reports.
TEST(AXSnapshotTest, MemoryIsBoundedByTheNodeBudgetWhateverTheChildCount) {
  HugeFamily platform;
  AXNodePtr root = takeSnapshot(platform, AXElement{HugeFamily::kRoot}, kPageReadMode);
  EXPECT_FALSE(root->isComplete) << "the budget ran out";
  ASSERT_EQ(root->children.size(), size_t(kSnapshotMaximumNodes)) << "9,999 read, one refused";
  EXPECT_EQ(root->children[kSnapshotMaximumNodes - 2].elementIdentity,
            AXElement{HugeFamily::kRoot + kSnapshotMaximumNodes - 1});
  EXPECT_FALSE(root->children.back().isComplete);
  EXPECT_LE(reservedNodes(*root), 2u * kSnapshotMaximumNodes)
      << "node storage grows with the nodes read";
  EXPECT_LE(platform.childrenAsked, size_t(kSnapshotMaximumNodes) + 128u)
      << "children are asked for a page at a time";
}

TEST(AXSingleAttributeReadTest, TurnEveryProblemIntoAbsence) {
  Fixture f(R"({"id": "e", "role": "AXWebArea", "title": "T", "value": 0,
      "url": "https://meet.google.com/abc-defg-hij",
      "attributes": {"AXDocument": "https://example.com/doc", "AXLinked": {"elements": ["e"]},
                     "AXNothing": null},
      "errors": {"AXHelp": -25200}})");
  AXElement e = f.world->element("e");
  EXPECT_EQ(stringAttribute(*f.world, e, "AXTitle"), "T");
  EXPECT_EQ(stringAttribute(*f.world, e, "AXValue"), std::nullopt) << "a number is not text";
  EXPECT_EQ(stringAttribute(*f.world, e, "AXHelp"), std::nullopt);
  EXPECT_EQ(stringAttribute(*f.world, e, "AXNothing"), std::nullopt);
  EXPECT_EQ(booleanAttribute(*f.world, e, "AXValue"), false);
  EXPECT_EQ(booleanAttribute(*f.world, e, "AXTitle"), std::nullopt);
  EXPECT_EQ(urlStringAttribute(*f.world, e, "AXURL"), "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(urlStringAttribute(*f.world, e, "AXDocument"), "https://example.com/doc");
  EXPECT_EQ(urlStringAttribute(*f.world, e, "AXTitle"), "T");
  EXPECT_EQ(urlStringAttribute(*f.world, e, "AXMissing"), std::nullopt);
  EXPECT_EQ(elementsAttribute(*f.world, e, "AXLinked"), std::vector<AXElement>{e});
  EXPECT_TRUE(elementsAttribute(*f.world, e, "AXTitle").empty());
  EXPECT_TRUE(elementsAttribute(*f.world, AXElement{999999}, "AXChildren").empty());
}

}  // namespace
}  // namespace rostrel
