// The chamfer distance map and the outline step.
#include <algorithm>
#include <atomic>
#include <bit>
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

constexpr int kPitch = kTraceMaxSize;
constexpr int kPitchShift = 11;
static_assert(1 << kPitchShift == kTraceMaxSize);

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
          visit((y << kPitchShift) + k * 64 + b);
        }
      }
    }
    currentFirst_ = height_;
    currentLast_ = -1;
    return true;
  }

 private:
  void Mark(uint64_t *plane, int32_t i, int &last, int &first) {
    const int y = i >> kPitchShift, x = i & (kPitch - 1);
    plane[static_cast<size_t>(y) * words_ + x / 64] |= uint64_t{1} << (x % 64);
    last = std::max(last, y);
    first = std::min(first, y);
  }
  int words_, height_;
  uint64_t *current_, *next_;
  int currentFirst_ = kTraceMaxSize, currentLast_ = -1;
  int nextFirst_ = kTraceMaxSize, nextLast_ = -1;
};

}  // namespace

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
  // The ink pixels, listed in raster order.
  const Listed before = listed;
  listed = Listed::kNone;
  std::vector<int32_t> &list = work.list;
  auto addRun = [&](int y, int x0, int x1) {
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = x0; x <= x1; ++x) {
      row[x] = kFar;
      list.push_back(y * kTraceMaxSize + x);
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
    const std::vector<LTraceRun> &gaps = work.runs;
    const int last = width - 2;
    size_t r = 0;
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return false;
      int from = 1;
      for (; r < gaps.size() && gaps[r].y == y; ++r) {
        if (work.size[work.parent[r]] <= listedLimit) continue;  // filled: ink now
        if (gaps[r].x0 > from) addRun(y, from, gaps[r].x0 - 1);
        from = gaps[r].x1 + 1;
      }
      if (from <= last) addRun(y, from, last);
    }
    return true;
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
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x) {
      if (row[x] < kTraceInkLevel) {
        if (row[x] != 0) row[x] = 0;  // most of the paper holds 0 already
      } else {
        row[x] = kFar;
        work.list.push_back(y * kTraceMaxSize + x);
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
    const int x0 = first & (kPitch - 1);
    runs.push_back(LTraceRun{first >> kPitchShift, x0, x0 + static_cast<int32_t>(e - k) - 1});
    k = e;
  }
  int32_t deepest = 0;
  for (const LTraceRun &r : runs) {
    int32_t *row = levels + r.y * kTraceMaxSize;
    const int32_t *up = row - kTraceMaxSize;
    for (int x = r.x0; x <= r.x1; ++x) {
      const int32_t d = std::min(up[x - 1], up[x + 1]) + kDiag;
      row[x] = std::min(row[x], std::min(up[x] + kOrtho, d));
    }
    for (int x = r.x0; x <= r.x1; ++x) row[x] = std::min(row[x], row[x - 1] + kOrtho);
  }
  for (size_t n = runs.size(); n-- > 0;) {
    const LTraceRun &r = runs[n];
    int32_t *row = levels + r.y * kTraceMaxSize;
    const int32_t *down = row + kTraceMaxSize;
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
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 0; x < width; ++x)
      if (row[x] <= 0) row[x] = -kFar;
  }
  SweepMarks outside(work.marks, width, height);
  const int lastX = width - 2, lastY = height - 2;
  auto inner = [&](int32_t i) {
    const int y = i >> kPitchShift, x = i & (kPitch - 1);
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
    int32_t *row = levels + y * kTraceMaxSize;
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

// The deepest n the outline over runs takes: its capped distances, (n + 1) x 256, fit 16 bits.
constexpr int kRunOutlineDeepest = 126;

// One ink run's chamfer distances, capped at cap, from the row before it in the sweep (from) and
// the paper on both ends of the run. The forward sweep (right = false) starts from cap and
// continues from the left, the backward one lowers the forward values and continues from the
// right. The continuation along the row, d[x] = min(d[x], d[x - 1] + 256), is a running minimum,
// taken eight elements at a time in steps of 1, 2 and 4 with the element before the block last.
template <bool kBackward>
void ChamferRun(int16_t *d, const int16_t *from, int x0, int x1, int16_t cap) {
  int x = kBackward ? x1 : x0;
  int carry = 0;  // the paper beyond the run's end
#if defined(__SSE2__)
  const __m128i ortho = _mm_set1_epi16(kOrtho), diag = _mm_set1_epi16(kDiag);
  const __m128i two = _mm_set1_epi16(2 * kOrtho), four = _mm_set1_epi16(4 * kOrtho);
  // The lanes a shift by 1, 2 and 4 elements empties, filled with the largest value.
  const __m128i top = _mm_set1_epi16(32767);
  const __m128i e1 = kBackward ? _mm_slli_si128(top, 14) : _mm_srli_si128(top, 14);
  const __m128i e2 = kBackward ? _mm_slli_si128(top, 12) : _mm_srli_si128(top, 12);
  const __m128i e4 = kBackward ? _mm_slli_si128(top, 8) : _mm_srli_si128(top, 8);
  const __m128i ramp = kBackward ? _mm_setr_epi16(2048, 1792, 1536, 1280, 1024, 768, 512, 256)
                                 : _mm_setr_epi16(256, 512, 768, 1024, 1280, 1536, 1792, 2048);
  const __m128i capped = _mm_set1_epi16(cap);
  for (; kBackward ? x - 7 >= x0 : x + 7 <= x1; x += kBackward ? -8 : 8) {
    const int at = kBackward ? x - 7 : x;
    const __m128i mid = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at));
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at - 1));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at + 1));
    __m128i t =
        _mm_min_epi16(_mm_adds_epi16(mid, ortho), _mm_adds_epi16(_mm_min_epi16(lo, hi), diag));
    t = _mm_min_epi16(
        t, kBackward ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + at)) : capped);
    if (kBackward) {
      t = _mm_min_epi16(t, _mm_adds_epi16(_mm_or_si128(_mm_srli_si128(t, 2), e1), ortho));
      t = _mm_min_epi16(t, _mm_adds_epi16(_mm_or_si128(_mm_srli_si128(t, 4), e2), two));
      t = _mm_min_epi16(t, _mm_adds_epi16(_mm_or_si128(_mm_srli_si128(t, 8), e4), four));
    } else {
      t = _mm_min_epi16(t, _mm_adds_epi16(_mm_or_si128(_mm_slli_si128(t, 2), e1), ortho));
      t = _mm_min_epi16(t, _mm_adds_epi16(_mm_or_si128(_mm_slli_si128(t, 4), e2), two));
      t = _mm_min_epi16(t, _mm_adds_epi16(_mm_or_si128(_mm_slli_si128(t, 8), e4), four));
    }
    // The block's own last value, then the carry through it: the only chain from block to block.
    const int last = _mm_extract_epi16(t, kBackward ? 0 : 7);
    t = _mm_min_epi16(t, _mm_adds_epi16(_mm_set1_epi16(static_cast<int16_t>(carry)), ramp));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + at), t);
    carry = std::min(last, carry + 8 * kOrtho);
  }
#endif
  for (; kBackward ? x >= x0 : x <= x1; x += kBackward ? -1 : 1) {
    int v = std::min(from[x] + kOrtho, std::min(from[x - 1], from[x + 1]) + kDiag);
    v = std::min(v, kBackward ? int{d[x]} : int{cap});
    v = std::min(v, carry + kOrtho);
    d[x] = static_cast<int16_t>(v);
    carry = v;
  }
}

int16_t DeepestOfRun(const int16_t *d, int x0, int x1) {
  int deepest = 0;
  int x = x0;
#if defined(__SSE2__)
  if (x1 - x0 >= 7) {
    __m128i m = _mm_setzero_si128();
    for (; x + 7 <= x1; x += 8)
      m = _mm_max_epi16(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + x)));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    deepest = static_cast<int16_t>(_mm_extract_epi16(m, 0));
  }
#endif
  for (; x <= x1; ++x) deepest = std::max(deepest, int{d[x]});
  return static_cast<int16_t>(deepest);
}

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
  std::vector<int32_t> inkRow, innerRow;    // first run of each row, height + 1 entries
  std::vector<int32_t> parent;              // regions of the inner runs
  std::vector<int16_t> deepest;             // per inner run, then per region
  std::vector<int32_t> wanted, rowsWanted;  // the regions able to reach n, and their rows
  std::vector<int16_t> depth;               // a ring of rows of kTraceMaxSize, 0 between uses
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
  dropIfLarge(back->deepest);
  dropIfLarge(back->wanted);
  dropIfLarge(back->rowsWanted);
  std::lock_guard<std::mutex> guard(lock);
  for (std::unique_ptr<OutlineStore> &k : kept)
    if (!k) {
      k = std::move(back);
      break;
    }
  return nullptr;
}

bool LTraceBitmap::GatherInkRuns(LCvtCtx &ctx, OutlineStore &o) {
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
    if (all) SetLevelsBorder(0);
  } else if (before == Listed::kGaps) {
    // What the hole step's remaining background runs leave of each row.
    const std::vector<LTraceRun> &gaps = work.runs;
    const int last = width - 2;
    size_t r = 0;
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return false;
      int from = 1;
      for (; r < gaps.size() && gaps[r].y == y; ++r) {
        if (work.size[work.parent[r]] <= listedLimit) continue;  // filled: ink now
        if (gaps[r].x0 > from) ink.push_back(LTraceRun{y, from, gaps[r].x0 - 1});
        from = gaps[r].x1 + 1;
      }
      if (from <= last) ink.push_back(LTraceRun{y, from, last});
    }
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
      const int x = i & (kPitch - 1);
      if (i == prev + 1) {
        ink.back().x1 = x;
      } else {
        ink.push_back(LTraceRun{i >> kPitchShift, x, x});
      }
      prev = i;
    }
  } else {
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return false;
      int32_t *row = levels + y * kTraceMaxSize;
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
// levels above 1). A region is erased when its deepest chamfer distance reaches past n, kept when
// it stays below n; one whose deepest level is exactly n is left to the repeated sweeps. The
// distances are capped just past n, which keeps them exact below the cap.
int LTraceBitmap::OutlineRuns(LCvtCtx &ctx, int n, OutlineStore &o) {
  const bool normalised = listed == Listed::kKeptRuns || listed == Listed::kGaps ||
                          listed == Listed::kInkRuns;  // ink at 255 already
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

  // Only a region with an interior run of 2n - 3 and as many rows can reach level n: the 3 x 3
  // blocks around the ink n - 1 steps left, right, up and down of such a pixel are ink. The rows
  // the others alone hold need no distances.
  std::vector<int32_t> &wanted = o.wanted;  // per region its lowest row, then per row a count
  wanted.assign(inner.size(), 0);
  std::vector<int16_t> &deepest = o.deepest;
  deepest.assign(inner.size(), 0);  // per region its longest run first
  for (size_t k = 0; k < inner.size(); ++k) {
    const int32_t lead = parent[k];
    deepest[lead] = static_cast<int16_t>(
        std::max<int>(deepest[lead], std::min(inner[k].x1 - inner[k].x0 + 1, 32767)));
    wanted[lead] = inner[k].y;
  }
  std::vector<int32_t> &rowsWanted = o.rowsWanted;  // runs of such regions in the rows above
  rowsWanted.assign(static_cast<size_t>(height) + 1, 0);
  const int least = 2 * n - 3;
  for (int y = 0; y < height; ++y) {
    rowsWanted[y + 1] = rowsWanted[y];
    for (int32_t k = innerRow[y]; k < innerRow[y + 1]; ++k) {
      const int32_t lead = parent[k];
      if (deepest[lead] >= least && wanted[lead] - inner[lead].y + 1 >= least) {
        ++rowsWanted[y + 1];
        break;
      }
    }
  }
  std::fill(deepest.begin(), deepest.end(), 0);

  // The capped distances, in a ring of rows that holds 0 wherever no ink row lives. A value is
  // final once the backward sweep that reaches it started n + 1 rows further down: paper that
  // far lies beyond the cap. So the rows are taken in strips: the forward sweep runs n + 1 rows
  // past the strip, the backward sweep comes back from there, the strip's rows are final and
  // leave the ring. The rows past the strip keep what the backward sweep left them, values of
  // real paths still, which the next strip starts from. After strips that need no distances,
  // the forward sweep starts again n + 1 rows above the strip, from the row above that with the
  // cap on its ink: paper beyond it lies beyond the cap as well.
  int ringRows = 128;
  while (ringRows < 3 * (n + 3)) ringRows *= 2;
  const int strip = ringRows - 2 * n - 4;
  std::vector<int16_t> &ring = o.depth;
  if (ring.size() != static_cast<size_t>(ringRows) * kTraceMaxSize)
    ring.assign(static_cast<size_t>(ringRows) * kTraceMaxSize, 0);
  auto rowOf = [&](int y) { return ring.data() + (y & (ringRows - 1)) * kTraceMaxSize; };
  auto clearRow = [&](int y) {
    int16_t *row = rowOf(y);
    for (const LTraceRun *r = inkOf(y); r != inkOf(y + 1); ++r)
      std::fill(row + r->x0, row + r->x1 + 1, 0);
  };
  const int16_t cap = static_cast<int16_t>((n + 1) * 256);
  const int lastRow = height - 2;
  int swept = 0;        // the forward sweep's last row
  bool chained = true;  // the rows up to swept hold the sweeps' values
  for (int y0 = 1; y0 <= lastRow; y0 += strip) {
    const int y1 = std::min(y0 + strip - 1, lastRow);
    const int to = std::min(y1 + n + 1, lastRow);
    if (rowsWanted[y1 + 1] == rowsWanted[y0]) {
      for (int y = y0; y <= swept; ++y) clearRow(y);
      chained = false;
      continue;
    }
    int first = y0;  // the first row to clear after the strip
    if (!chained) {
      swept = std::max(0, y0 - n - 2);
      first = swept;
      int16_t *row = rowOf(swept);
      for (const LTraceRun *r = inkOf(swept); r != inkOf(swept + 1); ++r)
        std::fill(row + r->x0, row + r->x1 + 1, cap);
      chained = true;
    }
    bool aborted = false;
    for (; swept < to && !aborted; ++swept) {
      aborted = ctx.abortFlag;
      const int y = swept + 1;
      int16_t *row = rowOf(y);
      for (const LTraceRun *r = inkOf(y); r != inkOf(y + 1); ++r)
        ChamferRun<false>(row, rowOf(y - 1), r->x0, r->x1, cap);
    }
    // The last row's own values stand for the rows below it (or the border, 0 below the end).
    for (int y = to == lastRow ? to : to - 1; y >= y0 && !aborted; --y) {
      aborted = ctx.abortFlag;
      int16_t *row = rowOf(y);
      for (const LTraceRun *r = inkOf(y); r != inkOf(y + 1); ++r)
        ChamferRun<true>(row, rowOf(y + 1), r->x0, r->x1, cap);
      if (y <= y1)
        for (int32_t k = innerRow[y]; k < innerRow[y + 1]; ++k)
          deepest[k] = DeepestOfRun(row, inner[k].x0, inner[k].x1);
    }
    if (aborted) {
      std::fill(ring.begin(), ring.end(), 0);
      return -1;
    }
    for (int y = first; y <= y1; ++y) clearRow(y);
  }
  // Every row left the ring with its strip, those past the last strip included.

  // Each region's deepest value.
  for (size_t k = 0; k < inner.size(); ++k)
    deepest[parent[k]] = std::max(deepest[parent[k]], deepest[k]);
  int count = 0;
  bool exactlyN = false;
  for (size_t k = 0; k < inner.size(); ++k) {
    if (parent[k] != static_cast<int32_t>(k)) continue;
    if (deepest[k] >= cap) {
      ++count;
    } else if (deepest[k] >= n * 256) {
      exactlyN = true;
    }
  }
  std::vector<int32_t> &list = work.list;
  list.clear();
  if (exactlyN) {
    for (const LTraceRun &r : ink)
      for (int x = r.x0; x <= r.x1; ++x) list.push_back(r.y * kTraceMaxSize + x);
    return -2;
  }

  // Erase the deep regions' runs; list the rest of the ink.
  // Room for all the ink without writing it first: on dense pictures most of it is erased.
  size_t inkCount = 0;
  for (const LTraceRun &r : ink) inkCount += static_cast<size_t>(r.x1 - r.x0 + 1);
  list.reserve(inkCount);
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) {
      list.clear();
      return -1;
    }
    int32_t *row = levels + y * kTraceMaxSize;
    const int32_t base = y * kTraceMaxSize;
    int32_t k = innerRow[y];
    const int32_t ke = innerRow[y + 1];
    for (const LTraceRun *r = inkOf(y); r != inkOf(y + 1); ++r) {
      int x = r->x0;
      for (;;) {
        while (k < ke && deepest[parent[k]] < cap) ++k;
        const int keptEnd = k < ke && inner[k].x0 <= r->x1 ? inner[k].x0 - 1 : r->x1;
        if (!normalised) std::fill(row + x, row + keptEnd + 1, 255);
#if defined(__SSE2__)
        // The thinning reads these levels next: fetched on the way here rather than one by
        // one there (this step reads no level of the runs it keeps).
        for (int f = x & ~15; f <= keptEnd; f += 16)
          _mm_prefetch(reinterpret_cast<const char *>(row + f), _MM_HINT_T0);
#endif
        for (; x <= keptEnd; ++x) list.push_back(base + x);
        if (keptEnd == r->x1) break;
        std::fill(row + inner[k].x0, row + inner[k].x1 + 1, 0);
        x = inner[k].x1 + 1;
        ++k;
      }
    }
  }
  listed = Listed::kInk;
  return count;
}

int LTraceBitmap::Outline(LCvtCtx &ctx, int n) {
  if (n >= 2 && n <= kRunOutlineDeepest) {
    std::unique_ptr<OutlineStore> store = KeepOutlineStore(nullptr);
    if (store) {
      const int count = OutlineRuns(ctx, n, *store);
      (void)KeepOutlineStore(std::move(store));
      if (count == -1) return 0;
      if (count != -2) return count;
      return OutlineSweeps(ctx, n);
    }
  }
  if (!ListInk(ctx)) return 0;
  const int32_t deepest = ChamferInk();
  // Only the listed pixels (the ink) hold levels above 0; erasing only clears. Every pixel with
  // a level above n starts an erasure of its region (unless erased already), and only the
  // regions matter: a region holding a chamfer distance above n is erased whatever the repeated
  // sweeps leave beyond the reach, one whose distances stay below n is kept. Only a region
  // reaching exactly n needs the values the sweeps leave (from 2 on, the regions of levels
  // above 1 are the same either way).
  const bool deep = deepest >= int64_t{n} * 256;
  bool exact = !deep;
  if (deep && n >= 2) {
    for (const int32_t i : work.list) levels[i] /= 256;
    const int count = EraseDeeperThan(ctx, n);
    if (ctx.abortFlag) return 0;
    exact = true;
    for (const int32_t i : work.list) {
      if (levels[i] == n) {
        exact = false;
        break;
      }
    }
    if (exact) {
      for (const int32_t i : work.list) levels[i] = levels[i] != 0 ? 255 : 0;
      listed = Listed::kInk;
      return count;
    }
  }
  if (!exact) return OutlineSweeps(ctx, n);
  for (const int32_t i : work.list) levels[i] = levels[i] != 0 ? 255 : 0;
  listed = Listed::kInk;
  return 0;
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
      EraseInterior(ctx, i % kTraceMaxSize, i / kTraceMaxSize);
      ++count;
    }
  }
  return count;
}
