// For the benchmarks only: the earlier path-order optimiser, which searched an order and a
// direction for each path by random swaps and reversals under a falling acceptance threshold,
// kept to compare blank travel and time with the optimiser of pipeline/pathorder.cpp.
#include <cmath>
#include <cstring>

#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/picwriter.h"
#include "pipeline/pipeline.h"
#include "system/random.h"
#include "system/sysclock.h"

namespace {

struct RandomPairEnv {
  uint32_t (*ticks)() = nullptr;
};

// Share of moves (in 1000) that reverse a stretch of paths instead of swapping two.
constexpr int kReverseInThousand = 100;
constexpr int kMoveDraw = 1000;
// Moves per sweep, per path.
constexpr int kMovesPerPath = 3;
// Accepted moves after which the incrementally kept cost is recomputed exactly.
constexpr int kExactEvery = 100;
constexpr double kStartThreshold = 1.2;
constexpr double kThresholdFloor = 1e-6;
constexpr double kCoolAfterGain = 0.99;
constexpr double kCool = 0.9;
// Points of a lead-in before its path.
constexpr int kLeadIn = 2;

struct PathEntry {
  int32_t firstIndex;
  int32_t count;
  int32_t group;
  uint8_t reversed;
  uint8_t leadIn;
};

struct PathGroup {
  int32_t first, last, count;
};

class PathOrder {
 public:
  PathOrder(const LPic &pic, LCvtCtx &ctx, bool byGroup, const RandomPairEnv &env) noexcept
      : pic_(pic), ctx_(ctx), byGroup_(byGroup), env_(env) {
    const double tol = ctx.o_closed_contour_epsilon;
    closedTolSq_ = tol * tol;
    stepTicks_ = ctx.o_optimize_timeout_step < ctx.o_optimize_timeout ? ctx.o_optimize_timeout_step
                                                                      : ctx.o_optimize_timeout;
  }

  [[nodiscard]] bool Load() noexcept;
  void Improve() noexcept;
  [[nodiscard]] bool Output(LPic &out) const noexcept;
  double cost = 0.0;

 private:
  const LPicPoint &First(int k) const noexcept {
    const PathEntry &e = entries_[k];
    return pic_.pointData[e.reversed ? e.firstIndex + e.count - 1 : e.firstIndex];
  }
  const LPicPoint &Last(int k) const noexcept {
    const PathEntry &e = entries_[k];
    return pic_.pointData[e.reversed ? e.firstIndex : e.firstIndex + e.count - 1];
  }
  int Wrap(int k) const noexcept { return k < 0 ? k + n_ : (k >= n_ ? k - n_ : k); }
  double Join(int i, int j) const noexcept { return PointDistance(Last(Wrap(i)), First(Wrap(j))); }
  double TotalCost() const noexcept {
    double c = 0.0;
    for (int k = 0; k < n_; ++k) c += Join(k, k + 1);
    return c;
  }
  int Random(int n) const noexcept { return RandomBelow(n); }
  bool Aborted() const noexcept { return ctx_.abortFlag.load(std::memory_order_relaxed); }
  // The best state is the current one minus the moves kept since it was reached; every move
  // undoes itself, so restoring replays those moves backwards instead of copying every path.
  void Save() noexcept { logCount_ = 0; }
  void Restore() noexcept {
    while (logCount_ > 0) Apply(log_[--logCount_]);
  }
  struct Move {
    int32_t i, j;
    bool reverse;
  };
  void Apply(const Move &m) noexcept {
    if (m.reverse) {
      ReverseBetween(m.i, m.j);
    } else {
      Swap(m.i, m.j);
    }
  }
  void Swap(int i, int j) noexcept;
  void Reverse(int start, int end) noexcept;
  void ReverseBetween(int i, int j) noexcept;

  const LPic &pic_;
  LCvtCtx &ctx_;
  const bool byGroup_;
  const RandomPairEnv &env_;
  double closedTolSq_ = 0.0;
  int stepTicks_ = 0;
  int n_ = 0;
  int groupCount_ = 0;
  AMem<PathEntry> entryBlock_;
  AMem<PathGroup> groupBlock_;
  AMem<Move> logBlock_;
  PathEntry *entries_ = nullptr;
  PathGroup *groups_ = nullptr;
  Move *log_ = nullptr;  // moves kept since the best state, at most one sweep's
  int logCount_ = 0;
};

bool PathOrder::Load() noexcept {
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  // Paths: count first, then fill, so that the table is one block.
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    int a = 0;
    while (a < n) {
      while (a < n && p[a].blank && !p[a].flag2) ++a;
      if (a >= n) break;
      bool leadIn = false;
      if (p[a].flag2) {
        // A lead-in needs its path behind it; one at the very end of the picture has none.
        if (a + kLeadIn > n - 1) break;
        leadIn = true;
        a += kLeadIn;
      }
      // The path runs to the first point that is dark or starts the next lead-in.
      int e = a;
      while (e < n - 1 && !p[e].blank && !(e > a && p[e].flag2)) ++e;
      if (e - a + 1 >= 2) {
        if (pass == 1) entries_[count] = {a, e - a + 1, 0, 0, static_cast<uint8_t>(leadIn)};
        ++count;
      }
      if (e >= n - 1) break;
      a = e;
    }
    if (pass == 0) {
      n_ = count;
      if (count == 0) break;
      entries_ = AllocWork(entryBlock_, count);
      log_ = AllocWork(logBlock_, int64_t{kMovesPerPath} * count + 1);
      if (!entries_ || !log_) return false;
    }
  }
  if (byGroup_ && n_ > 0) {
    int g = 0;
    for (int k = 1; k < n_; ++k) {
      if (p[entries_[k].firstIndex].group != p[entries_[k - 1].firstIndex].group) ++g;
    }
    groupCount_ = g + 1;
    groups_ = AllocWork(groupBlock_, groupCount_);
    if (!groups_) return false;
    g = 0;
    groups_[0] = {0, 0, 1};
    for (int k = 1; k < n_; ++k) {
      if (p[entries_[k].firstIndex].group != p[entries_[k - 1].firstIndex].group) {
        groups_[++g] = {k, k, 0};
      }
      entries_[k].group = g;
      groups_[g].last = k;
      groups_[g].count = k - groups_[g].first + 1;
    }
  }
  cost = TotalCost();
  return true;
}

void PathOrder::Swap(int i, int j) noexcept {
  if (byGroup_ && entries_[i].group != entries_[j].group) {
    // Paths never leave their group: j is taken as the same place counted in i's group.
    const PathGroup &g = groups_[entries_[i].group];
    int d = j - g.first;
    if (d < 0) d += n_;
    j = g.first + d % g.count;
  }
  if (i == j) return;
  // The joins touching either place, each once.
  int joins[4] = {Wrap(i - 1), i, Wrap(j - 1), j};
  int m = 0;
  for (int k = 0; k < 4; ++k) {
    bool seen = false;
    for (int q = 0; q < m; ++q) seen = seen || joins[q] == joins[k];
    if (!seen) joins[m++] = joins[k];
  }
  for (int k = 0; k < m; ++k) cost -= Join(joins[k], joins[k] + 1);
  const PathEntry t = entries_[i];
  entries_[i] = entries_[j];
  entries_[j] = t;
  for (int k = 0; k < m; ++k) cost += Join(joins[k], joins[k] + 1);
}

void PathOrder::Reverse(int start, int end) noexcept {
  cost -= Join(start - 1, start) + Join(end, end + 1);
  for (int a = start, b = end; a < b; ++a, --b) {
    const PathEntry t = entries_[a];
    entries_[a] = entries_[b];
    entries_[b] = t;
  }
  for (int k = start; k <= end; ++k) entries_[k].reversed ^= 1;
  cost += Join(start - 1, start) + Join(end, end + 1);
}

void PathOrder::ReverseBetween(int i, int j) noexcept {
  int s = i, e = j;
  if (j < i) {
    // The complementary stretch changes the cyclic order in the same way.
    s = j + 1;
    e = i - 1;
  }
  if (e - s + 1 < 2) return;
  if (!byGroup_ || entries_[s].group == entries_[e].group) {
    Reverse(s, e);
    return;
  }
  // Groups stay contiguous: the partial groups at both ends are reversed within themselves, the
  // whole groups between them are reversed as blocks.
  const PathGroup gs = groups_[entries_[s].group];
  const PathGroup ge = groups_[entries_[e].group];
  int blockStart = s, blockEnd = e;
  if (s != gs.first) {
    if (gs.last > s) Reverse(s, gs.last);
    blockStart = gs.last + 1;
  }
  if (e != ge.last) {
    if (e > ge.first) Reverse(ge.first, e);
    blockEnd = ge.first - 1;
  }
  if (blockStart > blockEnd) return;
  for (int k = blockStart; k <= blockEnd;) {
    PathGroup &g = groups_[entries_[k].group];
    const int next = g.last + 1;
    const int first = blockStart + blockEnd - g.last;
    g.first = first;
    g.last = first + g.count - 1;
    k = next;
  }
  Reverse(blockStart, blockEnd);
}

void PathOrder::Improve() noexcept {
  cost = TotalCost();
  double best = cost;
  Save();
  double threshold = kStartThreshold * cost;
  const uint32_t deadline = env_.ticks() + static_cast<uint32_t>(stepTicks_);
  for (;;) {
    bool improved = false;
    int accepted = 0;
    const int moves = kMovesPerPath * n_;
    for (int m = 0; m < moves; ++m) {
      if (Aborted()) return;
      const double old = cost;
      const bool reverse = Random(kMoveDraw) < kReverseInThousand;
      const int i = Random(n_);
      const int j = Random(n_);
      const Move move{i, j, reverse};
      Apply(move);
      if (threshold > cost || old > cost) {
        log_[logCount_++] = move;
        if (cost < best) {
          cost = TotalCost();
          if (cost < best) {
            best = cost;
            Save();
            improved = true;
          }
          accepted = 0;
        }
        if (++accepted > kExactEvery) {
          accepted = 0;
          cost = TotalCost();
        }
      } else {
        Apply(move);  // each move undoes itself
        cost = old;
      }
    }
    const bool late = static_cast<int32_t>(env_.ticks() - deadline) >= 0;
    if (late || (!improved && threshold < kThresholdFloor)) break;
    Restore();
    cost = best;
    if (threshold > best) {
      threshold = std::fmax(kCool * threshold, best);
    } else {
      threshold *= improved ? kCoolAfterGain : kCool;
    }
  }
  Restore();
  cost = TotalCost();
}

bool PathOrder::Output(LPic &out) const noexcept {
  int64_t total = 0;
  for (int k = 0; k < n_; ++k) total += entries_[k].count + (entries_[k].leadIn ? kLeadIn : 0);
  if (!out.SetSize(0, static_cast<int>(total > 0 ? total : kPicGrowBy))) return false;
  out.CopyAttributes(pic_);
  const LPicPoint *p = pic_.pointData;
  for (int k = 0; k < n_; ++k) {
    const PathEntry &e = entries_[k];
    if (e.leadIn) out.AppendPoints(p + e.firstIndex - kLeadIn, kLeadIn);
    const LPicPoint &a = p[e.firstIndex];
    const LPicPoint &b = p[e.firstIndex + e.count - 1];
    // A closed path is always written in the direction it was loaded.
    if (e.reversed && PointDistanceSquared(a, b) >= closedTolSq_) {
      out.AppendReversed(p + e.firstIndex, e.count);
    } else {
      out.AppendPoints(p + e.firstIndex, e.count);
    }
    // Whatever follows now, the path's last move is dark.
    if (out.pointCount > 0) out.pointData[out.pointCount - 1].blank = 1;
  }
  return out.pointCount == total;
}

}  // namespace

bool RandomPairOptimizePathOrder(LPic &picture, LCvtCtx &context, bool byGroup,
                                 const LPipelineEnv &env) noexcept {
  RandomPairEnv e;
  e.ticks = env.ticks ? env.ticks : &GetSysTicks;
  LPic copy(picture);
  if (copy.pointCount != picture.pointCount) return false;
  PathOrder order(copy, context, byGroup, e);
  if (!order.Load()) return false;
  double cost = order.cost;
  const uint32_t t0 = e.ticks();
  int fails = 0;
  for (;;) {
    const double old = cost;
    order.Improve();
    cost = order.cost;
    if (context.abortFlag.load(std::memory_order_relaxed)) break;
    if (old * context.o_optimize_improvement > cost) {
      fails = 0;
    } else {
      ++fails;
    }
    if (fails >= context.o_optimize_fails) break;
    if (static_cast<int32_t>(e.ticks() - t0) >= context.o_optimize_timeout) break;
  }
  LPic out;
  if (!order.Output(out)) return false;
  ReplacePicture(picture, out);
  return true;
}
