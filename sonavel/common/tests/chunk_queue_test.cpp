#include "sonavel/common/chunk_queue.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

TimestampedAudioChunk chunk_of(size_t samples, int64_t timestamp) {
  return {std::vector<float>(samples, 0.25f), timestamp, CANONICAL_SAMPLE_RATE};
}

TEST(ChunkQueueTest, TotalFollowsEveryPushPopAndClear) {
  ChunkQueue queue;
  queue.push_back(chunk_of(480, 0));
  queue.push_back(chunk_of(100, 10));
  queue.push_back(chunk_of(480, 20));
  EXPECT_EQ(queue.total_samples(), 1060u);
  EXPECT_EQ(queue.size(), 3u);

  TimestampedAudioChunk oldest = queue.pop_front();
  EXPECT_EQ(oldest.timestamp_ms, 0);
  EXPECT_EQ(queue.total_samples(), 580u);
  EXPECT_EQ(queue.front().timestamp_ms, 10);

  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.total_samples(), 0u);
}

}  // namespace
}  // namespace sonavel
