// The output frame: what the controller draws, -1..1 in x and y.
#include <cmath>

#include "picture/import/clipregion.h"
#include "picture/lpic.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picsteps.h"
#include "pipeline/picwriter.h"

namespace {

// The picture's z is not the frame's: the clip leaves it as it is.
constexpr double kAnyDepth = 1e99;
// The grow step of a cut outline's points.
constexpr int32_t kOutlineGrowBy = 256;

// c put on the edge where it lies past it by no more than `edge`; whether it lies farther.
bool PastTheEdge(double &c, double edge) {
  if (c > 1.0) {
    if (c - 1.0 > edge) return true;
    c = 1.0;
  } else if (c < -1.0) {
    if (-1.0 - c > edge) return true;
    c = -1.0;
  }
  return false;
}

bool Outside(const LPicPoint &p) {
  return p.x < -1.0 || p.x > 1.0 || p.y < -1.0 || p.y > 1.0;
}

// The closed outline of a fill (every point a fill's edge, not a fill kept only to hide what lies
// behind it, the last point on the first) in points [first, last].
bool ClosedFillOutline(const LPicPoint *p, int first, int last) {
  if (last - first < 3 || p[first].x != p[last].x || p[first].y != p[last].y) return false;
  for (int i = first; i <= last; ++i) {
    if (!(p[i].pathFlags & kPathFillEdge) || (p[i].pathFlags & kPathFillOnly)) return false;
  }
  return true;
}

// A filled shape is cut as a region: its outline closes along the frame's edge where the fill
// shows up to it, as it would were the frame a clip. Writes the picture with the closed outlines
// that reach past the frame so cut into out; false when there is none (out untouched) or when
// memory ran out (*stored false).
bool CloseFillsAtTheFrame(const LPic &picture, LPic &out, bool *stored) {
  const LPicPoint *p = picture.pointData;
  const int n = picture.pointCount;
  const auto eachRun = [&](auto visit) {
    for (int first = 0, i = 0; i < n; ++i) {
      if (p[i].blank || i + 1 == n) {
        visit(first, i);
        first = i + 1;
      }
    }
  };
  const auto cut = [&](int first, int last) {
    if (!ClosedFillOutline(p, first, last)) return false;
    for (int i = first; i <= last; ++i) {
      if (Outside(p[i])) return true;
    }
    return false;
  };
  bool any = false;
  eachRun([&](int first, int last) { any = any || cut(first, last); });
  if (!any) return false;
  const clip::Region frame = clip::Region::Rect(-1.0, -1.0, 1.0, 1.0);
  PicWriter w(out, picture);
  w.Reserve(n);
  HArray<LPicPoint> clipped(0, kOutlineGrowBy);
  eachRun([&](int first, int last) {
    if (w.Failed()) return;
    clipped.Empty();
    if (cut(first, last) && clip::ClipPicPath(frame, p + first, last - first + 1, true,
                                              (p[first].pathFlags & kPathNonzero) != 0, clipped)) {
      for (const LPicPoint &q : clipped) (void)w.Add(q);
      return;
    }
    for (int i = first; i <= last; ++i) (void)w.Add(p[i]);
  });
  *stored = !w.Failed();
  return true;
}

}  // namespace

double FrameEdgeOfUnit(double unit) noexcept {
  if (!(unit > kFrameRounding)) return kFrameRounding;
  return unit < kFrameUnitMost ? unit : kFrameUnitMost;
}

bool ClipToFrame(LPic &picture, double edgeX, double edgeY) noexcept {
  if (!(edgeX >= kFrameRounding)) edgeX = kFrameRounding;
  if (!(edgeY >= kFrameRounding)) edgeY = kFrameRounding;
  bool past = false;
  for (int i = 0; i < picture.pointCount; ++i) {
    LPicPoint &p = picture.pointData[i];
    // Both axes of every point: each one within its tolerance goes onto its edge.
    const bool x = PastTheEdge(p.x, edgeX), y = PastTheEdge(p.y, edgeY);
    past = past || x || y;
  }
  if (!past) return true;
  LPic closed;
  bool stored = true;
  const bool fills = CloseFillsAtTheFrame(picture, closed, &stored);
  if (!stored) return false;
  const LPic &source = fills ? closed : picture;
  LPic out;
  if (!source.ClipToBoxInto(out, -1.0, 1.0, -1.0, 1.0, -kAnyDepth, kAnyDepth, &stored)) {
    if (fills) ReplacePicture(picture, closed);
    return true;
  }
  if (!stored) return false;
  if (out.pointCount > kMaxPicturePoints) {
    NotePointCapPassed(out.pointCount);
    return false;
  }
  ReplacePicture(picture, out);
  return true;
}
