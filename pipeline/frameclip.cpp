// The output frame: what the controller draws, -1..1 in x and y.
#include <cmath>

#include "picture/lpic.h"
#include "pipeline/picsteps.h"
#include "pipeline/picwriter.h"

namespace {

// The picture's z is not the frame's: the clip leaves it as it is.
constexpr double kAnyDepth = 1e99;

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
  LPic out;
  bool stored = true;
  if (!picture.ClipToBoxInto(out, -1.0, 1.0, -1.0, 1.0, -kAnyDepth, kAnyDepth, &stored))
    return true;
  if (!stored) return false;
  if (out.pointCount > kMaxPicturePoints) {
    NotePointCapPassed(out.pointCount);
    return false;
  }
  ReplacePicture(picture, out);
  return true;
}
