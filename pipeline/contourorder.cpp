// Contour order steps that need no search: by group, rotated to the reference, sorted to the
// reference. A run is the stretch f..l of points joined by lit moves (l the first point at or
// after f whose move is dark, or the picture's last point).
#include <algorithm>

#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/picwriter.h"

namespace {

struct RunRecord {
  int32_t first;
  int32_t count;
  int32_t group;
};

int RunLast(const LPic &pic, int f) noexcept {
  const int n = pic.pointCount;
  int l = f;
  while (l < n - 1 && !pic.pointData[l].blank) ++l;
  return l;
}

int CountRuns(const LPic &pic) noexcept {
  int runs = 0;
  for (int f = 0; f < pic.pointCount; f = RunLast(pic, f) + 1) ++runs;
  return runs;
}

LPicPoint Reference(double x, double y, double z) noexcept {
  return LPicPoint(x, y, z, LPicColor());
}

}  // namespace

bool SortContoursByGroup(LPic &picture, LCvtCtx &context, int *changes) noexcept {
  if (changes) *changes = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  picture.ResetContourCache(context);
  const int runs = CountRuns(picture);
  AMem<RunRecord> block;
  RunRecord *rec = AllocWork(block, runs);
  if (!rec) return false;
  int h = 0;
  for (int f = 0; f < n;) {
    const int l = RunLast(picture, f);
    rec[h++] = {f, l - f + 1, picture.pointData[f].group};
    f = l + 1;
  }
  // Ascending by group, runs of one group in their old order: (group, first) is a total order.
  std::sort(rec, rec + h, [](const RunRecord &a, const RunRecord &b) {
    return a.group != b.group ? a.group < b.group : a.first < b.first;
  });
  LPic out;
  if (!out.SetSize(0, n)) return false;
  out.CopyAttributes(picture);
  int c = 0;
  for (int k = 0; k < h; ++k) {
    out.AppendPoints(picture.pointData + rec[k].first, rec[k].count);
    // A run that was last may now be followed by another: its last move is dark.
    if (out.pointCount > 0) out.pointData[out.pointCount - 1].blank = 1;
    if (k == 0 ? rec[k].group != -1 : rec[k].group != rec[k - 1].group) ++c;
  }
  if (out.pointCount != n) return false;
  ReplacePicture(picture, out);
  if (changes) *changes = c;
  return true;
}

bool ReshufflePicture(LPic &picture, LCvtCtx &context, int *first) noexcept {
  if (first) *first = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  const LPicPoint ref = Reference(context.o_reshuffle_pic_ref_x, context.o_reshuffle_pic_ref_y,
                                  context.o_reshuffle_pic_ref_z);
  picture.ResetContourCache(context);
  int r = 0;
  double best = 0.0;
  for (int f = 0; f < n; f = RunLast(picture, f) + 1) {
    const double d = PointDistanceSquared(ref, picture.pointData[f]);
    if (f == 0 || d < best) {
      best = d;
      r = f;
    }
  }
  if (r == 0) return true;
  // The old last point now comes before the old first one: its move must not be drawn.
  picture.pointData[n - 1].blank = 1;
  std::rotate(picture.pointData, picture.pointData + r, picture.pointData + n);
  picture.ResetContourCache(context);
  if (first) *first = r;
  return true;
}

bool SortToReference(LPic &picture, LCvtCtx &context) noexcept {
  const int n = picture.pointCount;
  if (n == 0) return true;
  const bool byGroup = context.o_check_grp && context.o_sort_to_ref_check_grp;
  const LPicPoint ref =
      Reference(context.o_sort_to_ref_x, context.o_sort_to_ref_y, context.o_sort_to_ref_z);
  picture.ResetContourCache(context);
  const int runs = CountRuns(picture);
  // Per run: its first point and the first of its points nearest the reference. Cutting a run
  // out leaves the others as they are, so the runs can be taken from the table in order.
  struct Run {
    int32_t first, last, nearest;
    double d;
    uint8_t done;
  };
  AMem<Run> block;
  Run *run = AllocWork(block, runs);
  AMem<int32_t> orderBlock;
  int32_t *order = AllocWork(orderBlock, runs);
  if (!run || !order) return false;
  int h = 0;
  for (int f = 0; f < n;) {
    const int l = RunLast(picture, f);
    Run r{f, l, f, PointDistanceSquared(ref, picture.pointData[f]), 0};
    for (int i = f + 1; i <= l; ++i) {
      const double d = PointDistanceSquared(ref, picture.pointData[i]);
      if (d < r.d) r = {f, l, i, d, 0};
    }
    order[h] = h;
    run[h++] = r;
    f = l + 1;
  }
  // Smallest distance first; on equal distances the point that comes first in the picture.
  std::sort(order, order + h, [run](int a, int b) {
    return run[a].d != run[b].d ? run[a].d < run[b].d : run[a].nearest < run[b].nearest;
  });
  LPic out;
  if (!out.SetSize(0, n)) return false;
  out.CopyAttributes(picture);
  const LPicPoint *p = picture.pointData;
  int next = 0;  // position in order of the nearest run not yet written
  bool locked = false;
  int lockedGroup = 0;
  for (int written = 0; written < h; ++written) {
    int pick = -1;
    if (locked) {
      // The point of the locked group nearest the reference, over the runs not yet written.
      double best = 0.0;
      int bestPoint = -1;
      for (int k = 0; k < h; ++k) {
        if (run[k].done) continue;
        for (int i = run[k].first; i <= run[k].last; ++i) {
          if (p[i].group != lockedGroup) continue;
          const double d = PointDistanceSquared(ref, p[i]);
          if (bestPoint < 0 || d < best) {
            best = d;
            bestPoint = i;
            pick = k;
          }
        }
      }
      if (pick < 0) locked = false;
    }
    if (pick < 0) {
      while (run[order[next]].done) ++next;
      pick = order[next];
    }
    run[pick].done = 1;
    out.AppendPoints(p + run[pick].first, run[pick].last - run[pick].first + 1);
    if (out.pointCount > 0) out.pointData[out.pointCount - 1].blank = 1;
    lockedGroup = p[run[pick].first].group;
    locked = byGroup;
  }
  if (out.pointCount != n) return false;
  ReplacePicture(picture, out);
  return true;
}
