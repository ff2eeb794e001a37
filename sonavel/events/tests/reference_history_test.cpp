#include "sonavel/events/reference_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sonavel {
namespace {

// Appending blocks and keeping the newest `keep`, as the event path does,
// holds exactly what a plain vector doing the same holds, through many
// compactions and with block sizes that do not divide the kept length.
TEST(ReferenceHistory, HoldsWhatAPlainVectorHolds) {
  struct Case {
    size_t block, keep;
  };
  for (const Case& c : {Case{480, 16800}, Case{441, 15435}, Case{1000, 700}, Case{7, 50}}) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " keep " << c.keep);
    ReferenceHistory history;
    std::vector<float> plain;
    float next = 0;
    for (size_t round = 0; round < 200; ++round) {
      std::vector<float> block(c.block);
      for (float& x : block) {
        x = next++;
      }
      history.insert(history.end(), block.begin(), block.end());
      plain.insert(plain.end(), block.begin(), block.end());
      if (plain.size() > c.keep) {
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(c.keep));
        plain.erase(plain.begin(), plain.end() - static_cast<std::ptrdiff_t>(c.keep));
      }
      ASSERT_EQ(std::vector<float>(history.begin(), history.end()), plain) << round;
      // Remembered block sums are those of the blocks held now.
      const size_t step = std::max<size_t>(c.block / 2, 1);
      for (size_t j = 0; (j + 1) * step <= plain.size() && j < 5; ++j) {
        const SampleSums expected = sample_sums(plain.data() + plain.size() - (j + 1) * step, step);
        const SampleSums held = history.block_sums(step, j);
        ASSERT_EQ(held.sum, expected.sum) << round << " block " << j;
        ASSERT_EQ(held.sum_sq, expected.sum_sq) << round << " block " << j;
      }
    }
    history.clear();
    EXPECT_TRUE(history.empty());
    history.assign(plain.begin(), plain.begin() + 3);
    EXPECT_EQ(history.size(), 3u);
    EXPECT_EQ(history[2], plain[2]);
  }
}

TEST(ReferenceHistory, ReplacedSamplesAreSummedAfresh) {
  ReferenceHistory history;
  const std::vector<float> a(480, 0.25f), b(480, -0.5f);
  history.assign(a.begin(), a.end());
  EXPECT_EQ(history.block_sums(240, 1).sum, 60.0);
  history.assign(b.begin(), b.end());
  EXPECT_EQ(history.block_sums(240, 1).sum, -120.0);
  history.clear();
  history.insert(history.end(), a.begin(), a.end());
  EXPECT_EQ(history.block_sums(240, 0).sum_sq, 15.0);
}

}  // namespace
}  // namespace sonavel
