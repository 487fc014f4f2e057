// Overlap removal's preparation of the walk: the grids' box, the runs and every point's state.
#include "pipeline/removeoverlaps_internal.h"
#include "pipeline/workpages.h"

namespace removeoverlaps {

void OverlapRemover::PercentileRange(double *v, int count, double *from, double *to) noexcept {
  const int lo = count / 100, hi = count - 1 - count / 100;
  std::nth_element(v, v + lo, v + count);
  *from = v[lo];
  std::nth_element(v, v + hi, v + count);
  *to = v[hi];
}

// The lit points' x and y from the 1st to the 99th percentile, widened by half that span on each
// side, within the picture's bounds. A few points far out (as in a damaged file) would otherwise
// stretch the 512 cells of an axis so wide that the whole drawing shares a handful of them. What
// lies outside the box falls in its edge cells, where the queries find it all the same: which
// neighbours a point is given, and their order, do not depend on the box.
bool OverlapRemover::FindGridBox(int threads) noexcept {
  boxOrNull_ = nullptr;
  AMem<double> block;
  double *xs = AllocWork(block, 2 * int64_t{n_});
  if (!xs) return false;
  double *ys = xs + n_;
  // Nearly every point is lit: both halves are written almost whole.
  MakeWorkPages(xs, 2 * int64_t{n_});
  // The bounds for the grids' layout are read in the same walk (InitCells would read them again):
  // those of LPic::GetBounds over the lit points, the points the box is found from, in its
  // order and comparisons, so that they come out the same to the bit.
  // Whether the paths' ids never decrease along the picture is read in the same walk too (its
  // field shares the place's line): the touch search and the walk ask it. So is whether every
  // lit point's colour lies in 0..255, which lets the touch search pack it into three bytes.
  LPicBoundsTaker taken;
  int count = 0;
  bool inOrder = true, narrow = true;
  for (int i = 0; i < n_; ++i) {
    inOrder = inOrder && (i == 0 || p_[i].pathId >= p_[i - 1].pathId);
    const bool lit = i < n_ - 1 && !p_[i].blank, litIn = i > 0 && !p_[i - 1].blank;
    if (!lit && !litIn) continue;
    const LPicPoint &q = p_[i];
    taken.Add(q);
    narrow = narrow && (static_cast<uint32_t>(q.color.r) | static_cast<uint32_t>(q.color.g) |
                        static_cast<uint32_t>(q.color.b)) <= 0xFF;
    if (std::isfinite(q.x) && std::isfinite(q.y)) {
      xs[count] = q.x;
      ys[count++] = q.y;
    }
  }
  bounds_ = GridBoundsOf(taken);
  pathsInOrder_ = inOrder;
  colourNarrow_ = narrow;
  if (count < 100) return true;  // too few to leave any out
  const double x0 = bounds_.box.xmin, x1 = bounds_.box.xmax, y0 = bounds_.box.ymin,
               y1 = bounds_.box.ymax;
  double from[2], to[2];
  auto range = [&](int axis) {
    PercentileRange(axis == 0 ? xs : ys, count, &from[axis], &to[axis]);
  };
  if (threads > 1) {
    RunParts(2, range);
  } else {
    range(0);
    range(1);
  }
  box_.xmin = std::max(x0, from[0] - 0.5 * (to[0] - from[0]));
  box_.xmax = std::min(x1, to[0] + 0.5 * (to[0] - from[0]));
  box_.ymin = std::max(y0, from[1] - 0.5 * (to[1] - from[1]));
  box_.ymax = std::min(y1, to[1] + 0.5 * (to[1] - from[1]));
  bounds_.box = box_;
  boxOrNull_ = &box_;
  return true;
}

void OverlapRemover::LinkRuns() noexcept {
  pic_.ResetContourCache(ctx_);
  for (int f = 0; f < n_;) {
    pic_.FindContour(f);
    const LPicContourCache run = pic_.contourCache;
    LinkRun(f, run.last, run.closed != 0);
    f = run.last + 1;
  }
}

void OverlapRemover::LinkRun(int f, int l, bool closed) noexcept {
  for (int i = f; i <= l; ++i) {
    p_[i].runPrev = i > f ? i - 1 : -1;
    p_[i].runNext = i < l ? i + 1 : -1;
    runLast_[i] = l;
  }
  if (closed && l > f) {
    p_[l].runNext = f;
    p_[f].runPrev = l;
  }
}

void OverlapRemover::PreparePoint(int i) noexcept {
  const bool lit = i < n_ - 1 && !p_[i].blank, litIn = i > 0 && !p_[i - 1].blank;
  p_[i].drawn = lit || litIn;
  state_[i] = p_[i].drawn ? kDrawnState : 0;
  p_[i].owner = -1;
  if (!match_.ignoreColor && p_[i].blank && i > 0 && !(p_[i - 1].moveFlags & kPicMoveGradient)) {
    p_[i].color = p_[i - 1].color;
  }
  Rekey(i);
}

// A run begins after a dark move (FindContour's runs): a share's first run is one that begins
// with a lit point, whose colour is its own, so that the colours passed on along dark moves pass
// within a share, in order, as on one thread. Each share's runs are found as FindContour finds
// them (it keeps one run in the picture, so the threads do not ask it): a run ends at its first
// dark move or at the last point, and is closed where its ends lie within the contours'
// tolerance, measured as FindContour measures. The picture's run is then the one LinkRuns leaves.
bool OverlapRemover::PrepareInParts(int threads) noexcept {
  threads = std::clamp(threads, 1, PointCells::kMostThreads);
  pic_.ResetContourCache(ctx_);
  const double tolSq = pic_.contourCache.toleranceSq;
  int start[PointCells::kMostThreads + 1];
  start[threads] = n_;
  for (int t = threads - 1; t >= 0; --t) {
    int i = static_cast<int>(int64_t{n_} * t / threads);
    while (i < start[t + 1] && i > 0 && !(p_[i - 1].blank && !p_[i].blank)) ++i;
    start[t] = t == 0 ? 0 : std::min(i, start[t + 1]);
  }
  auto part = [&](int t) {
    for (int f = start[t]; f < start[t + 1];) {
      int l = f;
      while (l < n_ - 1 && p_[l].blank == 0) ++l;
      const LPicPoint &a = p_[l], &b = p_[f];
      const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
      LinkRun(f, l, l > f && dx * dx + dy * dy + dz * dz <= tolSq);
      for (int i = f; i <= l; ++i) PreparePoint(i);
      f = l + 1;
    }
  };
  RunParts(threads, part);
  pic_.FindContour(n_ - 1);
  return true;
}

}  // namespace removeoverlaps
