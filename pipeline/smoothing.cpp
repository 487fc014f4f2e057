// Smoothing, subdivision and smart interpolation: the steps that change the density and shape of
// lit paths.
#include "pipeline/picsteps.h"

#include <atomic>
#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/picwriter.h"

namespace {

bool Aborted(const LCvtCtx &context) {
  return context.abortFlag.load(std::memory_order_relaxed);
}

// |delta| / resolution rounded half up, or 0 for a resolution that is not positive; capped.
int AxisSteps(double delta, double resolution) {
  if (!(resolution > 0.0)) return 0;
  const double k = std::floor(std::fabs(delta) / resolution + 0.5);
  return k >= kMaxPointsPerMove ? kMaxPointsPerMove : static_cast<int>(k);
}

}  // namespace

// Each lit move is cut into k equal parts, k being the larger of the x and y step counts; z adds
// none. A move 10 long in x at rx 3 gives floor(3.83) = 3 parts, so two points go in, 3.33 apart:
// rounding may leave the spacing above the resolution. A false return leaves the points as they
// were.
bool SubdivideToResolution(LPic &picture, const LCvtCtx &context, double rx, double ry,
                           int *inserted) noexcept {
  if (inserted) *inserted = 0;
  const int n = picture.pointCount;
  if (n == 0 || !(rx > 0.0 || ry > 0.0)) return true;
  // The points to come, counted first: a picture that would pass the cap fails at once.
  int64_t total = n;
  for (int i = 0; i + 1 < n; ++i) {
    const LPicPoint &p = picture.pointData[i], &next = picture.pointData[i + 1];
    if (p.blank) continue;
    const int kx = AxisSteps(next.x - p.x, rx), ky = AxisSteps(next.y - p.y, ry);
    const int k = kx > ky ? kx : ky;
    if (k >= 2) total += k - 1;
  }
  if (total > kMaxPicturePoints) {
    NotePointCapPassed(total);
    return false;
  }
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(total);
  int count = 0;
  LPicPoint q;
  for (int i = 0; i < n; ++i) {
    const LPicPoint &p = picture.pointData[i];
    w.Add(p);
    if (p.blank || i == n - 1) continue;
    const LPicPoint &next = picture.pointData[i + 1];
    const int kx = AxisSteps(next.x - p.x, rx), ky = AxisSteps(next.y - p.y, ry);
    const int k = kx > ky ? kx : ky;
    if (k < 2) continue;
    if (Aborted(context)) return false;
    for (int j = 1; j < k; ++j) {
      picture.InterpolatePoint(&q, i, static_cast<double>(j) / k);
      w.Add(q);
    }
    count += k - 1;
    if (w.Failed()) return false;
  }
  if (w.Failed()) return false;
  ReplacePicture(picture, out);
  picture.ResetContourCache(context);
  if (inserted) *inserted = count;
  return true;
}

// Each free point becomes half of itself plus a quarter of each neighbour. Points with a repeat
// count stay put, as do the ends of open contours. False, with nothing changed, when the copy
// cannot be allocated.
bool Smooth(LPic &picture, const LCvtCtx &context) noexcept {
  const int n = picture.pointCount;
  if (n == 0) return true;
  // Positions and normals from before the pass: [n] positions, then [n] normals.
  AMem<LPicVector> before;
  // Neighbours read from p instead would mix the already moved point i - 1 into point i, and the
  // result would depend on the direction of the walk.
  LPicVector *pos = AllocWork(before, int64_t{2} * n);
  if (!pos) return false;
  LPicVector *nrm = pos + n;
  LPicPoint *p = picture.pointData;
  for (int i = 0; i < n; ++i) {
    pos[i] = {p[i].x, p[i].y, p[i].z};
    nrm[i] = p[i].normal;
  }
  picture.ResetContourCache(context);
  const LPicContourCache &run = picture.contourCache;
  for (int i = 0; i < n; ++i) {
    if (p[i].repeatCount != 0) continue;
    // run refers to the picture's own cache, which FindContour refreshes here; no new search is
    // made while i stays within the run found.
    if (i < run.first || i > run.last) picture.FindContour(i);
    int a, b;
    if (run.closed) {
      // WrapContourIndex of i - 1 and i + 1 (run.length > 0 in a closed run).
      a = i == run.first ? run.first + run.length - 1 : i - 1;
      // With first 10 and length 4, point 13 gets (14 - 10) % 4 + 10 = 10 as its next. An index 14
      // would get 13 and 11, the neighbours of point 10, so a free closing copy of the first point
      // moves as it does.
      b = (i + 1 - run.first) % run.length + run.first;
    } else {
      if (!(run.first < i && i < run.last)) continue;
      a = i - 1;
      b = i + 1;
    }
    p[i].x = 0.25 * pos[a].x + 0.5 * pos[i].x + 0.25 * pos[b].x;
    p[i].y = 0.25 * pos[a].y + 0.5 * pos[i].y + 0.25 * pos[b].y;
    p[i].z = 0.25 * pos[a].z + 0.5 * pos[i].z + 0.25 * pos[b].z;
    if ((p[i].attributes & kPicAttrNormal) && (p[a].attributes & kPicAttrNormal) &&
        (p[b].attributes & kPicAttrNormal)) {
      p[i].normal.x = 0.25 * nrm[a].x + 0.5 * nrm[i].x + 0.25 * nrm[b].x;
      p[i].normal.y = 0.25 * nrm[a].y + 0.5 * nrm[i].y + 0.25 * nrm[b].y;
      p[i].normal.z = 0.25 * nrm[a].z + 0.5 * nrm[i].z + 0.25 * nrm[b].z;
    }
  }
  picture.ResetContourCache(context);
  return true;
}

namespace {

// A corner that keeps its guards: an anchored switch point, or a point anchored at least
// minRepeat times.
bool IsGuarded(const LPicPoint &p, bool switchPoint, int minRepeat) {
  return p.repeatCount > 0 && (switchPoint || p.repeatCount >= minRepeat);
}

}  // namespace

// Within a move the order written is start guard, inner points, end guard, so the parameters rise.
// Guards take their length first and the inner points share the rest. A false return leaves the
// picture untouched.
bool SmartInterpolate(LPic &picture, const LCvtCtx &context, const LSmartInterpolation &args,
                      int *interpolated, int *guards) noexcept {
  if (interpolated) *interpolated = 0;
  if (guards) *guards = 0;
  const int n = picture.pointCount;
  const double g = args.guardDistance;
  double m = 1e6;
  // m becomes the smallest spacing in use; a move no longer than m gets no points and is just
  // copied.
  if (args.guards && g < m) m = g;
  if (args.normal && args.normalStep < m) m = args.normalStep;
  if (args.fine && args.fineStep < m) m = args.fineStep;
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(n + n / 2);
  int inner = 0, guardCount = 0;
  LPicPoint q;
  const LPicPoint *p = picture.pointData;
  for (int i = 0; i < n; ++i) {
    w.Add(p[i]);
    if (i == n - 1) break;
    if (p[i].blank && !(args.includeMarkedDark && p[i].mark)) continue;
    const double d = PointDistance(p[i], p[i + 1]);
    if (!(d > m)) continue;
    if ((i & 0xFFF) == 0 && Aborted(context)) return false;
    double step = args.normalStep;
    int limit = kMaxPointsPerMove;
    bool fineMove = false;
    if (args.fine && d < args.fineThreshold) {
      step = args.fineStep;
      limit = args.fineMaxPoints < kMaxPointsPerMove ? args.fineMaxPoints : kMaxPointsPerMove;
      fineMove = true;
    }
    double s = 0.0, e = 0.0;
    if (args.guards && g < step) {
      const bool startGuard =
          i == 0 || IsGuarded(p[i], p[i - 1].blank != p[i].blank, args.guardMinRepeat);
      const bool endGuard = IsGuarded(p[i + 1], p[i].blank != p[i + 1].blank, args.guardMinRepeat);
      s = startGuard ? g : 0.0;
      e = endGuard ? g : 0.0;
      // The middle needs room as well: a full step, or g when no more than a step is left. With d
      // 10, g 4, step 5 and two guards, total is 4 + 4 + 4 = 12, so each guard shrinks to 4 * 10 /
      // 12 = 3.33 and the middle keeps 3.33.
      const double total = s + e + (d - (s + e) > step ? step : g);
      if (total > d) {
        s *= d / total;
        e *= d / total;
      }
      if (!(s > 0.0)) s = 0.0;
      if (!(e > 0.0)) e = 0.0;
    }
    double t0 = 0.0;
    if (s > 0.0) {
      t0 = s / d;
      picture.InterpolatePoint(&q, i, t0);
      w.Add(q);
      ++guardCount;
    }
    if ((args.normal || fineMove) && step > 0.0) {
      const double len = d - s - e;
      if (len > step) {
        const double k0 = std::floor(len / step);
        // The loop below corrects the rounding down: length 10 at step 3 starts with k 3, 3.33 is
        // over the step, so k becomes 4 and three points go in, 2.5 apart.
        int k = k0 >= kMaxPointsPerMove ? kMaxPointsPerMove : static_cast<int>(k0);
        if (k < 1) k = 1;
        while (k < kMaxPointsPerMove && len / k > step) ++k;
        // k parts take k - 1 points. The limit wins over the step, so the spacing may grow past
        // it. A fineMaxPoints below 0 would make k zero or less, hence the next line, before the
        // division by k.
        if (k - 1 > limit) k = limit + 1;
        if (k < 1) k = 1;
        const double h = (len / k) / d;
        for (int j = 1; j < k; ++j) {
          picture.InterpolatePoint(&q, i, t0 + j * h);
          w.Add(q);
        }
        if (k > 1) inner += k - 1;
      }
    }
    if (e > 0.0) {
      picture.InterpolatePoint(&q, i, 1.0 - e / d);
      w.Add(q);
      ++guardCount;
    }
    if (w.Failed()) return false;
  }
  if (w.Failed()) return false;
  ReplacePicture(picture, out);
  if (interpolated) *interpolated = inner;
  if (guards) *guards = guardCount;
  return true;
}
