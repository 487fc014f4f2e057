// Lanes of doubles for the overlap steps' tests of many pieces at a time: two with SSE2 (one
// without it), four with AVX2 and eight with AVX-512 where the build can compile them (the caller
// picks what the processor runs). A test written once over the traits runs the same IEEE
// operations on every lane as its scalar form on one double, so every width gives the same bits.
// Include it only in the files that use it: it brings the vector headers with it.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VZ_WIDE_LANES 1
#endif

// Lanes of doubles and the few operations the touch search's tests take, each an IEEE operation
// on every lane as on one double (the build contracts no product into a sum), comparisons as bit
// masks from the lowest lane up: ordered, so that NaN on either side compares false.
#if defined(__SSE2__)
struct TwoLanes {
  static constexpr int kCount = 2;
  using V = __m128d;
  static V Set(double v) noexcept { return _mm_set1_pd(v); }
  static V Load(const double *p) noexcept { return _mm_loadu_pd(p); }
  static V Add(V a, V b) noexcept { return _mm_add_pd(a, b); }
  static V Sub(V a, V b) noexcept { return _mm_sub_pd(a, b); }
  static V Mul(V a, V b) noexcept { return _mm_mul_pd(a, b); }
  static V Div(V a, V b) noexcept { return _mm_div_pd(a, b); }
  static V Abs(V a) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  static V Neg(V a) noexcept { return _mm_xor_pd(_mm_set1_pd(-0.0), a); }
  static uint32_t Ge(V a, V b) noexcept { return _mm_movemask_pd(_mm_cmpge_pd(a, b)); }
  static uint32_t Le(V a, V b) noexcept { return _mm_movemask_pd(_mm_cmple_pd(a, b)); }
  static uint32_t Lt(V a, V b) noexcept { return _mm_movemask_pd(_mm_cmplt_pd(a, b)); }
  static uint32_t Gt(V a, V b) noexcept { return _mm_movemask_pd(_mm_cmpgt_pd(a, b)); }
  // Floats: the lanes' two in the low half (the loads read four; the caller masks the rest).
  using F = __m128;
  static F SetF(float v) noexcept { return _mm_set1_ps(v); }
  static F LoadF(const float *p) noexcept { return _mm_loadu_ps(p); }
  static uint32_t GeF(F a, F b) noexcept { return _mm_movemask_ps(_mm_cmpge_ps(a, b)); }
  static uint32_t LeF(F a, F b) noexcept { return _mm_movemask_ps(_mm_cmple_ps(a, b)); }
};
#else
// One double at a time where there are no vector registers to count on.
struct TwoLanes {
  static constexpr int kCount = 1;
  using V = double;
  static V Set(double v) noexcept { return v; }
  static V Load(const double *p) noexcept { return *p; }
  static V Add(V a, V b) noexcept { return a + b; }
  static V Sub(V a, V b) noexcept { return a - b; }
  static V Mul(V a, V b) noexcept { return a * b; }
  static V Div(V a, V b) noexcept { return a / b; }
  static V Abs(V a) noexcept { return std::fabs(a); }
  static V Neg(V a) noexcept { return -a; }
  static uint32_t Ge(V a, V b) noexcept { return a >= b; }
  static uint32_t Le(V a, V b) noexcept { return a <= b; }
  static uint32_t Lt(V a, V b) noexcept { return a < b; }
  static uint32_t Gt(V a, V b) noexcept { return a > b; }
  using F = float;
  static F SetF(float v) noexcept { return v; }
  static F LoadF(const float *p) noexcept { return *p; }
  static uint32_t GeF(F a, F b) noexcept { return a >= b; }
  static uint32_t LeF(F a, F b) noexcept { return a <= b; }
};
#endif

#if defined(VZ_WIDE_LANES)
// A wide vector (256 or 512 bits) as the lane operations take and give it: inside a struct. The
// operations are compiled for their instruction set and the tests written over the traits are not
// (they are inlined into a search compiled for it), and a bare wide vector passed between the two
// would travel by different calling conventions on either side: clang refuses such a call, GCC
// warns. The struct is passed the same way by both, and once the operations are inlined nothing is
// passed at all, so the code is that of the bare vectors.
struct Wide4d {
  __m256d r;
};
struct Wide8d {
  __m512d r;
};
struct Wide8f {
  __m256 r;
};
#pragma GCC diagnostic ignored "-Wpsabi"
#define VZ_LANES_TARGET __attribute__((target("avx2")))
struct FourLanes {
  static constexpr int kCount = 4;
  using V = Wide4d;
  VZ_LANES_TARGET static V Set(double v) noexcept { return {_mm256_set1_pd(v)}; }
  VZ_LANES_TARGET static V Load(const double *p) noexcept { return {_mm256_loadu_pd(p)}; }
  VZ_LANES_TARGET static V Add(V a, V b) noexcept { return {_mm256_add_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Sub(V a, V b) noexcept { return {_mm256_sub_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Mul(V a, V b) noexcept { return {_mm256_mul_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Div(V a, V b) noexcept { return {_mm256_div_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Abs(V a) noexcept {
    return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.r)};
  }
  VZ_LANES_TARGET static V Neg(V a) noexcept { return {_mm256_xor_pd(_mm256_set1_pd(-0.0), a.r)}; }
  VZ_LANES_TARGET static uint32_t Ge(V a, V b) noexcept {
    return _mm256_movemask_pd(_mm256_cmp_pd(a.r, b.r, _CMP_GE_OQ));
  }
  VZ_LANES_TARGET static uint32_t Le(V a, V b) noexcept {
    return _mm256_movemask_pd(_mm256_cmp_pd(a.r, b.r, _CMP_LE_OQ));
  }
  VZ_LANES_TARGET static uint32_t Lt(V a, V b) noexcept {
    return _mm256_movemask_pd(_mm256_cmp_pd(a.r, b.r, _CMP_LT_OQ));
  }
  VZ_LANES_TARGET static uint32_t Gt(V a, V b) noexcept {
    return _mm256_movemask_pd(_mm256_cmp_pd(a.r, b.r, _CMP_GT_OQ));
  }
  // 128 bits: passed alike with and without AVX.
  using F = __m128;
  VZ_LANES_TARGET static F SetF(float v) noexcept { return _mm_set1_ps(v); }
  VZ_LANES_TARGET static F LoadF(const float *p) noexcept { return _mm_loadu_ps(p); }
  VZ_LANES_TARGET static uint32_t GeF(F a, F b) noexcept {
    return _mm_movemask_ps(_mm_cmp_ps(a, b, _CMP_GE_OQ));
  }
  VZ_LANES_TARGET static uint32_t LeF(F a, F b) noexcept {
    return _mm_movemask_ps(_mm_cmp_ps(a, b, _CMP_LE_OQ));
  }
};
#undef VZ_LANES_TARGET

#define VZ_LANES_TARGET __attribute__((target("avx512f")))
struct EightLanes {
  static constexpr int kCount = 8;
  using V = Wide8d;
  VZ_LANES_TARGET static V Set(double v) noexcept { return {_mm512_set1_pd(v)}; }
  VZ_LANES_TARGET static V Load(const double *p) noexcept { return {_mm512_loadu_pd(p)}; }
  VZ_LANES_TARGET static V Add(V a, V b) noexcept { return {_mm512_add_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Sub(V a, V b) noexcept { return {_mm512_sub_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Mul(V a, V b) noexcept { return {_mm512_mul_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Div(V a, V b) noexcept { return {_mm512_div_pd(a.r, b.r)}; }
  VZ_LANES_TARGET static V Abs(V a) noexcept { return {_mm512_abs_pd(a.r)}; }
  VZ_LANES_TARGET static V Neg(V a) noexcept {
    return {_mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(a.r), _mm512_set1_epi64(INT64_MIN)))};
  }
  VZ_LANES_TARGET static uint32_t Ge(V a, V b) noexcept {
    return _mm512_cmp_pd_mask(a.r, b.r, _CMP_GE_OQ);
  }
  VZ_LANES_TARGET static uint32_t Le(V a, V b) noexcept {
    return _mm512_cmp_pd_mask(a.r, b.r, _CMP_LE_OQ);
  }
  VZ_LANES_TARGET static uint32_t Lt(V a, V b) noexcept {
    return _mm512_cmp_pd_mask(a.r, b.r, _CMP_LT_OQ);
  }
  VZ_LANES_TARGET static uint32_t Gt(V a, V b) noexcept {
    return _mm512_cmp_pd_mask(a.r, b.r, _CMP_GT_OQ);
  }
  using F = Wide8f;
  VZ_LANES_TARGET static F SetF(float v) noexcept { return {_mm256_set1_ps(v)}; }
  VZ_LANES_TARGET static F LoadF(const float *p) noexcept { return {_mm256_loadu_ps(p)}; }
  VZ_LANES_TARGET static uint32_t GeF(F a, F b) noexcept {
    return _mm256_movemask_ps(_mm256_cmp_ps(a.r, b.r, _CMP_GE_OQ));
  }
  VZ_LANES_TARGET static uint32_t LeF(F a, F b) noexcept {
    return _mm256_movemask_ps(_mm256_cmp_ps(a.r, b.r, _CMP_LE_OQ));
  }
};
#undef VZ_LANES_TARGET
#endif

// The widest lanes the processor runs: 8 (AVX-512, with popcnt for the masks), 4 (AVX2) or 2.
inline int WidestLaneCount() noexcept {
#if defined(VZ_WIDE_LANES)
  static const int widest = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt")) return 8;
    return __builtin_cpu_supports("avx2") ? 4 : 2;
  }();
  return widest;
#else
  return 2;
#endif
}
