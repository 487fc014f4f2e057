/*
 * Refuses hidden-line removal through the context's error record, and compares two frames by point
 * count alone.
 */
#include "pipeline/nextsteps.h"

#include "picture/engine/lcvtctx.h"

namespace {

bool NotAvailable(LCvtCtx &context, const char *text) {
  context.error.SetError(text);
  return false;
}

}  // namespace

bool RemoveHiddenLines(LPic &, LCvtCtx &context) noexcept {
  return NotAvailable(context, "Hidden-line removal is not available!");
}

bool IsSimilarPointCount(const LPic &picture, const LPic *previous, int minPoints,
                         double tolerance) noexcept {
  if (!previous) return false;
  int big = picture.pointCount, small = previous->pointCount;
  if (big < small) {
    const int t = big;
    big = small;
    small = t;
  }
  // The smaller count reaching the minimum means both do.
  if (small < minPoints) return false;
  // Inclusive: 95 and 100 points at tolerance 0.1 give 5 <= 10, so true.
  return big - small <= big * tolerance;
}
