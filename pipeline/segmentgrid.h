// LSegmentGrid: the proximity index of the steps that compare the end points or moves of a
// picture with their neighbours. A uniform grid of at most 512 x 512 cells over the x/y bounds of
// the picture's lit geometry (z takes no part); each cell holds a singly linked list of entries,
// newest first. The cells' first entries are kept in a plain array when the grid has few cells
// for the picture's points, else in a hash table of the cells that hold an entry: a small
// picture over a fine grid costs no work for the cells it leaves empty. An entry is a point
// (entered into every cell within a radius of it) or one end of a piece, the part of a move inside
// one cell (a start and an end entry, the end directly after the start in `entries`).
//
// Entries keep the position of the place they stand for and its index and parameter along the
// point list; every other field of an entry's point is that of picture point `index` (boundary
// points of pieces take them from the move's first point, and a place at parameter 1 or more is
// stored as index + 1, t 0), so PointOf gives the full point without copying it into the grid.
#pragma once

#include <cstdint>

#include "picture/lpic.h"
#include "system/defines/harray.h"

struct LSegmentGridEntry {
  double x, y, z;   // the place
  double position;  // index + t, the place along the whole point list (t along the move from
                    // point index, 0, to index + 1, below 1)
  int32_t index;    // the point, or the first point of the piece's move
  int32_t next;     // next entry of the cell, -1 at the end; -1 in a piece's end entry
  uint8_t isPiece;  // 1 for both entries of a piece
};

inline constexpr int kGridMaxCells = 512;

// The x/y box a grid is laid over; what lies outside falls in its edge cells.
struct LGridBox {
  double xmin, xmax, ymin, ymax;
};

// Everything the cells' layout is made from: the x/y box and the z range of the picture's bounds.
struct LGridBounds {
  LGridBox box;
  double zmin, zmax;
};

// The bounds a walk over the points took (LPicBoundsTaker) as a grid's.
inline LGridBounds GridBoundsOf(const LPicBoundsTaker &taken) noexcept {
  const double *b = taken.b;
  return LGridBounds{{b[0], b[1], b[2], b[3]}, b[4], b[5]};
}

class LSegmentGrid {
 public:
  // [entryCount] entries, only ever appended.
  HArray<LSegmentGridEntry> entries;
  double xmin = 0, xmax = 0, xspan = 0, ymin = 0, ymax = 0, yspan = 0, zmin = 0, zmax = 0,
         zspan = 0;
  double cellTolerance = 0;
  int32_t nx = 1, ny = 1;
  double xScale = 0, yScale = 0;          // cells per unit, 0 for a span that is not positive
  double xCellWidth = 0, yCellWidth = 0;  // span / n

  // A grid in a block of its own held by the handle, or null when memory runs out.
  static LSegmentGrid *New(AMem<LSegmentGrid> &handle) noexcept;

  // Sizes the grid for the picture's lit geometry (or for box, when given) with the tolerance and
  // forgets every entry. Without memory for the cells every later entry fails to be made.
  void Init(const LPic &picture, double tolerance, const LGridBox *box = nullptr) noexcept;

  // Cells are numbered x * kGridMaxCells + y.
  static int CellOf(int x, int y) noexcept { return x * kGridMaxCells + y; }
  // The first entry of a cell, -1 when it is empty.
  int32_t First(int cell) const noexcept {
    if (dense_) return dense_[(cell / kGridMaxCells) * ny + cell % kGridMaxCells];
    const int32_t *slot = Find(cell);
    return slot ? *slot : -1;
  }
  // Where a cell's first entry is stored, to unlink entries from its head; null for a cell that
  // never held one.
  int32_t *FirstSlot(int cell) noexcept {
    if (dense_) return &dense_[(cell / kGridMaxCells) * ny + cell % kGridMaxCells];
    return const_cast<int32_t *>(Find(cell));
  }
  // The cells that hold an entry, in the order x, then y, as their numbers in out[] (room for
  // every cell that holds one: at most entries.Count()). Returns how many, -1 when memory runs
  // out.
  int OccupiedCells(AMem<int32_t> &out) const noexcept;
  // One point entry in every cell of the point's box for the radius. False when the entry list
  // cannot grow (entries made so far stay).
  [[nodiscard]] bool AddPoint(int index, double t, const LPicPoint &point, double radius) noexcept;
  // The move p0 (point index) -> p1 (point index + 1) as one piece per cell it crosses.
  [[nodiscard]] bool AddSegment(int index, const LPicPoint &p0, const LPicPoint &p1) noexcept;
  // The pieces of the move p0 -> p1, cell by cell in the order AddSegment enters them:
  // f(cell, start, tStart, end, tEnd) for each (the piece's ends and their parameters along the
  // move); false as soon as f returns false.
  template <class F>
  bool WalkSegment(const LPicPoint &p0, const LPicPoint &p1, F &&f) const noexcept {
    // Within column c the pieces between s (at ts) and e (at te), row by row.
    auto rows = [&](int c, LPicVector s, double ts, const LPicVector &e, double te) {
      const int j0 = YCell(s.y), j1 = YCell(e.y);
      const int step = j1 > j0 ? 1 : -1;
      for (int j = j0; j != j1; j += step) {
        const double y = (step > 0 ? j + 1 : j) * yCellWidth + ymin;
        const double m = (y - p0.y) / (p1.y - p0.y);
        if (!(ts < m && m < te)) continue;
        const LPicVector b{p0.x + (p1.x - p0.x) * m, y, p0.z + (p1.z - p0.z) * m};
        if (!f(CellOf(c, j), s, ts, b, m)) return false;
        s = b;
        ts = m;
      }
      return f(CellOf(c, j1), s, ts, e, te);
    };
    const int i0 = XCell(p0.x), i1 = XCell(p1.x);
    LPicVector s{p0.x, p0.y, p0.z};
    double ts = 0.0;
    const int step = i1 > i0 ? 1 : -1;
    for (int c = i0; c != i1; c += step) {
      const double x = (step > 0 ? c + 1 : c) * xCellWidth + xmin;
      const double t = (x - p0.x) / (p1.x - p0.x);
      if (!(ts < t && t < 1.0)) continue;
      const LPicVector b{x, p0.y + (p1.y - p0.y) * t, p0.z + (p1.z - p0.z) * t};
      if (!rows(c, s, ts, b, t)) return false;
      s = b;
      ts = t;
    }
    return rows(i1, s, ts, {p1.x, p1.y, p1.z}, 1.0);
  }
  // The range of cells the pieces of the move p0 -> p1 lie in.
  void MoveCellBox(const LPicPoint &p0, const LPicPoint &p1, int *xlo, int *xhi, int *ylo,
                   int *yhi) const noexcept;
  // The cells that hold a piece of both moves, as AddSegment would enter them.
  int SharedCells(const LPicPoint &p0, const LPicPoint &p1, const LPicPoint &q0,
                  const LPicPoint &q1) const noexcept;
  // Whether the move p0 -> p1 has a piece in the cells xlo..xhi, ylo..yhi.
  bool MoveMeetsCells(const LPicPoint &p0, const LPicPoint &p1, int xlo, int xhi, int ylo,
                      int yhi) const noexcept;
  // Init, then every point that starts or ends a lit move; false when an entry could not be made.
  [[nodiscard]] bool BuildFromPoints(const LPic &picture, double tolerance, double radius,
                                     const LGridBox *box = nullptr) noexcept;
  // Init, then every lit move; false when an entry could not be made. `pieces`, where the caller
  // counted them (at most one a cell a move crosses), has the entries made in one block.
  [[nodiscard]] bool BuildFromSegments(const LPic &picture, double tolerance,
                                       const LGridBox *box = nullptr, int64_t pieces = 0) noexcept;
  // The cells' layout of Init (bounds, counts, scales) alone, for a caller that keeps the points
  // of the cells itself: no storage is made or forgotten.
  void InitCells(const LPic &picture, double tolerance, const LGridBox *box = nullptr) noexcept;
  // The same layout from bounds the caller already has (the picture's bounds, box for x/y when
  // given), without reading the picture again; as above, no storage is made or forgotten.
  void InitCells(const LGridBounds &bounds, double tolerance) noexcept;
  // The bounds InitCells lays the cells over.
  static LGridBounds BoundsOf(const LPic &picture, const LGridBox *box = nullptr) noexcept;

  // The cell range covering x +- radius, y +- radius. Inline: the overlap steps ask it of every
  // point, several times over.
  void CellBox(const LPicPoint &point, double radius, int *xlo, int *xhi, int *ylo,
               int *yhi) const noexcept {
    *xlo = XCell(point.x - radius);
    *xhi = XCell(point.x + radius);
    *ylo = YCell(point.y - radius);
    *yhi = YCell(point.y + radius);
  }
  int XCell(double x) const noexcept { return Cell(x, xmin, xScale, nx); }
  int YCell(double y) const noexcept { return Cell(y, ymin, yScale, ny); }

 private:
  struct Slot {
    int32_t cell;   // -1: free
    int32_t first;  // the cell's first entry
  };
  static int Cell(double v, double min, double scale, int n) noexcept {
    const double c = (v - min) * scale;
    if (!(c >= 0.0)) return 0;
    if (c >= n - 1) return n - 1;
    return static_cast<int>(c);
  }
  const int32_t *Find(int cell) const noexcept;
  // The slot of a cell, made when missing; null when memory runs out.
  int32_t *Make(int cell) noexcept;
  bool Rehash(int32_t capacity) noexcept;
  bool Append(const LSegmentGridEntry &e, int cell) noexcept;
  bool AddPiece(int cell, int index, const LPicVector &s, double ts, const LPicVector &e,
                double te) noexcept;

  AMem<int32_t> denseBlock_;
  int32_t *dense_ = nullptr;  // [nx x ny] first entries (x * ny + y), when the grid is dense
  AMem<Slot> tableBlock_;
  Slot *table_ = nullptr;  // open addressing over the cell numbers, when it is not
  int32_t tableMask_ = 0, tableUsed_ = 0;
  bool failed_ = false;  // the cells' storage could not be made
};

// The full point an entry stands for: picture point `index` at the entry's place.
LPicPoint PointOf(const LPic &picture, const LSegmentGridEntry &entry) noexcept;

// A query over a range of cells: rows from ylo to yhi, within a row x from xlo to xhi, within a
// cell newest first. Loop while current != -1.
class LSegmentGridItor {
 public:
  const LSegmentGrid *grid = nullptr;
  int32_t current = -1;
  LSegmentGridEntry entry{};
  LSegmentGridEntry pieceEnd{};  // filled when entry is a piece start
  int32_t cx = 0, cy = 0, xlo = 0, xhi = 0, ylo = 0, yhi = 0;

  bool StartAll(const LSegmentGrid &g) noexcept;
  bool StartAtPoint(const LSegmentGrid &g, const LPicPoint &point, double radius) noexcept;
  bool StartAtSegment(const LSegmentGrid &g, const LPicPoint &p0, const LPicPoint &p1,
                      double radius) noexcept;
  bool Next() noexcept;
  // Makes Next() go on with the next cell, passing over the rest of this one (a cell lists its
  // entries newest first: the rest are older still).
  void SkipRestOfCell() noexcept { entry.next = -1; }

 private:
  bool Start() noexcept;
  bool Advance() noexcept;
};
