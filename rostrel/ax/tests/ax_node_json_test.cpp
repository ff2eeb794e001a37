#include "rostrel/ax/ax_node_json.h"

#include <gtest/gtest.h>

namespace rostrel {
namespace {

TEST(AXNodeJsonTest, ReadsEveryFieldAndWritesItBack) {
  const char* text = R"j({"role":"AXGroup","roleDescription":"group","help":"h","title":"t",
      "description":"d","value":"v","selected":true,"customDescriptions":["c"],
      "classes":["dkjMxf","kssMZb"],"identifier":"id","elementIdentity":7,
      "frame":{"x":1,"y":2.5,"width":3,"height":4},"isComplete":false,
      "children":[{"role":"AXStaticText","value":"Ada"}]})j";
  std::string error;
  auto node = axNodeFromJsonText(text, &error);
  ASSERT_TRUE(node) << error;
  EXPECT_EQ(node->role, "AXGroup");
  EXPECT_EQ(node->selected, true);
  EXPECT_EQ(node->classes, (std::vector<std::string>{"dkjMxf", "kssMZb"}));
  EXPECT_EQ(node->frame, (AXRect{1, 2.5, 3, 4}));
  EXPECT_EQ(node->elementIdentity, AXElement{7});
  EXPECT_FALSE(node->isComplete);
  ASSERT_EQ(node->children.size(), 1u);
  EXPECT_TRUE(node->children[0].isComplete);
  EXPECT_EQ(node->children[0].value, "Ada");
  EXPECT_EQ(axNodeFromJson(axNodeToJson(*node)), node);
}

TEST(AXNodeJsonTest, RefusesMalformedFixtures) {
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "not JSON"},
      {"[]", "a node must be an object"},
      {R"({"role":"AXGroup","titel":"x"})", "unknown key titel"},
      {R"({"role":3})", "role must be a string"},
      {R"({"classes":"dkjMxf"})", "classes must be an array"},
      {R"({"frame":{"x":1,"y":2,"width":3}})", "frame needs height"},
      {R"({"children":[{"role":"AXGroup"},{"value":false}]})", "/1: value must be a string"},
      {R"({"elementIdentity":-1})", "elementIdentity must be a positive integer"},
  };
  for (const auto& [text, reason] : cases) {
    std::string error;
    EXPECT_FALSE(axNodeFromJsonText(text, &error)) << text;
    EXPECT_NE(error.find(reason), std::string::npos) << text << " gave " << error;
  }
}

}  // namespace
}  // namespace rostrel
