#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pipeline/picsteps.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;
using pipeline_test::Pt;

namespace {
namespace file_contourends_test {

struct Want {
  double x;
  double y;
  int blank;
};

void ExpectPoints(const LPic &pic, const std::vector<Want> &want) {
  ASSERT_EQ(pic.pointCount, static_cast<int>(want.size()));
  for (int i = 0; i < pic.pointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(pic.pointData[i].x, want[i].x);
    EXPECT_DOUBLE_EQ(pic.pointData[i].y, want[i].y);
    EXPECT_EQ(pic.pointData[i].blank, want[i].blank);
  }
}

TEST(TouchUpBlanks, JoinsTouchingEnds) {
  LCvtCtx ctx;
  struct Case {
    const char *name;
    std::vector<Pt> in;
    int joins;
    std::vector<Want> out;
  } cases[] = {
      {"last to first",
       {{0, 0}, {0.5, 0, 1}, {0.505, 0}, {1, 0, 1}},
       1,
       {{0, 0, 0}, {0.5, 0, 0}, {0.505, 0, 0}, {1, 0, 1}}},
      {"last to last: the second run backwards",
       {{0, 0}, {0.5, 0, 1}, {1, 0}, {0.505, 0, 1}},
       1,
       {{0, 0, 0}, {0.5, 0, 0}, {0.505, 0, 0}, {1, 0, 1}}},
      // Two strokes drawn away from one point: the join at the head of the chain is drawn.
      {"first to first",
       {{0, 0}, {1, 0, 1}, {0.005, 0}, {-1, 0, 1}},
       1,
       {{-1, 0, 0}, {0.005, 0, 0}, {0, 0, 0}, {1, 0, 1}}},
      {"long open run closes itself",
       {{0, 0}, {0.25, 0}, {0.25, 0.25}, {0.008, 0, 1}},
       1,
       {{0, 0, 0}, {0.25, 0, 0}, {0.25, 0.25, 0}, {0.008, 0, 0}, {0, 0, 1}}},
      {"short open run stays open",
       {{0, 0}, {0.005, 0}, {0.008, 0, 1}},
       0,
       {{0, 0, 0}, {0.005, 0, 0}, {0.008, 0, 1}}},
      // A ring closed within the same point needs no closing point: the runs stay in their
      // order, the ring's join is its own last move, blank again.
      {"ring closed within the same point, then an open run",
       {{0, 0}, {0.25, 0}, {0.25, 0.25}, {0.00005, 0, 1}, {2, 2}, {3, 2}},
       1,
       {{0, 0, 0}, {0.25, 0, 0}, {0.25, 0.25, 0}, {0.00005, 0, 1}, {2, 2, 0}, {3, 2, 1}}},
      // Without a join the picture stays as it is, but its last move is made blank.
      {"no join, last move lit",
       {{0, 0, 1}, {0.5, 0}, {1, 0}},
       0,
       {{0, 0, 1}, {0.5, 0, 0}, {1, 0, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic;
    for (const Pt &p : c.in) pic.AddPoint(LPicPoint(p.x, p.y, 0, LPicColor(), p.blank, p.repeat));
    int joins = -1;
    ASSERT_TRUE(TouchUpBlanks(pic, ctx, &joins));
    EXPECT_EQ(joins, c.joins);
    ExpectPoints(pic, c.out);
  }
}

TEST(TouchUpBlanks, TooManyRunsLeaveThePictureAlone) {
  LCvtCtx ctx;
  LPic pic;
  for (int i = 0; i < 2048; ++i) pic.AddPoint(LPicPoint(i * 1e-4, 0, 0, LPicColor(), 1));
  int joins = -1;
  ASSERT_TRUE(TouchUpBlanks(pic, ctx, &joins));
  EXPECT_EQ(joins, 0);
  EXPECT_EQ(pic.pointCount, 2048);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(pic.pointData[i].blank, 1);
}

TEST(TouchUpBlanks, AFailedWriteLeavesThePictureAlone) {
  // The join lights a run's last move before the runs are written; when a block the write needs
  // cannot be had, the picture must come back as it went in.
  LCvtCtx ctx;
  const std::vector<Pt> twoRuns = {{0, 0}, {0.5, 0, 1}, {0.505, 0}, {1, 0, 1}};
  const std::vector<Pt> closing = {{0, 0}, {0.25, 0}, {0.25, 0.25}, {0.008, 0, 1}};
  struct Case {
    const char *name;
    const std::vector<Pt> &in;
    bool fullBlock;  // no room left in the picture's block: the runs go into a new picture
    int allocationsHad;
  } cases[] = {
      {"the order of the runs", twoRuns, false, 2},
      {"the ring of points still to come", twoRuns, false, 3},
      {"the new picture", closing, true, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic;
    for (const Pt &p : c.in) pic.AddPoint(LPicPoint(p.x, p.y, 0, LPicColor(), p.blank, p.repeat));
    if (c.fullBlock) pic.SetGrowBy(0);
    {
      AMemAllocFailureScope fail(c.allocationsHad, 1);
      EXPECT_FALSE(TouchUpBlanks(pic, ctx, nullptr));
    }
    std::vector<Want> want;
    for (const Pt &p : c.in) want.push_back({p.x, p.y, p.blank});
    ExpectPoints(pic, want);
  }
}

TEST(TouchUpBlanks, ManyEndsJoinAsTheFullScanJoinsThem) {
  // Hundreds of short runs whose ends lie on a lattice finer than the join distance (many ends
  // equally near), in two groups and two colours, one run off at an infinite position: the
  // search by cells must pick the same ends as the scan over every later end, which the step
  // takes when it cannot have the cells' memory.
  for (const bool groups : {false, true}) {
    SCOPED_TRACE(groups ? "groups and colours tested" : "positions alone");
    LCvtCtx ctx;
    ctx.o_check_grp = ctx.o_touchup_check_grp = groups;
    ctx.o_touchup_ignore_color = !groups;
    LPic pic;
    unsigned seed = 7;
    auto next = [&](int n) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
    };
    for (int run = 0; run < 700; ++run) {
      const int points = 1 + next(3);
      int x = next(60), y = next(60);
      for (int k = 0; k < points; ++k) {
        x += next(3) - 1;
        y += next(3) - 1;
        const double at = run == 350 ? std::numeric_limits<double>::infinity() : 0.004 * x;
        LPicColor color;
        if (run % 3 == 0) color.Set(0, 0, 255);
        LPicPoint p(at - 0.1, 0.004 * y - 0.1, 0, color, k + 1 == points ? 1 : 0);
        p.group = run % 5 == 0 ? 1 : 0;
        pic.AddPoint(p);
      }
    }
    LPic scanned = pic;
    int joins = -1, scannedJoins = -1;
    ASSERT_TRUE(TouchUpBlanks(pic, ctx, &joins));
    {
      AMemAllocFailureScope fail(2, 3);  // the two tables are had, the three of the cells not
      ASSERT_TRUE(TouchUpBlanks(scanned, ctx, &scannedJoins));
    }
    EXPECT_GT(joins, 200);
    EXPECT_EQ(joins, scannedJoins);
    ASSERT_EQ(pic.pointCount, scanned.pointCount);
    for (int i = 0; i < pic.pointCount; ++i) {
      SCOPED_TRACE(i);
      const LPicPoint &a = pic.pointData[i], &b = scanned.pointData[i];
      ASSERT_TRUE(a.x == b.x || (std::isinf(a.x) && std::isinf(b.x)));
      ASSERT_EQ(a.y, b.y);
      ASSERT_EQ(a.blank, b.blank);
    }
  }
}

TEST(TouchUpBlanks, WrittenOverItsOwnPointsAsIntoANewPicture) {
  // Short runs on a lattice finer than the join distance but coarser than the closing one: chains
  // that pull later runs forwards and push the rest back, reversed runs, rings that need a
  // closing point. A picture with room in its block is written over its own points; a copy
  // whose block is exactly full goes into a new picture, and both must come out the same, point
  // for point (every input point carries its own path number).
  for (const int runs : {12, 90, 700}) {
    for (const unsigned firstSeed : {3u, 11u}) {
      SCOPED_TRACE(testing::Message() << runs << " runs, seed " << firstSeed);
      LCvtCtx ctx;
      LPic pic;
      unsigned seed = firstSeed;
      auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
      };
      for (int run = 0; run < runs; ++run) {
        const int points = 1 + next(4);
        int x = next(runs / 4 + 4), y = next(runs / 4 + 4);
        for (int k = 0; k < points; ++k) {
          x += next(3) - 1;
          y += next(3) - 1;
          LPicPoint p(0.004 * x, 0.004 * y, 0, LPicColor(), k + 1 == points ? 1 : 0, next(3));
          p.moveFlags = next(2);
          p.pathId = pic.pointCount;
          pic.AddPoint(p);
        }
      }
      LPic full = pic;
      full.SetGrowBy(0);
      const int before = pic.pointCount;
      int joins = -1, fullJoins = -1;
      ASSERT_TRUE(TouchUpBlanks(pic, ctx, &joins));
      ASSERT_TRUE(TouchUpBlanks(full, ctx, &fullJoins));
      EXPECT_GT(joins, runs / 4);
      EXPECT_GT(pic.pointCount, before);  // closing points written
      EXPECT_EQ(joins, fullJoins);
      ASSERT_EQ(pic.pointCount, full.pointCount);
      for (int i = 0; i < pic.pointCount; ++i) {
        SCOPED_TRACE(i);
        const LPicPoint &a = pic.pointData[i], &b = full.pointData[i];
        ASSERT_EQ(a.pathId, b.pathId);
        ASSERT_EQ(a.x, b.x);
        ASSERT_EQ(a.y, b.y);
        ASSERT_EQ(a.blank, b.blank);
        ASSERT_EQ(a.moveFlags, b.moveFlags);
        ASSERT_EQ(a.repeatCount, b.repeatCount);
      }
    }
  }
}

TEST(KeepRight, CounterClockwiseRunsAreReversed) {
  LCvtCtx ctx;
  LPic ccw = MakePic({{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0.1}, {0, 0, 1}});
  int reversed = -1;
  ASSERT_TRUE(KeepRight(ccw, ctx, &reversed));
  EXPECT_EQ(reversed, 1);
  ExpectPoints(ccw, {{0, 0, 0}, {0, 0.1, 0}, {0.1, 0.1, 0}, {0.1, 0, 0}, {0, 0, 1}});
  ASSERT_TRUE(KeepRight(ccw, ctx, &reversed));
  EXPECT_EQ(reversed, 0);
  LPic straight =
      MakePic({{0, 0}, {0.1, 0}, {0.2, 0, 1}, {0, 0}, {0.0005, 0.0005}, {0, 0.0001, 1}});
  ASSERT_TRUE(KeepRight(straight, ctx, &reversed));
  EXPECT_EQ(reversed, 0);
}

TEST(ReshuffleClosedContours, StartsAtTheStrongestAnchorOrNearestTheReference) {
  LCvtCtx ctx;
  // Repeats 0, 4, 0, 4 on a square: of the two anchors, (0, 0.1) lies nearer (-2, 10, -2).
  LPic anchored = MakePic({{0, 0}, {0.1, 0, 0, 4}, {0.1, 0.1}, {0, 0.1, 0, 4}, {0, 0, 1}});
  int changed = 0;
  ASSERT_TRUE(ReshuffleClosedContours(anchored, ctx, &changed));
  EXPECT_EQ(changed, 1);
  ExpectPoints(anchored, {{0, 0.1, 0}, {0, 0, 0}, {0.1, 0, 0}, {0.1, 0.1, 0}, {0, 0.1, 1}});
  // Without anchors: the point nearest the reference, (0, 0.1) again.
  LPic plain = MakePic({{0.1, 0}, {0.1, 0.1}, {0, 0.1}, {0, 0}, {0.1, 0, 1}});
  ASSERT_TRUE(ReshuffleClosedContours(plain, ctx, &changed));
  EXPECT_EQ(changed, 1);
  EXPECT_DOUBLE_EQ(plain.pointData[0].y, 0.1);
  EXPECT_DOUBLE_EQ(plain.pointData[0].x, 0.0);
  // Two squares one after the other, both given new starts: the second is found as before.
  LPic two = MakePic({{0.1, 0},
                      {0.1, 0.1},
                      {0, 0.1},
                      {0, 0},
                      {0.1, 0, 1},
                      {0.6, 0.5},
                      {0.6, 0.6},
                      {0.5, 0.6},
                      {0.5, 0.5},
                      {0.6, 0.5, 1}});
  ASSERT_TRUE(ReshuffleClosedContours(two, ctx, &changed));
  EXPECT_EQ(changed, 2);
  ExpectPoints(two, {{0, 0.1, 0},
                     {0, 0, 0},
                     {0.1, 0, 0},
                     {0.1, 0.1, 0},
                     {0, 0.1, 1},
                     {0.5, 0.6, 0},
                     {0.5, 0.5, 0},
                     {0.6, 0.5, 0},
                     {0.6, 0.6, 0},
                     {0.5, 0.6, 1}});
  // There and back: two moves, left alone.
  LPic twoMoves = MakePic({{0, 0}, {0.1, 0}, {0, 0, 1}});
  ASSERT_TRUE(ReshuffleClosedContours(twoMoves, ctx, &changed));
  EXPECT_EQ(changed, 0);
}

TEST(OverlapClosedContours, PlainTreatment) {
  LCvtCtx ctx;
  // An open run from a dark start, a switch-on point with repeat 5, a lit last point.
  LPic pic = MakePic({{0, 0, 1, 3}, {0.1, 0, 0, 5}, {0.2, 0, 0, 0}, {0.3, 0, 0, 2}});
  int overlapped = -1;
  ASSERT_TRUE(OverlapClosedContours(pic, true, ctx, &overlapped));
  EXPECT_EQ(overlapped, 0);
  ASSERT_EQ(pic.pointCount, 4);
  EXPECT_EQ(pic.pointData[0].repeatCount, 0);
  EXPECT_EQ(pic.pointData[1].repeatCount, 1);
  EXPECT_EQ(pic.pointData[2].repeatCount, 0);
  EXPECT_EQ(pic.pointData[3].repeatCount, 1);
  EXPECT_EQ(pic.pointData[3].blank, 1);
}

TEST(OverlapClosedContours, RunUpRedrawAndRunOut) {
  LCvtCtx ctx;
  ctx.o_overlap_cc_pre_dist = 0.15;  // 1.5 sides back
  ctx.o_overlap_cc_post_dist = 0.05;
  // A dark lead point, then a closed square of side 0.1 starting at (0, 0) with an anchor.
  LPic pic = MakePic({{-1, -1, 1}, {0, 0, 0, 2}, {0.1, 0}, {0.1, 0.1}, {0, 0.1}, {0, 0, 1}});
  int overlapped = -1;
  ASSERT_TRUE(OverlapClosedContours(pic, true, ctx, &overlapped));
  EXPECT_EQ(overlapped, 1);
  ExpectPoints(pic, {
                        {-1, -1, 1},
                        {0.05, 0.1, 1},  // run-up starts 0.15 back along the contour
                        {0, 0.1, 1},
                        {0, 0, 0},  // start split: passed
                        {0, 0, 0},  // and dwelled (repeat 1)
                        {0.1, 0, 0},
                        {0.1, 0.1, 0},
                        {0, 0.1, 0},
                        {0, 0, 0},      // the closing point now goes on lit
                        {0.015, 0, 1},  // redraw 0.015 past the start
                        {0.065, 0, 1},  // run-out 0.05 beyond
                    });
  EXPECT_EQ(pic.pointData[4].repeatCount, 1);
  EXPECT_EQ(pic.pointData[1].mark, 1);
  EXPECT_EQ(pic.pointData[9].mark, 1);
  EXPECT_EQ(pic.pointData[10].mark, 0);
  EXPECT_EQ(pic.pointData[0].mark, 0);
}

}  // namespace file_contourends_test
}  // namespace
