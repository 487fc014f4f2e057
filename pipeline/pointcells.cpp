#include "pipeline/pointcells.h"

#include <algorithm>
#include <cmath>

#include "pipeline/picwriter.h"
#include "pipeline/workpages.h"

namespace {

// A dense start array costs its cells' worth of filling: taken while it is at most this many
// times the entries (and this many more), else the occupied cells are sorted out.
constexpr int64_t kDenseCellsPerEntry = 4;
constexpr int64_t kDenseCellsFloor = 4096;

bool Entered(const LPicPoint *p, int n, int i) {
  const bool lit = !p[i].blank && i + 1 < n;
  const bool litIn = i > 0 && !p[i - 1].blank;
  return lit || litIn;
}

}  // namespace

void PointCells::FillColumns(const LPicPoint *p, int xfrom, int xto, int32_t base,
                             const Columns *columns) noexcept {
  const LSegmentGrid &grid = *grid_;
  const int ny = grid.ny, n = n_;
  int32_t *const start = start_;
  const int64_t cfrom = int64_t{xfrom} * ny, cto = int64_t{xto} * ny;
  // Every entered point, in ascending order, with the cells of [xfrom, xto) it enters. With the
  // columns and rows at hand a walk reads 4 bytes a point, not every point (128 bytes) and its
  // cells found again: each of several threads walks the points twice. `entered(i, xlo, xhi, ylo,
  // yhi)` follows each point's entries, with all the cells the point enters.
  auto eachEntry = [&](auto &&enter, auto &&entered) {
    auto cellsOf = [&](int i, int xlo, int xhi, int ylo, int yhi) {
      for (int x = std::max(xlo, xfrom); x <= std::min(xhi, xto - 1); ++x) {
        for (int y = ylo; y <= yhi; ++y) enter(i, x * ny + y);
      }
      entered(i, xlo, xhi, ylo, yhi);
    };
    if (columns) {
      for (int i = 0; i < n; ++i) {
        const Columns c = columns[i];
        if (c == kNotEntered) continue;
        constexpr Columns kFirst = (1u << kColumnBits) - 1, kMore = (1u << kRowShift) - 1;
        const int xlo = static_cast<int>(c & kFirst),
                  xhi = xlo + static_cast<int>((c & kMore) >> kColumnBits);
        if (xhi < xfrom || xlo >= xto) continue;
        const int ylo = static_cast<int>(c >> kRowShift & kFirst),
                  yhi = ylo + static_cast<int>(c >> kRowShift >> kColumnBits);
        cellsOf(i, xlo, xhi, ylo, yhi);
      }
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (!Entered(p, n, i)) continue;
      int xlo, xhi, ylo, yhi;
      grid.CellBox(p[i], radius_, &xlo, &xhi, &ylo, &yhi);
      cellsOf(i, xlo, xhi, ylo, yhi);
    }
  };
  std::fill(start + cfrom, start + cto, 0);
  eachEntry([start](int, int c) { ++start[c]; }, [](int, int, int, int, int) {});
  int32_t end = base;
  for (int64_t c = cfrom; c < cto; ++c) {
    end += start[c];
    start[c] = end;
  }
  // The cells' ends, for the points' own entries (without them, none are kept).
  AMem<int32_t> endBlock;
  int32_t *const ends = own_ ? AllocWork(endBlock, cto > cfrom ? cto - cfrom : 1) : nullptr;
  if (ends) std::copy(start + cfrom, start + cto, ends);
  // Counting sort: every cell's entries end where the next cell's begin; filled from the end
  // down in ascending point order, the highest index comes first. Only the indexes are placed
  // so: the places follow in the entries' order, read from the points. Written where they are
  // placed, the places' stores went to as many lines as the cells the walk passed through and
  // took two thirds of the fill; in order, they are written line by line, and the points they
  // are read from come mostly in runs (a cell's points are mostly a stretch of one path).
  // A point's own entry is where the start of the cell of its place stands once its entries are
  // placed: found by the thread whose columns hold that cell (its place read here, where the
  // first walk kept only its columns and rows).
  int32_t *const index = index_;
  uint16_t *const own = own_;
  eachEntry(
      [index, start](int i, int c) { index[--start[c]] = i; },
      [&](int i, int xlo, int xhi, int ylo, int yhi) {
        if (!ends) return;
        const int ox = grid.XCell(p[i].x), oy = grid.YCell(p[i].y);
        if (ox < std::max(xlo, xfrom) || ox > std::min(xhi, xto - 1) || oy < ylo || oy > yhi) {
          return;
        }
        const int64_t c = int64_t{ox} * ny + oy;
        const int32_t back = ends[c - cfrom] - start[c];
        if (back < kOwnLimit) own[i] = static_cast<uint16_t>(back);
      });
  // Now every start is its cell's first entry and the next cell's start its end.
  double *const px = x_, *const py = y_, *const pz = z_;
  constexpr int kFetchAhead = 16;
  for (int32_t k = base; k < end; ++k) {
    if (k + kFetchAhead < end) __builtin_prefetch(p + index[k + kFetchAhead]);
    const LPicPoint &q = p[index[k]];
    px[k] = q.x;
    py[k] = q.y;
    if (pz) pz[k] = q.z;
  }
}

bool PointCells::Build(const LSegmentGrid &grid, const LPicPoint *p, int n, double radius,
                       int threads) noexcept {
  grid_ = &grid;
  index_ = start_ = cells_ = nullptr;
  own_ = nullptr;
  planes_ = nullptr;
  changedKept_ = 0;
  n_ = n;
  radius_ = radius;
  x_ = y_ = z_ = nullptr;
  cellCount_ = 0;
  finiteZ_ = true;
  const int nx = grid.nx, ny = grid.ny;
  const int64_t cells = int64_t{nx} * ny;
  int64_t total = 0;
  bool flat = true, first = true;  // every entered z equals the first (a NaN never does)
  z0_ = 0;
  // Several threads: the entries of each column, to cut the columns into ranges of about as
  // many entries each, and every point's columns kept from this walk for the threads' walks (a
  // failed allocation leaves them to find the cells again, as does a point of more columns than
  // the bits hold).
  threads = nx > 1 ? std::clamp(threads, 1, kMostThreads) : 1;
  AMem<int64_t> columnBlock;
  AMem<Columns> pointColumnBlock;
  int64_t *columns = threads > 1 ? AllocWork(columnBlock, int64_t{nx}) : nullptr;
  Columns *pointColumns = columns ? AllocWork(pointColumnBlock, int64_t{n > 0 ? n : 1}) : nullptr;
  if (columns) std::fill(columns, columns + nx, int64_t{0});
  for (int i = 0; i < n; ++i) {
    if (!Entered(p, n, i)) {
      if (pointColumns) pointColumns[i] = kNotEntered;
      continue;
    }
    int xlo, xhi, ylo, yhi;
    grid.CellBox(p[i], radius, &xlo, &xhi, &ylo, &yhi);
    if (columns) {
      for (int x = xlo; x <= xhi; ++x) columns[x] += yhi - ylo + 1;
    }
    if (pointColumns) {
      if (xhi - xlo <= kMostMoreColumns && yhi - ylo <= kMostMoreColumns) {
        const auto range = [](int lo, int hi) {
          return static_cast<Columns>(lo) | static_cast<Columns>(hi - lo) << kColumnBits;
        };
        pointColumns[i] = range(xlo, xhi) | range(ylo, yhi) << kRowShift;
      } else {
        pointColumns = nullptr;
      }
    }
    if (first) z0_ = p[i].z;
    first = false;
    total += int64_t{xhi - xlo + 1} * (yhi - ylo + 1);
    finiteZ_ = finiteZ_ && std::isfinite(p[i].z);
    flat = flat && p[i].z == z0_;
  }
  if (total > INT32_MAX / 2 - 1) return false;
  const int64_t room = total > 0 ? total : 1;
  index_ = AllocWork(indexBlock_, room + kPad);
  x_ = AllocWork(xyBlock_, 2 * (room + kPad));
  if (!flat) z_ = AllocWork(zBlock_, room + kPad);
  if (!index_ || !x_ || (!flat && !z_)) return false;
  // Every entry is written below: the pages are made at once rather than fault by fault.
  MakeWorkPages(index_, room + kPad);
  MakeWorkPages(x_, 2 * (room + kPad));
  if (z_) MakeWorkPages(z_, room + kPad);
  y_ = x_ + room + kPad;
  total_ = static_cast<int32_t>(total);
  for (int64_t at = total; at < total + kPad; ++at) {
    index_[at] = 0;
    x_[at] = y_[at] = 0.0;
    if (z_) z_[at] = 0.0;
  }
  auto put = [&](int32_t at, int i) {
    index_[at] = i;
    x_[at] = p[i].x;
    y_[at] = p[i].y;
    if (z_) z_[at] = p[i].z;
  };
  dense_ = cells <= kDenseCellsPerEntry * total + kDenseCellsFloor;
  if (dense_) {
    start_ = AllocWork(startBlock_, cells + 1);
    if (!start_) return false;
    start_[cells] = static_cast<int32_t>(total);
    // Each point's entry in the cell of its place, found as the cells are filled (without
    // memory for them, the walk searches the cell).
    own_ = AllocWork(ownBlock_, int64_t{n > 0 ? n : 1});
    if (own_) std::fill(own_, own_ + n, kOwnNone);
    if (!columns) {
      FillColumns(p, 0, nx, 0, nullptr);
      return true;
    }
    // Each thread counts and places the entries of its own columns, whose cells are a range of
    // the start array and of the entries (from the entries of the columns before them): each
    // cell is written by one thread, its points in ascending order, as by one thread alone.
    struct Range {
      int xfrom, xto;
      int32_t base;
    } parts[kMostThreads];
    int x = 0;
    int64_t before = 0;
    for (int t = 0; t < threads; ++t) {
      const int xfrom = x;
      const int64_t until = total * (t + 1) / threads;
      const int64_t from = before;
      while (x < nx && (t == threads - 1 || before < until)) before += columns[x++];
      parts[t] = Range{xfrom, x, static_cast<int32_t>(from)};
    }
    auto fill = [&](int t) {
      if (parts[t].xfrom < parts[t].xto)
        FillColumns(p, parts[t].xfrom, parts[t].xto, parts[t].base, pointColumns);
    };
    RunParts(threads, fill);
    return true;
  }
  // Sparse: (cell, point) keys sorted, the higher point first within a cell.
  AMem<uint64_t> keyBlock;
  uint64_t *keys = AllocWork(keyBlock, room);
  cells_ = AllocWork(cellBlock_, room);
  start_ = AllocWork(startBlock_, room + 1);
  if (!keys || !cells_ || !start_) return false;
  int32_t k = 0;
  for (int i = 0; i < n; ++i) {
    if (!Entered(p, n, i)) continue;
    int xlo, xhi, ylo, yhi;
    grid.CellBox(p[i], radius, &xlo, &xhi, &ylo, &yhi);
    for (int x = xlo; x <= xhi; ++x) {
      for (int y = ylo; y <= yhi; ++y) {
        keys[k++] = (uint64_t{static_cast<uint32_t>(LSegmentGrid::CellOf(x, y))} << 32) |
                    static_cast<uint32_t>(INT32_MAX - i);
      }
    }
  }
  std::sort(keys, keys + k);
  for (int32_t at = 0; at < k; ++at) {
    const int32_t cell = static_cast<int32_t>(keys[at] >> 32);
    put(at, INT32_MAX - static_cast<int32_t>(keys[at] & 0xFFFFFFFFu));
    if (at == 0 || cells_[cellCount_ - 1] != cell) {
      cells_[cellCount_] = cell;
      start_[cellCount_++] = at;
    }
  }
  start_[cellCount_] = k;
  return true;
}

bool PointCells::Find(int cx, int cy, int32_t *from, int32_t *to) const noexcept {
  if (!start_) return false;
  int64_t c;
  if (dense_) {
    c = int64_t{cx} * grid_->ny + cy;
  } else {
    const int32_t cell = LSegmentGrid::CellOf(cx, cy);
    const int32_t *at = std::lower_bound(cells_, cells_ + cellCount_, cell);
    if (at == cells_ + cellCount_ || *at != cell) return false;
    c = at - cells_;
  }
  *from = start_[c];
  *to = start_[c + 1];
  return *from < *to;
}

bool PointCells::KeepFlags(uint8_t flags) noexcept {
  planes_ = nullptr;
  // Room for an eight-byte read at the byte of the last entry or of the kPad entries after it.
  planeBytes_ = (int64_t{total_} + kPad) / 8 + 8;
  uint8_t *planes = AllocWork(planeBlock_, 2 * planeBytes_);
  if (!planes) return false;
  for (int bit = 0; bit < 2; ++bit) {
    uint8_t *plane = planes + bit * planeBytes_;
    std::fill(plane, plane + planeBytes_, uint8_t{0});
    if (!(flags >> bit & 1)) continue;
    std::fill(plane, plane + total_ / 8, uint8_t{0xFF});
    for (int32_t e = total_ / 8 * 8; e < total_; ++e) plane[e >> 3] |= uint8_t(1u << (e & 7));
  }
  planes_ = planes;
  changedKept_ = 0;
  return true;
}

void PointCells::ChangeFlags(int point, const LPicPoint &entered, uint8_t set,
                             uint8_t clear) noexcept {
  if (!planes_ || point < 0 || point >= n_) return;
  int xlo, xhi, ylo, yhi;
  grid_->CellBox(entered, radius_, &xlo, &xhi, &ylo, &yhi);
  const int ownX = grid_->XCell(entered.x), ownY = grid_->YCell(entered.y);
  ChangedEntry found[kChangedKept];
  int kept = 0;
  for (int x = xlo; x <= xhi; ++x) {
    for (int y = ylo; y <= yhi; ++y) {
      int32_t from, to;
      if (!Find(x, y, &from, &to)) continue;
      // A cell lists its points highest first, and the points changed one after another are
      // mostly a stretch of a path, consecutive: the entry beside the last changed point's in
      // the same cell (a cell is known by its first entry) is looked at before the search.
      // In the cell of the point's own place its entry is known.
      int32_t e = x == ownX && y == ownY ? OwnEntry(point, from, to) : -1;
      for (int h = 0; e < 0 && h < changedKept_; ++h) {
        if (changed_[h].from != from) continue;
        for (const int32_t at : {changed_[h].entry - 1, changed_[h].entry + 1}) {
          if (at >= from && at < to && index_[at] == point) e = at;
        }
        break;
      }
      if (e < 0) {
        e = FirstNotAbove(from, to, point);
        if (e == to || index_[e] != point) continue;
      }
      if (kept < kChangedKept) found[kept++] = {from, e};
      for (int bit = 0; bit < 2; ++bit) {
        uint8_t &byte = planes_[bit * planeBytes_ + (e >> 3)];
        const uint8_t mask = static_cast<uint8_t>(1u << (e & 7));
        if (set >> bit & 1) byte |= mask;
        if (clear >> bit & 1) byte &= static_cast<uint8_t>(~mask);
      }
    }
  }
  std::copy(found, found + kept, changed_);
  changedKept_ = kept;
}
