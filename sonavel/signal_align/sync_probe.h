// Watches reference/mic pairs and reports their lag only after several
// consistent estimates, keeping it through short gaps. Lags are in samples at
// the caller's rate; positive means the mic lags the reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sonavel/signal_align/gcc_phat_lag_estimator.h"

namespace sonavel {

enum class SyncState : uint8_t { Searching = 0, Acquiring = 1, Locked = 2, Holdover = 3 };

const char* sync_state_word(SyncState state);

inline constexpr size_t SYNC_CANDIDATES_TO_LOCK = 3;
inline constexpr int64_t SYNC_MAX_CANDIDATE_SPREAD = 24;
inline constexpr int64_t SYNC_MAX_TRACKING_JUMP = 48;
inline constexpr uint32_t SYNC_MISSES_TO_UNLOCK = 3;
inline constexpr float SYNC_ACQUIRE_PEAK_TO_MEAN = 10.0f;
inline constexpr float SYNC_ACQUIRE_PEAK_TO_SECOND = 1.15f;
inline constexpr float SYNC_TRACK_PEAK_TO_MEAN = 8.0f;
inline constexpr float SYNC_TRACK_PEAK_TO_SECOND = 1.05f;
inline constexpr size_t SYNC_CANDIDATE_WINDOW = 4;
inline constexpr size_t SYNC_STABLE_WINDOW = 5;
inline constexpr size_t SYNC_MIN_WINDOW = 256;
// Consecutive clear estimates at one new lag that move a lock there.
inline constexpr uint32_t SYNC_MOVES_TO_RELOCK = 2;

// How a probe listens. The defaults are the short-reach probe for a
// canceller that finds the echo delay itself: lags within +-max_lag at the
// full rate. A long-reach probe for a canceller that must be told the delay
// searches 0..500 ms on decimated audio (a wider window at the same FFT
// cost) and locks only on a clearly dominant peak.
struct SyncProbeConfig {
  size_t window = 0;               // samples after decimation
  std::optional<int64_t> min_lag;  // samples at the caller's rate; absent: -max_lag
  size_t max_lag = 0;              // samples at the caller's rate
  size_t hop = 1;                  // samples at the caller's rate
  float level_threshold = 0;
  size_t decimation = 1;  // the probe keeps one mean per this many samples
  // Decimated samples held before the first estimate; 0: a full window.
  // Earlier estimates see the unfilled part as silence.
  size_t min_fill = 0;
  float acquire_peak_to_mean = SYNC_ACQUIRE_PEAK_TO_MEAN;
  float acquire_peak_to_second = SYNC_ACQUIRE_PEAK_TO_SECOND;
  // A lock follows a path whose delay jumps: this many (SYNC_MOVES_TO_RELOCK)
  // consecutive estimates at one new lag, each with the acquisition's
  // peak-to-mean and at least this peak-to-second, move it there at once
  // instead of wearing it out through misses and a new acquisition.
  // 0: a jump only counts as a miss.
  float relock_peak_to_second = 0;
};

// Median of a few lags; an even count averages the middle two, truncating
// toward zero.
int64_t median_lag(std::span<const int64_t> lags);

class SyncProbe {
 public:
  SyncProbe(size_t window, size_t maxLag, size_t hop, float levelThreshold);
  explicit SyncProbe(const SyncProbeConfig& config);

  void observe(std::span<const float> reference, std::span<const float> mic);
  void accept(int64_t lag);
  void handle_missing();
  void push_stable(int64_t lag);
  // A clear estimate too far from a held lock; true when it moved the lock.
  bool follow_move(const LagEstimate& estimate);

  std::optional<int64_t> lag() const { return lag_; }
  SyncState state() const { return state_; }
  uint32_t misses() const { return misses_; }
  // How many times a held lock saw a first clear estimate elsewhere: the
  // path may have moved, and whatever relied on the lock may be stale.
  uint32_t moves_seen() const { return movesSeen_; }
  size_t window() const { return window_; }
  size_t hop() const { return hop_; }
  size_t decimation() const { return decimation_; }
  float level_threshold() const { return levelThreshold_; }
  const GccPhatLagEstimator& estimator() const { return estimator_; }
  // Entries oldest first; an absent entry is a missed estimate.
  std::vector<std::optional<int64_t>> candidate_window() const;
  std::vector<int64_t> stable_window() const;

 private:
  bool tracking() const;
  void clear_candidates() { candidateCount_ = 0; }
  void push_candidate(std::optional<int64_t> entry);
  size_t present_candidates(std::array<int64_t, SYNC_CANDIDATE_WINDOW>& out) const;
  // The ring as the window it holds, oldest first, without copying.
  GccPhatLagEstimator::SplitWindow in_time_order(const std::vector<float>& history) const;
  // Appends n decimated pairs to the histories.
  void write_histories(const float* reference, const float* mic, size_t n);
  // Averages groups of decimation_ input pairs, carrying a partial group
  // over to the next call; returns the pairs completed.
  size_t decimate(std::span<const float> reference, std::span<const float> mic, size_t n);

  size_t window_;
  size_t hop_;
  float levelThreshold_;
  size_t decimation_;
  size_t minFill_;
  float acquirePeakToMean_;
  float acquirePeakToSecond_;
  float relockPeakToSecond_;
  int64_t moveLag_ = 0;
  uint32_t moveCount_ = 0;
  uint32_t movesSeen_ = 0;
  // Partial decimation group and the decimated output of one call.
  double partialReference_ = 0;
  double partialMic_ = 0;
  size_t partialCount_ = 0;
  std::vector<float> decimatedReference_;
  std::vector<float> decimatedMic_;
  std::optional<int64_t> lag_;
  std::vector<float> referenceHistory_;
  std::vector<float> micHistory_;
  size_t head_ = 0;
  size_t fill_ = 0;
  size_t samplesSinceEstimate_ = 0;
  GccPhatLagEstimator estimator_;
  std::array<std::optional<int64_t>, SYNC_CANDIDATE_WINDOW> candidates_{};
  size_t candidateCount_ = 0;
  std::array<int64_t, SYNC_STABLE_WINDOW> stable_{};
  size_t stableCount_ = 0;
  uint32_t misses_ = 0;
  SyncState state_ = SyncState::Searching;
};

}  // namespace sonavel
