#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/pipeline.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"

namespace {

// A closed square outline, lit, as a filled path's edges.
void AddSquare(LPic &pic, double x0, double y0, double size, int pathId, int flags,
               const LPicColor &c = LPicColor()) {
  const double xs[] = {x0, x0 + size, x0 + size, x0, x0};
  const double ys[] = {y0, y0, y0 + size, y0 + size, y0};
  for (int k = 0; k < 5; ++k) {
    LPicPoint p(xs[k], ys[k], 0, c, k == 4);
    p.pathId = pathId;
    p.pathFlags = flags;
    pic.AddPoint(p);
  }
}

void AddLine(LPic &pic, double x0, double y0, double x1, double y1, int pathId) {
  for (int k = 0; k < 2; ++k) {
    LPicPoint p(k ? x1 : x0, k ? y1 : y0, 0, LPicColor(), k == 1);
    p.pathId = pathId;
    p.pathFlags = kPathStroked;
    pic.AddPoint(p);
  }
}

// Lit length of the picture between x0 and x1 at height y (within 1e-9).
double LitAlong(const LPic &pic, double y) {
  double len = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
    if (!a.blank && std::abs(a.y - y) < 1e-9 && std::abs(b.y - y) < 1e-9)
      len += std::abs(b.x - a.x);
  }
  return len;
}

TEST(RemoveHiddenLines, FillsHideWhatLiesBeneath) {
  struct Case {
    const char *name;
    int linePathId;
    int fillFlags;
    double visible;  // lit length of the line left
  } cases[] = {
      {"line beneath the fill is cut", 1, kPathFillEdge, 1.0},
      {"line on top stays whole", 3, kPathFillEdge, 2.0},
      {"nonzero fill hides the same", 1, kPathFillEdge | kPathNonzero, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    LPic pic;
    AddLine(pic, -1, 0.25, 1, 0.25, c.linePathId);
    AddSquare(pic, -0.5, 0, 1, 2, c.fillFlags);
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
    EXPECT_NEAR(LitAlong(pic, 0.25), c.visible, 1e-9);
  }
}

TEST(RemoveHiddenLines, EvenOddHoleShowsAndFillOnlyEdgesPassThrough) {
  LCvtCtx ctx;
  LPic pic;
  AddLine(pic, -1, 0.5, 1, 0.5, 1);
  AddSquare(pic, -0.6, 0, 1.2, 2, kPathFillEdge);
  AddSquare(pic, -0.2, 0.3, 0.4, 2, kPathFillEdge | kPathFillOnly);
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
  // Visible: -1..-0.6, the hole -0.2..0.2, 0.6..1.
  EXPECT_NEAR(LitAlong(pic, 0.5), 1.2, 1e-9);
  bool fillOnlyKept = false;
  for (int i = 0; i < pic.pointCount; ++i) {
    fillOnlyKept |= (pic.pointData[i].pathFlags & kPathFillOnly) && !pic.pointData[i].blank;
  }
  EXPECT_TRUE(fillOnlyKept);
}

TEST(RemoveHiddenLines, AbortAndBoundFail) {
  LCvtCtx ctx;
  LPic pic;
  AddSquare(pic, 0, 0, 1, 1, kPathFillEdge);
  AddSquare(pic, 0.5, 0.5, 1, 2, kPathFillEdge);
  // Four vertical edges, each over two of the three slabs: a map of 8 pieces.
  EXPECT_FALSE(RemoveHiddenLines(pic, ctx, 7));
  EXPECT_EQ(pic.pointCount, 10);
  EXPECT_TRUE(RemoveHiddenLines(pic, ctx, 8));
  ctx.abortFlag = true;
  EXPECT_FALSE(RemoveHiddenLines(pic, ctx));
}

// An SVG-like drawing: filled shapes stacked with their edges drawn, strokes beneath and on top;
// a DXF-like line drawing; a traced-like picture. Each runs through every step with defaults.
TEST(Pipeline, FixturesRunWithDefaults) {
  LPic svg;
  AddLine(svg, -0.9, 0.1, 0.9, 0.1, 1);
  AddSquare(svg, -0.5, -0.5, 0.8, 2, kPathFillEdge, LPicColor());
  AddSquare(svg, -0.2, -0.2, 0.8, 3, kPathFillEdge | kPathNonzero);
  AddLine(svg, -0.9, -0.1, 0.9, -0.1, 4);
  LPic dxf;
  for (int k = 0; k < 20; ++k) {
    AddLine(dxf, -0.8 + 0.08 * k, -0.8, -0.8 + 0.08 * k, 0.8, 0);
    AddLine(dxf, -0.8, -0.8 + 0.08 * k, 0.8, -0.8 + 0.08 * k, 0);
  }
  AddLine(dxf, -0.8, -0.8, 0.8, -0.8, 0);  // drawn twice
  struct Case {
    const char *name;
    LPic pic;
    bool vec, fills;
  } cases[] = {{"svg", svg, true, true},
               {"dxf", dxf, true, false},
               {"traced", pipeline_fixtures::TracedStyle(3000), false, false}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ASSERT_TRUE(ProcessPicture(c.pic, ctx, LPipelineSource(), c.vec, c.fills));
    EXPECT_STREQ(ctx.error.GetErrorText().Text(), "");
    EXPECT_GT(c.pic.pointCount, 0);
    EXPECT_GT(c.pic.outputPoints, 0);
  }
}

}  // namespace

namespace {

// Pictures of random points, flags, groups and path ids (coinciding points and zero-length moves
// included) go through every step at the defaults, twice, as an animation, without a fault.
TEST(Pipeline, RandomPicturesRunWithDefaults) {
  pipeline_fixtures::Lcg rng(11);
  LCvtCtx ctx;
  ctx.o_check_grp = true;           // the group-wise modes as well
  ctx.o_anchor_by_scansim = false;  // slow under the sanitizers and not what is tested here
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    LPic pic;
    const int n = 20 + static_cast<int>(rng.Next() % 200);
    for (int i = 0; i < n; ++i) {
      const bool repeat = i > 0 && rng.Next() % 6 == 0;
      LPicPoint p(repeat ? pic.pointData[i - 1].x : 0.5 * rng.Unit(),
                  repeat ? pic.pointData[i - 1].y : 0.5 * rng.Unit(), 0, LPicColor(),
                  rng.Next() % 5 == 0);
      p.flag2 = rng.Next() % 13 == 0;
      p.group = static_cast<int>(rng.Next() % 4) - 1;
      p.pathId = static_cast<int>(rng.Next() % 5);
      p.pathFlags = static_cast<int>(rng.Next() % 16);
      p.moveFlags = static_cast<int>(rng.Next() % 4) << 4;
      pic.AddPoint(p);
    }
    ctx.o_animation_korr_max_grp = round % 2 == 1;
    const bool ok = ProcessPicture(pic, ctx, LPipelineSource(), true, round % 3 != 2);
    EXPECT_TRUE(ok) << ctx.error.GetErrorText().Text();
  }
}

}  // namespace
