// Gaussian smoothing and the threshold that makes the ink image.
#include <algorithm>
#include <cmath>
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

using HorizontalFn = void (*)(const GaussTaps &, const uint8_t *, int32_t *, int, int);
using VerticalFn = void (*)(const GaussTaps &, const uint8_t *, int32_t *, int);

template <int S>
void Pick(int size, HorizontalFn &h, VerticalFn &v) {
  if constexpr (S <= 11) {
    if (size == S) {
      h = HorizontalInner<S>;
      v = VerticalInner<S>;
      return;
    }
    Pick<S + 2>(size, h, v);
  }
}

}  // namespace

void LTraceBitmap::GaussFilter(LCvtCtx &ctx, double sigma) {
  if (sigma <= 0) {
    PixelsToLevels();
    return;
  }
  MakeGaussKernel(sigma);
  // Inside the image every tap counts, so the divisor is the kernel's sum: a multiplication by
  // its reciprocal, exact for every sum the taps can make (below 2^20), replaces the division.
  GaussTaps taps;
  for (int i = 0; i < 11; ++i) taps.k[i] = gaussKernel[i];
  taps.reciprocal = (uint64_t{1} << 40) / static_cast<uint64_t>(gaussSum) + 1;
  HorizontalFn horizontal = nullptr;
  VerticalFn vertical = nullptr;
  Pick<1>(gaussSize, horizontal, vertical);
  const int half = gaussHalf;
  const int size = gaussSize;
  // The kernel cut and renormalised at the sides.
  auto edge = [&](auto at, int pos, int limit) {
    int sum = 0, weights = 0;
    for (int k = 0; k < size; ++k) {
      const int c = pos - half + k;
      if (c < 0 || c >= limit) continue;
      sum += taps.k[k] * at(c);
      weights += taps.k[k];
    }
    return weights != 0 ? sum / weights : 0;
  };
  // Horizontal pass, row by row through a buffer back into the pixels (the sums are weighted
  // means of bytes, so they fit a byte as they are).
  std::vector<int32_t> buffer(width);
  int32_t *sums = buffer.data();
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    uint8_t *src = pixels + y * kTraceMaxSize;
    auto at = [src](int c) { return static_cast<int>(src[c]); };
    const int from = std::min(half, width), to = std::max(from, width - half);
    for (int x = 0; x < from; ++x) sums[x] = edge(at, x, width);
    horizontal(taps, src, sums, from, to);
    for (int x = to; x < width; ++x) sums[x] = edge(at, x, width);
    for (int x = 0; x < width; ++x)
      src[x] = static_cast<uint8_t>(sums[x] < 0 ? 0 : (sums[x] > 255 ? 255 : sums[x]));
  }
  // Vertical pass.
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    int32_t *dst = levels + y * kTraceMaxSize;
    if (y >= half && y < height - half) {
      vertical(taps, pixels + (y - half) * kTraceMaxSize, dst, width);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      auto at = [this, x](int r) { return static_cast<int>(pixels[r * kTraceMaxSize + x]); };
      dst[x] = edge(at, y, height);
    }
  }
}

void LTraceBitmap::Threshold(LCvtCtx &, int thresh, bool invert, bool autoInvert) {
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
