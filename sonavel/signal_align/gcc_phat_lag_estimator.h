// Lag between two equally long windows by generalised cross-correlation with
// the phase transform. Every buffer and both FFT plans are made in the
// constructor, so an estimate allocates nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sonavel {

struct LagEstimate {
  int64_t lag = 0;  // samples; positive when the mic lags the reference
  float peak_to_mean = 0;
  float peak_to_second = 0;
};

class GccPhatLagEstimator {
 public:
  // Searches lags -maxLag..+maxLag.
  GccPhatLagEstimator(size_t window, size_t maxLag);
  // Searches lags minLag..maxLag; both are kept within +-(window - 1) and
  // minLag is not above maxLag.
  GccPhatLagEstimator(size_t window, int64_t minLag, int64_t maxLag);
  ~GccPhatLagEstimator();
  GccPhatLagEstimator(const GccPhatLagEstimator&) = delete;
  GccPhatLagEstimator& operator=(const GccPhatLagEstimator&) = delete;

  // A window held in two pieces (a ring buffer's tail, then its head), in
  // time order; the pieces of each side add up to the window.
  struct SplitWindow {
    std::span<const float> older;
    std::span<const float> newer;
    size_t size() const { return older.size() + newer.size(); }
  };

  std::optional<LagEstimate> estimate(std::span<const float> reference, std::span<const float> mic);
  std::optional<LagEstimate> estimate(const SplitWindow& reference, const SplitWindow& mic);

  size_t window() const { return window_; }
  size_t fft_size() const { return fftSize_; }
  size_t max_lag() const { return static_cast<size_t>(std::max<int64_t>(maxLag_, 0)); }
  int64_t min_lag() const { return minLag_; }

 private:
  struct Fft;
  // Writes the window less its mean into the real (part 0) or imaginary
  // (part 1) half of the packed input; false when nothing is left.
  bool load_centred(const SplitWindow& samples, size_t part) const;
  // Calls visit(first_lag, values, n) for the correlation at lags
  // first..last, as at most two runs in lag order.
  template <class F>
  void for_each_run(int64_t first, int64_t last, F&& visit) const;

  size_t window_;
  size_t fftSize_;
  int64_t minLag_;
  int64_t maxLag_;
  Fft* fft_;
};

// The next power of two not below n (1 for n = 0).
size_t next_power_of_two(size_t n);

}  // namespace sonavel
