// Echo the canceller left behind: find the stretch of recent reference that
// best matches the mic and subtract it with a least-squares gain.
#include <algorithm>
#include <cmath>

#include "sonavel/events/native_audio_processor.h"

namespace sonavel {
namespace {

constexpr double kEnergyFloor = 1.1920929e-7;

struct Match {
  double correlation = 0;  // |<x', y'>| / sqrt(<x', x'> <y', y'>)
  double gain = 0;         // <x', y'> / <y', y'>
  bool valid = false;
};

double mean_of(auto begin, auto end, size_t n) {
  double sum = 0;
  for (auto it = begin; it != end; ++it) {
    sum += *it;
  }
  return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

// x and y of equal length n; means removed before correlating.
template <typename It>
Match correlate(std::span<const float> x, It y) {
  const size_t n = x.size();
  const double mx = mean_of(x.begin(), x.end(), n);
  const double my = mean_of(y, y + static_cast<std::ptrdiff_t>(n), n);
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double a = x[i] - mx;
    const double b = y[static_cast<std::ptrdiff_t>(i)] - my;
    xy += a * b;
    xx += a * a;
    yy += b * b;
  }
  if (xx <= kEnergyFloor || yy <= kEnergyFloor) {
    return {};
  }
  return {std::fabs(xy) / std::sqrt(xx * yy), xy / yy, true};
}

template <typename It>
double rms_of(It begin, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = begin[static_cast<std::ptrdiff_t>(i)];
    sum += v * v;
  }
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

}  // namespace

std::optional<ResidualReference> NativeAudioProcessor::best_residual_reference(
    std::span<const float> samples,
    uint32_t rate) const {
  const size_t n = samples.size();
  if (n == 0 || reference_history.size() < n) {
    return std::nullopt;
  }
  const size_t step = std::max<size_t>(rate / 200, 1);
  const size_t max_offset = rate / 4;
  std::optional<size_t> best_end;
  Match best;
  for (size_t offset = 0; offset <= max_offset && offset + n <= reference_history.size();
       offset += step) {
    const size_t end = reference_history.size() - offset;
    const auto segment = reference_history.begin() + static_cast<std::ptrdiff_t>(end - n);
    if (rms_of(segment, n) < RESIDUAL_MIN_RMS) {
      continue;
    }
    const Match m = correlate(samples, segment);
    if (m.valid && m.correlation >= RESIDUAL_MIN_CORRELATION &&
        (!best_end || m.correlation > best.correlation)) {
      best = m;
      best_end = end;
    }
  }
  if (!best_end) {
    return std::nullopt;
  }
  const auto first = reference_history.begin() + static_cast<std::ptrdiff_t>(*best_end - n);
  return ResidualReference{{first, first + static_cast<std::ptrdiff_t>(n)},
                           static_cast<float>(best.correlation),
                           static_cast<float>(best.gain)};
}

std::vector<float> NativeAudioProcessor::cancel_residual_echo(std::span<const float> samples,
                                                              uint32_t rate) const {
  const std::optional<ResidualReference> reference = best_residual_reference(samples, rate);
  if (!reference) {
    return {samples.begin(), samples.end()};
  }
  const size_t m = std::min(reference->segment.size(), samples.size());
  const std::span<const float> x = samples.first(m);
  const std::vector<float>& y = reference->segment;
  std::vector<float> out(x.begin(), x.end());
  if (rms_of(x.begin(), m) < RESIDUAL_MIN_RMS || rms_of(y.begin(), m) < RESIDUAL_MIN_RMS) {
    return out;
  }
  const Match match = correlate(x, y.begin());
  if (!match.valid || match.correlation < RESIDUAL_MIN_CORRELATION) {
    return out;
  }
  const double gain = std::clamp(match.gain, -double{RESIDUAL_MAX_GAIN}, double{RESIDUAL_MAX_GAIN});
  for (size_t k = 0; k < m; ++k) {
    out[k] = static_cast<float>(std::clamp(x[k] - gain * y[k], -1.0, 1.0));
  }
  return out;
}

}  // namespace sonavel
