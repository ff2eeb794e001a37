#include "sonavel/events/mic_agc.h"

#include <algorithm>
#include <cmath>

#include "sonavel/processing/drain.h"

namespace sonavel {

void MicAgc::process(std::span<float> samples, bool active) {
  if (!(std::isfinite(gain) && gain > 0)) {
    *this = MicAgc{};
  }
  bool speech = false;
  bool adapt = false;
  if (active) {
    const auto rms = static_cast<float>(block_levels(samples).rms);
    if (rms < AGC_SPEECH_RMS) {
      held = true;
    } else {
      speech = true;
      // Past the free range the gain stays frozen while the output is quiet.
      held = gain >= AGC_MAX_FREE_GAIN && gain * rms <= AGC_HELD_OUTPUT_RMS;
      adapt = !held;
    }
  }
  float fade_target = 1.0f;
  if (adapt) {
    // Locals, so the per-sample chain stays in registers instead of going
    // through memory the samples might alias.
    float g = gain;
    const float rate = adaptation_rate;
    const float power = target_power;
    for (float& x : samples) {
      const float y = g * x;
      x = y;
      g *= 1.0f + rate * (1.0f - y * y / power);
    }
    gain = g;
  } else {
    if (!active) {
      held = true;
    }
    for (float& x : samples) {
      x *= gain;
    }
    // Between speech, bring the net level back to unity rather than
    // amplifying noise.
    if (gain > 1.0f && !speech) {
      fade_target = 1.0f / gain;
    }
  }
  if (!(fade == 1.0f && fade_target == 1.0f) && !samples.empty()) {
    const float n = static_cast<float>(samples.size());
    for (size_t k = 0; k < samples.size(); ++k) {
      samples[k] *= fade + (fade_target - fade) * static_cast<float>(k + 1) / n;
    }
  }
  if (!samples.empty()) {
    fade = fade_target;
  }
  for (float& x : samples) {
    x = std::clamp(x, -AGC_CLIP, AGC_CLIP);
  }
}

}  // namespace sonavel
