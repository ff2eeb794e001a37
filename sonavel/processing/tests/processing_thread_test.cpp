#include "sonavel/processing/processing_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/tests/engine_reset.h"
#include "sonavel/processing/tests/thread_census.h"
#include "sonavel/ring_buffer/ingest.h"

namespace sonavel {
namespace {

using testing::processing_threads;

class ProcessingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_engine_globals(); }
  void TearDown() override { processing::stop(); }
};

TEST_F(ProcessingThreadTest, StopDrainsWhatWasWrittenBeforeIt) {
  auto [mic, system] = processing::start();
  EXPECT_TRUE(THREAD_RUNNING.load());
  for (int block = 0; block < 10; ++block) {
    ingest_mic_samples(mic, std::vector<float>(480, 0.1f), 48000, 1000 + block * 10);
    ingest_system_samples(system, std::vector<float>(480, 0.1f), 48000, 1003 + block * 10);
  }
  processing::stop();
  EXPECT_FALSE(THREAD_RUNNING.load());
  EXPECT_EQ(MIC_FRAMES().lock()->size(), 10u);
  EXPECT_EQ(SYSTEM_FRAMES().lock()->size(), 10u);
  EXPECT_EQ(MIC_FRAMES().lock()->front().timestamp_ms, 1000);
  EXPECT_EQ(SYSTEM_FRAMES().lock()->front().timestamp_ms, 1003);
  processing::stop();  // a second stop has nothing to do
}

TEST_F(ProcessingThreadTest, RestartMakesFreshRingsAndResetsTimelinesWithOneThread) {
  auto first = processing::start();
  ingest_mic_samples(first.first, std::vector<float>(480, 0.1f), 48000, 5000);
  auto second = processing::start();
  // The first thread was joined after its final drain; its chunk is out.
  EXPECT_EQ(MIC_FRAMES().lock()->size(), 1u);

  // The new thread names itself once it runs; wait for that, then count.
  while (processing_threads() == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(processing_threads(), 1);

  // The old writer's ring has no reader any more; the new one starts a new
  // timeline at its own first timestamp.
  ingest_mic_samples(second.first, std::vector<float>(480, 0.1f), 48000, 9000);
  processing::stop();
  auto frames = MIC_FRAMES().lock();
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ(frames->chunks()[1].timestamp_ms, 9000);
}

}  // namespace
}  // namespace sonavel
