#include <gtest/gtest.h>

#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/common/engine_globals.h"
#include "sonavel/events/native_audio_frame_batch.h"
#include "sonavel/events/native_audio_processor.h"

namespace sonavel {
namespace {

class ReadEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_aec();
    reset_audio_processor();
    CAPTURE_ACTIVE = false;
    MIC_FRAMES().with([](ChunkQueue& q) { q.clear(); });
    SYSTEM_FRAMES().with([](ChunkQueue& q) { q.clear(); });
    CAPTURE_STATE().with([](CaptureState& s) { s = CaptureState{}; });
    PAIRED_CHUNKS = 0;
    UNPAIRED_CHUNKS = 0;
  }
  void TearDown() override { stop_aec(); }

  static void publish(PoisonableLock<ChunkQueue>& queue, int64_t ms, float level) {
    queue.with([&](ChunkQueue& q) {
      q.push_back(TimestampedAudioChunk{std::vector<float>(480, level), ms, 48000});
    });
  }
};

TEST_F(ReadEventsTest, TurnsEveryPoppedPairIntoAnEventInOrder) {
  for (int k = 0; k < 5; ++k) {
    publish(MIC_FRAMES(), k * 10, 0.01f);
  }
  publish(SYSTEM_FRAMES(), 2, 0.1f);
  publish(SYSTEM_FRAMES(), 40, 0.1f);
  CAPTURE_STATE().with([](CaptureState& s) { s.output_is_headphones = true; });
  auto events = read_audio_processing_events(std::nullopt);
  ASSERT_TRUE(events.ok()) << events.error();
  ASSERT_EQ(events.value().size(), 5u);
  const auto& e = events.value();
  EXPECT_EQ(e[0].alignment_delta_ms, -2);
  EXPECT_EQ(e[0].mic_stt_reason, "headphones-route");
  EXPECT_FALSE(e[1].system_raw.has_value());
  EXPECT_EQ(e[4].start_timestamp_ms, 40);
  EXPECT_EQ(PAIRED_CHUNKS.load(), 2u);
  EXPECT_EQ(UNPAIRED_CHUNKS.load(), 3u);
}

TEST_F(ReadEventsTest, UsesTheCancellerWhenOneExists) {
  ASSERT_TRUE(start_aec_with_profile(48000, 0).ok());
  publish(MIC_FRAMES(), 0, 0.01f);
  publish(SYSTEM_FRAMES(), 0, 0.0f);
  auto events = read_audio_processing_events(1);
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events.value().size(), 1u);
  EXPECT_EQ(events.value()[0].mic_stt_mode, "processed");
  EXPECT_EQ(aec_diagnostics().capture_frames_processed, 480u);
}

TEST_F(ReadEventsTest, LimitDefaultsToOneHundred) {
  for (int k = 0; k < 150; ++k) {
    publish(SYSTEM_FRAMES(), k * 10, 0.0f);
  }
  for (std::optional<int64_t> limit :
       {std::optional<int64_t>{}, std::optional<int64_t>{0}, std::optional<int64_t>{-5}}) {
    SYSTEM_FRAMES().with([](ChunkQueue& q) {
      while (q.size() < 150) {
        q.push_back(TimestampedAudioChunk{std::vector<float>(480, 0.0f), 0, 48000});
      }
    });
    auto events = read_audio_processing_events(limit);
    ASSERT_TRUE(events.ok());
    EXPECT_EQ(events.value().size(), 100u);
  }
  auto three = read_audio_processing_events(3);
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three.value().size(), 3u);
}

TEST_F(ReadEventsTest, PoisonedProcessorFailsTheCall) {
  // Poisoning lasts for the process, so it happens in a child.
  EXPECT_EXIT(
      {
        try {
          AUDIO_PROCESSOR().with([](NativeAudioProcessor&) { throw 1; });
        } catch (int) {
        }
        publish(MIC_FRAMES(), 0, 0.01f);
        auto events = read_audio_processing_events(std::nullopt);
        std::exit(!events.ok() && events.error() == "native audio processor lock poisoned" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FrameBatch, PcmIsTwoBytesPerSampleAndEndsAreRounded) {
  struct Case {
    size_t samples;
    uint32_t rate;
    int64_t start;
    int64_t end;
  };
  const Case cases[] = {
      {480, 48000, 1000, 1010}, {441, 44100, 0, 10},
      {100, 48000, 0, 2},       {24, 48000, 0, 1},
      {23, 48000, 0, 0},        {0, 48000, 7, 7},
      {480, 0, 0, 480000},      {480, 48000, INT64_MAX - 3, INT64_MAX},
  };
  for (const Case& c : cases) {
    const std::vector<float> samples(c.samples, 0.5f);
    const NativeAudioFrameBatch batch = make_frame_batch("mic", samples, c.rate, c.start);
    EXPECT_EQ(batch.pcm16.size(), 2 * c.samples);
    EXPECT_EQ(batch.frame_count, c.samples);
    EXPECT_EQ(batch.end_timestamp_ms, c.end) << c.samples << "@" << c.rate;
  }
  const NativeAudioFrameBatch one = make_frame_batch("system", std::vector<float>{0.5f}, 48000, 0);
  EXPECT_EQ(one.pcm16, (std::vector<uint8_t>{0xFF, 0x3F}));  // 16383, low byte first
}

}  // namespace
}  // namespace sonavel
