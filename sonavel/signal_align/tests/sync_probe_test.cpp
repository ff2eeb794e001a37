#include "sonavel/signal_align/sync_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace sonavel {
namespace {

using Window = std::vector<std::optional<int64_t>>;

// Feeds 10 ms pairs where mic[t] = source[t - micDelay] and
// reference[t] = source[t - referenceDelay], with a deterministic noise source.
class PairFeeder {
 public:
  explicit PairFeeder(uint32_t seed) : rng_(seed), dist_(0.0f, 0.1f) {}

  void feed(SyncProbe& probe,
            size_t pairs,
            int64_t reference_delay,
            int64_t mic_delay,
            float mic_gain = 1.0f,
            float reference_gain = 1.0f) {
    std::vector<float> reference(480), mic(480);
    for (size_t p = 0; p < pairs; ++p) {
      for (size_t i = 0; i < 480; ++i) {
        history_.push_back(dist_(rng_));
        const int64_t now = static_cast<int64_t>(history_.size()) - 1;
        reference[i] = reference_gain * at(now - reference_delay);
        mic[i] = mic_gain * at(now - mic_delay);
      }
      probe.observe(reference, mic);
    }
  }

 private:
  float at(int64_t t) const { return t < 0 ? 0.0f : history_[static_cast<size_t>(t)]; }

  std::mt19937 rng_;
  std::normal_distribution<float> dist_;
  std::vector<float> history_;
};

SyncProbe engine_probe() {
  return SyncProbe(8192, 2880, 24000, 0.003f);
}

TEST(SyncProbe, ConstructorClampsItsParameters) {
  SyncProbe probe(100, 10000, 0, -1.0f);
  EXPECT_EQ(probe.window(), 256u);
  EXPECT_EQ(probe.estimator().max_lag(), 255u);
  EXPECT_EQ(probe.hop(), 1u);
  EXPECT_EQ(probe.level_threshold(), 0.0f);
  EXPECT_EQ(probe.state(), SyncState::Searching);
  EXPECT_FALSE(probe.lag().has_value());
}

TEST(SyncProbe, LocksOnDelayedCopiesAfterThreeEstimates) {
  struct Case {
    int64_t reference_delay;
    int64_t mic_delay;
    int64_t expected_lag;
  };
  for (const Case& c : {Case{480, 0, -480}, Case{0, 480, 480}, Case{0, 2880, 2880}}) {
    SCOPED_TRACE(c.expected_lag);
    SyncProbe probe = engine_probe();
    PairFeeder feeder(11);
    // An estimate is attempted every 50 pairs (24000 samples) once the window is full.
    const SyncState after[] = {SyncState::Acquiring, SyncState::Acquiring, SyncState::Locked};
    feeder.feed(probe, 49, c.reference_delay, c.mic_delay);
    EXPECT_EQ(probe.state(), SyncState::Searching);
    for (SyncState expected : after) {
      feeder.feed(probe, 50, c.reference_delay, c.mic_delay);
      EXPECT_EQ(probe.state(), expected);
    }
    ASSERT_TRUE(probe.lag().has_value());
    EXPECT_EQ(*probe.lag(), c.expected_lag);
    EXPECT_EQ(probe.stable_window(),
              (std::vector<int64_t>{c.expected_lag, c.expected_lag, c.expected_lag}));
  }
}

TEST(SyncProbe, BlockSizeDoesNotChangeTheOutcome) {
  // The same audio fed in blocks of 480, 8000 and 30000 samples (longer than
  // the window) estimates at the same points and locks on the same lag.
  std::mt19937 rng(8);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> source(200000);
  for (float& x : source) {
    x = dist(rng);
  }
  std::vector<float> mic(source.size(), 0.0f);
  for (size_t i = 700; i < source.size(); ++i) {
    mic[i] = source[i - 700];
  }
  for (size_t block : {480u, 8000u, 30000u}) {
    SyncProbe probe(4096, 1000, 30000, 0.003f);
    for (size_t at = 0; at + block <= 180000; at += block) {
      probe.observe({source.data() + at, block}, {mic.data() + at, block});
    }
    EXPECT_EQ(probe.state(), SyncState::Locked) << block;
    EXPECT_EQ(probe.lag(), 700) << block;
  }
}

TEST(SyncProbe, SilenceOnEitherSideNeverLocks) {
  struct Case {
    float mic_gain;
    float reference_gain;
  };
  // 0.002 is below the 0.003 level threshold (the source's RMS is 0.1).
  for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{0, 0}, Case{0.02f, 1}}) {
    SyncProbe probe = engine_probe();
    PairFeeder feeder(5);
    feeder.feed(probe, 600, 0, 480, c.mic_gain, c.reference_gain);
    EXPECT_EQ(probe.state(), SyncState::Searching);
    EXPECT_FALSE(probe.lag().has_value());
  }
}

TEST(SyncProbe, CandidateWindowRestartsOnAWideSpread) {
  SyncProbe probe = engine_probe();
  probe.accept(100);
  EXPECT_EQ(probe.candidate_window(), (Window{100}));
  probe.accept(130);  // 30 from the median 100: the window restarts
  EXPECT_EQ(probe.candidate_window(), (Window{130}));
  probe.accept(110);  // 20 from the median 130: joins
  EXPECT_EQ(probe.candidate_window(), (Window{130, 110}));
  EXPECT_EQ(probe.state(), SyncState::Acquiring);
  EXPECT_FALSE(probe.lag().has_value());
  probe.accept(120);
  EXPECT_EQ(probe.state(), SyncState::Locked);
  EXPECT_EQ(probe.lag(), 120);  // median of 130, 110, 120
  EXPECT_TRUE(probe.candidate_window().empty());
}

TEST(SyncProbe, MissesWhileAcquiringAgeOutTheCandidates) {
  SyncProbe probe = engine_probe();
  probe.handle_missing();
  EXPECT_EQ(probe.state(), SyncState::Searching);
  EXPECT_TRUE(probe.candidate_window().empty());
  probe.accept(100);
  probe.handle_missing();
  probe.handle_missing();
  EXPECT_EQ(probe.candidate_window(), (Window{100, std::nullopt, std::nullopt}));
  probe.accept(104);  // absent entries do not count, but still occupy the window
  EXPECT_EQ(probe.state(), SyncState::Acquiring);
  probe.handle_missing();
  EXPECT_EQ(probe.candidate_window(), (Window{std::nullopt, std::nullopt, 104, std::nullopt}));
  probe.handle_missing();
  probe.handle_missing();
  EXPECT_EQ(probe.state(), SyncState::Acquiring);
  probe.handle_missing();  // 104 drops out: nothing present is left
  EXPECT_EQ(probe.state(), SyncState::Searching);
  EXPECT_TRUE(probe.candidate_window().empty());
}

TEST(SyncProbe, HoldoverSurvivesTwoMissesAndTheThirdClearsTheLock) {
  SyncProbe probe = engine_probe();
  for (int64_t lag : {500, 500, 500}) {
    probe.accept(lag);
  }
  ASSERT_EQ(probe.state(), SyncState::Locked);
  probe.handle_missing();
  probe.handle_missing();
  EXPECT_EQ(probe.state(), SyncState::Holdover);
  EXPECT_EQ(probe.lag(), 500);
  probe.accept(502);  // holdover + accepted estimate: locked again, misses reset
  EXPECT_EQ(probe.state(), SyncState::Locked);
  EXPECT_EQ(probe.misses(), 0u);
  for (int i = 0; i < 3; ++i) {
    probe.handle_missing();
  }
  EXPECT_EQ(probe.state(), SyncState::Searching);
  EXPECT_FALSE(probe.lag().has_value());
  EXPECT_TRUE(probe.stable_window().empty());
}

TEST(SyncProbe, TrackingJumpCountsAsAMiss) {
  // A small probe so the test runs quickly: window 2048, an estimate every 5 pairs.
  SyncProbe probe(2048, 1000, 2400, 0.003f);
  PairFeeder feeder(3);
  feeder.feed(probe, 30, 0, 500);
  ASSERT_EQ(probe.state(), SyncState::Locked);
  ASSERT_EQ(probe.lag(), 500);
  // Each estimate after the switch sees 560, 60 away from the lock.
  const SyncState after[] = {SyncState::Holdover, SyncState::Holdover, SyncState::Searching};
  for (SyncState expected : after) {
    feeder.feed(probe, 5, 0, 560);
    EXPECT_EQ(probe.state(), expected);
  }
  EXPECT_FALSE(probe.lag().has_value());
}

TEST(SyncProbe, StableWindowKeepsTheMedianOfTheLastFive) {
  SyncProbe probe = engine_probe();
  struct Step {
    int64_t push;
    int64_t median;
  };
  const Step steps[] = {{498, 498}, {500, 499}, {502, 500}, {510, 501}, {400, 500}, {600, 502}};
  for (const Step& s : steps) {
    probe.push_stable(s.push);
    EXPECT_EQ(probe.lag(), s.median) << "after " << s.push;
  }
  EXPECT_EQ(probe.stable_window(), (std::vector<int64_t>{500, 502, 510, 400, 600}));
}

// A probe for a canceller that must be told the delay, as the engine builds
// it at 48 kHz: audio averaged down to 12 kHz, lags -20..500 ms, an estimate
// every 0.25 s, and a clear peak needed to acquire.
SyncProbe long_reach_probe() {
  return SyncProbe(SyncProbeConfig{.window = 16384,
                                   .min_lag = -960,
                                   .max_lag = 24000,
                                   .hop = 12000,
                                   .level_threshold = 0.003f,
                                   .decimation = 4,
                                   .min_fill = 9000,
                                   .acquire_peak_to_mean = 10.0f,
                                   .acquire_peak_to_second = 1.5f,
                                   .relock_peak_to_second = 1.2f});
}

// mic[t] = sum of gain * source[t - delay] over the paths plus unrelated
// noise of RMS `unrelated`; reference = source.
void feed_paths(SyncProbe& probe,
                size_t pairs,
                uint32_t seed,
                const std::vector<std::pair<size_t, float>>& paths,
                float unrelated = 0.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 0.1f);
  std::vector<float> source(pairs * 480);
  for (float& x : source) {
    x = dist(rng);
  }
  std::vector<float> mic(source.size(), 0.0f);
  for (float& x : mic) {
    x = unrelated * 10.0f * dist(rng);
  }
  for (auto [delay, gain] : paths) {
    for (size_t i = delay; i < mic.size(); ++i) {
      mic[i] += gain * source[i - delay];
    }
  }
  for (size_t at = 0; at + 480 <= source.size(); at += 480) {
    probe.observe({source.data() + at, 480}, {mic.data() + at, 480});
  }
}

TEST(LongReachSyncProbe, LocksOnEchoesUpToHalfASecond) {
  // 60, 120.04, 400 and 499 ms; the lag is found to within one decimated sample.
  for (size_t delay : {2880u, 5762u, 19200u, 23952u}) {
    SCOPED_TRACE(delay);
    // Estimates start once 9000 decimated samples are held (pair 75) and
    // come 0.25 s apart: the third, at pair 125, locks.
    SyncProbe early = long_reach_probe();
    feed_paths(early, 124, 4, {{delay, 0.5f}});
    EXPECT_NE(early.state(), SyncState::Locked);
    SyncProbe probe = long_reach_probe();
    feed_paths(probe, 125, 4, {{delay, 0.5f}});
    EXPECT_EQ(probe.state(), SyncState::Locked);
    ASSERT_TRUE(probe.lag().has_value());
    EXPECT_NEAR(static_cast<double>(*probe.lag()), static_cast<double>(delay), 4.0);
  }
}

TEST(LongReachSyncProbe, NeverLocksWithoutOneClearPeak) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, float>> paths;
    float unrelated = 0.0f;
  };
  const Case cases[] = {
      {"uncorrelated", {}, 0.1f},
      // Two equally strong paths: no lag stands out, so none is trusted.
      {"two equal paths", {{4800, 0.5f}, {14400, 0.5f}}},
      // Beyond the reach: the mic lags by 600 ms.
      {"beyond 500 ms", {{28800, 0.5f}}, 0.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncProbe probe = long_reach_probe();
    feed_paths(probe, 800, 6, c.paths, c.unrelated);
    EXPECT_NE(probe.state(), SyncState::Locked);
    EXPECT_FALSE(probe.lag().has_value());
  }
}

// A sound server's loopback re-buffers mid-call: its delay jumps by 10-20 ms
// (measured 114 -> 103 -> 98 ms and 302 -> 281 ms). The lock follows within
// about a second and is never given up on the way.
TEST(LongReachSyncProbe, FollowsAPathWhoseDelayJumps) {
  struct Case {
    int64_t from, to;
  };
  const Case cases[] = {{5472, 4944}, {4944, 4704}, {14496, 13488}, {4800, 5760}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    SyncProbe probe = long_reach_probe();
    PairFeeder feeder(8);
    feeder.feed(probe, 200, 0, c.from, 0.5f);
    ASSERT_EQ(probe.state(), SyncState::Locked);
    ASSERT_NEAR(static_cast<double>(probe.lag().value_or(0)), static_cast<double>(c.from), 4.0);
    size_t pairs = 0;
    while (pairs < 300 && std::llabs(probe.lag().value_or(0) - c.to) > 4) {
      feeder.feed(probe, 1, 0, c.to, 0.5f);
      ++pairs;
      ASSERT_NE(probe.state(), SyncState::Searching) << "after " << pairs << " pairs";
    }
    EXPECT_LE(pairs, 125u) << "pairs until the lock followed";
    EXPECT_EQ(probe.state(), SyncState::Locked);
  }
}

TEST(MedianLag, EvenCountsTruncateTowardZero) {
  struct Case {
    std::vector<int64_t> lags;
    int64_t median;
  };
  const Case cases[] = {{{498, 500, 502, 510}, 501},
                        {{1, 2}, 1},
                        {{-1, -2}, -1},
                        {{-3, 0}, -1},
                        {{7}, 7},
                        {{5, -5, 9}, 5},
                        {{100, 130}, 115},
                        {{-480}, -480}};
  for (const Case& c : cases) {
    EXPECT_EQ(median_lag(c.lags), c.median);
  }
}

TEST(SyncStateWord, NamesEveryState) {
  EXPECT_STREQ(sync_state_word(SyncState::Searching), "searching");
  EXPECT_STREQ(sync_state_word(SyncState::Acquiring), "acquiring");
  EXPECT_STREQ(sync_state_word(SyncState::Locked), "locked");
  EXPECT_STREQ(sync_state_word(SyncState::Holdover), "holdover");
}

}  // namespace
}  // namespace sonavel
