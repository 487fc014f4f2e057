#include "picture/palette.h"

#include <gtest/gtest.h>

namespace {

LRgbColor Rgb(int r, int g, int b) {
  return LRgbColor{0, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

struct Hsv {
  int h, s, v;
};

Hsv HsvOf(int r, int g, int b) {
  Hsv x;
  Rgb(r, g, b).GetHsv(&x.h, &x.s, &x.v);
  return x;
}

void ExpectEntry(const LPaletteEntry &e, int index, int r, int g, int b) {
  EXPECT_EQ(e.index, index);
  EXPECT_EQ(e.red, r) << "entry " << index;
  EXPECT_EQ(e.green, g) << "entry " << index;
  EXPECT_EQ(e.blue, b) << "entry " << index;
}

}  // namespace

TEST(RgbColor, IntegerHsvOfTheCircle) {
  struct Case {
    int r, g, b, h, s, v;
  } cases[] = {
      {255, 0, 0, 0, 255, 255},     {255, 255, 0, 40, 255, 255}, {0, 255, 0, 80, 255, 255},
      {0, 255, 255, 120, 255, 255}, {0, 0, 255, 160, 255, 255},  {255, 0, 255, 200, 255, 255},
      {255, 0, 1, 0, 255, 255},  // a hue just below red truncates to 0
      {128, 128, 128, 0, 0, 128},   {0, 0, 0, 0, 0, 0},          {200, 100, 50, 13, 191, 200},
      {255, 128, 0, 20, 255, 255},  {255, 255, 255, 0, 0, 255},
  };
  for (const Case &c : cases) {
    const Hsv x = HsvOf(c.r, c.g, c.b);
    EXPECT_EQ(x.h, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(x.s, c.s) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(x.v, c.v) << c.r << "," << c.g << "," << c.b;
  }
  // A negative hue wraps round: magenta-red.
  EXPECT_EQ(HsvOf(255, 0, 128).h, 240 + (0 - 128) * 80 / (2 * 255));
}

TEST(RgbColor, SetHsvSectorsAndWrap) {
  LRgbColor c{};
  c.SetHsv(0, 255, 255);
  EXPECT_EQ(c.red, 255);
  EXPECT_EQ(c.green, 0);
  EXPECT_EQ(c.blue, 0);
  LRgbColor wrapped{};
  wrapped.SetHsv(240, 200, 180);
  c.SetHsv(0, 200, 180);
  EXPECT_EQ(wrapped.red, c.red);
  EXPECT_EQ(wrapped.green, c.green);
  EXPECT_EQ(wrapped.blue, c.blue);
  c.SetHsv(160, 255, 255);
  EXPECT_EQ(c.red, 0);
  EXPECT_EQ(c.green, 0);
  EXPECT_EQ(c.blue, 255);
  c.SetHsv(123, 0, 77);  // no saturation: grey of the value
  EXPECT_EQ(c.red, 77);
  EXPECT_EQ(c.green, 77);
  EXPECT_EQ(c.blue, 77);
  // Every fully saturated and bright colour survives the round trip through its hue.
  for (int h = 0; h < 240; h += 40) {
    c.SetHsv(h, 255, 255);
    EXPECT_EQ(HsvOf(c.red, c.green, c.blue).h, h);
  }
}

TEST(RgbColor, FloatingHsv) {
  float h, s, v;
  Rgb(0, 0, 255).GetHsv360(&h, &s, &v);
  EXPECT_FLOAT_EQ(h, 240.0f);
  EXPECT_FLOAT_EQ(s, 1.0f);
  EXPECT_FLOAT_EQ(v, 1.0f);
  Rgb(255, 0, 128).GetHsv360(&h, &s, &v);
  EXPECT_GT(h, 329.0f);
  EXPECT_LT(h, 360.0f);
  Rgb(50, 50, 50).GetHsv360(&h, &s, &v);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(s, 0.0f);
}

TEST(RgbColor, HueIndex) {
  LRgbColor c{};
  c.SetHsvBytes(255, 0, 0);
  EXPECT_EQ(c.HueIndex(), 16);
  c.SetHsvBytes(0, 255, 0);
  EXPECT_EQ(c.HueIndex(), 32);
  c.SetHsvBytes(0, 0, 255);
  EXPECT_EQ(c.HueIndex(), 48);
  c.SetHsvBytes(90, 90, 90);
  EXPECT_EQ(c.HueIndex(), 0);
  c.SetHsvBytes(0, 0, 0);
  EXPECT_EQ(c.HueIndex(), 0);
  EXPECT_EQ(HueFromIndex(16), 0);
  EXPECT_EQ(HueFromIndex(63), 235);
  EXPECT_EQ(HueFromIndex(3), 0);
}

TEST(RgbColor, ArraysStartBlackWithPadUntouched) {
  AMem<LRgbColor> block;
  ASSERT_TRUE(block.Alloc(sizeof(LRgbColor) * 3, &DestroyPodArray, 3));
  for (int i = 0; i < 3; ++i) block[i] = LRgbColor{7, 1, 2, 3};
  LRgbColor::ConstructArray(block.Get(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(block[i].pad, 7);
    EXPECT_EQ(block[i].red + block[i].green + block[i].blue, 0);
  }
  AMem<LRgbColor> fresh;
  ASSERT_TRUE(fresh.AllocArray(4));
  EXPECT_EQ(fresh[3].red + fresh[3].green + fresh[3].blue, 0);
}

TEST(Palettes, ControllerPalette) {
  ExpectEntry(DspPalette[0], 0, 255, 255, 255);
  ExpectEntry(DspPalette[4], 4, 255, 0, 0);
  ExpectEntry(DspPalette[48], 48, 63, 63, 63);
  ExpectEntry(DspPalette[16 + 5], 21, 191, 96, 0);
  ExpectEntry(DspPalette[32 + 13], 45, 64, 0, 127);
  ExpectEntry(DspPalette[63], 63, 63, 0, 32);
  for (int i = 0; i < kDspPaletteSize; ++i) EXPECT_EQ(DspPalette[i].index, i);
}

TEST(Palettes, IldaPalette) {
  ExpectEntry(IldaPalette[0], 0, 0, 0, 0);
  ExpectEntry(IldaPalette[1], 1, 255, 255, 255);
  ExpectEntry(IldaPalette[7], 7, 255, 0, 255);
  ExpectEntry(IldaPalette[8], 8, 255, 128, 128);
  ExpectEntry(IldaPalette[73], 73, 255, 128, 140);
  ExpectEntry(IldaPalette[74], 74, 255, 0, 0);
  ExpectEntry(IldaPalette[80], 80, 255, 139, 0);
  ExpectEntry(IldaPalette[139], 139, 255, 0, 23);
  ExpectEntry(IldaPalette[140], 140, 128, 0, 0);
  ExpectEntry(IldaPalette[205], 205, 128, 0, 12);
  ExpectEntry(IldaPalette[206], 206, 255, 192, 192);
  ExpectEntry(IldaPalette[209], 209, 64, 0, 0);
  ExpectEntry(IldaPalette[210], 210, 255, 255, 192);  // yellow, lit 255, others 192
  ExpectEntry(IldaPalette[229], 229, 64, 0, 64);      // magenta, lit 64
  ExpectEntry(IldaPalette[230], 230, 255, 96, 96);
  const int greys[] = {255, 245, 235, 224, 213, 203, 192, 181, 171, 160, 149, 139, 128,
                       117, 107, 96,  85,  75,  64,  53,  43,  32,  21,  11,  0};
  for (int k = 0; k < 25; ++k)
    ExpectEntry(IldaPalette[231 + k], 231 + k, greys[k], greys[k], greys[k]);
}

TEST(Palettes, PangolinPalette) {
  ExpectEntry(PangolinPalette[0], 0, 255, 0, 0);
  ExpectEntry(PangolinPalette[15], 15, 255, 240, 0);
  ExpectEntry(PangolinPalette[17], 17, 224, 255, 0);
  ExpectEntry(PangolinPalette[31], 31, 0, 255, 224);
  ExpectEntry(PangolinPalette[35], 35, 10, 96, 255);
  ExpectEntry(PangolinPalette[47], 47, 224, 0, 255);
  ExpectEntry(PangolinPalette[55], 55, 255, 224, 255);
  ExpectEntry(PangolinPalette[56], 56, 255, 255, 255);
  ExpectEntry(PangolinPalette[63], 63, 255, 32, 32);
  ExpectEntry(PangolinPalette[64], 56, 0, 0, 0);  // the matching-only entry
}

TEST(Palettes, DefaultPalette) {
  auto expect = [](int i, int r, int g, int b) {
    EXPECT_EQ(DefaultPalette[i].red, r) << i;
    EXPECT_EQ(DefaultPalette[i].green, g) << i;
    EXPECT_EQ(DefaultPalette[i].blue, b) << i;
  };
  expect(0, 0, 0, 0);
  expect(15, 255, 255, 255);
  expect(39, 87, 86, 85);
  expect(47, 22, 22, 22);
  expect(48, 0, 0, 0);
  expect(63, 240, 240, 240);
  expect(64, 0, 0, 0);
  expect(64 + 25 * 1 + 5 * 2 + 3, 64, 128, 192);
  expect(188, 255, 255, 255);
  expect(189, 189, 189, 189);
  expect(255, 255, 255, 255);
}
