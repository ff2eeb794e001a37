#include "sonavel/audio_processing/aec_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "sonavel/audio_processing/tests/echo_signals.h"
#include "sonavel/common/engine_globals.h"

namespace sonavel {
namespace {

class AecStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELMO_AEC_STREAM_DELAY_MS");
    stop_aec();
    CAPTURE_STATE().with([](CaptureState& s) { s.aec_last_error.reset(); });
  }
  void TearDown() override {
    unsetenv("VELMO_AEC_STREAM_DELAY_MS");
    stop_aec();
  }
};

TimestampedAudioChunk chunk(std::vector<float> samples, uint32_t rate = 48000) {
  return TimestampedAudioChunk{std::move(samples), 1000, rate};
}

TEST(ParseStreamDelay, AcceptsTrimmedDecimalsUpTo65535) {
  struct Case {
    std::optional<std::string_view> raw;
    std::optional<uint16_t> expected;
  };
  const Case cases[] = {
      {" 40 ", 40},
      {"\t40\n", 40},
      {"+40", 40},
      {"0", 0},
      {"65535", 65535},
      {"007", 7},
      {std::nullopt, {}},
      {"", {}},
      {"   ", {}},
      {"+", {}},
      {"-5", {}},
      {"-0", {}},
      {"40ms", {}},
      {"4 0", {}},
      {"++4", {}},
      {"65536", {}},
      {"99999999999999999999", {}},
      {"0x10", {}},
      {"4.5", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_stream_delay_ms(c.raw), c.expected) << (c.raw ? *c.raw : "<unset>");
  }
}

TEST(ClampAecRate, OutOfRangeRatesBecome48000) {
  const std::pair<int32_t, int32_t> cases[] = {{7000, 48000},  {192000, 48000}, {8000, 8000},
                                               {96000, 96000}, {44100, 44100},  {0, 48000},
                                               {-1, 48000},    {96001, 48000},  {16000, 16000}};
  for (auto [rate, expected] : cases) {
    EXPECT_EQ(clamp_aec_rate(rate), expected) << rate;
  }
}

TEST(ShortReachProbe, ScalesWithTheRate) {
  struct Case {
    int32_t rate;
    size_t window, max_lag, hop;
  };
  for (const Case& c : {Case{48000, 8192, 2880, 24000}, Case{16000, 4096, 960, 8000},
                        Case{8000, 2048, 480, 4000}, Case{96000, 16384, 5760, 48000}}) {
    const SyncProbe probe(short_reach_probe(c.rate));
    EXPECT_EQ(probe.window(), c.window) << c.rate;
    EXPECT_EQ(probe.estimator().max_lag(), c.max_lag) << c.rate;
    EXPECT_EQ(probe.estimator().min_lag(), -static_cast<int64_t>(c.max_lag)) << c.rate;
    EXPECT_EQ(probe.hop(), c.hop) << c.rate;
    EXPECT_EQ(probe.decimation(), 1u) << c.rate;
    EXPECT_FLOAT_EQ(probe.level_threshold(), 0.003f);
  }
}

// The long-reach probe covers 500 ms of output latency at every rate, with a
// window of at least a second of decimated audio so a 500 ms echo still
// overlaps half of it.
TEST(LongReachProbe, CoversFiveHundredMillisecondsAtEveryRate) {
  struct Case {
    int32_t rate;
    size_t decimation, window;
  };
  for (const Case& c : {Case{48000, 4, 16384}, Case{44100, 3, 16384}, Case{16000, 1, 16384},
                        Case{8000, 1, 8192}, Case{96000, 8, 16384}}) {
    const SyncProbe probe(long_reach_probe(c.rate));
    const auto d = static_cast<int64_t>(c.decimation);
    EXPECT_EQ(probe.decimation(), c.decimation) << c.rate;
    EXPECT_EQ(probe.window(), c.window) << c.rate;
    EXPECT_GE(static_cast<double>(probe.window()) * d, 1.0 * c.rate) << c.rate;
    EXPECT_GE(static_cast<int64_t>(probe.estimator().max_lag()) * d, c.rate / 2 - d) << c.rate;
    EXPECT_LE(probe.estimator().min_lag() * d, -c.rate / 50 + d) << c.rate;
    EXPECT_EQ(probe.hop(), static_cast<size_t>(c.rate / 4)) << c.rate;
  }
}

TEST_F(AecStateTest, StartClampsTheRateAndTakesTheConfiguredDelay) {
  setenv("VELMO_AEC_STREAM_DELAY_MS", " 40 ", 1);
  for (int32_t rate : {7000, 192000}) {
    ASSERT_TRUE(start_aec_with_profile(rate, 0).ok());
    const AecDiagnostics d = aec_diagnostics();
    EXPECT_TRUE(d.exists);
    EXPECT_EQ(d.sample_rate, 48000u);
    EXPECT_EQ(d.reported_stream_delay_ms, 40);
    EXPECT_EQ(d.sync_state, SyncState::Searching);
    EXPECT_EQ(d.render_frames_seen, 0u);
    EXPECT_FALSE(d.last_error.has_value());
  }
  auto guard = AEC_STATE().lock();
  ASSERT_TRUE(guard && guard->has_value());
  EXPECT_EQ((*guard)->frame_size, 480u);
  EXPECT_EQ((*guard)->current_stream_delay_ms, 40);
  if ((*guard)->processor->finds_delay_itself()) {
    EXPECT_EQ((*guard)->applied_stream_delay_ms, 40);
  } else {
    // 40 ms is where the echo goes anyway: nothing is held back or told.
    EXPECT_EQ((*guard)->applied_stream_delay_ms, 0);
    EXPECT_EQ((*guard)->reference_delay.delay(), 0u);
  }
}

TEST_F(AecStateTest, WithoutCancellerDiagnosticsShowTheCaptureError) {
  CAPTURE_STATE().with(
      [](CaptureState& s) { s.aec_last_error = "GenericFailure, AEC init failed: x"; });
  const AecDiagnostics d = aec_diagnostics();
  EXPECT_FALSE(d.exists);
  EXPECT_FALSE(d.sample_rate.has_value());
  EXPECT_FALSE(d.sync_state.has_value());
  EXPECT_EQ(d.capture_frames_processed, 0u);
  EXPECT_EQ(d.last_error, "GenericFailure, AEC init failed: x");
}

TEST_F(AecStateTest, PassThroughCases) {
  const TimestampedAudioChunk mic = chunk(std::vector<float>(480, 0.25f));
  const TimestampedAudioChunk reference = chunk(std::vector<float>(480, 0.1f));
  // No canceller: a copy of the mic.
  EXPECT_EQ(process_aligned_aec_capture(mic, reference), mic.samples);
  ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
  EXPECT_TRUE(process_aligned_aec_capture(chunk({}), reference).empty());
  EXPECT_EQ(process_aligned_aec_capture(mic, chunk({})), mic.samples);
  const AecDiagnostics d = aec_diagnostics();
  EXPECT_EQ(d.render_frames_seen, 0u);
  EXPECT_EQ(d.capture_frames_processed, 0u);
}

TEST_F(AecStateTest, RateMismatchFailsUntilAFrameSucceeds) {
  ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
  const TimestampedAudioChunk reference = chunk(std::vector<float>(480, 0.1f));
  EXPECT_TRUE(
      process_aligned_aec_capture(chunk(std::vector<float>(441, 0.1f), 44100), reference).empty());
  EXPECT_EQ(aec_diagnostics().last_error, "AEC capture sample rate mismatch: mic=44100 aec=48000");
  EXPECT_EQ(process_aligned_aec_capture(chunk(std::vector<float>(480, 0.1f)), reference).size(),
            480u);
  EXPECT_FALSE(aec_diagnostics().last_error.has_value());
}

TEST_F(AecStateTest, FramesAreCutOrPaddedToTenMilliseconds) {
  ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
  struct Case {
    size_t mic, reference, returned;
  };
  uint64_t render = 0, capture = 0;
  for (const Case& c :
       {Case{480, 480, 480}, Case{300, 480, 300}, Case{480, 200, 480}, Case{600, 700, 480}}) {
    const auto out = process_aligned_aec_capture(chunk(std::vector<float>(c.mic, 0.05f)),
                                                 chunk(std::vector<float>(c.reference, 0.05f)));
    EXPECT_EQ(out.size(), c.returned);
    render += 480;
    capture += c.returned;
    const AecDiagnostics d = aec_diagnostics();
    EXPECT_EQ(d.render_frames_seen, render);
    EXPECT_EQ(d.capture_frames_processed, capture);
  }
}

TEST_F(AecStateTest, StreamDelayFollowsTheProbeBeyondTwoMilliseconds) {
  auto created = create_echo_canceller(48000, 0);
  ASSERT_TRUE(created.ok());
  AecState state(std::move(created.value()), 48000, 0, std::nullopt);
  struct Step {
    int64_t lag;
    uint16_t expected_ms;
  };
  // 960 samples = 20 ms; 21 and 22 ms stay within 2 ms of 20; 23 ms moves it.
  const Step steps[] = {{960, 20},  {1008, 20}, {1056, 20}, {1104, 23},
                        {1056, 23}, {1008, 23}, {960, 20}};
  for (const Step& s : steps) {
    for (int i = 0; i < 5; ++i) {
      s.lag == 960 && i < 3 ? state.sync_probe.accept(s.lag) : state.sync_probe.push_stable(s.lag);
    }
    ASSERT_EQ(state.sync_probe.lag(), s.lag);
    state.sync_state = state.sync_probe.state();
    adapt_stream_delay(state);
    EXPECT_EQ(state.current_stream_delay_ms, s.expected_ms) << s.lag;
    EXPECT_EQ(state.reported_stream_delay_ms, s.expected_ms) << s.lag;
    if (state.processor->finds_delay_itself()) {
      EXPECT_EQ(state.applied_stream_delay_ms, s.expected_ms) << s.lag;
    } else {
      // Within the echo's place in the filter: nothing held back, nothing told.
      EXPECT_EQ(state.applied_stream_delay_ms, 0) << s.lag;
      EXPECT_EQ(state.reference_delay.delay(), 0u) << s.lag;
    }
  }
}

// A canceller that must be told the delay hears the far end held back so
// the echo lands AEC_ECHO_PLACE_MS (40 ms) into its filter; a path that then
// moves only changes how much is held back, so what the canceller learnt
// still holds (same alignment generation). Moving the echo's place, or a
// move further than that place (a new path), counts.
TEST_F(AecStateTest, AMovingPathShiftsTheHeldReferenceNotTheEcho) {
  auto created = create_echo_canceller(48000, 0);
  ASSERT_TRUE(created.ok());
  if (created.value()->finds_delay_itself()) {
    GTEST_SKIP() << "this canceller is told the delay itself";
  }
  AecState state(std::move(created.value()), 48000, 0, std::nullopt);
  struct Step {
    int64_t lag;
    size_t held;
    uint32_t generation;
  };
  const Step steps[] = {
      {5472, 5472 - 1920, 1},    // 114 ms: the first lock moves the echo to 40 ms
      {4944, 4944 - 1920, 1},    // 103 ms
      {4704, 4704 - 1920, 1},    // 98 ms
      {14496, 14496 - 1920, 2},  // 302 ms: a new path, beyond what was learnt
      {14016, 14016 - 1920, 2},  // 292 ms
      {1440, 0, 3},              // 30 ms: nothing to hold back, the echo moves
      {1920, 0, 4},              // 40 ms: it moves again
      {2064, 144, 4},            // 43 ms: held back from here on
  };
  for (const Step& s : steps) {
    for (int i = 0; i < 5; ++i) {
      state.sync_probe.push_stable(s.lag);
    }
    state.sync_state = SyncState::Locked;
    adapt_stream_delay(state);
    EXPECT_EQ(state.reference_delay.delay(), s.held) << s.lag;
    EXPECT_EQ(state.alignment_generation, s.generation) << s.lag;
    EXPECT_EQ(state.applied_stream_delay_ms, 0) << s.lag;
    EXPECT_EQ(state.reported_stream_delay_ms, s.lag / 48) << s.lag;
  }
}

TEST_F(AecStateTest, NoAdaptationWithoutAPositiveLockedLag) {
  auto created = create_echo_canceller(48000, 0);
  ASSERT_TRUE(created.ok());
  AecState state(std::move(created.value()), 48000, 0, 40);
  state.sync_probe.accept(-480);
  state.sync_probe.accept(-480);
  state.sync_probe.accept(-480);  // locked, but the reference lags the mic
  state.sync_state = state.sync_probe.state();
  adapt_stream_delay(state);
  EXPECT_EQ(state.current_stream_delay_ms, 40);
  state.sync_state = SyncState::Acquiring;
  state.sync_probe.push_stable(480);
  adapt_stream_delay(state);
  EXPECT_EQ(state.current_stream_delay_ms, 40);
}

TEST_F(AecStateTest, ProbeLocksOnRealPairsAndSetsTheDelay) {
  ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
  const size_t n = 48000 * 3;
  const std::vector<float> far = testing::speech_like(n, 9);
  std::vector<float> mic(n, 0.0f);
  for (size_t i = 960; i < n; ++i) {
    mic[i] = 0.5f * far[i - 960];
  }
  for (size_t start = 0; start + 480 <= n; start += 480) {
    const auto out =
        process_aligned_aec_capture(chunk({mic.begin() + start, mic.begin() + start + 480}),
                                    chunk({far.begin() + start, far.begin() + start + 480}));
    ASSERT_EQ(out.size(), 480u);
  }
  const AecDiagnostics d = aec_diagnostics();
  EXPECT_EQ(d.sync_state, SyncState::Locked);
  EXPECT_EQ(d.reported_stream_delay_ms, 20);
}

// A canceller that must be told the delay gets it from the probe at any
// real output latency, and follows a path that re-buffers while the far end
// talks (114 -> 103 ms after 4 s); the echo is then cancelled.
TEST_F(AecStateTest, ProbeReachesLongOutputPaths) {
  auto created = create_echo_canceller(48000, 0);
  ASSERT_TRUE(created.ok());
  if (created.value()->finds_delay_itself()) {
    GTEST_SKIP() << "this canceller finds the delay itself; its probe keeps a short reach";
  }
  struct Case {
    size_t delay_ms;
    size_t moved_to_ms;  // from 4 s on; 0: the path stays
    size_t seconds;
  };
  for (const Case& c : {Case{120, 0, 6}, Case{400, 0, 6}, Case{114, 103, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.delay_ms << " -> " << c.moved_to_ms);
    ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
    const size_t n = 48000 * c.seconds;
    const std::vector<float> far = testing::speech_like(n, 9);
    std::vector<float> mic = testing::echo_of(far, c.delay_ms * 48, 0.5f);
    if (c.moved_to_ms) {
      const std::vector<float> moved = testing::echo_of(far, c.moved_to_ms * 48, 0.5f);
      std::copy(moved.begin() + 48000 * 4, moved.end(), mic.begin() + 48000 * 4);
    }
    std::vector<float> out;
    for (size_t start = 0; start + 480 <= n; start += 480) {
      const auto processed =
          process_aligned_aec_capture(chunk({mic.begin() + start, mic.begin() + start + 480}),
                                      chunk({far.begin() + start, far.begin() + start + 480}));
      ASSERT_EQ(processed.size(), 480u);
      out.insert(out.end(), processed.begin(), processed.end());
    }
    const AecDiagnostics d = aec_diagnostics();
    EXPECT_EQ(d.sync_state, SyncState::Locked);
    ASSERT_TRUE(d.reported_stream_delay_ms.has_value());
    EXPECT_NEAR(*d.reported_stream_delay_ms, c.moved_to_ms ? c.moved_to_ms : c.delay_ms, 1);
    // The last two seconds (for the moved path, from 2 s after the move).
    const double erle_db =
        10 * std::log10(testing::energy(mic, n - 96000, n) / testing::energy(out, n - 96000, n));
    EXPECT_GT(erle_db, 25.0);
  }
}

TEST_F(AecStateTest, StopDropsTheCanceller) {
  ASSERT_TRUE(start_aec_with_profile(48000, 1).ok());
  stop_aec();
  EXPECT_FALSE(aec_diagnostics().exists);
  stop_aec();  // twice is fine
  EXPECT_FALSE(aec_diagnostics().exists);
}

}  // namespace
}  // namespace sonavel
