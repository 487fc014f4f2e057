#include "picture/readers/gifreader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture/gdi/surfacesize.h"
#include "picture/import/wmftoemf.h"
#include "picture/readers/pngreader.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/support/largest_allocation.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_gifreader_test {

using vztest::Bmp;
using vztest::PixelAt;

CError ReadGif(const std::string &path, LHMemPtr &bitmap, int max = 2046) {
  return LIPictureReader().ReadFile(bitmap, path.c_str(), -1, -1, max, max);
}

// Frame 0 of each file against the suite's composited canvas. What the image does not show lies on
// paper: the transparent files' pixels on white (their circle is dark enough for it); the opaque
// files are their pixels, a light circle on a page of the screen's background colour.
TEST(LIPictureReaderCorpus, FirstFrameMatchesTheReferenceCanvas) {
  const std::string dir = vztest::CorpusPath("gif/gif-test-suite/");
  const std::vector<std::string> files = vztest::FilesIn(dir, ".gif");
  ASSERT_EQ(files.size(), 13u);
  for (const std::string &f : files) {
    const std::string stem = f.substr(0, f.size() - 4);
    LHMemPtr reference;
    CError e = LPngReader(true).ReadFile(reference, (dir + "frames/" + stem + "-0.png").c_str());
    if (e.IsError())
      e = LPngReader(true).ReadFile(reference, (dir + "frames/" + stem + ".png").c_str());
    ASSERT_FALSE(e.IsError()) << f;
    LHMemPtr bitmap;
    e = ReadGif(dir + f, bitmap);
    ASSERT_FALSE(e.IsError()) << f;
    ASSERT_EQ(Bmp(bitmap).width, Bmp(reference).width) << f;
    ASSERT_EQ(Bmp(bitmap).height, Bmp(reference).height) << f;
    const bool transparent = (Bmp(reference).format & kBitmapAlpha) != 0;
    int wrong = 0;
    for (int y = 0; y < Bmp(bitmap).height; ++y) {
      for (int x = 0; x < Bmp(bitmap).width; ++x) {
        std::vector<uint8_t> r = PixelAt(reference, x, y);
        if (transparent && r[3] == 0) r = {255, 255, 255, 0};
        r[3] = 0;
        wrong += PixelAt(bitmap, x, y) != r;
      }
    }
    EXPECT_EQ(wrong, 0) << f;
  }
}

TEST(LIPictureReaderCorpus, SizesSurviveAndBadFilesFail) {
  LHMemPtr bitmap;
  // 157 x 151 stays 157 x 151; a 1 x 1 picture stays 1 x 1.
  ASSERT_FALSE(
      ReadGif(vztest::CorpusPath("gif/libtiff-gif87a/palette-1c-8b.gif"), bitmap).IsError());
  EXPECT_EQ(Bmp(bitmap).width, 157);
  EXPECT_EQ(Bmp(bitmap).height, 151);
  ASSERT_FALSE(
      ReadGif(vztest::CorpusPath("gif/mathiasbynens-small/gif-transparent.gif"), bitmap).IsError());
  EXPECT_EQ(Bmp(bitmap).width, 1);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), (std::vector<uint8_t>{255, 255, 255, 0}));
  // Halved to fit: 157 x 151 into 100 x 100 gives 78 x 75.
  ASSERT_FALSE(
      ReadGif(vztest::CorpusPath("gif/libtiff-gif87a/palette-1c-8b.gif"), bitmap, 100).IsError());
  EXPECT_EQ(Bmp(bitmap).width, 78);
  EXPECT_EQ(Bmp(bitmap).height, 75);
  // A small screen is drawn whole and shrunk reading every pixel: the pixels that shrinking the
  // whole canvas keeps.
  LHMemPtr whole;
  ASSERT_FALSE(
      ReadGif(vztest::CorpusPath("gif/libtiff-gif87a/palette-1c-8b.gif"), whole).IsError());
  const LHMemPtr scaled = Bmp(whole).ShrunkKeepingInk(78, 75);
  int differ = 0;
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 78; ++x) differ += PixelAt(bitmap, x, y) != PixelAt(scaled, x, y);
  EXPECT_EQ(differ, 0);
  // A screen without any image, an empty file and a truncated one.
  vztest::TempDir dir;
  vztest::PutFile(dir.File("empty.gif"), "");
  std::string cut = vztest::FileBytes(vztest::CorpusPath("gif/libtiff-gif87a/palette-1c-8b.gif"));
  cut.resize(cut.size() / 2);
  vztest::PutFile(dir.File("cut.gif"), cut);
  EXPECT_EQ(vztest::Str(ReadGif(dir.File("cut.gif"), bitmap).GetErrorText()),
            "Read error: the GIF data ends early!");
  EXPECT_TRUE(bitmap.IsNone());
  for (const std::string &path : {vztest::CorpusPath("gif/mathiasbynens-small/gif.gif"),
                                  dir.File("empty.gif"), dir.File("none.gif")}) {
    EXPECT_EQ(vztest::Str(ReadGif(path, bitmap).GetErrorText()), "Read error (ipic)!") << path;
    EXPECT_TRUE(bitmap.IsNone());
  }
}

// An 8 x 8 GIF of a black square on white, two colours, as a writer lays it out; `table` false
// leaves the colour table out (the screen's flags say so), `codeSize` is the LZW code size byte,
// `data` the image's sub-blocks after it (with their terminator) and `tail` what follows them.
std::string SquareGif(bool table = true, int codeSize = 2,
                      const std::string &data = std::string("\x0c\x8c\x8f\x79\xc0\x80\xed\x56"
                                                            "\x7b\x53\x59\x54\x00\x00",
                                                            14),
                      const std::string &tail = ";") {
  std::string gif("GIF89a\x08\x00\x08\x00", 10);
  gif += table ? '\xf0' : '\x70';
  gif += std::string("\x00\x00", 2);
  if (table) gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
  gif += std::string("\x2c\x00\x00\x00\x00\x08\x00\x08\x00\x00", 10);
  gif += static_cast<char>(codeSize);
  return gif + data + tail;
}

// What is wrong with a file is said in words.
TEST(LIPictureReader, DamagedFilesAreNamedInWords) {
  // The sub-blocks of the image data, running on without a terminator to the end of the file.
  std::string endless = SquareGif().substr(0, SquareGif().size() - 3);
  for (int i = 0; i < 40; ++i) endless += std::string("\x04\xff\xff\xff\xff", 5);
  // LZW codes that name entries the table does not hold yet.
  const std::string badCodes("\x04\xff\xff\xff\xff\x00", 6);
  // The image descriptor's width and height (bytes 24..27) replaced.
  const auto sized = [](unsigned w, unsigned h) {
    std::string gif = SquareGif();
    gif[24] = static_cast<char>(w & 0xFF);
    gif[25] = static_cast<char>(w >> 8);
    gif[26] = static_cast<char>(h & 0xFF);
    gif[27] = static_cast<char>(h >> 8);
    return gif;
  };
  const struct {
    const char *name;
    std::string bytes;
    const char *text;
  } cases[] = {
      {"the square", SquareGif(), ""},
      {"no colour table", SquareGif(false),
       "Read error: the GIF image has no colour table, so its colours are unknown!"},
      {"code size 12", SquareGif(true, 12),
       "Read error: the GIF data is damaged (LZW code size 12; at most 8)!"},
      {"code size 9", SquareGif(true, 9),
       "Read error: the GIF data is damaged (LZW code size 9; at most 8)!"},
      {"endless data", endless, "Read error: the GIF data ends early!"},
      {"cut in the image data", SquareGif().substr(0, 40), "Read error: the GIF data ends early!"},
      {"codes past the table", SquareGif(true, 2, badCodes),
       "Read error: the GIF data is damaged!"},
      // An image of more pixels than any bitmap may have, over the 8 x 8 screen: its codes could
      // stand for billions of pixels, each decoded. One within the limit is decoded.
      {"65535 x 65535 image", sized(65535, 65535),
       "Read error: the GIF image is too large (65535 x 65535 pixels; at most 268435456 in all)!"},
      {"16384 x 16384 image", sized(16384, 16384), "Read error: the GIF data ends early!"},
  };
  for (const auto &c : cases) {
    LHMemPtr bitmap;
    const CError e =
        LIPictureReader().ReadMemory(bitmap, vztest::XStr(c.bytes), -1, -1, 2046, 2046);
    EXPECT_EQ(vztest::Str(e.GetErrorText()), c.text) << c.name;
    EXPECT_EQ(bitmap.IsNone(), *c.text != 0) << c.name;
  }
}

// A few bytes that claim a huge canvas cost what the size asked costs: the logical screen is never
// allocated whole, and a screen of 0 with an offset image is refused before anything is allocated.
TEST(LIPictureReader, ClaimedCanvasesCostOnlyTheSizeAsked) {
  const std::string hugeScreen(
      "\x47\x49\x46\x38\x60\x47\x49\x46\x38\x39\x00\x3b\x39\x2c\x3b\x08"
      "\x00\xf8\xff\x01\x00\x20\x00\x00",
      24);
  std::string offsetImage("GIF89a\x00\x00\x00\x00\x80\x00\x00", 13);  // screen 0 x 0
  offsetImage += std::string("\x00\x00\x00\xff\xff\xff", 6);          // two colours
  offsetImage +=
      std::string("\x2c\x00\x3c\x38\x3c\x01\x00\x01\x00\x00", 10);  // 1 x 1 at 15360, 15416
  offsetImage += std::string("\x02\x02\x44\x01\x00\x3b", 6);
  const struct {
    const std::string &bytes;
    int max;
    bool reads;
  } cases[] = {{hugeScreen, 1985, false}, {offsetImage, 2046, false}};
  for (const auto &c : cases) {
    vztest::LargestAllocationProbe probe;
    LHMemPtr bitmap;
    const CError e = LIPictureReader().ReadMemory(
        bitmap, BytesAsString(c.bytes.data(), static_cast<int>(c.bytes.size())), -1, -1, c.max,
        c.max);
    EXPECT_EQ(e.IsError(), !c.reads);
    if (vztest::LargestAllocationProbe::Available()) {
      EXPECT_LT(probe.Largest(), size_t{32} << 20) << c.bytes.size() << " bytes";
    }
  }
}

// A GIF89a of one w x h image at (0, 0) on a screen of the same size: the colours (0xRRGGBB, at
// most 128) as the global table, the background index, a transparent index (-1: none) and the
// indices row by row. The codes are 8 bits wide throughout: a clear code before every 126.
std::string Gif(int w, int h, const std::vector<uint32_t> &colours, int background, int transparent,
                const std::vector<uint8_t> &indices) {
  std::string f("GIF89a");
  auto le16 = [&f](int v) { f += static_cast<char>(v & 0xFF), f += static_cast<char>(v >> 8); };
  le16(w), le16(h);
  f += static_cast<char>(0x86), f += static_cast<char>(background), f += '\0';  // 128 entries
  for (int i = 0; i < 128; ++i) {
    const uint32_t c = i < static_cast<int>(colours.size()) ? colours[i] : 0;
    f += static_cast<char>(c >> 16), f += static_cast<char>(c >> 8), f += static_cast<char>(c);
  }
  if (transparent >= 0) {
    f += std::string("\x21\xF9\x04\x01\x00\x00", 6);
    f += static_cast<char>(transparent), f += '\0';
  }
  f += ',', le16(0), le16(0), le16(w), le16(h), f += '\0';
  std::string codes;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % 126 == 0) codes += static_cast<char>(128);
    codes += static_cast<char>(indices[i]);
  }
  codes += static_cast<char>(129);
  f += '\x07';
  for (size_t i = 0; i < codes.size(); i += 255) {
    const std::string block = codes.substr(i, 255);
    f += static_cast<char>(block.size()), f += block;
  }
  f += '\0', f += ';';
  return f;
}

// What a GIF does not show lies on paper that shows what it does: its transparent pixels, black
// under light content, white under dark. Shown pixels keep their colour, the screen's background
// colour too: it fills only what no image covers.
TEST(LIPictureReader, PaperUnderWhatTheImageDoesNotShow) {
  constexpr uint32_t kGreen = 0x8FBC8F, kSalmon = 0xFFA07A, kNavy = 0x000080, kWhite = 0xFFFFFF;
  // A 12 x 12 picture: index 1 inside a centred 6 x 6 square, index 0 around it; `edge` puts index
  // 2 on one border pixel.
  auto picture = [](bool edge) {
    std::vector<uint8_t> v(144, 0);
    for (int y = 3; y < 9; ++y)
      for (int x = 3; x < 9; ++x) v[y * 12 + x] = 1;
    if (edge) v[5] = 2;
    return v;
  };
  const std::vector<uint8_t> none{255, 255, 255, 0}, black{0, 0, 0, 0};
  auto bgr = [](uint32_t c) {
    return std::vector<uint8_t>{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                static_cast<uint8_t>(c >> 16), 0};
  };
  const struct {
    const char *what;
    std::vector<uint32_t> colours;
    int background;
    int transparent;
    bool edge;
    std::vector<uint8_t> corner;  // the pixel at (0, 0)
  } cases[] = {
      {"light square on a page of the background colour",
       {kGreen, kSalmon, kGreen},
       0,
       -1,
       false,
       bgr(kGreen)},
      {"the page's colour not along the whole border",
       {kGreen, kSalmon, kNavy},
       0,
       -1,
       true,
       bgr(kGreen)},
      {"light square on transparent pixels", {kGreen, kSalmon, kGreen}, 0, 0, false, black},
      {"dark square on transparent pixels", {kGreen, kNavy, kGreen}, 0, 0, false, none},
      {"dark square on a white page of the background colour",
       {kWhite, kNavy, kWhite},
       0,
       -1,
       false,
       bgr(kWhite)},
      // The background colour inside a transparent border is content (as in the suite's circle).
      {"background-coloured square on transparent pixels", {kWhite, kGreen}, 1, 0, false, none},
  };
  for (const auto &c : cases) {
    const std::string bytes = Gif(12, 12, c.colours, c.background, c.transparent, picture(c.edge));
    LHMemPtr bitmap;
    ASSERT_FALSE(LIPictureReader()
                     .ReadMemory(bitmap,
                                 BytesAsString(bytes.data(), static_cast<int>(bytes.size())), -1,
                                 -1, 2046, 2046)
                     .IsError())
        << c.what;
    EXPECT_EQ(PixelAt(bitmap, 0, 0), c.corner) << c.what;
    EXPECT_EQ(PixelAt(bitmap, 6, 6), bgr(c.colours[1])) << c.what;
  }
}

// The screen a GIF's images lie on costs nothing but the size it is drawn at: a screen within
// the image limits is the canvas, the image at its offset on paper; a larger one (20000 x 20000,
// 65535 x 65535 for an image of 20 x 10) is no canvas any bitmap could be, and the image is drawn
// on its own, whatever its offset.
TEST(LIPictureReader, ScreensPastTheLimitsDrawTheImageAlone) {
  constexpr int kW = 20, kH = 10;
  std::vector<uint8_t> indices(kW * kH, 0);
  for (int y = 3; y < 7; ++y)
    for (int x = 5; x < 15; ++x) indices[y * kW + x] = 1;
  const std::string image = Gif(kW, kH, {0xFFFFFF, 0x000080}, 0, -1, indices);
  // Mostly white, the image is light content: the screen beyond it is black paper.
  const std::vector<uint8_t> white{255, 255, 255, 0}, navy{128, 0, 0, 0}, paper{0, 0, 0, 0};
  const struct {
    int sw, sh, left, top;
    int canvasW, canvasH;  // the bitmap's size
    int atX, atY;          // where the image's corner lies on it
  } cases[] = {
      {kW, kH, 0, 0, kW, kH, 0, 0},           {40, 30, 5, 7, 40, 30, 5, 7},
      {20000, 20000, 0, 0, kW, kH, 0, 0},     {65535, 65535, 300, 200, kW, kH, 0, 0},
      {30000, 30000, 29000, 0, kW, kH, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + " x " + std::to_string(c.sh));
    std::string bytes = image;
    const auto put16 = [&bytes](size_t at, int v) {
      bytes[at] = static_cast<char>(v & 0xFF);
      bytes[at + 1] = static_cast<char>(v >> 8);
    };
    put16(6, c.sw);
    put16(8, c.sh);
    const size_t descriptor = 13 + 3 * 128;  // after the header and the colour table
    ASSERT_EQ(bytes[descriptor], ',');
    put16(descriptor + 1, c.left);
    put16(descriptor + 3, c.top);
    LHMemPtr bitmap;
    const CError e = LIPictureReader().ReadMemory(
        bitmap, BytesAsString(bytes.data(), static_cast<int>(bytes.size())), -1, -1, 2046, 2046);
    ASSERT_FALSE(e.IsError()) << vztest::Str(e.GetErrorText());
    ASSERT_EQ(Bmp(bitmap).width, c.canvasW);
    ASSERT_EQ(Bmp(bitmap).height, c.canvasH);
    for (int y = 0; y < c.canvasH; ++y)
      for (int x = 0; x < c.canvasW; ++x) {
        const int ix = x - c.atX, iy = y - c.atY;
        const bool image = ix >= 0 && ix < kW && iy >= 0 && iy < kH;
        const bool square = ix >= 5 && ix < 15 && iy >= 3 && iy < 7;
        ASSERT_EQ(PixelAt(bitmap, x, y), !image ? paper : square ? navy : white) << x << ", " << y;
      }
  }
}

TEST(SurfaceSize, DoublesToTheSmallestAndHalvesToTheLargest) {
  struct Case {
    int64_t w, h, maxW, maxH, minW, minH;
    int32_t outW, outH;
  };
  for (const Case c :
       {Case{100, 50, 1000, 1000, 300, 0, 400, 200}, Case{1000, 500, 300, 300, 0, 0, 250, 125},
        Case{1, 3000, 2046, 2046, 0, 0, 1, 1500}, Case{5, 5, -1, -1, 0, 0, 1, 1},
        Case{5, 5, 100000, 100000, 1000000, 0, 40960, 40960}}) {
    const SurfaceSize s = FitSurfaceSize(c.w, c.h, c.maxW, c.maxH, c.minW, c.minH);
    EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h;
  }
  EXPECT_EQ(HimetricToPixels(2540), 96);
  EXPECT_EQ(HimetricToPixels(2539), 95);
  EXPECT_EQ(HimetricToPixels(-2539), -95);
  EXPECT_EQ(HimetricToPixels(INT64_MIN), INT64_MIN / 2540 * 96 - 4);  // no overflow
}

}  // namespace file_gifreader_test
}  // namespace
