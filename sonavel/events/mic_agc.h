// A slow level control for speech-to-text audio: the gain adapts only on
// active speech and fades back toward unity between speech.
#pragma once

#include <span>

namespace sonavel {

inline constexpr float AGC_TARGET_POWER = 0.005f;
inline constexpr float AGC_ADAPTATION_RATE = 0.0001f;
inline constexpr float AGC_MAX_FREE_GAIN = 12.0f;
inline constexpr float AGC_HELD_OUTPUT_RMS = 0.070710674f;
inline constexpr float AGC_SPEECH_RMS = 0.0005f;
inline constexpr float AGC_CLIP = 0.97f;

struct MicAgc {
  float fade = 1.0f;
  float target_power = AGC_TARGET_POWER;
  float adaptation_rate = AGC_ADAPTATION_RATE;
  float gain = 1.0f;
  bool held = false;

  void process(std::span<float> samples, bool active);
};

}  // namespace sonavel
