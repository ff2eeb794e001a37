// The echo canceller behind one small interface, so the engine runs on either
// generation of the audio-processing library. Which adapter is linked decides
// create_echo_canceller (see CMakeLists.txt).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sonavel/common/result.h"

namespace sonavel {

enum class NoiseSuppressionLevel : uint8_t { Low, Moderate, High, VeryHigh };

// What a processing profile changes; everything else is the same for all.
struct ProcessingProfile {
  bool noise_suppression = true;
  NoiseSuppressionLevel level = NoiseSuppressionLevel::Moderate;
  bool analyze_linear_aec_output = false;
};

inline constexpr uint8_t PROCESSING_PROFILE_COUNT = 4;

// Profiles 0-3; any other number selects profile 0.
ProcessingProfile processing_profile(uint8_t profile);

// How far processed audio trails its input, measured for each adapter at
// the usual device rates: the band-splitting filters (and the library's
// own resampling at rates it does not run natively), which differ from rate
// to rate, plus the noise suppressor's overlap of 6 ms when it runs. A rate
// between two measured ones takes the nearer one's delay in time.
struct BandSplitDelay {
  int rate;
  int samples;
};
using OutputDelay = std::span<const BandSplitDelay>;
int output_delay_samples(OutputDelay measured, int rate, bool noise_suppression);

class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;

  // Full-band high-pass filter, echo canceller (not mobile mode), noise
  // suppression per profile, every gain stage off. Returns 0 or an error code.
  virtual int apply_profile(uint8_t profile) = 0;
  // Delay between a render frame and the capture frame that holds its echo;
  // kept until changed and handed to the library before each capture frame.
  virtual void set_stream_delay_ms(int delay_ms) = 0;
  // One 10 ms mono frame (rate / 100 samples). Returns 0 or an error code.
  virtual int process_render(std::span<float> frame) = 0;
  // One 10 ms mono frame, processed in place. Returns 0 or an error code.
  virtual int process_capture(std::span<float> frame) = 0;
  virtual std::string error_text(int code) const = 0;
  virtual int sample_rate() const = 0;
  // Whether the canceller finds the echo delay on its own, so the engine
  // only nudges it; otherwise the engine must measure the delay (up to
  // 500 ms) and hand it over.
  virtual bool finds_delay_itself() const = 0;
  // How far a processed capture frame trails the audio it was given, in
  // samples (the library's band-splitting filters).
  virtual int output_delay_samples() const = 0;
};

// A canceller for one mono stream at rate Hz, configured for the profile.
// The failure's reason is the library's own error text.
Result<std::unique_ptr<EchoCanceller>> create_echo_canceller(int rate, uint8_t profile);

// "legacy" or "modern": which adapter this build links.
const char* echo_canceller_backend();

}  // namespace sonavel
