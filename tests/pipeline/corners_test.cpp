#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipeline/picsteps.h"
#include "pipeline_test_support.h"

namespace {

constexpr double kPixel = 0.01;

// A closed traced square outline of `side` pixels, one point per pixel step, from its corner
// (0, 0) round to it again; with cut, every corner pixel is skipped by one diagonal step, so the
// outline starts and ends at (1, 0).
LPic TracedSquare(int side, bool cut) {
  const int cx[] = {side, side, 0, 0}, cy[] = {0, side, side, 0};
  const int dx[] = {1, 0, -1, 0}, dy[] = {0, 1, 0, -1};
  std::vector<std::pair<int, int>> pts;
  int x = cut ? 1 : 0, y = 0;
  pts.push_back({x, y});
  for (int e = 0; e < 4; ++e) {
    const int ne = (e + 1) % 4;
    while (!(x == cx[e] && y == cy[e])) {
      if (cut && x + dx[e] == cx[e] && y + dy[e] == cy[e]) {
        x = cx[e] + dx[ne];
        y = cy[e] + dy[ne];
      } else {
        x += dx[e];
        y += dy[e];
      }
      pts.push_back({x, y});
      if (cut && x == cx[e] + dx[ne] && y == cy[e] + dy[ne]) break;
    }
  }
  LPic pic;
  for (size_t k = 0; k < pts.size(); ++k) {
    const bool last = k + 1 == pts.size();
    pic.AddPoint(LPicPoint(pts[k].first * kPixel, pts[k].second * kPixel, 0, LPicColor(), last));
  }
  return pic;
}

TEST(MarkTracedCorners, CleanSquareKeepsItsCornersAndTheirNeighbours) {
  LCvtCtx ctx;
  LPic pic = TracedSquare(20, false);
  ASSERT_TRUE(MarkTracedCorners(pic, ctx, kPixel / 10, 0.001, 3 * kPixel, 10 * kPixel));
  int inserted = 0;
  for (int i = 0; i < pic.pointCount; ++i) inserted += pic.pointData[i].mark ? 0 : 1;
  EXPECT_EQ(inserted, 0);
  // Each corner with a neighbour on either side; the start corner also closes the outline.
  EXPECT_EQ(pic.pointCount, 4 * 3 + 1);
}

TEST(MarkTracedCorners, CutCornersAreRestored) {
  LCvtCtx ctx;
  LPic pic = TracedSquare(40, true);
  ASSERT_TRUE(MarkTracedCorners(pic, ctx, kPixel / 10, 0.001, 3 * kPixel, 10 * kPixel));
  int inserted = 0, nearCorner = 0;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    if (p.mark) continue;
    ++inserted;
    // Moved onto the crossing of the two (smoothed) edges: within half a pixel of the corner.
    const double cx = std::round(p.x / 0.4) * 0.4, cy = std::round(p.y / 0.4) * 0.4;
    if (std::fabs(p.x - cx) < kPixel / 2 && std::fabs(p.y - cy) < kPixel / 2) ++nearCorner;
  }
  EXPECT_EQ(inserted, 4);
  EXPECT_EQ(nearCorner, inserted);
}

TEST(MarkTracedCorners, EmptyPicture) {
  LCvtCtx ctx;
  LPic pic;
  ASSERT_TRUE(MarkTracedCorners(pic, ctx, 0.001, 0.001, 0.03, 0.1));
  EXPECT_EQ(pic.pointCount, 0);
}

}  // namespace
