// Delivery of the tracer's intermediate images. It stands apart because it is the one part of the
// context that depends on the trace planes.
#include "picture/engine/lcvtctx.h"

namespace {

// The stage bitmap of one plane of a trace image: the level plane (levelPlane) or the pixel plane,
// with or without the markers. The trace planes are not part of the build yet; until they are,
// no plane gives a bitmap, so a wanted trace stage shows nothing while the stop limit still acts.
// With the planes this becomes: levelPlane ? image.LevelsToBitmap(markers)
//                                          : image.ToBitmap(markers).
LHMemPtr TracePlaneBitmap(LTraceBitmap & /*image*/, bool /*levelPlane*/, bool /*markers*/) {
  return LHMemPtr();
}

}  // namespace

void LCvtCtx::DeliverTraceImage(int stage, LTraceBitmap &image, bool levelPlane, bool markers) {
  if (abortFlag) return;
  if (WantsStageImage(stage)) {
    LHMemPtr bitmap = TracePlaneBitmap(image, levelPlane, markers);
    if (!bitmap.IsNone()) OnStageImage(stage, bitmap);
  }
  StopAfter(o_stop_after_bs, stage);
}
