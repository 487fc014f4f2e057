// Gaussian smoothing and the threshold that makes the ink image.
#include <emmintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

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
    dst[x] = local.Divide(Taps(local.k, top + x, kTraceMaxSize, std::make_index_sequence<S>()));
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

// BlurRow straight into bytes, for a kernel whose sums divide exactly (below 2^20). Where the
// whole window of sixteen pixels holds the same value in every column, every sum is that value
// times the kernel's sum and the mean is the value itself: those blocks are copied (paper and
// solid ink are most of a drawing).
void BlurRowBytes(const TrimmedKernel &t, HorizontalFn horizontal, const uint8_t *src,
                  int32_t *sums, uint8_t *out, int width) {
  auto at = [src](int c) { return static_cast<int>(src[c]); };
  const int half = t.half;
  const int from = std::min(half, width), to = std::max(from, width - half);
  for (int x = 0; x < from; ++x) out[x] = ToByte(EdgeMean(t, at, x, width));
  auto block = [&](int x) {
    const __m128i c = Load128(src + x);
    __m128i same = _mm_cmpeq_epi8(c, c);
    for (int k = 1; k <= half; ++k)
      same = _mm_and_si128(same, _mm_and_si128(_mm_cmpeq_epi8(Load128(src + x - k), c),
                                               _mm_cmpeq_epi8(Load128(src + x + k), c)));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      Store128(out + x, c);
      return;
    }
    horizontal(t.taps, src, sums, x, x + 16);
    for (int k = x; k < x + 16; ++k) out[k] = ToByte(sums[k]);
  };
  int x = from;
  // With three taps, sixty-four columns are tested at once first (most of a drawing passes).
  for (; half == 1 && x + 64 <= to; x += 64) {
    __m128i diff = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
      const __m128i c = Load128(src + x + k);
      diff = _mm_or_si128(diff, _mm_or_si128(_mm_xor_si128(Load128(src + x + k - 1), c),
                                             _mm_xor_si128(Load128(src + x + k + 1), c)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF) {
      std::memcpy(out + x, src + x, 64);
      continue;
    }
    for (int k = 0; k < 64; k += 16) block(x + k);
  }
  for (; x + 16 <= to; x += 16) block(x);
  horizontal(t.taps, src, sums, x, to);
  for (; x < to; ++x) out[x] = ToByte(sums[x]);
  for (x = to; x < width; ++x) out[x] = ToByte(EdgeMean(t, at, x, width));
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

// The vertical pass to classes (VerticalClassInner) over the window's rows: where all rows hold
// the same sixteen bytes, each column's sum is its value times the kernel's sum, whose class is
// the class of the value.
void VerticalClassBlocks(const GaussTaps &taps, VerticalClassFn verticalClass,
                         const uint8_t *const *rows, int size, uint8_t *dst, int width,
                         int darkBelow, int lightFrom, const ClassBounds &bounds) {
  const uint8_t *shifted[11];
  // Held in locals: the stores to dst could otherwise be taken to change them.
  const uint8_t *const r0 = rows[0], *const r1 = rows[size > 1 ? 1 : 0],
                       *const r2 = rows[size > 2 ? 2 : 0];
  auto block = [&](int x) {
    const __m128i c = Load128(r0 + x);
    __m128i same;
    if (size == 3) {
      same = _mm_and_si128(_mm_cmpeq_epi8(Load128(r1 + x), c), _mm_cmpeq_epi8(Load128(r2 + x), c));
    } else {
      same = _mm_cmpeq_epi8(c, c);
      for (int k = 1; k < size; ++k)
        same = _mm_and_si128(same, _mm_cmpeq_epi8(Load128(rows[k] + x), c));
    }
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      Store128(dst + x, bounds.Of(c));
      return;
    }
    for (int k = 0; k < size; ++k) shifted[k] = rows[k] + x;
    verticalClass(taps, shifted, dst + x, 16, darkBelow, lightFrom);
  };
  int x = 0;
  // With three rows, sixty-four columns are tested at once first.
  for (; size == 3 && x + 64 <= width; x += 64) {
    __m128i diff = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
      const __m128i c = Load128(r0 + x + k);
      diff = _mm_or_si128(diff, _mm_or_si128(_mm_xor_si128(Load128(r1 + x + k), c),
                                             _mm_xor_si128(Load128(r2 + x + k), c)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF) {
      for (int k = 0; k < 64; k += 16) Store128(dst + x + k, bounds.Of(Load128(r0 + x + k)));
      continue;
    }
    for (int k = 0; k < 64; k += 16) block(x + k);
  }
  for (; x + 16 <= width; x += 16) block(x);
  if (x < width) {
    for (int k = 0; k < size; ++k) shifted[k] = rows[k] + x;
    verticalClass(taps, shifted, dst + x, width - x, darkBelow, lightFrom);
  }
}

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

// The classes of a row counted: those with bit 0 (dark) and those with bit 1 (light).
void CountClasses(const uint8_t *row, int width, long &dark, long &light) {
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  __m128i d = zero, l = zero;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i v = Load128(row + x);
    d = _mm_add_epi64(d, _mm_sad_epu8(_mm_and_si128(v, one), zero));
    l = _mm_add_epi64(l, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(v, 1), one), zero));
  }
  long dd = _mm_cvtsi128_si32(d) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(d, d));
  long ll = _mm_cvtsi128_si32(l) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(l, l));
  for (; x < width; ++x) {
    dd += row[x] & 1;
    ll += row[x] >> 1;
  }
  dark += dd;
  light += ll;
}

// One inner row of classes to levels (255 where the class has the ink's bit, else 0), with its
// inner ink's runs appended in order. Sixteen classes at a time: a block without ink is written
// as zeros and skipped by the run search. Without Store only the runs are listed (the caller
// writes the levels of a row known to be 0).
template <bool Store>
void WriteLevelsAndRuns(const uint8_t *src, int32_t *row, int width, int y, uint8_t bit,
                        std::vector<LTraceRun> &runs) {
  const __m128i bits = _mm_set1_epi8(static_cast<char>(bit));
  const __m128i zero = _mm_setzero_si128();
  const int last = width - 2;
  int open = -1;  // the first column of the run being listed, or -1
  auto close = [&](int end) {
    if (open >= 0) runs.push_back(LTraceRun{y, open, end});
    open = -1;
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    if (!Store && (x & 63) == 0 && x + 64 <= width) {
      // Sixty-four columns of paper outside a run, or of ink inside one, change nothing.
      __m128i any = _mm_setzero_si128(), all = _mm_cmpeq_epi8(any, any);
      for (int k = 0; k < 64; k += 16) {
        const __m128i v = _mm_and_si128(Load128(src + x + k), bits);
        any = _mm_or_si128(any, v);
        all = _mm_and_si128(all, v);
      }
      const __m128i test = open < 0 ? any : _mm_xor_si128(all, bits);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(test, _mm_setzero_si128())) == 0xFFFF) {
        x += 48;
        continue;
      }
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
    const __m128i ink = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
    const int mask = _mm_movemask_epi8(ink);
    if constexpr (Store) {
      const __m128i lo = _mm_unpacklo_epi8(ink, zero), hi = _mm_unpackhi_epi8(ink, zero);
      auto *out = reinterpret_cast<__m128i *>(row + x);
      _mm_storeu_si128(out, _mm_unpacklo_epi16(lo, zero));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
    }
    if (mask == 0xFFFF && open >= 0) continue;
    if (mask == 0 && open < 0) continue;
    // The border columns count as paper here; a run still open at the right border is closed
    // at the last inner column, as at the end of the row.
    int inner = mask;
    if (x == 0) inner &= ~1;
    if (x + 15 > last) inner &= (1 << (last + 1 - x)) - 1;
    // Every change between neighbouring columns (and from the column before the block) opens
    // or closes a run.
    for (int edges = (inner ^ ((inner << 1) | (open >= 0 ? 1 : 0))) & 0xFFFF; edges != 0;
         edges &= edges - 1) {
      const int k = __builtin_ctz(static_cast<unsigned>(edges));
      if (inner >> k & 1)
        open = x + k;
      else
        close(x + k - 1);
    }
  }
  for (; x < width; ++x) {
    const bool on = src[x] & bit;
    if constexpr (Store) row[x] = on ? 255 : 0;
    if (x < 1 || x > last) continue;
    if (on) {
      if (open < 0) open = x;
    } else {
      close(x - 1);
    }
  }
  close(last);
}

}  // namespace

void LTraceBitmap::GaussFilter(LCvtCtx &ctx, double sigma) {
  listed = Listed::kNone;
  DropZeroRecord();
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
    uint8_t *src = pixels + y * kTraceMaxSize;
    BlurRow(t, horizontal, src, sums, width);
    for (int x = 0; x < width; ++x) src[x] = ToByte(sums[x]);
  }
  // Vertical pass.
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    int32_t *dst = levels + y * kTraceMaxSize;
    if (y >= half && y < height - half) {
      vertical(t.taps, pixels + (y - half) * kTraceMaxSize, dst, width);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      auto at = [this, x](int r) { return static_cast<int>(pixels[r * kTraceMaxSize + x]); };
      dst[x] = EdgeMean(t, at, y, height);
    }
  }
}

bool LTraceBitmap::BlurThreshold(LCvtCtx &ctx, double sigma, int thresh, bool invert,
                                 bool autoInvert) {
  listed = Listed::kNone;
  const int th = thresh < 0 ? 0 : (thresh > 255 ? 255 : thresh);
  const int u = 255 - th;
  auto classOf = [&](int level) {
    return static_cast<uint8_t>((level < th ? 1 : 0) | (level > u ? 2 : 0));
  };
  // The pixel plane receives the threshold's class of every blurred level (nobody reads its
  // grey after this step), counted on the way for the polarity.
  long dark = 0, light = 0;
  auto count = [&](const uint8_t *row) { CountClasses(row, width, dark, light); };
  // The class of every element of a row, or -1 when they may differ.
  std::vector<int16_t> rowClass(height, -1);
  if (sigma > 0) {
    // Every output row is made as soon as the rows of its window are blurred horizontally (into
    // a ring of rows), and each source row is read before its output row is written.
    MakeGaussKernel(sigma);
    const TrimmedKernel t = Trim(gaussKernel, gaussSize, gaussSum);
    PassFns fns;
    Pick<1>(t.size, fns);
    const int half = t.half, size = t.size;
    // Below 2^20 the reciprocal divides exactly, and the sums can be compared instead.
    const bool compareSums = int64_t{gaussSum} * 255 < (int64_t{1} << 20);
    std::vector<int32_t> buffer(width);
    // Row r of the horizontal pass lives in slot r % size of the ring.
    std::vector<uint8_t> ring(static_cast<size_t>(size) * kTraceMaxSize);
    const uint8_t *window[11];
    const ClassBounds bounds(th, u);
    // A row of one value blurs to itself; a window of such rows of one value gives a row of
    // its class (ringValue: the slot's value, or -1).
    int ringValue[11];
    int blurred = 0;  // rows blurred so far
    for (int y = 0; y < height; ++y) {
      if (ctx.abortFlag) return false;
      const int need = std::min(height, y + half + 1);
      for (; blurred < need; ++blurred) {
        uint8_t *__restrict slot = ring.data() + (blurred % size) * kTraceMaxSize;
        const uint8_t *src = pixels + blurred * kTraceMaxSize;
        ringValue[blurred % size] = -1;
        if (compareSums) {
          const int v = UniformValue(src, width);
          ringValue[blurred % size] = v;
          if (v >= 0)
            std::memset(slot, v, width);
          else
            BlurRowBytes(t, fns.horizontal, src, buffer.data(), slot, width);
          continue;
        }
        BlurRow(t, fns.horizontal, pixels + blurred * kTraceMaxSize, buffer.data(), width);
        const int32_t *__restrict sums = buffer.data();
        for (int x = 0; x < width; ++x) slot[x] = ToByte(sums[x]);
      }
      auto rowOf = [&](int r) { return ring.data() + (r % size) * kTraceMaxSize; };
      uint8_t *dst = pixels + y * kTraceMaxSize;
      if (y >= half && y < height - half) {
        int v = ringValue[(y - half) % size];
        for (int k = 1; k < size && v >= 0; ++k)
          if (ringValue[(y - half + k) % size] != v) v = -1;
        if (v >= 0) {
          const uint8_t c = classOf(v);
          std::memset(dst, c, width);
          rowClass[y] = c;
          dark += (c & 1) * long{width};
          light += (c >> 1) * long{width};
          continue;
        }
        for (int k = 0; k < size; ++k) window[k] = rowOf(y - half + k);
        if (compareSums) {
          VerticalClassBlocks(t.taps, fns.verticalClass, window, size, dst, width, th * gaussSum,
                              (u + 1) * gaussSum, bounds);
        } else {
          fns.verticalRows(t.taps, window, buffer.data(), width);
          for (int x = 0; x < width; ++x) dst[x] = classOf(ToByte(buffer[x]));
        }
      } else {
        for (int x = 0; x < width; ++x) {
          auto at = [&](int r) { return static_cast<int>(rowOf(r)[x]); };
          dst[x] = classOf(ToByte(EdgeMean(t, at, y, height)));
        }
      }
      if (autoInvert) count(dst);
    }
  } else {
    for (int y = 0; y < height; ++y) {
      uint8_t *row = pixels + y * kTraceMaxSize;
      for (int x = 0; x < width; ++x) row[x] = classOf(row[x]);
      if (autoInvert) count(row);
    }
  }
  if (autoInvert) invert = dark < light;
  const uint8_t bit = invert ? 1 : 2;
  // A level plane left 0 by the last trace over at least this size takes the ink alone: its
  // runs and the border (the rest stays 0).
  const ZeroRecord known = std::exchange(zeroLoaded, ZeroRecord{});
  zeroKept = zeroLeft = ZeroRecord{};
  const bool sparse = width <= known.width && height <= known.height;
  zeroSpan = sparse ? known : ZeroRecord{width, height};
  // The inner ink's runs are listed on the way for the speck step.
  std::vector<LTraceRun> &runs = work.runs;
  runs.clear();
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return false;
    const uint8_t *src = pixels + y * kTraceMaxSize;
    int32_t *row = levels + y * kTraceMaxSize;
    if (y < 1 || y > height - 2) {
      for (int x = 0; x < width; ++x) row[x] = (src[x] & bit) ? 255 : 0;
      continue;
    }
    if (rowClass[y] >= 0) {
      const int32_t level = (rowClass[y] & bit) ? 255 : 0;
      if (!sparse || level != 0) std::fill(row, row + width, level);
      if (level != 0) runs.push_back(LTraceRun{y, 1, width - 2});
      continue;
    }
    if (!sparse) {
      WriteLevelsAndRuns<true>(src, row, width, y, bit, runs);
      continue;
    }
    const size_t first = runs.size();
    WriteLevelsAndRuns<false>(src, row, width, y, bit, runs);
    row[0] = (src[0] & bit) ? 255 : 0;
    row[width - 1] = (src[width - 1] & bit) ? 255 : 0;
    for (size_t k = first; k < runs.size(); ++k)
      std::fill(row + runs[k].x0, row + runs[k].x1 + 1, 255);
  }
  listed = Listed::kInkRuns;
  return true;
}

void LTraceBitmap::Threshold(LCvtCtx &, int thresh, bool invert, bool autoInvert) {
  listed = Listed::kNone;
  DropZeroRecord();
  const int t = thresh < 0 ? 0 : (thresh > 255 ? 255 : thresh);
  const int u = 255 - t;
  if (autoInvert) {
    long dark = 0, light = 0;
    for (int y = 0; y < height; ++y) {
      const int32_t *row = levels + y * kTraceMaxSize;
      for (int x = 0; x < width; ++x) {
        dark += row[x] < t;
        light += row[x] > u;
      }
    }
    invert = dark < light;
  }
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    if (invert) {
      for (int x = 0; x < width; ++x) row[x] = row[x] < t ? 255 : 0;
    } else {
      for (int x = 0; x < width; ++x) row[x] = row[x] > u ? 255 : 0;
    }
  }
}
