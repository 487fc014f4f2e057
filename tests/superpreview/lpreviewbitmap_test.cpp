#include "superpreview/recording/lpreviewbitmap.h"

#include <gtest/gtest.h>

#include <string>

#include "picture/bitmap/lhbitmap.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_lpreviewbitmap_test {

const std::string kPng = "png/mathiasbynens-small/png-transparent.png";
const std::string kJpeg = "jpeg/mathiasbynens-small/jpeg.jpg";
const std::string kBmp8 = "bmp/bmpsuite/g/pal8.bmp";

XAString CorpusBytes(const std::string &relative) {
  return vztest::XStr(vztest::FileBytes(vztest::CorpusPath(relative)));
}

std::string Stored(const LLaserPreviewBitmap &b) {
  LArchiveXString a(1024);
  b.Write(a);
  return vztest::Str(a.GetContents());
}

TEST(PreviewBitmap, LoadsEachFormatAsA32BitPicture) {
  struct Case {
    std::string file;
    const char *path;  // the name it is loaded under
    int format;        // after decoding
  };
  const Case cases[] = {
      {kPng, "c:\\pictures\\a.png", 0},
      {kJpeg, "/home/u/b.JPEG", 1},
      {kBmp8, "folder/c.BMP", 2},
      {kPng, "d.jpg", 0},   // the JPEG reader fails, the PNG reader reads it
      {kBmp8, "noext", 2},  // no extension: tried as JPEG first
      {kJpeg, "e.dib", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const XAString bytes = CorpusBytes(c.file);
    ASSERT_GT(bytes.Length(), 0);
    LLaserPreviewBitmap b;
    const CError e = b.LoadFromFile(c.path, &bytes, 2.0f, 3.0f, 0.5f, -0.5f, 0.8f);
    ASSERT_FALSE(e.IsError()) << e.Text().Text();
    EXPECT_EQ(b.format, c.format);
    EXPECT_EQ(std::string(b.name.Text()),
              std::string(c.path).substr(std::string(c.path).find_last_of("\\/:") + 1));
    EXPECT_EQ(b.sizeY, 3.0f);
    EXPECT_EQ(b.intensity, 0.8f);
    ASSERT_FALSE(b.image.IsNone());
    const LHMemPtr picture(b.image);
    const LHBitmap *bitmap = picture.As<LHBitmap>();
    EXPECT_EQ(bitmap->format & 0xFF, kBitmapRgb32);
    EXPECT_GT(bitmap->width, 0);
    // Decoded once: the same picture again, and copies share it.
    EXPECT_EQ(b.Decode().GetHandle(), b.image.GetHandle());
    LLaserPreviewBitmap copy;
    copy.Assign(b);
    EXPECT_EQ(copy.image.GetHandle(), b.image.GetHandle());
  }
}

TEST(PreviewBitmap, FormatFoundByDecodingIsStored) {
  const XAString png = CorpusBytes(kPng);
  LLaserPreviewBitmap b;
  ASSERT_FALSE(b.LoadFromFile("x.jpg", &png, 1, 1, 0, 0, 1).IsError());
  // Format 0 again: version pair (0, 0) and no format count.
  const std::string stored = Stored(b);
  EXPECT_EQ(vztest::Hex(stored.substr(0, 2)), "00 00");
  // A stored format no reader has reads back as it is; decoding then tries every reader.
  LLaserPreviewBitmap odd;
  odd.data = png;
  odd.name = "odd.png";
  odd.format = 5;
  odd.sizeX = 1;
  LArchiveXString in(vztest::XStr(Stored(odd)));
  LLaserPreviewBitmap back;
  ASSERT_TRUE(back.Read(in));
  EXPECT_EQ(back.format, 5);
  EXPECT_TRUE(back.image.IsNone());  // not decoded while reading
  EXPECT_FALSE(back.Decode().IsNone());
  EXPECT_EQ(back.format, 0);
}

TEST(PreviewBitmap, UnreadableBytesAndFiles) {
  vztest::TempDir dir;
  LLaserPreviewBitmap b;
  const XAString junk = vztest::XStr(std::string(300, 'j'));
  CError e = b.LoadFromFile("junk.png", &junk, 1, 1, 0, 0, 1);
  EXPECT_EQ(std::string(e.Text().Text()), kCannotReadImage);
  EXPECT_FALSE(b.HasData());
  EXPECT_TRUE(b.name.IsEmpty());
  e = b.LoadFromFile(dir.File("missing.png").c_str(), nullptr, 1, 1, 0, 0, 1);
  EXPECT_TRUE(e.IsError());
  EXPECT_FALSE(b.HasData());

  // From the file itself.
  const std::string path = dir.File("pic.bmp");
  vztest::PutFile(path, vztest::FileBytes(vztest::CorpusPath(kBmp8)));
  ASSERT_FALSE(b.LoadFromFile(path.c_str(), nullptr, 1, 1, 0, 0, 1).IsError());
  EXPECT_EQ(std::string(b.name.Text()), "pic.bmp");
  EXPECT_EQ(b.format, 2);

  // Stored bytes that no reader decodes stay, and go back out unchanged.
  LLaserPreviewBitmap kept;
  kept.data = junk;
  kept.name = "j.png";
  EXPECT_TRUE(kept.Decode().IsNone());
  EXPECT_TRUE(kept.Decode().IsNone());
  LArchiveXString in(vztest::XStr(Stored(kept)));
  LLaserPreviewBitmap back;
  ASSERT_TRUE(back.Read(in));
  EXPECT_EQ(Stored(back), Stored(kept));
}

TEST(PreviewBitmap, StoredForms) {
  LLaserPreviewBitmap empty;
  EXPECT_EQ(vztest::Hex(Stored(empty)), "00 00 00");
  LArchiveXString in(vztest::XStr(Stored(empty)));
  LLaserPreviewBitmap back;
  back.sizeX = 4;
  ASSERT_TRUE(back.Read(in));
  EXPECT_FALSE(back.HasData());
  EXPECT_EQ(back.sizeX, 0.0f);

  LLaserPreviewBitmap bmp;
  bmp.data = "BM..";
  bmp.name = "a.bmp";
  bmp.format = 2;
  const std::string stored = Stored(bmp);
  EXPECT_EQ(vztest::Hex(stored.substr(0, 2)), "01 01");
  // A reader that knows version 0 only refuses it.
  LArchiveXString v0(vztest::XStr(stored));
  EXPECT_FALSE(v0.ReadVersion(0, 0));

  EXPECT_EQ(LLaserPreviewBitmap::FormatFromName("A.BMP"), 2);
  EXPECT_EQ(LLaserPreviewBitmap::FormatFromName("a.Dib"), 2);
  EXPECT_EQ(LLaserPreviewBitmap::FormatFromName("a.PNG"), 0);
  EXPECT_EQ(LLaserPreviewBitmap::FormatFromName("a"), 1);
  EXPECT_EQ(LLaserPreviewBitmap::FormatFromName("a.gif"), 1);
}

// A 1-bit BMP file of width x height pixels; with pixelsToo off only its headers, which still
// claim the pixels.
std::string OneBitBmp(int width, int height, bool pixelsToo = true) {
  const int row = (width + 31) / 32 * 4;
  const int pixels = row * height;
  std::string b = "BM";
  auto u32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>(v >> (8 * k)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<char>(v));
    b.push_back(static_cast<char>(v >> 8));
  };
  u32(62 + pixels), u32(0), u32(62);
  u32(40), u32(width), u32(height), u16(1), u16(1), u32(0), u32(pixels), u32(2835), u32(2835);
  u32(2), u32(0);
  u32(0), u32(0x00FFFFFF);
  if (pixelsToo) b.append(static_cast<size_t>(pixels), '\x55');
  return b;
}

// A PNG file of a single IHDR chunk claiming width x height pixels (with a valid check sum).
std::string PngHeader(uint32_t width, uint32_t height) {
  std::string chunk = "IHDR";
  for (uint32_t v : {width, height})
    for (int k = 3; k >= 0; --k) chunk.push_back(static_cast<char>(v >> (8 * k)));
  chunk += std::string("\x08\x02\x00\x00\x00", 5);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : chunk) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\x00\x00\x00\x0d", 4) + chunk;
  for (int k = 3; k >= 0; --k) png.push_back(static_cast<char>(crc >> (8 * k)));
  return png;
}

// Whatever the name says, the record stores the format of the reader that decoded the bytes;
// images beyond the readers' size limits are refused by the readers, before any pixels exist.
TEST(PreviewBitmap, StoredFormatIsTheReaderThatDecodes) {
  struct Case {
    const char *what;
    std::string bytes;
    const char *name;
    int format;          // stored; -1: refused
    const char *stored;  // the version pair written
  };
  const std::string png = vztest::FileBytes(vztest::CorpusPath(kPng));
  const std::string bmp = vztest::FileBytes(vztest::CorpusPath(kBmp8));
  const std::string jpeg = vztest::FileBytes(vztest::CorpusPath(kJpeg));
  const Case cases[] = {
      {"PNG named .bmp", png, "/pictures/a.bmp", 0, "00 00"},
      {"BMP named .png", bmp, "b.png", 2, "01 01"},
      {"JPEG", jpeg, "c.jpg", 1, "01 01"},
      {"broken file", std::string(64, 'x') + png.substr(8), "d.png", -1, ""},
      {"BMP header beyond the size limit", OneBitBmp(40000, 40000, false), "e.bmp", -1, ""},
      {"BMP header with overflowing sizes",
       OneBitBmp(1, 1).replace(18, 8,
                               "\xff\xff\xff\x7f"
                               "\xff\xff\xff\x7f"),
       "f.bmp", -1, ""},
      {"PNG header beyond the size limit", PngHeader(100000, 100000), "g.png", -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const XAString bytes = vztest::XStr(c.bytes);
    LLaserPreviewBitmap b;
    const CError e = b.LoadFromFile(c.name, &bytes, 1, 1, 0, 0, 1);
    if (c.format < 0) {
      EXPECT_EQ(std::string(e.Text().Text()), kCannotReadImage);
      EXPECT_FALSE(b.HasData());
      // The same bytes held by a record (as a recording carries them) decode to nothing too.
      LLaserPreviewBitmap held;
      held.data = bytes;
      EXPECT_TRUE(held.Decoded().IsNone());
      continue;
    }
    ASSERT_FALSE(e.IsError()) << e.Text().Text();
    EXPECT_EQ(b.format, c.format);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(b.PictureSize(width, height));
    const std::string stored = Stored(b);
    EXPECT_EQ(vztest::Hex(stored.substr(0, 2)), c.stored);
    // Read back as a recording or a parameter file holds it, the record decodes through the same
    // reader to the same picture, without being changed.
    LArchiveXString in(vztest::XStr(stored));
    LLaserPreviewBitmap back;
    ASSERT_TRUE(back.Read(in));
    EXPECT_EQ(back.format, c.format);
    const LHMemPtr picture(back.Decoded());
    ASSERT_FALSE(picture.IsNone());
    EXPECT_EQ(picture.As<LHBitmap>()->width, width);
    EXPECT_EQ(picture.As<LHBitmap>()->height, height);
    EXPECT_TRUE(back.image.IsNone());
  }
}

// A record stored with the whole path of its file (as older parameter files hold it) reads back
// with the file's name alone.
TEST(PreviewBitmap, StoredPathsReadBackAsBareNames) {
  for (const char *path : {"C:\\Shows\\bg.bmp", "/home/u/shows/bg.bmp", "D:bg.bmp", "bg.bmp"}) {
    SCOPED_TRACE(path);
    LLaserPreviewBitmap b;
    b.data = "BM..";
    b.name = path;
    b.format = 2;
    LArchiveXString in(vztest::XStr(Stored(b)));
    LLaserPreviewBitmap back;
    ASSERT_TRUE(back.Read(in));
    EXPECT_STREQ(back.name.Text(), "bg.bmp");
    EXPECT_EQ(back.format, 2);
  }
}

// A picture whose texture would pass 8192 x 8192 texels is not decoded: a 1-bit BMP of
// 16385 x 2049 pixels (32768 x 4096 as a texture), against one of 8192 x 2048 that fits.
TEST(PreviewBitmap, PicturesTooLargeForATextureAreRefused) {
  LLaserPreviewBitmap b;
  const XAString fits = vztest::XStr(OneBitBmp(8192, 2048));
  ASSERT_FALSE(b.LoadFromFile("fits.bmp", &fits, 1, 1, 0, 0, 1).IsError());
  const XAString large = vztest::XStr(OneBitBmp(16385, 2049));
  const CError e = b.LoadFromFile("large.bmp", &large, 1, 1, 0, 0, 1);
  EXPECT_EQ(std::string(e.Text().Text()), kCannotReadImage);
  EXPECT_FALSE(b.HasData());
}

}  // namespace file_lpreviewbitmap_test
}  // namespace
