// Real threads on purpose: two producers, the processing thread and a
// consumer run at once, and every sample must be accounted for.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/pairing.h"
#include "sonavel/processing/processing_thread.h"
#include "sonavel/processing/tests/engine_reset.h"
#include "sonavel/ring_buffer/ingest.h"

namespace sonavel {
namespace {

constexpr uint64_t kSamplesPerStream = 5 * 48000;
constexpr int64_t kStartMs = 1'700'000'000'000;

using IngestFn = void (*)(AudioRingWriter&, std::span<const float>, uint32_t, int64_t);

// Each sample carries its own index, so order, loss and duplication show in
// the output; the stamp is the true time of the block's first sample.
// Producers stay within 100 ms of each other, as two live devices would, so
// the consumer sees chunks it can pair.
constexpr uint64_t kMaxLead = 4800;

void produce(AudioRingWriter& writer,
             IngestFn ingest,
             uint32_t seed,
             std::atomic<uint64_t>& progress,
             const std::atomic<uint64_t>& other_progress) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> block_size(1, 3000);
  std::uniform_int_distribution<size_t> tiny_block_size(1, 8);
  std::uniform_int_distribution<int> pause(0, 200);
  std::bernoulli_distribution burst(0.002);
  int burst_left = 0;
  uint64_t index = 0;
  std::vector<float> block;
  while (index < kSamplesPerStream) {
    // Now and then a burst of tiny blocks, more than the record ring holds,
    // so refusals happen while the processing thread is parked.
    if (burst_left == 0 && burst(random)) {
      burst_left = static_cast<int>(AUDIO_RING_METAS) + 100;
    }
    const size_t wanted = burst_left > 0 ? tiny_block_size(random) : block_size(random);
    const size_t n = std::min<uint64_t>(wanted, kSamplesPerStream - index);
    block.resize(n);
    for (size_t i = 0; i < n; ++i) {
      block[i] = static_cast<float>(index + i);
    }
    ingest(writer, block, CANONICAL_SAMPLE_RATE,
           kStartMs + static_cast<int64_t>(index * 1000 / CANONICAL_SAMPLE_RATE));
    index += n;
    progress.store(index);
    while (index > other_progress.load() + kMaxLead && other_progress.load() < kSamplesPerStream) {
      std::this_thread::yield();
    }
    if (burst_left > 0) {
      --burst_left;
      continue;
    }
    for (int spin = pause(random); spin > 0; --spin) {
      std::this_thread::yield();
    }
  }
}

struct Received {
  std::vector<TimestampedAudioChunk> chunks;
};

void collect(const std::vector<AudioChunkPair>& pairs, Received& mic, Received& system) {
  for (const auto& pair : pairs) {
    if (pair.mic) {
      mic.chunks.push_back(*pair.mic);
    }
    if (pair.system) {
      system.chunks.push_back(*pair.system);
    }
  }
}

void check_stream(const char* name,
                  const Received& received,
                  uint64_t ring_full_drops,
                  uint64_t queue_drops,
                  size_t left_in_chunker) {
  SCOPED_TRACE(name);
  uint64_t count = 0;
  int64_t previous_index = -1;
  uint64_t gaps = 0;
  for (size_t c = 0; c < received.chunks.size(); ++c) {
    const auto& chunk = received.chunks[c];
    ASSERT_FALSE(chunk.samples.empty());
    const auto first = static_cast<int64_t>(chunk.samples.front());
    // The stamp follows the sample count, lost samples included.
    const int64_t exact_ms = kStartMs + first * 1000 / CANONICAL_SAMPLE_RATE;
    EXPECT_LE(std::abs(chunk.timestamp_ms - exact_ms), 1) << "chunk " << c;
    if (c > 0 && received.chunks[c - 1].samples.size() == CHUNK_SAMPLES &&
        first == previous_index + 1) {
      EXPECT_EQ(chunk.timestamp_ms - received.chunks[c - 1].timestamp_ms, 10) << "chunk " << c;
    }
    for (float sample : chunk.samples) {
      const auto index = static_cast<int64_t>(sample);
      ASSERT_GT(index, previous_index) << "duplicate or reordered sample";
      gaps += static_cast<uint64_t>(index - previous_index - 1);
      previous_index = index;
      ++count;
    }
  }
  // Lost samples are exactly those the counters report.
  EXPECT_EQ(gaps + (kSamplesPerStream - 1 - static_cast<uint64_t>(previous_index)),
            ring_full_drops + queue_drops + left_in_chunker);
  EXPECT_EQ(count + ring_full_drops + queue_drops + left_in_chunker, kSamplesPerStream);
}

TEST(PipelineStressTest, ConcurrentProducersProcessingAndConsumerLoseNothingUncounted) {
  testing::reset_engine_globals();
  auto [mic_writer, system_writer] = processing::start();
  CAPTURE_ACTIVE = true;

  std::atomic<int> producers_left{2};
  std::atomic<uint64_t> mic_progress{0};
  std::atomic<uint64_t> system_progress{0};
  std::thread mic([&, &w = mic_writer] {
    produce(w, ingest_mic_samples, 1, mic_progress, system_progress);
    producers_left--;
  });
  std::thread system([&, &w = system_writer] {
    produce(w, ingest_system_samples, 2, system_progress, mic_progress);
    producers_left--;
  });

  Received mic_received;
  Received system_received;
  uint64_t pairs_popped = 0;
  while (producers_left.load() > 0) {
    auto pairs = pop_pairs_for_events(50);
    ASSERT_TRUE(pairs.ok());
    if (pairs.value().empty()) {
      std::this_thread::yield();
    }
    pairs_popped += pairs.value().size();
    collect(pairs.value(), mic_received, system_received);
  }
  mic.join();
  system.join();
  processing::stop();
  CAPTURE_ACTIVE = false;
  for (;;) {
    auto pairs = pop_pairs_for_events(500);
    ASSERT_TRUE(pairs.ok());
    if (pairs.value().empty()) {
      break;
    }
    pairs_popped += pairs.value().size();
    collect(pairs.value(), mic_received, system_received);
  }

  EXPECT_EQ(PAIRED_CHUNKS.load() + UNPAIRED_CHUNKS.load(), pairs_popped);
  EXPECT_GT(PAIRED_CHUNKS.load(), 0u);
  RecordProperty("mic_ring_full_drops", std::to_string(MIC_RING_FULL_DROPS.load()));
  RecordProperty("system_ring_full_drops", std::to_string(SYSTEM_RING_FULL_DROPS.load()));
  RecordProperty("paired", std::to_string(PAIRED_CHUNKS.load()));
  RecordProperty("unpaired", std::to_string(UNPAIRED_CHUNKS.load()));
  check_stream("mic", mic_received, MIC_RING_FULL_DROPS.load(), MIC_DROPPED_FRAMES.load(),
               MIC_CHUNKER().lock()->pending.size());
  check_stream("system", system_received, SYSTEM_RING_FULL_DROPS.load(),
               SYSTEM_DROPPED_FRAMES.load(), SYSTEM_CHUNKER().lock()->pending.size());
}

}  // namespace
}  // namespace sonavel
