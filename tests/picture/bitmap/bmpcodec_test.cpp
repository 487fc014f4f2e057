#include "picture/bitmap/bmpcodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/bitmap/transparency.h"
#include "picture/readers/pngreader.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_bmpcodec_test {

using vztest::Bmp;
using vztest::PixelAt;
using vztest::RgbAt;

void Put16(std::string &s, unsigned v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string &s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A BMP stream: file header, a 40-byte info header (or a 12-byte core header), the extra bytes
// (colour table or masks) and the pixel bytes as given.
struct BmpSpec {
  int width = 1;
  int height = 1;
  int bits = 8;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  std::string table;
  std::string pixels;
  bool core = false;
  int headerSize = 40;
};

std::string MakeBmp(const BmpSpec &s) {
  std::string info;
  if (s.core) {
    Put32(info, 12);
    Put16(info, static_cast<unsigned>(s.width));
    Put16(info, static_cast<unsigned>(s.height));
    Put16(info, 1);
    Put16(info, static_cast<unsigned>(s.bits));
  } else {
    Put32(info, static_cast<uint32_t>(s.headerSize));
    Put32(info, static_cast<uint32_t>(s.width));
    Put32(info, static_cast<uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, static_cast<unsigned>(s.bits));
    Put32(info, s.compression);
    Put32(info,
          static_cast<uint32_t>(s.compression == 1 || s.compression == 2 ? s.pixels.size() : 0));
    Put32(info, 0);
    Put32(info, 0);
    Put32(info, s.coloursUsed);
    Put32(info, 0);
    info.resize(static_cast<size_t>(s.headerSize), '\0');
  }
  std::string out = "BM";
  const uint32_t off = static_cast<uint32_t>(14 + info.size() + s.table.size());
  Put32(out, static_cast<uint32_t>(off + s.pixels.size()));
  Put32(out, 0);
  Put32(out, off);
  return out + info + s.table + s.pixels;
}

std::string Quad(int r, int g, int b) {
  return std::string{static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), '\0'};
}

struct Loaded {
  LHMemPtr bitmap;
  bool ok = false;
  std::string error;
};

Loaded Load(const std::string &bytes) {
  Loaded l;
  LArchiveXString archive(bytes.data(), static_cast<int32_t>(bytes.size()), true);
  l.ok = LoadBmp(l.bitmap, archive, "t");
  l.error = archive.GetErrorText().Text();
  return l;
}

std::string Bytes(const std::initializer_list<int> &v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST(LoadBmp, OneBitWidthNineGivesTwoEntriesAndPaddedRows) {
  BmpSpec s;
  s.width = 9;
  s.bits = 1;
  s.table = Quad(0, 0, 0) + Quad(255, 255, 255);
  s.pixels = Bytes({0xA5, 0x80, 0, 0});
  const Loaded l = Load(MakeBmp(s));
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(Bmp(l.bitmap).format, kBitmapIndexed8);
  EXPECT_EQ(Bmp(l.bitmap).paletteCount, 2);
  EXPECT_EQ(Bmp(l.bitmap).stride, 6);
  const int expected[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(PixelAt(l.bitmap, x, 0)[0], expected[x]) << x;
}

TEST(LoadBmp, PixelLayoutsOfEveryBitCount) {
  struct Case {
    const char *what;
    BmpSpec spec;
    int format;
    uint32_t rgb[2];  // pixel (0, 0) and (1, 0)
  };
  const std::string pal16 = Quad(10, 20, 30) + Quad(40, 50, 60) + std::string(14 * 4, '\0');
  std::vector<Case> cases;
  cases.push_back(
      {"4 bit", {2, 1, 4, 0, 0, pal16, Bytes({0x10, 0, 0, 0})}, 1, {0x28323C, 0x0A141E}});
  cases.push_back({"8 bit, 2 colours used",
                   {2, 1, 8, 0, 2, Quad(1, 2, 3) + Quad(4, 5, 6), Bytes({1, 0, 0, 0})},
                   1,
                   {0x040506, 0x010203}});
  // 5-5-5: red 31 and blue 31.
  cases.push_back({"16 bit 5-5-5",
                   {2, 1, 16, 0, 0, "", Bytes({0x00, 0x7C, 0x1F, 0x00})},
                   2,
                   {0xF80000, 0x0000F8}});
  cases.push_back({"16 bit 5-6-5",
                   {2, 1, 16, 3, 0, Bytes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}),
                    Bytes({0x00, 0xF8, 0xE0, 0x07})},
                   2,
                   {0xF80000, 0x00F800}});
  cases.push_back(
      {"24 bit", {2, 1, 24, 0, 0, "", Bytes({1, 2, 3, 4, 5, 6, 0, 0})}, 4, {0x030201, 0x060504}});
  cases.push_back({"32 bit alpha dropped",
                   {2, 1, 32, 0, 0, "", Bytes({1, 2, 3, 99, 4, 5, 6, 77})},
                   4,
                   {0x030201, 0x060504}});
  // Masks red 0x000000FF, green 0x0000FF00, blue 0x00FF0000 (the reverse of the usual order).
  cases.push_back({"32 bit bitfields",
                   {2, 1, 32, 3, 0, Bytes({0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}),
                    Bytes({1, 2, 3, 0, 4, 5, 6, 0})},
                   4,
                   {0x010203, 0x040506}});
  BmpSpec core;
  core.core = true;
  core.width = 2;
  core.bits = 8;
  core.table = Bytes({30, 20, 10, 60, 50, 40}) + std::string(254 * 3, '\0');
  core.pixels = Bytes({1, 0, 0, 0});
  cases.push_back({"core header", core, 1, {0x28323C, 0x0A141E}});
  for (const Case &c : cases) {
    const Loaded l = Load(MakeBmp(c.spec));
    ASSERT_TRUE(l.ok) << c.what << ": " << l.error;
    EXPECT_EQ(Bmp(l.bitmap).format, c.format) << c.what;
    EXPECT_EQ(RgbAt(l.bitmap, 0, 0), c.rgb[0]) << c.what;
    EXPECT_EQ(RgbAt(l.bitmap, 1, 0), c.rgb[1]) << c.what;
    if (c.format == 4) {
      EXPECT_EQ(PixelAt(l.bitmap, 1, 0)[3], 0) << c.what;
    }
  }
}

// An alpha mask (BITFIELDS, a header of 56 bytes or more) lays transparent pixels on the paper that
// contrasts with what the bitmap shows: white under dark content, black under light, whatever
// colour the file stores there (often black). Alpha 0 everywhere is no alpha.
TEST(LoadBmp, AlphaMaskLaysTransparentPixelsOnPaper) {
  const struct {
    const char *what;
    int bits;
    uint32_t masks[4];  // red, green, blue, alpha
    std::string pixels;
    uint32_t rgb[2];  // pixel (0, 0) and (1, 0)
  } cases[] = {
      {"dark on transparent black",
       32,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       Bytes({0, 0, 0, 0, 20, 20, 20, 255}),
       {0xFFFFFF, 0x141414}},
      {"light on transparent black",
       32,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       Bytes({0, 0, 0, 0, 240, 240, 240, 255}),
       {0x000000, 0xF0F0F0}},
      {"half transparent dark",
       32,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       Bytes({0, 0, 0, 128, 20, 20, 20, 255}),
       {0x7F7F7F, 0x141414}},
      {"alpha 0 everywhere",
       32,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       Bytes({10, 20, 30, 0, 40, 50, 60, 0}),
       {0x1E140A, 0x3C3228}},
      {"16 bits 4-4-4-4",
       16,
       {0xF00, 0xF0, 0xF, 0xF000},
       Bytes({0, 0, 0x22, 0xF2}),
       {0xFFFFFF, 0x222222}},
  };
  for (const auto &c : cases) {
    BmpSpec spec;
    spec.width = 2;
    spec.bits = c.bits;
    spec.compression = 3;
    spec.headerSize = 56;
    spec.pixels = c.pixels + std::string((4 - c.pixels.size() % 4) % 4, '\0');
    std::string bytes = MakeBmp(spec);
    for (int i = 0; i < 4; ++i) {
      std::string mask;
      Put32(mask, c.masks[i]);
      bytes.replace(14 + 40 + 4 * i, 4, mask);
    }
    const Loaded l = Load(bytes);
    ASSERT_TRUE(l.ok) << c.what << ": " << l.error;
    EXPECT_EQ(Bmp(l.bitmap).format, kBitmapRgb32) << c.what;
    EXPECT_EQ(RgbAt(l.bitmap, 0, 0), c.rgb[0]) << c.what;
    EXPECT_EQ(RgbAt(l.bitmap, 1, 0), c.rgb[1]) << c.what;
    EXPECT_EQ(PixelAt(l.bitmap, 0, 0)[3], 0) << c.what;
  }
}

TEST(LoadBmp, RowOrderFollowsTheHeightSign) {
  BmpSpec s;
  s.width = 1;
  s.height = 2;
  s.bits = 8;
  s.table = Quad(0, 0, 0) + Quad(1, 1, 1);
  s.coloursUsed = 2;
  s.pixels = Bytes({1, 0, 0, 0, 0, 0, 0, 0});  // first file row is 1
  Loaded up = Load(MakeBmp(s));
  ASSERT_TRUE(up.ok);
  EXPECT_EQ(PixelAt(up.bitmap, 0, 1)[0], 1);  // bottom-up: first file row is the bottom one
  s.height = -2;
  Loaded down = Load(MakeBmp(s));
  ASSERT_TRUE(down.ok);
  EXPECT_EQ(PixelAt(down.bitmap, 0, 0)[0], 1);
}

TEST(LoadBmp, RefusesWhatItCannotRead) {
  struct Case {
    BmpSpec spec;
    const char *error;
  };
  const std::vector<Case> cases = {
      {{1, 1, 2, 0, 0, "", Bytes({0, 0, 0, 0})}, "2 bit/pixel not supported!"},
      {{1, 1, 4, 1, 0, "", Bytes({0, 1})}, "Unsupported format (BI_RLE4/8)!"},
      {{1, 1, 8, 6, 0, "", Bytes({0, 0, 0, 0})}, "Unknown/unsupported format (biCompression)!"},
      {{1, 1, 0, 5, 0, "", Bytes({0, 0, 0, 0})},
       "The PNG image inside the BMP file cannot be read!"},
      {{1, 1, 0, 4, 0, "", Bytes({0, 0, 0, 0})},
       "The JPEG image inside the BMP file cannot be read!"},
      {{0, 1, 24, 0, 0, "", ""}, "Not a valid BMP/DIB file!"},
      {{-4, 1, 24, 0, 0, "", ""}, "Not a valid BMP/DIB file!"},
      // Beyond the bitmaps' limits (a side, or the pixels in all): named, top-down or not.
      {{40000, 1, 24, 0, 0, "", ""}, "Read error: the BMP image is too large (40000 x 1 pixels)!"},
      {{8, 32768, 24, 0, 0, "", ""}, "Read error: the BMP image is too large (8 x 32768 pixels)!"},
      {{8, -32768, 24, 0, 0, "", ""}, "Read error: the BMP image is too large (8 x 32768 pixels)!"},
      {{30000, 30000, 32, 0, 0, "", ""},
       "Read error: the BMP image is too large (30000 x 30000 pixels)!"},
  };
  for (const Case &c : cases) {
    const Loaded l = Load(MakeBmp(c.spec));
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, c.error);
    EXPECT_TRUE(l.bitmap.IsNone());
  }
  std::string notBmp = MakeBmp(BmpSpec{});
  notBmp[0] = 'X';
  EXPECT_EQ(Load(notBmp).error, "Not a valid BMP/DIB file!");
  // Pixel data cut short: the archive's own end-of-data error, nothing allocated for the rest.
  BmpSpec big{1000, 1000, 24, 0, 0, "", "abcd"};
  const Loaded cut = Load(MakeBmp(big));
  EXPECT_FALSE(cut.ok);
  EXPECT_FALSE(cut.error.empty());
  EXPECT_TRUE(cut.bitmap.IsNone());
}

// Run-length codes that move past the image's end are damaged data, told as such rather than read
// as a picture of entry 0; codes that stop early, or an end of line after the last row, are not.
// A pixel offset past the file's end is named with both numbers.
TEST(LoadBmp, DamagedRunDataAndOffsetsAreNamed) {
  const char *damaged =
      "Read error: the BMP's run-length data is damaged (it moves past the image's end)!";
  struct Case {
    const char *name;
    int bits;
    std::string codes;
    const char *error;  // empty: the image reads
  };
  const std::vector<Case> cases = {
      {"RLE8 delta at the start", 8, Bytes({0, 2, 255, 255, 1, 1, 0, 1}), damaged},
      {"RLE8 delta past the last row", 8, Bytes({0, 2, 0, 3, 0, 1}), damaged},
      {"RLE8 absolute run past the last row", 8,
       Bytes({0, 0, 0, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1}), damaged},
      {"RLE8 encoded run past the end", 8, Bytes({3, 1, 0, 0, 40, 2, 0, 1}), damaged},
      {"RLE4 delta at the start", 4, Bytes({0, 2, 200, 9, 0, 1}), damaged},
      {"RLE4 absolute run past the last row", 4,
       Bytes({0, 0, 0, 12, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0, 1}), damaged},
      {"RLE8 codes that stop early", 8, Bytes({3, 1}), ""},
      {"RLE8 end of line after the last row", 8, Bytes({3, 1, 0, 0, 3, 2, 0, 0, 0, 0, 0, 1}), ""},
      {"RLE8 delta to the last row", 8, Bytes({0, 2, 1, 1, 2, 2, 0, 1}), ""},
      {"RLE4 whole rows", 4, Bytes({3, 0x12, 0, 0, 3, 0x21, 0, 1}), ""},
  };
  for (const Case &c : cases) {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.bits = c.bits;
    spec.compression = c.bits == 8 ? 1 : 2;
    spec.coloursUsed = 3;
    spec.table = Quad(0, 0, 0) + Quad(1, 1, 1) + Quad(2, 2, 2);
    spec.pixels = c.codes;
    const Loaded l = Load(MakeBmp(spec));
    EXPECT_EQ(l.error, c.error) << c.name;
    EXPECT_EQ(l.ok, *c.error == 0) << c.name;
    EXPECT_EQ(l.bitmap.IsNone(), *c.error != 0) << c.name;
  }
  BmpSpec plain{2, 2, 24, 0, 0, "", std::string(16, '\x40')};
  std::string offset = MakeBmp(plain);
  offset[10] = static_cast<char>(0x88);
  offset[11] = 0x13;  // 5000
  const Loaded far = Load(offset);
  EXPECT_FALSE(far.ok);
  EXPECT_EQ(far.error,
            "Read error: the BMP's pixel data would start at byte 5000, past the end of the file "
            "(70 bytes)!");
}

TEST(LoadBmp, IndicesPastTheColourTableReadAsItsLastEntry) {
  BmpSpec s;
  s.width = 2;
  s.coloursUsed = 2;
  s.table = Quad(1, 1, 1) + Quad(200, 100, 50);
  s.pixels = Bytes({0, 255, 0, 0});
  const Loaded l = Load(MakeBmp(s));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(RgbAt(l.bitmap, 1, 0), 0xC86432u);
  const LHMemPtr rgb = Bmp(l.bitmap).ToRgb32();
  EXPECT_EQ(RgbAt(rgb, 1, 0), 0xC86432u);
}

TEST(Rle8, EncodesTheDocumentedRows) {
  uint8_t out[700];
  const uint8_t a[] = {5, 5, 7};
  int n = EncodeRle8(a, 3, out, false);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{2, 5, 1, 7, 0, 0}));
  const uint8_t b[] = {1, 2, 2, 3};
  n = EncodeRle8(b, 4, out, true);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0, 4, 1, 2, 2, 3, 0, 1}));
  const std::vector<uint8_t> c(300, 9);
  n = EncodeRle8(c.data(), 300, out, false);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{254, 9, 46, 9, 0, 0}));
}

TEST(Rle8, DeltaMovesAndEndOfBitmapStops) {
  std::vector<uint8_t> out(4 * 3, 0xEE);
  const uint8_t codes[] = {1, 7, 0, 2, 3, 1, 1, 8, 0, 1, 1, 9};
  EXPECT_TRUE(DecodeRle8(codes, sizeof codes, out.data(), 4, 3));
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[4 + 4], 8);  // row 1, column 1 + 3
  EXPECT_EQ(out[9], 0xEE);   // nothing after the end of the bitmap
  // A run longer than the buffer stops without writing and says the data is damaged; an absolute
  // run past the input is where the data ends.
  const uint8_t longRun[] = {200, 1, 0, 9, 1};
  std::vector<uint8_t> small(8, 0);
  EXPECT_FALSE(DecodeRle8(longRun, sizeof longRun, small.data(), 4, 2));
  EXPECT_EQ(small, std::vector<uint8_t>(8, 0));
  const uint8_t cut[] = {2, 1, 0, 4, 1};
  EXPECT_TRUE(DecodeRle8(cut, sizeof cut, small.data(), 4, 2));
  EXPECT_EQ(small[1], 1);
  EXPECT_EQ(small[2], 0);
}

TEST(Rle4, NibblesHighFirst) {
  std::vector<uint8_t> out(8, 0xEE);
  const uint8_t codes[] = {3, 0x12, 0, 3, 0x45, 0x60, 0, 1};
  EXPECT_TRUE(DecodeRle4(codes, sizeof codes, out.data(), 8, 1));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 1, 4, 5, 6, 0xEE, 0xEE}));
}

// The 8-bit image 3 x 2 stored plain and as RLE8 (bottom-up).
TEST(LoadBmp, Rle8ReadsLikeThePlainImage) {
  BmpSpec plain;
  plain.width = 3;
  plain.height = 2;
  plain.coloursUsed = 3;
  plain.table = Quad(0, 0, 0) + Quad(1, 1, 1) + Quad(2, 2, 2);
  plain.pixels = Bytes({1, 1, 2, 0, 2, 0, 1, 0});
  BmpSpec rle = plain;
  rle.compression = 1;
  rle.pixels = Bytes({2, 1, 1, 2, 0, 0, 1, 2, 1, 0, 1, 1, 0, 1});
  const Loaded a = Load(MakeBmp(plain));
  const Loaded b = Load(MakeBmp(rle));
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(a.bitmap, x, y), PixelAt(b.bitmap, x, y));
  // Without an image size in the header the codes run to the end of the data.
  std::string noSize = MakeBmp(rle);
  for (int i = 34; i < 38; ++i) noSize[static_cast<size_t>(i)] = 0;
  const Loaded c = Load(noSize);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(PixelAt(c.bitmap, 2, 0), PixelAt(a.bitmap, 2, 0));
  EXPECT_EQ(PixelAt(c.bitmap, 0, 1), PixelAt(a.bitmap, 0, 1));
}

std::string Written(const LHMemPtr &bitmap) {
  LArchiveXString archive(4096);
  EXPECT_TRUE(Bmp(bitmap).WriteBmp(archive));
  archive.FlushWriteBuffer();
  const XAString c = archive.GetContents();
  return std::string(c.Text(), static_cast<size_t>(c.Length()));
}

uint32_t At32(const std::string &s, size_t i) {
  return static_cast<uint8_t>(s[i]) | (static_cast<uint8_t>(s[i + 1]) << 8) |
         (static_cast<uint8_t>(s[i + 2]) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[i + 3])) << 24);
}

TEST(WriteBmp, EightBitRoundTripThroughRle8) {
  const LRgbColor palette[3] = {{0, 10, 20, 30}, {0, 40, 50, 60}, {0, 70, 80, 90}};
  std::vector<uint16_t> words(4 * 3, 0);
  auto *p = reinterpret_cast<uint8_t *>(words.data());
  const uint8_t pixels[3][5] = {{0, 0, 0, 0, 1}, {2, 1, 2, 1, 2}, {1, 1, 1, 1, 1}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) p[y * 8 + x] = pixels[y][x];
  const LHMemPtr bitmap = LHBitmap::Create("x", 5, 3, 4, kBitmapIndexed8, 3, palette, words.data());
  const std::string file = Written(bitmap);
  EXPECT_EQ(At32(file, 30), 1u);  // BI_RLE8
  EXPECT_EQ(At32(file, 2), file.size());
  EXPECT_EQ(At32(file, 10), 1078u);
  const Loaded back = Load(file);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(Bmp(back.bitmap).paletteCount, 256);
  EXPECT_EQ(vztest::PaletteOf(back.bitmap)[2].red, 70);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(back.bitmap, x, y)[0], pixels[y][x]);
}

TEST(WriteBmp, ThirtyTwoBitWithoutAlphaBecomes24BitRows) {
  std::vector<uint16_t> words = {0x0201, 0x0003, 0x0504, 0x0006, 0x0807, 0x0009};
  const LHMemPtr bitmap = LHBitmap::Create("x", 3, 1, 6, kBitmapRgb32, 0, nullptr, words.data());
  const std::string file = Written(bitmap);
  EXPECT_EQ(At32(file, 28) & 0xFFFF, 24u);
  ASSERT_EQ(file.size(), 54u + 12u);
  EXPECT_EQ(file.substr(54), Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
  // With alpha: 32 bits, read back with the fourth byte cleared.
  std::vector<uint16_t> alpha = {0x0201, 0x7F03};
  const LHMemPtr withAlpha =
      LHBitmap::Create("x", 1, 1, 2, kBitmapRgb32 | kBitmapAlpha, 0, nullptr, alpha.data());
  const Loaded back = Load(Written(withAlpha));
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(PixelAt(back.bitmap, 0, 0), (std::vector<uint8_t>{1, 2, 3, 0}));
}

// Sizes past a bitmap file's bounds are refused with the size and the bound named: the input's
// size, which a second try meets again, not the machine's lack of memory.
TEST(BitmapBounds, SizesPastTheFileBoundsAreNamed) {
  std::vector<uint16_t> words = {0, 0};
  const LHMemPtr bitmap = LHBitmap::Create("x", 1, 1, 2, kBitmapRgb32, 0, nullptr, words.data());
  LHBitmap *b = bitmap.As<LHBitmap>();
  ASSERT_NE(b, nullptr);
  // 24-bit rows of 32,768 pixels, 16,384 of them: 1,536 MiB of pixels; the check comes before
  // the pixels are read.
  b->width = 32768;
  b->height = 16384;
  LArchiveXString written(4096);
  EXPECT_FALSE(b->WriteBmp(written));
  b->width = b->height = 1;
  EXPECT_STREQ(written.GetErrorText().Text(),
               "Out of memory: the bitmap's pixels would take 1,536 MiB, and a bitmap file holds "
               "less than 1 GiB of pixels!");
  // A format the writer has no rows for is named as such.
  b->format = kBitmapAlpha;
  LArchiveXString unsupported(4096);
  EXPECT_FALSE(b->WriteBmp(unsupported));
  b->format = kBitmapRgb32;
  EXPECT_STREQ(unsupported.GetErrorText().Text(), "Unsupported bitmap format!");
  // A clipboard bitmap whose file header gives 2 GiB and 18 bytes, from a stream that does not
  // know its size.
  std::string header = "BM";
  Put32(header, 0x80000012u);
  Put32(header, 0);
  Put32(header, 54);
  vztest::StreamArchive stream(header + std::string(64, '\0'));
  XAString dib;
  EXPECT_FALSE(ReadBmpToGlobal(stream, dib));
  EXPECT_STREQ(stream.GetErrorText().Text(),
               "Out of memory: the bitmap holds 2,049 MiB, and a clipboard bitmap must be smaller "
               "than 2 GiB!");
}

TEST(SaveBmpFile, WritesAFileLoadBmpFileReads) {
  vztest::TempDir dir;
  std::vector<uint16_t> words = {0x7C00, 0x001F};
  const LHMemPtr bitmap = LHBitmap::Create("x", 2, 1, 2, kBitmapRgb16, 0, nullptr, words.data());
  const std::string path = dir.File("pic.bmp");
  EXPECT_FALSE(Bmp(bitmap).SaveBmpFile(path.c_str()).IsError());
  LHMemPtr back;
  const CError e = LoadBmpFile(back, path.c_str());
  ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
  EXPECT_EQ(RgbAt(back, 0, 0), 0xF80000u);  // 16-bit is stored as 24-bit
  EXPECT_STREQ(Bmp(back).GetName().Text(), "pic");
  EXPECT_TRUE(LoadBmpFile(back, dir.File("missing.bmp").c_str()).IsError());
  EXPECT_TRUE(back.IsNone());
}

TEST(SaveDIB, KeepsBitfieldMasksAndChecksTheBlock) {
  std::string dib;
  Put32(dib, 40);
  Put32(dib, 1);
  Put32(dib, 1);
  Put16(dib, 1);
  Put16(dib, 32);
  Put32(dib, 3);
  for (int i = 0; i < 5; ++i) Put32(dib, 0);
  Put32(dib, 0xFF0000);
  Put32(dib, 0xFF00);
  Put32(dib, 0xFF);
  dib += Bytes({1, 2, 3, 0});
  LArchiveXString archive(1024);
  ASSERT_TRUE(WriteHdib(archive, vztest::XStr(dib)));
  archive.FlushWriteBuffer();
  const XAString c = archive.GetContents();
  const std::string file(c.Text(), static_cast<size_t>(c.Length()));
  EXPECT_EQ(At32(file, 10), 66u);
  LHMemPtr back;
  EXPECT_FALSE(DibFromHdib(vztest::XStr(dib), back, "d").IsError());
  EXPECT_EQ(RgbAt(back, 0, 0), 0x030201u);
  // A block too short for its pixels is refused instead of read past.
  LArchiveXString shortArchive(1024);
  EXPECT_FALSE(
      SaveDIB(shortArchive, reinterpret_cast<const uint8_t *>(dib.data()), 52, nullptr, nullptr));
  EXPECT_EQ(std::string(shortArchive.GetErrorText().Text()), "SaveDIB, Unsupported format!");
  EXPECT_EQ(std::string(DibFromHdib(XAString(), back, "d").GetErrorText().Text()), "HDIB is NULL!");
}

// Real files nobody here wrote: the good ones read and match the suite's reference pictures where
// the reference holds; the questionable and bad ones read or fail cleanly.
TEST(LoadBmpCorpus, SuiteFilesReadOrFailCleanly) {
  int read = 0;
  for (const char *folder : {"g", "q", "b"}) {
    const std::string dir = vztest::CorpusPath(std::string("bmp/bmpsuite/") + folder);
    const std::vector<std::string> files = vztest::FilesIn(dir, ".bmp");
    ASSERT_FALSE(files.empty()) << dir;
    for (const std::string &f : files) {
      LHMemPtr bitmap;
      const CError e = LoadBmpFile(bitmap, (dir + "/" + f).c_str());
      if (std::string(folder) == "g") {
        EXPECT_FALSE(e.IsError()) << f << ": " << e.GetErrorText().Text();
      }
      EXPECT_EQ(e.IsError(), bitmap.IsNone()) << f;
      if (!bitmap.IsNone()) {
        ++read;
        // Every pixel can be looked at.
        const LHMemPtr rgb = Bmp(bitmap).ToRgb32();
        ASSERT_FALSE(rgb.IsNone()) << f;
      }
    }
  }
  EXPECT_GT(read, 40);
}

// A BMP whose pixel data is a whole PNG or JPEG image (compression 5 or 4) reads through that
// format's reader: the PNG one shows the reference exactly, the JPEG one within its loss.
TEST(LoadBmpCorpus, EmbeddedPngAndJpegImagesRead) {
  const std::string suite = vztest::CorpusPath("bmp/bmpsuite/");
  LHMemPtr expected;
  ASSERT_FALSE(
      LPngReader(true).ReadFile(expected, (suite + "reference-png/rgb24.png").c_str()).IsError());
  const struct {
    const char *file;
    double meanDifference;  // at most, per channel
  } cases[] = {{"q/rgb24png.bmp", 0.0}, {"q/rgb24jpeg.bmp", 4.0}};
  for (const auto &c : cases) {
    LHMemPtr bitmap;
    const CError e = LoadBmpFile(bitmap, (suite + c.file).c_str());
    ASSERT_FALSE(e.IsError()) << c.file << ": " << e.GetErrorText().Text();
    ASSERT_EQ(Bmp(bitmap).width, Bmp(expected).width) << c.file;
    ASSERT_EQ(Bmp(bitmap).height, Bmp(expected).height) << c.file;
    double difference = 0;
    for (int y = 0; y < Bmp(bitmap).height; ++y) {
      for (int x = 0; x < Bmp(bitmap).width; ++x) {
        const std::vector<uint8_t> want = PixelAt(expected, x, y);
        const uint32_t got = RgbAt(bitmap, x, y);
        for (int k = 0; k < 3; ++k) difference += std::abs(int((got >> (8 * k)) & 0xFF) - want[k]);
      }
    }
    difference /= 3.0 * Bmp(bitmap).width * Bmp(bitmap).height;
    EXPECT_LE(difference, c.meanDifference) << c.file;
  }
}

// Every suite file that reads shows its reference picture (the mapping's first one); 15-bit
// results are compared on 5 bits. A file with an alpha mask shows its reference laid on the paper
// that contrasts with it (transparency.h), as the same pixels in a PNG read for tracing.
TEST(LoadBmpCorpus, FilesThatReadMatchTheirReferencePictures) {
  const std::string suite = vztest::CorpusPath("bmp/bmpsuite/");
  const std::string mapping = vztest::FileBytes(suite + "MAPPING.tsv");
  ASSERT_FALSE(mapping.empty());
  int compared = 0;
  size_t at = mapping.find('\n') + 1;
  while (at < mapping.size()) {
    const size_t end = mapping.find('\n', at);
    const std::string line = mapping.substr(at, end - at);
    at = end == std::string::npos ? mapping.size() : end + 1;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    const std::string file = line.substr(0, tab1);
    std::string reference = line.substr(tab2 + 1);
    reference = reference.substr(0, reference.find(' '));
    if (reference.size() < 5 || reference.compare(reference.size() - 4, 4, ".png") != 0) continue;
    LHMemPtr bitmap;
    if (LoadBmpFile(bitmap, (suite + file).c_str()).IsError()) {
      EXPECT_NE(file[0], 'g') << file;
      continue;
    }
    LHMemPtr expected;
    ASSERT_FALSE(LPngReader(true)
                     .ReadFile(expected, (suite + "reference-png/" + reference).c_str())
                     .IsError())
        << reference;
    // The non-square picture's references are stretched to its resolution; the reference of the
    // file with a non-sRGB colour profile is colour-managed (the reader keeps the stored values).
    if (file.find("nonsquare") != std::string::npos || file == "q/rgb24prof2.bmp") continue;
    ASSERT_EQ(Bmp(bitmap).width, Bmp(expected).width) << file;
    ASSERT_EQ(Bmp(bitmap).height, Bmp(expected).height) << file;
    const bool rgb16 = Bmp(bitmap).format == kBitmapRgb16;
    // The files whose alpha the reader takes: an alpha mask in a header of 56 bytes or more.
    const bool alphaMask = file.find("rgba") != std::string::npos;
    const bool referenceAlpha = (Bmp(expected).format & kBitmapAlpha) != 0;
    ContentTone tone;
    for (int y = 0; referenceAlpha && y < Bmp(expected).height; ++y)
      for (int x = 0; x < Bmp(expected).width; ++x) {
        const std::vector<uint8_t> e = PixelAt(expected, x, y);
        tone.Add(e[0], e[1], e[2], e[3]);
      }
    const int paper = tone.Light() ? 0 : 255;
    int wrong = 0;
    for (int y = 0; y < Bmp(bitmap).height; ++y) {
      for (int x = 0; x < Bmp(bitmap).width; ++x) {
        const std::vector<uint8_t> e = PixelAt(expected, x, y);
        if (referenceAlpha && !alphaMask && e[3] == 0) continue;
        const uint32_t got = RgbAt(bitmap, x, y);
        for (int c = 0; c < 3; ++c) {
          const int g = (got >> (8 * c)) & 0xFF;
          const int a = referenceAlpha && alphaMask ? e[3] : 255;
          const int want = (e[c] * a + paper * (255 - a) + 127) / 255;
          // Alpha of fewer than 8 bits rounds once more.
          if (rgb16 ? std::abs((g >> 3) - (want >> 3)) > 1 : std::abs(g - want) > 1 + (a < 255))
            ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << file;
    ++compared;
  }
  EXPECT_GT(compared, 40);
}

}  // namespace file_bmpcodec_test
}  // namespace
