#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "pipeline/picsteps.h"
#include "pipeline_test_support.h"

namespace {
namespace file_corners_test {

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

// Several cut squares in one picture, each its own closed run, side by side: every run gets its
// four corners back, each on its own square's corner (a run's neighbours taken across into the
// next run would put them elsewhere or leave them out).
TEST(MarkTracedCorners, CutCornersOfEveryRunAreRestored) {
  LCvtCtx ctx;
  for (const int squares : {2, 3, 5}) {
    SCOPED_TRACE(squares);
    LPic pic;
    for (int s = 0; s < squares; ++s) {
      const LPic one = TracedSquare(40 + 8 * s, true);
      for (int k = 0; k < one.pointCount; ++k) {
        LPicPoint q = one.pointData[k];
        q.x += s * 1.0;
        pic.AddPoint(q);
      }
    }
    ASSERT_TRUE(MarkTracedCorners(pic, ctx, kPixel / 10, 0.001, 3 * kPixel, 10 * kPixel));
    std::vector<int> onCorner(squares, 0);
    int inserted = 0;
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i];
      if (p.mark) continue;
      ++inserted;
      const int s = static_cast<int>(std::floor(p.x + 0.1));
      ASSERT_TRUE(s >= 0 && s < squares) << p.x;
      const double side = (40 + 8 * s) * kPixel, x = p.x - s;
      const double cx = std::round(x / side) * side, cy = std::round(p.y / side) * side;
      if (std::fabs(x - cx) < kPixel / 2 && std::fabs(p.y - cy) < kPixel / 2) ++onCorner[s];
    }
    EXPECT_EQ(inserted, 4 * squares);
    for (int s = 0; s < squares; ++s) EXPECT_EQ(onCorner[s], 4) << s;
  }
}

// A closed outline of a square of `side` pixels whose corners are cut by `cut` diagonal steps,
// starting (and ending) where the left edge ends, so that the run's first steps cut the corner at
// its seam: the corner after its last point is the corner after its first.
LPic SquareCutAtItsSeam(int side, int cut, double dx) {
  std::vector<std::pair<int, int>> pts;
  auto edge = [&](int x0, int y0, int x1, int y1) {
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int k = 0; k < n; ++k) pts.push_back({x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n});
  };
  const int c = cut, s = side;
  edge(0, c, c, 0);          // the cut at the seam
  edge(c, 0, s - c, 0);      // top
  edge(s - c, 0, s, c);      // cut
  edge(s, c, s, s - c);      // right
  edge(s, s - c, s - c, s);  // cut
  edge(s - c, s, c, s);      // bottom
  edge(c, s, 0, s - c);      // cut
  edge(0, s - c, 0, c);      // left, up to the seam
  pts.push_back(pts.front());
  LPic pic;
  for (size_t k = 0; k < pts.size(); ++k) {
    const bool last = k + 1 == pts.size();
    pic.AddPoint(
        LPicPoint(dx + pts[k].first * kPixel, pts[k].second * kPixel, 0, LPicColor(), last));
  }
  return pic;
}

// Squares side by side, each a closed run whose corners are cut by a diagonal step, the first
// at its seam: every run gets its four corners back, each on its own square's corner, and no lit
// move leaves its square (the corner at the seam was once put after the run's end: a stray point
// there, or where it stood in for the point after it a lit line to the next run).
TEST(MarkTracedCorners, CornerAtTheSeamStaysInItsRun) {
  LCvtCtx ctx;
  {
    const int cut = 1;
    constexpr int kSquares = 3;
    LPic pic;
    for (int s = 0; s < kSquares; ++s) {
      const LPic one = SquareCutAtItsSeam(40 + 8 * s, cut, s * 1.0);
      for (int k = 0; k < one.pointCount; ++k) pic.AddPoint(one.pointData[k]);
    }
    ASSERT_TRUE(MarkTracedCorners(pic, ctx, kPixel / 10, 0.001, 3 * kPixel, 10 * kPixel));
    std::vector<int> onCorner(kSquares, 0), inserted(kSquares, 0);
    auto square = [](const LPicPoint &p) { return static_cast<int>(std::floor(p.x + 0.1)); };
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i];
      const int s = square(p);
      ASSERT_TRUE(s >= 0 && s < kSquares) << p.x;
      if (!p.blank && i + 1 < pic.pointCount) {
        EXPECT_EQ(square(pic.pointData[i + 1]), s) << "a lit move from square " << s;
      }
      if (p.mark) continue;
      ++inserted[s];
      const double side = (40 + 8 * s) * kPixel, x = p.x - s;
      const double cx = std::round(x / side) * side, cy = std::round(p.y / side) * side;
      if (std::fabs(x - cx) < kPixel / 2 && std::fabs(p.y - cy) < kPixel / 2) ++onCorner[s];
    }
    for (int s = 0; s < kSquares; ++s) {
      EXPECT_EQ(inserted[s], 4) << s;
      EXPECT_EQ(onCorner[s], 4) << s;
    }
  }
}

// TurnCosine wraps the indices it is asked for round a closed run as the picture's own wrapping
// does (the remainder's non-negative form), also for indices more than a run's length outside
// it, and takes none outside an open run.
TEST(TurnCosine, WrapsRoundTheRunAsThePictureDoes) {
  LCvtCtx ctx;
  LPic pic;
  // An open run of three points, then a closed run of eight points (its last point its first).
  const double open[][2] = {{5, 5}, {6, 5}, {6, 7}};
  for (int k = 0; k < 3; ++k)
    pic.AddPoint(LPicPoint(open[k][0], open[k][1], 0, LPicColor(), k == 2));
  const double ring[][2] = {{0, 0}, {2, 0}, {3, 1}, {3, 3}, {1, 4}, {0, 3}, {-1, 1}, {0, 0}};
  for (int k = 0; k < 8; ++k)
    pic.AddPoint(LPicPoint(ring[k][0], ring[k][1], 0, LPicColor(), k == 7));
  struct Case {
    int at;  // a point of the run, for FindContour
    int first, length;
    bool closed;
  };
  for (const Case &c : {Case{1, 0, 2, false}, Case{5, 3, 7, true}}) {
    SCOPED_TRACE(c.at);
    pic.ResetContourCache(ctx);
    pic.FindContour(c.at);
    auto wrapped = [&](int j) {
      if (!c.closed) return (c.first <= j && j <= c.first + c.length) ? j : -1;
      return c.first + ((j - c.first) % c.length + c.length) % c.length;
    };
    const LPicPoint *p = pic.pointData;
    for (int a = c.first - 3 * c.length; a <= c.first + 3 * c.length; ++a) {
      for (int b = a - 2; b <= a + 2; ++b) {
        const int a0 = wrapped(a - 1), aa = wrapped(a), bb = wrapped(b), b1 = wrapped(b + 1);
        double expected = 0.0;
        if (a0 >= 0 && aa >= 0 && bb >= 0 && b1 >= 0) {
          const double ux = p[a0].x - p[aa].x, uy = p[a0].y - p[aa].y;
          const double vx = p[b1].x - p[bb].x, vy = p[b1].y - p[bb].y;
          const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
          expected = (ux * vx + uy * vy) / (lu > 0 ? lu : 1) / (lv > 0 ? lv : 1);
        }
        EXPECT_NEAR(TurnCosine(pic, a, b), expected, 1e-12) << a << " " << b;
      }
    }
  }
}

TEST(MarkTracedCorners, EmptyPicture) {
  LCvtCtx ctx;
  LPic pic;
  ASSERT_TRUE(MarkTracedCorners(pic, ctx, 0.001, 0.001, 0.03, 0.1));
  EXPECT_EQ(pic.pointCount, 0);
}

}  // namespace file_corners_test
}  // namespace
