// The chamfer distance map and the outline step.
#include <algorithm>

#include "picture/engine/lcvtctx.h"
#include "tracer/spanfill.h"
#include "tracer/tracebitmap.h"

namespace {
constexpr int32_t kOrtho = 256;
constexpr int32_t kDiag = 362;
constexpr int32_t kFar = 8388352;  // 32767 x 256
}  // namespace

void LTraceBitmap::DistanceMap(LCvtCtx &ctx, int reach, int outsideReach) {
  // The ink pixels, listed in raster order: only they change while the inside is measured, so
  // sweeping the list repeats the sweeps over the picture exactly.
  work.list.clear();
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return;
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x) {
      if (row[x] < kTraceInkLevel) {
        row[x] = 0;
      } else {
        row[x] = kFar;
        work.list.push_back(y * kTraceMaxSize + x);
      }
    }
  }
  SetLevelsBorder(0);
  const bool bounded = reach <= 8388607;
  const int64_t bound = int64_t{reach} * 256;
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t n = 0; n < work.list.size(); ++n) {
      if (n % 4096 == 0 && ctx.abortFlag) return;
      int32_t *p = levels + work.list[n];
      const int32_t v = *p;
      int32_t g = v;
      const int32_t *up = p - kTraceMaxSize, *down = p + kTraceMaxSize;
      g = std::min(g, up[-1] + kDiag);
      g = std::min(g, up[0] + kOrtho);
      g = std::min(g, up[1] + kDiag);
      g = std::min(g, p[-1] + kOrtho);
      g = std::min(g, p[1] + kOrtho);
      g = std::min(g, down[-1] + kDiag);
      g = std::min(g, down[0] + kOrtho);
      g = std::min(g, down[1] + kDiag);
      if (g < v) {
        *p = g;
        if (!bounded || g < bound) changed = true;
      }
    }
  }
  if (outsideReach >= 0) {
    // Everything but the listed pixels is 0.
    for (const int32_t i : work.list) levels[i] /= 256;
    return;
  }
  // The outside, measured as negative distances.
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 0; x < width; ++x)
      if (row[x] <= 0) row[x] = -kFar;
  }
  const bool unbounded = outsideReach < -8388608;
  const int64_t outBound = int64_t{outsideReach} * 256;
  changed = true;
  while (changed) {
    changed = false;
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return;
      int32_t *p = levels + y * kTraceMaxSize;
      for (int x = 1; x < width - 1; ++x) {
        const int32_t v = p[x];
        if (v > 0) continue;
        int32_t g = v;
        const int32_t *up = p - kTraceMaxSize, *down = p + kTraceMaxSize;
        g = std::max(g, up[x - 1] - kDiag);
        g = std::max(g, up[x] - kOrtho);
        g = std::max(g, up[x + 1] - kDiag);
        g = std::max(g, p[x - 1] - kOrtho);
        g = std::max(g, p[x + 1] - kOrtho);
        g = std::max(g, down[x - 1] - kDiag);
        g = std::max(g, down[x] - kOrtho);
        g = std::max(g, down[x + 1] - kDiag);
        if (g > v) {
          p[x] = g;
          if (unbounded || g > outBound) changed = true;
        }
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 0; x < width; ++x) row[x] /= 256;
  }
}

void LTraceBitmap::EraseInterior(LCvtCtx &ctx, int x, int y) {
  const LSpanFillBounds bounds{0, width - 1, 0, height - 1};
  (void)SpanFill(
      ctx.abortFlag, x, y, false, -1, bounds, [&](int px, int py) { return Level(px, py) > 1; },
      [&](int px, int py) { Level(px, py) = 0; });
}

int LTraceBitmap::Outline(LCvtCtx &ctx, int n) {
  DistanceMap(ctx, n, 0);
  if (ctx.abortFlag) return 0;
  // Only the listed pixels (the ink) hold levels above 0; erasing only clears.
  int count = 0;
  for (size_t k = 0; k < work.list.size(); ++k) {
    if (k % 4096 == 0 && ctx.abortFlag) return 0;
    const int32_t i = work.list[k];
    if (levels[i] > n) {
      EraseInterior(ctx, i % kTraceMaxSize, i / kTraceMaxSize);
      ++count;
    }
  }
  for (const int32_t i : work.list) levels[i] = levels[i] != 0 ? 255 : 0;
  return count;
}
