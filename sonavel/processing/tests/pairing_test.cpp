#include "sonavel/processing/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/tests/engine_reset.h"

namespace sonavel {
namespace {

class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_engine_globals(); }
};

TimestampedAudioChunk chunk_at(int64_t timestamp, uint32_t rate = CANONICAL_SAMPLE_RATE) {
  return {std::vector<float>(CHUNK_SAMPLES, 0.0f), timestamp, rate};
}

ChunkQueue queue_of(const std::vector<int64_t>& timestamps) {
  ChunkQueue queue;
  for (int64_t t : timestamps) {
    queue.push_back(chunk_at(t));
  }
  return queue;
}

// A pair written as "mic+system", "mic" or "+system" start times.
std::string describe(const AudioChunkPair& pair) {
  std::string text = pair.mic ? std::to_string(pair.mic->timestamp_ms) : "";
  if (pair.system) {
    text += "+" + std::to_string(pair.system->timestamp_ms);
  }
  return text;
}

TEST_F(PairingTest, PairsByStartTimeWithTheHoldBackUntilFlush) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string name;
    std::vector<int64_t> mic;
    std::vector<int64_t> system;
    size_t max_pairs;
    bool flush;
    std::vector<std::string> expected;
    size_t mic_left;
    size_t system_left = 0;
  };
  const std::vector<Case> cases = {
      {"the worked example", {0, 10, 20}, {5, 40}, 100, true, {"0+5", "10", "20", "+40"}, 0},
      {"exactly 10 ms apart pairs", {100}, {90}, 100, false, {"100+90"}, 0},
      {"11 ms apart does not", {100}, {111}, 100, true, {"100", "+111"}, 0},
      // A mic that lags by a few reads: its partners wait for it.
      {"8 system chunks wait while capturing",
       {},
       {0, 10, 20, 30, 40, 50, 60, 70},
       100,
       false,
       {},
       0,
       8},
      {"the 9th system chunk releases only the oldest",
       {},
       {0, 10, 20, 30, 40, 50, 60, 70, 80},
       100,
       false,
       {"+0"},
       0,
       8},
      {"a waiting system chunk pairs with its late mic",
       {0, 10},
       {0, 10, 20},
       100,
       false,
       {"0+0", "10+10"},
       0,
       1},
      {"older system chunk goes alone", {100}, {80}, 100, true, {"+80", "100"}, 0},
      {"8 mic chunks wait while capturing", {0, 10, 20, 30, 40, 50, 60, 70}, {}, 100, false, {}, 8},
      {"the 9th releases only the oldest",
       {0, 10, 20, 30, 40, 50, 60, 70, 80},
       {},
       100,
       false,
       {"0"},
       8},
      {"flush releases all", {0, 10, 20}, {}, 100, true, {"0", "10", "20"}, 0},
      {"max pairs stops early", {0, 10, 20}, {0, 10, 20}, 2, false, {"0+0", "10+10"}, 1, 1},
      {"extreme times do not overflow",
       {kMin},
       {std::numeric_limits<int64_t>::max()},
       100,
       true,
       {std::to_string(kMin), "+" + std::to_string(std::numeric_limits<int64_t>::max())},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkQueue mic = queue_of(c.mic);
    ChunkQueue system = queue_of(c.system);
    std::vector<std::string> got;
    for (const auto& pair : pop_audio_pair_chunks(mic, system, c.max_pairs, c.flush)) {
      got.push_back(describe(pair));
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(mic.size(), c.mic_left);
    EXPECT_EQ(system.size(), c.system_left);
  }
}

// Reads every 40 ms while the mic's chunks reach the queue one read (40 ms)
// after the system chunks of the same instant, as a loaded sound server
// delivers them: every chunk must still find its partner.
TEST_F(PairingTest, AMicOneReadLateStillPairsEveryChunk) {
  ChunkQueue mic;
  ChunkQueue system;
  size_t paired = 0;
  size_t alone = 0;
  auto count = [&](const std::vector<AudioChunkPair>& pairs) {
    for (const auto& pair : pairs) {
      (pair.mic && pair.system ? paired : alone) += 1;
      if (pair.mic && pair.system) {
        EXPECT_EQ(pair.mic->timestamp_ms, pair.system->timestamp_ms);
      }
    }
  };
  for (int64_t read = 0; read < 50; ++read) {
    for (int64_t k = 0; k < 4; ++k) {
      system.push_back(chunk_at(read * 40 + k * 10));
      if (read > 0) {
        mic.push_back(chunk_at((read - 1) * 40 + k * 10));
      }
    }
    count(pop_audio_pair_chunks(mic, system, 100, false));
  }
  EXPECT_EQ(alone, 0u);
  EXPECT_EQ(paired, 49u * 4u);
  count(pop_audio_pair_chunks(mic, system, 100, true));  // the last read's system chunks
  EXPECT_EQ(alone, 4u);
}

TEST_F(PairingTest, EventPopCountsPairsAndFlushesOnlyWhenCaptureStopped) {
  MIC_FRAMES().with([](ChunkQueue& q) {
    for (int64_t t : {0, 10, 20}) {
      q.push_back(chunk_at(t));
    }
  });
  SYSTEM_FRAMES().with([](ChunkQueue& q) {
    q.push_back(chunk_at(0));
    q.push_back(chunk_at(10, 44100));  // a foreign rate never counts as paired
  });

  CAPTURE_ACTIVE = true;
  auto active = pop_pairs_for_events(std::nullopt);
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active.value().size(), 2u);  // mic 20 waits for a partner
  EXPECT_EQ(PAIRED_CHUNKS.load(), 1u);
  EXPECT_EQ(UNPAIRED_CHUNKS.load(), 1u);

  CAPTURE_ACTIVE = false;
  auto stopped = pop_pairs_for_events(0);  // 0 means the default limit
  ASSERT_TRUE(stopped.ok());
  ASSERT_EQ(stopped.value().size(), 1u);
  EXPECT_EQ(describe(stopped.value()[0]), "20");
  EXPECT_EQ(UNPAIRED_CHUNKS.load(), 2u);
}

TEST_F(PairingTest, EventPopHonoursTheLimitAndDefaultsToAHundred) {
  MIC_FRAMES().with([](ChunkQueue& q) {
    for (int64_t t = 0; t < 1500; t += 10) {
      q.push_back(chunk_at(t));
    }
  });
  EXPECT_EQ(pop_pairs_for_events(7).value().size(), 7u);
  EXPECT_EQ(pop_pairs_for_events(-3).value().size(), 100u);
  EXPECT_EQ(pop_pairs_for_events(std::nullopt).value().size(), 43u);
}

TEST(QueueDiagnosticsTest, ReportsBufferedSamplesMillisecondsAndOldestStart) {
  PoisonableLock<ChunkQueue> queue;
  EXPECT_EQ(queue_diagnostics(queue).buffered_samples, 0u);
  EXPECT_FALSE(queue_diagnostics(queue).oldest_timestamp_ms.has_value());

  queue.with([](ChunkQueue& q) {
    q.push_back(chunk_at(700));
    q.push_back({std::vector<float>(100, 0.0f), 710, CANONICAL_SAMPLE_RATE});
  });
  QueueDiagnostics diagnostics = queue_diagnostics(queue);
  EXPECT_EQ(diagnostics.buffered_samples, 580u);
  EXPECT_EQ(diagnostics.buffered_ms, 12u);
  EXPECT_EQ(diagnostics.oldest_timestamp_ms, 700);

  EXPECT_THROW(queue.with([](ChunkQueue&) { throw std::runtime_error("x"); }), std::runtime_error);
  diagnostics = queue_diagnostics(queue);
  EXPECT_EQ(diagnostics.buffered_samples, 0u);
  EXPECT_EQ(diagnostics.buffered_ms, 0u);
  EXPECT_FALSE(diagnostics.oldest_timestamp_ms.has_value());
}

TEST(SamplesToPcm16Test, MapsFloatsToLittleEndianSixteenBit) {
  struct Case {
    float sample;
    int16_t expected;
  };
  const std::vector<Case> cases = {
      {1.0f, 0x7FFF},     {-1.0f, -32768},
      {2.0f, 0x7FFF},     {-7.0f, -32768},
      {0.5f, 16383},      {-0.5f, -16384},
      {0.0f, 0},          {-0.0f, 0},
      {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 0x7FFF},
      {1e-5f, 0},         {-1e-5f, 0},
  };
  std::vector<float> samples;
  for (const auto& c : cases) {
    samples.push_back(c.sample);
  }
  const std::vector<uint8_t> bytes = samples_to_pcm16_le(samples);
  ASSERT_EQ(bytes.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].sample);
    const auto value = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    EXPECT_EQ(value, cases[i].expected);
  }
  // Byte order spelled out once: 0x7FFF is FF then 7F.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0x7F);
}

// The plain per-sample conversion, one branch at a time.
std::vector<uint8_t> pcm16_reference(std::span<const float> samples) {
  std::vector<uint8_t> bytes;
  for (float sample : samples) {
    const float x = std::isnan(sample) ? sample : std::clamp(sample, -1.0f, 1.0f);
    const float scaled = x < 0.0f ? x * 32768.0f : x * 32767.0f;
    const int32_t truncated = std::isnan(scaled) ? 0 : static_cast<int32_t>(scaled);
    const auto value =
        static_cast<uint16_t>(static_cast<int16_t>(std::clamp(truncated, -32768, 32767)));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

TEST(SamplesToPcm16Test, BlockConversionMatchesThePlainOneBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> wide(-1.5f, 1.5f);
  const float specials[] = {std::nanf(""), -std::numeric_limits<float>::infinity(),
                            -0.0f,         1.0f - 1e-7f,
                            -1.0f + 1e-7f, 3e-5f,
                            -3.05e-5f};
  // Lengths around the block size and the vector width, specials sprinkled in.
  for (size_t n : {0u, 1u, 7u, 255u, 256u, 257u, 480u, 4801u}) {
    std::vector<float> samples(n);
    for (size_t i = 0; i < n; ++i) {
      samples[i] = i % 37 == 5 ? specials[i % std::size(specials)] : wide(rng);
    }
    EXPECT_EQ(samples_to_pcm16_le(samples), pcm16_reference(samples)) << n;
  }
}

}  // namespace
}  // namespace sonavel
