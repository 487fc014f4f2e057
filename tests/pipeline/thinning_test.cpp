#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "pipeline/geometry.h"
#include "pipeline/picsteps.h"
#include "pipeline/straighten.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;

namespace {
namespace file_thinning_test {

// A 4-point run inside 0.004 x 0.003 at (0.5, 0.5), and optionally a long lit line 0.003 below it.
LPic Speck(bool withLine) {
  LPic pic = MakePic({{0.5, 0.5}, {0.504, 0.5}, {0.504, 0.503}, {0.5, 0.503, 1}});
  if (withLine) {
    pic.AddPoint(LPicPoint(0.0, 0.497, 0, LPicColor()));
    pic.AddPoint(LPicPoint(1.0, 0.497, 0, LPicColor(), 1));
  }
  return pic;
}

TEST(ConvertToDots, IsolatedSmallRunBecomesADot) {
  LCvtCtx ctx;
  LPic pic = Speck(false);
  int dots = -1, deleted = -1;
  ASSERT_TRUE(ConvertToDots(pic, ctx, &dots, &deleted));
  EXPECT_EQ(dots, 1);
  EXPECT_EQ(deleted, 0);
  ASSERT_EQ(pic.pointCount, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_DOUBLE_EQ(pic.pointData[k].x, 0.502);
    EXPECT_DOUBLE_EQ(pic.pointData[k].y, 0.5015);
    EXPECT_EQ(pic.pointData[k].repeatCount, 1);
    EXPECT_EQ(pic.pointData[k].blank, k);
    EXPECT_EQ(pic.pointData[k].mark, 0);  // phase 2 kept it and cleared its mark
  }
}

TEST(ConvertToDots, NearALineAndDeletion) {
  LCvtCtx ctx;
  LPic kept = Speck(true);
  int dots = -1, deleted = -1;
  ASSERT_TRUE(ConvertToDots(kept, ctx, &dots, &deleted));
  EXPECT_EQ(dots, 0);
  EXPECT_EQ(kept.pointCount, 6);

  ctx.o_to_dot_dist0 = true;  // a dot in any case, then deleted as it lies on the line
  LPic gone = Speck(true);
  ASSERT_TRUE(ConvertToDots(gone, ctx, &dots, &deleted));
  EXPECT_EQ(dots, 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(gone.pointCount, 2);

  LCvtCtx all;
  all.o_dot_del_all = true;
  LPic two = Speck(false);
  two.AddPoint(LPicPoint(-0.5, -0.5, 0, LPicColor()));
  two.AddPoint(LPicPoint(-0.501, -0.5, 0, LPicColor(), 1));
  ASSERT_TRUE(ConvertToDots(two, all, &dots, &deleted));
  EXPECT_EQ(dots, 0);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(two.pointCount, 0);
}

// ConvertToDots by brute force: a run (up to the first dark move) no wider than the dot size,
// with no lit move of another run within the near distance (same group, near colour, as asked),
// becomes a lit and a dark point at its box's centre; then a dot with a lit move within the
// delete distance that is no dot's goes.
LPic ReferenceDots(const LPic &in, const LCvtCtx &c) {
  const LPicPoint *p = in.pointData;
  const int n = in.pointCount;
  auto runEnd = [&](int f) {
    int l = f;
    while (l < n - 1 && !p[l].blank) ++l;
    return l;
  };
  // Whether a lit move k -> k + 1 with k outside [first, last] and not skipped lies near q.
  auto near = [](const LPic &pic, const LPicPoint &q, int first, int last, double limit, bool group,
                 bool colour, int tolSq, const std::vector<bool> &skip) {
    for (int k = 0; k + 1 < pic.pointCount; ++k) {
      const LPicPoint &a = pic.pointData[k];
      if (a.blank || (first <= k && k <= last) || skip[k]) continue;
      if (group && a.group != q.group) continue;
      if (colour && !a.color.IsNear(q.color, tolSq)) continue;
      if (SegmentDistanceSquared(q, a, pic.pointData[k + 1]) < limit * limit) return true;
    }
    return false;
  };
  const double nearDist = c.o_to_dot_dist0 ? 0.0 : c.o_to_dot_dist;
  const std::vector<bool> none(n, false);
  LPic out;
  std::vector<bool> isDot;
  int made = 0;
  for (int f = 0; f < n;) {
    const int l = runEnd(f);
    double lo[3] = {p[f].x, p[f].y, p[f].z}, hi[3] = {lo[0], lo[1], lo[2]};
    for (int k = f; k <= l; ++k) {
      const double v[3] = {p[k].x, p[k].y, p[k].z};
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
    }
    bool dot = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) <= c.o_to_dot_size;
    for (int j = f; j <= l && dot && nearDist > 0.0; ++j) {
      dot = !near(in, p[j], f, l, nearDist, c.o_check_grp && c.o_to_dot_check_grp,
                  !c.o_to_dot_ignore_color, c.o_to_dot_color_tol * c.o_to_dot_color_tol, none);
    }
    if (dot) {
      LPicPoint d = p[f];
      d.x = 0.5 * (lo[0] + hi[0]);
      d.y = 0.5 * (lo[1] + hi[1]);
      d.z = 0.5 * (lo[2] + hi[2]);
      d.repeatCount = 1;
      d.mark = 1;  // until the second phase
      for (int b = 0; b < 2; ++b) {
        d.blank = static_cast<uint8_t>(b);
        out.AddPoint(d);
        isDot.push_back(true);
      }
      ++made;
    } else {
      for (int k = f; k <= l; ++k) {
        out.AddPoint(p[k]);
        out.pointData[out.pointCount - 1].mark = 0;
        isDot.push_back(false);
      }
    }
    f = l + 1;
  }
  if (made == 0 || !(c.o_dot_del_dist_en || c.o_dot_del_all)) return out;
  const double delDist = c.o_dot_del_dist_en ? c.o_dot_del_dist : 0.0;
  LPic kept;
  for (int f = 0; f < out.pointCount;) {
    int end = f;
    while (end < out.pointCount - 1 && !out.pointData[end].blank) ++end;
    const bool gone =
        isDot[f] &&
        (c.o_dot_del_all ||
         (delDist > 0.0 &&
          near(out, out.pointData[f], 1, 0, delDist, c.o_check_grp && c.o_dot_del_check_grp,
               !c.o_dot_del_ignore_color, c.o_dot_del_color_tol * c.o_dot_del_color_tol, isDot)));
    for (int k = f; k <= end && !gone; ++k) {
      kept.AddPoint(out.pointData[k]);
      kept.pointData[kept.pointCount - 1].mark = 0;
    }
    f = end + 1;
  }
  return kept;
}

// Crowded specks (runs of one to six points, some within the dot size), lines through them,
// groups and colours, under every switch of both phases: the steps' grids and the first phase's
// grid asked again by the second find what the brute force finds.
TEST(ConvertToDots, MatchesTheBruteForceOnCrowdedSpecks) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> place(0.0, 0.04), step(-0.004, 0.004);
  const double nearDists[] = {0.002, 0.005, 0.01}, delDists[] = {0.003, 0.01, 0.02};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    LCvtCtx c;
    c.o_check_grp = rng() % 2 == 0;
    c.o_to_dot_check_grp = rng() % 4 != 0;
    c.o_dot_del_check_grp = rng() % 4 != 0;
    c.o_to_dot_ignore_color = rng() % 2 == 0;
    c.o_dot_del_ignore_color = rng() % 2 == 0;
    c.o_to_dot_dist0 = rng() % 8 == 0;
    c.o_dot_del_all = rng() % 8 == 0;
    c.o_dot_del_dist_en = rng() % 8 != 0;
    c.o_to_dot_dist = nearDists[rng() % 3];
    c.o_dot_del_dist = delDists[rng() % 3];
    LPic pic;
    const int runs = 2 + static_cast<int>(rng() % 40);
    for (int r = 0; r < runs; ++r) {
      const bool line = rng() % 6 == 0;
      const int count = line ? 2 : 1 + static_cast<int>(rng() % 6);
      double x = place(rng), y = place(rng);
      LPicColor colour;
      colour.Set(255, rng() % 2 ? 255 : 0, rng() % 3 ? 255 : 40);
      const int group = static_cast<int>(rng() % 2);
      for (int k = 0; k < count; ++k) {
        LPicPoint q(x, y, 0.0, colour, k == count - 1);
        q.group = group;
        q.mark = static_cast<uint8_t>(rng() % 2);  // whatever an earlier step left
        pic.AddPoint(q);
        x += line ? 0.04 - 2 * x : step(rng) * (rng() % 3 ? 0.2 : 1.0);
        y += line ? place(rng) - y : step(rng) * (rng() % 3 ? 0.2 : 1.0);
      }
    }
    // Now and then a lit move from a place that is not a number (near nothing): the moves are
    // then asked through the general segment grid.
    if (round % 7 == 3) {
      pic.AddPoint(LPicPoint(std::nan(""), 0.02, 0.0, LPicColor()));
      pic.AddPoint(LPicPoint(0.01, 0.02, 0.0, LPicColor(), 1));
    }
    // Many long lines (held in their pieces' cells), across or in any direction, with specks
    // beside them at about the near distance, a hair inside or outside it; now and then the
    // whole picture far from its origin.
    const int longLines = round % 50 == 7 || round % 10 == 4 ? 300 : 0;
    const double nearDist = c.o_to_dot_dist;
    for (int k = 0; k < longLines; ++k) {
      const bool across = round % 50 == 7;
      const LPicPoint a(place(rng), across ? 0.0 : place(rng), 0.0, LPicColor());
      const LPicPoint b(place(rng), across ? 0.04 : place(rng), 0.0, LPicColor(), 1);
      pic.AddPoint(a);
      pic.AddPoint(b);
      if (across || k % 3 != 0) continue;
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      if (!(len > 0.0)) continue;
      const double t = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      const double off = nearDist * (1.0 + (rng() % 2 ? 1e-9 : -1e-9) * (1.0 + rng() % 4));
      const double sx = a.x + (b.x - a.x) * t - off * (b.y - a.y) / len;
      const double sy = a.y + (b.y - a.y) * t + off * (b.x - a.x) / len;
      pic.AddPoint(LPicPoint(sx, sy, 0.0, LPicColor(), 1));
    }
    if (round % 20 == 14) {
      for (int k = 0; k < pic.pointCount; ++k) {
        pic.pointData[k].x += 1000.0;
        pic.pointData[k].y -= 250.0;
      }
    }
    const LPic expected = ReferenceDots(pic, c);
    ASSERT_TRUE(ConvertToDots(pic, c));
    ASSERT_EQ(pic.pointCount, expected.pointCount);
    for (int k = 0; k < pic.pointCount; ++k) {
      const LPicPoint &a = pic.pointData[k], &b = expected.pointData[k];
      auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
      ASSERT_TRUE(same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && a.blank == b.blank &&
                  a.repeatCount == b.repeatCount && a.group == b.group &&
                  a.color.DistanceSquared(b.color) == 0 && a.mark == b.mark)
          << k;
    }
  }
}

TEST(ThinByDistance, SummedDistances) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {0.004, 0}, {0.008, 0}, {0.02, 0, 1}, {0.5, 0}, {0.505, 0, 1}});
  int dropped = -1;
  ASSERT_TRUE(ThinByDistance(pic, ctx, 0.01, &dropped));
  EXPECT_EQ(dropped, 2);
  ASSERT_EQ(pic.pointCount, 4);
  EXPECT_EQ(pic.pointData[1].x, 0.008);
  EXPECT_EQ(pic.pointData[2].x, 0.02);
  EXPECT_EQ(pic.pointData[3].x, 0.505);  // the two-point run keeps its last point only
}

TEST(Straighten, StraightRunsColoursAndAnchors) {
  LCvtCtx ctx;
  LPic line;
  for (int i = 0; i < 10; ++i) line.AddPoint(LPicPoint(i * 0.05, 0, 0, LPicColor(), i == 9));
  int removed = -1;
  ASSERT_TRUE(Straighten(line, ctx, 0.001, false, 16, 0.01, &removed));
  EXPECT_EQ(removed, 8);
  EXPECT_EQ(line.pointCount, 2);

  LPic red = MakePic({{0, 0}, {0.05, 0}, {0.1, 0, 1}});
  red.pointData[1].color.Set(255, 0, 0);
  ASSERT_TRUE(Straighten(red, ctx, 0.001, false, 16, 0.01, &removed));
  EXPECT_EQ(red.pointCount, 3);
  ASSERT_TRUE(Straighten(red, ctx, 0.001, true, 16, 0.01, &removed));
  EXPECT_EQ(red.pointCount, 2);

  LPic anchored = MakePic({{0, 0}, {0.05, 0, 0, 3}, {0.1, 0, 1}});
  ASSERT_TRUE(Straighten(anchored, ctx, 0.001, true, 16, 0.01, &removed));
  EXPECT_EQ(anchored.pointCount, 3);

  // A deep zigzag that splits once per point stays within the explicit stack.
  LPic zig;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    zig.AddPoint(LPicPoint(i * 1e-5, (i % 2) * 1e-6 + static_cast<double>(i) * i * 1e-11, 0,
                           LPicColor(), i == n - 1));
  }
  ASSERT_TRUE(Straighten(zig, ctx, 1e-9, true, 16, 0.01, &removed));
  EXPECT_EQ(zig.pointCount, n);
}

// The farthest-point split by plain recursion: the first farthest point while it lies more than
// epsilon from the chord; the kept points' indices.
void ReferenceKeep(const std::vector<LPicPoint> &p, int s, int e, double epsilon,
                   std::vector<int32_t> *kept) {
  int split = -1;
  double m = 0.0;
  for (int k = s; k < e; ++k) {
    const double d = SegmentDistanceSquared(p[k], p[s], p[e]);
    if (d > m) {
      m = d;
      split = k;
    }
  }
  if (split >= 0 && m > epsilon * epsilon) {
    ReferenceKeep(p, s, split, epsilon, kept);
    ReferenceKeep(p, split, e, epsilon, kept);
  } else if (e != s) {
    kept->push_back(e);
  }
}

// The x of the points ReferenceKeep keeps.
void ReferenceSplit(const std::vector<LPicPoint> &p, int s, int e, double epsilon,
                    std::vector<double> *keptX) {
  std::vector<int32_t> kept;
  ReferenceKeep(p, s, e, epsilon, &kept);
  for (const int32_t k : kept) keptX->push_back(p[k].x);
}

// The farthest-point search with the lanes it takes by default (eight where the processor runs
// them), then with two lanes on every span: both must keep the reference points.
class Lanes {
 public:
  explicit Lanes(bool wide) { StraightenWithWideLanes(wide); }
  ~Lanes() { StraightenWithWideLanes(true); }
  Lanes(const Lanes &) = delete;
  Lanes &operator=(const Lanes &) = delete;
};
constexpr bool kLaneChoices[] = {true, false};

// Runs whose farthest points tie exactly (the first must win), lie before the chord's start or
// beyond its end, or come in odd and even numbers: the kept points are those of the plain
// recursion. x is unique per point and identifies it.
TEST(Straighten, KeepsTheFirstFarthestPointOfEverySpan) {
  const std::vector<std::vector<std::pair<double, double>>> runs = {
      {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 1}, {8, 0}},
      {{0, 0}, {1, 2}, {2, 1}, {3, 2}, {4, 1}, {5, 2}, {6, 1}, {7, 2}, {8, 0}, {9, 2}},
      {{0, 0}, {-2, 1}, {-1, 3}, {0.5, 3}, {4, 3}, {11, 1}, {12, -1}, {10, 0}},
      {{0, 0}, {1, 0.125}, {2, -0.125}, {3, 0.25}, {4, -0.25}, {5, 0.125}, {6, 0}, {7, 0.5}},
      {{0, 0}, {1, 3}, {2, 0}, {3, 3}, {4, 0}, {5, 3}, {6, 0}, {7, 3}, {8, 0}, {9, 3}, {10, 0}},
  };
  LCvtCtx ctx;
  for (const bool wide : kLaneChoices) {
    const Lanes lanes(wide);
    for (size_t r = 0; r < runs.size(); ++r) {
      for (double epsilon : {0.01, 0.3, 1.5}) {
        SCOPED_TRACE(testing::Message()
                     << "run " << r << ", epsilon " << epsilon << ", wide " << wide);
        std::vector<LPicPoint> points;
        LPic pic;
        for (size_t k = 0; k < runs[r].size(); ++k) {
          const bool last = k + 1 == runs[r].size();
          points.push_back(LPicPoint(runs[r][k].first * 0.125 + 0.01 * static_cast<double>(k) / 64,
                                     runs[r][k].second * 0.125, 0, LPicColor(), last));
          pic.AddPoint(points.back());
        }
        std::vector<double> expected = {points[0].x};
        ReferenceSplit(points, 0, static_cast<int>(points.size()) - 1, epsilon * 0.125, &expected);
        ASSERT_TRUE(Straighten(pic, ctx, epsilon * 0.125, true, 16, 0.01));
        std::vector<double> kept;
        for (int i = 0; i < pic.pointCount; ++i) kept.push_back(pic.pointData[i].x);
        EXPECT_EQ(kept, expected);
      }
    }
  }
}

// Projections just short of a chord's end, a tiny positive projection, and chords so short or
// so long that their squared lengths underflow or pass 2^500: at every scale the kept points are
// those of the plain recursion.
TEST(Straighten, KeepsTheReferencePointsAtExtremeScales) {
  const std::vector<std::pair<double, double>> run = {
      {0, 0},   {0x1p-520, 1}, {1 - 0x1p-52, 0.5}, {1, 0.25},        {2, 0},
      {2.5, 1}, {3, -1},       {3.5, 0.5},         {4 - 0x1p-50, 0}, {4, 2},
      {4.5, 0}, {5, 0x1p-30},  {5.5, 0},           {6, 3},           {7, 0}};
  LCvtCtx ctx;
  for (const bool wide : kLaneChoices) {
    const Lanes lanes(wide);
    for (double scale : {1.0, 0x1p-300, 0x1p300, 0x1p-530}) {
      for (double epsilon : {0.01, 0.3}) {
        SCOPED_TRACE(testing::Message()
                     << "scale " << scale << ", epsilon " << epsilon << ", wide " << wide);
        std::vector<LPicPoint> points;
        LPic pic;
        for (size_t k = 0; k < run.size(); ++k) {
          points.push_back(LPicPoint(run[k].first * scale, run[k].second * scale, 0, LPicColor(),
                                     k + 1 == run.size()));
          pic.AddPoint(points.back());
        }
        std::vector<double> expected = {points[0].x};
        ReferenceSplit(points, 0, static_cast<int>(points.size()) - 1, epsilon * scale, &expected);
        ASSERT_TRUE(Straighten(pic, ctx, epsilon * scale, true, 16, 0.01));
        std::vector<double> kept;
        for (int i = 0; i < pic.pointCount; ++i) kept.push_back(pic.pointData[i].x);
        EXPECT_EQ(kept, expected);
      }
    }
  }
}

// A ring (its chord has no length) whose points farthest from its start tie exactly, in different
// lanes of the search (indices 3 and 10): the first of them is kept, as the plain recursion keeps
// it.
TEST(Straighten, KeepsTheFirstOfTiedPointsOfARing) {
  const int ring[][2] = {{0, 0},  {1, 1},  {2, 2},  {3, 4}, {2, 3}, {1, 3}, {0, 4},
                         {-1, 3}, {-2, 2}, {-3, 1}, {4, 3}, {2, 1}, {1, 0}, {0, 0}};
  const int n = static_cast<int>(std::size(ring));
  std::vector<LPicPoint> points;
  for (int k = 0; k < n; ++k)
    points.push_back(LPicPoint(ring[k][0] / 8.0, ring[k][1] / 8.0, 0, LPicColor(), k == n - 1));
  for (const bool wide : kLaneChoices) {
    const Lanes lanes(wide);
    for (double epsilon : {0.01, 0.3}) {
      SCOPED_TRACE(testing::Message() << "wide " << wide << ", epsilon " << epsilon);
      std::vector<int32_t> expected = {0};
      ReferenceKeep(points, 0, n - 1, epsilon, &expected);
      // The first split is at the first tied point.
      EXPECT_NE(std::find(expected.begin(), expected.end(), 3), expected.end());
      std::vector<int32_t> kept(n);
      const int m = StraightenedPoints(points.data(), n, epsilon, true, 0, 0.0, kept.data());
      ASSERT_GE(m, 0);
      kept.resize(m);
      EXPECT_EQ(kept, expected);
    }
  }
}

// Walks of pixel steps as a tracer hands them over (a 2046-pixel grid scaled into -1..1): straight
// runs, staircases, sharp turns, repeated points and rings whose chord has no length, where
// distances from a chord often tie or differ in their last bits. In the plane, lifted out of it
// and with a NaN position, the kept points are those of the plain recursion.
TEST(Straighten, KeepsTheReferencePointsOnPixelWalks) {
  constexpr double kPixel = 2.0 / 2046;
  constexpr int kStep[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                               {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int walk = 0; walk < 48; ++walk) {
    std::vector<LPicPoint> planar;
    int x = 700 + walk, y = 900, dir = walk % 8;
    const int n = 40 + walk * 97 % 600;
    for (int k = 0; k < n; ++k) {
      planar.push_back(LPicPoint(x * kPixel - 1, y * kPixel - 1, 0, LPicColor(), k == n - 1));
      const uint32_t r = next() % 32;
      if (r < 4) dir = (dir + 1) & 7;
      if (r >= 4 && r < 8) dir = (dir + 7) & 7;
      if (r == 8) dir = (dir + 3) & 7;
      if (r == 9) continue;  // the same point again
      x += kStep[dir][0];
      y += kStep[dir][1];
    }
    if (walk % 4 == 0) planar.back() = LPicPoint(planar[0].x, planar[0].y, 0, LPicColor(), 1);
    std::vector<LPicPoint> lifted = planar, broken = planar;
    lifted[n / 2].z = kPixel;
    broken[n / 3].y = std::numeric_limits<double>::quiet_NaN();
    for (const bool wide : kLaneChoices) {
      const Lanes lanes(wide);
      for (const auto *points : {&planar, &lifted, &broken}) {
        for (double epsilon : {kPixel / 10, kPixel / 2, 2 * kPixel}) {
          SCOPED_TRACE(testing::Message()
                       << "walk " << walk << ", wide " << wide << ", epsilon " << epsilon
                       << (points == &lifted   ? ", lifted"
                           : points == &broken ? ", NaN"
                                               : ""));
          std::vector<int32_t> expected = {0};
          ReferenceKeep(*points, 0, n - 1, epsilon, &expected);
          std::vector<int32_t> kept(n);
          const int m = StraightenedPoints(points->data(), n, epsilon, true, 0, 0.0, kept.data());
          ASSERT_GE(m, 0);
          kept.resize(m);
          EXPECT_EQ(kept, expected);
        }
      }
    }
  }
}

}  // namespace file_thinning_test
}  // namespace
