// Echo the canceller left behind: find the stretch of recent reference that
// best matches the mic and subtract it with a least-squares gain. This runs
// on every loud pair, so the search keeps to contiguous float reductions.
#include <algorithm>
#include <array>
#include <cmath>

#include "sonavel/events/native_audio_processor.h"

namespace sonavel {
namespace {

constexpr double kEnergyFloor = 1.1920929e-7;

// Sums of y, y*y and x*y over n samples, in eight lanes so the compiler can
// vectorise them.
struct Sums {
  double y = 0, yy = 0, xy = 0;
};

Sums sums(const float* x, const float* y, size_t n) {
  constexpr size_t kLanes = 8;
  std::array<float, kLanes> sy{}, syy{}, sxy{};
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t l = 0; l < kLanes; ++l) {
      sy[l] += y[i + l];
      syy[l] += y[i + l] * y[i + l];
      sxy[l] += x[i + l] * y[i + l];
    }
  }
  Sums out;
  for (size_t l = 0; l < kLanes; ++l) {
    out.y += sy[l];
    out.yy += syy[l];
    out.xy += sxy[l];
  }
  for (; i < n; ++i) {
    out.y += y[i];
    out.yy += static_cast<double>(y[i]) * y[i];
    out.xy += static_cast<double>(x[i]) * y[i];
  }
  return out;
}

// The mic with its mean removed, and its energy.
struct Centred {
  std::vector<float> samples;
  double energy = 0;
};

Centred centred(std::span<const float> x) {
  double mean = 0;
  for (float v : x) {
    mean += v;
  }
  mean /= static_cast<double>(std::max<size_t>(x.size(), 1));
  Centred c{std::vector<float>(x.size()), 0};
  for (size_t i = 0; i < x.size(); ++i) {
    c.samples[i] = static_cast<float>(x[i] - mean);
    c.energy += static_cast<double>(c.samples[i]) * c.samples[i];
  }
  return c;
}

struct Match {
  double correlation = 0;  // |<x', y'>| / sqrt(<x', x'> <y', y'>)
  double gain = 0;         // <x', y'> / <y', y'>
  double rms = 0;          // of y, mean not removed
  bool valid = false;
};

// With x' mean-free, <x', y'> = <x', y>, so y's mean only enters its energy.
Match correlate(const Centred& x, const float* y) {
  const size_t n = x.samples.size();
  const Sums s = sums(x.samples.data(), y, n);
  Match m;
  m.rms = std::sqrt(s.yy / static_cast<double>(n));
  const double yy = s.yy - s.y * s.y / static_cast<double>(n);
  if (x.energy <= kEnergyFloor || yy <= kEnergyFloor) {
    return m;
  }
  m.correlation = std::fabs(s.xy) / std::sqrt(x.energy * yy);
  m.gain = s.xy / yy;
  m.valid = true;
  return m;
}

}  // namespace

std::optional<ResidualReference> NativeAudioProcessor::best_residual_reference(
    std::span<const float> samples,
    uint32_t rate) const {
  const size_t n = samples.size();
  const size_t held = reference_history.size();
  if (n == 0 || held < n) {
    return std::nullopt;
  }
  const Centred x = centred(samples);
  const size_t step = std::max<size_t>(rate / 200, 1);
  const size_t max_offset = rate / 4;
  std::optional<size_t> best_start;
  Match best;
  for (size_t offset = 0; offset <= max_offset && offset + n <= held; offset += step) {
    const size_t start = held - offset - n;
    const Match m = correlate(x, reference_history.data() + start);
    if (m.valid && m.rms >= RESIDUAL_MIN_RMS && m.correlation >= RESIDUAL_MIN_CORRELATION &&
        (!best_start || m.correlation > best.correlation)) {
      best = m;
      best_start = start;
    }
  }
  if (!best_start) {
    return std::nullopt;
  }
  const auto first = reference_history.begin() + static_cast<std::ptrdiff_t>(*best_start);
  return ResidualReference{{first, first + static_cast<std::ptrdiff_t>(n)},
                           static_cast<float>(best.correlation),
                           static_cast<float>(best.gain)};
}

std::vector<float> NativeAudioProcessor::cancel_residual_echo(std::span<const float> samples,
                                                              uint32_t rate) const {
  // A quiet block comes back unchanged whatever the search finds (a found
  // segment is as long as the block), so the search is skipped.
  if (std::sqrt(sums(samples.data(), samples.data(), samples.size()).yy /
                static_cast<double>(std::max<size_t>(samples.size(), 1))) < RESIDUAL_MIN_RMS) {
    return {samples.begin(), samples.end()};
  }
  const std::optional<ResidualReference> reference = best_residual_reference(samples, rate);
  if (!reference) {
    return {samples.begin(), samples.end()};
  }
  const size_t m = std::min(reference->segment.size(), samples.size());
  const std::span<const float> x = samples.first(m);
  const std::vector<float>& y = reference->segment;
  std::vector<float> out(x.begin(), x.end());
  const Match match = correlate(centred(x), y.data());
  if (match.rms < RESIDUAL_MIN_RMS) {
    return out;
  }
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
