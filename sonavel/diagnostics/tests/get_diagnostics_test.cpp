#include <gtest/gtest.h>

#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/common/engine_globals.h"
#include "sonavel/diagnostics/audio_engine_diagnostics.h"

namespace sonavel {
namespace {

class GetDiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_aec();
    CAPTURE_ACTIVE = false;
    CAPTURE_STATE().with([](CaptureState& s) { s = CaptureState{}; });
    MIC_FRAMES().with([](ChunkQueue& q) { q.clear(); });
    SYSTEM_FRAMES().with([](ChunkQueue& q) { q.clear(); });
    MIC_DRIFT().with([](DriftTracker& t) { t = DriftTracker{}; });
    SYS_DRIFT().with([](DriftTracker& t) { t = DriftTracker{}; });
    for (auto* counter :
         {&MIC_RING_FULL_DROPS, &SYSTEM_RING_FULL_DROPS, &MIC_DROPPED_FRAMES,
          &SYSTEM_DROPPED_FRAMES, &PAIRED_CHUNKS, &UNPAIRED_CHUNKS, &LAST_DRAIN_DURATION_MS}) {
      *counter = 0;
    }
  }
  void TearDown() override { stop_aec(); }

  static AudioEngineDiagnostics read() {
    auto d = get_diagnostics();
    EXPECT_TRUE(d.ok());
    return d.ok() ? d.value() : AudioEngineDiagnostics{};
  }
};

TEST_F(GetDiagnosticsTest, BeforeAnyStartEverythingIsEmpty) {
  const AudioEngineDiagnostics d = read();
  EXPECT_EQ(d, AudioEngineDiagnostics{});  // every counter 0, every optional absent
  EXPECT_EQ(d.engine, "velmo-audio-engine");
  EXPECT_TRUE(d.native_loaded);
  EXPECT_FALSE(d.capture_active);
  EXPECT_FALSE(d.aec_enabled);
  EXPECT_EQ(d.unpaired_chunk_fraction, 0.0);
}

TEST_F(GetDiagnosticsTest, InPersonStartWithCanceller) {
  CAPTURE_STATE().with([](CaptureState& s) {
    s.mode = "in_person";
    s.aec_policy = "enabled-in-person-silent-reference";
    s.aec_enabled = true;
    s.last_started_at_ms = 1700000000000;
    s.mic_device_name = "Desk mic";
    s.mic_sample_rate = 48000;
  });
  setenv("VELMO_AEC_STREAM_DELAY_MS", "35", 1);
  ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
  unsetenv("VELMO_AEC_STREAM_DELAY_MS");
  CAPTURE_ACTIVE = true;
  const AudioEngineDiagnostics d = read();
  EXPECT_TRUE(d.capture_active);
  EXPECT_EQ(d.mode, "in_person");
  EXPECT_EQ(d.aec_policy, "enabled-in-person-silent-reference");
  EXPECT_FALSE(d.system_device_name.has_value());
  EXPECT_TRUE(d.aec_enabled);
  EXPECT_TRUE(d.noise_suppression_enabled);
  EXPECT_EQ(d.aec_sync_state, "searching");
  EXPECT_EQ(d.aec_sample_rate_hz, 48000u);
  EXPECT_EQ(d.aec_last_stream_delay_ms, 35);
  EXPECT_FALSE(d.aec_last_error.has_value());
  EXPECT_EQ(d.mic_device_name, "Desk mic");
  EXPECT_EQ(d.last_started_at_ms, 1700000000000);
}

TEST_F(GetDiagnosticsTest, CancellerErrorsAndPolicyFlags) {
  struct Case {
    bool canceller;
    bool policy_enabled;
    std::optional<std::string> capture_error;
    bool noise_suppression;
    std::optional<std::string> reported_error;
  };
  const Case cases[] = {
      {false, true, "GenericFailure, AEC init failed: x", false,
       "GenericFailure, AEC init failed: x"},
      {false, false, std::nullopt, false, std::nullopt},
      {true, false, std::nullopt, false, std::nullopt},
      {true, true, "GenericFailure, old", true, "GenericFailure, old"},
  };
  for (const Case& c : cases) {
    stop_aec();
    if (c.canceller) {
      ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
    }
    CAPTURE_STATE().with([&](CaptureState& s) {
      s.aec_enabled = c.policy_enabled;
      s.aec_last_error = c.capture_error;
    });
    const AudioEngineDiagnostics d = read();
    EXPECT_EQ(d.aec_enabled, c.canceller);
    EXPECT_EQ(d.noise_suppression_enabled, c.noise_suppression);
    EXPECT_EQ(d.aec_last_error, c.reported_error);
    EXPECT_EQ(d.aec_sync_state.has_value(), c.canceller);
  }
}

TEST_F(GetDiagnosticsTest, QueuesCountersAndFractions) {
  MIC_FRAMES().with([](ChunkQueue& q) {
    q.push_back({std::vector<float>(480, 0.0f), 2000, 48000});
    q.push_back({std::vector<float>(480, 0.0f), 2010, 48000});
  });
  PAIRED_CHUNKS = 3;
  UNPAIRED_CHUNKS = 1;
  MIC_DROPPED_FRAMES = 48000;
  SYSTEM_RING_FULL_DROPS = 7;
  LAST_DRAIN_DURATION_MS = 4;
  const AudioEngineDiagnostics d = read();
  EXPECT_EQ(d.mic_buffered_frames, 960u);
  EXPECT_EQ(d.mic_buffered_ms, 20u);
  EXPECT_EQ(d.mic_oldest_timestamp_ms, 2000);
  EXPECT_EQ(d.system_buffered_frames, 0u);
  EXPECT_FALSE(d.system_oldest_timestamp_ms.has_value());
  EXPECT_DOUBLE_EQ(d.unpaired_chunk_fraction, 0.25);
  EXPECT_EQ(d.mic_dropped_frames, 48000u);
  EXPECT_EQ(d.system_ring_full_drops, 7u);
  EXPECT_EQ(d.last_drain_duration_ms, 4u);
  EXPECT_EQ(d.mic_implausible_gap_frames, 0u);
  // Reading changes nothing.
  EXPECT_EQ(read(), d);
  EXPECT_EQ(MIC_FRAMES().lock()->size(), 2u);
}

TEST_F(GetDiagnosticsTest, ClockDriftNeedsASpanAndBothStreamsForTheDifference) {
  struct Tracker {
    std::optional<int64_t> first, last;
    uint64_t frames;
    uint32_t rate;
  };
  struct Case {
    Tracker mic, system;
    std::optional<double> mic_drift, system_drift, inter;
  };
  const Case cases[] = {
      {{0, 1000, 48480, 48000}, {}, 10.0, std::nullopt, std::nullopt},
      {{0, 1000, 48480, 48000}, {500, 2500, 95904, 48000}, 10.0, -2.0, 12.0},
      {{5, 5, 480, 48000}, {0, 1000, 48000, 0}, std::nullopt, std::nullopt, std::nullopt},
      {{std::nullopt, 1000, 480, 48000},
       {0, 1000, 47520, 48000},
       std::nullopt,
       -10.0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto apply = [](PoisonableLock<DriftTracker>& lock, const Tracker& t) {
      lock.with([&](DriftTracker& d) {
        d.first_timestamp_ms = t.first;
        d.last_timestamp_ms = t.last;
        d.frames_counted = t.frames;
        d.rate = t.rate;
      });
    };
    apply(MIC_DRIFT(), c.mic);
    apply(SYS_DRIFT(), c.system);
    const AudioEngineDiagnostics d = read();
    EXPECT_EQ(d.mic_clock_drift_ms, c.mic_drift);
    EXPECT_EQ(d.system_clock_drift_ms, c.system_drift);
    EXPECT_EQ(d.inter_stream_drift_ms, c.inter);
  }
}

TEST_F(GetDiagnosticsTest, PoisonedCaptureStateFails) {
  EXPECT_EXIT(
      {
        try {
          CAPTURE_STATE().with([](CaptureState&) { throw 1; });
        } catch (int) {
        }
        auto d = get_diagnostics();
        std::exit(!d.ok() && d.error() == "audio engine capture state lock poisoned" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sonavel
