// Point geometry shared by every processing step. All distances are taken in 3D unless a
// function says otherwise; none of them allocates.
#pragma once

#include "picture/lpic.h"

// (b - a)^2 summed over y, x and z, in that order.
double PointDistanceSquared(const LPicPoint &a, const LPicPoint &b) noexcept;
double PointDistance(const LPicPoint &a, const LPicPoint &b) noexcept;
// Squared distance from p to the segment a-b (to a itself when a and b coincide).
double SegmentDistanceSquared(const LPicPoint &p, const LPicPoint &a, const LPicPoint &b) noexcept;
// The same on bare positions (here, so that the scan simulation's inner loop can inline it).
inline double SegmentDistanceSquared(const LPicVector &p, const LPicVector &a,
                                     const LPicVector &b) noexcept {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const double px = p.x - a.x, py = p.y - a.y, pz = p.z - a.z;
  const double dd = dx * dx + dy * dy + dz * dz;
  // A segment too short for its squared length (under about 1e-162) is its start: the cross
  // product's square underflows with it, and 0 / 0 would make the distance NaN.
  if (dd == 0.0) return px * px + py * py + pz * pz;
  const double t = (dx * px + dy * py + dz * pz) / dd;
  if (t <= 0.0) return px * px + py * py + pz * pz;
  if (t >= 1.0) {
    const double qy = p.y - b.y, qx = p.x - b.x, qz = p.z - b.z;
    return qy * qy + qx * qx + qz * qz;
  }
  // |p x d|^2 / |d|^2
  const double cx = py * dz - pz * dy, cy = pz * dx - px * dz, cz = px * dy - py * dx;
  return (cx * cx + cy * cy + cz * cz) / dd;
}
// The crossing of the lines a-b and c-d taken in x and y: s along a-b, t along c-d (not limited to
// 0..1), the point a + s (b - a) in x, y and z. False for parallel lines (s = t = 0, point = a).
bool IntersectLines(const LPicPoint &a, const LPicPoint &b, const LPicPoint &c, const LPicPoint &d,
                    double *s, double *t, LPicVector *point) noexcept;
// p projected onto the infinite line a-b: t (unclamped), the squared distance to the line and the
// foot a + t (b - a). With a = b: t is the plain dot product and the distance the undivided cross
// product, both 0.
void ProjectOnSegment(const LPicPoint &p, const LPicPoint &a, const LPicPoint &b, double *t,
                      double *distSq, LPicVector *foot) noexcept;

// pi as the angle rules have always converted degrees; a few ulps below M_PI on purpose, so that
// corners exactly at a rule's angle keep falling on the same side.
inline constexpr double kAnglePi = 3.1415926535897394;
