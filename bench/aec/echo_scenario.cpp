#include "echo_scenario.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace velmo_bench {
namespace {

constexpr float kFarRms = 0.1f;    // about -20 dBFS while speaking
constexpr float kNearRms = 0.08f;  // the local talker a little quieter
constexpr float kEchoGain = 0.5f;
constexpr float kNoiseRms = 0.0005f;  // about -66 dBFS

// Clips played back to back (with short pauses) until `length` samples.
std::vector<float> talk(const std::vector<SpeechClip>& clips,
                        size_t length,
                        float rms,
                        size_t first) {
  std::vector<float> out;
  out.reserve(length);
  for (size_t i = first; out.size() < length; ++i) {
    const std::vector<float>& clip = clips[i % clips.size()].samples;
    out.insert(out.end(), clip.begin(), clip.end());
    out.insert(out.end(), kRate / 5, 0.0f);
  }
  out.resize(length);
  double sum = 0;
  size_t active = 0;
  for (float x : out) {
    if (std::fabs(x) > 0.01f) {
      sum += x * x;
      ++active;
    }
  }
  const float scale = active ? rms / static_cast<float>(std::sqrt(sum / active)) : 1.0f;
  for (float& x : out) {
    x *= scale;
  }
  return out;
}

// Direct path at the delay, then (in a room) sparse reflections over 40 ms
// whose level decays exponentially (deterministic seed).
struct Tap {
  size_t offset;
  float gain;
};

std::vector<Tap> echo_response(size_t delay, EchoPath path) {
  std::vector<Tap> taps{{delay, 1.0f}};
  if (path == EchoPath::Loopback) {
    return taps;
  }
  std::mt19937 rng(1234);
  std::uniform_int_distribution<size_t> where(24, kRate * 40 / 1000);
  std::uniform_real_distribution<float> sign(-1.0f, 1.0f);
  for (int i = 0; i < 32; ++i) {
    const size_t offset = where(rng);
    const float decay = std::exp(-static_cast<float>(offset) / (kRate * 0.010f));
    taps.push_back({delay + offset, 0.6f * decay * sign(rng)});
  }
  return taps;
}

}  // namespace

EchoScenario make_echo_scenario(const SpeechCorpus& corpus,
                                double delay_ms,
                                const std::vector<DelayMove>& moves,
                                EchoPath path) {
  const size_t seconds_far_only = 8;
  const size_t total = (seconds_far_only + 4 + 3 + 1) * kRate;
  EchoScenario s;
  auto samples = [](double ms) { return static_cast<size_t>(std::lround(ms * kRate / 1000.0)); };
  s.delay_samples = samples(moves.empty() ? delay_ms : moves.back().delay_ms);
  // Steady state: the last 3 s of far-end-only speech.
  s.far_only = {(seconds_far_only - 3) * kRate, seconds_far_only * kRate};
  s.double_talk = {s.far_only.end, s.far_only.end + 4 * kRate};
  s.near_only = {s.double_talk.end, s.double_talk.end + 3 * kRate};
  s.silence = {s.near_only.end, total};

  s.far = talk(corpus.far_end, s.double_talk.end, kFarRms, 0);
  s.far.resize(total, 0.0f);
  const std::vector<float> near =
      talk(corpus.near_end, s.near_only.end - s.double_talk.begin, kNearRms, 0);
  s.near.assign(total, 0.0f);
  std::copy(near.begin(), near.end(), s.near.begin() + s.double_talk.begin);

  s.echo.assign(total, 0.0f);
  // Each stretch of constant delay with its own room response.
  std::vector<DelayMove> stretches{{0.0, delay_ms}};
  stretches.insert(stretches.end(), moves.begin(), moves.end());
  for (size_t k = 0; k < stretches.size(); ++k) {
    const size_t from = std::min(samples(stretches[k].at_seconds * 1000), total);
    const size_t to = k + 1 < stretches.size()
                          ? std::min(samples(stretches[k + 1].at_seconds * 1000), total)
                          : total;
    for (const Tap& tap : echo_response(samples(stretches[k].delay_ms), path)) {
      for (size_t i = std::max(from, tap.offset); i < to; ++i) {
        s.echo[i] += kEchoGain * tap.gain * s.far[i - tap.offset];
      }
    }
  }
  std::mt19937 rng(99);
  std::normal_distribution<float> noise(0.0f, kNoiseRms);
  s.mic.resize(total);
  for (size_t i = 0; i < total; ++i) {
    s.mic[i] = s.echo[i] + s.near[i] + noise(rng);
  }
  return s;
}

}  // namespace velmo_bench
