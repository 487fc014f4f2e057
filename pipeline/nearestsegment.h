// The nearest of the segments between consecutive places of a run (samples of the scanner
// simulation), as the least of SegmentDistanceSquared over them: four segments at a time where
// the processor has AVX2 and the run is long enough, two at a time where the machine has SSE2, one
// at a time otherwise and as the reference the tests hold the faster roads to. The places are
// kept as three arrays, x, y and z apart, so that the lanes load them as they are.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VZ_NEAREST_AVX2 1
#endif

#include "pipeline/geometry.h"

// A run of places, x, y and z apart.
struct SegmentPlaces {
  const double *x;
  const double *y;
  const double *z;
  LPicVector operator[](int k) const noexcept { return {x[k], y[k], z[k]}; }
};

// The least SegmentDistanceSquared(p, places[k - 1], places[k]) for k in [first, end), first at
// least 1; -1 when the range is empty. The places (the beam's, which never leaves its reach) are
// finite and below 1e150 in size.
inline double NearestSegmentSquaredPlain(const LPicVector &p, const SegmentPlaces &places,
                                         int first, int end) noexcept {
  double best = -1.0;
  for (int k = first; k < end; ++k) {
    const double d = SegmentDistanceSquared(p, places[k - 1], places[k]);
    if (best < 0.0 || d < best) best = d;
  }
  return best;
}

#if defined(VZ_NEAREST_AVX2)
namespace nearest_segment_detail {

inline bool HasAvx2() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// The four segments ending at places k .. k + 3 by SegmentDistanceSquared itself: the lanes
// where a position along a segment is too small to read off without dividing.
__attribute__((target("avx2"))) inline __m256d ExactFour(const LPicVector &p,
                                                         const SegmentPlaces &places,
                                                         int k) noexcept {
  return _mm256_set_pd(SegmentDistanceSquared(p, places[k + 2], places[k + 3]),
                       SegmentDistanceSquared(p, places[k + 1], places[k + 2]),
                       SegmentDistanceSquared(p, places[k], places[k + 1]),
                       SegmentDistanceSquared(p, places[k - 1], places[k]));
}

// The least of best's four lanes; false in *ok when a lane met a NaN.
__attribute__((target("avx2"))) inline double LeastOfFour(__m256d best, __m256d nan,
                                                          bool *ok) noexcept {
  double lanes[4];
  _mm256_storeu_pd(lanes, best);
  double least = lanes[0];
  for (int l = 1; l < 4; ++l) least = lanes[l] < least ? lanes[l] : least;
  *ok = _mm256_movemask_pd(nan) == 0;
  return least;
}

// Four segments at a time, every lane taking the steps of SegmentDistanceSquared in its order;
// the last four of the run once more where the run is not a multiple of four (a segment taken
// twice leaves the least as it is). At least four segments. False in *ok when a distance is NaN:
// the least then depends on the order it is taken in, and the caller takes the two-lane road.
__attribute__((target("avx2"))) inline double NearestAvx2(const LPicVector &p,
                                                          const SegmentPlaces &places, int first,
                                                          int end, bool *ok) noexcept {
  const __m256d px0 = _mm256_set1_pd(p.x), py0 = _mm256_set1_pd(p.y), pz0 = _mm256_set1_pd(p.z);
  const __m256d zero = _mm256_setzero_pd(), big = _mm256_set1_pd(0x1p990);
  __m256d best = _mm256_set1_pd(INFINITY), nan = zero;
  // k: the first of the four segments' ends; the last time round, the run's last four.
  for (int k = first, last = 0; !last; k += 4) {
    if (k + 4 >= end) {
      k = end - 4;
      last = 1;
    }
    // The segments' starts a are places k - 1 .. k + 2, their ends b places k .. k + 3.
    const __m256d ax = _mm256_loadu_pd(places.x + k - 1), ay = _mm256_loadu_pd(places.y + k - 1),
                  az = _mm256_loadu_pd(places.z + k - 1);
    const __m256d bx = _mm256_loadu_pd(places.x + k), by = _mm256_loadu_pd(places.y + k),
                  bz = _mm256_loadu_pd(places.z + k);
    const __m256d dx = _mm256_sub_pd(bx, ax), dy = _mm256_sub_pd(by, ay),
                  dz = _mm256_sub_pd(bz, az);
    const __m256d px = _mm256_sub_pd(px0, ax), py = _mm256_sub_pd(py0, ay),
                  pz = _mm256_sub_pd(pz0, az);
    const __m256d dd = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)),
                                     _mm256_mul_pd(dz, dz));
    const __m256d dot = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, px), _mm256_mul_pd(dy, py)),
                                      _mm256_mul_pd(dz, pz));
    __m256d d;
    if (_mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(dot, zero, _CMP_GT_OQ),
                                         _mm256_cmp_pd(_mm256_mul_pd(dot, big), dd, _CMP_LT_OQ))) !=
        0) {
      d = ExactFour(p, places, k);
    } else {
      // Every lane's three distances, the one its place along the segment picks kept: no branch
      // on where the point falls, which differs from segment to segment.
      const __m256d beforeA = _mm256_cmp_pd(dot, zero, _CMP_LE_OQ),
                    pastB = _mm256_cmp_pd(dot, dd, _CMP_GE_OQ);
      const __m256d atA = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py)),
                                        _mm256_mul_pd(pz, pz));
      const __m256d qy = _mm256_sub_pd(py0, by), qx = _mm256_sub_pd(px0, bx),
                    qz = _mm256_sub_pd(pz0, bz);
      const __m256d atB = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(qy, qy), _mm256_mul_pd(qx, qx)),
                                        _mm256_mul_pd(qz, qz));
      const __m256d cx = _mm256_sub_pd(_mm256_mul_pd(py, dz), _mm256_mul_pd(pz, dy));
      const __m256d cy = _mm256_sub_pd(_mm256_mul_pd(pz, dx), _mm256_mul_pd(px, dz));
      const __m256d cz = _mm256_sub_pd(_mm256_mul_pd(px, dy), _mm256_mul_pd(py, dx));
      const __m256d between =
          _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(cx, cx), _mm256_mul_pd(cy, cy)),
                                      _mm256_mul_pd(cz, cz)),
                        dd);
      d = _mm256_blendv_pd(_mm256_blendv_pd(between, atB, pastB), atA, beforeA);
    }
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(d, d, _CMP_UNORD_Q));
    best = _mm256_min_pd(best, d);
  }
  return LeastOfFour(best, nan, ok);
}

// NearestAvx2 for places and a point all in the plane z = 0 (either zero): every z term of a
// distance is a zero, which adds nothing to a sum of squares and no sign that a comparison or
// a square would see, so the distances are those of x and y alone, to the bit.
__attribute__((target("avx2"))) inline double NearestFlatAvx2(const LPicVector &p,
                                                              const SegmentPlaces &places,
                                                              int first, int end,
                                                              bool *ok) noexcept {
  const __m256d px0 = _mm256_set1_pd(p.x), py0 = _mm256_set1_pd(p.y);
  const __m256d zero = _mm256_setzero_pd(), big = _mm256_set1_pd(0x1p990);
  __m256d best = _mm256_set1_pd(INFINITY), nan = zero;
  for (int k = first, last = 0; !last; k += 4) {
    if (k + 4 >= end) {
      k = end - 4;
      last = 1;
    }
    const __m256d ax = _mm256_loadu_pd(places.x + k - 1), ay = _mm256_loadu_pd(places.y + k - 1);
    const __m256d bx = _mm256_loadu_pd(places.x + k), by = _mm256_loadu_pd(places.y + k);
    const __m256d dx = _mm256_sub_pd(bx, ax), dy = _mm256_sub_pd(by, ay);
    const __m256d px = _mm256_sub_pd(px0, ax), py = _mm256_sub_pd(py0, ay);
    const __m256d dd = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
    const __m256d dot = _mm256_add_pd(_mm256_mul_pd(dx, px), _mm256_mul_pd(dy, py));
    __m256d d;
    if (_mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(dot, zero, _CMP_GT_OQ),
                                         _mm256_cmp_pd(_mm256_mul_pd(dot, big), dd, _CMP_LT_OQ))) !=
        0) {
      d = ExactFour(p, places, k);
    } else {
      const __m256d beforeA = _mm256_cmp_pd(dot, zero, _CMP_LE_OQ),
                    pastB = _mm256_cmp_pd(dot, dd, _CMP_GE_OQ);
      const __m256d atA = _mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py));
      const __m256d qy = _mm256_sub_pd(py0, by), qx = _mm256_sub_pd(px0, bx);
      const __m256d atB = _mm256_add_pd(_mm256_mul_pd(qy, qy), _mm256_mul_pd(qx, qx));
      const __m256d cz = _mm256_sub_pd(_mm256_mul_pd(px, dy), _mm256_mul_pd(py, dx));
      const __m256d between = _mm256_div_pd(_mm256_mul_pd(cz, cz), dd);
      d = _mm256_blendv_pd(_mm256_blendv_pd(between, atB, pastB), atA, beforeA);
    }
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(d, d, _CMP_UNORD_Q));
    best = _mm256_min_pd(best, d);
  }
  return LeastOfFour(best, nan, ok);
}

}  // namespace nearest_segment_detail
#endif

inline double NearestSegmentSquared(const LPicVector &p, const SegmentPlaces &places, int first,
                                    int end) noexcept {
#if defined(__SSE2__)
  // Every lane takes the steps of SegmentDistanceSquared in its order, so each distance is the
  // same to the bit; their least is the same whatever the order they are compared in, as none is
  // NaN: with every place below 1e150 in size no product or sum overflows, and what a segment of
  // length 0 divides by zero is never the branch taken.
  constexpr double kSafe = 1e150;
  if (!(std::fabs(p.x) < kSafe && std::fabs(p.y) < kSafe && std::fabs(p.z) < kSafe) ||
      end - first < 2) {
    return NearestSegmentSquaredPlain(p, places, first, end);
  }
#if defined(VZ_NEAREST_AVX2)
  // Without NaN every road gives the least of the same distances: four lanes from four segments.
  if (end - first >= 4 && nearest_segment_detail::HasAvx2()) {
    bool ok = false;
    const double least = nearest_segment_detail::NearestAvx2(p, places, first, end, &ok);
    if (ok) return least;
  }
#endif
  const __m128d px0 = _mm_set1_pd(p.x), py0 = _mm_set1_pd(p.y), pz0 = _mm_set1_pd(p.z);
  const __m128d zero = _mm_setzero_pd(), big = _mm_set1_pd(0x1p990);
  __m128d best = _mm_set1_pd(INFINITY);
  int k = first;
  for (; k + 1 < end; k += 2) {
    const __m128d ax = _mm_loadu_pd(places.x + k - 1), ay = _mm_loadu_pd(places.y + k - 1),
                  az = _mm_loadu_pd(places.z + k - 1);
    const __m128d bx = _mm_loadu_pd(places.x + k), by = _mm_loadu_pd(places.y + k),
                  bz = _mm_loadu_pd(places.z + k);
    const __m128d dx = _mm_sub_pd(bx, ax), dy = _mm_sub_pd(by, ay), dz = _mm_sub_pd(bz, az);
    const __m128d px = _mm_sub_pd(px0, ax), py = _mm_sub_pd(py0, ay), pz = _mm_sub_pd(pz0, az);
    const __m128d dd =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
    const __m128d dot =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, px), _mm_mul_pd(dy, py)), _mm_mul_pd(dz, pz));
    // Where t = dot / dd falls is read off dot and dd without dividing: t <= 0 for dot <= 0 (and
    // with dd = 0, where t is dot), t >= 1 exactly when dot >= dd (a double below dd divided by
    // dd rounds to 1 - 2^-53 at most). Only a positive dot so small against dd that t could round
    // to 0 (below dd 2^-1075) takes the division: dot below dd 2^-990, tested as dot 2^990 below
    // dd, which is exact where dd 2^-990 would be subnormal for the short segments of a beam at
    // rest (a subnormal product costs some processors a hundred cycles) and, where dot 2^990
    // overflows, dot is far from small.
    if (_mm_movemask_pd(
            _mm_and_pd(_mm_cmpgt_pd(dot, zero), _mm_cmplt_pd(_mm_mul_pd(dot, big), dd))) != 0) {
      const double d0 = SegmentDistanceSquared(p, places[k - 1], places[k]),
                   d1 = SegmentDistanceSquared(p, places[k], places[k + 1]);
      best = _mm_min_pd(best, _mm_set_pd(d1, d0));
      continue;
    }
    const __m128d beforeA = _mm_cmple_pd(dot, zero), pastB = _mm_cmpge_pd(dot, dd);
    const __m128d atA =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(px, px), _mm_mul_pd(py, py)), _mm_mul_pd(pz, pz));
    const __m128d qy = _mm_sub_pd(py0, by), qx = _mm_sub_pd(px0, bx), qz = _mm_sub_pd(pz0, bz);
    const __m128d atB =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(qy, qy), _mm_mul_pd(qx, qx)), _mm_mul_pd(qz, qz));
    __m128d d = _mm_or_pd(_mm_and_pd(pastB, atB), _mm_andnot_pd(pastB, atA));
    // The distance to the line only where p falls between the ends (seldom more than one
    // segment of a run).
    const __m128d ends = _mm_or_pd(beforeA, pastB);
    if (_mm_movemask_pd(ends) != 3) {
      const __m128d cx = _mm_sub_pd(_mm_mul_pd(py, dz), _mm_mul_pd(pz, dy));
      const __m128d cy = _mm_sub_pd(_mm_mul_pd(pz, dx), _mm_mul_pd(px, dz));
      const __m128d cz = _mm_sub_pd(_mm_mul_pd(px, dy), _mm_mul_pd(py, dx));
      const __m128d between = _mm_div_pd(
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(cx, cx), _mm_mul_pd(cy, cy)), _mm_mul_pd(cz, cz)), dd);
      d = _mm_or_pd(_mm_and_pd(ends, d), _mm_andnot_pd(ends, between));
    }
    d = _mm_or_pd(_mm_and_pd(beforeA, atA), _mm_andnot_pd(beforeA, d));
    best = _mm_min_pd(best, d);
  }
  double lanes[2];
  _mm_storeu_pd(lanes, best);
  double least = lanes[0] < lanes[1] ? lanes[0] : lanes[1];
  if (k < end) {
    const double d = SegmentDistanceSquared(p, places[k - 1], places[k]);
    if (d < least) least = d;
  }
  return least;
#else
  return NearestSegmentSquaredPlain(p, places, first, end);
#endif
}

// NearestSegmentSquared where p and the places all lie in the plane z = 0 (either zero): the
// same to the bit, with a third less to work out.
inline double NearestSegmentSquaredFlat(const LPicVector &p, const SegmentPlaces &places, int first,
                                        int end) noexcept {
#if defined(VZ_NEAREST_AVX2)
  constexpr double kSafe = 1e150;
  if (end - first >= 4 && std::fabs(p.x) < kSafe && std::fabs(p.y) < kSafe &&
      nearest_segment_detail::HasAvx2()) {
    bool ok = false;
    const double least = nearest_segment_detail::NearestFlatAvx2(p, places, first, end, &ok);
    if (ok) return least;
  }
#endif
  return NearestSegmentSquared(p, places, first, end);
}

// The first k of [lo, hi) where holds(k) (false, then true along k; hi where it never holds),
// looked for outwards from near in growing steps and then halving: what a halving search over
// the whole of [lo, hi) finds, in a few tests where the answer lies near. The scan simulation
// finds this way the points whose windows of samples meet a change.
template <class Holds>
int FirstHoldingFrom(int lo, int hi, int64_t near, Holds holds) {
  int a = lo, b = hi;  // the first lies in [a, b]
  const int at = static_cast<int>(near < lo ? lo : (near > hi ? hi : near));
  if (at < hi && holds(at)) {
    b = at;
    for (int step = 1; b - step >= a; step *= 2) {
      if (!holds(b - step)) {
        a = b - step + 1;
        break;
      }
      b -= step;
    }
  } else if (at < hi) {
    a = at + 1;
    for (int step = 1; a + step - 1 < b; step *= 2) {
      if (holds(a + step - 1)) {
        b = a + step - 1;
        break;
      }
      a += step;
    }
  }
  while (a < b) {
    const int mid = a + (b - a) / 2;
    if (holds(mid)) {
      b = mid;
    } else {
      a = mid + 1;
    }
  }
  return a;
}
