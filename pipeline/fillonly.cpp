// Fill-only edges (outlines of filled areas that are not drawn) leave the picture once overlap
// removal no longer needs them.
#include <algorithm>

#include "picture/engine/lcvtctx.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"

namespace {

bool DrawnMove(const LPicPoint &p) noexcept {
  return !p.blank && !(p.pathFlags & kPathFillOnly);
}

// A dark or fill-only move ends a drawn run at its start point, which stays as a dark end.
LPicPoint DarkEnd(const LPicPoint &p) noexcept {
  LPicPoint q = p;
  q.pathFlags &= ~kPathFillOnly;
  q.blank = 1;
  return q;
}

// The kept points written over the picture's own, from `first` (the first point that is not a
// drawn move) on. Each point yields at most one point, at an index no later than its own, and the
// previous point's kind is taken before its place can be written: nothing is read after it is
// overwritten. Returns the new count; *dropped: the points of dark or fill-only moves.
int CompactInPlace(LPicPoint *p, int n, int first, int *dropped) noexcept {
  int w = first;
  bool previousDrawn = first > 0;  // every point before `first` is a drawn move
  for (int i = first; i < n; ++i) {
    const bool drawn = DrawnMove(p[i]);
    if (drawn) {
      if (w != i) p[w] = p[i];
      ++w;
    } else {
      ++*dropped;
      if (previousDrawn) p[w++] = DarkEnd(p[i]);
    }
    previousDrawn = drawn;
  }
  return w;
}

// The count cut to `count` within the block, then the block cut to the result and an eighth more
// (the room the recombination leaves its result for the splits that may follow; a large block kept
// large), so that the dropped points' pages go back, with the grow step that covers the room.
// Needs no memory: a cut the allocator refuses keeps the larger block. The attributes stay.
void SetCountInBlock(LPic &picture, int count) noexcept {
  const int32_t outputPoints = picture.outputPoints;
  const LPicContourCache cache = picture.contourCache;
  const int32_t capacity = picture.points.Capacity();
  (void)picture.SetSize(count, capacity - count);
  int64_t room = int64_t{count} + count / 8 + 1;
  if (room >= kPicMappedPoints) room = std::max<int64_t>(room, kPicLargeBlockPoints);
  if (room < capacity) (void)picture.points.ResizeBlock(static_cast<int32_t>(room));
  (void)picture.SetSize(
      count, std::max({kPicGrowBy, static_cast<int32_t>(room), picture.points.Capacity() - count}));
  picture.outputPoints = outputPoints;
  picture.contourCache = cache;
}

// The kept points written into a new picture, for a block that a view holds (its points must
// stay as they are). False, the picture unchanged, when memory runs out.
bool CompactIntoCopy(LPic &picture, int first) noexcept {
  const int n = picture.pointCount;
  const LPicPoint *p = picture.pointData;
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(n);
  for (int i = 0; i < n; ++i) {
    if (i < first || DrawnMove(p[i])) {
      if (!w.Add(p[i])) return false;
    } else if (i > 0 && DrawnMove(p[i - 1])) {
      if (!w.Add(DarkEnd(p[i]))) return false;
    }
  }
  ReplacePicture(picture, out);
  return true;
}

}  // namespace

bool DropFillOnlyEdges(LPic &picture, LCvtCtx &context, int *dropped) noexcept {
  if (dropped) *dropped = 0;
  const int n = picture.pointCount;
  if (n == 0 || !context.o_hidden_line) return true;
  const LPicPoint *p = picture.pointData;
  int first = 0;
  while (first < n && DrawnMove(p[first])) ++first;
  if (first == n) return true;
  int count = 0;
  if (picture.points.BlockShared()) {
    for (int i = first; i < n; ++i) count += !DrawnMove(p[i]);
    if (!CompactIntoCopy(picture, first)) return false;
  } else {
    SetCountInBlock(picture, CompactInPlace(picture.pointData, n, first, &count));
  }
  if (dropped) *dropped = count;
  return true;
}
