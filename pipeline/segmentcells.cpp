#include "pipeline/segmentcells.h"

#include <algorithm>

#include "picture/engine/budget.h"
#include "pipeline/picwriter.h"
#include "pipeline/workpages.h"

namespace {

// A count per cell of the layout is taken while the layout has at most this many cells per
// piece (and this many more); else the occupied cells are sorted out of the pieces' cells.
constexpr int64_t kDenseCellsPerPiece = 4;
constexpr int64_t kDenseCellsFloor = 4096;

// f(move, cell, start, end) for every piece of every lit move, in the order the grid enters them,
// in the wanted cells alone (every cell for null).
template <class F>
void EachPiece(const LSegmentGrid &grid, const LPic &picture, const uint8_t *wanted, F &&f) {
  const LPicPoint *p = picture.pointData;
  const int ny = grid.ny;
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    if (p[i].blank) continue;
    (void)grid.WalkSegment(
        p[i], p[i + 1], [&](int cell, const LPicVector &s, double, const LPicVector &e, double) {
          if (!wanted || wanted[(cell / kGridMaxCells) * ny + cell % kGridMaxCells]) {
            f(i, cell, s, e);
          }
          return true;
        });
  }
}

}  // namespace

bool SegmentCells::Build(const LSegmentGrid &grid, const LPic &picture, bool withEnds,
                         const uint8_t *wanted, const LCvtCtx *budget, int64_t bytesPerPiece,
                         int64_t mostPieces) noexcept {
  cells_ = rankOf_ = nullptr;
  start_ = move_ = whole_ = nullptr;
  ends_ = nullptr;
  cellCount_ = pieceCount_ = 0;
  passedBudget_ = false;
  int64_t pieces = 0;
  EachPiece(grid, picture, wanted,
            [&](int, int, const LPicVector &, const LPicVector &) { ++pieces; });
  if (pieces > INT32_MAX / 4) return false;
  // Random long moves cross hundreds of cells each: a megabyte of them asked for gigabytes here.
  constexpr int64_t kUnitsPerPiece = 4;
  if (budget) {
    if ((mostPieces >= 0 && pieces > mostPieces) ||
        !FitsMemory(*budget, picture.pointCount,
                    pieces * std::max(bytesPerPiece, kBuildBytesPerPiece), false)) {
      passedBudget_ = true;
      return false;
    }
    if (!SpendWork(*budget, pieces * kUnitsPerPiece)) return false;
  }
  const int32_t total = static_cast<int32_t>(pieces);
  // Every piece's cell, in the order made, then its occupied cell's rank.
  AMem<int32_t> rankBlock;
  int32_t *rank = AllocWork(rankBlock, total > 0 ? total : 1);
  int32_t *cells = AllocWork(cellBlock_, total > 0 ? total : 1);
  cells_ = cells;
  start_ = AllocWork(startBlock_, int64_t{total} + 1);
  move_ = AllocWork(moveBlock_, total > 0 ? total : 1);
  if (withEnds) ends_ = AllocWork(endBlock_, 4 * int64_t{total > 0 ? total : 1});
  if (!rank || !cells || !start_ || !move_ || (withEnds && !ends_)) return false;
  // Written whole below: their pages made at once rather than fault by fault.
  MakeWorkPages(rank, total);
  MakeWorkPages(move_, total);
  if (ends_) MakeWorkPages(ends_, 4 * int64_t{total});
  // Without the ends, every piece's move is kept from this walk, so that the pieces are placed
  // without walking the moves a third time (each walk cuts every move at every cell line).
  AMem<int32_t> madeBlock;
  int32_t *made = withEnds ? nullptr : AllocWork(madeBlock, total > 0 ? total : 1);
  if (made) MakeWorkPages(made, total);
  int32_t g = 0;
  EachPiece(grid, picture, wanted, [&](int i, int cell, const LPicVector &, const LPicVector &) {
    if (made) made[g] = i;
    rank[g++] = cell;
  });
  const int ny = grid.ny;
  ny_ = ny;
  const int64_t layoutCells = int64_t{grid.nx} * ny;
  if (layoutCells <= kDenseCellsPerPiece * total + kDenseCellsFloor) {
    // Kept as the table Find reads.
    int32_t *dense = AllocWork(rankOfBlock_, layoutCells);
    if (!dense) return false;
    std::fill(dense, dense + layoutCells, -1);
    auto at = [&](int32_t cell) -> int32_t & {
      return dense[(cell / kGridMaxCells) * ny + cell % kGridMaxCells];
    };
    for (int32_t k = 0; k < total; ++k) at(rank[k]) = 0;
    // In the layout's order, x then y: ascending cell numbers.
    for (int64_t c = 0; c < layoutCells; ++c) {
      if (dense[c] < 0) continue;
      dense[c] = cellCount_;
      cells[cellCount_++] = static_cast<int32_t>((c / ny) * kGridMaxCells + c % ny);
    }
    for (int32_t k = 0; k < total; ++k) rank[k] = at(rank[k]);
    rankOf_ = dense;
  } else {
    std::copy(rank, rank + total, cells);
    std::sort(cells, cells + total);
    cellCount_ = static_cast<int32_t>(std::unique(cells, cells + total) - cells);
    for (int32_t k = 0; k < total; ++k) {
      rank[k] =
          static_cast<int32_t>(std::lower_bound(cells_, cells_ + cellCount_, rank[k]) - cells_);
    }
  }
  // Counting: start_[r] first holds where cell r ends and is counted down as the pieces are put
  // in, in the order made, so that the piece made last comes first, as in the grid's lists.
  std::fill(start_, start_ + cellCount_ + 1, 0);
  for (int32_t k = 0; k < total; ++k) ++start_[rank[k]];
  int32_t sum = 0;
  for (int32_t r = 0; r < cellCount_; ++r) {
    sum += start_[r];
    start_[r] = sum;
  }
  start_[cellCount_] = total;
  if (made) {
    for (int32_t k = 0; k < total; ++k) move_[--start_[rank[k]]] = made[k];
    pieceCount_ = total;
    return true;
  }
  g = 0;
  EachPiece(grid, picture, wanted, [&](int i, int, const LPicVector &s, const LPicVector &e) {
    const int32_t at = --start_[rank[g++]];
    move_[at] = i;
    if (ends_) {
      double *d = ends_ + 4 * int64_t{at};
      d[0] = s.x;
      d[1] = s.y;
      d[2] = e.x;
      d[3] = e.y;
    }
  });
  pieceCount_ = total;
  return true;
}

bool SegmentCells::BuildSubset(const SegmentCells &all, const uint8_t *keep) noexcept {
  cells_ = all.cells_;
  rankOf_ = all.rankOf_;
  ny_ = all.ny_;
  cellCount_ = all.cellCount_;
  ends_ = nullptr;
  pieceCount_ = 0;
  int32_t kept = 0;
  for (int32_t k = 0; k < all.pieceCount_; ++k) kept += keep[k] != 0;
  start_ = AllocWork(startBlock_, int64_t{cellCount_} + 1);
  move_ = AllocWork(moveBlock_, kept > 0 ? kept : 1);
  whole_ = AllocWork(wholeBlock_, kept > 0 ? kept : 1);
  if (!start_ || !move_ || !whole_) return false;
  MakeWorkPages(move_, kept);
  MakeWorkPages(whole_, kept);
  int32_t j = 0;
  for (int32_t r = 0; r < cellCount_; ++r) {
    start_[r] = j;
    for (int32_t k = all.start_[r]; k < all.start_[r + 1]; ++k) {
      if (!keep[k]) continue;
      move_[j] = all.move_[k];
      whole_[j++] = k;
    }
  }
  start_[cellCount_] = j;
  pieceCount_ = j;
  return true;
}

int32_t SegmentCells::FindSorted(int32_t cell) const noexcept {
  const int32_t *at = std::lower_bound(cells_, cells_ + cellCount_, cell);
  if (at == cells_ + cellCount_ || *at != cell) return -1;
  return static_cast<int32_t>(at - cells_);
}
