// Overlap removal, the splitting part: segments that cross are split at the crossing, so that
// the removal can treat each side on its own.
#include <algorithm>
#include <cstring>

#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"
#include "pipeline/segmentgrid.h"

bool InsertSplitPoints(LPic &picture, SplitRecord *splits, int count, double tolerance,
                       int *inserted) noexcept {
  *inserted = 0;
  if (count == 0) return true;
  std::sort(splits, splits + count, [](const SplitRecord &a, const SplitRecord &b) {
    if (a.segment != b.segment) return a.segment < b.segment;
    if (a.t != b.t) return a.t < b.t;
    return a.other < b.other;
  });
  const int n = picture.pointCount;
  const LPicPoint *p = picture.pointData;
  const double tolSq = tolerance * tolerance;
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(int64_t{n} + count);
  int s = 0;
  for (int i = 0; i < n; ++i) {
    if (!w.Add(p[i])) return false;
    for (; s < count && splits[s].segment == i; ++s) {
      LPicPoint q;
      picture.InterpolatePoint(&q, i, splits[s].t);
      if (PointDistanceSquared(q, p[i]) <= tolSq) continue;
      if (i + 1 < n && PointDistanceSquared(q, p[i + 1]) <= tolSq) continue;
      if (!w.Add(q)) return false;
      ++*inserted;
    }
  }
  ReplacePicture(picture, out);
  return true;
}

void MergeRepeatLimits(LPicPoint &a, LPicPoint &b) noexcept {
  const int32_t field = kRepeatLimitMask;
  const int32_t lo = std::max((a.attributes >> kPicAttrMinRepeatShift) & field,
                              (b.attributes >> kPicAttrMinRepeatShift) & field);
  const int32_t hi = std::max((a.attributes >> kPicAttrMaxRepeatShift) & field,
                              (b.attributes >> kPicAttrMaxRepeatShift) & field);
  const int32_t clear = ~((field << kPicAttrMinRepeatShift) | (field << kPicAttrMaxRepeatShift));
  const int32_t bits = (lo << kPicAttrMinRepeatShift) | (hi << kPicAttrMaxRepeatShift);
  a.attributes = (a.attributes & clear) | bits;
  b.attributes = (b.attributes & clear) | bits;
}

OverlapMatch::OverlapMatch(const LCvtCtx &c) noexcept
    : checkGroup(c.o_check_grp && c.o_overlap_check_grp),
      ignoreColor(c.o_overlap_ignore_color),
      colorTolSq(c.o_overlap_color_tol * c.o_overlap_color_tol),
      hiddenLine(c.o_hidden_line),
      hiddenOverlap(c.o_hidden_overlap),
      favorStroked(c.o_color_favor_stroked) {}

OverlapMatch::Result OverlapMatch::Compare(const LPicPoint &lhs,
                                           const LPicPoint &rhs) const noexcept {
  const bool lFill = lhs.pathFlags & kPathFillEdge, rFill = rhs.pathFlags & kPathFillEdge;
  const bool lOnly = lhs.pathFlags & kPathFillOnly, rOnly = rhs.pathFlags & kPathFillOnly;
  const bool lStroke = lhs.pathFlags & kPathStroked, rStroke = rhs.pathFlags & kPathStroked;
  if (hiddenLine) {
    if (rhs.pathId < lhs.pathId) {
      if (hiddenOverlap && lFill && !rOnly) return {true, +1, rFill};
      if (lOnly || rOnly) return {false, 0, false};
    } else if (rhs.pathId > lhs.pathId) {
      if (hiddenOverlap && rFill) {
        if (lOnly) return {false, 0, false};
        return {true, -1, lFill};
      }
      if (lOnly || rOnly) return {false, 0, false};
    } else {
      if (lOnly || rOnly) return {false, 0, false};
      if (favorStroked) {
        if (lStroke != rStroke) return lStroke ? Result{true, +1, rFill} : Result{true, -1, lFill};
      } else if (lFill != rFill) {
        return {true, lFill ? +1 : -1, false};
      }
    }
  }
  const bool groupOk = !checkGroup || lhs.group == rhs.group ||
                       ((lhs.moveFlags & rhs.moveFlags) & kGroupEquivalenceBits) != 0;
  const bool colourOk = ignoreColor || lhs.color.IsNear(rhs.color, colorTolSq);
  return {groupOk && colourOk, 0, false};
}

namespace {

// A segment crossed more than kOverlapTangleCrossings times per o_overlap_close of its length
// (and that many at least) lies in a tangle: splitting it at every crossing adds points by the
// square of the segments there (a scribble of 1,000 points in a 0.01 box made 557,000) and tells
// no overlap apart, so it keeps none of its splits. False when memory runs out.
bool DropTangleCrossings(const LPic &picture, double close, SplitList &splits) noexcept {
  const int count = splits.Count();
  if (count <= kOverlapTangleCrossings || !(close > 0.0)) return true;
  const LPicPoint *p = picture.pointData;
  AMem<int32_t> block;
  int32_t *crossings = AllocWork(block, picture.pointCount);
  if (!crossings) return false;
  std::fill(crossings, crossings + picture.pointCount, 0);
  SplitRecord *r = splits.Data();
  for (int k = 0; k < count; ++k) ++crossings[r[k].segment];
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    const int s = r[k].segment;
    const double room = kOverlapTangleCrossings * (1.0 + PointDistance(p[s], p[s + 1]) / close);
    if (crossings[s] <= room) r[kept++] = r[k];
  }
  splits.Truncate(kept);
  return true;
}

}  // namespace

bool SplitUpOverlaps(LPic &picture, LCvtCtx &context, int *inserted) noexcept {
  if (inserted) *inserted = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  const double same = context.o_overlap_same, sameSq = same * same;
  const OverlapMatch match(context);
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid || !grid->BuildFromSegments(picture, same)) return false;
  const LPicPoint *p = picture.pointData;
  const LSegmentGridEntry *e = grid->entries.Data();
  SplitList splits;
  for (int cx = 0; cx < grid->nx; ++cx) {
    for (int cy = 0; cy < grid->ny; ++cy) {
      for (int a = grid->cells[cx * kGridMaxCells + cy]; a >= 0; a = e[a].next) {
        if (context.abortFlag.load(std::memory_order_relaxed)) return false;
        const int h = e[a].index;
        for (int b = e[a].next; b >= 0; b = e[b].next) {
          const int j = e[b].index;
          if (h == j || h + 1 >= n || j + 1 >= n || !match.Compare(p[h], p[j]).compatible) continue;
          if (PointDistanceSquared(p[h], p[j + 1]) <= sameSq ||
              PointDistanceSquared(p[h + 1], p[j]) <= sameSq ||
              PointDistanceSquared(p[h + 1], p[j + 1]) <= sameSq) {
            continue;
          }
          double s = 0, t = 0;
          LPicVector c{};
          if (!IntersectSegments(p[h], p[h + 1], p[j], p[j + 1], &s, &t, &c, -1.0)) continue;
          if (s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0) continue;
          const LPicPoint cp(c.x, c.y, c.z, LPicColor());
          auto farFromEnds = [&](int seg) {
            return PointDistanceSquared(cp, p[seg]) > sameSq &&
                   PointDistanceSquared(cp, p[seg + 1]) > sameSq;
          };
          if (farFromEnds(h) && !splits.Add({h, j, s})) return false;
          if (farFromEnds(j) && !splits.Add({j, h, t})) return false;
        }
      }
    }
  }
  if (!DropTangleCrossings(picture, context.o_overlap_close, splits)) return false;
  int count = 0;
  if (!InsertSplitPoints(picture, splits.Data(), splits.Count(), same, &count)) return false;
  if (inserted) *inserted = count;
  return true;
}
