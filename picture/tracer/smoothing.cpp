// Gaussian smoothing and the threshold that makes the ink image.
#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "picture/tracer/tracebitmap.h"

// Builds an odd number of integer weights, at most 11, scaled by 256 and cut down. Sigma must be
// above 0. For sigma 1 there are 7 taps, 1 13 61 102 61 13 1; their sum is 252, not 256, so the
// filter has to divide by gaussSum to keep the brightness.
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

void LTraceBitmap::GaussFilter(LCvtCtx &ctx, double sigma) {
  if (sigma <= 0) {
    PixelsToLevels();
    return;
  }
  MakeGaussKernel(sigma);
  // Inside the image every tap counts, so the divisor is the kernel's sum: a multiplication by
  // its reciprocal, exact for every sum the taps can make (below 2^20), replaces the division.
  const uint64_t reciprocal = (uint64_t{1} << 40) / static_cast<uint64_t>(gaussSum) + 1;
  // The reciprocal is rounded up so that exact multiples do not fall one short: with sum 252, a
  // flat area of 200 gives 50400, which would come out as 199 if it were rounded down.
  auto divide = [reciprocal](int sum) {
    return static_cast<int32_t>((static_cast<uint64_t>(sum) * reciprocal) >> 40);
  };
  const int half = gaussHalf;
  // Horizontal pass: pixels into levels, the kernel cut and renormalised at the sides.
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    const uint8_t *src = pixels + y * kTraceMaxSize;
    int32_t *dst = levels + y * kTraceMaxSize;
    for (int x = 0; x < width; ++x) {
      // In an image narrower than the kernel no x passes this test, and every pixel takes the
      // renormalised way below.
      if (x >= half && x < width - half) {
        int sum = 0;
        for (int k = 0; k < gaussSize; ++k) sum += gaussKernel[k] * src[x - half + k];
        dst[x] = divide(sum);
        continue;
      }
      // Only taps inside the row count. At x = 0 with sigma 1 the weights are 102 + 61 + 13 + 1 =
      // 177, so a flat row keeps its level up to the edge.
      int sum = 0, weights = 0;
      for (int k = 0; k < gaussSize; ++k) {
        const int c = x - gaussHalf + k;
        if (c < 0 || c >= width) continue;
        sum += gaussKernel[k] * src[c];
        weights += gaussKernel[k];
      }
      dst[x] = weights != 0 ? sum / weights : 0;
    }
  }
  // The vertical pass reads pixels while it overwrites levels, so the horizontal result must be in
  // pixels first.
  LevelsToPixels();
  // Vertical pass.
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    int32_t *dst = levels + y * kTraceMaxSize;
    if (y >= half && y < height - half) {
      const uint8_t *top = pixels + (y - half) * kTraceMaxSize;
      for (int x = 0; x < width; ++x) {
        int sum = 0;
        for (int k = 0; k < gaussSize; ++k) sum += gaussKernel[k] * top[k * kTraceMaxSize + x];
        dst[x] = divide(sum);
      }
      continue;
    }
    for (int x = 0; x < width; ++x) {
      int sum = 0, weights = 0;
      for (int k = 0; k < gaussSize; ++k) {
        const int r = y - gaussHalf + k;
        if (r < 0 || r >= height) continue;
        sum += gaussKernel[k] * pixels[r * kTraceMaxSize + x];
        weights += gaussKernel[k];
      }
      dst[x] = weights != 0 ? sum / weights : 0;
    }
  }
}

// Makes levels 255 for ink and 0 for the rest: light pixels are ink, or dark ones when inverted.
// With thresh 100, dark is below 100 and light above 155; what lies between is never ink.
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
    // The rarer side becomes the ink, whatever the caller passed in invert; a tie takes the light
    // side.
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
