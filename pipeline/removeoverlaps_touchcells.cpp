// The touch search of overlap removal through the pieces of the moves laid out cell by cell,
// testing their boxes and projections in lanes.
#include "pipeline/removeoverlaps_internal.h"
#include "pipeline/workpages.h"

namespace removeoverlaps {

// The pieces of the grid's occupied cells laid out cell by cell, each cell's in its list's order,
// with the x/y box its move must reach a point in to touch it. A point's query then counts off the
// kOverlapMaxNeighbours pieces it may look at from the cells' sizes and tests the boxes of those
// pieces side by side, reading only the pieces and points of moves whose box holds it. In dense
// fills a cell lists hundreds of short moves around a point, nearly all of them in line with it
// but ending before it: the box turns them away without reading their points.
class CellPieces {
 public:
  // False when memory runs out. `threads` (up to PointCells::kMostThreads) fill a range of the
  // pieces each, every piece's fields its own.
  bool Build(const SegmentCells &pieces, const LPicPoint *p, double close,
             int threads = 1) noexcept {
    pieces_ = &pieces;
    const int64_t count = pieces.PieceCount() > 0 ? pieces.PieceCount() : 1;
    // Room for a full set of lanes read from the last piece on: the lanes past a cell's end are
    // masked off, but they are loaded.
    stride_ = count + kMaxLanes;
    box_ = AllocWork(boxBlock_, 4 * stride_);
    move_ = AllocWork(moveBlock_, 6 * stride_);
    key_ = AllocWork(keyBlock_, count);
    runEnd_ = AllocWork(runEndBlock_, count);
    if (!box_ || !move_ || !key_ || !runEnd_) return false;
    // Every field of every piece is written below (a large drawing's pieces fill hundreds of
    // MiB): the pages are made at once, rather than fault by fault in the threads' fill.
    MakeWorkPages(box_, 4 * stride_);
    MakeWorkPages(move_, 6 * stride_);
    MakeWorkPages(key_, count);
    MakeWorkPages(runEnd_, count);
    const int32_t total = pieces.PieceCount();
    threads = std::clamp(threads, 1, PointCells::kMostThreads);
    auto fill = [&](int t) {
      const int32_t from = static_cast<int32_t>(int64_t{total} * t / threads),
                    to = static_cast<int32_t>(int64_t{total} * (t + 1) / threads);
      for (int32_t k = from; k < to; ++k) {
        // The pieces go cell by cell, their moves' points all over the picture: the points a
        // few pieces on are asked for ahead (both lines of the start, the end's first).
        if (k + kFetchAhead < to) {
          const char *ahead = reinterpret_cast<const char *>(p + pieces.Move(k + kFetchAhead));
          __builtin_prefetch(ahead);
          __builtin_prefetch(ahead + 64);
          __builtin_prefetch(ahead + sizeof(LPicPoint));
        }
        const int i = pieces.Move(k);
        const LPicPoint &a = p[i], &b = p[i + 1];
        // Beyond o_overlap_close of the move's box, with room to spare for the rounding of the
        // projection that decides a touch: no touch.
        const double scale = 1.0 + std::max(std::max(std::fabs(a.x), std::fabs(b.x)),
                                            std::max(std::fabs(a.y), std::fabs(b.y)));
        const double reach = close * (1.0 + kBoxSlack) + kBoxSlack * scale;
        box_[k] = FloatBelow(std::min(a.x, b.x) - reach);
        box_[stride_ + k] = FloatAbove(std::max(a.x, b.x) + reach);
        box_[2 * stride_ + k] = FloatBelow(std::min(a.y, b.y) - reach);
        box_[3 * stride_ + k] = FloatAbove(std::max(a.y, b.y) + reach);
        double *m = move_ + k;
        m[0] = a.x;
        m[stride_] = a.y;
        m[2 * stride_] = a.z;
        m[3 * stride_] = b.x;
        m[4 * stride_] = b.y;
        m[5 * stride_] = b.z;
        key_[k] = OverlapKey::Of(a);
      }
    };
    RunParts(threads, fill);
    for (int64_t k = pieces.PieceCount(); k < stride_; ++k) {
      for (int side = 0; side < 4; ++side) box_[side * stride_ + k] = std::nanf("");
      for (int field = 0; field < 6; ++field) move_[field * stride_ + k] = 0.0;
    }
    for (int32_t k = pieces.PieceCount() - 1; k >= 0; --k) {
      runEnd_[k] = k + 1 < pieces.PieceCount() &&
                           std::memcmp(&key_[k], &key_[k + 1], sizeof(OverlapKey)) == 0
                       ? runEnd_[k + 1]
                       : k + 1;
    }
    return true;
  }
  // The fields of the match of the piece's move (of its first point).
  const OverlapKey &Key(int32_t k) const noexcept { return key_[k]; }
  // The end of the pieces from k on whose match fields are all k's: they match any point alike
  // (in a cell most pieces in a row are moves of one path).
  int32_t RunEnd(int32_t k) const noexcept { return runEnd_[k]; }
  // The pieces of cell (cx, cy): [*from, *to) of SegmentCells and Boxes; false for an empty cell.
  bool Find(int cx, int cy, int32_t *from, int32_t *to) const noexcept {
    return pieces_->Find(cx, cy, from, to);
  }
  // The boxes, side by side: the pieces' least x from Boxes(), their greatest x from
  // Boxes() + Stride(), then their least y and greatest y, as floats rounded outwards (half the
  // memory to read, and the box only turns away moves that cannot touch: a little wider changes
  // no result). Piece k's move could touch point q only where FloatNearest(q.x) >= least x,
  // FloatNearest(q.x) <= greatest x, and so for y (NaN places never do): rounding is monotonic,
  // so a place in the box of doubles is in the box of floats.
  const float *Boxes() const noexcept { return box_; }
  // The float nearest v (an infinity beyond the floats), the largest float not above v, the
  // least float not below v; NaN for NaN.
  static float FloatNearest(double v) noexcept {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
  }
  static float FloatBelow(double v) noexcept {
    if (v >= std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    const float f = FloatNearest(v);
    return f > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
  }
  static float FloatAbove(double v) noexcept {
    if (v <= -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    const float f = FloatNearest(v);
    return f < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
  }
  int64_t Stride() const noexcept { return stride_; }
  static constexpr int kMaxLanes = 8;
  // The moves, side by side: their start x from Moves(), start y from Moves() + Stride(), then
  // start z, and their end's x, y and z.
  const double *Moves() const noexcept { return move_; }
  static constexpr double kBoxSlack = 1e-9;

 private:
  static constexpr int kFetchAhead = 8;
  const SegmentCells *pieces_ = nullptr;
  AMem<float> boxBlock_;
  float *box_ = nullptr;
  int64_t stride_ = 0;
  AMem<double> moveBlock_;
  double *move_ = nullptr;
  AMem<OverlapKey> keyBlock_;
  OverlapKey *key_ = nullptr;
  AMem<int32_t> runEndBlock_;
  int32_t *runEnd_ = nullptr;
};

// The pieces among k .. k + kCount - 1 whose move's box holds (qx, qy), as bits from the lowest
// (k) up.
template <class L>
[[gnu::always_inline]] inline uint32_t BoxMask(const CellPieces &cells, int32_t k, float qx,
                                               float qy) noexcept {
  const float *b = cells.Boxes() + k;
  const int64_t stride = cells.Stride();
  const typename L::F x = L::SetF(qx), y = L::SetF(qy);
  return L::GeF(x, L::LoadF(b)) & L::LeF(x, L::LoadF(b + stride)) &
         L::GeF(y, L::LoadF(b + 2 * stride)) & L::LeF(y, L::LoadF(b + 3 * stride)) &
         ((1u << L::kCount) - 1);
}

// The pieces among k .. k + kCount - 1 whose move q's projection falls strictly inside, within
// o_overlap_close of it, and whose ends both lie farther than o_overlap_same from q: TouchSplit's
// tests, each lane the same IEEE operations in the same order on the move's start and end (the
// values the scalar form reads from the move's points; q less the start is the start less q
// negated, exactly, so its square is the distance's). A move whose squared length is 0 (no
// length, or one whose square underflows) is not divided by: its projection is taken as the
// scalar form takes it there. So a piece is left set exactly where those tests take it, and
// at[i] is then its t, the one TouchSplit records. Most pieces those tests refuse, on a drawing
// whose strokes are drawn again, are of moves whose ends coincide with q's neighbours (within
// o_overlap_same), and on dense fills, moves without length: the lanes spare the reads of their
// points, as of the points of the moves they take.
template <class L>
[[gnu::always_inline]] inline uint32_t ProjectionMask(const CellPieces &cells, int32_t k,
                                                      const LPicPoint &q, double closeSq,
                                                      double sameSq, double *at) noexcept {
  using V = typename L::V;
  const double *m = cells.Moves() + k;
  const int64_t stride = cells.Stride();
  const V ax = L::Load(m), ay = L::Load(m + stride), az = L::Load(m + 2 * stride);
  const V bx = L::Load(m + 3 * stride), by = L::Load(m + 4 * stride), bz = L::Load(m + 5 * stride);
  const V qx = L::Set(q.x), qy = L::Set(q.y), qz = L::Set(q.z);
  const V dx = L::Sub(bx, ax), dy = L::Sub(by, ay), dz = L::Sub(bz, az);
  const V px = L::Sub(qx, ax), py = L::Sub(qy, ay), pz = L::Sub(qz, az);
  const V dd = L::Add(L::Add(L::Mul(dx, dx), L::Mul(dy, dy)), L::Mul(dz, dz));
  const V along = L::Add(L::Add(L::Mul(dx, px), L::Mul(dy, py)), L::Mul(dz, pz));
  const V cx = L::Sub(L::Mul(py, dz), L::Mul(pz, dy));
  const V cy = L::Sub(L::Mul(pz, dx), L::Mul(px, dz));
  const V cz = L::Sub(L::Mul(px, dy), L::Mul(py, dx));
  const V cross = L::Add(L::Add(L::Mul(cx, cx), L::Mul(cy, cy)), L::Mul(cz, cz));
  const V zero = L::Set(0.0), one = L::Set(1.0), close = L::Set(closeSq);
  const uint32_t none = L::Ge(dd, zero) & ~L::Gt(dd, zero);
  const V t = L::Div(along, dd), distSq = L::Div(cross, dd);
  const uint32_t inside = L::Gt(t, zero) & L::Lt(t, one) & ~L::Gt(distSq, close);
  const uint32_t insideUndivided = L::Gt(along, zero) & L::Lt(along, one) & ~L::Gt(cross, close);
  const V same = L::Set(sameSq);
  const V ex = L::Sub(bx, qx), ey = L::Sub(by, qy), ez = L::Sub(bz, qz);
  const uint32_t nearStart =
      L::Le(L::Add(L::Add(L::Mul(py, py), L::Mul(px, px)), L::Mul(pz, pz)), same);
  const uint32_t nearEnd =
      L::Le(L::Add(L::Add(L::Mul(ey, ey), L::Mul(ex, ex)), L::Mul(ez, ez)), same);
  static_assert(sizeof(V) == L::kCount * sizeof(double));
  std::memcpy(at, &t, sizeof t);
  if (none) {
    double undivided[L::kCount];
    std::memcpy(undivided, &along, sizeof along);
    for (uint32_t c = none; c != 0; c &= c - 1) at[__builtin_ctz(c)] = undivided[__builtin_ctz(c)];
  }
  return (inside | (none & insideUndivided)) & ~nearStart & ~nearEnd & ((1u << L::kCount) - 1);
}

// A point that touches more than kOverlapTangleTouches segments lies in a tangle, where splits
// would multiply the points without telling overlaps apart: its splits are taken back. At most
// kOverlapMaxNeighbours grid entries are looked at per query, in the order of the grid's
// iterator: rows of cells, within a row by x, within a cell newest first. The pieces the bound
// leaves to a point are each cell's first ones up to what the cells before it left over; of those
// only the pieces whose move's box holds the point can touch it, and they are tested in that
// order, so that each move is still tested at its first piece. The work counted is what walking
// them would have looked at: up to the bound, or up to the split that made the point a tangle.
// Pieces side by side with the same match fields (the moves of one path, in a cell's order) match
// the point alike: the match is asked once per such run, and the rest of a run that does not
// match is passed over.
bool OverlapRemover::TouchThroughGrid(LSegmentGrid &grid, const SegmentCells &pieces,
                                      int32_t *stamp) noexcept {
  const int threads = SplitChunks::Threads(threads_, n_, kTouchThreadPoints);
  CellPieces cells;
  if (!cells.Build(pieces, p_, close_, threads)) return false;
  if (threads > 1) return TouchInThreads(grid, pieces, cells, threads, stamp);
  TouchOut out{&splits_};
  return TouchRange(grid, pieces, cells, 0, n_, stamp, out);
}

bool OverlapRemover::TouchRange(const LSegmentGrid &grid, const SegmentCells &pieces,
                                const CellPieces &cells, int from, int to, int32_t *stamp,
                                TouchOut &out) noexcept {
#if defined(VZ_WIDE_LANES)
  if (lanes_ == OverlapLanes::kEight) {
    return TouchCellsEight(grid, pieces, cells, from, to, stamp, out);
  }
  if (lanes_ == OverlapLanes::kFour) {
    return TouchCellsFour(grid, pieces, cells, from, to, stamp, out);
  }
#endif
  return TouchCellsTwo(grid, pieces, cells, from, to, stamp, out);
}

bool OverlapRemover::TouchInThreads(const LSegmentGrid &grid, const SegmentCells &pieces,
                                    const CellPieces &cells, int threads, int32_t *stamp) noexcept {
  // A few chunks a thread at least, so that a dense part of the picture does not hold up one.
  const int chunk = std::clamp(n_ / (16 * threads), 64, 16384);
  const int chunks = (n_ + chunk - 1) / chunk;
  AMem<int32_t> lookedBlock;
  int32_t *looked = AllocWork(lookedBlock, n_);
  if (!looked) return false;
  MakeWorkPages(looked, n_);
  // Each thread's own stamps: a stamp only tells apart the pieces of one point's search.
  AMem<int32_t> stampBlocks[SplitChunks::kMostThreads];
  int32_t *stamps[SplitChunks::kMostThreads] = {stamp};
  for (int w = 1; w < threads; ++w) {
    stamps[w] = AllocWork(stampBlocks[w], n_);
    if (!stamps[w]) {
      threads = w;  // fewer threads search
      break;
    }
    MakeWorkPages(stamps[w], n_);
    std::fill(stamps[w], stamps[w] + n_, -1);
  }
  SplitChunks split;
  auto search = [&](int worker, int c, SplitList &list) {
    TouchOut out{&list, looked, &split.Stopped()};
    const int from = c * chunk;
    return TouchRange(grid, pieces, cells, from, std::min(from + chunk, n_), stamps[worker], out);
  };
  if (!split.Run(threads, chunks, search) || ctx_.abortFlag.load(std::memory_order_relaxed) ||
      !split.JoinInto(splits_)) {
    return false;
  }
  // The work as one thread counts it: a unit a point, then the pieces it looked at.
  for (int l = 0; l < n_; ++l) {
    if (Work(1) || Work(looked[l])) return false;
  }
  return true;
}

bool OverlapRemover::TouchCellsTwo(const LSegmentGrid &grid, const SegmentCells &pieces,
                                   const CellPieces &cells, int from, int to, int32_t *stamp,
                                   TouchOut &out) noexcept {
  return TouchCells<TwoLanes>(grid, pieces, cells, from, to, stamp, out);
}

#if defined(VZ_WIDE_LANES)
bool OverlapRemover::TouchCellsFour(const LSegmentGrid &grid, const SegmentCells &pieces,
                                    const CellPieces &cells, int from, int to, int32_t *stamp,
                                    TouchOut &out) noexcept {
  return TouchCells<FourLanes>(grid, pieces, cells, from, to, stamp, out);
}

bool OverlapRemover::TouchCellsEight(const LSegmentGrid &grid, const SegmentCells &pieces,
                                     const CellPieces &cells, int from, int to, int32_t *stamp,
                                     TouchOut &out) noexcept {
  return TouchCells<EightLanes>(grid, pieces, cells, from, to, stamp, out);
}
#endif

// The (cell, move) pairs whose first piece below the move a touch search keeps, a power of 2.
constexpr int kBelowMemo = 16;

// The boxes of a cell's pieces are tested Lanes::kCount at a time into a bit mask, and the pieces
// whose box holds the point are taken from it lowest bit first: the pieces that go on to the
// later tests, and their order, are the one-by-one test's. A piece outside its box changes
// nothing, whichever run it is in. TouchSplit's tests of the places and the projection are then
// taken for the whole set in lanes, exactly, and its match is the run's: a piece they turn away
// is of a move that cannot split at l (TouchSplit is a function of the point and the move
// alone), so its stamp is never needed by another piece of the move, and FarFromLine, a filter
// in front of that projection, is not needed here. The moves' points are not read.
template <class Lanes>
bool OverlapRemover::TouchCells(const LSegmentGrid &grid, const SegmentCells &pieces,
                                const CellPieces &cells, int from, int to, int32_t *stamp,
                                TouchOut &sink) noexcept {
  constexpr int kLanes = Lanes::kCount;
  SplitList &splits = *sink.splits;
  // Where the points of l's path id begin (from - 1's at the start). It is read only where the
  // paths' ids never decrease, where it is the first point of from - 1's id.
  int pathStart = 0;
  if (from > 0 && pathsInOrder_) {
    const int32_t id = p_[from - 1].pathId;
    pathStart =
        static_cast<int>(std::partition_point(p_, p_ + from - 1,
                                              [id](const LPicPoint &a) { return a.pathId < id; }) -
                         p_);
  }
  // Where the first piece below a move lies in a cell, for the last few (cell, move) pairs
  // asked: the points of a path one after another ask the same cells about the same path's
  // start, and each answer is a search by halves through a cell of hundreds of pieces.
  struct Below {
    int32_t from = -1, move = 0, at = 0;
  } below[kBelowMemo];
  auto firstBelow = [&](int32_t from, int32_t to, int32_t end, int32_t move)
      __attribute__((always_inline)) {
    // The answer within the whole cell [from, to), cut to the bound's end: a cell lists its
    // moves highest first, so the pieces of moves from `move` on are a run from its start.
    Below &b = below[(static_cast<uint32_t>(from) * 0x9E3779B1u >> 16) & (kBelowMemo - 1)];
    if (b.from != from || b.move != move) b = {from, move, pieces.FirstBelow(from, to, move)};
    return std::min(b.at, end);
  };
  // A point's splits are kept apart until its search ends: at a tangle they are dropped whole.
  SplitRecord found[kOverlapTangleTouches + 1];
  for (int l = from; l < to; ++l) {
    if (TouchWork(sink, 1)) return false;
    const int inStart = pathStart;  // l - 1's
    if (l > 0 && p_[l].pathId != p_[l - 1].pathId) pathStart = l;
    const bool lit = l < n_ - 1 && !p_[l].blank, litIn = l > 0 && !p_[l - 1].blank;
    if (!lit && !litIn) {
      if (sink.looked) sink.looked[l] = 0;
      continue;
    }
    int foundCount = 0;
    const LPicPoint &q = p_[l];
    const float fx = CellPieces::FloatNearest(q.x), fy = CellPieces::FloatNearest(q.y);
    // TouchSplit's match of the moves into and out of l, from copies: most moves near a point in
    // a dense fill are of other colours, and a move that matches neither is not read.
    const OverlapKey in = OverlapKey::Of(p_[l > 0 ? l - 1 : l]), out = OverlapKey::Of(q);
    auto mayMatch = [&](const OverlapKey &key) __attribute__((always_inline)) {
      return (litIn && match_.Compare(in, key).compatible) ||
             (lit && match_.Compare(out, key).compatible);
    };
    // The pieces of moves from `refused` on match neither move: a cell's first pieces, passed
    // over unread (they would fail the match; the work counted is still the cell's).
    const int32_t refused =
        std::max(litIn ? RefusedFrom(in, inStart) : 0, lit ? RefusedFrom(out, pathStart) : 0);
    // The run of equal match fields last asked about, and its match.
    int32_t askedRun = -1;
    bool runMatches = false;
    int xlo, xhi, ylo, yhi;
    grid.CellBox(q, close_, &xlo, &xhi, &ylo, &yhi);
    int looked = 0;
    bool tangle = false;
    for (int cy = ylo; cy <= yhi && !tangle && looked < kOverlapMaxNeighbours; ++cy) {
      for (int cx = xlo; cx <= xhi && !tangle && looked < kOverlapMaxNeighbours; ++cx) {
        int32_t from, to;
        if (!cells.Find(cx, cy, &from, &to)) continue;
        const int32_t end = std::min(to, from + (kOverlapMaxNeighbours - looked));
        // The pieces before k are settled; at a tangle, k is one past the piece that made it.
        int32_t k = refused == INT32_MAX ? from : firstBelow(from, to, end, refused);
        while (k < end && !tangle) {
          // A run found not to match is passed over whole, boxes unread.
          if (!runMatches && cells.RunEnd(k) == askedRun) {
            k = std::min(askedRun, end);
            continue;
          }
          const int32_t base = k;
          const int32_t left = end - base;
          uint32_t mask = BoxMask<Lanes>(cells, base, fx, fy);
          if (left < kLanes) mask &= (1u << left) - 1;
          k = left < kLanes ? end : base + kLanes;
          // The projections are tested for the whole set once a piece in its box matches.
          bool projected = false;
          double at[kLanes];
          while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            const int32_t j = base + bit;
            // A run's match is asked at its first piece whose box holds q.
            const int32_t runEnd = cells.RunEnd(j);
            if (runEnd != askedRun) {
              askedRun = runEnd;
              runMatches = mayMatch(cells.Key(j));
            }
            if (!runMatches) {
              const int32_t past = std::min(runEnd, end);
              if (past >= base + kLanes) {
                k = past;
                break;
              }
              mask &= ~((1u << (past - base)) - 1);
              continue;
            }
            if (!projected) {
              projected = true;
              mask &= ProjectionMask<Lanes>(cells, base, q, closeSq_, same_ * same_, at);
              if (!(mask & (1u << bit))) continue;
            }
            mask &= mask - 1;
            const int s = pieces.Move(j);
            if (stamp[s] == l) continue;
            stamp[s] = l;
            // TouchSplit's other tests: the match is the run's (its keys are the points' fields),
            // the places and the projection were the lanes'.
            if (l == s || l == s + 1 || s + 1 >= n_) continue;
            found[foundCount++] = SplitRecord{s, l, at[bit]};
            if (foundCount > kOverlapTangleTouches) {
              tangle = true;
              k = j + 1;
              break;
            }
          }
        }
        looked += k - from;
      }
    }
    for (int f = 0; !tangle && f < foundCount; ++f) {
      if (!splits.Add(found[f])) return false;
    }
    if (sink.looked) {
      sink.looked[l] = looked;
      if (TouchWork(sink, looked)) return false;
    } else if (Work(looked)) {
      return false;
    }
  }
  return true;
}

}  // namespace removeoverlaps
