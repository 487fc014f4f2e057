// What the stages of overlap removal (pipeline/removeoverlaps*.cpp) share: the remover, whose
// steps the stage files define, and the helpers of its searches.
//
// Members marked always_inline are called from one stage file alone, in its loops: they are
// inlined there, as they were when the stages were one file's static helpers (the compiler keeps
// a member that other files could call out of line otherwise).
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "picture/engine/budget.h"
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

namespace removeoverlaps {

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

[[gnu::noinline]] inline int NearerPlacesTwo(const NearPlaces &c, double ax, double ay, double az,
                                             double *best) noexcept {
  return NearerPlaces<TwoLanes>(c, ax, ay, az, best);
}

#if defined(VZ_WIDE_LANES)
[[gnu::noinline]] inline __attribute__((target("avx2"))) int NearerPlacesFour(
    const NearPlaces &c, double ax, double ay, double az, double *best) noexcept {
  return NearerPlaces<FourLanes>(c, ax, ay, az, best);
}

[[gnu::noinline]] inline __attribute__((target("avx512f"))) int NearerPlacesEight(
    const NearPlaces &c, double ax, double ay, double az, double *best) noexcept {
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
// of it, fresh pages, which the threads share at little gain below it (mid-sized drawings' passes
// took about as much wall on four threads as on one, for more CPU).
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

// Boxes round aligned blocks of consecutive points (2^kLow, ..., 2^kHigh points each): the search
// for the first point of an index range within a distance of a place passes over every block
// whose box lies farther, without reading its points. A box holds the places of its points whose
// coordinates are all finite (any other point's DistanceSquared from any place is infinite or
// NaN, within no finite distance); a point that moves widens its boxes, never narrows them.
class PlaceBoxes {
 public:
  static constexpr int kLow = 3, kHigh = 10;
  // False when memory runs out.
  bool Init(const LPicPoint *p, int count) noexcept {
    int64_t total = 0;
    for (int k = kLow; k <= kHigh; ++k) total += (int64_t{count} >> k) + 1;
    Box *at = AllocWork(block_, total);
    uint8_t *plain = AllocWork(plainBlock_, total);
    if (!at || !plain) return false;
    std::fill(plain, plain + total, uint8_t{0});
    for (int k = kLow; k <= kHigh; ++k) {
      level_[k] = at;
      plain_[k] = plain;
      const int64_t boxes = (int64_t{count} >> k) + 1;
      at += boxes;
      plain += boxes;
    }
    // The lowest level from the points, each level above from the two boxes below it: the same
    // boxes as widening every level by every point (min and max keep the earlier of equals either
    // way), for an eighth of the work.
    std::fill(level_[kLow], level_[kLow] + (count >> kLow) + 1, Box{});
    for (int i = 0; i < count; ++i) WidenLevel(kLow, i, p[i]);
    for (int k = kLow + 1; k <= kHigh; ++k) {
      const int64_t below = (int64_t{count} >> (k - 1)) + 1;
      for (int64_t j = 0; j <= int64_t{count} >> k; ++j) {
        const Box &a = level_[k - 1][2 * j];
        const Box b = 2 * j + 1 < below ? level_[k - 1][2 * j + 1] : Box{};
        level_[k][j] = {std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0),
                        std::max(a.y1, b.y1), std::min(a.z0, b.z0), std::max(a.z1, b.z1)};
      }
    }
    return true;
  }
  // The plain blocks (Plain) of `count` points: ok(i), point i is drawn at a finite place, and
  // join(i), point i is linked to i + 1 by a lit link inside its run and has its key (not one
  // too wide for the keys).
  template <class Ok, class Join>
  void FindPlain(int count, Ok &&ok, Join &&join) noexcept {
    for (int j = 0; (j + 1) << kLow <= count; ++j) {
      bool all = true;
      for (int i = j << kLow; all && i < (j + 1) << kLow; ++i) {
        all = ok(i) && (i == ((j + 1) << kLow) - 1 || join(i));
      }
      plain_[kLow][j] = all;
    }
    for (int k = kLow + 1; k <= kHigh; ++k) {
      for (int j = 0; int64_t{j + 1} << k <= count; ++j) {
        const int middle = (2 * j + 1) << (k - 1);
        plain_[k][j] = plain_[k - 1][2 * j] && plain_[k - 1][2 * j + 1] && join(middle - 1);
      }
    }
  }
  // Every point of block j of level k is drawn at a finite place, has the key of every other
  // and is linked to the next by a lit link inside one run, and none of them changed since the
  // blocks were found.
  bool Plain(int k, int j) const noexcept { return plain_[k][j] != 0; }
  // Point i's flags, key, links or place changed: its blocks are plain no more.
  void Unplain(int i) noexcept {
    for (int k = kLow; k <= kHigh; ++k) plain_[k][i >> k] = 0;
  }
  // Every point of plain block j of level k lies within dSq of a (DistanceSquared from such a
  // point to a). Each rounded operation keeps the order of its operands: a point's difference
  // a - p in a coordinate lies between the box's ends' differences, and its square and the sum
  // are at most those of the larger ends.
  bool Within(int k, int j, const LPicPoint &a, double dSq) const noexcept {
    const Box &b = level_[k][j];
    auto reach = [](double lo, double hi, double v) {
      return std::max(std::fabs(v - lo), std::fabs(v - hi));
    };
    const double dy = reach(b.y0, b.y1, a.y), dx = reach(b.x0, b.x1, a.x),
                 dz = reach(b.z0, b.z1, a.z);
    return dy * dy + dx * dx + dz * dz <= dSq;
  }
  // Every point of plain block j of level k lies within dSq of every point of plain block j2 of
  // level k2 (DistanceSquared between them, either way round): a difference of two coordinates
  // rounds to a value between the boxes' farthest ends' differences, rounded the same way.
  bool WithinBlock(int k, int j, int k2, int j2, double dSq) const noexcept {
    const Box &b = level_[k][j], &o = level_[k2][j2];
    auto reach = [](double lo, double hi, double olo, double ohi) {
      return std::max(std::fabs(ohi - lo), std::fabs(hi - olo));
    };
    const double dy = reach(b.y0, b.y1, o.y0, o.y1), dx = reach(b.x0, b.x1, o.x0, o.x1),
                 dz = reach(b.z0, b.z1, o.z0, o.z1);
    return dy * dy + dx * dx + dz * dz <= dSq;
  }
  // Point i is (also) at q.
  void Widen(int i, const LPicPoint &q) noexcept {
    for (int k = kLow; k <= kHigh; ++k) WidenLevel(k, i, q);
  }
  // Every point of block j of level k lies farther than dSq (DistanceSquared's) from a: the
  // distance to the box, in DistanceSquared's operations in its order, is at most any of its
  // points' (each rounded operation keeps the order of its operands), for a finite dSq.
  bool Far(int k, int j, const LPicPoint &a, double dSq) const noexcept {
    const Box &b = level_[k][j];
    auto gap = [](double lo, double hi, double v) {
      double d = 0.0;
      if (lo - v > d) d = lo - v;
      if (v - hi > d) d = v - hi;
      return d;
    };
    const double dy = gap(b.y0, b.y1, a.y), dx = gap(b.x0, b.x1, a.x), dz = gap(b.z0, b.z1, a.z);
    return dy * dy + dx * dx + dz * dz > dSq;
  }
  // The first point i in [from, to] for which near(i) holds, or -1; near(i) holds only for
  // points within dSq of a. Blocks are taken whole where they fit, the largest first.
  template <class Near>
  int First(int from, int to, const LPicPoint &a, double dSq, Near &&near) const noexcept {
    return FirstWith(
        from, to, [&](int k, int j) { return Far(k, j, a, dSq); }, near);
  }
  // Every point of block j of level k lies farther than dSq from every place inside the box
  // lo..hi (each coordinate's lo no greater than its hi, all finite): a place's distance to the
  // block's box, in Far's operations, is at least the two boxes' gap in the same operations
  // (each rounded difference keeps the order of its operands), so Far holds for each place.
  bool FarFromBox(int k, int j, const double *lo, const double *hi, double dSq) const noexcept {
    const Box &b = level_[k][j];
    auto gap = [](double blo, double bhi, double vlo, double vhi) {
      double d = 0.0;
      if (blo - vhi > d) d = blo - vhi;
      if (vlo - bhi > d) d = vlo - bhi;
      return d;
    };
    const double dy = gap(b.y0, b.y1, lo[1], hi[1]), dx = gap(b.x0, b.x1, lo[0], hi[0]),
                 dz = gap(b.z0, b.z1, lo[2], hi[2]);
    return dy * dy + dx * dx + dz * dz > dSq;
  }
  // First with the blocks' test far(k, j): a block for which it holds holds no point for which
  // near does.
  template <class FarTest, class Near>
  int FirstWith(int from, int to, FarTest &&far, Near &&near) const noexcept {
    Cursor c = Start(from, to, far);
    for (int i; (i = Next(&c, to, far)) >= 0;) {
      if (near(i)) return i;
    }
    return -1;
  }
  // A walk over the points of a range that passes over the blocks that lie far.
  struct Cursor {
    int i, cap;
  };
  // The blocks that hold `from` and end by `to`, the smallest first: the largest of them that
  // lies far is passed over whole (a block's box holds its smaller blocks' boxes, so above a
  // level whose block is not far none is). A search from a point inside a block would otherwise
  // read its points one by one up to the block's end.
  template <class FarTest>
  Cursor Start(int from, int to, FarTest &&far) const noexcept {
    Cursor c{from, kHigh};
    for (int k = kLow; k <= kHigh; ++k) {
      const int end = (((from >> k) + 1) << k) - 1;
      if (end > to || !far(k, from >> k)) break;
      c.i = end + 1;
    }
    return c;
  }
  // The next point up to `to` in no block that lies far, or -1; the walk goes on after it.
  template <class FarTest>
  int Next(Cursor *c, int to, FarTest &&far) const noexcept {
    int i = c->i, cap = c->cap;
    while (i <= to) {
      int k = std::min(cap, i == 0 ? kHigh : __builtin_ctz(static_cast<unsigned>(i)));
      while (k >= kLow && int64_t{i} + (int64_t{1} << k) - 1 > to) --k;
      if (k < kLow) {
        *c = Cursor{i + 1, kHigh};
        return i;
      }
      if (far(k, i >> k)) {
        i += 1 << k;
        cap = kHigh;
      } else {
        cap = k - 1;
      }
    }
    c->i = i;
    return -1;
  }

 private:
  struct Box {
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0, z0 = x0,
           z1 = -x0;
  };
  // Point i's box of level k takes in q (a point not at a finite place widens none).
  void WidenLevel(int k, int i, const LPicPoint &q) noexcept {
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return;
    Box &b = level_[k][i >> k];
    b.x0 = std::min(b.x0, q.x);
    b.x1 = std::max(b.x1, q.x);
    b.y0 = std::min(b.y0, q.y);
    b.y1 = std::max(b.y1, q.y);
    b.z0 = std::min(b.z0, q.z);
    b.z1 = std::max(b.z1, q.z);
  }
  AMem<Box> block_;
  Box *level_[kHigh + 1] = {};
  AMem<uint8_t> plainBlock_;
  uint8_t *plain_[kHigh + 1] = {};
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
    workLeft_ = ctx.overlapWorkLeft;
    costLeft_ = ctx.overlapCostLeft;
  }
  // False: memory ran out or the abort flag was seen (*removed: points removed so far).
  [[nodiscard]] bool SplitAtTouchingPoints() noexcept;
  [[nodiscard]] bool Remove(int *removed) noexcept;
  // The units of work counted so far (the touch search's and the walk's).
  int64_t WorkDone() const noexcept { return work_; }
  // The same work priced at what it costs (the budget's units): the units counted, and the rounds
  // and candidates priced on top of them.
  int64_t CostDone() const noexcept { return work_ + cost_; }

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
  [[gnu::always_inline]] bool FarFromLine(const LPicPoint &q, const double *a,
                                          const double *b) const noexcept;
  // The splits of the touching points found through the pieces of the moves in the grid, or
  // directly from the few moves of a small picture; false when memory ran out or on abort.
  // Out of line: inlined into one body with the removal's neighbour walk, it loses registers to
  // the walk's loop and slows down.
  [[gnu::noinline]] bool TouchThroughGrid(LSegmentGrid &grid, const SegmentCells &pieces) noexcept;
  // The memory a piece of the touch search holds: its cell entry and its fields in the search.
  int64_t TouchBytesPerPiece() const noexcept;
  // Lays out the pieces of moves of no fill-only path in *live and *liveCells and points
  // livePieces_ and liveCells_ at them, where the match can refuse every fill-only move to some
  // points and such moves are at least one in kLiveShare of the pieces; false when memory runs
  // out.
  static constexpr int kLiveShare = 4;
  bool LivePieces(const SegmentCells &pieces, const CellPieces &cells, SegmentCells *live,
                  CellPieces *liveCells) noexcept;
  // The same search over chunks of points taken in turn by `threads` threads (this one among
  // them), each with splits and stamps of its own; the splits are then joined in the points'
  // order, as one thread finds them.
  bool TouchInThreads(const LSegmentGrid &grid, const SegmentCells &pieces, const CellPieces &cells,
                      int threads) noexcept;
  // The search of points [from, to) in the widest lanes the step may use.
  bool TouchRange(const LSegmentGrid &grid, const SegmentCells &pieces, const CellPieces &cells,
                  int from, int to, TouchOut &out) noexcept;
  // TouchThroughGrid's search over the pieces laid out, testing Lanes::kCount boxes at a time;
  // compiled once for each instruction set.
  template <class Lanes>
  [[gnu::always_inline]] inline bool TouchCells(const LSegmentGrid &grid,
                                                const SegmentCells &pieces, const CellPieces &cells,
                                                int from, int to, TouchOut &out) noexcept;
  [[gnu::noinline]] bool TouchCellsTwo(const LSegmentGrid &grid, const SegmentCells &pieces,
                                       const CellPieces &cells, int from, int to,
                                       TouchOut &out) noexcept;
#if defined(VZ_WIDE_LANES)
  [[gnu::noinline]] __attribute__((target("avx2"))) bool TouchCellsFour(const LSegmentGrid &grid,
                                                                        const SegmentCells &pieces,
                                                                        const CellPieces &cells,
                                                                        int from, int to,
                                                                        TouchOut &out) noexcept;
  [[gnu::noinline]] __attribute__((target("avx512f"))) bool TouchCellsEight(
      const LSegmentGrid &grid, const SegmentCells &pieces, const CellPieces &cells, int from,
      int to, TouchOut &out) noexcept;
#endif
  const uint8_t *SearchedCells(const LSegmentGrid &grid, AMem<uint8_t> &block) const noexcept;
  bool TouchByWalking(LSegmentGrid &grid, int32_t *stamp) noexcept;
  bool TouchDirectly(LSegmentGrid &grid, const int32_t *moves, int count) noexcept;
  bool TouchOldMethod(LSegmentGrid &grid) noexcept;
  // Lays the box the grids are laid over in box_, and finds pathsInOrder_ in the same walk over
  // the points; false when memory runs out. With `threads` > 1 the x and the y percentiles are
  // found by two threads.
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
  [[gnu::always_inline]] bool RunIsNear(int q, int from, int to) const noexcept;
  // The length along the run from a to b is under `least`.
  bool RunShorter(int a, int b, double least) const noexcept;
  void TakeNearestColours(int rf, int rl, int kf, int kl) noexcept;
  void MergeNearestAttributes(int rf, int rl, int kf, int kl) noexcept;
  // What a stretch's points were already found not to be near: the point q and the part f..l
  // of the stretch it was compared with. Stretches only grow while a candidate is looked at, so
  // for the same q only the points added since need to be looked at.
  // Nothing changes a place or a match field while a candidate's stretches grow, so the points
  // beside the stretch found not near q stay so: `farBefore` and `farAfter` (-1: none) are
  // passed over when they come again, beside the stretch or as the one point it grew by.
  struct NearMemo {
    int q = -1;
    int f = -1;
    int l = -1;
    int farBefore = -1;
    int farAfter = -1;
    bool Far(int i) const noexcept { return i >= 0 && (i == farBefore || i == farAfter); }
  };
  // The first near (and compatible) point of a stretch f..l (one range of a run's indexes) for
  // each of a few points taken in turn along a run (q0, q0 + step, ...), found in one pass over
  // the stretch: the rounds that follow ask about those points, against the same stretch or one
  // grown at its ends since, and nothing changes a place or a match field while a candidate's
  // stretches grow.
  static constexpr int kBatch = 8;
  struct NearBatch {
    int q0 = -1;  // -1: none yet
    int step = 1;
    int count = 0;
    int f = -1, l = -1;
    int found[kBatch] = {};  // -1: none
  };
  // Stretches of fewer points are walked for each point alone: the batch would cost more.
  static constexpr int kBatchFewest = 8;
  // NearRun(q, f, l), its answer and its work, taken from the batch (made anew where it does not
  // hold q or the stretch has lost points since): the points of f..l outside the batch's stretch
  // are asked one by one, before and after its answer in the stretch's order.
  bool NearFromBatch(int q, int f, int l, int step, NearBatch *batch) const noexcept;
  // Fills the batch's answers for the stretch b->f..b->l, b->count points from b->q0, the
  // places tested L::kCount at a time (compiled once for each instruction set: a lane operation
  // must not sit in a lambda, which is compiled without the caller's target).
  template <class L>
  [[gnu::always_inline]] inline void FindBatch(NearBatch *b) const noexcept;
  [[gnu::noinline]] void FindBatchTwo(NearBatch *b) const noexcept;
#if defined(VZ_WIDE_LANES)
  [[gnu::noinline]] __attribute__((target("avx2"))) void FindBatchFour(NearBatch *b) const noexcept;
  [[gnu::noinline]] __attribute__((target("avx512f"))) void FindBatchEight(
      NearBatch *b) const noexcept;
#endif
  // Near (and compatible) to some point of the stretch f..l widened by one point on each side.
  // With a batch, a q asked for the first time is answered from it (its points lie `step` apart
  // along their run).
  [[gnu::always_inline]] bool NearStretch(int q, int f, int l, int m, bool ownerRule,
                                          NearMemo *memo, NearBatch *batch = nullptr,
                                          int step = 1) const noexcept;
  // NearStretch with the work it counts added to *aside instead (a run's round counts its unit
  // first and its questions' work after it).
  [[gnu::always_inline]] bool NearStretchAside(int q, int f, int l, int m, bool ownerRule,
                                               NearMemo *memo, NearBatch *batch, int step,
                                               int64_t *aside) const noexcept;
  // NearStretch where the memo does not answer at once.
  bool NearStretchLooked(int q, int f, int l, int m, bool ownerRule, NearMemo *memo,
                         NearBatch *batch, int step) const noexcept;
  // Neither end of the stretch B = f..l can grow, for reasons that A's growth leaves as they are
  // (a point beside it not drawn, not lit, m's own, ...): every round of the growth from here on
  // grows A alone by one point or ends it. Those rounds, at most `rounds`, with the units and
  // polls of each; false on abort.
  bool BFixed(int m, int f, int l, int bCount) const noexcept;
  bool GrowAAlone(int m, int f, int l, int rounds, int *aEnd, int *aCount, NearMemo *memo,
                  NearBatch *batch) noexcept;
  // The growth's stretches as the general loop holds them between rounds.
  struct Growth {
    int aEnd, aCount, bStart, bEnd, bCount;
    NearMemo aForward, bBackward, bForward;
    NearBatch *aBatch, *bBackBatch, *bAheadBatch;
  };
  // Rounds of the general loop in which B grows back, most of them by a point near the point
  // before m (the first point its question looks at, no work counted): the common answers are
  // taken from the few points each question looks at, the rest through NearStretch, the memos
  // and the work as the loop's rounds leave them. Stops before a round in which B does not grow
  // back. *rounds: the rounds taken; false on abort.
  bool GrowBBack(int m, int most, Growth *g, int *rounds) noexcept;
  // Rounds of the general loop in which A alone grows while B's ends ask and find nothing near:
  // B's questions answered from A's one new point and the points beside A, the memos and the
  // work as the loop's rounds leave them. Stops before a round in which A does not grow or B
  // does. *rounds: the rounds taken; false on abort.
  bool GrowAOnly(int m, int most, Growth *g, int *rounds) noexcept;
  // Whole blocks of GrowBBack's rounds from the state *g (B's point before its start the one
  // before by index, its link lit; pm the point before m): the rounds taken, 0 for none, -1 on
  // abort.
  int BBackBlock(int m, int pm, int most, const PlaceBoxes *boxes, Growth *g) noexcept;
  // Near (and compatible) to some point of the stretch from..to (both in it).
  [[gnu::always_inline]] bool NearRun(int q, int from, int to) const noexcept;
  // Near (and, with kMatch, compatible) to some point of the stretch from..to; the points
  // looked at past the first count as work.
  template <bool kMatch>
  [[gnu::always_inline]] inline bool NearInRun(int q, int from, int to) const noexcept;
  [[gnu::always_inline]] bool Widen(int w, int m, bool ownerRule, int notA,
                                    int notB) const noexcept;
  void Candidate(int m, int t, int *removed) noexcept;
  [[gnu::always_inline]] bool Neighbours(int m, int32_t *link, LSegmentGridEntry *entries,
                                         int *removed) noexcept;
  bool NeighboursInCells(int m, const PointCells &cells, int cx, int cy, int *removed) noexcept;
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
  // earlier path. On a dense drawing with hidden lines most near entries are seen from such
  // points: the walk then only counts them, without reading their keys.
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
  [[gnu::always_inline]] void Decide(int m, int aEnd, int bStart, int bEnd, int *removed) noexcept;
  // m's own window along its path, from *d back to *e ahead, which is never compared with m: the
  // drawn points linked to m whose distances along the path from m stay under o_overlap_mindist
  // (PointDistance's arithmetic, inlined).
  [[gnu::always_inline]] void WindowOf(int m, int *d, int *e) const noexcept;
  // Sets every window's owner, m, and returns the points it has; ownLast_ is then the last of
  // the window's points that follow m index by index (m where none does).
  [[gnu::always_inline]] int MarkWindow(int m) noexcept;
  // The points (m, ownLast_] are owned by the walk's point m: a decision only ever makes a point
  // m's, so none of them is a candidate while m's cell is searched.
  int ownLast_ = -1;
  // The points [first, last] that the last decision made m's (m -1: none).
  struct OwnedRange {
    int m = -1, first = 0, last = -1;
  } owned_;
  // Point t > m owned by m through its window or the last decision for it.
  [[gnu::always_inline]] bool OwnedFor(int m, int t) const noexcept {
    return t <= ownLast_ || (owned_.m == m && t >= owned_.first && t <= owned_.last);
  }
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
  // times a decision, searches for it instead of keeping a second array (megabytes on a large
  // drawing, held through the walk's peak).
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
  // The touch search's pieces whose moves are of no fill-only path, in their cells' order (their
  // own fields and their numbers among all the pieces), for the points that match only such
  // moves; null while there are none.
  const SegmentCells *livePieces_ = nullptr;
  const CellPieces *liveCells_ = nullptr;
  // The fields of a point that OverlapMatch::Compare reads, in 16 bytes where OverlapKey takes
  // 28 (the keys are held through the walk, the conversion's peak: millions of points on the
  // largest drawings). Narrowed only where Compare's arithmetic comes out the same: the path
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
  static bool SameKey(const WalkKey &a, const WalkKey &b) noexcept {
    return a.pathId == b.pathId && a.group == b.group && a.moveFlags == b.moveFlags &&
           a.pathFlags == b.pathFlags && a.wide == b.wide && a.color.r == b.color.r &&
           a.color.g == b.color.g && a.color.b == b.color.b;
  }
  // Every point's fields of the match, kept up to date by whatever changes them.
  AMem<WalkKey> keyBlock_;
  WalkKey *keys_ = nullptr;
  // Every point's path id is at least the one before it's (FindGridBox finds it).
  bool pathsInOrder_ = false;
  // Every lit point's colour lies in 0..255 (FindGridBox finds it too).
  bool colourNarrow_ = false;
  // The boxes of NearInRun's long searches, made at the first (boxesTried_); boxes_ null where
  // there are none (the reference search, memory ran out, a distance that is not finite).
  static constexpr int kBoxedSearch = 64;
  mutable PlaceBoxes boxBlock_;
  mutable const PlaceBoxes *boxes_ = nullptr;
  mutable bool boxesTried_ = false;
  const PlaceBoxes *Boxes() const noexcept {
    if (!boxesTried_) {
      boxesTried_ = true;
      if (search_ != OverlapSearch::kGridWalk && std::isfinite(closeSq_) &&
          boxBlock_.Init(p_, n_)) {
        auto ok = [&](int i) {
          const LPicPoint &q = p_[i];
          return q.drawn && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
                 !keys_[i].wide;
        };
        auto join = [&](int i) {
          return i < runLast_[i] && !p_[i].blank && !(p_[i].pathFlags & kPathFillOnly) &&
                 SameKey(keys_[i], keys_[i + 1]);
        };
        boxBlock_.FindPlain(n_, ok, join);
        boxes_ = &boxBlock_;
      }
    }
    return boxes_;
  }
  // Point i changed in a way a plain block's points may not have.
  void Unplain(int i) noexcept {
    if (boxes_) boxBlock_.Unplain(i);
  }
  void Rekey(int i) noexcept {
    keys_[i] = KeyOf(p_[i]);
  }
  // Rekey, for a point whose fields of the match may have changed: its blocks stay plain where
  // its key stays the same.
  void RekeyChanged(int i) noexcept {
    const WalkKey old = keys_[i];
    Rekey(i);
    if (!SameKey(old, keys_[i])) Unplain(i);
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
  int64_t workLeft_ = -1;     // the removal's work left on the picture when this pass began
  int64_t cost_ = 0;          // priced beyond the units counted (CostDone)
  int64_t costLeft_ = -1;     // the removal's share of the budget left when this pass began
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
  // The walk's last count of the entries of later points in a point cell: the cell (its first
  // entry), the point it was counted for and the first entry of a point not after it. The points
  // of a path come one after another through the same cells.
  struct LaterEntries {
    int32_t from = -1;
    int m = 0;
    int32_t at = 0;
  } later_;
  // The first entry of cells [from, to) of a point not after m (PointCells::FirstNotAbove): m's
  // own entry where the cell is m's own, else from the last count where it was of the same cell
  // and an earlier point.
  [[gnu::always_inline]] int32_t FirstNotAfter(const PointCells &cells, int32_t from, int32_t to,
                                               int m) noexcept;
};

}  // namespace removeoverlaps
