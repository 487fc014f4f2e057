#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "pipeline/nextsteps.h"
#include "pipeline_test_support.h"
#include "system/defines/amem.h"

using pipeline_test::MakePic;
using pipeline_test::Pt;

namespace {
namespace file_recombine_test {

LRecombinePassArgs Args(double epsilon, double minAngle = 0.0, bool keepJoins = false) {
  LRecombinePassArgs a;
  a.epsilon = epsilon;
  a.minAngle = minAngle;
  a.keepJoins = keepJoins;
  a.colorTolerance = 16;
  return a;
}

// Two roads' pictures agree to the bit: every point's place, depth, flags, colour, repeats,
// attributes and normal.
::testing::AssertionResult SamePictures(const LPic &a, const LPic &b) {
  if (a.pointCount != b.pointCount) {
    return ::testing::AssertionFailure() << a.pointCount << " points against " << b.pointCount;
  }
  const auto same = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
  for (int i = 0; i < a.pointCount; ++i) {
    const LPicPoint &p = a.pointData[i], &q = b.pointData[i];
    if (!(same(p.x, q.x) && same(p.y, q.y) && same(p.z, q.z) && p.blank == q.blank &&
          p.moveFlags == q.moveFlags && p.color.DistanceSquared(q.color) == 0 &&
          p.color.index == q.color.index && p.repeatCount == q.repeatCount &&
          p.attributes == q.attributes && same(p.normal.x, q.normal.x) &&
          same(p.normal.y, q.normal.y) && same(p.normal.z, q.normal.z))) {
      return ::testing::AssertionFailure() << "point " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

void Expect(const LPic &pic, const std::vector<Pt> &want) {
  ASSERT_EQ(pic.pointCount, static_cast<int>(want.size()));
  for (int i = 0; i < pic.pointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(pic.pointData[i].x, want[i].x, 1e-12);
    EXPECT_NEAR(pic.pointData[i].y, want[i].y, 1e-12);
    EXPECT_EQ(pic.pointData[i].blank, want[i].blank);
  }
}

TEST(Recombine, WorkedExamples) {
  LCvtCtx ctx;
  struct Case {
    const char *name;
    std::vector<Pt> in;
    LRecombinePassArgs args;
    std::vector<Pt> out;
  } cases[] = {
      {"straight continuation joined at the midpoint",
       {{0, 0}, {0.5, 0, 1}, {0.5001, 0}, {1, 0, 1}},
       Args(0.001),
       {{0, 0}, {0.50005, 0}, {1, 0, 1}}},
      {"ends exactly the tolerance apart score 0 and stay apart",
       {{0, 0}, {0.5, 0, 1}, {0.75, 0}, {1.25, 0, 1}},
       Args(0.25),
       {{0, 0}, {0.5, 0, 1}, {0.75, 0}, {1.25, 0, 1}}},
      {"ends just within the tolerance joined",
       {{0, 0}, {0.5, 0, 1}, {0.74, 0}, {1.25, 0, 1}},
       Args(0.25),
       {{0, 0}, {0.62, 0}, {1.25, 0, 1}}},
      {"right angle not joined with a minimum angle of 135",
       {{0, 0}, {0.5, 0, 1}, {0.5, 0}, {0.5, 1, 1}},
       Args(0.001, 135),
       {{0, 0}, {0.5, 0, 1}, {0.5, 0}, {0.5, 1, 1}}},
      {"three ends: the straightest pair joined, the third alone",
       {{0, 0}, {0.5, 0, 1}, {0.5, 0}, {0.5, 1, 1}, {0.5, 0}, {1, 0, 1}},
       Args(0.001),
       {{0, 0}, {0.5, 0}, {1, 0, 1}, {0.5, 0}, {0.5, 1, 1}}},
      {"dot on a line's end absorbed, lone dot kept as two points",
       {{0, 0}, {0.5, 0, 1}, {0.5, 0}, {0.5, 0, 1}, {2, 2}, {2, 2, 1}},
       Args(0.001),
       {{0, 0}, {0.5, 0, 1}, {2, 2}, {2, 2, 1}}},
      {"closed chain written once from the first segment's start",
       {{0, 0}, {1, 0, 1}, {1, 1}, {0, 1, 1}, {1, 0}, {1, 1, 1}, {0, 1}, {0, 0, 1}},
       Args(0.001),
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0, 1}}},
      {"a short segment's own ends never join",
       {{0, 0}, {0.00005, 0, 1}},
       Args(0.001),
       {{0, 0}, {0.00005, 0, 1}}},
      {"isolated points and single points vanish", {{0, 0, 1}, {1, 1, 1}}, Args(0.001), {}},
      {"keeping joins: only free path ends take part",
       {{0, 0}, {0.5, 0}, {1, 0, 1}, {0.5, 0}, {0.5, 1, 1}},
       Args(0.001, 0, true),
       {{0, 0}, {0.5, 0}, {1, 0, 1}, {0.5, 0}, {0.5, 1, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic;
    for (const Pt &p : c.in) pic.AddPoint(LPicPoint(p.x, p.y, 0, LPicColor(), p.blank));
    ASSERT_TRUE(RecombinePass(pic, ctx, c.args));
    Expect(pic, c.out);
  }
}

TEST(Recombine, ColourGroupAndEdgeTypeRules) {
  LCvtCtx ctx;
  auto make = [] {
    LPic pic = MakePic({{0, 0}, {0.5, 0, 1}, {0.5, 0}, {1, 0, 1}});
    return pic;
  };
  LPic red = make();
  red.pointData[2].color.Set(255, 0, 0);
  ASSERT_TRUE(RecombinePass(red, ctx, Args(0.001)));
  EXPECT_EQ(red.pointCount, 4);
  LRecombinePassArgs ign = Args(0.001);
  ign.ignoreColor = true;
  red = make();
  red.pointData[2].color.Set(255, 0, 0);
  ASSERT_TRUE(RecombinePass(red, ctx, ign));
  EXPECT_EQ(red.pointCount, 3);
  LPic grp = make();
  grp.pointData[2].group = 1;
  LRecombinePassArgs g = Args(0.001);
  g.checkGroup = true;
  ASSERT_TRUE(RecombinePass(grp, ctx, g));
  EXPECT_EQ(grp.pointCount, 4);
  LPic edge = make();
  edge.pointData[2].moveFlags = 0x10;
  LRecombinePassArgs strict = Args(0.001);
  strict.compareEdgeTypes = strict.edgeTypeStrict = true;
  ASSERT_TRUE(RecombinePass(edge, ctx, strict));
  EXPECT_EQ(edge.pointCount, 4);
}

// Every field of the written points: a point keeps the move attributes of the segment it starts
// (its colour, path, group and flags; scratch fields are cleared), a segment's end its own place,
// repeat count, attribute word and normal (and on a gradient move its own colour); joined ends
// share the midpoint, the larger repeat count and limits and the mean of their normals.
TEST(Recombine, JoinedEndsCarryTheirSegmentsAttributes) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {0.5, 0, 1}, {0.5001, 0}, {1, 0, 1}});
  struct Fields {
    LPicColor color;
    int repeat, group, pathId, moveFlags, attributes;
    double normalZ, value;
  };
  auto colour = [](int r, int g, int b) {
    LPicColor c;
    c.Set(r, g, b);
    return c;
  };
  const int normal = kPicAttrNormal | kPicAttrDefault;
  const Fields in[] = {
      {colour(255, 0, 0), 1, 2, 3, kPicMoveGradient, normal, 1.0, 7.0},
      {colour(0, 255, 0), 3, 4, 5, 0, kPicAttrNormal | (2 << 4) | (9 << 8), 0.5, 8.0},
      {colour(0, 250, 0), 5, 6, 7, kPicMoveGradient, kPicAttrNormal | (1 << 4) | (12 << 8), 0.25,
       9.0},
      {colour(0, 0, 255), 2, 8, 9, 0, normal, 0.125, 10.0},
  };
  for (int i = 0; i < 4; ++i) {
    LPicPoint &p = pic.pointData[i];
    p.color = in[i].color;
    p.repeatCount = in[i].repeat;
    p.group = in[i].group;
    p.pathId = in[i].pathId;
    p.moveFlags = in[i].moveFlags;
    p.attributes = in[i].attributes;
    p.normal = {0, 0, in[i].normalZ};
    p.value = in[i].value;
  }
  ASSERT_TRUE(RecombinePass(pic, ctx, Args(0.001)));
  ASSERT_EQ(pic.pointCount, 3);
  Fields first = in[0];
  first.value = 0.0;
  const Fields want[] = {
      first,
      // The joined ends: the first segment's move and path, its end's colour.
      {colour(0, 255, 0), 5, 2, 3, kPicMoveGradient, kPicAttrNormal | (2 << 4) | (12 << 8), 0.375,
       0.0},
      {colour(0, 0, 255), 2, 6, 7, kPicMoveGradient, normal, 0.125, 0.0},
  };
  const double xs[] = {0, 0.50005, 1};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const LPicPoint &p = pic.pointData[i];
    EXPECT_DOUBLE_EQ(p.x, xs[i]);
    EXPECT_EQ(p.blank, i == 2 ? 1 : 0);
    EXPECT_EQ(p.color.DistanceSquared(want[i].color), 0);
    EXPECT_EQ(p.repeatCount, want[i].repeat);
    EXPECT_EQ(p.group, want[i].group);
    EXPECT_EQ(p.pathId, want[i].pathId);
    EXPECT_EQ(p.moveFlags, want[i].moveFlags);
    EXPECT_EQ(p.attributes, want[i].attributes);
    EXPECT_EQ(p.normal.z, want[i].normalZ);
    EXPECT_EQ(p.value, want[i].value);
  }
}

// Thousands of paths, each with attributes of its own: every written point keeps its own (the
// table of distinct attributes grows many times over).
TEST(Recombine, ManyDistinctPathsKeepTheirAttributes) {
  LCvtCtx ctx;
  constexpr int kPaths = 3000;
  LPic pic;
  for (int k = 0; k < kPaths; ++k) {
    for (int end = 0; end < 2; ++end) {
      LPicPoint p(-0.9 + 0.0006 * k, -0.5 + end, 0, LPicColor(), end);
      p.pathId = k;
      p.color.Set(k % 256, k / 256, 0);
      p.attributes |= kPicAttrNormal;
      p.normal = {0, 0, k + 0.5 * end};
      pic.AddPoint(p);
    }
  }
  const LPic input(pic);
  ASSERT_TRUE(RecombinePass(pic, ctx, Args(0.0001)));
  ASSERT_EQ(pic.pointCount, input.pointCount);
  for (int i = 0; i < pic.pointCount; ++i) {
    SCOPED_TRACE(i);
    const LPicPoint &p = pic.pointData[i], &q = input.pointData[i];
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.pathId, q.pathId);
    EXPECT_EQ(p.color.DistanceSquared(q.color), 0);
    EXPECT_EQ(p.normal.z, q.normal.z);
    EXPECT_EQ(p.blank, q.blank);
  }
}

TEST(Recombine, DepthWeightingPrefersEndsAtTheSameDepth) {
  LCvtCtx ctx;
  // Three ends meet; the straight continuation lies at another depth than the bent one.
  LPic pic = MakePic({{0, 0}, {0.5, 0, 1}, {0.5, 0}, {1, 0, 1}, {0.5, 0}, {0.5, 1, 1}});
  const double depth[] = {0, 0, 1, 1, 0, 0};
  for (int i = 0; i < 6; ++i) {
    pic.pointData[i].attributes |= kPicAttrNormal;
    pic.pointData[i].normal = {0, 0, depth[i]};
  }
  LRecombinePassArgs a = Args(0.001);
  a.useDepth = true;
  a.depthEpsilon = 0.999;
  ASSERT_TRUE(RecombinePass(pic, ctx, a));
  ASSERT_EQ(pic.pointCount, 5);
  // The bend at equal depth wins: 0,0 -> 0.5,0 -> 0.5,1.
  EXPECT_EQ(pic.pointData[2].y, 1);
}

// The ends near a seed are found through cells laid over the picture's bounds: a segment far
// away (a wider or taller picture, cells of another size and shape, fewer than the search's
// radius would give; far right, up or both, the crowd fills so few of the capped cells that its
// ends go into finer cells of their own) must not change which crowded ends are joined, nor how.
TEST(Recombine, JoinsDoNotDependOnThePicturesBounds) {
  LCvtCtx ctx;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> at(0.0, 0.05), step(-0.002, 0.002);
  std::vector<LPicPoint> crowd;
  for (int i = 0; i < 3000; ++i) {
    const double x = at(rng), y = at(rng);
    crowd.push_back(LPicPoint(x, y, 0.0, LPicColor(), 0, 0));
    crowd.push_back(LPicPoint(x + step(rng), y + step(rng), 0.0, LPicColor(), 1, 0));
  }
  const auto make = [&](LPic &pic) {
    for (const LPicPoint &p : crowd) pic.AddPoint(p);
  };
  const LRecombinePassArgs args = Args(0.001);
  LPic alone;
  make(alone);
  ASSERT_TRUE(RecombinePass(alone, ctx, args));
  ASSERT_LT(alone.pointCount, static_cast<int>(crowd.size()) * 9 / 10);  // many joins
  const double inf = std::numeric_limits<double>::infinity();
  struct Far {
    const char *name;
    double x, y;
  } cases[] = {{"beside", 0.2, 0.0},
               {"far right", 1e5, 0.0},
               {"far up", 0.0, 1e5},
               {"far both", 1e9, -1e9},
               {"infinite", inf, 0.0}};
  for (const Far &f : cases) {
    SCOPED_TRACE(f.name);
    LPic pic;
    make(pic);
    pic.AddPoint(LPicPoint(f.x, f.y, 0.0, LPicColor(), 0, 0));
    pic.AddPoint(LPicPoint(f.x, f.y + 1.0, 0.0, LPicColor(), 1, 0));
    ASSERT_TRUE(RecombinePass(pic, ctx, args));
    // The far segment's chain is written after the crowd's.
    ASSERT_EQ(pic.pointCount, alone.pointCount + 2);
    for (int i = 0; i < alone.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i], &q = alone.pointData[i];
      ASSERT_TRUE(p.x == q.x && p.y == q.y && p.blank == q.blank) << i;
    }
  }
}

// The ends' cells are laid over the picture's bounds: a flat picture (one or both spans zero), an
// overflowing span, places that are not finite and tolerances that are zero, tiny, negative, NaN
// or infinite must neither hang nor ask for memory beyond the pass's bound (a block past it is
// refused and the pass would fail), and where the answer is plain it comes out.
TEST(Recombine, DegenerateBoundsAndTolerancesFinish) {
  LCvtCtx ctx;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double big = std::numeric_limits<double>::max();
  // n segments of one straight line end to end, listed in a scrambled order.
  const auto line = [](int n, double dx, double dy, double x0 = 0.0, double y0 = 0.0) {
    std::vector<Pt> v;
    for (int k = 0; k < n; ++k) {
      const int i = (k * 7919) % n;
      v.push_back({x0 + i * dx, y0 + i * dy});
      v.push_back({x0 + (i + 1) * dx, y0 + (i + 1) * dy, 1});
    }
    return v;
  };
  // Two paths at the largest places either way: the span overflows.
  std::vector<Pt> farApart = line(3, 0.0, 1.0, -big, 0.0);
  for (const Pt &p : line(3, 0.0, -1.0, big, 0.0)) farApart.push_back(p);
  std::vector<Pt> nearLargest = line(3, 0.0, 1.0, -1e307, 0.0);
  for (const Pt &p : line(3, 0.0, -1.0, 1e307, 0.0)) nearLargest.push_back(p);
  std::vector<Pt> dots;
  for (int k = 0; k < 100; ++k) dots.insert(dots.end(), {{5, 5}, {5, 5, 1}});
  std::vector<Pt> withNan = line(50, 0.01, 0.0);
  withNan.insert(withNan.end(), {{nan, 0}, {1, nan, 1}, {inf, 2}, {-inf, 2, 1}});
  struct Case {
    const char *name;
    std::vector<Pt> in;
    double epsilon;
    int points;  // -1: only that the pass succeeds
  } cases[] = {
      {"flat along x", line(2000, 1.0, 0.0), 0.001, 2001},
      {"flat along y", line(2000, 0.0, 1.0), 0.001, 2001},
      {"a single place", dots, 0.001, 2},
      {"span past the largest double", farApart, 0.001, -1},
      {"span near the largest double", nearLargest, 0.001, 8},
      {"zero tolerance", line(2000, 0.01, 0.01), 0.0, 2001},
      {"tiny tolerance, far ends", line(2000, 1e147, 0.0, -1e150, 0.0), 1e-300, 2001},
      {"negative tolerance", line(200, 0.01, 0.0), -0.001, -1},
      {"NaN tolerance", line(200, 0.01, 0.0), nan, -1},
      {"infinite tolerance", line(200, 0.01, 0.0), inf, -1},
      {"places that are not finite", withNan, 0.001, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic;
    for (const Pt &p : c.in) pic.AddPoint(LPicPoint(p.x, p.y, 0.0, LPicColor(), p.blank, 0));
    ASSERT_TRUE(RecombinePass(pic, ctx, Args(c.epsilon)));
    if (c.points >= 0) {
      EXPECT_EQ(pic.pointCount, c.points);
    }
    EXPECT_LE(pic.pointCount, static_cast<int>(c.in.size()));
  }
}

// The result goes into the input's own block where no view holds it (and the new block's pages
// would have to be made), else into a new block: both give the same points and count, and a block
// a view holds keeps the input's points. With the new block's room (an eighth) the capacity and
// grow step are the new block's too; a block with less room keeps the room it has.
TEST(Recombine, ResultInTheInputsBlockEqualsANewBlock) {
  // Blocks of 1 MiB and more mapped on their own, so that a new block's pages are never made yet
  // and the input's block takes the result wherever it can (the allocator's threshold otherwise
  // rises as large blocks are freed, and the heap may have made the pages).
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
  LCvtCtx ctx;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> at(-0.9, 0.9), step(-0.002, 0.002);
  LPic input;
  for (int path = 0; path < 6000; ++path) {
    double x = at(rng), y = at(rng);
    for (int k = 0; k < 6; ++k) {
      LPicPoint p(x, y, 0, LPicColor(), k == 5);
      p.color.Set(255, 128 * (path % 2), 0);
      input.AddPoint(p);
      x += step(rng);
      y += step(rng);
    }
  }
  // The pass on a copy of the input in a block of `capacity` points.
  auto run = [&](bool viewed, int64_t capacity, LPic *out, bool *inputKept) {
    *out = LPic(input);
    ASSERT_TRUE(out->Reserve(capacity));
    HArrayView<LPicPoint> view;
    if (viewed) view = HArrayView<LPicPoint>(out->points);
    // The heap's free memory given back, so that a block it hands out has no pages made yet: tests
    // run before this one leave large free blocks written (the allocator's threshold had risen).
    (void)malloc_trim(0);
    ASSERT_TRUE(RecombinePass(*out, ctx, Args(0.004, 30.0)));
    *inputKept = !viewed || std::memcmp(view.Data(), input.pointData,
                                        sizeof(LPicPoint) * input.pointCount) == 0;
  };
  // Field by field: a point's padding is not written.
  auto expectSamePoints = [](const LPic &a, const LPic &b) {
    ASSERT_EQ(a.pointCount, b.pointCount);
    const auto fields = [](const LPicPoint &p) {
      return std::tuple(p.x, p.y, p.z, p.color.r, p.color.g, p.color.b, p.color.index,
                        p.repeatCount, p.blank, p.flag2, p.group, p.pathFlags, p.pathId,
                        p.attributes, p.normal.x, p.normal.y, p.normal.z, p.moveFlags, p.mark,
                        p.mark2, p.link, p.link2, p.link3, p.value, p.value2);
    };
    for (int i = 0; i < a.pointCount; ++i) {
      ASSERT_TRUE(fields(a.pointData[i]) == fields(b.pointData[i])) << i;
    }
  };
  const int64_t roomy = 2 * int64_t{input.pointCount};
  LPic fresh, inPlace;
  bool kept = false;
  run(true, roomy, &fresh, &kept);
  EXPECT_TRUE(kept);
  ASSERT_GT(fresh.pointCount, 10000);
  run(false, roomy, &inPlace, &kept);
  expectSamePoints(inPlace, fresh);
  EXPECT_EQ(inPlace.points.Capacity(), fresh.points.Capacity());
  EXPECT_EQ(inPlace.points.GrowBy(), fresh.points.GrowBy());
  // A block with room for the result and a few points more, not an eighth.
  const int64_t tight = fresh.pointCount + 10;
  run(false, tight, &inPlace, &kept);
  expectSamePoints(inPlace, fresh);
  EXPECT_EQ(inPlace.points.Capacity(), tight);
  run(true, tight, &inPlace, &kept);
  EXPECT_TRUE(kept);
  expectSamePoints(inPlace, fresh);
  EXPECT_EQ(inPlace.points.Capacity(), fresh.points.Capacity());
}

// A result large enough for a block mapped on its own, which the input's block can hold, is
// written there without a block of its own being asked for: with every allocation after its first
// n refused, the pass succeeds with one fewer than over the same input whose block a view holds
// (its result needs that block; the cut of a block to the result's room may be refused), and both
// give the points of a pass that may allocate freely.
TEST(Recombine, ResultInTheInputsBlockAsksForNoBlock) {
  LCvtCtx ctx;
  LPic input;
  for (int path = 0; path < 12000; ++path) {
    const double x = -0.9 + 0.0011 * (path % 160), y = -0.9 + 0.0111 * (path / 160);
    for (int k = 0; k < 5; ++k)
      input.AddPoint(LPicPoint(x + 0.0002 * k, y, 0, LPicColor(), k == 4));
  }
  LPic reference(input);
  ASSERT_TRUE(RecombinePass(reference, ctx, Args(0.00001)));
  ASSERT_GE(reference.pointCount, 60000);
  // The pass with every allocation after its first n refused (n < 0: none refused); the
  // allocations it made.
  const auto run = [&](bool viewed, int n, LPic *out) {
    constexpr int kMost = 1000;
    *out = LPic(input);
    if (!out->Reserve(2 * int64_t{input.pointCount})) return -1;
    HArrayView<LPicPoint> view;
    if (viewed) view = HArrayView<LPicPoint>(out->points);
    AMemAllocFailureScope fail(n < 0 ? kMost : n, -1);
    if (!RecombinePass(*out, ctx, Args(0.00001))) return -1;
    int left = 0;
    for (AMem<int> probe; left < kMost && probe.AllocArray(1); probe.Reset()) ++left;
    return n < 0 ? kMost - left : n;
  };
  // The fewest allocations the pass succeeds with (a pass that succeeds with n succeeds with more).
  const auto fewest = [&](bool viewed, LPic *out) {
    int n = run(viewed, -1, out);
    while (n > 0 && run(viewed, n - 1, out) >= 0) --n;
    return run(viewed, n, out);
  };
  LPic inPlace, fresh;
  const int own = fewest(false, &inPlace), asked = fewest(true, &fresh);
  ASSERT_GT(own, 0);
  EXPECT_EQ(own + 1, asked);
  // Field by field: a point's padding is not written.
  const auto fields = [](const LPicPoint &p) {
    return std::tuple(p.x, p.y, p.z, p.color.r, p.repeatCount, p.blank, p.pathId, p.attributes,
                      p.moveFlags, p.link, p.value);
  };
  for (const LPic *pic : {&inPlace, &fresh}) {
    ASSERT_EQ(pic->pointCount, reference.pointCount);
    for (int i = 0; i < pic->pointCount; ++i) {
      ASSERT_TRUE(fields(pic->pointData[i]) == fields(reference.pointData[i])) << i;
    }
  }
}

// Crowded ends (up to 256 candidates a seed, thousands of pairs): the greedy matchings made in
// rounds of the pairs first for both their ends give what sorting every pair gives, ties of equal
// scores included (ends on a lattice, segments in a few directions).
TEST(Recombine, GreedyMatchingInRoundsEqualsTheSortedOne) {
  LCvtCtx ctx;
  std::mt19937 rng(11);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    const int segments = 40 + 60 * trial;
    const bool lattice = trial % 2 == 1;
    std::uniform_real_distribution<double> near(-0.003, 0.003), turn(0.0, 6.283185307179586);
    std::uniform_int_distribution<int> step(-2, 2), direction(0, 7);
    LPic input;
    for (int k = 0; k < segments; ++k) {
      double x = lattice ? 0.001 * step(rng) : near(rng),
             y = lattice ? 0.001 * step(rng) : near(rng);
      const double angle = lattice ? 0.7853981633974483 * direction(rng) : turn(rng);
      const double length = lattice ? 0.004 : 0.002 + 0.003 * (near(rng) + 0.003) / 0.006;
      LPicPoint a(x, y, 0, LPicColor()),
          b(x + length * std::cos(angle), y + length * std::sin(angle), 0, LPicColor(), 1);
      a.color.Set(255, 255, 255);
      b.color.Set(255, 255, 255);
      input.AddPoint(a);
      input.AddPoint(b);
    }
    LRecombinePassArgs args = Args(0.004, 20.0 * (trial % 3));
    LPic rounds(input), sorted(input);
    ASSERT_TRUE(RecombinePass(rounds, ctx, args));
    args.sortedMatching = true;
    ASSERT_TRUE(RecombinePass(sorted, ctx, args));
    ASSERT_EQ(rounds.pointCount, sorted.pointCount);
    for (int i = 0; i < rounds.pointCount; ++i) {
      const LPicPoint &p = rounds.pointData[i], &q = sorted.pointData[i];
      ASSERT_TRUE(p.x == q.x && p.y == q.y && p.blank == q.blank) << i;
    }
  }
}

// Crowded seeds' pairs scored in lanes (four, eight where the processor runs them) and their near
// ends met in the cells' lists at once, up to the room for candidates (a cluster of 600 segments
// has far more near ends), give the pictures of the pairs scored one at a time from the ends
// gathered cell by cell and sorted: random and lattice clusters (equal scores), dots,
// two edge types weighed weakly or refused, a tolerance too small to weigh distances, and
// tolerances that are no finite number (every end near, or no pair a score).
TEST(Recombine, PairScoresInLanesEqualTheOnesScoredAlone) {
  LCvtCtx ctx;
  struct Case {
    bool lattice;
    double spread, epsilon, minAngle;
    bool compareTypes, strict;
  };
  const double inf = std::numeric_limits<double>::infinity(),
               nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {false, 0.004, 0.004, 0.0, false, false}, {true, 0.004, 0.004, 20.0, false, false},
      {false, 0.004, 0.004, 40.0, true, false}, {true, 0.004, 0.004, 0.0, true, true},
      {false, 0.004, 0.004, 20.0, true, true},  {false, 5e-7, 5e-7, 0.0, false, false},
      {false, 0.004, inf, 20.0, true, false},   {false, 0.004, nan, 0.0, false, false},
  };
  std::mt19937 rng(5);
  for (const Case &c : cases) {
    for (int segments : {30, 200, 600}) {
      SCOPED_TRACE(::testing::Message() << c.lattice << " " << c.epsilon << " " << c.minAngle << " "
                                        << c.compareTypes << c.strict << " " << segments);
      const double unit = c.spread / 4.0;
      std::uniform_real_distribution<double> near(-0.75 * unit * 4.0, 0.75 * unit * 4.0),
          turn(0.0, 6.283185307179586);
      std::uniform_int_distribution<int> step(-2, 2), direction(0, 7), kind(0, 9);
      LPic input;
      for (int k = 0; k < segments; ++k) {
        const double x = c.lattice ? 0.5 * unit * step(rng) : near(rng),
                     y = c.lattice ? 0.5 * unit * step(rng) : near(rng);
        const double angle = c.lattice ? 0.7853981633974483 * direction(rng) : turn(rng);
        // One segment in ten a dot, the others up to twice the tolerance long.
        const int sort = kind(rng);
        const double length = sort == 0 ? 0.0 : unit * (1 + sort % 8);
        LPicPoint a(x, y, 0, LPicColor()),
            b(x + length * std::cos(angle), y + length * std::sin(angle), 0, LPicColor(), 1);
        a.color.Set(255, 255, 255);
        b.color.Set(255, 255, 255);
        a.moveFlags = sort % 3 == 0 ? 0x10 : 0x20;
        input.AddPoint(a);
        input.AddPoint(b);
      }
      LRecombinePassArgs args = Args(c.epsilon, c.minAngle);
      args.compareEdgeTypes = c.compareTypes;
      args.edgeTypeStrict = c.strict;
      args.pairLanes = 1;
      args.sortedGather = true;
      LPic alone(input);
      ASSERT_TRUE(RecombinePass(alone, ctx, args));
      args.sortedGather = false;
      for (int lanes : {1, 4, 8}) {
        args.pairLanes = lanes;
        LPic wide(input);
        ASSERT_TRUE(RecombinePass(wide, ctx, args));
        ASSERT_TRUE(SamePictures(wide, alone)) << lanes;
      }
    }
  }
}

// A crowd whose seeds' cells hold thousands of near ends more than the room for candidates (the
// list gathered cell by cell keeps only the highest of them as it fills): the seeds gathered
// cell by cell and sorted take the candidates the merged lists take, so that both give the same
// picture, repeats and repeat limits merged on every join alike.
TEST(Recombine, CrowdsPastTheGatheringsRoomJoinAsTheMergedListsDo) {
  LCvtCtx ctx;
  std::mt19937 rng(17);
  for (bool lattice : {false, true}) {
    SCOPED_TRACE(lattice);
    std::uniform_real_distribution<double> near(-0.001, 0.001), turn(0.0, 6.283185307179586);
    std::uniform_int_distribution<int> step(-2, 2), direction(0, 7), repeats(0, 4);
    LPic input;
    for (int k = 0; k < 3000; ++k) {
      const double x = lattice ? 0.0005 * step(rng) : near(rng),
                   y = lattice ? 0.0005 * step(rng) : near(rng);
      const double angle = lattice ? 0.7853981633974483 * direction(rng) : turn(rng);
      LPicPoint a(x, y, 0, LPicColor(), 0, repeats(rng)),
          b(x + 0.003 * std::cos(angle), y + 0.003 * std::sin(angle), 0, LPicColor(), 1,
            repeats(rng));
      a.attributes = kPicAttrDefault | (repeats(rng) << kPicAttrMinRepeatShift);
      input.AddPoint(a);
      input.AddPoint(b);
    }
    LRecombinePassArgs args = Args(0.004, 20.0);
    args.pairLanes = 1;
    args.sortedGather = true;
    LPic sorted(input);
    ASSERT_TRUE(RecombinePass(sorted, ctx, args));
    args.sortedGather = false;
    LPic merged(input);
    ASSERT_TRUE(RecombinePass(merged, ctx, args));
    ASSERT_LT(merged.pointCount, input.pointCount * 3 / 4);  // many joins
    ASSERT_TRUE(SamePictures(sorted, merged));
  }
}

// Small neighbourhoods (at most eight candidates) are matched by an exhaustive search over the
// candidates as bits: it must take the matching the search asking each pair as it goes takes,
// the same sum to the bit and the first of equal sums. Short broken paths scattered so that a
// seed meets a few ends: jittered joints, lattice joints (equal scores), dots, edge types weighed
// weakly or refused, depths from normals, and a tolerance that is no finite number.
TEST(Recombine, SmallNeighbourhoodsMatchAsThePlainSearchDoes) {
  LCvtCtx ctx;
  struct Case {
    double box;  // the side of the square the paths start in
    bool lattice;
    double epsilon, minAngle;
    bool compareTypes, strict, depth;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.15, false, 0.004, 0.0, false, false, false},
      {0.08, false, 0.004, 20.0, false, false, false},
      {0.05, true, 0.004, 0.0, false, false, false},
      {0.08, false, 0.004, 40.0, true, false, false},
      {0.08, true, 0.004, 0.0, true, true, false},
      {0.08, false, 0.004, 0.0, false, false, true},
      {0.3, false, inf, 0.0, false, false, false},
  };
  std::mt19937 rng(23);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.box << " " << c.lattice << " " << c.epsilon << " " << c.minAngle << " "
                 << c.compareTypes << c.strict << c.depth);
    std::uniform_real_distribution<double> place(0.0, c.box), jitter(-0.001, 0.001),
        turn(0.0, 6.283185307179586);
    std::uniform_int_distribution<int> step(-2, 2), direction(0, 7), kind(0, 9), pieces(1, 5);
    LPic input;
    for (int path = 0; path < 150; ++path) {
      double x = place(rng), y = place(rng);
      if (c.lattice) {
        x = 0.002 * std::round(x / 0.002);
        y = 0.002 * std::round(y / 0.002);
      }
      for (int k = pieces(rng); k > 0; --k) {
        const int sort = kind(rng);
        const double angle = c.lattice ? 0.7853981633974483 * direction(rng) : turn(rng);
        const double length = sort == 0 ? 0.0 : 0.001 * (1 + sort % 6);
        LPicPoint a(x, y, 0, LPicColor()),
            b(x + length * std::cos(angle), y + length * std::sin(angle), 0, LPicColor(), 1);
        a.color.Set(255, 255, 255);
        b.color.Set(255, 255, 255);
        a.moveFlags = sort % 3 == 0 ? 0x10 : 0x20;
        if (c.depth) {
          a.attributes |= kPicAttrNormal;
          b.attributes |= kPicAttrNormal;
          a.normal = {0, 0, 0.1 * step(rng)};
          b.normal = {0, 0, 0.1 * step(rng)};
        }
        input.AddPoint(a);
        input.AddPoint(b);
        // The next piece starts near this one's end, on the lattice where there is one.
        x = b.x + (c.lattice ? 0.0 : jitter(rng));
        y = b.y + (c.lattice ? 0.0 : jitter(rng));
      }
    }
    LRecombinePassArgs args = Args(c.epsilon, c.minAngle);
    args.compareEdgeTypes = c.compareTypes;
    args.edgeTypeStrict = c.strict;
    args.useDepth = c.depth;
    args.depthEpsilon = 0.5;
    args.plainSearch = true;
    LPic plain(input);
    ASSERT_TRUE(RecombinePass(plain, ctx, args));
    args.plainSearch = false;
    LPic masked(input);
    ASSERT_TRUE(RecombinePass(masked, ctx, args));
    ASSERT_LT(masked.pointCount, input.pointCount);  // joins were made
    ASSERT_TRUE(SamePictures(masked, plain));
  }
}

// Long paths, their points a fraction of the tolerance to a few times it apart, turning gently or
// sharply, with dots, ends pulled apart, two near colours, repeat counts and limits, normals and
// two edge types: most seeds find one near end (the next segment's start), the rest several. The
// seeds with one near end, joined without the general steps' lists and matching, give the
// picture the general steps give, every field of every point.
TEST(Recombine, SeedsWithOneNearEndJoinAsTheGeneralStepsDo) {
  LCvtCtx ctx;
  struct Case {
    double minAngle;
    bool compareTypes, strict, normalAngle, keepJoins;
  };
  const Case cases[] = {
      {0.0, false, false, false, false}, {150.0, false, false, false, false},
      {60.0, true, false, false, false}, {0.0, true, true, false, false},
      {30.0, false, false, true, false}, {0.0, false, false, false, true},
  };
  const double eps = 0.001;
  std::mt19937 rng(41);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.minAngle << " " << c.compareTypes << c.strict
                                      << c.normalAngle << c.keepJoins);
    std::uniform_real_distribution<double> place(0.0, 0.2), spacing(0.3 * eps, 3.0 * eps),
        bend(-0.4, 0.4), gap(0.0, 1.5 * eps), turn(0.0, 6.283185307179586);
    std::uniform_int_distribution<int> kind(0, 19), small(0, 3), length(20, 400);
    LPic input;
    for (int path = 0; path < 40; ++path) {
      double x = place(rng), y = place(rng), angle = turn(rng);
      for (int k = length(rng); k > 0; --k) {
        const int sort = kind(rng);
        LPicPoint a(x, y, 0, LPicColor(), 0, small(rng));
        // One point in twenty repeated (a dot), one a sharp turn, one a path cut by a gap
        // shorter or longer than the tolerance.
        if (sort == 1) angle += 2.5;
        if (sort != 0) angle += bend(rng);
        const double step = sort == 0 ? 0.0 : spacing(rng);
        x += step * std::cos(angle);
        y += step * std::sin(angle);
        a.color.Set(255, sort % 2 ? 255 : 250, 255);
        a.moveFlags = sort % 3 == 0 ? 0x10 : 0x20;
        a.attributes = kPicAttrDefault | (small(rng) << kPicAttrMinRepeatShift) |
                       (sort % 4 == 0 ? kPicAttrNormal : 0);
        a.normal = {0.1 * small(rng), 0.0, 0.1 * small(rng)};
        a.blank = sort == 2 ? 1 : 0;
        input.AddPoint(a);
        if (sort == 2) {
          x += gap(rng) * std::cos(angle);
          y += gap(rng) * std::sin(angle);
        }
      }
      input.pointData[input.pointCount - 1].blank = 1;
    }
    LRecombinePassArgs args = Args(eps, c.minAngle, c.keepJoins);
    args.compareEdgeTypes = c.compareTypes;
    args.edgeTypeStrict = c.strict;
    args.useNormalAngle = c.normalAngle;
    args.generalPairs = true;
    LPic general(input);
    ASSERT_TRUE(RecombinePass(general, ctx, args));
    args.generalPairs = false;
    LPic two(input);
    ASSERT_TRUE(RecombinePass(two, ctx, args));
    ASSERT_LT(two.pointCount, 2 * input.pointCount);  // segments were joined again
    ASSERT_TRUE(SamePictures(two, general));
  }
}

}  // namespace file_recombine_test
}  // namespace
