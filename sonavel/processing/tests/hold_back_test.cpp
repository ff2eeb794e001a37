// The hold-back in virtual time: each side's chunks reach their queue at a
// scripted instant, and the queues are read every 40 ms as the host does.
#include "sonavel/processing/hold_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/drain.h"
#include "sonavel/processing/pairing.h"
#include "sonavel/processing/tests/engine_reset.h"
#include "sonavel/ring_buffer/ingest.h"

namespace sonavel {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kReadEveryMs = 40;

// When chunk k (captured at k * 10 ms) reaches its queue, as a delay after
// its capture; kNever: it never comes.
using Lag = std::function<int64_t(int64_t chunk)>;

Lag steady(int64_t ms) {
  return [ms](int64_t) { return ms; };
}

// `before` for the chunks before `chunk`, `after` from it on.
Lag switching(int64_t chunk, Lag before, Lag after) {
  return [=](int64_t k) { return k < chunk ? before(k) : after(k); };
}

struct Popped {
  int64_t read_ms;
  std::optional<int64_t> mic;
  std::optional<int64_t> system;
  bool operator==(const Popped&) const = default;
};

void PrintTo(const Popped& p, std::ostream* out) {
  *out << "read " << p.read_ms << ": " << (p.mic ? std::to_string(*p.mic) : "") << "+"
       << (p.system ? std::to_string(*p.system) : "");
}

struct PairingRun {
  std::vector<Popped> popped;
  size_t hold_back_at_end = 0;
  size_t largest_hold_back = 0;
  size_t most_left_waiting = 0;  // chunks in either queue after a read

  // Unpaired chunks among those captured in [from_ms, to_ms).
  size_t alone_between(int64_t from_ms, int64_t to_ms) const {
    return static_cast<size_t>(std::count_if(popped.begin(), popped.end(), [&](const Popped& p) {
      const int64_t at = p.mic ? *p.mic : *p.system;
      return at >= from_ms && at < to_ms && !(p.mic && p.system);
    }));
  }
};

TimestampedAudioChunk chunk_at(int64_t timestamp) {
  return {std::vector<float>(CHUNK_SAMPLES, 0.0f), timestamp, CANONICAL_SAMPLE_RATE};
}

// Arrival instants in capture order: a stream delivers in order, so a chunk
// never arrives before the one captured just before it.
std::vector<int64_t> arrivals(int64_t chunks, const Lag& lag) {
  std::vector<int64_t> at;
  int64_t latest = 0;
  for (int64_t k = 0; k < chunks; ++k) {
    const int64_t lag_ms = lag(k);
    latest = lag_ms == kNever || latest == kNever ? kNever : std::max(latest, k * 10 + lag_ms);
    at.push_back(latest);
  }
  return at;
}

// Captures `chunks` chunks per side, reads while capture runs, then one
// flushing read after the last arrival. Without a hold-back state the
// standard rule pairs.
PairingRun simulate(int64_t chunks,
                    const Lag& mic_lag,
                    const Lag& system_lag,
                    bool adaptive = true) {
  const std::vector<int64_t> mic_at = arrivals(chunks, mic_lag);
  const std::vector<int64_t> system_at = arrivals(chunks, system_lag);
  ChunkQueue mic;
  ChunkQueue system;
  HoldBack hold_back;
  PairingRun run;
  size_t next_mic = 0;
  size_t next_system = 0;
  auto deliver = [&](int64_t now, const std::vector<int64_t>& at, size_t& next, ChunkQueue& q) {
    for (; next < at.size() && at[next] <= now; ++next) {
      q.push_back(chunk_at(static_cast<int64_t>(next) * 10));
    }
  };
  auto read = [&](int64_t now, bool flush) {
    const auto pairs = adaptive ? pop_audio_pair_chunks(mic, system, 100, flush, hold_back)
                                : pop_audio_pair_chunks(mic, system, 100, flush);
    for (const auto& pair : pairs) {
      run.popped.push_back({now, pair.mic ? std::optional(pair.mic->timestamp_ms) : std::nullopt,
                            pair.system ? std::optional(pair.system->timestamp_ms) : std::nullopt});
    }
    run.largest_hold_back = std::max(run.largest_hold_back, hold_back.chunks);
    run.most_left_waiting = std::max({run.most_left_waiting, mic.size(), system.size()});
  };
  const int64_t end_ms = chunks * 10 + 1000;
  for (int64_t now = 0; now <= end_ms; now += 10) {
    deliver(now, mic_at, next_mic, mic);
    deliver(now, system_at, next_system, system);
    if (now % kReadEveryMs == 0) {
      read(now, false);
    }
  }
  read(end_ms, true);
  run.hold_back_at_end = hold_back.chunks;
  return run;
}

// Every chunk captured came out exactly once on its side.
void expect_every_chunk_once(const PairingRun& run, int64_t chunks, bool mic_complete = true) {
  std::vector<int64_t> mic;
  std::vector<int64_t> system;
  for (const Popped& p : run.popped) {
    if (p.mic)
      mic.push_back(*p.mic);
    if (p.system)
      system.push_back(*p.system);
    if (p.mic && p.system) {
      EXPECT_EQ(*p.mic, *p.system) << "a pair of two instants";
    }
  }
  EXPECT_TRUE(std::is_sorted(mic.begin(), mic.end()));
  EXPECT_TRUE(std::is_sorted(system.begin(), system.end()));
  EXPECT_EQ(system.size(), static_cast<size_t>(chunks));
  if (mic_complete) {
    EXPECT_EQ(mic.size(), static_cast<size_t>(chunks));
  }
}

TEST(HoldBackTest, TimelyDeliveriesPairExactlyAsTheStandardRule) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int64_t> jitter(0, 60);
  std::vector<int64_t> mic_jitter(600);
  std::vector<int64_t> system_jitter(600);
  for (size_t i = 0; i < mic_jitter.size(); ++i) {
    mic_jitter[i] = jitter(rng);
    system_jitter[i] = jitter(rng) / 2;
  }
  const Lag mic_jittery = [&](int64_t k) { return mic_jitter[static_cast<size_t>(k)]; };
  const Lag system_jittery = [&](int64_t k) { return system_jitter[static_cast<size_t>(k)]; };
  struct Case {
    std::string name;
    Lag mic;
    Lag system;
  };
  const std::vector<Case> cases = {
      {"both on time", steady(0), steady(0)},
      {"a mic 60 ms behind", steady(60), steady(0)},
      {"a system side 60 ms behind", steady(0), steady(60)},
      {"both jittering", mic_jittery, system_jittery},
      // A side that stops has no late partners: its peer's chunks go after 90 ms.
      {"the mic stops", switching(300, mic_jittery, steady(kNever)), system_jittery},
      {"the system side stops", mic_jittery, switching(300, system_jittery, steady(kNever))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairingRun adaptive = simulate(600, c.mic, c.system);
    const PairingRun standard = simulate(600, c.mic, c.system, false);
    EXPECT_EQ(adaptive.popped, standard.popped) << "same pairs, same order, same reads";
    EXPECT_EQ(adaptive.largest_hold_back, HOLD_BACK_CHUNKS);
  }
}

TEST(HoldBackTest, ALaggingSideStaysPairedOnceLatenessIsSeen) {
  struct Case {
    std::string name;
    Lag mic;
    Lag system;
    int64_t settled_by_ms;  // from here on nothing goes alone
  };
  const std::vector<Case> cases = {
      {"a mic 150 ms behind", steady(150), steady(0), 300},
      {"a system side 150 ms behind", steady(0), steady(150), 300},
      {"a mic falling 150 ms behind mid-run", switching(200, steady(0), steady(150)), steady(0),
       2300},
      {"a mic falling behind in steps to 400 ms",
       [](int64_t k) { return std::min<int64_t>(k / 100 * 100, 400); }, steady(0), 4300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairingRun standard = simulate(1000, c.mic, c.system, false);
    const PairingRun run = simulate(1000, c.mic, c.system);
    expect_every_chunk_once(run, 1000);
    EXPECT_GT(standard.alone_between(c.settled_by_ms, 10'000), 100u) << "the fault being mended";
    EXPECT_EQ(run.alone_between(c.settled_by_ms, 10'000), 0u);
    EXPECT_LE(run.largest_hold_back, MAX_HOLD_BACK_CHUNKS);
  }
}

TEST(HoldBackTest, ALagBeyondTheBoundKeepsLatencyAndMemoryBounded) {
  const PairingRun run = simulate(1000, steady(900), steady(0));
  expect_every_chunk_once(run, 1000);
  EXPECT_EQ(run.largest_hold_back, MAX_HOLD_BACK_CHUNKS);
  // Read every 40 ms, a side waits for at most the bound plus one read.
  EXPECT_LE(run.most_left_waiting, MAX_HOLD_BACK_CHUNKS + kReadEveryMs / 10);
  for (const Popped& p : run.popped) {
    const int64_t captured = p.system ? *p.system : *p.mic;
    if (p.system && !p.mic && p.read_ms < 10'000) {
      EXPECT_LE(p.read_ms - captured, 10 * static_cast<int64_t>(MAX_HOLD_BACK_CHUNKS) + 50);
    }
  }
}

TEST(HoldBackTest, ShrinksBackToTheStandardOnceDeliveriesAreTimely) {
  struct Case {
    int64_t lag_ms;
    size_t grown_beyond;
    int64_t seconds;  // of timely deliveries after 3 s of lag
  };
  // A full hold-back is back in about a minute.
  for (const Case& c : {Case{150, 15, 50}, Case{900, MAX_HOLD_BACK_CHUNKS - 1, 70}}) {
    SCOPED_TRACE(c.lag_ms);
    const int64_t chunks = 300 + c.seconds * 100;
    const Lag mic = switching(300, steady(c.lag_ms), steady(0));
    const PairingRun run = simulate(chunks, mic, steady(0));
    expect_every_chunk_once(run, chunks);
    EXPECT_GT(run.largest_hold_back, c.grown_beyond);
    EXPECT_EQ(run.hold_back_at_end, HOLD_BACK_CHUNKS);
    EXPECT_EQ(run.alone_between(3000 + c.lag_ms, chunks * 10), 0u) << "shrinking loses no pair";
    // Back at the standard, chunks wait no longer than before any lateness:
    // the last 10 s come out as in a run that never lagged.
    const PairingRun standard = simulate(chunks, steady(0), steady(0), false);
    auto last_seconds = [&](const PairingRun& r) {
      std::vector<Popped> tail;
      std::copy_if(r.popped.begin(), r.popped.end(), std::back_inserter(tail),
                   [&](const Popped& p) { return p.system && *p.system >= chunks * 10 - 10'000; });
      return tail;
    };
    EXPECT_EQ(last_seconds(run), last_seconds(standard));
  }
}

TEST(HoldBackTest, ASideThatStopsAfterAdaptingStillHasItsPeerLetGo) {
  const Lag mic = switching(500, steady(150), steady(kNever));
  const PairingRun run = simulate(1000, mic, steady(0));
  expect_every_chunk_once(run, 1000, false);
  EXPECT_GT(run.largest_hold_back, HOLD_BACK_CHUNKS);
  for (const Popped& p : run.popped) {
    if (p.system && *p.system >= 6000 && p.read_ms < 10'000) {
      EXPECT_FALSE(p.mic);
      EXPECT_LE(p.read_ms - *p.system, 10 * static_cast<int64_t>(run.largest_hold_back) + 50)
          << "let go once the grown hold-back runs out";
    }
  }
}

TEST(HoldBackTest, FlushStillPopsEverythingAtOnce) {
  ChunkQueue mic;
  ChunkQueue system;
  HoldBack hold_back;
  hold_back.chunks = MAX_HOLD_BACK_CHUNKS;
  for (int64_t t = 0; t < 400; t += 10) {
    system.push_back(chunk_at(t));
  }
  EXPECT_TRUE(pop_audio_pair_chunks(mic, system, 100, false, hold_back).empty());
  EXPECT_EQ(pop_audio_pair_chunks(mic, system, 100, true, hold_back).size(), 40u);
  EXPECT_TRUE(system.empty());
}

// The same through the engine: blocks ingested into the rings, drained into
// the published queues and read as events while capture runs.
class EngineHoldBackTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_engine_globals(); }
  void TearDown() override { testing::reset_engine_globals(); }
};

TEST_F(EngineHoldBackTest, AMicReadLaggingTheSystemReadKeepsEveryChunkPaired) {
  constexpr int64_t kStart = 1'700'000'000'000;
  constexpr int64_t kMicLagMs = 150;
  auto [mic_writer, mic_reader] = new_audio_ring();
  auto [system_writer, system_reader] = new_audio_ring();
  ProcessingReaders readers{std::move(mic_reader), std::move(system_reader)};
  const std::vector<float> block(CHUNK_SAMPLES, 0.1f);
  CAPTURE_ACTIVE = true;
  uint64_t paired_in_first_second = 0;
  for (int64_t now = 0; now < 5000; now += 10) {
    ingest_system_samples(system_writer, block, CANONICAL_SAMPLE_RATE, kStart + now);
    if (now >= kMicLagMs) {
      ingest_mic_samples(mic_writer, block, CANONICAL_SAMPLE_RATE, kStart + now - kMicLagMs);
    }
    drain_all(readers);
    if (now % kReadEveryMs == 0) {
      ASSERT_TRUE(pop_pairs_for_events(std::nullopt).ok());
    }
    if (now == 1000) {
      paired_in_first_second = PAIRED_CHUNKS.load();
      EXPECT_GT(PAIRING_HOLD_BACK().lock()->chunks, HOLD_BACK_CHUNKS);
    }
  }
  const uint64_t unpaired_while_capturing = UNPAIRED_CHUNKS.load();
  EXPECT_LE(unpaired_while_capturing, 10u) << "only before the lateness was seen";
  EXPECT_GT(PAIRED_CHUNKS.load() - paired_in_first_second, 390u);
  CAPTURE_ACTIVE = false;
  ASSERT_TRUE(pop_pairs_for_events(std::nullopt).ok());
  // The flush lets the last 150 ms of system chunks go alone.
  EXPECT_EQ(UNPAIRED_CHUNKS.load() - unpaired_while_capturing, 15u);
  EXPECT_EQ(2 * PAIRED_CHUNKS.load() + UNPAIRED_CHUNKS.load(), 500u + 485u) << "every chunk once";
}

}  // namespace
}  // namespace sonavel
