// Speck removal, hole filling and gap closing on the ink image.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

namespace {

// Joins the runs (in row order, left to right within a row) that touch in neighbouring rows,
// diagonally too when d is 1, into regions: parent[] then holds every run's root and size[]
// the pixel count of each root's region. A region's root is its first run: every link puts the
// later root under the earlier one, so a run's parent never comes after it, and the roots do not
// depend on the order of the links.
void JoinRuns(const std::vector<LTraceRun> &runs, std::vector<int32_t> &parent,
              std::vector<int64_t> &size, int d) {
  const size_t count = runs.size();
  parent.resize(count);
  int32_t *const up = parent.data();
  const LTraceRun *const run = runs.data();
  auto root = [up](int32_t a) {
    // Mostly the parent is the root already (the halving below would only write it again).
    const int32_t parent = up[a];
    if (up[parent] == parent) return parent;
    while (up[a] != a) {
      up[a] = up[up[a]];
      a = up[a];
    }
    return a;
  };
  size_t aboveBegin = 0, aboveEnd = 0, begin = 0;
  while (begin < count) {
    const int y = run[begin].y;
    size_t end = begin;
    while (end < count && run[end].y == y) ++end;
    if (aboveEnd == aboveBegin || run[aboveBegin].y != y - 1) aboveBegin = aboveEnd = begin;
    size_t p = aboveBegin;
    for (size_t r = begin; r < end; ++r) {
      // r's own root, kept here while its links are made.
      int32_t own = static_cast<int32_t>(r);
      up[r] = own;
      const int x0 = run[r].x0, x1 = run[r].x1 + d;
      while (p < aboveEnd && run[p].x1 + d < x0) ++p;
      for (size_t q = p; q < aboveEnd && run[q].x0 <= x1; ++q) {
        const int32_t a = root(static_cast<int32_t>(q));
        if (a == own) continue;
        if (a < own) {
          up[own] = a;
          own = a;
        } else {
          up[a] = own;
        }
      }
    }
    aboveBegin = begin;
    aboveEnd = end;
    begin = end;
  }
  size.assign(count, 0);
  int64_t *const pixels = size.data();
  // In order: a run's parent comes before it and points at its root already.
  for (size_t r = 0; r < count; ++r) {
    up[r] = up[up[r]];
    pixels[up[r]] += run[r].x1 - run[r].x0 + 1;
  }
}

}  // namespace

// The connected regions of inner ink (or background) pixels, 8- or 4-connected, are found as
// runs joined row by row; every region of at most n pixels is written with `small`, every other
// inner pixel becomes 255 for ink and 0 for background, and the border 0. This is what filling
// each region in turn and testing its size gives, without visiting the large regions (the page
// around line art) pixel by pixel.
bool LTraceBitmap::ReplaceSmallRegions(LCvtCtx &ctx, int n, bool ink, bool diagonal, int small,
                                       int *count, int *total) {
  *count = *total = 0;
  const bool listedRuns = ink && listed == Listed::kInkRuns;
  // The runs are read from the levels below: those of a run state are written first.
  if (!listedRuns) WriteListedLevels();
  levelsUnwritten = LevelsUnwritten();
  listed = Listed::kNone;
  std::vector<LTraceRun> &runs = work.runs;
  if (listedRuns) {
    // The runs are listed, and the inner pixels hold 255 and 0 already (or are left unwritten,
    // and stay so: then the border is 0 too).
    ReplaceSmallRuns(n, diagonal, small, count, total, levelsUnwritten);
    return true;
  }
  runs.clear();
  const int last = width - 2;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return false;
    int32_t *row = levels + y * kTracePitch;
    // The runs are read while every pixel becomes 255 (ink) or 0, written only when it changes:
    // after the threshold most of the image already holds it.
    const int32_t other = ink ? 0 : 255, own = ink ? 255 : 0;
    for (int x = 1; x <= last;) {
      if ((row[x] >= kTraceInkLevel) != ink) {
        if (row[x] != other) row[x] = other;
        ++x;
        continue;
      }
      const int x0 = x;
      for (; x <= last && (row[x] >= kTraceInkLevel) == ink; ++x)
        if (row[x] != own) row[x] = own;
      runs.push_back(LTraceRun{y, x0, x - 1});
    }
  }
  ReplaceSmallRuns(n, diagonal, small, count, total);
  return true;
}

void LTraceBitmap::ReplaceSmallRuns(int n, bool diagonal, int small, int *count, int *total,
                                    bool borderZero) {
  const std::vector<LTraceRun> &runs = work.runs;
  std::vector<int32_t> &parent = work.parent;
  std::vector<int64_t> &size = work.size;
  JoinRuns(runs, parent, size, diagonal ? 1 : 0);
  const int32_t *const root = parent.data();
  const int64_t *const pixels = size.data();
  for (size_t r = 0; r < runs.size(); ++r) {
    if (root[r] == static_cast<int32_t>(r) && pixels[r] <= n) {
      ++*count;
      *total += static_cast<int>(pixels[r]);
    }
  }
  // Unwritten levels stay so: the listed state the runs make tells them.
  const bool write = !levelsUnwritten;
  for (size_t r = 0; r < runs.size() && write; ++r) {
    if (pixels[root[r]] > n) continue;
    const LTraceRun run = runs[r];
    std::fill(levels + run.y * kTracePitch + run.x0, levels + run.y * kTracePitch + run.x1 + 1,
              small);
  }
  if (!borderZero) SetLevelsBorder(0);
  listed = small == 0 ? Listed::kKeptRuns : Listed::kGaps;
  listedLimit = n;
}

void LTraceBitmap::RemoveSpecks(LCvtCtx &ctx, int n, int *count, int *total) {
  (void)ReplaceSmallRegions(ctx, n, true, true, 0, count, total);
}

void LTraceBitmap::FillHoles(LCvtCtx &ctx, int n, int *count, int *total) {
  (void)ReplaceSmallRegions(ctx, n, false, false, 255, count, total);
}

void LTraceBitmap::FillHolesAfterSpecks(LCvtCtx &ctx, int specks, int n, int *count, int *total) {
  *count = *total = 0;
  levelsUnwritten = LevelsUnwritten();
  listed = Listed::kNone;
  // After the speck step the inner pixels are 255 on the ink runs it kept and 0 elsewhere: the
  // background's runs are the gaps between the kept runs, found without reading the image.
  std::vector<LTraceRun> &gaps = work.gaps;
  gaps.clear();
  const std::vector<LTraceRun> &runs = work.runs;
  const int last = width - 2;
  size_t r = 0;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return;
    int from = 1;
    for (; r < runs.size() && runs[r].y == y; ++r) {
      if (work.size[work.parent[r]] <= specks) continue;  // removed: background now
      if (runs[r].x0 > from) gaps.push_back(LTraceRun{y, from, runs[r].x0 - 1});
      from = runs[r].x1 + 1;
    }
    if (from <= last) gaps.push_back(LTraceRun{y, from, last});
  }
  work.runs.swap(gaps);
  // The speck step left the border 0, and the gaps' runs are inner.
  ReplaceSmallRuns(n, false, 255, count, total, true);
}

namespace {

// The gap filling after a thinning works on a plane of the inner ink, one bit a pixel: plane row
// r is image row base / kTracePitch + r, at the image's columns, kGapRowWords words a row, with a
// readable word before the first and after the last. Beside it: per word of a row the inner
// columns, and per row one bit a word that may hold ink (rows 0 and rows - 1 hold none).
constexpr int kGapRowWords = kTracePitch / 64;

struct GapPlane {
  const uint64_t *ink;
  const uint64_t *innerColumns;
  const uint32_t *inkRows;
  int32_t base;
  int rows;
  int height;
};

// Makes the plane in cells from the listed inner ink (levels from the ink level on), word by
// word as the list is in raster order; false when aborted.
bool BuildGapPlane(LCvtCtx &ctx, std::vector<uint64_t> &cells, const std::vector<int32_t> &list,
                   const int32_t *levels, int width, int height, int32_t base, int rows) {
  const size_t planeWords = static_cast<size_t>(rows) * kGapRowWords + 2;
  const size_t recordWords = (static_cast<size_t>(rows) + 1) / 2;
  if (cells.size() < planeWords + kGapRowWords + recordWords)
    cells.resize(planeWords + kGapRowWords + recordWords);
  uint64_t *ink = cells.data() + 1;
  uint64_t *innerColumns = cells.data() + planeWords;
  auto *inkRows = reinterpret_cast<uint32_t *>(innerColumns + kGapRowWords);
  std::fill_n(cells.data(), planeWords, 0);
  std::fill_n(inkRows, rows, 0u);
  InnerColumnWords(innerColumns, width);
  // The word being gathered and its index in the plane (-1: none yet).
  int64_t at = -1;
  uint64_t word = 0;
  auto flush = [&] {
    if (at < 0 || !word) return;
    ink[at] = word;
    const auto index = static_cast<uint64_t>(at);  // not negative here
    inkRows[index / kGapRowWords] |= 1u << (index % kGapRowWords);
  };
  for (size_t n = 0; n < list.size(); ++n) {
    if (n % 4096 == 0 && ctx.abortFlag) return false;
    const int32_t i = list[n];
    const int y = TraceRowOf(i);
    if (levels[i] < kTraceInkLevel || y < 1 || y > height - 2) continue;
    const int32_t b = i - base;
    if (b / 64 != at) {
      flush();
      at = b / 64;
      word = 0;
    }
    word |= uint64_t{1} << (b % 64);
  }
  flush();
  // Only the inner columns count: the border's elements may be listed.
  for (int r = 0; r < rows; ++r)
    for (uint32_t m = inkRows[r]; m; m &= m - 1) {
      const int j = std::countr_zero(m);
      ink[r * kGapRowWords + j] &= innerColumns[j];
    }
  return true;
}

// The pixels of a word with two or more of the marked pixels around it (at(dr, dc): the word dr
// rows below and dc words right; bit k is column 64 j + k, its west neighbour bit k - 1).
template <typename At>
inline uint64_t TwoAround(At at) {
  auto west = [&](int dr) { return (at(dr, 0) << 1) | (at(dr, -1) >> 63); };
  auto east = [&](int dr) { return (at(dr, 0) >> 1) | (at(dr, 1) << 63); };
  const uint64_t around[8] = {at(-1, 0), east(-1), east(0), east(1),
                              at(1, 0),  west(1),  west(0), west(-1)};
  uint64_t one = 0, two = 0;
  for (const uint64_t w : around) {
    two |= one & w;
    one |= w;
  }
  return two;
}

// Tries, in raster order, every inner background pixel beside two ends or more of the ink (a
// pixel with at most one ink neighbour) and sets those settable says. Each row of ends is made
// once, in a ring of the three rows around the row tried.
template <typename Settable>
int SetBesideEnds(LCvtCtx &ctx, const GapPlane &p, int32_t *levels, Settable settable,
                  std::vector<int32_t> &added, bool *aborted) {
  constexpr int W = kGapRowWords;
  // A slot's words not flagged in ringWords are 0: a new row clears only those its last row set.
  uint64_t ring[3][W + 2] = {};
  uint32_t ringWords[3] = {};
  auto slot = [](int r) { return (r + 3) % 3; };
  auto makeEnds = [&](int r) {
    uint64_t *out = ring[slot(r)];
    for (uint32_t m = ringWords[slot(r)]; m; m &= m - 1) out[1 + std::countr_zero(m)] = 0;
    uint32_t words = 0;
    if (r >= 0 && r < p.rows) {
      const uint64_t *mid = p.ink + r * W;
      for (uint32_t m = p.inkRows[r]; m; m &= m - 1) {
        const int j = std::countr_zero(m);
        // A word whose rows above and below hold the same ink has no end: each of its pixels has
        // ink straight above and below (most rows of a line drawn down the picture, and every
        // inner row of a stretched picture's repeated rows).
        if (mid[j - W] == mid[j] && mid[j + W] == mid[j]) {
          out[1 + j] = 0;
          continue;
        }
        const uint64_t e =
            mid[j] & ~TwoAround([&](int dr, int dc) { return mid[dr * W + j + dc]; });
        out[1 + j] = e;
        words |= static_cast<uint32_t>(e != 0) << j;
      }
    }
    ringWords[slot(r)] = words;
  };
  makeEnds(-1);
  makeEnds(0);
  const int rowBase = TraceRowOf(p.base);
  int set = 0;
  for (int r = 0; r < p.rows; ++r) {
    if (ctx.abortFlag) {
      *aborted = true;
      return set;
    }
    makeEnds(r + 1);
    const int y = rowBase + r;
    const uint32_t near = ringWords[slot(r - 1)] | ringWords[slot(r)] | ringWords[slot(r + 1)];
    if (!near || y < 1 || y > p.height - 2) continue;
    const uint64_t *rows[3] = {ring[slot(r - 1)] + 1, ring[slot(r)] + 1, ring[slot(r + 1)] + 1};
    for (uint32_t m = near | (near << 1) | (near >> 1); m; m &= m - 1) {
      const int j = std::countr_zero(m);
      const uint64_t twice =
          TwoAround([&](int dr, int dc) { return rows[dr + 1][j + dc]; }) & p.innerColumns[j];
      for (uint64_t bits = twice; bits; bits &= bits - 1) {
        const int32_t i = p.base + r * kTracePitch + j * 64 + std::countr_zero(bits);
        if (!settable(TraceColumnOf(i), TraceRowOf(i))) continue;
        levels[i] = 255;
        ++set;
        added.push_back(i);
      }
    }
  }
  return set;
}

}  // namespace

int LTraceBitmap::FillGaps(LCvtCtx &ctx) {
  return FillGapsFrom(ctx, false);
}

int LTraceBitmap::FillGapsOfThinned(LCvtCtx &ctx) {
  return FillGapsFrom(ctx, true);
}

int LTraceBitmap::FillGapsFrom(LCvtCtx &ctx, bool thinned) {
  // After a thinning that listed its ink the pixels set here join its list, so the ink stays
  // listed for the chain steps.
  const bool keepListed = thinned && listed == Listed::kInk;
  listed = Listed::kNone;
  std::vector<int32_t> &added = work.edge;
  added.clear();
  static constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  auto inner = [&](int x, int y) { return x >= 1 && x <= width - 2 && y >= 1 && y <= height - 2; };
  auto ink = [&](int x, int y) { return Level(x, y) >= kTraceInkLevel; };
  // A background pixel is set when it has two inner ink neighbours or more and each of them has
  // at most one inner ink neighbour (a chain's end); the sweep sets them in raster order.
  auto settable = [&](int x, int y) {
    if (ink(x, y)) return false;
    // Most background pixels have fewer than two ink neighbours: a quick count first.
    const int32_t *p = levels + y * kTracePitch + x;
    int count = 0;
    for (int k = 0; k < 8; ++k) count += p[kDy[k] * kTracePitch + kDx[k]] >= kTraceInkLevel;
    if (count < 2) return false;
    int counter = 0;
    for (int k = 0; k < 8; ++k) {
      const int qx = x + kDx[k], qy = y + kDy[k];
      if (!inner(qx, qy) || !ink(qx, qy)) continue;
      int own = 0;
      for (int j = 0; j < 8 && own < 2; ++j) {
        const int rx = qx + kDx[j], ry = qy + kDy[j];
        if (inner(rx, ry) && ink(rx, ry)) ++own;
      }
      if (own >= 2) return false;
      ++counter;
    }
    return counter >= 2;
  };
  int set = 0;
  // The thinning's plane with the pixels set here added, handed on to the chain classes.
  ThinnedPlane handOn;
  if (thinned) {
    // A pixel set makes no other one settable: it has two ink neighbours itself, and it only
    // adds to the counts of its neighbours. So only the pixels beside two of the ends the thinning
    // left can be set, and they are tried alone, in raster order. The inner ink is among the
    // listed pixels; the thinning's own plane of it serves when it is handed over, otherwise a
    // plane is made from the list.
    const ThinnedPlane handed = thinnedPlane;
    thinnedPlane = ThinnedPlane{};
    const std::vector<int32_t> &list = work.list;
    const bool fromThinning = handed.kept && keepListed && handed.listData == list.data() &&
                              handed.listSize == list.size();
    const uint64_t *inkPlane, *innerColumns;
    const uint32_t *inkRows;
    int rows;
    int32_t base;
    if (fromThinning) {
      rows = handed.rows;
      base = handed.base;
      inkPlane = work.cells.data() + handed.inkAt;
      innerColumns = work.cells.data() + handed.innerAt;
      inkRows = reinterpret_cast<const uint32_t *>(work.cells.data() + handed.rowsAt);
    } else {
      const int y0 = list.empty() ? 1 : TraceRowOf(list.front());
      rows = list.empty() ? 3 : TraceRowOf(list.back()) - y0 + 3;
      base = (y0 - 1) * kTracePitch;
      work.cellsZero = 0;
      if (!BuildGapPlane(ctx, work.cells, list, levels, width, height, base, rows)) return 0;
      const size_t planeWords = static_cast<size_t>(rows) * kGapRowWords + 2;
      inkPlane = work.cells.data() + 1;
      innerColumns = work.cells.data() + planeWords;
      inkRows = reinterpret_cast<const uint32_t *>(innerColumns + kGapRowWords);
    }
    const GapPlane plane{inkPlane, innerColumns, inkRows, base, rows, height};
    bool aborted = false;
    set = SetBesideEnds(ctx, plane, levels, settable, added, &aborted);
    if (aborted) return set;
    // The pixels set join the thinning's plane, which then holds exactly the inner ink listed
    // still, unless one lies on the plane's first or last row (those hold no ink).
    handOn = handed;
    handOn.kept = fromThinning && keepListed;
    uint64_t *const inkBits = work.cells.data() + handed.inkAt;
    auto *const rowWords = reinterpret_cast<uint32_t *>(work.cells.data() + handed.rowsAt);
    for (size_t k = 0; k < added.size() && handOn.kept; ++k) {
      const int32_t b = added[k] - base;
      const int r = TraceRowOf(b);
      if (r < 1 || r >= rows - 1) {
        handOn.kept = false;
        break;
      }
      inkBits[b / 64] |= uint64_t{1} << (b % 64);
      rowWords[r] |= 1u << (TraceColumnOf(b) / 64);
    }
  } else {
    // Only a pixel next to ink can have the two ink neighbours a gap needs: such pixels are
    // marked (one bit each, rows of `words` 64-bit words), and every pixel the sweep sets marks
    // its neighbours in turn. The sweep visits the marked pixels in raster order, as a sweep
    // over all would, reading each word afresh after every pixel so that new marks are seen.
    const int words = (width + 63) / 64;
    std::vector<uint64_t> &near = work.marks;
    near.assign(static_cast<size_t>(words) * height, 0);
    auto mark = [&](int x, int y) { near[y * words + x / 64] |= uint64_t{1} << (x % 64); };
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!ink(x, y)) continue;
        for (int k = 0; k < 8; ++k) {
          const int qx = x + kDx[k], qy = y + kDy[k];
          if (inner(qx, qy)) mark(qx, qy);
        }
      }
    }
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return set;
      for (int i = 0; i < words; ++i) {
        for (int from = 0; from < 64;) {
          const uint64_t bits = near[y * words + i] & (~uint64_t{0} << from);
          if (!bits) break;
          const int b = std::countr_zero(bits);
          from = b + 1;
          const int x = i * 64 + b;
          if (x < 1 || x > width - 2 || !settable(x, y)) continue;
          Level(x, y) = 255;
          for (int k = 0; k < 8; ++k) mark(x + kDx[k], y + kDy[k]);
          ++set;
        }
      }
    }
  }
  if (keepListed) {
    // Both lists are in raster order; a pixel the corner clean-up cleared may be set again and
    // is listed once.
    std::vector<int32_t> &list = work.list;
    const size_t middle = list.size();
    list.insert(list.end(), added.begin(), added.end());
    std::inplace_merge(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(middle),
                       list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    listed = Listed::kInk;
    if (handOn.kept) {
      handOn.listData = list.data();
      handOn.listSize = list.size();
      thinnedPlane = handOn;
    }
  }
  return set;
}
