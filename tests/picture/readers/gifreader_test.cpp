#include "picture/readers/gifreader.h"

#include <gtest/gtest.h>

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

using vztest::Bmp;
using vztest::PixelAt;

CError ReadGif(const std::string &path, LHMemPtr &bitmap, int max = 2046) {
  return LIPictureReader().ReadFile(bitmap, path.c_str(), -1, -1, max, max);
}

// Frame 0 of each file against the suite's composited canvas: transparent pixels show white.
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
    int wrong = 0;
    for (int y = 0; y < Bmp(bitmap).height; ++y) {
      for (int x = 0; x < Bmp(bitmap).width; ++x) {
        std::vector<uint8_t> r = PixelAt(reference, x, y);
        if ((Bmp(reference).format & kBitmapAlpha) && r[3] == 0) r = {255, 255, 255, 0};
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
  // Fitting while decoding picks the pixels that scaling the whole canvas picks.
  LHMemPtr whole;
  ASSERT_FALSE(
      ReadGif(vztest::CorpusPath("gif/libtiff-gif87a/palette-1c-8b.gif"), whole).IsError());
  const LHMemPtr scaled = Bmp(whole).Scaled(78, 75);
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
  for (const std::string &path :
       {vztest::CorpusPath("gif/mathiasbynens-small/gif.gif"), dir.File("empty.gif"),
        dir.File("cut.gif"), dir.File("none.gif")}) {
    EXPECT_EQ(vztest::Str(ReadGif(path, bitmap).GetErrorText()), "Read error (ipic)!") << path;
    EXPECT_TRUE(bitmap.IsNone());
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
}

}  // namespace
