/*
 * Tracks each axis's lowest and highest coordinate in one pass, then tests the three spans.
 */
#include "picture/import/finitesize.h"

#include <algorithm>
#include <cmath>

#include "picture/lpic.h"

bool PictureSizeFinite(const LPic &picture) {
  // An empty picture passes, and p[0] is not read.
  if (picture.pointCount < 1) return true;
  const LPicPoint *p = picture.pointData;
  double low[3] = {p[0].x, p[0].y, p[0].z};
  double high[3] = {p[0].x, p[0].y, p[0].z};
  for (int i = 0; i < picture.pointCount; ++i) {
    const double v[3] = {p[i].x, p[i].y, p[i].z};
    for (int axis = 0; axis < 3; ++axis) {
      // Comes before min and max, which would silently drop a NaN.
      if (!std::isfinite(v[axis])) return false;
      low[axis] = std::min(low[axis], v[axis]);
      high[axis] = std::max(high[axis], v[axis]);
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    // Finite bounds can still overflow: 1e308 - (-1e308) is infinite.
    if (!std::isfinite(high[axis] - low[axis])) return false;
  }
  return true;
}
