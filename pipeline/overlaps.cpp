// Overlap removal, the splitting part: segments that cross are split at the crossing, so that
// the removal can treat each side on its own.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/lanes.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"
#include "pipeline/segmentcells.h"
#include "pipeline/segmentgrid.h"
#include "pipeline/splitchunks.h"
#include "pipeline/workpages.h"
#include "system/defines/prefault.h"

namespace {

// Whether the point LPic::InterpolatePoint makes on the move a -> b at t lies within tolerance
// (tolSq, squared) of either end, in the arithmetic of InterpolatePoints and PointDistanceSquared
// (so that both come out the same to the bit), reckoning the place alone: such a split is dropped
// before anything else of its point is made.
bool SplitAtAnEnd(const LPicPoint &a, const LPicPoint &b, double t, double tolSq) noexcept {
  double x = a.x, y = a.y, z = a.z;
  if (t == 1.0) {
    x = b.x;
    y = b.y;
    z = b.z;
  } else if (t > 0.0 && t < 1.0) {
    const double u = 1.0 - t;
    x = u * a.x + t * b.x;
    y = u * a.y + t * b.y;
    z = u * a.z + t * b.z;
  }
  auto distanceSq = [&](const LPicPoint &e) {
    const double dy = e.y - y, dx = e.x - x, dz = e.z - z;
    return dy * dy + dx * dx + dz * dz;
  };
  return distanceSq(a) <= tolSq || distanceSq(b) <= tolSq;
}

// Splits counted into their segments' places rather than compared where there are at least this
// many and a quarter as many as points (the counts take a word a point).
constexpr int kCountedSplits = 1024;

// The splits (segments in [0, n - 1)) in the order of segment, t and cause, the insertion's order.
// Where every t is above 0 (no NaN, no zero of either sign), two splits that this order does not
// tell apart are equal in every field, so that any road to it gives the same records: a dense
// drawing's many splits (about two a point in a first pass, most segments one or none) are then
// placed by counting their segments, and only a segment's several splits are compared.
// Otherwise, or without the counting's memory, all of them are sorted.
void SortSplits(SplitRecord *splits, int count, int n, bool positiveT) noexcept {
  const auto ahead = [](const SplitRecord &a, const SplitRecord &b) {
    if (a.segment != b.segment) return a.segment < b.segment;
    if (a.t != b.t) return a.t < b.t;
    return a.other < b.other;
  };
  if (positiveT && count >= kCountedSplits && int64_t{count} * 4 >= n) {
    AMem<int32_t> startBlock;
    AMem<SplitRecord> sortedBlock;
    int32_t *start = AllocWork(startBlock, int64_t{n} + 1);
    SplitRecord *sorted = start ? AllocWork(sortedBlock, count) : nullptr;
    if (sorted) {
      MakeWorkPages(start, int64_t{n} + 1);
      MakeWorkPages(sorted, count);
      // Segment i's splits go from start[i] on, in the order they come (each run is sorted below).
      std::fill(start, start + n + 1, 0);
      for (int k = 0; k < count; ++k) ++start[splits[k].segment + 1];
      for (int i = 1; i <= n; ++i) start[i] += start[i - 1];
      for (int k = 0; k < count; ++k) sorted[start[splits[k].segment]++] = splits[k];
      for (int k = 0; k < count;) {
        int end = k + 1;
        while (end < count && sorted[end].segment == sorted[k].segment) ++end;
        if (end - k > 1) std::sort(sorted + k, sorted + end, ahead);
        k = end;
      }
      std::copy(sorted, sorted + count, splits);
      return;
    }
  }
  std::sort(splits, splits + count, ahead);
}

}  // namespace

bool InsertSplitPoints(LPic &picture, SplitRecord *splits, int count, double tolerance,
                       int *inserted, int64_t mostPoints) noexcept {
  *inserted = 0;
  if (count == 0) return true;
  const int n = picture.pointCount;
  const LPicPoint *p = picture.pointData;
  const double tolSq = tolerance * tolerance;
  // The splits that insert a point first, kept at the front: whether a split inserts depends on
  // itself alone, and most of a dense drawing's do not (they fall on a point an earlier pass put
  // there), so that only those are sorted. The points between splits then move as blocks.
  // The splits come in no order of their segments (a dense drawing's passes test very many of
  // them, a point's cache lines each): the points of the split kPrefetchAhead on are asked for
  // early.
  constexpr int kPrefetchAhead = 16;
  int kept = 0;
  bool positiveT = true;
  for (int s = 0; s < count; ++s) {
    if (s + kPrefetchAhead < count) {
      const int ahead = splits[s + kPrefetchAhead].segment;
      if (ahead >= 0 && ahead + 1 < n) {
        __builtin_prefetch(p + ahead);
        __builtin_prefetch(p + ahead + 1);
      }
    }
    const int i = splits[s].segment;
    if (i < 0 || i + 1 >= n || SplitAtAnEnd(p[i], p[i + 1], splits[s].t, tolSq)) continue;
    positiveT &= splits[s].t > 0.0;
    splits[kept++] = splits[s];
  }
  SortSplits(splits, kept, n, positiveT);
  if (kept == 0) return true;
  if (int64_t{n} + kept > kMaxPicturePoints) {
    NotePointCapPassed(int64_t{n} + kept);
    return false;
  }
  // More than the overlap removal may still add: the picture stays as it is.
  if (mostPoints >= 0 && kept > mostPoints) return true;
  *inserted = kept;
  // In the picture's own block where it has the room or is large enough to be remapped: the
  // points are moved towards the back from the last split on, each split's point made from its
  // move's start (not moved yet) and end (moved already), so that no second picture is held
  // beside this one (a large drawing's first pass nearly triples its points).
  if (picture.GrowInPlace(n + kept)) {
    LPicPoint *q = picture.pointData;
    // The grown part is written whole by the moves below (the room past it is not asked for).
    PrefaultArray(q + n, kept);
    int from = n, to = n + kept;
    for (int s = kept; s > 0;) {
      const int i = splits[s - 1].segment;
      int first = s - 1;
      while (first > 0 && splits[first - 1].segment == i) --first;
      to -= from - (i + 1);
      LPic::MovePoints(q + i + 1, from - (i + 1), q + to);
      from = i + 1;
      const LPicPoint &end = q[to];
      to -= s - first;
      for (int k = first; k < s; ++k) {
        const double t = splits[k].t;
        InterpolatePoints(q + to + (k - first), q[i], end, t >= 0.0 && t <= 1.0 ? t : 0.0);
      }
      s = first;
    }
    return true;
  }
  // Else a new picture at its size, the block reserved first, as a picture growing into it would
  // be: a large one asks for large pages, so that its pages do not fault in one by one
  // (a dense drawing's first pass triples its points). The grow step and the room left are
  // those of SetSize alone.
  p = picture.pointData;
  LPic out;
  if (!out.Reserve(int64_t{n} + kept + (kPicGrowBy + 1) / 2) ||
      !out.SetSize(n + kept, kPicGrowBy)) {
    *inserted = 0;
    return false;
  }
  out.CopyAttributes(picture);
  LPicPoint *o = out.pointData;
  PrefaultArray(o, int64_t{n} + kept);  // every point is written below, the spare room is not
  int from = 0;
  for (int s = 0; s < kept; ++s) {
    const int i = splits[s].segment;
    if (i + 1 > from) {
      CopyPicPoints(p + from, o, i + 1 - from);
      o += i + 1 - from;
      from = i + 1;
    }
    picture.InterpolatePoint(o++, i, splits[s].t);
  }
  CopyPicPoints(p + from, o, n - from);
  ReplacePicture(picture, out);
  return true;
}

void MergeRepeatLimits(LPicPoint &a, LPicPoint &b) noexcept {
  const int32_t field = kRepeatLimitMask;
  const int32_t lo = std::max((a.attributes >> kPicAttrMinRepeatShift) & field,
                              (b.attributes >> kPicAttrMinRepeatShift) & field);
  const int32_t hi = std::max((a.attributes >> kPicAttrMaxRepeatShift) & field,
                              (b.attributes >> kPicAttrMaxRepeatShift) & field);
  const int32_t clear = ~((field << kPicAttrMinRepeatShift) | (field << kPicAttrMaxRepeatShift));
  const int32_t bits = (lo << kPicAttrMinRepeatShift) | (hi << kPicAttrMaxRepeatShift);
  a.attributes = (a.attributes & clear) | bits;
  b.attributes = (b.attributes & clear) | bits;
}

OverlapMatch::OverlapMatch(const LCvtCtx &c) noexcept
    : checkGroup(c.o_check_grp && c.o_overlap_check_grp),
      ignoreColor(c.o_overlap_ignore_color),
      colorTolSq(c.o_overlap_color_tol * c.o_overlap_color_tol),
      hiddenLine(c.o_hidden_line),
      hiddenOverlap(c.o_hidden_overlap),
      favorStroked(c.o_color_favor_stroked) {}

namespace {

// Whether segment s, split `crossings` times, is crossed more than kOverlapTangleCrossings times
// per o_overlap_close of its length (and that many at least).
bool TangleSegment(const LPicPoint *p, int s, int64_t crossings, double close) noexcept {
  const double room = kOverlapTangleCrossings * (1.0 + PointDistance(p[s], p[s + 1]) / close);
  return !(static_cast<double>(crossings) <= room);
}

// A segment crossed more than kOverlapTangleCrossings times per o_overlap_close of its length
// (and that many at least) lies in a tangle: splitting it at every crossing adds points by the
// square of the segments there (a scribble of 1,000 points in a 0.01 box made 557,000) and tells
// no overlap apart, so it keeps none of its splits. False when memory runs out.
bool DropTangleCrossings(const LPic &picture, double close, SplitList &splits) noexcept {
  const int count = splits.Count();
  if (count <= kOverlapTangleCrossings || !(close > 0.0)) return true;
  const LPicPoint *p = picture.pointData;
  AMem<int32_t> block;
  int32_t *crossings = AllocWork(block, picture.pointCount);
  if (!crossings) return false;
  std::fill(crossings, crossings + picture.pointCount, 0);
  SplitRecord *r = splits.Data();
  for (int k = 0; k < count; ++k) ++crossings[r[k].segment];
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    const int s = r[k].segment;
    if (!TangleSegment(p, s, crossings[s], close)) r[kept++] = r[k];
  }
  splits.Truncate(kept);
  return true;
}

}  // namespace

int SmallLitMoves(const LPic &picture, int limit, int32_t *moves) noexcept {
  int count = 0;
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    if (picture.pointData[i].blank) continue;
    if (count == limit) return -1;
    moves[count++] = i;
  }
  return count;
}

namespace {

// Where the moves from h and from j < h cross, when they are to be split there: the records for
// h (when the crossing lies away from its ends) and for j. False when they are not.
struct Crossing {
  SplitRecord forH, forJ;
  bool splitsH, splitsJ;
};

bool Cross(const LPic &picture, const OverlapMatch &match, double same, int h, int j,
           Crossing *out) noexcept {
  const LPicPoint *p = picture.pointData;
  const double sameSq = same * same;
  if (PointDistanceSquared(p[h], p[j + 1]) <= sameSq ||
      PointDistanceSquared(p[h + 1], p[j]) <= sameSq ||
      PointDistanceSquared(p[h + 1], p[j + 1]) <= sameSq) {
    return false;
  }
  double s = 0, t = 0;
  LPicVector c{};
  if (!IntersectSegments(p[h], p[h + 1], p[j], p[j + 1], &s, &t, &c, -1.0)) return false;
  // Written so that a NaN parameter fails: moves whose products overflow (coordinates of 1e155
  // and more can) or that are not finite give one, and a record with a NaN t breaks the order
  // the splits are sorted in.
  if (!(s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0)) return false;
  // The rules of the match last: they cost more than the geometry that rules most pairs out.
  if (!match.Compare(p[h], p[j]).compatible) return false;
  const LPicPoint cp(c.x, c.y, c.z, LPicColor());
  auto farFromEnds = [&](int seg) {
    return PointDistanceSquared(cp, p[seg]) > sameSq &&
           PointDistanceSquared(cp, p[seg + 1]) > sameSq;
  };
  *out = {{h, j, s}, {j, h, t}, farFromEnds(h), farFromEnds(j)};
  return true;
}

// The crossing's records, `times` times over (once per grid cell both moves share).
bool AddCrossing(const Crossing &c, int times, SplitList &splits) noexcept {
  for (int k = 0; k < times; ++k) {
    if (c.splitsH && !splits.Add(c.forH)) return false;
    if (c.splitsJ && !splits.Add(c.forJ)) return false;
  }
  return true;
}

// Every pair of moves in a cell, the later move's piece first (a cell lists its newest entry
// first and the moves go in in picture order).
bool SplitThroughGrid(LPic &picture, LCvtCtx &context, const OverlapMatch &match,
                      SplitList &splits) noexcept {
  const int n = picture.pointCount;
  const double same = context.o_overlap_same;
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid || !grid->BuildFromSegments(picture, same)) return false;
  const LSegmentGridEntry *e = grid->entries.Data();
  AMem<int32_t> cellBlock;
  const int occupied = grid->OccupiedCells(cellBlock);
  if (occupied < 0) return false;
  const int32_t *cells = cellBlock.Get();
  for (int k = 0; k < occupied; ++k) {
    for (int a = grid->First(cells[k]); a >= 0; a = e[a].next) {
      if (context.abortFlag.load(std::memory_order_relaxed)) return false;
      const int h = e[a].index;
      for (int b = e[a].next; b >= 0; b = e[b].next) {
        const int j = e[b].index;
        Crossing c;
        if (h == j || h + 1 >= n || j + 1 >= n || !Cross(picture, match, same, h, j, &c)) {
          continue;
        }
        if (!AddCrossing(c, 1, splits)) return false;
      }
    }
  }
  return true;
}

// Whether Cross could find the moves h (from a, 6 values: start x, y, z, end x, y, z) and j < h
// (from b) crossing: its tests of place and parameters, on copies of the points, in its own
// arithmetic (so that both come out the same to the bit). Most pairs of pieces in a cell fail them,
// and the copies, side by side with the cell's pieces, spare reading two points per pair.
bool MayCross(const double *a, const double *b, double sameSq) noexcept {
  auto distanceSq = [](const double *u, const double *v) {
    const double dy = v[1] - u[1], dx = v[0] - u[0], dz = v[2] - u[2];
    return dy * dy + dx * dx + dz * dz;
  };
  if (distanceSq(a, b + 3) <= sameSq || distanceSq(a + 3, b) <= sameSq ||
      distanceSq(a + 3, b + 3) <= sameSq) {
    return false;
  }
  // IntersectSegments(p[h], p[h + 1], p[j], p[j + 1]) and the range of its parameters.
  const double d1x = a[3] - a[0], d1y = a[4] - a[1];
  const double d2x = b[3] - b[0], d2y = b[4] - b[1];
  const double q = d1x * d2y - d1y * d2x;
  if (q == 0.0) return false;
  const double h = a[1] - b[1], l = a[0] - b[0];
  const double s = (h * d2x - l * d2y) / q;
  const double t = (d1x * h - d1y * l) / q;
  return s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0;
}

// The ends of the cells' pieces' moves, one array per coordinate (x0[k]: the start's x of piece
// k's move), so that two pieces' values load at once.
struct PieceEnds {
  double *x0, *y0, *z0, *x1, *y1, *z1;

  void Get(int32_t k, double *v) const noexcept {
    v[0] = x0[k];
    v[1] = y0[k];
    v[2] = z0[k];
    v[3] = x1[k];
    v[4] = y1[k];
    v[5] = z1[k];
  }
};

// MayCross(a, pieces b .. b + L::kCount - 1) side by side, each lane in MayCross's own operations
// and order (so that all come out the same to the bit): bit k for b + k. kTurned: the roles
// turned, MayCross(b + k, a), the lanes the later moves h (a difference squared is the same either
// way round, exactly). A lane whose q is 0 divides by zero, which gives an infinite or NaN
// parameter that the range refuses, as MayCross refuses q == 0. Written out without lambdas,
// which would not take a wide caller's target.
template <class L, bool kTurned = false>
[[gnu::always_inline]] inline uint32_t MayCrossMask(const double *a, const PieceEnds &e, int32_t b,
                                                    double sameSqValue) noexcept {
  using V = typename L::V;
  const V sameSq = L::Set(sameSqValue);
  const V ax0 = L::Set(a[0]), ay0 = L::Set(a[1]), az0 = L::Set(a[2]);
  const V ax1 = L::Set(a[3]), ay1 = L::Set(a[4]), az1 = L::Set(a[5]);
  const V bx0 = L::Load(e.x0 + b), by0 = L::Load(e.y0 + b), bz0 = L::Load(e.z0 + b);
  const V bx1 = L::Load(e.x1 + b), by1 = L::Load(e.y1 + b), bz1 = L::Load(e.z1 + b);
  // The ends of h and of j.
  const V hx0 = kTurned ? bx0 : ax0, hy0 = kTurned ? by0 : ay0, hz0 = kTurned ? bz0 : az0;
  const V hx1 = kTurned ? bx1 : ax1, hy1 = kTurned ? by1 : ay1, hz1 = kTurned ? bz1 : az1;
  const V jx0 = kTurned ? ax0 : bx0, jy0 = kTurned ? ay0 : by0, jz0 = kTurned ? az0 : bz0;
  const V jx1 = kTurned ? ax1 : bx1, jy1 = kTurned ? ay1 : by1, jz1 = kTurned ? az1 : bz1;
  // distanceSq(u, v) <= sameSq for the three pairs of ends: dy * dy + dx * dx + dz * dz of v - u.
  V dx = L::Sub(jx1, hx0), dy = L::Sub(jy1, hy0), dz = L::Sub(jz1, hz0);
  uint32_t atEnds = L::Le(L::Add(L::Add(L::Mul(dy, dy), L::Mul(dx, dx)), L::Mul(dz, dz)), sameSq);
  dx = L::Sub(jx0, hx1), dy = L::Sub(jy0, hy1), dz = L::Sub(jz0, hz1);
  atEnds |= L::Le(L::Add(L::Add(L::Mul(dy, dy), L::Mul(dx, dx)), L::Mul(dz, dz)), sameSq);
  dx = L::Sub(jx1, hx1), dy = L::Sub(jy1, hy1), dz = L::Sub(jz1, hz1);
  atEnds |= L::Le(L::Add(L::Add(L::Mul(dy, dy), L::Mul(dx, dx)), L::Mul(dz, dz)), sameSq);
  const V d1x = L::Sub(hx1, hx0), d1y = L::Sub(hy1, hy0);
  const V d2x = L::Sub(jx1, jx0), d2y = L::Sub(jy1, jy0);
  const V q = L::Sub(L::Mul(d1x, d2y), L::Mul(d1y, d2x));
  const V h = L::Sub(hy0, jy0), l = L::Sub(hx0, jx0);
  const V s = L::Div(L::Sub(L::Mul(h, d2x), L::Mul(l, d2y)), q);
  const V t = L::Div(L::Sub(L::Mul(d1x, h), L::Mul(d1y, l)), q);
  const V zero = L::Set(0.0), one = L::Set(1.0);
  const uint32_t inRange = L::Ge(s, zero) & L::Le(s, one) & L::Ge(t, zero) & L::Le(t, one);
  return inRange & ~atEnds & ((1u << L::kCount) - 1);
}

// Of the runs b .. b + kCount - 1, those whose pair with `a` (of move `move`) MayCross passes, the
// later move as h: bit k for b + k. `earlier`: every one of them is of an earlier move (or of
// a's own, which the pair's test leaves out).
template <class L>
[[gnu::always_inline]] inline uint32_t MayCrossRuns(const double *a, int32_t move,
                                                    const PieceEnds &e, const int32_t *moves,
                                                    int32_t b, double sameSq,
                                                    bool earlier) noexcept {
  if (earlier) return MayCrossMask<L>(a, e, b, sameSq);
  uint32_t before = 0;
  for (int k = 0; k < L::kCount; ++k) before |= static_cast<uint32_t>(moves[b + k] <= move) << k;
  uint32_t mask = 0;
  if (before) mask |= MayCrossMask<L>(a, e, b, sameSq) & before;
  if (~before & ((1u << L::kCount) - 1)) mask |= MayCrossMask<L, true>(a, e, b, sameSq) & ~before;
  return mask;
}

// MayCrossRuns on L::kCount runs at a time from b on, while that many are left before `to`: the
// first b of which some may cross, with the bits of those in *mask, or the b where fewer are left,
// with *mask 0.
template <class L>
[[gnu::always_inline]] inline int32_t MayCrossSets(const double *a, int32_t move,
                                                   const PieceEnds &e, const int32_t *moves,
                                                   int32_t b, int32_t to, double sameSq,
                                                   bool earlier, uint32_t *mask) noexcept {
  for (; b + L::kCount - 1 < to; b += L::kCount) {
    *mask = MayCrossRuns<L>(a, move, e, moves, b, sameSq, earlier);
    if (*mask != 0) return b;
  }
  *mask = 0;
  return b;
}

int32_t MayCrossTwo(const double *a, int32_t move, const PieceEnds &e, const int32_t *moves,
                    int32_t b, int32_t to, double sameSq, bool earlier, uint32_t *mask) noexcept {
  return MayCrossSets<TwoLanes>(a, move, e, moves, b, to, sameSq, earlier, mask);
}

#if defined(VZ_WIDE_LANES)
[[gnu::noinline]] __attribute__((target("avx2"))) int32_t MayCrossFour(
    const double *a, int32_t move, const PieceEnds &e, const int32_t *moves, int32_t b, int32_t to,
    double sameSq, bool earlier, uint32_t *mask) noexcept {
  return MayCrossSets<FourLanes>(a, move, e, moves, b, to, sameSq, earlier, mask);
}

[[gnu::noinline]] __attribute__((target("avx512f"))) int32_t MayCrossEight(
    const double *a, int32_t move, const PieceEnds &e, const int32_t *moves, int32_t b, int32_t to,
    double sameSq, bool earlier, uint32_t *mask) noexcept {
  return MayCrossSets<EightLanes>(a, move, e, moves, b, to, sameSq, earlier, mask);
}
#endif

// From this many runs on, the columns' pairs are looked at by several threads.
constexpr int kCrossThreadPieces = 20000;

// A lit move's pieces in one column of the crossings' layout, rows row0..row1 each held once (a
// move walks a column's rows in one direction), and its column.
struct ColumnRun {
  int32_t move, row0, row1, column;
};

// One kind's runs as the walk makes them: room for a run a point at first (most moves lie in one
// cell of each kind), grown by doubling, the pages made a stretch ahead of the writing. A kind
// that outgrows the other by far stops keeping its runs (`dropped`) and only counts them: the
// kind kept is the one with fewer, and long moves across one kind's lines can give it hundreds of
// runs for the other's one.
struct MadeRuns {
  static constexpr int64_t kMost = INT32_MAX / 4;
  static constexpr int64_t kStretch = int64_t{1} << 20;
  AMem<ColumnRun> block;
  ColumnRun *data = nullptr;
  int64_t count = 0, room = 0, pages = 0;
  bool dropped = false;
  // Room for `runs` runs; false when memory runs out.
  bool Start(int64_t runs) noexcept {
    data = AllocWork(block, std::max<int64_t>(runs, 1));
    room = std::max<int64_t>(runs, 1);
    return data != nullptr;
  }
  void Drop() noexcept {
    block.Reset();
    data = nullptr;
    dropped = true;
  }
  // Room for one run more; false when memory runs out. Past kMost runs only the count goes on
  // (such a kind is never the one kept).
  bool Room() noexcept {
    if (dropped || count < room || count >= kMost) return true;
    const int64_t want = std::min(kMost, 2 * room);
    ColumnRun *q = block.Resize(static_cast<int32_t>(want));
    if (!q) return false;
    data = q;
    room = want;
    return true;
  }
  void Add(const ColumnRun &r) noexcept {
    if (!dropped && count < kMost) {
      if (count == pages) {
        const int64_t to = std::min(room, pages + kStretch);
        MakeWorkPages(data + pages, to - pages);
        pages = to;
      }
      data[count] = r;
    }
    ++count;
  }
  // The last run made, to be extended (null where the runs are not kept).
  ColumnRun *Last() noexcept { return dropped || count > kMost ? nullptr : data + (count - 1); }
};

// The lit moves' runs in the layout's lines, its columns or its rows (*byRows), whichever makes
// fewer runs: line c's runs are [start[c], start[c + 1]) of runs, by their first cell along the
// line, those of one first cell highest move first (placed by counting, as a cell's pieces are);
// *lines: how many. A run's row0..row1 and column are then its first and last cell along the line
// and the line. place (null: none) gets every point's x, y and z, three a point, on the way.
// False when memory runs out.
bool BuildColumnRuns(const LSegmentGrid &grid, const LPic &picture, AMem<int32_t> &startBlock,
                     AMem<ColumnRun> &runBlock, int32_t **startOut, ColumnRun **runsOut, int *lines,
                     double *place) noexcept {
  const LPicPoint *p = picture.pointData;
  // The runs of both kinds of lines made in one walk over the moves, in the walk's order, then
  // the kind with fewer kept: the cells' walk is most of the runs' making, where a walk that
  // only counted each kind's runs came before a second that made the runs of one. A kind that
  // ran past twice the other's runs and `slack` more (2^16, fewer on a small picture) is dropped
  // on the way, so that the two blocks hold at most about three times the kind with fewer; where
  // the kind with fewer in the end is one dropped, a second walk makes its runs alone.
  constexpr int64_t kMost = MadeRuns::kMost;
  const int64_t slack = std::min<int64_t>(int64_t{1} << 16, picture.pointCount);
  MadeRuns made[2];
  bool ok = true;
  // Every move's runs into made[] (`keep[kind]`: its runs kept, else only counted; `mayDrop`: a
  // kind kept may be dropped), and every place into `to` (null: none).
  auto walk = [&](const bool *keep, bool mayDrop, double *to) {
    for (int i = 0; i + 1 < picture.pointCount && ok; ++i) {
      if (to) {
        to[3 * int64_t{i}] = p[i].x;
        to[3 * int64_t{i} + 1] = p[i].y;
        to[3 * int64_t{i} + 2] = p[i].z;
      }
      if (p[i].blank) continue;
      int line[2] = {-1, -1}, last[2] = {0, 0};
      (void)grid.WalkSegment(
          p[i], p[i + 1], [&](int cell, const LPicVector &, double, const LPicVector &, double) {
            const int cx = cell / kGridMaxCells, cy = cell % kGridMaxCells;
            for (const bool rows : {false, true}) {
              const int major = rows ? cy : cx, minor = rows ? cx : cy;
              MadeRuns &m = made[rows];
              if (major == line[rows] && (minor == last[rows] + 1 || minor == last[rows] - 1)) {
                if (ColumnRun *r = keep[rows] ? m.Last() : nullptr) {
                  r->row0 = std::min(r->row0, minor);
                  r->row1 = std::max(r->row1, minor);
                }
              } else {
                line[rows] = major;
                if (mayDrop && !m.dropped && m.count > 2 * made[!rows].count + slack) {
                  m.Drop();
                }
                if (keep[rows] && !m.Room()) {
                  ok = false;
                  return false;
                }
                if (keep[rows]) {
                  m.Add({i, minor, minor, major});
                } else {
                  ++m.count;
                }
              }
              last[rows] = minor;
            }
            return true;
          });
    }
    if (to && picture.pointCount > 0) {
      const int last = picture.pointCount - 1;
      to[3 * int64_t{last}] = p[last].x;
      to[3 * int64_t{last} + 1] = p[last].y;
      to[3 * int64_t{last} + 2] = p[last].z;
    }
    return ok;
  };
  // A move has a run in each line of a kind it crosses: each kind's block has room for them from
  // the start (its pages are made only as runs are written), where doubling copied random long
  // moves' runs again and again, a second a pass at a megabyte of them. Past kRoomAhead runs the
  // room grows as it did.
  constexpr int64_t kRoomAhead = int64_t{1} << 26;
  int64_t crossed[2] = {0, 0};
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    if (p[i].blank) continue;
    int xlo, xhi, ylo, yhi;
    grid.MoveCellBox(p[i], p[i + 1], &xlo, &xhi, &ylo, &yhi);
    crossed[0] += xhi - xlo + 1;
    crossed[1] += yhi - ylo + 1;
  }
  const int64_t first = std::clamp<int64_t>(picture.pointCount, 16, kMost);
  if (!made[0].Start(std::clamp(crossed[0], first, kRoomAhead)) ||
      !made[1].Start(std::clamp(crossed[1], first, kRoomAhead))) {
    return false;
  }
  const bool both[2] = {true, true};
  if (!walk(both, true, place)) return false;
  const bool byRows = made[1].count < made[0].count;
  const int64_t count = made[byRows].count;
  if (count > kMost) return false;
  made[!byRows].Drop();
  if (made[byRows].dropped) {
    // Its runs again, alone, into a block of their count.
    MadeRuns &m = made[byRows];
    m = MadeRuns();
    if (!m.Start(count)) return false;
    const bool alone[2] = {!byRows, byRows};
    made[!byRows].count = 0;
    if (!walk(alone, false, nullptr) || m.count != count) return false;
  }
  const ColumnRun *const kept = made[byRows].data;
  const int32_t k = static_cast<int32_t>(count);
  const int majors = byRows ? grid.ny : grid.nx, minors = byRows ? grid.nx : grid.ny;
  AMem<int32_t> cellBlock;
  ColumnRun *runs = AllocWork(runBlock, count > 0 ? count : 1);
  int32_t *start = AllocWork(startBlock, int64_t{majors} + 1);
  // Where each cell's runs end, counted down as they are placed.
  const int64_t cells = int64_t{majors} * minors;
  int32_t *cellEnd = AllocWork(cellBlock, cells);
  if (!runs || !start || !cellEnd) return false;
  // Written whole below: their pages made at once rather than fault by fault.
  MakeWorkPages(runs, count);
  MakeWorkPages(cellEnd, cells);
  auto cellOf = [&](const ColumnRun &r) { return int64_t{r.column} * minors + r.row0; };
  std::fill(cellEnd, cellEnd + cells, 0);
  for (int32_t r = 0; r < k; ++r) ++cellEnd[cellOf(kept[r])];
  int32_t sum = 0;
  for (int64_t c = 0; c < cells; ++c) {
    if (c % minors == 0) start[c / minors] = sum;
    sum += cellEnd[c];
    cellEnd[c] = sum;
  }
  start[majors] = sum;
  for (int32_t r = 0; r < k; ++r) runs[--cellEnd[cellOf(kept[r])]] = kept[r];
  *startOut = start;
  *runsOut = runs;
  *lines = majors;
  return true;
}

// The records of SplitThroughGrid from the moves' runs in the columns of the grid's layout (or in
// its rows, where those make fewer runs; rows then stand for columns below): a pair of moves
// shares as many cells in a column as their runs there share rows, and a pair that crosses is
// split once per cell both walk through (the records' order is the insertion's, which sorts
// them). Within a column, sorted by their first rows, each run meets the runs after it up to the
// first that starts below its last row: every pair that shares a cell is looked at once per
// column, first through MayCross on copies of its moves' points (eight pairs at a time with
// AVX-512, four with AVX2, two with SSE2, where the processor runs them), the later move as h. A
// move from the bottom of the drawing to its top is one run of hundreds of cells, where the cells'
// pairs would be looked at once per cell. Many runs are looked at by several threads (`threads`:
// SplitChunks::Threads), each taking chunks of the columns in turn.
//
// The pairs are counted before any is looked at (`pairsLeft` >= 0; a tangle's grow with the square
// of its moves): more than pairsLeft leaves the picture unsplit (bounds.skipped). The records are
// held up to `mostRecords`. Where that is the room the picture's bound leaves, a search that finds
// more counts them instead, segment by segment, without holding any (a second search), asks the
// bound with the count of points the insertion would make of them (refused past it), and only then
// keeps the records that make a point (a third search): the same points as holding them all, in
// memory of the points made. Where mostRecords comes from `pointsLeft` (>= 0), far below that
// room, more records than it leave the picture unsplit.
bool SplitThroughCells(LPic &picture, LCvtCtx &context, const OverlapMatch &match,
                       SplitList &splits, int threads, int64_t pairsLeft, int64_t pointsLeft,
                       int64_t mostRecords, SplitBounds &bounds) noexcept {
  const int n = picture.pointCount;
  const double same = context.o_overlap_same, sameSq = same * same;
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid) return false;
  // The runs read only the grid's layout: the lists' storage is not made.
  grid->InitCells(picture, same);
  // Within a conversion's budget the runs are counted first (a move has one in each column, or
  // row, it crosses): random long moves cross hundreds each, and a megabyte of them made a
  // gigabyte of runs and searched them for 15 s a pass. Past a quarter of the work left, or the
  // memory, the picture stays unsplit, as a tangle's.
  if (context.budget.work >= 0) {
    const LPicPoint *q = picture.pointData;
    int64_t most = 0;
    for (int i = 0; i + 1 < n; ++i) {
      if (q[i].blank) continue;
      int xlo, xhi, ylo, yhi;
      grid->MoveCellBox(q[i], q[i + 1], &xlo, &xhi, &ylo, &yhi);
      most += std::min(xhi - xlo, yhi - ylo) + 1;
    }
    // A run's record, its copy for the search and its share of the records it may make.
    constexpr int64_t kUnitsPerRun = 8, kBytesPerRun = 96;
    if (most * kUnitsPerRun > BudgetWorkLeft(context) / 4 ||
        !FitsMemory(context, n, most * kBytesPerRun, false)) {
      bounds.skipped = true;
      return true;
    }
    ChargeWork(context, most * kUnitsPerRun);
  }
  AMem<int32_t> startBlock;
  AMem<ColumnRun> runBlock;
  int32_t *start = nullptr;
  ColumnRun *runs = nullptr;
  int columns = 0;  // the lines the runs lie in, columns or rows
  // Every point's place, side by side (x, y, z), copied in the points' order by the walk that
  // makes the runs, which reads every point anyway. A column's runs are of moves from all over
  // the picture: read from the points, each run's two places cost two lines of a picture of 128
  // bytes a point. Here they are mostly one line of a block a fifth the size. Without its memory,
  // they are read from the points.
  AMem<double> placeBlock;
  double *place = AllocWork(placeBlock, 3 * int64_t{n});
  MakeWorkPages(place, 3 * int64_t{n});
  if (!BuildColumnRuns(*grid, picture, startBlock, runBlock, &start, &runs, &columns, place)) {
    return false;
  }
  const int32_t count = start[columns];
  const LPicPoint *p = picture.pointData;
  // The pairs the search looks at: each run meets the runs after it in its column (they go by
  // their first rows) up to the first that starts below its last row.
  int64_t pairs = 0;
  if (pairsLeft >= 0) {
    for (int c = 0; c < columns; ++c) {
      const ColumnRun *const end = runs + start[c + 1];
      for (const ColumnRun *a = runs + start[c]; a < end; ++a) {
        const ColumnRun *const past = std::upper_bound(
            a + 1, end, a->row1, [](int row, const ColumnRun &b) { return row < b.row0; });
        pairs += past - a - 1;
      }
    }
    if (pairs > pairsLeft) {
      bounds.skipped = true;
      return true;
    }
  }
  threads = SplitChunks::Threads(threads, count, kCrossThreadPieces);
  // What the search does with a crossing it finds (see above), and its counts.
  enum class Pass { kHold, kCount, kKeep } pass = Pass::kHold;
  std::atomic<int64_t> held{0};
  std::atomic<bool> overflowed{false};
  AMem<int64_t> totalBlock, makesBlock;
  AMem<uint8_t> droppedBlock;
  int64_t *total = nullptr, *makes = nullptr;  // a segment's records, and those making a point
  uint8_t *dropped = nullptr;                  // a tangle's segment: none of its records kept
  auto take = [&](const Crossing &cr, int times, SplitList &list) {
    if (pass == Pass::kHold) {
      const int64_t records = int64_t{times} * (int{cr.splitsH} + int{cr.splitsJ});
      if (held.fetch_add(records, std::memory_order_relaxed) + records > mostRecords) {
        overflowed.store(true, std::memory_order_relaxed);
        return false;
      }
      return AddCrossing(cr, times, list);
    }
    for (int k = 0; k < 2; ++k) {
      if (!(k == 0 ? cr.splitsH : cr.splitsJ)) continue;
      const SplitRecord &rec = k == 0 ? cr.forH : cr.forJ;
      const int s = rec.segment;
      const bool makesPoint = !SplitAtAnEnd(p[s], p[s + 1], rec.t, sameSq);
      if (pass == Pass::kCount) {
        std::atomic_ref<int64_t>(total[s]).fetch_add(times, std::memory_order_relaxed);
        if (makesPoint) {
          std::atomic_ref<int64_t>(makes[s]).fetch_add(times, std::memory_order_relaxed);
        }
      } else if (makesPoint && !dropped[s]) {
        for (int t = 0; t < times; ++t) {
          if (!list.Add(rec)) return false;
        }
      }
    }
    return true;
  };
  // A column's runs copied out for its search, in a block of the thread's own that the next
  // column it searches reuses: the runs' moves, where the runs of their first row end and their
  // moves' ends, with room for a set of the widest lanes past the last. Laid out for the whole
  // picture at once, the copies went to memory (48 bytes a run, a large drawing's hundreds of
  // MiB) and were read back; a column's stay in the caches while it is searched.
  constexpr int kRoom = 8;
  struct ColumnCopy {
    AMem<double> copyBlock;
    AMem<int32_t> moveBlock;
    int64_t held = 0;  // runs the blocks have room for
    PieceEnds e{};
    int32_t *moves = nullptr, *rowEnd = nullptr;
    // Room for `runs` runs; false when memory runs out.
    bool Fit(int64_t runs) noexcept {
      if (moves && runs <= held) return true;
      const int64_t want = std::max(runs, 2 * held), lane = want + kRoom;
      double *copy = AllocWork(copyBlock, 6 * lane);
      int32_t *m = copy ? AllocWork(moveBlock, 2 * lane) : nullptr;
      if (!m) {
        moves = nullptr;
        held = 0;
        return false;
      }
      e = {copy, copy + lane, copy + 2 * lane, copy + 3 * lane, copy + 4 * lane, copy + 5 * lane};
      moves = m;
      rowEnd = m + lane;
      held = want;
      return true;
    }
  };
  ColumnCopy copies[SplitChunks::kMostThreads];
  // Column c copied out into `to`, its runs from 0 on; false when memory runs out. A run of one
  // row meets only those after it of its first row, all of earlier moves, as a cell's pieces come.
  auto lay = [&](int c, ColumnCopy &to) {
    const ColumnRun *r = runs + start[c];
    const int32_t size = start[c + 1] - start[c];
    if (!to.Fit(size)) return false;
    int32_t *const rowEnd = to.rowEnd, *const moves = to.moves;
    const PieceEnds &e = to.e;
    for (int32_t k = size - 1; k >= 0; --k) {
      rowEnd[k] = k + 1 < size && r[k + 1].row0 == r[k].row0 ? rowEnd[k + 1] : k + 1;
    }
    constexpr int kFetchAhead = 16;
    for (int32_t k = 0; k < size; ++k) {
      const int i = r[k].move;
      moves[k] = i;
      if (place) {
        if (k + kFetchAhead < size)
          __builtin_prefetch(place + 3 * int64_t{r[k + kFetchAhead].move});
        const double *u = place + 3 * int64_t{i};  // then the end's, u[3] .. u[5]
        e.x0[k] = u[0];
        e.y0[k] = u[1];
        e.z0[k] = u[2];
        e.x1[k] = u[3];
        e.y1[k] = u[4];
        e.z1[k] = u[5];
        continue;
      }
      const LPicPoint &u = p[i], &v = p[i + 1];
      e.x0[k] = u.x;
      e.y0[k] = u.y;
      e.z0[k] = u.z;
      e.x1[k] = v.x;
      e.y1[k] = v.y;
      e.z1[k] = v.z;
    }
    for (int32_t k = size; k < size + kRoom; ++k) {
      moves[k] = -1;
      e.x0[k] = e.y0[k] = e.z0[k] = e.x1[k] = e.y1[k] = e.z1[k] = 0.0;
    }
    return true;
  };
#if defined(VZ_WIDE_LANES)
  const int widest = WidestLaneCount();
#endif
  // The columns [from, till) into splits with the copies `own`; false when memory runs out or on
  // abort (or when `stop` is set).
  auto cross = [&](int from, int till, ColumnCopy &own, SplitList &splits,
                   const std::atomic<bool> *stop) {
    for (int c = from; c < till; ++c) {
      if (!lay(c, own)) return false;
      const ColumnRun *r = runs + start[c];
      const int32_t *const moves = own.moves, *const rowEnd = own.rowEnd;
      const PieceEnds &e = own.e;
      // The pair of runs a and b (after a), which share cells, once MayCross passed it.
      auto pair = [&](int32_t a, int32_t b) {
        const int h = std::max(moves[a], moves[b]), j = std::min(moves[a], moves[b]);
        if (h == j || h + 1 >= n || j + 1 >= n) return true;
        Crossing cr;
        if (!Cross(picture, match, same, h, j, &cr)) return true;
        const int32_t shared = std::min(r[a].row1, r[b].row1) - r[b].row0 + 1;
        return take(cr, shared, splits);
      };
      // The pairs of b .. b + kCount - 1 some of whose bits are set, one by one; false when
      // memory runs out.
      auto pairs = [&](int32_t a, int32_t b, uint32_t crossing) {
        for (; crossing != 0; crossing &= crossing - 1) {
          if (!pair(a, b + std::countr_zero(crossing))) return false;
        }
        return true;
      };
      const int32_t to = start[c + 1] - start[c];
      for (int32_t a = 0; a < to; ++a) {
        if (context.abortFlag.load(std::memory_order_relaxed)) return false;
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        // The runs that share a row with a: those after it that start by its last row.
        const int32_t row1 = r[a].row1;
        const bool oneRow = row1 == r[a].row0;
        int32_t end = rowEnd[a];
        while (!oneRow && end < to && r[end].row0 <= row1) ++end;
        double ca[6];
        e.Get(a, ca);
        const int32_t move = moves[a];
        int32_t b = a + 1;
        uint32_t crossing = 0;
#if defined(VZ_WIDE_LANES)
        while (widest >= 8 && b + 7 < end) {
          b = MayCrossEight(ca, move, e, moves, b, end, sameSq, oneRow, &crossing);
          if (crossing == 0) break;
          if (!pairs(a, b, crossing)) return false;
          b += 8;
        }
        while (widest >= 4 && b + 3 < end) {
          b = MayCrossFour(ca, move, e, moves, b, end, sameSq, oneRow, &crossing);
          if (crossing == 0) break;
          if (!pairs(a, b, crossing)) return false;
          b += 4;
        }
#endif
        while (b + 1 < end) {
          b = MayCrossTwo(ca, move, e, moves, b, end, sameSq, oneRow, &crossing);
          if (crossing == 0) break;
          if (!pairs(a, b, crossing)) return false;
          b += 2;
        }
        for (; b < end; ++b) {
          double cb[6];
          e.Get(b, cb);
          const bool may = moves[b] <= move ? MayCross(ca, cb, sameSq) : MayCross(cb, ca, sameSq);
          if (may && !pair(a, b)) return false;
        }
      }
    }
    return true;
  };
  // Chunks of about as many runs each, a few a thread; a chunk's columns are those whose first
  // run falls in its share.
  const int chunks = std::min(16 * threads, std::max(columns, 1));
  auto columnAt = [&](int c) {
    const int64_t run = int64_t{count} * c / chunks;
    int lo = 0, hi = columns;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (start[mid] < run) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return c == chunks ? columns : lo;
  };
  // One search over every column into `out`.
  auto searchAll = [&](SplitList &out) {
    bounds.pairs += pairs;
    if (threads <= 1) return cross(0, columns, copies[0], out, nullptr);
    SplitChunks split;
    auto search = [&](int worker, int c, SplitList &list) {
      return cross(columnAt(c), columnAt(c + 1), copies[worker], list, &split.Stopped());
    };
    return split.Run(threads, chunks, search) &&
           !context.abortFlag.load(std::memory_order_relaxed) && split.JoinInto(out);
  };
  if (searchAll(splits)) {
    bounds.mostHeld = std::max<int64_t>(bounds.mostHeld, splits.Count());
    return true;
  }
  if (!overflowed.load() || context.abortFlag.load(std::memory_order_relaxed)) return false;
  bounds.mostHeld = std::max(bounds.mostHeld, std::min(held.load(), mostRecords));
  splits = SplitList();
  // Held up to twice the points that may still be added and more: the crossings of a tangle (a
  // real drawing's records stay far below), which are not counted out; the picture stays unsplit.
  if (pointsLeft >= 0 && mostRecords < bounds.pointCap - n) {
    bounds.skipped = true;
    return true;
  }
  bounds.counted = true;
  total = AllocWork(totalBlock, n);
  makes = AllocWork(makesBlock, n);
  dropped = AllocWork(droppedBlock, n);
  if (!total || !makes || !dropped) return false;
  std::fill(total, total + n, 0);
  std::fill(makes, makes + n, 0);
  pass = Pass::kCount;
  SplitList none;
  if (!searchAll(none)) return false;
  // DropTangleCrossings and InsertSplitPoints on all the records, from their counts.
  int64_t records = 0, made = 0;
  for (int s = 0; s < n; ++s) records += total[s];
  const double close = context.o_overlap_close;
  const bool tangles = records > kOverlapTangleCrossings && close > 0.0;
  for (int s = 0; s < n; ++s) {
    dropped[s] = total[s] > 0 && tangles && TangleSegment(p, s, total[s], close);
    if (!dropped[s]) made += makes[s];
  }
  if (int64_t{n} + made > bounds.pointCap) {
    NotePointCapPassed(int64_t{n} + made);
    return false;
  }
  if (pointsLeft >= 0 && made > pointsLeft) {
    bounds.skipped = true;
    return true;
  }
  pass = Pass::kKeep;
  if (!searchAll(splits)) return false;
  bounds.mostHeld = std::max<int64_t>(bounds.mostHeld, splits.Count());
  return true;
}

// The same records from every pair of moves whose cells could meet: a pair that crosses is split
// once per cell both walk through.
bool SplitDirectly(LPic &picture, LCvtCtx &context, const OverlapMatch &match, const int32_t *moves,
                   int count, SplitList &splits) noexcept {
  const double same = context.o_overlap_same;
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid) return false;
  grid->InitCells(picture, same);  // the layout alone: the moves are compared cell by cell
  const LPicPoint *p = picture.pointData;
  int box[kOverlapDirectMoves][4];
  for (int a = 0; a < count; ++a) {
    const int i = moves[a];
    grid->MoveCellBox(p[i], p[i + 1], &box[a][0], &box[a][1], &box[a][2], &box[a][3]);
  }
  for (int a = 1; a < count; ++a) {
    if (context.abortFlag.load(std::memory_order_relaxed)) return false;
    const int h = moves[a];
    for (int b = 0; b < a; ++b) {
      const int j = moves[b];
      if (box[a][0] > box[b][1] || box[b][0] > box[a][1] || box[a][2] > box[b][3] ||
          box[b][2] > box[a][3]) {
        continue;
      }
      // The cells are walked only for a pair that is split.
      Crossing c;
      if (!Cross(picture, match, same, h, j, &c)) continue;
      if (!AddCrossing(c, grid->SharedCells(p[h], p[h + 1], p[j], p[j + 1]), splits)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool SplitUpOverlaps(LPic &picture, LCvtCtx &context, int *inserted) noexcept {
  return SplitUpOverlaps(picture, context, inserted, OverlapSearch::kChoose);
}

bool SplitUpOverlaps(LPic &picture, LCvtCtx &context, int *inserted, OverlapSearch search,
                     int threads) noexcept {
  SplitBounds bounds;
  return SplitUpOverlaps(picture, context, inserted, search, threads, bounds);
}

bool SplitUpOverlaps(LPic &picture, LCvtCtx &context, int *inserted, OverlapSearch search,
                     int threads, SplitBounds &bounds) noexcept {
  if (inserted) *inserted = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  const int64_t pairsLeft = context.overlapPairsLeft;
  // The fewer of the points the removal may still add and those its crossings may.
  const int64_t crossingLeft = context.overlapCrossingPointsLeft;
  const int64_t pointsLeft = context.overlapPointsLeft < 0 ? crossingLeft
                             : crossingLeft < 0            ? context.overlapPointsLeft
                                                : std::min(context.overlapPointsLeft, crossingLeft);
  // The records held at once: no more than the picture's bound leaves room for, nor (under the
  // removal's bound) many more than the points it may still add.
  int64_t mostRecords = std::max<int64_t>(bounds.pointCap - n, 0);
  if (pointsLeft >= 0) mostRecords = std::min(mostRecords, 2 * pointsLeft + kSplitRecordsSpare);
  const double same = context.o_overlap_same;
  const OverlapMatch match(context);
  SplitList splits;
  int32_t moves[kOverlapDirectMoves];
  const int few =
      search != OverlapSearch::kChoose ? -1 : SmallLitMoves(picture, kOverlapDirectMoves, moves);
  // The grid's own lists for the reference search, else the same lists in compact cells.
  const bool ok = few >= 0 ? SplitDirectly(picture, context, match, moves, few, splits)
                  : search == OverlapSearch::kGridWalk
                      ? SplitThroughGrid(picture, context, match, splits)
                      : SplitThroughCells(picture, context, match, splits, threads, pairsLeft,
                                          pointsLeft, mostRecords, bounds);
  if (pairsLeft >= 0) context.overlapPairsLeft = std::max<int64_t>(pairsLeft - bounds.pairs, 0);
  if (!ok) return false;
  // Within a budget, a picture left unsplit as a tangle stays one in the later passes, which remove
  // points only: it is not searched again (a megabyte of random moves searched 15 s a pass).
  if (bounds.skipped && pairsLeft >= 0 && context.budget.work >= 0) context.overlapPairsLeft = 0;
  if (bounds.skipped) return true;
  if (!DropTangleCrossings(picture, context.o_overlap_close, splits)) return false;
  int count = 0;
  if (!InsertSplitPoints(picture, splits.Data(), splits.Count(), same, &count, pointsLeft)) {
    return false;
  }
  if (context.overlapPointsLeft >= 0) context.overlapPointsLeft -= count;
  if (crossingLeft >= 0) context.overlapCrossingPointsLeft = crossingLeft - count;
  if (inserted) *inserted = count;
  return true;
}
