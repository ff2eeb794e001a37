// Adapter for the 0.3 generation of the audio-processing library (Debian 12's
// package): its echo canceller, noise suppressor and high-pass filter.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>

#include "sonavel/audio_processing/echo_canceller.h"
#include "sonavel/audio_processing/library_error_text.h"

namespace sonavel {
namespace {

// Band-splitting delay in samples at each rate, measured on this library
// (echo_canceller_test: ReportsHowFarItsOutputTrails).
constexpr BandSplitDelay kBandSplitDelay[] = {{8000, 112},  {11025, 104}, {16000, 112},
                                              {22050, 184}, {24000, 200}, {32000, 228},
                                              {44100, 383}, {48000, 382}, {96000, 812}};

webrtc::NoiseSuppression::Level legacy_level(NoiseSuppressionLevel level) {
  switch (level) {
    case NoiseSuppressionLevel::Low:
      return webrtc::NoiseSuppression::kLow;
    case NoiseSuppressionLevel::Moderate:
      return webrtc::NoiseSuppression::kModerate;
    case NoiseSuppressionLevel::High:
      return webrtc::NoiseSuppression::kHigh;
    case NoiseSuppressionLevel::VeryHigh:
      return webrtc::NoiseSuppression::kVeryHigh;
  }
  return webrtc::NoiseSuppression::kModerate;
}

// The library's calls either succeed, warn about a clamped parameter or fail.
int success_or_error(int code) {
  return code == LIBRARY_BAD_STREAM_PARAMETER_WARNING ? 0 : code;
}

class LegacyEchoCanceller final : public EchoCanceller {
 public:
  LegacyEchoCanceller(std::unique_ptr<webrtc::AudioProcessing> apm, int rate)
      : apm_(std::move(apm)), stream_(rate, 1) {}

  int apply_profile(uint8_t profile) override {
    noise_suppression_ = processing_profile(profile).noise_suppression;
    const ProcessingProfile p = processing_profile(profile);
    // No gain stage: the engine levels speech itself.
    if (int e = apm_->gain_control()->Enable(false)) {
      return e;
    }
    if (int e = apm_->high_pass_filter()->Enable(true)) {
      return e;
    }
    if (int e = apm_->echo_control_mobile()->Enable(false)) {
      return e;
    }
    if (int e = apm_->echo_cancellation()->Enable(true)) {
      return e;
    }
    // This generation has no linear-output analysis; the level still applies.
    if (int e = apm_->noise_suppression()->set_level(legacy_level(p.level))) {
      return e;
    }
    return apm_->noise_suppression()->Enable(p.noise_suppression);
  }

  void set_stream_delay_ms(int delay_ms) override { delay_ms_ = delay_ms; }

  int process_render(std::span<float> frame) override {
    float* channel = frame.data();
    return success_or_error(apm_->ProcessReverseStream(&channel, stream_, stream_, &channel));
  }

  int process_capture(std::span<float> frame) override {
    // This generation forgets the delay after every frame and refuses a
    // capture frame without one, so it is handed over each time.
    apm_->set_stream_delay_ms(delay_ms_);
    float* channel = frame.data();
    return success_or_error(apm_->ProcessStream(&channel, stream_, stream_, &channel));
  }

  std::string error_text(int code) const override { return library_error_text(code); }
  int sample_rate() const override { return stream_.sample_rate_hz(); }
  int output_delay_samples() const override {
    return sonavel::output_delay_samples(kBandSplitDelay, stream_.sample_rate_hz(),
                                         noise_suppression_);
  }
  bool finds_delay_itself() const override { return false; }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::StreamConfig stream_;
  bool noise_suppression_ = true;
  int delay_ms_ = 0;
};

}  // namespace

Result<std::unique_ptr<EchoCanceller>> create_echo_canceller(int rate, uint8_t profile) {
  // The extended filter covers a long room tail and follows a delay that
  // moves; without it this generation cancels little once the output path
  // is slower than a few tens of milliseconds.
  webrtc::Config options;
  options.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(options));
  if (!apm) {
    return Failure{library_error_text(webrtc::AudioProcessing::kCreationFailedError)};
  }
  webrtc::ProcessingConfig config;
  for (webrtc::StreamConfig* stream :
       {&config.input_stream(), &config.output_stream(), &config.reverse_input_stream(),
        &config.reverse_output_stream()}) {
    *stream = webrtc::StreamConfig(rate, 1);
  }
  if (int e = apm->Initialize(config)) {
    return Failure{library_error_text(e)};
  }
  auto canceller = std::make_unique<LegacyEchoCanceller>(std::move(apm), rate);
  if (int e = canceller->apply_profile(profile)) {
    return Failure{library_error_text(e)};
  }
  return std::unique_ptr<EchoCanceller>(std::move(canceller));
}

const char* echo_canceller_backend() {
  return "legacy";
}

}  // namespace sonavel
