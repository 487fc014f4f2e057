#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/pipeline.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;
using pipeline_test::Pt;

namespace {
namespace file_contourorder_test {

using pipeline_test::FixedEnv;

// Blank travel of the frame drawn in order and repeated: every dark move, the closing one too.
double BlankTravel(const LPic &pic) {
  double d = 0.0;
  const int n = pic.pointCount;
  for (int i = 0; i < n; ++i) {
    if (pic.pointData[i].blank) d += PointDistance(pic.pointData[i], pic.pointData[(i + 1) % n]);
  }
  return d;
}

std::vector<std::tuple<double, double>> SortedPlaces(const LPic &pic) {
  std::vector<std::tuple<double, double>> v;
  for (int i = 0; i < pic.pointCount; ++i) v.emplace_back(pic.pointData[i].x, pic.pointData[i].y);
  std::sort(v.begin(), v.end());
  return v;
}

void SetGroups(LPic &pic, std::initializer_list<int> groups) {
  int i = 0;
  for (int g : groups) pic.pointData[i++].group = g;
}

TEST(SortContoursByGroup, GroupsInOrderRunsKeepTheirOrder) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {1, 0, 1}, {0, 1}, {1, 1, 1}, {0, 2}, {1, 2, 1}, {0, 3}, {1, 3}});
  SetGroups(pic, {2, 2, 1, 1, 2, 2, 1, 1});
  int changes = 0;
  ASSERT_TRUE(SortContoursByGroup(pic, ctx, &changes));
  EXPECT_EQ(changes, 2);
  const double ys[] = {1, 1, 3, 3, 0, 0, 2, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pic.pointData[i].y, ys[i]) << i;
  // The run that was last had a lit last move; now followed by others it is dark.
  EXPECT_EQ(pic.pointData[3].blank, 1);
}

TEST(ReshufflePicture, RotatesToTheRunNearestTheReference) {
  LCvtCtx ctx;
  ctx.o_reshuffle_pic_ref_x = 0;
  ctx.o_reshuffle_pic_ref_y = 10;
  ctx.o_reshuffle_pic_ref_z = 0;
  LPic pic = MakePic({{0, 0}, {1, 0, 1}, {0, 5}, {1, 5, 1}, {0, 2}, {1, 2}});
  int first = -1;
  ASSERT_TRUE(ReshufflePicture(pic, ctx, &first));
  EXPECT_EQ(first, 2);
  const double ys[] = {5, 5, 2, 2, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pic.pointData[i].y, ys[i]) << i;
  EXPECT_EQ(pic.pointData[3].blank, 1);  // the old lit last move draws no line to point 0
  ASSERT_TRUE(ReshufflePicture(pic, ctx, &first));
  EXPECT_EQ(first, 0);
}

TEST(SortToReference, NearestFirstAndGroupsUntilUsedUp) {
  LCvtCtx ctx;
  ctx.o_sort_to_ref_x = 0;
  ctx.o_sort_to_ref_y = 0;
  ctx.o_sort_to_ref_z = 0;
  // Runs at distance 3 (group 1), 1 (group 2), 2 (group 1), 4 (group 2).
  LPic pic = MakePic({{3, 0}, {3, 1, 1}, {1, 0}, {1, 1, 1}, {2, 0}, {2, 1, 1}, {4, 0}, {4, 1, 1}});
  SetGroups(pic, {1, 1, 2, 2, 1, 1, 2, 2});
  LPic plain = pic;
  ASSERT_TRUE(SortToReference(plain, ctx));
  const double plainX[] = {1, 1, 2, 2, 3, 3, 4, 4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(plain.pointData[i].x, plainX[i]) << i;
  ctx.o_check_grp = true;
  ASSERT_TRUE(SortToReference(pic, ctx));
  // Group 2 first (nearest run), its other run next; then the nearest of the rest.
  const double groupX[] = {1, 1, 4, 4, 2, 2, 3, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pic.pointData[i].x, groupX[i]) << i;
}

TEST(PathOrder, DrawsEveryPathOnceWithNoMoreBlankTravelAndRepeats) {
  LCvtCtx ctx;
  for (int points : {1000, 5000}) {
    SCOPED_TRACE(points);
    LPic in = pipeline_fixtures::TracedStyle(points);
    in.pointData[in.pointCount - 1].blank = 1;
    LPic a = in, b = in;
    FixedEnv e1, e2;
    ASSERT_TRUE(OptimizePathOrder(a, ctx, false, e1.env));
    ASSERT_TRUE(OptimizePathOrder(b, ctx, false, e2.env));
    EXPECT_EQ(SortedPlaces(a), SortedPlaces(in));
    EXPECT_LE(BlankTravel(a), BlankTravel(in) + 1e-9);
    EXPECT_LT(BlankTravel(a), 0.8 * BlankTravel(in));
    ASSERT_EQ(a.pointCount, b.pointCount);
    for (int i = 0; i < a.pointCount; ++i) {
      ASSERT_EQ(a.pointData[i].x, b.pointData[i].x);
      ASSERT_EQ(a.pointData[i].blank, b.pointData[i].blank);
    }
  }
}

TEST(PathOrder, EdgeCases) {
  LCvtCtx ctx;
  FixedEnv e;
  // One path: nothing to reorder.
  LPic one = MakePic({{0, 0}, {1, 0}, {1, 1, 1}});
  ASSERT_TRUE(OptimizePathOrder(one, ctx, false, e.env));
  EXPECT_EQ(one.pointData[0].x, 0);
  EXPECT_EQ(one.pointData[2].y, 1);
  // A closed path is written in the direction it was loaded, whatever the search chose.
  LPic loops;
  for (int k = 0; k < 12; ++k) {
    const double x = (k * 7 % 12) * 0.1;
    for (Pt p : {Pt{x, 0}, Pt{x + 0.05, 0}, Pt{x + 0.05, 0.05}, Pt{x, 0, 1}}) {
      loops.AddPoint(LPicPoint(p.x, p.y, 0, LPicColor(), p.blank));
    }
  }
  ASSERT_TRUE(OptimizePathOrder(loops, ctx, false, e.env));
  for (int i = 0; i < loops.pointCount; i += 4) {
    EXPECT_EQ(loops.pointData[i + 1].x, loops.pointData[i].x + 0.05);
    EXPECT_EQ(loops.pointData[i + 1].y, 0);
  }
  // A lead-in flag among the last points starts no path past the picture.
  LPic lead = MakePic({{0, 0}, {1, 0, 1}, {2, 0, 1}, {3, 0}});
  lead.pointData[2].flag2 = 1;
  ASSERT_TRUE(OptimizePathOrder(lead, ctx, false, e.env));
  EXPECT_EQ(lead.pointCount, 2);
  // A path led in by a flagged point carries its lead-in, written before it.
  LPic led = MakePic({{5, 5}, {5, 6, 1}, {0, 0, 1}, {0, 0.5, 1}, {0, 1}, {0, 2, 1}});
  led.pointData[2].flag2 = 1;
  ASSERT_TRUE(OptimizePathOrder(led, ctx, false, e.env));
  ASSERT_EQ(led.pointCount, 6);
  int at = led.pointData[0].x == 0 ? 0 : 2;
  EXPECT_EQ(led.pointData[at].flag2, 1);
  EXPECT_EQ(led.pointData[at + 1].y, 0.5);
  EXPECT_EQ(std::fmin(led.pointData[at + 2].y, led.pointData[at + 3].y), 1);
  // Empty picture.
  LPic empty;
  ASSERT_TRUE(OptimizePathOrder(empty, ctx, false, e.env));
  EXPECT_EQ(empty.pointCount, 0);
}

TEST(PathOrder, GroupsStayTogether) {
  LCvtCtx ctx;
  FixedEnv e;
  LPic pic;
  for (int k = 0; k < 40; ++k) {
    const double x = ((k * 17) % 40) * 0.05, y = (k % 3) * 0.3;
    LPicPoint a(x, y, 0, LPicColor()), b(x + 0.02, y, 0, LPicColor(), 1);
    a.group = b.group = k / 10;
    pic.AddPoint(a);
    pic.AddPoint(b);
  }
  ASSERT_TRUE(OptimizePathOrder(pic, ctx, true, e.env));
  ASSERT_EQ(pic.pointCount, 80);
  // Each group one block of its 20 points (the blocks themselves may change places).
  std::vector<int> seen;
  for (int i = 0; i < 80; ++i) {
    if (i % 20 == 0) seen.push_back(pic.pointData[i].group);
    EXPECT_EQ(pic.pointData[i].group, seen.back()) << i;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

// Open strokes of three points: scattered over the frame, in five tight clusters, on a grid (many
// equal distances), or one stroke drawn many times over, every other copy the other way round.
enum class Layout { kScattered, kClustered, kGrid, kDuplicates };

LPic Strokes(Layout layout, int paths, uint32_t seed) {
  LPic pic;
  pipeline_fixtures::Lcg rng(seed);
  for (int k = 0; k < paths; ++k) {
    double x = 0.9 * rng.Unit(), y = 0.9 * rng.Unit(), dx = 0.02 * rng.Unit(), dy = 0.02;
    if (layout == Layout::kClustered) {
      x = 0.5 * ((k % 5) - 2) + 0.03 * rng.Unit();
      y = 0.4 * ((k % 5) % 2) + 0.03 * rng.Unit();
    } else if (layout == Layout::kGrid) {
      x = 0.1 * (k % 10);
      y = 0.1 * (k / 10);
      dx = 0.05;
      dy = 0.0;
    } else if (layout == Layout::kDuplicates) {
      x = y = 0.25;
      dx = k % 2 ? -0.1 : 0.1;
      if (k % 2) x += 0.2;
    }
    pic.AddPoint(LPicPoint(x, y, 0, LPicColor()));
    pic.AddPoint(LPicPoint(x + dx, y + dy, 0, LPicColor()));
    pic.AddPoint(LPicPoint(x + 2 * dx, y, 0, LPicColor(), 1));
  }
  return pic;
}

// Nearest free path end next, from the first path as loaded.
double GreedyTravel(const LPic &pic) {
  std::vector<int> first, last;
  for (int f = 0; f < pic.pointCount;) {
    int l = f;
    while (l < pic.pointCount - 1 && !pic.pointData[l].blank) ++l;
    first.push_back(f);
    last.push_back(l);
    f = l + 1;
  }
  const int paths = static_cast<int>(first.size());
  std::vector<char> used(paths, 0);
  double travel = 0.0;
  int at = last[0];
  used[0] = 1;
  for (int k = 1; k < paths; ++k) {
    int best = -1, bestEnd = 0;
    double bd = 0.0;
    for (int q = 0; q < paths; ++q) {
      for (int end : {first[q], last[q]}) {
        const double d = used[q] ? -1 : PointDistance(pic.pointData[at], pic.pointData[end]);
        if (d >= 0 && (best < 0 || d < bd)) best = q, bd = d, bestEnd = end;
      }
    }
    used[best] = 1;
    travel += bd;
    at = bestEnd == first[best] ? last[best] : first[best];
  }
  return travel + PointDistance(pic.pointData[at], pic.pointData[first[0]]);
}

// The optimiser's order is never above its own greedy start (a time limit of 0 stops it there), on
// a table of inputs, with and without groups; it draws every point once and repeats exactly.
TEST(PathOrder, NeverMoreBlankTravelThanTheGreedyOrder) {
  struct Case {
    const char *name;
    LPic pic;
  } cases[] = {
      {"scattered", Strokes(Layout::kScattered, 300, 1)},
      {"clustered", Strokes(Layout::kClustered, 200, 2)},
      {"grid", Strokes(Layout::kGrid, 100, 3)},
      {"duplicates", Strokes(Layout::kDuplicates, 40, 4)},
      {"few", Strokes(Layout::kScattered, 3, 5)},
      {"one path", Strokes(Layout::kScattered, 1, 6)},
      {"none", LPic()},
      {"closed loops", pipeline_fixtures::TracedStyle(3000)},
  };
  for (Case &c : cases) {
    for (bool byGroup : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byGroup ? " by group" : ""));
      // Groups of ten paths each, in order.
      for (int i = 0, path = 0; i < c.pic.pointCount; ++i) {
        c.pic.pointData[i].group = path / 10;
        if (c.pic.pointData[i].blank) ++path;
      }
      LCvtCtx ctx, greedyCtx;
      greedyCtx.o_optimize_timeout = 0;
      FixedEnv e;
      LPic greedy = c.pic, a = c.pic, b = c.pic;
      ASSERT_TRUE(OptimizePathOrder(greedy, greedyCtx, byGroup, e.env));
      ASSERT_TRUE(OptimizePathOrder(a, ctx, byGroup, e.env));
      ASSERT_TRUE(OptimizePathOrder(b, ctx, byGroup, e.env));
      EXPECT_LE(BlankTravel(a), BlankTravel(greedy) + 1e-12);
      if (c.pic.pointCount > 0 && !byGroup) {
        EXPECT_LE(BlankTravel(a), GreedyTravel(c.pic) + 1e-9);
      }
      EXPECT_EQ(SortedPlaces(a), SortedPlaces(c.pic));
      ASSERT_EQ(a.pointCount, b.pointCount);
      for (int i = 0; i < a.pointCount; ++i) {
        ASSERT_EQ(a.pointData[i].x, b.pointData[i].x);
        ASSERT_EQ(a.pointData[i].y, b.pointData[i].y);
        ASSERT_EQ(a.pointData[i].blank, b.pointData[i].blank);
      }
      // The groups follow one another as loaded.
      for (int i = 1; i < a.pointCount && byGroup; ++i) {
        ASSERT_GE(a.pointData[i].group, a.pointData[i - 1].group) << i;
      }
    }
  }
}

// A clock that moves `tickPerLook` ticks at every look, and counts the looks.
uint32_t g_now = 0;
uint32_t g_tickPerLook = 0;
int g_looks = 0;
uint32_t CountingClock() {
  ++g_looks;
  g_now += g_tickPerLook;
  return g_now;
}

struct CountingEnv {
  LPipelineEnv env;
  explicit CountingEnv(uint32_t tickPerLook) {
    g_now = 0;
    g_looks = 0;
    g_tickPerLook = tickPerLook;
    env.ticks = &CountingClock;
  }
};

// The time limits end a round between its moves: a clock that moves a tick at every look stops the
// search after a few looks whatever the size of the picture, with the greedy order's travel or
// less; limits of 0 leave the greedy order itself.
TEST(PathOrder, TimeLimitsAreCheckedInsideRounds) {
  const LPic in = Strokes(Layout::kScattered, 3000, 7);
  LPic greedy = in;
  LCvtCtx greedyCtx;
  greedyCtx.o_optimize_timeout = 0;
  ASSERT_TRUE(OptimizePathOrder(greedy, greedyCtx, false, FixedEnv().env));
  double unlimited = 0.0;
  int unlimitedLooks = 0;
  {
    LPic pic = in;
    LCvtCtx ctx;
    CountingEnv still(0);
    ASSERT_TRUE(OptimizePathOrder(pic, ctx, false, still.env));
    unlimited = BlankTravel(pic);
    unlimitedLooks = g_looks;
  }
  EXPECT_GT(unlimitedLooks, 50);
  EXPECT_LT(unlimited, 0.9 * BlankTravel(greedy));
  struct Case {
    int timeout, step;
    bool greedyOnly;
  } cases[] = {{0, 1000, true}, {6000, 0, true}, {3, 1000, false}, {6000, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeout << " " << c.step);
    LPic pic = in;
    LCvtCtx ctx;
    ctx.o_optimize_timeout = c.timeout;
    ctx.o_optimize_timeout_step = c.step;
    ctx.o_optimize_improvement = 1.0;  // every round that gains resets the count of failures
    CountingEnv moving(1);
    ASSERT_TRUE(OptimizePathOrder(pic, ctx, false, moving.env));
    EXPECT_LT(g_looks, 30);
    EXPECT_EQ(SortedPlaces(pic), SortedPlaces(in));
    if (c.greedyOnly) {
      EXPECT_EQ(BlankTravel(pic), BlankTravel(greedy));
    } else {
      EXPECT_LE(BlankTravel(pic), BlankTravel(greedy));
      EXPECT_GT(BlankTravel(pic), unlimited);
    }
  }
}

// A coordinate that is not a number leaves every distance to it NaN: the search still ends on its
// own (a clock that moves at every look shows it never waited for a limit) and keeps every point.
TEST(PathOrder, NotANumberDoesNotStallTheSearch) {
  for (int at : {0, 7, 59}) {
    SCOPED_TRACE(at);
    LPic pic = Strokes(Layout::kScattered, 20, 8);
    pic.pointData[at].x = std::nan("");
    pic.pointData[at + 1].y = HUGE_VAL;
    const int count = pic.pointCount;
    LCvtCtx ctx;
    CountingEnv moving(1);
    ASSERT_TRUE(OptimizePathOrder(pic, ctx, false, moving.env));
    EXPECT_LT(g_looks, 20);
    EXPECT_EQ(pic.pointCount, count);
  }
}

}  // namespace file_contourorder_test
}  // namespace
