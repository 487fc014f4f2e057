#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/geometry.h"
#include "pipeline/picsteps.h"
#include "pipeline_test_support.h"
#include "system/defines/amem.h"

using pipeline_test::MakePic;

namespace {
namespace file_scanout_test {

TEST(OutputEstimate, WorkedExamples) {
  LCvtCtx ctx;
  EXPECT_EQ(EstimateOutputPoints(LPic(), ctx), 20);
  EXPECT_EQ(EstimateOutputPoints(MakePic({{0, 0}}), ctx), 21);
  // 2 points + 20 + 2 interpolated steps (0.2 / 0.08); the first point lit, repeat 0: + nboff.
  EXPECT_EQ(EstimateOutputPoints(MakePic({{0, 0}, {0.2, 0}}), ctx), 24);
  ctx.SetDefaults(kCvtParsMaskAll, 1);
  EXPECT_EQ(EstimateOutputPoints(MakePic({{0, 0}}), ctx), 26);
}

TEST(OutputEstimate, SwitchPointsAndDarkMoves) {
  LCvtCtx ctx;
  // Dark (r 2) -> lit (r 3) -> dark last point: beam comes on at 1, goes dark at 2.
  LPic pic = MakePic({{0, 0, 1, 2}, {0.01, 0, 0, 3}, {0.02, 0, 1, 1}});
  // 3 + 20; point 0: dark, previous dark: + 2; point 1: on: nboff 0 + vboff 6 + 2;
  // point 2: dark after lit: nbon 0 + vbon 5 + 0.
  EXPECT_EQ(EstimateOutputPoints(pic, ctx), 3 + 20 + 2 + 8 + 5);
}

TEST(OutputEstimate, NonPositiveStepsCountNoInterpolation) {
  LCvtCtx ctx;
  ctx.o_scp_maxdist_d = 0.0;
  ctx.o_scp_maxdist_b = -1.0;
  EXPECT_EQ(EstimateOutputPoints(MakePic({{0, 0}, {1, 0, 1}, {-1, 0}}), ctx), 23);
  ctx.o_scp_maxdist_d = 1e-300;  // a huge count per move is capped
  EXPECT_EQ(EstimateOutputPoints(MakePic({{0, 0}, {1, 0}}), ctx), 22 + kMaxPointsPerMove);
}

struct OutPoint {
  double x;
  int blank;
  int rampOff;
  int rampOn;
};

void ExpectStream(const LPic &out, const std::vector<OutPoint> &want) {
  ASSERT_EQ(out.pointCount, static_cast<int>(want.size()));
  for (int i = 0; i < out.pointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(out.pointData[i].x, want[i].x);
    EXPECT_EQ(out.pointData[i].blank, want[i].blank);
    EXPECT_EQ(out.pointData[i].softRampOff, want[i].rampOff);
    EXPECT_EQ(out.pointData[i].softRampOn, want[i].rampOn);
    EXPECT_EQ(out.pointData[i].repeatCount, 0);
  }
}

TEST(OutputExpansion, EmptyPicture) {
  LCvtCtx ctx;
  LPic out;
  ASSERT_TRUE(ExpandToOutputPoints(LPic(), ctx, out));
  EXPECT_EQ(out.pointCount, 20);
  for (int i = 0; i < out.pointCount; ++i) EXPECT_EQ(out.pointData[i].blank, 1);
  ctx.o_scp_tsp = 0;
  ASSERT_TRUE(ExpandToOutputPoints(LPic(), ctx, out));
  EXPECT_EQ(out.pointCount, 1);
  ctx.o_scp_tsp = -3;
  ASSERT_TRUE(ExpandToOutputPoints(LPic(), ctx, out));
  EXPECT_EQ(out.pointCount, 0);
}

TEST(OutputExpansion, SingleLitPoint) {
  LCvtCtx ctx;
  LPic out;
  ASSERT_TRUE(ExpandToOutputPoints(MakePic({{0.5, 0}}), ctx, out));
  std::vector<OutPoint> want(19, {0.5, 1, 0, 0});
  want.push_back({0.5, 0, 1, 0});  // the beam comes on at the last dark copy
  want.push_back({0.5, 1, 1, 0});  // the lit copy, made dark at the frame's end
  ExpectStream(out, want);
}

TEST(OutputExpansion, TwoLitPointsGetStepsAndABlankOn) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {0.2, 0}});
  LPic out;
  ASSERT_TRUE(ExpandToOutputPoints(pic, ctx, out));
  std::vector<OutPoint> want(19, {0, 1, 0, 0});
  want.push_back({0, 0, 1, 0});
  want.push_back({0, 0, 0, 0});
  want.push_back({0.2 / 3, 0, 0, 0});
  want.push_back({0.2 * 2 / 3, 0, 0, 0});
  for (int k = 0; k < 5; ++k) want.push_back({0.2, 0, 0, 0});
  want.push_back({0.2, 1, 1, 0});  // r 1 + vbon 5 copies, the last dark
  ExpectStream(out, want);
  EXPECT_EQ(out.pointCount, 29);
  // The interpolated steps sit at t accumulated from 1/3.
  const double t = 1.0 / 3;
  EXPECT_EQ(out.pointData[21].x, (1 - t) * 0 + t * 0.2);
  EXPECT_EQ(out.pointData[22].x, (1 - (t + t)) * 0 + (t + t) * 0.2);
}

TEST(OutputExpansion, BlankOffAndSwitchWithoutRepeats) {
  LCvtCtx ctx;
  ctx.o_scp_tsp = 1;
  ctx.o_scp_vboff = 2;
  ctx.o_scp_vbon = 1;
  ctx.o_scp_nbon = 1;
  // dark start, lit from point 1 (repeat 2), dark from point 2 without repeats, lit last point.
  LPic pic = MakePic({{0, 0, 1}, {0.01, 0, 0, 2}, {0.02, 0, 1, 0}, {0.03, 0, 0, 0}});
  LPic out;
  ASSERT_TRUE(ExpandToOutputPoints(pic, ctx, out));
  ExpectStream(out, {
                        {0, 1, 0, 0},     // tsp copy
                        {0, 1, 0, 0},     // r0 + 1 dark copies
                        {0.01, 1, 0, 0},  // vboff dark copies
                        {0.01, 1, 0, 0},
                        {0.01, 0, 1, 0},  // the beam comes on
                        {0.01, 0, 0, 0},  // r + nboff - 1
                        {0.02, 1, 0, 1},  // a switch without repeats: one copy
                        {0.03, 1, 1, 0},  // the last point's own lit copy, made dark at the end
                        {0.03, 1, 0, 0},  // nbon
                    });
}

TEST(OutputExpansion, DarkMoveOfExactlyTheMaximumStepGetsNoStep) {
  LCvtCtx ctx;
  ctx.o_scp_maxdist_b = 0.5;
  LPic out;
  ASSERT_TRUE(ExpandToOutputPoints(MakePic({{0, 0, 1}, {0.5, 0, 1}}), ctx, out));
  EXPECT_EQ(out.pointCount, 20 + 1 + 1);
}

TEST(OutputExpansion, TinyStepsFailInsteadOfRunningAway) {
  LCvtCtx ctx;
  ctx.o_scp_maxdist_d = 1e-9;
  LPic pic;
  for (int i = 0; i < 200; ++i) pic.AddPoint(LPicPoint(i % 2 ? 1.0 : -1.0, 0, 0, LPicColor()));
  LPic out;
  EXPECT_FALSE(ExpandToOutputPoints(pic, ctx, out));
  EXPECT_EQ(out.pointCount, 0);
}

TEST(OutputExpansion, OutOfMemoryGivesFalse) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {0.2, 0}});
  LPic out;
  AMemAllocFailureScope fail(0, -1);
  EXPECT_FALSE(ExpandToOutputPoints(pic, ctx, out));
}

TEST(Padding, StandsForExactlyNOutputPoints) {
  LPic pic = MakePic({{0.5, 0.25}});
  ASSERT_TRUE(AddPaddingPoints(pic, 40));
  ASSERT_EQ(pic.pointCount, 4);
  EXPECT_EQ(pic.pointData[0].repeatCount, 1);
  EXPECT_EQ(pic.pointData[0].blank, 1);
  const int repeats[] = {15, 15, 7};
  for (int k = 0; k < 3; ++k) {
    const LPicPoint &p = pic.pointData[k + 1];
    EXPECT_EQ(p.repeatCount, repeats[k]);
    EXPECT_EQ(p.blank, 1);
    EXPECT_EQ(p.x, 0.5);
    EXPECT_EQ(p.y, 0.25);
  }
  ASSERT_TRUE(AddPaddingPoints(pic, 0));
  EXPECT_EQ(pic.pointCount, 4);
  LPic empty;
  ASSERT_TRUE(AddPaddingPoints(empty, 1));
  ASSERT_EQ(empty.pointCount, 1);
  EXPECT_EQ(empty.pointData[0].repeatCount, 0);
  EXPECT_EQ(empty.pointData[0].x, 0.0);
}

TEST(ClampRepeats, MaximumFirstThenMinimum) {
  LPic pic = MakePic({{0, 0, 0, 20}, {0, 0, 0, 0}, {0, 0, 0, 5}, {0, 0, 0, 2}});
  pic.pointData[1].attributes = 0x430;
  pic.pointData[2].attributes = 0x230;  // minimum 3 above maximum 2: the minimum wins
  EXPECT_EQ(ClampRepeats(pic), 3);
  EXPECT_EQ(pic.pointData[0].repeatCount, 15);
  EXPECT_EQ(pic.pointData[1].repeatCount, 3);
  EXPECT_EQ(pic.pointData[2].repeatCount, 3);
  EXPECT_EQ(pic.pointData[3].repeatCount, 2);
}

TEST(Geometry, DistancesAndProjections) {
  const LPicPoint a(0, 0, 0, LPicColor()), b(1, 0, 0, LPicColor()), p(0.5, 2, 0, LPicColor());
  EXPECT_DOUBLE_EQ(SegmentDistanceSquared(p, a, b), 4.0);
  EXPECT_DOUBLE_EQ(SegmentDistanceSquared(LPicPoint(-1, 1, 0, LPicColor()), a, b), 2.0);
  EXPECT_DOUBLE_EQ(SegmentDistanceSquared(LPicPoint(3, 0, 0, LPicColor()), a, b), 4.0);
  EXPECT_DOUBLE_EQ(SegmentDistanceSquared(p, a, a), 4.25);
  // A segment whose squared length underflows: the distance to its start, not NaN.
  const LPicPoint tiny(1e-170, 0, 0, LPicColor()), q0(1e-3, 2e-3, 0, LPicColor());
  EXPECT_DOUBLE_EQ(SegmentDistanceSquared(q0, a, tiny), 5e-6);
  double t, q;
  LPicVector foot;
  ProjectOnSegment(LPicPoint(3, 1, 0, LPicColor()), a, b, &t, &q, &foot);
  EXPECT_DOUBLE_EQ(t, 3.0);
  EXPECT_DOUBLE_EQ(q, 1.0);
  EXPECT_DOUBLE_EQ(foot.x, 3.0);
  double s;
  LPicVector x;
  const LPicPoint c(0.5, -1, 0, LPicColor()), d(0.5, 1, 2, LPicColor());
  ASSERT_TRUE(IntersectLines(a, b, c, d, &s, &t, &x));
  EXPECT_DOUBLE_EQ(s, 0.5);
  EXPECT_DOUBLE_EQ(t, 0.5);
  EXPECT_DOUBLE_EQ(x.x, 0.5);
  EXPECT_FALSE(IntersectLines(a, b, a, b, &s, &t, &x));
  EXPECT_EQ(s, 0.0);
  EXPECT_DOUBLE_EQ(PointDistance(a, p), std::sqrt(4.25));
}

}  // namespace file_scanout_test
}  // namespace
