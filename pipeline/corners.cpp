// Corner marking of traced outlines: long straight edges are found by straightening, the corners
// between them are marked, corners a tracer cut off diagonally get their point back and are
// sharpened onto the crossing of their edges.
#include "pipeline/picsteps.h"

#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/picwriter.h"

namespace {

// Bits of the corner flag word (LPicPoint::link2).
constexpr int32_t kCornerSharpStart = 1;  // sharp corner between two long edges, at an edge start
constexpr int32_t kCornerCutStart = 2;    // corner cut off by the short segment before
constexpr int32_t kCornerSharpEnd = 4;    // sharp corner at an edge end
constexpr int32_t kCornerCutEnd = 8;      // corner cut off by the short segment after
constexpr int32_t kCornerFollows = 16;    // a corner point is to be inserted after this point

const double kCos160 = std::cos(160.0 * kAnglePi / 180.0);
const double kCos120 = std::cos(120.0 * kAnglePi / 180.0);
const double kCos20 = std::cos(20.0 * kAnglePi / 180.0);

// Index j on the cached run: wrapped when closed, -1 outside an open run.
int On(const LPic &pic, int j) {
  return pic.WrapContourIndex(j);
}

}  // namespace

double TurnCosine(const LPic &picture, int a, int b) noexcept {
  const LPicPoint *p = picture.pointData;
  const int a0 = picture.WrapContourIndex(a - 1), b1 = picture.WrapContourIndex(b + 1);
  const int aa = picture.WrapContourIndex(a), bb = picture.WrapContourIndex(b);
  if (a0 < 0 || b1 < 0 || aa < 0 || bb < 0) return 0.0;
  const double ux = p[a0].x - p[aa].x, uy = p[a0].y - p[aa].y, uz = p[a0].z - p[aa].z;
  const double vx = p[b1].x - p[bb].x, vy = p[b1].y - p[bb].y, vz = p[b1].z - p[bb].z;
  double c = ux * vx + uy * vy + uz * vz;
  const double lu = std::sqrt(ux * ux + uy * uy + uz * uz);
  const double lv = std::sqrt(vx * vx + vy * vy + vz * vz);
  if (lu > 0.0) c /= lu;
  if (lv > 0.0) c /= lv;
  return c;
}

bool MarkTracedCorners(LPic &picture, const LCvtCtx &context, double straightenEpsilon,
                       double edgeEpsilon, double minEdge, double longEdge) noexcept {
  (void)edgeEpsilon;
  const int n = picture.pointCount;
  if (n == 0) return true;
  for (int i = 0; i < n; ++i) {
    picture.pointData[i].link = i;
    picture.pointData[i].link2 = 0;
  }
  LPic c(picture, 0);
  if (c.pointCount != n) return false;
  if (!Straighten(picture, context, straightenEpsilon, true, 0, 0.0)) return false;

  // Corner flags on the straightened outline.
  LPicPoint *s = picture.pointData;
  auto isLongEdge = [&](int a) {  // the segment a -> a + 1 of the run stands for a straight run
    return a >= 0 && a < picture.contourCache.last && s[a + 1].link != s[a].link + 1;
  };
  picture.ResetContourCache(context);
  for (int f = 0; f < picture.pointCount;) {
    picture.FindContour(f);
    const int l = picture.contourCache.last;
    const bool closed = picture.contourCache.closed != 0;
    for (int i = f; i < l; ++i) {
      if (!isLongEdge(i)) continue;
      if ((closed || i - 1 >= f) && isLongEdge(On(picture, i - 1)) &&
          TurnCosine(picture, i, i) >= kCos160) {
        s[i].link2 |= kCornerSharpStart;
      } else if ((closed || i - 2 >= f) && TurnCosine(picture, i - 1, i) >= kCos120) {
        s[i].link2 |= kCornerCutStart;
      }
      const int e = i + 1;
      if ((closed || i + 2 <= l) && isLongEdge(On(picture, e)) &&
          TurnCosine(picture, e, e) >= kCos160) {
        s[e].link2 |= kCornerSharpEnd;
      } else if ((closed || i + 3 <= l) && TurnCosine(picture, e, e + 1) >= kCos120) {
        s[e].link2 |= kCornerCutEnd;
      }
    }
    f = l + 1;
  }

  // Which traced points stay, and where corner points are to follow.
  LPicPoint *q = c.pointData;
  for (int k = 0; k < n; ++k) q[k].mark = 0;
  c.ResetContourCache(context);
  for (int i = 0; i < picture.pointCount; ++i) {
    const int k = s[i].link;
    const int flags = s[i].link2;
    c.FindContour(k);
    q[k].mark = 1;
    if (flags & (kCornerSharpStart | kCornerSharpEnd)) {
      const int a = On(c, k - 1), b = On(c, k + 1);
      if (a >= 0) q[a].mark = 1;
      if (b >= 0) q[b].mark = 1;
    }
    if (flags & kCornerCutStart) {
      const int a = On(c, k - 1);
      if (a >= 0) q[a].link2 |= kCornerFollows;
    }
    if ((flags & kCornerCutEnd) && (c.contourCache.closed || k < n - 1))
      q[k].link2 |= kCornerFollows;
  }

  // The outline again from the kept traced points, with the corner points put back.
  LPic out;
  PicWriter w(out, c);
  w.Reserve(picture.pointCount * 2 + 16);
  for (int k = 0; k < n; ++k) {
    if (!q[k].mark) continue;
    w.Add(q[k]);
    if (!(q[k].link2 & kCornerFollows)) continue;
    c.FindContour(k);
    const int r = c.contourCache.closed ? On(c, k + 1) : (k + 1 < n ? k + 1 : -1);
    if (r < 0) continue;
    if (q[r].link2 == kCornerFollows) {
      q[r].mark = 0;
      w.Add(q[r]);
    } else {
      LPicPoint mid = q[k];
      mid.x = (q[k].x + q[r].x) / 2;
      mid.y = (q[k].y + q[r].y) / 2;
      mid.z = (q[k].z + q[r].z) / 2;
      mid.mark = 0;
      w.Add(mid);
    }
  }
  if (w.Failed()) return false;
  ReplacePicture(picture, out);
  if (!Smooth(picture, context)) return false;

  // Inserted corners onto the crossing of their two edges.
  LPicPoint *p = picture.pointData;
  picture.ResetContourCache(context);
  for (int j = 0; j < picture.pointCount; ++j) {
    if (p[j].mark) continue;
    picture.FindContour(j);
    const int a = On(picture, j - 2), b = On(picture, j - 1);
    const int d = On(picture, j + 1), e = On(picture, j + 2);
    if (a < 0 || b < 0 || d < 0 || e < 0) continue;
    const double cosine = TurnCosine(picture, j - 1, j + 1);
    if (!(kCos120 <= cosine && cosine <= kCos20)) continue;
    const double ab = PointDistanceSquared(p[a], p[b]), ed = PointDistanceSquared(p[e], p[d]);
    if (!(ab >= minEdge * minEdge && ed >= minEdge * minEdge)) continue;
    if (!(ab >= longEdge * longEdge || ed >= longEdge * longEdge)) continue;
    double u, v;
    LPicVector x;
    if (IntersectLines(p[a], p[b], p[e], p[d], &u, &v, &x)) {
      p[j].x = x.x;
      p[j].y = x.y;
      p[j].z = x.z;
    }
  }
  return true;
}
