// The output frame: what the controller draws, -1..1 in x and y.
#include <cmath>

#include "picture/lpic.h"
#include "pipeline/picsteps.h"
#include "pipeline/picwriter.h"

namespace {

// The picture's z is not the frame's: the clip leaves it as it is.
constexpr double kAnyDepth = 1e99;

// c put on the edge where it lies past it by no more than rounding; whether it lies farther.
bool PastTheEdge(double &c) {
  if (c > 1.0) {
    if (c - 1.0 > kFrameRounding) return true;
    c = 1.0;
  } else if (c < -1.0) {
    if (-1.0 - c > kFrameRounding) return true;
    c = -1.0;
  }
  return false;
}

}  // namespace

bool ClipToFrame(LPic &picture) noexcept {
  bool past = false;
  for (int i = 0; i < picture.pointCount; ++i) {
    LPicPoint &p = picture.pointData[i];
    // Both axes of every point: each one within rounding goes onto its edge.
    const bool x = PastTheEdge(p.x), y = PastTheEdge(p.y);
    past = past || x || y;
  }
  if (!past) return true;
  LPic out;
  bool stored = true;
  if (!picture.ClipToBoxInto(out, -1.0, 1.0, -1.0, 1.0, -kAnyDepth, kAnyDepth, &stored)) return true;
  if (!stored) return false;
  if (out.pointCount > kMaxPicturePoints) {
    NotePointCapPassed(out.pointCount);
    return false;
  }
  ReplacePicture(picture, out);
  return true;
}
