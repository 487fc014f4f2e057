#include "picture/readers/tiffreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bitmap_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_tiffreader_test {

using vztest::Bmp;
using vztest::PixelAt;

void Put16(std::string &s, unsigned v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string &s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A little-endian TIFF of grey pages of `bits` bits (8 or 16), each w x h of one grey value,
// uncompressed, in one strip (rowsPerStrip -1) or as given.
std::string GreyPages(int w, int h, const std::vector<uint8_t> &greys, int bits = 8,
                      int64_t rowsPerStrip = -1) {
  const int bytes = w * h * bits / 8;
  std::string out = "II";
  Put16(out, 42);
  Put32(out, 8);
  for (size_t page = 0; page < greys.size(); ++page) {
    const uint32_t ifd = static_cast<uint32_t>(out.size());
    const int entries = 9;
    const uint32_t pixelsAt = ifd + 2 + entries * 12 + 4;
    const uint32_t next = page + 1 < greys.size() ? pixelsAt + static_cast<uint32_t>(bytes) : 0;
    Put16(out, entries);
    const auto tag = [&](unsigned id, unsigned type, uint32_t value) {
      Put16(out, id);
      Put16(out, type);
      Put32(out, 1);
      Put32(out, value);
    };
    tag(256, 4, static_cast<uint32_t>(w));
    tag(257, 4, static_cast<uint32_t>(h));
    tag(258, 3, static_cast<uint32_t>(bits));
    tag(259, 3, 1);
    tag(262, 3, 1);
    tag(273, 4, pixelsAt);
    tag(277, 3, 1);
    tag(278, 4, static_cast<uint32_t>(rowsPerStrip < 0 ? h : rowsPerStrip));
    tag(279, 4, static_cast<uint32_t>(bytes));
    Put32(out, next);
    out.append(static_cast<size_t>(bytes), static_cast<char>(greys[page]));
  }
  return out;
}

// The colour of file pixel (x, y) in RgbPicture: every pixel of a picture up to 255 wide differs.
uint32_t FilePixel(int x, int y) {
  return static_cast<uint32_t>(x * 37 + 11) << 16 | static_cast<uint32_t>(y * 53 + 7) << 8 |
         static_cast<uint32_t>((x + y) * 29 + 3) % 256;
}

// A little-endian uncompressed 8-bit RGB TIFF of w x h pixels of FilePixel, in strips of
// rowsPerStrip rows, with the orientation tag (1..8).
std::string RgbPicture(int w, int h, int rowsPerStrip, int orientation) {
  const int strips = (h + rowsPerStrip - 1) / rowsPerStrip;
  const int entries = 11;
  const uint32_t bitsAt = 8 + 2 + entries * 12 + 4;
  const uint32_t offsetsAt = bitsAt + 6;
  const uint32_t countsAt = offsetsAt + 4 * strips;
  const uint32_t pixelsAt = countsAt + 4 * strips;
  std::string out = "II";
  Put16(out, 42);
  Put32(out, 8);
  Put16(out, entries);
  const auto tag = [&](unsigned id, unsigned type, uint32_t count, uint32_t value) {
    Put16(out, id);
    Put16(out, type);
    Put32(out, count);
    Put32(out, value);
  };
  const auto stripBytes = [&](int s) {
    return static_cast<uint32_t>(std::min(rowsPerStrip, h - s * rowsPerStrip) * w * 3);
  };
  tag(256, 4, 1, static_cast<uint32_t>(w));
  tag(257, 4, 1, static_cast<uint32_t>(h));
  tag(258, 3, 3, bitsAt);
  tag(259, 3, 1, 1);
  tag(262, 3, 1, 2);
  tag(273, 4, static_cast<uint32_t>(strips), strips == 1 ? pixelsAt : offsetsAt);
  tag(274, 3, 1, static_cast<uint32_t>(orientation));
  tag(277, 3, 1, 3);
  tag(278, 4, 1, static_cast<uint32_t>(rowsPerStrip));
  tag(279, 4, static_cast<uint32_t>(strips), strips == 1 ? stripBytes(0) : countsAt);
  tag(284, 3, 1, 1);
  Put32(out, 0);
  for (int i = 0; i < 3; ++i) Put16(out, 8);
  for (int s = 0, at = static_cast<int>(pixelsAt); s < strips; at += stripBytes(s), ++s)
    Put32(out, static_cast<uint32_t>(at));
  for (int s = 0; s < strips; ++s) Put32(out, stripBytes(s));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t c = FilePixel(x, y);
      out.push_back(static_cast<char>(c >> 16));
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Every pixel lands where the orientation tag puts it, whatever the height (odd heights have a
// middle row that pairs with itself when rows are turned over) and the strips: the first row of
// the bitmap is the picture's top. Row order is mirrored for the bottom-first orientations, and
// column order for the right-first ones; the transposed ones (5..8) are read as their untransposed
// counterparts, as libtiff's RGBA conversion does.
TEST(LTiffReader, RowsAndColumnsFollowTheOrientation) {
  const struct {
    int w, h, rowsPerStrip;
  } sizes[] = {{1, 1, 1}, {5, 1, 1}, {1, 6, 4}, {4, 3, 3}, {7, 5, 2}, {3, 8, 8}, {6, 9, 4}};
  for (const auto &size : sizes) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const int o = orientation > 4 ? orientation - 4 : orientation;
      const bool mirrorX = o == 2 || o == 3;
      const bool mirrorY = o == 3 || o == 4;
      LHMemPtr bitmap;
      const CError e = LTiffReader().ReadMemory(
          bitmap, vztest::XStr(RgbPicture(size.w, size.h, size.rowsPerStrip, orientation)));
      ASSERT_FALSE(e.IsError()) << vztest::Str(e.GetErrorText());
      ASSERT_EQ(Bmp(bitmap).width, size.w);
      ASSERT_EQ(Bmp(bitmap).height, size.h);
      for (int y = 0; y < size.h; ++y) {
        for (int x = 0; x < size.w; ++x) {
          const uint32_t want =
              FilePixel(mirrorX ? size.w - 1 - x : x, mirrorY ? size.h - 1 - y : y);
          ASSERT_EQ(vztest::RgbAt(bitmap, x, y), want)
              << size.w << " x " << size.h << ", orientation " << orientation << ", pixel " << x
              << ", " << y;
          ASSERT_EQ(PixelAt(bitmap, x, y)[3], 255);
        }
      }
    }
  }
}

// A little-endian TIFF directory of deflated 8-bit samples whose every strip or tile holds the
// same 8 bytes of no picture: w x h pixels, in tiles of tile x tile (0: strips of rows rows), each
// plane apart when `planes`.
std::string Layout(uint32_t w, uint32_t h, int samples, bool planes, uint32_t tile, uint32_t rows) {
  const uint32_t across = tile ? (w + tile - 1) / tile : 1;
  const uint32_t down = tile ? (h + tile - 1) / tile : (h + rows - 1) / rows;
  const uint32_t pieces = across * down * (planes ? samples : 1);
  struct Tag {
    unsigned id, type;
    std::vector<uint32_t> values;
  };
  std::vector<Tag> tags = {{256, 4, {w}},
                           {257, 4, {h}},
                           {258, 3, std::vector<uint32_t>(static_cast<size_t>(samples), 8)},
                           {259, 3, {8}},
                           {262, 3, {samples >= 3 ? 2u : 1u}},
                           {277, 3, {static_cast<uint32_t>(samples)}},
                           {284, 3, {planes ? 2u : 1u}}};
  if (tile) {
    tags.push_back({322, 4, {tile}});
    tags.push_back({323, 4, {tile}});
  } else {
    tags.push_back({278, 4, {rows}});
  }
  const unsigned offsetsTag = tile ? 324 : 273, countsTag = tile ? 325 : 279;
  tags.push_back({offsetsTag, 4, std::vector<uint32_t>(pieces)});
  tags.push_back({countsTag, 4, std::vector<uint32_t>(pieces, 8)});
  std::sort(tags.begin(), tags.end(), [](const Tag &a, const Tag &b) { return a.id < b.id; });
  const auto bytesOf = [](const Tag &t) { return t.values.size() * (t.type == 3 ? 2 : 4); };
  uint32_t at = 8 + 2 + static_cast<uint32_t>(tags.size()) * 12 + 4;
  std::vector<uint32_t> placed;
  for (const Tag &t : tags) {
    placed.push_back(at);
    if (bytesOf(t) > 4) at += static_cast<uint32_t>(bytesOf(t));
  }
  for (Tag &t : tags)
    if (t.id == offsetsTag) std::fill(t.values.begin(), t.values.end(), at);
  std::string out = "II";
  Put16(out, 42);
  Put32(out, 8);
  Put16(out, static_cast<unsigned>(tags.size()));
  std::string values;
  for (size_t i = 0; i < tags.size(); ++i) {
    const Tag &t = tags[i];
    Put16(out, t.id);
    Put16(out, t.type);
    Put32(out, static_cast<uint32_t>(t.values.size()));
    std::string bytes;
    for (uint32_t v : t.values) t.type == 3 ? Put16(bytes, v) : Put32(bytes, v);
    if (bytes.size() > 4) {
      Put32(out, placed[i]);
      values += bytes;
    } else {
      out += bytes + std::string(4 - bytes.size(), '\0');
    }
  }
  Put32(out, 0);
  return out + values + "12345678";
}

// A layout that libtiff decodes a tile, or a strip of each plane, at a time needs that buffer
// beside the image's own 4 bytes a pixel: past what the converter takes, it is refused before
// anything is allocated, naming the sizes. Strips of interleaved samples are read a row at a time
// and need no such buffer, however tall.
TEST(LTiffReader, LayoutsThatNeedTooMuchToDecodeAreRefused) {
  const std::string over = "the converter takes at most 1400 MiB!";
  const struct {
    const char *name;
    std::string bytes;
    std::string text;  // empty: not refused for its size
  } cases[] = {
      {"RGB in one tile", Layout(16384, 16384, 3, false, 16384, 0),
       "Read error: the TIFF image of 16384 x 16384 pixels in tiles of 16384 x 16384 needs 1792 "
       "MiB to decode; " +
           over},
      {"RGB planes in one strip each", Layout(16384, 16384, 3, true, 0, 16384),
       "Read error: the TIFF image of 16384 x 16384 pixels in strips of 16384 rows a plane needs "
       "1792 MiB to decode; " +
           over},
      {"RGB planes in strips of 12000 rows", Layout(16384, 16384, 3, true, 0, 12000),
       "Read error: the TIFF image of 16384 x 16384 pixels in strips of 12000 rows a plane needs "
       "1587 MiB to decode; " +
           over},
      {"RGB in one strip", Layout(16384, 16384, 3, false, 0, 16384), ""},
  };
  for (const auto &c : cases) {
    LHMemPtr bitmap;
    const std::string text =
        vztest::Str(LTiffReader().ReadMemory(bitmap, vztest::XStr(c.bytes)).GetErrorText());
    EXPECT_TRUE(bitmap.IsNone()) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text) << c.name;
    } else {
      // Its eight bytes are no deflated picture.
      EXPECT_EQ(text.rfind("Read error: the TIFF image data is damaged or cut short!", 0), 0u)
          << c.name << ": " << text;
    }
  }
}

TEST(LTiffReader, FirstPageOfSeveral) {
  LHMemPtr bitmap;
  const CError e = LTiffReader().ReadMemory(bitmap, vztest::XStr(GreyPages(3, 2, {77, 200})));
  ASSERT_FALSE(e.IsError()) << vztest::Str(e.GetErrorText());
  EXPECT_EQ(Bmp(bitmap).width, 3);
  EXPECT_EQ(Bmp(bitmap).height, 2);
  EXPECT_EQ(Bmp(bitmap).format, kBitmapRgb32);
  EXPECT_EQ(PixelAt(bitmap, 2, 1), (std::vector<uint8_t>{77, 77, 77, 255}));
}

TEST(LTiffReader, Failures) {
  vztest::TempDir dir;
  vztest::PutFile(dir.File("empty.tif"), "");
  LHMemPtr bitmap;
  EXPECT_EQ(
      vztest::Str(LTiffReader().ReadFile(bitmap, dir.File("empty.tif").c_str()).GetErrorText()),
      "Read error (tiff0)!");
  EXPECT_EQ(
      vztest::Str(LTiffReader().ReadMemory(bitmap, vztest::XStr("not a tiff")).GetErrorText()),
      "Read error (tiff1)!");
  EXPECT_EQ(TIFFMemOpen(nullptr, 0, nullptr, "w"), nullptr);
}

// An image past the limits (32,767 pixels a side, 2^28 in all) is refused with its size, before
// anything is allocated for it; one at the side limit is read.
TEST(LTiffReader, ImagesPastTheLimitsAreRefusedWithTheirSize) {
  const struct {
    uint32_t w, h;
    const char *text;  // null: read
  } cases[] = {
      {8, 32767, nullptr},
      {8, 32768, "Read error: the TIFF image is too large (8 x 32768 pixels)!"},
      {8, 65535, "Read error: the TIFF image is too large (8 x 65535 pixels)!"},
      {40000, 1, "Read error: the TIFF image is too large (40000 x 1 pixels)!"},
      {16385, 16385, "Read error: the TIFF image is too large (16385 x 16385 pixels)!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    // Grey pixels in one strip; the ones refused hold no pixel data at all.
    const std::string bytes = c.text ? Layout(c.w, c.h, 1, false, 0, c.h)
                                     : GreyPages(static_cast<int>(c.w), static_cast<int>(c.h), {9});
    LHMemPtr bitmap;
    const CError e = LTiffReader().ReadMemory(bitmap, vztest::XStr(bytes));
    if (!c.text) {
      ASSERT_FALSE(e.IsError()) << vztest::Str(e.GetErrorText());
      EXPECT_EQ(Bmp(bitmap).height, static_cast<int>(c.h));
      continue;
    }
    EXPECT_EQ(vztest::Str(e.GetErrorText()), c.text);
    EXPECT_TRUE(bitmap.IsNone());
  }
}

// What is wrong with a file libtiff knows as TIFF is said in words, with libtiff's reason.
TEST(LTiffReader, DamagedFilesAreNamedInWords) {
  std::string cut8 = GreyPages(50, 50, {9});
  cut8.resize(cut8.size() - 100);
  std::string cut16 = GreyPages(50, 50, {9}, 16);
  cut16.resize(cut16.size() - 3000);
  std::string noDirectory = GreyPages(4, 4, {9});
  noDirectory[4] = static_cast<char>(0xF0);  // the first directory's offset past the end
  const char *data = "Read error: the TIFF image data is damaged or cut short!\nTIFF: ";
  const char *directory = "Read error: the TIFF file's directory is damaged!\nTIFF: ";
  const struct {
    const char *name;
    std::string bytes;
    const char *text;  // how the text starts; empty: the image reads
  } cases[] = {
      {"16 bits", GreyPages(50, 50, {9}, 16), ""},
      {"8 bits cut short", cut8, data},
      {"16 bits cut short", cut16, data},
      {"RowsPerStrip 0", GreyPages(4, 4, {9}, 8, 0),
       "Read error: the TIFF file's directory is damaged!\nTIFF: Bad value 0 for \"RowsPerStrip\" "
       "tag"},
      {"no directory", noDirectory, directory},
  };
  for (const auto &c : cases) {
    LHMemPtr bitmap;
    const std::string text =
        vztest::Str(LTiffReader().ReadMemory(bitmap, vztest::XStr(c.bytes)).GetErrorText());
    EXPECT_EQ(text.substr(0, std::strlen(c.text)), c.text) << c.name << ": " << text;
    // libtiff's reason follows.
    if (*c.text) {
      EXPECT_NE(text.substr(text.size() - 6), "TIFF: ") << c.name;
    }
    EXPECT_EQ(bitmap.IsNone(), *c.text != 0) << c.name;
  }
}

// libtiff's own test images against the reference pixels; the rest read or fail cleanly.
TEST(LTiffReaderCorpus, ImagesMatchTheirReferences) {
  const std::string dir = vztest::CorpusPath("tiff/libtiff/");
  const std::string ppm = vztest::FileBytes(dir + "reference-pnm/rgb-3c-8b.ppm");
  const std::string pgm = vztest::FileBytes(dir + "reference-pnm/minisblack-1c-8b.pgm");
  ASSERT_FALSE(ppm.empty() || pgm.empty());
  // Both are 157 x 151 with a header "P6\n157 151\n255\n" (P5 for grey).
  const size_t ppmAt = ppm.size() - 157 * 151 * 3;
  const size_t pgmAt = pgm.size() - 157 * 151;
  LHMemPtr rgb;
  LHMemPtr grey;
  ASSERT_FALSE(LTiffReader().ReadFile(rgb, (dir + "rgb-3c-8b.tiff").c_str()).IsError());
  ASSERT_FALSE(LTiffReader().ReadFile(grey, (dir + "minisblack-1c-8b.tiff").c_str()).IsError());
  for (int y = 0; y < 151; y += 7) {
    for (int x = 0; x < 157; x += 5) {
      const size_t i = static_cast<size_t>(y) * 157 + x;
      const std::vector<uint8_t> p = PixelAt(rgb, x, y);
      EXPECT_EQ(p[2], static_cast<uint8_t>(ppm[ppmAt + 3 * i]));
      EXPECT_EQ(p[1], static_cast<uint8_t>(ppm[ppmAt + 3 * i + 1]));
      EXPECT_EQ(p[0], static_cast<uint8_t>(ppm[ppmAt + 3 * i + 2]));
      EXPECT_EQ(PixelAt(grey, x, y)[0], static_cast<uint8_t>(pgm[pgmAt + i]));
    }
  }
  // Alpha in the fourth byte, no alpha flag.
  LHMemPtr alpha;
  ASSERT_FALSE(
      LTiffReader().ReadFile(alpha, (dir + "minisblack-2c-8b-alpha.tiff").c_str()).IsError());
  EXPECT_EQ(Bmp(alpha).format, kBitmapRgb32);
  bool partial = false;
  for (int y = 0; y < Bmp(alpha).height; ++y)
    for (int x = 0; x < Bmp(alpha).width; ++x) partial |= PixelAt(alpha, x, y)[3] != 255;
  EXPECT_TRUE(partial);
  int read = 0;
  for (const std::string &f : vztest::FilesIn(dir, ".tiff")) {
    LHMemPtr bitmap;
    const CError e = LTiffReader().ReadFile(bitmap, (dir + f).c_str());
    EXPECT_EQ(e.IsError(), bitmap.IsNone()) << f;
    read += e.IsError() ? 0 : 1;
  }
  EXPECT_GE(read, 10);
  LHMemPtr small;
  EXPECT_FALSE(LTiffReader()
                   .ReadFile(small, vztest::CorpusPath("tiff/mathiasbynens-small/tiff.tif").c_str())
                   .IsError());
}

}  // namespace file_tiffreader_test
}  // namespace
