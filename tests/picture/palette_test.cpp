/*
 * Checks colour conversion and the fixed colour tables against literal expected values. One group
 * of tests sends RGB triples through the integer and floating hue, saturation and value
 * conversions, back again, and on to hue indices. Another checks how colour arrays are
 * initialised, and the last group samples palette slots, mostly where a table's pattern changes.
 * Small helpers build a colour, collect a conversion's three outputs and compare one palette
 * entry. The tests share no mutable state, so their order does not matter.
 */
#include "picture/palette.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace file_palette_test {

// The leading 0 fills the pad byte. The casts are needed because braces reject narrowing from int;
// a value outside 0..255 would wrap silently.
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

// Uses EXPECT, so one wrong component does not hide the others. The message prints the expected
// index, which is not always the slot.
void ExpectEntry(const LPaletteEntry &e, int index, int r, int g, int b) {
  EXPECT_EQ(e.index, index);
  EXPECT_EQ(e.red, r) << "entry " << index;
  EXPECT_EQ(e.green, g) << "entry " << index;
  EXPECT_EQ(e.blue, b) << "entry " << index;
}

// Hue runs round a circle of 240, 40 per sector, with saturation and value up to 255. For
// 200,100,50 the spread is 150: hue 50 * 40 / 150 = 13, saturation 150 * 255 / 200 = 191, value
// 200, all truncated.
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

// With saturation 0 the hue must have no effect, so the grey row passes an arbitrary 123.
TEST(RgbColor, SetHsvSectorsAndWrap) {
  struct Case {
    const char *what;
    int h, s, v, r, g, b;
  } cases[] = {
      {"red", 0, 255, 255, 255, 0, 0},
      {"blue", 160, 255, 255, 0, 0, 255},
      {"no saturation: grey of the value", 123, 0, 77, 77, 77, 77},
  };
  for (const Case &c : cases) {
    LRgbColor x{};
    x.SetHsv(c.h, c.s, c.v);
    EXPECT_EQ(x.red, c.r) << c.what;
    EXPECT_EQ(x.green, c.g) << c.what;
    EXPECT_EQ(x.blue, c.b) << c.what;
  }
  // A hue of 240 is the hue 0 again.
  LRgbColor wrapped{}, c{};
  wrapped.SetHsv(240, 200, 180);
  c.SetHsv(0, 200, 180);
  EXPECT_EQ(wrapped.red, c.red);
  EXPECT_EQ(wrapped.green, c.green);
  EXPECT_EQ(wrapped.blue, c.blue);
  // Every fully saturated and bright colour survives the round trip through its hue.
  for (int h = 0; h < 240; h += 40) {
    c.SetHsv(h, 255, 255);
    // Steps of 40 reach only the six sector corners, red, yellow, green, cyan, blue and magenta;
    // hues between them are not tried.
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
  // Here hue is in degrees: 360 - 60 * 128 / 255 is about 329.9, so the bounds also catch a
  // negative hue that was not wrapped.
  EXPECT_GT(h, 329.0f);
  EXPECT_LT(h, 360.0f);
  Rgb(50, 50, 50).GetHsv360(&h, &s, &v);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(s, 0.0f);
}

// Greys and black give index 0, while coloured hues start at 16 with one index per 5 hue units:
// green, hue 80, gives 16 + 80 / 5 = 32. Backwards, 63 gives (63 - 16) * 5 = 235, and an index
// below 16, such as 3, gives hue 0.
TEST(RgbColor, HueIndex) {
  // Of the colour r, g, b.
  struct Case {
    int r, g, b, index;
  } cases[] = {
      {255, 0, 0, 16}, {0, 255, 0, 32}, {0, 0, 255, 48}, {90, 90, 90, 0}, {0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    LRgbColor x{};
    x.SetHsvBytes(c.r, c.g, c.b);
    EXPECT_EQ(x.HueIndex(), c.index) << c.r << "," << c.g << "," << c.b;
  }
  const struct { int index, hue; } hues[] = {{16, 0}, {63, 235}, {3, 0}};
  for (const auto &c : hues) EXPECT_EQ(HueFromIndex(c.index), c.hue) << c.index;
}

TEST(RgbColor, ArraysStartBlackWithPadUntouched) {
  AMem<LRgbColor> block;
  ASSERT_TRUE(block.Alloc(sizeof(LRgbColor) * 3, &DestroyPodArray, 3));
  // Nonzero values everywhere make it visible which bytes ConstructArray clears and that it keeps
  // the pad.
  for (int i = 0; i < 3; ++i) block[i] = LRgbColor{7, 1, 2, 3};
  LRgbColor::ConstructArray(block.Get(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(block[i].pad, 7);
    EXPECT_EQ(block[i].red + block[i].green + block[i].blue, 0);
  }
  AMem<LRgbColor> fresh;
  ASSERT_TRUE(fresh.AllocArray(4));
  // Looks at the last of the four elements, so construction has to reach the end of the array.
  EXPECT_EQ(fresh[3].red + fresh[3].green + fresh[3].blue, 0);
}

// Slot is the position in the table and index the number stored there; they differ in the last
// Pangolin row, slot 64 with index 56. Neighbouring ILDA rows such as 73 and 74 or 139 and 140
// straddle a change of pattern, so a table shifted by one entry fails.
TEST(Palettes, EntriesOfTheFixedPalettes) {
  struct Case {
    const char *palette;
    const LPaletteEntry *entries;
    int slot, index, r, g, b;
  } cases[] = {
      {"controller", DspPalette.data(), 0, 0, 255, 255, 255},
      {"controller", DspPalette.data(), 4, 4, 255, 0, 0},
      {"controller", DspPalette.data(), 48, 48, 63, 63, 63},
      {"controller", DspPalette.data(), 16 + 5, 21, 191, 96, 0},
      {"controller", DspPalette.data(), 32 + 13, 45, 64, 0, 127},
      {"controller", DspPalette.data(), 63, 63, 63, 0, 32},
      {"ILDA", IldaPalette.data(), 0, 0, 0, 0, 0},
      {"ILDA", IldaPalette.data(), 1, 1, 255, 255, 255},
      {"ILDA", IldaPalette.data(), 7, 7, 255, 0, 255},
      {"ILDA", IldaPalette.data(), 8, 8, 255, 128, 128},
      {"ILDA", IldaPalette.data(), 73, 73, 255, 128, 140},
      {"ILDA", IldaPalette.data(), 74, 74, 255, 0, 0},
      {"ILDA", IldaPalette.data(), 80, 80, 255, 139, 0},
      {"ILDA", IldaPalette.data(), 139, 139, 255, 0, 23},
      {"ILDA", IldaPalette.data(), 140, 140, 128, 0, 0},
      {"ILDA", IldaPalette.data(), 205, 205, 128, 0, 12},
      {"ILDA", IldaPalette.data(), 206, 206, 255, 192, 192},
      {"ILDA", IldaPalette.data(), 209, 209, 64, 0, 0},
      {"ILDA", IldaPalette.data(), 210, 210, 255, 255, 192},  // yellow, lit 255, others 192
      {"ILDA", IldaPalette.data(), 229, 229, 64, 0, 64},      // magenta, lit 64
      {"ILDA", IldaPalette.data(), 230, 230, 255, 96, 96},
      {"Pangolin", PangolinPalette.data(), 0, 0, 255, 0, 0},
      {"Pangolin", PangolinPalette.data(), 15, 15, 255, 240, 0},
      {"Pangolin", PangolinPalette.data(), 17, 17, 224, 255, 0},
      {"Pangolin", PangolinPalette.data(), 31, 31, 0, 255, 224},
      {"Pangolin", PangolinPalette.data(), 35, 35, 10, 96, 255},
      {"Pangolin", PangolinPalette.data(), 47, 47, 224, 0, 255},
      {"Pangolin", PangolinPalette.data(), 55, 55, 255, 224, 255},
      {"Pangolin", PangolinPalette.data(), 56, 56, 255, 255, 255},
      {"Pangolin", PangolinPalette.data(), 63, 63, 255, 32, 32},
      {"Pangolin", PangolinPalette.data(), 64, 56, 0, 0, 0},  // the matching-only entry
  };
  for (const Case &c : cases) {
    // Names the palette and slot on failure, since ExpectEntry reports only the index.
    SCOPED_TRACE(std::string(c.palette) + " slot " + std::to_string(c.slot));
    ExpectEntry(c.entries[c.slot], c.index, c.r, c.g, c.b);
  }
  for (int i = 0; i < kDspPaletteSize; ++i) EXPECT_EQ(DspPalette[i].index, i);
  // The ILDA palette ends in 25 greys from white to black.
  const int greys[] = {255, 245, 235, 224, 213, 203, 192, 181, 171, 160, 149, 139, 128,
                       117, 107, 96,  85,  75,  64,  53,  43,  32,  21,  11,  0};
  for (int k = 0; k < 25; ++k)
    ExpectEntry(IldaPalette[231 + k], 231 + k, greys[k], greys[k], greys[k]);
}

// Slots 64 to 188 are sampled as a 5 x 5 x 5 colour cube with red the slowest digit. Digits 1, 2,
// 3 give slot 102 and, at 64 per step, 64,128,192; the top digit 4 gives 255 rather than 256. From
// 189 on, the sampled greys equal their slot number.
TEST(Palettes, DefaultPalette) {
  struct Case {
    int slot, r, g, b;
  } cases[] = {
      {0, 0, 0, 0},         {15, 255, 255, 255},
      {39, 87, 86, 85},     {47, 22, 22, 22},
      {48, 0, 0, 0},        {63, 240, 240, 240},
      {64, 0, 0, 0},        {64 + 25 * 1 + 5 * 2 + 3, 64, 128, 192},
      {188, 255, 255, 255}, {189, 189, 189, 189},
      {255, 255, 255, 255},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DefaultPalette[c.slot].red, c.r) << c.slot;
    EXPECT_EQ(DefaultPalette[c.slot].green, c.g) << c.slot;
    EXPECT_EQ(DefaultPalette[c.slot].blue, c.b) << c.slot;
  }
}

}  // namespace file_palette_test
}  // namespace
