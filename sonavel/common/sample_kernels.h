// Float reductions that run many times per 10 ms pair (correlation
// searches, levels, the probe's windows). Fixed sets of lanes (16 or 32
// float, 8 double), totalled in a fixed order: the same arithmetic on every
// instruction set, so a wider unit changes the speed, never the result.
#pragma once

#include <cstddef>

namespace sonavel {

struct SampleSums {
  double sum = 0;
  double sum_sq = 0;
};

SampleSums sample_sums(const float* x, size_t n);
double dot_product(const float* x, const float* y, size_t n);
// The same sums with every lane in double: for long windows, where float
// lanes would lose the quiet samples under the loud ones.
SampleSums precise_sums(const float* x, size_t n);
// max |x| (0 when empty); NaN samples are passed over.
float peak_magnitude(const float* x, size_t n);

// The same kernels without the run-time choice of instruction set, for
// tests that hold the wide one against them.
SampleSums sample_sums_baseline(const float* x, size_t n);
double dot_product_baseline(const float* x, const float* y, size_t n);
SampleSums precise_sums_baseline(const float* x, size_t n);
float peak_magnitude_baseline(const float* x, size_t n);
// Whether the AVX2 builds are in use on this CPU.
bool wide_sample_kernels();

}  // namespace sonavel
