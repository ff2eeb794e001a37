#include "sonavel/signal_align/sync_probe.h"

#include <algorithm>
#include <cmath>

#include "sonavel/common/sample_kernels.h"

namespace sonavel {
namespace {

float rms(const GccPhatLagEstimator::SplitWindow& samples) {
  if (samples.size() == 0) {
    return 0;
  }
  const double sum = precise_sums(samples.older.data(), samples.older.size()).sum_sq +
                     precise_sums(samples.newer.data(), samples.newer.size()).sum_sq;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace

const char* sync_state_word(SyncState state) {
  switch (state) {
    case SyncState::Searching:
      return "searching";
    case SyncState::Acquiring:
      return "acquiring";
    case SyncState::Locked:
      return "locked";
    case SyncState::Holdover:
      return "holdover";
  }
  return "searching";
}

int64_t median_lag(std::span<const int64_t> lags) {
  if (lags.empty()) {
    return 0;
  }
  std::array<int64_t, SYNC_STABLE_WINDOW> sorted{};
  const size_t n = std::min(lags.size(), sorted.size());
  std::copy_n(lags.begin(), n, sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
  if (n % 2 == 1) {
    return sorted[n / 2];
  }
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

SyncProbe::SyncProbe(size_t window, size_t maxLag, size_t hop, float levelThreshold)
    : SyncProbe(SyncProbeConfig{.window = window,
                                .min_lag = std::nullopt,
                                .max_lag = maxLag,
                                .hop = hop,
                                .level_threshold = levelThreshold}) {}

namespace {

struct LagRange {
  int64_t min;
  int64_t max;
};

// The estimator's search range in decimated samples: up to max_lag, never
// beyond the window, and down to min_lag or symmetric.
LagRange estimator_range(const SyncProbeConfig& config, size_t window, size_t decimation) {
  const auto step = static_cast<int64_t>(decimation);
  const int64_t max =
      std::min(static_cast<int64_t>(config.max_lag) / step, static_cast<int64_t>(window) - 1);
  return {config.min_lag ? *config.min_lag / step : -max, max};
}

}  // namespace

SyncProbe::SyncProbe(const SyncProbeConfig& config)
    : window_(std::max(config.window, SYNC_MIN_WINDOW)),
      hop_(std::max<size_t>(config.hop, 1)),
      levelThreshold_(std::max(config.level_threshold, 0.0f)),
      decimation_(std::max<size_t>(config.decimation, 1)),
      minFill_(config.min_fill == 0 ? window_ : std::min(config.min_fill, window_)),
      acquirePeakToMean_(config.acquire_peak_to_mean),
      acquirePeakToSecond_(config.acquire_peak_to_second),
      relockPeakToSecond_(config.relock_peak_to_second),
      referenceHistory_(window_, 0.0f),
      micHistory_(window_, 0.0f),
      estimator_(window_,
                 estimator_range(config, window_, decimation_).min,
                 estimator_range(config, window_, decimation_).max) {}

std::vector<std::optional<int64_t>> SyncProbe::candidate_window() const {
  return {candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(candidateCount_)};
}

std::vector<int64_t> SyncProbe::stable_window() const {
  return {stable_.begin(), stable_.begin() + static_cast<std::ptrdiff_t>(stableCount_)};
}

bool SyncProbe::tracking() const {
  return (state_ == SyncState::Locked || state_ == SyncState::Holdover) && lag_.has_value();
}

GccPhatLagEstimator::SplitWindow SyncProbe::in_time_order(const std::vector<float>& history) const {
  // head_ is the oldest sample once the history is full.
  return {{history.data() + head_, window_ - head_}, {history.data(), head_}};
}

void SyncProbe::write_histories(const float* reference, const float* mic, size_t n) {
  // Only the newest window_ samples can survive the write.
  const size_t skipped = n - std::min(n, window_);
  head_ = (head_ + skipped) % window_;
  for (size_t i = skipped; i < n;) {
    const size_t run = std::min(n - i, window_ - head_);
    std::copy_n(reference + i, run, referenceHistory_.begin() + static_cast<std::ptrdiff_t>(head_));
    std::copy_n(mic + i, run, micHistory_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = (head_ + run) % window_;
    i += run;
  }
}

size_t SyncProbe::decimate(std::span<const float> reference, std::span<const float> mic, size_t n) {
  size_t completed = 0;
  const auto scale = 1.0 / static_cast<double>(decimation_);
  // Straight into the ring: a call per decimated sample cost more than the
  // averaging.
  auto emit = [&](double r, double m) {
    referenceHistory_[head_] = static_cast<float>(r * scale);
    micHistory_[head_] = static_cast<float>(m * scale);
    head_ = head_ + 1 == window_ ? 0 : head_ + 1;
    ++completed;
  };
  size_t i = 0;
  // A group the last call left open, finished sample by sample.
  for (; i < n && partialCount_ != 0; ++i) {
    partialReference_ += reference[i];
    partialMic_ += mic[i];
    if (++partialCount_ == decimation_) {
      emit(partialReference_, partialMic_);
      partialReference_ = partialMic_ = 0;
      partialCount_ = 0;
    }
  }
  // Whole groups, each summed from zero in the same order as above, so
  // they do not wait on one another.
  for (; i + decimation_ <= n; i += decimation_) {
    double r = 0, m = 0;
    for (size_t j = 0; j < decimation_; ++j) {
      r += reference[i + j];
      m += mic[i + j];
    }
    emit(r, m);
  }
  for (; i < n; ++i) {
    partialReference_ += reference[i];
    partialMic_ += mic[i];
    ++partialCount_;
  }
  return completed;
}

void SyncProbe::observe(std::span<const float> reference, std::span<const float> mic) {
  const size_t n = std::min(reference.size(), mic.size());
  if (decimation_ == 1) {
    write_histories(reference.data(), mic.data(), n);
    fill_ = std::min(fill_ + n, window_);
  } else {
    fill_ = std::min(fill_ + decimate(reference, mic, n), window_);
  }
  samplesSinceEstimate_ += n;
  if (fill_ < minFill_ || samplesSinceEstimate_ < hop_) {
    return;
  }
  samplesSinceEstimate_ = 0;
  const GccPhatLagEstimator::SplitWindow reference_window = in_time_order(referenceHistory_);
  const GccPhatLagEstimator::SplitWindow mic_window = in_time_order(micHistory_);
  if (rms(reference_window) < levelThreshold_ || rms(mic_window) < levelThreshold_) {
    handle_missing();
    return;
  }
  std::optional<LagEstimate> e = estimator_.estimate(reference_window, mic_window);
  if (!e) {
    handle_missing();
    return;
  }
  e->lag *= static_cast<int64_t>(decimation_);
  const bool isTracking = tracking();
  const float minPeakToMean = isTracking ? SYNC_TRACK_PEAK_TO_MEAN : acquirePeakToMean_;
  const float minPeakToSecond = isTracking ? SYNC_TRACK_PEAK_TO_SECOND : acquirePeakToSecond_;
  if (e->peak_to_mean < minPeakToMean || e->peak_to_second < minPeakToSecond) {
    handle_missing();
    return;
  }
  if (isTracking && std::llabs(e->lag - *lag_) > SYNC_MAX_TRACKING_JUMP) {
    if (!follow_move(*e)) {
      handle_missing();
    }
    return;
  }
  moveCount_ = 0;
  accept(e->lag);
}

bool SyncProbe::follow_move(const LagEstimate& e) {
  if (relockPeakToSecond_ <= 0 || e.peak_to_mean < acquirePeakToMean_ ||
      e.peak_to_second < relockPeakToSecond_) {
    moveCount_ = 0;
    return false;
  }
  if (moveCount_ > 0 && std::llabs(e.lag - moveLag_) <= SYNC_MAX_CANDIDATE_SPREAD) {
    ++moveCount_;
  } else {
    moveLag_ = e.lag;
    moveCount_ = 1;
    ++movesSeen_;
  }
  if (moveCount_ < SYNC_MOVES_TO_RELOCK) {
    return false;
  }
  const int64_t first = moveLag_;
  moveCount_ = 0;
  stableCount_ = 0;
  push_stable(first);
  push_stable(e.lag);
  misses_ = 0;
  state_ = SyncState::Locked;
  return true;
}

size_t SyncProbe::present_candidates(std::array<int64_t, SYNC_CANDIDATE_WINDOW>& out) const {
  size_t count = 0;
  for (size_t i = 0; i < candidateCount_; ++i) {
    if (candidates_[i]) {
      out[count++] = *candidates_[i];
    }
  }
  return count;
}

void SyncProbe::push_candidate(std::optional<int64_t> entry) {
  if (candidateCount_ == SYNC_CANDIDATE_WINDOW) {
    std::rotate(candidates_.begin(), candidates_.begin() + 1, candidates_.end());
    --candidateCount_;
  }
  candidates_[candidateCount_++] = entry;
}

void SyncProbe::accept(int64_t lag) {
  misses_ = 0;
  if (tracking()) {
    state_ = SyncState::Locked;
    push_stable(lag);
    return;
  }
  std::array<int64_t, SYNC_CANDIDATE_WINDOW> present{};
  size_t count = present_candidates(present);
  if (count > 0) {
    const int64_t median = median_lag({present.data(), count});
    if (std::llabs(lag - median) > SYNC_MAX_CANDIDATE_SPREAD) {
      clear_candidates();
    }
  }
  push_candidate(lag);
  state_ = SyncState::Acquiring;
  count = present_candidates(present);
  if (count >= SYNC_CANDIDATES_TO_LOCK) {
    stableCount_ = 0;
    for (size_t i = 0; i < count; ++i) {
      push_stable(present[i]);
    }
    clear_candidates();
    state_ = SyncState::Locked;
  }
}

void SyncProbe::push_stable(int64_t lag) {
  if (stableCount_ == SYNC_STABLE_WINDOW) {
    std::rotate(stable_.begin(), stable_.begin() + 1, stable_.end());
    --stableCount_;
  }
  stable_[stableCount_++] = lag;
  lag_ = median_lag({stable_.data(), stableCount_});
}

void SyncProbe::handle_missing() {
  if (tracking()) {
    ++misses_;
    if (misses_ < SYNC_MISSES_TO_UNLOCK) {
      state_ = SyncState::Holdover;
    } else {
      state_ = SyncState::Searching;
      lag_.reset();
      clear_candidates();
      stableCount_ = 0;
      misses_ = 0;
    }
    return;
  }
  if (state_ == SyncState::Acquiring) {
    push_candidate(std::nullopt);
    std::array<int64_t, SYNC_CANDIDATE_WINDOW> present{};
    if (present_candidates(present) == 0) {
      state_ = SyncState::Searching;
      clear_candidates();
    }
  }
}

}  // namespace sonavel
