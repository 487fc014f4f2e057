// Clipping regions of the vector importers: the area a drawing's clip leaves visible, and the cut
// of lines and filled shapes at its edge.
//
// Contract (kept stable: the metafile importer, the PostScript reader and the frame cut use it):
// - Coordinates are doubles in one plane (the importers use picture coordinates, so that a clip
//   stays where the device put it whatever later transforms do). Every input coordinate must be
//   finite; an operation given a non-finite one fails (false, nothing changed).
// - A Region is the whole plane (the start of every drawing: clips nothing), nothing, a
//   rectangle, or the area of closed outlines under a fill rule; regions combine as a device
//   context combines them (and, or, xor, diff, copy, numbered as the metafile modes 1..5). A
//   region's outline belongs to it: a line drawn along the clip's edge stays.
// - ClipLine cuts an open polyline at the region's edge and keeps the pieces inside, each point
//   tagged with the input point whose move it lies on. The points of a line that no edge crosses
//   are kept exactly as given.
// - ClipArea clips a filled area (closed outlines under a fill rule) as a region: the outlines of
//   what the fill shows inside the clip, closed along the clip's edge where the clip cuts the fill.
//   Where no edge of the clip meets the outlines and none of its outlines lies inside the area,
//   the outlines come back as given (same points, same start), or not at all when outside.
// - ClipPicPath does either on a picture path: lit runs separated by dark moves (a point whose
//   `blank` is set ends a run); filled paths close every run.
// - Copies are cheap (the outlines are shared): a saved drawing state may hold one. So is Offset:
//   a moved region shares its outlines and their index with the region it was moved from. The
//   index is built when queries first need it, so a region and its copies are used by one thread
//   at a time.
// - Work is charged where it is done to a Meter (a conversion's budget), when one is given: the
//   boolean operations estimate the clipper's sweep and crossings from their operands before they
//   run it, the index of a region's edges is paid when the queries build it, and a cut is charged
//   the edges it looks at and the points of its pieces, their memory checked before they are
//   made. An operation the budget cannot pay fails as one that cannot be done (false,
//   or no pieces) and leaves the meter Refused(); its caller names the step.
// Boolean operations on outlines use the polygon clipper of libpolyclipping (integer coordinates:
// each operation scales its operands to 2^50 at their largest coordinate, so rounding stays below
// 1e-15 of the drawing's extent); lines are cut here, in doubles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/lpic.h"
#include "system/defines/harray.h"

class LCvtCtx;

namespace clip {

// What the operations may spend of a conversion's budget (picture/engine/budget.h); without a
// context nothing is charged and nothing refused.
class Meter {
 public:
  explicit Meter(const LCvtCtx *context) : context_(context) {}
  // Takes `units` of work; false (and Refused()) when the budget cannot pay them.
  [[nodiscard]] bool Spend(int64_t units);
  // Whether `bytes` more for a structure fit the budget's memory beside the picture of `points`.
  [[nodiscard]] bool Holds(int64_t points, int64_t bytes);
  // Units of work left (INT64_MAX without a budget).
  int64_t Left() const;
  bool Refused() const { return refused_; }
  // Points the caller holds already beside what an operation makes (the picture, the pieces of a
  // path cut before): an operation's memory is checked with them.
  int64_t held = 0;

 private:
  const LCvtCtx *context_;
  bool refused_ = false;
};

struct Point {
  double x;
  double y;
};
// A closed outline; the edge from the last point back to the first is implied.
using Ring = std::vector<Point>;

enum class FillRule { kEvenOdd, kNonZero };

// How a region combines with the one in force (the metafile modes RGN_AND .. RGN_COPY).
enum class Combine : int32_t { kAnd = 1, kOr = 2, kXor = 3, kDiff = 4, kCopy = 5 };

// A point of a piece of a clipped line: its place, and the index of the input point whose move
// (to the next input point) it lies on; `exact` when it is that input point itself.
struct PiecePoint {
  Point p;
  int32_t from;
  bool exact;
};
using Piece = std::vector<PiecePoint>;

class Region {
 public:
  // The whole plane.
  Region() = default;
  static Region Everything() { return Region(); }
  static Region Nothing();
  // The rectangle between two corners (any order). An empty one (zero width or height) is nothing.
  static Region Rect(double x0, double y0, double x1, double y1);
  // The area the outlines fill under the rule; false when a coordinate is not finite or the
  // clipper fails (out untouched).
  [[nodiscard]] static bool Area(const std::vector<Ring> &rings, FillRule rule, Region &out,
                                 Meter *meter = nullptr);

  bool IsEverything() const { return inverted_ && Outlines().empty(); }
  bool IsNothing() const { return !inverted_ && Outlines().empty(); }

  // this := this (mode) other. False, this unchanged, when the outlines cannot be combined.
  [[nodiscard]] bool Combine(const Region &other, clip::Combine mode, Meter *meter = nullptr);
  // Moves the region (its outlines stay shared: nothing is copied).
  void Offset(double dx, double dy);

  // p lies inside the region or on its edge.
  bool Contains(Point p) const;

  // The pieces of the polyline pts[0..n-1] inside the region, in the line's order and direction.
  // A meter that refuses ends the cut: what was cut before stays.
  std::vector<Piece> ClipLine(const Point *pts, int32_t n, Meter *meter = nullptr) const;
  // The outlines of the area (rings under rule) inside the region: closed outlines (the implied
  // closing edge), appended to out. False when the outlines cannot be clipped (out untouched).
  [[nodiscard]] bool ClipArea(const std::vector<Ring> &rings, FillRule rule, std::vector<Ring> &out,
                              Meter *meter = nullptr) const;

  // The region's outlines: disjoint areas, holes inside their outer outlines (even-odd gives
  // the area). The region is what they enclose, or with Inverted() everything outside them.
  const std::vector<Ring> &Outlines() const;
  bool Inverted() const { return inverted_; }
  // The points of the outlines (without placing them where Offset moved them).
  int64_t PointCount() const;
  // Both regions share their outlines, placed alike: the same region (Outlines() may not tell a
  // moved copy from the region it was moved from).
  bool SameAs(const Region &other) const {
    return shape_ == other.shape_ && inverted_ == other.inverted_ && dx_ == other.dx_ &&
           dy_ == other.dy_;
  }

  // The outlines with their index (opaque: defined with the operations).
  struct Shape;

 private:
  Region(std::shared_ptr<const Shape> shape, bool inverted)
      : shape_(std::move(shape)), inverted_(inverted) {}
  std::shared_ptr<const Shape> shape_;  // null: no outlines
  bool inverted_ = true;
  // Where Offset moved the shape's outlines: a point p of the region is p - (dx, dy) of the shape.
  double dx_ = 0, dy_ = 0;
  // The outlines placed where Offset moved them, made when first asked for.
  mutable std::shared_ptr<const std::vector<Ring>> moved_;
};

// Clips a picture path (lit runs; a point with `blank` set ends its run) to the region into out
// (appended). A stroked path keeps its pieces inside, each ending dark; a filled one (fill) is
// clipped as an area under the rule (nonZero, else even-odd), every outline closed and ending
// dark, its points taking the attributes of the path's first point. Points of runs the clip does
// not cut are copied as they are. False when the area cannot be clipped (out untouched).
// A meter that refuses fails the clip (false, Refused()).
[[nodiscard]] bool ClipPicPath(const Region &region, const LPicPoint *points, int32_t n, bool fill,
                               bool nonZero, HArray<LPicPoint> &out, Meter *meter = nullptr);

}  // namespace clip
