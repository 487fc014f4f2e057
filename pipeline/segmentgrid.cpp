#include "pipeline/segmentgrid.h"

#include <algorithm>
#include <new>

namespace {

constexpr int32_t kNoEntry = -1;
// A grid of at most kDensePerPoint cells per point of the picture (and kDenseFloor points more)
// keeps its cells in a plain array; a finer one only the cells that hold an entry.
constexpr int64_t kDensePerPoint = 4;
constexpr int64_t kDenseFloor = 1024;
constexpr int32_t kFirstTable = 64;  // slots of a new hash table, a power of 2

// Cells on an axis of span s for tolerance c: one more per 2c of span, 1..512.
int CellCount(double span, double tolerance) {
  const double c = tolerance < 0.0 ? 0.0 : tolerance;
  if (span > (kGridMaxCells - 1) * 2.0 * c) return kGridMaxCells;
  const double k = span / (2.0 * c) + 1.0;
  if (!(k >= 1.0)) return 1;
  return k >= kGridMaxCells ? kGridMaxCells : static_cast<int>(k);
}

}  // namespace

LSegmentGrid *LSegmentGrid::New(AMem<LSegmentGrid> &handle) noexcept {
  return handle.New();
}

void LSegmentGrid::Init(const LPic &picture, double tolerance, const LGridBox *box) noexcept {
  InitCells(picture, tolerance, box);
  failed_ = false;
  dense_ = nullptr;
  table_ = nullptr;
  const int64_t cellCount = int64_t{nx} * ny;
  if (cellCount <= kDensePerPoint * (int64_t{picture.pointCount} + kDenseFloor)) {
    tableBlock_.Reset();
    dense_ = denseBlock_.AllocArray(static_cast<int32_t>(cellCount));
    if (dense_) std::fill(dense_, dense_ + cellCount, kNoEntry);
  } else {
    denseBlock_.Reset();
    tableUsed_ = 0;
    (void)Rehash(kFirstTable);
  }
  failed_ = !dense_ && !table_;
  // Geometric growth in Append takes over beyond this. The first block is reserved whole: a
  // block that small pictures leave mostly untouched costs no more than its pages they touch,
  // while growing by small steps copies and returns memory again and again.
  const int64_t grow = int64_t{4} * picture.pointCount + 65536;
  (void)entries.Reset(0, grow > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(grow));
}

namespace {

uint32_t HashCell(int cell) {
  return static_cast<uint32_t>(cell) * 2654435761u;
}

}  // namespace

const int32_t *LSegmentGrid::Find(int cell) const noexcept {
  if (!table_) return nullptr;
  for (uint32_t i = HashCell(cell);; ++i) {
    const Slot &s = table_[i & tableMask_];
    if (s.cell == cell) return &s.first;
    if (s.cell < 0) return nullptr;
  }
}

bool LSegmentGrid::Rehash(int32_t capacity) noexcept {
  AMem<Slot> block;
  Slot *fresh = block.AllocArray(capacity);
  if (!fresh) return false;
  std::fill(fresh, fresh + capacity, Slot{-1, kNoEntry});
  const int32_t mask = capacity - 1;
  if (table_) {
    for (int32_t k = 0; k <= tableMask_; ++k) {
      if (table_[k].cell < 0) continue;
      uint32_t i = HashCell(table_[k].cell);
      while (fresh[i & mask].cell >= 0) ++i;
      fresh[i & mask] = table_[k];
    }
  }
  tableBlock_ = block;
  table_ = fresh;
  tableMask_ = mask;
  return true;
}

int32_t *LSegmentGrid::Make(int cell) noexcept {
  if (dense_) return FirstSlot(cell);
  if (!table_) return nullptr;
  if (int32_t *slot = const_cast<int32_t *>(Find(cell))) return slot;
  // At most half full, so that a search ends soon at a free slot.
  if (2 * (tableUsed_ + 1) > tableMask_ + 1 &&
      (tableMask_ >= INT32_MAX / 4 || !Rehash(2 * (tableMask_ + 1)))) {
    return nullptr;
  }
  uint32_t i = HashCell(cell);
  while (table_[i & tableMask_].cell >= 0) ++i;
  Slot &s = table_[i & tableMask_];
  s.cell = cell;
  s.first = kNoEntry;
  ++tableUsed_;
  return &s.first;
}

int LSegmentGrid::OccupiedCells(AMem<int32_t> &out) const noexcept {
  int32_t *list = out.AllocArray(entries.Count() > 0 ? entries.Count() : 1);
  if (!list) return -1;
  int count = 0;
  if (dense_) {
    for (int x = 0; x < nx; ++x) {
      for (int y = 0; y < ny; ++y) {
        if (dense_[x * ny + y] >= 0) list[count++] = CellOf(x, y);
      }
    }
    return count;
  }
  for (int32_t k = 0; table_ && k <= tableMask_; ++k) {
    if (table_[k].cell >= 0 && table_[k].first >= 0) list[count++] = table_[k].cell;
  }
  std::sort(list, list + count);
  return count;
}

constexpr int kMinEntryGrowth = 4096;

bool LSegmentGrid::Append(const LSegmentGridEntry &e, int cell) noexcept {
  if (failed_) return false;
  int32_t *first = nullptr;
  if (cell >= 0 && !(first = Make(cell))) return false;
  LSegmentGridEntry copy = e;
  copy.next = first ? *first : kNoEntry;
  // Grow geometrically: a grid of a large picture is filled one entry at a time.
  const int count = entries.Count();
  if (count == entries.Capacity() && count >= entries.GrowBy() &&
      !entries.SetGrowBy(count < kMinEntryGrowth ? kMinEntryGrowth : count)) {
    return false;
  }
  // Written in place: the array's general insertion takes and drops a reference to its block
  // for every entry.
  if (!entries.SetSize(count + 1)) return false;
  entries.Data()[count] = copy;
  if (first) *first = count;
  return true;
}

namespace {

LSegmentGridEntry MakeEntry(int index, double t, const LPicVector &p, bool piece) {
  LSegmentGridEntry e{};
  if (t >= 1.0) {
    index += 1;
    t = 0.0;
  }
  e.x = p.x;
  e.y = p.y;
  e.z = p.z;
  e.index = index;
  e.position = index + t;
  e.next = kNoEntry;
  e.isPiece = piece ? 1 : 0;
  return e;
}

}  // namespace

bool LSegmentGrid::AddPoint(int index, double t, const LPicPoint &point, double radius) noexcept {
  const LSegmentGridEntry e = MakeEntry(index, t, {point.x, point.y, point.z}, false);
  int xlo, xhi, ylo, yhi;
  CellBox(point, radius, &xlo, &xhi, &ylo, &yhi);
  for (int x = xlo; x <= xhi; ++x) {
    for (int y = ylo; y <= yhi; ++y) {
      if (!Append(e, CellOf(x, y))) return false;
    }
  }
  return true;
}

bool LSegmentGrid::AddPiece(int cell, int index, const LPicVector &s, double ts,
                            const LPicVector &e, double te) noexcept {
  // The end entry directly follows its start and is reached only through it.
  if (!Append(MakeEntry(index, ts, s, true), cell)) return false;
  return Append(MakeEntry(index, te, e, true), -1);
}

bool LSegmentGrid::AddSegment(int index, const LPicPoint &p0, const LPicPoint &p1) noexcept {
  return WalkSegment(p0, p1,
                     [&](int cell, const LPicVector &s, double ts, const LPicVector &e, double te) {
                       return AddPiece(cell, index, s, ts, e, te);
                     });
}

void LSegmentGrid::MoveCellBox(const LPicPoint &p0, const LPicPoint &p1, int *xlo, int *xhi,
                               int *ylo, int *yhi) const noexcept {
  const int x0 = XCell(p0.x), x1 = XCell(p1.x), y0 = YCell(p0.y), y1 = YCell(p1.y);
  *xlo = std::min(x0, x1);
  *xhi = std::max(x0, x1);
  *ylo = std::min(y0, y1);
  *yhi = std::max(y0, y1);
}

int LSegmentGrid::SharedCells(const LPicPoint &p0, const LPicPoint &p1, const LPicPoint &q0,
                              const LPicPoint &q1) const noexcept {
  // A move crosses each of at most 512 columns and 512 rows once: fewer than 1024 pieces.
  int32_t cells[2 * kGridMaxCells];
  int count = 0;
  (void)WalkSegment(p0, p1, [&](int cell, const LPicVector &, double, const LPicVector &, double) {
    if (count < 2 * kGridMaxCells) cells[count++] = cell;
    return true;
  });
  std::sort(cells, cells + count);
  int shared = 0;
  (void)WalkSegment(q0, q1, [&](int cell, const LPicVector &, double, const LPicVector &, double) {
    shared += std::binary_search(cells, cells + count, cell) ? 1 : 0;
    return true;
  });
  return shared;
}

bool LSegmentGrid::MoveMeetsCells(const LPicPoint &p0, const LPicPoint &p1, int xlo, int xhi,
                                  int ylo, int yhi) const noexcept {
  bool meets = false;
  (void)WalkSegment(p0, p1, [&](int cell, const LPicVector &, double, const LPicVector &, double) {
    const int x = cell / kGridMaxCells, y = cell % kGridMaxCells;
    meets = x >= xlo && x <= xhi && y >= ylo && y <= yhi;
    return !meets;
  });
  return meets;
}

bool LSegmentGrid::BuildFromPoints(const LPic &picture, double tolerance, double radius,
                                   const LGridBox *box) noexcept {
  Init(picture, tolerance, box);
  const LPicPoint *p = picture.pointData;
  bool ok = true;
  for (int i = 0; i < picture.pointCount && ok; ++i) {
    const bool lit = !p[i].blank && i + 1 < picture.pointCount;
    const bool litIn = i > 0 && !p[i - 1].blank;
    if (lit || litIn) ok = AddPoint(i, 0.0, p[i], radius);
  }
  return ok;
}

bool LSegmentGrid::BuildFromSegments(const LPic &picture, double tolerance, const LGridBox *box,
                                     int64_t pieces) noexcept {
  Init(picture, tolerance, box);
  // Random long moves make millions of pieces: grown by halves, their entries were copied and
  // their pages made again several times over, most of a second a million pieces.
  if (pieces > 0 && 2 * pieces < INT32_MAX / 2) {
    (void)entries.SetGrowBy(static_cast<int32_t>(std::max<int64_t>(2 * pieces, entries.GrowBy())));
  }
  const LPicPoint *p = picture.pointData;
  bool ok = true;
  for (int i = 0; i + 1 < picture.pointCount && ok; ++i) {
    if (!p[i].blank) ok = AddSegment(i, p[i], p[i + 1]);
  }
  return ok;
}

LPicPoint PointOf(const LPic &picture, const LSegmentGridEntry &entry) noexcept {
  LPicPoint p = picture.pointData[entry.index];
  p.x = entry.x;
  p.y = entry.y;
  p.z = entry.z;
  return p;
}

bool LSegmentGridItor::Start() noexcept {
  cx = xlo;
  cy = ylo;
  current = grid->First(LSegmentGrid::CellOf(cx, cy));
  return Advance();
}

bool LSegmentGridItor::StartAll(const LSegmentGrid &g) noexcept {
  grid = &g;
  xlo = 0;
  ylo = 0;
  xhi = g.nx - 1;
  yhi = g.ny - 1;
  return Start();
}

bool LSegmentGridItor::StartAtPoint(const LSegmentGrid &g, const LPicPoint &point,
                                    double radius) noexcept {
  grid = &g;
  g.CellBox(point, radius, &xlo, &xhi, &ylo, &yhi);
  return Start();
}

bool LSegmentGridItor::StartAtSegment(const LSegmentGrid &g, const LPicPoint &p0,
                                      const LPicPoint &p1, double radius) noexcept {
  grid = &g;
  int a, b, c, d;
  g.CellBox(p0, radius, &xlo, &xhi, &ylo, &yhi);
  g.CellBox(p1, radius, &a, &b, &c, &d);
  if (a < xlo) xlo = a;
  if (b > xhi) xhi = b;
  if (c < ylo) ylo = c;
  if (d > yhi) yhi = d;
  return Start();
}

bool LSegmentGridItor::Next() noexcept {
  if (current < 0) return false;
  current = entry.next;
  return Advance();
}

bool LSegmentGridItor::Advance() noexcept {
  while (current < 0) {
    if (++cx > xhi) {
      cx = xlo;
      if (++cy > yhi) {
        current = -1;
        return false;
      }
    }
    current = grid->First(LSegmentGrid::CellOf(cx, cy));
  }
  const LSegmentGridEntry *e = grid->entries.Data();
  entry = e[current];
  if (entry.isPiece) pieceEnd = e[current + 1];
  return true;
}

LGridBounds LSegmentGrid::BoundsOf(const LPic &picture, const LGridBox *box) noexcept {
  LGridBounds b{};
  picture.GetBounds(&b.box.xmin, &b.box.xmax, &b.box.ymin, &b.box.ymax, &b.zmin, &b.zmax, false);
  if (box) b.box = *box;
  return b;
}

void LSegmentGrid::InitCells(const LPic &picture, double tolerance, const LGridBox *box) noexcept {
  InitCells(BoundsOf(picture, box), tolerance);
}

void LSegmentGrid::InitCells(const LGridBounds &bounds, double tolerance) noexcept {
  cellTolerance = tolerance;
  xmin = bounds.box.xmin;
  xmax = bounds.box.xmax;
  ymin = bounds.box.ymin;
  ymax = bounds.box.ymax;
  zmin = bounds.zmin;
  zmax = bounds.zmax;
  xspan = xmax - xmin;
  yspan = ymax - ymin;
  zspan = zmax - zmin;
  nx = CellCount(xspan, tolerance);
  ny = CellCount(yspan, tolerance);
  xScale = xspan > 0.0 ? nx / xspan : 0.0;
  yScale = yspan > 0.0 ? ny / yspan : 0.0;
  xCellWidth = xspan / nx;
  yCellWidth = yspan / ny;
}
