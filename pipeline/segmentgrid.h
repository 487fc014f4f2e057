// LSegmentGrid: the proximity index of the steps that compare the end points or moves of a
// picture with their neighbours. A uniform grid of at most 512 x 512 cells over the x/y bounds of
// the picture's lit geometry (z takes no part); each cell holds a singly linked list of entries,
// newest first. An entry is a point (entered into every cell within a radius of it) or one end of
// a piece, the part of a move inside one cell (a start and an end entry, the end directly after
// the start in `entries`).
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
  double t;         // along the move from point index (0) to index + 1 (< 1)
  double position;  // index + t, the place along the whole point list
  int32_t index;    // the point, or the first point of the piece's move
  int32_t next;     // next entry of the cell, -1 at the end; -1 in a piece's end entry
  uint8_t isPiece;  // 1 for both entries of a piece
};

inline constexpr int kGridMaxCells = 512;

// The x/y box a grid is laid over; what lies outside falls in its edge cells.
struct LGridBox {
  double xmin, xmax, ymin, ymax;
};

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
  // [512 x 512] first entry of each cell (x * 512 + y), -1 when empty; only nx x ny are used.
  int32_t cells[kGridMaxCells * kGridMaxCells];

  // A grid in a block of its own held by the handle, or null when memory runs out.
  static LSegmentGrid *New(AMem<LSegmentGrid> &handle) noexcept;

  // Sizes the grid for the picture's lit geometry (or for box, when given) with the tolerance and
  // forgets every entry.
  void Init(const LPic &picture, double tolerance, const LGridBox *box = nullptr) noexcept;
  // One point entry in every cell of the point's box for the radius. False when the entry list
  // cannot grow (entries made so far stay).
  [[nodiscard]] bool AddPoint(int index, double t, const LPicPoint &point, double radius) noexcept;
  // The move p0 (point index) -> p1 (point index + 1) as one piece per cell it crosses.
  [[nodiscard]] bool AddSegment(int index, const LPicPoint &p0, const LPicPoint &p1) noexcept;
  // Init, then every point that starts or ends a lit move; false when an entry could not be made.
  [[nodiscard]] bool BuildFromPoints(const LPic &picture, double tolerance, double radius,
                                     const LGridBox *box = nullptr) noexcept;
  // Init, then every lit move; false when an entry could not be made.
  [[nodiscard]] bool BuildFromSegments(const LPic &picture, double tolerance,
                                       const LGridBox *box = nullptr) noexcept;

  // The cell range covering x +- radius, y +- radius.
  void CellBox(const LPicPoint &point, double radius, int *xlo, int *xhi, int *ylo,
               int *yhi) const noexcept;
  int XCell(double x) const noexcept { return Cell(x, xmin, xScale, nx); }
  int YCell(double y) const noexcept { return Cell(y, ymin, yScale, ny); }

 private:
  static int Cell(double v, double min, double scale, int n) noexcept;
  bool Append(const LSegmentGridEntry &e, int cell) noexcept;
  bool AddPiece(int cell, int index, const LPicVector &s, double ts, const LPicVector &e,
                double te) noexcept;
  bool RowWalk(int column, int index, const LPicPoint &p0, const LPicPoint &p1, LPicVector s,
               double ts, const LPicVector &e, double te) noexcept;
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

 private:
  bool Start() noexcept;
  bool Advance() noexcept;
};
