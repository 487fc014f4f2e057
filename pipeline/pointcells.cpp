#include "pipeline/pointcells.h"

#include <algorithm>

#include "pipeline/picwriter.h"

namespace {

// A dense head array costs its cells' worth of filling: taken while it is at most this many
// times the entries (and this many more), else the occupied cells are sorted out.
constexpr int64_t kDenseCellsPerEntry = 4;
constexpr int64_t kDenseCellsFloor = 4096;

bool Entered(const LPicPoint *p, int n, int i) {
  const bool lit = !p[i].blank && i + 1 < n;
  const bool litIn = i > 0 && !p[i - 1].blank;
  return lit || litIn;
}

}  // namespace

bool PointCells::Build(const LSegmentGrid &grid, const LPicPoint *p, int n,
                       double radius) noexcept {
  grid_ = &grid;
  entries_ = nullptr;
  head_ = cells_ = nullptr;
  cellCount_ = 0;
  const int ny = grid.ny;
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    if (!Entered(p, n, i)) continue;
    int xlo, xhi, ylo, yhi;
    grid.CellBox(p[i], radius, &xlo, &xhi, &ylo, &yhi);
    total += int64_t{xhi - xlo + 1} * (yhi - ylo + 1);
  }
  if (total > INT32_MAX - 1) return false;
  entries_ = AllocWork(entryBlock_, total > 0 ? total : 1);
  if (!entries_) return false;
  const int64_t cells = int64_t{grid.nx} * ny;
  dense_ = cells <= kDenseCellsPerEntry * total + kDenseCellsFloor;
  if (dense_) {
    // Counting sort: every cell's entries end where the next cell's begin; filled from the end
    // down in ascending point order, the highest index comes first.
    head_ = AllocWork(headBlock_, cells);
    if (!head_) return false;
    std::fill(head_, head_ + cells, 0);
    for (int i = 0; i < n; ++i) {
      if (!Entered(p, n, i)) continue;
      int xlo, xhi, ylo, yhi;
      grid.CellBox(p[i], radius, &xlo, &xhi, &ylo, &yhi);
      for (int x = xlo; x <= xhi; ++x) {
        for (int y = ylo; y <= yhi; ++y) ++head_[x * ny + y];
      }
    }
    int32_t end = 0;
    for (int64_t c = 0; c < cells; ++c) {
      end += head_[c];
      head_[c] = end;
    }
    for (int i = 0; i < n; ++i) {
      if (!Entered(p, n, i)) continue;
      int xlo, xhi, ylo, yhi;
      grid.CellBox(p[i], radius, &xlo, &xhi, &ylo, &yhi);
      for (int x = xlo; x <= xhi; ++x) {
        for (int y = ylo; y <= yhi; ++y) {
          const int32_t at = --head_[x * ny + y];
          entries_[at] = {p[i].x, p[i].y, p[i].z, i, at + 1};
        }
      }
    }
    // Now every head is its cell's start and the next cell's start its end.
    int32_t nextStart = static_cast<int32_t>(total);
    for (int64_t c = cells - 1; c >= 0; --c) {
      const int32_t start = head_[c];
      if (start == nextStart) {
        head_[c] = -1;
      } else {
        entries_[nextStart - 1].next = -1;
      }
      nextStart = start;
    }
    return true;
  }
  // Sparse: (cell, point) keys sorted, the higher point first within a cell.
  AMem<uint64_t> keyBlock;
  uint64_t *keys = AllocWork(keyBlock, total > 0 ? total : 1);
  cells_ = AllocWork(cellBlock_, total > 0 ? total : 1);
  head_ = AllocWork(headBlock_, total > 0 ? total : 1);
  if (!keys || !cells_ || !head_) return false;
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
    const int i = INT32_MAX - static_cast<int32_t>(keys[at] & 0xFFFFFFFFu);
    const bool last = at + 1 == k || static_cast<int32_t>(keys[at + 1] >> 32) != cell;
    entries_[at] = {p[i].x, p[i].y, p[i].z, i, last ? -1 : at + 1};
    if (at == 0 || cells_[cellCount_ - 1] != cell) {
      cells_[cellCount_] = cell;
      head_[cellCount_++] = at;
    }
  }
  return true;
}

int32_t *PointCells::Head(int cx, int cy) noexcept {
  if (!head_) return nullptr;
  if (dense_) return &head_[cx * grid_->ny + cy];
  const int32_t cell = LSegmentGrid::CellOf(cx, cy);
  const int32_t *at = std::lower_bound(cells_, cells_ + cellCount_, cell);
  if (at == cells_ + cellCount_ || *at != cell) return nullptr;
  return &head_[at - cells_];
}
