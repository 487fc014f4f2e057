/*
 * Checks the instruction words a preview image is packed into and the functions that read them
 * back. Pack builds words from a picture through FromPic, while MakeImage sets them by hand, so
 * times, channels, characters and equality are tested without the packer. The low byte of an
 * instruction's first word is its code, whose low four bits count the words that follow. Time
 * words are in units of 48 microseconds.
 */
#include "superpreview/recording/lpreviewimage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "picture/lpic.h"
#include "tests/support/picture_test_support.h"

namespace {
namespace file_lpreviewimage_test {

std::vector<uint32_t> ImageWords(const LLaserPreviewImage &image) {
  return std::vector<uint32_t>(image.words, image.words + image.count);
}

void AddPoints(LPic &pic, int n, double x, double y, const LPicColor &c, int blank = 0) {
  for (int i = 0; i < n; ++i) pic.AddPoint(LPicPoint(x, y, 0, c, blank));
}

std::unique_ptr<LLaserPreviewImage> Pack(const LPic &pic, float rate = 30000, float up = 0,
                                         float down = 0) {
  auto image = std::make_unique<LLaserPreviewImage>();
  image->FromPic(pic, 0, rate, 0, up, down, 0, 0);
  return image;
}

std::unique_ptr<LLaserPreviewImage> MakeImage(const std::vector<uint32_t> &words) {
  auto image = std::make_unique<LLaserPreviewImage>();
  for (uint32_t w : words) image->words[image->count++] = w;
  return image;
}

// The beam starts at the origin, so no move is needed and a RepeatColor of one point is enough.
// One point at 30000 per second lasts 33.3 us, cut to 33.
TEST(PreviewFrameWords, OneLitWhitePoint) {
  LPic pic;
  AddPoints(pic, 1, 0, 0, vztest::Colour(255, 255, 255));
  auto image = Pack(pic);
  EXPECT_EQ(ImageWords(*image),
            (std::vector<uint32_t>{0x32, 0, 0, 0x22, 0x0F0000, 0, 0x400101, 0xFFFFFF}));
  LLaserPreviewImageInfo info;
  image->GetInfo(info);
  EXPECT_EQ(info.start, 0);
  EXPECT_EQ(info.end, 33);
  EXPECT_EQ(info.hasTime, 1);
  EXPECT_EQ(info.serverMask, 1u);
  EXPECT_EQ(info.channelMask, 1u);
}

// A repeat count has 8 bits, so the run is split: 1 point from the MoveColor, 255 from the
// RepeatColor and 0x2C = 44 from the plain repeat make 300.
TEST(PreviewFrameWords, ThreeHundredRedPointsCollapseIntoRuns) {
  LPic pic;
  AddPoints(pic, 300, 0.5, 0.25, vztest::Colour(255, 0, 0));
  auto image = Pack(pic);
  EXPECT_EQ(ImageWords(*image),
            (std::vector<uint32_t>{0x32, 0, 0, 0x22, 0x0F0000, 0, 0x3FFF12, 0x1FFF40, 0xFF0000,
                                   0x00FF01, 0xFF0000, 0x002C00}));
}

TEST(PreviewFrameWords, RateAndSoftBlankWords) {
  LPic pic;
  AddPoints(pic, 1, 0, 0, vztest::Colour(255, 255, 255));
  // words[4] follows the FrameStart and the 0x22 word and holds the rate times 32.768: 30000 gives
  // 0x0F0000. Rates are first limited to 1000 to 255900, whereas reading a word back allows up to
  // 256000.
  EXPECT_EQ(Pack(pic, 300000)->words[4], 8385331u);  // 255900 points per second
  EXPECT_EQ(Pack(pic, 10)->words[4], 0x8000u);       // 1000
  EXPECT_EQ(LpvRateFromWord(0xFFFFFF), 256000.0f);
  EXPECT_EQ(LpvRateFromWord(0), 1000.0f);
  // An up value of 0.5 fills both bytes above the code although down is 0; 0.01 is too small and
  // leaves them 0.
  EXPECT_EQ(Pack(pic, 30000, 0.5f, 0)->words[3], (7u << 16) | (255u << 8) | 0x22);
  EXPECT_EQ(Pack(pic, 30000, 0.01f, 0)->words[3], 0x22u);
  EXPECT_EQ(Pack(pic, 30000, 0.0156f, 4.0f)->words[3], (255u << 16) | (3u << 8) | 0x22);
}

// Each ramp word follows the point it belongs to: 0x120 comes after the move of point 1, 0x20
// after the repeat that outputs point 2. Without soft blanking both are left out.
TEST(PreviewFrameWords, SoftRampWordsOnlyWithSoftBlanking) {
  LPic pic;
  AddPoints(pic, 1, 0, 0, vztest::Colour(255, 255, 255));
  AddPoints(pic, 1, 0.5, 0, vztest::Colour(255, 255, 255));
  AddPoints(pic, 1, 0.5, 0, vztest::Colour(255, 255, 255));
  pic.pointData[1].softRampOn = 1;
  pic.pointData[2].softRampOff = 1;
  EXPECT_EQ(Pack(pic)->count, 6 + 2 + 3 + 1);
  auto soft = Pack(pic, 30000, 0.5f, 0.5f);
  // White, move, ramp on, the repeat after the ramp, ramp off.
  EXPECT_EQ(std::vector<uint32_t>(soft->words + 6, soft->words + soft->count),
            (std::vector<uint32_t>{0x400101, 0xFFFFFF, 0x3FFF12, 0, 0xFFFFFF, 0x120, 0x100, 0x20}));
}

TEST(PreviewFrameWords, PackingStopsBeforeTheWordLimit) {
  LPic pic;
  for (int i = 0; i < 20000; ++i) {
    // Alternating positions keep the points from merging into runs, so the words run out before
    // the points do.
    AddPoints(pic, 1, (i % 2) ? 0.5 : -0.5, 0, vztest::Colour(i % 256, 0, 0));
  }
  auto image = Pack(pic);
  EXPECT_LE(image->count, LLaserPreviewImage::kMaxWords);
  EXPECT_GT(image->count, LLaserPreviewImage::kMaxWords - 16);
  LPic empty;
  EXPECT_EQ(Pack(empty)->count, 0);
}

TEST(PreviewFrameWords, InfoTimesAndDurations) {
  // 1000 points, no time instruction: the duration at the starting rate.
  auto untimed = MakeImage({0xC800, 0xC800, 0xC800, 0xC800, 0xC800});
  LLaserPreviewImageInfo info;
  untimed->GetInfo(info);
  EXPECT_EQ(info.hasTime, 0);
  EXPECT_EQ(info.start, 0);
  EXPECT_EQ(info.end, 33333);
  EXPECT_EQ(info.meanSpeed, 1.0f);

  // Time 480 us, 300 points at 30000, a timed switch to 1000 points per second at 48000 us,
  // 10 points, a character advancing 96 us; server 2 and sub-channel 33 (bit 1).
  auto timed = MakeImage(
      {0x32, 0, 10, 0x12C00, 0x24, 0x8000, 0x0221, 0, 1000, 0xA00, 0x44, 0, 0, 0, 2, 0x30});
  // The switch sets the clock to 1000 * 48 = 48000 us, which replaces the time of the 300 points
  // before it. 10 points at 1000 per second add 10000 us and the character 2 * 48 = 96. In 0x0221
  // the high byte is server 2 and the low byte 33, which wraps to bit 1 of the 32-bit mask.
  timed->GetInfo(info);
  EXPECT_EQ(info.hasTime, 1);
  EXPECT_EQ(info.start, 480);
  EXPECT_EQ(info.end, 48000 + 96 + 10000);
  EXPECT_EQ(info.serverMask, (1u << 2) | 1u);
  EXPECT_EQ(info.channelMask, 2u | 1u);
}

TEST(PreviewFrameWords, SameImageIgnoresOnlyTimes) {
  const std::vector<uint32_t> base = {0x32, 1, 2, 0x24, 0x0F0000, 0, 7, 8, 0x123411, 0x567800};
  auto a = MakeImage(base);
  std::vector<uint32_t> times = base;
  // Words 1 and 2 are the FrameStart's time, 6 and 7 that of the timed switch.
  times[1] = 9, times[2] = 9, times[6] = 9, times[7] = 9;
  EXPECT_TRUE(a->IsSameImage(*MakeImage(times)));
  for (int i : {0, 3, 4, 5, 8, 9}) {
    std::vector<uint32_t> other = base;
    // Flipping bit 8 leaves the code and length in the low byte alone, so only the content
    // differs.
    other[i] ^= 0x100;
    EXPECT_FALSE(a->IsSameImage(*MakeImage(other))) << "word " << i;
  }
  EXPECT_FALSE(a->IsSameImage(*MakeImage({0x32, 1, 2})));
  EXPECT_TRUE(MakeImage({})->IsSameImage(*MakeImage({})));
}

TEST(PreviewFrameWords, CharactersTakeTheCurrentChannel) {
  // Operands sit above the low byte: 0xFFFF00 is x = -1 and 0x10000 is y = 0x100. The time 3 gives
  // 3 * 48 = 144 us. The channel word between the characters affects only the second one.
  auto image =
      MakeImage({0x44 | (0x41 << 8), 0xFFFF00, 0x10000, 0x102030, 3, 0x30 | (2 << 16) | (5 << 8),
                 0x44 | (0x42 << 8), 0, 0, 0xFF, 1, 0x7777});  // the last unknown, skipped
  LLaserPreviewCharacter c[4];
  ASSERT_EQ(image->GetCharacters(c, 4), 2);
  EXPECT_EQ(c[0].server, 0);
  EXPECT_EQ(c[0].code, 0x41);
  EXPECT_EQ(c[0].x, -1);
  EXPECT_EQ(c[0].y, 0x100);
  EXPECT_EQ(c[0].red, 0x10);
  EXPECT_EQ(c[0].blue, 0x30);
  EXPECT_EQ(c[0].time, 144);
  EXPECT_EQ(c[1].server, 2);
  EXPECT_EQ(c[1].subChannel, 5);
  // The capacity limits the result, so the second character is dropped.
  EXPECT_EQ(image->GetCharacters(c, 1), 1);
  EXPECT_EQ(image->GetCharacters(nullptr, 4), 0);
  EXPECT_EQ(image->GetCharacters(c, 0), 0);
}

TEST(PreviewFrameWords, ReadersStayInsideTheWords) {
  // A truncated last instruction and a count beyond the array read as zeros.
  auto image = MakeImage({0x44});
  LLaserPreviewCharacter c[1];
  EXPECT_EQ(image->GetCharacters(c, 1), 1);
  image->count = LLaserPreviewImage::kMaxWords + 100;
  // Puts a five-word instruction on the last word of the array, so its operands would lie past the
  // end.
  image->words[LLaserPreviewImage::kMaxWords - 1] = 0x44;
  LLaserPreviewImageInfo info;
  image->GetInfo(info);
  EXPECT_TRUE(image->IsSameImage(*image));
}

}  // namespace file_lpreviewimage_test
}  // namespace
