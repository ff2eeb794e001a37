#include "rostrel/ax/participant_names.h"

#include <gtest/gtest.h>

#include "rostrel/ax/ax_node_json.h"

namespace rostrel {
namespace {

AXNode tree(std::string_view json) {
  std::string error;
  auto node = axNodeFromJsonText(json, &error);
  EXPECT_TRUE(node) << error;
  return node.value_or(AXNode{});
}

std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += piece;
  return text;
}

TEST(ParticipantNamesTest, HashesAndTileIdsDependOnTheLowerCasedNameOnly) {
  const std::pair<std::string, std::string> hashes[] = {
      {"", "45h"},
      {"abc", "3772q3"},
      {"ada lovelace", "34vbn37z2apx2"},
      {"zoë", "2xm14n0"},                       // two UTF-8 bytes for ë
      {std::string(40, 'a'), "1bbi7hfjp90a5"},  // wraps around 64 bits
  };
  for (const auto& [text, hash] : hashes)
    EXPECT_EQ(stableHash(text), hash) << text;

  EXPECT_EQ(tileId("abc"), "meet-ax-3772q3");
  EXPECT_EQ(teamsTileId("abc"), "teams-ax-3772q3");
  EXPECT_EQ(zoomTileId("abc"), "zoom-ax-3772q3");
  EXPECT_EQ(tileId("Ada Lovelace"), tileId("ADA LOVELACE"));
  EXPECT_EQ(tileId("ZOË"), "meet-ax-2xm14n0");
  // The full mapping turns the dotted capital I into i and a combining dot.
  EXPECT_EQ(tileId("\u0130"), "meet-ax-377c69");
  EXPECT_NE(tileId("Ada"), tileId("Ada Lovelace"));
}

TEST(ParticipantNamesTest, NormalisesLabelsIntoNames) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  Ada Lovelace \n", "Ada Lovelace"},
      {"Ada is speaking", "Ada"},
      {"Ada IS SPEAKING", "Ada"},
      {"Ada (You)", "Ada"},
      {"Ada   (you)  ", "Ada"},
      {"Ada\t(YOU)", "Ada"},
      {"Ada (You) is speaking", "Ada"},
      {"Zoë (You) is speaking", "Zoë"},
      {"Zoë\u00a0(you)", "Zoë"},
      {"Ada (You) and Bo", "Ada (You) and Bo"},
      {"Ada is speaking now", "Ada is speaking now"},
      {"Adais speaking", "Adais speaking"},
      {"(You)", std::nullopt},
      {" is speaking", "is speaking"},  // trimmed first, so no suffix remains
      {"   \n ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, expected] : cases)
    EXPECT_EQ(normalizedName(label), expected) << label;
}

TEST(ParticipantNamesTest, RefusesInterfaceTextAsNames) {
  const std::pair<std::string, bool> cases[] = {
      {"Ada Lovelace", true},
      {"  Zoë  ", true},
      {"李小龍", true},
      {"Pinto Beans", true},  // starts with "pin" but not with "pin "
      {"Speaking", false},
      {"  ACTIVE SPEAKER ", false},
      {"Leave call", false},
      {"Turn on captions", false},
      {"Pin Ada", false},
      {"Unpin Ada", false},
      {"Your presentation", false},
      {"Audio settings", false},
      {"In call", false},
      {"Contributors", false},
      {"Network strength", false},
      {"Google Meet", false},
      {"12345", false},
      {"--", false},
      {"", false},
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      // 81 code points, 27 user-perceived characters: e with two accents each
      {repeated("e\u0301\u0301", 27), true},
      {repeated("\u00e9", 81), false},
      {repeated("\U0001F469\u200D\U0001F4BB", 30) + " Ada", true},
      {"one two three four five six seven eight", true},
      {"one two three four five six seven eight nine", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(isPlausibleName(text), expected) << text;
}

TEST(ParticipantNamesTest, CollectsNamesFromSubtrees) {
  struct Case {
    const char* name;
    const char* tree;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"static texts win over an earlier label",
       R"j({"role":"AXGroup","title":"Bo Brown","children":[
            {"role":"AXStaticText","value":"Ada is speaking"},
            {"role":"AXStaticText","value":"Cy (You)"}]})j",
       {"Ada", "Cy"}},
      {"first plausible label in breadth-first order",
       R"j({"role":"AXGroup","description":"More options","children":[
            {"role":"AXGroup","children":[{"role":"AXGroup","title":"Deep Dora"}]},
            {"role":"AXImage","description":"Ada Lovelace"}]})j",
       {"Ada Lovelace"}},
      {"label fields in order title, description, value",
       R"j({"role":"AXGroup","title":"Turn on camera","description":"Bo","value":"Cy"})j",
       {"Bo"}},
      {"only a button carries the name",
       R"j({"role":"AXGroup","children":[{"role":"AXButton","title":"Ada Lovelace"}]})j",
       {}},
      {"ignored roles never name anyone",
       R"j({"children":[{"role":"AXLink","title":"Ada"},{"role":"AXCheckBox","title":"Bo"},
            {"role":"AXTextField","value":"Cy"},{"role":"AXMenuItem","title":"Di"},
            {"role":"AXComboBox","value":"Ed"}]})j",
       {}},
      {"a role-less node may hold the label", R"j({"children":[{"title":"Ada"}]})j", {"Ada"}},
      {"static texts that are interface text are skipped",
       R"j({"role":"AXGroup","children":[
            {"role":"AXStaticText","value":"Speaking"},
            {"role":"AXStaticText","value":"Leave call"},
            {"role":"AXStaticText","value":" "},
            {"role":"AXImage","description":"Bo Brown"}]})j",
       {"Bo Brown"}},
      {"a static text without a value falls back to its title",
       R"j({"role":"AXStaticText","title":"Ada"})j",
       {"Ada"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(tree(c.tree)), c.expected) << c.name;
}

TEST(ParticipantNamesTest, LooksNoDeeperThanTheMaximumDepth) {
  // A chain of groups with a static text at the given depth.
  auto chain = [](int depth) {
    AXNode node;
    node.role = "AXStaticText";
    node.value = "Ada";
    for (int i = 0; i < depth; ++i) {
      AXNode parent;
      parent.role = "AXGroup";
      parent.children.push_back(std::move(node));
      node = std::move(parent);
    }
    return node;
  };
  EXPECT_EQ(names(chain(8)), std::set<std::string>{"Ada"});
  EXPECT_TRUE(names(chain(9)).empty());
  EXPECT_EQ(names(chain(3), 3), std::set<std::string>{"Ada"});
  EXPECT_TRUE(names(chain(3), 2).empty());
}

}  // namespace
}  // namespace rostrel
