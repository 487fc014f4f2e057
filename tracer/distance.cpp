// The chamfer distance map and the outline step.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/engine/lcvtctx.h"
#include "tracer/spanfill.h"
#include "tracer/tracebitmap.h"

namespace {
constexpr int32_t kOrtho = 256;
constexpr int32_t kDiag = 362;
constexpr int32_t kFar = 8388352;  // 32767 x 256
}  // namespace

namespace {

constexpr int kPitch = kTracePitch;

struct Step {
  int offset;
  int32_t weight;
};
// The neighbours a raster sweep visits before an element, and those it visits after it.
constexpr Step kBefore[4] = {
    {-kPitch - 1, kDiag}, {-kPitch, kOrtho}, {-kPitch + 1, kDiag}, {-1, kOrtho}};
constexpr Step kAfter[4] = {
    {1, kOrtho}, {kPitch - 1, kDiag}, {kPitch, kOrtho}, {kPitch + 1, kDiag}};

// The elements a sweep must visit, one bit each, for the sweep under way and the next one.
class SweepMarks {
 public:
  SweepMarks(std::vector<uint64_t> &store, int width, int height)
      : words_((width + 63) / 64), height_(height) {
    store.assign(size_t{2} * static_cast<size_t>(words_) * static_cast<size_t>(height), 0);
    current_ = store.data();
    next_ = current_ + static_cast<size_t>(words_) * static_cast<size_t>(height);
  }
  void MarkCurrent(int32_t i) { Mark(current_, i, currentLast_, currentFirst_); }
  void MarkNext(int32_t i) { Mark(next_, i, nextLast_, nextFirst_); }
  void Advance() {
    std::swap(current_, next_);
    currentFirst_ = nextFirst_;
    currentLast_ = nextLast_;
    nextFirst_ = height_;
    nextLast_ = -1;
  }
  // Visits the marked elements of the current sweep in raster order, clearing each mark before
  // visit(i); marks that visit adds behind the element are visited in the same sweep. False when
  // aborted.
  template <class Visit>
  bool Sweep(const std::atomic<bool> &abortFlag, Visit visit) {
    for (int y = currentFirst_; y <= currentLast_; ++y) {
      if (abortFlag.load(std::memory_order_relaxed)) return false;
      uint64_t *row = current_ + static_cast<size_t>(y) * words_;
      for (int k = 0; k < words_; ++k) {
        while (row[k] != 0) {
          const int b = std::countr_zero(row[k]);
          row[k] &= row[k] - 1;
          visit(y * kPitch + k * 64 + b);
        }
      }
    }
    currentFirst_ = height_;
    currentLast_ = -1;
    return true;
  }

 private:
  void Mark(uint64_t *plane, int32_t i, int &last, int &first) {
    const int y = TraceRowOf(i), x = TraceColumnOf(i);
    plane[static_cast<size_t>(y) * words_ + x / 64] |= uint64_t{1} << (x % 64);
    last = std::max(last, y);
    first = std::min(first, y);
  }
  int words_, height_;
  uint64_t *current_, *next_;
  int currentFirst_ = kTracePitch, currentLast_ = -1;
  int nextFirst_ = kTracePitch, nextLast_ = -1;
};

// The ink the hole step left, as the runs between its remaining background runs (gaps, with the
// regions' parents and sizes; regions of at most limit pixels were filled): add(y, x0, x1) for
// each, in raster order. False when aborted.
template <class Add>
bool ForEachInkBetweenGaps(const std::atomic<bool> &abortFlag, const std::vector<LTraceRun> &gaps,
                           const std::vector<int32_t> &parent, const std::vector<int64_t> &size,
                           int32_t limit, int width, int height, Add add) {
  const int last = width - 2;
  size_t r = 0;
  for (int y = 1; y < height - 1; ++y) {
    if (abortFlag) return false;
    int from = 1;
    for (; r < gaps.size() && gaps[r].y == y; ++r) {
      if (size[parent[r]] <= limit) continue;  // filled: ink now
      if (gaps[r].x0 > from) add(y, from, gaps[r].x0 - 1);
      from = gaps[r].x1 + 1;
    }
    if (from <= last) add(y, from, last);
  }
  return true;
}
}  // namespace

void LTraceBitmap::WriteListedLevels() {
  if (!LevelsUnwritten()) return;
  levelsUnwritten = false;
  const std::vector<LTraceRun> &runs = work.runs;
  auto fill = [this](int y, int x0, int x1) {
    int32_t *row = levels + y * kTracePitch;
    std::fill(row + x0, row + x1 + 1, 255);
  };
  if (listed == Listed::kInkRuns) {
    for (const LTraceRun &r : runs) fill(r.y, r.x0, r.x1);
    for (const int32_t i : work.borderInk) levels[i] = 255;
    return;
  }
  const int64_t *const size = work.size.data();
  const int32_t *const root = work.parent.data();
  if (listed == Listed::kKeptRuns) {
    for (size_t r = 0; r < runs.size(); ++r)
      if (size[root[r]] > listedLimit) fill(runs[r].y, runs[r].x0, runs[r].x1);
    return;
  }
  // kGaps: the inner pixels outside the remaining background runs.
  const std::atomic<bool> never{false};
  (void)ForEachInkBetweenGaps(never, runs, work.parent, work.size, listedLimit, width, height,
                              fill);
}

// Both measures are repeated raster sweeps, each element taking the best of its neighbours'
// values plus (minus) the step's weight, until a sweep changes no value within the reach; the
// values beyond the reach are those the last sweep left.
//
// Inside, every value within the reach is then the chamfer distance to the paper, which one
// forward and one backward sweep give (a shortest chamfer path can always be ordered into a part
// the forward sweep follows and a part the backward sweep follows). When the ink reaches no
// deeper, that is the whole result. Deeper ink keeps what the repeated sweeps leave, which
// depends on their number: then the sweeps are repeated, each visiting only the elements a
// neighbour's change can improve (the others would keep their values), in raster order, so that
// every value and the number of sweeps come out as full sweeps give them.
bool LTraceBitmap::ListInk(LCvtCtx &ctx) {
  // The ink pixels, listed in raster order. The threshold's runs are read from the levels.
  if (listed == Listed::kInkRuns) WriteListedLevels();
  const Listed before = listed;
  listed = Listed::kNone;
  std::vector<int32_t> &list = work.list;
  auto addRun = [&](int y, int x0, int x1) {
    int32_t *row = levels + y * kTracePitch;
    for (int x = x0; x <= x1; ++x) {
      row[x] = kFar;
      list.push_back(y * kTracePitch + x);
    }
  };
  if (before == Listed::kKeptRuns) {
    // The ink is the speck step's kept runs; everything else is 0 already.
    list.clear();
    const std::vector<LTraceRun> &runs = work.runs;
    for (size_t r = 0; r < runs.size(); ++r) {
      if (r % kTraceMaxSize == 0 && ctx.abortFlag) return false;
      if (work.size[work.parent[r]] > listedLimit) addRun(runs[r].y, runs[r].x0, runs[r].x1);
    }
    return true;
  }
  if (before == Listed::kGaps) {
    // The ink is what the hole step's remaining background runs leave of each row.
    list.clear();
    return ForEachInkBetweenGaps(ctx.abortFlag, work.runs, work.parent, work.size, listedLimit,
                                 width, height, addRun);
  }
  if (before == Listed::kInk) {
    // Only listed elements can hold ink.
    size_t kept = 0;
    for (size_t k = 0; k < list.size(); ++k) {
      if (k % 4096 == 0 && ctx.abortFlag) return false;
      const int32_t i = list[k];
      if (levels[i] < kTraceInkLevel) {
        levels[i] = 0;
      } else {
        levels[i] = kFar;
        list[kept++] = i;
      }
    }
    list.resize(kept);
    return true;
  }
  work.list.clear();
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return false;
    int32_t *row = levels + y * kTracePitch;
    for (int x = 1; x < width - 1; ++x) {
      if (row[x] < kTraceInkLevel) {
        if (row[x] != 0) row[x] = 0;  // most of the paper holds 0 already
      } else {
        row[x] = kFar;
        work.list.push_back(y * kTracePitch + x);
      }
    }
  }
  SetLevelsBorder(0);
  return true;
}

int32_t LTraceBitmap::ChamferInk() {
  const std::vector<int32_t> &list = work.list;
  if (list.empty()) return 0;
  // The listed ink as runs of its rows. The paper keeps 0, the least value, whatever a sweep
  // over it would do: the sweeps visit the runs alone, row by row, the row above (below) taken
  // for the whole run at once, then the neighbour on the left (right) in order.
  std::vector<LTraceRun> &runs = work.gaps;
  runs.clear();
  for (size_t k = 0; k < list.size();) {
    const int32_t first = list[k];
    size_t e = k + 1;
    while (e < list.size() && list[e] == list[e - 1] + 1) ++e;
    const int x0 = TraceColumnOf(first);
    runs.push_back(LTraceRun{TraceRowOf(first), x0, x0 + static_cast<int32_t>(e - k) - 1});
    k = e;
  }
  int32_t deepest = 0;
  for (const LTraceRun &r : runs) {
    int32_t *row = levels + r.y * kTracePitch;
    const int32_t *up = row - kTracePitch;
    for (int x = r.x0; x <= r.x1; ++x) {
      const int32_t d = std::min(up[x - 1], up[x + 1]) + kDiag;
      row[x] = std::min(row[x], std::min(up[x] + kOrtho, d));
    }
    for (int x = r.x0; x <= r.x1; ++x) row[x] = std::min(row[x], row[x - 1] + kOrtho);
  }
  for (size_t n = runs.size(); n-- > 0;) {
    const LTraceRun &r = runs[n];
    int32_t *row = levels + r.y * kTracePitch;
    const int32_t *down = row + kTracePitch;
    for (int x = r.x0; x <= r.x1; ++x) {
      const int32_t d = std::min(down[x - 1], down[x + 1]) + kDiag;
      row[x] = std::min(row[x], std::min(down[x] + kOrtho, d));
    }
    for (int x = r.x1; x >= r.x0; --x) {
      row[x] = std::min(row[x], row[x + 1] + kOrtho);
      deepest = std::max(deepest, row[x]);
    }
  }
  return deepest;
}

bool LTraceBitmap::SweepInk(LCvtCtx &ctx, int reach) {
  for (const int32_t i : work.list) levels[i] = kFar;
  SweepMarks marks(work.marks, width, height);
  const bool bounded = reach <= 8388607;
  const int64_t bound = int64_t{reach} * 256;
  // The first sweep changes exactly the ink next to the paper (or the border).
  for (const int32_t i : work.list) {
    const int32_t *p = levels + i;
    if (p[-kPitch - 1] == 0 || p[-kPitch] == 0 || p[-kPitch + 1] == 0 || p[-1] == 0 || p[1] == 0 ||
        p[kPitch - 1] == 0 || p[kPitch] == 0 || p[kPitch + 1] == 0)
      marks.MarkCurrent(i);
  }
  bool changed = true;
  while (changed) {
    changed = false;
    const bool done = marks.Sweep(ctx.abortFlag, [&](int32_t i) {
      int32_t *p = levels + i;
      const int32_t v = *p;
      int32_t g = v;
      for (const Step &s : kBefore) g = std::min(g, p[s.offset] + s.weight);
      for (const Step &s : kAfter) g = std::min(g, p[s.offset] + s.weight);
      if (g >= v) return;
      *p = g;
      if (!bounded || g < bound) changed = true;
      // Paper (0) is never improved.
      for (const Step &s : kAfter)
        if (g + s.weight < p[s.offset]) marks.MarkCurrent(i + s.offset);
      for (const Step &s : kBefore)
        if (g + s.weight < p[s.offset]) marks.MarkNext(i + s.offset);
    });
    if (!done) return false;
    marks.Advance();
  }
  return true;
}

void LTraceBitmap::DistanceMap(LCvtCtx &ctx, int reach, int outsideReach) {
  if (!ListInk(ctx)) return;
  const int32_t deepest = ChamferInk();
  if (reach <= 8388607 && deepest >= int64_t{reach} * 256 && !SweepInk(ctx, reach)) return;
  if (outsideReach >= 0) {
    // Everything but the listed pixels is 0.
    for (const int32_t i : work.list) levels[i] /= 256;
    return;
  }
  // The outside, measured as negative distances; the border keeps -kFar.
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x)
      if (row[x] <= 0) row[x] = -kFar;
  }
  SweepMarks outside(work.marks, width, height);
  const int lastX = width - 2, lastY = height - 2;
  auto inner = [&](int32_t i) {
    const int y = TraceRowOf(i), x = TraceColumnOf(i);
    return x >= 1 && x <= lastX && y >= 1 && y <= lastY;
  };
  // The first sweep changes exactly the paper next to the ink.
  for (const int32_t i : work.list) {
    for (const Step &s : kBefore)
      if (levels[i + s.offset] <= 0 && inner(i + s.offset)) outside.MarkCurrent(i + s.offset);
    for (const Step &s : kAfter)
      if (levels[i + s.offset] <= 0 && inner(i + s.offset)) outside.MarkCurrent(i + s.offset);
  }
  const bool unbounded = outsideReach < -8388608;
  const int64_t outBound = int64_t{outsideReach} * 256;
  bool changed = true;
  while (changed) {
    changed = false;
    const bool done = outside.Sweep(ctx.abortFlag, [&](int32_t i) {
      int32_t *p = levels + i;
      const int32_t v = *p;
      int32_t g = v;
      for (const Step &s : kBefore) g = std::max(g, p[s.offset] - s.weight);
      for (const Step &s : kAfter) g = std::max(g, p[s.offset] - s.weight);
      if (g <= v) return;
      *p = g;
      if (unbounded || g > outBound) changed = true;
      // Ink (above 0) is never lowered; the border is not measured.
      for (const Step &s : kAfter)
        if (g - s.weight > p[s.offset] && inner(i + s.offset)) outside.MarkCurrent(i + s.offset);
      for (const Step &s : kBefore)
        if (g - s.weight > p[s.offset] && inner(i + s.offset)) outside.MarkNext(i + s.offset);
    });
    if (!done) return;
    outside.Advance();
  }
  for (int y = 0; y < height; ++y) {
    if (ctx.abortFlag) return;
    int32_t *row = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) row[x] /= 256;
  }
}

void LTraceBitmap::EraseInterior(LCvtCtx &ctx, int x, int y) {
  const LSpanFillBounds bounds{0, width - 1, 0, height - 1};
  (void)SpanFill(
      ctx.abortFlag, x, y, false, -1, bounds, [&](int px, int py) { return Level(px, py) > 1; },
      [&](int px, int py) { Level(px, py) = 0; });
}

namespace {

// The deepest n the outline over runs takes (deeper ones take the sweeps).
constexpr int kRunOutlineDeepest = 126;

// Appends to out the parts of the runs [a, ae) and [b, be) (sorted, disjoint) both cover, each
// run first narrowed by shrink on both ends, as runs of row y.
void IntersectRuns(const LTraceRun *a, const LTraceRun *ae, int shrinkA, const LTraceRun *b,
                   const LTraceRun *be, int shrinkB, int y, std::vector<LTraceRun> &out) {
  while (a != ae && b != be) {
    const int a0 = a->x0 + shrinkA, a1 = a->x1 - shrinkA;
    const int b0 = b->x0 + shrinkB, b1 = b->x1 - shrinkB;
    const int lo = std::max(a0, b0), hi = std::min(a1, b1);
    if (lo <= hi) out.push_back(LTraceRun{y, lo, hi});
    if (a1 < b1) {
      ++a;
    } else {
      ++b;
    }
  }
}

// Appends the parts, min columns long at least, that the runs [a, ae) and [b, be) (sorted,
// disjoint) both cover, as runs of row y.
void IntersectLong(const LTraceRun *a, const LTraceRun *ae, const LTraceRun *b, const LTraceRun *be,
                   int min, int y, std::vector<LTraceRun> &out) {
  while (a != ae && b != be) {
    const int lo = std::max(a->x0, b->x0), hi = std::min(a->x1, b->x1);
    if (hi - lo + 1 >= min) out.push_back(LTraceRun{y, lo, hi});
    if (a->x1 < b->x1) {
      ++a;
    } else {
      ++b;
    }
  }
}

// The top rows of the squares of the given side the runs cover (runs of row y in runs[row[y],
// row[y + 1])): per row y, the columns runs cover on every row from y to y + side - 1, where
// they make side columns at least. Rows of runs are intersected with those span rows below,
// the span doubling, and last with those side - span rows below. Given as runs the tops of
// the squares of a smaller side (span), the doubling starts from them. Only the runs k that
// keep(k) takes count.
template <class Keep>
void SquareTops(const std::vector<LTraceRun> &runs, const std::vector<int32_t> &row, int height,
                int span, int side, std::vector<LTraceRun> &tops, std::vector<int32_t> &topRow,
                std::vector<LTraceRun> &other, std::vector<int32_t> &otherRow, Keep keep) {
  tops.clear();
  topRow.resize(static_cast<size_t>(height) + 1);
  for (int y = 0; y < height; ++y) {
    topRow[y] = static_cast<int32_t>(tops.size());
    for (int32_t k = row[y]; k < row[y + 1]; ++k)
      if (runs[k].x1 - runs[k].x0 + 1 >= side && keep(k)) tops.push_back(runs[k]);
  }
  topRow[height] = static_cast<int32_t>(tops.size());
  otherRow.resize(static_cast<size_t>(height) + 1);
  while (span < side && !tops.empty()) {
    const int down = std::min(span, side - span);
    other.clear();
    for (int y = 0; y < height; ++y) {
      otherRow[y] = static_cast<int32_t>(other.size());
      if (y + down >= height || topRow[y] == topRow[y + 1]) continue;
      IntersectLong(tops.data() + topRow[y], tops.data() + topRow[y + 1],
                    tops.data() + topRow[y + down], tops.data() + topRow[y + down + 1], side, y,
                    other);
    }
    otherRow[height] = static_cast<int32_t>(other.size());
    tops.swap(other);
    topRow.swap(otherRow);
    span += down;
  }
}

int32_t FindRegion(std::vector<int32_t> &parent, int32_t k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];
    k = parent[k];
  }
  return k;
}

}  // namespace

struct LTraceBitmap::OutlineStore {
  std::vector<LTraceRun> ink, inner, scratch;
  std::vector<int32_t> inkRow, innerRow;  // first run of each row, height + 1 entries
  std::vector<int32_t> parent;            // regions of the inner runs
  std::vector<int32_t> wanted;            // per region its longest run, then its last row
  std::vector<uint8_t> reach;             // per region: shallow, unknown or deep
  std::vector<LTraceRun> tops, other;     // squares in the interior, by their top rows
  std::vector<int32_t> topRow, otherRow;
  std::vector<LTraceRun> large;  // the larger squares' tops
  std::vector<int32_t> largeRow;
};

std::unique_ptr<LTraceBitmap::OutlineStore> LTraceBitmap::KeepOutlineStore(
    std::unique_ptr<OutlineStore> back) {
  // Two, as for the planes: the traced image and its distance map may trace at once.
  static std::mutex lock;
  static std::unique_ptr<OutlineStore> kept[2];
  if (!back) {
    {
      std::lock_guard<std::mutex> guard(lock);
      for (std::unique_ptr<OutlineStore> &k : kept)
        if (k) return std::move(k);
    }
    return std::unique_ptr<OutlineStore>(new (std::nothrow) OutlineStore());
  }
  // As with the planes' working storage: one huge frame must not hold its memory for good.
  constexpr size_t kKeptBytes = size_t{8} << 20;
  auto dropIfLarge = [](auto &v) {
    if (v.capacity() * sizeof(v[0]) > kKeptBytes) std::decay_t<decltype(v)>().swap(v);
  };
  dropIfLarge(back->ink);
  dropIfLarge(back->inner);
  dropIfLarge(back->scratch);
  dropIfLarge(back->inkRow);
  dropIfLarge(back->innerRow);
  dropIfLarge(back->parent);
  dropIfLarge(back->wanted);
  dropIfLarge(back->reach);
  dropIfLarge(back->tops);
  dropIfLarge(back->other);
  dropIfLarge(back->topRow);
  dropIfLarge(back->otherRow);
  dropIfLarge(back->large);
  dropIfLarge(back->largeRow);
  std::lock_guard<std::mutex> guard(lock);
  for (std::unique_ptr<OutlineStore> &k : kept)
    if (!k) {
      k = std::move(back);
      break;
    }
  return nullptr;
}

bool LTraceBitmap::GatherInkRuns(LCvtCtx &ctx, OutlineStore &o) {
  const bool unwritten = LevelsUnwritten();  // then the threshold's border is 0 still
  const Listed before = listed;
  listed = Listed::kNone;
  std::vector<LTraceRun> &ink = o.ink;
  ink.clear();
  if (before == Listed::kKeptRuns || before == Listed::kInkRuns) {
    const std::vector<LTraceRun> &runs = work.runs;
    const bool all = before == Listed::kInkRuns;
    for (size_t r = 0; r < runs.size(); ++r) {
      if (r % kTraceMaxSize == 0 && ctx.abortFlag) return false;
      if (all || work.size[work.parent[r]] > listedLimit) ink.push_back(runs[r]);
    }
    if (all && !unwritten) SetLevelsBorder(0);
  } else if (before == Listed::kGaps) {
    // What the hole step's remaining background runs leave of each row.
    if (!ForEachInkBetweenGaps(ctx.abortFlag, work.runs, work.parent, work.size, listedLimit, width,
                               height, [&](int y, int x0, int x1) {
                                 ink.push_back(LTraceRun{y, x0, x1});
                               }))
      return false;
  } else if (before == Listed::kInk) {
    // Only listed elements can hold ink.
    const std::vector<int32_t> &list = work.list;
    int32_t prev = -2;
    for (size_t k = 0; k < list.size(); ++k) {
      if (k % 4096 == 0 && ctx.abortFlag) return false;
      const int32_t i = list[k];
      if (levels[i] < kTraceInkLevel) {
        levels[i] = 0;
        continue;
      }
      const int x = TraceColumnOf(i);
      if (i == prev + 1) {
        ink.back().x1 = x;
      } else {
        ink.push_back(LTraceRun{TraceRowOf(i), x, x});
      }
      prev = i;
    }
  } else {
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return false;
      int32_t *row = levels + y * kTracePitch;
      for (int x = 1; x < width - 1; ++x) {
        if (row[x] < kTraceInkLevel) {
          if (row[x] != 0) row[x] = 0;  // most of the paper holds 0 already
          continue;
        }
        const int x0 = x;
        while (x + 1 < width - 1 && row[x + 1] >= kTraceInkLevel) ++x;
        ink.push_back(LTraceRun{y, x0, x});
      }
    }
    SetLevelsBorder(0);
  }
  std::vector<int32_t> &first = o.inkRow;
  first.assign(static_cast<size_t>(height) + 1, 0);
  size_t r = 0;
  for (int y = 0; y <= height; ++y) {
    while (r < ink.size() && ink[r].y < y) ++r;
    first[y] = static_cast<int32_t>(r);
  }
  return true;
}

// The regions the erasure takes are those of the interior: ink whose 8 neighbours are ink (the
// levels above 1). A region is erased when its deepest chamfer distance reaches past n, kept
// otherwise. That is what the repeated sweeps leave, a region whose deepest level is exactly n
// included: its values below n x 256 are settled before the last sweep (which changes none of
// them), and in the last sweep every pixel of level n takes its exact distance from the
// neighbour its shortest path comes from, whose distance is below n x 256. So no pixel of such a
// region ends above n, and the balls of radius n x 256 need not be looked for.
int LTraceBitmap::OutlineRuns(LCvtCtx &ctx, int n, OutlineStore &o) {
  const bool normalised = listed == Listed::kKeptRuns || listed == Listed::kGaps ||
                          listed == Listed::kInkRuns;  // ink at 255 already
  // Or the ink is not written at all (the inner levels are 0): then this step writes the ink it
  // keeps, and the interiors it erases are never written.
  const bool unwritten = LevelsUnwritten();
  if (!GatherInkRuns(ctx, o)) return -1;
  const std::vector<LTraceRun> &ink = o.ink;
  const std::vector<int32_t> &inkRow = o.inkRow;
  auto inkOf = [&](int y) { return ink.data() + inkRow[y]; };

  // The interior's runs and their regions (4-connected, as the erasing fill takes them).
  std::vector<LTraceRun> &inner = o.inner;
  std::vector<int32_t> &innerRow = o.innerRow;
  std::vector<int32_t> &parent = o.parent;
  inner.clear();
  innerRow.assign(static_cast<size_t>(height) + 1, 0);
  for (int y = 0; y < height; ++y) {
    innerRow[y] = static_cast<int32_t>(inner.size());
    if (y < 2 || y > height - 3) continue;
    o.scratch.clear();
    IntersectRuns(inkOf(y - 1), inkOf(y), 1, inkOf(y), inkOf(y + 1), 1, y, o.scratch);
    IntersectRuns(o.scratch.data(), o.scratch.data() + o.scratch.size(), 0, inkOf(y + 1),
                  inkOf(y + 2), 1, y, inner);
  }
  innerRow[height] = static_cast<int32_t>(inner.size());
  if (ctx.abortFlag) return -1;
  parent.resize(inner.size());
  for (size_t k = 0; k < inner.size(); ++k) parent[k] = static_cast<int32_t>(k);
  for (int y = 3; y < height - 2; ++y) {
    int32_t a = innerRow[y - 1], b = innerRow[y];
    const int32_t ae = innerRow[y], be = innerRow[y + 1];
    while (a < ae && b < be) {
      if (std::max(inner[a].x0, inner[b].x0) <= std::min(inner[a].x1, inner[b].x1)) {
        const int32_t ra = FindRegion(parent, a), rb = FindRegion(parent, b);
        // The earlier run leads, so that every run's leader comes before it.
        if (ra < rb) {
          parent[rb] = ra;
        } else {
          parent[ra] = rb;
        }
      }
      if (inner[a].x1 < inner[b].x1) {
        ++a;
      } else {
        ++b;
      }
    }
  }

  // Leaders come before the runs they lead: one pass in order settles every run's region.
  for (size_t k = 0; k < inner.size(); ++k) parent[k] = parent[parent[k]];

  // A pixel's chamfer distance to the paper (the border included) is at least r exactly when
  // every pixel closer than r to it in the chamfer measure, 256 per straight and 362 per
  // diagonal step, is ink: the ball of rows b = 0, 1, .. holding the columns a with 256 max(a, b)
  // + 106 min(a, b) < r. A region is erased when one of its pixels holds the ball of (n + 1) x 256
  // (a level above n), kept when none holds that of n x 256. Every such pixel holds the square
  // of half side h (362 h < 256 n) around it: an interior square of side 2h - 1 about it, whose
  // top rows are found for all the interior at once; only those centres are tried, each region
  // first by the square of side 2n + 1, which holds the larger ball.
  enum : uint8_t { kShallow, kUnknown, kDeep };
  std::vector<uint8_t> &reach = o.reach;
  reach.assign(inner.size(), kShallow);
  const int least = 2 * n - 3;  // the interior's cross through a pixel of level n
  bool any = false;
  std::vector<int32_t> &longest = o.wanted;  // per region its longest run, then its last row
  {
    longest.assign(inner.size(), 0);
    for (size_t k = 0; k < inner.size(); ++k)
      longest[parent[k]] = std::max(longest[parent[k]], inner[k].x1 - inner[k].x0 + 1);
    for (size_t k = 0; k < inner.size(); ++k)
      if (longest[k] < least) longest[k] = -1;
    for (size_t k = 0; k < inner.size(); ++k)
      if (longest[parent[k]] >= 0) longest[parent[k]] = inner[k].y;
    for (size_t k = 0; k < inner.size() && !any; ++k)
      any = parent[k] == static_cast<int32_t>(k) && longest[k] >= 0 &&
            longest[k] - inner[k].y + 1 >= least;
  }
  std::vector<LTraceRun> &tops = o.tops;
  auto regionOf = [&](int32_t &k, int x) {
    while (inner[k].x1 < x) ++k;
    return parent[k];
  };
  auto mark = [&](const std::vector<LTraceRun> &at, const std::vector<int32_t> &atRow,
                  uint8_t value) {
    for (int y = 0; y < height; ++y) {
      int32_t k = innerRow[y];
      for (int32_t t = atRow[y]; t < atRow[y + 1]; ++t) {
        const int32_t lead = regionOf(k, at[t].x0);
        if (reach[lead] != kDeep) reach[lead] = value;
      }
    }
  };
  // A region whose first run holds, about its middle, the top row of a square of the larger
  // side lying wholly in the interior is erased: the larger squares' marks would say so. Such
  // regions are marked at once. The marks and the ball tests below change no region marked deep,
  // so when no other region is left that they could mark (the wide ones), they are passed over:
  // a large plain region (a bar, a frame's inside) needs no square looked for.
  bool open = false;
  if (any) {
    const int side = 2 * n - 1;
    for (size_t k = 0; k < inner.size(); ++k) {
      if (parent[k] != static_cast<int32_t>(k) || longest[k] < 0 ||
          longest[k] - inner[k].y + 1 < least)
        continue;
      const int y0 = inner[k].y, xa = (inner[k].x0 + inner[k].x1) / 2 - (side - 1) / 2;
      const int xb = xa + side - 1;
      bool square = inner[k].x0 <= xa && xb <= inner[k].x1 && y0 + side <= height;
      // Each row's run over the columns overlaps the one above it: the same region.
      for (int y = y0 + 1; y < y0 + side && square; ++y) {
        const LTraceRun *r = inner.data() + innerRow[y], *const e = inner.data() + innerRow[y + 1];
        r = std::lower_bound(r, e, xa, [](const LTraceRun &q, int x) { return q.x1 < x; });
        square = r != e && r->x0 <= xa && xb <= r->x1;
      }
      if (square) {
        reach[k] = kDeep;
      } else {
        open = true;
      }
    }
  }
  if (any && open) {
    // The smaller squares first: the larger ones' tops are found from theirs.
    const int half = std::max(1, (256 * n - 1) / 362);
    const int small = 2 * half - 1;
    // A region too narrow or too low for the cross of level n holds no pixel of that level: its
    // squares cannot change what it is found to be.
    auto wide = [&](int32_t k) {
      const int32_t lead = parent[k];
      return longest[lead] >= 0 && longest[lead] - inner[lead].y + 1 >= least;
    };
    SquareTops(inner, innerRow, height, 1, small, tops, o.topRow, o.other, o.otherRow, wide);
    SquareTops(tops, o.topRow, height, small, 2 * n - 1, o.large, o.largeRow, o.other, o.otherRow,
               [](int32_t) { return true; });
    mark(o.large, o.largeRow, kDeep);
    mark(tops, o.topRow, kUnknown);
    if (ctx.abortFlag) return -1;
    // Whether the ball of radius (n + 1) x 256 lies in the ink around a pixel of row y from x0
    // to x1.
    std::vector<LTraceRun> &at = o.scratch, &next = o.other;
    const int level = n + 1;
    int widths[kRunOutlineDeepest + 1];  // the ball's half widths on rows b away
    for (int b = 0; b < level; ++b) {
      int &w = widths[b];
      for (w = 0; 256 * std::max(w + 1, b) + 106 * std::min(w + 1, b) < level * 256;) ++w;
    }
    auto holdsBall = [&](int y, int x0, int x1) {
      at.assign(1, LTraceRun{y, x0, x1});
      for (int b = 0; b < level; ++b) {
        const int w = widths[b];
        for (const int yb : {y - b, y + b}) {
          if (yb < 1 || yb > height - 2) return false;
          next.clear();
          const LTraceRun *from = inkOf(yb), *end = inkOf(yb + 1);
          from = std::lower_bound(from, end, at.front().x0 + w,
                                  [](const LTraceRun &q, int x) { return q.x1 < x; });
          IntersectRuns(at.data(), at.data() + at.size(), 0, from, end, w, y, next);
          if (next.empty()) return false;
          at.swap(next);
          if (b == 0) break;
        }
      }
      return true;
    };
    for (int y = 0; y < height; ++y) {
      int32_t k = innerRow[y];
      for (int32_t t = o.topRow[y]; t < o.topRow[y + 1]; ++t) {
        const int32_t lead = regionOf(k, tops[t].x0);
        if (reach[lead] != kUnknown) continue;
        if (holdsBall(y + half - 1, tops[t].x0 + half - 1, tops[t].x1 - half + 1))
          reach[lead] = kDeep;
      }
    }
  }
  int count = 0;
  size_t erased = 0;
  for (size_t k = 0; k < inner.size(); ++k) {
    if (parent[k] == static_cast<int32_t>(k) && reach[k] == kDeep) ++count;
    if (reach[parent[k]] == kDeep) erased += static_cast<size_t>(inner[k].x1 - inner[k].x0 + 1);
  }
  std::vector<int32_t> &list = work.list;

  // Erase the deep regions' runs; list the rest of the ink. The list is written in place (what
  // it held is overwritten; only room it lacks is made).
  size_t kept = 0;
  for (const LTraceRun &r : ink) kept += static_cast<size_t>(r.x1 - r.x0 + 1);
  kept -= erased;
  if (list.size() < kept) list.resize(kept);
  int32_t *const listed0 = list.data();
  int32_t *out = listed0;
  const bool write = !normalised || unwritten;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) {
      list.clear();
      return -1;
    }
    int32_t *row = levels + y * kTracePitch;
    const int32_t base = y * kTracePitch;
    int32_t k = innerRow[y];
    const int32_t ke = innerRow[y + 1];
    for (const LTraceRun *r = inkOf(y); r != inkOf(y + 1); ++r) {
      int x = r->x0;
      for (;;) {
        while (k < ke && reach[parent[k]] != kDeep) ++k;
        const int keptEnd = k < ke && inner[k].x0 <= r->x1 ? inner[k].x0 - 1 : r->x1;
#if defined(__SSE2__)
        // The thinning reads these levels next: fetched on the way here rather than one by
        // one there (this step reads no level of the runs it keeps unless it writes them).
        if (!write)
          for (int f = x & ~15; f <= keptEnd; f += 16)
            _mm_prefetch(reinterpret_cast<const char *>(row + f), _MM_HINT_T0);
#endif
        if (write) {
#if defined(__SSE2__)
          if (x + 3 <= keptEnd) {
            const __m128i ink = _mm_set1_epi32(255), four = _mm_set1_epi32(4);
            __m128i at = _mm_add_epi32(_mm_set1_epi32(base + x), _mm_setr_epi32(0, 1, 2, 3));
            for (; x + 3 <= keptEnd; x += 4, out += 4) {
              _mm_storeu_si128(reinterpret_cast<__m128i *>(row + x), ink);
              _mm_storeu_si128(reinterpret_cast<__m128i *>(out), at);
              at = _mm_add_epi32(at, four);
            }
          }
#endif
          for (; x <= keptEnd; ++x) {
            row[x] = 255;
            *out++ = base + x;
          }
        } else {
          for (; x <= keptEnd; ++x) *out++ = base + x;
        }
        if (keptEnd == r->x1) break;
        if (!unwritten) std::fill(row + inner[k].x0, row + inner[k].x1 + 1, 0);
        x = inner[k].x1 + 1;
        ++k;
      }
    }
  }
  assert(static_cast<size_t>(out - listed0) == kept);
  list.resize(kept);
  listed = Listed::kInk;
  listedExact = true;  // every kept level is 255 now, and only the kept ink is listed
  return count;
}

int LTraceBitmap::Outline(LCvtCtx &ctx, int n) {
  listedExact = false;
  if (n >= 2 && n <= kRunOutlineDeepest) {
    std::unique_ptr<OutlineStore> store = KeepOutlineStore(nullptr);
    if (store) {
      const int count = OutlineRuns(ctx, n, *store);
      (void)KeepOutlineStore(std::move(store));
      return count == -1 ? 0 : count;
    }
  }
  if (!ListInk(ctx)) return 0;
  const int32_t deepest = ChamferInk();
  // Only the listed pixels (the ink) hold levels above 0; erasing only clears. Every pixel with
  // a level above n starts an erasure of its region (unless erased already), and only the
  // regions matter: a region holding a chamfer distance above n is erased whatever the repeated
  // sweeps leave beyond the reach, any other is kept, as OutlineRuns explains (from 2 on, the
  // regions of levels above 1 are the same either way).
  const bool deep = deepest >= int64_t{n} * 256;
  if (deep && n < 2) return OutlineSweeps(ctx, n);
  int count = 0;
  if (deep) {
    for (const int32_t i : work.list) levels[i] /= 256;
    count = EraseDeeperThan(ctx, n);
    if (ctx.abortFlag) return 0;
  }
  for (const int32_t i : work.list) levels[i] = levels[i] != 0 ? 255 : 0;
  listed = Listed::kInk;
  return count;
}

int LTraceBitmap::OutlineSweeps(LCvtCtx &ctx, int n) {
  if (!SweepInk(ctx, n)) return 0;
  for (const int32_t i : work.list) levels[i] /= 256;
  const int count = EraseDeeperThan(ctx, n);
  if (ctx.abortFlag) return 0;
  for (const int32_t i : work.list) levels[i] = levels[i] != 0 ? 255 : 0;
  // Erasing only cleared listed pixels: the ink is still among them.
  listed = Listed::kInk;
  return count;
}

int LTraceBitmap::EraseDeeperThan(LCvtCtx &ctx, int n) {
  int count = 0;
  for (size_t k = 0; k < work.list.size(); ++k) {
    if (k % 4096 == 0 && ctx.abortFlag) return 0;
    const int32_t i = work.list[k];
    if (levels[i] > n) {
      EraseInterior(ctx, TraceColumnOf(i), TraceRowOf(i));
      ++count;
    }
  }
  return count;
}
