#include "superpreview/recording/lpreviewbitmap.h"

#include <gtest/gtest.h>

#include <string>

#include "picture/bitmap/lhbitmap.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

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

// A picture whose texture would pass 8192 x 8192 texels is not decoded: a 1-bit BMP of
// 16385 x 2049 pixels (32768 x 4096 as a texture), against one of 8192 x 2048 that fits.
std::string OneBitBmp(int width, int height) {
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
  b.append(static_cast<size_t>(pixels), '\x55');
  return b;
}

TEST(PreviewBitmap, PicturesTooLargeForATextureAreRefused) {
  LLaserPreviewBitmap b;
  const XAString fits = vztest::XStr(OneBitBmp(8192, 2048));
  ASSERT_FALSE(b.LoadFromFile("fits.bmp", &fits, 1, 1, 0, 0, 1).IsError());
  const XAString large = vztest::XStr(OneBitBmp(16385, 2049));
  const CError e = b.LoadFromFile("large.bmp", &large, 1, 1, 0, 0, 1);
  EXPECT_EQ(std::string(e.Text().Text()), kCannotReadImage);
  EXPECT_FALSE(b.HasData());
}

}  // namespace
