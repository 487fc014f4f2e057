// Fill-only edges (outlines of filled areas that are not drawn) leave the picture once overlap
// removal no longer needs them.
#include "picture/engine/lcvtctx.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"

bool DropFillOnlyEdges(LPic &picture, LCvtCtx &context, int *dropped) noexcept {
  if (dropped) *dropped = 0;
  const int n = picture.pointCount;
  if (n == 0 || !context.o_hidden_line) return true;
  const LPicPoint *p = picture.pointData;
  auto drawnMove = [p](int i) { return !p[i].blank && !(p[i].pathFlags & kPathFillOnly); };
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(n);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (drawnMove(i)) {
      if (!w.Add(p[i])) return false;
      continue;
    }
    ++count;
    // A dark or fill-only move ends a drawn run at its start point, which stays as a dark end.
    if (i > 0 && drawnMove(i - 1)) {
      LPicPoint q = p[i];
      q.pathFlags &= ~kPathFillOnly;
      q.blank = 1;
      if (!w.Add(q)) return false;
    }
  }
  if (count > 0) ReplacePicture(picture, out);
  if (dropped) *dropped = count;
  return true;
}
