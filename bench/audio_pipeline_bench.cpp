// Throughput of the audio path on one core: both streams through ingest
// (with resampling when the device rate is not 48 kHz), the rings, the
// drain with levels, rebasing and chunking, publishing, pairing and the
// PCM encoding of both sides. The figure is seconds of audio (both streams
// together) per CPU second of the one thread doing all of it: times real time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

#include "sonavel/common/engine_globals.h"
#include "sonavel/processing/drain.h"
#include "sonavel/processing/pairing.h"
#include "sonavel/processing/tests/engine_reset.h"
#include "sonavel/ring_buffer/ingest.h"

namespace sonavel {
namespace {

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One second of 10 ms device blocks of a tone.
std::vector<std::vector<float>> second_of_blocks(uint32_t rate, double frequency) {
  const size_t block = rate / 100;
  std::vector<std::vector<float>> blocks(100, std::vector<float>(block));
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t i = 0; i < block; ++i) {
      const double t = static_cast<double>(b * block + i) / rate;
      blocks[b][i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * t));
    }
  }
  return blocks;
}

void BM_AudioPipeline(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  testing::reset_engine_globals();
  CAPTURE_ACTIVE = true;
  const auto mic_blocks = second_of_blocks(rate, 440.0);
  const auto system_blocks = second_of_blocks(rate, 1000.0);
  auto [mic_writer, mic_reader] = new_audio_ring();
  auto [system_writer, system_reader] = new_audio_ring();
  ProcessingReaders readers{std::move(mic_reader), std::move(system_reader)};

  int64_t timestamp = 1'700'000'000'000;
  uint64_t pcm_bytes = 0;
  double audio_seconds = 0;
  const double cpu_start = thread_cpu_seconds();
  for (auto _ : state) {
    for (size_t b = 0; b < mic_blocks.size(); ++b) {
      ingest_mic_samples(mic_writer, mic_blocks[b], rate, timestamp);
      ingest_system_samples(system_writer, system_blocks[b], rate, timestamp);
      timestamp += 10;
      if (b % 2 == 1) {  // the processing thread wakes about every other block
        drain_all(readers);
      }
      if (b % 10 == 9) {  // the host polls every 100 ms
        auto pairs = pop_pairs_for_events(std::nullopt);
        for (const auto& pair : pairs.value()) {
          if (pair.mic) {
            pcm_bytes += samples_to_pcm16_le(pair.mic->samples).size();
          }
          if (pair.system) {
            pcm_bytes += samples_to_pcm16_le(pair.system->samples).size();
          }
        }
      }
    }
    audio_seconds += 1.0;
  }
  const double cpu_seconds = thread_cpu_seconds() - cpu_start;
  benchmark::DoNotOptimize(pcm_bytes);
  state.counters["x_realtime"] = audio_seconds / cpu_seconds;
  state.counters["paired_fraction"] =
      static_cast<double>(PAIRED_CHUNKS.load()) /
      std::max<double>(1.0, static_cast<double>(PAIRED_CHUNKS.load() + UNPAIRED_CHUNKS.load()));
  state.counters["ring_full_drops"] =
      static_cast<double>(MIC_RING_FULL_DROPS.load() + SYSTEM_RING_FULL_DROPS.load());
}

BENCHMARK(BM_AudioPipeline)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sonavel

BENCHMARK_MAIN();
