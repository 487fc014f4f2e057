// The lit moves of a picture as their pieces in the cells of a grid's layout, each cell's pieces
// side by side, highest move first: the cell lists LSegmentGrid::BuildFromSegments makes (the same
// pieces, cells and order), in compact arrays made by counting. The overlap steps read a cell's
// pieces again and again; the grid's linked entries, made one append at a time, cost an append
// per piece and scatter a cell's pieces over the whole entry list.
#pragma once

#include <algorithm>
#include <cstdint>

#include "picture/lpic.h"
#include "pipeline/segmentgrid.h"
#include "system/defines/amem.h"

class LCvtCtx;

class SegmentCells {
 public:
  // Every move i -> i + 1 from a lit point, cut as grid.WalkSegment cuts it (grid: Init done).
  // withEnds: keep every piece's ends (x, y) too. wanted (null: every cell): one byte per cell of
  // the layout (cx * grid.ny + cy), nonzero for the cells whose pieces are kept; the other cells
  // are left empty, as if no move crossed them. A search that reads only some cells keeps only
  // theirs: a move spanning the whole layout crosses hundreds of cells that no query reads.
  // budget (when given): the pieces, counted first, are taken from the conversion's budget with
  // `bytesPerPiece` of memory each (what the caller builds over them too) before any is made, and
  // no more than `mostPieces` are made (-1: any). False when memory runs out or the budget would
  // be passed: past its work the budget is noted as passed; past its memory or mostPieces it is
  // not, and PassedBudget() says so (a search that can do without the pieces goes on without
  // them).
  [[nodiscard]] bool Build(const LSegmentGrid &grid, const LPic &picture, bool withEnds,
                           const uint8_t *wanted = nullptr, const LCvtCtx *budget = nullptr,
                           int64_t bytesPerPiece = 0, int64_t mostPieces = -1) noexcept;
  // Whether the last Build stopped because its pieces would pass the budget's memory or
  // mostPieces.
  bool PassedBudget() const noexcept { return passedBudget_; }
  // What Build holds a piece while it builds and after it (the cells, their starts, the moves;
  // a rank and a move while they are put in order).
  static constexpr int64_t kBytesPerPiece = 12;
  static constexpr int64_t kBuildBytesPerPiece = 20;

  // The pieces k of `all` with keep[k] nonzero, in the same cells and each cell's order, the
  // cells' layout read from `all` (which must outlive this one). Piece j here is piece Whole(j)
  // of `all`. False when memory runs out.
  [[nodiscard]] bool BuildSubset(const SegmentCells &all, const uint8_t *keep) noexcept;
  // A piece's number in the cells it was taken from by BuildSubset (its own number otherwise).
  int32_t Whole(int32_t piece) const noexcept { return whole_ ? whole_[piece] : piece; }
  // The first piece in [from, to) of one cell whose Whole is `whole` or more, or `to`.
  int32_t FirstFromWhole(int32_t from, int32_t to, int32_t whole) const noexcept {
    if (!whole_) return std::clamp(whole, from, to);
    return static_cast<int32_t>(std::lower_bound(whole_ + from, whole_ + to, whole) - whole_);
  }

  // The cells that hold a piece, ascending by number (LSegmentGrid::CellOf).
  int32_t CellCount() const noexcept { return cellCount_; }
  int32_t CellNumber(int32_t k) const noexcept { return cells_[k]; }
  // The pieces of occupied cell k: [First(k), First(k + 1)).
  int32_t First(int32_t k) const noexcept { return start_[k]; }
  // The pieces of the cell with that number, as [*from, *to); false for a cell without any.
  bool Find(int32_t cell, int32_t *from, int32_t *to) const noexcept {
    return Find(cell / kGridMaxCells, cell % kGridMaxCells, from, to);
  }
  // The same for the cell with x index cx and y index cy (within the layout). With a dense
  // layout the occupied cell's rank is read from a table of every cell (a point's search asks
  // for each of its cells, most of them occupied); else it is searched among the occupied cells.
  bool Find(int cx, int cy, int32_t *from, int32_t *to) const noexcept {
    int32_t r;
    if (rankOf_) {
      r = rankOf_[int64_t{cx} * ny_ + cy];
      if (r < 0) return false;
    } else {
      r = FindSorted(LSegmentGrid::CellOf(cx, cy));
      if (r < 0) return false;
    }
    *from = start_[r];
    *to = start_[r + 1];
    return true;
  }
  int32_t PieceCount() const noexcept { return pieceCount_; }
  // The first point of a piece's move.
  int32_t Move(int32_t piece) const noexcept { return move_[piece]; }
  const int32_t *MoveData() const noexcept { return move_; }
  // The first piece in [from, to) of one cell whose move is below `move` (a cell lists its
  // pieces highest move first), or `to`: the pieces before it are those of moves from `move` on.
  int32_t FirstBelow(int32_t from, int32_t to, int32_t move) const noexcept {
    if (from >= to) return to;
    // A small cell by counting: its entries are read side by side, not one after another.
    if (to - from <= kCountedCell) {
      int32_t count = 0;
      for (int32_t k = from; k < to; ++k) count += move_[k] >= move;
      return from + count;
    }
    // By halves without branches, as the comparisons go either way.
    const int32_t *at = move_ + from;
    for (int32_t count = to - from; count > 1;) {
      const int32_t half = count / 2;
      at = at[half] >= move ? at + half : at;
      count -= half;
    }
    at += *at >= move;
    return static_cast<int32_t>(at - move_);
  }
  // A piece's start x, y and end x, y (Build with withEnds).
  const double *Ends(int32_t piece) const noexcept { return ends_ + 4 * int64_t{piece}; }

 private:
  // The rank of the occupied cell with that number among cells_, or -1.
  int32_t FindSorted(int32_t cell) const noexcept;
  // FirstBelow counts the pieces of a cell of at most this many instead of searching by halves.
  static constexpr int32_t kCountedCell = 64;
  AMem<int32_t> cellBlock_, startBlock_, moveBlock_, rankOfBlock_;
  // Dense layouts: every cell's rank among the occupied ones (cell cx * ny_ + cy), -1 for an
  // empty cell; null for a sparse layout (rankOf_, below).
  int ny_ = 0;
  AMem<double> endBlock_;
  // A subset's pieces' numbers in the cells it was taken from (null otherwise).
  AMem<int32_t> wholeBlock_;
  int32_t *whole_ = nullptr;
  // cells_ and rankOf_ point into the cells a subset was taken from.
  const int32_t *cells_ = nullptr, *rankOf_ = nullptr;
  int32_t *start_ = nullptr, *move_ = nullptr;
  double *ends_ = nullptr;
  int32_t cellCount_ = 0, pieceCount_ = 0;
  bool passedBudget_ = false;
};
