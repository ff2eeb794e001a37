// Adapter for the current generation of the audio-processing library
// (AudioProcessingBuilder, AEC3). Feature macros come from the build's probe
// of the installed headers, since fields were added across releases.
#include <modules/audio_processing/include/audio_processing.h>

#if __has_include(<rtc_base/logging.h>)
#include <rtc_base/logging.h>
#define VELMO_APM_HAS_LOGGING 1
#endif

#include <mutex>

#include "sonavel/audio_processing/echo_canceller.h"
#include "sonavel/audio_processing/library_error_text.h"

namespace sonavel {
namespace {

// Band-splitting delay in samples at each rate, measured on this library
// (echo_canceller_test: ReportsHowFarItsOutputTrails).
constexpr BandSplitDelay kBandSplitDelay[] = {{8000, 88},   {11025, 115}, {16000, 128},
                                              {22050, 206}, {24000, 224}, {32000, 260},
                                              {44100, 427}, {48000, 430}, {96000, 908}};

using ApmConfig = webrtc::AudioProcessing::Config;

ApmConfig::NoiseSuppression::Level modern_level(NoiseSuppressionLevel level) {
  switch (level) {
    case NoiseSuppressionLevel::Low:
      return ApmConfig::NoiseSuppression::kLow;
    case NoiseSuppressionLevel::Moderate:
      return ApmConfig::NoiseSuppression::kModerate;
    case NoiseSuppressionLevel::High:
      return ApmConfig::NoiseSuppression::kHigh;
    case NoiseSuppressionLevel::VeryHigh:
      return ApmConfig::NoiseSuppression::kVeryHigh;
  }
  return ApmConfig::NoiseSuppression::kModerate;
}

ApmConfig profile_config(uint8_t profile) {
  const ProcessingProfile p = processing_profile(profile);
  ApmConfig config;
  config.pipeline.maximum_internal_processing_rate = 48000;
  config.pipeline.multi_channel_render = false;
  config.pipeline.multi_channel_capture = false;
#ifdef VELMO_APM_HAS_DOWNMIX_METHOD
  config.pipeline.capture_downmix_method = ApmConfig::Pipeline::DownmixMethod::kAverageChannels;
#endif
  config.pre_amplifier.enabled = false;
#ifdef VELMO_APM_HAS_CAPTURE_LEVEL_ADJUSTMENT
  config.capture_level_adjustment.enabled = false;
  config.capture_level_adjustment.analog_mic_gain_emulation.enabled = false;
#endif
  config.high_pass_filter.enabled = true;
  config.high_pass_filter.apply_in_full_band = true;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = false;
  config.noise_suppression.enabled = p.noise_suppression;
  config.noise_suppression.level = modern_level(p.level);
  config.noise_suppression.analyze_linear_aec_output_when_available = p.analyze_linear_aec_output;
#ifdef VELMO_APM_HAS_TRANSIENT_SUPPRESSION
  config.transient_suppression.enabled = false;
#endif
  config.gain_controller1.enabled = false;
  config.gain_controller2.enabled = false;
  return config;
}

int success_or_error(int code) {
  return code == LIBRARY_BAD_STREAM_PARAMETER_WARNING ? 0 : code;
}

void quiet_library_logging() {
#ifdef VELMO_APM_HAS_LOGGING
  static std::once_flag once;
  std::call_once(once, [] { rtc::LogMessage::LogToDebug(rtc::LS_NONE); });
#endif
}

class ModernEchoCanceller final : public EchoCanceller {
 public:
  ModernEchoCanceller(rtc::scoped_refptr<webrtc::AudioProcessing> apm, int rate)
      : apm_(std::move(apm)), stream_(rate, 1) {}

  int apply_profile(uint8_t profile) override {
    noise_suppression_ = processing_profile(profile).noise_suppression;
    apm_->ApplyConfig(profile_config(profile));
    return 0;
  }

  void set_stream_delay_ms(int delay_ms) override { apm_->set_stream_delay_ms(delay_ms); }

  int process_render(std::span<float> frame) override {
    float* channel = frame.data();
    return success_or_error(apm_->ProcessReverseStream(&channel, stream_, stream_, &channel));
  }

  int process_capture(std::span<float> frame) override {
    float* channel = frame.data();
    return success_or_error(apm_->ProcessStream(&channel, stream_, stream_, &channel));
  }

  std::string error_text(int code) const override { return library_error_text(code); }
  int sample_rate() const override { return stream_.sample_rate_hz(); }
  int output_delay_samples() const override {
    return sonavel::output_delay_samples(kBandSplitDelay, stream_.sample_rate_hz(),
                                         noise_suppression_);
  }
  bool finds_delay_itself() const override { return true; }

 private:
  rtc::scoped_refptr<webrtc::AudioProcessing> apm_;
  webrtc::StreamConfig stream_;
  bool noise_suppression_ = true;
};

}  // namespace

Result<std::unique_ptr<EchoCanceller>> create_echo_canceller(int rate, uint8_t profile) {
  quiet_library_logging();
  rtc::scoped_refptr<webrtc::AudioProcessing> apm =
      webrtc::AudioProcessingBuilder().SetConfig(profile_config(profile)).Create();
  if (!apm) {
    return Failure{library_error_text(webrtc::AudioProcessing::kCreationFailedError)};
  }
  webrtc::ProcessingConfig streams;
  for (webrtc::StreamConfig* stream :
       {&streams.input_stream(), &streams.output_stream(), &streams.reverse_input_stream(),
        &streams.reverse_output_stream()}) {
    *stream = webrtc::StreamConfig(rate, 1);
  }
  if (int e = apm->Initialize(streams)) {
    return Failure{library_error_text(e)};
  }
  auto canceller = std::make_unique<ModernEchoCanceller>(std::move(apm), rate);
  canceller->apply_profile(profile);
  return std::unique_ptr<EchoCanceller>(std::move(canceller));
}

const char* echo_canceller_backend() {
  return "modern";
}

}  // namespace sonavel
