#include "sonavel/signal_align/gcc_phat_lag_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <span>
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

// The estimate spelled out in double: direct transforms of both centred,
// zero-padded windows, the whitened cross-spectrum and a plain search.
LagEstimate plain_estimate(const std::vector<float>& reference,
                           const std::vector<float>& mic,
                           int64_t min_lag,
                           int64_t max_lag) {
  const size_t w = reference.size();
  const size_t n = next_power_of_two(2 * w);
  using Complex = std::complex<double>;
  std::vector<Complex> turn(n);  // turn[j] = e^(-2 pi i j / n)
  for (size_t j = 0; j < n; ++j) {
    turn[j] = std::polar(1.0, -2 * M_PI * static_cast<double>(j) / static_cast<double>(n));
  }
  auto centred_spectrum = [&](const std::vector<float>& x) {
    double mean = 0;
    for (float v : x) {
      mean += v;
    }
    mean /= static_cast<double>(w);
    std::vector<Complex> spectrum(n);
    for (size_t k = 0; k < n; ++k) {
      for (size_t t = 0; t < w; ++t) {
        spectrum[k] += (x[t] - mean) * turn[k * t % n];
      }
    }
    return spectrum;
  };
  const std::vector<Complex> r = centred_spectrum(reference);
  const std::vector<Complex> m = centred_spectrum(mic);
  std::vector<Complex> whitened(n);
  for (size_t k = 0; k < n; ++k) {
    const Complex cross = m[k] * std::conj(r[k]);
    whitened[k] = std::abs(cross) > 1.1920929e-7 ? cross / std::abs(cross) : Complex{};
  }
  auto magnitude = [&](int64_t lag) {
    const size_t tau =
        static_cast<size_t>((lag + static_cast<int64_t>(n)) % static_cast<int64_t>(n));
    Complex sum;
    for (size_t k = 0; k < n; ++k) {
      sum += whitened[k] * std::conj(turn[k * tau % n]);
    }
    return std::fabs(sum.real());
  };
  std::vector<double> values;
  for (int64_t lag = min_lag; lag <= max_lag; ++lag) {
    values.push_back(magnitude(lag));
  }
  const auto peak_at = std::max_element(values.begin(), values.end()) - values.begin();
  const double peak = values[static_cast<size_t>(peak_at)];
  double sum = 0, second = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    sum += values[i];
    if (std::llabs(static_cast<int64_t>(i) - peak_at) >= 4) {
      second = std::max(second, values[i]);
    }
  }
  const double mean = (sum - peak) / static_cast<double>(values.size() - 1);
  return {min_lag + peak_at, static_cast<float>(peak / mean), static_cast<float>(peak / second)};
}

TEST(GccPhatLagEstimator, AgreesWithAPlainTransformAndSearch) {
  constexpr size_t kWindow = 256;
  const std::vector<float> source = noise(kWindow + 200, 11);
  const std::vector<float> near = noise(kWindow, 12, 0.05f);
  struct Case {
    const char* what;
    std::vector<float> reference, mic;
    int64_t min_lag, max_lag;
  };
  // An echo 40 samples late under near-end noise; two paths of nearly equal
  // strength (the second peak matters); unrelated noise (weak peaks).
  std::vector<float> echo = slice(source, 60, kWindow);
  std::vector<float> two_paths = slice(source, 60, kWindow);
  const std::vector<float> other_path = slice(source, 30, kWindow);
  for (size_t i = 0; i < kWindow; ++i) {
    echo[i] = 0.5f * echo[i] + near[i];
    two_paths[i] = 0.5f * two_paths[i] + 0.45f * other_path[i];
  }
  const std::vector<float> reference = slice(source, 100, kWindow);
  const Case cases[] = {
      {"echo, lags -20..200", reference, echo, -20, 200},
      {"echo, lags -100..100", reference, echo, -100, 100},
      {"two paths", reference, two_paths, -20, 200},
      {"unrelated", reference, noise(kWindow, 13), -50, 150},
      {"only non-negative lags", reference, echo, 10, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GccPhatLagEstimator estimator(kWindow, c.min_lag, c.max_lag);
    const auto fast = estimator.estimate(c.reference, c.mic);
    const LagEstimate plain = plain_estimate(c.reference, c.mic, c.min_lag, c.max_lag);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->lag, plain.lag);
    EXPECT_NEAR(fast->peak_to_mean, plain.peak_to_mean, 1e-3f * plain.peak_to_mean);
    EXPECT_NEAR(fast->peak_to_second, plain.peak_to_second, 1e-3f * plain.peak_to_second);
  }
}

TEST(GccPhatLagEstimator, AWindowInTwoPiecesGivesTheSameEstimate) {
  constexpr size_t kWindow = 1024;
  const std::vector<float> source = noise(kWindow + 300, 21);
  const std::vector<float> reference = slice(source, 200, kWindow);
  std::vector<float> mic = slice(source, 100, kWindow);  // 100 samples late
  const std::vector<float> near = noise(kWindow, 22, 0.05f);
  for (size_t i = 0; i < kWindow; ++i) {
    mic[i] += near[i];
  }
  GccPhatLagEstimator estimator(kWindow, -50, 300);
  const auto whole = estimator.estimate(reference, mic);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->lag, 100);
  using Split = GccPhatLagEstimator::SplitWindow;
  for (size_t cut : {0u, 1u, 333u, 1023u, 1024u}) {
    SCOPED_TRACE(cut);
    const std::span<const float> r(reference), m(mic);
    const auto split = estimator.estimate(Split{r.first(cut), r.subspan(cut)},
                                          Split{m.first(cut), m.subspan(cut)});
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->lag, whole->lag);
    EXPECT_NEAR(split->peak_to_mean, whole->peak_to_mean, 1e-5f * whole->peak_to_mean);
    EXPECT_NEAR(split->peak_to_second, whole->peak_to_second, 1e-5f * whole->peak_to_second);
  }
  // Pieces that do not add up to the window are refused.
  const std::span<const float> r(reference), m(mic);
  EXPECT_FALSE(estimator.estimate(Split{r.first(10), r.subspan(11)}, Split{m, {}}).has_value());
}

}  // namespace
}  // namespace sonavel
