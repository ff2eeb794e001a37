#include "sonavel/common/sample_kernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace sonavel {
namespace {

constexpr size_t kLanes = 16;
// Four or eight floats: the kernels hold kLanes of them either way.
using Quad = float __attribute__((vector_size(16)));
using Octet = float __attribute__((vector_size(32)));

#define SONAVEL_INLINE inline __attribute__((always_inline))
#define SONAVEL_LAMBDA_INLINE __attribute__((always_inline))

// Filled through a reference: a wide vector returned by value trips the
// ABI warning on the baseline build.
template <class V>
SONAVEL_INLINE void load(V& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}

// Calls step(j, at) for vector j (of `width` floats, at sample `at`) of
// every whole block of `lanes` floats; returns where the blocks end.
template <size_t lanes, size_t width, class Step>
SONAVEL_INLINE size_t for_each_block(size_t n, Step&& step) {
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    for (size_t j = 0; j < lanes / width; ++j) {
      step(j, i + j * width);
    }
  }
  return i;
}

// The lanes of a set of accumulators (lane l is element l % width of
// accumulator l / width). Float lanes are added pairwise down to four, lane
// i taking lane i + half at each step, then those four in double. Converting every lane
// to double cost more than the products on short blocks; the halving order
// is the same for quads and octets, so both units agree exactly.
template <class V, size_t K>
SONAVEL_INLINE double lane_total(const V (&acc)[K]) {
  double out = 0;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(acc[0][0])>, double>) {
    // Double lanes are exact enough to add in order.
    for (size_t j = 0; j < K; ++j) {
      for (size_t l = 0; l < sizeof(V) / sizeof(double); ++l) {
        out += acc[j][l];
      }
    }
  } else {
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
    for (size_t l = 0; l < 4; ++l) {
      out += quad[l];
    }
  }
  return out;
}

// Sum and sum of squares in `Lanes` lanes of A, loading F-sized groups of
// floats (A float: the same type; A double: each float widened first).
template <class F, class A, size_t Lanes>
SONAVEL_INLINE SampleSums sums_in_lanes(const float* x, size_t n) {
  constexpr size_t width = sizeof(F) / sizeof(float);
  constexpr size_t k = Lanes / width;
  A sum[k] = {}, sum_sq[k] = {};
  size_t i = for_each_block<Lanes, width>(n, [&](size_t j, size_t at) SONAVEL_LAMBDA_INLINE {
    F f;
    load(f, x + at);
    const A v = __builtin_convertvector(f, A);
    sum[j] += v;
    sum_sq[j] += v * v;
  });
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
  size_t i = for_each_block<kDotLanes, width>(n, [&](size_t j, size_t at) SONAVEL_LAMBDA_INLINE {
    V a, b;
    load(a, x + at);
    load(b, y + at);
    acc[j] += a * b;
  });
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

// Sums in double (eight double lanes) for long windows: float pairs or
// quads widened to double pairs or quads.
using FloatPair = float __attribute__((vector_size(8)));
using DoublePair = double __attribute__((vector_size(16)));
using DoubleQuad = double __attribute__((vector_size(32)));
constexpr size_t kDoubleLanes = 8;

// The largest magnitude; a NaN never wins, as with std::max(peak, |x|).
template <class V>
SONAVEL_INLINE float peak_in_lanes(const float* x, size_t n) {
  constexpr size_t width = sizeof(V) / sizeof(float);
  constexpr size_t k = kLanes / width;
  V peak[k] = {};
  size_t i = for_each_block<kLanes, width>(n, [&](size_t j, size_t at) SONAVEL_LAMBDA_INLINE {
    V v;
    load(v, x + at);
    const V magnitude = v < V{} ? -v : v;
    peak[j] = peak[j] < magnitude ? magnitude : peak[j];
  });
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
  return sums_in_lanes<Octet, Octet, kLanes>(x, n);
}
__attribute__((target("avx2"))) double dot_avx2(const float* x, const float* y, size_t n) {
  return dot_in_lanes<Octet>(x, y, n);
}
__attribute__((target("avx2"))) SampleSums precise_sums_avx2(const float* x, size_t n) {
  return sums_in_lanes<Quad, DoubleQuad, kDoubleLanes>(x, n);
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
  return sums_in_lanes<Quad, Quad, kLanes>(x, n);
}

double dot_product_baseline(const float* x, const float* y, size_t n) {
  return dot_in_lanes<Quad>(x, y, n);
}

SampleSums precise_sums_baseline(const float* x, size_t n) {
  return sums_in_lanes<FloatPair, DoublePair, kDoubleLanes>(x, n);
}

float peak_magnitude_baseline(const float* x, size_t n) {
  return peak_in_lanes<Quad>(x, n);
}

bool wide_sample_kernels() {
  return has_avx2();
}

#if defined(__x86_64__) && defined(__GNUC__)
SampleSums sample_sums(const float* x, size_t n) {
  return has_avx2() ? sums_avx2(x, n) : sample_sums_baseline(x, n);
}

double dot_product(const float* x, const float* y, size_t n) {
  return has_avx2() ? dot_avx2(x, y, n) : dot_product_baseline(x, y, n);
}

SampleSums precise_sums(const float* x, size_t n) {
  return has_avx2() ? precise_sums_avx2(x, n) : precise_sums_baseline(x, n);
}

float peak_magnitude(const float* x, size_t n) {
  return has_avx2() ? peak_avx2(x, n) : peak_magnitude_baseline(x, n);
}
#else
SampleSums sample_sums(const float* x, size_t n) {
  return sample_sums_baseline(x, n);
}

double dot_product(const float* x, const float* y, size_t n) {
  return dot_product_baseline(x, y, n);
}

SampleSums precise_sums(const float* x, size_t n) {
  return precise_sums_baseline(x, n);
}

float peak_magnitude(const float* x, size_t n) {
  return peak_magnitude_baseline(x, n);
}
#endif

}  // namespace sonavel
