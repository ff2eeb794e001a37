#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <span>

#include "sonavel/events/native_audio_processor.h"

namespace sonavel {
namespace {

std::vector<float> noise(size_t n, uint32_t seed, float level = 0.1f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, level);
  std::vector<float> out(n);
  for (float& x : out) {
    x = dist(rng);
  }
  return out;
}

NativeAudioProcessor with_history(const std::vector<float>& history) {
  NativeAudioProcessor p;
  p.reference_history.assign(history.begin(), history.end());
  p.history_rate = 48000;
  return p;
}

// The n history samples ending `offset` before the newest one, scaled.
std::vector<float> segment(const std::vector<float>& history,
                           size_t offset,
                           size_t n,
                           float scale) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = scale * history[history.size() - offset - n + i];
  }
  return out;
}

std::vector<float> copy(std::span<const float> found) {
  return {found.begin(), found.end()};
}

// The residual-echo step as the event path takes it: the search in the
// block, then the subtraction in place.
std::vector<float> cancel(const NativeAudioProcessor& p, std::vector<float> samples) {
  NativeAudioProcessor::subtract_residual_echo(samples, p.residual_echo_search(samples, 48000));
  return samples;
}

TEST(BestResidualReference, FindsTheOffsetAndGain) {
  const std::vector<float> history = noise(16800, 1);
  const NativeAudioProcessor p = with_history(history);
  struct Case {
    size_t offset;
    float scale;
  };
  for (const Case& c : {Case{0, 0.5f}, Case{240, 0.3f}, Case{4800, -0.8f}, Case{12000, 1.0f}}) {
    const auto found = p.best_residual_reference(segment(history, c.offset, 480, c.scale), 48000);
    ASSERT_TRUE(found.has_value()) << c.offset;
    EXPECT_EQ(copy(found->segment), segment(history, c.offset, 480, 1.0f));
    EXPECT_NEAR(found->correlation, 1.0f, 1e-4f);
    EXPECT_NEAR(found->gain, c.scale, 1e-4f);
  }
}

// A search window around a known echo delay: a copy inside it is found,
// one outside it (however exact) is not.
TEST(BestResidualReference, KeepsToTheOffsetsAsked) {
  const std::vector<float> history = noise(16800, 3);
  const NativeAudioProcessor p = with_history(history);
  struct Case {
    size_t offset;  // samples
    uint32_t min_ms, max_ms;
    bool found;
  };
  const Case cases[] = {{6240, 120, 140, true},  {5760, 120, 140, true},  {6720, 120, 140, true},
                        {5520, 120, 140, false}, {7200, 120, 140, false}, {240, 120, 140, false},
                        {240, 0, 10, true}};
  for (const Case& c : cases) {
    const auto found =
        p.best_residual_reference(segment(history, c.offset, 480, 0.5f), 48000, c.max_ms, c.min_ms);
    EXPECT_EQ(found.has_value() && found->correlation > 0.99f, c.found)
        << c.offset << " in " << c.min_ms << ".." << c.max_ms << " ms";
  }
}

TEST(BestResidualReference, NothingWithoutAUsableMatch) {
  const std::vector<float> history = noise(16800, 2);
  struct Case {
    const char* what;
    NativeAudioProcessor processor;
    std::vector<float> mic;
  };
  Case cases[] = {
      {"history shorter than the mic", with_history(noise(300, 3)), noise(480, 4)},
      {"uncorrelated", with_history(history), noise(480, 5)},
      {"only between 5 ms steps", with_history(history), segment(history, 120, 480, 1.0f)},
      {"beyond 250 ms", with_history(history), segment(history, 12240, 480, 1.0f)},
      {"quiet reference", with_history(std::vector<float>(16800, 5e-5f)), noise(480, 6)},
      {"empty mic", with_history(history), {}},
  };
  for (Case& c : cases) {
    EXPECT_FALSE(c.processor.best_residual_reference(c.mic, 48000).has_value()) << c.what;
  }
}

TEST(ResidualEcho, SubtractsTheScaledReference) {
  const std::vector<float> history = noise(16800, 7);
  const NativeAudioProcessor p = with_history(history);
  const std::vector<float> near = noise(480, 8, 0.01f);
  struct Case {
    float scale;
    float left;  // fraction of the reference that stays after subtraction
  };
  // The gain is clamped to 1.25, so an echo at 2x leaves 0.75x.
  for (const Case& c : {Case{0.5f, 0.0f}, Case{-0.4f, 0.0f}, Case{2.0f, 0.75f}}) {
    std::vector<float> mic = segment(history, 480, 480, c.scale);
    for (size_t i = 0; i < mic.size(); ++i) {
      mic[i] += near[i];
    }
    const std::vector<float> out = cancel(p, mic);
    ASSERT_EQ(out.size(), 480u);
    const std::vector<float> reference = segment(history, 480, 480, 1.0f);
    double error = 0, power = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      const double expected = near[i] + c.left * reference[i];
      error += (out[i] - expected) * (out[i] - expected);
      power += expected * expected;
    }
    EXPECT_LT(error / power, 0.05) << c.scale;
  }
}

TEST(ResidualEcho, LeavesUnmatchedOrQuietAudioAlone) {
  const std::vector<float> history = noise(16800, 9);
  const NativeAudioProcessor p = with_history(history);
  const std::vector<float> mic = noise(480, 10);
  EXPECT_EQ(cancel(p, mic), mic);
  // A perfect but quiet (RMS below 1e-4) copy of the reference stays as it
  // is: the search is not even made.
  const std::vector<float> quiet = segment(history, 0, 480, 5e-4f);
  EXPECT_FALSE(p.residual_echo_search(quiet, 48000).has_value());
  EXPECT_TRUE(p.best_residual_reference(quiet, 48000).has_value()) << "it would match";
  EXPECT_EQ(cancel(p, quiet), quiet);
  const NativeAudioProcessor empty;
  EXPECT_EQ(cancel(empty, mic), mic);
}

// The search spelled out: every 5 ms offset, both sides' means removed and
// every sum in double.
std::optional<ResidualReference> plain_search(const std::vector<float>& history,
                                              const std::vector<float>& mic,
                                              size_t max_offset) {
  const size_t n = mic.size();
  if (n == 0 || history.size() < n) {
    return std::nullopt;
  }
  auto mean = [n](const float* v) {
    double m = 0;
    for (size_t i = 0; i < n; ++i) {
      m += v[i];
    }
    return m / static_cast<double>(n);
  };
  const double mx = mean(mic.data());
  std::optional<ResidualReference> best;
  for (size_t offset = 0; offset <= std::min(max_offset, history.size() - n); offset += 240) {
    const float* y = history.data() + history.size() - offset - n;
    const double my = mean(y);
    double xy = 0, xx = 0, yy = 0, raw = 0;
    for (size_t i = 0; i < n; ++i) {
      xy += (mic[i] - mx) * (y[i] - my);
      xx += (mic[i] - mx) * (mic[i] - mx);
      yy += (y[i] - my) * (y[i] - my);
      raw += static_cast<double>(y[i]) * y[i];
    }
    if (xx <= 1.1920929e-7 || yy <= 1.1920929e-7 ||
        std::sqrt(raw / static_cast<double>(n)) < RESIDUAL_MIN_RMS) {
      continue;
    }
    const double correlation = std::fabs(xy) / std::sqrt(xx * yy);
    if (correlation >= RESIDUAL_MIN_CORRELATION && (!best || correlation > best->correlation)) {
      best = ResidualReference{
          {y, n}, static_cast<float>(correlation), static_cast<float>(xy / yy), xx, xy};
    }
  }
  return best;
}

TEST(BestResidualReference, AgreesWithThePlainSearch) {
  // Echo-like mics (a stretch of the reference, scaled, under near-end noise
  // from none to louder than the echo) and plain noise, over several seeds.
  const float near_levels[] = {0.0f, 0.02f, 0.1f, 0.3f};
  size_t found = 0;
  for (uint32_t seed = 20; seed < 32; ++seed) {
    std::vector<float> history = noise(16800, seed);
    for (size_t i = 0; i < history.size(); ++i) {
      history[i] += 0.05f;  // a DC offset the centring has to remove
    }
    const NativeAudioProcessor p = with_history(history);
    for (float near_level : near_levels) {
      // Offsets on and between the 5 ms steps, some beyond the shorter reach.
      const size_t offset = ((seed * 7) % 68) * 240 + (seed % 4 == 0 ? 120 : 0);
      std::vector<float> mic = segment(history, offset, 480, 0.6f);
      const std::vector<float> near = noise(480, seed + 100, near_level);
      for (size_t i = 0; i < mic.size(); ++i) {
        mic[i] += near[i];
      }
      for (uint32_t reach_ms : {250u, 340u}) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << " near " << near_level << " reach " << reach_ms);
        const auto fast = p.best_residual_reference(mic, 48000, reach_ms);
        const auto plain = plain_search(history, mic, 48 * reach_ms);
        ASSERT_EQ(fast.has_value(), plain.has_value());
        if (!plain) {
          continue;
        }
        ++found;
        EXPECT_EQ(copy(fast->segment), copy(plain->segment));
        EXPECT_NEAR(fast->correlation, plain->correlation, 1e-5f);
        EXPECT_NEAR(fast->gain, plain->gain, 1e-5f * std::max(1.0f, std::fabs(plain->gain)));
      }
    }
  }
  // Most cases must find something, or the comparison shows little.
  EXPECT_GT(found, 48u);
}

// Noise smoothed over 6 samples: sound up to about 8 kHz, whose likeness to
// itself two samples off (a copy between the search's coarse offsets) is
// only two thirds.
std::vector<float> bright_sound(size_t n, uint32_t seed) {
  const std::vector<float> white = noise(n + 5, seed);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < 6; ++k) {
      out[i] += white[i + k] / 6;
    }
  }
  return out;
}

// |correlation| of a and b about their means.
double plain_correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i] / static_cast<double>(a.size());
    mb += b[i] / static_cast<double>(b.size());
  }
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return std::fabs(ab) / std::sqrt(aa * bb);
}

// The exact-copy search over offsets 4800..14400: a copy anywhere in the
// range (on or between its coarse offsets, alone or under other sound) is
// measured as it is; a copy outside it, or sound unlike the history, is 0.
TEST(CopyCorrelation, MeasuresCopiesInTheRangeOnly) {
  const std::vector<float> history = bright_sound(16800, 40);
  const NativeAudioProcessor p = with_history(history);
  struct Case {
    size_t offset;
    float scale;
    float other_level;  // sound besides the copy
    bool found;
  };
  const Case cases[] = {{9602, 0.5f, 0, true},      {9601, -0.8f, 0, true},
                        {4800, 1.0f, 0, true},      {14400, 0.3f, 0, true},
                        {7203, 0.5f, 0.003f, true}, {9602, 0.5f, 0.005f, true},
                        {3000, 0.5f, 0, false},     {15000, 0.5f, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " other " << c.other_level);
    std::vector<float> mic = segment(history, c.offset, 480, c.scale);
    const std::vector<float> other = noise(480, 41, c.other_level);
    for (size_t i = 0; i < mic.size(); ++i) {
      mic[i] += other[i];
    }
    const float measured = p.copy_correlation(mic, 4800, 14400);
    if (!c.found) {
      EXPECT_EQ(measured, 0.0f);
      continue;
    }
    const double expected = plain_correlation(mic, segment(history, c.offset, 480, 1.0f));
    EXPECT_GT(expected, 0.9);  // the case is a copy the verdicts care about
    EXPECT_NEAR(measured, expected, 1e-5);
  }
  EXPECT_EQ(p.copy_correlation(noise(480, 42), 4800, 14400), 0.0f);
}

}  // namespace
}  // namespace sonavel
