#include "sonavel/signal_align/gcc_phat_lag_estimator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sonavel/common/sample_kernels.h"

namespace sonavel {
namespace {

constexpr float kFloatEpsilon = 1.1920929e-7f;
constexpr float kRatioFloor = 1e-6f;
constexpr int64_t kSecondPeakExclusion = 4;

// FFTW's planner keeps global state; plans are made and destroyed one at a time.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Both windows go through one complex transform, the reference as the
// real part and the mic as the imaginary part: Z = R + iM, so with
// Zc[k] = conj(Z[n - k]), R = (Z + Zc) / 2 and M = (Z - Zc) / 2i. One
// complex transform costs about two thirds of two real ones here.
//
// The cross-spectrum mic x conj(reference) is whitened so only phase (i.e.
// delay) remains; the halves are left out (the whitening removes any
// scale, and the threshold only catches bins that are zero either way).
// Separate, unaliased buffers of interleaved bins, so the loop vectorises.
// The loop is written once and compiled twice: for the baseline unit and
// for AVX2 (no FMA, and square root and division are exact, so both give
// the same bits).
inline __attribute__((always_inline)) void whiten_bins(const float* __restrict packed,
                                                       const float* __restrict mirrored,
                                                       float* __restrict cross,
                                                       size_t bins) {
  for (size_t k = 0; k < bins; ++k) {
    const float zr = packed[2 * k], zi = packed[2 * k + 1];
    // Z[n - k], walked backwards from the mirror's start.
    const float cr = mirrored[-2 * static_cast<std::ptrdiff_t>(k)];
    const float ci = -mirrored[-2 * static_cast<std::ptrdiff_t>(k) + 1];
    const float rr = zr + cr, ri = zi + ci;
    // (Z - Zc) / i = (b - a i) for Z - Zc = a + b i.
    const float mr = zi - ci, mi = cr - zr;
    const float xr = mr * rr + mi * ri;
    const float xi = mi * rr - mr * ri;
    const float magnitude = std::sqrt(xr * xr + xi * xi);
    // Both sides computed and one kept; the division never sees zero.
    const float inverse = 1.0f / std::max(magnitude, kFloatEpsilon);
    const float scale = magnitude > kFloatEpsilon ? inverse : 0.0f;
    cross[2 * k] = xr * scale;
    cross[2 * k + 1] = xi * scale;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void whiten_bins_avx2(const float* __restrict packed,
                                                      const float* __restrict mirrored,
                                                      float* __restrict cross,
                                                      size_t bins) {
  whiten_bins(packed, mirrored, cross, bins);
}
#endif

void whiten_cross_spectrum(const float* packed, const float* mirrored, float* cross, size_t bins) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide_sample_kernels()) {
    whiten_bins_avx2(packed, mirrored, cross, bins);
    return;
  }
#endif
  whiten_bins(packed, mirrored, cross, bins);
}

}  // namespace

size_t next_power_of_two(size_t n) {
  size_t p = 1;
  while (p < n) {
    p <<= 1;
  }
  return p;
}

struct GccPhatLagEstimator::Fft {
  fftwf_complex* packedTime = nullptr;  // reference + i mic, zero-padded
  fftwf_complex* packedSpectrum = nullptr;
  fftwf_complex* crossSpectrum = nullptr;
  float* correlation = nullptr;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

GccPhatLagEstimator::GccPhatLagEstimator(size_t window, size_t maxLag)
    : GccPhatLagEstimator(window,
                          -static_cast<int64_t>(std::min(maxLag, std::max<size_t>(window, 1) - 1)),
                          static_cast<int64_t>(std::min(maxLag, std::max<size_t>(window, 1) - 1))) {
}

GccPhatLagEstimator::GccPhatLagEstimator(size_t window, int64_t minLag, int64_t maxLag)
    : window_(std::max<size_t>(window, 1)),
      fftSize_(next_power_of_two(2 * window_)),
      minLag_(std::clamp<int64_t>(minLag,
                                  1 - static_cast<int64_t>(window_),
                                  static_cast<int64_t>(window_) - 1)),
      maxLag_(std::clamp<int64_t>(maxLag, minLag_, static_cast<int64_t>(window_) - 1)),
      fft_(new Fft) {
  const size_t bins = fftSize_ / 2 + 1;
  const int n = static_cast<int>(fftSize_);
  std::lock_guard lock(plannerMutex());
  fft_->packedTime = fftwf_alloc_complex(fftSize_);
  fft_->packedSpectrum = fftwf_alloc_complex(fftSize_);
  fft_->crossSpectrum = fftwf_alloc_complex(bins);
  fft_->correlation = fftwf_alloc_real(fftSize_);
  std::fill_n(&fft_->packedTime[0][0], 2 * fftSize_, 0.0f);
  fft_->forward =
      fftwf_plan_dft_1d(n, fft_->packedTime, fft_->packedSpectrum, FFTW_FORWARD, FFTW_ESTIMATE);
  fft_->inverse = fftwf_plan_dft_c2r_1d(n, fft_->crossSpectrum, fft_->correlation, FFTW_ESTIMATE);
}

GccPhatLagEstimator::~GccPhatLagEstimator() {
  std::lock_guard lock(plannerMutex());
  for (fftwf_plan plan : {fft_->forward, fft_->inverse}) {
    if (plan != nullptr) {
      fftwf_destroy_plan(plan);
    }
  }
  fftwf_free(fft_->packedTime);
  fftwf_free(fft_->packedSpectrum);
  fftwf_free(fft_->crossSpectrum);
  fftwf_free(fft_->correlation);
  delete fft_;
}

bool GccPhatLagEstimator::load_centred(const SplitWindow& samples, size_t part) const {
  const double sum = precise_sums(samples.older.data(), samples.older.size()).sum +
                     precise_sums(samples.newer.data(), samples.newer.size()).sum;
  const float mean = static_cast<float>(sum / static_cast<double>(samples.size()));
  float* padded = &fft_->packedTime[0][part];
  int nonzero = 0;
  for (std::span<const float> piece : {samples.older, samples.newer}) {
    for (size_t i = 0; i < piece.size(); ++i) {
      const float centred = piece[i] - mean;
      padded[2 * i] = centred;
      nonzero |= centred != 0.0f;
    }
    padded += 2 * piece.size();
  }
  // The tail beyond the window stays zero from construction.
  return nonzero != 0;
}

template <class F>
void GccPhatLagEstimator::for_each_run(int64_t first, int64_t last, F&& visit) const {
  if (first <= std::min<int64_t>(last, -1)) {
    const int64_t end = std::min<int64_t>(last, -1);
    visit(first, fft_->correlation + fftSize_ - static_cast<size_t>(-first),
          static_cast<size_t>(end - first + 1));
  }
  const int64_t start = std::max<int64_t>(first, 0);
  if (start <= last) {
    visit(start, fft_->correlation + start, static_cast<size_t>(last - start + 1));
  }
}

std::optional<LagEstimate> GccPhatLagEstimator::estimate(std::span<const float> reference,
                                                         std::span<const float> mic) {
  return estimate(SplitWindow{reference, {}}, SplitWindow{mic, {}});
}

std::optional<LagEstimate> GccPhatLagEstimator::estimate(const SplitWindow& reference,
                                                         const SplitWindow& mic) {
  if (reference.size() != window_ || mic.size() != window_) {
    return std::nullopt;
  }
  if (fft_->forward == nullptr || fft_->inverse == nullptr) {
    return std::nullopt;
  }
  // A window with nothing left once its mean is removed has no spectrum,
  // and the other side's rounding must not lend it one.
  const bool referenceHeard = load_centred(reference, 0);
  const bool micHeard = load_centred(mic, 1);
  if (!referenceHeard || !micHeard) {
    return std::nullopt;
  }
  fftwf_execute(fft_->forward);
  const float* spectrum = &fft_->packedSpectrum[0][0];
  float* cross = &fft_->crossSpectrum[0][0];
  // Bin 0 pairs with itself, bin k >= 1 with bin n - k.
  whiten_cross_spectrum(spectrum, spectrum, cross, 1);
  whiten_cross_spectrum(spectrum + 2, spectrum + 2 * (fftSize_ - 1), cross + 2, fftSize_ / 2);
  fftwf_execute(fft_->inverse);

  // Lags in order: the negative ones sit at the end of the buffer, the rest
  // from its start, so each part is one contiguous run.
  int64_t peakLag = minLag_;
  float peak = -1;
  double sum = 0;
  for_each_run(minLag_, maxLag_, [&](int64_t first_lag, const float* values, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const float value = std::fabs(values[i]);
      sum += value;
      if (value > peak) {
        peak = value;
        peakLag = first_lag + static_cast<int64_t>(i);
      }
    }
  });
  if (!(peak > kFloatEpsilon)) {
    return std::nullopt;
  }
  const int64_t count = maxLag_ - minLag_ + 1;
  const double divisor = count <= 2 ? 1.0 : static_cast<double>(count - 1);
  const float mean = static_cast<float>(std::max(sum - peak, 0.0) / divisor);
  float second = 0;
  auto take_peak = [&](int64_t, const float* values, size_t n) {
    second = std::max(second, peak_magnitude(values, n));
  };
  for_each_run(minLag_, peakLag - kSecondPeakExclusion, take_peak);
  for_each_run(peakLag + kSecondPeakExclusion, maxLag_, take_peak);
  return LagEstimate{peakLag, peak / std::max(mean, kRatioFloor),
                     peak / std::max(second, kRatioFloor)};
}

}  // namespace sonavel
