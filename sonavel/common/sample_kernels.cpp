#include "sonavel/common/sample_kernels.h"

#include <cmath>
#include <cstring>

namespace sonavel {
namespace {

constexpr size_t kLanes = 16;
// Four or eight floats: the kernels hold kLanes of them either way.
using Quad = float __attribute__((vector_size(16)));
using Octet = float __attribute__((vector_size(32)));

#define SONAVEL_INLINE inline __attribute__((always_inline))

// Filled through a reference: a wide vector returned by value trips the
// ABI warning on the baseline build.
template <class V>
SONAVEL_INLINE void load(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

// The lanes of a set of accumulators (lane l is element l % width of
// accumulator l / width) added pairwise down to four, lane i taking lane
// i + half at each step, then those four in double. Converting every lane
// to double cost more than the products on short blocks; the halving order
// is the same for quads and octets, so both units agree exactly.
template <class V, size_t K>
SONAVEL_INLINE double lane_total(const V (&acc)[K]) {
  static_assert(K > 0 && (K & (K - 1)) == 0, "a power of two of accumulators");
  V folded[K];
  for (size_t j = 0; j < K; ++j) {
    folded[j] = acc[j];
  }
  for (size_t count = K; count > 1; count /= 2) {
    for (size_t j = 0; j < count / 2; ++j) {
      folded[j] += folded[j + count / 2];
    }
  }
  Quad quad;
  if constexpr (sizeof(V) == sizeof(Quad)) {
    quad = folded[0];
  } else {
    static_assert(sizeof(V) == 2 * sizeof(Quad), "quads or octets");
    quad = __builtin_shufflevector(folded[0], folded[0], 0, 1, 2, 3) +
           __builtin_shufflevector(folded[0], folded[0], 4, 5, 6, 7);
  }
  double out = 0;
  for (size_t l = 0; l < 4; ++l) {
    out += quad[l];
  }
  return out;
}

template <class V>
SONAVEL_INLINE SampleSums sums_in_lanes(const float* x, size_t n) {
  constexpr size_t width = sizeof(V) / sizeof(float);
  constexpr size_t k = kLanes / width;
  V sum[k] = {}, sum_sq[k] = {};
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t j = 0; j < k; ++j) {
      V v;
      load(v, x + i + j * width);
      sum[j] += v;
      sum_sq[j] += v * v;
    }
  }
  SampleSums out{lane_total(sum), lane_total(sum_sq)};
  for (; i < n; ++i) {
    out.sum += x[i];
    out.sum_sq += static_cast<double>(x[i]) * x[i];
  }
  return out;
}

// Twice the lanes of the sums: a dot product is bound by the latency of
// its adds, and the baseline unit still holds eight accumulators. A tail of
// whole quads keeps the arithmetic the same on either unit.
constexpr size_t kDotLanes = 32;

template <class V>
SONAVEL_INLINE double dot_in_lanes(const float* x, const float* y, size_t n) {
  constexpr size_t width = sizeof(V) / sizeof(float);
  constexpr size_t k = kDotLanes / width;
  V acc[k] = {};
  size_t i = 0;
  for (; i + kDotLanes <= n; i += kDotLanes) {
    for (size_t j = 0; j < k; ++j) {
      V a, b;
      load(a, x + i + j * width);
      load(b, y + i + j * width);
      acc[j] += a * b;
    }
  }
  Quad quad_acc[1] = {};
  for (; i + 4 <= n; i += 4) {
    Quad a, b;
    load(a, x + i);
    load(b, y + i);
    quad_acc[0] += a * b;
  }
  double out = lane_total(acc) + lane_total(quad_acc);
  for (; i < n; ++i) {
    out += static_cast<double>(x[i]) * y[i];
  }
  return out;
}

// Sums in double (eight double lanes), for sums over whole windows where a
// float lane would round away the quiet samples.
using FloatPair = float __attribute__((vector_size(8)));
using DoublePair = double __attribute__((vector_size(16)));
using DoubleQuad = double __attribute__((vector_size(32)));
constexpr size_t kDoubleLanes = 8;

template <class F, class D>
SONAVEL_INLINE SampleSums precise_sums_in_lanes(const float* x, size_t n) {
  constexpr size_t width = sizeof(D) / sizeof(double);
  constexpr size_t k = kDoubleLanes / width;
  D sum[k] = {}, sum_sq[k] = {};
  size_t i = 0;
  for (; i + kDoubleLanes <= n; i += kDoubleLanes) {
    for (size_t j = 0; j < k; ++j) {
      F f;
      load(f, x + i + j * width);
      const D v = __builtin_convertvector(f, D);
      sum[j] += v;
      sum_sq[j] += v * v;
    }
  }
  SampleSums out;
  for (size_t j = 0; j < k; ++j) {
    for (size_t l = 0; l < width; ++l) {
      out.sum += sum[j][l];
      out.sum_sq += sum_sq[j][l];
    }
  }
  for (; i < n; ++i) {
    out.sum += x[i];
    out.sum_sq += static_cast<double>(x[i]) * x[i];
  }
  return out;
}

// The largest magnitude; a NaN never wins, as with std::max(peak, |x|).
template <class V>
SONAVEL_INLINE float peak_in_lanes(const float* x, size_t n) {
  constexpr size_t width = sizeof(V) / sizeof(float);
  constexpr size_t k = kLanes / width;
  V peak[k] = {};
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t j = 0; j < k; ++j) {
      V v;
      load(v, x + i + j * width);
      const V magnitude = v < V{} ? -v : v;
      peak[j] = peak[j] < magnitude ? magnitude : peak[j];
    }
  }
  float out = 0;
  for (size_t j = 0; j < k; ++j) {
    for (size_t l = 0; l < width; ++l) {
      out = out < peak[j][l] ? peak[j][l] : out;
    }
  }
  for (; i < n; ++i) {
    const float magnitude = std::fabs(x[i]);
    out = out < magnitude ? magnitude : out;
  }
  return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
// AVX2 without FMA: products are rounded before they are added, as on the
// baseline path.
__attribute__((target("avx2"))) SampleSums sums_avx2(const float* x, size_t n) {
  return sums_in_lanes<Octet>(x, n);
}
__attribute__((target("avx2"))) double dot_avx2(const float* x, const float* y, size_t n) {
  return dot_in_lanes<Octet>(x, y, n);
}
__attribute__((target("avx2"))) SampleSums precise_sums_avx2(const float* x, size_t n) {
  return precise_sums_in_lanes<Quad, DoubleQuad>(x, n);
}
__attribute__((target("avx2"))) float peak_avx2(const float* x, size_t n) {
  return peak_in_lanes<Octet>(x, n);
}
bool has_avx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return has;
}
#else
bool has_avx2() {
  return false;
}
#endif

}  // namespace

SampleSums sample_sums_baseline(const float* x, size_t n) {
  return sums_in_lanes<Quad>(x, n);
}

double dot_product_baseline(const float* x, const float* y, size_t n) {
  return dot_in_lanes<Quad>(x, y, n);
}

SampleSums precise_sums_baseline(const float* x, size_t n) {
  return precise_sums_in_lanes<FloatPair, DoublePair>(x, n);
}

float peak_magnitude_baseline(const float* x, size_t n) {
  return peak_in_lanes<Quad>(x, n);
}

bool wide_sample_kernels() {
  return has_avx2();
}

SampleSums sample_sums(const float* x, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) {
    return sums_avx2(x, n);
  }
#endif
  return sums_in_lanes<Quad>(x, n);
}

double dot_product(const float* x, const float* y, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) {
    return dot_avx2(x, y, n);
  }
#endif
  return dot_in_lanes<Quad>(x, y, n);
}

SampleSums precise_sums(const float* x, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) {
    return precise_sums_avx2(x, n);
  }
#endif
  return precise_sums_in_lanes<FloatPair, DoublePair>(x, n);
}

float peak_magnitude(const float* x, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) {
    return peak_avx2(x, n);
  }
#endif
  return peak_in_lanes<Quad>(x, n);
}

}  // namespace sonavel
