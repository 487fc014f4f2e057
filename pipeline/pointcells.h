// The lit points of a picture entered into the cells of a grid's layout (every cell within a
// radius of the point), each cell's points stored side by side, highest index first: the lists
// LSegmentGrid::BuildFromPoints makes, in a compact block. Overlap removal walks a point's cell
// from its head for every drawn point of the picture; a walk over contiguous 32-byte entries
// reads memory in order where the grid's linked 48-byte entries, made one append at a time, are
// scattered over the whole entry list.
#pragma once

#include <cstdint>

#include "picture/lpic.h"
#include "pipeline/segmentgrid.h"
#include "system/defines/amem.h"

class PointCells {
 public:
  struct Entry {
    double x, y, z;  // the point's place when it was entered
    int32_t index;   // the point
    int32_t next;    // the cell's next entry, -1 at its end
  };

  // The points that start or end a lit move, with the layout of `grid` (Init done) and the
  // radius. False when memory runs out.
  [[nodiscard]] bool Build(const LSegmentGrid &grid, const LPicPoint *p, int n,
                           double radius) noexcept;
  // Where the first entry of the cell with x index cx and y index cy is kept (-1 once it holds
  // none); null for a cell that never held one. Entries can be unlinked through the slots.
  int32_t *Head(int cx, int cy) noexcept;
  Entry *Entries() noexcept { return entries_; }

 private:
  const LSegmentGrid *grid_ = nullptr;
  AMem<Entry> entryBlock_;
  Entry *entries_ = nullptr;
  // Dense: head_[cx * ny + cy] for every cell. Sparse (a grid with many more cells than entries):
  // the occupied cells' numbers (LSegmentGrid::CellOf) in ascending order in cells_, their heads in
  // head_.
  AMem<int32_t> headBlock_, cellBlock_;
  int32_t *head_ = nullptr, *cells_ = nullptr;
  int32_t cellCount_ = 0;
  bool dense_ = false;
};
