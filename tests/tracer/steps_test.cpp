// Specks, holes, gaps, the distance map, the outline and the thinnings on small ink images.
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
