// Overlap removal proper: stretches of lit path that run within o_overlap_close of each other are
// found through a point grid, grown along both paths, and one of them (or the overlapping ends of
// both) is made dark, so that every line is drawn once. The point list keeps its order.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/lanes.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"
#include "pipeline/pointcells.h"
#include "pipeline/segmentcells.h"
#include "pipeline/segmentgrid.h"
#include "pipeline/splitchunks.h"

namespace {

constexpr int32_t kMoveKeepBits = 0xF000;  // move flag bits 12-15: the smaller value is kept
constexpr int32_t kMoveBothBit = 0x10000;  // move flag bit 16: kept only when both have it
// A piece's line stands for its segment's when the piece is at least kLineMinLength long (times
// the coordinates' size), and within kLineSlack (relative, and times the coordinates' size).
constexpr double kLineMinLength = 1e-6;
constexpr double kLineSlack = 1e-7;

// PointDistanceSquared in its own arithmetic, where the compiler can inline it: the stretches'
// growth and the end cases measure every point they pass.
inline double DistanceSquared(const LPicPoint &a, const LPicPoint &b) noexcept {
  const double dy = b.y - a.y, dx = b.x - a.x, dz = b.z - a.z;
  return dy * dy + dx * dx + dz * dz;
}

// The places of a list of points side by side, with room for a set of lanes past the last: the
// candidates of a search for each of several points' nearest among them.
struct NearPlaces {
  double *x = nullptr, *y = nullptr, *z = nullptr;
  int count = 0;
};

// The candidates, in their order, that a scan one by one would take as nearer to (ax, ay, az)
// than *best and then the best so far: the last one taken (*best its DistanceSquared from the
// point), or -1. The distances are taken L::kCount at a time, each lane DistanceSquared's IEEE
// operations in its order (the build contracts no product into a sum); a lane nearer than the
// best at the set's start is taken through the scalar test against the best at its turn, and a
// lane that is not nearer at the start is not nearer later (the best only falls; NaN never is).
template <class L>
[[gnu::always_inline]] inline int NearerPlaces(const NearPlaces &c, double ax, double ay, double az,
                                               double *best) noexcept {
  using V = typename L::V;
  const V x = L::Set(ax), y = L::Set(ay), z = L::Set(az);
  int found = -1;
  for (int j = 0; j < c.count; j += L::kCount) {
    const V dy = L::Sub(L::Load(c.y + j), y), dx = L::Sub(L::Load(c.x + j), x),
            dz = L::Sub(L::Load(c.z + j), z);
    const V d = L::Add(L::Add(L::Mul(dy, dy), L::Mul(dx, dx)), L::Mul(dz, dz));
    uint32_t mask = L::Lt(d, L::Set(*best)) & ((1u << L::kCount) - 1);
    if (c.count - j < L::kCount) mask &= (1u << (c.count - j)) - 1;
    for (; mask != 0; mask &= mask - 1) {
      const int k = j + __builtin_ctz(mask);
      const double ey = c.y[k] - ay, ex = c.x[k] - ax, ez = c.z[k] - az;
      const double e = ey * ey + ex * ex + ez * ez;
      if (e < *best) {
        *best = e;
        found = k;
      }
    }
  }
  return found;
}

[[gnu::noinline]] int NearerPlacesTwo(const NearPlaces &c, double ax, double ay, double az,
                                      double *best) noexcept {
  return NearerPlaces<TwoLanes>(c, ax, ay, az, best);
}

#if defined(VZ_WIDE_LANES)
[[gnu::noinline]] __attribute__((target("avx2"))) int NearerPlacesFour(const NearPlaces &c,
                                                                       double ax, double ay,
                                                                       double az,
                                                                       double *best) noexcept {
  return NearerPlaces<FourLanes>(c, ax, ay, az, best);
}

[[gnu::noinline]] __attribute__((target("avx512f"))) int NearerPlacesEight(const NearPlaces &c,
                                                                           double ax, double ay,
                                                                           double az,
                                                                           double *best) noexcept {
  return NearerPlaces<EightLanes>(c, ax, ay, az, best);
}
#endif

class CellPieces;
// Room past the last candidate place for a set of the widest lanes.
constexpr int kNearLanes = 8;
// A touching split that may insert this many points or more (this many splits) gives the heap's
// free memory back before it inserts them; one that inserted this many, once more before the
// walk.
constexpr int kTrimHeapPoints = 1000000;
// From this many points on, the touch search's points are searched by several threads: below it
// the threads' start and the joining of their lists would cost more than they save.
constexpr int kTouchThreadPoints = 20000;
// From this many points on, the runs and points are made ready (and the paths' order and the
// grid's box found) by several threads: these walks read every point once and write a few bytes
// of it, fresh pages, which the threads share at little gain below it (drawing_m's and the
// damaged metafile's passes: about as much wall on four threads as on one, twice the CPU).
constexpr int kPrepareThreadPoints = 500000;

// A bit for each point of a picture, and the marked points among a range of them.
class PointBits {
 public:
  // False when memory runs out.
  bool Init(int count) noexcept {
    words_ = AllocWork(block_, (int64_t{count} + 63) / 64);
    if (!words_) return false;
    std::fill(words_, words_ + (int64_t{count} + 63) / 64, uint64_t{0});
    count_ = count;
    return true;
  }
  void Mark(int i) noexcept { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  // The first and the last marked point in [from, to] (clipped to the points): -1 for none.
  int First(int from, int to) const noexcept {
    from = std::max(from, 0);
    to = std::min(to, count_ - 1);
    for (int w = from >> 6; from <= to && w <= to >> 6; ++w) {
      uint64_t bits = words_[w];
      if (w == from >> 6) bits &= ~uint64_t{0} << (from & 63);
      if (w == to >> 6) bits &= ~uint64_t{0} >> (63 - (to & 63));
      if (bits) return w * 64 + __builtin_ctzll(bits);
    }
    return -1;
  }
  int Last(int from, int to) const noexcept {
    from = std::max(from, 0);
    to = std::min(to, count_ - 1);
    for (int w = to >> 6; from <= to && w >= from >> 6; --w) {
      uint64_t bits = words_[w];
      if (w == from >> 6) bits &= ~uint64_t{0} << (from & 63);
      if (w == to >> 6) bits &= ~uint64_t{0} >> (63 - (to & 63));
      if (bits) return w * 64 + 63 - __builtin_clzll(bits);
    }
    return -1;
  }

 private:
  AMem<uint64_t> block_;
  uint64_t *words_ = nullptr;
  int count_ = 0;
};

class OverlapRemover {
 public:
  OverlapRemover(LPic &pic, LCvtCtx &ctx, StepPollHook hook, OverlapSearch search,
                 OverlapLanes lanes, int threads) noexcept
      : pic_(pic),
        ctx_(ctx),
        match_(ctx),
        p_(pic.pointData),
        n_(pic.pointCount),
        hook_(hook),
        search_(search),
        lanes_(lanes),
        threads_(threads) {
    same_ = ctx.o_overlap_same;
    close_ = ctx.o_overlap_close;
    closeSq_ = close_ * close_;
    mindist_ = ctx.o_overlap_mindist;
    minlen_ = ctx.o_overlap_minlen;
  }
  // False: memory ran out or the abort flag was seen (*removed: points removed so far).
  [[nodiscard]] bool SplitAtTouchingPoints() noexcept;
  [[nodiscard]] bool Remove(int *removed) noexcept;

 private:
  // Work is counted in points and grid entries looked at; the abort flag is read every
  // kPollWork of them, so that no loop of the step holds up an abort for long.
  static constexpr int64_t kPollWork = 4096;
  bool Work(int64_t units) noexcept {
    work_ += units;
    if (work_ >= nextPoll_) {
      nextPoll_ = work_ + kPollWork;
      ++polls_;
      if (hook_.call) hook_.call(hook_.user, ctx_, polls_);
      if (ctx_.abortFlag.load(std::memory_order_relaxed)) aborted_ = true;
    }
    return aborted_;
  }
  // Work(1) `units` times: the same units counted and the same polls, without a call per unit.
  bool WorkUnits(int64_t units) noexcept {
    while (units > 0) {
      // The units that reach no poll: Work polls at the unit that brings work_ to nextPoll_.
      const int64_t quiet = std::max<int64_t>(nextPoll_ - work_ - 1, 0);
      if (units <= quiet) {
        work_ += units;
        break;
      }
      work_ += quiet;
      units -= quiet + 1;
      if (Work(1)) return true;
    }
    return aborted_;
  }
  bool TouchSplit(int l, int s, SplitRecord *out) const noexcept;
  // Where the touch search of points [from, to) puts its splits and counts its work. On the
  // converting thread alone (`looked` null) the work goes through Work as it is done. On one of
  // several threads, each point's looked-at pieces go to looked[l] instead, for Work to count
  // them in the points' order once every thread is done (the same units, polls and hook calls),
  // and the thread reads the abort flag itself every kPollWork units of its own.
  struct TouchOut {
    SplitList *splits;
    int32_t *looked = nullptr;
    const std::atomic<bool> *stop = nullptr;  // a thread failed: the others stop too
    int64_t work = 0, nextCheck = kPollWork;
  };
  bool TouchWork(TouchOut &out, int64_t units) noexcept {
    if (!out.looked) return Work(units);
    out.work += units;
    if (out.work >= out.nextCheck) {
      out.nextCheck = out.work + kPollWork;
      return ctx_.abortFlag.load(std::memory_order_relaxed) ||
             out.stop->load(std::memory_order_relaxed);
    }
    return false;
  }
  // a, b: the piece's start and end x, y.
  bool FarFromLine(const LPicPoint &q, const double *a, const double *b) const noexcept;
  // The splits of the touching points found through the pieces of the moves in the grid, or
  // directly from the few moves of a small picture; false when memory ran out or on abort.
  // Out of line: inlined into one body with the removal's neighbour walk, it loses registers to
  // the walk's loop and slows down.
  [[gnu::noinline]] bool TouchThroughGrid(LSegmentGrid &grid, const SegmentCells &pieces,
                                          int32_t *stamp) noexcept;
  // The same search over chunks of points taken in turn by `threads` threads (this one among
  // them), each with splits and stamps of its own; the splits are then joined in the points'
  // order, as one thread finds them.
  bool TouchInThreads(const LSegmentGrid &grid, const SegmentCells &pieces, const CellPieces &cells,
                      int threads, int32_t *stamp) noexcept;
  // The search of points [from, to) in the widest lanes the step may use.
  bool TouchRange(const LSegmentGrid &grid, const SegmentCells &pieces, const CellPieces &cells,
                  int from, int to, int32_t *stamp, TouchOut &out) noexcept;
  // TouchThroughGrid's search over the pieces laid out, testing Lanes::kCount boxes at a time;
  // compiled once for each instruction set.
  template <class Lanes>
  [[gnu::always_inline]] inline bool TouchCells(const LSegmentGrid &grid,
                                                const SegmentCells &pieces, const CellPieces &cells,
                                                int from, int to, int32_t *stamp,
                                                TouchOut &out) noexcept;
  [[gnu::noinline]] bool TouchCellsTwo(const LSegmentGrid &grid, const SegmentCells &pieces,
                                       const CellPieces &cells, int from, int to, int32_t *stamp,
                                       TouchOut &out) noexcept;
#if defined(VZ_WIDE_LANES)
  [[gnu::noinline]] __attribute__((target("avx2"))) bool TouchCellsFour(
      const LSegmentGrid &grid, const SegmentCells &pieces, const CellPieces &cells, int from,
      int to, int32_t *stamp, TouchOut &out) noexcept;
  [[gnu::noinline]] __attribute__((target("avx512f"))) bool TouchCellsEight(
      const LSegmentGrid &grid, const SegmentCells &pieces, const CellPieces &cells, int from,
      int to, int32_t *stamp, TouchOut &out) noexcept;
#endif
  bool TouchByWalking(LSegmentGrid &grid, int32_t *stamp) noexcept;
  bool TouchDirectly(LSegmentGrid &grid, const int32_t *moves, int count) noexcept;
  bool TouchOldMethod(LSegmentGrid &grid) noexcept;
  // Lays the box the grids are laid over in box_; false when memory runs out. With `threads` > 1
  // the x and the y percentiles are found by two threads.
  bool FindGridBox(int threads) noexcept;
  // The lit points' x (or y) in v[0..count), reordered, from the 1st to the 99th percentile.
  static void PercentileRange(double *v, int count, double *from, double *to) noexcept;
  // The link a -> runNext[a] is lit (a real lit move, or the seam of a closed run between two
  // drawn points).
  bool LinkLit(int a) const noexcept {
    const int b = p_[a].runNext;
    if (b < 0) return false;
    if (b == a + 1) return !p_[a].blank && !(p_[a].pathFlags & kPathFillOnly);
    return p_[a].drawn && p_[b].drawn;
  }
  void LinkRuns() noexcept;
  // Links the run of points f..l, closed or not.
  void LinkRun(int f, int l, bool closed) noexcept;
  // Point i's drawn flag, state, owner, colour (a dark move's takes its predecessor's) and key as
  // the walk starts.
  void PreparePoint(int i) noexcept;
  // LinkRuns and PreparePoint over a large picture by `threads` threads, each over the runs that
  // begin with a lit point in its share of the points; false when memory runs out.
  bool PrepareInParts(int threads) noexcept;
  void FindRun(int q, int *first, int *last, bool *closed) noexcept;
  int RemoveRun(int a, int b, bool fillOnly) noexcept;
  double RunExtent(int a, int b) const noexcept;
  bool RunIsNear(int q, int from, int to) const noexcept;
  double RunLength(int a, int b) const noexcept;
  void TakeNearestColours(int rf, int rl, int kf, int kl) noexcept;
  void MergeNearestAttributes(int rf, int rl, int kf, int kl) noexcept;
  // What a stretch's points were already found not to be near: the point q and the part f..l
  // of the stretch it was compared with. Stretches only grow while a candidate is looked at, so
  // for the same q only the points added since need to be looked at.
  struct NearMemo {
    int q = -1;
    int f = -1;
    int l = -1;
  };
  // Near (and compatible) to some point of the stretch f..l widened by one point on each side.
  bool NearStretch(int q, int f, int l, int m, bool ownerRule, NearMemo *memo) const noexcept;
  // Near (and compatible) to some point of the stretch from..to (both in it).
  bool NearRun(int q, int from, int to) const noexcept;
  // Near (and, with kMatch, compatible) to some point of the stretch from..to; the points
  // looked at past the first count as work.
  template <bool kMatch>
  bool NearInRun(int q, int from, int to) const noexcept;
  bool Widen(int w, int m, bool ownerRule, int notA, int notB) const noexcept;
  void Candidate(int m, int t, int *removed) noexcept;
  bool Neighbours(int m, int32_t *link, LSegmentGridEntry *entries, int *removed) noexcept;
  bool NeighboursInCells(int m, const PointCells &cells, int cx, int cy, int *removed) noexcept {
    return NeighboursIn<false>(m, cells, cx, cy, removed);
  }
  // kWide: the entries' tests of place, state and order taken eight at a time.
  template <bool kWide>
  [[gnu::always_inline]] inline bool NeighboursIn(int m, const PointCells &cells, int cx, int cy,
                                                  int *removed) noexcept;
#if defined(VZ_WIDE_LANES)
  [[gnu::noinline]] __attribute__((target("avx512f,popcnt"))) bool NeighboursInCellsEight(
      int m, const PointCells &cells, int cx, int cy, int *removed) noexcept;
#endif
  // What m's cell search does with a drawn point t found within o_overlap_close of m.
  void Near(int m, int t, int *removed) noexcept {
    if (Wanted(m, t)) Candidate(m, t, removed);
  }
  // Whether t, near m, is a candidate: the match from the keys first, as most near points are of
  // another colour or path, and the keys spare reading them.
  [[gnu::always_inline]] bool Wanted(int m, int t) const noexcept {
    const WalkKey &kt = keys_[t], &km = keys_[m];
    const bool compatible = (kt.wide | km.wide) ? match_.Compare(p_[t], p_[m]).compatible
                                                : match_.Compare(kt, km).compatible;
    return compatible && p_[t].owner != m;
  }
  // No point after m can be Wanted, whatever its key: m's key alone refuses them all. With
  // hidden lines a point whose fill lies only under another (fill only) matches no point but an
  // earlier path's, and only when hidden overlaps are on and m is a fill edge; the paths' ids
  // never change here, so where they never decrease along the picture no later point has an
  // earlier path. Most near entries of drawing_m (55 of 58 million) are seen from such points:
  // the walk then only counts them, without reading their keys.
  [[gnu::always_inline]] bool NoneWanted(int m) const noexcept {
    const WalkKey &r = keys_[m];
    if (!match_.hiddenLine || !(r.pathFlags & kPathFillOnly)) return false;
    return !(match_.hiddenOverlap && (r.pathFlags & kPathFillEdge)) || pathsInOrder_;
  }
  // The first move from which on no piece can match a move with the fields `key`, of a path
  // that starts at point `start` (INT32_MAX: none known). With hidden lines a fill-only move
  // matches only an earlier path's moves, and only when hidden overlaps are on and it is a fill
  // edge; where the paths' ids never decrease along the picture, the moves from its path's start
  // on are of no earlier path. A cell lists its pieces highest move first, so the pieces such a
  // point refuses are the cell's first ones.
  [[gnu::always_inline]] int32_t RefusedFrom(const OverlapKey &key, int start) const noexcept {
    if (!match_.hiddenLine || !(key.pathFlags & kPathFillOnly)) return INT32_MAX;
    if (!(match_.hiddenOverlap && (key.pathFlags & kPathFillEdge))) return 0;
    return pathsInOrder_ ? start : INT32_MAX;
  }
  // Every point's path id is at least the one before it's: `threads` look at a range of the
  // points each.
  bool PathsInOrder(int threads) const noexcept {
    threads = std::clamp(threads, 1, PointCells::kMostThreads);
    bool inOrder[PointCells::kMostThreads];
    auto part = [&](int t) {
      const int from = std::max(1, static_cast<int>(int64_t{n_} * t / threads)),
                to = static_cast<int>(int64_t{n_} * (t + 1) / threads);
      inOrder[t] = true;
      for (int i = from; i < to && inOrder[t]; ++i) inOrder[t] = p_[i].pathId >= p_[i - 1].pathId;
    };
    RunParts(threads, part);
    return std::all_of(inOrder, inOrder + threads, [](bool b) { return b; });
  }
  void Decide(int m, int aEnd, int bStart, int bEnd, int *removed) noexcept;
  // m's own window along its path, from *d back to *e ahead, which is never compared with m: the
  // drawn points linked to m whose distances along the path from m stay under o_overlap_mindist
  // (PointDistance's arithmetic, inlined).
  void WindowOf(int m, int *d, int *e) const noexcept;
  // Sets every window's owner, m, and returns the points it has.
  int MarkWindow(int m) noexcept;
  // The windows of a large picture's drawn points found ahead of the walk by `threads` threads,
  // each over a range of the points, as the picture is before the walk changes it; false when
  // memory runs out (the walk then finds every window itself).
  bool WindowsAhead(int threads) noexcept;
  // The windows of points [from, to), with room for kWindowChunk + 2 * kWindowReach links'
  // lengths and seams (a window kept reaches less than kNoSpan points on each side).
  static constexpr int kWindowChunk = 4096;
  static constexpr int kWindowReach = 256;
  void FindWindows(int from, int to, double *length, uint8_t *seam) noexcept;
  // The walk made point i dark, or changed its place or links, since the windows were found
  // ahead.
  void MarkDark(int i) noexcept {
    if (windows_) wentDark_.Mark(i);
  }
  void MarkReshaped(int i) noexcept {
    if (windows_) reshaped_.Mark(i);
  }

  LPic &pic_;
  LCvtCtx &ctx_;
  const OverlapMatch match_;
  LPicPoint *p_;
  int n_;
  double same_, close_, closeSq_, mindist_, minlen_;
  SplitList splits_;
  LGridBox box_{};
  const LGridBox *boxOrNull_ = nullptr;  // &box_ once it is laid
  LGridBounds bounds_{};  // what the grids are laid over: the picture's bounds, box_ when laid
  // The nearest-point searches' candidates' places (kNearPlaces at most, else they are read
  // from the points one by one as the reference search reads them).
  static constexpr int kNearPlaces = kOverlapMaxStretch;
  AMem<double> nearBlock_;
  double *near_ = nullptr;
  AMem<int32_t> nearListBlock_;
  int32_t *nearList_ = nullptr;  // the candidates' points, kNearPlaces
  // The candidates' places of the points in nearList_[0, count) into *c (GatherPlaces).
  bool GatherList(int count, NearPlaces *c) const noexcept {
    return count <= kNearPlaces && GatherPlaces(
                                       count, [&](int j) { return nearList_[j]; }, c);
  }
  // Fewer candidates than a set of the widest lanes are compared one by one: the gathering
  // would cost more than it saves.
  static constexpr int kNearFewest = kNearLanes;
  // Gathers the places of `count` points (point(j) for j in [0, count)) into *c; false where
  // the reference search runs, there is no room, or there are too many or too few.
  template <class Point>
  bool GatherPlaces(int count, Point &&point, NearPlaces *c) const noexcept {
    if (!near_ || search_ == OverlapSearch::kGridWalk || count > kNearPlaces ||
        count < kNearFewest) {
      return false;
    }
    constexpr int64_t kRoom = kNearPlaces + kNearLanes;
    c->x = near_;
    c->y = near_ + kRoom;
    c->z = near_ + 2 * kRoom;
    c->count = count;
    for (int j = 0; j < count; ++j) {
      const LPicPoint &q = p_[point(j)];
      c->x[j] = q.x;
      c->y[j] = q.y;
      c->z[j] = q.z;
    }
    return true;
  }
  // NearerPlaces in the lanes of the search.
  int Nearer(const NearPlaces &c, const LPicPoint &a, double *best) const noexcept {
#if defined(VZ_WIDE_LANES)
    if (lanes_ == OverlapLanes::kEight) return NearerPlacesEight(c, a.x, a.y, a.z, best);
    if (lanes_ == OverlapLanes::kFour) return NearerPlacesFour(c, a.x, a.y, a.z, best);
#endif
    return NearerPlacesTwo(c, a.x, a.y, a.z, best);
  }
  AMem<int32_t> scanBlock_;
  int32_t *scanA_ = nullptr, *scanB_ = nullptr;  // stretches in scan order, n_ each
  AMem<int32_t> runBlock_;
  // Every point's run's last point. Runs are ranges of indexes in order, so these never
  // decrease, and a run's first point is the first index that holds its last: FindRun, a few
  // times a decision, searches for it instead of keeping a second array (7 MiB on drawing_l,
  // held through the walk's peak).
  int32_t *runLast_ = nullptr;
  // Every point's drawn flag (kept beside the point's own) and whether it moved since the grid
  // was built, in a compact array the neighbour search reads instead of the points.
  static constexpr uint8_t kDrawnState = 1;
  static constexpr uint8_t kMovedState = 2;
  // The wide walk keeps that state in the cells' entries too: for a picture this small the
  // entries' flags would cost more than the walk.
  static constexpr int kWideWalkPoints = 512;
  AMem<uint8_t> stateBlock_;
  uint8_t *state_ = nullptr;
  // The removal's compact cells, whose entries carry their points' state too; null while there
  // are none.
  PointCells *pointCells_ = nullptr;
  // The fields of a point that OverlapMatch::Compare reads, in 16 bytes where OverlapKey takes
  // 28 (the keys are held through the walk, the conversion's peak: 1.9 million points on the
  // largest drawing). Narrowed only where Compare's arithmetic comes out the same: the path
  // flags' low byte (Compare tests bits 0 to 2), the move flags' group equivalence bits (the
  // only ones it reads), the colour's components where each lies in 0..255 (a colour set
  // through LPicColor::Set always does). A point whose colour does not fit is marked `wide`:
  // a comparison with it reads the two points' own fields, which the keys copy.
  struct WalkKey {
    int32_t pathId, group;
    uint16_t moveFlags;
    uint8_t pathFlags;
    bool wide;
    struct {
      uint8_t r, g, b;
    } color;
  };
  static_assert(sizeof(WalkKey) == 16);
  static WalkKey KeyOf(const LPicPoint &p) noexcept {
    const LPicColor &c = p.color;
    const bool wide = static_cast<uint32_t>(c.r) > 255u || static_cast<uint32_t>(c.g) > 255u ||
                      static_cast<uint32_t>(c.b) > 255u;
    return {p.pathId,
            p.group,
            static_cast<uint16_t>(p.moveFlags & kGroupEquivalenceBits),
            static_cast<uint8_t>(p.pathFlags & 0xFF),
            wide,
            {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)}};
  }
  // Every point's fields of the match, kept up to date by whatever changes them.
  AMem<WalkKey> keyBlock_;
  WalkKey *keys_ = nullptr;
  // Every point's path id is at least the one before it's.
  bool pathsInOrder_ = false;
  void Rekey(int i) noexcept {
    keys_[i] = KeyOf(p_[i]);
  }
  // A window found ahead: its first point `back` before m, its last `ahead` after, every link
  // between them and to the points beside them (where they are linked) from one index to the
  // next. kNoSpan: not found ahead (a window that wraps round a closed run or reaches farther
  // than a byte counts, a point not drawn): two bytes a point, held through the walk's peak.
  static constexpr uint8_t kNoSpan = 255;
  struct WindowSpan {
    uint8_t back = kNoSpan, ahead = kNoSpan;
  };
  AMem<WindowSpan> windowBlock_;
  WindowSpan *windows_ = nullptr;  // null while no windows are found ahead
  // The points the walk made dark, and those whose place or links it changed (what a window is
  // found from), since the windows were found.
  PointBits wentDark_, reshaped_;
  StepPollHook hook_;
  OverlapSearch search_;
  OverlapLanes lanes_;
  int threads_;               // the touch search's threads; 0: chosen from the picture's size
  mutable int64_t work_ = 0;  // NearRun counts the points it compares
  int64_t nextPoll_ = kPollWork, polls_ = 0;
  bool aborted_ = false;
  // The stretch B last grown in vain for m (A never grew past m, and B lies in one plain run of
  // indexes, away from m and the point after it); m -1 when there is none, or something changed
  // since.
  struct VainStretch {
    int m = -1;
    int first = -1;
    int last = -1;
  } vain_;
};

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
bool OverlapRemover::FarFromLine(const LPicPoint &q, const double *a,
                                 const double *b) const noexcept {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double scale = 1.0 + std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(q.x) + std::fabs(q.y);
  const double lengthSq = dx * dx + dy * dy;
  if (!(lengthSq > kLineMinLength * kLineMinLength * scale * scale)) return false;
  const double cross = (q.x - a[0]) * dy - (q.y - a[1]) * dx;
  const double reach = close_ * (1.0 + kLineSlack) + kLineSlack * scale;
  return cross * cross > reach * reach * lengthSq;
}

void OverlapRemover::PercentileRange(double *v, int count, double *from, double *to) noexcept {
  const int lo = count / 100, hi = count - 1 - count / 100;
  std::nth_element(v, v + lo, v + count);
  *from = v[lo];
  std::nth_element(v, v + hi, v + count);
  *to = v[hi];
}

// The lit points' x and y from the 1st to the 99th percentile, widened by half that span on each
// side, within the picture's bounds. A few points far out (as in a damaged file) would otherwise
// stretch the 512 cells of an axis so wide that the whole drawing shares a handful of them. What
// lies outside the box falls in its edge cells, where the queries find it all the same: which
// neighbours a point is given, and their order, do not depend on the box.
bool OverlapRemover::FindGridBox(int threads) noexcept {
  boxOrNull_ = nullptr;
  AMem<double> block;
  double *xs = AllocWork(block, 2 * int64_t{n_});
  if (!xs) return false;
  double *ys = xs + n_;
  // Read once for the box and for the grids' layout (InitCells would read them again).
  bounds_ = LSegmentGrid::BoundsOf(pic_);
  int count = 0;
  for (int i = 0; i < n_; ++i) {
    const bool lit = i < n_ - 1 && !p_[i].blank, litIn = i > 0 && !p_[i - 1].blank;
    if ((lit || litIn) && std::isfinite(p_[i].x) && std::isfinite(p_[i].y)) {
      xs[count] = p_[i].x;
      ys[count++] = p_[i].y;
    }
  }
  if (count < 100) return true;  // too few to leave any out
  const double x0 = bounds_.box.xmin, x1 = bounds_.box.xmax, y0 = bounds_.box.ymin,
               y1 = bounds_.box.ymax;
  double from[2], to[2];
  auto range = [&](int axis) {
    PercentileRange(axis == 0 ? xs : ys, count, &from[axis], &to[axis]);
  };
  if (threads > 1) {
    RunParts(2, range);
  } else {
    range(0);
    range(1);
  }
  box_.xmin = std::max(x0, from[0] - 0.5 * (to[0] - from[0]));
  box_.xmax = std::min(x1, to[0] + 0.5 * (to[0] - from[0]));
  box_.ymin = std::max(y0, from[1] - 0.5 * (to[1] - from[1]));
  box_.ymax = std::min(y1, to[1] + 0.5 * (to[1] - from[1]));
  bounds_.box = box_;
  boxOrNull_ = &box_;
  return true;
}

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

// The lanes the processor runs, the widest first.
OverlapLanes WidestLanes() noexcept {
  const int count = WidestLaneCount();
  return count >= 8 ? OverlapLanes::kEight : count >= 4 ? OverlapLanes::kFour : OverlapLanes::kTwo;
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
  pathsInOrder_ = PathsInOrder(SplitChunks::Threads(threads_, n_, kPrepareThreadPoints));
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
  // Each thread's own stamps: a stamp only tells apart the pieces of one point's search.
  AMem<int32_t> stampBlocks[SplitChunks::kMostThreads];
  int32_t *stamps[SplitChunks::kMostThreads] = {stamp};
  for (int w = 1; w < threads; ++w) {
    stamps[w] = AllocWork(stampBlocks[w], n_);
    if (!stamps[w]) {
      threads = w;  // fewer threads search
      break;
    }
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
  for (int l = from; l < to; ++l) {
    if (TouchWork(sink, 1)) return false;
    const int inStart = pathStart;  // l - 1's
    if (l > 0 && p_[l].pathId != p_[l - 1].pathId) pathStart = l;
    const bool lit = l < n_ - 1 && !p_[l].blank, litIn = l > 0 && !p_[l - 1].blank;
    if (!lit && !litIn) {
      if (sink.looked) sink.looked[l] = 0;
      continue;
    }
    const int first = splits.Count();
    const LPicPoint &q = p_[l];
    const float fx = CellPieces::FloatNearest(q.x), fy = CellPieces::FloatNearest(q.y);
    // TouchSplit's match of the moves into and out of l, from copies: most moves near a point in
    // a dense fill are of other colours, and a move that matches neither is not read.
    const OverlapKey in = OverlapKey::Of(p_[l > 0 ? l - 1 : l]), out = OverlapKey::Of(q);
    auto mayMatch = [&](const OverlapKey &key) {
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
        int32_t k = refused == INT32_MAX ? from : pieces.FirstBelow(from, end, refused);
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
            if (!splits.Add(SplitRecord{s, l, at[bit]})) return false;
            if (splits.Count() - first > kOverlapTangleTouches) {
              tangle = true;
              k = j + 1;
              break;
            }
          }
        }
        looked += k - from;
      }
    }
    if (tangle) splits.Truncate(first);
    if (sink.looked) {
      sink.looked[l] = looked;
      if (TouchWork(sink, looked)) return false;
    } else if (Work(looked)) {
      return false;
    }
  }
  return true;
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
      if (!pieces.Build(*grid, pic_, true)) return false;
    }
    if (!oldMethod) {
      AMem<int32_t> stampBlock;
      int32_t *stamp = AllocWork(stampBlock, n_);
      if (!stamp) return false;
      std::fill(stamp, stamp + n_, -1);
      if (!(walk ? TouchByWalking(*grid, stamp) : TouchThroughGrid(*grid, pieces, stamp))) {
        return false;
      }
    } else if (!TouchOldMethod(*grid)) {
      return false;
    }
  }
  // The touch search's freed structures stay in the heap, whose top is kept resident during a
  // conversion (up to 128 MiB). The insertion grows the picture beside them (drawing_l's first
  // pass by 155 MiB, with 185 MiB free in the heap, most of it resident: the conversion's
  // peak), and the walk's keys, runs and cell indexes then find their room there, but its
  // cells' places, a block mapped apart, come on top of them. Where the split may add a million
  // points or more, what is free goes back before the insertion, and once more after it where
  // it did; the walk makes only the pages it writes. Elsewhere the heap keeps its pages: later
  // steps reuse them, and making them again would cost more than they weigh.
#ifdef __GLIBC__
  if (splits_.Count() >= kTrimHeapPoints) (void)malloc_trim(0);
#endif
  int inserted = 0;
  if (!InsertSplitPoints(pic_, splits_.Data(), splits_.Count(), same_, &inserted)) return false;
  // Nothing reads the splits once their points are in: their storage (drawing_l's first pass
  // keeps 2.7 million records, 42 MiB) goes before the removal's walk builds its own.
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

void OverlapRemover::LinkRuns() noexcept {
  pic_.ResetContourCache(ctx_);
  for (int f = 0; f < n_;) {
    pic_.FindContour(f);
    const LPicContourCache run = pic_.contourCache;
    LinkRun(f, run.last, run.closed != 0);
    f = run.last + 1;
  }
}

void OverlapRemover::LinkRun(int f, int l, bool closed) noexcept {
  for (int i = f; i <= l; ++i) {
    p_[i].runPrev = i > f ? i - 1 : -1;
    p_[i].runNext = i < l ? i + 1 : -1;
    runLast_[i] = l;
  }
  if (closed && l > f) {
    p_[l].runNext = f;
    p_[f].runPrev = l;
  }
}

void OverlapRemover::PreparePoint(int i) noexcept {
  const bool lit = i < n_ - 1 && !p_[i].blank, litIn = i > 0 && !p_[i - 1].blank;
  p_[i].drawn = lit || litIn;
  state_[i] = p_[i].drawn ? kDrawnState : 0;
  p_[i].owner = -1;
  if (!match_.ignoreColor && p_[i].blank && i > 0 && !(p_[i - 1].moveFlags & kPicMoveGradient)) {
    p_[i].color = p_[i - 1].color;
  }
  Rekey(i);
}

// A run begins after a dark move (FindContour's runs): a share's first run is one that begins
// with a lit point, whose colour is its own, so that the colours passed on along dark moves pass
// within a share, in order, as on one thread. Each share's runs are found as FindContour finds
// them (it keeps one run in the picture, so the threads do not ask it): a run ends at its first
// dark move or at the last point, and is closed where its ends lie within the contours'
// tolerance, measured as FindContour measures. The picture's run is then the one LinkRuns leaves.
bool OverlapRemover::PrepareInParts(int threads) noexcept {
  threads = std::clamp(threads, 1, PointCells::kMostThreads);
  pic_.ResetContourCache(ctx_);
  const double tolSq = pic_.contourCache.toleranceSq;
  int start[PointCells::kMostThreads + 1];
  start[threads] = n_;
  for (int t = threads - 1; t >= 0; --t) {
    int i = static_cast<int>(int64_t{n_} * t / threads);
    while (i < start[t + 1] && i > 0 && !(p_[i - 1].blank && !p_[i].blank)) ++i;
    start[t] = t == 0 ? 0 : std::min(i, start[t + 1]);
  }
  auto part = [&](int t) {
    for (int f = start[t]; f < start[t + 1];) {
      int l = f;
      while (l < n_ - 1 && p_[l].blank == 0) ++l;
      const LPicPoint &a = p_[l], &b = p_[f];
      const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
      LinkRun(f, l, l > f && dx * dx + dy * dy + dz * dz <= tolSq);
      for (int i = f; i <= l; ++i) PreparePoint(i);
      f = l + 1;
    }
  };
  RunParts(threads, part);
  pic_.FindContour(n_ - 1);
  return true;
}

// A run is the index range LinkRuns made it, an open chain or a loop; a loop is taken to start at
// q.
void OverlapRemover::FindRun(int q, int *first, int *last, bool *closed) noexcept {
  const int l = runLast_[q];
  const int f = static_cast<int>(std::lower_bound(runLast_, runLast_ + q, l) - runLast_);
  if (l > f && p_[l].runNext == f) {
    *first = q;
    *last = p_[q].runPrev;
  } else {
    *first = f;
    *last = l;
    const double tolSq = pic_.contourCache.toleranceSq;
    if (f != l && p_[l].runNext < 0 && DistanceSquared(p_[f], p_[l]) <= tolSq) {
      p_[l].runNext = f;
      p_[f].runPrev = l;
      MarkReshaped(f);
      MarkReshaped(l);
    }
  }
  *closed = p_[*last].runNext >= 0 && *last != *first;
}

// The stretch a..b along the run goes dark (or fill-only): the links inside it stop being drawn.
// Returns the points that stopped being part of a drawn move.
int OverlapRemover::RemoveRun(int a, int b, bool fillOnly) noexcept {
  if (a == b) return 0;
  int count = 0;
  auto undraw = [&](int i) {
    if (p_[i].drawn) {
      p_[i].drawn = 0;
      state_[i] &= ~kDrawnState;
      MarkDark(i);
      // A point that moved keeps its cells' flags: the wide walk reads a moved point's state.
      if (pointCells_ && !(state_[i] & kMovedState)) {
        pointCells_->ChangeFlags(i, p_[i], 0, kDrawnState);
      }
      ++count;
    }
  };
  auto goDark = [&](int i) {
    if (fillOnly) {
      p_[i].pathFlags |= kPathFillOnly;
      Rekey(i);
    } else {
      p_[i].blank = 1;
    }
  };
  goDark(a);
  int steps = 0;
  for (int i = p_[a].runNext; i >= 0 && i != b && steps < n_; i = p_[i].runNext, ++steps) {
    goDark(i);
    undraw(i);
  }
  const int pa = p_[a].runPrev;
  if (pa < 0 || !LinkLit(pa) || (p_[pa].pathFlags & kPathFillOnly)) undraw(a);
  const int nb = p_[b].runNext;
  if (nb < 0 || !LinkLit(b) || (p_[b].pathFlags & kPathFillOnly)) undraw(b);
  return fillOnly ? 0 : count;
}

double OverlapRemover::RunExtent(int a, int b) const noexcept {
  double x0 = p_[a].x, x1 = x0, y0 = p_[a].y, y1 = y0;
  int steps = 0;
  for (int i = a; i != b && steps < n_; ++steps) {
    i = p_[i].runNext;
    if (i < 0) break;
    x0 = std::min(x0, p_[i].x);
    x1 = std::max(x1, p_[i].x);
    y0 = std::min(y0, p_[i].y);
    y1 = std::max(y1, p_[i].y);
  }
  return std::max(x1 - x0, y1 - y0);
}

bool OverlapRemover::RunIsNear(int q, int from, int to) const noexcept {
  return NearInRun<false>(q, from, to);
}

double OverlapRemover::RunLength(int a, int b) const noexcept {
  double len = 0.0;
  int steps = 0;
  for (int i = a; i != b && p_[i].runNext >= 0 && steps < n_; i = p_[i].runNext, ++steps) {
    len += PointDistance(p_[i], p_[p_[i].runNext]);
  }
  return len;
}

void OverlapRemover::TakeNearestColours(int rf, int rl, int kf, int kl) noexcept {
  if (kf == kl || rf == rl) return;
  // The points after rf that each k is compared with are the same for every k (nothing here
  // changes a place or a link): with their places side by side, each k's nearest is searched in
  // lanes.
  NearPlaces places;
  int listed = 0;
  bool laned = nearList_ != nullptr;
  for (int r = p_[rf].runNext; laned && r >= 0 && r != rl && listed < n_; r = p_[r].runNext) {
    if (listed == kNearPlaces) laned = false;
    if (laned) nearList_[listed++] = r;
  }
  laned = laned && GatherList(listed, &places);
  int ks = 0;
  for (int k = kf; k >= 0 && k != kl && ks < n_; k = p_[k].runNext, ++ks) {
    int best = rf;
    double bd = DistanceSquared(p_[k], p_[rf]);
    int rs = 0;
    if (laned) {
      const int j = Nearer(places, p_[k], &bd);
      if (j >= 0) best = nearList_[j];
      rs = listed;
    } else {
      for (int r = p_[rf].runNext; r >= 0 && r != rl && rs < n_; r = p_[r].runNext, ++rs) {
        const double d = DistanceSquared(p_[k], p_[r]);
        if (d < bd) {
          bd = d;
          best = r;
        }
      }
    }
    work_ += rs + 1;
    p_[k].color = p_[k].color.Max(p_[best].color);
    Rekey(k);
  }
}

void OverlapRemover::MergeNearestAttributes(int rf, int rl, int kf, int kl) noexcept {
  // As in TakeNearestColours: the points after rf are the same for every k (the merge changes
  // no place and no link).
  NearPlaces places;
  int listed = 0;
  bool laned = nearList_ != nullptr;
  for (int r = rf; laned && r != rl && p_[r].runNext >= 0 && listed < n_;) {
    r = p_[r].runNext;
    if (listed == kNearPlaces) laned = false;
    if (laned) nearList_[listed++] = r;
  }
  laned = laned && GatherList(listed, &places);
  int ks = 0;
  for (int k = kf; k >= 0 && ks <= n_; k = p_[k].runNext, ++ks) {
    int best = rf;
    double bd = DistanceSquared(p_[k], p_[rf]);
    int rs = 0;
    if (laned) {
      const int j = Nearer(places, p_[k], &bd);
      if (j >= 0) best = nearList_[j];
      rs = listed;
    } else {
      for (int r = rf; r != rl && p_[r].runNext >= 0 && rs < n_; ++rs) {
        r = p_[r].runNext;
        const double d = DistanceSquared(p_[k], p_[r]);
        if (d < bd) {
          bd = d;
          best = r;
        }
      }
    }
    work_ += rs + 1;
    LPicPoint &a = p_[k], &b = p_[best];
    a.repeatCount = b.repeatCount = std::max(a.repeatCount, b.repeatCount);
    MergeRepeatLimits(a, b);
    if (k != kl) {
      const int32_t keep = std::min(a.moveFlags & kMoveKeepBits, b.moveFlags & kMoveKeepBits);
      a.moveFlags = (a.moveFlags & ~kMoveKeepBits) | keep;
      b.moveFlags = (b.moveFlags & ~kMoveKeepBits) | keep;
      if (!(a.moveFlags & kMoveBothBit)) b.moveFlags &= ~kMoveBothBit;
    }
    Rekey(k);
    Rekey(best);
    if (k == kl) break;
  }
}

// Point w may widen a stretch: drawn, reached by a lit link, not m, not the excluded points, and
// (for B) not in m's window.
bool OverlapRemover::Widen(int w, int m, bool ownerRule, int notA, int notB) const noexcept {
  return w >= 0 && p_[w].drawn && w != m && w != notA && w != notB &&
         !(ownerRule && p_[w].owner == m);
}

bool OverlapRemover::NearRun(int q, int from, int to) const noexcept {
  return NearInRun<true>(q, from, to);
}

template <bool kMatch>
bool OverlapRemover::NearInRun(int q, int from, int to) const noexcept {
  int steps = 0;
  // Inside a run the next point is the next index (only its last point links elsewhere): the
  // walk goes on without waiting for each point's link to load. The reference search follows
  // the links.
  const int last = from >= 0 && search_ != OverlapSearch::kGridWalk ? runLast_[from] : -1;
  const LPicPoint &a = p_[q];
  for (int i = from; i >= 0 && steps <= n_; ++steps) {
    if (DistanceSquared(a, p_[i]) <= closeSq_ && (!kMatch || match_.Compare(a, p_[i]).compatible)) {
      work_ += steps;
      return true;
    }
    if (i == to) break;
    if (__builtin_expect(i < last, 1)) {
      ++i;
    } else {
      i = p_[i].runNext;
    }
  }
  work_ += steps;
  return false;
}

bool OverlapRemover::NearStretch(int q, int f, int l, int m, bool ownerRule,
                                 NearMemo *memo) const noexcept {
  auto near = [&](int i) {
    return DistanceSquared(p_[q], p_[i]) <= closeSq_ && match_.Compare(p_[q], p_[i]).compatible;
  };
  const int before = p_[f].runPrev;
  if (before >= 0 && LinkLit(before) && Widen(before, m, ownerRule, l, q) && near(before)) {
    return true;
  }
  bool inside;
  if (memo->q == q) {
    // Only the points added before memo->f and after memo->l since q was last looked at.
    inside = (f != memo->f && NearRun(q, f, p_[memo->f].runPrev)) ||
             (l != memo->l && NearRun(q, p_[memo->l].runNext, l));
  } else {
    inside = NearRun(q, f, l);
  }
  if (inside) {
    memo->q = -1;
    return true;
  }
  *memo = {q, f, l};
  const int after = p_[l].runNext;
  return after >= 0 && LinkLit(l) && Widen(after, m, ownerRule, f, q) && near(after);
}

// A candidate t inside a stretch B that m's last candidate grew in vain, with nothing changed
// since, grows the same B: each point of it is taken on the same tests of that point alone (near
// m or its neighbours, drawn, lit, not m's), and the points beyond its ends fail them again; A's
// one point to grow is near no point of B nor of the points beside it. In dense fills a point's
// cell holds dozens of points of one path passing near it, each of which would grow the same
// stretch again only to give it up. Such a candidate counts the work the growth would have: a
// step a round until neither end moves, the rounds it takes B to reach its farther end from t,
// and one more (every stretch it compares a point with is one point long or grows by one).
void OverlapRemover::Candidate(int m, int t, int *removed) noexcept {
  if (vain_.m == m && t >= vain_.first && t <= vain_.last && search_ != OverlapSearch::kGridWalk) {
    // A unit a round, through the polls as Work(1) takes each.
    (void)WorkUnits(std::max(t - vain_.first, vain_.last - t) + 1);
    return;
  }
  int aEnd = m, bStart = t, bEnd = t;
  // Points in A and B: neither grows past kOverlapMaxStretch, which bounds the growth and the
  // pairwise work of Decide where every point is near every other.
  int aCount = 1, bCount = 1;
  NearMemo aForward, bBackward, bForward;
  for (int guard = 0; guard < 3 * n_; ++guard) {
    if (Work(1)) return;
    bool grew = false;
    // A forward.
    const int na = p_[aEnd].runNext;
    if (aCount < kOverlapMaxStretch && na >= 0 && p_[na].drawn && LinkLit(aEnd) && na != m &&
        na != bStart && na != bEnd && NearStretch(na, bStart, bEnd, m, true, &aForward)) {
      aEnd = na;
      ++aCount;
      grew = true;
    }
    // B backward.
    const int pb = p_[bStart].runPrev;
    if (bCount < kOverlapMaxStretch && pb >= 0 && p_[pb].drawn && LinkLit(pb) &&
        p_[pb].owner != m && pb != bEnd && pb != m && pb != aEnd &&
        NearStretch(pb, m, aEnd, m, false, &bBackward)) {
      bStart = pb;
      ++bCount;
      grew = true;
    }
    // B forward.
    const int nb = p_[bEnd].runNext;
    if (bCount < kOverlapMaxStretch && nb >= 0 && p_[nb].drawn && LinkLit(bEnd) &&
        p_[nb].owner != m && nb != bStart && nb != m && nb != aEnd &&
        NearStretch(nb, m, aEnd, m, false, &bForward)) {
      bEnd = nb;
      ++bCount;
      grew = true;
    }
    if (!grew) break;
  }
  if (aEnd == m || bStart == bEnd) {
    const int after = p_[m].runNext;
    auto beside = [&](int i) { return i >= bStart - 1 && i <= bEnd + 1; };
    if (aEnd == m && bCount < kOverlapMaxStretch && bStart <= bEnd && bEnd - bStart + 1 == bCount &&
        p_[bStart].runPrev != bEnd && p_[bEnd].runNext != bStart && !beside(m) && !beside(after)) {
      vain_ = {m, bStart, bEnd};
    }
    return;
  }
  vain_.m = -1;  // what Decide and the owners change may let B grow otherwise
  Decide(m, aEnd, bStart, bEnd, removed);
  int steps = 0;
  for (int i = bStart; i >= 0 && steps <= n_; i = p_[i].runNext, ++steps) {
    p_[i].owner = m;
    if (i == bEnd) break;
  }
  (void)Work(steps);
}

void OverlapRemover::Decide(int m, int aEnd, int bStart, int bEnd, int *removed) noexcept {
  int af, al, bf, bl;
  bool ac, bc;
  FindRun(m, &af, &al, &ac);
  FindRun(bStart, &bf, &bl, &bc);
  const bool aS = !ac && m == af, aE = !ac && aEnd == al;
  const bool aW = (aS && aE) || (ac && p_[aEnd].runNext == m);
  const bool bS = !bc && bStart == bf, bE = !bc && bEnd == bl;
  const bool bW = (bS && bE) || (bc && p_[bEnd].runNext == bStart);
  const OverlapMatch::Result order = match_.Compare(p_[m], p_[bStart]);
  const bool ignoreColor = match_.ignoreColor;
  // The stretch r goes and k keeps its colours and attributes.
  auto replace = [&](int rf, int rl, int kf, int kl) {
    if (ignoreColor) TakeNearestColours(rf, rl, kf, kl);
    MergeNearestAttributes(rf, rl, kf, kl);
    *removed += RemoveRun(rf, rl, false);
  };
  if (order.order != 0) {
    const int rf = order.order > 0 ? bStart : m, rl = order.order > 0 ? bEnd : aEnd;
    *removed += RemoveRun(rf, rl, order.loserIsFillEdge);
    return;
  }
  if (aW && !(bW && RunExtent(bStart, bEnd) <= RunExtent(m, aEnd))) {
    replace(m, aEnd, bStart, bEnd);
    return;
  }
  if (bW) {
    replace(bStart, bEnd, m, aEnd);
    return;
  }
  if ((aS || aE) && (bS || bE)) {
    // End cases: the closest pair of points, scanned in the order that keeps the first found on
    // the side of the overlap that stays.
    auto order_of = [&](int f, int l, bool forward, int *buf, int cap) {
      int c = 0;
      for (int i = f, steps = 0; i >= 0 && c < cap && steps <= n_; i = p_[i].runNext, ++steps) {
        buf[c++] = i;
        if (i == l) break;
      }
      if (!forward) std::reverse(buf, buf + c);
      return c;
    };
    int32_t *sa = scanA_, *sb = scanB_;
    const int na = order_of(m, aEnd, aE, sa, n_);
    const int nb = order_of(bStart, bEnd, bE, sb, n_);
    int as = sa[0], bs = sb[0];
    double best = DistanceSquared(p_[as], p_[bs]);
    work_ += int64_t{na} * nb;
    NearPlaces places;
    if (GatherPlaces(
            nb, [&](int j) { return sb[j]; }, &places)) {
      for (int i = 0; i < na; ++i) {
        const int j = Nearer(places, p_[sa[i]], &best);
        if (j >= 0) {
          as = sa[i];
          bs = sb[j];
        }
      }
    } else {
      for (int i = 0; i < na; ++i) {
        for (int j = 0; j < nb; ++j) {
          const double d = DistanceSquared(p_[sa[i]], p_[sb[j]]);
          if (d < best) {
            best = d;
            as = sa[i];
            bs = sb[j];
          }
        }
      }
    }
    // Cut-off parts and the parts of the other stretch they must lie near.
    const int aCutF = aE ? as : m, aCutL = aE ? aEnd : as;
    const int bCutF = bE ? bs : bStart, bCutL = bE ? bEnd : bs;
    const int aNearF = aE ? m : as, aNearL = aE ? as : aEnd;
    const int bNearF = bE ? bStart : bs, bNearL = bE ? bs : bEnd;
    auto allNear = [&](int f, int l, int skip, int nf, int nl) {
      for (int i = f, steps = 0; i >= 0 && steps <= n_; i = p_[i].runNext, ++steps) {
        if (i != skip && !RunIsNear(i, nf, nl)) return false;
        if (i == l) break;
      }
      return true;
    };
    const bool aCovered = allNear(aCutF, aCutL, as, bNearF, bNearL);
    const bool bCovered = allNear(bCutF, bCutL, bs, aNearF, aNearL);
    if (aCovered && bCovered) {
      if (ignoreColor) {
        TakeNearestColours(aCutF, aCutL, bStart, bEnd);
        TakeNearestColours(bCutF, bCutL, m, aEnd);
      }
      *removed += RemoveRun(aCutF, aCutL, false);
      *removed += RemoveRun(bCutF, bCutL, false);
      LPicPoint &x = p_[as], &y = p_[bs];
      const double mx = 0.5 * (x.x + y.x), my = 0.5 * (x.y + y.y), mz = 0.5 * (x.z + y.z);
      // The cells find a point by the place it was entered at: it is marked at its first move,
      // before the move.
      for (const int i : {as, bs}) {
        if (pointCells_ && !(state_[i] & kMovedState)) {
          pointCells_->ChangeFlags(i, p_[i], kMovedState, 0);
        }
        state_[i] |= kMovedState;
        MarkReshaped(i);
      }
      x.x = y.x = mx;
      x.y = y.y = my;
      x.z = y.z = mz;
    } else if (RunExtent(bCutF, bCutL) <= RunExtent(aCutF, aCutL)) {
      replace(bCutF, bCutL, m, aEnd);
    } else {
      replace(aCutF, aCutL, bStart, bEnd);
    }
    return;
  }
  // General case: long enough overlaps; the stretch inside its run goes.
  const double lenA = RunLength(m, aEnd), lenB = RunLength(bStart, bEnd);
  if (lenB < minlen_ || (lenA < minlen_ && !aW)) return;
  if (!aS && !aE) {
    replace(bStart, bEnd, m, aEnd);
  } else if (!bS && !bE) {
    replace(m, aEnd, bStart, bEnd);
  }
}

void OverlapRemover::WindowOf(int m, int *d, int *e) const noexcept {
  int first = m;
  double sum = 0.0;
  for (int steps = 0; steps < kOverlapMaxStretch; ++steps) {
    const int q = p_[first].runPrev;
    if (q < 0 || !p_[q].drawn || q == m) break;
    sum += std::sqrt(DistanceSquared(p_[first], p_[q]));
    if (sum >= mindist_) break;
    first = q;
  }
  int last = m;
  sum = 0.0;
  for (int steps = 0; steps < kOverlapMaxStretch; ++steps) {
    const int q = p_[last].runNext;
    if (q < 0 || !p_[q].drawn || q == m || q == first) break;
    sum += std::sqrt(DistanceSquared(p_[last], p_[q]));
    if (sum >= mindist_) break;
    last = q;
  }
  *d = first;
  *e = last;
}

// A window found ahead is m's where no place or link changed since among its points and the
// points beside it: WindowOf reads nothing else but the drawn flags (a link changes only where
// FindRun closes a run, which marks both its ends). Its links then still run from one index to
// the next, and the same distances are summed in the same order: a point inside it that went dark
// since ends it where WindowOf would stop at that point, and one beside it ends it where it ended
// (a point that went dark stays dark).
int OverlapRemover::MarkWindow(int m) noexcept {
  const WindowSpan ahead = windows_ ? windows_[m] : WindowSpan{};
  if (ahead.back != kNoSpan && reshaped_.First(m - ahead.back - 1, m + ahead.ahead + 1) < 0) {
    const int darkBefore = wentDark_.Last(m - ahead.back, m - 1);
    const int darkAfter = wentDark_.First(m + 1, m + ahead.ahead);
    const int d = darkBefore >= 0 ? darkBefore + 1 : m - ahead.back;
    const int e = darkAfter >= 0 ? darkAfter - 1 : m + ahead.ahead;
    for (int i = d; i <= e; ++i) p_[i].owner = m;
    return e - d + 1;
  }
  int d, e;
  WindowOf(m, &d, &e);
  int steps = 0;
  for (int i = d; i >= 0 && steps <= n_; i = p_[i].runNext) {
    p_[i].owner = m;
    ++steps;
    if (i == e) break;
  }
  return steps;
}

bool OverlapRemover::WindowsAhead(int threads) noexcept {
  threads = std::clamp(threads, 1, PointCells::kMostThreads);
  constexpr int64_t kRoom = kWindowChunk + 2 * kWindowReach;
  AMem<double> lengthBlock;
  AMem<uint8_t> seamBlock;
  double *lengths = AllocWork(lengthBlock, threads * kRoom);
  uint8_t *seams = AllocWork(seamBlock, threads * kRoom);
  windows_ = AllocWork(windowBlock_, n_);
  if (!lengths || !seams || !windows_ || !wentDark_.Init(n_) || !reshaped_.Init(n_)) {
    windows_ = nullptr;
    return false;
  }
  // Each thread reads the points and writes the windows of its own range; the walk starts once
  // every thread is done.
  auto part = [&](int t) {
    FindWindows(static_cast<int>(int64_t{n_} * t / threads),
                static_cast<int>(int64_t{n_} * (t + 1) / threads), lengths + t * kRoom,
                seams + t * kRoom);
  };
  RunParts(threads, part);
  return true;
}

// A chunk of points at a time: the lengths of the links from each index to the next around it
// (the points a window of the chunk may reach), and where the links pass a closed run's seam.
// LinkRuns makes every run a range of indexes linked from one to the next, but for a closed run's
// seam: a window that passes no seam is [d, e] by index, and WindowOf's sums are those of the
// links' lengths in the same order (a length is the same either way round, exactly). Only such a
// window, whose points beside it are linked by index too (or not at all), is kept, and only one
// that ends within kNoSpan - 1 points of m on each side: the walk back and ahead stops at kNoSpan
// steps (below WindowOf's kOverlapMaxStretch), where a window is dropped (it would reach farther),
// and a window shorter ends where WindowOf's ends.
void OverlapRemover::FindWindows(int from, int to, double *length, uint8_t *seam) noexcept {
  static_assert(kWindowReach == kNoSpan + 1);
  constexpr int kReach = kWindowReach;
  constexpr uint8_t kSeamBefore = 1, kSeamAfter = 2;
  for (int chunk = from; chunk < to; chunk += kWindowChunk) {
    const int last = std::min(to, chunk + kWindowChunk);
    const int lo = std::max(0, chunk - kReach), hi = std::min(n_, last + kReach);
    for (int j = lo; j < hi; ++j) {
      const LPicPoint &a = p_[j];
      // The link to j + 1, -1 where the walk stops at it (no such link, or a point not drawn).
      const bool lit = j + 1 < n_ && a.runNext == j + 1 && a.drawn && p_[j + 1].drawn;
      length[j - lo] = lit ? std::sqrt(DistanceSquared(a, p_[j + 1])) : -1.0;
      seam[j - lo] = static_cast<uint8_t>((a.runPrev >= 0 && a.runPrev != j - 1 ? kSeamBefore : 0) |
                                          (a.runNext >= 0 && a.runNext != j + 1 ? kSeamAfter : 0));
    }
    for (int m = chunk; m < last; ++m) {
      windows_[m] = WindowSpan{};
      if (!p_[m].drawn) continue;
      int d = m, e = m;
      double sum = 0.0;
      for (int steps = 0; steps < kNoSpan && !(seam[d - lo] & kSeamBefore); ++steps) {
        const double link = d > lo ? length[d - 1 - lo] : -1.0;
        if (link < 0) break;
        sum += link;
        if (sum >= mindist_) break;
        --d;
      }
      sum = 0.0;
      for (int steps = 0; steps < kNoSpan && !(seam[e - lo] & kSeamAfter); ++steps) {
        const double link = length[e - lo];
        if (link < 0) break;
        sum += link;
        if (sum >= mindist_) break;
        ++e;
      }
      if (!(seam[d - lo] & kSeamBefore) && !(seam[e - lo] & kSeamAfter) && m - d < kNoSpan &&
          e - m < kNoSpan) {
        windows_[m] = WindowSpan{static_cast<uint8_t>(m - d), static_cast<uint8_t>(e - m)};
      }
    }
  }
}

bool OverlapRemover::Remove(int *removed) noexcept {
  *removed = 0;
  runLast_ = AllocWork(runBlock_, n_);
  state_ = AllocWork(stateBlock_, n_);
  keys_ = AllocWork(keyBlock_, n_);
  if (!runLast_ || !state_ || !keys_) return false;
  // A large picture's runs and points are made ready by several threads.
  const int builders = SplitChunks::Threads(threads_, n_, kTouchThreadPoints);
  const int preparers = SplitChunks::Threads(threads_, n_, kPrepareThreadPoints);
  if (preparers > 1) {
    if (!PrepareInParts(preparers)) return false;
  } else {
    LinkRuns();
    for (int i = 0; i < n_; ++i) PreparePoint(i);
  }
  pathsInOrder_ = PathsInOrder(preparers);
  if (!FindGridBox(preparers)) return false;
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid) return false;
  // The grid's own lists for the reference search, else the same lists in compact cells.
  const bool walk = search_ == OverlapSearch::kGridWalk;
  PointCells cells;
  struct Forget {
    PointCells *&cells;
    ~Forget() { cells = nullptr; }
  } forget{pointCells_};
  if (walk) {
    if (!grid->BuildFromPoints(pic_, close_, close_, boxOrNull_)) return false;
  } else {
    // The compact cells read only the grid's layout: the lists' storage is not made. A large
    // picture's cells are filled by several threads, a range of columns each.
    grid->InitCells(bounds_, close_);
    if (!cells.Build(*grid, p_, n_, close_, builders)) return false;
    if (lanes_ == OverlapLanes::kEight && n_ >= kWideWalkPoints) {
      // Every entered point is drawn, and none has moved yet.
      if (cells.KeepFlags(kDrawnState)) pointCells_ = &cells;
    }
  }
  scanA_ = AllocWork(scanBlock_, 2 * int64_t{n_});
  if (!scanA_) return false;
  if (search_ != OverlapSearch::kGridWalk) {
    near_ = AllocWork(nearBlock_, 3 * (int64_t{kNearPlaces} + kNearLanes));
    nearList_ = AllocWork(nearListBlock_, kNearPlaces);
    if (!near_ || !nearList_) return false;
    // The lanes past the candidates load these.
    std::fill(near_, near_ + 3 * (int64_t{kNearPlaces} + kNearLanes), 0.0);
  }
  scanB_ = scanA_ + n_;
  // The windows depend only on the points' links, drawn flags and places, which few decisions
  // change: a large picture's are found ahead by the cells' builders.
  if (!walk && builders > 1) (void)WindowsAhead(builders);
  auto NeighboursFor = [&](int m, const PointCells &c, int cx, int cy, int *r) {
#if defined(VZ_WIDE_LANES)
    if (c.HasFlags()) return NeighboursInCellsEight(m, c, cx, cy, r);
#endif
    return NeighboursInCells(m, c, cx, cy, r);
  };
  const int64_t budget = work_ + kOverlapWorkBase + kOverlapWorkPerPoint * n_;
  for (int m = 0; m < n_ && work_ < budget; ++m) {
    if (!p_[m].drawn) continue;
    if (Work(MarkWindow(m))) return false;
    const int cx = grid->XCell(p_[m].x), cy = grid->YCell(p_[m].y);
    if (!(walk ? Neighbours(m, grid->FirstSlot(LSegmentGrid::CellOf(cx, cy)), grid->entries.Data(),
                            removed)
               : NeighboursFor(m, cells, cx, cy, removed))) {
      return false;
    }
  }
  return true;
}

// m's cell lists its points newest (highest index) first, so the points after m come first; at
// most kOverlapMaxNeighbours drawn ones are looked at. A point that went dark never becomes drawn
// again and is taken out of the list. False on abort.
bool OverlapRemover::Neighbours(int m, int32_t *link, LSegmentGridEntry *entries,
                                int *removed) noexcept {
  for (int looked = 0; link && *link >= 0 && looked < kOverlapMaxNeighbours;) {
    LSegmentGridEntry &entry = entries[*link];
    const int t = entry.index;
    if (t <= m) break;
    const uint8_t state = state_[t];
    if (!(state & kDrawnState)) {
      *link = entry.next;
      continue;
    }
    link = &entry.next;
    ++looked;
    if (Work(1)) return false;
    // Most points in the cell lie too far: the entry's copy of the place says so while the
    // point has not moved, without reading the point.
    if (state & kMovedState) {
      if (DistanceSquared(p_[t], p_[m]) > closeSq_) continue;
    } else {
      const LPicPoint &q = p_[m];
      const double dy = q.y - entry.y, dx = q.x - entry.x, dz = q.z - entry.z;
      if (dy * dy + dx * dx + dz * dz > closeSq_) continue;
    }
    Near(m, t, removed);
    if (aborted_) return false;
  }
  return true;
}

// The same search over the compact copy of the cells: the points that went dark stay in it and
// are passed over. Of the up to kOverlapMaxNeighbours drawn entries a point looks at, most lie
// too far (on drawing_m four in five) and most of the rest do not match (35 in 36); they are
// passed over in a loop of their own, in registers, that stops at a candidate, at the end of the
// points after m, or at the entry whose unit of work reaches the next poll (taken through Work,
// as the walk takes every unit), so that the work counted and the polls come out unit for unit
// as the walk's.
#if defined(VZ_WIDE_LANES)
// Eight entries of a point cell from k on, as bit masks from the lowest (k) up: the entries of
// points after m, the drawn ones, the ones moved since the cells were made, and the ones whose
// copied place lies within o_overlap_close of q (the plain loop's arithmetic lane by lane; a NaN
// distance counts as near). The cells go on past their last entry: every lane loads something.
struct EntryMasks {
  uint32_t after, drawn, moved, near;
};

// kPlaces false: the places are not read and no entry is near.
template <bool kPlaces>
__attribute__((target("avx512f"))) inline EntryMasks EightEntries(const PointCells &cells,
                                                                  int32_t k, int m, double qx,
                                                                  double qy, double qz,
                                                                  double closeSq) noexcept {
  const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cells.Index() + k));
  const uint32_t after = static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(idx, _mm256_set1_epi32(m)))));
  // The entries' flags are their points' state: drawn (bit 0), moved (bit 1).
  const uint32_t drawn = cells.EightFlags(k, 0), moved = cells.EightFlags(k, 1);
  if (!kPlaces) return {after, drawn, moved, 0};
  const __m512d dy = _mm512_sub_pd(_mm512_set1_pd(qy), _mm512_loadu_pd(cells.Y() + k));
  const __m512d dx = _mm512_sub_pd(_mm512_set1_pd(qx), _mm512_loadu_pd(cells.X() + k));
  const __m512d plane = _mm512_add_pd(_mm512_mul_pd(dy, dy), _mm512_mul_pd(dx, dx));
  const __m512d z = cells.Zs() ? _mm512_loadu_pd(cells.Zs() + k) : _mm512_set1_pd(cells.Z0());
  const __m512d dz = _mm512_sub_pd(_mm512_set1_pd(qz), z);
  const __m512d close = _mm512_set1_pd(closeSq);
  uint32_t far = _mm512_cmp_pd_mask(_mm512_add_pd(plane, _mm512_mul_pd(dz, dz)), close, _CMP_GT_OQ);
  if (cells.FiniteZ()) far |= _mm512_cmp_pd_mask(plane, close, _CMP_GT_OQ);
  return {after, drawn, moved, ~far & 0xFFu};
}

bool OverlapRemover::NeighboursInCellsEight(int m, const PointCells &cells, int cx, int cy,
                                            int *removed) noexcept {
  return NeighboursIn<true>(m, cells, cx, cy, removed);
}
#endif

// The wide loop takes the entries eight at a time: of the drawn entries of points after m, up to
// the one whose unit of work polls or reaches the bound, the first that is near and wanted is the
// candidate, and the drawn entries before it are counted as the plain loop counts them one by one.
template <bool kWide>
bool OverlapRemover::NeighboursIn(int m, const PointCells &cells, int cx, int cy,
                                  int *removed) noexcept {
  int32_t from, to;
  if (!cells.Find(cx, cy, &from, &to)) return true;
  const int32_t *index = cells.Index();
  const uint8_t *state = state_;
  if (kWide && NoneWanted(m)) {
    // No entry can be a candidate, so the walk only counts the drawn entries of points after m
    // (the cell's first ones) up to the bound: counted from the flags' planes 56 at a time, a
    // moved point's state read as the walk reads it, and the units worked as the walk would.
    const int32_t after = cells.FirstNotAbove(from, to, m);
    const int32_t drawn = cells.CountFlags(
        from, after, [&](int32_t e) { return (state[index[e]] & kDrawnState) != 0; });
    return !WorkUnits(std::min(drawn, kOverlapMaxNeighbours));
  }
  int32_t k = from;  // a copy: an index whose address is taken stays in memory
  const double *xs = cells.X(), *ys = cells.Y();
  const LPicPoint *p = p_;
  const double closeSq = closeSq_;
  // With every z finite, a place farther than o_overlap_close in x and y alone is farther in
  // x, y and z too (the sum of squares only grows by dz * dz), and z need not be read.
  const bool finiteZ = cells.FiniteZ();
  // Entry e's point not farther than o_overlap_close from m's place q (a NaN distance, from a z
  // that is not a number, counts as near): the entry's copy of the place says so while the point
  // has not moved, without reading the point.
  double qx, qy, qz;
  auto within = [&](int32_t e, uint8_t s) {
    if (s & kMovedState) {
      const LPicPoint &t = p[index[e]];
      const double dy = qy - t.y, dx = qx - t.x, dz = qz - t.z;
      return !(dy * dy + dx * dx + dz * dz > closeSq);
    }
    const double dy = qy - ys[e], dx = qx - xs[e];
    const double planeSq = dy * dy + dx * dx;
    if (finiteZ && planeSq > closeSq) return false;
    const double dz = qz - cells.Z(e);
    return !(planeSq + dz * dz > closeSq);
  };
  int looked = 0;
  while (k < to && looked < kOverlapMaxNeighbours) {
    // m's place is read again after every candidate: a decision may move it.
    qx = p[m].x;
    qy = p[m].y;
    qz = p[m].z;
    // Units of work that reach no poll: Work polls at the unit that brings work_ to nextPoll_.
    const int64_t quiet = nextPoll_ - work_ - 1;
    int64_t counted = 0;
    bool stop = false, poll = false, near = false;
    // Whether any entry may be asked Wanted at all: m's key changes only with a candidate.
    const bool none = NoneWanted(m);
#if defined(VZ_WIDE_LANES)
    while (kWide && k < to && looked < kOverlapMaxNeighbours) {
      const int32_t valid = std::min<int32_t>(8, to - k);
      const EntryMasks e = none ? EightEntries<false>(cells, k, m, qx, qy, qz, closeSq)
                                : EightEntries<true>(cells, k, m, qx, qy, qz, closeSq);
      const uint32_t before = ~e.after & ((1u << valid) - 1);
      const int ahead = before ? __builtin_ctz(before) : valid;  // entries of points after m
      // A moved point's flags stay as they were at its move: its state says whether it is drawn.
      uint32_t drawnAll = e.drawn;
      for (uint32_t c = e.moved & ((1u << valid) - 1); c != 0; c &= c - 1) {
        const int i = __builtin_ctz(c);
        if (state[index[k + i]] & kDrawnState) {
          drawnAll |= 1u << i;
        } else {
          drawnAll &= ~(1u << i);
        }
      }
      const uint32_t drawn = drawnAll & ((1u << ahead) - 1);
      const int drawnCount = __builtin_popcount(drawn);
      // The drawn entries that may be counted before the bound or the next poll.
      const int64_t toBound = kOverlapMaxNeighbours - looked;
      const int64_t toPoll = std::max<int64_t>(quiet - counted, 0);
      const int64_t free = std::min(toBound, toPoll);
      uint32_t open = drawn;  // drawn entries before the one that polls or reaches the bound
      int event = -1;
      if (drawnCount > free) {
        uint32_t d = drawn;
        for (int64_t i = 0; i < free; ++i) d &= d - 1;
        event = __builtin_ctz(d);
        open &= (1u << event) - 1;
      }
      int found = -1;
      for (uint32_t c = none ? 0u : open & (e.near | e.moved); c != 0; c &= c - 1) {
        const int i = __builtin_ctz(c);
        const int t = index[k + i];
        if (((e.moved >> i) & 1u ? within(k + i, state[t]) : true) && Wanted(m, t)) {
          found = i;
          break;
        }
      }
      if (found >= 0) {
        const int c = __builtin_popcount(drawn & ((1u << found) - 1)) + 1;
        counted += c;
        looked += c;
        k += found;
        near = true;
        break;
      }
      if (event >= 0) {
        counted += free;
        looked += static_cast<int>(free);
        k += event;
        // At the bound the plain loop ends before it would poll.
        poll = toBound > toPoll;
        break;
      }
      counted += drawnCount;
      looked += drawnCount;
      if (ahead < valid) {
        k += ahead;
        stop = true;
        break;
      }
      k += valid;
    }
#endif
    for (; !kWide && k < to && looked < kOverlapMaxNeighbours; ++k) {
      const int t = index[k];
      if (t <= m) {
        stop = true;
        break;
      }
      const uint8_t s = state[t];
      if (!(s & kDrawnState)) continue;
      if (counted >= quiet) {
        poll = true;
        break;
      }
      ++counted;
      ++looked;
      if (!none && within(k, s) && Wanted(m, t)) {
        near = true;
        break;
      }
    }
    work_ += counted;
    if (poll) {
      ++looked;
      if (Work(1)) return false;
      near = !none && within(k, state[index[k]]) && Wanted(m, index[k]);
    }
    if (near) {
      Candidate(m, index[k], removed);
      if (aborted_) return false;
    }
    if (stop) break;
    if (poll || near) ++k;
  }
  return true;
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
  if (!r.SplitAtTouchingPoints()) return false;
  int removed = 0;
  const bool ok = r.Remove(&removed);
  *changes = removed;
  return ok;
}
