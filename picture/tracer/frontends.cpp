// The common bitmap road of the engine: stage image 1, the trace images, the tracer, and the
// copy of the engine's boxes the tracer works on. (The front-ends of the individual formats read
// their input with the raster readers and hand the bitmap to ConvertBitmap.)
#include <algorithm>

#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "picture/tracer/tracebitmap.h"

bool LDxfParser::TraceBitmap(LTraceBitmap &image, LTraceBitmap *colours) {
  LTraceBoxes boxes;
  boxes.frameKnown = frameKnown;
  std::copy(frameBox, frameBox + 6, boxes.frameBox);
  boxes.boundsKnown = boundsKnown;
  std::copy(boundsBox, boundsBox + 6, boxes.boundsBox);
  boxes.explicitClip = explicitClip;
  std::copy(explicitBox, explicitBox + 4, boxes.explicitBox);
  const bool ok = TraceBitmapInto(*ctx, image, colours, pic, boxes);
  frameKnown = boxes.frameKnown;
  std::copy(boxes.frameBox, boxes.frameBox + 6, frameBox);
  boundsKnown = boxes.boundsKnown;
  std::copy(boxes.boundsBox, boxes.boundsBox + 6, boundsBox);
  std::copy(boxes.explicitBox, boxes.explicitBox + 4, explicitBox);
  return ok;
}

bool LDxfParser::ConvertBitmap(const LHMemPtr &bitmap) {
  if (bitmap.IsNone()) {
    ctx->error.SetError("Read error (NIL)!", 0);
    return false;
  }
  ctx->DeliverStageImage(1, bitmap);
  if (ctx->abortFlag) return false;
  std::unique_ptr<LTraceBitmap> t = LTraceBitmap::Make();
  if (!t) {
    ctx->error.SetOutOfMemory();
    return false;
  }
  std::unique_ptr<LTraceBitmap> c;
  if (ctx->o_trace_color_mode || ctx->o_trace_multipass_color_mode) c = LTraceBitmap::Make();
  if (!t->LoadBitmap(*ctx, bitmap, c.get())) {
    // Nothing usable was loaded: tracing the empty image would book an empty result as success.
    ctx->error.SetOutOfMemory();
    return false;
  }
  return TraceBitmap(*t, c.get());
}
