#include "sonavel/events/mic_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sonavel {
namespace {

std::vector<float> tone(size_t n, float amplitude) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = amplitude * std::sin(0.1f * static_cast<float>(i));
  }
  return out;
}

TEST(MicAgc, InactiveBlocksAtUnityPassUnchanged) {
  MicAgc agc;
  std::vector<float> block = tone(480, 0.5f);
  const std::vector<float> original = block;
  agc.process(block, false);
  EXPECT_EQ(block, original);
  EXPECT_TRUE(agc.held);
  EXPECT_EQ(agc.gain, 1.0f);
}

TEST(MicAgc, GainRisesOnQuietSpeechAndFallsOnLoudSpeech) {
  struct Case {
    float amplitude;
    bool rises;
  };
  // The target power 0.005 is an RMS of about 0.0707 (a sine peak of 0.1).
  for (const Case& c : {Case{0.02f, true}, Case{0.5f, false}}) {
    MicAgc agc;
    for (int k = 0; k < 50; ++k) {
      std::vector<float> block = tone(480, c.amplitude);
      agc.process(block, true);
    }
    EXPECT_FALSE(agc.held);
    EXPECT_EQ(agc.gain > 1.0f, c.rises) << c.amplitude;
    EXPECT_EQ(agc.fade, 1.0f);
  }
}

TEST(MicAgc, SilenceOrInactivityHoldsTheGainAndFadesToUnity) {
  for (bool active : {true, false}) {
    MicAgc agc;
    agc.gain = 4.0f;
    // Active but below the speech level counts as no speech, like inactivity.
    std::vector<float> block(480, active ? 0.0001f : 0.01f);
    agc.process(block, active);
    EXPECT_TRUE(agc.held);
    EXPECT_EQ(agc.gain, 4.0f);
    EXPECT_FLOAT_EQ(agc.fade, 0.25f);
    // The block ends at net unity: gain 4 times fade 1/4.
    EXPECT_NEAR(block.back(), active ? 0.0001f : 0.01f, 1e-6f);
    EXPECT_NEAR(block.front(), (active ? 0.0001f : 0.01f) * 4.0f * (1.0f - 0.75f / 480), 1e-5f);
  }
}

TEST(MicAgc, HighGainIsFrozenWhileTheOutputStaysQuiet) {
  MicAgc agc;
  agc.gain = 12.0f;
  std::vector<float> quiet(480, 0.005f);  // 12 x 0.005 = 0.06 <= 0.0707
  agc.process(quiet, true);
  EXPECT_TRUE(agc.held);
  EXPECT_EQ(agc.gain, 12.0f);
  EXPECT_NEAR(quiet.back(), 0.06f, 1e-6f);  // speech: no fade back
  std::vector<float> louder(480, 0.01f);    // 0.12 > 0.0707: adapts again
  agc.process(louder, true);
  EXPECT_FALSE(agc.held);
  EXPECT_LT(agc.gain, 12.0f);
}

TEST(MicAgc, BrokenGainResetsAndOutputIsClipped) {
  for (float broken : {std::numeric_limits<float>::quiet_NaN(), 0.0f, -2.0f,
                       std::numeric_limits<float>::infinity()}) {
    MicAgc agc;
    agc.gain = broken;
    agc.fade = 0.5f;
    std::vector<float> block(480, 0.2f);
    agc.process(block, false);
    EXPECT_EQ(agc.gain, 1.0f);
    EXPECT_EQ(block.back(), 0.2f);
  }
  MicAgc agc;
  std::vector<float> block = {1.5f, -1.5f, 0.5f};
  agc.process(block, false);
  EXPECT_EQ(block, (std::vector<float>{0.97f, -0.97f, 0.5f}));
}

}  // namespace
}  // namespace sonavel
