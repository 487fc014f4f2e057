// The chamfer distance map and the outline step.
#include <algorithm>

#include "picture/engine/lcvtctx.h"
#include "picture/tracer/spanfill.h"
#include "picture/tracer/tracebitmap.h"

namespace {
// Distances are kept in 1/256 pixel: a side step costs 256, a diagonal one 362, about 256 times
// the square root of 2.
constexpr int32_t kOrtho = 256;
constexpr int32_t kDiag = 362;
constexpr int32_t kFar = 8388352;  // 32767 x 256
}  // namespace

// Sweeps the levels in place until they settle, which leaves ink with its distance from the
// background and, for a negative outsideReach, inner background with zero or a negative distance
// from the ink. An abort returns with the levels still unscaled, so callers must check abortFlag
// before reading them.
void LTraceBitmap::DistanceMap(LCvtCtx &ctx, int reach, int outsideReach) {
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return;
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x) row[x] = row[x] < kTraceInkLevel ? 0 : kFar;
  }
  // The zero border counts as background, so ink at the picture's edge is one step deep, and inner
  // pixels can read all eight neighbours unchecked.
  SetLevelsBorder(0);
  const bool bounded = reach <= 8388607;
  const int64_t bound = int64_t{reach} * 256;
  bool changed = true;
  while (changed) {
    changed = false;
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return;
      int32_t *p = levels + y * kTraceMaxSize;
      for (int x = 1; x < width - 1; ++x) {
        const int32_t v = p[x];
        if (v <= 0) continue;
        int32_t g = v;
        const int32_t *up = p - kTraceMaxSize, *down = p + kTraceMaxSize;
        g = std::min(g, up[x - 1] + kDiag);
        g = std::min(g, up[x] + kOrtho);
        g = std::min(g, up[x + 1] + kDiag);
        g = std::min(g, p[x - 1] + kOrtho);
        g = std::min(g, p[x + 1] + kOrtho);
        g = std::min(g, down[x - 1] + kDiag);
        g = std::min(g, down[x] + kOrtho);
        g = std::min(g, down[x + 1] + kDiag);
        if (g < v) {
          p[x] = g;
          // Only a value below the bound calls for another sweep. Distances less than one side
          // step past the bound still come out exact, because the neighbour they derive from lies
          // below it; deeper ones may stay too high.
          if (!bounded || g < bound) changed = true;
        }
      }
    }
  }
  if (outsideReach < 0) {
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
          // Beside ink of 256 a background pixel gets 256 - 256 = 0, and the one behind it -256.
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
  }
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    int32_t *row = levels + y * kTraceMaxSize;
    // The division cuts towards zero: 618 becomes 2, and -106 becomes 0.
    for (int x = 0; x < width; ++x) row[x] /= 256;
  }
}

void LTraceBitmap::EraseInterior(LCvtCtx &ctx, int x, int y) {
  const LSpanFillBounds bounds{0, width - 1, 0, height - 1};
  (void)SpanFill(
      ctx.abortFlag, x, y, false, -1, bounds, [&](int px, int py) { return Level(px, py) > 1; },
      [&](int px, int py) { Level(px, py) = 0; });
}

// Hollows out ink deeper than n and returns the number of regions erased. With n = 2, a bar 5 wide
// has levels 1 2 3 2 1: the 3 starts an erase of 2 3 2 and the edges stay. A bar 4 wide peaks at 2
// and stays solid.
int LTraceBitmap::Outline(LCvtCtx &ctx, int n) {
  DistanceMap(ctx, n, 0);
  if (ctx.abortFlag) return 0;
  int count = 0;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return 0;
    for (int x = 1; x < width - 1; ++x) {
      if (Level(x, y) > n) {
        EraseInterior(ctx, x, y);
        ++count;
      }
    }
  }
  for (int y = 1; y < height - 1; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x) row[x] = row[x] != 0 ? 255 : 0;
  }
  return count;
}
