#include "picture/bitmap/transparency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "picture/bitmap/lhbitmap.h"
#include "tests/support/bitmap_test_support.h"

namespace {
namespace file_transparency_test {

using vztest::Bmp;
using vztest::PixelAt;

// The readers' one road to paper (GIF, TIFF, BMP with alpha): a 3 x 3 bitmap of grey content, some
// pixels transparent. Transparent pixels lie on paper that contrasts with the content; the bitmap
// names that paper and the count of transparent pixels only where a border pixel is transparent
// (the paper runs on beyond the picture there). Straight colours lose the fourth byte,
// premultiplied ones keep their alpha; alpha 0 everywhere in straight colours is no alpha.
TEST(LayOnContrastingPaper, PaperAndTheBorderItNames) {
  constexpr int kCentre = 4;
  const struct {
    const char *what;
    AlphaColours colours;
    uint8_t content;               // the grey of the opaque pixels
    std::vector<int> transparent;  // pixel indices, row by row
    int paper;                     // the grey transparent pixels become
    int borderPaper, paperPixels;  // what the bitmap names
  } cases[] = {
      {"dark, a corner transparent", AlphaColours::kStraight, 20, {0}, 255, 255, 1},
      {"light, two of the top row", AlphaColours::kStraight, 240, {0, 1}, 0, 0, 2},
      {"dark, the centre only", AlphaColours::kStraight, 20, {kCentre}, 255, -1, 0},
      {"opaque", AlphaColours::kStraight, 20, {}, -1, -1, 0},
      {"alpha 0 everywhere", AlphaColours::kStraight, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8}, -1, -1, 0},
      {"premultiplied dark, a corner", AlphaColours::kPremultiplied, 20, {8, kCentre}, 255, 255, 2},
      {"premultiplied light, a corner", AlphaColours::kPremultiplied, 240, {8}, 0, 0, 1},
      {"premultiplied dark, the centre only",
       AlphaColours::kPremultiplied,
       20,
       {kCentre},
       255,
       -1,
       0},
  };
  // A straight transparent pixel holds a colour of the writer's choosing.
  constexpr uint8_t kStored = 77;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const bool straight = c.colours == AlphaColours::kStraight;
    std::vector<uint8_t> bytes(9 * 4);
    std::vector<bool> clear(9, false);
    for (const int i : c.transparent) clear[i] = true;
    for (int i = 0; i < 9; ++i) {
      const uint8_t grey = clear[i] ? (straight ? kStored : 0) : c.content;
      bytes[4 * i] = bytes[4 * i + 1] = bytes[4 * i + 2] = grey;
      bytes[4 * i + 3] = clear[i] ? 0 : 255;
    }
    LHMemPtr bitmap = LHBitmap::Create(nullptr, 3, 3, 6, kBitmapRgb32, 0, nullptr,
                                       reinterpret_cast<const uint16_t *>(bytes.data()));
    ASSERT_FALSE(bitmap.IsNone());
    LayOnContrastingPaper(*bitmap.As<LHBitmap>(), c.colours);
    EXPECT_EQ(Bmp(bitmap).borderPaper, c.borderPaper);
    EXPECT_EQ(Bmp(bitmap).paperPixels, c.paperPixels);
    for (int i = 0; i < 9; ++i) {
      const std::vector<uint8_t> p = PixelAt(bitmap, i % 3, i / 3);
      // Alpha 0 everywhere keeps the colours stored.
      const int want = !clear[i] ? c.content : c.paper >= 0 ? c.paper : kStored;
      EXPECT_EQ(p[0], want) << "pixel " << i;
      EXPECT_EQ(p[2], want) << "pixel " << i;
      EXPECT_EQ(p[3], straight ? 0 : bytes[4 * i + 3]) << "pixel " << i;
    }
  }
}

}  // namespace file_transparency_test
}  // namespace
