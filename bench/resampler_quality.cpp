// The stream resampler's engine beside libsoxr (the anchor), both run the
// way the engine runs them: fixed 128-frame input blocks, streaming, with
// the latency rule stamping each call's output. For 44.1, 16 and 96 kHz in
// and 48 kHz out it prints:
//   - worst alias: the loudest energy away from the expected tone in any
//     analysis frame of a linear sine sweep (dB relative to the tone), over
//     the whole sweep and over the part below 4 kHz (speech);
//   - THD+N of a 1 kHz tone and of a high tone (dB, everything but the tone);
//   - stamp error: mean difference between the time the latency rule gives
//     a call's output and the true time of its first sample (ms);
//   - throughput in seconds of audio per CPU second, and as a ratio to soxr.

#include <fftw3.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "sonavel/resample/block_resampler.h"

namespace {

constexpr uint32_t kOutRate = 48000;
constexpr size_t kBlock = sonavel::BlockResampler::kBlockFrames;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct CubicEngine {
  explicit CubicEngine(uint32_t rate)
      : engine(rate, kOutRate), out(engine.max_output_per_block()) {}
  void run_block(const float* in, std::vector<float>& sink) {
    const size_t n = engine.run_block(std::span<const float, kBlock>(in, kBlock), out);
    sink.insert(sink.end(), out.begin(), out.begin() + static_cast<long>(n));
  }
  sonavel::BlockResampler engine;
  std::vector<float> out;
};

struct SoxrEngine {
  explicit SoxrEngine(uint32_t rate) : out(4096) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    handle.reset(soxr_create(rate, kOutRate, 1, &error, &io, &quality, nullptr));
    if (error != nullptr) {
      std::fprintf(stderr, "soxr_create: %s\n", error);
      std::exit(1);
    }
  }
  void run_block(const float* in, std::vector<float>& sink) {
    size_t consumed = 0;
    while (consumed < kBlock) {
      size_t in_done = 0;
      size_t out_done = 0;
      soxr_process(handle.get(), in + consumed, kBlock - consumed, &in_done, out.data(), out.size(),
                   &out_done);
      consumed += in_done;
      sink.insert(sink.end(), out.begin(), out.begin() + static_cast<long>(out_done));
    }
  }
  struct Deleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
  };
  std::unique_ptr<std::remove_pointer_t<soxr_t>, Deleter> handle;
  std::vector<float> out;
};

// The streaming front both engines sit behind: an input queue consumed in
// 128-frame blocks, and the latency rule's stamp for each call's output.
template <typename Engine>
struct Streamed {
  std::vector<float> output;
  double mean_stamp_error_ms = 0;
};

template <typename Engine>
Streamed<Engine> stream(uint32_t rate, const std::vector<float>& input, size_t call_frames) {
  Engine engine(rate);
  Streamed<Engine> result;
  std::vector<float> queue;
  double error_sum = 0;
  size_t stamped_calls = 0;
  for (size_t offset = 0; offset < input.size(); offset += call_frames) {
    const size_t n = std::min(call_frames, input.size() - offset);
    const auto block_start_ms = static_cast<int64_t>(offset * 1000 / rate);
    const auto latency_ms = static_cast<int64_t>(queue.size() * 1000 / rate);
    const size_t before = result.output.size();
    queue.insert(queue.end(), input.begin() + static_cast<long>(offset),
                 input.begin() + static_cast<long>(offset + n));
    size_t used = 0;
    for (; queue.size() - used >= kBlock; used += kBlock) {
      engine.run_block(queue.data() + used, result.output);
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(used));
    if (result.output.size() > before) {
      const double true_ms = static_cast<double>(before) * 1000.0 / kOutRate;
      error_sum += static_cast<double>(block_start_ms - latency_ms) - true_ms;
      ++stamped_calls;
    }
  }
  result.mean_stamp_error_ms = stamped_calls ? error_sum / stamped_calls : 0;
  return result;
}

std::vector<float> tone(uint32_t rate, double frequency, double seconds, double amplitude) {
  std::vector<float> samples(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return samples;
}

// Everything but the tone, relative to the tone, in dB. The tone is fitted
// (amplitude and phase) at the known frequency over the settled middle.
double thd_plus_n_db(const std::vector<float>& output, double frequency) {
  const size_t begin = output.size() / 4;
  const size_t end = output.size() * 3 / 4;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t k = begin; k < end; ++k) {
    const double w = 2 * std::numbers::pi * frequency * k / kOutRate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += output[k] * s;
    yc += output[k] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double signal = 0, residual = 0;
  for (size_t k = begin; k < end; ++k) {
    const double w = 2 * std::numbers::pi * frequency * k / kOutRate;
    const double fitted = a * std::sin(w) + b * std::cos(w);
    signal += fitted * fitted;
    residual += (output[k] - fitted) * (output[k] - fitted);
  }
  return 10 * std::log10(residual / signal);
}

struct Sweep {
  double f0 = 20;
  double f1 = 0;
  double seconds = 4;
  double amplitude = 0.5;
  double frequency_at(double t) const { return f0 + (f1 - f0) * t / seconds; }
};

std::vector<float> sweep_input(uint32_t rate, const Sweep& sweep) {
  std::vector<float> samples(static_cast<size_t>(rate * sweep.seconds));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double phase =
        2 * std::numbers::pi * (sweep.f0 * t + (sweep.f1 - sweep.f0) * t * t / (2 * sweep.seconds));
    samples[i] = static_cast<float>(sweep.amplitude * std::sin(phase));
  }
  return samples;
}

// Worst frame of the sweep: energy outside a band around the expected
// frequency (or all energy, where the tone lies above the output's Nyquist
// and should be gone), relative to the tone's own energy in the frame.
double worst_alias_db(const std::vector<float>& output,
                      uint32_t in_rate,
                      const Sweep& sweep,
                      double below_hz) {
  constexpr int kFrame = 2048;
  std::vector<float> window(kFrame);
  double window_power = 0;
  for (int i = 0; i < kFrame; ++i) {
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kFrame));
    window_power += window[i] * window[i];
  }
  const double reference = sweep.amplitude * sweep.amplitude / 2 * window_power * kFrame / 2;
  std::vector<float> frame(kFrame);
  std::vector<fftwf_complex> spectrum(kFrame / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(kFrame, frame.data(), spectrum.data(), FFTW_ESTIMATE);
  const double passband = 0.9 * std::min(in_rate, kOutRate) / 2.0;
  const double stopband = 1.1 * kOutRate / 2.0;
  const double bin_hz = static_cast<double>(kOutRate) / kFrame;
  const double sweep_rate = (sweep.f1 - sweep.f0) / sweep.seconds;
  const double guard_hz = sweep_rate * kFrame / kOutRate / 2 + 6 * bin_hz;
  double worst = -300;
  for (size_t start = kFrame; start + 2 * kFrame < output.size(); start += kFrame / 2) {
    const double f = sweep.frequency_at((start + kFrame / 2.0) / kOutRate);
    if (f > below_hz) {
      continue;
    }
    const bool in_passband = f < passband;
    if (!in_passband && f < stopband) {
      continue;  // transition band: neither kept nor removed by definition
    }
    for (int i = 0; i < kFrame; ++i) {
      frame[i] = output[start + i] * window[i];
    }
    fftwf_execute(plan);
    double away = 0;
    for (int k = 1; k <= kFrame / 2; ++k) {
      if (in_passband && std::fabs(k * bin_hz - f) <= guard_hz) {
        continue;
      }
      away += spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    }
    worst = std::max(worst, 10 * std::log10(away / reference + 1e-30));
  }
  fftwf_destroy_plan(plan);
  return worst;
}

template <typename Engine>
double throughput(uint32_t rate) {
  const std::vector<float> input = tone(rate, 997, 10, 0.5);
  const double start = thread_cpu_seconds();
  size_t produced = 0;
  for (int round = 0; round < 3; ++round) {
    produced += stream<Engine>(rate, input, rate / 100).output.size();
  }
  const double cpu = thread_cpu_seconds() - start;
  return produced > 0 ? 30.0 / cpu : 0;
}

struct Row {
  double alias_db, speech_alias_db, thd_low_db, thd_high_db, stamp_error_ms, speed;
};

template <typename Engine>
Row measure(uint32_t rate) {
  Sweep sweep;
  sweep.f1 = 0.95 * rate / 2;
  const double high = 0.4 * std::min(rate, kOutRate);
  Row row{};
  const auto swept = stream<Engine>(rate, sweep_input(rate, sweep), rate / 100).output;
  row.alias_db = worst_alias_db(swept, rate, sweep, 1e9);
  row.speech_alias_db = worst_alias_db(swept, rate, sweep, 4000);
  row.thd_low_db =
      thd_plus_n_db(stream<Engine>(rate, tone(rate, 1000, 2, 0.7), rate / 100).output, 1000);
  row.thd_high_db =
      thd_plus_n_db(stream<Engine>(rate, tone(rate, high, 2, 0.7), rate / 100).output, high);
  row.stamp_error_ms =
      stream<Engine>(rate, tone(rate, 1000, 2, 0.7), rate / 100).mean_stamp_error_ms;
  row.speed = throughput<Engine>(rate);
  return row;
}

void print_row(const char* engine, uint32_t rate, const Row& row, double anchor_speed) {
  std::printf("%-14s %7u %10.1f %10.1f %12.1f %12.1f %9.2f %11.0f %8.2f\n", engine, rate,
              row.alias_db, row.speech_alias_db, row.thd_low_db, row.thd_high_db,
              row.stamp_error_ms, row.speed, row.speed / anchor_speed);
}

}  // namespace

int main() {
  std::printf("resampling to 48000 Hz on 128-frame blocks, 10 ms calls; anchor: libsoxr HQ\n");
  std::printf("%-14s %7s %10s %10s %12s %12s %9s %11s %8s\n", "engine", "in Hz", "alias dB",
              "<4k alias", "THD+N 1k dB", "THD+N hi dB", "stamp ms", "x realtime", "vs soxr");
  for (uint32_t rate : {44100u, 16000u, 96000u}) {
    const Row anchor = measure<SoxrEngine>(rate);
    const Row cubic = measure<CubicEngine>(rate);
    print_row("libsoxr HQ", rate, anchor, anchor.speed);
    print_row("cubic (ours)", rate, cubic, anchor.speed);
  }
  std::printf("high tone: 0.4 x min(input rate, 48000) Hz\n");
  return 0;
}
