#include "picture/colormatch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "picture/lpic.h"
#include "picture/palette.h"
#include "tests/support/picture_test_support.h"

namespace {
namespace file_colormatch_test {

using vztest::Colour;

TEST(ColorMatch, DistanceWeighsHueBySaturationAndValueOfTheMatchedColour) {
  // A grey colour to match is compared by RGB alone.
  EXPECT_EQ(ColorDistance(100, 100, 100, 255, 0, 0), 155 * 155 + 100 * 100 + 100 * 100);
  // Red against yellow: hues 0 and 60 degrees, weights 8 x 1 each.
  EXPECT_EQ(ColorDistance(255, 0, 0, 255, 255, 0), 255 * 255 + 4 * (60 * 60 * 64));
  // Hue differences go the short way round the circle: 349 against 10 degrees is 21.
  const int d = ColorDistance(255, 0, 43, 255, 43, 0);
  EXPECT_EQ(d, 43 * 43 * 2 + 4 * (21 * 21 * 64));
}

TEST(ColorMatch, ControllerPaletteExamples) {
  struct Case {
    int r, g, b, full, colour16;
  } cases[] = {
      {255, 0, 0, 4, 4},      {128, 0, 0, 36, 4},    {64, 0, 0, 52, 4},
      {128, 128, 128, 32, 0}, {200, 100, 50, 21, 5}, {0, 0, 0, 48, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MatchDspColor(c.r, c.g, c.b, false), c.full) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(MatchDspColor(c.r, c.g, c.b, true), c.colour16) << c.r << "," << c.g << "," << c.b;
  }
  EXPECT_TRUE(IsDspColorTableBuilt(false));
  EXPECT_TRUE(IsDspColorTableBuilt(true));
}

TEST(ColorMatch, IldaAndPangolinExamples) {
  EXPECT_EQ(MatchIldaColor(0, 0, 0), 0);
  EXPECT_EQ(MatchIldaColor(255, 255, 255), 1);
  EXPECT_EQ(MatchIldaColor(255, 0, 0), 2);
  EXPECT_EQ(MatchIldaColor(255, 128, 0), 80);

  EXPECT_EQ(MatchPangolinColor(255, 0, 0), 0);
  EXPECT_EQ(MatchPangolinColor(255, 128, 0), 8);
  EXPECT_EQ(MatchPangolinColor(0, 40, 0), 24);
  EXPECT_EQ(MatchPangolinColor(0, 0, 0), 56);
  EXPECT_EQ(MatchPangolinColor(255, 255, 255), 56);
  EXPECT_EQ(MatchPangolinColor(64, 0, 0), 56);  // lands on the matching-only black
  // Quantised components that differ pairwise by less than 16 are grey.
  EXPECT_EQ(MatchPangolinColor(100, 104, 96), 56);
}

TEST(ColorMatch, ComponentsFromOutsideStayInsideTheTables) {
  // Copied colours are not clamped; the lookup clamps them.
  EXPECT_EQ(MatchDspColor(-500, 1000, -1, false), MatchDspColor(0, 255, 0, false));
  EXPECT_EQ(MatchIldaColor(300, -7, 256), MatchIldaColor(255, 0, 255));
  EXPECT_EQ(MatchPangolinColor(INT32_MIN, INT32_MAX, 0), MatchPangolinColor(0, 255, 0));
  LPicColor c;
  c.r = 4000;
  c.g = -4000;
  c.b = 0;
  c.MatchDspPalette(false, true);
  EXPECT_EQ(c.index, 4);
  EXPECT_EQ(c.r, 255);
}

TEST(ColorMatch, HueModes) {
  // Grey matches index 0 whatever its value; replaced and scaled it becomes white x v / 256.
  LPicColor c = Colour(128, 128, 128);
  c.MatchDspPaletteHsv(true, true, false);
  EXPECT_EQ(c.index, 0);
  EXPECT_EQ(c.r, 127);
  EXPECT_EQ(c.g, 127);
  EXPECT_EQ(c.b, 127);
  c = Colour(200, 100, 50);
  c.MatchDspPaletteHsv(false, false, false);
  EXPECT_EQ(c.index, 5);
  EXPECT_EQ(c.r, 200);  // not replaced
  c = Colour(100, 0, 0);
  c.MatchDspPaletteHsv(true, true, false);
  EXPECT_EQ(c.index, 4);
  EXPECT_EQ(c.r, 99);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.b, 0);
  // Full saturation mixes the palette colour towards white by the saturation.
  c = Colour(255, 128, 128);  // s = 127, v = 255
  c.MatchDspPaletteHsv(true, false, true);
  EXPECT_EQ(c.index, 4);
  EXPECT_EQ(c.r, (255 * 127 + 128 * 255) / 256);
  EXPECT_EQ(c.g, (0 * 127 + 128 * 255) / 256);

  c = Colour(50, 50, 50);
  c.MatchPangolinPaletteHsv(true, false, false);
  EXPECT_EQ(c.index, 56);
  EXPECT_EQ(c.r, 255);
  c = Colour(100, 0, 0);
  c.MatchPangolinPaletteHsv(true, true, false);
  EXPECT_EQ(c.index, 0);
  EXPECT_EQ(c.r, 99);

  struct Case {
    int r, g, b, index;
  } hues[] = {{255, 0, 0, 16}, {0, 255, 0, 32}, {0, 0, 255, 48}, {0, 0, 0, 0}, {77, 77, 77, 0}};
  for (const Case &h : hues) {
    c = Colour(h.r, h.g, h.b);
    c.MatchHueIndex(false);
    EXPECT_EQ(c.index, h.index);
  }
  // Replacing brings the hue to its step and keeps saturation and value.
  c = Colour(255, 30, 0);  // hue 4 -> index 16 -> hue 0
  c.MatchHueIndex(true);
  EXPECT_EQ(c.index, 16);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.b, 0);
}

TEST(ColorMatch, PaletteReplacement) {
  LPicColor c = Colour(250, 5, 5);
  c.MatchIldaPalette(true);
  EXPECT_EQ(c.index, 2);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 0);
  c = Colour(250, 250, 250);
  c.MatchPangolinPalette(true);
  EXPECT_EQ(c.index, 56);
  EXPECT_EQ(c.r + c.g + c.b, 3 * 255);
  c = Colour(0, 0, 0);
  c.MatchDspPalette(false, true);
  EXPECT_EQ(c.index, 48);
  EXPECT_EQ(c.r, 63);
}

TEST(ColorMatch, PictureOperations) {
  LPic pic;
  const int colours[][3] = {{15, 0, 15}, {16, 0, 0}, {0, 0, 0}, {200, 200, 200}};
  for (auto &c : colours) pic.AddPoint(LPicPoint(0, 0, 0, Colour(c[0], c[1], c[2])));
  pic.pointData[2].blank = 1;
  pic.BlankBlackPoints(15);
  EXPECT_EQ(pic.pointData[0].blank, 1);
  EXPECT_EQ(pic.pointData[1].blank, 0);
  EXPECT_EQ(pic.pointData[2].blank, 1);
  EXPECT_EQ(pic.pointData[0].color.r, 15);  // colours stay

  pic.MapBlackToWhite(15);
  EXPECT_EQ(pic.pointData[0].color.r, 255);
  EXPECT_EQ(pic.pointData[0].color.g, 255);
  EXPECT_EQ(pic.pointData[1].color.r, 16);
  EXPECT_EQ(pic.pointData[1].color.g, 0);

  pic.MatchDspPalette(true, false);
  EXPECT_EQ(pic.pointData[1].color.index, MatchDspColor(16, 0, 0, true));

  LPicColor c = Colour(1, 2, 3);
  c.index = 9;
  pic.SetAllColors(c);
  for (int i = 0; i < pic.pointCount; ++i) EXPECT_EQ(pic.pointData[i].color.index, 9);
  pic.SetAllWhite();
  for (int i = 0; i < pic.pointCount; ++i) {
    EXPECT_EQ(pic.pointData[i].color.r, 255);
    EXPECT_EQ(pic.pointData[i].color.index, 0);
  }
}

TEST(ColorMatch, TablesAreSharedSafelyBetweenThreads) {
  // Several threads match at once, some while a table may still be missing; all must agree.
  std::vector<std::thread> threads;
  std::vector<int> results(8 * 3, -1);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &results] {
      results[3 * t] = MatchIldaColor(255, 128, 0);
      results[3 * t + 1] = MatchPangolinColor(0, 40, 0);
      results[3 * t + 2] = MatchDspColor(200, 100, 50, t % 2 == 0);
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(results[3 * t], 80);
    EXPECT_EQ(results[3 * t + 1], 24);
    EXPECT_EQ(results[3 * t + 2], t % 2 == 0 ? 5 : 21);
  }
}

}  // namespace file_colormatch_test
}  // namespace
