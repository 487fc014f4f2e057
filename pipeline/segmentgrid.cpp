#include "pipeline/segmentgrid.h"

#include <new>

namespace {

constexpr int32_t kNoEntry = -1;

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

int LSegmentGrid::Cell(double v, double min, double scale, int n) noexcept {
  const double c = (v - min) * scale;
  if (!(c >= 0.0)) return 0;
  if (c >= n - 1) return n - 1;
  return static_cast<int>(c);
}

void LSegmentGrid::Init(const LPic &picture, double tolerance, const LGridBox *box) noexcept {
  cellTolerance = tolerance;
  picture.GetBounds(&xmin, &xmax, &ymin, &ymax, &zmin, &zmax, false);
  if (box) {
    xmin = box->xmin;
    xmax = box->xmax;
    ymin = box->ymin;
    ymax = box->ymax;
  }
  xspan = xmax - xmin;
  yspan = ymax - ymin;
  zspan = zmax - zmin;
  nx = CellCount(xspan, tolerance);
  ny = CellCount(yspan, tolerance);
  xScale = xspan > 0.0 ? nx / xspan : 0.0;
  yScale = yspan > 0.0 ? ny / yspan : 0.0;
  xCellWidth = xspan / nx;
  yCellWidth = yspan / ny;
  for (int x = 0; x < nx; ++x) {
    for (int y = 0; y < ny; ++y) cells[x * kGridMaxCells + y] = kNoEntry;
  }
  const int64_t grow = int64_t{4} * picture.pointCount + 65536;
  (void)entries.Reset(0, grow > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(grow));
}

void LSegmentGrid::CellBox(const LPicPoint &p, double r, int *xlo, int *xhi, int *ylo,
                           int *yhi) const noexcept {
  *xlo = XCell(p.x - r);
  *xhi = XCell(p.x + r);
  *ylo = YCell(p.y - r);
  *yhi = YCell(p.y + r);
}

constexpr int kMinEntryGrowth = 4096;

bool LSegmentGrid::Append(const LSegmentGridEntry &e, int cell) noexcept {
  LSegmentGridEntry copy = e;
  copy.next = cell >= 0 ? cells[cell] : kNoEntry;
  // Grow geometrically: a grid of a large picture is filled one entry at a time.
  const int count = entries.Count();
  if (count == entries.Capacity() && count >= entries.GrowBy() &&
      !entries.SetGrowBy(count < kMinEntryGrowth ? kMinEntryGrowth : count)) {
    return false;
  }
  if (!entries.Add(copy)) return false;
  if (cell >= 0) cells[cell] = entries.Count() - 1;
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
  e.t = t;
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
      if (!Append(e, x * kGridMaxCells + y)) return false;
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

bool LSegmentGrid::RowWalk(int column, int index, const LPicPoint &p0, const LPicPoint &p1,
                           LPicVector s, double ts, const LPicVector &e, double te) noexcept {
  const int j0 = YCell(s.y), j1 = YCell(e.y);
  const int step = j1 > j0 ? 1 : -1;
  for (int j = j0; j != j1; j += step) {
    const double y = (step > 0 ? j + 1 : j) * yCellWidth + ymin;
    const double m = (y - p0.y) / (p1.y - p0.y);
    if (!(ts < m && m < te)) continue;
    const LPicVector b{p0.x + (p1.x - p0.x) * m, y, p0.z + (p1.z - p0.z) * m};
    if (!AddPiece(column * kGridMaxCells + j, index, s, ts, b, m)) return false;
    s = b;
    ts = m;
  }
  return AddPiece(column * kGridMaxCells + j1, index, s, ts, e, te);
}

bool LSegmentGrid::AddSegment(int index, const LPicPoint &p0, const LPicPoint &p1) noexcept {
  const int i0 = XCell(p0.x), i1 = XCell(p1.x);
  LPicVector s{p0.x, p0.y, p0.z};
  double ts = 0.0;
  const int step = i1 > i0 ? 1 : -1;
  for (int c = i0; c != i1; c += step) {
    const double x = (step > 0 ? c + 1 : c) * xCellWidth + xmin;
    const double t = (x - p0.x) / (p1.x - p0.x);
    if (!(ts < t && t < 1.0)) continue;
    const LPicVector b{x, p0.y + (p1.y - p0.y) * t, p0.z + (p1.z - p0.z) * t};
    if (!RowWalk(c, index, p0, p1, s, ts, b, t)) return false;
    s = b;
    ts = t;
  }
  return RowWalk(i1, index, p0, p1, s, ts, {p1.x, p1.y, p1.z}, 1.0);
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

bool LSegmentGrid::BuildFromSegments(const LPic &picture, double tolerance,
                                     const LGridBox *box) noexcept {
  Init(picture, tolerance, box);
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
  current = grid->cells[cx * kGridMaxCells + cy];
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
    current = grid->cells[cx * kGridMaxCells + cy];
  }
  const LSegmentGridEntry *e = grid->entries.Data();
  entry = e[current];
  if (entry.isPiece) pieceEnd = e[current + 1];
  return true;
}
