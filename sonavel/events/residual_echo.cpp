// Echo the canceller left behind: find the stretch of recent reference that
// best matches the mic and subtract it with a least-squares gain. This runs
// on every loud pair, so the search keeps to contiguous float reductions.
#include <algorithm>
#include <cmath>

#include "sonavel/common/sample_kernels.h"
#include "sonavel/events/native_audio_processor.h"

namespace sonavel {
namespace {

constexpr double kEnergyFloor = 1.1920929e-7;

// Sum and sum of squares of the candidate segments, newest offset first
// (k = 0, 1, 2, ...). Segments start `step` apart; when the length is
// a whole number of steps they are running sums over per-step blocks, which
// the history remembers, so each sample is summed once while it is held.
class SegmentSums {
 public:
  SegmentSums(const ReferenceHistory& history, size_t n, size_t step)
      : history_(history), n_(n), step_(step), per_segment_(n % step == 0 ? n / step : 0) {}

  // The sums of segment k; k never goes back. The running sums still pass
  // through every earlier k, so a search that starts further back gets the
  // same values as one that starts at 0.
  SampleSums at(size_t k) {
    if (per_segment_ == 0) {
      return sample_sums(history_.data() + history_.size() - k * step_ - n_, n_);
    }
    for (; next_ <= k; ++next_) {
      if (next_ == 0) {
        for (size_t j = 0; j < per_segment_; ++j) {
          const SampleSums b = history_.block_sums(step_, j);
          running_.sum += b.sum;
          running_.sum_sq += b.sum_sq;
        }
        continue;
      }
      const SampleSums in = history_.block_sums(step_, next_ - 1 + per_segment_);
      const SampleSums out = history_.block_sums(step_, next_ - 1);
      running_.sum += in.sum - out.sum;
      running_.sum_sq += in.sum_sq - out.sum_sq;
    }
    return running_;
  }

 private:
  const ReferenceHistory& history_;
  size_t n_, step_, per_segment_;
  size_t next_ = 0;  // the segment the running sums reach next
  SampleSums running_;
};

// The mic with its mean removed, and its energy.
struct Centred {
  std::vector<float> samples;
  double energy = 0;
};

Centred centred(std::span<const float> x) {
  const double mean =
      precise_sums(x.data(), x.size()).sum / static_cast<double>(std::max<size_t>(x.size(), 1));
  Centred c{std::vector<float>(x.size()), 0};
  for (size_t i = 0; i < x.size(); ++i) {
    c.samples[i] = static_cast<float>(x[i] - mean);
  }
  c.energy = precise_sums(c.samples.data(), c.samples.size()).sum_sq;
  return c;
}

struct Match {
  double correlation = 0;  // |<x', y'>| / sqrt(<x', x'> <y', y'>)
  double gain = 0;         // <x', y'> / <y', y'>
  double rms = 0;          // of y, mean not removed
  bool valid = false;
};

// With x' mean-free, <x', y'> = <x', y>, so y's mean only enters its energy.
Match match_segment(const Centred& x, const float* y, double sum, double sum_sq) {
  const auto n = static_cast<double>(x.samples.size());
  Match m;
  m.rms = std::sqrt(std::max(sum_sq, 0.0) / n);
  const double yy = sum_sq - sum * sum / n;
  if (x.energy <= kEnergyFloor || yy <= kEnergyFloor) {
    return m;
  }
  const double xy = dot_product(x.samples.data(), y, x.samples.size());
  m.correlation = std::fabs(xy) / std::sqrt(x.energy * yy);
  m.gain = xy / yy;
  m.valid = true;
  return m;
}

Match correlate(const Centred& x, const float* y) {
  const SampleSums s = sample_sums(y, x.samples.size());
  return match_segment(x, y, s.sum, s.sum_sq);
}

}  // namespace

std::optional<ResidualReference> NativeAudioProcessor::best_residual_reference(
    std::span<const float> samples,
    uint32_t rate,
    uint32_t max_offset_ms,
    uint32_t min_offset_ms) const {
  const size_t n = samples.size();
  const size_t held = reference_history.size();
  if (n == 0 || held < n) {
    return std::nullopt;
  }
  const Centred x = centred(samples);
  const size_t step = std::max<size_t>(rate / 200, 1);
  const size_t max_offset = static_cast<size_t>(rate) * max_offset_ms / 1000;
  // Offsets 0, step, 2 step, ... up to the reach, as far as the history goes.
  const size_t count = std::min(max_offset, held - n) / step + 1;
  SegmentSums segments(reference_history, n, step);
  std::optional<size_t> best_start;
  Match best;
  const size_t first_k = (static_cast<size_t>(rate) * min_offset_ms / 1000 + step - 1) / step;
  for (size_t k = first_k; k < count; ++k) {
    const size_t start = held - k * step - n;
    const SampleSums s = segments.at(k);
    const Match m = match_segment(x, reference_history.data() + start, s.sum, s.sum_sq);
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
  if (std::sqrt(sample_sums(samples.data(), samples.size()).sum_sq /
                static_cast<double>(std::max<size_t>(samples.size(), 1))) < RESIDUAL_MIN_RMS) {
    return {samples.begin(), samples.end()};
  }
  return subtract_residual_echo(samples, best_residual_reference(samples, rate));
}

std::vector<float> NativeAudioProcessor::subtract_residual_echo(
    std::span<const float> samples,
    const std::optional<ResidualReference>& reference) {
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
