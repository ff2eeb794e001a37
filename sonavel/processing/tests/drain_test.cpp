#include "sonavel/processing/drain.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/tests/engine_reset.h"

namespace sonavel {
namespace {

class DrainTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_engine_globals(); }
};

std::vector<int64_t> timestamps_of(const std::vector<TimestampedAudioChunk>& chunks) {
  std::vector<int64_t> out;
  for (const auto& chunk : chunks) {
    out.push_back(chunk.timestamp_ms);
  }
  return out;
}

TEST_F(DrainTest, RingDrainRecordsLevelsDriftAndRebasedChunks) {
  auto [writer, reader] = new_audio_ring();
  std::vector<float> loud(960, 0.5f);
  loud[17] = -0.75f;
  ASSERT_EQ(write_mono_raw(writer, std::vector<float>(480, 0.25f), 48000, 1000), 480u);
  ASSERT_EQ(write_mono_raw(writer, loud, 48000, 1007), 960u);

  DrainResult result = drain_ring_to_local(reader, mic_slots());

  EXPECT_EQ(result.samples, 1440u);
  EXPECT_EQ(timestamps_of(result.chunks), (std::vector<int64_t>{1000, 1010, 1020}));
  auto state = CAPTURE_STATE().lock();
  EXPECT_EQ(state->mic_frames_seen, 1440u);
  EXPECT_DOUBLE_EQ(state->mic_last_peak, 0.75);
  EXPECT_NEAR(state->mic_last_rms, 0.5, 0.01);
  EXPECT_EQ(state->system_frames_seen, 0u);
  auto drift = MIC_DRIFT().lock();
  EXPECT_EQ(drift->first_timestamp_ms, 1000);
  EXPECT_EQ(drift->last_timestamp_ms, 1007);
  EXPECT_EQ(drift->frames_counted, 1440u);
  EXPECT_EQ(drift->rate, 48000u);
}

// A refused block reaches the chunker and the timeline only through the
// next record's dropped-before count.
TEST_F(DrainTest, RefusedBlockFlushesAShortChunkAndShiftsTheNextTimestamp) {
  auto [writer, reader] = new_audio_ring();
  ASSERT_EQ(write_mono_raw(writer, std::vector<float>(500, 0.1f), 48000, 0), 500u);
  ASSERT_EQ(write_mono_raw(writer, std::vector<float>(AUDIO_RING_SAMPLES, 0.1f), 48000, 11), 0u);
  DrainResult first = drain_ring_to_local(reader, system_slots());
  ASSERT_EQ(write_mono_raw(writer, std::vector<float>(480, 0.1f), 48000, 0), 480u);
  DrainResult second = drain_ring_to_local(reader, system_slots());

  EXPECT_EQ(timestamps_of(first.chunks), (std::vector<int64_t>{0}));
  ASSERT_EQ(second.chunks.size(), 2u);
  EXPECT_EQ(second.chunks[0].timestamp_ms, 10);
  EXPECT_EQ(second.chunks[0].samples.size(), 20u);
  // 500 samples before, 240000 lost: the next block starts 5010.4 ms in.
  EXPECT_EQ(second.chunks[1].timestamp_ms, 5010);
  EXPECT_EQ(second.chunks[1].samples.size(), 480u);
  EXPECT_EQ(CAPTURE_STATE().lock()->system_frames_seen, 980u);
}

TEST_F(DrainTest, PoisonedStateIsSkippedAndPoisonedChunkerDiscardsTheBlock) {
  auto poison = [](auto& lock) {
    try {
      auto guard = lock.lock();
      throw std::runtime_error("fail");
    } catch (const std::runtime_error&) {
    }
  };
  // These globals stay poisoned for the rest of this process, so the test
  // works on its own slots and leaves the shared ones alone.
  PoisonableLock<ChunkerState> chunker;
  PoisonableLock<DriftTracker> drift;
  PoisonableLock<TimelineState> timeline;
  poison(timeline);
  poison(drift);
  StreamSlots slots{StreamLabel::kMic, chunker, drift, timeline};

  auto [writer, reader] = new_audio_ring();
  write_mono_raw(writer, std::vector<float>(480, 0.1f), 48000, 100);
  write_mono_raw(writer, std::vector<float>(480, 0.1f), 48000, 123);
  DrainResult unrebased = drain_ring_to_local(reader, slots);
  // Without a timeline the callback clock stands.
  EXPECT_EQ(timestamps_of(unrebased.chunks), (std::vector<int64_t>{100, 123}));

  poison(chunker);
  write_mono_raw(writer, std::vector<float>(480, 0.1f), 48000, 200);
  DrainResult discarded = drain_ring_to_local(reader, slots);
  EXPECT_EQ(discarded.samples, 480u);
  EXPECT_TRUE(discarded.chunks.empty());
}

TEST_F(DrainTest, BusyCaptureStateSkipsStatisticsWithoutWaiting) {
  auto [writer, reader] = new_audio_ring();
  write_mono_raw(writer, std::vector<float>(480, 0.1f), 48000, 0);
  auto held = CAPTURE_STATE().lock();
  std::thread drainer([&reader] { drain_ring_to_local(reader, mic_slots()); });
  drainer.join();  // would deadlock if the drain waited for the state
  EXPECT_EQ(held->mic_frames_seen, 0u);
}

TimestampedAudioChunk chunk_at(int64_t timestamp, size_t samples = CHUNK_SAMPLES) {
  return {std::vector<float>(samples, 0.0f), timestamp, CANONICAL_SAMPLE_RATE};
}

TEST_F(DrainTest, PublishKeepsAtMostThirtySecondsAndCountsTheRest) {
  std::atomic<uint64_t> dropped{0};
  PoisonableLock<ChunkQueue> queue;
  auto seconds_of_chunks = [](int64_t from_ms, int seconds) {
    std::vector<TimestampedAudioChunk> chunks;
    for (int i = 0; i < seconds * 100; ++i) {
      chunks.push_back(chunk_at(from_ms + i * 10));
    }
    return chunks;
  };
  publish_chunks(seconds_of_chunks(0, 20), queue, dropped);
  EXPECT_EQ(queue.lock()->total_samples(), 960'000u);
  EXPECT_EQ(dropped.load(), 0u);

  publish_chunks(seconds_of_chunks(20'000, 11), queue, dropped);
  auto frames = queue.lock();
  EXPECT_EQ(frames->total_samples(), 1'440'000u);
  EXPECT_EQ(dropped.load(), 48'000u);
  EXPECT_EQ(frames->front().timestamp_ms, 1000);  // the oldest second went
}

TEST_F(DrainTest, PublishIntoPoisonedQueueDiscards) {
  std::atomic<uint64_t> dropped{0};
  PoisonableLock<ChunkQueue> queue;
  EXPECT_THROW(queue.with([](ChunkQueue&) { throw std::runtime_error("x"); }), std::runtime_error);
  publish_chunks({chunk_at(0)}, queue, dropped);
  EXPECT_EQ(dropped.load(), 0u);
  EXPECT_TRUE(queue.is_poisoned());
}

TEST_F(DrainTest, DrainAllPublishesBothStreamsIntoTheirQueues) {
  auto [mic_writer, mic_reader] = new_audio_ring();
  auto [system_writer, system_reader] = new_audio_ring();
  ProcessingReaders readers{std::move(mic_reader), std::move(system_reader)};
  write_mono_raw(mic_writer, std::vector<float>(960, 0.1f), 48000, 100);
  write_mono_raw(system_writer, std::vector<float>(500, 0.1f), 48000, 200);

  EXPECT_EQ(drain_all(readers), 1460u);
  EXPECT_EQ(MIC_FRAMES().lock()->size(), 2u);
  EXPECT_EQ(SYSTEM_FRAMES().lock()->size(), 1u);
  EXPECT_EQ(SYSTEM_FRAMES().lock()->front().timestamp_ms, 200);
  EXPECT_EQ(SYSTEM_CHUNKER().lock()->pending.size(), 20u);
  EXPECT_EQ(drain_all(readers), 0u);
}

}  // namespace
}  // namespace sonavel
