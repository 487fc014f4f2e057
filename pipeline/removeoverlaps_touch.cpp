// Overlap removal's first pass: every move is split where a point of another touches it.
#include "pipeline/removeoverlaps_internal.h"
#include "pipeline/workpages.h"

namespace removeoverlaps {

// Point l touches segment s: near it, away from its ends, projecting inside it.
bool OverlapRemover::TouchSplit(int l, int s, SplitRecord *out) const noexcept {
  if (l == s || l == s + 1 || s + 1 >= n_) return false;
  // The place first: most segments a point's cells list lie too far from it, and the rules of
  // the match cost more than the distances.
  const double sameSq = same_ * same_;
  if (DistanceSquared(p_[l], p_[s]) <= sameSq || DistanceSquared(p_[l], p_[s + 1]) <= sameSq) {
    return false;
  }
  double t = 0, dSq = 0;
  LPicVector foot{};
  ProjectOnSegment(p_[l], p_[s], p_[s + 1], &t, &dSq, &foot);
  if (dSq > closeSq_ || !(t > 0.0 && t < 1.0)) return false;
  const bool in = l > 0 && !p_[l - 1].blank && match_.Compare(p_[l - 1], p_[s]).compatible;
  const bool outOk = l < n_ - 1 && !p_[l].blank && match_.Compare(p_[l], p_[s]).compatible;
  if (!in && !outOk) return false;
  *out = {s, l, t};
  return true;
}

// Point q lies farther than o_overlap_close from the line of the piece a..b, by more than the
// rounding of the piece's ends off its segment could make up: the segment's own test (which
// measures to the same line) would find it too far. Most segments a point's cells list are, and
// the piece is at hand where the segment's points are not. False for a piece too short to give
// its line's direction.
inline bool OverlapRemover::FarFromLine(const LPicPoint &q, const double *a,
                                        const double *b) const noexcept {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double scale = 1.0 + std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(q.x) + std::fabs(q.y);
  const double lengthSq = dx * dx + dy * dy;
  if (!(lengthSq > kLineMinLength * kLineMinLength * scale * scale)) return false;
  const double cross = (q.x - a[0]) * dy - (q.y - a[1]) * dx;
  const double reach = close_ * (1.0 + kLineSlack) + kLineSlack * scale;
  return cross * cross > reach * reach * lengthSq;
}

// The same, walking the pieces one by one through the grid's iterator.
bool OverlapRemover::TouchByWalking(LSegmentGrid &grid, int32_t *stamp) noexcept {
  auto tangle = [&](int first) {
    if (splits_.Count() - first <= kOverlapTangleTouches) return false;
    splits_.Truncate(first);
    return true;
  };
  // A segment is listed once per grid cell it crosses; one split per point and segment.
  for (int l = 0; l < n_; ++l) {
    if (Work(1)) return false;
    const bool lit = l < n_ - 1 && !p_[l].blank, litIn = l > 0 && !p_[l - 1].blank;
    if (!lit && !litIn) continue;
    const int first = splits_.Count();
    LSegmentGridItor it;
    int looked = 0;
    for (bool ok = it.StartAtPoint(grid, p_[l], close_);
         ok && looked < kOverlapMaxNeighbours && !tangle(first); ok = it.Next()) {
      ++looked;
      const int s = it.entry.index;
      if (!it.entry.isPiece || stamp[s] == l) continue;
      stamp[s] = l;
      SplitRecord sp;
      const double a[2] = {it.entry.x, it.entry.y}, b[2] = {it.pieceEnd.x, it.pieceEnd.y};
      if (!FarFromLine(p_[l], a, b) && TouchSplit(l, s, &sp) && !splits_.Add(sp)) {
        return false;
      }
    }
    (void)tangle(first);
    if (Work(looked)) return false;
  }
  return true;
}

// The same splits from every move whose cells could reach the point's: with so few moves no
// point's cells hold kOverlapMaxNeighbours pieces, and which of a point's splits are found first
// changes nothing kept.
bool OverlapRemover::TouchDirectly(LSegmentGrid &grid, const int32_t *moves, int count) noexcept {
  int box[kOverlapDirectMoves][4];
  for (int a = 0; a < count; ++a) {
    const int i = moves[a];
    grid.MoveCellBox(p_[i], p_[i + 1], &box[a][0], &box[a][1], &box[a][2], &box[a][3]);
  }
  for (int l = 0; l < n_; ++l) {
    if (Work(1)) return false;
    const bool lit = l < n_ - 1 && !p_[l].blank, litIn = l > 0 && !p_[l - 1].blank;
    if (!lit && !litIn) continue;
    const int first = splits_.Count();
    int xlo, xhi, ylo, yhi;
    grid.CellBox(p_[l], close_, &xlo, &xhi, &ylo, &yhi);
    for (int a = 0; a < count; ++a) {
      const int s = moves[a];
      if (box[a][0] > xhi || box[a][1] < xlo || box[a][2] > yhi || box[a][3] < ylo) continue;
      SplitRecord sp;
      if (TouchSplit(l, s, &sp) && grid.MoveMeetsCells(p_[s], p_[s + 1], xlo, xhi, ylo, yhi) &&
          !splits_.Add(sp)) {
        return false;
      }
    }
    if (splits_.Count() - first > kOverlapTangleTouches) splits_.Truncate(first);
    if (Work(count)) return false;
  }
  return true;
}

// The cells of the layout the touch search reads: those within o_overlap_close of a point of a lit
// move, one byte each (cx * ny + cy), or null when memory runs out. The pieces of the other cells
// are never looked at: a move from the bottom to the top of the drawing crosses hundreds of
// cells, where only the few round its ends and round the points near it are searched.
const uint8_t *OverlapRemover::SearchedCells(const LSegmentGrid &grid,
                                             AMem<uint8_t> &block) const noexcept {
  const int64_t cells = int64_t{grid.nx} * grid.ny;
  uint8_t *wanted = AllocWork(block, cells);
  if (!wanted) return nullptr;
  std::fill(wanted, wanted + cells, uint8_t{0});
  for (int l = 0; l < n_; ++l) {
    const bool lit = l < n_ - 1 && !p_[l].blank, litIn = l > 0 && !p_[l - 1].blank;
    if (!lit && !litIn) continue;
    int xlo, xhi, ylo, yhi;
    grid.CellBox(p_[l], close_, &xlo, &xhi, &ylo, &yhi);
    for (int cx = xlo; cx <= xhi; ++cx) {
      std::fill(wanted + int64_t{cx} * grid.ny + ylo, wanted + int64_t{cx} * grid.ny + yhi + 1,
                uint8_t{1});
    }
  }
  return wanted;
}

bool OverlapRemover::SplitAtTouchingPoints() noexcept {
  const bool oldMethod = ctx_.o_overlap_old_method;
  // The old method visits a segment once per piece, so its pieces stay those of the full bounds.
  if (!oldMethod && !FindGridBox(SplitChunks::Threads(threads_, n_, kPrepareThreadPoints))) {
    return false;
  }
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid) return false;
  int32_t moves[kOverlapDirectMoves];
  const int few = oldMethod || search_ != OverlapSearch::kChoose
                      ? -1
                      : SmallLitMoves(pic_, kOverlapDirectMoves, moves);
  // The direct search and the compact cells read only the grid's layout, never its lists: the
  // lists' storage is not made.
  if (few >= 0) {
    grid->InitCells(bounds_, close_);
    if (!TouchDirectly(*grid, moves, few)) return false;
  } else {
    const bool walk = oldMethod || search_ == OverlapSearch::kGridWalk;
    SegmentCells pieces;
    if (walk) {
      if (!grid->BuildFromSegments(pic_, close_, boxOrNull_)) return false;
    } else {
      grid->InitCells(bounds_, close_);
      AMem<uint8_t> wantedBlock;
      const uint8_t *wanted = SearchedCells(*grid, wantedBlock);
      if (!wanted) return false;
      // Within the budget the search is priced at what it costs a piece, against the removal's
      // share left for this pass (the walk gets the rest).
      const int64_t mostPieces =
          costLeft_ < 0 ? -1
                        : std::max<int64_t>(costLeft_ - CostDone(), 0) / kBudgetUnitsPerTouchPiece;
      if (!pieces.Build(*grid, pic_, false, wanted, &ctx_, TouchBytesPerPiece(), mostPieces)) {
        // Pieces past the memory or the share the budget leaves: no touching point is split this
        // pass, as where the splits would add more points than the removal may (the walk still
        // removes what overlaps along whole moves).
        return pieces.PassedBudget() && !ctx_.error.IsError();
      }
      if (costLeft_ >= 0) cost_ += int64_t{pieces.PieceCount()} * kBudgetUnitsPerTouchPiece;
    }
    if (!oldMethod && !walk) {
      if (!TouchThroughGrid(*grid, pieces)) return false;
    } else if (!oldMethod) {
      AMem<int32_t> stampBlock;
      int32_t *stamp = AllocWork(stampBlock, n_);
      if (!stamp) return false;
      MakeWorkPages(stamp, n_);
      std::fill(stamp, stamp + n_, -1);
      if (!TouchByWalking(*grid, stamp)) return false;
    } else if (!TouchOldMethod(*grid)) {
      return false;
    }
  }
  // The touch search's freed structures stay in the heap, whose top is kept resident during a
  // conversion (up to 128 MiB). The insertion grows the picture beside them (on a large drawing's
  // first pass by nearly as much as the heap holds free, most of it resident: the conversion's
  // peak), and the walk's keys, runs and cell indexes then find their room there, but its cells'
  // places, a block mapped apart, come on top of them. Where the split may add a million points or
  // more, what is free goes back before the insertion, and once more after it where it did; the
  // walk makes only the pages it writes. Elsewhere the heap keeps its pages: later steps reuse
  // them, and making them again would cost more than they weigh.
#ifdef __GLIBC__
  if (splits_.Count() >= kTrimHeapPoints) (void)malloc_trim(0);
#endif
  int inserted = 0;
  const int64_t pointsLeft = ctx_.overlapPointsLeft;
  if (!InsertSplitPoints(pic_, splits_.Data(), splits_.Count(), same_, &inserted, pointsLeft)) {
    return false;
  }
  if (pointsLeft >= 0) ctx_.overlapPointsLeft = pointsLeft - inserted;
  // Nothing reads the splits once their points are in: their storage (tens of MiB in a large
  // drawing's first pass) goes before the removal's walk builds its own.
  splits_ = SplitList();
#ifdef __GLIBC__
  if (inserted >= kTrimHeapPoints) (void)malloc_trim(0);
#endif
  p_ = pic_.pointData;
  n_ = pic_.pointCount;
  return true;
}

// The old method: every point near each piece of a segment, as the piece is visited.
bool OverlapRemover::TouchOldMethod(LSegmentGrid &grid) noexcept {
  auto tangle = [&](int first) {
    if (splits_.Count() - first <= kOverlapTangleTouches) return false;
    splits_.Truncate(first);
    return true;
  };
  const LSegmentGridEntry *e = grid.entries.Data();
  const int count = grid.entries.Count();
  // Pieces are a start entry and its end entry, in that order.
  for (int k = 0; k + 1 < count; k += 2) {
    if (Work(1)) return false;
    const int l = e[k].index;
    if (l + 1 >= n_) continue;
    const int first = splits_.Count();
    LSegmentGridItor it;
    int looked = 0;
    for (bool ok = it.StartAtSegment(grid, p_[l], p_[l + 1], close_);
         ok && looked < kOverlapMaxNeighbours && !tangle(first); ok = it.Next()) {
      ++looked;
      const int i = it.entry.index;
      for (int q : {i, i + 1}) {
        SplitRecord sp;
        if (q < n_ && TouchSplit(q, l, &sp) && !splits_.Add(sp)) return false;
      }
    }
    (void)tangle(first);
    if (Work(looked)) return false;
  }
  return true;
}

}  // namespace removeoverlaps
