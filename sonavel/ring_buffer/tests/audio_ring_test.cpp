#include "sonavel/ring_buffer/audio_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonavel {
namespace {

std::vector<float> block_of(size_t count, float value = 0.5f) {
  return std::vector<float>(count, value);
}

struct Written {
  std::vector<RawAudioMeta> metas;
  size_t samples = 0;
};

Written read_everything(AudioRingReader& reader) {
  Written written;
  RawAudioMeta meta;
  while (reader.pop_meta(meta)) {
    std::vector<float> samples(meta.frames);
    written.samples += reader.pop_samples(samples);
    written.metas.push_back(meta);
  }
  return written;
}

TEST(AudioRingTest, BlockComesOutWithItsRecordAndSamples) {
  auto [writer, reader] = new_audio_ring();
  const std::vector<float> block = {0.1f, -0.2f, 0.3f};
  ASSERT_EQ(write_mono_raw(writer, block, 48000, 1234), 3u);

  RawAudioMeta meta;
  ASSERT_TRUE(reader.pop_meta(meta));
  EXPECT_EQ(meta, (RawAudioMeta{1234, 0, 48000, 3}));
  std::vector<float> out(3);
  EXPECT_EQ(reader.pop_samples(out), 3u);
  EXPECT_EQ(out, block);
  EXPECT_FALSE(reader.pop_meta(meta));
}

// Each step writes a block; the table states what the writer returns, its
// pending drops afterwards and, for accepted blocks, the record's dropped
// before.
TEST(AudioRingTest, FullRingRefusesWholeBlocksAndReportsThemWithTheNextOne) {
  struct Step {
    std::string name;
    size_t count;
    bool drain_first;
    size_t expected_written;
    uint64_t expected_pending;
  };
  const std::vector<Step> steps = {
      {"empty block is ignored", 0, false, 0, 0},
      {"one larger than the ring", AUDIO_RING_SAMPLES + 1, false, 0, AUDIO_RING_SAMPLES + 1},
      {"fills the ring exactly", AUDIO_RING_SAMPLES - 100, false, AUDIO_RING_SAMPLES - 100, 0},
      {"too big for the rest", 101, false, 0, 101},
      {"fits the rest", 100, false, 100, 0},
      {"ring full", 1, false, 0, 1},
      {"room again after a drain", 480, true, 480, 0},
  };
  auto [writer, reader] = new_audio_ring();
  std::vector<uint64_t> dropped_before_seen;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.drain_first) {
      for (const auto& meta : read_everything(reader).metas) {
        dropped_before_seen.push_back(meta.dropped_before);
      }
    }
    EXPECT_EQ(write_mono_raw(writer, block_of(step.count), 48000, 0), step.expected_written);
    EXPECT_EQ(writer.pending_drops(), step.expected_pending);
  }
  for (const auto& meta : read_everything(reader).metas) {
    dropped_before_seen.push_back(meta.dropped_before);
  }
  EXPECT_EQ(dropped_before_seen, (std::vector<uint64_t>{AUDIO_RING_SAMPLES + 1, 101, 1}));
}

TEST(AudioRingTest, RecordRingLimitsBlocksEvenWithSampleRoom) {
  auto [writer, reader] = new_audio_ring();
  for (size_t i = 0; i < AUDIO_RING_METAS; ++i) {
    ASSERT_EQ(write_mono_raw(writer, block_of(1), 48000, static_cast<int64_t>(i)), 1u);
  }
  EXPECT_EQ(write_mono_raw(writer, block_of(1), 48000, 500), 0u);
  EXPECT_EQ(writer.pending_drops(), 1u);
  Written written = read_everything(reader);
  EXPECT_EQ(written.metas.size(), AUDIO_RING_METAS);
  EXPECT_EQ(written.samples, AUDIO_RING_METAS);
}

}  // namespace
}  // namespace sonavel
