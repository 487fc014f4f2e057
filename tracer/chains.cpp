// Pixel classes of the skeleton, the chain walks, and the emitters of open chains and loops.
#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "tracer/tracebitmap.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Step order: orthogonal before diagonal.
constexpr int kStepDx[8] = {0, -1, 1, 0, -1, 1, -1, 1};
constexpr int kStepDy[8] = {-1, 0, 0, 1, -1, -1, 1, 1};
// Ring order, counter-clockwise from east.
constexpr int kRingDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kRingDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

}  // namespace

int LTraceBitmap::CountNeighbourClass(int mask, int x, int y) const {
  return ChainNeighbourCount(y * kTracePitch + x, mask);
}

bool LTraceBitmap::StepToNeighbour(int mask, int &x, int &y) const {
  const unsigned bits = ChainNeighbourBits(y * kTracePitch + x, mask);
  if (bits == 0) return false;
  const int k = __builtin_ctz(bits);
  x += kStepDx[k];
  y += kStepDy[k];
  return true;
}

int LTraceBitmap::CountClassRuns(int mask, int x, int y) const {
  int runs = 0;
  for (int k = 0; k < 8; ++k) {
    const int p = (k + 7) % 8;
    const bool on = (Level(x + kRingDx[k], y + kRingDy[k]) & mask) != 0;
    const bool before = (Level(x + kRingDx[p], y + kRingDy[p]) & mask) != 0;
    if (on && !before) ++runs;
  }
  return runs;
}

int LTraceBitmap::WalkChain(int x, int y, int maxLen, int *xs, int *ys) {
  int32_t *const lv = levels;
  const int32_t start = y * kTracePitch + x;
  if (maxLen > 0 && maxLen <= kChainPathMax && ChainPathUsable(start)) {
    // The walk takes the chain pixels of the path and stops after an end.
    int32_t path[kChainPathMax];
    bool end[kChainPathMax];
    const int n = ChainPlanePath(start, maxLen, path, end);
    for (int k = 0; k < n; ++k) xs[k] = TraceColumnOf(path[k]), ys[k] = TraceRowOf(path[k]);
    return n;
  }
  if (lv[start] != kClassEnd) chainWalkLeftMarks = true;
  lv[start] = kClassWalked;
  int n = 0, marked = 0;
  if (maxLen > 0) {
    xs[n] = x, ys[n] = y, ++n;
    int32_t i = start;
    while (n < maxLen) {
      if (ChainStepIn(lv, kClassChain, i)) {
        lv[i] = kClassWalked;
        ++marked;
        xs[n] = TraceColumnOf(i), ys[n] = TraceRowOf(i), ++n;
      } else {
        if (ChainStepIn(lv, kClassEnd, i)) xs[n] = TraceColumnOf(i), ys[n] = TraceRowOf(i), ++n;
        break;
      }
    }
  }
  lv[start] = kClassEnd;
  int32_t c = start;
  while (ChainStepIn(lv, kClassWalked, c)) {
    lv[c] = kClassChain;
    --marked;
  }
  if (marked != 0) chainWalkLeftMarks = true;
  return n;
}

void LTraceBitmap::SampleChain(bool skipStart, int &x, int &y, int &x1, int &y1, int &x2, int &y2,
                               int &steps, int &length) {
  int32_t *const lv = levels;
  int f = 5, g = 5;
  const int32_t start = y * kTracePitch + x;
  if (ChainPathUsable(start)) {
    int32_t path[kChainPathMax];
    bool end[kChainPathMax];
    const int n = ChainPlanePath(start, kChainSamplePath, path, end);
    SampleChainOnPath(path, end, n, skipStart, x, y, x1, y1, x2, y2, steps, length);
    return;
  }
  if (lv[start] != kClassEnd) chainWalkLeftMarks = true;
  for (int pass = 0; pass < 2; ++pass) {
    int32_t c = start;
    int marked = 0;
    lv[c] = kClassWalked;
    if (skipStart) {
      for (int i = 0; i < 3 && ChainStepIn(lv, kClassChain, c); ++i) {
        lv[c] = kClassWalked;
        ++marked;
      }
    }
    x = TraceColumnOf(c), y = TraceRowOf(c);
    // Up to n steps along chain pixels, then possibly one onto an end; the steps taken.
    auto segment = [&](int n) {
      int taken = 0;
      while (taken < n) {
        if (ChainStepIn(lv, kClassChain, c)) {
          lv[c] = kClassWalked;
          ++marked;
          ++taken;
        } else {
          if (ChainStepIn(lv, kClassEnd, c)) ++taken;
          break;
        }
      }
      return taken;
    };
    int s = segment(f);
    x1 = TraceColumnOf(c), y1 = TraceRowOf(c);
    if (lv[c] != kClassEnd) {
      lv[c] = kClassWalked;
      s += segment(g);
    }
    x2 = TraceColumnOf(c), y2 = TraceRowOf(c);
    steps = s;
    if (steps <= 16) {
      while (steps < 16 && ChainStepIn(lv, kClassChain, c)) {
        lv[c] = kClassWalked;
        ++marked;
        ++steps;
      }
      if (steps < 16 && ChainStepIn(lv, kClassEnd, c)) ++steps;
    }
    length = steps;
    if (steps > 0 && steps < 16 && ChainNeighbourCount(c, kClassJunction) > 0) length = 16;
    lv[start] = kClassEnd;
    int32_t r = start;
    while (ChainStepIn(lv, kClassWalked, r)) {
      lv[r] = kClassChain;
      --marked;
    }
    if (marked != 0) chainWalkLeftMarks = true;
    if (pass == 0 && length >= 3 && length < f + g) {
      f = length;
      g = 0;
      continue;
    }
    break;
  }
}

namespace {

// Eight neighbours' bits of a bit plane (rows of kTracePitch bits): the three bits of the row
// above in bits 0-2, the left and right neighbours in bits 3 and 5 (the centre's bit 4 left 0),
// the row below in bits 6-8.
inline unsigned WindowBits(const uint8_t *plane, int32_t q) {
  auto three = [plane](int32_t b) {
    uint32_t v;
    std::memcpy(&v, plane + (b >> 3), sizeof v);
    return (v >> (b & 7)) & 7u;
  };
  return three(q - kTracePitch - 1) | ((three(q - 1) & 5u) << 3) |
         (three(q + kTracePitch - 1) << 6);
}

// The first position from `from` on (up to n) whose element is v or more, in a sorted list:
// doubling steps from `from`, then halves over the last step.
size_t GallopTo(const int32_t *list, size_t from, size_t n, int32_t v) {
  if (from >= n || list[from] >= v) return from;
  size_t low = from, step = 1;  // list[low] < v
  while (low + step < n && list[low + step] < v) {
    low += step;
    step *= 2;
  }
  const size_t high = std::min(n, low + step);
  return static_cast<size_t>(std::lower_bound(list + low + 1, list + high, v) - list);
}

constexpr auto kWindowCount = [] {
  std::array<uint8_t, 512> t{};
  for (unsigned w = 0; w < 512; ++w)
    for (unsigned b = w; b; b &= b - 1) ++t[w];
  return t;
}();

// Per window the class of its skeleton pixel: an end with one neighbour or none, a chain pixel
// with two, a junction with more.
constexpr auto kWindowClass = [] {
  std::array<uint8_t, 512> t{};
  for (unsigned w = 0; w < 512; ++w)
    t[w] = kWindowCount[w] <= 1 ? kClassEnd : (kWindowCount[w] == 2 ? kClassChain : kClassJunction);
  return t;
}();

// Per window the first step (step order) onto a pixel of it, 0 when none: the step's element
// offset times 16 plus the window bit of the pixel stepped from, seen from the pixel stepped to.
constexpr auto kWindowStep = [] {
  constexpr int kBitOfStep[8] = {1, 3, 5, 7, 0, 2, 6, 8};
  std::array<int32_t, 512> t{};
  for (unsigned w = 0; w < 512; ++w) {
    for (int k = 0; k < 8; ++k) {
      if (w & (1u << kBitOfStep[k])) {
        t[w] = (kStepDy[k] * kTracePitch + kStepDx[k]) * 16 + (8 - kBitOfStep[k]);
        break;
      }
    }
  }
  return t;
}();

// No entry of kWindowStep (their window bits are 0 to 8).
constexpr int32_t kNoChainStep = INT32_MIN;

}  // namespace

int32_t LTraceBitmap::WalkOnChainPlane(int32_t i, std::vector<LTraceChainPoint> &out, double top) {
  int32_t *const lv = levels;
  uint8_t *const plane = reinterpret_cast<uint8_t *>(work.cells.data());
  const int32_t base = chainPlaneBase;
  // A walk takes each listed pixel at most once: the steps fit in the list's size.
  if (chainSteps.size() < work.list.size()) chainSteps.resize(work.list.size());
  int32_t *const steps = chainSteps.data();
  size_t n = 0;
  // The plane is read, not written, during the walk (a load over a bit just cleared would wait
  // for the store), so it still shows this walk's pixels. No pixel of the plane has more than two
  // neighbours on the skeleton: beside the pixel stepped from (masked out of the window), the
  // only one of them a step can meet is the first, when the walk closes a loop.
  int32_t *const lq = lv + base;
  int32_t q = i - base;
  const int32_t start = q;
  const int32_t walked = chainWalksClear ? 0 : kClassWalked;
  unsigned from = 0;
  // The step taken last (its table entry; none yet) and its element offset. Where the window
  // asks for the same step again, the next element is known before the window is read: the
  // walk goes on by the offset held in a register and reads the windows of a straight stretch
  // (a line drawn down or across the picture) ahead of its tests, instead of waiting for each
  // window's table entry before the next load. The steps are the table's, as before.
  int32_t step = kNoChainStep, offset = 0;
  for (;;) {
    assert(lq[q] == kClassEnd || lq[q] == kClassChain);
    lq[q] = walked;
    steps[n++] = q;
    const unsigned w = WindowBits(plane, q) & ~from;
    const int32_t next = kWindowStep[w];
    if (next == step && q + offset != start) {
      q += offset;
      continue;
    }
    step = next;
    if (step == 0) break;
    if (q + (step >> 4) == start) {
      step = kWindowStep[w & ~(1u << (8 - (step & 15)))];
      if (step == 0) break;
    }
    offset = step >> 4;
    q += offset;
    from = 1u << (step & 15);
  }
  for (size_t s = 0; s < n; ++s) {
    const int32_t b = steps[s];
    plane[b >> 3] = static_cast<uint8_t>(plane[b >> 3] & ~(1u << (b & 7)));
    steps[s] = b + base;
  }
  const size_t at = out.size();
  out.resize(at + n);
  LTraceChainPoint *const p = out.data() + at;
  for (size_t s = 0; s < n; ++s)
    p[s] = LTraceChainPoint{static_cast<double>(TraceColumnOf(steps[s])),
                            top - TraceRowOf(steps[s]), 0};
  return q + base;
}

void LTraceBitmap::SampleChainOnPath(const int32_t *path, const bool *end, int n, bool skipStart,
                                     int &x, int &y, int &x1, int &y1, int &x2, int &y2, int &steps,
                                     int &length) const {
  // The walks of SampleChain on the path: at most 3 pixels skipped and 16 steps, then one onto
  // an end.
  int f = 5, g = 5;
  auto chainNext = [&](int k) { return k + 1 < n && !end[k + 1]; };
  auto endNext = [&](int k) { return k + 1 < n && end[k + 1]; };
  for (int pass = 0; pass < 2; ++pass) {
    int k = 0;
    if (skipStart)
      for (int i = 0; i < 3 && chainNext(k); ++i) ++k;
    x = TraceColumnOf(path[k]), y = TraceRowOf(path[k]);
    auto segment = [&](int count) {
      int taken = 0;
      while (taken < count) {
        if (chainNext(k)) {
          ++k, ++taken;
        } else {
          if (endNext(k)) ++k, ++taken;
          break;
        }
      }
      return taken;
    };
    int s = segment(f);
    x1 = TraceColumnOf(path[k]), y1 = TraceRowOf(path[k]);
    // The start is marked walked: it is no end here.
    if (k == 0 || !end[k]) s += segment(g);
    x2 = TraceColumnOf(path[k]), y2 = TraceRowOf(path[k]);
    steps = s;
    if (steps <= 16) {
      while (steps < 16 && chainNext(k)) ++k, ++steps;
      if (steps < 16 && endNext(k)) ++k, ++steps;
    }
    length = steps;
    if (steps > 0 && steps < 16 && ChainNeighbourCount(path[k], kClassJunction) > 0) length = 16;
    if (pass == 0 && length >= 3 && length < f + g) {
      f = length;
      g = 0;
      continue;
    }
    break;
  }
}

const LTraceBitmap::ChainPath &LTraceBitmap::ChainPathOfEnd(int a) {
  ChainPath &p = chainPaths[a];
  if (p.count == 0)
    p.count =
        ChainPlanePath(ends[a].y * kTracePitch + ends[a].x, kChainSamplePath, p.pixels, p.end);
  return p;
}

bool LTraceBitmap::ChainPathUsable(int32_t start) const {
  return chainPlanePairing && !chainWalkLeftMarks && levels[start] == kClassEnd;
}

int LTraceBitmap::ChainPlanePath(int32_t start, int max, int32_t *path, bool *end) const {
  const uint8_t *const plane = reinterpret_cast<const uint8_t *>(work.cells.data());
  const int32_t base = chainPlaneBase;
  int32_t q = start - base;
  unsigned from = 0;
  path[0] = start, end[0] = true;
  int n = 1;
  // A step the window asks for again goes on by the offset in hand, as the walks' do.
  int32_t step = kNoChainStep, offset = 0;
  while (n < max) {
    const unsigned w = WindowBits(plane, q) & ~from;
    const int32_t next = kWindowStep[w];
    if (next != step || q + offset == start - base) {
      step = next;
      if (step == 0) break;
      if (q + (step >> 4) == start - base) {
        step = kWindowStep[w & ~(1u << (8 - (step & 15)))];
        if (step == 0) break;
      }
      offset = step >> 4;
      from = 1u << (step & 15);
    }
    q += offset;
    path[n] = q + base;
    end[n] = levels[q + base] == kClassEnd;
    if (end[n++]) break;
  }
  return n;
}

// TraceListedClosedLoops after the walks of the paths, when every end is walked: the chain
// pixels left are those of the walk plane.
int LTraceBitmap::TraceClosedLoopsOnChainPlane(LCvtCtx &) {
  const uint8_t *const plane = reinterpret_cast<const uint8_t *>(work.cells.data());
  const int32_t base = chainPlaneBase;
  int paths = 0;
  std::vector<LTraceChainPoint> &out = work.points;
  const double top = height - 1;
  for (const int32_t i : work.list) {
    const int32_t q = i - base;
    if (!((plane[q >> 3] >> (q & 7)) & 1)) continue;
    const size_t first = out.size();
    const int32_t c = WalkOnChainPlane(i, out, top);
    const int dx = TraceColumnOf(c) - TraceColumnOf(i), dy = TraceRowOf(c) - TraceRowOf(i);
    if (out.size() - first >= 3 && std::abs(dx) <= 1 && std::abs(dy) <= 1)
      out.push_back(
          LTraceChainPoint{static_cast<double>(TraceColumnOf(i)), top - TraceRowOf(i), 0});
    out.back().blank = 1;
    ++paths;
  }
  return paths;
}

// Skeleton rows times image width from which the classes are counted on bit planes.
constexpr size_t kSkeletonPlaneElements = size_t{1} << 20;

uint8_t *LTraceBitmap::ClearChainPlanes(int count) {
  const std::vector<int32_t> &list = work.list;
  const int32_t y0 = TraceRowOf(list.front()), y1 = TraceRowOf(list.back());
  constexpr size_t kRowWords = kTracePitch / 64;
  // The planes cover the listed rows and one more on either side; a spare word after each for
  // the loads of the last row's windows.
  const size_t planeWords = static_cast<size_t>(y1 - y0 + 3) * kRowWords + 1;
  thinnedPlane = ThinnedPlane{};  // its plane in work.cells is overwritten here
  work.cellsZero = 0;
  chainPlaneWords = 0;
  if (work.cells.size() < count * planeWords) work.cells.resize(count * planeWords);
  // Only the words of the image's columns are cleared (and read): a window's load reaches at
  // most four bytes past the border column's.
  const size_t usedWords = std::min<size_t>(kRowWords, static_cast<size_t>(width + 32) / 64 + 1);
  for (int k = 0; k < count; ++k) {
    uint64_t *plane = work.cells.data() + k * planeWords;
    if (usedWords == kRowWords) {
      std::fill_n(plane, planeWords, 0);
    } else {
      for (size_t w = 0; w + 1 < planeWords; w += kRowWords) std::fill_n(plane + w, usedWords, 0);
      plane[planeWords - 1] = 0;
    }
  }
  chainPlaneBase = (y0 - 1) * kTracePitch;
  chainPlaneBytes = planeWords * sizeof(uint64_t);
  return reinterpret_cast<uint8_t *>(work.cells.data());
}

// The classes over bit planes of the skeleton and its junctions instead of the neighbours' levels:
// the same counts, read from far less memory. One sweep down the rows does it all, each row's
// step a row behind the one before it (a row's counts need the skeleton of the row below, its
// ends the junctions of the row below), so that the levels a row takes its class in are still
// cached from the first step. That step, given inkOnly, also drops the listed pixels whose levels
// are not ink and sets those to 0. The skeleton's plane is left as the walk plane. False when
// aborted.
constexpr size_t kClassifyAhead = 64;

bool LTraceBitmap::ClassifyListedSkeleton(LCvtCtx &ctx, bool inkOnly) {
  std::vector<int32_t> &list = work.list;
  uint8_t *skeleton = ClearChainPlanes(2);
  uint8_t *junctions = skeleton + chainPlaneBytes;
  const int32_t base = chainPlaneBase;
  const size_t listed = list.size();
  if (chainClassOf.size() < listed) chainClassOf.resize(listed);
  uint8_t *const classOf = chainClassOf.data();
  const int32_t y0 = TraceRowOf(list.front()), y1 = TraceRowOf(list.back());
  size_t read = 0, kept = 0, counted = 0, classified = 0;
  for (int32_t row = y0; row <= y1 + 2; ++row) {
    for (; read < listed && TraceRowOf(list[read]) <= row; ++read) {
      if (read % 4096 == 0 && ctx.abortFlag) return false;
      // The levels of the pixels ahead are fetched early: each row's step is short, and the
      // steps after it leave few of its loads under way at a time.
      if (read + kClassifyAhead < listed)
        __builtin_prefetch(levels + list[read + kClassifyAhead], 1);
      const int32_t i = list[read];
      if (inkOnly && levels[i] < kTraceInkLevel) {
        levels[i] = 0;
        continue;
      }
      list[kept++] = i;
      const int32_t q = i - base;
      skeleton[q >> 3] = static_cast<uint8_t>(skeleton[q >> 3] | (1u << (q & 7)));
    }
    for (; counted < kept && TraceRowOf(list[counted]) < row; ++counted) {
      const int32_t q = list[counted] - base;
      const uint8_t c = kWindowClass[WindowBits(skeleton, q)];
      classOf[counted] = c;
      if (c == kClassJunction)
        junctions[q >> 3] = static_cast<uint8_t>(junctions[q >> 3] | (1u << (q & 7)));
    }
    // The skeleton's bits of this row's junctions go now: the counts of the rows next to it are
    // made.
    for (; classified < counted && TraceRowOf(list[classified]) < row - 1; ++classified) {
      const int32_t i = list[classified], q = i - base;
      int32_t c = classOf[classified];
      if (c == kClassJunction) {
        skeleton[q >> 3] = static_cast<uint8_t>(skeleton[q >> 3] & ~(1u << (q & 7)));
        chainJunctions.push_back(i);
      } else {
        const bool atJunction = WindowBits(junctions, q) != 0;
        if (atJunction) c = kClassEnd;
        if (c == kClassEnd)
          chainEnds.push_back(static_cast<int32_t>(classified) |
                              (atJunction ? kChainEndAtJunction : 0));
      }
      levels[i] = c;
    }
  }
  list.resize(kept);
  chainPlaneKept = true;
  return true;
}

// The classes of the listed skeleton from the thinning's plane (exactly the listed inner ink, as
// the thinning or the gap filling after it handed it on): each pixel's neighbours on the
// skeleton are counted on the plane, where the other roads count them on the levels (only the
// listed elements hold anything but 0 there, and the listed ones off the plane are the
// thinning's deletions, at 0), so the levels are written here, never read. The plane, less the
// junctions, is the walk plane. False when aborted.
bool LTraceBitmap::ClassifyOnHandedPlane(LCvtCtx &ctx, const ThinnedPlane &handed) {
  std::vector<int32_t> &list = work.list;
  uint8_t *const plane = reinterpret_cast<uint8_t *>(work.cells.data());
  // Bit q of the cells is element base + q: the thinning's plane starts a spare word in.
  const int32_t base = handed.base - 64 * static_cast<int32_t>(handed.inkAt);
  thinnedPlane = ThinnedPlane{};
  chainPlaneBase = base;
  chainPlaneBytes = handed.innerAt * sizeof(uint64_t);
  chainPlaneWords = handed.innerAt;
  auto onPlane = [&](int32_t i) { return (plane[(i - base) >> 3] >> ((i - base) & 7)) & 1; };
  // The listed pixels on the plane keep their places, each with its class from its window (the
  // plane is not written here, so every window is the thinning's and the gap filling's).
  if (chainClassOf.size() < list.size()) chainClassOf.resize(list.size());
  uint8_t *const classOf = chainClassOf.data();
  size_t kept = 0;
  for (size_t n = 0; n < list.size(); ++n) {
    if (n % 4096 == 0 && ctx.abortFlag) return false;
    const int32_t i = list[n];
#ifndef NDEBUG
    // The plane shows what the levels' skeleton classes would: the ink listed, nothing else.
    for (const int32_t d : kChainStepOffset)
      assert(onPlane(i + d) ? levels[i + d] >= kTraceInkLevel
                            : (levels[i + d] & (kClassJunction | kClassEnd | kClassChain)) == 0);
    assert(onPlane(i) ? levels[i] >= kTraceInkLevel : levels[i] == 0);
#endif
    if (!onPlane(i)) continue;
    const uint8_t c = kWindowClass[WindowBits(plane, i - base)];
    list[kept] = i;
    classOf[kept++] = c;
    if (c == kClassJunction) chainJunctions.push_back(i);
  }
  list.resize(kept);
  if (ctx.abortFlag) return false;
  // The pixels next to a junction, found from the junctions (far fewer than the pixels), are
  // ends. The junctions come in list order, so the first listed pixel at or after a junction's
  // neighbours in each of the three rows only moves on: a cursor a row finds them, galloping
  // from where it stood. (The junction itself is among them, and keeps its class.)
  constexpr uint8_t kEndAtJunction = kClassEnd | kClassMarked;
  const int32_t *const listed = list.data();
  size_t cursor[3] = {0, 0, 0};
  for (const int32_t j : chainJunctions) {
    for (int r = 0; r < 3; ++r) {
      const int32_t left = j + (r - 1) * kTracePitch - 1;
      size_t k = GallopTo(listed, cursor[r], kept, left);
      cursor[r] = k;
      for (; k < kept && listed[k] <= left + 2; ++k) {
        uint8_t &c = classOf[k];
        if (c == kClassChain || c == kClassEnd) c = kEndAtJunction;
      }
    }
  }
  for (size_t n = 0; n < kept; ++n) {
    const int32_t i = list[n];
    const uint8_t c = classOf[n];
    if (c == kClassJunction) {
      levels[i] = kClassJunction;
      plane[(i - base) >> 3] =
          static_cast<uint8_t>(plane[(i - base) >> 3] & ~(1u << ((i - base) & 7)));
    } else if (c == kEndAtJunction) {
      levels[i] = kClassEnd;
      chainEnds.push_back(static_cast<int32_t>(n) | kChainEndAtJunction);
    } else {
      levels[i] = c;
      if (c == kClassEnd) chainEnds.push_back(static_cast<int32_t>(n));
    }
  }
  chainPlaneKept = kept > 0;
  return true;
}

void LTraceBitmap::CollectSkeleton() {
  work.list.clear();
  for (int y = 1; y < height - 1; ++y) {
    const int32_t *row = levels + y * kTracePitch;
    for (int x = 1; x < width - 1; ++x)
      if (row[x] > kClassBackground) work.list.push_back(y * kTracePitch + x);
  }
}

// Every class but the background's lies on the skeleton, which the first sweep lists in raster
// order; the later sweeps (and the chain steps after them) visit only the listed pixels, in the
// order a sweep over the picture would.
void LTraceBitmap::ClassifyChainPixels(LCvtCtx &ctx, const int32_t *distanceMap, double factor) {
  distMap = distanceMap;
  chainPlaneKept = false;
  chainEnds.clear();
  chainJunctions.clear();
  chainPlaneWords = 0;
  const bool fromList = listed == Listed::kInk;
  listed = Listed::kNone;
  // The thinning's plane, as it or the gap filling after it left it: exactly the listed inner ink,
  // with rows to spare around it. The walk plane is that plane less the junctions.
  const ThinnedPlane handed = thinnedPlane;
  const bool planeHanded = fromList && handed.kept && handed.listData == work.list.data() &&
                           handed.listSize == work.list.size();
  // The background's class matters only to the stage images that show the classes; no step
  // reads it (their masks leave it out). Left 0, it need not be written over the paper.
  bool showClasses = false;
  for (int stage = 17; stage <= 21 && !showClasses; ++stage)
    showClasses = ctx.WantsStageImage(stage);
  // The bit planes pay where the skeleton's rows of levels overflow the caches; on smaller
  // images the levels are read where they lie.
  auto onPlanes = [&] {
    const size_t spanned =
        work.list.empty()
            ? 0
            : static_cast<size_t>(TraceRowOf(work.list.back()) - TraceRowOf(work.list.front()) + 1);
    return spanned * static_cast<size_t>(width) >= kSkeletonPlaneElements;
  };
  bool classified = false;
  if (fromList && !showClasses && onPlanes()) {
    if (!ClassifyListedSkeleton(ctx, true)) return;
    classified = true;
  } else if (planeHanded && !showClasses) {
    if (!ClassifyOnHandedPlane(ctx, handed)) return;
    classified = true;
  } else if (fromList && !showClasses) {
    size_t kept = 0;
    for (size_t n = 0; n < work.list.size(); ++n) {
      if (n % 4096 == 0 && ctx.abortFlag) return;
      const int32_t i = work.list[n];
      if (levels[i] < kTraceInkLevel) {
        levels[i] = 0;
      } else {
        levels[i] = kClassChain;
        work.list[kept++] = i;
      }
    }
    work.list.resize(kept);
  } else {
    work.list.clear();
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return;
      int32_t *row = levels + y * kTracePitch;
      for (int x = 1; x < width - 1; ++x) {
        if (row[x] < kTraceInkLevel) {
          row[x] = kClassBackground;
        } else {
          row[x] = kClassChain;
          work.list.push_back(y * kTracePitch + x);
        }
      }
    }
    SetLevelsBorder(0);
  }
  if (!classified && onPlanes()) {
    if (!ClassifyListedSkeleton(ctx, false)) return;
  } else if (!classified) {
    const int skeleton = kClassJunction | kClassEnd | kClassChain;
    for (const int32_t i : work.list) {
      const int e = ChainNeighbourCount(i, skeleton);
      levels[i] = e <= 1 ? kClassEnd : (e == 2 ? kClassChain : kClassJunction);
      if (e > 2) chainJunctions.push_back(i);
    }
    if (ctx.abortFlag) return;
    // The pixels next to a junction, found from the junctions (far fewer than the pixels), are
    // ends; marked for the sweep below.
    constexpr int32_t kEndAtJunction = kClassEnd | kClassMarked;
    for (const int32_t j : chainJunctions) {
      for (const int32_t d : kChainStepOffset) {
        int32_t &c = levels[j + d];
        if (c == kClassChain || c == kClassEnd) c = kEndAtJunction;
      }
    }
    uint8_t *const plane = work.list.empty() ? nullptr : ClearChainPlanes(1);
    for (size_t n = 0; n < work.list.size(); ++n) {
      const int32_t i = work.list[n];
      int32_t &c = levels[i];
      if (c == kClassJunction) continue;
      if (c == kEndAtJunction) {
        c = kClassEnd;
        chainEnds.push_back(static_cast<int32_t>(n) | kChainEndAtJunction);
      } else if (c == kClassEnd) {
        chainEnds.push_back(static_cast<int32_t>(n));
      }
      const int32_t q = i - chainPlaneBase;
      plane[q >> 3] = static_cast<uint8_t>(plane[q >> 3] | (1u << (q & 7)));
    }
    chainPlaneKept = plane != nullptr;
  }
  if (ctx.abortFlag) return;
  chainWalkLeftMarks = false;
  DeliverTraceImage(ctx, 17, *this, true, true);
  if (ctx.abortFlag || !distMap) return;
  bool walked = false;
  const int walkMask = kClassEnd | kClassChain | kClassMarked;
  for (size_t n = 0; n < work.list.size(); ++n) {
    if (n % 4096 == 0 && ctx.abortFlag) return;
    const int x = TraceColumnOf(work.list[n]), y = TraceRowOf(work.list[n]);
    if (Level(x, y) != kClassEnd || CountNeighbourClass(kClassJunction, x, y) == 0) continue;
    int l = distMap[y * kTracePitch + x];
    if (l > 0 && factor != 0) l = static_cast<int>(factor * l + 0.5);
    if (l <= 0) continue;
    walked = true;
    int cx = x, cy = y;
    for (;;) {
      Level(cx, cy) = kClassWalked;
      int nx = cx, ny = cy;
      if (!StepToNeighbour(walkMask, nx, ny)) break;
      cx = nx, cy = ny;
      if (std::abs(nx - x) >= l || std::abs(ny - y) >= l) break;
    }
    int32_t &e = Level(cx, cy);
    if (e == kClassChain) {
      e = kClassMarked;
    } else if (e == kClassEnd || e == kClassMarked) {
    } else {
      const int walkedNeighbours = CountNeighbourClass(kClassWalked, cx, cy);
      if (walkedNeighbours == 0) {
        if (CountClassRuns(kClassJunction, cx, cy) <= 1) e = kClassMarked;
      } else if (walkedNeighbours == 1 && (cx != x || cy != y) &&
                 CountNeighbourClass(kClassJunction, cx, cy) == 0) {
        e = kClassMarked;
      }
    }
  }
  if (walked) {
    chainPlaneKept = false;
    for (const int32_t i : work.list) {
      if (levels[i] == kClassWalked)
        levels[i] = kClassJunction;
      else if (levels[i] == kClassMarked)
        levels[i] = kClassEnd;
    }
  }
  DeliverTraceImage(ctx, 18, *this, true, true);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define VZ_CHAIN_POINTS_WIDE 1
static_assert(sizeof(LPicPoint) == 128 && std::is_trivially_copyable_v<LPicPoint> &&
                  offsetof(LPicPoint, x) == 0 && offsetof(LPicPoint, y) == 8 &&
                  offsetof(LPicPoint, blank) < 64,
              "a picture point is two 64-byte halves, its position and blankness in the first");

// The loop of WriteChainPoints with AVX-512: each point is the model's two halves with its
// position and blankness put into the first, two stores where the plain copy of a point takes
// eight.
// Placed, each position is (x + x0) kx and (y + y0) ky, the two sums and products of the plain
// placement.
template <bool kPlaced>
__attribute__((target("avx512f,avx512bw"))) void WriteChainPointsAvx512(
    const LTraceChainPoint *c, size_t n, LPicPoint *out, const LPicPoint &model,
    const LTraceBitmap::ChainPlacement &at) {
  const auto *bytes = reinterpret_cast<const char *>(&model);
  const __m512i first = _mm512_loadu_si512(bytes), second = _mm512_loadu_si512(bytes + 64);
  const __mmask64 blankByte = __mmask64{1} << offsetof(LPicPoint, blank);
  const __m128d offset = _mm_setr_pd(at.x0, at.y0), scale = _mm_setr_pd(at.kx, at.ky);
  for (size_t k = 0; k < n; ++k) {
    __m128d xy = _mm_loadu_pd(&c[k].x);
    if constexpr (kPlaced) xy = _mm_mul_pd(_mm_add_pd(xy, offset), scale);
    __m512i head = _mm512_inserti32x4(first, _mm_castpd_si128(xy), 0);
    head = _mm512_mask_set1_epi8(head, blankByte, static_cast<char>(c[k].blank));
    char *to = reinterpret_cast<char *>(out + k);
    _mm512_storeu_si512(to, head);
    _mm512_storeu_si512(to + 64, second);
  }
}

bool ChainPointsWide() {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }();
  return wide;
}
#endif

// The picture points of chain points: every one white at z 0, only blankness differing; placed
// as at says when at.on.
void WriteChainPoints(const LTraceChainPoint *c, size_t n, LPicPoint *out,
                      const LTraceBitmap::ChainPlacement &at) {
  LPicPoint p;
  p.Set(0, 0, 0, LPicColor{255, 255, 255, 0}, 0, 0, 0);
#ifdef VZ_CHAIN_POINTS_WIDE
  if (ChainPointsWide()) {
    if (at.on)
      WriteChainPointsAvx512<true>(c, n, out, p, at);
    else
      WriteChainPointsAvx512<false>(c, n, out, p, at);
    return;
  }
#endif
  for (size_t k = 0; k < n; ++k) {
    p.x = c[k].x, p.y = c[k].y;
    if (at.on) {
      p.x = (p.x + at.x0) * at.kx;
      p.y = (p.y + at.y0) * at.ky;
    }
    p.blank = static_cast<uint8_t>(c[k].blank);
    out[k] = p;
  }
}

}  // namespace

void LTraceBitmap::AppendChainPoints(LPic &pic, bool fresh) const {
  const size_t n = work.points.size();
  if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return;
  if (fresh) {
    // A new picture is sized as appending would size it, and the points are written in place.
    if (!pic.SetSize(static_cast<int>(n), kPicGrowBy)) return;
    WriteChainPoints(work.points.data(), n, pic.pointData, chainPlacement);
    return;
  }
  std::vector<LPicPoint> out(n);
  WriteChainPoints(work.points.data(), n, out.data(), ChainPlacement{});
  pic.AppendPoints(out.data(), static_cast<int>(n));
}

int LTraceBitmap::TraceOpenChains(LCvtCtx &ctx, LPic &pic) {
  CollectSkeleton();
  work.points.clear();
  const int paths = TraceListedOpenChains(ctx);
  AppendChainPoints(pic, false);
  return paths;
}

int LTraceBitmap::TraceClosedLoops(LCvtCtx &ctx, LPic &pic) {
  CollectSkeleton();
  work.points.clear();
  const int paths = TraceListedClosedLoops(ctx);
  AppendChainPoints(pic, false);
  return paths;
}

int LTraceBitmap::TraceListedOpenChains(LCvtCtx &) {
  int32_t *const lv = levels;
  int paths = 0;
  std::vector<LTraceChainPoint> &out = work.points;
  const double top = height - 1;
  auto add = [&](int32_t i) {
    out.push_back(LTraceChainPoint{static_cast<double>(TraceColumnOf(i)), top - TraceRowOf(i), 0});
  };
  for (const int32_t i : work.list) {
    if (lv[i] != kClassEnd) continue;
    lv[i] = kClassMarked;
    add(i);
    int n = 1;
    int32_t c = i;
    while (ChainStepIn(lv, kClassChain, c)) {
      lv[c] = kClassWalked;
      add(c);
      ++n;
    }
    if (ChainStepIn(lv, kClassEnd, c)) {
      lv[c] = kClassMarked;
      add(c);
      ++n;
    }
    if (n == 1) add(i);
    out.back().blank = 1;
    ++paths;
  }
  return paths;
}

int LTraceBitmap::TraceListedClosedLoops(LCvtCtx &) {
  int32_t *const lv = levels;
  int paths = 0;
  std::vector<LTraceChainPoint> &out = work.points;
  const double top = height - 1;
  auto add = [&](int32_t i) {
    out.push_back(LTraceChainPoint{static_cast<double>(TraceColumnOf(i)), top - TraceRowOf(i), 0});
  };
  for (const int32_t i : work.list) {
    if (lv[i] != kClassChain) continue;
    int32_t c = i;
    int n = 0;
    do {
      lv[c] = kClassWalked;
      add(c);
      ++n;
    } while (ChainStepIn(lv, kClassChain, c));
    const int dx = TraceColumnOf(c) - TraceColumnOf(i), dy = TraceRowOf(c) - TraceRowOf(i);
    if (n >= 3 && std::abs(dx) <= 1 && std::abs(dy) <= 1) add(i);
    out.back().blank = 1;
    ++paths;
  }
  return paths;
}
