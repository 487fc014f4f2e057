#include "picture/bitmap/clipboarddib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/bitmap_test_support.h"

namespace {
namespace file_clipboarddib_test {

using vztest::Bmp;
using vztest::RgbAt;

// A clipboard that holds one CF_DIB block (or text only), and can refuse to open or to take data.
struct FakeClipboard : IDibClipboard {
  bool opens = true;
  bool accepts = true;
  bool open = false;
  bool hasDib = false;
  XAString dib;
  int closes = 0;
  bool Open() override { return open = opens; }
  void Close() override {
    open = false;
    ++closes;
  }
  bool GetDib(XAString &out) override {
    EXPECT_TRUE(open);
    if (hasDib) out = dib;
    return hasDib;
  }
  bool SetDib(const XAString &block) override {
    EXPECT_TRUE(open);
    if (!accepts) return false;
    dib = block;
    hasDib = true;
    return true;
  }
};

LHMemPtr Picture() {
  LHMemPtr b = LHBitmap::CreateRgb32("p", 3, 2);
  const LHMemPtr block(LHMem::FromHandle(Bmp(b).pixels));
  auto *px = block.As<uint8_t>();
  px[0] = 0x30, px[1] = 0x20, px[2] = 0x10;  // top left 0x102030
  px[Bmp(b).stride * 2 + 8] = 0xFF;          // bottom right blue
  return b;
}

// A bitmap put on the clipboard comes back with its pixels, in 32 bits and in 8 bits; the block
// is a packed DIB (40-byte header first).
TEST(ClipboardBitmap, PutThenGetGivesTheBitmapBack) {
  const LHMemPtr rgb = Picture();
  const LHMemPtr indexed = Bmp(rgb).ToIndexed8();
  for (const LHMemPtr *b : {&rgb, &indexed}) {
    FakeClipboard clipboard;
    ASSERT_FALSE(PutClipboardBitmap(Bmp(*b), clipboard).IsError());
    ASSERT_TRUE(clipboard.hasDib);
    uint32_t headerSize;
    std::memcpy(&headerSize, clipboard.dib.Text(), 4);
    EXPECT_EQ(headerSize, 40u);
    LHMemPtr back;
    ASSERT_FALSE(GetClipboardBitmap(back, "Clip", clipboard).IsError());
    EXPECT_EQ(Bmp(back).width, 3);
    EXPECT_EQ(Bmp(back).height, 2);
    EXPECT_EQ(RgbAt(back, 0, 0), RgbAt(*b, 0, 0));
    EXPECT_EQ(RgbAt(back, 2, 1), RgbAt(*b, 2, 1));
    EXPECT_STREQ(Bmp(back).GetName().Text(), "Clip");
    EXPECT_EQ(clipboard.closes, 2);
  }
}

TEST(ClipboardBitmap, FailuresSayWhy) {
  const LHMemPtr rgb = Picture();
  FakeClipboard text;  // text only
  LHMemPtr out = Picture();
  EXPECT_STREQ(GetClipboardBitmap(out, nullptr, text).GetErrorText().Text(),
               "No bitmap on Clipboard!");
  EXPECT_TRUE(out.IsNone());
  EXPECT_EQ(text.closes, 1);
  FakeClipboard closed;
  closed.opens = false;
  EXPECT_STREQ(GetClipboardBitmap(out, nullptr, closed).GetErrorText().Text(),
               "Cannot open Clipboard!");
  EXPECT_STREQ(PutClipboardBitmap(Bmp(rgb), closed).GetErrorText().Text(),
               "Cannot open Clipboard!");
  FakeClipboard refusing;
  refusing.accepts = false;
  EXPECT_STREQ(PutClipboardBitmap(Bmp(rgb), refusing).GetErrorText().Text(),
               "Cannot put bitmap to Clipboard!");
  EXPECT_EQ(refusing.closes, 1);
  FakeClipboard damaged;  // a block whose header is not a DIB's
  damaged.hasDib = true;
  damaged.dib = XAString("0123456789");
  EXPECT_TRUE(GetClipboardBitmap(out, nullptr, damaged).IsError());
  EXPECT_TRUE(out.IsNone());
}

}  // namespace file_clipboarddib_test
}  // namespace
