// Deterministic test signals for the canceller: a speech-like far end
// (band-limited noise under a syllable-rate envelope) and its echo.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace sonavel::testing {

inline std::vector<float> speech_like(size_t n, uint32_t seed, float level = 0.2f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> white(0.0f, 1.0f);
  std::vector<float> out(n);
  float low = 0, band = 0;
  for (size_t i = 0; i < n; ++i) {
    // A crude resonator keeps most energy below 4 kHz at 48 kHz.
    low += 0.25f * (white(rng) - low);
    band = 0.9f * band + 0.1f * low;
    const float envelope = 0.55f + 0.45f * std::sin(2.0f * 3.14159265f * 4.0f * i / 48000.0f);
    out[i] = level * 4.0f * (low - band) * envelope;
  }
  return out;
}

// The far end as the mic hears it: delayed, attenuated, with a short decay.
inline std::vector<float> echo_of(const std::vector<float>& far, size_t delay, float gain) {
  std::vector<float> out(far.size(), 0.0f);
  for (size_t i = delay; i < far.size(); ++i) {
    const size_t t = i - delay;
    out[i] = gain * (far[t] + (t >= 48 ? 0.4f * far[t - 48] : 0.0f) +
                     (t >= 120 ? 0.15f * far[t - 120] : 0.0f));
  }
  return out;
}

inline double energy(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) {
    sum += static_cast<double>(x[i]) * x[i];
  }
  return sum;
}

}  // namespace sonavel::testing
