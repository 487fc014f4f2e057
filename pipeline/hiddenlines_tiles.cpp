// The tiles of hidden-line removal: the picture cut into rows and columns, and the fill edges and
// drawn moves read and cut into them.
#include "picture/engine/budget.h"
#include "pipeline/hiddenlines_internal.h"

namespace hiddenlines {

constexpr int kTileEdges = 32;  // fill edges a tile is cut for, about

int DSHLTree::RowOf(double y) const noexcept {
  const double *b = rowY_.Data();
  const int rows = static_cast<int>(rowY_.Size()) - 1;
  return static_cast<int>(std::upper_bound(b + 1, b + rows, y) - (b + 1));
}

int DSHLTree::TileOf(int row, double x) const noexcept {
  const int first = RowTileAt(row), count = RowTileAt(row + 1) - first;
  const double *b = ColOf(row);
  return first + static_cast<int>(std::upper_bound(b + 1, b + count, x) - (b + 1));
}

bool DSHLTree::MakeTiles(bool single, int threads) noexcept {
  const int count = static_cast<int>(fills_.Size());
  constexpr double kInf = INFINITY;
  rowY_.Clear();
  rowTiles_.Clear();
  colX_.Clear();
  rowStart_.Clear();
  rowEdges_.Clear();
  if (!rowY_.Push(-kInf)) return false;
  // A border closer than this to the one before is left out (the first of each way is kept:
  // -inf + minSpan is -inf).
  const double minSpan = roads_.tileSpan > 0.0 ? roads_.tileSpan * margin_ : 0.0;
  if (!single && count > 0) {
    // Rows with about the same number of fill edges, by their middles, as many as make the
    // tiles about tileAspect times as high as wide over the fills' box: a drawing twice as wide
    // gets twice the columns, not more rows, and an edge is copied into as many rows as before.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (int i = 0; i < count; ++i) {
      const DSHLInEdge &e = fills_[i];
      x0 = std::min({x0, e.x0, e.x1});
      x1 = std::max({x1, e.x0, e.x1});
      y0 = std::min({y0, e.y0, e.y1});
      y1 = std::max({y1, e.y0, e.y1});
    }
    const double tiles = double(count) / kTileEdges;
    double aspect = (y1 - y0) / (x1 - x0) / (roads_.tileAspect > 0.0 ? roads_.tileAspect : 1.0);
    if (!(aspect > 1.0 / tiles)) aspect = 1.0 / tiles;  // also a box of no width or height
    if (!(aspect < tiles)) aspect = tiles;
    const int rows = std::max(1, static_cast<int>(std::lround(std::sqrt(tiles * aspect))));
    DSHLVec<double> mids;
    if (!mids.Reserve(count)) return false;
    PrefaultArray(mids.Data(), count);  // written whole below
    for (int i = 0; i < count; ++i) (void)mids.Push(0.5 * (fills_[i].y0 + fills_[i].y1));
    std::sort(mids.Data(), mids.Data() + count);
    for (int k = 1; k < rows; ++k) {
      const double y = mids[int64_t{k} * count / rows];
      if (y > rowY_[rowY_.Size() - 1] + minSpan && !rowY_.Push(y)) return false;
    }
  }
  if (!rowY_.Push(kInf)) return false;
  const int rows = static_cast<int>(rowY_.Size()) - 1;
  // The fill edges near each row (within the margin), by counting.
  if (!rowStart_.Reserve(rows + 1)) return false;
  for (int r = 0; r <= rows; ++r) (void)rowStart_.Push(0);
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const DSHLInEdge &e = fills_[i];
    const int r0 = RowOf(std::min(e.y0, e.y1) - margin_),
              r1 = RowOf(std::max(e.y0, e.y1) + margin_);
    for (int r = r0; r <= r1; ++r) ++rowStart_[r + 1];
    total += r1 - r0 + 1;
  }
  if (!rowEdges_.Reserve(std::max<int64_t>(total, 1))) return false;
  rowEdges_.Shrink(total);
  PrefaultArray(rowEdges_.Data(), total);  // every entry is written below
  for (int r = 0; r < rows; ++r) rowStart_[r + 1] += rowStart_[r];
  {
    DSHLVec<int32_t> fill;
    if (!fill.Reserve(rows)) return false;
    for (int r = 0; r < rows; ++r) (void)fill.Push(rowStart_[r]);
    for (int i = 0; i < count; ++i) {
      const DSHLInEdge &e = fills_[i];
      const int r0 = RowOf(std::min(e.y0, e.y1) - margin_);
      const int r1 = RowOf(std::max(e.y0, e.y1) + margin_);
      for (int r = r0; r <= r1; ++r) rowEdges_[fill[r]++] = i;
    }
  }
  // Columns of each row with about the same number of its fill edges, by their middles. The rows
  // share nothing here: each of the threads takes every threads-th row and lists the inner
  // borders of its rows, which are then put in the rows' order.
  struct ColumnWork {
    DSHLVec<double> mids, borders;
    bool ok = true;
  } work[SplitChunks::kMostThreads];
  DSHLVec<int64_t> bordersOf;  // per row: its first inner border in its thread's list, the count
  if (!bordersOf.Reserve(2 * int64_t{rows})) return false;
  bordersOf.Shrink(2 * int64_t{rows});
  auto columns = [&](int t) {
    ColumnWork &w = work[t];
    for (int r = t; r < rows; r += threads) {
      const int64_t first = w.borders.Size();
      const int64_t n = rowStart_[r + 1] - rowStart_[r];
      if (!single && n > kTileEdges) {
        w.mids.Clear();
        const double ya = rowY_[r] - margin_, yb = rowY_[r + 1] + margin_;
        for (int64_t k = rowStart_[r]; k < rowStart_[r + 1]; ++k) {
          const DSHLInEdge &e = fills_[rowEdges_[k]];
          DSHLCut c;
          if (CutTo(e.x0, e.y0, e.x1, e.y1, true, ya, yb, &c) &&
              !w.mids.Push(0.5 * (c.x0 + c.x1))) {
            w.ok = false;
            return;
          }
        }
        const int64_t m = w.mids.Size();
        std::sort(w.mids.Data(), w.mids.Data() + m);
        const int64_t cols = std::max<int64_t>(1, (m + kTileEdges / 2) / kTileEdges);
        double last = -kInf;
        for (int64_t k = 1; k < cols; ++k) {
          const double x = w.mids[k * m / cols];
          if (!(x > last + minSpan)) continue;
          if (!w.borders.Push(x)) {
            w.ok = false;
            return;
          }
          last = x;
        }
      }
      bordersOf[2 * int64_t{r}] = first;
      bordersOf[2 * int64_t{r} + 1] = w.borders.Size() - first;
    }
  };
  RunParts(threads, columns);
  for (int t = 0; t < threads; ++t) {
    if (!work[t].ok) return false;
  }
  if (!rowTiles_.Push(0)) return false;
  for (int r = 0; r < rows; ++r) {
    const double *inner = work[r % threads].borders.Data() + bordersOf[2 * int64_t{r}];
    const int64_t inners = bordersOf[2 * int64_t{r} + 1];
    if (!colX_.Push(-kInf)) return false;
    for (int64_t k = 0; k < inners; ++k) {
      if (!colX_.Push(inner[k])) return false;
    }
    if (!colX_.Push(kInf)) return false;
    const int32_t tiles = static_cast<int32_t>(colX_.Size() - (rowTiles_[r] + r)) - 1;
    if (!rowTiles_.Push(rowTiles_[r] + tiles)) return false;
  }
  rowOrder_.Clear();
  if (!rowOrder_.Reserve(rows)) return false;
  for (int r = 0; r < rows; ++r) (void)rowOrder_.Push(r);
  if (!roads_.rowsInTurn) {
    const int32_t *start = rowStart_.Data();
    std::sort(rowOrder_.Data(), rowOrder_.Data() + rows, [start](int32_t a, int32_t b) {
      const int32_t na = start[a + 1] - start[a], nb = start[b + 1] - start[b];
      return na != nb ? na > nb : a < b;
    });
  }
  return true;
}

template <class Add>
void DSHLTree::CutIntoTiles(double ax, double ay, double bx, double by, Add &&add) const noexcept {
  // Along one row: cut at its columns.
  auto alongRow = [&](int r, const DSHLCut &rc) {
    if (ax == bx) {
      add(TileOf(r, ax), rc.t0, rc.x0, rc.y0, rc.x1, rc.y1);
      return;
    }
    const int first = RowTileAt(r);
    const double *cx = ColOf(r);
    const int t0 = TileOf(r, std::min(rc.x0, rc.x1)), t1 = TileOf(r, std::max(rc.x0, rc.x1));
    for (int t = t0; t <= t1; ++t) {
      DSHLCut cc;
      if (!CutTo(ax, ay, bx, by, false, cx[t - first], cx[t - first + 1], &cc)) continue;
      DSHLCut c = rc;
      if (cc.t0 > c.t0) c.t0 = cc.t0, c.x0 = cc.x0, c.y0 = cc.y0;
      if (cc.t1 < c.t1) c.t1 = cc.t1, c.x1 = cc.x1, c.y1 = cc.y1;
      if (c.t0 < c.t1) add(t, c.t0, c.x0, c.y0, c.x1, c.y1);
    }
  };
  if (ay == by) {
    const DSHLCut whole{0.0, 1.0, ax, ay, bx, by};
    if (ax == bx) {
      add(TileOf(RowOf(ay), ax), 0.0, ax, ay, bx, by);
    } else {
      alongRow(RowOf(ay), whole);
    }
    return;
  }
  const int r0 = RowOf(std::min(ay, by)), r1 = RowOf(std::max(ay, by));
  for (int r = r0; r <= r1; ++r) {
    DSHLCut rc;
    if (CutTo(ax, ay, bx, by, true, rowY_[r], rowY_[r + 1], &rc)) alongRow(r, rc);
  }
}

bool DSHLTree::Prepare() noexcept {
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  // Large pictures are read by up to four threads over ranges of the points (moves), each
  // range's results counted first and placed after those of the ranges before it: where one
  // thread reading the points in turn places them.
  const int threads = SplitChunks::Threads(roads_.walkers, n, kCutThreadPoints);
  const int moves = std::max(n - 1, 0);
  auto rangeStart = [moves, threads](int k) {
    return static_cast<int>(int64_t{moves} * k / threads);
  };
  // The fill edges in picture order, and the colours of those that give strokes one; their fills
  // are ranked by path id below.
  auto isFill = [p](int i) {
    return !p[i].blank && (p[i].pathFlags & kPathFillEdge) &&
           WalkClamp(p[i].y) != WalkClamp(p[i + 1].y);
  };
  struct FillRange {
    int64_t fills = 0, coloured = 0;  // the counts, then the first slots
    LPicColor brightest{0, 0, 0, 0};
    bool strokes = false;  // a drawn move that is no fill's edge (its colour may be merged)
  } fillRanges[SplitChunks::kMostThreads];
  auto countFills = [&](int k) {
    FillRange &g = fillRanges[k];
    for (int i = rangeStart(k); i < rangeStart(k + 1); ++i) {
      if (!p[i].blank && !(p[i].pathFlags & (kPathFillOnly | kPathFillEdge))) g.strokes = true;
      if (!isFill(i)) continue;
      ++g.fills;
      if (!(p[i].pathFlags & kPathFillOnly)) ++g.coloured;
    }
  };
  RunParts(threads, countFills);
  // The margin is wider than every distance the walk looks across: the touch-up distance and the
  // thin strips always, and the colour distance where a piece's colour may be merged with the
  // fills' edges near it (a stroke that is no fill's edge, unless strokes keep their own colours).
  // A picture of fills alone (as a drawing of filled outlines with no pens) gets the narrow
  // margin, and with it tiles as narrow as its fill edges call for.
  bool merges = false;
  for (int k = 0; k < threads; ++k) merges = merges || fillRanges[k].strokes;
  merges = merges && !favorStroked_;
  merges_ = merges;
  margin_ = 2.0 * std::max({epsSame_, merges ? cEpsilon_ : 0.0, stripDy_, 1e-9});
  if (!(margin_ < kWalkLimit)) margin_ = kWalkLimit;
  int64_t fillCount = 0, colouredCount = 0;
  for (int k = 0; k < threads; ++k) {
    FillRange &g = fillRanges[k];
    const int64_t f = g.fills, c = g.coloured;
    g.fills = fillCount;
    g.coloured = colouredCount;
    fillCount += f;
    colouredCount += c;
  }
  if (!fills_.Reserve(std::max<int64_t>(fillCount, 1)) ||
      !allPathIds_.Reserve(std::max<int64_t>(fillCount, 1)) ||
      !fillColours_.Reserve(std::max<int64_t>(colouredCount, 1))) {
    return false;
  }
  fills_.Shrink(fillCount);
  allPathIds_.Shrink(fillCount);
  fillColours_.Shrink(colouredCount);
  // Written whole below.
  PrefaultArray(fills_.Data(), fillCount);
  PrefaultArray(allPathIds_.Data(), fillCount);
  PrefaultArray(fillColours_.Data(), colouredCount);
  auto placeFills = [&](int k) {
    FillRange &g = fillRanges[k];
    int64_t f = g.fills, c = g.coloured;
    for (int i = rangeStart(k); i < rangeStart(k + 1); ++i) {
      if (!isFill(i)) continue;
      const bool coloured = !(p[i].pathFlags & kPathFillOnly);
      DSHLInEdge &e = fills_[f];
      e.x0 = WalkClamp(p[i].x);
      e.y0 = WalkClamp(p[i].y);
      e.x1 = WalkClamp(p[i + 1].x);
      e.y1 = WalkClamp(p[i + 1].y);
      e.rank = p[i].pathId;
      e.colour = coloured ? static_cast<int32_t>(c) : kNone;
      e.order = i;
      e.nonzero = (p[i].pathFlags & kPathNonzero) ? uint8_t{1} : uint8_t{0};
      allPathIds_[f++] = p[i].pathId;
      if (coloured) {
        const LPicColor &colour = p[i].color;
        fillColours_[c++] = colour;
        g.brightest.r = std::max(g.brightest.r, colour.r);
        g.brightest.g = std::max(g.brightest.g, colour.g);
        g.brightest.b = std::max(g.brightest.b, colour.b);
      }
    }
  };
  RunParts(threads, placeFills);
  for (int k = 0; k < threads; ++k) {
    brightest_.r = std::max(brightest_.r, fillRanges[k].brightest.r);
    brightest_.g = std::max(brightest_.g, fillRanges[k].brightest.g);
    brightest_.b = std::max(brightest_.b, fillRanges[k].brightest.b);
  }
  const int fills = static_cast<int>(fills_.Size());
  int32_t *ids = allPathIds_.Data();
  std::sort(ids, ids + fills);
  const int64_t ranks = std::unique(ids, ids + fills) - ids;
  allPathIds_.Shrink(ranks);
  for (int i = 0; i < fills; ++i) {
    fills_[i].rank = static_cast<int32_t>(std::lower_bound(ids, ids + ranks, fills_[i].rank) - ids);
  }
  {
    const int64_t byEdges = HiddenLineBound(fills, budget_.perFillEdge, budget_.base);
    const int64_t byBytes =
        ctx_.inputBytes > 0 ? HiddenLineBound(ctx_.inputBytes, budget_.perInputByte, budget_.base)
                            : INT64_MAX;
    // Within the conversion's budget, what is left of it (its units converted to the stage's).
    const int64_t byBudget = BudgetWorkLeft(ctx_) / kBudgetUnitsPerHiddenLineStep;
    allowed_ = std::min({byEdges, byBytes, byBudget});
    allowedByBytes_ = std::min(byBytes, byBudget) < byEdges;
    const int64_t memByEdges = HiddenLineBound(fills, budget_.bytesPerFillEdge, budget_.bytesBase);
    const int64_t memByBytes =
        ctx_.inputBytes > 0
            ? HiddenLineBound(ctx_.inputBytes, budget_.bytesPerInputByte, budget_.bytesBase)
            : INT64_MAX;
    allowedBytes_ = std::min(memByEdges, memByBytes);
    allowedBytesByInput_ = memByBytes < memByEdges;
    // Without a fill nothing is hidden: the stage copies the drawn moves through, its work and
    // memory those of the picture, which the point cap bounds. Such a drawing is never refused.
    if (fills == 0) allowed_ = allowedBytes_ = INT64_MAX;
    recordsLeftOwn_.store(allowed_);
    bytesLeftOwn_.store(allowedBytes_);
  }
  // The picture read is held throughout, and the new one copies its fill-only outlines: a few
  // bytes of text can import as a picture of hundreds of megabytes.
  if (!TakeBytes(n, 2 * int64_t{sizeof(LPicPoint)})) return false;
  const int64_t single = MapRecords(fills_.Data(), fills, singleMapRecords_);
  if (single < 0) return false;
  singleMap_ = single <= singleMapRecords_;
  if (!MakeTiles(singleMap_, singleMap_ ? 1 : threads)) return false;
  // The drawn moves cut into the tiles, by tile and then by move (a move has at most one part in
  // a tile): counted per tile first, then placed from each tile's first slot on, each range's
  // parts of a tile after those of the ranges before it.
  const int tiles = RowTileAt(RowCount());
  DSHLVec<int64_t> slots;  // per range and tile: its parts' count, then the next slot
  if (!slots.Reserve(int64_t{threads} * tiles)) return false;
  slots.Shrink(int64_t{threads} * tiles);
  std::fill(slots.Data(), slots.Data() + slots.Size(), 0);
  auto cut = [&](int k, auto &&add) {
    for (int i = rangeStart(k); i < rangeStart(k + 1); ++i) {
      if (p[i].blank || (p[i].pathFlags & kPathFillOnly)) continue;
      CutIntoTiles(WalkClamp(p[i].x), WalkClamp(p[i].y), WalkClamp(p[i + 1].x),
                   WalkClamp(p[i + 1].y),
                   [&](int tile, double t, double x0, double y0, double x1, double y1) {
                     add(i, tile, t, x0, y0, x1, y1);
                   });
    }
  };
  auto count = [&](int k) {
    int64_t *const counts = slots.Data() + int64_t{k} * tiles;
    cut(k, [counts](int, int tile, double, double, double, double, double) { ++counts[tile]; });
  };
  RunParts(threads, count);
  int64_t parts = 0;
  for (int tile = 0; tile < tiles; ++tile) {
    for (int k = 0; k < threads; ++k) {
      int64_t &slot = slots[int64_t{k} * tiles + tile];
      const int64_t m = slot;
      slot = parts;
      parts += m;
    }
  }
  // The parts are held to the end and each becomes a piece or more (48 and 72 bytes, two map
  // records' worth): they count against the budget and the memory before they are made (a line
  // of text drawn over itself many times is cut into many).
  if (parts > RecordsLeft() / kHiddenLineRecordsPerPart) {
    bound_ = Bound::kPicture;
    return false;
  }
  if (!TakeBytes(parts, sizeof(DSHLSubSeg))) return false;
  recordsLeftOwn_.fetch_sub(kHiddenLineRecordsPerPart * parts, std::memory_order_relaxed);
  if (!subSegs_.Reserve(std::max<int64_t>(parts, 1))) return false;
  subSegs_.Shrink(parts);
  PrefaultArray(subSegs_.Data(), parts);  // every part is written below
  DSHLSubSeg *const to = subSegs_.Data();
  auto place = [&](int k) {
    int64_t *const next = slots.Data() + int64_t{k} * tiles;
    cut(k, [next, to](int seg, int tile, double t, double x0, double y0, double x1, double y1) {
      DSHLSubSeg &d = to[next[tile]++];
      d.tile = tile;
      d.seg = seg;
      d.t = t;
      d.x0 = x0;
      d.y0 = y0;
      d.x1 = x1;
      d.y1 = y1;
    });
  };
  RunParts(threads, place);
  return true;
}

void DSHLTree::ShareFrom(const DSHLTree &prepared) noexcept {
  recordsLeft_ = prepared.recordsLeft_;
  bytesLeft_ = prepared.bytesLeft_;
  margin_ = prepared.margin_;
  singleMap_ = prepared.singleMap_;
  merges_ = prepared.merges_;
  brightest_ = prepared.brightest_;
  fills_.Borrow(prepared.fills_);
  fillColours_.Borrow(prepared.fillColours_);
  allPathIds_.Borrow(prepared.allPathIds_);
  rowY_.Borrow(prepared.rowY_);
  rowTiles_.Borrow(prepared.rowTiles_);
  colX_.Borrow(prepared.colX_);
  rowStart_.Borrow(prepared.rowStart_);
  rowOrder_.Borrow(prepared.rowOrder_);
  rowEdges_.Borrow(prepared.rowEdges_);
  subSegs_.Borrow(prepared.subSegs_);
}

}  // namespace hiddenlines
