// Whole-picture and point-pair operations: bounds, scaling, fitting, interpolation, intersection
// and clipping to a box.
#include "picture/lpic.h"

#include <algorithm>
#include <cmath>

// ---- Bounds and transforms ----------------------------------------------------------------------

void LPic::GetBounds(double *xmin, double *xmax, double *ymin, double *ymax, double *zmin,
                     double *zmax, bool allPoints) const noexcept {
  LPicBoundsTaker bounds;
  bool darkInto = true;  // the move into the current point
  for (int k = 0; k < pointCount; ++k) {
    const LPicPoint &p = pointData[k];
    const bool litOut = k < pointCount - 1 && p.blank == 0;
    const bool qualifies = allPoints || !darkInto || litOut;
    darkInto = p.blank != 0;
    if (qualifies) bounds.Add(p);
  }
  const double *b = bounds.b;
  *xmin = b[0];
  *xmax = b[1];
  *ymin = b[2];
  *ymax = b[3];
  *zmin = b[4];
  *zmax = b[5];
}

void LPic::Scale(double f) noexcept {
  for (int i = 0; i < pointCount; ++i) {
    pointData[i].x *= f;
    pointData[i].y *= f;
    pointData[i].z *= f;
  }
}

void LPic::ScaleAxes(const LPicVector &f) noexcept {
  for (int i = 0; i < pointCount; ++i) {
    pointData[i].x *= f.x;
    pointData[i].y *= f.y;
    pointData[i].z *= f.z;
  }
}

void LPic::Translate(double dx, double dy, double dz) noexcept {
  for (int i = 0; i < pointCount; ++i) {
    pointData[i].x += dx;
    pointData[i].y += dy;
    pointData[i].z += dz;
  }
}

void ComputeFitTransform(double xmin, double xmax, double ymin, double ymax, double zmin,
                         double zmax, double *ox, double *oy, double *oz, double *f) noexcept {
  *ox = -(xmin + xmax) * 0.5;
  *oy = -(ymin + ymax) * 0.5;
  *oz = -(zmin + zmax) * 0.5;
  double m = 0.0;
  for (double v : {xmin + *ox, xmax + *ox, ymin + *oy, ymax + *oy, zmin + *oz, zmax + *oz}) {
    if (std::fabs(v) > m) m = std::fabs(v);
  }
  *f = m > 0.0 ? 1.0 / m : 1.0;
}

// ---- Interpolation and intersection -------------------------------------------------------------

void InterpolatePoints(LPicPoint *out, const LPicPoint &a, const LPicPoint &b, double t) noexcept {
  if (t <= 0.0) {
    *out = a;
    return;
  }
  if (t >= 1.0) {
    *out = b;
    return;
  }
  LPicPoint p = a;
  const double u = 1.0 - t;
  p.x = u * a.x + t * b.x;
  p.y = u * a.y + t * b.y;
  p.z = u * a.z + t * b.z;
  if ((a.attributes & kPicAttrNormal) && (b.attributes & kPicAttrNormal)) {
    p.normal.x = u * a.normal.x + t * b.normal.x;
    p.normal.y = u * a.normal.y + t * b.normal.y;
    p.normal.z = u * a.normal.z + t * b.normal.z;
  }
  if (a.moveFlags & kPicMoveGradient) p.color = a.color.Blend(b.color, static_cast<float>(t));
  p.repeatCount = 0;
  *out = p;
}

void LPic::InterpolatePoint(LPicPoint *out, int i, double t) const noexcept {
  if (!(t >= 0.0 && t <= 1.0)) t = 0.0;
  InterpolatePoints(out, pointData[i], pointData[i + 1], t);
}

void InterpolateColor(LPicColor *out, const LPicPoint &a, const LPicPoint &b, double t) noexcept {
  if (t <= 0.0) {
    *out = a.color;
  } else if (t >= 1.0) {
    *out = b.color;
  } else if (a.moveFlags & kPicMoveGradient) {
    *out = a.color.Blend(b.color, static_cast<float>(t));
  } else {
    *out = a.color;
  }
}

bool IntersectSegments(const LPicPoint &a, const LPicPoint &b, const LPicPoint &c,
                       const LPicPoint &d, double *s, double *t, LPicVector *p,
                       double maxDistSq) noexcept {
  const double d1x = b.x - a.x, d1y = b.y - a.y;
  const double d2x = d.x - c.x, d2y = d.y - c.y;
  const double q = d1x * d2y - d1y * d2x;
  if (q == 0.0) {
    *s = 0.0;
    *t = 0.0;
    *p = LPicVector{a.x, a.y, a.z};
    return false;
  }
  const double h = a.y - c.y, l = a.x - c.x;
  *s = (h * d2x - l * d2y) / q;
  *t = (d1x * h - d1y * l) / q;
  *p = LPicVector{a.x + (b.x - a.x) * *s, a.y + (b.y - a.y) * *s, a.z + (b.z - a.z) * *s};
  if (maxDistSq >= 0.0) {
    const LPicVector r{c.x + (d.x - c.x) * *t, c.y + (d.y - c.y) * *t, c.z + (d.z - c.z) * *t};
    const double dx = p->x - r.x, dy = p->y - r.y, dz = p->z - r.z;
    if (dx * dx + dy * dy + dz * dz > maxDistSq) return false;
  }
  return true;
}

// ---- Clipping -----------------------------------------------------------------------------------

namespace {

struct Box {
  double min[3];
  double max[3];
};

double Coord(const LPicPoint &p, int axis) {
  return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

bool WithinAxis(const Box &box, const LPicPoint &p, int axis) {
  const double v = Coord(p, axis);
  return box.min[axis] <= v && v <= box.max[axis];
}

bool Inside(const Box &box, const LPicPoint &p) {
  return WithinAxis(box, p, 0) && WithinAxis(box, p, 1) && WithinAxis(box, p, 2);
}

double &CoordRef(LPicPoint &p, int axis) {
  return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

// The point where the move from a to b meets the plane `bound` of the axis: on the plane exactly
// (the interpolation's rounding could leave it a hair outside the box it was clipped to).
LPicPoint AtPlane(const LPicPoint &a, const LPicPoint &b, int axis, double bound) {
  const double ca = Coord(a, axis), cb = Coord(b, axis);
  LPicPoint out;
  InterpolatePoints(&out, a, b, (bound - ca) / (cb - ca));
  CoordRef(out, axis) = bound;
  return out;
}

// A point made on a move that lies in the box but for the rounding of its interpolation: held to
// the box on every axis.
void HoldInBox(const Box &box, LPicPoint &p) {
  for (int axis = 0; axis < 3; ++axis) {
    double &c = CoordRef(p, axis);
    c = std::min(std::max(c, box.min[axis]), box.max[axis]);
  }
}

// Outside the box: clips the start a towards b axis by axis until it reaches a face of the box.
// True with a at the entry point; false when the move never enters the box this way.
bool FindEntry(const Box &box, LPicPoint &a, const LPicPoint &b) {
  for (int axis = 0; axis < 3; ++axis) {
    const double ca = Coord(a, axis), cb = Coord(b, axis);
    double bound;
    if (ca < box.min[axis]) {
      if (cb < box.min[axis]) return false;
      bound = box.min[axis];
    } else if (ca > box.max[axis]) {
      if (cb > box.max[axis]) return false;
      bound = box.max[axis];
    } else {
      continue;
    }
    a = AtPlane(a, b, axis, bound);
    if (WithinAxis(box, a, (axis + 1) % 3) && WithinAxis(box, a, (axis + 2) % 3)) return true;
  }
  return false;
}

}  // namespace

void LPic::ClipToBox(double xmin, double xmax, double ymin, double ymax, double zmin,
                     double zmax) noexcept {
  LPic out;
  // The clipped picture replaces this one as it is, block and all: no copy back.
  if (ClipToBoxInto(out, xmin, xmax, ymin, ymax, zmin, zmax)) *this = static_cast<LPic &&>(out);
}

bool LPic::ClipToBoxInto(LPic &out, double xmin, double xmax, double ymin, double ymax, double zmin,
                         double zmax, bool *stored) const noexcept {
  if (stored) *stored = true;
  if (pointCount == 0) return false;
  if (xmin >= xmax || ymin >= ymax) {
    (void)out.SetSize(0, kPicGrowBy);
    return true;
  }
  const Box box{{xmin, ymin, zmin}, {xmax, ymax, zmax}};
  // Every point inside: every move stays as it is, and so does the picture.
  int firstOutside = 0;
  while (firstOutside < pointCount && Inside(box, pointData[firstOutside])) ++firstOutside;
  if (firstOutside == pointCount) return false;
  // Room for the points and a few crossings at once; more grow the block by half.
  (void)out.SetSize(0, kPicGrowBy);
  (void)out.Reserve(int64_t{pointCount} + pointCount / 8 + 16);
  out.CopyAttributes(*this);
  int added = 0;
  const auto add = [&out, &added](const LPicPoint &p) {
    out.AddPoint(p);
    ++added;
  };
  bool inside = Inside(box, pointData[0]);
  if (inside) add(pointData[0]);
  for (int k = 0; k + 1 < pointCount; ++k) {
    LPicPoint a = pointData[k];
    LPicPoint b = pointData[k + 1];
    const bool entered = !inside;
    if (entered) {
      if (!FindEntry(box, a, b)) continue;
      HoldInBox(box, a);
    }
    bool clipped = false;
    for (int axis = 0; axis < 3; ++axis) {
      const double cb = Coord(b, axis);
      if (cb < box.min[axis]) {
        b = AtPlane(a, b, axis, box.min[axis]);
      } else if (cb > box.max[axis]) {
        b = AtPlane(a, b, axis, box.max[axis]);
      } else {
        continue;
      }
      clipped = true;
    }
    inside = !clipped;
    if (clipped) {
      HoldInBox(box, b);
      // A move that only touches the box (at a corner, say) leaves nothing in it: a lit one
      // would leave a dot.
      if (entered && a.x == b.x && a.y == b.y && a.z == b.z) continue;
      b.blank = 1;
    }
    if (entered) add(a);
    add(b);
  }
  if (stored && out.pointCount != added) *stored = false;
  return true;
}
