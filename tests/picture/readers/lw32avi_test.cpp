#include "picture/readers/lw32avi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "picture/bitmap/bmpcodec.h"
#include "system/larchivexstring.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_lw32avi_test {

using vztest::Bmp;
using vztest::RgbAt;

void Put16(std::string &s, unsigned v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string &s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
std::string Chunk(const std::string &id, const std::string &data) {
  std::string s = id;
  Put32(s, static_cast<uint32_t>(data.size()));
  s += data;
  if (data.size() & 1) s.push_back('\0');
  return s;
}
std::string List(const std::string &type, const std::string &data) {
  return Chunk("LIST", type + data);
}

// An uncompressed AVI of `frames` frames of w x h pixels at `bits` bits; frame k has the colour
// 0x10 * (k + 1) in red and a white bottom row. Its headers declare `declared` frames (-1: the
// frames it holds); without `indexed` it has no index.
std::string MakeAvi(int w, int h, int bits, int frames, int declared = -1, bool indexed = true) {
  const uint32_t headerFrames = static_cast<uint32_t>(declared < 0 ? frames : declared);
  const int rowBytes = (w * bits / 8 + 3) / 4 * 4;
  std::string avih;
  for (uint32_t v : {100000u, 0u, 0u, 0x10u, headerFrames, 0u, 1u, 0u, static_cast<uint32_t>(w),
                     static_cast<uint32_t>(h), 0u, 0u, 0u, 0u})
    Put32(avih, v);
  std::string strh = "vids";
  strh += std::string(4, '\0');
  for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, headerFrames, static_cast<uint32_t>(rowBytes * h),
                     0xFFFFFFFFu, 0u})
    Put32(strh, v);
  Put16(strh, 0);
  Put16(strh, 0);
  Put16(strh, static_cast<unsigned>(w));
  Put16(strh, static_cast<unsigned>(h));
  std::string strf;
  for (uint32_t v : {40u, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) Put32(strf, v);
  Put16(strf, 1);
  Put16(strf, static_cast<unsigned>(bits));
  for (uint32_t v : {0u, static_cast<uint32_t>(rowBytes * h), 0u, 0u, 0u, 0u}) Put32(strf, v);
  const std::string hdrl =
      List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", strf)));
  std::string movi;
  std::string idx1;
  for (int k = 0; k < frames; ++k) {
    std::string pixels(static_cast<size_t>(rowBytes * h), '\0');
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        char *p = &pixels[static_cast<size_t>(y * rowBytes + x * bits / 8)];
        const bool bottom = y == 0;  // rows are stored bottom-up
        p[0] = static_cast<char>(bottom ? 255 : 0);
        p[1] = static_cast<char>(bottom ? 255 : 0);
        p[2] = static_cast<char>(bottom ? 255 : 0x10 * (k + 1));
      }
    }
    Put32(idx1, 0x62643030);  // "00db"
    Put32(idx1, 0x10);
    Put32(idx1, static_cast<uint32_t>(4 + movi.size()));
    Put32(idx1, static_cast<uint32_t>(pixels.size()));
    movi += Chunk("00db", pixels);
  }
  const std::string body =
      "AVI " + hdrl + List("movi", movi) + (indexed ? Chunk("idx1", idx1) : std::string());
  return Chunk("RIFF", body);
}

// A frame's packed DIB read back as a bitmap.
LHMemPtr FrameBitmap(const uint8_t *dib, int64_t length) {
  LArchiveXString out(4096);
  EXPECT_TRUE(SaveDIB(out, dib, length, nullptr, nullptr));
  out.FlushWriteBuffer();
  LArchiveXString in(out.GetContents());
  LHMemPtr bitmap;
  EXPECT_TRUE(LoadBmp(bitmap, in, "frame"));
  return bitmap;
}

TEST(LW32Avi, FrameRangeAndPackedDibs) {
  vztest::TempDir dir;
  const std::string path = dir.File("clip.avi");
  vztest::PutFile(path, MakeAvi(4, 3, 24, 5));
  LW32Avi avi;
  ASSERT_TRUE(avi.Open(XAString(path.c_str())));
  EXPECT_EQ(avi.firstFrame, 0);
  EXPECT_EQ(avi.lastFrame, 4);
  EXPECT_EQ(avi.GetFrame(5), nullptr);
  EXPECT_EQ(avi.GetFrame(-1), nullptr);
  // Forwards, then back again.
  for (int n : {0, 1, 4, 2}) {
    int64_t length = 0;
    const uint8_t *dib = avi.GetFrame(n, &length);
    ASSERT_NE(dib, nullptr) << n;
    EXPECT_EQ(dib[14], 24);  // a 24-bit source gets 24-bit frames
    EXPECT_EQ(length, 40 + 3 * 12);
    const LHMemPtr bitmap = FrameBitmap(dib, length);
    ASSERT_FALSE(bitmap.IsNone());
    EXPECT_EQ(Bmp(bitmap).width, 4);
    EXPECT_EQ(RgbAt(bitmap, 1, 0), static_cast<uint32_t>(0x10 * (n + 1)) << 16) << n;
    EXPECT_EQ(RgbAt(bitmap, 1, 2), 0xFFFFFFu) << n;
  }
  // The same file again, by another spelling of its path: still open, nothing reopened.
  EXPECT_TRUE(avi.Open(XAString((dir.Path() + "/./clip.avi").c_str())));
  EXPECT_EQ(avi.lastFrame, 4);
  avi.Close(true);
  EXPECT_EQ(avi.GetFrame(0), nullptr);
  EXPECT_EQ(avi.firstFrame, -1);
}

TEST(LW32Avi, ThirtyTwoBitSourcesAndRefusedFiles) {
  vztest::TempDir dir;
  vztest::PutFile(dir.File("wide.avi"), MakeAvi(2, 2, 32, 1));
  LW32Avi avi;
  ASSERT_TRUE(avi.Open(XAString(dir.File("wide.avi").c_str())));
  const uint8_t *dib = avi.GetFrame(0);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib[14], 32);
  vztest::PutFile(dir.File("empty.avi"), MakeAvi(2, 2, 24, 0));
  vztest::PutFile(dir.File("junk.avi"), "RIFF....AVI junk");
  for (const std::string &path : {dir.File("empty.avi"), dir.File("junk.avi"), dir.File("none.avi"),
                                  vztest::CorpusPath("avi/riffparse/mp3.avi")}) {
    EXPECT_FALSE(avi.Open(XAString(path.c_str()))) << path;
    EXPECT_EQ(avi.GetFrame(0), nullptr);
    EXPECT_EQ(avi.lastFrame, -1);
  }
}

// The frames come from what the file holds: a header that declares 100,000 frames over one or
// three gives one or three, with its index and without, and no frame past them is made up.
TEST(LW32Avi, TheFramesTheFileHoldsNotTheDeclaredCount) {
  vztest::TempDir dir;
  for (const int held : {1, 3}) {
    for (const bool indexed : {true, false}) {
      SCOPED_TRACE(std::to_string(held) + (indexed ? " indexed" : " without index"));
      const std::string path = dir.File("claims.avi");
      const std::string bytes = MakeAvi(4, 3, 24, held, 100000, indexed);
      vztest::PutFile(path, bytes);
      LW32Avi avi;
      ASSERT_TRUE(avi.Open(XAString(path.c_str())));
      EXPECT_EQ(avi.firstFrame, 0);
      EXPECT_EQ(avi.lastFrame, held - 1);
      for (int n = 0; n < held; ++n) EXPECT_NE(avi.GetFrame(n), nullptr) << n;
      EXPECT_EQ(avi.GetFrame(held), nullptr);
    }
  }
  // A header that declares fewer frames than the file holds still limits them.
  const std::string path = dir.File("fewer.avi");
  vztest::PutFile(path, MakeAvi(4, 3, 24, 5, 2));
  LW32Avi avi;
  ASSERT_TRUE(avi.Open(XAString(path.c_str())));
  EXPECT_EQ(avi.lastFrame, 1);
}

// A Motion JPEG AVI of w x h pixels whose frames are the given JPEG images.
std::string MjpegAvi(int w, int h, const std::vector<std::string> &frames) {
  const auto count = static_cast<uint32_t>(frames.size());
  std::string avih;
  for (uint32_t v : {100000u, 0u, 0u, 0x10u, count, 0u, 1u, 0u, static_cast<uint32_t>(w),
                     static_cast<uint32_t>(h), 0u, 0u, 0u, 0u})
    Put32(avih, v);
  std::string strh = "vidsMJPG";
  for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, count, 0u, 0xFFFFFFFFu, 0u}) Put32(strh, v);
  for (unsigned v : {0u, 0u, static_cast<unsigned>(w), static_cast<unsigned>(h)}) Put16(strh, v);
  std::string strf;
  for (uint32_t v : {40u, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) Put32(strf, v);
  Put16(strf, 1);
  Put16(strf, 24);
  strf += "MJPG";
  for (uint32_t v : {static_cast<uint32_t>(w * h * 3), 0u, 0u, 0u, 0u}) Put32(strf, v);
  const std::string hdrl =
      List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", strf)));
  std::string movi;
  std::string idx1;
  for (const std::string &f : frames) {
    idx1 += "00dc";
    Put32(idx1, 0x10);
    Put32(idx1, static_cast<uint32_t>(4 + movi.size()));
    Put32(idx1, static_cast<uint32_t>(f.size()));
    movi += Chunk("00dc", f);
  }
  return Chunk("RIFF", "AVI " + hdrl + List("movi", movi) + Chunk("idx1", idx1));
}

// A Motion JPEG frame that is damaged is refused with its number, as the still-image reader
// refuses its bytes, and the frames after it still read: a frame cut in half (FFmpeg would make
// its lower part up) or with random bytes in its middle (FFmpeg decodes them as noise).
TEST(LW32Avi, DamagedMotionJpegFramesAreRefusedByNumber) {
  const std::string jpeg = vztest::FileBytes(vztest::CorpusPath("jpeg/libjpeg-turbo/testorig.jpg"));
  ASSERT_FALSE(jpeg.empty());
  std::string noise = jpeg.substr(0, jpeg.size() / 2);
  uint32_t seed = 5;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>((seed >> 16) % 255);
  }
  noise += jpeg.substr(jpeg.size() / 2);
  const struct {
    const char *name;
    std::string frame;
    const char *reason;  // the second line of the text; empty: the frame reads
  } cases[] = {
      {"whole", jpeg, ""},
      {"cut in half", jpeg.substr(0, jpeg.size() / 2), nullptr},
      {"random bytes", noise, "Read error: the JPEG data is damaged!"},
  };
  vztest::TempDir dir;
  for (const auto &c : cases) {
    const std::string path = dir.File("video.avi");
    vztest::PutFile(path, MjpegAvi(227, 149, {jpeg, c.frame, jpeg, jpeg}));
    LW32Avi avi;
    ASSERT_TRUE(avi.Open(XAString(path.c_str()))) << c.name;
    ASSERT_EQ(avi.lastFrame, 3) << c.name;
    EXPECT_NE(avi.GetFrame(0), nullptr) << c.name;
    EXPECT_FALSE(avi.FrameError().IsError()) << c.name;
    const uint8_t *damaged = avi.GetFrame(1);
    const std::string text = vztest::Str(avi.FrameError().GetErrorText());
    if (c.reason && !*c.reason) {
      EXPECT_NE(damaged, nullptr) << c.name;
      EXPECT_EQ(text, "") << c.name;
    } else {
      EXPECT_EQ(damaged, nullptr) << c.name;
      // FFmpeg refuses a cut frame itself; the still-image reader names the other.
      EXPECT_EQ(text.substr(0, text.find('\n')), "Read error: frame 1 of the video is damaged!")
          << c.name;
      if (c.reason) {
        EXPECT_EQ(text.substr(text.find('\n') + 1, std::strlen(c.reason)), c.reason) << c.name;
      }
    }
    for (int32_t n : {2, 3}) {
      EXPECT_NE(avi.GetFrame(n), nullptr) << c.name << " " << n;
      EXPECT_FALSE(avi.FrameError().IsError()) << c.name << " " << n;
    }
  }
}

TEST(LW32AviCorpus, MotionJpegFramesDecode) {
  LW32Avi avi;
  ASSERT_TRUE(avi.Open(XAString(vztest::CorpusPath("avi/riffparse/test.avi").c_str())));
  EXPECT_EQ(avi.firstFrame, 0);
  EXPECT_EQ(avi.lastFrame, 19);
  for (int n : {0, 10, 19}) {
    int64_t length = 0;
    const uint8_t *dib = avi.GetFrame(n, &length);
    ASSERT_NE(dib, nullptr) << n;
    const LHMemPtr bitmap = FrameBitmap(dib, length);
    ASSERT_FALSE(bitmap.IsNone());
    EXPECT_EQ(Bmp(bitmap).width, 32);
    EXPECT_EQ(Bmp(bitmap).height, 24);
  }
  // A codec that may or may not be there: opens and decodes, or fails cleanly.
  LW32Avi other;
  if (other.Open(XAString(
          vztest::CorpusPath("avi/mathiasbynens-small/AudioVideoInterleave.avi").c_str()))) {
    EXPECT_EQ(other.firstFrame, 0);
    (void)other.GetFrame(0);
  }
}

}  // namespace file_lw32avi_test
}  // namespace
