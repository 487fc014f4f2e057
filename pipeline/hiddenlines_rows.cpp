// Walking the rows of tiles of hidden-line removal: a map per tile, built from the fill edges near
// it, and the drawn moves walked through it.
#include "pipeline/hiddenlines_internal.h"

namespace hiddenlines {

bool DSHLTree::CompactLeft() noexcept {
  const int64_t n = left_.Size();
  if (leftCompacted_ == n) return true;
  // Only the events added since are sorted; the compacted part, already in order, is merged
  // with them (sorting the whole list at every tile grew with the row's width).
  DSHLEvent *e = left_.Data();
  std::sort(e + leftCompacted_, e + n, [](const DSHLEvent &a, const DSHLEvent &b) {
    return EventBefore(a, b);  // a lambda rather than the function's pointer: inlined
  });
  if (!events_.Reserve(n)) return false;
  MergeEvents(e, leftCompacted_, e + leftCompacted_, n - leftCompacted_, events_);
  left_.Swap(events_);
  leftCompacted_ = left_.Size();
  return true;
}

bool DSHLTree::MarginEdges(double x, double ylo, double yhi) noexcept {
  if (!std::isfinite(x)) return true;
  if (!CompactLeft()) return false;
  parts_.Clear();
  if (!parts_.Reserve(2 * active_.Size())) return false;
  // The active edges come by their left ends (the row's order): those reaching left of x first.
  for (int64_t k = 0; k < active_.Size(); ++k) {
    const DSHLInEdge &e = row_[active_[k]];
    if (std::min(e.x0, e.x1) >= x) break;
    double a = e.y0, b = e.y1;
    if (e.x0 != e.x1 && std::max(e.x0, e.x1) > x) {
      // The same point as the cut of the edge at x.
      const double yc = e.y0 + (x - e.x0) / (e.x1 - e.x0) * (e.y1 - e.y0);
      (e.x0 < x ? b : a) = yc;
    }
    if (a == b) continue;
    const int32_t dir = e.y1 > e.y0 ? 1 : -1;
    (void)parts_.Push(DSHLEvent{std::min(a, b), e.rank, dir, e.colour, e.nonzero});
    (void)parts_.Push(DSHLEvent{std::max(a, b), e.rank, -dir, e.colour, e.nonzero});
  }
  std::sort(parts_.Data(), parts_.Data() + parts_.Size(),
            [](const DSHLEvent &a, const DSHLEvent &b) { return EventBefore(a, b); });
  if (!events_.Reserve(left_.Size() + parts_.Size())) return false;
  MergeEvents(left_.Data(), left_.Size(), parts_.Data(), parts_.Size(), events_);
  // Fills with no edge in the tile that cover the whole band cover all of it: of those only the
  // highest can be the topmost anywhere in the tile.
  if (!rankStamp_.Reserve(allPathIds_.Size())) return false;
  while (rankStamp_.Size() < allPathIds_.Size()) (void)rankStamp_.Push(-1);
  ++stamp_;
  for (int64_t k = 0; k < active_.Size(); ++k) rankStamp_[row_[active_[k]].rank] = stamp_;
  const DSHLEvent *e = events_.Data();
  const int64_t n = events_.Size();
  auto wholeBand = [&](int64_t g) {
    // Two events at the band's ends, the winding between them covering.
    if (g + 2 < n && e[g + 2].nonzero == e[g].nonzero && e[g + 2].rank == e[g].rank) return false;
    if (g + 1 >= n || e[g + 1].nonzero != e[g].nonzero || e[g + 1].rank != e[g].rank) return false;
    const int32_t w = e[g].delta;
    return e[g].y <= ylo && e[g + 1].y >= yhi && rankStamp_[e[g].rank] != stamp_ &&
           (e[g].nonzero ? w != 0 : (w & 1) != 0);
  };
  int32_t topWhole = -1;
  for (int64_t k = 0; k < n; ++k) {
    if ((k == 0 || e[k - 1].rank != e[k].rank || e[k - 1].nonzero != e[k].nonzero) && wholeBand(k))
      topWhole = std::max(topWhole, e[k].rank);
  }
  // Per rank: the heights between two events where the winding left of x covers.
  for (int64_t k = 0; k < n;) {
    int32_t w = 0;
    const int64_t g = k;
    if (e[g].rank < topWhole && wholeBand(g)) {
      k += 2;
      continue;
    }
    for (; k < n && e[k].nonzero == e[g].nonzero && e[k].rank == e[g].rank; ++k) {
      w += e[k].delta;
      if (k + 1 >= n || e[k + 1].nonzero != e[g].nonzero || e[k + 1].rank != e[g].rank) continue;
      const bool on = e[g].nonzero ? w != 0 : (w & 1) != 0;
      if (!on) continue;
      const double y0 = e[k].y, y1 = e[k + 1].y;
      const int copies = e[g].nonzero ? (w < 0 ? -w : w) : 1;
      for (int c = 0; c < copies; ++c) {
        if (!AddInEdge(tile_, x, w > 0 ? y0 : y1, x, w > 0 ? y1 : y0, e[g].rank, e[g].colour, kNone,
                       e[g].nonzero)) {
          return false;
        }
      }
    }
  }
  return true;
}

// How many parts ahead of the one walked a part's point is fetched.
constexpr int64_t kPointAhead = 8;
// The pieces whose pages are made ahead of the walk (4 MiB): a part adds a few pieces at most.
constexpr int64_t kPiecesAhead = (int64_t{4} << 20) / sizeof(DSHLPiece);

inline bool DSHLTree::WalkRow(int r, int64_t *sub) noexcept {
  const double ya = rowY_[r] - margin_, yb = rowY_[r + 1] + margin_;
  row_.Clear();
  for (int64_t k = rowStart_[r]; k < rowStart_[r + 1]; ++k) {
    const DSHLInEdge &e = fills_[rowEdges_[k]];
    DSHLCut c;
    if (!CutTo(e.x0, e.y0, e.x1, e.y1, true, ya, yb, &c)) continue;
    if (!AddInEdge(row_, c.x0, c.y0, c.x1, c.y1, e.rank, e.colour, e.order, e.nonzero)) {
      return false;
    }
  }
  std::sort(row_.Data(), row_.Data() + row_.Size(), [](const DSHLInEdge &a, const DSHLInEdge &b) {
    return std::min(a.x0, a.x1) < std::min(b.x0, b.x1);
  });
  active_.Clear();
  byOrder_.Clear();
  fresh_.Clear();
  gone_.Clear();
  if (!gone_.Reserve(row_.Size())) return false;
  for (int64_t k = 0; k < row_.Size(); ++k) (void)gone_.Push(0);
  left_.Clear();
  leftCompacted_ = 0;
  int64_t next = 0;
  const int first = RowTileAt(r), last = RowTileAt(r + 1);
  const double *cx = ColOf(r);
  for (int tile = first; tile < last; ++tile) {
    if (Aborted()) return false;
    const double xl = cx[tile - first] - margin_, xr = cx[tile - first + 1] + margin_;
    while (next < row_.Size() && std::min(row_[next].x0, row_[next].x1) <= xr) {
      if (!active_.Push(static_cast<int32_t>(next)) || !fresh_.Push(static_cast<int32_t>(next))) {
        return false;
      }
      ++next;
    }
    // Edges wholly left of the margin only add their winding from now on.
    int64_t keep = 0;
    for (int64_t k = 0; k < active_.Size(); ++k) {
      const DSHLInEdge &e = row_[active_[k]];
      if (std::max(e.x0, e.x1) < xl) {
        const int32_t dir = e.y1 > e.y0 ? 1 : -1;
        if (!left_.Push(DSHLEvent{std::min(e.y0, e.y1), e.rank, dir, e.colour, e.nonzero}) ||
            !left_.Push(DSHLEvent{std::max(e.y0, e.y1), e.rank, -dir, e.colour, e.nonzero})) {
          return false;
        }
        gone_[active_[k]] = 1;
      } else {
        active_[keep++] = active_[k];
      }
    }
    active_.Shrink(keep);
    if (left_.Size() > 2 * leftCompacted_ + 256 && !CompactLeft()) return false;
    if (*sub >= subSegs_.Size() || subSegs_[*sub].tile != tile) continue;
    tile_.Clear();
    if (!MarginEdges(xl, ya, yb)) return false;
    // The active edges by their place in the picture (no two share it), cut to the tile.
    if (!MergeFresh()) return false;
    for (int64_t k = 0; k < byOrder_.Size(); ++k) {
      const DSHLInEdge &e = row_[byOrder_[k]];
      DSHLCut c;
      if (!CutTo(e.x0, e.y0, e.x1, e.y1, false, xl, xr, &c) || c.y0 == c.y1) continue;
      if (!AddInEdge(tile_, c.x0, c.y0, c.x1, c.y1, e.rank, e.colour, e.order, e.nonzero)) {
        return false;
      }
    }
    if (!BuildMap(tile_.Data(), static_cast<int>(tile_.Size()))) return false;
    int32_t hint = kNone;
    const LPicPoint *const points = pic_.pointData;
    for (; *sub < subSegs_.Size() && subSegs_[*sub].tile == tile; ++*sub) {
      if (Aborted()) return false;
      // The pieces' room is given at once for the whole walk, its pages made as it fills.
      pieces_.PrefaultAhead(kPiecesAhead);
      // A part's move is read first thing there (its flags and path id): its point, far from
      // this one's in the picture, is fetched while the parts before it are walked. Parts of
      // small fills take a few steps each, fewer than the picture's point takes to arrive.
      if (*sub + kPointAhead < subSegs_.Size())
        __builtin_prefetch(&points[subSegs_[*sub + kPointAhead].seg].pathId);
      if (!WalkSubSeg(subSegs_[*sub], &hint)) return false;
    }
  }
  return true;
}

inline bool DSHLTree::MergeFresh() noexcept {
  const DSHLInEdge *row = row_.Data();
  auto byOrder = [row](int32_t a, int32_t b) { return row[a].order < row[b].order; };
  std::sort(fresh_.Data(), fresh_.Data() + fresh_.Size(), byOrder);
  merged_.Clear();
  if (!merged_.Reserve(byOrder_.Size() + fresh_.Size())) return false;
  int64_t a = 0, b = 0;
  const int64_t na = byOrder_.Size(), nb = fresh_.Size();
  while (a < na || b < nb) {
    const int32_t k =
        b >= nb || (a < na && byOrder(byOrder_[a], fresh_[b])) ? byOrder_[a++] : fresh_[b++];
    if (!gone_[k]) (void)merged_.Push(k);
  }
  fresh_.Clear();
  byOrder_.Swap(merged_);
  return true;
}

bool DSHLTree::TakeBytes(int64_t count, int64_t each) noexcept {
  if (count <= 0) return true;
  if (count > INT64_MAX / each) {
    bound_ = Bound::kMemory;
    return false;
  }
  const int64_t bytes = count * each;
  if (bytesLeft_->fetch_sub(bytes, std::memory_order_relaxed) < bytes) {
    // Not taken: the count stays what the walkers hold.
    bytesLeft_->fetch_add(bytes, std::memory_order_relaxed);
    bound_ = Bound::kMemory;
    return false;
  }
  return true;
}

bool DSHLTree::CountWalk() noexcept {
  // What is left of a step is counted with the next batch.
  const int64_t steps = walkWork_ / kWalkStepWork, bytes = pieceBytes_;
  walkWork_ %= kWalkStepWork;
  pieceBytes_ = 0;
  if (steps > 0 && recordsLeft_->fetch_sub(steps, std::memory_order_relaxed) < steps) {
    bound_ = Bound::kPicture;
    return false;
  }
  return TakeBytes(bytes, 1);
}

bool DSHLTree::WalkRows(DSHLRowQueue &queue, int walkers) noexcept {
  const int rows = RowCount();
  // Room for the pieces at once (a piece per part of a move, and some for the cuts), its pages
  // made only as pieces are written: twice a thread's even share, up to all of them. The rows are
  // taken by their fill edges, not their parts, so a thread's pieces may pass its share, and a
  // doubling copies them into a fresh block.
  const int64_t all = subSegs_.Size() + subSegs_.Size() / 4 + 16;
  if (!pieces_.Reserve(std::min(all, 2 * all / std::max(walkers, 1)))) return false;
  const DSHLSubSeg *subs = subSegs_.Data();
  const int64_t subCount = subSegs_.Size();
  for (;;) {
    if (queue.stop.load(std::memory_order_relaxed)) return true;
    const int taken = queue.next.fetch_add(1, std::memory_order_relaxed);
    if (taken >= rows) {
      if (!CountWalk()) {
        queue.stop.store(true, std::memory_order_relaxed);
        return false;
      }
      // A lambda rather than the function's pointer: the sort then inlines the comparison.
      std::sort(pieces_.Data(), pieces_.Data() + pieces_.Size(),
                [](const DSHLPiece &a, const DSHLPiece &b) { return PieceBefore(a, b); });
      return true;
    }
    const int r = rowOrder_[taken];
    rowNow_ = r;
    // The row's first part: parts are sorted by tile, and a row's tiles follow each other.
    int64_t sub = std::lower_bound(subs, subs + subCount, RowTileAt(r),
                                   [](const DSHLSubSeg &a, int tile) { return a.tile < tile; }) -
                  subs;
    if (!WalkRow(r, &sub) || failed_) {
      queue.stop.store(true, std::memory_order_relaxed);
      return false;
    }
  }
}

// The part of a drawn move in the current map, piece by piece.
inline bool DSHLTree::WalkSubSeg(const DSHLSubSeg &ss, int32_t *hint) noexcept {
  const LPicPoint &s = pic_.pointData[ss.seg];
  DSHLSegItor it(*this, ctx_.o_dshl_touchup_pass2);
  it.Start(ss.x0, ss.y0, ss.x1, ss.y1, *hint);
  // A piece that goes on from the one before with the same colour (or hidden after hidden) joins
  // it, as it would when written.
  DSHLPiece *last = nullptr;
  // A new piece, its place and colour left to write.
  int64_t steps = 0, bytes = 0;
  auto add = [&]() __attribute__((always_inline)) {
    bytes += kPieceBytes;
    DSHLPiece *piece = pieces_.Add();
    if (piece) {
      piece->seg = ss.seg;
      piece->seq = pieceSeq_++;
      piece->row = rowNow_;
      piece->t = ss.t;
    }
    return piece;
  };
  do {
    ++steps;
    if (s.pathId >= VisPathId(it.edge)) {
      // A fill's edge (or any stroke, when strokes are favoured) keeps its own colour. (Read
      // here, not before the walk starts: the move's point is often still on its way then.)
      const LPicColor c =
          favorStroked_ || (s.pathFlags & kPathFillEdge) ? s.color : PieceColour(s, it);
      if (last && last->visible && last->colour.r == c.r && last->colour.g == c.g &&
          last->colour.b == c.b && last->colour.index == c.index) {
        last->xe = it.xe;
        last->ye = it.ye;
        continue;
      }
      if (!(last = add())) return false;
      last->xs = it.xs;
      last->ys = it.ys;
      last->xe = it.xe;
      last->ye = it.ye;
      last->colour = c;
      last->visible = 1;
      bytes += kKeptPieceBytes - kPieceBytes;
    } else {
      if (last && !last->visible) continue;
      if (!(last = add())) return false;
      last->xs = last->ys = last->xe = last->ye = 0;
      last->colour = kNoColour;
      last->visible = 0;
    }
  } while (it.Step());
  *hint = it.edge;
  // Each step is work, and the pieces are held to the end with the points they write.
  walkWork_ += kWalkStepWork * steps;
  pieceBytes_ += bytes;
  return walkWork_ < kWalkCountBatch || CountWalk();
}

}  // namespace hiddenlines
