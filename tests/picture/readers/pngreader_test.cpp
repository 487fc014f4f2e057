#include "picture/readers/pngreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "system/larchivexstring.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_pngreader_test {

using vztest::Bmp;
using vztest::PixelAt;

std::vector<int> JsonNumbers(const std::string &text) {
  std::vector<int> v;
  int n = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = (n < 0 ? 0 : n * 10) + (c - '0');
    } else if (n >= 0) {
      v.push_back(n);
      n = -1;
    }
  }
  if (n >= 0) v.push_back(n);
  return v;
}

uint32_t Be32(const std::string &s, size_t i) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << 24) |
         (static_cast<uint8_t>(s[i + 1]) << 16) | (static_cast<uint8_t>(s[i + 2]) << 8) |
         static_cast<uint8_t>(s[i + 3]);
}

uint32_t Crc32(const std::string &bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The gAMA value of a PNG file (0 without one).
double FileGamma(const std::string &png) {
  for (size_t i = 8; i + 12 <= png.size();) {
    const uint32_t length = Be32(png, i);
    if (png.compare(i + 4, 4, "gAMA") == 0 && length == 4) return Be32(png, i + 8) / 100000.0;
    if (png.compare(i + 4, 4, "IDAT") == 0) break;
    i += 12 + length;
  }
  return 0.0;
}

CError ReadBytes(const std::string &bytes, LHMemPtr &bitmap, bool keepAlpha,
                 bool contrastingPaper = false) {
  LArchiveXString archive(bytes.data(), static_cast<int32_t>(bytes.size()), true);
  LPngReader reader(keepAlpha, contrastingPaper);
  return reader.ReadArchive(bitmap, archive);
}

// Every image of the suite against its reference pixels (keep-alpha set, so nothing is composed),
// after the reader's correction from the file's gamma to the screen gamma 2.2.
TEST(LPngReaderCorpus, SuiteMatchesTheReferencePixels) {
  const std::string dir = vztest::CorpusPath("png/pngsuite");
  const std::vector<std::string> files = vztest::FilesIn(dir, ".png");
  ASSERT_GT(files.size(), 40u);
  for (const std::string &f : files) {
    const std::string stem = f.substr(0, f.size() - 4);
    std::string json =
        vztest::FileBytes(vztest::CorpusPath("png/pngsuite-reference-json/" + stem + "_to8.json"));
    bool sixteen = !json.empty();
    if (!sixteen)
      json = vztest::FileBytes(vztest::CorpusPath("png/pngsuite-reference-json/" + stem + ".json"));
    ASSERT_FALSE(json.empty()) << f;
    std::vector<int> ref = JsonNumbers(json);
    // Sixteen-bit samples without an 8-bit dump: narrowed here.
    if (!sixteen && *std::max_element(ref.begin(), ref.end()) > 255) {
      for (int &v : ref) v = (v + 128) / 257;
      sixteen = true;
    }
    const std::string bytes = vztest::FileBytes(dir + "/" + f);
    LHMemPtr bitmap;
    LPngReader reader(true);
    const CError e = reader.ReadFile(bitmap, (dir + "/" + f).c_str());
    ASSERT_FALSE(e.IsError()) << f << ": " << e.GetErrorText().Text();
    const LHBitmap &b = Bmp(bitmap);
    ASSERT_EQ(ref.size(), static_cast<size_t>(b.width) * b.height * 4) << f;
    const double g = FileGamma(bytes);
    const bool hasAlpha = (b.format & kBitmapAlpha) != 0;
    int worst = 0;
    for (int y = 0; y < b.height; ++y) {
      for (int x = 0; x < b.width; ++x) {
        const std::vector<uint8_t> p = PixelAt(bitmap, x, y);
        const int *r = &ref[(static_cast<size_t>(y) * b.width + x) * 4];
        for (int c = 0; c < 3; ++c) {
          double expected = r[c];
          if (g > 0) expected = 255.0 * std::pow(r[c] / 255.0, 1.0 / (g * 2.2));
          worst = std::max(worst, static_cast<int>(std::lround(std::fabs(p[2 - c] - expected))));
        }
        if (hasAlpha) {
          worst = std::max(worst, std::abs(p[3] - r[3]));
        } else {
          EXPECT_EQ(r[3], 255) << f;
          EXPECT_EQ(p[3], 0) << f;
        }
      }
    }
    // 16-bit samples and gamma tables round on the way.
    EXPECT_LE(worst, (sixteen || g > 0) ? 2 : 0) << f;
  }
}

TEST(LPngReaderCorpus, DamagedFilesFailCleanly) {
  const std::string dir = vztest::CorpusPath("png/pngsuite-corrupt");
  const std::vector<std::string> files = vztest::FilesIn(dir, ".png");
  ASSERT_FALSE(files.empty());
  for (const std::string &f : files) {
    LHMemPtr bitmap;
    LPngReader reader;
    const CError e = reader.ReadFile(bitmap, (dir + "/" + f).c_str());
    EXPECT_TRUE(e.IsError()) << f;
  }
  // Without its end chunk: the image arrives, the failure is reported all the same.
  LHMemPtr bitmap;
  LPngReader reader;
  const CError e = reader.ReadFile(
      bitmap, vztest::CorpusPath("png/mathiasbynens-small/png-truncated.png").c_str());
  EXPECT_EQ(vztest::Str(e.GetErrorText()), "Read error: the PNG data ends early!");
}

// The bytes without the gAMA chunk (the other chunks' checksums stay valid).
std::string WithoutGamma(const std::string &png) {
  for (size_t i = 8; i + 12 <= png.size();) {
    const uint32_t length = Be32(png, i);
    if (png.compare(i + 4, 4, "gAMA") == 0) return png.substr(0, i) + png.substr(i + 12 + length);
    i += 12 + length;
  }
  return png;
}

TEST(LPngReader, AlphaIsComposedOverTheDefaultBackground) {
  const std::string dir = vztest::CorpusPath("png/pngsuite/");
  const std::string rgba = WithoutGamma(vztest::FileBytes(dir + "basn6a08.png"));
  ASSERT_EQ(FileGamma(rgba), 0.0);
  LHMemPtr composed;
  LHMemPtr kept;
  ASSERT_FALSE(ReadBytes(rgba, composed, false).IsError());
  ASSERT_FALSE(ReadBytes(rgba, kept, true).IsError());
  EXPECT_EQ(Bmp(composed).format, kBitmapRgb32);
  EXPECT_EQ(Bmp(kept).format, kBitmapRgb32 | kBitmapAlpha);
  bool sawTransparent = false;
  for (int y = 0; y < Bmp(kept).height; ++y) {
    for (int x = 0; x < Bmp(kept).width; ++x) {
      const std::vector<uint8_t> k = PixelAt(kept, x, y);
      const std::vector<uint8_t> c = PixelAt(composed, x, y);
      EXPECT_EQ(c[3], 0);
      if (k[3] == 0) {
        sawTransparent = true;
        EXPECT_EQ(c, (std::vector<uint8_t>{254, 255, 255, 0}));
      }
    }
  }
  EXPECT_TRUE(sawTransparent);
  // A palette image with a transparency chunk keeps its alpha when asked to.
  LHMemPtr palette;
  ASSERT_FALSE(LPngReader(true).ReadFile(palette, (dir + "tbbn3p08.png").c_str()).IsError());
  EXPECT_EQ(Bmp(palette).format, kBitmapRgb32 | kBitmapAlpha);
}

// For tracing, transparent pixels lie on the paper that shows what the image shows: black under
// content too light for white (the gif-test-suite frames: a salmon square, a light green circle),
// white under darker content even where the file's background colour (bKGD) is the content's own
// colour. Opaque pixels keep their colour. Where the picture's border is transparent the bitmap
// names the paper's grey and the count of transparent pixels (for the tracer's polarity); a read
// for display names none.
TEST(LPngReaderCorpus, TransparentPixelsLieOnPaperThatShowsTheContent) {
  const std::string dir = vztest::CorpusPath("gif/gif-test-suite/frames/");
  const std::vector<uint8_t> black{0, 0, 0, 0}, white{254, 255, 255, 0};
  const struct {
    const char *file;
    std::vector<uint8_t> paper;
  } cases[] = {
      {"animated_transparent_loop_frames_out_of_bounds-1.png", black},
      {"animated_transparent_loop_frames_out_of_bounds-2.png", black},
      {"animated_transparent_loop_frames_out_of_bounds-3.png", black},
      {"animated_transparent_firstframerestoreprev_loop-1.png", black},
      {"animated_transparent_firstframerestoreprev_loop-2.png", black},
      {"animated_transparent_firstframerestoreprev_loop-3.png", black},
      {"static_transparent.png", white},
  };
  for (const auto &c : cases) {
    const std::string bytes = vztest::FileBytes(dir + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    LHMemPtr composed, kept;
    ASSERT_FALSE(ReadBytes(bytes, composed, false, true).IsError()) << c.file;
    LHMemPtr plain;
    ASSERT_FALSE(ReadBytes(bytes, plain, false).IsError()) << c.file;
    ASSERT_FALSE(ReadBytes(bytes, kept, true).IsError()) << c.file;
    EXPECT_EQ(Bmp(composed).format, kBitmapRgb32) << c.file;
    int transparent = 0, wrong = 0, plainOnPaper = 0;
    bool borderTransparent = false;
    const int w = Bmp(kept).width, h = Bmp(kept).height;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::vector<uint8_t> want = PixelAt(kept, x, y);
        if (want[3] == 0) {
          ++transparent;
          want = c.paper;
          borderTransparent = borderTransparent || x == 0 || y == 0 || x == w - 1 || y == h - 1;
        }
        want[3] = 0;
        wrong += PixelAt(composed, x, y) != want;
        if (PixelAt(kept, x, y)[3] == 0) plainOnPaper += PixelAt(plain, x, y) == c.paper;
      }
    }
    EXPECT_GT(transparent, 0) << c.file;
    EXPECT_EQ(wrong, 0) << c.file;
    const int paperGrey = (kGreyWeightRed * c.paper[2] + kGreyWeightGreen * c.paper[1] +
                           kGreyWeightBlue * c.paper[0]) >>
                          kGreyWeightShift;
    EXPECT_EQ(Bmp(composed).borderPaper, borderTransparent ? paperGrey : -1) << c.file;
    EXPECT_EQ(Bmp(composed).paperPixels, borderTransparent ? transparent : 0) << c.file;
    EXPECT_EQ(Bmp(plain).borderPaper, -1) << c.file;
    EXPECT_EQ(Bmp(kept).borderPaper, -1) << c.file;
    // Read for display, the image keeps the file's background colour.
    EXPECT_EQ(plainOnPaper, 0) << c.file;
  }
}

TEST(LPngReader, ShortInputAndSizeLimits) {
  vztest::TempDir dir;
  const std::string five = std::string("\x89PNG\r", 5);
  vztest::PutFile(dir.File("five.png"), five);
  LHMemPtr bitmap;
  LPngReader reader;
  vztest::PutFile(dir.File("empty.png"), "");
  vztest::PutFile(dir.File("text.png"), "not a picture");
  // What is wrong, in words: the same from a file and from memory.
  const struct {
    const char *file;
    std::string bytes;
    const char *error;
  } cases[] = {
      {"five.png", five, "Read error: the PNG data ends early!"},
      {"empty.png", "", "Read error: the file is empty!"},
      {"text.png", "not a picture", "Read error: the data is not a PNG image!"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vztest::Str(reader.ReadFile(bitmap, dir.File(c.file).c_str()).GetErrorText()),
              c.error);
    EXPECT_EQ(vztest::Str(ReadBytes(c.bytes, bitmap, false).GetErrorText()), c.error);
  }
  EXPECT_EQ(vztest::Str(reader.ReadFile(bitmap, dir.File("none.png").c_str()).GetErrorText()),
            "Read error (PNG1)!");
  // Headers announcing too many pixels are refused with their size before anything is allocated
  // for them, whichever side is too long; a size the format itself does not allow is libpng's.
  struct Case {
    uint32_t width, height;
    const char *error;
  };
  for (const Case c : {
           Case{30000, 30000, "Read error: the PNG image is too large (30000 x 30000 pixels)!"},
           Case{40000, 40000, "Read error: the PNG image is too large (40000 x 40000 pixels)!"},
           Case{1, 1000000, "Read error: the PNG image is too large (1 x 1000000 pixels)!"},
           Case{1000000, 1, "Read error: the PNG image is too large (1000000 x 1 pixels)!"},
           Case{0x80000000u, 1, "Read error!\nPNG: PNG unsigned integer out of range"},
       }) {
    std::string png = vztest::FileBytes(vztest::CorpusPath("png/pngsuite/basn0g08.png"));
    ASSERT_GT(png.size(), 33u);
    for (int k = 0; k < 4; ++k) {
      png[16 + k] = static_cast<char>(c.width >> (24 - 8 * k));
      png[20 + k] = static_cast<char>(c.height >> (24 - 8 * k));
    }
    const uint32_t crc = Crc32(png.substr(12, 17));
    for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
    EXPECT_EQ(vztest::Str(ReadBytes(png, bitmap, false).GetErrorText()), c.error)
        << c.width << " x " << c.height;
    EXPECT_TRUE(bitmap.IsNone());
  }
  // Damaged image data: the archive's record takes the failure over.
  std::string damaged = vztest::FileBytes(vztest::CorpusPath("png/pngsuite/basn2c08.png"));
  damaged.resize(damaged.size() / 2);
  LArchiveXString archive(damaged.data(), static_cast<int32_t>(damaged.size()), true);
  EXPECT_TRUE(LPngReader().ReadArchive(bitmap, archive).IsError());
  EXPECT_TRUE(archive.IsError());
  EXPECT_TRUE(bitmap.IsNone());
}

}  // namespace file_pngreader_test
}  // namespace
