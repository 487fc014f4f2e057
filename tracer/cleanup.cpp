// Speck removal, hole filling and gap closing on the ink image.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

namespace {

int32_t Root(std::vector<int32_t> &parent, int32_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

}  // namespace

namespace {

// Joins the runs (in row order, left to right within a row) that touch in neighbouring rows,
// diagonally too when d is 1, into regions: parent[] then holds every run's root and size[]
// the pixel count of each root's region.
void JoinRuns(const std::vector<LTraceRun> &runs, std::vector<int32_t> &parent,
              std::vector<int64_t> &size, int d) {
  parent.resize(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) parent[r] = static_cast<int32_t>(r);
  size_t aboveBegin = 0, aboveEnd = 0, begin = 0;
  while (begin < runs.size()) {
    const int y = runs[begin].y;
    size_t end = begin;
    while (end < runs.size() && runs[end].y == y) ++end;
    if (aboveEnd == aboveBegin || runs[aboveBegin].y != y - 1) aboveBegin = aboveEnd = begin;
    size_t p = aboveBegin;
    for (size_t r = begin; r < end; ++r) {
      while (p < aboveEnd && runs[p].x1 + d < runs[r].x0) ++p;
      for (size_t q = p; q < aboveEnd && runs[q].x0 <= runs[r].x1 + d; ++q) {
        const int32_t a = Root(parent, static_cast<int32_t>(q));
        const int32_t b = Root(parent, static_cast<int32_t>(r));
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
    aboveBegin = begin;
    aboveEnd = end;
    begin = end;
  }
  size.assign(runs.size(), 0);
  for (size_t r = 0; r < runs.size(); ++r) {
    parent[r] = Root(parent, static_cast<int32_t>(r));
    size[parent[r]] += runs[r].x1 - runs[r].x0 + 1;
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
  listed = Listed::kNone;
  std::vector<LTraceRun> &runs = work.runs;
  if (listedRuns) {
    // The runs are listed, and the inner pixels hold 255 and 0 already.
    ReplaceSmallRuns(n, diagonal, small, count, total);
    return true;
  }
  runs.clear();
  const int last = width - 2;
  for (int y = 1; y < height - 1; ++y) {
    if (ctx.abortFlag) return false;
    int32_t *row = levels + y * kTraceMaxSize;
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

void LTraceBitmap::ReplaceSmallRuns(int n, bool diagonal, int small, int *count, int *total) {
  const std::vector<LTraceRun> &runs = work.runs;
  std::vector<int32_t> &parent = work.parent;
  std::vector<int64_t> &size = work.size;
  JoinRuns(runs, parent, size, diagonal ? 1 : 0);
  for (size_t r = 0; r < runs.size(); ++r) {
    if (parent[r] == static_cast<int32_t>(r) && size[r] <= n) {
      ++*count;
      *total += static_cast<int>(size[r]);
    }
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    if (size[parent[r]] > n) continue;
    const LTraceRun run = runs[r];
    std::fill(levels + run.y * kTraceMaxSize + run.x0, levels + run.y * kTraceMaxSize + run.x1 + 1,
              small);
  }
  SetLevelsBorder(0);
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
  ReplaceSmallRuns(n, false, 255, count, total);
}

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
    const int32_t *p = levels + y * kTraceMaxSize + x;
    int count = 0;
    for (int k = 0; k < 8; ++k) count += p[kDy[k] * kTraceMaxSize + kDx[k]] >= kTraceInkLevel;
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
  if (thinned) {
    // A pixel set makes no other one settable: it has two ink neighbours itself, and it only
    // adds to the counts of its neighbours. So only the pixels beside two of the ends the thinning
    // left can be set, and they are tried alone, in raster order. The inner ink is among the
    // listed pixels. Three planes of one bit a pixel over the list's rows (a plane row an image
    // row, at the image's columns) hold the listed inner ink and the pixels beside one end and
    // beside two ends or more.
    const std::vector<int32_t> &list = work.list;
    const int y0 = list.empty() ? 1 : list.front() / kTraceMaxSize;
    const int rows = list.empty() ? 3 : list.back() / kTraceMaxSize - y0 + 3;
    const int32_t base = (y0 - 1) * kTraceMaxSize;
    constexpr int kRowWords = kTraceMaxSize / 64, kRowBytes = kTraceMaxSize / 8;
    // A spare word after the ink plane for the loads of the windows in its last row.
    const size_t planeWords = static_cast<size_t>(rows) * kRowWords + 1;
    if (work.cells.size() < 3 * planeWords) work.cells.resize(3 * planeWords);
    std::fill_n(work.cells.data(), 3 * planeWords, 0);
    auto *inkPlane = reinterpret_cast<uint8_t *>(work.cells.data());
    auto *once = inkPlane + planeWords * 8;
    const uint64_t *twiceWords = work.cells.data() + 2 * planeWords;
    auto *twice = inkPlane + 2 * planeWords * 8;
    const int32_t *lv = levels;
    for (size_t n = 0; n < list.size(); ++n) {
      if (n % 4096 == 0 && ctx.abortFlag) return 0;
      const int32_t i = list[n];
      const int x = i % kTraceMaxSize, y = i / kTraceMaxSize;
      if (lv[i] >= kTraceInkLevel && inner(x, y))
        inkPlane[(i - base) >> 3] |= static_cast<uint8_t>(1 << ((i - base) & 7));
    }
    auto three = [&](const uint8_t *q, int shift) {
      uint16_t v;
      std::memcpy(&v, q, sizeof v);
      return (static_cast<unsigned>(v) >> shift) & 7u;
    };
    for (const int32_t i : list) {
      const int32_t b = i - base;
      if (!((inkPlane[b >> 3] >> (b & 7)) & 1)) continue;
      const uint8_t *p = inkPlane + ((b - 1) >> 3);
      const int shift = (b - 1) & 7;
      const unsigned window =
          three(p - kRowBytes, shift) | (three(p, shift) << 3) | (three(p + kRowBytes, shift) << 6);
      if (std::popcount(window) > 2) continue;  // the pixel and two ink neighbours or more
      const int x = i % kTraceMaxSize, y = i / kTraceMaxSize;
      for (int k = 0; k < 8; ++k) {
        const int qx = x + kDx[k], qy = y + kDy[k];
        if (!inner(qx, qy)) continue;
        const int32_t q = b + kDy[k] * kTraceMaxSize + kDx[k];
        const auto bit = static_cast<uint8_t>(1 << (q & 7));
        twice[q >> 3] |= once[q >> 3] & bit;
        once[q >> 3] |= bit;
      }
    }
    for (int r = 0; r < rows; ++r) {
      if (ctx.abortFlag) return set;
      for (int j = 0; j < kRowWords; ++j) {
        for (uint64_t bits = twiceWords[r * kRowWords + j]; bits; bits &= bits - 1) {
          const int32_t i = base + r * kTraceMaxSize + j * 64 + std::countr_zero(bits);
          if (!settable(i % kTraceMaxSize, i / kTraceMaxSize)) continue;
          levels[i] = 255;
          ++set;
          added.push_back(i);
        }
      }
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
  }
  return set;
}
