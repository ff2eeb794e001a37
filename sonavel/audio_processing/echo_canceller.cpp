#include "sonavel/audio_processing/echo_canceller.h"

#include <array>

namespace sonavel {

ProcessingProfile processing_profile(uint8_t profile) {
  static constexpr std::array<ProcessingProfile, PROCESSING_PROFILE_COUNT> kProfiles{{
      {true, NoiseSuppressionLevel::Moderate, false},
      {true, NoiseSuppressionLevel::VeryHigh, true},
      {true, NoiseSuppressionLevel::Moderate, false},
      {false, NoiseSuppressionLevel::Moderate, false},
  }};
  return profile < kProfiles.size() ? kProfiles[profile] : kProfiles[0];
}

}  // namespace sonavel
