/*
 * Checks the steps that add points to a picture or move them, on tiny pictures whose results can
 * be worked out by hand. A test builds a picture in which a point's blank flag makes the move
 * leaving it dark, hands it to the step with a context, and reads back the picture, which the step
 * edits in place. Every test makes its own context, so the abort flag set in one cannot reach
 * another.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/picsteps.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;

namespace {
namespace file_smoothing_test {

std::vector<double> Xs(const LPic &pic) {
  std::vector<double> v;
  for (int i = 0; i < pic.pointCount; ++i) v.push_back(pic.pointData[i].x);
  return v;
}

// A move is cut into k pieces by k - 1 new points, k being the larger of the two axes' rounded
// length / resolution. In the second case x gives 3 and y 0.5 / 0.01 = 50, so 49 points go in; a
// resolution of 0 leaves its axis out, as in the first case.
TEST(Subdivide, RoundsEachAxisHalfUpAndTakesTheLarger) {
  LCvtCtx ctx;
  struct Case {
    double rx, ry, dx, dy;
    int inserted;
  } cases[] = {
      {0.01, 0, 0.034, 0.5, 2},  // kx 3.4 -> 3
      {0.01, 0.01, 0.034, 0.5, 49},
      {0.01, 0, 0.015, 0, 1},  // 1.5 rounds up
      {0.01, 0, 0.014, 0, 0},  // k 1: nothing
      {0, -1, 1, 1, 0},        // no resolution: nothing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inserted);
    LPic pic = MakePic({{0, 0}, {c.dx, c.dy}});
    // Starts at -1 so that the cases expecting 0 prove the step writes the count even when it
    // inserts nothing.
    int inserted = -1;
    ASSERT_TRUE(SubdivideToResolution(pic, ctx, c.rx, c.ry, &inserted));
    EXPECT_EQ(inserted, c.inserted);
    ASSERT_EQ(pic.pointCount, 2 + c.inserted);
    if (c.inserted > 0) {
      const double t = 1.0 / (c.inserted + 1);
      // Compared exactly, so the step's interpolation has to round just as this expression does.
      EXPECT_EQ(pic.pointData[1].x, (1 - t) * 0 + t * c.dx);
    }
  }
}

TEST(Subdivide, DarkMovesStayAndTinyResolutionsAreCapped) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0, 1}, {1, 0}});
  ASSERT_TRUE(SubdivideToResolution(pic, ctx, 0.001, 0.001));
  EXPECT_EQ(pic.pointCount, 2);
  LPic lit = MakePic({{0, 0}, {1, 0}});
  int inserted = 0;
  // 1 / 1e-300 pieces would not fit an int, so the count has to be limited to kMaxPointsPerMove
  // pieces, one more than the points inserted.
  ASSERT_TRUE(SubdivideToResolution(lit, ctx, 1e-300, 0, &inserted));
  EXPECT_EQ(inserted, kMaxPointsPerMove - 1);
}

TEST(Subdivide, StopsOnAbort) {
  LCvtCtx ctx;
  ctx.abortFlag = true;
  LPic pic = MakePic({{0, 0}, {1, 0}});
  EXPECT_FALSE(SubdivideToResolution(pic, ctx, 0.01, 0.01));
  EXPECT_EQ(pic.pointCount, 2);
}

TEST(Smooth, OpenRunsClosedRunsAndAnchors) {
  LCvtCtx ctx;
  LPic open = MakePic({{0, 0}, {1, 1}, {2, 0, 1}});
  ASSERT_TRUE(Smooth(open, ctx));
  // An inner point becomes a quarter of each neighbour plus half of itself: (0 + 2 * 1 + 0) / 4 =
  // 0.5.
  EXPECT_EQ(open.pointData[1].y, 0.5);
  EXPECT_EQ(open.pointData[0].y, 0.0);
  EXPECT_EQ(open.pointData[2].x, 2.0);

  // Closed square whose last point lies on its first: both move with the first's neighbours.
  LPic square = MakePic({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0, 1}});
  ASSERT_TRUE(Smooth(square, ctx));
  EXPECT_EQ(square.pointData[0].x, 0.25);
  EXPECT_EQ(square.pointData[0].y, 0.25);
  EXPECT_EQ(square.pointData[4].x, 0.25);
  EXPECT_EQ(square.pointData[4].y, 0.25);
  // (0 + 2 * 1 + 1) / 4, taken from the first point's old x; its smoothed 0.25 would give 0.8125.
  EXPECT_EQ(square.pointData[1].x, 0.75);

  // The fourth value is the repeat count, which pins the middle point; without it y would drop to
  // 0.5 as above.
  LPic anchored = MakePic({{0, 0}, {1, 1, 0, 4}, {2, 0, 1}});
  ASSERT_TRUE(Smooth(anchored, ctx));
  EXPECT_EQ(anchored.pointData[1].y, 1.0);
}

TEST(SmartInterpolate, GuardsNextToAnchoredCorners) {
  LCvtCtx ctx;
  LSmartInterpolation a;
  struct Case {
    const char *name;
    std::vector<pipeline_test::Pt> points;
    std::vector<double> xs;
  } cases[] = {
      // Between two corners of repeat 4: guards at t 0.25 and 0.75, one point at 0.5.
      {"corners",
       {{-1, 0, 1}, {0, 0, 0, 4}, {0.05, 0, 1, 4}},
       {-1, 0, 0.0125, 0.025, 0.0375, 0.05}},
      // Between points without repeats (not the first move): t 1/3 and 2/3.
      {"plain", {{-1, 0, 1}, {0, 0}, {0.05, 0, 1}}, {-1, 0, 0.05 / 3, 0.05 * 2 / 3, 0.05}},
      // First move of the picture: a start guard, then one point at t 0.625.
      {"first", {{0, 0}, {0.05, 0, 1}}, {0, 0.0125, 0.03125, 0.05}},
      // 0.3 long with the normal step: four points.
      {"long", {{0, 0, 1}, {0.3, 0}, {0.6, 0, 1}}, {0, 0.3, 0.36, 0.42, 0.48, 0.54, 0.6}},
      // No longer than the smallest step: alone.
      {"short", {{0, 0, 1}, {0.0125, 0}, {0.025, 0, 1}}, {0, 0.0125, 0.025}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic;
    for (const auto &p : c.points)
      pic.AddPoint(LPicPoint(p.x, p.y, 0, LPicColor(), p.blank, p.repeat));
    ASSERT_TRUE(SmartInterpolate(pic, ctx, a));
    const std::vector<double> xs = Xs(pic);
    // Must stop the test on a mismatch, as the loop below indexes both vectors by the same k.
    ASSERT_EQ(xs.size(), c.xs.size());
    for (size_t k = 0; k < xs.size(); ++k) EXPECT_NEAR(xs[k], c.xs[k], 1e-12) << k;
  }
}

TEST(SmartInterpolate, NonPositiveStepsInsertNothingEndlessly) {
  LCvtCtx ctx;
  LSmartInterpolation a;
  // With guards and fine steps off, normalStep alone decides the number of points.
  a.guards = false;
  a.fine = false;
  a.normalStep = 0.0;
  LPic pic = MakePic({{0, 0}, {1, 0, 1}});
  ASSERT_TRUE(SmartInterpolate(pic, ctx, a));
  EXPECT_EQ(pic.pointCount, 2);
  a.normalStep = 1e-300;
  // Reuses the picture, which the zero step has left at its two points.
  ASSERT_TRUE(SmartInterpolate(pic, ctx, a));
  EXPECT_EQ(pic.pointCount, 2 + kMaxPointsPerMove - 1);
}

}  // namespace file_smoothing_test
}  // namespace
