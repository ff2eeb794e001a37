// The bounded walks over browser trees, on small integer-keyed trees.
#include "rostrel/meet/browser_walks.h"

#include <gtest/gtest.h>

#include <map>

namespace rostrel {
namespace {

// A tree of integer elements with roles; reads are counted per element.
struct TestTree {
  std::map<int, std::string> roles;
  std::map<int, std::vector<int>> children;
  std::map<int, int> roleReads;
  double clock = 0;
  double tickPerRead = 0;  // virtual time spent by each role read

  std::vector<int> webAreas(const std::vector<int>& roots, int maximumNodes, bool fallback) {
    return findWebAreas(
        roots, maximumNodes, fallback,
        [this](int e) -> std::optional<std::string> {
          ++roleReads[e];
          clock += tickPerRead;
          auto it = roles.find(e);
          return it == roles.end() ? std::nullopt : std::optional(it->second);
        },
        [this](int e) { return children[e]; }, [this] { return clock; });
  }
};

TEST(FindWebAreas, CycleYieldsTheWebAreaOnceAndReadsEachElementOnce) {
  TestTree tree;
  tree.roles = {{1, "AXWindow"}, {2, "AXGroup"}, {3, "AXWebArea"}, {4, "AXGroup"}};
  tree.children = {{1, {2, 4}}, {2, {3, 1}}, {4, {2, 3}}};
  EXPECT_EQ(tree.webAreas({1}, 2048, false), std::vector<int>{3});
  for (auto [element, reads] : tree.roleReads) {
    EXPECT_EQ(reads, 1) << "element " << element;
  }
}

TEST(FindWebAreas, LimitsAndFallback) {
  struct Case {
    const char* name;
    int maximumNodes;
    double tickPerRead;
    bool fallback;
    bool withWebArea;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"found, no fallback needed", 2048, 0, true, true, {3}},
      {"nothing found, fallback gives the root", 2048, 0, true, false, {1}},
      {"nothing found, no fallback", 2048, 0, false, false, {}},
      {"node limit exceeded with fallback", 2, 0, true, true, {}},
      {"node limit exceeded without web area", 2, 0, true, false, {}},
      {"exactly at the node limit", 3, 0, false, true, {3}},
      {"deadline passed with fallback", 2048, 0.2, true, true, {}},
      {"deadline passed without web area", 2048, 0.2, true, false, {}},
      {"within the deadline", 2048, 0.1, false, true, {3}},
  };
  for (const Case& c : cases) {
    TestTree tree;
    tree.roles = {{1, "AXWindow"}, {2, "AXGroup"}, {3, c.withWebArea ? "AXWebArea" : "AXGroup"}};
    tree.children = {{1, {2}}, {2, {3}}};
    tree.tickPerRead = c.tickPerRead;
    EXPECT_EQ(tree.webAreas({1}, c.maximumNodes, c.fallback), c.expected) << c.name;
  }
}

TEST(FindWebAreas, UnreadableRoleStillDescendsAndWebAreasAreNotDescended) {
  TestTree tree;
  tree.roles = {{1, "AXWindow"}, {3, "AXWebArea"}, {5, "AXWebArea"}};
  tree.children = {{1, {2, 5}}, {2, {3}}, {3, {4}}, {4, {}}};
  tree.roles[4] = "AXWebArea";  // inside a web area: never reached
  EXPECT_EQ(tree.webAreas({1}, 2048, false), (std::vector<int>{3, 5}));
  EXPECT_EQ(tree.roleReads.count(4), 0u);
}

using Node = BrowserTabNode<int>;
using Entries = std::vector<BrowserTabEntry<int>>;

// A browser window: 1 → toolbar 2 → tab group 3 → tabs 4, 5; web area 6.
std::map<int, std::optional<Node>> stripWorld() {
  return {
      {1, Node{"AXWindow", "Window", false, {2, 6}}},
      {2, Node{"AXGroup", "", false, {3}}},
      {3, Node{"AXTabGroup", "", false, {4, 5}}},
      {4, Node{"AXRadioButton", "Meet - abc-defg-hij", false, {}}},
      {5, Node{"AXTab", "Inbox", false, {}}},
      {6, Node{"AXWebArea", "", false, {}}},
  };
}

std::optional<Entries> readStrip(const std::map<int, std::optional<Node>>& world,
                                 const std::vector<int>& windows,
                                 double tickPerRead = 0) {
  double clock = 0;
  return browserTabs(
      windows,
      [&](int e) -> std::optional<Node> {
        clock += tickPerRead;
        auto it = world.find(e);
        return it == world.end() ? std::nullopt : it->second;
      },
      [&] { return clock; });
}

TEST(BrowserTabStrip, ReadsEveryTabOfTheStrip) {
  EXPECT_EQ(readStrip(stripWorld(), {1}), (Entries{{4, "Meet - abc-defg-hij"}, {5, "Inbox"}}));
}

TEST(BrowserTabStrip, AnyUnreadablePartMakesTheCensusAbsent) {
  struct Case {
    const char* name;
    int element;
    std::optional<Node> replacement;
  };
  const std::vector<Case> cases = {
      {"collapsed tab group", 3, Node{"AXTabGroup", "", true, {4, 5}}},
      {"collapsed group above the strip", 2, Node{"AXGroup", "", true, {3}}},
      {"tab with an empty title", 5, Node{"AXTab", "", false, {}}},
      {"element without a role", 2, std::nullopt},
      {"window without tabs", 3, Node{"AXGroup", "", false, {}}},
  };
  for (const Case& c : cases) {
    auto world = stripWorld();
    world[c.element] = c.replacement;
    EXPECT_EQ(readStrip(world, {1}), std::nullopt) << c.name;
  }
}

TEST(BrowserTabStrip, TabsOutsideATabGroupAreNotTabsAndWebAreasAreNotDescended) {
  auto world = stripWorld();
  world[2] = Node{"AXGroup", "", false, {3, 7}};
  world[7] = Node{"AXRadioButton", "", false, {}};  // a toolbar toggle, not a tab
  world[6] = Node{"AXWebArea", "", false, {8}};
  world[8] = Node{"AXTabGroup", "", false, {9}};  // page content: never read
  world[9] = Node{"AXTab", "", false, {}};
  EXPECT_EQ(readStrip(world, {1}), (Entries{{4, "Meet - abc-defg-hij"}, {5, "Inbox"}}));
}

TEST(BrowserTabStrip, EveryWindowMustContributeAndTheLimitsHold) {
  auto world = stripWorld();
  world[10] = Node{"AXWindow", "Empty", false, {11}};
  world[11] = Node{"AXGroup", "", false, {}};
  EXPECT_EQ(readStrip(world, {1, 10}), std::nullopt) << "second window has no tab";

  // A second window sharing the first one's strip adds nothing of its own.
  world[10] = Node{"AXWindow", "Shared", false, {3}};
  EXPECT_EQ(readStrip(world, {1, 10}), std::nullopt) << "shared strip counts once";

  EXPECT_EQ(readStrip(stripWorld(), {1}, 0.2), std::nullopt) << "0.5 s passed";
  EXPECT_TRUE(readStrip(stripWorld(), {1}, 0.05).has_value()) << "within 0.5 s";

  // A chain deeper than 100 levels.
  std::map<int, std::optional<Node>> deep;
  for (int i = 0; i <= 101; ++i) {
    deep[100 + i] = Node{"AXGroup", "", false, {101 + i}};
  }
  deep[202] = Node{"AXTabGroup", "", false, {203}};
  deep[203] = Node{"AXTab", "Deep", false, {}};
  EXPECT_EQ(readStrip(deep, {100}), std::nullopt) << "depth limit";
}

TEST(CompleteBrowserWindows, JoinsWindowsToNativeNumbers) {
  using Numbers = std::map<int, std::optional<int64_t>>;
  struct Case {
    const char* name;
    std::vector<int> windows;
    Numbers numbers;
    std::set<int64_t> native;
    std::set<int64_t> onscreen;
    std::optional<int> retained;
    std::optional<int64_t> retainedNumber;
    std::optional<std::vector<int>> expected;
  };
  const std::vector<Case> cases = {
      {"ordered by number", {1, 2}, {{1, 20}, {2, 10}}, {10, 20}, {10, 20}, {}, {}, {{2, 1}}},
      {"window without number", {1, 2}, {{1, 20}, {2, {}}}, {10, 20}, {20}, {}, {}, {}},
      {"number not listed", {1}, {{1, 30}}, {10, 20}, {}, {}, {}, {}},
      {"two windows, one number", {1, 2}, {{1, 10}, {2, 10}}, {10}, {10}, {}, {}, {}},
      {"on-screen window unmatched", {1}, {{1, 10}}, {10, 20}, {10, 20}, {}, {}, {}},
      {"off-screen window unmatched is fine", {1}, {{1, 10}}, {10, 20}, {10}, {}, {}, {{1}}},
      {"retained minimised window completes",
       {1},
       {{1, 10}, {3, 20}},
       {10, 20},
       {10, 20},
       3,
       20,
       {{1, 3}}},
      {"retained window with another number",
       {1},
       {{1, 10}, {3, 30}},
       {10, 20},
       {10, 20},
       3,
       20,
       {}},
      {"retained number without window", {1}, {{1, 10}}, {10, 20}, {10}, {}, 20, {}},
      {"retained number already listed",
       {1, 3},
       {{1, 10}, {3, 20}},
       {10, 20},
       {10, 20},
       3,
       20,
       {{1, 3}}},
      {"retained number closed (not native)", {1}, {{1, 10}}, {10}, {10}, 3, 20, {{1}}},
  };
  for (const Case& c : cases) {
    auto result = completeBrowserWindows(c.windows, c.native, c.onscreen, c.retained,
                                         c.retainedNumber, [&](int w) -> std::optional<int64_t> {
                                           auto it = c.numbers.find(w);
                                           return it == c.numbers.end() ? std::nullopt : it->second;
                                         });
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace rostrel
