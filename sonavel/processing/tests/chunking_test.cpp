#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sonavel/processing/drain.h"

namespace sonavel {
namespace {

std::vector<float> samples(size_t count, float value = 0.1f) {
  return std::vector<float>(count, value);
}

struct Block {
  size_t count;
  uint64_t dropped_before;
  uint32_t rate;
  int64_t timestamp;
};

struct Emitted {
  int64_t timestamp;
  size_t length;
  uint32_t rate;
  bool operator==(const Emitted&) const = default;
};

void PrintTo(const Emitted& e, std::ostream* os) {
  *os << "{" << e.timestamp << " ms, " << e.length << " @ " << e.rate << "}";
}

TEST(ChunkBlockTest, CutsTenMillisecondChunksAndFlushesShortOnesAtGapsAndRateChanges) {
  struct Case {
    std::string name;
    std::vector<Block> blocks;
    std::vector<Emitted> expected;
    size_t expected_pending;
  };
  const std::vector<Case> cases = {
      {"1000 then 440 samples",
       {{1000, 0, 48000, 1000}, {440, 0, 48000, 5555}},
       {{1000, 480, 48000}, {1010, 480, 48000}, {1020, 480, 48000}},
       0},
      {"drop flushes pending as a short chunk",
       {{500, 0, 48000, 0}, {480, 960, 48000, 30}},
       {{0, 480, 48000}, {10, 20, 48000}, {30, 480, 48000}},
       0},
      {"drop with nothing pending emits nothing extra",
       {{480, 0, 48000, 0}, {480, 480, 48000, 20}},
       {{0, 480, 48000}, {20, 480, 48000}},
       0},
      {"rate change discards pending samples",
       {{300, 0, 48000, 0}, {160, 0, 16000, 100}},
       {{100, 160, 16000}},
       0},
      {"pending carries the first block's start",
       {{200, 0, 48000, 40}, {200, 0, 48000, 999}, {100, 0, 48000, 999}},
       {{40, 480, 48000}},
       20},
      {"rate below 100 Hz cuts one-sample chunks",
       {{3, 0, 50, 0}},
       {{0, 1, 50}, {20, 1, 50}, {40, 1, 50}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkerState chunker;
    std::vector<TimestampedAudioChunk> out;
    for (const auto& block : c.blocks) {
      chunk_block(chunker, samples(block.count), block.dropped_before, block.rate, block.timestamp,
                  out);
    }
    std::vector<Emitted> emitted;
    for (const auto& chunk : out) {
      emitted.push_back({chunk.timestamp_ms, chunk.samples.size(), chunk.sample_rate});
    }
    EXPECT_EQ(emitted, c.expected);
    EXPECT_EQ(chunker.pending.size(), c.expected_pending);
    EXPECT_EQ(chunker.has_start, c.expected_pending > 0);
  }
}

TEST(ChunkBlockTest, ChunksKeepSampleOrderAcrossBlocks) {
  ChunkerState chunker;
  std::vector<TimestampedAudioChunk> out;
  std::vector<float> all;
  for (size_t block = 0; block < 7; ++block) {
    std::vector<float> part(173);
    for (auto& x : part) {
      x = static_cast<float>(all.size()) / 2048.0f;
      all.push_back(x);
    }
    chunk_block(chunker, part, 0, 48000, 0, out);
  }
  std::vector<float> joined;
  for (const auto& chunk : out) {
    joined.insert(joined.end(), chunk.samples.begin(), chunk.samples.end());
  }
  joined.insert(joined.end(), chunker.pending.begin(), chunker.pending.end());
  EXPECT_EQ(joined, all);
}

TEST(RebaseTimestampTest, TimestampsFollowTheSampleCountIncludingDrops) {
  struct Step {
    std::string name;
    Block block;
    int64_t expected;
  };
  const std::vector<Step> steps = {
      {"first block sets the base", {480, 0, 48000, 5000}, 5000},
      {"callback clock jitter is ignored", {480, 0, 48000, 5013}, 5010},
      {"odd block sizes round to the nearest ms", {24, 0, 48000, 0}, 5020},
      {"dropped samples move the next block on", {480, 960, 48000, 0}, 5041},
      {"a new rate starts a new base", {160, 0, 16000, 9000}, 9000},
      {"and counts from there", {160, 0, 16000, 1}, 9010},
  };
  TimelineState timeline;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    RawAudioMeta meta{step.block.timestamp, step.block.dropped_before, step.block.rate,
                      static_cast<uint32_t>(step.block.count)};
    EXPECT_EQ(rebase_timestamp(timeline, meta, step.block.count), step.expected);
  }
}

TEST(RebaseTimestampTest, SaturatesInsteadOfWrapping) {
  TimelineState timeline;
  const int64_t near_max = std::numeric_limits<int64_t>::max() - 5;
  RawAudioMeta meta{near_max, 0, 48000, 48000};
  EXPECT_EQ(rebase_timestamp(timeline, meta, 48000), near_max);
  meta.dropped_before = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(rebase_timestamp(timeline, meta, 48000), std::numeric_limits<int64_t>::max());
}

TEST(BlockLevelsTest, RmsAndPeakOfABlock) {
  EXPECT_EQ(block_levels(std::vector<float>{}).rms, 0.0);
  BlockLevels levels = block_levels(std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f});
  EXPECT_DOUBLE_EQ(levels.rms, 0.5);
  EXPECT_DOUBLE_EQ(levels.peak, 0.5);
  levels = block_levels(std::vector<float>{0.0f, -1.0f, 0.0f, 0.0f});
  EXPECT_DOUBLE_EQ(levels.rms, 0.5);
  EXPECT_DOUBLE_EQ(levels.peak, 1.0);
}

}  // namespace
}  // namespace sonavel
