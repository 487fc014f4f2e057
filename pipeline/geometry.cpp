/*
 * Computes distances, crossings and projections for picture points in plain double arithmetic,
 * with no state kept between calls.
 */
#include "pipeline/geometry.h"

#include <cmath>

double PointDistanceSquared(const LPicPoint &a, const LPicPoint &b) noexcept {
  const double dy = b.y - a.y, dx = b.x - a.x, dz = b.z - a.z;
  return dy * dy + dx * dx + dz * dz;
}

double PointDistance(const LPicPoint &a, const LPicPoint &b) noexcept {
  return std::sqrt(PointDistanceSquared(a, b));
}

namespace {

// |u x v|^2
double CrossSquared(double ux, double uy, double uz, double vx, double vy, double vz) {
  const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
  return cx * cx + cy * cy + cz * cz;
}

}  // namespace

double SegmentDistanceSquared(const LPicPoint &p, const LPicPoint &a, const LPicPoint &b) noexcept {
  // Building LPicVector values selects the inline overload in the header; passing the points
  // themselves would call this function again.
  return SegmentDistanceSquared(LPicVector{p.x, p.y, p.z}, LPicVector{a.x, a.y, a.z},
                                LPicVector{b.x, b.y, b.z});
}

bool IntersectLines(const LPicPoint &a, const LPicPoint &b, const LPicPoint &c, const LPicPoint &d,
                    double *s, double *t, LPicVector *point) noexcept {
  const double ux = b.x - a.x, uy = b.y - a.y;
  const double vx = d.x - c.x, vy = d.y - c.y;
  const double den = ux * vy - uy * vx;
  // Also true when either pair coincides in x and y. The test is exact, so nearly parallel lines
  // go on and can give very large s and t.
  if (den == 0.0) {
    *s = 0.0;
    *t = 0.0;
    *point = {a.x, a.y, a.z};
    return false;
  }
  // For a (0,0), b (2,0), c (1,-1), d (1,1): den is 4, w is (1,-1), and s and t are both 0.5.
  const double wx = c.x - a.x, wy = c.y - a.y;
  *s = (wx * vy - wy * vx) / den;
  *t = (wx * uy - wy * ux) / den;
  *point = {a.x + *s * ux, a.y + *s * uy, a.z + *s * (b.z - a.z)};
  return true;
}

void ProjectOnSegment(const LPicPoint &p, const LPicPoint &a, const LPicPoint &b, double *t,
                      double *distSq, LPicVector *foot) noexcept {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const double px = p.x - a.x, py = p.y - a.y, pz = p.z - a.z;
  const double dd = dx * dx + dy * dy + dz * dz;
  double tt = dx * px + dy * py + dz * pz;
  double q = CrossSquared(px, py, pz, dx, dy, dz);
  // For a (0,0,0), b (2,0,0), p (3,1,0): dd is 4, t is 6/4 = 1.5, the squared distance 4/4 = 1.
  if (dd != 0.0) {
    tt /= dd;
    q /= dd;
  }
  *t = tt;
  *distSq = q;
  *foot = {a.x + tt * dx, a.y + tt * dy, a.z + tt * dz};
}
