// The output frame: what lies beyond -1..1 is cut at the edge exactly, what lies inside stays as
// drawn, and a picture inside the frame is left as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "pipeline/overlapmatch.h"
#include "pipeline/picsteps.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"
#include "system/defines/amem.h"

namespace {
namespace file_frameclip_test {

using pipeline_test::MakePic;

bool InFrame(const LPicPoint &p) {
  return p.x >= -1.0 && p.x <= 1.0 && p.y >= -1.0 && p.y <= 1.0;
}

// The squared distance from (x, y) to the move from a to b.
double DistanceSquared(double x, double y, const LPicPoint &a, const LPicPoint &b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dd = dx * dx + dy * dy;
  double t = dd > 0.0 ? ((x - a.x) * dx + (y - a.y) * dy) / dd : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
  return ex * ex + ey * ey;
}

// Whether (x, y) lies within d of a lit move of the picture.
bool NearALitMove(const LPic &pic, double x, double y, double d) {
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (pic.pointData[i].blank) continue;
    if (DistanceSquared(x, y, pic.pointData[i], pic.pointData[i + 1]) <= d * d) return true;
  }
  return false;
}

// Runs of random points over -spread..spread, some of their moves dark; beyond the frame a few
// points exactly on an edge or a rounding past it.
LPic RandomPicture(std::mt19937 &random, double spread) {
  std::uniform_real_distribution<double> place(-spread, spread);
  std::uniform_int_distribution<int> die(0, 11);
  LPic pic;
  const int n = 8 + die(random) * 4;
  for (int i = 0; i < n; ++i) {
    double x = place(random), y = place(random);
    switch (spread > 1.0 ? die(random) : 11) {
      case 0:
        x = 1.0;
        break;
      case 1:
        y = -1.0;
        break;
      case 2:
        x = -1.0 - 0.5 * kFrameRounding;
        break;
      default:
        break;
    }
    pic.AddPoint(LPicPoint(x, y, 0.0, LPicColor(), die(random) < 3 || i + 1 == n ? 1 : 0));
  }
  return pic;
}

// A move crossing the edge is cut at it exactly, with a dark move from where it leaves to where
// the next move comes back; points on the edge are inside, and points a rounding past it are put
// on it without a cut.
TEST(FrameClip, MovesAreCutAtTheEdgeExactly) {
  const double past = 1.0 + 0.5 * kFrameRounding;
  const struct Case {
    const char *name;
    LPic pic;
    std::vector<pipeline_test::Pt> want;  // x, y, dark
  } cases[] = {
      {"out through the right edge and back",
       MakePic({{0, 0}, {3, 0}, {0, 0.5, 1}}),
       {{0, 0}, {1, 0, 1}, {1, 1.0 / 3.0}, {0, 0.5, 1}}},
      {"touching the corner only", MakePic({{0, 2}, {2, 0, 1}}), {}},
      {"a dark move out and back stays dark",
       MakePic({{0.5, 0.5, 1}, {-4, 0.5, 1}, {0.5, -0.5, 1}}),
       {{0.5, 0.5, 1}, {-1, 0.5, 1}, {-1, -1.0 / 6.0, 1}, {0.5, -0.5, 1}}},
      {"wholly outside", MakePic({{2, 2}, {3, 3}, {4, 2, 1}}), {}},
      {"on the edges",
       MakePic({{-1, -1}, {1, -1}, {1, 1}, {-1, 1, 1}}),
       {{-1, -1}, {1, -1}, {1, 1}, {-1, 1, 1}}},
      {"a rounding past the edges",
       MakePic({{-past, 0}, {0.5, past}, {past, -past, 1}}),
       {{-1, 0}, {0.5, 1}, {1, -1, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic(c.pic);
    ASSERT_TRUE(ClipToFrame(pic));
    ASSERT_EQ(pic.pointCount, static_cast<int>(c.want.size()));
    for (int i = 0; i < pic.pointCount; ++i) {
      SCOPED_TRACE(i);
      const LPicPoint &p = pic.pointData[i];
      // The edges exactly, and the rest as the line's arithmetic puts it.
      EXPECT_NEAR(p.x, c.want[i].x, 1e-15);
      EXPECT_NEAR(p.y, c.want[i].y, 1e-15);
      if (std::fabs(c.want[i].x) == 1.0) {
        EXPECT_EQ(p.x, c.want[i].x);
      }
      if (std::fabs(c.want[i].y) == 1.0) {
        EXPECT_EQ(p.y, c.want[i].y);
      }
      EXPECT_EQ(p.blank, c.want[i].blank);
    }
  }
}

// Over random pictures reaching past the frame: every point of the cut picture lies in the frame,
// every lit move of it lies on a lit move of the picture, and every place of a lit move inside the
// frame is still drawn. Pictures inside the frame come out bit for bit.
TEST(FrameClip, TheCutKeepsWhatLiesInsideAsDrawn) {
  std::mt19937 random(81);
  for (int k = 0; k < 300; ++k) {
    SCOPED_TRACE(k);
    const double spread = k % 3 == 0 ? 0.999 : 2.5;
    const LPic before = RandomPicture(random, spread);
    LPic pic(before);
    ASSERT_TRUE(ClipToFrame(pic));
    if (spread < 1.0) {
      ASSERT_EQ(pic.pointCount, before.pointCount);
      EXPECT_EQ(pipeline_fixtures::Fingerprint(pic), pipeline_fixtures::Fingerprint(before));
    }
    for (int i = 0; i < pic.pointCount; ++i) {
      ASSERT_TRUE(InFrame(pic.pointData[i])) << pic.pointData[i].x << " " << pic.pointData[i].y;
    }
    for (int i = 0; i + 1 < pic.pointCount; ++i) {
      const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
      if (a.blank) continue;
      for (double t : {0.0, 0.5, 1.0}) {
        EXPECT_TRUE(NearALitMove(before, a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), 1e-9))
            << "a lit move the picture did not draw, at point " << i;
      }
    }
    for (int i = 0; i + 1 < before.pointCount; ++i) {
      const LPicPoint &a = before.pointData[i], &b = before.pointData[i + 1];
      if (a.blank) continue;
      for (int s = 0; s <= 16; ++s) {
        const double t = s / 16.0;
        const double x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y);
        if (std::max(std::fabs(x), std::fabs(y)) > 1.0 - 1e-6) continue;
        EXPECT_TRUE(NearALitMove(pic, x, y, 1e-9)) << "lost inside the frame: move " << i;
      }
    }
  }
}

// A filled shape whose corner lies 0.005 past the bottom edge: its outline closes along the edge
// where the fill shows up to it (x 0.745 to 0.99 at y -1), as a clip shows a fill. A stroke, a
// fill kept only to hide what lies behind it, an outline that is not closed and a picture
// without path flags are cut as lines.
TEST(FrameClip, AFilledShapeClosesAlongTheEdge) {
  const auto shape = [](int flags, bool closed) {
    LPic pic = MakePic({{0.5, 0.5}, {0.5, -0.995}, {0.99, -1.005}, {0.99, 0.5}, {0.5, 0.5, 1}});
    if (!closed) pic.pointCount -= 1, pic.pointData[pic.pointCount - 1].blank = 1;
    for (int i = 0; i < pic.pointCount; ++i) pic.pointData[i].pathFlags = flags;
    return pic;
  };
  const struct Case {
    const char *name;
    LPic pic;
    bool closesAlongTheEdge;
  } cases[] = {
      {"fill", shape(kPathFillEdge, true), true},
      {"stroked fill, non-zero", shape(kPathStroked | kPathFillEdge | kPathNonzero, true), true},
      {"stroke", shape(kPathStroked, true), false},
      {"fill kept only to hide", shape(kPathFillEdge | kPathFillOnly, true), false},
      {"open outline", shape(kPathFillEdge, false), false},
      {"no path flags", shape(0, true), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic(c.pic);
    ASSERT_TRUE(ClipToFrame(pic));
    for (int i = 0; i < pic.pointCount; ++i) ASSERT_TRUE(InFrame(pic.pointData[i]));
    for (double x : {0.75, 0.85, 0.98}) {
      EXPECT_EQ(NearALitMove(pic, x, -1.0, 1e-12), c.closesAlongTheEdge) << x;
    }
    // What lies inside is drawn either way: the left edge and the bottom edge up to the frame.
    EXPECT_TRUE(NearALitMove(pic, 0.5, -0.9, 1e-12));
    EXPECT_TRUE(NearALitMove(pic, 0.6, -0.995 - 0.01 * (0.1 / 0.49), 1e-12));
    if (c.closesAlongTheEdge) {
      // One closed outline: the picture's first point is its last.
      EXPECT_EQ(pic.pointData[0].x, pic.pointData[pic.pointCount - 1].x);
      EXPECT_EQ(pic.pointData[0].y, pic.pointData[pic.pointCount - 1].y);
      for (int i = 0; i + 1 < pic.pointCount; ++i) EXPECT_EQ(pic.pointData[i].blank, 0) << i;
    }
  }
}

// Without memory for the cut picture the step fails and leaves the picture as it was; a refused
// first block alone is made up for by growing.
TEST(FrameClip, AFailedCutLeavesThePicture) {
  const LPic before = MakePic({{0, 0}, {3, 0}, {0, 0.5}, {-2, -2, 1}});
  for (const int failures : {1, 1000}) {
    SCOPED_TRACE(failures);
    LPic pic(before);
    bool ok;
    {
      AMemAllocFailureScope fail(0, failures);
      ok = ClipToFrame(pic);
    }
    EXPECT_EQ(ok, failures == 1);
    if (ok) {
      EXPECT_EQ(pic.pointCount, 5);
    } else {
      ASSERT_EQ(pic.pointCount, before.pointCount);
      EXPECT_EQ(pipeline_fixtures::Fingerprint(pic), pipeline_fixtures::Fingerprint(before));
    }
  }
}

}  // namespace file_frameclip_test
}  // namespace
