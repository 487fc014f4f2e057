#include "picture/readers/lw32avi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/bitmap/bmpcodec.h"
#include "system/larchivexstring.h"
#include "tests/support/avi_files.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_lw32avi_test {

using vztest::Bmp;
using vztest::Chunk;
using vztest::List;
using vztest::MakeAvi;
using vztest::Put16;
using vztest::Put32;
using vztest::RgbAt;

// A packed DIB written as a BMP file.
XAString SavedDib(const uint8_t *dib, int64_t length) {
  LArchiveXString out(4096);
  EXPECT_TRUE(SaveDIB(out, dib, length, nullptr, nullptr));
  out.FlushWriteBuffer();
  return out.GetContents();
}

// A frame's packed DIB read back as a bitmap.
LHMemPtr FrameBitmap(const uint8_t *dib, int64_t length) {
  LArchiveXString in(SavedDib(dib, length));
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
    // Handed over, the frame is the BMP file SaveDIB writes of its DIB, byte for byte, and the
    // reader keeps nothing of it.
    const XAString file = avi.TakeFrameFile();
    EXPECT_EQ(vztest::Str(file), vztest::Str(SavedDib(dib, length))) << n;
    EXPECT_TRUE(avi.TakeFrameFile().IsEmpty());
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

// A video whose frames are larger than any reader takes (a side or the pixel count) is refused
// when it opens, naming the size its header declares, before a frame is decoded; sizes within the
// limits are not refused for their size. The files hold no frame data: the check needs none.
TEST(LW32Avi, FramesLargerThanTheImageLimitAreRefused) {
  const struct {
    int w, h;
    const char *refusal;  // null: not refused for its size
  } cases[] = {
      {16384, 16384, nullptr},
      {32767, 2, nullptr},
      {16385, 16384, "Read error: the AVI video is too large (16385 x 16384 pixels)!"},
      {32767, 8193, "Read error: the AVI video is too large (32767 x 8193 pixels)!"},
      {8193, 32767, "Read error: the AVI video is too large (8193 x 32767 pixels)!"},
      {40000, 2, "Read error: the AVI video is too large (40000 x 2 pixels)!"},
      {0, 16385, nullptr},
  };
  vztest::TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::string path = dir.File("large.avi");
    vztest::PutFile(path, MakeAvi(c.w, c.h, 24, 0, 1));
    LW32Avi avi;
    EXPECT_FALSE(avi.Open(XAString(path.c_str())));  // no frames in any of them
    EXPECT_EQ(vztest::Str(avi.OpenError().GetErrorText()), c.refusal ? c.refusal : "");
    EXPECT_EQ(avi.GetFrame(0), nullptr);
  }
  // A file that opens clears the refusal.
  vztest::PutFile(dir.File("small.avi"), MakeAvi(4, 3, 24, 1));
  LW32Avi avi;
  vztest::PutFile(dir.File("large.avi"), MakeAvi(20000, 20000, 24, 0, 1));
  EXPECT_FALSE(avi.Open(XAString(dir.File("large.avi").c_str())));
  EXPECT_TRUE(avi.OpenError().IsError());
  EXPECT_TRUE(avi.Open(XAString(dir.File("small.avi").c_str())));
  EXPECT_FALSE(avi.OpenError().IsError());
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

// What a frame of a video gives: its pixels (0xRRGGBB, rows from the top), or its refusal.
struct FrameResult {
  std::vector<uint32_t> pixels;
  std::string refusal;
};
FrameResult ReadFrameOf(LW32Avi &avi, int32_t n) {
  FrameResult r;
  int64_t length = 0;
  const uint8_t *dib = avi.GetFrame(n, &length);
  if (!dib) {
    const std::string text = vztest::Str(avi.FrameError().GetErrorText());
    r.refusal = text.empty() ? "(no frame, no reason)" : text;
    return r;
  }
  const LHMemPtr bitmap = FrameBitmap(dib, length);
  if (bitmap.IsNone()) return r;
  for (int y = 0; y < Bmp(bitmap).height; ++y) {
    for (int x = 0; x < Bmp(bitmap).width; ++x) r.pixels.push_back(RgbAt(bitmap, x, y));
  }
  return r;
}
std::vector<uint32_t> ExpectedFrame(const vztest::AviLayout &l, int w, int h, int k) {
  std::vector<uint32_t> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out.push_back(vztest::AviPixel(l, x, y, k));
  }
  return out;
}

// Every layout of uncompressed frames (a palette, 16 bits 5-5-5 and 5-6-5, 24 bits, 32 bits with
// and without masks, rows bottom-up and top-down) gives the exact pixels written, with an index
// and without, and with a header that declares more frames than the file holds (the frames are
// counted, and reading goes back to the start): forwards, then back again.
TEST(LW32Avi, EveryUncompressedLayoutGivesItsPixels) {
  constexpr int kW = 5, kH = 4, kFrames = 3;
  vztest::TempDir dir;
  for (const vztest::AviLayout &l : vztest::AviLayouts()) {
    for (const bool indexed : {true, false}) {
      for (const int declared : {-1, kFrames + 1}) {
        SCOPED_TRACE(std::string(l.name) + (l.topDown ? " top-down" : " bottom-up") +
                     (indexed ? " indexed" : " without index") + " declaring " +
                     std::to_string(declared));
        const std::string path = dir.File("layout.avi");
        vztest::PutFile(path, vztest::MakeLayoutAvi(l, kW, kH, kFrames, declared, indexed));
        LW32Avi avi;
        ASSERT_TRUE(avi.Open(XAString(path.c_str())));
        ASSERT_EQ(avi.lastFrame, kFrames - 1);
        for (const int n : {0, 1, 2, 0, 2}) {
          const FrameResult r = ReadFrameOf(avi, n);
          EXPECT_EQ(r.refusal, "") << n;
          EXPECT_EQ(r.pixels, ExpectedFrame(l, kW, kH, n)) << n;
        }
      }
    }
  }
}

// A video cut short, in every layout and at every kind of place: the frames whose chunks are
// whole give their pixels; a frame whose chunk runs past the end of the file is refused as
// damaged, by number; a chunk of which not even the header is left is no frame.
TEST(LW32Avi, AVideoCutShortGivesItsWholeFramesAndRefusesTheCutOne) {
  constexpr int kW = 6, kH = 3, kFrames = 3;
  vztest::TempDir dir;
  for (const vztest::AviLayout &l : vztest::AviLayouts()) {
    const std::string whole = vztest::MakeLayoutAvi(l, kW, kH, kFrames);
    const size_t movi = whole.find("movi") + 4;
    const size_t chunk = (whole.size() - movi - 8 - 16 * kFrames) / kFrames;  // header and data
    const struct {
      const char *where;
      size_t at;
      int32_t lastFrame;  // -1: no frame left
      int32_t cutFrame;   // the frame refused as damaged, -1: none
    } cuts[] = {
        {"in the first frame's data", movi + 8 + (chunk - 8) / 2, 0, 0},
        {"after the first frame", movi + chunk, 0, -1},
        {"in the second frame's header", movi + chunk + 4, 0, -1},
        {"one byte into the second frame", movi + chunk + 9, 1, 1},
        {"one byte short of the last frame", movi + 3 * chunk - 1, 2, 2},
        {"in the index", whole.size() - 8, 2, -1},
    };
    for (const auto &c : cuts) {
      SCOPED_TRACE(std::string(l.name) + (l.topDown ? " top-down, cut " : " bottom-up, cut ") +
                   c.where);
      const std::string path = dir.File("cut.avi");
      vztest::PutFile(path, whole.substr(0, c.at));
      LW32Avi avi;
      if (c.lastFrame < 0) {
        EXPECT_FALSE(avi.Open(XAString(path.c_str())));
        continue;
      }
      ASSERT_TRUE(avi.Open(XAString(path.c_str())));
      ASSERT_EQ(avi.lastFrame, c.lastFrame);
      for (int n = 0; n <= c.lastFrame; ++n) {
        const FrameResult r = ReadFrameOf(avi, n);
        if (n == c.cutFrame) {
          EXPECT_EQ(r.refusal, "Read error: frame " + std::to_string(n) +
                                   " of the video is damaged!\nRead error: the frame's data is "
                                   "cut short (the file ends in it, or its chunk is shorter than "
                                   "a frame)!");
        } else {
          EXPECT_EQ(r.refusal, "") << n;
          EXPECT_EQ(r.pixels, ExpectedFrame(l, kW, kH, n)) << n;
        }
      }
    }
  }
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

// The videos of tests/fixtures/video (make_videos.sh): one picture, W.CODEC-PIXELS.avi, in every
// codec and pixel format the encoders take at each width (odd, even, multiples of 2, 4, 8 and 16,
// and a width the scaler converts in more than one band), and still.W.bmp, the picture itself.
std::string VideoFixture(const std::string &name) {
  return vztest::FixturePath(name.empty() ? "video" : "video/" + name);
}

// A BMP file read as a bitmap.
LHMemPtr BmpFile(const std::string &path) {
  const std::string bytes = vztest::FileBytes(path);
  LArchiveXString in(bytes.data(), static_cast<int32_t>(bytes.size()), true);
  LHMemPtr bitmap;
  EXPECT_TRUE(LoadBmp(bitmap, in, "still")) << path;
  return bitmap;
}

int Brightness(uint32_t rgb) {
  return static_cast<int>((299 * (rgb >> 16 & 255) + 587 * (rgb >> 8 & 255) + 114 * (rgb & 255)) /
                          1000);
}

// Every frame of every size decodes as the picture it was made of, give or take the codec's
// loss: not stretched, shifted, flipped or drawn over itself. The still's own colours differ from
// the frame's by the codec's rounding and its chroma, never by much and on average very little.
TEST(LW32Avi, EveryWidthAndPixelFormatDecodesAsItsStill) {
  const std::vector<std::string> videos = vztest::FilesIn(VideoFixture(""), ".avi");
  int checked = 0;
  for (const std::string &name : videos) {
    const std::string width = name.substr(0, name.find('.'));
    if (width.empty() || width.find_first_not_of("0123456789") != std::string::npos) continue;
    SCOPED_TRACE(name);
    const LHMemPtr still = BmpFile(VideoFixture("still." + width + ".bmp"));
    ASSERT_FALSE(still.IsNone());
    LW32Avi avi;
    ASSERT_TRUE(avi.Open(XAString(VideoFixture(name).c_str())));
    ASSERT_EQ(avi.lastFrame, 0);
    int64_t length = 0;
    const uint8_t *dib = avi.GetFrame(0, &length);
    ASSERT_NE(dib, nullptr);
    const LHMemPtr frame = FrameBitmap(dib, length);
    ASSERT_FALSE(frame.IsNone());
    const int w = Bmp(still).width, h = Bmp(still).height;
    ASSERT_EQ(Bmp(frame).width, w);
    ASSERT_EQ(Bmp(frame).height, h);
    // A grey video is compared in brightness, the others colour by colour: each on average and
    // each pixel.
    const bool grey = name.find("-gray") != std::string::npos;
    const std::vector<int> channels = grey ? std::vector<int>{-1} : std::vector<int>{0, 8, 16};
    for (const int shift : channels) {
      int64_t total = 0;
      int worst = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const uint32_t a = RgbAt(frame, x, y), b = RgbAt(still, x, y);
          const int d = std::abs(shift < 0 ? Brightness(a) - Brightness(b)
                                           : static_cast<int>((a >> shift) & 255) -
                                                 static_cast<int>((b >> shift) & 255));
          total += d;
          worst = std::max(worst, d);
        }
      }
      const double mean = static_cast<double>(total) / (w * h);
      EXPECT_LT(mean, 16.0) << "channel " << shift;
      EXPECT_LT(worst, 80) << "channel " << shift;
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

// A frame with a few bits flipped shows no sign of damage, so it is converted as it reads: in every
// uncompressed layout the bit changes one pixel and nothing else, and an MS Video 1 frame with
// flipped colour bits still decodes.
TEST(LW32Avi, FramesWithFlippedBitsAreReadAsTheyAre) {
  constexpr int kW = 5, kH = 4;
  vztest::TempDir dir;
  const std::string path = dir.File("flipped.avi");
  for (const vztest::AviLayout &l : vztest::AviLayouts()) {
    SCOPED_TRACE(std::string(l.name) + (l.topDown ? " top-down" : " bottom-up"));
    std::string bytes = vztest::MakeLayoutAvi(l, kW, kH, 1);
    bytes[bytes.find("00db") + 8] ^= 1;  // the first byte of the frame's first stored row
    vztest::PutFile(path, bytes);
    LW32Avi avi;
    ASSERT_TRUE(avi.Open(XAString(path.c_str())));
    const FrameResult r = ReadFrameOf(avi, 0);
    EXPECT_EQ(r.refusal, "");
    const std::vector<uint32_t> expected = ExpectedFrame(l, kW, kH, 0);
    ASSERT_EQ(r.pixels.size(), expected.size());
    int differ = 0;
    for (size_t i = 0; i < expected.size(); ++i) differ += r.pixels[i] != expected[i];
    EXPECT_EQ(differ, 1);
  }
  std::string video = vztest::FileBytes(VideoFixture("100.msvideo1-rgb555le.avi"));
  const size_t chunk = video.find("00dc", video.find("movi"));
  ASSERT_NE(chunk, std::string::npos);
  const size_t end = chunk + 8 + static_cast<uint8_t>(video[chunk + 4]) +
                     static_cast<uint8_t>(video[chunk + 5]) * 256u;
  for (const size_t back : {2, 6, 10}) video[end - back] ^= 1;  // colours of the last blocks
  vztest::PutFile(path, video);
  LW32Avi avi;
  ASSERT_TRUE(avi.Open(XAString(path.c_str())));
  EXPECT_EQ(ReadFrameOf(avi, 0).refusal, "");
}

// RLE8 frames are checked as the BMP reader reads such run data: frames of random run data, whose
// runs go past the image (FFmpeg's decoder drops those without a word and draws the rest), are
// refused by number naming the damage; the same video with a ring drawn by runs reads as drawn.
TEST(LW32Avi, RleFramesWhoseRunsGoPastTheImageAreRefused) {
  LW32Avi avi;
  ASSERT_TRUE(avi.Open(XAString(VideoFixture("rle8-random.avi").c_str())));
  ASSERT_EQ(avi.lastFrame, 2);
  for (int32_t n = 0; n <= 2; ++n) {
    EXPECT_EQ(avi.GetFrame(n), nullptr) << n;
    EXPECT_EQ(vztest::Str(avi.FrameError().GetErrorText()),
              "Read error: frame " + std::to_string(n) +
                  " of the video is damaged!\nRead error: the BMP's run-length data is damaged "
                  "(it moves past the image's end)!")
        << n;
  }
  ASSERT_TRUE(avi.Open(XAString(VideoFixture("rle8.avi").c_str())));
  ASSERT_EQ(avi.lastFrame, 2);
  for (int32_t n = 0; n <= 2; ++n) {
    int64_t length = 0;
    const uint8_t *dib = avi.GetFrame(n, &length);
    ASSERT_NE(dib, nullptr) << n;
    EXPECT_FALSE(avi.FrameError().IsError());
    const LHMemPtr frame = FrameBitmap(dib, length);
    // The ring's rim (radius 7 to 10 round the middle, 40 x 24) is white, the rest black.
    int wrong = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 40; ++x) {
        const double d = std::hypot(x - 19.5, (23 - y) - 11.5);
        wrong += RgbAt(frame, x, y) != ((d >= 7 && d <= 10) ? 0xFFFFFFu : 0u);
      }
    }
    EXPECT_EQ(wrong, 0) << n;
  }
}

// A frame the decoder gives with errors it concealed (random bytes over part of an MPEG-4 key
// frame) is refused by number, naming that; the frames round it read.
TEST(LW32Avi, FramesTheDecoderConcealedErrorsInAreRefused) {
  LW32Avi avi;
  ASSERT_TRUE(avi.Open(XAString(VideoFixture("mpeg4-damaged.avi").c_str())));
  ASSERT_EQ(avi.lastFrame, 2);
  for (int32_t n : {0, 1, 2, 0}) {
    const uint8_t *frame = avi.GetFrame(n);
    const std::string text = vztest::Str(avi.FrameError().GetErrorText());
    if (n == 1) {
      EXPECT_EQ(frame, nullptr);
      EXPECT_EQ(text,
                "Read error: frame 1 of the video is damaged!\nRead error: the video decoder "
                "found errors in the frame's data and made up what it lost!");
    } else {
      EXPECT_NE(frame, nullptr) << n;
      EXPECT_EQ(text, "") << n;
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
