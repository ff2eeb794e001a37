#include "sonavel/signal_align/gcc_phat_lag_estimator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace sonavel {
namespace {

std::vector<float> noise(size_t n, uint32_t seed, float amplitude = 0.1f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, amplitude);
  std::vector<float> out(n);
  for (float& x : out) {
    x = dist(rng);
  }
  return out;
}

// The window of `source` that starts at `offset`, so a larger offset is an earlier copy.
std::vector<float> slice(const std::vector<float>& source, size_t offset, size_t n) {
  return {source.begin() + static_cast<std::ptrdiff_t>(offset),
          source.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

TEST(GccPhatLagEstimator, SizesFollowTheWindow) {
  GccPhatLagEstimator a(8192, 2880);
  EXPECT_EQ(a.fft_size(), 16384u);
  EXPECT_EQ(a.max_lag(), 2880u);
  GccPhatLagEstimator b(1000, 5000);
  EXPECT_EQ(b.fft_size(), 2048u);
  EXPECT_EQ(b.max_lag(), 999u);
}

TEST(GccPhatLagEstimator, FindsTheLagOfDelayedCopies) {
  constexpr size_t kWindow = 8192;
  constexpr size_t kSlack = 4000;
  const std::vector<float> source = noise(kWindow + 2 * kSlack, 7);
  // mic[t] = reference[t - lag]: positive lag means the mic is late.
  for (int64_t lag : {-2000, -480, -1, 0, 1, 480, 2880}) {
    SCOPED_TRACE(lag);
    const std::vector<float> reference = slice(source, kSlack, kWindow);
    const std::vector<float> mic =
        slice(source, static_cast<size_t>(static_cast<int64_t>(kSlack) - lag), kWindow);
    GccPhatLagEstimator estimator(kWindow, 2880);
    const auto e = estimator.estimate(reference, mic);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->lag, lag);
    EXPECT_GE(e->peak_to_mean, 10.0f);
    EXPECT_GE(e->peak_to_second, 1.15f);
  }
}

TEST(GccPhatLagEstimator, UncorrelatedSignalsGiveWeakPeaks) {
  GccPhatLagEstimator estimator(8192, 2880);
  const auto e = estimator.estimate(noise(8192, 1), noise(8192, 2));
  ASSERT_TRUE(e.has_value());
  EXPECT_LT(e->peak_to_mean, 10.0f);
}

TEST(GccPhatLagEstimator, RejectsWrongLengthsAndSilence) {
  GccPhatLagEstimator estimator(1024, 100);
  const std::vector<float> good = noise(1024, 3);
  const std::vector<float> silent(1024, 0.0f);
  const std::vector<float> dc(1024, 0.25f);  // constant: nothing left once the mean is removed
  EXPECT_FALSE(estimator.estimate(noise(1023, 3), good).has_value());
  EXPECT_FALSE(estimator.estimate(good, noise(1025, 3)).has_value());
  EXPECT_FALSE(estimator.estimate(silent, good).has_value());
  EXPECT_FALSE(estimator.estimate(good, dc).has_value());
  EXPECT_TRUE(estimator.estimate(good, good).has_value());
}

}  // namespace
}  // namespace sonavel
