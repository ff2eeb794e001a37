// The visited set of a snapshot, checked against the standard set on the
// token patterns the platforms hand out.
#include "rostrel/ax/ax_element_set.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace rostrel {
namespace {

TEST(AXElementSetTest, AnswersLikeAStandardSetWhileGrowing) {
  std::vector<uint64_t> tokens;
  for (uint64_t i = 1; i <= 3000; ++i) {
    tokens.push_back(i);                          // consecutive, as the simulated world counts
    tokens.push_back(i << 20);                    // spread by a power of two
    tokens.push_back((uint64_t{1} << 62) | i);    // high bits shared
    tokens.push_back(i * 0x9E3779B97F4A7C15ull);  // the hash multiplier's own multiples
  }
  uint64_t state = 12345;  // a fixed sequence of repeats mixed in
  for (int i = 0; i < 4000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    tokens.push_back(tokens[(state >> 33) % tokens.size()]);
  }
  AXElementSet set;
  std::unordered_set<uint64_t> expected;
  for (uint64_t token : tokens) {
    bool wasThere = expected.contains(token);
    ASSERT_EQ(set.contains(AXElement{token}), wasThere) << token;
    ASSERT_EQ(set.insert(AXElement{token}), !wasThere) << token;
    expected.insert(token);
    ASSERT_TRUE(set.contains(AXElement{token})) << token;
    ASSERT_EQ(set.size(), expected.size());
  }
  for (uint64_t absent :
       {uint64_t{3001}, uint64_t{3001} << 20, (uint64_t{1} << 62) | 3001, ~uint64_t{0}}) {
    EXPECT_FALSE(set.contains(AXElement{absent})) << absent;
  }
}

TEST(AXElementSetTest, EmptySetAndTokenZero) {
  AXElementSet set;
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(AXElement{0}));
  EXPECT_FALSE(set.contains(AXElement{7}));
  EXPECT_TRUE(set.insert(AXElement{0}));
  EXPECT_FALSE(set.insert(AXElement{0}));
  EXPECT_TRUE(set.contains(AXElement{0}));
  EXPECT_FALSE(set.contains(AXElement{7})) << "token 0 marks free slots inside, not members";
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.insert(AXElement{7}));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_FALSE(set.empty());
}

}  // namespace
}  // namespace rostrel
