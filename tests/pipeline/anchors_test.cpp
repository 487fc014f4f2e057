#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/geometry.h"
#include "pipeline/picsteps.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;

namespace {
namespace file_anchors_test {

// An open polyline (-0.1, 0) -> (0, 0) -> a second leg of `len` at `angle` degrees between legs.
LPic Corner(double angle, double len1, double len2) {
  const double a = angle * 3.14159265358979323846 / 180.0;
  LPic p;
  p.AddPoint(LPicPoint(-len1, 0, 0, LPicColor()));
  p.AddPoint(LPicPoint(0, 0, 0, LPicColor()));
  // The angle at the corner between the two legs is `angle`.
  p.AddPoint(LPicPoint(-len2 * std::cos(a), len2 * std::sin(a), 0, LPicColor(), 1));
  return p;
}

void RunAngleRules(LPic &pic, const LCvtCtx &ctx) {
  const LCvtParsAngleRules &t = ctx.AnchorAngleTable;
  for (int i = 0; i < 4; ++i) {
    if (*t.en[i] && *t.repeat[i] > 0)
      (void)AnchorByAngle(pic, ctx, *t.angle[i], *t.minlen[i], *t.repeat[i]);
  }
}

TEST(AnchorByAngle, RulesWithTheirAnglesAndLegs) {
  LCvtCtx ctx;
  struct Case {
    double angle, len1, len2;
    int repeat;
  } cases[] = {
      {90, 0.1, 0.1, 4},    {147, 0.1, 0.1, 2},   {170, 0.1, 0.1, 0},
      {100, 0.01, 0.01, 0}, {100, 0.01, 0.02, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    LPic pic = Corner(c.angle, c.len1, c.len2);
    RunAngleRules(pic, ctx);
    EXPECT_EQ(pic.pointData[1].repeatCount, c.repeat);
    EXPECT_EQ(pic.pointData[0].repeatCount, 0);  // ends of an open run are never changed
    EXPECT_EQ(pic.pointData[2].repeatCount, 0);
  }
}

// Corners at the rules' angles give or take a few parts in 1e16 .. 1e6, legs from 1e-150 to
// 1e140 long (and some of length 0), in and out of the plane: the rule decides each as the legs'
// lengths with their roots decide it.
TEST(AnchorByAngle, DecidesAsTheRootsDoAtTheEdge) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double angles[] = {140.0, 150.0, 90.0, 30.0, 179.0};
  const double scales[] = {1e-150, 1e-140, 1e-3, 0.1, 1.0, 1e130, 1e140};
  int anchored = 0, left = 0;
  LCvtCtx ctx;
  for (int round = 0; round < 6000; ++round) {
    const double angle = angles[round % 5];
    const double minLength = round % 7 == 0 ? 0.05 : 0.0;
    const double s1 = scales[rng() % 7], s2 = rng() % 3 ? s1 : scales[rng() % 7];
    // The second leg at the rule's angle to the first, nudged by a relative share.
    const double nudge = std::ldexp(unit(rng), -static_cast<int>(rng() % 50));
    const double a = (angle * (1.0 + nudge)) * kAnglePi / 180.0;
    LPicVector u{s1 * (1.0 + 0.5 * unit(rng)), 0.0, 0.0};
    LPicVector v{s2 * std::cos(a), s2 * std::sin(a), rng() % 4 ? 0.0 : s2 * 1e-3 * unit(rng)};
    if (rng() % 50 == 0) v = {0.0, 0.0, 0.0};
    const double turn = unit(rng) * 3.0;  // the corner turned round about z
    auto turned = [turn](const LPicVector &w) {
      return LPicVector{w.x * std::cos(turn) - w.y * std::sin(turn),
                        w.x * std::sin(turn) + w.y * std::cos(turn), w.z};
    };
    u = turned(u);
    v = turned(v);
    const LPicVector at{0.25 * unit(rng), 0.25 * unit(rng), 0.0};
    LPic pic;
    pic.AddPoint(LPicPoint(at.x + u.x, at.y + u.y, at.z + u.z, LPicColor()));
    pic.AddPoint(LPicPoint(at.x, at.y, at.z, LPicColor()));
    pic.AddPoint(LPicPoint(at.x + v.x, at.y + v.y, at.z + v.z, LPicColor(), 1));
    (void)AnchorByAngle(pic, ctx, angle, minLength, 3);
    const LPicPoint *p = pic.pointData;
    const double ax = p[0].x - p[1].x, ay = p[0].y - p[1].y, az = p[0].z - p[1].z;
    const double bx = p[2].x - p[1].x, by = p[2].y - p[1].y, bz = p[2].z - p[1].z;
    const double la = std::sqrt(ax * ax + ay * ay + az * az),
                 lb = std::sqrt(bx * bx + by * by + bz * bz), dot = ax * bx + ay * by + az * bz;
    const double c = std::cos(angle * kAnglePi / 180.0);
    const bool expected =
        la * lb > 0.0 && (la >= minLength || lb >= minLength) && c * la * lb < dot;
    ASSERT_EQ(p[1].repeatCount, expected ? 3 : 0) << round;
    ++(expected ? anchored : left);
  }
  // Both outcomes are well represented.
  EXPECT_GT(anchored, 600);
  EXPECT_GT(left, 600);
}

TEST(AnchorByAngle, ClosedSquareIncludingItsClosingPoint) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0.1}, {0, 0, 1}});
  RunAngleRules(pic, ctx);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pic.pointData[i].repeatCount, 4) << i;
}

// Pictures of several runs, open and closed, of one to seven points on a coarse grid (legs of
// length 0 among them), with repeat counts already set: each corner is decided with the neighbours
// the picture's own run wrapping gives (a closed run's first and closing points take the points
// across the join), and the ends of an open run are never touched.
TEST(AnchorByAngle, CornersOfEveryRunWithTheirWrappedNeighbours) {
  std::mt19937 rng(7);
  LCvtCtx ctx;
  int decided = 0, anchored = 0;
  for (int round = 0; round < 400; ++round) {
    LPic pic;
    const int runs = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < runs; ++r) {
      const int n = 1 + static_cast<int>(rng() % 7);
      const bool closed = n >= 3 && rng() % 2 == 0;
      LPicPoint first;
      for (int k = 0; k < n; ++k) {
        LPicPoint q(0.05 * static_cast<double>(rng() % 5), 0.05 * static_cast<double>(rng() % 5),
                    0.0, LPicColor());
        if (k == 0) first = q;
        if (closed && k == n - 1) q = first;
        q.blank = k == n - 1 ? 1 : 0;
        q.repeatCount = static_cast<int>(rng() % 6);
        pic.AddPoint(q);
      }
    }
    const double angle = round % 3 == 0 ? 60.0 : (round % 3 == 1 ? 90.0 : 135.0);
    const double minLength = round % 4 == 0 ? 0.12 : 0.0;
    LPic expected = pic;
    expected.ResetContourCache(ctx);
    const double c = std::cos(angle * kAnglePi / 180.0);
    for (int i = 0; i < expected.pointCount; ++i) {
      expected.FindContour(i);
      const LPicContourCache &run = expected.contourCache;
      if (!run.closed && (i <= run.first || i >= run.last)) continue;
      const LPicPoint *p = expected.pointData;
      const int prev = expected.WrapContourIndex(i - 1), next = expected.WrapContourIndex(i + 1);
      const double ax = p[prev].x - p[i].x, ay = p[prev].y - p[i].y;
      const double bx = p[next].x - p[i].x, by = p[next].y - p[i].y;
      const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
      ++decided;
      if (p[i].repeatCount < 4 && la * lb > 0.0 && (la >= minLength || lb >= minLength) &&
          c * la * lb < ax * bx + ay * by) {
        expected.pointData[i].repeatCount = 4;
        ++anchored;
      }
    }
    (void)AnchorByAngle(pic, ctx, angle, minLength, 4);
    ASSERT_EQ(pic.pointCount, expected.pointCount);
    for (int i = 0; i < pic.pointCount; ++i)
      ASSERT_EQ(pic.pointData[i].repeatCount, expected.pointData[i].repeatCount)
          << round << ", " << i;
  }
  EXPECT_GT(anchored, 200);
  EXPECT_GT(decided - anchored, 200);
}

TEST(DeanchorByAngle, StraightPathsLoseTheirAnchors) {
  LCvtCtx ctx;
  LPic straight = Corner(176, 0.1, 0.1);
  straight.pointData[1].repeatCount = 4;
  EXPECT_EQ(DeanchorByAngle(straight, ctx, 175, 0, 0), 1);
  EXPECT_EQ(straight.pointData[1].repeatCount, 0);
  LPic corner = Corner(170, 0.1, 0.1);
  corner.pointData[1].repeatCount = 4;
  EXPECT_EQ(DeanchorByAngle(corner, ctx, 175, 0, 0), 0);
  EXPECT_EQ(corner.pointData[1].repeatCount, 4);
}

TEST(AnchorByNormalAngle, TurnOfTheNormals) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {0.1, 0}, {0.2, 0, 1}});
  const LPicVector normals[] = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    pic.pointData[i].normal = normals[i];
    pic.pointData[i].attributes |= kPicAttrNormal;
  }
  // u = 0: no turn measured at point 1.
  EXPECT_EQ(AnchorByNormalAngle(pic, ctx, 90, 4), 0);
  pic.pointData[0].normal = {1, 0, 0};
  // u = (1, 0, -1), v = (0, 1, -1): 60 degrees between them, sharper than 90.
  EXPECT_EQ(AnchorByNormalAngle(pic, ctx, 90, 4), 1);
  EXPECT_EQ(pic.pointData[1].repeatCount, 4);
}

TEST(ScanSim, SamplesPerTargetAndBelongsTo) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0, 0, 1}, {0.2, 0, 1}});
  LPic samples;
  ASSERT_TRUE(SimulateScanner(pic, ctx, 0, 1, samples));
  // Point 0: 2 dwell targets, then 2 move targets (0.2 / 0.07); point 1: 1 dwell target.
  ASSERT_EQ(samples.pointCount, 5);
  const int belongs[] = {0, 1, 1, 1, 2};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(samples.pointData[k].link, belongs[k]) << k;
  ctx.o_scsim_oversample = 2;
  ASSERT_TRUE(SimulateScanner(pic, ctx, 0, 1, samples));
  EXPECT_EQ(samples.pointCount, 10);
}

// The beam's model one axis at a time: it dwells on each point's place (taken no further out
// than 126) for its repeat count plus one steps. Points far apart with no moves between them, so
// that the targets are the places themselves.
TEST(ScanSim, SamplesFollowTheModelAxisByAxis) {
  constexpr double kSpring = 299999999.99999994, kDamping = 27000.0;
  auto clamp = [](double v, double limit) { return v < -limit ? -limit : (v > limit ? limit : v); };
  const std::vector<LPicVector> places = {
      {0, 0, 0},  {150, -150, 0.5}, {-0.3, 0.2, 0},   {0.3, 0.3, -90},  {-200, 40, 3},
      {1, -1, 1}, {0, 0, 0},        {99.9, -99.9, 0}, {-0.5, 0.5, 0.5}, {7, 8, 9}};
  // 30 kHz settles at every place; 5 kHz without oversampling overshoots more at every step,
  // until the velocity overflows and the places turn NaN, which the samples must carry alike.
  for (const double freq : {30.0, 5.0}) {
    for (const int oversample : {1, 3}) {
      SCOPED_TRACE(testing::Message() << freq << " kHz, oversample " << oversample);
      LCvtCtx ctx;
      ctx.o_scsim_freq = freq;
      ctx.o_scsim_oversample = oversample;
      ctx.o_scsim_maxdist = 1e9;
      LPic pic;
      for (size_t i = 0; i < places.size(); ++i) {
        LPicPoint q(places[i].x, places[i].y, places[i].z, LPicColor(), i + 1 == places.size());
        q.repeatCount = 63;
        pic.AddPoint(q);
      }
      LPic samples;
      ASSERT_TRUE(SimulateScanner(pic, ctx, 0, pic.pointCount - 1, samples));
      const double dt = 1.0 / (freq * 1000.0 * oversample);
      double p[3] = {clamp(places[0].x, 126), clamp(places[0].y, 126), clamp(places[0].z, 126)};
      double v[3] = {0, 0, 0};
      int at = 0;
      for (size_t i = 0; i < places.size(); ++i) {
        const double target[3] = {clamp(places[i].x, 126), clamp(places[i].y, 126),
                                  clamp(places[i].z, 126)};
        for (int step = 0; step < 64 * oversample; ++step, ++at) {
          for (int a = 0; a < 3; ++a) {
            const double e = clamp(target[a] - p[a], 25.2);
            const double acc = e * kSpring - v[a] * kDamping;
            p[a] = clamp(p[a] + v[a] * dt + acc * dt * dt / 2, 100.0);
            v[a] = v[a] + acc * dt;
          }
          ASSERT_LT(at, samples.pointCount);
          const LPicPoint &s = samples.pointData[at];
          const double got[3] = {s.x, s.y, s.z};
          for (int a = 0; a < 3; ++a) {
            if (std::isnan(p[a])) {
              EXPECT_TRUE(std::isnan(got[a])) << "sample " << at << " axis " << a;
            } else {
              EXPECT_EQ(std::bit_cast<uint64_t>(got[a]), std::bit_cast<uint64_t>(p[a]))
                  << "sample " << at << " axis " << a;
            }
          }
          EXPECT_EQ(s.link,
                    step >= 63 * oversample ? static_cast<int>(i) + 1 : static_cast<int>(i));
        }
      }
      EXPECT_EQ(at, samples.pointCount);
      if (freq < 10 && oversample == 1) {
        EXPECT_TRUE(std::isnan(p[0]));
      }
    }
  }
}

TEST(ScanSim, AnchorsASharpCornerAndOnlyWhereItHelps) {
  LCvtCtx ctx;
  LPic pic = MakePic({{-0.3, 0}, {0, 0}, {-0.3, 0.05}, {-0.3, 0.3, 1}});
  int added = -1;
  ASSERT_TRUE(AnchorByScanSim(pic, ctx, 0.008, 2.005, 4, 4, &added));
  EXPECT_GT(added, 0);
  EXPECT_GT(pic.pointData[1].repeatCount, 0);
  EXPECT_LE(pic.pointData[1].repeatCount, 4);
  EXPECT_EQ(pic.pointData[0].repeatCount, 0);  // ends restored after the simulation
  EXPECT_EQ(pic.pointData[3].repeatCount, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pic.pointData[i].mark, 0);
  // A straight slow line needs nothing.
  LPic line = MakePic({{0, 0}, {0.01, 0}, {0.02, 0}, {0.03, 0, 1}});
  ASSERT_TRUE(AnchorByScanSim(line, ctx, 0.008, 2.005, 4, 4, &added));
  EXPECT_EQ(added, 0);
}

// Dots (points at one place, open and closed, some beyond the beam's limits or a zero of either
// sign), tiny closed runs, zigzags and long paths with sharp corners, a few places that are not
// numbers, crowded into one picture.
LPic CrowdedRuns(std::mt19937 &rng, double size) {
  std::uniform_real_distribution<double> u(-size, size), unit(0.0, 1.0);
  LPic pic;
  auto add = [&](double x, double y, double z, int blank, int repeat) {
    LPicPoint q(x, y, z, LPicColor(), blank);
    q.repeatCount = repeat;
    pic.AddPoint(q);
  };
  // First, where the picture's first point can be the worst, a path that turns NaN a few points
  // on.
  if (unit(rng) < 0.5) {
    const double x = u(rng), y = u(rng), step = size * 0.01;
    for (int k = 0; k < 5; ++k) add(k == 3 ? NAN : x + k * step, y, 0.0, k == 4, 0);
  }
  for (int run = 0; run < 120; ++run) {
    const int kind = static_cast<int>(unit(rng) * 6);
    const double x = u(rng), y = u(rng), z = unit(rng) < 0.8 ? 0.0 : u(rng) * 0.1;
    const int repeat = unit(rng) < 0.3 ? static_cast<int>(unit(rng) * 4) : 0;
    if (kind == 0) {
      // A dot of two to six points, closed where its first point comes again; some at -0.
      const int n = 2 + static_cast<int>(unit(rng) * 5);
      const bool zeros = unit(rng) < 0.2;
      for (int k = 0; k < n; ++k) add(zeros ? (k % 2 ? 0.0 : -0.0) : x, y, z, k + 1 == n, repeat);
    } else if (kind == 1) {
      // A dot beyond the beam's limits (100) or of a place that is not a number.
      const double far = unit(rng) < 0.5 ? 100.0 + unit(rng) * 30.0 : NAN;
      for (int k = 0; k < 3; ++k) add(far, y, z, k == 2, repeat);
    } else if (kind == 2) {
      // A tiny closed run.
      const int n = 4 + static_cast<int>(unit(rng) * 5);
      const double r = size * 0.02 * unit(rng);
      for (int k = 0; k < n; ++k) {
        const double a = 6.283185307179586 * k / (n - 1);
        add(x + r * std::cos(a), y + r * std::sin(a), z, k + 1 == n, repeat);
      }
    } else {
      // A zigzag or a long path with sharp corners, moves short and long; half the long ones
      // closed.
      const int n = 3 + static_cast<int>(unit(rng) * (kind == 5 ? 60 : 12));
      const bool closed = kind == 5 && unit(rng) < 0.5;
      double px = x, py = y;
      for (int k = 0; k < n; ++k) {
        if (closed && k + 1 == n) {
          px = x;
          py = y;
        }
        add(px, py, z, k + 1 == n, unit(rng) < 0.1 ? 2 : repeat);
        const double step = size * (unit(rng) < 0.5 ? 0.01 : 0.2) * unit(rng);
        px += (k % 2 ? step : -step) * (kind == 3 ? 1.0 : unit(rng));
        py += step * (kind == 4 ? 0.1 : unit(rng) - 0.5);
      }
    }
  }
  return pic;
}

// The shortcuts (a dot's beam at rest, a deviation shown within the bound by one segment) add the
// same repeats as taking every deviation in full: both rules' sizes and bounds, a bound of 0 and
// one that is not a number, oversampling, no look ahead and no overlap, a beam too slow to settle
// (its places turn NaN), both directions.
TEST(ScanSim, ShortcutsAddTheSameRepeatsAsTheFullSearch) {
  struct Case {
    double size, h, lGood, freq;
    int oversample, seek, overlap;
  };
  const Case cases[] = {
      {1.0, 0.008, 2.005, 30.0, 1, 5, 5}, {10.0, 0.015, 2.015, 30.0, 1, 5, 5},
      {1.0, 0.0, 2.005, 30.0, 1, 5, 5},   {1.0, NAN, 2.005, 30.0, 1, 5, 5},
      {1.0, 0.008, 0.004, 30.0, 3, 5, 5}, {1.0, 0.008, 2.005, 30.0, 1, 0, 0},
      {10.0, 0.02, 2.005, 5.0, 1, 5, 5},  {1.0, 0.05, 2.005, 60.0, 2, 2, 1},
      {120.0, 0.5, 2.005, 30.0, 1, 5, 5},
  };
  std::mt19937 rng(4242);
  int added = 0, pictures = 0;
  for (const Case &t : cases) {
    for (int round = 0; round < 4; ++round, ++pictures) {
      SCOPED_TRACE(testing::Message() << "size " << t.size << " h " << t.h << " freq " << t.freq
                                      << " round " << round);
      LCvtCtx ctx;
      ctx.o_scsim_freq = t.freq;
      ctx.o_scsim_oversample = t.oversample;
      ctx.o_scsim_seek = t.seek;
      ctx.o_scsim_overlap = t.overlap;
      LPic fast = CrowdedRuns(rng, t.size);
      LPic full = fast;
      for (int direction = 0; direction < 2; ++direction) {
        int fastAdded = -1, fullAdded = -2;
        ASSERT_TRUE(AnchorByScanSim(fast, ctx, t.h, t.lGood, 4, 4, &fastAdded));
        ASSERT_TRUE(AnchorByScanSim(full, ctx, t.h, t.lGood, 4, 4, &fullAdded, false));
        EXPECT_EQ(fastAdded, fullAdded);
        added += fullAdded;
        ASSERT_EQ(fast.pointCount, full.pointCount);
        for (int i = 0; i < full.pointCount; ++i) {
          ASSERT_EQ(fast.pointData[i].repeatCount, full.pointData[i].repeatCount) << i;
          ASSERT_EQ(fast.pointData[i].mark, full.pointData[i].mark) << i;
        }
        ASSERT_TRUE(ReversePicture(fast));
        ASSERT_TRUE(ReversePicture(full));
      }
    }
  }
  // The pictures make the search add repeats, not only look.
  EXPECT_GT(added, 100 * pictures);
}

// Long single paths, where the search keeps its samples in blocks and reads the worst point off
// a tree: the same repeats as the plain search, which simulates the whole path again and reads
// every point in order at each look. Equal teeth make ties (the first of them must win), uneven
// ones and long moves make the samples of a point grow and shrink, a closed path wraps. After a
// change the fast search bounds the points further on by how far their samples moved: teeth in
// depth move z too, teeth beyond the beam's reach hold it at its limit, and a beam that dwells
// long on the origin nears it to below 1e-140, where that bound is not taken.
TEST(ScanSim, LongPathsAnchorAsThePlainSearch) {
  enum Shape {
    kEqualTeeth,
    kUnevenTeeth,
    kStairs,
    kClosedTeeth,
    kSpiky,
    kSettledTeeth,
    kDoubled,
    kTeethInDepth,
    kTeethBeyondReach,
    kDwellsOnTheOrigin
  };
  struct Case {
    Shape shape;
    int points;
    double h;
  };
  const Case cases[] = {
      {kEqualTeeth, 700, 0.008},
      {kUnevenTeeth, 600, 0.008},
      {kStairs, 500, 0.015},
      {kClosedTeeth, 401, 0.008},
      {kSpiky, 500, 0.004},
      {kSettledTeeth, 600, 0.008},
      {kDoubled, 600, 0.008},
      {kTeethInDepth, 400, 0.008},
      {kTeethBeyondReach, 200, 0.008},
      {kDwellsOnTheOrigin, 300, 0.008},
  };
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const Case &t : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << t.shape);
    LPic fast;
    for (int k = 0; k < t.points; ++k) {
      double x = 0.0, y = 0.0, z = 0.0;
      int repeat = 0;
      switch (t.shape) {
        case kEqualTeeth:
        case kClosedTeeth:
          x = -40.0 + 0.05 * k;
          y = k % 2 ? 0.3 : -0.3;
          break;
        case kUnevenTeeth:
          x = -40.0 + 0.05 * k;
          y = (k % 2 ? 1.0 : -1.0) * (0.01 + 0.5 * unit(rng));
          break;
        case kStairs:
          // Runs of equal corners with long moves between some of them.
          x = -40.0 + 0.1 * ((k + 1) / 2) * (k % 40 < 20 ? 1.0 : 1.3);
          y = -40.0 + 0.1 * (k / 2);
          break;
        case kSpiky:
          x = -2.0 + 4.0 * unit(rng);
          y = -2.0 + 4.0 * unit(rng);
          break;
        case kSettledTeeth:
          // The same tooth again and again from a place where the beam comes to rest: every
          // tooth's samples and deviations are the same to the bit.
          x = k % 20 == 17 ? 0.4 : (k % 20 == 18 ? 0.8 : 0.0);
          y = k % 20 == 17 ? 0.3 : 0.0;
          break;
        case kDoubled:
          // Every corner twice at one place: both read the same nearest segment.
          x = -40.0 + 0.1 * (k / 2);
          y = (k / 2) % 2 ? 0.3 : -0.3;
          break;
        case kTeethInDepth:
          x = -40.0 + 0.05 * k;
          y = k % 2 ? 0.3 : -0.3;
          z = 0.2 * std::sin(0.37 * k);
          break;
        case kTeethBeyondReach:
          x = -40.0 + 0.05 * k;
          y = k % 2 ? 103.0 : 98.0;
          break;
        case kDwellsOnTheOrigin:
          // Teeth, and every 40 points a dozen points on the origin that dwell as long as the
          // simulation lets them.
          if (k % 40 >= 20 && k % 40 < 32) {
            repeat = 63;
          } else {
            x = -1.0 + 0.05 * (k % 40);
            y = k % 2 ? 0.3 : -0.3;
          }
          break;
      }
      if (t.shape == kClosedTeeth && k + 1 == t.points) {
        x = fast.pointData[0].x;
        y = fast.pointData[0].y;
      }
      fast.AddPoint(LPicPoint(x, y, z, LPicColor(), k + 1 == t.points));
      fast.pointData[k].repeatCount = repeat;
    }
    LPic plain = fast;
    LCvtCtx ctx;
    for (int direction = 0; direction < 2; ++direction) {
      int fastAdded = -1, plainAdded = -2;
      ASSERT_TRUE(AnchorByScanSim(fast, ctx, t.h, 2.005, 4, 4, &fastAdded));
      ASSERT_TRUE(AnchorByScanSim(plain, ctx, t.h, 2.005, 4, 4, &plainAdded, false));
      EXPECT_EQ(fastAdded, plainAdded);
      // The search adds repeats all along the path (the way back finds most already there).
      if (direction == 0) {
        EXPECT_GT(plainAdded, t.points / 4);
      }
      for (int i = 0; i < plain.pointCount; ++i) {
        ASSERT_EQ(fast.pointData[i].repeatCount, plain.pointData[i].repeatCount) << i;
        ASSERT_EQ(fast.pointData[i].mark, 0) << i;
      }
      ASSERT_TRUE(ReversePicture(fast));
      ASSERT_TRUE(ReversePicture(plain));
    }
  }
}

TEST(ScanSim, AbortKeepsWhatWasAdded) {
  LCvtCtx ctx;
  ctx.abortFlag = true;
  LPic pic = MakePic({{-0.3, 0}, {0, 0}, {-0.3, 0.05}, {-0.3, 0.3, 1}});
  EXPECT_FALSE(AnchorByScanSim(pic, ctx, 0.008, 2.005, 4, 4));
}

}  // namespace file_anchors_test
}  // namespace
