// Speck removal, hole filling and gap closing on the ink image.
#include <algorithm>

#include "picture/engine/lcvtctx.h"
#include "picture/tracer/spanfill.h"
#include "picture/tracer/tracebitmap.h"

int LTraceBitmap::FloodReplace(LCvtCtx &ctx, int x, int y, int mask, int value, bool diagonal) {
  const LSpanFillBounds bounds{1, width - 2, 1, height - 2};
  const int64_t n = SpanFill(
      ctx.abortFlag, x, y, diagonal, -1, bounds,
      [&](int px, int py) { return (Level(px, py) & mask) != 0; },
      [&](int px, int py) { Level(px, py) = value; });
  return static_cast<int>(n);
}

// Inner levels become flags: 1 background, 8 ink; the border 0.
void LTraceBitmap::FlagInk(LCvtCtx &ctx, bool &aborted) {
  aborted = false;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) {
      aborted = true;
      return;
    }
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x) row[x] = row[x] < kTraceInkLevel ? 1 : 8;
  }
  SetLevelsBorder(0);
}

// Marks the ink (flag 8) and background (flag 1) of the inner pixels, then turns every connected
// region of level `region` with at most n pixels into level `small`; larger regions are left at
// the transient level 2. False when the conversion was aborted on the way.
bool LTraceBitmap::ReplaceSmallRegions(LCvtCtx &ctx, int n, int region, int small, bool diagonal,
                                       int *count, int *total) {
  bool aborted;
  *count = *total = 0;
  FlagInk(ctx, aborted);
  if (aborted) return false;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return false;
    for (int x = 1; x < width - 1; ++x) {
      if (Level(x, y) != region) continue;
      const int e = FloodReplace(ctx, x, y, region, 2, diagonal);
      if (e <= n) {
        FloodReplace(ctx, x, y, 2, small, diagonal);
        ++*count;
        *total += e;
      }
    }
  }
  return true;
}

void LTraceBitmap::RemoveSpecks(LCvtCtx &ctx, int n, int *count, int *total) {
  if (!ReplaceSmallRegions(ctx, n, 8, 1, true, count, total)) return;
  for (int y = 1; y < height - 1; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x) row[x] = row[x] == 1 ? 0 : 255;
  }
}

void LTraceBitmap::FillHoles(LCvtCtx &ctx, int n, int *count, int *total) {
  if (!ReplaceSmallRegions(ctx, n, 1, 8, false, count, total)) return;
  for (int y = 1; y < height - 1; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x) row[x] = row[x] == 8 ? 255 : 0;
  }
}

int LTraceBitmap::FillGaps(LCvtCtx &ctx) {
  static constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  auto inner = [&](int x, int y) { return x >= 1 && x <= width - 2 && y >= 1 && y <= height - 2; };
  auto ink = [&](int x, int y) { return Level(x, y) >= kTraceInkLevel; };
  int set = 0;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return set;
    for (int x = 1; x < width - 1; ++x) {
      if (ink(x, y)) continue;
      // Most background pixels have fewer than two ink neighbours: a quick count first.
      const int32_t *p = levels + y * kTraceMaxSize + x;
      int near = 0;
      for (int k = 0; k < 8; ++k) near += p[kDy[k] * kTraceMaxSize + kDx[k]] >= kTraceInkLevel;
      if (near < 2) continue;
      int counter = 0;
      bool refused = false;
      for (int k = 0; k < 8 && !refused; ++k) {
        const int qx = x + kDx[k], qy = y + kDy[k];
        if (!inner(qx, qy) || !ink(qx, qy)) continue;
        int own = 0;
        for (int j = 0; j < 8 && own < 2; ++j) {
          const int rx = qx + kDx[j], ry = qy + kDy[j];
          if (inner(rx, ry) && ink(rx, ry)) ++own;
        }
        if (own >= 2)
          refused = true;
        else
          ++counter;
      }
      if (!refused && counter >= 2) {
        Level(x, y) = 255;
        ++set;
      }
    }
  }
  return set;
}
