#include "sonavel/audio_processing/echo_canceller.h"

#include <array>
#include <cstdlib>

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

int output_delay_samples(OutputDelay measured, int rate, bool noise_suppression) {
  if (measured.empty() || rate <= 0) {
    return 0;
  }
  const BandSplitDelay* nearest = &measured.front();
  for (const BandSplitDelay& m : measured) {
    if (std::abs(m.rate - rate) < std::abs(nearest->rate - rate)) {
      nearest = &m;
    }
  }
  const int64_t band_split = static_cast<int64_t>(nearest->samples) * rate / nearest->rate;
  const int64_t noise_suppression_samples = noise_suppression ? int64_t{rate} * 6 / 1000 : 0;
  return static_cast<int>(band_split + noise_suppression_samples);
}

}  // namespace sonavel
