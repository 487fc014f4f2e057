/*
 * Checks pixel by pixel what an off-screen surface holds after it is created and drawn on. The
 * drawing tests create a surface, draw through the pointer that Create or Dc gives, and only then
 * take a bitmap with Read to compare single pixels. The sample points mostly sit on either side of
 * an edge, so an outline or fill that is off by one pixel shows. The last test draws an indexed
 * bitmap onto two surfaces by two routes and compares them.
 */
#include "picture/gdi/lwbmp.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/bitmap_test_support.h"

namespace {
namespace file_lwbmp_test {

using vztest::Bmp;
using vztest::RgbAt;

// EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
// returns a value; after a failure the test goes on with whatever the handle holds.
LHMemPtr Read(const LWBmpBase &surface) {
  LHMemPtr bitmap;
  EXPECT_TRUE(surface.ToBitmap(bitmap));
  return bitmap;
}

TEST(LWBmp, SizesAndBackground) {
  LWBmp bmp;
  ASSERT_NE(bmp.Create(100, 50, 1000, 1000, 300, 0, false), nullptr);
  EXPECT_EQ(bmp.width, 400);
  EXPECT_EQ(bmp.height, 200);
  EXPECT_EQ(RgbAt(Read(bmp), 399, 199), 0xFFFFFFu);
  // Both sides are divided by 4, giving 250 x 125; an exact fit into 300 x 300 would be 300 x 150.
  ASSERT_NE(bmp.Create(1000, 500, 300, 300, 0, 0, true), nullptr);
  EXPECT_EQ(bmp.width, 250);
  EXPECT_EQ(bmp.height, 125);
  EXPECT_EQ(bmp.rect.right, 250);
  const LHMemPtr black = Read(bmp);
  EXPECT_EQ(RgbAt(black, 0, 0), 0u);
  EXPECT_EQ(vztest::PixelAt(black, 0, 0)[3], 0);
  // 2540 hundredths of a millimetre are one inch, so a width of 96 means 96 pixels per inch.
  ASSERT_NE(bmp.CreateHimetric(2540, 2540, 0, 0, 2046, 2046, 0, 0, false), nullptr);
  EXPECT_EQ(bmp.width, 96);
  // The refused call also takes away the surface made before it, so neither Dc nor ToBitmap has
  // anything to give.
  EXPECT_EQ(bmp.CreateDibSection(4, 4, 24, nullptr), nullptr);
  EXPECT_EQ(bmp.Dc(), nullptr);
  LHMemPtr none;
  EXPECT_FALSE(bmp.ToBitmap(none));
}

TEST(LWBmp, LinesLeaveOutTheirEndPixel) {
  LWBmp bmp;
  plat::raster::Surface *dc = bmp.Create(8, 4, 100, 100, 0, 0, true);
  ASSERT_NE(dc, nullptr);
  dc->SetPen(0xFF0000, 1);
  dc->MoveTo(0, 0);
  dc->LineTo(5, 0);
  dc->MoveTo(0, 2);
  dc->LineTo(0, 2);  // a line of no length draws nothing
  // The second segment draws the corner and x = 7 to 5 on row 3; only the last point, (4, 3),
  // stays black.
  const plat::raster::Point corner[] = {{7, 0}, {7, 3}, {4, 3}};
  dc->Polyline(corner, 3);
  const LHMemPtr b = Read(bmp);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(RgbAt(b, x, 0), 0xFF0000u) << x;
  EXPECT_EQ(RgbAt(b, 5, 0), 0u);
  EXPECT_EQ(RgbAt(b, 0, 2), 0u);
  EXPECT_EQ(RgbAt(b, 7, 2), 0xFF0000u);
  EXPECT_EQ(RgbAt(b, 5, 3), 0xFF0000u);
  EXPECT_EQ(RgbAt(b, 4, 3), 0u);
}

TEST(LWBmp, ShapesFillInsideTheirRightAndBottomEdges) {
  LWBmp bmp;
  plat::raster::Surface *dc = bmp.Create(10, 10, 100, 100, 0, 0, false);
  ASSERT_NE(dc, nullptr);
  dc->SetNoPen();
  dc->SetBrush(0x00FF00);
  // Covers x 2 to 4 and y 2 to 5.
  dc->Rectangle(2, 2, 5, 6);
  const plat::raster::Point triangle[] = {{6, 0}, {9, 0}, {9, 3}};
  dc->SetBrush(0x0000FF);
  dc->Polygon(triangle, 3, false);
  const LHMemPtr b = Read(bmp);
  EXPECT_EQ(RgbAt(b, 2, 2), 0x00FF00u);
  EXPECT_EQ(RgbAt(b, 4, 5), 0x00FF00u);
  EXPECT_EQ(RgbAt(b, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(RgbAt(b, 4, 6), 0xFFFFFFu);
  EXPECT_EQ(RgbAt(b, 8, 1), 0x0000FFu);
  EXPECT_EQ(RgbAt(b, 6, 2), 0xFFFFFFu);
}

// A line reaching far outside is clipped first and draws the same pixels inside as the same
// line drawn from near the surface; lines wholly outside draw nothing.
TEST(LWBmp, FarLinesDrawTheirPixelsInside) {
  LWBmp far, near;
  ASSERT_NE(far.Create(64, 64, 64, 64, 0, 0, false), nullptr);
  ASSERT_NE(near.Create(64, 64, 64, 64, 0, 0, false), nullptr);
  far.Dc()->MoveTo(-16000000, 40);
  far.Dc()->LineTo(16000000, 40);
  // This line passes the surface's rows but stays left of it. The near surface has no counterpart,
  // so a single stray pixel fails the comparison.
  far.Dc()->MoveTo(-16000000, -16000000);
  far.Dc()->LineTo(-15000000, 16000000);
  near.Dc()->MoveTo(-10, 40);
  near.Dc()->LineTo(100, 40);
  const LHMemPtr a = Read(far), b = Read(near);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(RgbAt(a, x, y), RgbAt(b, x, y)) << x << "," << y;
}

// Figures filled together: the inner square is a hole by the alternate rule, filled by winding.
TEST(LWBmp, PolyPolygonFillsFiguresTogether) {
  // Both squares run the same way round, so the centre has winding number 2; with the inner one
  // reversed it would be 0, a hole under both rules.
  const plat::raster::Point points[] = {{0, 0},   {40, 0},  {40, 40}, {0, 40},
                                        {10, 10}, {30, 10}, {30, 30}, {10, 30}};
  const int32_t counts[] = {4, 4};
  for (const bool winding : {false, true}) {
    LWBmp bmp;
    ASSERT_NE(bmp.Create(40, 40, 40, 40, 0, 0, false), nullptr);
    bmp.Dc()->SetNoPen();
    bmp.Dc()->SetBrush(0x000000);
    bmp.Dc()->PolyPolygon(points, counts, 2, winding);
    const LHMemPtr b = Read(bmp);
    EXPECT_EQ(RgbAt(b, 5, 5), 0u);
    EXPECT_EQ(RgbAt(b, 20, 20), winding ? 0u : 0xFFFFFFu);
  }
}

TEST(LHBitmapDraw, StretchedToItsOwnSizeDrawsLikeDraw) {
  const LRgbColor palette[2] = {{0, 255, 0, 0}, {0, 0, 0, 255}};
  // In little-endian order 0x0100 is stored as the bytes 0, 1; the zero word after it pads the row
  // to four bytes.
  std::vector<uint16_t> words = {0x0100, 0, 0x0001, 0};  // rows (0, 1) and (1, 0), padded
  const LHMemPtr indexed =
      LHBitmap::Create("p", 2, 2, 2, kBitmapIndexed8, 2, palette, words.data());
  ASSERT_FALSE(indexed.IsNone());
  LWBmp a;
  LWBmp b;
  ASSERT_NE(a.Create(4, 4, 100, 100, 0, 0, false), nullptr);
  ASSERT_NE(b.Create(4, 4, 100, 100, 0, 0, false), nullptr);
  Bmp(indexed).Draw(*a.Dc(), 1, 1);
  Bmp(indexed).DrawStretched(*b.Dc(), 1, 1, 2, 2);
  const LHMemPtr ra = Read(a);
  const LHMemPtr rb = Read(b);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(RgbAt(ra, x, y), RgbAt(rb, x, y));
  EXPECT_EQ(RgbAt(ra, 1, 1), 0xFF0000u);
  EXPECT_EQ(RgbAt(ra, 2, 1), 0x0000FFu);
  EXPECT_EQ(RgbAt(ra, 0, 0), 0xFFFFFFu);
  // Doubled, and partly outside the surface.
  Bmp(indexed).DrawStretched(*b.Dc(), 2, 2, 4, 4);
  // Only the first source pixel, doubled to 2 x 2, lands inside. Column 3 was still white after
  // the earlier draw, so its red comes from this one.
  const LHMemPtr big = Read(b);
  EXPECT_EQ(RgbAt(big, 3, 3), 0xFF0000u);
  EXPECT_EQ(RgbAt(big, 3, 2), 0xFF0000u);
}

}  // namespace file_lwbmp_test
}  // namespace
