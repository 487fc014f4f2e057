#include <gtest/gtest.h>

#include <string>

#include "picture/drawcontext.h"
#include "picture/lpic.h"

namespace {
namespace file_picdraw_test {

constexpr uint32_t kBack = 0x00000000;
constexpr uint32_t kPen = 0x00FFFFFF;

LPicPoint P(double x, double y, int blank = 0, int repeats = 0) {
  return LPicPoint(x, y, 0.0, LPicColor(), blank, repeats);
}

// The surface as text, one row per line: '.' background, '#' the pen, 'o' any other colour.
std::string Picture(const LRasterDrawContext &dc) {
  std::string s;
  for (int y = 0; y < dc.Height(); ++y) {
    for (int x = 0; x < dc.Width(); ++x) {
      const uint32_t c = dc.Pixel(x, y);
      s += c == kBack ? '.' : (c == kPen ? '#' : 'o');
    }
    s += '\n';
  }
  return s;
}

TEST(RasterDrawContext, LinesLeaveOutTheirEndPoint) {
  LRasterDrawContext dc;
  ASSERT_TRUE(dc.Create(6, 4, kBack));
  EXPECT_EQ(dc.SelectPen(kPen), 0u);  // the pen starts black
  dc.MoveTo(0, 0);
  dc.LineTo(4, 0);
  dc.LineTo(4, 3);  // continues from the end, painting the joint once
  dc.MoveTo(0, 1);
  dc.LineTo(3, 4);  // a diagonal leaving the surface
  dc.MoveTo(5, 3);
  dc.LineTo(5, 3);  // nothing
  EXPECT_EQ(Picture(dc),
            "#####.\n"
            "#...#.\n"
            ".#..#.\n"
            "..#...\n");
  EXPECT_EQ(dc.Pixel(-1, 0), 0xFFFFFFFFu);
  EXPECT_FALSE(LRasterDrawContext().Create(0, 5, kBack));
}

TEST(RasterDrawContext, FarAwayLinesCostOnePassAndStayExact) {
  LRasterDrawContext dc;
  ASSERT_TRUE(dc.Create(5, 5, kBack));
  dc.SelectPen(kPen);
  dc.MoveTo(-2000000000, 2);
  dc.LineTo(2000000000, 2);
  dc.MoveTo(2, 2000000000);
  dc.LineTo(2, -2000000000);
  EXPECT_EQ(Picture(dc),
            "..#..\n"
            "..#..\n"
            "#####\n"
            "..#..\n"
            "..#..\n");
}

TEST(PicDraw, LinesOfLitAndDarkMoves) {
  // Square 0..7 in both directions: x = -1 is column 0, y = 1 row 0, and x = 1 pulled to column 7.
  LPic pic;
  pic.AddPoint(P(-1, 1));
  pic.AddPoint(P(1, 1));
  pic.AddPoint(P(1, -1, 1));
  pic.AddPoint(P(-1, -1));
  LRasterDrawContext lit;
  ASSERT_TRUE(lit.Create(8, 8, kBack));
  lit.SelectPen(0x123456);
  pic.DrawLines(lit, 0, 0, 8, 8, kPen, false, false, false);
  EXPECT_EQ(lit.SelectPen(0), 0x123456u);  // the old pen is back
  EXPECT_EQ(Picture(lit),
            "########\n"
            ".......#\n"
            ".......#\n"
            ".......#\n"
            ".......#\n"
            ".......#\n"
            ".......#\n"
            ".......#\n");

  LRasterDrawContext dark;
  ASSERT_TRUE(dark.Create(8, 8, kBack));
  pic.DrawLines(dark, 0, 0, 8, 8, kPen, true, false, false);
  EXPECT_EQ(dark.CountPixels(kPen), 8);
  EXPECT_EQ(dark.Pixel(0, 7), kPen);
  EXPECT_EQ(dark.Pixel(7, 7), kPen);

  // An offset square: x = 1 lands in column width - 1 + left.
  LRasterDrawContext shifted;
  ASSERT_TRUE(shifted.Create(12, 12, kBack));
  LPic one;
  one.AddPoint(P(1, 0));
  one.DrawLines(shifted, 2, 2, 8, 8, kPen, false, false, false);
  EXPECT_EQ(shifted.CountPixels(kPen), 0);  // a single point draws nothing
  one.AddPoint(P(1, 0.5));
  one.DrawLines(shifted, 2, 2, 8, 8, kPen, false, false, false);
  EXPECT_EQ(shifted.Pixel(8 - 1 + 2, 2 + 2), kPen);
  EXPECT_EQ(shifted.Pixel(8 - 1 + 2, 2 + 4), kPen);
}

TEST(PicDraw, LinesInPointColours) {
  LPic pic;
  LPicColor red, blue;
  red.Set(255, 0, 0);
  blue.Set(0, 0, 255);
  red.index = 12;  // the palette's blue
  pic.AddPoint(LPicPoint(-1, 0, 0, LPicColor()));
  pic.AddPoint(LPicPoint(0, 0, 0, red));
  pic.AddPoint(LPicPoint(0.75, 0, 0, blue));
  LRasterDrawContext own;
  ASSERT_TRUE(own.Create(8, 2, kBack));
  pic.DrawLines(own, 0, 0, 8, 2, kPen, false, true, false);
  EXPECT_EQ(own.Pixel(0, 1), 0x0000FFu);  // the move's end point colour
  EXPECT_EQ(own.Pixel(3, 1), 0x0000FFu);
  EXPECT_EQ(own.Pixel(4, 1), 0xFF0000u);
  EXPECT_EQ(own.Pixel(7, 1), 0xFF0000u);  // the last pixel of the run
  LRasterDrawContext palette;
  ASSERT_TRUE(palette.Create(8, 2, kBack));
  pic.DrawLines(palette, 0, 0, 8, 2, kPen, false, true, true);
  EXPECT_EQ(palette.Pixel(0, 1), 0xFF0000u);  // index 12 is blue in the controller palette
  EXPECT_EQ(palette.Pixel(7, 1), 0xFFFFFFu);  // blue's index 0 is white
}

TEST(PicDraw, Marks) {
  LPic pic;
  pic.AddPoint(P(-0.5, 0.5, 1, 0));   // lone point: no mark
  pic.AddPoint(P(-0.5, -0.5, 0, 0));  // a run starts: r 0, not first or last, stays 0
  pic.AddPoint(P(0.5, -0.5, 0, 2));   // inside a run with repeats 2: cross of 2
  pic.AddPoint(P(0.5, 0.5, 0, 0));    // last point ends the run: r 1 -> 4
  LRasterDrawContext repeats;
  ASSERT_TRUE(repeats.Create(20, 20, kBack));
  pic.DrawMarks(repeats, 0, 0, 20, 20, kPen, true, false);
  // Point 2 at (15, 15): a cross reaching 2 pixels; point 3 at (15, 5): a cross reaching 4.
  EXPECT_EQ(repeats.Pixel(13, 13), kPen);
  EXPECT_EQ(repeats.Pixel(17, 17), kPen);
  EXPECT_EQ(repeats.Pixel(17, 13), kPen);
  EXPECT_EQ(repeats.Pixel(18, 18), kBack);
  EXPECT_EQ(repeats.Pixel(11, 1), kPen);
  EXPECT_EQ(repeats.Pixel(19, 9), kPen);
  EXPECT_EQ(repeats.Pixel(5, 15), kBack);  // point 1: no repeats
  EXPECT_EQ(repeats.CountPixels(kPen), 2 * 5 - 1 + 2 * 9 - 1);

  LRasterDrawContext all;
  ASSERT_TRUE(all.Create(20, 20, kBack));
  pic.DrawMarks(all, 0, 0, 20, 20, kPen, false, true);
  EXPECT_EQ(all.CountPixels(kPen), 3 * 5);  // three pluses, the lone point has none
  EXPECT_EQ(all.Pixel(5, 15), kPen);
  EXPECT_EQ(all.Pixel(4, 15), kPen);
  EXPECT_EQ(all.Pixel(5, 16), kPen);
  EXPECT_EQ(all.Pixel(5, 5), kBack);
}

}  // namespace file_picdraw_test
}  // namespace
