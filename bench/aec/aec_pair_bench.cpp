// Cost of one 10 ms pair: the whole event path (canceller, residual echo,
// level control, batch building) against the canceller alone, in one run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <random>

#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/events/native_audio_processor.h"
#include "sonavel/test_support/allocation_count.h"

namespace {

constexpr size_t kFrame = 480;
constexpr size_t kPairs = 1000;  // 10 s of audio, cycled

// Far-end noise and a mic holding its delayed echo plus a quieter talker.
struct Signals {
  std::vector<float> far, mic;
  Signals() : far(kFrame * kPairs), mic(kFrame * kPairs) {
    std::mt19937 rng(5);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    for (float& x : far) {
      x = dist(rng);
    }
    for (size_t i = 0; i < mic.size(); ++i) {
      mic[i] = (i >= 960 ? 0.5f * far[i - 960] : 0.0f) + 0.3f * dist(rng);
    }
  }
};

const Signals& signals() {
  static const Signals s;
  return s;
}

// One pair through the canceller alone, as the addon would call it.
struct RawPair {
  std::unique_ptr<sonavel::EchoCanceller> canceller =
      std::move(sonavel::create_echo_canceller(48000, 0).value());
  std::vector<float> render = std::vector<float>(kFrame), capture = std::vector<float>(kFrame);
  size_t pair = 0;

  void run() {
    const size_t at = (pair++ % kPairs) * kFrame;
    std::copy_n(signals().far.begin() + at, kFrame, render.begin());
    std::copy_n(signals().mic.begin() + at, kFrame, capture.begin());
    canceller->process_render(render);
    canceller->set_stream_delay_ms(20);
    canceller->process_capture(capture);
    benchmark::DoNotOptimize(capture.data());
  }
};

// One pair through the whole event path (the engine's canceller must be
// started).
struct PathPair {
  sonavel::NativeAudioProcessor processor;
  size_t pair = 0;

  void run() {
    const size_t at = (pair % kPairs) * kFrame;
    const auto ms = static_cast<int64_t>(pair++ * 10);
    sonavel::TimestampedAudioChunk mic{
        {signals().mic.begin() + at, signals().mic.begin() + at + kFrame}, ms, 48000};
    sonavel::TimestampedAudioChunk system{
        {signals().far.begin() + at, signals().far.begin() + at + kFrame}, ms, 48000};
    auto event = processor.process_pair(mic, system, false, true);
    benchmark::DoNotOptimize(event);
  }
};

void BM_RawCanceller(benchmark::State& state) {
  RawPair raw;
  for (auto _ : state) {
    raw.run();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawCanceller)->Unit(benchmark::kMicrosecond);

void BM_EventPath(benchmark::State& state) {
  sonavel::start_aec_with_profile(48000, 0);
  PathPair path;
  for (auto _ : state) {
    path.run();
  }
  state.SetItemsProcessed(state.iterations());
  sonavel::stop_aec();
}
BENCHMARK(BM_EventPath)->Unit(benchmark::kMicrosecond);

// The ratio itself, robust to a shared machine: the canceller alone and the
// whole event path take turns in short slices, each timed on this thread's
// CPU clock, so a burst of load elsewhere falls on both. Reports the median
// of the per-round ratios, the ratio of each side's fastest slice, the
// per-pair cost of each side and its heap allocations per pair (the event
// path's count includes the event's own buffers and this harness's copies
// of the two chunks).
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_EventPathOverRawCanceller(benchmark::State& state) {
  constexpr size_t kSlice = 50;
  constexpr size_t kRounds = 60;
  RawPair raw;
  sonavel::start_aec_with_profile(48000, 0);
  PathPair path;
  auto run_raw = [&] {
    for (size_t i = 0; i < kSlice; ++i) {
      raw.run();
    }
  };
  auto run_path = [&] {
    for (size_t i = 0; i < kSlice; ++i) {
      path.run();
    }
  };
  // Past the probe's lock and the canceller's start before timing.
  for (size_t i = 0; i < 200 / kSlice; ++i) {
    run_raw();
    run_path();
  }
  std::vector<double> ratios;
  double raw_total = 0, path_total = 0;
  double raw_fastest = 1e9, path_fastest = 1e9;
  uint64_t raw_allocations = 0, path_allocations = 0;
  for (auto _ : state) {
    for (size_t round = 0; round < kRounds; ++round) {
      const uint64_t a0 = allocation_count::all_threads();
      const double t0 = thread_seconds();
      run_raw();
      const double t1 = thread_seconds();
      const uint64_t a1 = allocation_count::all_threads();
      run_path();
      const double t2 = thread_seconds();
      raw_allocations += a1 - a0;
      path_allocations += allocation_count::all_threads() - a1;
      raw_total += t1 - t0;
      path_total += t2 - t1;
      ratios.push_back((t2 - t1) / (t1 - t0));
      raw_fastest = std::min(raw_fastest, t1 - t0);
      path_fastest = std::min(path_fastest, t2 - t1);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  const double pairs = static_cast<double>(ratios.size() * kSlice);
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  // The least disturbed slice of each side: the steadiest figure when
  // other work shares the cores.
  state.counters["ratio_fastest"] = path_fastest / raw_fastest;
  state.counters["raw_us"] = 1e6 * raw_total / pairs;
  state.counters["path_us"] = 1e6 * path_total / pairs;
  state.counters["raw_allocs"] = static_cast<double>(raw_allocations) / pairs;
  state.counters["path_allocs"] = static_cast<double>(path_allocations) / pairs;
  sonavel::stop_aec();
}
BENCHMARK(BM_EventPathOverRawCanceller)->Unit(benchmark::kMillisecond)->Iterations(3);

// Where the difference goes: the pieces of the event path on their own.
void BM_ProbeObserve(benchmark::State& state) {
  sonavel::SyncProbe probe(sonavel::long_reach_probe(48000));
  size_t pair = 0;
  for (auto _ : state) {
    const size_t at = (pair++ % kPairs) * kFrame;
    probe.observe({signals().far.data() + at, kFrame}, {signals().mic.data() + at, kFrame});
  }
}
BENCHMARK(BM_ProbeObserve)->Unit(benchmark::kMicrosecond);

void BM_ResidualSearch(benchmark::State& state) {
  sonavel::NativeAudioProcessor processor;
  processor.reference_history.assign(signals().far.begin(), signals().far.begin() + 16800);
  size_t pair = 0;
  for (auto _ : state) {
    const size_t at = (pair++ % kPairs) * kFrame;
    auto found = processor.best_residual_reference({signals().mic.data() + at, kFrame}, 48000);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ResidualSearch)->Unit(benchmark::kMicrosecond);

void BM_FrameBatch(benchmark::State& state) {
  size_t pair = 0;
  for (auto _ : state) {
    const size_t at = (pair++ % kPairs) * kFrame;
    auto batch = sonavel::make_frame_batch("mic", {signals().mic.data() + at, kFrame}, 48000, 0);
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_FrameBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
