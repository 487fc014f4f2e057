// Pixel classes, chain walks, the emitters, segment statistics and the two chain tracers.
#include <cmath>

#include "picture/lpic.h"
#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_chains_test {

// The paths of a traced picture as lists of (x, y) in pixel units.
std::vector<std::vector<std::pair<double, double>>> Paths(const LPic &pic) {
  std::vector<std::vector<std::pair<double, double>>> paths(1);
  for (int i = 0; i < pic.pointCount; ++i) {
    paths.back().emplace_back(pic.pointData[i].x, pic.pointData[i].y);
    if (pic.pointData[i].blank && i + 1 < pic.pointCount) paths.emplace_back();
  }
  if (paths.back().empty()) paths.pop_back();
  return paths;
}

// A thick image of rows as an ink image, thinned as the tracer thins.
std::unique_ptr<LTraceBitmap> Skeleton(const std::vector<std::string> &rows) {
  LCvtCtx ctx;
  auto image = InkImage(rows);
  int passes;
  image->ThinZhangSuen(ctx, 3, &passes, true, 100);
  return image;
}

TEST(ChainClasses, PlusSign) {
  LCvtCtx ctx;
  auto plus =
      InkImage({"...#...", "...#...", "...#...", "#######", "...#...", "...#...", "...#..."});
  plus->ClassifyChainPixels(ctx, nullptr, 1.0);
  EXPECT_EQ(plus->Level(4, 4), kClassJunction);
  EXPECT_EQ(plus->Level(4, 3), kClassJunction);
  EXPECT_EQ(plus->Level(3, 4), kClassJunction);
  EXPECT_EQ(plus->Level(4, 2), kClassEnd);  // next to the junction
  EXPECT_EQ(plus->Level(4, 1), kClassEnd);  // the tip
  EXPECT_EQ(plus->Level(1, 4), kClassEnd);
  EXPECT_EQ(plus->Level(2, 4), kClassEnd);

  auto dot = InkImage({"...", ".#.", "..."});
  dot->ClassifyChainPixels(ctx, nullptr, 1.0);
  EXPECT_EQ(dot->Level(2, 2), kClassEnd);
}

// Large images count the classes another way (bit planes instead of the levels): the same
// strokes get the same classes there, at the image's first and last columns as well.
TEST(ChainClasses, LargeImagesClassifyAsSmallOnes) {
  const std::vector<std::string> strokes = {
      "#.....#...#", ".#...#....#", "..#.#.....#", "...#...####", "..#.#....#.",
      ".#...#...#.", "#.....#.#..", "########...", ".......#...", "......#.#..",
  };
  const int w = static_cast<int>(strokes[0].size()), h = static_cast<int>(strokes.size());
  LCvtCtx ctx;
  auto small = InkImage(strokes);
  small->ClassifyChainPixels(ctx, nullptr, 1.0);
  auto large = BlankImage(kTraceMaxSize, 602, 0, 0);
  const int corners[2][2] = {{1, 1}, {kTraceMaxSize - 1 - w, 601 - h}};
  for (const auto &c : corners)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) large->Level(c[0] + x, c[1] + y) = strokes[y][x] == '#' ? 255 : 0;
  large->ClassifyChainPixels(ctx, nullptr, 1.0);
  for (const auto &c : corners) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        SCOPED_TRACE(testing::Message() << "at " << c[0] + x << ", " << c[1] + y);
        EXPECT_EQ(large->Level(c[0] + x, c[1] + y), small->Level(1 + x, 1 + y));
      }
    }
  }
}

TEST(ChainClasses, StepPrefersNorthAndLoopWalkRestores) {
  auto image = BlankImage(5, 5, kClassBackground, 0);
  image->Level(2, 1) = kClassChain;
  image->Level(1, 1) = kClassChain;
  int x = 2, y = 2;
  ASSERT_TRUE(image->StepToNeighbour(kClassChain, x, y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 1);

  // A ring of 8 chain pixels around (2, 2).
  auto ring = BlankImage(5, 5, kClassBackground, 0);
  for (int yy = 1; yy <= 3; ++yy)
    for (int xx = 1; xx <= 3; ++xx)
      if (xx != 2 || yy != 2) ring->Level(xx, yy) = kClassChain;
  int xs[20], ys[20];
  EXPECT_EQ(ring->WalkChain(1, 1, 20, xs, ys), 8);
  EXPECT_EQ(ring->Level(1, 1), kClassEnd);
  for (int yy = 1; yy <= 3; ++yy) {
    for (int xx = 1; xx <= 3; ++xx) {
      if ((xx != 2 || yy != 2) && (xx != 1 || yy != 1)) {
        EXPECT_EQ(ring->Level(xx, yy), kClassChain);
      }
    }
  }
}

TEST(Emitters, DotsLinesAndLoops) {
  LCvtCtx ctx;
  auto image = BlankImage(20, 8, kClassBackground, 0);
  image->Level(2, 1) = kClassEnd;  // an isolated end
  for (int x = 3; x <= 12; ++x) image->Level(x, 4) = x == 3 || x == 12 ? kClassEnd : kClassChain;
  LPic open;
  EXPECT_EQ(image->TraceOpenChains(ctx, open), 2);
  const auto paths = Paths(open);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].size(), 2u);
  EXPECT_EQ(paths[0][0], paths[0][1]);
  EXPECT_EQ(paths[1].size(), 10u);
  EXPECT_EQ(paths[1][0], std::make_pair(3.0, 3.0));  // y points up: 8 - 1 - 4

  auto loops = BlankImage(10, 10, kClassBackground, 0);
  // A 12-pixel ring (4 x 4 square outline) and two neighbouring chain pixels.
  for (int i = 1; i <= 4; ++i) {
    loops->Level(i, 1) = loops->Level(i, 4) = kClassChain;
    loops->Level(1, i) = loops->Level(4, i) = kClassChain;
  }
  loops->Level(7, 7) = loops->Level(8, 7) = kClassChain;
  LPic closed;
  EXPECT_EQ(loops->TraceClosedLoops(ctx, closed), 2);
  const auto lp = Paths(closed);
  ASSERT_EQ(lp.size(), 2u);
  EXPECT_EQ(lp[0].size(), 13u);
  EXPECT_EQ(lp[0].front(), lp[0].back());
  EXPECT_EQ(lp[1].size(), 2u);
}

TEST(SegmentStats, WorkedExamples) {
  auto map = BlankImage(30, 10, 3, 0);
  map->distMap = map->levels;
  LTraceSegmentStats st;
  // The per-segment diagnostic goes to the log file only: nothing on the standard output.
  testing::internal::CaptureStdout();
  map->SegmentStats(st, 10, 5, 20, 5, false, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(st.minDev, 0);
  EXPECT_EQ(st.maxDev, 0);
  EXPECT_EQ(st.meanSqDev, 0);
  map->Level(15, 5) = 0;
  map->SegmentStats(st, 10, 5, 20, 5, false, false);
  EXPECT_EQ(st.minDev, -3);
  EXPECT_DOUBLE_EQ(st.meanDev, -3.0 / 9);
  EXPECT_DOUBLE_EQ(st.meanNonPosDev, -3.0 / 9);
  EXPECT_DOUBLE_EQ(st.meanSqDev, 1.0);
  EXPECT_DOUBLE_EQ(st.meanPosDev, 0.0);
  map->SegmentStats(st, 10, 5, 11, 5, false, false);
  EXPECT_EQ(st.minDev, 0);

  LTraceSegmentStats a, b;
  a.minDev = -3, b.minDev = -2;
  EXPECT_TRUE(a.IsWorseThan(b));
  a.minDev = 0;
  EXPECT_FALSE(a.IsWorseThan(b));
  a.minDev = -1, b.minDev = 0, a.meanSqDev = 2, b.meanSqDev = 1;
  EXPECT_TRUE(a.IsWorseThan(b));
}

TEST(ChainTracing, CrossingGivesTwoThroughPaths) {
  LCvtCtx ctx;
  std::vector<std::string> rows(41, std::string(41, '.'));
  for (int i = 0; i < 41; ++i)
    for (int t = -1; t <= 1; ++t) {
      if (i + t >= 0 && i + t < 41) rows[i][i + t] = '#';
      if (40 - i + t >= 0 && 40 - i + t < 41) rows[i][40 - i + t] = '#';
    }
  auto image = Skeleton(rows);
  const LPic pic = image->TraceChains(ctx, nullptr, 1.0);
  const auto paths = Paths(pic);
  ASSERT_EQ(paths.size(), 2u);
  for (const auto &p : paths) {
    // Each runs from one corner region to the opposite one.
    const double dx = std::fabs(p.front().first - p.back().first);
    const double dy = std::fabs(p.front().second - p.back().second);
    EXPECT_GT(dx, 30);
    EXPECT_GT(dy, 30);
  }
}

TEST(ChainTracing, TStemEndsAtTheJunctionCentreAndRingCloses) {
  LCvtCtx ctx;
  std::vector<std::string> rows(30, std::string(41, '.'));
  for (int x = 0; x < 41; ++x) rows[2][x] = '#';
  for (int y = 3; y < 30; ++y) rows[y][20] = '#';
  auto image = InkImage(rows);
  const LPic pic = image->TraceChains(ctx, nullptr, 1.0);
  const auto paths = Paths(pic);
  ASSERT_EQ(paths.size(), 2u);
  // The bar runs through, jumping the three junction pixels of its row; the stem ends at the
  // junction's centre, the mean of its four pixels (21, 3.25).
  EXPECT_EQ(paths[0].size(), 38u);
  const auto &stem = paths[1];
  const auto end = stem.front().second > stem.back().second ? stem.front() : stem.back();
  EXPECT_DOUBLE_EQ(end.first, 21);
  EXPECT_DOUBLE_EQ(end.second, image->height - 1 - 3.25);

  auto ring = InkImage(
      {"..........", "..######..", ".#......#.", ".#......#.", "..######..", ".........."});
  const LPic loop = ring->TraceChains(ctx, nullptr, 1.0);
  const auto lp = Paths(loop);
  ASSERT_EQ(lp.size(), 1u);
  EXPECT_EQ(lp[0].front(), lp[0].back());
  EXPECT_EQ(lp[0].size(), 17u);
}

// The walks of the paths step on a bit plane of the ends and chain pixels where they can; the
// walks over the levels give the same paths, and leave the same classes.
TEST(ChainTracing, PlaneWalksFollowTheLevelWalks) {
  const std::vector<std::vector<std::string>> drawings = {
      // A crossing, a T and a ring.
      {"#...#", ".#.#.", "..#..", ".#.#.", "#...#"},
      {"#######", "...#...", "...#...", "...#..."},
      {"..##..", ".#..#.", "#....#", ".#..#.", "..##.."},
      // The smallest loops, and two ends side by side at a junction.
      {".#.", "#.#", ".#."},
      {"##", "##"},
      {"#.#.#", ".###.", "..#..", "..#.."},
      // A spiral, a staircase, a figure eight and a comb.
      {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.#...#", "#.#####"},
      {"#......", ".#.....", ".##....", "..##...", "...##..", "....###"},
      {".###.", "#...#", ".###.", "#...#", ".###."},
      {"#########", "#.#.#.#.#", "#.#.#.#.#"},
      // Loose dots and short strokes.
      {"#.#..##", ".......", "#..#..#", "...#..."},
      // Arms long and short enough for every tangent's walk: a star of five arms, one bent, and
      // a bar with a stub and a long tail.
      {"#.........#.........#", ".#........#........#.", "..#.......#.......#..",
       "...#......#......#...", "....#.....#.....#....", ".....#....#....#.....",
       "......#...#...#......", ".......#..#..#.......", "........#.#.#........",
       ".........###.........", "..........#..........", "..........#..........",
       "..........#..........", "...........#.........", "............#........",
       ".............#.......", ".............#.......", ".............#.......",
       "..............#......", "...............##...."},
      {"....................", "##########.#########", "..........#.........",
       "..........#.........", "...........#........", "............#.......",
       ".............#......", ".............#......", "..............#.....",
       "..............##....", "................#...", ".................#..",
       "..................##"},
  };
  for (size_t d = 0; d < drawings.size(); ++d) {
    const auto &rows = drawings[d];
    const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    // As drawn, and (classified over bit planes) at two far corners of a large image.
    for (const bool large : {false, true}) {
      SCOPED_TRACE(testing::Message() << "drawing " << d << (large ? " large" : ""));
      auto make = [&] {
        if (!large) return InkImage(rows);
        auto image = BlankImage(kTraceMaxSize, 602, 0, 0);
        const int corners[2][2] = {{1, 1}, {kTraceMaxSize - 1 - w, 601 - h}};
        for (const auto &c : corners)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              image->Level(c[0] + x, c[1] + y) = rows[y][x] == '#' ? 255 : 0;
        return image;
      };
      LCvtCtx ctx;
      auto onPlane = make(), onLevels = make();
      onLevels->chainPlaneWalks = false;
      const LPic a = onPlane->TraceChains(ctx, nullptr, 1.0);
      const LPic b = onLevels->TraceChains(ctx, nullptr, 1.0);
      ASSERT_EQ(a.pointCount, b.pointCount);
      for (int i = 0; i < a.pointCount; ++i) {
        EXPECT_EQ(a.pointData[i].x, b.pointData[i].x) << i;
        EXPECT_EQ(a.pointData[i].y, b.pointData[i].y) << i;
        EXPECT_EQ(a.pointData[i].blank, b.pointData[i].blank) << i;
      }
      for (int y = 0; y < onPlane->height; ++y)
        for (int x = 0; x < onPlane->width; ++x)
          ASSERT_EQ(onPlane->Level(x, y), onLevels->Level(x, y)) << x << ", " << y;
      // The ends' tangents and costs, not only the pairing they led to.
      ASSERT_EQ(onPlane->pairings.size(), onLevels->pairings.size());
      for (size_t e = 0; e < onPlane->pairings.size(); ++e) {
        const LTraceEnd &p = onPlane->pairings[e], &q = onLevels->pairings[e];
        EXPECT_EQ(p.x, q.x) << e;
        EXPECT_EQ(p.y, q.y) << e;
        EXPECT_EQ(p.partner, q.partner) << e;
        EXPECT_EQ(p.tangentX, q.tangentX) << e;
        EXPECT_EQ(p.tangentY, q.tangentY) << e;
        EXPECT_EQ(p.curveX, q.curveX) << e;
        EXPECT_EQ(p.curveY, q.curveY) << e;
        EXPECT_EQ(p.walkSteps, q.walkSteps) << e;
        EXPECT_EQ(p.chainLength, q.chainLength) << e;
        // The plane road works out only the costs its pairings take (a continuation of 16 from
        // one end decides a pair, an end without a chain needs no continuation): each it knows
        // is the levels road's.
        for (int k = 0; k < 10; ++k) {
          if (!p.pairKnown[k]) continue;
          EXPECT_TRUE(q.pairKnown[k]) << e << ", " << k;
          EXPECT_EQ(p.pairCost[k], q.pairCost[k]) << e << ", " << k;
        }
      }
    }
  }
}

// After a thinning of listed ink (and the gap filling after it) the classes count the skeleton on
// the thinning's plane; with the class image wanted they sweep the levels instead. Both give the
// same classes, walks, paths and pairings: thick strokes, junctions, ends beside junctions, loops,
// and gaps the filling closes (one on the row above the first ink, which the plane leaves out).
TEST(ChainTracing, ClassesOnTheThinningsPlaneMatchTheLevels) {
  struct ClassImageCtx : LCvtCtx {
    bool WantsStageImage(int stage) override { return stage == 17; }
  };
  const std::vector<std::vector<std::string>> drawings = {
      // A thick cross, a thick ring and a thick T.
      {"##.....##", "###...###", ".###.###.", "..#####..", "...###...", "..#####..", ".###.###.",
       "###...###", "##.....##"},
      {"..####..", ".######.", "###..###", "##....##", "##....##", "###..###", ".######.",
       "..####.."},
      {"#########", "#########", "...###...", "...###...", "...###...", "...###..."},
      // Gaps of one pixel between two ends: in a row, on a diagonal, above the first ink.
      {"###.###", "......."},
      {"#.....", ".#....", "......", "...#..", "....#."},
      {".....", ".#.#.", "#...#"},
      // Ends side by side at a junction, a comb and a figure eight.
      {"#.#.#", ".###.", "..#..", "..#.."},
      {"#########", "#.#.#.#.#", "#.#.#.#.#"},
      {".###.", "#...#", ".###.", "#...#", ".###."},
      // A ladder: junctions many listed pixels apart (long rails, far rungs), with spurs on
      // both sides of the rails and a diagonal arm leaving a rung.
      [] {
        std::vector<std::string> rows(44, std::string(48, '.'));
        for (int y = 1; y < 43; ++y) rows[y][3] = rows[y][44] = '#';
        for (const int y : {4, 21, 22, 38})
          for (int x = 3; x <= 44; ++x) rows[y][x] = '#';
        for (int x = 0; x < 3; ++x) rows[12][x] = rows[30][x] = '#';
        for (int x = 45; x < 48; ++x) rows[9][x] = '#';
        for (int k = 1; k < 10; ++k) rows[4 + k][20 + k] = '#';
        return rows;
      }(),
  };
  for (size_t d = 0; d < drawings.size(); ++d) {
    SCOPED_TRACE(testing::Message() << "drawing " << d);
    auto run = [&](LCvtCtx &ctx, LPic &pic) {
      auto image = InkImage(drawings[d]);
      int passes;
      (void)image->Outline(ctx, 100);  // keeps every region, listed
      (void)image->ThinZhangSuen(ctx, 3, &passes, true, 100);
      (void)image->FillGapsOfThinned(ctx);
      pic = image->TraceChains(ctx, nullptr, 1.0);
      return image;
    };
    LCvtCtx plain;
    ClassImageCtx sweeping;
    LPic a, b;
    const auto onPlane = run(plain, a);
    const auto onLevels = run(sweeping, b);
    ASSERT_EQ(a.pointCount, b.pointCount);
    for (int i = 0; i < a.pointCount; ++i) {
      EXPECT_EQ(a.pointData[i].x, b.pointData[i].x) << i;
      EXPECT_EQ(a.pointData[i].y, b.pointData[i].y) << i;
      EXPECT_EQ(a.pointData[i].blank, b.pointData[i].blank) << i;
    }
    // The classes' background is written only where the class image is wanted.
    for (int y = 0; y < onPlane->height; ++y) {
      for (int x = 0; x < onPlane->width; ++x) {
        if (onLevels->Level(x, y) == kClassBackground) continue;
        ASSERT_EQ(onPlane->Level(x, y), onLevels->Level(x, y)) << x << ", " << y;
      }
    }
    ASSERT_EQ(onPlane->pairings.size(), onLevels->pairings.size());
    for (size_t e = 0; e < onPlane->pairings.size(); ++e) {
      EXPECT_EQ(onPlane->pairings[e].x, onLevels->pairings[e].x) << e;
      EXPECT_EQ(onPlane->pairings[e].y, onLevels->pairings[e].y) << e;
      EXPECT_EQ(onPlane->pairings[e].partner, onLevels->pairings[e].partner) << e;
    }
  }
}

TEST(ChainTracing, BridgesInModeOne) {
  LCvtCtx ctx;
  std::vector<std::string> rows(20, std::string(31, '.'));
  for (int x = 0; x < 31; ++x) rows[2][x] = '#';
  for (int y = 3; y < 20; ++y) rows[y][15] = '#';
  auto image = InkImage(rows);
  auto dm = InkImage(rows);
  dm->DistanceMap(ctx, 100, -10);
  const LPic pic = image->TraceJunctionBridges(ctx, dm->levels, 1.0);
  // Bridges (two points each) first, then the three chains.
  const auto paths = Paths(pic);
  int bridges = 0, chains = 0;
  for (const auto &p : paths) (p.size() == 2 ? bridges : chains)++;
  EXPECT_GE(bridges, 2);
  EXPECT_EQ(chains, 3);
}

TEST(ChainTracing, HugeJunctionPairsBoundedAndEveryToothIsTraced) {
  LCvtCtx ctx;
  // A comb: a bar with 300 teeth two columns apart; the bar is one junction with 300 ends.
  const int teeth = 300;
  std::vector<std::string> rows(12, std::string(2 * teeth + 1, '.'));
  for (int x = 0; x < 2 * teeth + 1; ++x) rows[0][x] = '#';
  for (int t = 0; t < teeth; ++t)
    for (int y = 1; y < 12; ++y) rows[y][2 * t + 1] = '#';
  auto image = InkImage(rows);
  const LPic pic = image->TraceChains(ctx, nullptr, 1.0);
  EXPECT_FALSE(ctx.abortFlag);
  int paths = 0;
  for (int i = 0; i < pic.pointCount; ++i) paths += pic.pointData[i].blank;
  // Paired teeth make one path each pair, the others end at the centre: at least half the
  // teeth's count of paths, every tooth pixel traced.
  EXPECT_GE(paths, teeth / 2);
  for (int t = 0; t < teeth; ++t) EXPECT_EQ(image->Level(2 * t + 2, 8), kClassWalked) << t;
}

TEST(TraceBitmap, AbortBeforeTracingGivesFalseWithoutMessage) {
  LCvtCtx ctx;
  auto image = InkImage({"....", ".##.", "...."});
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) image->Pixel(x, y) = 255;
  ctx.abortFlag = true;
  LPic pic;
  LTraceBoxes boxes;
  EXPECT_FALSE(TraceBitmapInto(ctx, *image, nullptr, pic, boxes));
  EXPECT_FALSE(ctx.error.IsError());
  EXPECT_EQ(pic.pointCount, 0);
}

}  // namespace file_chains_test
}  // namespace
