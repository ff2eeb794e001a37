// Echo the canceller left behind: find the stretch of recent reference that
// best matches the mic and subtract it with a least-squares gain. This runs
// on every loud pair, so the search keeps to contiguous float reductions.
#include <algorithm>
#include <cmath>

#include "sonavel/common/sample_kernels.h"
#include "sonavel/events/native_audio_processor.h"
#include "sonavel/processing/drain.h"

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

// The mic with its mean removed (in the processor's scratch buffer, which
// stops growing at the longest chunk), and its energy.
struct Centred {
  std::span<const float> samples;
  double energy = 0;
};

Centred centred(std::span<const float> x, std::vector<float>& scratch) {
  const double mean =
      precise_sums(x.data(), x.size()).sum / static_cast<double>(std::max<size_t>(x.size(), 1));
  scratch.resize(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    scratch[i] = static_cast<float>(x[i] - mean);
  }
  return {{scratch.data(), x.size()}, precise_sums(scratch.data(), x.size()).sum_sq};
}

// The energy about their mean of n samples with these sums.
double energy_about_mean(SampleSums s, size_t n) {
  return s.sum_sq - s.sum * s.sum / static_cast<double>(n);
}

struct Match {
  double correlation = 0;  // |<x', y'>| / sqrt(<x', x'> <y', y'>)
  double gain = 0;         // <x', y'> / <y', y'>
  double rms = 0;          // of y, mean not removed
  double xy = 0;           // <x', y'>
  bool valid = false;
};

// The match of n mic samples of energy x_energy (about their mean) against
// a y of these sums; `dot` gives <x', y> and runs only when both sides have
// energy to compare. With x' mean-free, <x', y'> = <x', y>, so y's mean only
// enters its energy.
template <class Dot>
Match match_segment(size_t count, double x_energy, SampleSums y, Dot dot) {
  const auto n = static_cast<double>(count);
  Match m;
  m.rms = std::sqrt(std::max(y.sum_sq, 0.0) / n);
  const double yy = energy_about_mean(y, count);
  if (x_energy <= kEnergyFloor || yy <= kEnergyFloor) {
    return m;
  }
  m.xy = dot();
  m.correlation = std::fabs(m.xy) / std::sqrt(x_energy * yy);
  m.gain = m.xy / yy;
  m.valid = true;
  return m;
}

// The sums of the `count` windows of n samples that end at `end`, end - 1,
// ...: each slides one sample, one joining at the old end and one leaving.
void slide_sums(const float* end, size_t n, size_t count, std::vector<SampleSums>& out) {
  out.resize(count);
  SampleSums sums = precise_sums(end - n, n);
  for (size_t k = 0;; ++k) {
    out[k] = sums;
    if (k + 1 == count) {
      break;
    }
    const double in = *(end - n - k - 1);
    const double leaving = *(end - k - 1);
    sums.sum += in - leaving;
    sums.sum_sq += in * in - leaving * leaving;
  }
}

// The squared |correlation| of the mean-free x with the window of its
// length ending at `end`, whose sums are given (0 without energy): thousands
// of offsets are screened, and the square spares a root each.
double squared_likeness(const Centred& x, const float* end, SampleSums sums) {
  const size_t n = x.samples.size();
  const double yy = energy_about_mean(sums, n);
  if (x.energy <= kEnergyFloor || yy <= kEnergyFloor) {
    return 0;
  }
  const double xy = dot_product(x.samples.data(), end - n, n);
  return xy * xy / (x.energy * yy);
}

// Every COPY_SEARCH_STEP-th of the n samples from `from`, into `out`.
std::span<const float> every_step(const float* from, size_t n, std::vector<float>& out) {
  out.clear();
  for (size_t i = 0; i < n; i += COPY_SEARCH_STEP) {
    out.push_back(from[i]);
  }
  return out;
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
  const Centred x = centred(samples, centred_scratch_);
  const size_t step = std::max<size_t>(rate / 200, 1);
  const size_t max_offset = static_cast<size_t>(rate) * max_offset_ms / 1000;
  // Offsets 0, step, 2 step, ... up to the reach, as far as the history goes.
  const size_t count = std::min(max_offset, held - n) / step + 1;
  SegmentSums segments(reference_history, n, step);
  std::optional<size_t> best_start;
  Match best;
  const size_t first_k = (static_cast<size_t>(rate) * min_offset_ms / 1000 + step - 1) / step;
  for (size_t k = first_k; k < count; ++k) {
    const float* y = reference_history.data() + held - k * step - n;
    const Match m = match_segment(n, x.energy, segments.at(k),
                                  [&] { return dot_product(x.samples.data(), y, n); });
    if (m.valid && m.rms >= RESIDUAL_MIN_RMS && m.correlation >= RESIDUAL_MIN_CORRELATION &&
        (!best_start || m.correlation > best.correlation)) {
      best = m;
      best_start = held - k * step - n;
    }
  }
  if (!best_start) {
    return std::nullopt;
  }
  return ResidualReference{{reference_history.data() + *best_start, n},
                           static_cast<float>(best.correlation),
                           static_cast<float>(best.gain),
                           x.energy,
                           best.xy};
}

float NativeAudioProcessor::copy_correlation(std::span<const float> samples,
                                             size_t first,
                                             size_t last) const {
  const size_t n = samples.size();
  const size_t held = reference_history.size();
  if (n == 0 || held < n || first > held - n) {
    return 0.0f;
  }
  last = std::min(last, held - n);
  CopySearchScratch& s = copy_scratch_;
  const Centred x = centred(samples, centred_scratch_);
  // Few offsets are measured in full: their sums are taken directly.
  auto at = [&](size_t o) {
    const float* y = reference_history.data() + held - n - o;
    return match_segment(n, x.energy, precise_sums(y, n),
                         [&] { return dot_product(x.samples.data(), y, n); })
        .correlation;
  };
  // Every COPY_SEARCH_STEP-th offset, screened on every COPY_SEARCH_STEP-th
  // sample for a quarter of the work: only offsets that show a likeness
  // there are measured in full.
  const size_t coarse = (last - first) / COPY_SEARCH_STEP + 1;
  const Centred screen_x = centred(every_step(samples.data(), n, s.screen_mic), s.screen_centred);
  const size_t screen_n = screen_x.samples.size();
  // The screen's window for coarse offset j ends j samples before its end.
  const size_t oldest = held - n - first - (coarse - 1) * COPY_SEARCH_STEP;
  const std::span<const float> screen_history =
      every_step(reference_history.data() + oldest, held - first - oldest, s.screen_history);
  const float* screen_end = screen_history.data() + coarse - 1 + screen_n;
  slide_sums(screen_end, screen_n, coarse, s.screen_sums);
  std::optional<size_t> best_offset;
  s.screened.resize(coarse);
  double screen_best = 0;
  for (size_t j = 0; j < coarse; ++j) {
    s.screened[j] = squared_likeness(screen_x, screen_end - j, s.screen_sums[j]);
    screen_best = std::max(screen_best, s.screened[j]);
  }
  // Measured in full: the offsets nearly as alike on the screen as its
  // best, when that is alike enough to be a copy.
  const double bar =
      std::max(COPY_SCREEN * COPY_SCREEN, screen_best * COPY_SCREEN_NEAR * COPY_SCREEN_NEAR);
  double best = 0;
  for (size_t j = 0; j < coarse; ++j) {
    if (s.screened[j] < bar) {
      continue;
    }
    const size_t o = first + j * COPY_SEARCH_STEP;
    if (const double c = at(o); !best_offset || c > best) {
      best = c;
      best_offset = o;
    }
  }
  if (!best_offset) {
    return 0.0f;
  }
  // A copy still stands out a sample or two off: every offset around the
  // best is tried.
  const size_t from = std::max(*best_offset, first + COPY_SEARCH_STEP) - COPY_SEARCH_STEP;
  for (size_t o = from; o <= std::min(*best_offset + COPY_SEARCH_STEP, last); ++o) {
    best = std::max(best, at(o));
  }
  return static_cast<float>(best);
}

std::optional<ResidualReference> NativeAudioProcessor::residual_echo_search(
    std::span<const float> processed,
    uint32_t rate) const {
  // A quieter block is not worth cleaning (the canceller emptied it).
  if (block_levels(processed).rms >= RESIDUAL_MIN_RMS) {
    return best_residual_reference(processed, rate);
  }
  return std::nullopt;
}

void NativeAudioProcessor::subtract_residual_echo(
    std::span<float> samples,
    const std::optional<ResidualReference>& reference) {
  if (!reference) {
    return;
  }
  const size_t m = std::min(reference->segment.size(), samples.size());
  const float* y = reference->segment.data();
  // The mic's centring and product come from the search; y's sums are taken
  // directly, as the gain always was: the search's running sums round
  // differently, and the output would move in its last bits.
  const Match match = match_segment(m, reference->mic_energy, sample_sums(y, m),
                                    [&] { return reference->mic_dot; });
  if (match.rms < RESIDUAL_MIN_RMS) {
    return;
  }
  if (!match.valid || match.correlation < RESIDUAL_MIN_CORRELATION) {
    return;
  }
  const double gain = std::clamp(match.gain, -double{RESIDUAL_MAX_GAIN}, double{RESIDUAL_MAX_GAIN});
  for (size_t k = 0; k < m; ++k) {
    samples[k] = static_cast<float>(std::clamp(samples[k] - gain * y[k], -1.0, 1.0));
  }
}

}  // namespace sonavel
