// Overlap removal proper: stretches of lit path that run within o_overlap_close of each other are
// found through a point grid, grown along both paths, and one of them (or the overlapping ends of
// both) is made dark, so that every line is drawn once. The point list keeps its order.
#include <algorithm>

#include "pipeline/lanes.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/removeoverlaps_internal.h"

using removeoverlaps::OverlapRemover;

namespace {

// The lanes the processor runs, the widest first.
OverlapLanes WidestLanes() noexcept {
  const int count = WidestLaneCount();
  return count >= 8 ? OverlapLanes::kEight : count >= 4 ? OverlapLanes::kFour : OverlapLanes::kTwo;
}

}  // namespace

bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes, StepPollHook poll) noexcept {
  return RemoveOverlaps(picture, context, changes, poll, OverlapSearch::kChoose);
}

bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes, StepPollHook poll,
                    OverlapSearch search) noexcept {
  return RemoveOverlaps(picture, context, changes, poll, search, OverlapLanes::kWidest);
}

bool OverlapLanesRun(OverlapLanes lanes) noexcept {
  switch (lanes) {
    case OverlapLanes::kWidest:
    case OverlapLanes::kTwo:
      return true;
    case OverlapLanes::kFour:
      return WidestLanes() != OverlapLanes::kTwo;
    case OverlapLanes::kEight:
      return WidestLanes() == OverlapLanes::kEight;
  }
  return false;
}

bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes, StepPollHook poll,
                    OverlapSearch search, OverlapLanes lanes, int threads) noexcept {
  *changes = 0;
  if (picture.pointCount == 0) return true;
  if (lanes == OverlapLanes::kWidest) lanes = WidestLanes();
  if (!OverlapLanesRun(lanes)) lanes = OverlapLanes::kTwo;
  OverlapRemover r(picture, context, poll, search, lanes, threads);
  // The work of this pass comes off what the removal may still spend on the picture.
  struct Charge {
    LCvtCtx &context;
    const OverlapRemover &r;
    int64_t left, costLeft;
    ~Charge() {
      if (left >= 0) context.overlapWorkLeft = std::max<int64_t>(left - r.WorkDone(), 0);
      if (costLeft >= 0) context.overlapCostLeft = std::max<int64_t>(costLeft - r.CostDone(), 0);
    }
  } charge{context, r, context.overlapWorkLeft, context.overlapCostLeft};
  if (!r.SplitAtTouchingPoints()) return false;
  int removed = 0;
  const bool ok = r.Remove(&removed);
  *changes = removed;
  return ok;
}
