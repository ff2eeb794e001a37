// Runs against whichever adapter the test executable links.
#include "sonavel/audio_processing/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sonavel/audio_processing/tests/echo_signals.h"

namespace sonavel {
namespace {

using testing::echo_of;
using testing::energy;
using testing::speech_like;

// Runs far/mic through the canceller frame by frame; returns the output.
std::vector<float> run(EchoCanceller& canceller,
                       const std::vector<float>& far,
                       const std::vector<float>& mic,
                       int delay_ms) {
  const size_t frame = static_cast<size_t>(canceller.sample_rate() / 100);
  std::vector<float> out(mic.size(), 0.0f);
  for (size_t start = 0; start + frame <= mic.size(); start += frame) {
    std::vector<float> render(far.begin() + start, far.begin() + start + frame);
    std::vector<float> capture(mic.begin() + start, mic.begin() + start + frame);
    EXPECT_EQ(canceller.process_render(render), 0);
    canceller.set_stream_delay_ms(delay_ms);
    EXPECT_EQ(canceller.process_capture(capture), 0);
    std::copy(capture.begin(), capture.end(), out.begin() + start);
  }
  return out;
}

TEST(ProcessingProfile, OnlyNoiseSuppressionDiffers) {
  struct Case {
    uint8_t profile;
    bool noise_suppression;
    NoiseSuppressionLevel level;
    bool analyze_linear;
  };
  const Case cases[] = {
      {0, true, NoiseSuppressionLevel::Moderate, false},
      {1, true, NoiseSuppressionLevel::VeryHigh, true},
      {2, true, NoiseSuppressionLevel::Moderate, false},
      {3, false, NoiseSuppressionLevel::Moderate, false},
      {9, true, NoiseSuppressionLevel::Moderate, false},
  };
  for (const Case& c : cases) {
    const ProcessingProfile p = processing_profile(c.profile);
    EXPECT_EQ(p.noise_suppression, c.noise_suppression) << int(c.profile);
    if (c.noise_suppression) {
      EXPECT_EQ(p.level, c.level) << int(c.profile);
      EXPECT_EQ(p.analyze_linear_aec_output, c.analyze_linear) << int(c.profile);
    }
  }
}

TEST(EchoCanceller, CreatesForEveryProfileAndCommonRates) {
  for (int rate : {8000, 16000, 32000, 44100, 48000, 96000}) {
    for (uint8_t profile : {0, 1, 2, 3}) {
      auto created = create_echo_canceller(rate, profile);
      ASSERT_TRUE(created.ok()) << rate << " " << created.error();
      EchoCanceller& canceller = *created.value();
      EXPECT_EQ(canceller.sample_rate(), rate);
      std::vector<float> frame(static_cast<size_t>(rate / 100), 0.01f);
      EXPECT_EQ(canceller.process_render(frame), 0);
      EXPECT_EQ(canceller.process_capture(frame), 0);
      EXPECT_EQ(canceller.apply_profile(profile), 0);
    }
  }
}

// Real output paths (Bluetooth, USB, sound-server graphs) are 40-300 ms
// slow; told the delay, the canceller must reach that far.
TEST(EchoCanceller, RemovesAnEchoWithAKnownDelay) {
  for (int delay_ms : {20, 250, 400}) {
    SCOPED_TRACE(delay_ms);
    auto created = create_echo_canceller(48000, 0);
    ASSERT_TRUE(created.ok()) << created.error();
    const size_t n = 48000 * 8;
    const std::vector<float> far = speech_like(n, 21);
    const std::vector<float> mic = echo_of(far, static_cast<size_t>(delay_ms) * 48, 0.5f);
    const std::vector<float> out = run(*created.value(), far, mic, delay_ms);
    // Echo return loss enhancement over the last 3 s, after convergence.
    const double erle_db = 10 * std::log10(energy(mic, n - 144000, n) / energy(out, n - 144000, n));
    EXPECT_GT(erle_db, 25.0) << echo_canceller_backend();
  }
}

TEST(EchoCanceller, KeepsNearEndSpeechWithoutFarEnd) {
  auto created = create_echo_canceller(48000, 3);  // no noise suppression
  ASSERT_TRUE(created.ok()) << created.error();
  const size_t n = 48000 * 4;
  const std::vector<float> silence(n, 0.0f);
  const std::vector<float> near = speech_like(n, 5, 0.1f);
  const std::vector<float> out = run(*created.value(), silence, near, 0);
  const double kept_db = 10 * std::log10(energy(out, n / 2, n) / energy(near, n / 2, n));
  EXPECT_GT(kept_db, -3.0) << echo_canceller_backend();
}

// The processed signal trails its input by the library's filter banks; the
// engine stamps processed audio earlier by this much, so the adapter's
// figure must be the one measured, at every rate the canceller accepts a
// stream at (the filter banks and the library's own resampling differ from
// rate to rate).
TEST(EchoCanceller, ReportsHowFarItsOutputTrails) {
  for (int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000}) {
    for (uint8_t profile : {0, 3}) {
      auto created = create_echo_canceller(rate, profile);
      ASSERT_TRUE(created.ok()) << created.error();
      const size_t n = static_cast<size_t>(rate) * 3;
      const std::vector<float> silence(n, 0.0f);
      const std::vector<float> near = speech_like(n, 5, 0.1f);
      const std::vector<float> out = run(*created.value(), silence, near, 0);
      // Lags up to 25 ms, over half a second of speech.
      const size_t max_lag = static_cast<size_t>(rate) / 40;
      const size_t window = static_cast<size_t>(rate) / 2;
      size_t best_lag = 0;
      double best = -1;
      for (size_t lag = 0; lag < max_lag; ++lag) {
        double xy = 0, yy = 0;
        for (size_t i = n / 2; i < n / 2 + window; ++i) {
          xy += static_cast<double>(out[i + lag]) * near[i];
          yy += static_cast<double>(out[i + lag]) * out[i + lag];
        }
        const double c = yy > 0 ? xy / std::sqrt(yy) : 0;
        if (c > best) {
          best = c;
          best_lag = lag;
        }
      }
      // Within a millisecond.
      EXPECT_NEAR(static_cast<double>(best_lag), created.value()->output_delay_samples(),
                  rate / 1000.0)
          << echo_canceller_backend() << " at " << rate << " Hz, profile " << int(profile);
    }
  }
}

TEST(EchoCanceller, ErrorTextsNameTheCode) {
  auto created = create_echo_canceller(48000, 0);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created.value()->error_text(-7), "bad sample rate (-7)");
  EXPECT_EQ(created.value()->error_text(-99), "unknown error (-99)");
}

}  // namespace
}  // namespace sonavel
