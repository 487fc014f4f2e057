// Gaussian smoothing and the threshold that makes the ink image.
#include <emmintrin.h>
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VZ_BLUR_WIDE 1
#endif

void LTraceBitmap::MakeGaussKernel(double sigma) {
  int size = static_cast<int>(2.0 * std::ceil(2.5 * sigma) + 1.0);
  if (size > 11) size = 11;
  gaussSize = size;
  gaussHalf = size / 2;
  gaussSum = 0;
  for (int i = 0; i < size; ++i) {
    const double d = i - gaussHalf;
    const double w = std::pow(2.718281828, -0.5 * d * d / (sigma * sigma)) /
                     (std::sqrt(6.283185307179479) * sigma) * 256.0;
    gaussKernel[i] = static_cast<int32_t>(w);
    gaussSum += gaussKernel[i];
  }
}

namespace {

// The inner parts of both passes, for a kernel of S taps (S odd, at most 11) held in locals: the
// compiler unrolls the taps and keeps the weights in registers.
struct GaussTaps {
  int32_t k[11];
  uint64_t reciprocal;
  int32_t Divide(int sum) const {
    return static_cast<int32_t>((static_cast<uint64_t>(sum) * reciprocal) >> 40);
  }
};

// The taps written out (the optimiser leaves short loops rolled): sum of k[i] * p[i * step].
template <size_t... I>
int Taps(const int32_t *k, const uint8_t *p, int step, std::index_sequence<I...>) {
  return ((k[I] * p[static_cast<int>(I) * step]) + ...);
}

template <int S>
void HorizontalInner(const GaussTaps &t, const uint8_t *src, int32_t *dst, int from, int to) {
  const GaussTaps local = t;
  for (int x = from; x < to; ++x)
    dst[x] = local.Divide(Taps(local.k, src + x - S / 2, 1, std::make_index_sequence<S>()));
}

template <int S>
void VerticalInner(const GaussTaps &t, const uint8_t *top, int32_t *dst, int width) {
  const GaussTaps local = t;
  for (int x = 0; x < width; ++x)
    dst[x] = local.Divide(Taps(local.k, top + x, kTracePitch, std::make_index_sequence<S>()));
}

// The vertical pass over S rows given one by one (a ring of rows).
template <size_t... I>
int RowTaps(const int32_t *k, const uint8_t *const *rows, int x, std::index_sequence<I...>) {
  return ((k[I] * rows[I][x]) + ...);
}

template <int S>
void VerticalRowsInner(const GaussTaps &t, const uint8_t *const *rows, int32_t *dst, int width) {
  const GaussTaps local = t;
  const uint8_t *r[S];
  for (int i = 0; i < S; ++i) r[i] = rows[i];
  for (int x = 0; x < width; ++x)
    dst[x] = local.Divide(RowTaps(local.k, r, x, std::make_index_sequence<S>()));
}

// The vertical pass straight to the threshold's classes: bit 0 for a level below the threshold,
// bit 1 for one above 255 minus it. The level is the sum divided by the kernel's sum (rounded
// down), so comparing the sum with the bounds times the kernel's sum gives the same classes.
template <int S>
void VerticalClassInner(const GaussTaps &t, const uint8_t *const *rows, uint8_t *dst, int width,
                        int darkBelow, int lightFrom) {
  const GaussTaps local = t;
  const uint8_t *r[S];
  for (int i = 0; i < S; ++i) r[i] = rows[i];
  for (int x = 0; x < width; ++x) {
    const int sum = RowTaps(local.k, r, x, std::make_index_sequence<S>());
    dst[x] = static_cast<uint8_t>((sum < darkBelow ? 1 : 0) | (sum >= lightFrom ? 2 : 0));
  }
}

using HorizontalFn = void (*)(const GaussTaps &, const uint8_t *, int32_t *, int, int);
using VerticalFn = void (*)(const GaussTaps &, const uint8_t *, int32_t *, int);
using VerticalRowsFn = void (*)(const GaussTaps &, const uint8_t *const *, int32_t *, int);
using VerticalClassFn = void (*)(const GaussTaps &, const uint8_t *const *, uint8_t *, int, int,
                                 int);

struct PassFns {
  HorizontalFn horizontal = nullptr;
  VerticalFn vertical = nullptr;
  VerticalRowsFn verticalRows = nullptr;
  VerticalClassFn verticalClass = nullptr;
};

template <int S>
void Pick(int size, PassFns &f) {
  if constexpr (S <= 11) {
    if (size == S) {
      f.horizontal = HorizontalInner<S>;
      f.vertical = VerticalInner<S>;
      f.verticalRows = VerticalRowsInner<S>;
      f.verticalClass = VerticalClassInner<S>;
      return;
    }
    Pick<S + 2>(size, f);
  }
}

// The kernel without its outer taps of weight 0 (at small sigmas, two of five): they add nothing
// to a sum nor to the weights of a cut kernel, so the results stay the same.
struct TrimmedKernel {
  GaussTaps taps;
  int size, half;
};
TrimmedKernel Trim(const int32_t *kernel, int size, int sum) {
  int cut = 0;
  while (cut < size / 2 && kernel[cut] == 0 && kernel[size - 1 - cut] == 0) ++cut;
  TrimmedKernel t{};
  t.size = size - 2 * cut;
  t.half = t.size / 2;
  for (int i = 0; i < t.size; ++i) t.taps.k[i] = kernel[cut + i];
  // Inside the image every tap counts, so the divisor is the kernel's sum: a multiplication by
  // its reciprocal, exact for every sum the taps can make (below 2^20), replaces the division.
  t.taps.reciprocal = (uint64_t{1} << 40) / static_cast<uint64_t>(sum) + 1;
  return t;
}

// The kernel cut and renormalised at the sides: the weighted mean of at(c) around pos.
template <class At>
int EdgeMean(const TrimmedKernel &t, At at, int pos, int limit) {
  int sum = 0, weights = 0;
  for (int k = 0; k < t.size; ++k) {
    const int c = pos - t.half + k;
    if (c < 0 || c >= limit) continue;
    sum += t.taps.k[k] * at(c);
    weights += t.taps.k[k];
  }
  return weights != 0 ? sum / weights : 0;
}

// One row blurred horizontally into sums (a weighted mean of bytes, so it fits a byte).
void BlurRow(const TrimmedKernel &t, HorizontalFn horizontal, const uint8_t *src, int32_t *sums,
             int width) {
  auto at = [src](int c) { return static_cast<int>(src[c]); };
  const int from = std::min(t.half, width), to = std::max(from, width - t.half);
  for (int x = 0; x < from; ++x) sums[x] = EdgeMean(t, at, x, width);
  horizontal(t.taps, src, sums, from, to);
  for (int x = to; x < width; ++x) sums[x] = EdgeMean(t, at, x, width);
}

uint8_t ToByte(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

__m128i Load128(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
void Store128(uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Sixteen means of three taps (src[x - 1], src[x], src[x + 1]) at once, for a kernel whose sums
// stay below 2^20. Each sum s is exact in single precision, and so is s + 1/2; the mean rounded
// down is (s + 1/2) times the kernel sum S's reciprocal, truncated: with the reciprocal and the
// product each rounded, the product is off (s + 1/2) / S, at most 256, by a relative 2^-23 at
// most, so by less than 3.1e-5, and (s + 1/2) / S lies 1 / (2 S) (above 1.2e-4 for every S whose
// sums stay below 2^20) from every whole number: both truncate alike. (A product is cheaper than
// a division.)
struct ThreeTaps {
  __m128i lowMiddle, high;
  __m128 reciprocal, half = _mm_set1_ps(0.5f);
  explicit ThreeTaps(const GaussTaps &t)
      : lowMiddle(_mm_setr_epi16(static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]),
                                 static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]),
                                 static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]),
                                 static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]))),
        high(_mm_setr_epi16(static_cast<int16_t>(t.k[2]), 0, static_cast<int16_t>(t.k[2]), 0,
                            static_cast<int16_t>(t.k[2]), 0, static_cast<int16_t>(t.k[2]), 0)),
        reciprocal(_mm_set1_ps(1.0f / static_cast<float>(t.k[0] + t.k[1] + t.k[2]))) {}
  // Four means from four pixels of each tap (16-bit lanes, the low four used).
  __m128i Four(__m128i a, __m128i b, __m128i c) const {
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), lowMiddle),
                      _mm_madd_epi16(_mm_unpacklo_epi16(c, _mm_setzero_si128()), high));
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), half), reciprocal));
  }
  __m128i Sixteen(const uint8_t *p) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l = Load128(p - 1), m = Load128(p), r = Load128(p + 1);
    const __m128i l0 = _mm_unpacklo_epi8(l, zero), l1 = _mm_unpackhi_epi8(l, zero);
    const __m128i m0 = _mm_unpacklo_epi8(m, zero), m1 = _mm_unpackhi_epi8(m, zero);
    const __m128i r0 = _mm_unpacklo_epi8(r, zero), r1 = _mm_unpackhi_epi8(r, zero);
    const __m128i q0 = _mm_packs_epi32(
        Four(l0, m0, r0),
        Four(_mm_unpackhi_epi64(l0, l0), _mm_unpackhi_epi64(m0, m0), _mm_unpackhi_epi64(r0, r0)));
    const __m128i q1 = _mm_packs_epi32(
        Four(l1, m1, r1),
        Four(_mm_unpackhi_epi64(l1, l1), _mm_unpackhi_epi64(m1, m1), _mm_unpackhi_epi64(r1, r1)));
    return _mm_packus_epi16(q0, q1);
  }
};

// BlurRow straight into bytes over the columns from a to b, for a kernel whose sums divide
// exactly (below 2^20). Where the whole window of sixteen pixels holds the same value in every
// column, every sum is that value times the kernel's sum and the mean is the value itself: those
// blocks are copied (paper and solid ink are most of a drawing).
void BlurRangeBytes(const TrimmedKernel &t, HorizontalFn horizontal, const ThreeTaps *three,
                    const uint8_t *src, int32_t *sums, uint8_t *out, int width, int a, int b) {
  auto at = [src](int c) { return static_cast<int>(src[c]); };
  const int half = t.half;
  const int from = std::min(half, width), to = std::max(from, width - half);
  int x = a;
  for (; x < std::min(b, from); ++x) out[x] = ToByte(EdgeMean(t, at, x, width));
  const int end = std::min(b, to);
  for (; x + 16 <= end; x += 16) {
    const __m128i c = Load128(src + x);
    __m128i same = _mm_cmpeq_epi8(c, c);
    for (int k = 1; k <= half; ++k)
      same = _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi8(Load128(src + x - k), c),
                                               _mm_cmpeq_epi8(Load128(src + x + k), c)));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      Store128(out + x, c);
      continue;
    }
    if (three) {
      Store128(out + x, three->Sixteen(src + x));
      continue;
    }
    horizontal(t.taps, src, sums, x, x + 16);
    for (int k = x; k < x + 16; ++k) out[k] = ToByte(sums[k]);
  }
  if (x < end) {
    horizontal(t.taps, src, sums, x, end);
    for (; x < end; ++x) out[x] = ToByte(sums[x]);
  }
  for (; x < b; ++x) out[x] = ToByte(EdgeMean(t, at, x, width));
}

// The value of every byte from column a to b - 1, or -1 when they differ.
int RangeValue(const uint8_t *row, int a, int b) {
  const int v = row[a];
  if (b - a < 16) {
    for (int x = a + 1; x < b; ++x)
      if (row[x] != v) return -1;
    return v;
  }
  const __m128i c = _mm_set1_epi8(static_cast<char>(v));
  __m128i diff = _mm_setzero_si128();
  int x = a;
  for (; x + 16 <= b; x += 16) diff = _mm_or_si128(diff, _mm_xor_si128(Load128(row + x), c));
  if (x < b) diff = _mm_or_si128(diff, _mm_xor_si128(Load128(row + b - 16), c));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF ? v : -1;
}

// The threshold's classes of sixteen levels at once: bit 0 below th, bit 1 above u.
struct ClassBounds {
  bool anyDark, anyLight;
  __m128i darkMax, lightMin, one, two;
  ClassBounds(int th, int u)
      : anyDark(th > 0),
        anyLight(u < 255),
        darkMax(_mm_set1_epi8(static_cast<char>(th > 0 ? th - 1 : 0))),
        lightMin(_mm_set1_epi8(static_cast<char>(u < 255 ? u + 1 : 255))),
        one(_mm_set1_epi8(1)),
        two(_mm_set1_epi8(2)) {}
  __m128i Of(__m128i v) const {
    __m128i c = _mm_setzero_si128();
    if (anyDark) c = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, darkMax), v), one);
    if (anyLight)
      c = _mm_or_si128(c, _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lightMin), v), two));
    return c;
  }
};

// The value of every byte of the row, or -1 when they differ.
int UniformValue(const uint8_t *row, int width) {
  const __m128i c = _mm_set1_epi8(static_cast<char>(row[0]));
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    __m128i diff = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16)
      diff = _mm_or_si128(diff, _mm_xor_si128(Load128(row + x + k), c));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) return -1;
  }
  for (; x < width; ++x)
    if (row[x] != row[0]) return -1;
  return row[0];
}

// Rows of a picture stretched by repeating pixels (a small picture enlarged) come in runs of equal
// rows. A row's classes are settled by the rows of its window alone, so a row whose window holds
// the same rows as the window of the row above takes that row's classes, and a row read into a
// ring slot that already holds an equal row leaves the slot as it is.
// RowRuns keeps, for each row read in order, how many rows up to it (itself included) are equal to
// it: compared here, or as the load found them (loaded, or null when not known).
// r % d for the blur's ring (d its rows, 1 to 11; 0 <= r < 2^24) by a multiplication: the ring's
// slot is asked several times for every row made, and a division a time cost more than the rows'
// shortcuts save on a small picture. With m = ceil(2^32 / d) = (2^32 + e) / d, e < d, r m / 2^32
// exceeds r / d by r e / (d 2^32) < r / 2^32, below 1 / d for every r below 2^32 / d: the
// quotient is exact.
class RingSlots {
 public:
  explicit RingSlots(int d)
      : m_(((uint64_t{1} << 32) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d)),
        d_(d) {}
  int operator()(int r) const {
    assert(r >= 0 && r < (1 << 24));
    const int q = static_cast<int>((static_cast<uint64_t>(r) * m_) >> 32);
    return r - q * d_;
  }

 private:
  uint64_t m_;
  int d_;
};

class RowRuns {
 public:
  // The load's runs are read where they lie; only runs compared here are kept.
  RowRuns(const uint8_t *const *rows, int width, int height, const int32_t *loaded)
      : rows_(rows), width_(width), loaded_(loaded != nullptr) {
    if (!loaded) compared_.assign(static_cast<size_t>(height), 1);
    run_ = loaded ? loaded : compared_.data();
  }
  RowRuns(const RowRuns &) = delete;
  RowRuns &operator=(const RowRuns &) = delete;
  // Row r's run, settled from row r - 1's; rows must come in order from 0.
  int Next(int r) {
    if (!loaded_ && r > 0 && std::memcmp(rows_[r], rows_[r - 1], static_cast<size_t>(width_)) == 0)
      compared_[r] = compared_[r - 1] + 1;
    return run_[r];
  }
  // Whether rows r - count + 1 to r are equal (r settled already).
  bool Equal(int r, int count) const { return run_[r] >= count; }

 private:
  const uint8_t *const *rows_;
  int width_;
  bool loaded_;
  std::vector<int32_t> compared_;
  const int32_t *run_;
};

// The classes of a row as two rows of bits (bit x % 64 of word x / 64): the dark bit (class bit 0)
// and the light bit (class bit 1). Bits past the row's width are 0.
constexpr int kClassWords = kTraceMaxSize / 64;

[[gnu::always_inline]] inline uint64_t PackBits(const uint8_t *classes, int shift) {
  uint64_t word = 0;
  for (int k = 0; k < 64; k += 16) {
    const __m128i v = _mm_slli_epi16(Load128(classes + k), shift);
    word |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << k;
  }
  return word;
}

uint64_t WidthMask(int count) {
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

// Without a popcount instruction in the baseline the library's call would be made per word.
// The chunks (bit c) whose value (chunkValue, -1 where the chunk's reach holds more than one) is
// one and the same in every slot of a window: those rows' blurred chunks are that value.
uint32_t ChunksOfOneValue(const int16_t (*chunkValue)[kClassWords], const int *slots, int size,
                          int chunks) {
  uint32_t same = 0;
  for (int q = 0; q < chunks; q += 8) {
    const __m128i first = Load128(reinterpret_cast<const uint8_t *>(chunkValue[slots[0]] + q));
    __m128i all = _mm_cmpgt_epi16(first, _mm_set1_epi16(-1));
    for (int k = 1; k < size; ++k)
      all = _mm_and_si128(
          all, _mm_cmpeq_epi16(
                   first, Load128(reinterpret_cast<const uint8_t *>(chunkValue[slots[k]] + q))));
    const auto bits =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(all, _mm_setzero_si128())));
    same |= (bits & 0xFFu) << q;
  }
  return chunks >= 32 ? same : same & ((uint32_t{1} << chunks) - 1);
}

inline int CountBits(uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555u;
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

// Sixty-four classes (the first count of them used) into a word of each bit row, counted.
[[gnu::always_inline]] inline void StoreBits(const uint8_t *classes, int count, uint64_t &dark,
                                             uint64_t &light, long &darkCount, long &lightCount) {
  const uint64_t mask = WidthMask(count);
  dark = PackBits(classes, 7) & mask;
  light = PackBits(classes, 6) & mask;
  darkCount += CountBits(dark);
  lightCount += CountBits(light);
}

// A whole row of class bytes into its bit rows.
void PackRow(const uint8_t *classes, int width, uint64_t *dark, uint64_t *light, long &darkCount,
             long &lightCount) {
  alignas(16) uint8_t chunk[64];
  for (int x = 0; x < width; x += 64) {
    const int count = std::min(64, width - x);
    std::memset(chunk, 0, sizeof chunk);
    std::memcpy(chunk, classes + x, static_cast<size_t>(count));
    StoreBits(chunk, count, dark[x / 64], light[x / 64], darkCount, lightCount);
  }
}

// VerticalClassInner for three rows, sixteen columns at once, for a kernel whose sums stay below
// 2^20: each sum is made in a 32-bit lane (two taps by one pmaddwd, the third by another).
struct ThreeRowClasses {
  __m128i upper, lower, darkBelow, lightFrom, one, two;
  explicit ThreeRowClasses(const GaussTaps &t, int dark, int light)
      : upper(_mm_setr_epi16(static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]),
                             static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]),
                             static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]),
                             static_cast<int16_t>(t.k[0]), static_cast<int16_t>(t.k[1]))),
        lower(_mm_setr_epi16(static_cast<int16_t>(t.k[2]), 0, static_cast<int16_t>(t.k[2]), 0,
                             static_cast<int16_t>(t.k[2]), 0, static_cast<int16_t>(t.k[2]), 0)),
        darkBelow(_mm_set1_epi32(dark)),
        lightFrom(_mm_set1_epi32(light)),
        one(_mm_set1_epi8(1)),
        two(_mm_set1_epi8(2)) {}
  // Four sums from four pixels of each row (16-bit lanes, the low four used): the dark and the
  // "below light" masks.
  void Four(__m128i a, __m128i b, __m128i c, __m128i &isDark, __m128i &belowLight) const {
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), upper),
                      _mm_madd_epi16(_mm_unpacklo_epi16(c, _mm_setzero_si128()), lower));
    isDark = _mm_cmplt_epi32(sum, darkBelow);
    belowLight = _mm_cmplt_epi32(sum, lightFrom);
  }
  __m128i Of(const uint8_t *a, const uint8_t *b, const uint8_t *c) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = Load128(a), vb = Load128(b), vc = Load128(c);
    __m128i dark[4], below[4];
    auto eight = [&](__m128i x, __m128i y, __m128i z, int at) {
      Four(x, y, z, dark[at], below[at]);
      Four(_mm_unpackhi_epi64(x, x), _mm_unpackhi_epi64(y, y), _mm_unpackhi_epi64(z, z),
           dark[at + 1], below[at + 1]);
    };
    eight(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(vc, zero), 0);
    eight(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(vc, zero), 2);
    const __m128i isDark =
        _mm_packs_epi16(_mm_packs_epi32(dark[0], dark[1]), _mm_packs_epi32(dark[2], dark[3]));
    const __m128i belowLight =
        _mm_packs_epi16(_mm_packs_epi32(below[0], below[1]), _mm_packs_epi32(below[2], below[3]));
    return _mm_or_si128(_mm_and_si128(isDark, one), _mm_andnot_si128(belowLight, two));
  }
};

// The vertical pass to classes (VerticalClassInner) over the window's rows, straight into bit
// rows, for the sixty-four columns from x on (count of them inside the row): where all rows hold
// the same sixteen bytes, each column's sum is its value times the kernel's sum, whose class is
// the class of the value.
void VerticalClassChunk(const GaussTaps &taps, VerticalClassFn verticalClass,
                        const ThreeRowClasses *three, const uint8_t *const *rows, int size, int x,
                        int count, int darkBelow, int lightFrom, const ClassBounds &bounds,
                        uint64_t &dark, uint64_t &light, long &darkCount, long &lightCount) {
  const uint8_t *shifted[11];
  // Held in locals: the stores could otherwise be taken to change them.
  const uint8_t *const r0 = rows[0], *const r1 = rows[size > 1 ? 1 : 0],
                       *const r2 = rows[size > 2 ? 2 : 0];
  alignas(16) uint8_t chunk[64];
  if (size == 3 && count == 64) {
    // With three rows, sixty-four columns are tested at once first.
    __m128i diff = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
      const __m128i c = Load128(r0 + x + k);
      diff = _mm_or_si128(diff, _mm_or_si128(_mm_xor_si128(Load128(r1 + x + k), c),
                                             _mm_xor_si128(Load128(r2 + x + k), c)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF) {
      for (int k = 0; k < 64; k += 16) Store128(chunk + k, bounds.Of(Load128(r0 + x + k)));
      StoreBits(chunk, 64, dark, light, darkCount, lightCount);
      return;
    }
  }
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const int at = x + k;
    const __m128i c = Load128(r0 + at);
    __m128i same;
    if (size == 3) {
      same =
          _mm_and_si128(_mm_cmpeq_epi8(Load128(r1 + at), c), _mm_cmpeq_epi8(Load128(r2 + at), c));
    } else {
      same = _mm_cmpeq_epi8(c, c);
      for (int j = 1; j < size; ++j)
        same = _mm_and_si128(same, _mm_cmpeq_epi8(Load128(rows[j] + at), c));
    }
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      Store128(chunk + k, bounds.Of(c));
      continue;
    }
    if (three && size == 3) {
      Store128(chunk + k, three->Of(r0 + at, r1 + at, r2 + at));
      continue;
    }
    for (int j = 0; j < size; ++j) shifted[j] = rows[j] + at;
    verticalClass(taps, shifted, chunk + k, 16, darkBelow, lightFrom);
  }
  if (k < count) {
    for (int j = 0; j < size; ++j) shifted[j] = rows[j] + x + k;
    verticalClass(taps, shifted, chunk + k, count - k, darkBelow, lightFrom);
  }
  StoreBits(chunk, count, dark, light, darkCount, lightCount);
}

// The threshold's classes of the sixty-four columns from x0 on (count of them inside the row) of
// row y (half rows or more from the top and the bottom), decided from each pixel's window of
// greys alone (the rows y - half to y + half, the columns x - half to x + half inside the image):
// every blurred level is a weighted mean of that window, rounded down in the horizontal pass, so
// it lies between the window's least and greatest grey, and a window wholly below th is dark,
// one from th on is not; wholly above u light, from u down not. Most of a photograph's pixels
// lie clear of both bounds; the chunk is decided when every one of its pixels is (then its
// rows need not be blurred). False, with nothing counted, when a window straddles a bound.
bool ClassesByWindowRange(const uint8_t *const *rows, int width, int half, int x0, int count,
                          int th, int u, uint64_t &dark, uint64_t &light, long &darkCount,
                          long &lightCount) {
  // Column j of the buffers holds the least (greatest) grey of column x0 - half + j over the
  // window's rows; columns outside the image repeat the nearest inside one (a window is cut
  // at the image's sides, so they add nothing).
  alignas(16) uint8_t least[128], most[128];
  const int first = x0 - half, span = count + 2 * half;
  const int a = std::max(0, first), b = std::min(width, first + span);
  auto columns = [&](int at) {
    __m128i lo = Load128(rows[0] + at), hi = lo;
    for (int r = 1; r <= 2 * half; ++r) {
      const __m128i v = Load128(rows[r] + at);
      lo = _mm_min_epu8(lo, v);
      hi = _mm_max_epu8(hi, v);
    }
    Store128(least + (at - first), lo);
    Store128(most + (at - first), hi);
  };
  if (b - a < 16) return false;
  int at = a;
  for (; at + 16 <= b; at += 16) columns(at);
  if (at < b) columns(b - 16);  // again over columns done: the same values
  for (int j = 0; j < a - first; ++j) {
    least[j] = least[a - first];
    most[j] = most[a - first];
  }
  for (int j = b - first; j < 64 + 2 * half; ++j) {  // as far as the windows below read
    least[j] = least[b - 1 - first];
    most[j] = most[b - 1 - first];
  }
  const __m128i darkMax = _mm_set1_epi8(static_cast<char>(th > 0 ? th - 1 : 0));
  const __m128i darkFrom = _mm_set1_epi8(static_cast<char>(th > 0 ? th : 0));
  const __m128i lightMin = _mm_set1_epi8(static_cast<char>(u < 255 ? u + 1 : 255));
  const __m128i lightBelow = _mm_set1_epi8(static_cast<char>(u < 255 ? u : 255));
  const __m128i all = _mm_cmpeq_epi8(darkMax, darkMax), none = _mm_setzero_si128();
  uint64_t darkWord = 0, lightWord = 0, decided = 0;
  for (int k = 0; k < 64; k += 16) {
    __m128i lo = Load128(least + k), hi = Load128(most + k);
    for (int d = 1; d <= 2 * half; ++d) {
      lo = _mm_min_epu8(lo, Load128(least + k + d));
      hi = _mm_max_epu8(hi, Load128(most + k + d));
    }
    // a <= b and a >= b on unsigned bytes.
    auto atMost = [](__m128i v, __m128i bound) {
      return _mm_cmpeq_epi8(_mm_min_epu8(v, bound), v);
    };
    auto atLeast = [](__m128i v, __m128i bound) {
      return _mm_cmpeq_epi8(_mm_max_epu8(v, bound), v);
    };
    const __m128i isDark = th > 0 ? atMost(hi, darkMax) : none;
    const __m128i notDark = th > 0 ? atLeast(lo, darkFrom) : all;
    const __m128i isLight = u < 255 ? atLeast(lo, lightMin) : none;
    const __m128i notLight = u < 255 ? atMost(hi, lightBelow) : all;
    const __m128i sure =
        _mm_and_si128(_mm_or_si128(isDark, notDark), _mm_or_si128(isLight, notLight));
    auto word = [](__m128i v) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    };
    darkWord |= word(isDark) << k;
    lightWord |= word(isLight) << k;
    decided |= word(sure) << k;
  }
  const uint64_t mask = WidthMask(count);
  if ((decided & mask) != mask) return false;
  dark = darkWord & mask;
  light = lightWord & mask;
  darkCount += CountBits(dark);
  lightCount += CountBits(light);
  return true;
}

#ifdef VZ_BLUR_WIDE
// ClassesByWindowRange for a chunk of sixty-four columns whose windows lie wholly inside the
// image (x0 - half >= 0, x0 + 64 + half <= width), compiled for wider instruction sets: each
// column's least and greatest grey over its window straight from the rows (2 half + 1 loads a
// row, shifted by a column each), thirty-two or sixty-four columns a register, so that no
// buffer of column extremes is written and read back. (No lambdas: they would not take the
// function's instruction set.)
__attribute__((target("avx2"))) bool WindowRangeAvx2(const uint8_t *const *rows, int half, int x0,
                                                     int th, int u, uint64_t &dark, uint64_t &light,
                                                     long &darkCount, long &lightCount) {
  const __m256i darkMax = _mm256_set1_epi8(static_cast<char>(th > 0 ? th - 1 : 0));
  const __m256i darkFrom = _mm256_set1_epi8(static_cast<char>(th > 0 ? th : 0));
  const __m256i lightMin = _mm256_set1_epi8(static_cast<char>(u < 255 ? u + 1 : 255));
  const __m256i lightBelow = _mm256_set1_epi8(static_cast<char>(u < 255 ? u : 255));
  const __m256i all = _mm256_set1_epi8(-1), none = _mm256_setzero_si256();
  uint64_t darkWord = 0, lightWord = 0;
  for (int k = 0; k < 64; k += 32) {
    __m256i lo = all, hi = none;
    for (int r = 0; r <= 2 * half; ++r) {
      const uint8_t *row = rows[r] + x0 + k;
      for (int d = -half; d <= half; ++d) {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + d));
        lo = _mm256_min_epu8(lo, g);
        hi = _mm256_max_epu8(hi, g);
      }
    }
    // a <= b and a >= b on unsigned bytes by the least and the greatest of the two.
    const __m256i isDark = th > 0 ? _mm256_cmpeq_epi8(_mm256_min_epu8(hi, darkMax), hi) : none;
    const __m256i notDark = th > 0 ? _mm256_cmpeq_epi8(_mm256_max_epu8(lo, darkFrom), lo) : all;
    const __m256i isLight = u < 255 ? _mm256_cmpeq_epi8(_mm256_max_epu8(lo, lightMin), lo) : none;
    const __m256i notLight = u < 255 ? _mm256_cmpeq_epi8(_mm256_min_epu8(hi, lightBelow), hi) : all;
    const __m256i sure =
        _mm256_and_si256(_mm256_or_si256(isDark, notDark), _mm256_or_si256(isLight, notLight));
    if (~static_cast<unsigned>(_mm256_movemask_epi8(sure)) != 0) return false;
    darkWord |= uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(isDark))} << k;
    lightWord |= uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(isLight))} << k;
  }
  dark = darkWord;
  light = lightWord;
  darkCount += CountBits(dark);
  lightCount += CountBits(light);
  return true;
}

__attribute__((target("avx512f,avx512bw"))) bool WindowRangeAvx512(const uint8_t *const *rows,
                                                                   int half, int x0, int th, int u,
                                                                   uint64_t &dark, uint64_t &light,
                                                                   long &darkCount,
                                                                   long &lightCount) {
  __m512i lo = _mm512_set1_epi8(-1), hi = _mm512_setzero_si512();
  for (int r = 0; r <= 2 * half; ++r) {
    const uint8_t *row = rows[r] + x0;
    for (int d = -half; d <= half; ++d) {
      const __m512i g = _mm512_loadu_si512(row + d);
      lo = _mm512_min_epu8(lo, g);
      hi = _mm512_max_epu8(hi, g);
    }
  }
  const uint64_t all = ~uint64_t{0};
  const __m512i bottom = _mm512_set1_epi8(static_cast<char>(th)),
                upper = _mm512_set1_epi8(static_cast<char>(u));
  const uint64_t isDark = th > 0 ? _mm512_cmplt_epu8_mask(hi, bottom) : 0;
  const uint64_t notDark = th > 0 ? _mm512_cmpge_epu8_mask(lo, bottom) : all;
  const uint64_t isLight = u < 255 ? _mm512_cmpgt_epu8_mask(lo, upper) : 0;
  const uint64_t notLight = u < 255 ? _mm512_cmple_epu8_mask(hi, upper) : all;
  if (((isDark | notDark) & (isLight | notLight)) != all) return false;
  dark = isDark;
  light = isLight;
  darkCount += CountBits(dark);
  lightCount += CountBits(light);
  return true;
}
#endif

#ifdef VZ_BLUR_WIDE
// The compiler's AVX-512 conversions start from an undefined register, which its own warning
// takes for an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// VerticalClassChunk for three rows and sixty-four columns with AVX-512, for a kernel whose sums
// fit 16 bits on the way (ThreeRowsFit): each sum k1 b + k0 (a + c) (k0 == k2) in a 16-bit lane,
// saturating at 65535, which compares with bounds of at most 65535 as the sum itself does.
__attribute__((target("avx512f,avx512bw"))) void ThreeRowsAvx512(
    const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int k0, int k1, int darkBelow,
    int lightFrom, uint64_t &dark, uint64_t &light, long &darkCount, long &lightCount) {
  const __m512i outer = _mm512_set1_epi16(static_cast<int16_t>(k0));
  const __m512i middle = _mm512_set1_epi16(static_cast<int16_t>(k1));
  const __m512i below = _mm512_set1_epi16(static_cast<int16_t>(darkBelow));
  const __m512i from = _mm512_set1_epi16(static_cast<int16_t>(lightFrom));
  uint64_t d = 0, l = 0;
  for (int k = 0; k < 64; k += 32) {
    const __m512i a =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + k)));
    const __m512i b =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + k)));
    const __m512i c =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(r2 + k)));
    const __m512i sum = _mm512_adds_epu16(_mm512_mullo_epi16(b, middle),
                                          _mm512_mullo_epi16(_mm512_add_epi16(a, c), outer));
    d |= uint64_t{_mm512_cmplt_epu16_mask(sum, below)} << k;
    l |= uint64_t{_mm512_cmpge_epu16_mask(sum, from)} << k;
  }
  dark = d;
  light = l;
  darkCount += CountBits(d);
  lightCount += CountBits(l);
}
// BlurRangeBytes for sixty-four columns from x on, each with both side neighbours inside the
// row, with AVX-512: the three taps' sums in 32-bit lanes, divided as ThreeTaps divides them (the
// same operations, so the same bytes), sixteen columns a register.
__attribute__((target("avx512f,avx512bw"))) void ThreeTapsAvx512(const GaussTaps &taps,
                                                                 const uint8_t *src, uint8_t *out) {
  const __m512i k0 = _mm512_set1_epi32(taps.k[0]), k1 = _mm512_set1_epi32(taps.k[1]),
                k2 = _mm512_set1_epi32(taps.k[2]);
  const __m512 half = _mm512_set1_ps(0.5f),
               reciprocal =
                   _mm512_set1_ps(1.0f / static_cast<float>(taps.k[0] + taps.k[1] + taps.k[2]));
  for (int k = 0; k < 64; k += 16) {
    const uint8_t *p = src + k;
    const __m512i l =
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 1)));
    const __m512i m = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    const __m512i r =
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)));
    const __m512i sum =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(l, k0), _mm512_mullo_epi32(m, k1)),
                         _mm512_mullo_epi32(r, k2));
    const __m512i mean = _mm512_cvttps_epi32(
        _mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(sum), half), reciprocal));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm512_cvtepi32_epi8(mean));
  }
}
#pragma GCC diagnostic pop
#endif

// Whether ThreeRowsAvx512 may take the kernel's sums: three taps with equal outer ones, every
// partial sum and both bounds within 16 bits.
bool ThreeRowsFit(const TrimmedKernel &t, int darkBelow, int lightFrom) {
  return t.size == 3 && t.taps.k[0] == t.taps.k[2] && t.taps.k[1] * 255 <= 65535 &&
         t.taps.k[0] * 510 <= 65535 && darkBelow >= 0 && darkBelow <= 65535 && lightFrom >= 0 &&
         lightFrom <= 65535;
}

// The window test of a chunk with the widest instruction set the processor runs, no wider than
// asked; the chunks at the image's sides (windows cut there) and a last one of fewer columns take
// the plain test.
using BlurWords = LTraceBitmap::ThinWords;
BlurWords BlurWordsFor(BlurWords asked) {
#ifdef VZ_BLUR_WIDE
  // The thinning's choice, less AVX-512 where the processor lacks its byte instructions.
  static const bool bytes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0;
  }();
  const BlurWords words = LTraceBitmap::ThinWordsRun(asked);
  return words == BlurWords::kAvx512 && !bytes ? BlurWords::kAvx2 : words;
#else
  (void)asked;
  return BlurWords::kPlain;
#endif
}

bool ChunkByWindowRange(BlurWords words, const uint8_t *const *rows, int width, int half, int x0,
                        int count, int th, int u, uint64_t &dark, uint64_t &light, long &darkCount,
                        long &lightCount) {
#ifdef VZ_BLUR_WIDE
  if (words != BlurWords::kPlain && count == 64 && x0 >= half && x0 + 64 + half <= width) {
    return words == BlurWords::kAvx512
               ? WindowRangeAvx512(rows, half, x0, th, u, dark, light, darkCount, lightCount)
               : WindowRangeAvx2(rows, half, x0, th, u, dark, light, darkCount, lightCount);
  }
#else
  (void)words;
#endif
  return ClassesByWindowRange(rows, width, half, x0, count, th, u, dark, light, darkCount,
                              lightCount);
}

// The inner ink's runs of a row of ink bits appended in order (columns 1 to width - 2; the
// border columns count as paper).
void RunsFromBits(const uint64_t *bits, int width, int y, std::vector<LTraceRun> &runs) {
  const int last = width - 2;
  const int words = (width + 63) / 64;
  uint64_t carry = 0;  // the ink bit of the column before the word
  int open = 0;
  for (int j = 0; j < words; ++j) {
    const int at = 64 * j;
    uint64_t w = bits[j];
    if (j == 0) w &= ~uint64_t{1};
    if (last - at < 63) w &= last < at ? 0 : (uint64_t{2} << (last - at)) - 1;
    for (uint64_t edges = w ^ ((w << 1) | carry); edges != 0; edges &= edges - 1) {
      const int k = std::countr_zero(edges);
      if (w >> k & 1)
        open = at + k;
      else
        runs.push_back(LTraceRun{y, open, at + k - 1});
    }
    carry = w >> 63;
  }
  if (carry) runs.push_back(LTraceRun{y, open, last});
}

// ---- The classes of a drawing of two greys, sixty-four pixels at a time ----------------------
//
// With a kernel of three taps, a pixel of an image holding only the greys lo and hi blurs
// horizontally to one of six bytes, settled by its own grey and by how many of its two side
// neighbours hold hi; with the middle tap at least twice an outer one, the bytes ascend in the
// order (own grey, count) = (lo, 0), (lo, 1), (lo, 2), (hi, 0), (hi, 1), (hi, 2). In bit rows
// (bit set: the pixel holds hi) "the byte's rank is at least r" is a word of logic, and a pixel's
// class is settled by the ranks of its column's window of three: the dark class by the corners
// of the windows below the dark bound, the light class by the corners of those from the light
// bound. The border rows and columns, whose kernel is cut and renormalised, are made from the
// same bytes as the general road makes them.
struct TwoGreyClasses {
  // The kernel (k0 == k2) and its sum; the bounds the vertical sums are compared with.
  int k0 = 0, k1 = 0, sum = 0, darkBelow = 0, lightFrom = 0;
  int a = 0;           // the first pixel's grey
  int lo = 0, hi = 0;  // both a until a second grey is met
  bool known = false;  // a second grey was met
  // Corners, as indices into a row's "rank at least" words (AtLeast): the windows whose ranks
  // are all below the dark corner's (top, mid, bottom) are dark; those whose ranks are all at
  // least the light corner's are light.
  struct Corner {
    uint8_t top, mid, bottom;
  };
  Corner darkCorners[216], lightCorners[216];
  int darkCount = 0, lightCount = 0;
  // The class of an edge column's pixel from its window: index bit 2r the edge pixel of window
  // row r, bit 2r + 1 its inner neighbour.
  uint8_t edgeClass[64] = {};

  int Byte(int centre, int sides) const {
    const int vm = centre ? hi : lo;
    return (k1 * vm + k0 * (sides * hi + (2 - sides) * lo)) / sum;
  }
  uint8_t ClassOfSum(int v) const {
    return static_cast<uint8_t>((v < darkBelow ? 1 : 0) | (v >= lightFrom ? 2 : 0));
  }

  // Settles the words' logic for the two greys; false when the bytes do not ascend in rank order.
  bool Prepare() {
    int h[6];
    for (int r = 0; r < 6; ++r) {
      h[r] = Byte(r / 3, r % 3);
      if (r > 0 && h[r] < h[r - 1]) return false;
    }
    auto level = [&](int i, int j, int l) { return k0 * h[i] + k1 * h[j] + k0 * h[l]; };
    auto below = [&](int i, int j, int l) { return level(i, j, l) < darkBelow; };
    auto above = [&](int i, int j, int l) { return level(i, j, l) >= lightFrom; };
    darkCount = lightCount = 0;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        for (int l = 0; l < 6; ++l) {
          // A dark corner (i, j, l): ranks at most these, i.e. not at least one more.
          if (below(i, j, l) && !(i < 5 && below(i + 1, j, l)) && !(j < 5 && below(i, j + 1, l)) &&
              !(l < 5 && below(i, j, l + 1)))
            darkCorners[darkCount++] =
                Corner{static_cast<uint8_t>(i + 1), static_cast<uint8_t>(j + 1),
                       static_cast<uint8_t>(l + 1)};
          if (above(i, j, l) && !(i > 0 && above(i - 1, j, l)) && !(j > 0 && above(i, j - 1, l)) &&
              !(l > 0 && above(i, j, l - 1)))
            lightCorners[lightCount++] =
                Corner{static_cast<uint8_t>(i), static_cast<uint8_t>(j), static_cast<uint8_t>(l)};
        }
    const int edgeWeights = k1 + k0;
    for (int k = 0; k < 64; ++k) {
      int v = 0;
      for (int r = 0; r < 3; ++r) {
        const int edge = (k >> (2 * r)) & 1 ? hi : lo, inner = (k >> (2 * r + 1)) & 1 ? hi : lo;
        v += (r == 1 ? k1 : k0) * ((k1 * edge + k0 * inner) / edgeWeights);
      }
      edgeClass[k] = ClassOfSum(v);
    }
    return true;
  }
};

// A row's word with its side neighbours into "the byte's rank is at least r" for r = 1 to 5 (g[0],
// every pixel, and g[6] and g[7], none, are set once by the caller).
[[gnu::always_inline]] inline void AtLeast(uint64_t left, uint64_t mid, uint64_t right,
                                           uint64_t *g) {
  g[1] = mid | left | right;
  g[2] = mid | (left & right);
  g[3] = mid;
  g[4] = mid & (left | right);
  g[5] = mid & left & right;
}

enum class WordRoad { kDone, kDeclined, kAborted };

// A pixel row in the ring: its bits (bit set: grey hi; a spare word of 0 before and after) and
// per word what its pixels and their side neighbours hold (kind: 0 lo alone, 1 hi alone, 2
// both); all0 / all1: every pixel holds lo / hi.
// For the words of kind 2 also their "rank at least" words (AtLeast; the constant ones set once).
struct BitRowRing {
  uint64_t bits[kClassWords + 2];
  uint8_t kind[kClassWords];
  uint64_t atLeast[kClassWords][8];
  bool all0, all1;
  BitRowRing() {
    for (uint64_t *a : atLeast) {
      a[0] = ~uint64_t{0};
      a[6] = a[7] = 0;
    }
  }
};

// Reads a pixel row into the ring, settling the second grey at its first sight; false when the
// row holds a third grey or the greys do not suit the words.
bool ReadBitRow(TwoGreyClasses &g, const uint8_t *src, int width, BitRowRing &row) {
  const int words = (width + 63) / 64;
  uint64_t *out = row.bits + 1;
  row.bits[0] = 0;
  out[words] = 0;
  if (!g.known) {
    const __m128i a = _mm_set1_epi8(static_cast<char>(g.a));
    int x = 0;
    for (; x + 16 <= width; x += 16)
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(Load128(src + x), a)) != 0xFFFF) break;
    for (; x < width && src[x] == g.a; ++x) {
    }
    if (x == width) {
      for (int j = 0; j < words; ++j) {
        out[j] = 0;
        row.kind[j] = 0;
      }
      row.all0 = true;
      row.all1 = false;
      return true;
    }
    g.known = true;
    g.lo = std::min<int>(g.a, src[x]);
    g.hi = std::max<int>(g.a, src[x]);
    if (!g.Prepare()) return false;
  }
  const __m128i lo = _mm_set1_epi8(static_cast<char>(g.lo));
  const __m128i hi = _mm_set1_epi8(static_cast<char>(g.hi));
  // Every byte of the whole words inside the row holds lo or hi where this stays all ones.
  __m128i either = _mm_cmpeq_epi8(lo, lo);
  uint64_t any = 0, every = ~uint64_t{0}, stray = 0;
  const int whole = width / 64;
  auto chunk = [&](const uint8_t *p, int k) {
    const __m128i v = Load128(p + k), h = _mm_cmpeq_epi8(v, hi);
    either = _mm_and_si128(either, _mm_or_si128(h, _mm_cmpeq_epi8(v, lo)));
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(h))) << k;
  };
  for (int j = 0; j < whole; ++j) {
    const uint8_t *p = src + 64 * j;
    // Written out: a loop over the four is left rolled.
    const uint64_t isHi = chunk(p, 0) | chunk(p, 16) | chunk(p, 32) | chunk(p, 48);
    out[j] = isHi;
    any |= isHi;
    every &= isHi;
  }
  if (whole < words) {
    const uint8_t *p = src + 64 * whole;
    uint64_t isLo = 0, isHi = 0;
    for (int k = 0; k < 64; k += 16) {
      const __m128i v = Load128(p + k);
      isLo |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lo))))
              << k;
      isHi |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, hi))))
              << k;
    }
    const uint64_t mask = WidthMask(width - 64 * whole);
    stray = ~(isLo | isHi) & mask;
    out[whole] = isHi & mask;
    any |= out[whole];
    every &= out[whole] | ~mask;
  }
  if (_mm_movemask_epi8(either) != 0xFFFF || stray != 0) return false;
  for (int j = 0; j < words; ++j) {
    const uint64_t w = out[j], left = (w << 1) | (out[j - 1] >> 63),
                   right = (w >> 1) | (out[j + 1] << 63);
    row.kind[j] = (w | left | right) == 0 ? 0 : ((w & left & right) == ~uint64_t{0} ? 1 : 2);
    if (row.kind[j] == 2) AtLeast(left, w, right, row.atLeast[j]);
  }
  row.all0 = any == 0;
  row.all1 = every == ~uint64_t{0};
  return true;
}

// Whether the row holds three greys or more: then the first row the two-grey road reads declines
// it (a second grey besides the row's first, then a byte of neither).
bool HoldsThirdGrey(const uint8_t *row, int width) {
  const uint8_t a = row[0];
  int x = 1;
  while (x < width && row[x] == a) ++x;
  if (x == width) return false;
  const uint8_t b = row[x];
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  for (; x + 16 <= width; x += 16) {
    const __m128i v = Load128(row + x);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))) != 0xFFFF)
      return true;
  }
  for (; x < width; ++x)
    if (row[x] != a && row[x] != b) return true;
  return false;
}

int CountWord(uint64_t w) {
  return w == 0 ? 0 : (w == ~uint64_t{0} ? 64 : CountBits(w));
}

// The classes of a drawing of two greys (three taps, k0 == k2, sums compared) into the class
// planes, or kDeclined (nothing kept) for any other image.
WordRoad ClassesOfTwoGreys(const LCvtCtx &ctx, const uint8_t *const *rows, int width, int height,
                           const TrimmedKernel &t, HorizontalFn horizontal, const ThreeTaps &three,
                           int gaussSum, int th, int u, std::vector<uint64_t> &bits,
                           std::vector<int16_t> &rowClass, std::vector<int32_t> &bitsOf, long &dark,
                           long &light, const int32_t *loadedRuns) {
  auto darkRow = [&](int y) { return bits.data() + static_cast<size_t>(y) * 2 * kClassWords; };
  auto lightRow = [&](int y) { return darkRow(y) + kClassWords; };
  auto classOf = [&](int level) {
    return static_cast<uint8_t>((level < th ? 1 : 0) | (level > u ? 2 : 0));
  };
  auto declined = [&] {
    std::fill(rowClass.begin(), rowClass.end(), int16_t{-1});
    for (size_t y = 0; y < bitsOf.size(); ++y) bitsOf[y] = static_cast<int32_t>(y);
    dark = light = 0;
    return WordRoad::kDeclined;
  };
  TwoGreyClasses g;
  g.k0 = t.taps.k[0];
  g.k1 = t.taps.k[1];
  g.sum = gaussSum;
  g.darkBelow = th * gaussSum;
  g.lightFrom = (u + 1) * gaussSum;
  g.a = g.lo = g.hi = rows[0][0];
  const int words = (width + 63) / 64;
  BitRowRing ring[3];
  RowRuns same(rows, width, height, loadedRuns);
  auto read = [&](int r) {
    // The slot holds row r - 3: equal to this one, it stays as it is (the rows between are equal
    // too, so none of them met a second grey since).
    if (same.Next(r) > 3) return true;
    const bool known = g.known;
    if (!ReadBitRow(g, rows[r], width, ring[r % 3])) return false;
    // Rows read before the second grey was met hold the first, which may be the higher.
    if (!known && g.known)
      for (int k = std::max(0, r - 2); k < r; ++k) (void)ReadBitRow(g, rows[k], width, ring[k % 3]);
    return true;
  };
  if (!read(0) || !read(1)) return declined();
  long darkBefore = 0, lightBefore = 0;  // the counts before the last row
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return WordRoad::kAborted;
    const long rowDark = dark - darkBefore, rowLight = light - lightBefore;
    darkBefore = dark;
    lightBefore = light;
    if (!read(y + 1)) return declined();
    if (y > 1 && same.Equal(y + 1, 4)) {
      // The window holds the same rows as row y - 1's.
      rowClass[y] = rowClass[y - 1];
      bitsOf[y] = bitsOf[y - 1];
      dark += rowDark;
      light += rowLight;
      continue;
    }
    const BitRowRing &top = ring[(y - 1) % 3], &mid = ring[y % 3], &bottom = ring[(y + 1) % 3];
    if ((top.all0 && mid.all0 && bottom.all0) || (top.all1 && mid.all1 && bottom.all1)) {
      const uint8_t c = classOf(top.all0 ? g.lo : g.hi);
      rowClass[y] = c;
      dark += (c & 1) * long{width};
      light += (c >> 1) * long{width};
      continue;
    }
    uint64_t *darkBits = darkRow(y), *lightBits = lightRow(y);
    const uint8_t classLo = classOf(g.lo), classHi = classOf(g.hi);
    // The "rank at least" words of a word of lo alone and of hi alone.
    static constexpr uint64_t kAll = ~uint64_t{0};
    static constexpr uint64_t kLoWords[8] = {kAll, 0, 0, 0, 0, 0, 0, 0};
    static constexpr uint64_t kHiWords[8] = {kAll, kAll, kAll, kAll, kAll, kAll, 0, 0};
    auto wordsOf = [](const BitRowRing &row, int j) {
      const int kind = row.kind[j];
      return kind == 2 ? row.atLeast[j] : (kind == 0 ? kLoWords : kHiWords);
    };
    for (int j = 0; j < words; ++j) {
      const uint64_t mask = WidthMask(width - 64 * j);
      const int kinds = top.kind[j] | mid.kind[j] << 2 | bottom.kind[j] << 4;
      if (kinds == 0 || kinds == 0x15) {
        const uint8_t one = kinds == 0 ? classLo : classHi;
        darkBits[j] = (one & 1) ? mask : 0;
        lightBits[j] = (one & 2) ? mask : 0;
        continue;
      }
      const uint64_t *at0 = wordsOf(top, j), *at1 = wordsOf(mid, j), *at2 = wordsOf(bottom, j);
      uint64_t d = 0, l = 0;
      for (int k = 0; k < g.darkCount; ++k) {
        const TwoGreyClasses::Corner c = g.darkCorners[k];
        d |= ~(at0[c.top] | at1[c.mid] | at2[c.bottom]);
      }
      for (int k = 0; k < g.lightCount; ++k) {
        const TwoGreyClasses::Corner c = g.lightCorners[k];
        l |= at0[c.top] & at1[c.mid] & at2[c.bottom];
      }
      darkBits[j] = d & mask;
      lightBits[j] = l & mask;
    }
    // The edge columns, with the kernel cut and renormalised horizontally.
    const uint64_t *rows[3] = {top.bits + 1, mid.bits + 1, bottom.bits + 1};
    auto edge = [&](int x, int inner) {
      int k = 0;
      for (int r = 0; r < 3; ++r)
        k |= static_cast<int>((rows[r][x / 64] >> (x % 64) & 1) << (2 * r)) |
             static_cast<int>((rows[r][inner / 64] >> (inner % 64) & 1) << (2 * r + 1));
      const uint8_t c = g.known ? g.edgeClass[k] : classLo;
      const uint64_t bit = uint64_t{1} << (x % 64);
      darkBits[x / 64] = (darkBits[x / 64] & ~bit) | ((c & 1) ? bit : 0);
      lightBits[x / 64] = (lightBits[x / 64] & ~bit) | ((c & 2) ? bit : 0);
    };
    edge(0, 1);
    edge(width - 1, width - 2);
    for (int j = 0; j < words; ++j) {
      dark += CountWord(darkBits[j]);
      light += CountWord(lightBits[j]);
    }
  }
  // The border rows, with the kernel cut and renormalised vertically.
  std::vector<int32_t> sums(width);
  std::vector<uint8_t> near(2 * static_cast<size_t>(kTracePitch)), classes(width);
  const int weights = g.k1 + g.k0;
  for (const int y : {0, height - 1}) {
    const int other = y == 0 ? 1 : height - 2;
    for (int k = 0; k < 2; ++k)
      BlurRangeBytes(t, horizontal, &three, rows[k == 0 ? y : other], sums.data(),
                     near.data() + k * kTracePitch, width, 0, width);
    // The class of the sum divided by the weights, rounded down (a mean of bytes), is the sum's
    // against the bounds times the weights.
    for (int x = 0; x < width; ++x) {
      const int sum = g.k1 * near[x] + g.k0 * near[kTracePitch + x];
      classes[x] =
          static_cast<uint8_t>((sum < th * weights ? 1 : 0) | (sum >= (u + 1) * weights ? 2 : 0));
    }
    PackRow(classes.data(), width, darkRow(y), lightRow(y), dark, light);
  }
  return WordRoad::kDone;
}

// Where no page decides (PageOf), the automatic polarity takes the fewer pixels as ink. Where the
// ink so chosen covers the whole
// border and no border pixel belongs to the other side, it is what the image lies on (a margin or
// background reaching every edge): tracing it would draw the image's edge as a rectangle, so the
// polarity turns. Only where the ink is traced by its outline (o_outline), along which both
// polarities draw the same lines but at that edge; thinning the ink itself is left as it was.
// classAt(x, y) gives the class bits (1 dark, 2 light); inkBit is the ink's.
template <class ClassAt>
bool BorderIsInkOnly(const LCvtCtx &ctx, int width, int height, int inkBit, ClassAt classAt) {
  if (!ctx.o_outline_en || ctx.o_outline == 0) return false;
  auto inkOnly = [&](int x, int y) { return (classAt(x, y) & 3) == inkBit; };
  for (int x = 0; x < width; ++x)
    if (!inkOnly(x, 0) || !inkOnly(x, height - 1)) return false;
  for (int y = 1; y < height - 1; ++y)
    if (!inkOnly(0, y) || !inkOnly(width - 1, y)) return false;
  return true;
}

}  // namespace

void LTraceBitmap::NoteBorderGreys() {
  borderGreysKnown = true;
  if (fileBorderKnown) {
    std::copy(std::begin(fileBorderGreys), std::end(fileBorderGreys), borderGreys);
    std::copy(std::begin(fileBorderSides), std::end(fileBorderSides), borderSides);
    return;
  }
  std::fill(std::begin(borderGreys), std::end(borderGreys), 0);
  std::fill(std::begin(borderSides), std::end(borderSides), -1);
  // The picture lies in columns and rows 1 to size - 2 (the plane's own border repeats it).
  const int last = width - 2, bottom = height - 2;
  if (last < 1 || bottom < 1) return;
  for (const int y : {1, bottom}) {
    const uint8_t *row = PixelRow(y);
    for (int x = 1; x <= last; ++x) ++borderGreys[row[x]];
    if (bottom == 1) break;
  }
  for (int y = 2; y < bottom; ++y) {
    const uint8_t *row = PixelRow(y);
    ++borderGreys[row[1]];
    if (last > 1) ++borderGreys[row[last]];
  }
  // Top, bottom, left, right: the side's grey where it has one.
  auto side = [&](int x0, int y0, int dx, int dy, int count) -> int16_t {
    const int grey = PixelRow(y0)[x0];
    for (int i = 1; i < count; ++i)
      if (PixelRow(y0 + i * dy)[x0 + i * dx] != grey) return -1;
    return static_cast<int16_t>(grey);
  };
  borderSides[0] = side(1, 1, 1, 0, last);
  borderSides[1] = side(1, bottom, 1, 0, last);
  borderSides[2] = side(1, 1, 0, 1, bottom);
  borderSides[3] = side(last, 1, 0, 1, bottom);
}

bool LTraceBitmap::PaperAlongASide() const {
  if (borderPaper < 0) return false;
  for (const int16_t grey : borderSides)
    if (grey == borderPaper) return true;
  return false;
}

void LTraceBitmap::GaussFilter(LCvtCtx &ctx, double sigma) {
  listed = Listed::kNone;
  PixelsChange();
  DropZeroRecord();
  // The border's greys before the blur, for the threshold's page.
  NoteBorderGreys();
  if (sigma <= 0) {
    PixelsToLevels();
    return;
  }
  MakeGaussKernel(sigma);
  const TrimmedKernel t = Trim(gaussKernel, gaussSize, gaussSum);
  PassFns fns;
  Pick<1>(t.size, fns);
  const HorizontalFn horizontal = fns.horizontal;
  const VerticalFn vertical = fns.vertical;
  const int half = t.half;
  // Horizontal pass, row by row through a buffer back into the pixels.
  std::vector<int32_t> buffer(width);
  int32_t *sums = buffer.data();
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    uint8_t *src = pixels + y * kTracePitch;
    BlurRow(t, horizontal, src, sums, width);
    for (int x = 0; x < width; ++x) src[x] = ToByte(sums[x]);
  }
  // Vertical pass.
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    int32_t *dst = levels + y * kTracePitch;
    if (y >= half && y < height - half) {
      vertical(t.taps, pixels + (y - half) * kTracePitch, dst, width);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      auto at = [this, x](int r) { return static_cast<int>(pixels[r * kTracePitch + x]); };
      dst[x] = EdgeMean(t, at, y, height);
    }
  }
}

bool LTraceBitmap::BlurThreshold(LCvtCtx &ctx, double sigma, int thresh, bool invert,
                                 bool autoInvert) {
  listed = Listed::kNone;
  // The pixel plane's runs of equal rows, as the load found them (else compared here).
  const int32_t *const loadedRuns = LoadedRowRuns();
  // The pixel rows as they read: where the load wrote only the first row of each run of equal
  // rows, that row for every row of the run.
  std::vector<const uint8_t *> rowPointers(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rowPointers[static_cast<size_t>(y)] = PixelRow(y);
  const uint8_t *const *const rows = rowPointers.data();
  int th = thresh < 0 ? 0 : (thresh > 255 ? 255 : thresh);
  int u = 255 - th;
  // The page's ink (see PageOf), with the bounds it may move.
  int pageInk = 0;
  if (autoInvert) {
    NoteBorderGreys();
    const LTracePage page = PageOf(borderGreys, borderPaper, paperPixels, PaperAlongASide(), th,
                                   [&](int lo, int hi, LPageBeyond &counts) {
                                     int64_t b = 0, a = 0;
                                     for (int y = 1; y <= height - 2; ++y) {
                                       // A row the load left to its run counts as the row it
                                       // repeats.
                                       if (y > 1 && rows[y] == rows[y - 1]) {
                                         counts.below += b, counts.above += a;
                                         continue;
                                       }
                                       b = a = 0;
                                       int least = counts.darkest, most = counts.brightest;
                                       for (int x = 1; x <= width - 2; ++x) {
                                         const int g = rows[y][x];
                                         b += g<lo, a += g> hi;
                                         least = std::min(least, g), most = std::max(most, g);
                                       }
                                       counts.below += b, counts.above += a;
                                       counts.darkest = least, counts.brightest = most;
                                     }
                                   });
    thresholdPage = page;
    pageInk = page.ink;
    th = page.darkBelow;
    u = page.lightAbove;
  }
  auto classOf = [&](int level) {
    return static_cast<uint8_t>((level < th ? 1 : 0) | (level > u ? 2 : 0));
  };
  // The threshold's class of every blurred level goes into two planes of bits (dark, light),
  // counted on the way for the polarity; the pixel plane keeps its grey (nobody reads it after
  // this step).
  long dark = 0, light = 0;
  std::vector<uint64_t> &bits = work.classBits;
  bits.resize(static_cast<size_t>(height) * 2 * kClassWords);
  auto darkRow = [&](int y) { return bits.data() + static_cast<size_t>(y) * 2 * kClassWords; };
  auto lightRow = [&](int y) { return darkRow(y) + kClassWords; };
  std::vector<uint8_t> classes(width);
  auto pack = [&](int y) { PackRow(classes.data(), width, darkRow(y), lightRow(y), dark, light); };
  // The class of every element of a row, or -1 when they may differ.
  std::vector<int16_t> rowClass(height, -1);
  // The row whose bit rows hold each row's classes: its own, or for a row that takes the classes
  // of the row above, that row's.
  std::vector<int32_t> bitsOf(height);
  for (int y = 0; y < height; ++y) bitsOf[y] = y;
  WordRoad road = WordRoad::kDeclined;
  if (sigma > 0 && blurClassesByWords && width >= 3 && height >= 3) {
    MakeGaussKernel(sigma);
    const TrimmedKernel t = Trim(gaussKernel, gaussSize, gaussSum);
    PassFns fns;
    Pick<1>(t.size, fns);
    // A first row of three greys declines the road at its first read, leaving every value as it
    // stands here: it is not set up.
    if (t.size == 3 && t.taps.k[0] == t.taps.k[2] && t.taps.k[1] >= 2 * t.taps.k[0] &&
        int64_t{gaussSum} * 255 < (int64_t{1} << 20) && !HoldsThirdGrey(rows[0], width)) {
      const ThreeTaps three(t.taps);
      road = ClassesOfTwoGreys(ctx, rows, width, height, t, fns.horizontal, three, gaussSum, th, u,
                               bits, rowClass, bitsOf, dark, light, loadedRuns);
      if (road == WordRoad::kAborted) return false;
    }
  }
  if (road == WordRoad::kDone) {
    // The classes are made.
  } else if (sigma > 0) {
    // Every output row is made as soon as the rows of its window are read (into a ring of rows
    // blurred horizontally).
    MakeGaussKernel(sigma);
    const TrimmedKernel t = Trim(gaussKernel, gaussSize, gaussSum);
    PassFns fns;
    Pick<1>(t.size, fns);
    const int half = t.half, size = t.size;
    // Below 2^20 the reciprocal divides exactly, and the sums can be compared instead.
    const bool compareSums = int64_t{gaussSum} * 255 < (int64_t{1} << 20);
    std::vector<int32_t> buffer(width);
    // Row r of the horizontal pass lives in slot r % size of the ring.
    std::vector<uint8_t> ring(static_cast<size_t>(size) * kTracePitch);
    const RingSlots slotOf(size);
    const uint8_t *window[11];
    const ClassBounds bounds(th, u);
    // A row of one value blurs to itself; a window of such rows of one value gives a row of
    // its class (ringValue: the slot's value, or -1).
    int ringValue[11];
    // The same holds for sixty-four columns (a chunk) of a row whose reach holds one value
    // (chunkValue); with sums compared, a slot's chunk is blurred only when an output row's
    // window over it holds more than one value (chunkBlurred).
    const int chunks = (width + 63) / 64;
    // Set whole: the windows' test reads the chunks in groups of eight.
    int16_t chunkValue[11][kClassWords] = {};
    bool chunkBlurred[11][kClassWords];
    // Where the windows' range failed to decide a chunk it mostly fails on the next rows too
    // (their windows share rows): after f failures in a row the test is passed over for the
    // chunk's next f - 1 rows (at most 7), which are blurred as the failures are.
    int8_t rangeFailures[kClassWords] = {}, rangeSkips[kClassWords] = {};
    // What the windows' range made of each chunk on rangeRow, the last row whose chunks were
    // decided one by one: kRangeDecided (its words are in that row's bits), kRangeFailed, or 0
    // (not tried). The range is each column's least and greatest grey over the window's rows. A
    // window whose rows are all among those of a window the range decided is decided alike (its
    // least is no less, its greatest no greater: every pixel stays clear of the bounds on the same
    // side), and a window of the very same rows fails where that one failed. On a stretched
    // picture two of the three rows made from their windows at each change of rows are such.
    constexpr int8_t kRangeDecided = 1, kRangeFailed = 2;
    int8_t rangeKnown[kClassWords] = {};
    int rangeRow = -1;
    const BlurWords words = BlurWordsFor(blurWords);
    // The rows' classes of a chunk by AVX-512 where the kernel's sums allow.
    const bool threeWide =
        words == BlurWords::kAvx512 && ThreeRowsFit(t, th * gaussSum, (u + 1) * gaussSum);
    (void)threeWide;
    // The rows blurred by AVX-512 likewise, for the kernels ThreeTaps takes.
    const bool threeTapsWide = words == BlurWords::kAvx512 && size == 3 && compareSums;
    (void)threeTapsWide;
    const ThreeTaps three(t.taps);
    const ThreeRowClasses threeRows(t.taps, th * gaussSum, (u + 1) * gaussSum);
    int blurred = 0;  // rows read so far
    RowRuns same(rows, width, height, loadedRuns);
    // A slot's chunk is blurred once (blurChunk): the test stays in line at every call, as most
    // chunks a window asks for are blurred already; the blurring itself is called.
    auto blurChunkAnew = [&](int r, int slot, int c) {
      chunkBlurred[slot][c] = true;
      const int from = 64 * c, to = std::min(width, 64 * c + 64);
      // A row equal to the row above, which is still in the ring and blurred there, blurs to the
      // same bytes.
      const int above = slotOf(r + size - 1);
      if (r > 0 && r - 1 >= blurred - size && above != slot && same.Equal(r, 2) &&
          chunkBlurred[above][c]) {
        std::memcpy(ring.data() + slot * kTracePitch + from,
                    ring.data() + above * kTracePitch + from, static_cast<size_t>(to - from));
        return;
      }
#ifdef VZ_BLUR_WIDE
      if (threeTapsWide && from >= 1 && from + 64 <= width - 1) {
        ThreeTapsAvx512(t.taps, rows[r] + from, ring.data() + slot * kTracePitch + from);
        return;
      }
#endif
      BlurRangeBytes(t, fns.horizontal, size == 3 ? &three : nullptr, rows[r], buffer.data(),
                     ring.data() + slot * kTracePitch, width, from, to);
    };
    auto blurChunk = [&](int r, int slot, int c) {
      if (!chunkBlurred[slot][c]) blurChunkAnew(r, slot, c);
    };
    long darkBefore = 0, lightBefore = 0;  // the counts before the last row
    for (int y = 0; y < height; ++y) {
      if (ctx.abortFlag) return false;
      const long rowDark = dark - darkBefore, rowLight = light - lightBefore;
      darkBefore = dark;
      lightBefore = light;
      const int need = std::min(height, y + half + 1);
      for (; blurred < need; ++blurred) {
        // The slot holds row blurred - size: equal to this one, it stays as it is.
        const int run = same.Next(blurred);
        if (run > size) continue;
        const int slotIndex = slotOf(blurred);
        uint8_t *__restrict slot = ring.data() + slotIndex * kTracePitch;
        const uint8_t *src = rows[blurred];
        ringValue[slotIndex] = -1;
        if (compareSums && run >= 2) {
          // Equal to the row above, which was read into the slot before this one: its values,
          // without reading the row (its chunks are blurred when asked, from that slot's bytes).
          const int above = slotOf(blurred - 1);
          const int v = ringValue[above];
          ringValue[slotIndex] = v;
          if (v >= 0) std::memset(slot, v, width);
          for (int c = 0; c < chunks; ++c) {
            chunkBlurred[slotIndex][c] = v >= 0;
            chunkValue[slotIndex][c] = chunkValue[above][c];
          }
          continue;
        }
        if (compareSums) {
          const int v = UniformValue(src, width);
          ringValue[slotIndex] = v;
          if (v >= 0) std::memset(slot, v, width);
          for (int c = 0; c < chunks; ++c) {
            chunkBlurred[slotIndex][c] = v >= 0;
            chunkValue[slotIndex][c] =
                static_cast<int16_t>(v >= 0 ? v
                                            : RangeValue(src, std::max(0, 64 * c - half),
                                                         std::min(width, 64 * c + 64 + half)));
          }
          continue;
        }
        BlurRow(t, fns.horizontal, rows[blurred], buffer.data(), width);
        const int32_t *__restrict sums = buffer.data();
        for (int x = 0; x < width; ++x) slot[x] = ToByte(sums[x]);
      }
      auto rowOf = [&](int r) { return ring.data() + slotOf(r) * kTracePitch; };
      if (y > half && y < height - half && same.Equal(y + half, size + 1)) {
        // The window holds the same rows as row y - 1's (an inner row too).
        rowClass[y] = rowClass[y - 1];
        bitsOf[y] = bitsOf[y - 1];
        dark += rowDark;
        light += rowLight;
        continue;
      }
      if (y >= half && y < height - half) {
        int v = ringValue[slotOf(y - half)];
        for (int k = 1; k < size && v >= 0; ++k)
          if (ringValue[slotOf(y - half + k)] != v) v = -1;
        if (v >= 0) {
          const uint8_t c = classOf(v);
          rowClass[y] = c;
          dark += (c & 1) * long{width};
          light += (c >> 1) * long{width};
          continue;
        }
        for (int k = 0; k < size; ++k) window[k] = rowOf(y - half + k);
        if (compareSums) {
          uint64_t *darkBits = darkRow(y), *lightBits = lightRow(y);
          int slots[11];
          for (int k = 0; k < size; ++k) slots[k] = slotOf(y - half + k);
          const uint32_t oneValue = ChunksOfOneValue(chunkValue, slots, size, chunks);
          // The window holds row y - 1's rows less its top row, with row y + half: among that
          // window's rows when row y + half equals the row above it (in both windows), the very
          // same rows when the top row also equals the row below it.
          const bool rangeAmong = rangeRow == y - 1 && same.Equal(y + half, 2);
          const bool rangeSame = rangeAmong && same.Equal(y - half, 2);
          rangeRow = y;
          const uint64_t *const darkAbove = rangeAmong ? darkRow(y - 1) : nullptr;
          const uint64_t *const lightAbove = rangeAmong ? lightRow(y - 1) : nullptr;
          for (int c = 0; c < chunks; ++c) {
            const int count = std::min(64, width - 64 * c);
            int8_t known = rangeAmong ? rangeKnown[c] : int8_t{0};
            if (known == kRangeFailed && !rangeSame) known = 0;  // fewer rows may be decided
            rangeKnown[c] = 0;
            if (oneValue >> c & 1) {
              const int cv = chunkValue[slots[0]][c];
              const uint8_t cls = classOf(cv);
              const uint64_t mask = WidthMask(count);
              darkBits[c] = (cls & 1) ? mask : 0;
              lightBits[c] = (cls & 2) ? mask : 0;
              dark += (cls & 1) * count;
              light += (cls >> 1) * count;
              continue;
            }
            if (rangeSkips[c] > 0) {
              --rangeSkips[c];
            } else if (known == kRangeDecided) {
              // Decided on row y - 1 by a range this one lies within: that row's words, counted
              // again.
              darkBits[c] = darkAbove[c];
              lightBits[c] = lightAbove[c];
              dark += CountBits(darkBits[c]);
              light += CountBits(lightBits[c]);
              rangeFailures[c] = 0;
              rangeKnown[c] = kRangeDecided;
              continue;
            } else if (known != kRangeFailed &&
                       ChunkByWindowRange(words, rows + (y - half), width, half, 64 * c, count, th,
                                          u, darkBits[c], lightBits[c], dark, light)) {
              rangeFailures[c] = 0;
              rangeKnown[c] = kRangeDecided;
              continue;
            } else {
              rangeFailures[c] = static_cast<int8_t>(std::min(8, rangeFailures[c] + 1));
              rangeSkips[c] = static_cast<int8_t>(rangeFailures[c] - 1);
              rangeKnown[c] = kRangeFailed;
            }
            for (int k = 0; k < size; ++k) blurChunk(y - half + k, slots[k], c);
#ifdef VZ_BLUR_WIDE
            if (threeWide && count == 64) {
              ThreeRowsAvx512(window[0] + 64 * c, window[1] + 64 * c, window[2] + 64 * c,
                              t.taps.k[0], t.taps.k[1], th * gaussSum, (u + 1) * gaussSum,
                              darkBits[c], lightBits[c], dark, light);
              continue;
            }
#endif
            VerticalClassChunk(t.taps, fns.verticalClass, size == 3 ? &threeRows : nullptr, window,
                               size, 64 * c, count, th * gaussSum, (u + 1) * gaussSum, bounds,
                               darkBits[c], lightBits[c], dark, light);
          }
          continue;
        }
        fns.verticalRows(t.taps, window, buffer.data(), width);
        for (int x = 0; x < width; ++x) classes[x] = classOf(ToByte(buffer[x]));
      } else {
        // The kernel is cut at the image's top or bottom alike in every column: its taps inside
        // and their weight are the row's. The level is the sum divided by that weight, rounded
        // down (a mean of bytes), so its class is the sum's against the bounds times the weight.
        const uint8_t *cut[11];
        int32_t taps[11];
        int inside = 0, weights = 0;
        for (int k = 0; k < size; ++k) {
          const int r = y - half + k;
          if (r < 0 || r >= height) continue;
          cut[inside] = rowOf(r);
          taps[inside++] = t.taps.k[k];
          weights += t.taps.k[k];
        }
        const int top = std::max(0, y - half);
        if (compareSums && weights > 0 && same.Equal(need - 1, need - top)) {
          // The rows inside are equal (a border row beside the row it repeats): each column's
          // sum is the weight times its one blurred byte, whose class it has; a chunk of one
          // value over its reach blurs to that value and is not blurred here.
          const int slot = slotOf(top);
          const uint8_t *blurredRow = rowOf(top);
          for (int c = 0; c < chunks; ++c) {
            const int from = 64 * c, count = std::min(64, width - from);
            const int cv = chunkValue[slot][c];
            if (cv >= 0) {
              std::memset(classes.data() + from, classOf(cv), static_cast<size_t>(count));
              continue;
            }
            blurChunk(top, slot, c);
            for (int x = from; x < from + count; ++x) classes[x] = classOf(blurredRow[x]);
          }
          pack(y);
          continue;
        }
        if (compareSums) {
          for (int r = top; r < need; ++r)
            for (int c = 0; c < chunks; ++c) blurChunk(r, slotOf(r), c);
        }
        if (weights > 0) {
          // The width in hand: the stores below could otherwise alias it, and it is read again
          // at every element.
          const int w = width;
          int32_t *__restrict sums = buffer.data();
          for (int x = 0; x < w; ++x) sums[x] = taps[0] * cut[0][x];
          for (int j = 1; j < inside; ++j) {
            const uint8_t *row = cut[j];
            const int32_t k = taps[j];
            for (int x = 0; x < w; ++x) sums[x] += k * row[x];
          }
          const int32_t darkBelow = th * weights, lightFrom = (u + 1) * weights;
          for (int x = 0; x < w; ++x)
            classes[x] = static_cast<uint8_t>((sums[x] < darkBelow ? 1 : 0) |
                                              (sums[x] >= lightFrom ? 2 : 0));
        } else {
          for (int x = 0; x < width; ++x) {
            auto at = [&](int r) { return static_cast<int>(rowOf(r)[x]); };
            classes[x] = classOf(ToByte(EdgeMean(t, at, y, height)));
          }
        }
      }
      pack(y);
    }
  } else {
    for (int y = 0; y < height; ++y) {
      const uint8_t *row = rows[y];
      for (int x = 0; x < width; ++x) classes[x] = classOf(row[x]);
      pack(y);
    }
  }
  if (autoInvert && pageInk != 0) {
    invert = pageInk == 1;
  } else if (autoInvert) {
    invert = dark < light;
    const bool turn = BorderIsInkOnly(ctx, width, height, invert ? 1 : 2, [&](int x, int y) {
      if (rowClass[y] >= 0) return static_cast<int>(rowClass[y]);
      const int word = x / 64, shift = x % 64;
      return static_cast<int>((darkRow(bitsOf[y])[word] >> shift & 1) |
                              (lightRow(bitsOf[y])[word] >> shift & 1) << 1);
    });
    if (turn) invert = !invert;
  }
  const int bit = invert ? 1 : 2;
  // A level plane left 0 by the last trace over at least this size takes the ink alone: its
  // runs and the border (the rest stays 0).
  const ZeroRecord known = std::exchange(zeroLoaded, ZeroRecord{});
  zeroKept = zeroLeft = ZeroRecord{};
  const bool sparse = width <= known.width && height <= known.height;
  zeroSpan = sparse ? known : ZeroRecord{width, height};
  // The inner ink's runs are listed on the way for the speck step; their levels are left to the
  // step that settles which of them stay ink (the inner levels are 0 meanwhile).
  // So is the border's ink, listed apart.
  std::vector<LTraceRun> &runs = work.runs;
  runs.clear();
  std::vector<int32_t> &borderInk = work.borderInk;
  borderInk.clear();
  size_t runsAbove = 0;  // the first run of the row above
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return false;
    int32_t *row = levels + y * kTracePitch;
    const int32_t rowAt = y * kTracePitch;
    const bool border = y < 1 || y > height - 2;
    if (!sparse) std::fill(row, row + width, 0);
    if (rowClass[y] >= 0) {
      if (!(rowClass[y] & bit)) continue;
      if (border) {
        for (int x = 0; x < width; ++x) borderInk.push_back(rowAt + x);
        continue;
      }
      borderInk.push_back(rowAt);
      borderInk.push_back(rowAt + width - 1);
      runs.push_back(LTraceRun{y, 1, width - 2});
      continue;
    }
    const uint64_t *ink = bit == 1 ? darkRow(bitsOf[y]) : lightRow(bitsOf[y]);
    auto at = [ink](int x) { return (ink[x / 64] >> (x % 64) & 1) != 0; };
    if (border) {
      // Word by word, in order (no bit past the width is read).
      for (int j = 0; 64 * j < width; ++j)
        for (uint64_t w = ink[j] & WidthMask(width - 64 * j); w != 0; w &= w - 1)
          borderInk.push_back(rowAt + 64 * j + std::countr_zero(w));
      continue;
    }
    const size_t first = runs.size();
    if (y > 1 && bitsOf[y] == bitsOf[y - 1] && rowClass[y - 1] < 0) {
      // The row above (an inner row too) read the same bits: its runs, on this row.
      for (size_t k = runsAbove; k < first; ++k)
        runs.push_back(LTraceRun{y, runs[k].x0, runs[k].x1});
    } else {
      RunsFromBits(ink, width, y, runs);
    }
    runsAbove = first;
    const bool left = at(0), right = at(width - 1);
    if (left) borderInk.push_back(rowAt);
    if (right) borderInk.push_back(rowAt + width - 1);
    // The inner rows below that read the same bits take these runs and border pixels in one go
    // (the abort is looked at once for them all).
    const size_t count = runs.size() - first;
    int below = y + 1;
    while (below < height - 1 && bitsOf[below] == bitsOf[y] && rowClass[below] < 0) ++below;
    if (below == y + 1) continue;
    if (!sparse)
      for (int r = y + 1; r < below; ++r)
        std::fill(levels + r * kTracePitch, levels + r * kTracePitch + width, 0);
    for (int r = y + 1; r < below; ++r) {
      const int32_t at0 = r * kTracePitch;
      for (size_t k = first; k < first + count; ++k)
        runs.push_back(LTraceRun{r, runs[k].x0, runs[k].x1});
      if (left) borderInk.push_back(at0);
      if (right) borderInk.push_back(at0 + width - 1);
    }
    runsAbove = runs.size() - count;
    y = below - 1;
  }
  listed = Listed::kInkRuns;
  levelsUnwritten = true;
  return true;
}

void LTraceBitmap::Threshold(LCvtCtx &ctx, int thresh, bool invert, bool autoInvert) {
  listed = Listed::kNone;
  DropZeroRecord();
  int t = thresh < 0 ? 0 : (thresh > 255 ? 255 : thresh);
  int u = 255 - t;
  int pageInk = 0;
  if (autoInvert && std::exchange(borderGreysKnown, false)) {
    // The border's greys as GaussFilter found them before its blur; the pixels beyond the page
    // counted on the blurred levels.
    const LTracePage page = PageOf(borderGreys, borderPaper, paperPixels, PaperAlongASide(), t,
                                   [&](int lo, int hi, LPageBeyond &counts) {
                                     for (int y = 1; y <= height - 2; ++y) {
                                       const int32_t *row = levels + y * kTracePitch;
                                       for (int x = 1; x <= width - 2; ++x) {
                                         const int g = row[x];
                                         counts.below += g<lo, counts.above += g> hi;
                                         counts.darkest = std::min(counts.darkest, g);
                                         counts.brightest = std::max(counts.brightest, g);
                                       }
                                     }
                                   });
    thresholdPage = page;
    pageInk = page.ink;
    t = page.darkBelow;
    u = page.lightAbove;
  }
  if (autoInvert && pageInk != 0) {
    invert = pageInk == 1;
  } else if (autoInvert) {
    long dark = 0, light = 0;
    for (int y = 0; y < height; ++y) {
      const int32_t *row = levels + y * kTracePitch;
      for (int x = 0; x < width; ++x) {
        dark += row[x] < t;
        light += row[x] > u;
      }
    }
    invert = dark < light;
    const bool turn = BorderIsInkOnly(ctx, width, height, invert ? 1 : 2, [&](int x, int y) {
      const int32_t level = levels[y * kTracePitch + x];
      return (level < t ? 1 : 0) | (level > u ? 2 : 0);
    });
    if (turn) invert = !invert;
  }
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTracePitch;
    if (invert) {
      for (int x = 0; x < width; ++x) row[x] = row[x] < t ? 255 : 0;
    } else {
      for (int x = 0; x < width; ++x) row[x] = row[x] > u ? 255 : 0;
    }
  }
}

LTraceBitmap::ThinWords LTraceBitmap::BlurWordsRun(ThinWords asked) {
  return BlurWordsFor(asked);
}
