#include "sonavel/events/echo_only_gate.h"

#include <algorithm>
#include <cmath>

#include "sonavel/common/sample_kernels.h"

namespace sonavel {
namespace {

double mean_square(std::span<const float> x) {
  const double sum = precise_sums(x.data(), x.size()).sum_sq;
  return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

}  // namespace

std::optional<float> EchoOnlyGate::attenuation_db(std::span<const float> raw,
                                                  std::span<const float> processed,
                                                  size_t trail,
                                                  float loud_rms) {
  raw_tail.insert(raw_tail.end(), raw.begin(), raw.end());
  const size_t n = processed.size();
  raw_tail.keep_newest(trail + std::max(n, raw.size()));
  if (n == 0 || raw_tail.size() < trail + n) {
    return std::nullopt;
  }
  const std::span<const float> source(raw_tail.data() + raw_tail.size() - trail - n, n);
  const double raw_power = mean_square(source);
  if (raw_power < static_cast<double>(loud_rms) * loud_rms) {
    return std::nullopt;
  }
  const double ratio = std::max(mean_square(processed), 1e-12) / raw_power;
  return static_cast<float>(10.0 * std::log10(ratio));
}

void EchoOnlyGate::note_alignment(std::optional<uint32_t> generation) {
  if (generation != trusted_alignment) {
    trusted_alignment = generation;
    attenuation_floor_db = 0.0f;
  }
}

void EchoOnlyGate::track(float attenuation) {
  if (attenuation < attenuation_floor_db) {
    attenuation_floor_db += ATTENUATION_FLOOR_FALL * (attenuation - attenuation_floor_db);
  } else {
    attenuation_floor_db = std::min(attenuation_floor_db + ATTENUATION_FLOOR_RISE_DB, 0.0f);
  }
}

}  // namespace sonavel
