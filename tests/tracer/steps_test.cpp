// Specks, holes, gaps, the distance map, the outline and the thinnings on small ink images.
#include <algorithm>
#include <cstdlib>

#include "tests/tracer/tracer_test_support.h"

TEST(Specks, DiagonalPairIsOneSpeckAndLimitsHold) {
  LCvtCtx ctx;
  auto image = InkImage({"#....", ".#...", ".....", "..###", "..###"});
  int count, total;
  image->RemoveSpecks(ctx, 2, &count, &total);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(InkRows(*image),
            (std::vector<std::string>{".....", ".....", ".....", "..###", "..###"}));

  // Limit 5: a 5-pixel speck goes, a 6-pixel one stays.
  auto two = InkImage({"#####.......", "............", "......######"});
  two->RemoveSpecks(ctx, 5, &count, &total);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(InkRows(*two)[2], "......######");
  EXPECT_EQ(InkRows(*two)[0], "............");

  // Arms that meet only further down are one region: a "W" of 11 pixels stays at limit 10,
  // though each arm alone is a speck.
  auto w = InkImage({"#.#.#", "#.#.#", "#####", "....."});
  w->RemoveSpecks(ctx, 10, &count, &total);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(InkRows(*w)[0], "#.#.#");
}

TEST(Holes, FourConnectedHolesAndTheRing) {
  LCvtCtx ctx;
  auto ring = InkImage({".....", ".###.", ".#.#.", ".###.", "....."});
  int count, total;
  ring->FillHoles(ctx, 1, &count, &total);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(InkRows(*ring)[2], ".###.");
  // A hole touching the outside only diagonally stays a hole of its own.
  auto corner = InkImage({"......", ".####.", ".#.##.", ".##.#.", ".####.", "......"});
  corner->FillHoles(ctx, 1, &count, &total);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(InkRows(*corner)[2], ".####.");
  EXPECT_EQ(InkRows(*corner)[3], ".####.");
}

TEST(Gaps, OnePixelGapIsClosedButNotBesideALine) {
  LCvtCtx ctx;
  // In the first inner row, so that no pixel above the gap is reached first.
  auto gap = InkImage({"#########.#", "..........."});
  EXPECT_EQ(gap->FillGaps(ctx), 1);
  EXPECT_EQ(InkRows(*gap)[0], "###########");
  auto line = InkImage({".......", "#######", "......."});
  EXPECT_EQ(line->FillGaps(ctx), 0);
}

TEST(DistanceMap, WorkedExamples) {
  LCvtCtx ctx;
  auto bar = InkImage({".........", ".........", "#########", "#########", "#########", "#########",
                       "#########", ".........", "........."});
  bar->DistanceMap(ctx, 100, 0);
  const int across[5] = {1, 2, 3, 2, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bar->Level(5, 3 + i), across[i]);
  // Ink at the border counts the border as background.
  EXPECT_EQ(bar->Level(1, 5), 1);

  auto dot = InkImage({".....", ".....", "..#..", ".....", "....."});
  dot->DistanceMap(ctx, 100, -10);
  EXPECT_EQ(dot->Level(3, 3), 1);
  EXPECT_EQ(dot->Level(3, 2), 0);
  EXPECT_EQ(dot->Level(2, 2), 0);
  EXPECT_EQ(dot->Level(3, 5), -1);
}

namespace {
namespace file_steps_test {

// The distance map as plain repeated raster sweeps over the whole image, each pixel taking the
// best neighbour plus (minus) the step, until a sweep changes nothing within the reach. The
// tracer must give these values everywhere, the unsettled ones beyond the reach included.
void SweptDistanceMap(LTraceBitmap &t, int reach, int outsideReach) {
  constexpr int32_t kFar = 8388352;
  const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  auto step = [&](int k) { return dx[k] != 0 && dy[k] != 0 ? 362 : 256; };
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      const bool inner = x > 0 && y > 0 && x < t.width - 1 && y < t.height - 1;
      t.Level(x, y) = inner && t.Level(x, y) >= kTraceInkLevel ? kFar : 0;
    }
  auto sweeps = [&](bool inside, int64_t bound) {
    for (bool changed = true; changed;) {
      changed = false;
      for (int y = 1; y < t.height - 1; ++y)
        for (int x = 1; x < t.width - 1; ++x) {
          int32_t &v = t.Level(x, y);
          if ((v > 0) != inside) continue;
          int32_t g = v;
          for (int k = 0; k < 8; ++k) {
            const int32_t n = t.Level(x + dx[k], y + dy[k]);
            g = inside ? std::min(g, n + step(k)) : std::max(g, n - step(k));
          }
          if (g == v) continue;
          v = g;
          if (inside ? g < bound : g > bound) changed = true;
        }
    }
  };
  sweeps(true, int64_t{reach} * 256);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      int32_t &v = t.Level(x, y);
      if (outsideReach < 0 && v <= 0) v = -kFar;
    }
  if (outsideReach < 0) sweeps(false, int64_t{outsideReach} * 256);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) t.Level(x, y) /= 256;
}

// Discs, bars and wedges of many depths on noise, seeded.
std::vector<std::string> Shapes(int w, int h, unsigned seed) {
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (int k = 0; k < 6; ++k) {
    seed = seed * 1103515245u + 12345u;
    const int cx = static_cast<int>(seed >> 8) % w, cy = static_cast<int>(seed >> 16) % h;
    const int r = 2 + static_cast<int>(seed >> 4) % 30, kind = k % 3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int ax = x - cx, ay = y - cy;
        const bool in = kind == 0   ? ax * ax + ay * ay < r * r
                        : kind == 1 ? std::abs(ax) < r && std::abs(ay) < r / 3 + 1
                                    : std::abs(ax + ay) < r && std::abs(ax - 2 * ay) < r;
        if (in) rows[y][x] = '#';
      }
  }
  for (int i = 0; i < w * h / 40; ++i) {
    seed = seed * 1103515245u + 12345u;
    rows[(seed >> 16) % h][(seed >> 4) % w] ^= '#' ^ '.';
  }
  return rows;
}

TEST(DistanceMap, SameAsRepeatedSweepsAlsoBeyondTheReach) {
  const struct {
    int reach, outsideReach;
  } cases[] = {{100, -10}, {8, 0}, {3, -2}, {1, 0}, {100000000, -100000000}};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::vector<std::string> rows = Shapes(70 + 9 * seed, 50 + 7 * seed, seed);
    for (const auto &c : cases) {
      LCvtCtx ctx;
      auto ours = InkImage(rows), swept = InkImage(rows);
      ours->DistanceMap(ctx, c.reach, c.outsideReach);
      SweptDistanceMap(*swept, c.reach, c.outsideReach);
      int differ = 0;
      for (int y = 0; y < ours->height; ++y)
        for (int x = 0; x < ours->width; ++x) differ += ours->Level(x, y) != swept->Level(x, y);
      EXPECT_EQ(differ, 0) << "seed " << seed << " reach " << c.reach;
    }
    // The outline erases every region holding a swept level above n, however deep.
    for (int n = 1; n <= 9; ++n) {
      LCvtCtx ctx;
      auto ours = InkImage(rows), swept = InkImage(rows);
      const int count = ours->Outline(ctx, n);
      SweptDistanceMap(*swept, n, 0);
      int erased = 0;
      for (int y = 1; y < swept->height - 1; ++y)
        for (int x = 1; x < swept->width - 1; ++x)
          if (swept->Level(x, y) > n) {
            swept->EraseInterior(ctx, x, y);
            ++erased;
          }
      EXPECT_EQ(count, erased) << "seed " << seed << " n " << n;
      for (int y = 1; y < swept->height - 1; ++y)
        for (int x = 1; x < swept->width - 1; ++x)
          EXPECT_EQ(ours->Level(x, y) != 0, swept->Level(x, y) != 0)
              << "seed " << seed << " n " << n << " at " << x << "," << y;
    }
  }
}

TEST(Holes, FromTheSpeckStepsRunsAsFromTheImage) {
  // A speck in a hole: removed, it makes the hole one pixel larger (15, over the limit of 14).
  const std::vector<std::string> speckInHole = {".........", ".#######.", ".#.....#.", ".#..#..#.",
                                                ".#.....#.", ".#######.", "........."};
  for (unsigned seed = 0; seed <= 6; ++seed) {
    const std::vector<std::string> rows =
        seed == 0 ? speckInHole : Shapes(60 + 5 * seed, 40 + 3 * seed, seed * 7);
    for (const int specks : {1, 4, 30}) {
      LCvtCtx ctx;
      auto read = InkImage(rows), fromRuns = InkImage(rows);
      int c1, t1, c2, t2;
      read->RemoveSpecks(ctx, specks, &c1, &t1);
      read->FillHoles(ctx, 14, &c1, &t1);
      fromRuns->RemoveSpecks(ctx, specks, &c2, &t2);
      fromRuns->FillHolesAfterSpecks(ctx, specks, 14, &c2, &t2);
      EXPECT_EQ(c1, c2) << seed << " " << specks;
      EXPECT_EQ(t1, t2) << seed << " " << specks;
      EXPECT_EQ(InkRows(*read), InkRows(*fromRuns)) << seed << " " << specks;
    }
  }
}

TEST(Outline, FilledSquareBecomesItsRing) {
  LCvtCtx ctx;
  std::vector<std::string> rows(22, std::string(22, '.'));
  for (int y = 1; y <= 20; ++y)
    for (int x = 1; x <= 20; ++x) rows[y][x] = '#';
  auto image = InkImage(rows);
  EXPECT_EQ(image->Outline(ctx, 2), 1);
  const auto out = InkRows(*image);
  EXPECT_EQ(out[1], "." + std::string(20, '#') + ".");
  EXPECT_EQ(out[5], ".#" + std::string(18, '.') + "#.");
}

TEST(Thinning, LinesEndsAndCorners) {
  LCvtCtx ctx;
  int passes;
  auto line = InkImage({"..........", ".########.", ".........."});
  line->ThinZhangSuen(ctx, 3, &passes, true, 100);
  EXPECT_EQ(InkRows(*line)[1], ".########.");

  auto thick = InkImage({"............", ".##########.", ".##########.", "............"});
  thick->ThinZhangSuen(ctx, 3, &passes, false, 1);
  EXPECT_EQ(InkRows(*thick)[2].substr(3, 6), "......");
  EXPECT_EQ(InkRows(*thick)[1].substr(3, 6), "######");

  auto bar = InkImage(
      {".........", "#########", "#########", "#########", "#########", "#########", "........."});
  bar->ThinXForce(ctx, &passes, 1);
  EXPECT_EQ(InkRows(*bar)[1], ".........");
  EXPECT_EQ(InkRows(*bar)[2].substr(1, 7), "#######");
  EXPECT_EQ(InkRows(*bar)[4].substr(1, 7), "#######");
  EXPECT_EQ(InkRows(*bar)[5], ".........");

  auto none = InkImage({"...", ".#.", "..."});
  EXPECT_EQ(none->ThinXForce(ctx, &passes, 0), 0);
  EXPECT_EQ(none->Level(2, 2), 255);

  // Code 5 (north and east ink, north-east background) is a staircase corner; code 7 is not.
  auto corner = InkImage({".....", ".#...", ".##..", "....."});
  corner->ThinZhangSuen(ctx, 3, &passes, false, 0);
  for (int y = 0; y < corner->height; ++y)
    for (int x = 0; x < corner->width; ++x) corner->Level(x, y) = corner->Level(x, y) ? 1 : 0;
  EXPECT_EQ(corner->NeighbourCode(2, 3), 5);
  EXPECT_EQ(corner->CleanCorners(ctx), 1);
  EXPECT_EQ(corner->Level(2, 3), 0);
  auto full = InkImage({".....", ".##..", ".##..", "....."});
  for (int y = 0; y < full->height; ++y)
    for (int x = 0; x < full->width; ++x) full->Level(x, y) = full->Level(x, y) ? 1 : 0;
  EXPECT_EQ(full->NeighbourCode(2, 3), 7);
}

TEST(Colours, HsvExamples) {
  int h, s, v;
  RgbToHsv(255, 0, 0, h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 255);
  EXPECT_EQ(v, 255);
  RgbToHsv(0, 255, 0, h, s, v);
  EXPECT_EQ(h, 85);
  RgbToHsv(0, 0, 255, h, s, v);
  EXPECT_EQ(h, 170);
  RgbToHsv(255, 0, 255, h, s, v);
  EXPECT_EQ(h, 214);
  RgbToHsv(100, 110, 105, h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  // A dark reference compares by value only.
  EXPECT_TRUE(HsvColorMatches(100, 200, 10, 0, 20, 0, 8, 16, 16));
}

}  // namespace file_steps_test
}  // namespace
