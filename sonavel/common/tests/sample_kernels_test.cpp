#include "sonavel/common/sample_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace sonavel {
namespace {

struct Signal {
  const char* what;
  std::vector<float> x, y;
};

// Noise, an echo (y a scaled x plus a little noise), a loud offset that a
// plain float sum would lose precision on, and lengths around the lanes.
std::vector<Signal> signals() {
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  auto noise = [&](size_t n, float offset = 0.0f) {
    std::vector<float> v(n);
    for (float& s : v) {
      s = offset + dist(rng);
    }
    return v;
  };
  std::vector<Signal> out;
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 480u, 16800u}) {
    out.push_back({"noise", noise(n), noise(n)});
  }
  std::vector<float> far = noise(480);
  std::vector<float> echo = noise(480);
  for (size_t i = 0; i < echo.size(); ++i) {
    echo[i] = 0.5f * far[i] + 0.05f * echo[i];
  }
  out.push_back({"echo", far, echo});
  out.push_back({"offset", noise(4800, 0.9f), noise(4800, -0.7f)});
  return out;
}

double plain_dot(const std::vector<float>& x, const std::vector<float>& y) {
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sum += static_cast<double>(x[i]) * y[i];
  }
  return sum;
}

TEST(SampleKernels, MatchPlainDoubleSums) {
  for (const Signal& s : signals()) {
    SCOPED_TRACE(testing::Message() << s.what << " n=" << s.x.size());
    const double xx = plain_dot(s.x, s.x);
    const double yy = plain_dot(s.y, s.y);
    double sum = 0;
    for (float v : s.x) {
      sum += v;
    }
    // Float lanes round each partial sum: relative 1e-6 of the magnitudes
    // involved is far below what any threshold downstream can tell apart.
    const double scale = std::sqrt(xx * yy);
    EXPECT_NEAR(dot_product(s.x.data(), s.y.data(), s.x.size()), plain_dot(s.x, s.y),
                1e-6 * scale + 1e-12);
    const SampleSums sums = sample_sums(s.x.data(), s.x.size());
    EXPECT_NEAR(sums.sum_sq, xx, 1e-6 * xx + 1e-12);
    EXPECT_NEAR(sums.sum, sum, 1e-6 * std::sqrt(xx * static_cast<double>(s.x.size())) + 1e-12);
    // Double lanes: only the order of exact-enough double adds differs.
    const SampleSums precise = precise_sums(s.x.data(), s.x.size());
    EXPECT_NEAR(precise.sum_sq, xx, 1e-12 * xx);
    EXPECT_NEAR(precise.sum, sum, 1e-12 * std::sqrt(xx * static_cast<double>(s.x.size())));
    float peak = 0;
    for (float v : s.x) {
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_EQ(peak_magnitude(s.x.data(), s.x.size()), peak);
  }
}

TEST(SampleKernels, PeakPassesOverNaNAsAPlainMaximumDoes) {
  std::vector<float> x(40, 0.25f);
  x[3] = std::nanf("");
  x[17] = -0.75f;
  x[38] = std::nanf("");
  EXPECT_EQ(peak_magnitude(x.data(), x.size()), 0.75f);
  EXPECT_EQ(peak_magnitude(x.data(), 0), 0.0f);
}

TEST(SampleKernels, WideUnitGivesTheBaselineResultExactly) {
  if (!wide_sample_kernels()) {
    GTEST_SKIP() << "no wider vector unit on this machine";
  }
  for (const Signal& s : signals()) {
    SCOPED_TRACE(testing::Message() << s.what << " n=" << s.x.size());
    EXPECT_EQ(dot_product(s.x.data(), s.y.data(), s.x.size()),
              dot_product_baseline(s.x.data(), s.y.data(), s.x.size()));
    const SampleSums wide = sample_sums(s.x.data(), s.x.size());
    const SampleSums base = sample_sums_baseline(s.x.data(), s.x.size());
    EXPECT_EQ(wide.sum, base.sum);
    EXPECT_EQ(wide.sum_sq, base.sum_sq);
    const SampleSums wide_precise = precise_sums(s.x.data(), s.x.size());
    const SampleSums base_precise = precise_sums_baseline(s.x.data(), s.x.size());
    EXPECT_EQ(wide_precise.sum, base_precise.sum);
    EXPECT_EQ(wide_precise.sum_sq, base_precise.sum_sq);
    EXPECT_EQ(peak_magnitude(s.x.data(), s.x.size()),
              peak_magnitude_baseline(s.x.data(), s.x.size()));
  }
}

}  // namespace
}  // namespace sonavel
