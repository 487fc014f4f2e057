/*
 * Checks the geometry of LPic pictures: bounds, fitting, scaling, interpolation, segment crossing
 * and clipping to a box. The tests build their pictures from OpsPoint values through AddPoint, run
 * one operation and read pointData, pointCount or outputPoints back. A point's blank flag
 * describes the move that leaves it, so the expected results depend on the order of the points.
 * Coordinates are mostly small binary fractions, which lets the checks compare doubles exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "picture/lpic.h"
#include "tests/support/picture_test_support.h"

namespace {
namespace file_picops_test {

using vztest::Colour;

// The colour is the default one and blank 0 means a lit move; repeat counts, flags and normals are
// set on the point afterwards.
LPicPoint OpsPoint(double x, double y, double z = 0.0, int blank = 0) {
  return LPicPoint(x, y, z, LPicColor(), blank);
}

// Holds min and max in pairs: x in 0 and 1, y in 2 and 3, z in 4 and 5.
struct Bounds {
  double v[6];
};

// The array starts uninitialised, so GetBounds has to write all six values, even for an empty
// picture.
Bounds BoundsOf(const LPic &pic, bool all) {
  Bounds b;
  pic.GetBounds(&b.v[0], &b.v[1], &b.v[2], &b.v[3], &b.v[4], &b.v[5], all);
  return b;
}

TEST(PicOps, BoundsOfAllPointsAndOfLitGeometry) {
  LPic pic;
  pic.AddPoint(OpsPoint(-5, 0, 0, 1));  // a lone point: dark moves on both sides
  pic.AddPoint(OpsPoint(1, 2, 3, 0));
  pic.AddPoint(OpsPoint(2, -1, 0, 1));  // end of the lit move, its own move dark
  pic.AddPoint(
      OpsPoint(9, 9, 9, 0));  // last point reached by a dark move; its own move does not count
  // Only the second and third points touch a lit move, which gives x 1..2, y -1..2 and z 0..3.
  const Bounds lit = BoundsOf(pic, false);
  EXPECT_EQ(lit.v[0], 1.0);
  EXPECT_EQ(lit.v[1], 2.0);
  EXPECT_EQ(lit.v[2], -1.0);
  EXPECT_EQ(lit.v[3], 2.0);
  EXPECT_EQ(lit.v[4], 0.0);
  EXPECT_EQ(lit.v[5], 3.0);
  const Bounds all = BoundsOf(pic, true);
  EXPECT_EQ(all.v[0], -5.0);
  EXPECT_EQ(all.v[1], 9.0);

  LPic dark;
  dark.AddPoint(OpsPoint(1, 1, 1, 1));
  dark.AddPoint(OpsPoint(2, 2, 2, 1));
  for (double v : BoundsOf(dark, false).v) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(BoundsOf(dark, true).v[1], 2.0);
  for (double v : BoundsOf(LPic(), true).v) EXPECT_EQ(v, 0.0);
}

TEST(PicOps, FitScaleTranslate) {
  double ox, oy, oz, f;
  // The offsets move the centre (2, 1) to the origin, and the factor brings the longest side, 4,
  // to a length of 2: 2 / 4 = 0.5.
  ComputeFitTransform(0, 4, 0, 2, 0, 0, &ox, &oy, &oz, &f);
  EXPECT_EQ(ox, -2.0);
  EXPECT_EQ(oy, -1.0);
  EXPECT_EQ(oz, 0.0);
  EXPECT_EQ(f, 0.5);
  ComputeFitTransform(3, 3, 1, 1, 0, 0, &ox, &oy, &oz, &f);
  EXPECT_EQ(f, 1.0);  // no extent: only centred
  EXPECT_EQ(ox, -3.0);

  LPic pic;
  pic.AddPoint(OpsPoint(0, 0));
  pic.AddPoint(OpsPoint(4, 2));
  // The offsets are in unscaled units, so the translation comes first: (0 - 2) * 0.5 = -1, whereas
  // scaling first would give -2.
  pic.Translate(-2, -1, 0);
  pic.Scale(0.5);
  EXPECT_EQ(pic.pointData[0].x, -1.0);
  EXPECT_EQ(pic.pointData[1].y, 0.5);
  // The second point stands at (1, 0.5) by now; the factors 2 and 4 take it to (2, 2).
  pic.ScaleAxes(LPicVector{2, 4, 8});
  EXPECT_EQ(pic.pointData[1].x, 2.0);
  EXPECT_EQ(pic.pointData[1].y, 2.0);
}

TEST(PicOps, InterpolatePoints) {
  LPicPoint a = OpsPoint(0, 0, 0), b = OpsPoint(4, 8, 12, 1);
  a.repeatCount = 3;
  a.color = Colour(255, 0, 0);
  b.color = Colour(0, 0, 255);
  LPicPoint out;
  InterpolatePoints(&out, a, b, 0.25);
  EXPECT_EQ(out.x, 1.0);
  EXPECT_EQ(out.y, 2.0);
  EXPECT_EQ(out.z, 3.0);
  // A repeat count belongs to the point itself, so a position inside the move gets 0 and only
  // position 0 keeps a's 3.
  EXPECT_EQ(out.repeatCount, 0);
  EXPECT_EQ(out.color.r, 255);  // no gradient: a's colour
  EXPECT_EQ(out.blank, 0);      // a's move attributes
  InterpolatePoints(&out, a, b, 0.0);
  EXPECT_EQ(out.repeatCount, 3);
  InterpolatePoints(&out, a, b, 1.0);
  EXPECT_EQ(out.blank, 1);

  // The flag on the start point of the move turns colour blending on: halfway between 255 and 0 is
  // 127.5, expected as 128.
  a.moveFlags = kPicMoveGradient;
  a.attributes |= kPicAttrNormal;
  b.attributes |= kPicAttrNormal;
  a.normal = LPicVector{1, 0, 0};
  b.normal = LPicVector{0, 1, 0};
  InterpolatePoints(&out, a, b, 0.5);
  EXPECT_EQ(out.color.r, 128);
  EXPECT_EQ(out.color.b, 128);
  EXPECT_EQ(out.normal.x, 0.5);  // not renormalised
  EXPECT_EQ(out.normal.y, 0.5);

  LPicColor c;
  InterpolateColor(&c, a, b, 0.5);
  EXPECT_EQ(c.r, 128);
  InterpolateColor(&c, a, b, 1.0);
  EXPECT_EQ(c.b, 255);
  a.moveFlags = 0;
  InterpolateColor(&c, a, b, 0.5);
  EXPECT_EQ(c.r, 255);

  LPic pic;
  pic.AddPoint(a);
  pic.AddPoint(b);
  // Index 0 names the start of the move; the next point is its end, so halfway from x 0 to 4 is 2.
  pic.InterpolatePoint(&out, 0, 0.5);
  EXPECT_EQ(out.x, 2.0);
  pic.InterpolatePoint(&out, 0, 1.5);  // outside 0..1: the point itself
  EXPECT_EQ(out.x, 0.0);
  EXPECT_EQ(out.repeatCount, 3);
}

// The last argument limits the depth gap at the crossing: here the gap is 1, so 0.5 refuses it,
// 1.0 still accepts it and -1 ignores depth. The point returned lies on the first segment, hence z
// 0.
TEST(PicOps, IntersectSegments) {
  double s, t;
  LPicVector p;
  // Crossing diagonals of the unit square, at different depths.
  EXPECT_TRUE(IntersectSegments(OpsPoint(0, 0, 0), OpsPoint(1, 1, 0), OpsPoint(0, 1, 1),
                                OpsPoint(1, 0, 1), &s, &t, &p, -1));
  EXPECT_EQ(s, 0.5);
  EXPECT_EQ(t, 0.5);
  EXPECT_EQ(p.x, 0.5);
  EXPECT_EQ(p.z, 0.0);
  EXPECT_FALSE(IntersectSegments(OpsPoint(0, 0, 0), OpsPoint(1, 1, 0), OpsPoint(0, 1, 1),
                                 OpsPoint(1, 0, 1), &s, &t, &p, 0.5));
  EXPECT_TRUE(IntersectSegments(OpsPoint(0, 0, 0), OpsPoint(1, 1, 0), OpsPoint(0, 1, 1),
                                OpsPoint(1, 0, 1), &s, &t, &p, 1.0));
  // Lines meet outside the segments: the parameters say so, the result does not.
  EXPECT_TRUE(IntersectSegments(OpsPoint(0, 0), OpsPoint(1, 0), OpsPoint(3, -1), OpsPoint(3, 1), &s,
                                &t, &p, -1));
  // The crossing at x = 3 lies three lengths along the first segment, so a caller that needs a
  // real hit must check that s and t are within 0..1.
  EXPECT_EQ(s, 3.0);
  // Parallel segments.
  EXPECT_FALSE(IntersectSegments(OpsPoint(0, 0, 2), OpsPoint(1, 1), OpsPoint(0, 1), OpsPoint(1, 2),
                                 &s, &t, &p, -1));
  // Without a crossing the outputs are still written: both parameters 0 and the start of the first
  // segment.
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.z, 2.0);
}

TEST(PicOps, ClipToBox) {
  struct In {
    double x, y;
    int repeat;
  };
  struct Out {
    double x, y;
    int blank, repeat;
  };
  struct Case {
    const char *what;
    double box[6];  // x, y and z ranges
    std::vector<In> in;
    int outputPointsIn;
    std::vector<Out> out;
    int outputPointsOut;
  };
  // Points have z 0 throughout. In the case that comes back later, the move from (0, 3) to (0.5,
  // 0) reaches y = 1 after 2/3 of its length, so x = 0.5 * 2/3 = 1/3.
  const Case cases[] = {
      {"entering: a lit entry point, the repeat count stays with its own point",
       {-1, 1, -1, 1, -1, 1},
       {{-2, 0, 0}, {0.5, 0, 2}},
       0,
       {{-1, 0, 0, 0}, {0.5, 0, 0, 2}},
       0},
      {"leaving: a dark exit point, the attributes are kept",
       {-1, 1, -1, 1, -1, 1},
       {{0, 0, 0}, {2, 0, 0}, {3, 0, 0}},
       9,
       {{0, 0, 0, 0}, {1, 0, 1, 0}},
       9},
      {"through the box from face to face: an entry and an exit point",
       {-1, 1, -1, 1, -1, 1},
       {{-2, 0.5, 0}, {2, 0.5, 0}},
       0,
       {{-1, 0.5, 0, 0}, {1, 0.5, 1, 0}},
       0},
      {"leaving on one axis and coming back later: the move between them is dark",
       {-1, 1, -1, 1, -1, 1},
       {{0, 0, 0}, {0, 3, 0}, {0.5, 0, 0}},
       0,
       {{0, 0, 0, 0}, {0, 1, 1, 0}, {1.0 / 3, 1, 0, 0}, {0.5, 0, 0, 0}},
       0},
      {"entering across a corner region: clipped on x first, then on y",
       {-1, 1, -2, 2, -1, 1},
       {{-3, -3, 0}, {0, 0, 0}},
       0,
       {{-1, -1, 0, 0}, {0, 0, 0, 0}},
       0},
      {"wholly outside", {-1, 1, -1, 1, -1, 1}, {{5, 5, 0}, {6, 5, 0}}, 0, {}, 0},
      {"wholly inside, points on the faces too: nothing changes",
       {-1, 1, -1, 1, -1, 1},
       {{-1, 0, 3}, {1, 1, 0}, {0, -1, 0}},
       4,
       {{-1, 0, 0, 3}, {1, 1, 0, 0}, {0, -1, 0, 0}},
       4},
      {"a box without width empties the picture and its output count",
       {0, 0, -1, 1, -1, 1},
       {{0, 0, 0}, {0, 1, 0}},
       3,
       {},
       0},
      {"an empty picture", {-1, 1, -1, 1, -1, 1}, {}, 0, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LPic pic;
    for (const In &p : c.in) {
      pic.AddPoint(OpsPoint(p.x, p.y));
      pic.pointData[pic.pointCount - 1].repeatCount = p.repeat;
    }
    pic.outputPoints = c.outputPointsIn;
    pic.ClipToBox(c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]);
    // Stops here on a wrong count, since the loop below indexes pointData by the expected size.
    ASSERT_EQ(pic.pointCount, static_cast<int>(c.out.size()));
    for (size_t k = 0; k < c.out.size(); ++k) {
      const LPicPoint &got = pic.pointData[k];
      // Compared with a small tolerance because 1/3 has no exact binary form.
      EXPECT_DOUBLE_EQ(got.x, c.out[k].x) << "point " << k;
      EXPECT_DOUBLE_EQ(got.y, c.out[k].y) << "point " << k;
      EXPECT_EQ(got.blank, c.out[k].blank) << "point " << k;
      EXPECT_EQ(got.repeatCount, c.out[k].repeat) << "point " << k;
    }
    EXPECT_EQ(pic.outputPoints, c.outputPointsOut);
  }
}

TEST(PicOps, ClipIntoAnotherPictureLeavesTheSourceAndCopiesOnlyWhatChanges) {
  LPic inside;
  for (int i = 0; i < 5000; ++i) inside.AddPoint(OpsPoint(0.0001 * i, 0.5, 0.0, i % 7 == 6));
  const LPicPoint *block = inside.pointData;
  LPic out;
  // A marker point: a clip that changes nothing must return false and leave it in place.
  out.AddPoint(OpsPoint(9, 9));
  EXPECT_FALSE(inside.ClipToBoxInto(out, -1, 1, -1, 1, -1, 1));
  EXPECT_EQ(out.pointCount, 1);  // untouched
  inside.ClipToBox(-1, 1, -1, 1, -1, 1);
  EXPECT_EQ(inside.pointData, block);  // kept as it is, not copied
  EXPECT_EQ(inside.pointCount, 5000);

  // A picture that crosses the box: the clip into another picture is what ClipToBox leaves.
  LPic crossing = inside;
  // Points 99 to 101 are joined by lit moves, so point 100 gives way to an exit and an entry
  // point. The last point is replaced by one exit point, which makes 5001 in all.
  crossing.pointData[100].y = 3.0;
  crossing.pointData[4999].x = -2.0;
  crossing.outputPoints = 8;
  const LPic source = crossing;
  ASSERT_TRUE(crossing.ClipToBoxInto(out, -1, 1, -1, 1, -1, 1));
  ASSERT_EQ(crossing.pointCount, source.pointCount);
  // Comparing the raw bytes covers every field of the points, not only their coordinates.
  EXPECT_EQ(std::memcmp(crossing.pointData, source.pointData, sizeof(LPicPoint) * 5000), 0);
  // Clipping in place comes last, because it overwrites the picture just compared with its copy.
  crossing.ClipToBox(-1, 1, -1, 1, -1, 1);
  ASSERT_EQ(out.pointCount, crossing.pointCount);
  EXPECT_EQ(out.outputPoints, 8);
  EXPECT_EQ(std::memcmp(out.pointData, crossing.pointData, sizeof(LPicPoint) * out.pointCount), 0);
  EXPECT_GT(out.pointCount, 5000);  // the entry and exit points
}

}  // namespace file_picops_test
}  // namespace
