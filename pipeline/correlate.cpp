// Frame correlation: each run of this frame matched against the runs of the previous frame by
// the moves near each other, then the runs put in the order and direction of their matches, so
// that an animation is drawn the same way from frame to frame.
#include <algorithm>
#include <climits>
#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/picsteps.h"
#include "pipeline/picwriter.h"
#include "pipeline/segmentgrid.h"

namespace {

constexpr int kMaxMatchRecords = 16384;
// Groups 0..kGroupTableSize - 1 are found through a table in the max-group mode.
constexpr int kGroupTableSize = 4096;
// Score of the fixed records of a group with no counterpart: a third above the threshold.
constexpr double kFixedScoreFactor = 1.333333;
constexpr double kReversedShare = 0.5;

struct MatchRecord {
  int32_t runStart;      // first point of the run in the densified copy
  int32_t run;           // ordinal of the run in this picture
  int32_t group;         // 0 when not working by group
  int32_t prevGroupPos;  // first point of the previous frame's group it was matched in
  int32_t prevPos;
  int32_t prevGroup;
  uint8_t reversed;
  double score;
};

// Running sums of the matched moves of one run against one run of the previous frame.
struct MoveSums {
  double st = 0, sgt = 0, sg = 0, sr = 0, sgr = 0;
  int32_t u = INT_MAX;
  void Add(double t, int a, int b, double g) {
    const int pos = a < b ? a : b;
    if (pos < u) u = pos;
    const double rev = a >= b ? 1.0 : 0.0;
    st += t;
    sgt += g * t;
    sg += g;
    sr += rev;
    sgr += g * rev;
  }
  double Score() const { return sg > 0.0 ? sgt / sg : st; }
  double ReversedShare() const { return sg > 0.0 ? sgr / sg : sr; }
};

// Per run of the previous frame while one run of this frame is matched.
struct RunAcc {
  MoveSums sums;
  int32_t stamp = -1;      // the run of this frame it holds sums for
  int32_t moveStamp = -1;  // the move its best candidate is for
  int32_t done = 0;        // moves added to the sums
  double t = 0;
  int32_t a = 0, b = 0;
  uint8_t found = 0;
};

// What the matching reads of a point of the previous frame, packed: its place, run and group, and
// whether the moves into it (before) and out of it (after) are lit moves of its run.
struct PointInfo {
  double x, y, z;
  int32_t run;
  int32_t group;
  uint8_t before;
  uint8_t after;
};

// The move from point idx to its neighbour before and to the one after, scored sBefore and
// sAfter, replaces the best so far (t, between points a and b) when it scores less, or when none
// was found yet; without branches, as the scans run it for every point of a cell.
inline void TakeBetter(const PointInfo &q, int idx, double sBefore, double sAfter, double &t,
                       int &a, int &b, bool &found) noexcept {
  const bool takeBefore = q.before & (!found | (sBefore < t));
  t = takeBefore ? sBefore : t;
  a = takeBefore ? idx : a;
  b = takeBefore ? idx - 1 : b;
  found |= takeBefore;
  const bool takeAfter = q.after & (!found | (sAfter < t));
  t = takeAfter ? sAfter : t;
  a = takeAfter ? idx : a;
  b = takeAfter ? idx + 1 : b;
  found |= takeAfter;
}

// The points of one run of the previous frame in one grid cell, as bounded matching reads them:
// their entries cell[begin, end) (a run's points lie together in a cell's list) and the box of
// those points and of their neighbours along the run, which every candidate move of the run in
// this cell starts and ends in.
struct RunSpan {
  double lo[3], hi[3];
  int32_t run;
  int32_t begin, end;
  uint8_t candidates;  // some point of the span has a lit move into or out of it
};

// Per run of the previous frame while one run of this frame is bounded.
struct RunBound {
  double lower = 0;    // sum over the moves near it of weight x the least its match can score
  double present = 0;  // sum over the same moves of weight x the score of a move left unmatched
  int32_t stamp = -1;  // the run of this frame it holds sums for
};

// Relative slack of the bounds: far above the rounding of sums over millions of moves, far
// below any difference of scores that decides a match.
constexpr double kBoundSlack = 1e-9;
// Bounds this small are not trusted to be above a score of 0 (the quotient's rounding is no
// longer relative there).
constexpr double kBoundFloor = 1e-280;

// The squared distance between the box lo..hi and the span's box.
inline double BoxDistanceSquared(const RunSpan &s, const double *lo, const double *hi) {
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double g = std::max(std::max(s.lo[a] - hi[a], lo[a] - s.hi[a]), 0.0);
    sum += g * g;
  }
  return sum;
}

bool AllFinite(const LPic &pic) {
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

// PointDistanceSquared(a, b), term for term.
inline double DistanceSquared(const PointInfo &a, const LPicPoint &b) {
  const double dy = b.y - a.y, dx = b.x - a.x, dz = b.z - a.z;
  return dy * dy + dx * dx + dz * dz;
}

int RunLast(const LPic &pic, int f) {
  int l = f;
  while (l < pic.pointCount - 1 && !pic.pointData[l].blank) ++l;
  return l;
}

class Correlator {
 public:
  Correlator(LCvtCtx &ctx, double radius, double threshold, bool byGroup, bool maxGroup, bool plain)
      : ctx_(ctx),
        r_(radius),
        thresh_(threshold),
        byGroup_(byGroup),
        maxGroup_(maxGroup),
        plain_(plain) {}
  // False: no correlation (memory, too many runs, or matches too poor); the picture unchanged.
  [[nodiscard]] bool Run(LPic &picture, const LPic &previous, double step,
                         double gridTolerance) noexcept;

 private:
  [[nodiscard]] bool Prepare() noexcept;
  // Best match of the move k -> k + 1 of C in P's points e..f (of group key when by group).
  void MatchMove(int k, int e, int f, int key, double *t, int *a, int *b) const noexcept;
  void MatchRun(int f, int l, int rLo, int rHi, int key, MatchRecord *rec) noexcept;
  // MatchRun over all runs of P when not by group: the runs' scores bounded from below by the
  // boxes of their points in the cells of the moves first, then scored in full from the lowest
  // bound up only while a bound is not above the best score found.
  void MatchRunBounded(int f, int l, MatchRecord *rec) noexcept;
  // Run R's span in the cell of move m (its index in runSpans_), -1 for none.
  int32_t SpanOf(int R, int m) const noexcept;
  // Finds run R's span in each move's cell (moveSpan_) and returns the least weighted sum of
  // scores R's moves can have: each move bounded by the boxes of its span alone.
  double FindSpans(int R, int f, int moves) noexcept;
  // The sums MatchRun gives run R of P against the moves of C's run from f on, its spans found
  // (or found move by move, with lookUp). False as soon as the sums so far, divided by the weight
  // sg of all moves, are above bound (or reach it, with reach): the moves left add no less than 0,
  // so the run's score would be too.
  bool ExactSums(int R, int f, int moves, double sg, double bound, bool reach, bool lookUp,
                 MoveSums *out) const noexcept;
  // ExactSums with a bound of 0 not to be exceeded and the spans looked up, for a weight sg above
  // 0: whether every move of run R matches with a score of 0 (as a frame shown again does), and
  // the sums when it does.
  bool SumsStayZero(int R, int f, int moves, double sg, MoveSums *out) const noexcept;
  // For a run `same` whose every move matches at 0, with the sums of a run no move comes near
  // above 0: the lowest run before it that also scores 0 into run and sums (left as they are when
  // there is none), found among the runs near the first move of weight; false where that move
  // left unmatched would not take the sums above 0 (the runs must then be bounded).
  bool LowerRunAtZero(int f, int moves, int same, double sg, int *run, MoveSums *sums) noexcept;
  // For a run whose moves all have no length (a dot), scored by the plain sum of its moves'
  // scores: where run `same` scores 0, the lowest run that scores 0 into rec, and true; false
  // where `same` does not score 0 (the runs must then be scored as before).
  bool DotAtZero(int f, int moves, int same, MatchRecord *rec) noexcept;
  // Where the move k -> k + 1 matches the span s best, and that best (t, a, b as ExactSums
  // takes them).
  void BestInSpan(const RunSpan &s, int k, double *t, int *a, int *b) const noexcept;
  // The cells of P's points within the radius, every cell's points newest first, for the bounded
  // matching; false when memory runs out.
  [[nodiscard]] bool BuildCells() noexcept;
  int CellIndex(const LPicPoint &pt) const noexcept {
    return grid_->XCell(pt.x) * grid_->ny + grid_->YCell(pt.y);
  }
  // The runs of P in a cell, by run from the last; made when the cell is first asked for.
  const RunSpan *CellRuns(int cell, int *count) noexcept;
  // The run of a point of P at the very place of pt among the points of pt's cell, -1 for none.
  // A point at pt's place lies in pt's cell, so its own points (those of the cell's list whose
  // place is in it, newest first as there) hold the first match of the whole list.
  int RunHolding(const LPicPoint &pt, int cell) const noexcept {
    const bool own = homeStart_ != nullptr;
    const int32_t *idx = own ? homeIdx_ : cellIdx_;
    const int end = own ? homeStart_[cell + 1] : cellStart_[cell + 1];
    for (int e = own ? homeStart_[cell] : cellStart_[cell]; e < end; ++e) {
      const PointInfo &q = info_[idx[e]];
      if (q.x == pt.x && q.y == pt.y && q.z == pt.z) return q.run;
    }
    return -1;
  }
  void UnmatchedUpTo(RunAcc &acc, int f, int e, int moves) const noexcept;
  void FindGroupByNumber(int v, int *x, int *w) noexcept;
  void FindGroupByGeometry(int s, int v, int *x, int *w) const noexcept;
  // The points of the grid cell of pt, in the order a grid iterator at radius 0 gives them
  // (newest first). A cell's list is walked once and kept as an array: the moves of a run query
  // the same cells over and over.
  const int32_t *CellPoints(const LPicPoint &pt, int *count) noexcept {
    const int cell = grid_->XCell(pt.x) * grid_->ny + grid_->YCell(pt.y);
    CellSpan &span = spans_[cell];
    if (span.first < 0) {
      const LSegmentGridEntry *entries = grid_->entries.Data();
      span.first = flatUsed_;
      for (int cur = grid_->First(LSegmentGrid::CellOf(grid_->XCell(pt.x), grid_->YCell(pt.y)));
           cur >= 0; cur = entries[cur].next) {
        flat_[flatUsed_++] = entries[cur].index;
      }
      span.count = flatUsed_ - span.first;
    }
    *count = span.count;
    return flat_ + span.first;
  }
  int EligibleEnd(int rLo, int x) const noexcept {
    int r = rLo;
    while (r < runsP_ && (!byGroup_ || P_.pointData[runFirstP_[r]].group == x)) ++r;
    return r;
  }

  LCvtCtx &ctx_;
  const double r_, thresh_;
  const bool byGroup_, maxGroup_;
  const bool plain_;  // every cell entry read through the grid and scored in full
  LPic P_, C_;
  AMem<LSegmentGrid> gridBlock_;
  LSegmentGrid *grid_ = nullptr;
  struct CellSpan {
    int32_t first;  // in flat_, -1 while the cell has not been read
    int32_t count;
  };
  AMem<CellSpan> spanBlock_;
  CellSpan *spans_ = nullptr;
  AMem<int32_t> flatBlock_;
  int32_t *flat_ = nullptr;  // room for every entry of the grid
  int32_t flatUsed_ = 0;
  AMem<PointInfo> infoBlock_;
  PointInfo *info_ = nullptr;
  AMem<int32_t> runOfBlock_, runFirstBlock_, runLastBlock_, touchedBlock_, nearBlock_,
      groupTableBlock_;
  int32_t *runOfP_ = nullptr, *runFirstP_ = nullptr, *runLastP_ = nullptr;
  int32_t *touched_ = nullptr, *near_ = nullptr, *groupTable_ = nullptr;
  int runsP_ = 0;
  AMem<RunAcc> accBlock_;
  RunAcc *acc_ = nullptr;
  int32_t cRun_ = 0;
  // The bounded matching's cells: P's points of cell c in cellIdx_[cellStart_[c],
  // cellStart_[c + 1]); a cell's runs in runSpans_ from cellRuns_[c].first, made on demand.
  AMem<int32_t> cellStartBlock_, cellIdxBlock_;
  int32_t *cellStart_ = nullptr, *cellIdx_ = nullptr;
  // The points of cell c's list whose own place lies in c: homeIdx_[homeStart_[c],
  // homeStart_[c + 1]), newest first; null where their room was refused (the lists serve).
  AMem<int32_t> homeStartBlock_, homeIdxBlock_;
  int32_t *homeStart_ = nullptr, *homeIdx_ = nullptr;
  AMem<CellSpan> cellRunsBlock_;
  CellSpan *cellRuns_ = nullptr;
  struct Hood {
    double lo[3], hi[3];
  };
  AMem<Hood> hoodBlock_;
  Hood *hood_ = nullptr;
  AMem<RunSpan> runSpanBlock_;
  RunSpan *runSpans_ = nullptr;
  int32_t runSpansUsed_ = 0;
  AMem<RunBound> boundBlock_;
  RunBound *bound_ = nullptr;
  // Per move of the run being matched: its weight and cell.
  AMem<double> moveWeightBlock_;
  double *moveWeight_ = nullptr;
  AMem<int32_t> moveCellBlock_, moveSpanBlock_;
  int32_t *moveCell_ = nullptr;
  int32_t *moveSpan_ = nullptr;  // run R's span in the move's cell, -1 for none
  struct Order {
    double key;
    int32_t run;
  };
  AMem<Order> orderBlock_;
  Order *order_ = nullptr;
  bool bounded_ = false;
};

bool Correlator::Prepare() noexcept {
  const int n = P_.pointCount;
  runOfP_ = AllocWork(runOfBlock_, n);
  if (!runOfP_) return false;
  runsP_ = 0;
  for (int f = 0; f < n; f = RunLast(P_, f) + 1) ++runsP_;
  runFirstP_ = AllocWork(runFirstBlock_, runsP_);
  runLastP_ = AllocWork(runLastBlock_, runsP_);
  touched_ = AllocWork(touchedBlock_, runsP_);
  near_ = AllocWork(nearBlock_, runsP_);
  acc_ = AllocWork(accBlock_, runsP_);
  info_ = AllocWork(infoBlock_, n);
  if (!runFirstP_ || !runLastP_ || !touched_ || !near_ || !acc_ || !info_) return false;
  const LPicPoint *p = P_.pointData;
  int r = 0;
  for (int f = 0; f < n;) {
    const int l = RunLast(P_, f);
    runFirstP_[r] = f;
    runLastP_[r] = l;
    for (int i = f; i <= l; ++i) {
      runOfP_[i] = r;
      info_[i] = {p[i].x,
                  p[i].y,
                  p[i].z,
                  r,
                  p[i].group,
                  static_cast<uint8_t>(i > f && !p[i - 1].blank),
                  static_cast<uint8_t>(i < l && !p[i].blank)};
    }
    acc_[r] = RunAcc();
    ++r;
    f = l + 1;
  }
  return true;
}

void Correlator::MatchMove(int k, int e, int f, int key, double *t, int *a, int *b) const noexcept {
  const LPicPoint *c = C_.pointData, *p = P_.pointData;
  *t = 2.0 * r_;
  *a = *b = e;
  bool found = false;
  LSegmentGridItor it;
  for (bool ok = it.StartAtPoint(*grid_, c[k], 0.0); ok; ok = it.Next()) {
    const int l = it.entry.index;
    if (l < e || l > f || (byGroup_ && p[l].group != key)) continue;
    if (l > e && !p[l - 1].blank) {
      const double s = PointDistanceSquared(p[l - 1], c[k + 1]) + PointDistanceSquared(p[l], c[k]);
      if (!found || s < *t) {
        *t = s;
        *a = l;
        *b = l - 1;
        found = true;
      }
    }
    if (l < f && !p[l].blank) {
      const double s = PointDistanceSquared(p[l + 1], c[k + 1]) + PointDistanceSquared(p[l], c[k]);
      if (!found || s < *t) {
        *t = s;
        *a = l;
        *b = l + 1;
        found = true;
      }
    }
  }
}

void Correlator::UnmatchedUpTo(RunAcc &acc, int f, int e, int moves) const noexcept {
  for (; acc.done < moves; ++acc.done) {
    const int k = f + acc.done;
    acc.sums.Add(2.0 * r_, e, e, PointDistance(C_.pointData[k], C_.pointData[k + 1]));
  }
}

// The run f..l of C against P's runs rLo..rHi - 1 (key: their group when by group). Every run of
// P that no move comes near scores as if no move matched; only the runs some move's grid cell
// holds are summed one by one, so a move costs one cell query however many runs P has.
void Correlator::MatchRun(int f, int l, int rLo, int rHi, int key, MatchRecord *rec) noexcept {
  const int moves = l - f;
  rec->prevPos = INT_MAX;
  rec->reversed = 0;
  rec->score = 0.0;
  if (moves == 0 || rLo >= rHi) {
    if (moves > 0) rec->score = 2.0 * r_;
    return;
  }
  ++cRun_;
  const LPicPoint *c = C_.pointData;
  int touchedCount = 0;
  for (int m = 0; m < moves; ++m) {
    const int k = f + m;
    int nearCount = 0;
    // A point of c[k]'s cell whose run takes part: the run joins this run's and this move's sums.
    auto join = [&](int R) -> RunAcc & {
      RunAcc &acc = acc_[R];
      if (acc.stamp != cRun_) {
        acc = RunAcc();
        acc.stamp = cRun_;
        touched_[touchedCount++] = R;
      }
      if (acc.moveStamp != m) {
        acc.moveStamp = m;
        near_[nearCount++] = R;
        acc.found = 0;
        acc.t = 2.0 * r_;
        acc.a = acc.b = runFirstP_[R];
      }
      return acc;
    };
    auto takes = [&](int R, const PointInfo &q) {
      return R >= rLo && R < rHi && (!byGroup_ || q.group == key);
    };
    if (plain_) {
      // Every point of the cell (newest first) in turn; the move into it and the move out of it
      // are candidates for its run's best match, the first of equal ones kept.
      LSegmentGridItor it;
      for (bool ok = it.StartAtPoint(*grid_, c[k], 0.0); ok; ok = it.Next()) {
        const int idx = it.entry.index;
        const PointInfo &q = info_[idx];
        if (!takes(q.run, q)) continue;
        RunAcc &acc = join(q.run);
        for (const int other : {idx - 1, idx + 1}) {
          if (!(other < idx ? q.before : q.after)) continue;
          const double s = DistanceSquared(info_[other], c[k + 1]) + DistanceSquared(q, c[k]);
          if (!acc.found || s < acc.t) {
            acc.t = s;
            acc.a = idx;
            acc.b = other;
            acc.found = 1;
          }
        }
      }
    } else {
      // The same, with the best match of the run at hand kept in registers while the cell's
      // points stay in that run (a run's points lie together in a cell's list), and both
      // candidates of every point computed and taken without branching on their distances.
      int count = 0;
      const int32_t *cell = CellPoints(c[k], &count);
      RunAcc *acc = nullptr;
      int current = -1;
      double t = 0.0;
      int a = 0, b = 0;
      bool found = false;
      auto store = [&] {
        if (!acc) return;
        acc->t = t;
        acc->a = a;
        acc->b = b;
        acc->found = found ? 1 : 0;
      };
      for (int e = 0; e < count; ++e) {
        const int idx = cell[e];
        const PointInfo &q = info_[idx];
        const int R = q.run;
        if (!takes(R, q)) continue;
        if (R != current) {
          store();
          acc = &join(R);
          current = R;
          t = acc->t;
          a = acc->a;
          b = acc->b;
          found = acc->found != 0;
        }
        const double here = DistanceSquared(q, c[k]);
        // A missing neighbour reads the point itself; its candidate is not taken.
        const double sBefore = DistanceSquared(info_[q.before ? idx - 1 : idx], c[k + 1]) + here;
        const double sAfter = DistanceSquared(info_[q.after ? idx + 1 : idx], c[k + 1]) + here;
        TakeBetter(q, idx, sBefore, sAfter, t, a, b, found);
      }
      store();
    }
    // Every run this move came near takes its sums up to this move, in move order.
    for (int q = 0; q < nearCount; ++q) {
      RunAcc &acc = acc_[near_[q]];
      UnmatchedUpTo(acc, f, runFirstP_[near_[q]], m);
      acc.sums.Add(acc.t, acc.a, acc.b, PointDistance(c[k], c[k + 1]));
      acc.done = m + 1;
    }
  }
  // The score of a run no move came near (the same for all of them).
  MoveSums none;
  for (int m = 0; m < moves; ++m) {
    none.Add(2.0 * r_, 0, 0, PointDistance(c[f + m], c[f + m + 1]));
  }
  int best = -1;
  double bestScore = 0.0;
  MoveSums bestSums;
  int firstUntouched = rLo;
  while (firstUntouched < rHi && acc_[firstUntouched].stamp == cRun_) ++firstUntouched;
  if (firstUntouched < rHi) {
    best = firstUntouched;
    bestScore = none.Score();
    bestSums = none;
    bestSums.u = runFirstP_[firstUntouched];
  }
  for (int q = 0; q < touchedCount; ++q) {
    const int R = touched_[q];
    RunAcc &acc = acc_[R];
    UnmatchedUpTo(acc, f, runFirstP_[R], moves);
    const double s = acc.sums.Score();
    if (best < 0 || s < bestScore || (s == bestScore && R < best)) {
      best = R;
      bestScore = s;
      bestSums = acc.sums;
    }
  }
  rec->prevPos = bestSums.u;
  rec->reversed = bestSums.ReversedShare() > kReversedShare ? 1 : 0;
  rec->score = bestScore;
}

bool Correlator::BuildCells() noexcept {
  const int64_t cells = int64_t{grid_->nx} * grid_->ny;
  cellStart_ = AllocWork(cellStartBlock_, cells + 1);
  cellRuns_ = AllocWork(cellRunsBlock_, cells);
  AMem<int32_t> fillBlock;
  int32_t *fill = AllocWork(fillBlock, cells);
  if (!cellStart_ || !cellRuns_ || !fill) return false;
  std::fill(cellStart_, cellStart_ + cells + 1, 0);
  std::fill(cellRuns_, cellRuns_ + cells, CellSpan{-1, 0});
  const LPicPoint *p = P_.pointData;
  const int n = P_.pointCount;
  // The own cell of every point in the lists (-1: none, or outside its box), counted at the end
  // of its cell's room.
  AMem<int32_t> homeOfBlock;
  int32_t *homeOf = AllocWork(homeOfBlock, n);
  homeStart_ = AllocWork(homeStartBlock_, cells + 1);
  homeIdx_ = AllocWork(homeIdxBlock_, n);
  if (!homeOf || !homeStart_ || !homeIdx_) homeStart_ = nullptr;
  if (homeStart_) std::fill(homeStart_, homeStart_ + cells + 1, 0);
  // The points the grid of points takes: those that start or end a lit move.
  auto entered = [&](int i) { return (!p[i].blank && i + 1 < n) || (i > 0 && !p[i - 1].blank); };
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    if (homeStart_) homeOf[i] = -1;
    if (!entered(i)) continue;
    int xlo, xhi, ylo, yhi;
    grid_->CellBox(p[i], r_, &xlo, &xhi, &ylo, &yhi);
    for (int x = xlo; x <= xhi; ++x) {
      for (int y = ylo; y <= yhi; ++y) ++cellStart_[x * grid_->ny + y + 1];
    }
    total += int64_t{xhi - xlo + 1} * (yhi - ylo + 1);
    if (homeStart_) {
      const int hx = grid_->XCell(p[i].x), hy = grid_->YCell(p[i].y);
      if (hx >= xlo && hx <= xhi && hy >= ylo && hy <= yhi) {
        homeOf[i] = hx * grid_->ny + hy;
        ++homeStart_[homeOf[i]];
      }
    }
  }
  if (total > INT32_MAX / 2) return false;
  for (int64_t c = 0; c < cells; ++c) cellStart_[c + 1] += cellStart_[c];
  if (homeStart_) {
    // Each cell's end, then its points placed from the end down, the oldest last: the cell's
    // start is left in its place.
    for (int64_t c = 1; c <= cells; ++c) homeStart_[c] += homeStart_[c - 1];
    for (int i = 0; i < n; ++i) {
      if (homeOf[i] >= 0) homeIdx_[--homeStart_[homeOf[i]]] = i;
    }
  }
  cellIdx_ = AllocWork(cellIdxBlock_, total > 0 ? total : 1);
  if (!cellIdx_) return false;
  std::copy(cellStart_, cellStart_ + cells, fill);
  // Newest first, as the grid's lists hold them. A run's points are one range of indices, so each
  // cell's list holds a run's entries together: the spans CellRuns makes are counted where a
  // cell's list turns to another run, and their room is only that (a few entries a span).
  int64_t spans = 0;
  for (int i = n - 1; i >= 0; --i) {
    if (!entered(i)) continue;
    int xlo, xhi, ylo, yhi;
    grid_->CellBox(p[i], r_, &xlo, &xhi, &ylo, &yhi);
    const int R = runOfP_[i];
    for (int x = xlo; x <= xhi; ++x) {
      for (int y = ylo; y <= yhi; ++y) {
        const int64_t c = x * grid_->ny + y;
        const int32_t e = fill[c]++;
        cellIdx_[e] = i;
        spans += e == cellStart_[c] || runOfP_[cellIdx_[e - 1]] != R;
      }
    }
  }
  runSpans_ = AllocWork(runSpanBlock_, spans > 0 ? spans : 1);
  if (!runSpans_) return false;
  runSpansUsed_ = 0;
  // Every point's box with the neighbours its candidate moves end in.
  hood_ = AllocWork(hoodBlock_, n);
  if (!hood_) return false;
  for (int i = 0; i < n; ++i) {
    const PointInfo &q = info_[i];
    Hood &h = hood_[i];
    h = {{q.x, q.y, q.z}, {q.x, q.y, q.z}};
    for (const int o : {i - 1, i + 1}) {
      if (!(o < i ? q.before : q.after)) continue;
      const double v[3] = {info_[o].x, info_[o].y, info_[o].z};
      for (int a = 0; a < 3; ++a) {
        h.lo[a] = std::min(h.lo[a], v[a]);
        h.hi[a] = std::max(h.hi[a], v[a]);
      }
    }
  }
  return true;
}

const RunSpan *Correlator::CellRuns(int cell, int *count) noexcept {
  CellSpan &span = cellRuns_[cell];
  if (span.first < 0) {
    span.first = runSpansUsed_;
    const int end = cellStart_[cell + 1];
    for (int e = cellStart_[cell]; e < end;) {
      const int R = info_[cellIdx_[e]].run;
      RunSpan &s = runSpans_[runSpansUsed_++];
      s.run = R;
      s.begin = e;
      s.candidates = 0;
      const Hood &first = hood_[cellIdx_[e]];
      std::copy(first.lo, first.lo + 3, s.lo);
      std::copy(first.hi, first.hi + 3, s.hi);
      for (; e < end && info_[cellIdx_[e]].run == R; ++e) {
        const int idx = cellIdx_[e];
        const Hood &h = hood_[idx];
        for (int a = 0; a < 3; ++a) {
          s.lo[a] = std::min(s.lo[a], h.lo[a]);
          s.hi[a] = std::max(s.hi[a], h.hi[a]);
        }
        s.candidates |= info_[idx].before | info_[idx].after;
      }
      s.end = e;
    }
    span.count = runSpansUsed_ - span.first;
  }
  *count = span.count;
  return runSpans_ + span.first;
}

int32_t Correlator::SpanOf(int R, int m) const noexcept {
  // The cell's runs are sorted by run, the last first.
  const CellSpan &cs = cellRuns_[moveCell_[m]];
  const RunSpan *lo = runSpans_ + cs.first, *hi = lo + cs.count;
  const RunSpan *s =
      std::lower_bound(lo, hi, R, [](const RunSpan &x, int run) { return x.run > run; });
  return s != hi && s->run == R ? static_cast<int32_t>(s - runSpans_) : -1;
}

double Correlator::FindSpans(int R, int f, int moves) noexcept {
  const LPicPoint *c = C_.pointData;
  const double unmatched = 2.0 * r_;
  double lower = 0.0;
  for (int m = 0; m < moves; ++m) {
    double least = unmatched;
    // A move in the cell of the move before has its span.
    moveSpan_[m] = m > 0 && moveCell_[m] == moveCell_[m - 1] ? moveSpan_[m - 1] : SpanOf(R, m);
    if (moveSpan_[m] >= 0) {
      const RunSpan *s = runSpans_ + moveSpan_[m];
      if (s->candidates) {
        const LPicPoint &a = c[f + m], &b = c[f + m + 1];
        const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
        least = BoxDistanceSquared(*s, pa, pa) + BoxDistanceSquared(*s, pb, pb);
      }
    }
    lower += moveWeight_[m] * least;
  }
  return lower;
}

void Correlator::BestInSpan(const RunSpan &s, int k, double *t, int *a, int *b) const noexcept {
  const LPicPoint *c = C_.pointData;
  bool found = false;
  for (int e = s.begin; e < s.end; ++e) {
    const int idx = cellIdx_[e];
    const PointInfo &q = info_[idx];
    const double here = DistanceSquared(q, c[k]);
    const double sBefore = DistanceSquared(info_[q.before ? idx - 1 : idx], c[k + 1]) + here;
    const double sAfter = DistanceSquared(info_[q.after ? idx + 1 : idx], c[k + 1]) + here;
    TakeBetter(q, idx, sBefore, sAfter, *t, *a, *b, found);
    // No candidate scores below 0, nor does one equal to the best replace it.
    if (found && *t == 0.0) break;
  }
}

bool Correlator::ExactSums(int R, int f, int moves, double sg, double bound, bool reach,
                           bool lookUp, MoveSums *out) const noexcept {
  MoveSums &sums = *out;
  sums = MoveSums();
  int32_t looked = -1;
  for (int m = 0; m < moves; ++m) {
    double t = 2.0 * r_;
    int a = runFirstP_[R], b = a;
    if (lookUp && (m == 0 || moveCell_[m] != moveCell_[m - 1])) looked = SpanOf(R, m);
    const int32_t span = lookUp ? looked : moveSpan_[m];
    if (span >= 0) BestInSpan(runSpans_[span], f + m, &t, &a, &b);
    sums.Add(t, a, b, moveWeight_[m]);
    if (sg > 0.0 && (sums.sgt / sg > bound || (reach && sums.sgt / sg == bound))) return false;
  }
  return true;
}

bool Correlator::SumsStayZero(int R, int f, int moves, double sg, MoveSums *out) const noexcept {
  const LPicPoint *c = C_.pointData;
  MoveSums &sums = *out;
  sums = MoveSums();
  int32_t looked = -1;
  for (int m = 0; m < moves; ++m) {
    const int k = f + m;
    double t = 2.0 * r_;
    int a = runFirstP_[R], b = a;
    if (m == 0 || moveCell_[m] != moveCell_[m - 1]) looked = SpanOf(R, m);
    if (looked >= 0) {
      const RunSpan &s = runSpans_[looked];
      // The best is the first candidate that scores 0, if any: a candidate scores no less than
      // the squared distance of its point to the move's start, so only points at 0 are tried.
      bool zero = false;
      double nearest = INFINITY;  // the least of those distances over points with a candidate
      for (int e = s.begin; e < s.end && !zero; ++e) {
        const int idx = cellIdx_[e];
        const PointInfo &q = info_[idx];
        if (!(q.before | q.after)) continue;
        const double here = DistanceSquared(q, c[k]);
        nearest = std::min(nearest, here);
        if (here != 0.0) continue;
        for (const int other : {idx - 1, idx + 1}) {
          if (!(other < idx ? q.before : q.after)) continue;
          if (DistanceSquared(info_[other], c[k + 1]) + here == 0.0) {
            t = 0.0;
            a = idx;
            b = other;
            zero = true;
            break;
          }
        }
      }
      if (!zero) {
        // The best scores at least `nearest`: where that alone takes the sums above 0, they
        // would be (every step of the sums rounds monotonically).
        if (nearest < INFINITY && (sums.sgt + moveWeight_[m] * nearest) / sg > 0.0) return false;
        BestInSpan(s, k, &t, &a, &b);
      }
    }
    sums.Add(t, a, b, moveWeight_[m]);
    if (sums.sgt / sg > 0.0) return false;
  }
  return true;
}

bool Correlator::LowerRunAtZero(int f, int moves, int same, double sg, int *run,
                                MoveSums *sums) noexcept {
  // The moves before the first of weight add nothing to the weighted sums; at that move a run
  // scoring 0 keeps weight x its best / sg at 0, and its best is no less than the squared
  // distance of the move's start to its span's box, or is the unmatched score without a span.
  int first = 0;
  while (first < moves && !(moveWeight_[first] > 0.0)) ++first;
  if (first == moves) return false;
  const double g = moveWeight_[first];
  if (!((g * (2.0 * r_)) / sg > 0.0)) return false;
  int count = 0;
  const RunSpan *spans = CellRuns(moveCell_[first], &count);
  const LPicPoint &start = C_.pointData[f + first];
  const double at[3] = {start.x, start.y, start.z};
  // The cell's runs are sorted by run, the last first: the lowest runs are walked first.
  for (int q = count - 1; q >= 0 && spans[q].run < same; --q) {
    const RunSpan &s = spans[q];
    if (!s.candidates || (g * BoxDistanceSquared(s, at, at)) / sg > 0.0) continue;
    MoveSums found;
    if (SumsStayZero(s.run, f, moves, sg, &found)) {
      *run = s.run;
      *sums = found;
      break;
    }
  }
  return true;
}

bool Correlator::DotAtZero(int f, int moves, int same, MatchRecord *rec) noexcept {
  // Without weight the sums stop nowhere: every run's sums are taken in full, as before.
  for (int m = 0; m < moves; ++m) {
    int count = 0;
    if (m == 0 || moveCell_[m] != moveCell_[m - 1]) (void)CellRuns(moveCell_[m], &count);
  }
  MoveSums sums;
  (void)ExactSums(same, f, moves, 0.0, INFINITY, false, true, &sums);
  if (!(sums.Score() == 0.0)) return false;
  // No move scores below 0 (the radius is above 0), so a run scores 0 only where every move
  // does; the first move then has a candidate at a squared distance of 0 from its start, which
  // lies in the box of the run's span in the move's cell: where that box is farther (its
  // distance's square above 0 shows one axis apart, on which every point of the span is no
  // nearer), or the run has no span there (the unmatched score, above 0), it scores above 0. So
  // the runs before `same` whose span's box takes the move's start are scored, lowest first, and
  // the first that scores 0 is the least (score, run), as scoring every run found.
  int count = 0;
  const RunSpan *spans = CellRuns(moveCell_[0], &count);
  const LPicPoint &start = C_.pointData[f];
  const double at[3] = {start.x, start.y, start.z};
  // The cell's runs are sorted by run, the last first: the lowest runs are walked first.
  for (int q = count - 1; q >= 0 && spans[q].run < same; --q) {
    const RunSpan &s = spans[q];
    if (!s.candidates || BoxDistanceSquared(s, at, at) > 0.0) continue;
    MoveSums found;
    (void)ExactSums(s.run, f, moves, 0.0, INFINITY, false, true, &found);
    if (found.Score() == 0.0) {
      sums = found;
      break;
    }
  }
  rec->prevPos = sums.u;
  rec->reversed = sums.ReversedShare() > kReversedShare ? 1 : 0;
  rec->score = sums.Score();
  return true;
}

void Correlator::MatchRunBounded(int f, int l, MatchRecord *rec) noexcept {
  const int moves = l - f;
  rec->prevPos = INT_MAX;
  rec->reversed = 0;
  rec->score = 0.0;
  if (moves == 0 || runsP_ == 0) {
    if (moves > 0) rec->score = 2.0 * r_;
    return;
  }
  ++cRun_;
  const LPicPoint *c = C_.pointData;
  const double unmatched = 2.0 * r_;
  // The score of a run no move comes near (the same for all of them), and the total weight.
  MoveSums none;
  for (int m = 0; m < moves; ++m) {
    moveWeight_[m] = PointDistance(c[f + m], c[f + m + 1]);
    moveCell_[m] = CellIndex(c[f + m]);
    none.Add(unmatched, 0, 0, moveWeight_[m]);
  }
  // A frame shown again: the run of the previous frame that holds this run's first (or last)
  // point matches every move exactly. Its score, 0, is the least any run can have (no score is
  // below 0 with a radius above 0), and where the score of a run no move comes near is above it
  // (unmatched scores weighted by tiny moves can round to 0), only a lower run that also scores
  // 0 can take its place: the bounds are needed of the runs before it alone.
  const int holdingFirst = RunHolding(c[f], moveCell_[0]);
  const int same = holdingFirst >= 0 ? holdingFirst : RunHolding(c[l], CellIndex(c[l]));
  bool shownAgain = false;
  MoveSums sameSums;
  if (same >= 0 && r_ > 0.0 && none.sg > 0.0 && none.Score() > 0.0) {
    // The spans of the moves' cells, which the look-up reads.
    for (int m = 0; m < moves; ++m) {
      int count = 0;
      if (m == 0 || moveCell_[m] != moveCell_[m - 1]) (void)CellRuns(moveCell_[m], &count);
    }
    shownAgain = SumsStayZero(same, f, moves, none.sg, &sameSums);
  }
  // A dot shown again: the same, among the runs whose sums are not divided by a weight.
  if (same >= 0 && r_ > 0.0 && none.sg == 0.0 && DotAtZero(f, moves, same, rec)) return;
  if (shownAgain) {
    int run = same;
    MoveSums sums = sameSums;
    if (LowerRunAtZero(f, moves, same, none.sg, &run, &sums)) {
      rec->prevPos = sums.u;
      rec->reversed = sums.ReversedShare() > kReversedShare ? 1 : 0;
      rec->score = sums.Score();
      return;
    }
  }
  // Runs from this one on are not bounded (all runs unless shown again).
  const int boundedBelow = shownAgain ? same : INT_MAX;
  int touchedCount = 0;
  double total = 0.0;  // every move's weight x the score of a move left unmatched
  // The moves in one cell together: each scores at least twice the squared distance between the
  // box of their ends and the box of a run's span.
  for (int m0 = 0; m0 < moves;) {
    const int cell = moveCell_[m0];
    double lo[3] = {c[f + m0].x, c[f + m0].y, c[f + m0].z}, hi[3] = {lo[0], lo[1], lo[2]};
    double g = 0.0, w = 0.0;
    int m = m0;
    for (; m < moves && moveCell_[m] == cell; ++m) {
      const LPicPoint &e = c[f + m + 1];
      lo[0] = std::min(lo[0], e.x);
      hi[0] = std::max(hi[0], e.x);
      lo[1] = std::min(lo[1], e.y);
      hi[1] = std::max(hi[1], e.y);
      lo[2] = std::min(lo[2], e.z);
      hi[2] = std::max(hi[2], e.z);
      g += moveWeight_[m];
      w += moveWeight_[m] * unmatched;
    }
    for (int k = f + m0 + 1; k < f + m; ++k) {
      lo[0] = std::min(lo[0], c[k].x);
      hi[0] = std::max(hi[0], c[k].x);
      lo[1] = std::min(lo[1], c[k].y);
      hi[1] = std::max(hi[1], c[k].y);
      lo[2] = std::min(lo[2], c[k].z);
      hi[2] = std::max(hi[2], c[k].z);
    }
    total += w;
    int count = 0;
    const RunSpan *spans = CellRuns(cell, &count);
    // The cell's runs are sorted by run, the last first.
    const RunSpan *from = std::partition_point(
        spans, spans + count, [&](const RunSpan &x) { return x.run >= boundedBelow; });
    for (int q = static_cast<int>(from - spans); q < count; ++q) {
      const RunSpan &s = spans[q];
      RunBound &b = bound_[s.run];
      if (b.stamp != cRun_) {
        b = RunBound();
        b.stamp = cRun_;
        touched_[touchedCount++] = s.run;
      }
      // A candidate starts in the span's box and ends in it; with none every move is unmatched.
      b.lower += s.candidates ? 2.0 * g * BoxDistanceSquared(s, lo, hi) : w;
      b.present += w;
    }
    m0 = m;
  }
  int best = -1;
  double bestScore = 0.0;
  MoveSums bestSums;
  int firstUntouched = 0;
  while (!shownAgain && firstUntouched < runsP_ && bound_[firstUntouched].stamp == cRun_) {
    ++firstUntouched;
  }
  if (shownAgain) {
    best = same;
    bestScore = sameSums.Score();
    bestSums = sameSums;
  } else if (firstUntouched < runsP_) {
    best = firstUntouched;
    bestScore = none.Score();
    bestSums = none;
    bestSums.u = runFirstP_[firstUntouched];
  }
  // Every run's weights are the same moves' in the same order, so its score divides by the same
  // weight as the unmatched one's. Without weight (moves of length 0) every run is scored.
  const double sg = none.sg;
  for (int q = 0; q < touchedCount; ++q) {
    const RunBound &b = bound_[touched_[q]];
    double key = 0.0;
    if (sg > 0.0) {
      const double absent = total - b.present - kBoundSlack * total;
      const double lower = (b.lower + (absent > 0.0 ? absent : 0.0)) * (1.0 - kBoundSlack);
      key = lower / sg;
    }
    order_[q] = {key, touched_[q]};
  }
  // The run of the lowest bound is scored in full first; every run bounded above the best score
  // found scores above it and is dropped; the rest are scored from the lowest bound up until a
  // bound is above the best.
  int left = touchedCount;
  auto drop = [&] {
    int kept = 0;
    for (int q = 0; q < left; ++q) {
      if (!(order_[q].key > bestScore && order_[q].key > kBoundFloor)) order_[kept++] = order_[q];
    }
    left = kept;
  };
  // With no score below 0 (no negative radius), a run after the best one takes its place only
  // with a lower score: none where the best scores 0 (as a picture shown again matches itself),
  // and none whose sums reach the best score on the way. A run before it then takes its place
  // only where every move matches exactly: its sums, move by move, show at once where one does
  // not, sooner than the bounds of all its moves.
  const bool noneBelowZero = r_ >= 0.0;
  auto score = [&](int R) {
    const bool after = best >= 0 && R > best && noneBelowZero;
    const bool perfect = best >= 0 && bestScore == 0.0 && noneBelowZero;
    if (after && perfect) return;
    if (!perfect) {
      // Each move bounded on its own before the run is scored in full.
      const double lower = FindSpans(R, f, moves) * (1.0 - kBoundSlack);
      if (best >= 0 && sg > 0.0 && lower / sg > bestScore && lower / sg > kBoundFloor) return;
    }
    MoveSums sums;
    const bool kept =
        perfect && sg > 0.0
            ? SumsStayZero(R, f, moves, sg, &sums)
            : ExactSums(R, f, moves, sg, best >= 0 ? bestScore : INFINITY, after, perfect, &sums);
    if (!kept) return;
    const double s = sums.Score();
    if (best < 0 || s < bestScore || (s == bestScore && R < best)) {
      best = R;
      bestScore = s;
      bestSums = sums;
    }
  };
  if (best >= 0) drop();
  if (left > 0 && !shownAgain) {
    // The run scored first: one that holds the run's first or last point itself (a run shown
    // again, found in the cell of that point), else the one of the lowest bound. Every run is
    // dropped only for a bound above a score found, so the order the runs are scored in changes
    // which are scored, not which is best.
    int low = -1;
    for (int q = 0; q < left && same >= 0; ++q) {
      if (order_[q].run == same) low = q;
    }
    if (low < 0) {
      low = 0;
      for (int q = 1; q < left; ++q) {
        if (order_[q].key < order_[low].key) low = q;
      }
    }
    const int R = order_[low].run;
    order_[low] = order_[--left];
    score(R);
    drop();
  }
  if (left > 0) {
    std::sort(order_, order_ + left, [](const Order &x, const Order &y) {
      return x.key < y.key || (x.key == y.key && x.run < y.run);
    });
    for (int q = 0; q < left; ++q) {
      if (order_[q].key > bestScore && order_[q].key > kBoundFloor) break;
      score(order_[q].run);
    }
  }
  rec->prevPos = bestSums.u;
  rec->reversed = bestSums.ReversedShare() > kReversedShare ? 1 : 0;
  rec->score = bestScore;
}

void Correlator::FindGroupByNumber(int v, int *x, int *w) noexcept {
  const LPicPoint *p = P_.pointData;
  const int n = P_.pointCount;
  if (!groupTable_) {
    groupTable_ = AllocWork(groupTableBlock_, kGroupTableSize);
    if (groupTable_) {
      std::fill(groupTable_, groupTable_ + kGroupTableSize, -1);
      for (int i = n - 1; i >= 0; --i) {
        if (p[i].group >= 0 && p[i].group < kGroupTableSize) groupTable_[p[i].group] = i;
      }
    }
  }
  if (groupTable_ && v >= 0 && v < kGroupTableSize) {
    // Only groups within the table are looked up.
    for (int d = 0; d <= n / 4; ++d) {
      for (int g : {v - d, v + d}) {
        if (g >= 0 && g < kGroupTableSize && groupTable_[g] >= 0) {
          *x = g;
          *w = groupTable_[g];
          return;
        }
      }
      if (v - d < 0 && v + d >= kGroupTableSize) break;
    }
  }
  int bi = 0;
  long long bd = -1;
  for (int i = 0; i < n; ++i) {
    const long long d = p[i].group > v ? static_cast<long long>(p[i].group) - v
                                       : static_cast<long long>(v) - p[i].group;
    if (bd < 0 || d < bd) {
      bd = d;
      bi = i;
      if (d == 0) break;
    }
  }
  if (n == 0 || p[bi].group < 0) {
    *x = 0;
    *w = 0;
    return;
  }
  *x = p[bi].group;
  *w = bi;
}

void Correlator::FindGroupByGeometry(int s, int v, int *x, int *w) const noexcept {
  const LPicPoint *c = C_.pointData, *p = P_.pointData;
  const int np = P_.pointCount, nc = C_.pointCount;
  bool have = false;
  double best = 0.0;
  *x = p[0].group;
  *w = 0;
  for (int j = 0; j < np;) {
    const int g = p[j].group;
    MoveSums sums;
    for (int k = s; k + 1 < nc && c[k].group == v; ++k) {
      if (c[k].blank) continue;
      double t;
      int a, b;
      MatchMove(k, j, np - 1, g, &t, &a, &b);
      sums.Add(t, a, b, PointDistance(c[k], c[k + 1]));
    }
    const double score = sums.Score();
    if (!have || score < best) {
      have = true;
      best = score;
      *x = g;
      *w = j;
    }
    while (j < np && p[j].group == g) ++j;
  }
}

bool Correlator::Run(LPic &picture, const LPic &previous, double step,
                     double gridTolerance) noexcept {
  P_.Assign(previous);
  C_.Assign(picture);
  if (P_.pointCount != previous.pointCount || C_.pointCount != picture.pointCount) return false;
  if (P_.pointCount == 0 || C_.pointCount == 0) return false;
  LSmartInterpolation densify;
  densify.includeMarkedDark = false;
  densify.normal = true;
  densify.normalStep = step;  // a step of 0 or less inserts nothing
  densify.fine = false;
  densify.guards = false;
  if (!SmartInterpolate(P_, ctx_, densify) || !SmartInterpolate(C_, ctx_, densify)) return false;
  grid_ = LSegmentGrid::New(gridBlock_);
  if (!grid_) return false;
  // Without groups every run of P takes part in every match, and the bounds decide which are
  // scored (points that are not finite would make the bounds meaningless).
  bounded_ = !byGroup_ && !plain_ && AllFinite(P_) && AllFinite(C_);
  if (bounded_) {
    grid_->InitCells(P_, gridTolerance);
    if (!Prepare() || !BuildCells()) return false;
    bound_ = AllocWork(boundBlock_, runsP_);
    order_ = AllocWork(orderBlock_, runsP_);
    moveWeight_ = AllocWork(moveWeightBlock_, C_.pointCount);
    moveCell_ = AllocWork(moveCellBlock_, C_.pointCount);
    moveSpan_ = AllocWork(moveSpanBlock_, C_.pointCount);
    if (!bound_ || !order_ || !moveWeight_ || !moveCell_ || !moveSpan_) return false;
    std::fill(bound_, bound_ + runsP_, RunBound());
  } else {
    if (!grid_->BuildFromPoints(P_, gridTolerance, r_)) return false;
    if (!Prepare()) return false;
    spans_ = AllocWork(spanBlock_, int64_t{grid_->nx} * grid_->ny);
    flat_ = AllocWork(flatBlock_, grid_->entries.Count() > 0 ? grid_->entries.Count() : 1);
    if (!spans_ || !flat_) return false;
    std::fill(spans_, spans_ + int64_t{grid_->nx} * grid_->ny, CellSpan{-1, 0});
    flatUsed_ = 0;
  }
  AMem<MatchRecord> recBlock;
  MatchRecord *rec = AllocWork(recBlock, kMaxMatchRecords);
  if (!rec) return false;
  int h = 0;
  int run = 0;
  const LPicPoint *c = C_.pointData;
  const int nc = C_.pointCount;
  for (int s = 0; s < nc;) {
    const int v = byGroup_ ? c[s].group : 0;
    int x = 0, w = 0;
    if (byGroup_ && maxGroup_) {
      FindGroupByNumber(v, &x, &w);
    } else if (byGroup_) {
      FindGroupByGeometry(s, v, &x, &w);
    }
    const bool fixed = byGroup_ && maxGroup_ && x != v;
    const int rLo = runOfP_[w < P_.pointCount ? w : 0];
    const int rHi = EligibleEnd(rLo, x);
    // The block: the runs from s on whose first point is in group v (all runs when not by
    // group). It advances run by run, so that no run is matched twice or left out.
    int f = s;
    while (f < nc && (!byGroup_ || c[f].group == v)) {
      const int l = RunLast(C_, f);
      if (h == kMaxMatchRecords) return false;
      MatchRecord &m = rec[h++];
      m.runStart = f;
      m.run = run++;
      m.group = v;
      m.prevGroup = x;
      m.prevGroupPos = w;
      if (fixed) {
        m.prevPos = w;
        m.reversed = 0;
        m.score = thresh_ * kFixedScoreFactor;
      } else if (bounded_) {
        MatchRunBounded(f, l, &m);
      } else {
        MatchRun(f, l, rLo, rHi, x, &m);
      }
      f = l + 1;
    }
    s = f;
  }
  // One total order: the previous frame's group by where it starts, then this frame's group,
  // then the matched position, then the run's own place.
  std::sort(rec, rec + h, [](const MatchRecord &a, const MatchRecord &b) {
    if (a.prevGroupPos != b.prevGroupPos) return a.prevGroupPos < b.prevGroupPos;
    if (a.group != b.group) return a.group < b.group;
    if (a.prevPos != b.prevPos) return a.prevPos < b.prevPos;
    return a.runStart < b.runStart;
  });
  double sum = 0.0;
  for (int k = 0; k < h; ++k) sum += rec[k].score;
  const double avg = h > 0 ? sum / h : 0.0;
  if (avg > thresh_) return false;
  // Rebuild from the runs of the picture itself (the densified copy only located them).
  const int n = picture.pointCount;
  AMem<int32_t> firstBlock;
  int32_t *firstOf = AllocWork(firstBlock, run + 1);
  if (!firstOf) return false;
  int r = 0;
  for (int f = 0; f < n; f = RunLast(picture, f) + 1) {
    if (r == run) return false;  // the copy and the picture disagree: leave the picture
    firstOf[r++] = f;
  }
  if (r != run) return false;
  firstOf[run] = n;
  // The runs are written in their new order into the densified copy's block, which holds at
  // least n points and was just written (a fresh block would fault in every page on the way);
  // it is replaced by a fresh one only where it is too large for the picture's grow step.
  LPic &out = C_;
  if (!out.SetSize(n, n) || !out.pointData) return false;
  out.CopyAttributes(picture);
  int at = 0;
  for (int k = 0; k < h; ++k) {
    const int f = firstOf[rec[k].run], count = firstOf[rec[k].run + 1] - f;
    if (count <= 0) continue;
    if (at + count > n) return false;
    if (rec[k].reversed) {
      out.WriteReversed(picture.pointData + f, count, at);
    } else {
      CopyPicPoints(picture.pointData + f, out.pointData + at, count);
    }
    at += count;
    out.pointData[at - 1].blank = 1;
  }
  if (at != n) return false;
  ReplacePicture(picture, out);
  return true;
}

}  // namespace

bool CorrelateWithPrevious(LPic &picture, LCvtCtx &context, bool *correlated,
                           bool plainScan) noexcept {
  *correlated = false;
  const LPic *previous = context.previousFrame.Get();
  if (!previous) return true;
  const bool byGroup = context.o_check_grp && context.o_animation_korr_check_grp;
  AMem<Correlator> block;
  Correlator *c =
      block.New(context, context.o_animation_epsilon_pts, context.o_animation_korr_thresh, byGroup,
                context.o_animation_korr_max_grp, plainScan);
  if (!c) return false;
  *correlated =
      c->Run(picture, *previous, context.o_animation_maxdist_d, context.o_animation_epsilon_grp);
  return true;
}

bool IsSimilarPointCount(const LPic &picture, const LPic *previous, int minPoints,
                         double tolerance) noexcept {
  if (!previous) return false;
  int big = picture.pointCount, small = previous->pointCount;
  if (big < small) {
    const int t = big;
    big = small;
    small = t;
  }
  if (small < minPoints) return false;
  return big - small <= big * tolerance;
}
