#include <gtest/gtest.h>

#include <vector>

#include "pipeline/picsteps.h"
#include "pipeline_test_support.h"

namespace {
namespace file_softblank_test {

struct Want {
  double x;
  int blank;
  int repeat;
};

void Expect(const LPic &pic, const std::vector<Want> &want) {
  ASSERT_EQ(pic.pointCount, static_cast<int>(want.size()));
  for (int i = 0; i < pic.pointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(pic.pointData[i].x, want[i].x, 1e-12);
    EXPECT_EQ(pic.pointData[i].blank, want[i].blank);
    EXPECT_EQ(pic.pointData[i].repeatCount, want[i].repeat);
  }
}

LSoftBlankArgs Defaults() {
  LSoftBlankArgs a;
  a.checkBound = true;
  return a;
}

// A dark lead point, then a lit line from a blank-off point (repeat 1) to a blank-on point
// (repeat 1), then a dark tail point.
LPic Line(double x0, double x1) {
  LPic pic;
  pic.AddPoint(LPicPoint(-0.9, -0.9, 0, LPicColor(), 1));
  pic.AddPoint(LPicPoint(x0, 0, 0, LPicColor(), 0, 1));
  pic.AddPoint(LPicPoint(x1, 0, 0, LPicColor(), 1, 1));
  pic.AddPoint(LPicPoint(0.9, -0.9, 0, LPicColor(), 1));
  return pic;
}

TEST(SoftBlank, LoneLineBothEnds) {
  LCvtCtx ctx;
  LPic pic = Line(0, 0.5);
  int softened = -1;
  ASSERT_TRUE(SoftBlank(pic, ctx, Defaults(), &softened));
  EXPECT_EQ(softened, 2);
  Expect(pic, {{-0.9, 1, 0}, {0, 1, 4}, {0.03, 0, 0}, {0.48, 1, 0}, {0.5, 1, 4}, {0.9, 1, 0}});
}

TEST(SoftBlank, ShortLineScalesTheStretches) {
  LCvtCtx ctx;
  LPic pic = Line(0, 0.025);
  ASSERT_TRUE(SoftBlank(pic, ctx, Defaults()));
  Expect(pic, {{-0.9, 1, 0}, {0, 1, 4}, {0.015, 0, 0}, {0.015, 1, 0}, {0.025, 1, 4}, {0.9, 1, 0}});
}

TEST(SoftBlank, HardEnds) {
  LCvtCtx ctx;
  // Start on another drawn line (a T junction): only the end is softened.
  LPic t = Line(0, 0.5);
  t.AddPoint(LPicPoint(0, -0.2, 0, LPicColor()));
  t.AddPoint(LPicPoint(0, 0.2, 0, LPicColor(), 1));
  t.AddPoint(LPicPoint(0.9, 0.9, 0, LPicColor(), 1));  // the cross line's end stays unmarked
  int softened = -1;
  ASSERT_TRUE(SoftBlank(t, ctx, Defaults(), &softened));
  EXPECT_EQ(softened, 1);
  EXPECT_EQ(t.pointData[1].blank, 0);
  // Start within mindist of the frame border.
  LPic border = Line(-0.998, -0.5);
  ASSERT_TRUE(SoftBlank(border, ctx, Defaults(), &softened));
  EXPECT_EQ(softened, 1);
  // An unmarked start (repeat 0, not the first point), and a closed contour: unchanged.
  LPic plain = Line(0, 0.5);
  plain.pointData[1].repeatCount = 0;
  plain.pointData[2].repeatCount = 0;
  plain.pointData[2].blank = 1;
  ASSERT_TRUE(SoftBlank(plain, ctx, Defaults(), &softened));
  EXPECT_EQ(softened, 0);
  EXPECT_EQ(plain.pointCount, 4);
  LPic closed = pipeline_test::MakePic({{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0, 1}});
  ASSERT_TRUE(SoftBlank(closed, ctx, Defaults(), &softened));
  EXPECT_EQ(softened, 0);
  EXPECT_EQ(closed.pointCount, 4);
}

TEST(SoftBlank, SwitchPlacesNeverCrossOnShortContours) {
  LCvtCtx ctx;
  // 0.04 long: A1 0.024 snaps to the point at 0.025, A4 0.016 back lands at 0.024 before it.
  LPic pic;
  pic.AddPoint(LPicPoint(-0.9, -0.9, 0, LPicColor(), 1));
  pic.AddPoint(LPicPoint(0, 0, 0, LPicColor(), 0, 1));
  pic.AddPoint(LPicPoint(0.025, 0, 0, LPicColor()));
  pic.AddPoint(LPicPoint(0.04, 0, 0, LPicColor(), 1, 1));
  ASSERT_TRUE(SoftBlank(pic, ctx, Defaults()));
  for (int i = 1; i + 1 < pic.pointCount; ++i) {
    EXPECT_LE(pic.pointData[i].x, pic.pointData[i + 1].x) << i;
  }
  int lit = 0;
  for (int i = 0; i < pic.pointCount; ++i) lit += pic.pointData[i].blank ? 0 : 1;
  EXPECT_GE(lit, 1);
}

}  // namespace file_softblank_test
}  // namespace
