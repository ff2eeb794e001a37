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

// Cross-spectrum mic x conj(reference), whitened so only phase (i.e. delay)
// remains. Separate, unaliased buffers of interleaved bins, so the loop
// vectorises.
void whiten_cross_spectrum(const float* __restrict reference,
                           const float* __restrict mic,
                           float* __restrict cross,
                           size_t bins) {
  for (size_t k = 0; k < bins; ++k) {
    const float rr = reference[2 * k], ri = reference[2 * k + 1];
    const float mr = mic[2 * k], mi = mic[2 * k + 1];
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

}  // namespace

size_t next_power_of_two(size_t n) {
  size_t p = 1;
  while (p < n) {
    p <<= 1;
  }
  return p;
}

struct GccPhatLagEstimator::Fft {
  float* referenceTime = nullptr;
  float* micTime = nullptr;
  fftwf_complex* referenceSpectrum = nullptr;
  fftwf_complex* micSpectrum = nullptr;
  fftwf_complex* crossSpectrum = nullptr;
  float* correlation = nullptr;
  fftwf_plan forwardReference = nullptr;
  fftwf_plan forwardMic = nullptr;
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
  fft_->referenceTime = fftwf_alloc_real(fftSize_);
  fft_->micTime = fftwf_alloc_real(fftSize_);
  fft_->correlation = fftwf_alloc_real(fftSize_);
  fft_->referenceSpectrum = fftwf_alloc_complex(bins);
  fft_->micSpectrum = fftwf_alloc_complex(bins);
  fft_->crossSpectrum = fftwf_alloc_complex(bins);
  std::fill_n(fft_->referenceTime, fftSize_, 0.0f);
  std::fill_n(fft_->micTime, fftSize_, 0.0f);
  fft_->forwardReference =
      fftwf_plan_dft_r2c_1d(n, fft_->referenceTime, fft_->referenceSpectrum, FFTW_ESTIMATE);
  fft_->forwardMic = fftwf_plan_dft_r2c_1d(n, fft_->micTime, fft_->micSpectrum, FFTW_ESTIMATE);
  fft_->inverse = fftwf_plan_dft_c2r_1d(n, fft_->crossSpectrum, fft_->correlation, FFTW_ESTIMATE);
}

GccPhatLagEstimator::~GccPhatLagEstimator() {
  std::lock_guard lock(plannerMutex());
  for (fftwf_plan plan : {fft_->forwardReference, fft_->forwardMic, fft_->inverse}) {
    if (plan != nullptr) {
      fftwf_destroy_plan(plan);
    }
  }
  fftwf_free(fft_->referenceTime);
  fftwf_free(fft_->micTime);
  fftwf_free(fft_->correlation);
  fftwf_free(fft_->referenceSpectrum);
  fftwf_free(fft_->micSpectrum);
  fftwf_free(fft_->crossSpectrum);
  delete fft_;
}

void GccPhatLagEstimator::load_centred(std::span<const float> samples, float* padded) const {
  const double sum = precise_sums(samples.data(), samples.size()).sum;
  const float mean = static_cast<float>(sum / static_cast<double>(samples.size()));
  for (size_t i = 0; i < samples.size(); ++i) {
    padded[i] = samples[i] - mean;
  }
  // The tail beyond the window stays zero from construction.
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
  if (reference.size() != window_ || mic.size() != window_) {
    return std::nullopt;
  }
  if (fft_->forwardReference == nullptr || fft_->forwardMic == nullptr ||
      fft_->inverse == nullptr) {
    return std::nullopt;
  }
  load_centred(reference, fft_->referenceTime);
  load_centred(mic, fft_->micTime);
  fftwf_execute(fft_->forwardReference);
  fftwf_execute(fft_->forwardMic);

  whiten_cross_spectrum(&fft_->referenceSpectrum[0][0], &fft_->micSpectrum[0][0],
                        &fft_->crossSpectrum[0][0], fftSize_ / 2 + 1);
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
