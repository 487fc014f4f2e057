#include <gtest/gtest.h>

#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;

namespace {

TEST(SplitUpOverlaps, CrossingSegmentsSplitOnceAtTheCrossing) {
  LCvtCtx ctx;
  // An x: (0,0)-(1,1) and (0,1)-(1,0) cross at (0.5, 0.5); a touching end is not split.
  LPic pic = MakePic({{0, 0}, {1, 1, 1}, {0, 1}, {1, 0, 1}, {0.5, 0.5}, {0.5, 2, 1}});
  int inserted = 0;
  ASSERT_TRUE(SplitUpOverlaps(pic, ctx, &inserted));
  ASSERT_GE(inserted, 2);
  EXPECT_DOUBLE_EQ(pic.pointData[1].x, 0.5);
  EXPECT_DOUBLE_EQ(pic.pointData[1].y, 0.5);
  EXPECT_EQ(pic.pointData[1].blank, 0);
  int atCentre = 0;
  for (int i = 0; i < pic.pointCount; ++i) {
    atCentre += pic.pointData[i].x == 0.5 && pic.pointData[i].y == 0.5;
  }
  EXPECT_EQ(atCentre, 1 + inserted);
  // Different colours are not compared.
  LPic coloured = MakePic({{0, 0}, {1, 1, 1}, {0, 1}, {1, 0, 1}});
  coloured.pointData[2].color.Set(255, 0, 0);
  ASSERT_TRUE(SplitUpOverlaps(coloured, ctx, &inserted));
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(coloured.pointCount, 4);
}

TEST(OverlapMatch, StackingOrderAndStrokes) {
  LCvtCtx ctx;
  ctx.o_hidden_line = true;
  ctx.o_hidden_overlap = true;
  LPicPoint low(0, 0, 0, LPicColor()), high(0, 0, 0, LPicColor());
  low.pathId = 1;
  high.pathId = 2;
  high.pathFlags = kPathFillEdge;
  OverlapMatch m(ctx);
  auto r = m.Compare(low, high);
  EXPECT_TRUE(r.compatible);
  EXPECT_EQ(r.order, -1);
  // Same level: a fill edge beats a stroke, or the stroke with favorStroked.
  LPicPoint stroke(0, 0, 0, LPicColor()), edge(0, 0, 0, LPicColor());
  stroke.pathFlags = kPathStroked;
  edge.pathFlags = kPathFillEdge;
  EXPECT_EQ(m.Compare(stroke, edge).order, -1);
  ctx.o_color_favor_stroked = true;
  OverlapMatch fav(ctx);
  r = fav.Compare(stroke, edge);
  EXPECT_EQ(r.order, +1);
  EXPECT_TRUE(r.loserIsFillEdge);
  edge.pathFlags = kPathFillOnly;
  EXPECT_FALSE(fav.Compare(stroke, edge).compatible);
}

TEST(DropFillOnlyEdges, KeepsDrawnRunsWithTheirEnds) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0, 1}, {5, 5, 1}});
  pic.pointData[1].pathFlags = kPathFillOnly;
  pic.pointData[2].pathFlags = kPathFillOnly;
  ASSERT_TRUE(DropFillOnlyEdges(pic, ctx));
  // 0 -> 1 drawn (1 ends it, now dark), 1 -> 3 fill-only gone, 3 -> 4 drawn, 5 alone gone.
  ASSERT_EQ(pic.pointCount, 4);
  const double xs[] = {0, 1, 3, 4};
  const int blanks[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pic.pointData[i].x, xs[i]) << i;
    EXPECT_EQ(pic.pointData[i].blank, blanks[i]) << i;
    EXPECT_EQ(pic.pointData[i].pathFlags & kPathFillOnly, 0) << i;
  }
}

}  // namespace
