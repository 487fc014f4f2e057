/*
 * Checks that preview frames, held as arrays of 32-bit instruction words, survive the codec with
 * only the loss its bit widths allow. Code goes over the frames twice: it counts symbols without
 * output, builds the tables from the counts, then writes each frame's bits to its own string.
 * Decode reads such a string back through the same codec or through one loaded from a written
 * section. The codec may express the same points with other instructions, so the random test
 * compares the points listed by Samples, while the small tests compare words exactly.
 */
#include "superpreview/recording/lpreviewcodec.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/lpic.h"
#include "superpreview/recording/lpreviewimage.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/picture_test_support.h"

namespace {
namespace file_lpreviewcodec_test {

using Frame = std::unique_ptr<LLaserPreviewImage>;

// Copies without a bounds check, so a list must not exceed kMaxWords.
Frame Make(const std::vector<uint32_t> &words) {
  auto image = std::make_unique<LLaserPreviewImage>();
  for (uint32_t w : words) image->words[image->count++] = w;
  return image;
}

std::vector<uint32_t> Words(const LLaserPreviewImage &image) {
  return std::vector<uint32_t>(image.words, image.words + image.count);
}

// Counts the frames, builds the tables, codes each frame into its own byte string.
std::vector<std::string> Code(LLaserPreviewCodec &codec, const std::vector<Frame> &frames) {
  // EXPECT is used here because ASSERT needs a function returning void; after a failure the
  // remaining steps still run.
  EXPECT_TRUE(codec.InitFrequencyTables());
  // With a null bit stream Encode only counts symbols. This pass must cover the same frames as the
  // writing pass below and finish before BuildTables.
  for (const Frame &f : frames) f->Encode(codec, nullptr);
  EXPECT_TRUE(codec.BuildTables());
  std::vector<std::string> coded;
  for (const Frame &f : frames) {
    LArchiveXString archive(0);
    {
      LBitLArchive bits(&archive);
      f->Encode(codec, &bits);
      bits.Flush();
      EXPECT_FALSE(bits.IsError());
    }
    coded.push_back(vztest::Str(archive.GetContents()));
  }
  return coded;
}

Frame Decode(LLaserPreviewCodec &codec, const std::string &bytes, bool *error = nullptr) {
  auto image = std::make_unique<LLaserPreviewImage>();
  LArchiveXString archive(vztest::XStr(bytes));
  LBitLArchive bits(&archive);
  image->Decode(codec, bits);
  if (error) *error = bits.IsError();
  return image;
}

// The qualities sit on both sides of each step, such as 60 and 61, so a limit shifted by one
// fails. A quantum is 2 to the number of dropped bits: 8 of 16 coordinate bits kept gives 256.
TEST(PreviewCodec, WidthsByQuality) {
  struct Case {
    int quality, coordinate, colour, rate;
  } cases[] = {{0, 8, 4, 12},   {60, 8, 4, 12},  {61, 9, 4, 12},  {70, 9, 4, 12},
               {71, 10, 5, 16}, {80, 10, 5, 16}, {81, 12, 6, 16}, {90, 12, 6, 16},
               {91, 16, 8, 16}, {100, 16, 8, 16}};
  LLaserPreviewCodec codec;
  for (const Case &c : cases) {
    codec.SetQuality(c.quality);
    EXPECT_EQ(codec.coordinateBits, c.coordinate) << c.quality;
    EXPECT_EQ(codec.colourBits, c.colour) << c.quality;
    EXPECT_EQ(codec.rateBits, c.rate) << c.quality;
  }
  int32_t first = 0, last = 0;
  codec.SetQuality(60);
  EXPECT_EQ(codec.coordinateQuantum, 256);
  // The range fits a difference of two coordinates at the current width: 8 bits hold 0 to 255,
  // hence -255 to 255.
  codec.TableRange(4, first, last);
  EXPECT_EQ(first, -255);
  EXPECT_EQ(last, 255);
  codec.SetQuality(100);
  codec.TableRange(4, first, last);
  EXPECT_EQ(first, -65535);
  EXPECT_EQ(last, 65535);
  codec.TableRange(3, first, last);
  EXPECT_EQ(last, 0xFFFFFF);
  EXPECT_EQ(codec.rateQuantum, 256);
}

// Quality 75 keeps 10 coordinate bits, a quantum of 64, and cuts toward zero: 1000 / 64 is 15.6,
// so 15 * 64 = 960 remains. 0xFC18 is -1000 and becomes -960; rounding down would give -1024.
TEST(PreviewCodec, MoveIsQuantised) {
  LLaserPreviewCodec codec;
  codec.SetQuality(75);
  std::vector<Frame> frames;
  frames.push_back(Make({0x32, 0, 0, (1000u << 8) | 0x11, (0xFC18u << 8)}));
  auto coded = Code(codec, frames);
  EXPECT_EQ(codec.counts[0].Used(), 0);  // counts emptied after building
  auto decoded = Decode(codec, coded[0]);
  EXPECT_EQ(Words(*decoded),
            (std::vector<uint32_t>{0x32, 0, 0, (960u << 8) | 0x11, ((0x10000u - 960) << 8)}));
}

// The second RepeatColor changes nothing and returns as 0x0300, a plain repeat of 3 points. The
// MoveColor to the origin returns as 0x0100, one more point. In the second frame flags and colour
// change in place, giving 0x030101: one point with flags 3. Neither source has a FrameStart, yet
// both come back with one of time 0.
TEST(PreviewCodec, UnchangedColourComesBackWithoutIt) {
  LLaserPreviewCodec codec;
  std::vector<Frame> frames;
  // Two equal RepeatColors, then a MoveColor to where the beam is in the same colour.
  frames.push_back(Make({0x410501, 0x123456, 0x410301, 0x123456, 0x000012, 0x000041, 0x123456}));
  // A MoveColor in place with a new colour.
  frames.push_back(Make({0x000012, 0x000003, 0x00FF00}));
  auto coded = Code(codec, frames);
  EXPECT_EQ(Words(*Decode(codec, coded[0])),
            (std::vector<uint32_t>{0x32, 0, 0, 0x410501, 0x123456, 0x0300, 0x0100}));
  EXPECT_EQ(Words(*Decode(codec, coded[1])),
            (std::vector<uint32_t>{0x32, 0, 0, 0x030101, 0x00FF00}));
}

// The times 5 and 6 are not kept, and a frame with nothing after its FrameStart decodes to no
// words at all, not to three.
TEST(PreviewCodec, FrameStartOnlyFrameIsEmpty) {
  LLaserPreviewCodec codec;
  std::vector<Frame> frames;
  frames.push_back(Make({0x32, 5, 6}));
  auto coded = Code(codec, frames);
  EXPECT_LE(coded[0].size(), 1u);  // a one-symbol table codes in 0 bits
  EXPECT_EQ(Decode(codec, coded[0])->count, 0);
}

// The points of a frame as the scanner would output them: position, colour, flags; and the
// scan settings and characters in order, each quantised as the codec at these widths keeps them.
struct Sample {
  int32_t x, y;
  uint32_t colour, flags;
  bool operator==(const Sample &o) const {
    return x == o.x && y == o.y && colour == o.colour && flags == o.flags;
  }
};
// Replays the instructions on a beam state that starts at the origin with flags 0x40, adding a
// copy of it for each point output.
std::vector<Sample> Samples(const LLaserPreviewImage &image, const LLaserPreviewCodec &c) {
  const int32_t q = c.coordinateQuantum;
  // With 5 colour bits drop is 3, keep is 0xF8 and the mask 0xF8F8F8.
  const uint32_t drop = 8 - static_cast<uint32_t>(c.colourBits);
  const uint32_t keep = (0xFFu >> drop) << drop;
  const uint32_t colourMask = (keep << 16) | (keep << 8) | keep;
  auto coord = [&](uint32_t w) { return static_cast<int16_t>(w >> 8) / q * q; };
  std::vector<Sample> out;
  Sample s{0, 0, 0, 0x40};
  for (int32_t i = 0; i < image.count;) {
    const uint32_t *w = image.words + i;
    switch (w[0] & 0xFF) {
      case 0x00:
        for (uint32_t k = 0; k < ((w[0] >> 8) & 0xFF); ++k) out.push_back(s);
        break;
      case 0x01:
        s.flags = (w[0] >> 16) & 0x7F, s.colour = w[1] & colourMask;
        for (uint32_t k = 0; k < ((w[0] >> 8) & 0xFF); ++k) out.push_back(s);
        break;
      case 0x11:
      case 0x12:
        s.x = coord(w[0]), s.y = coord(w[1]);
        if ((w[0] & 0xFF) == 0x12) s.flags = w[1] & 0x7F, s.colour = w[2] & colourMask;
        out.push_back(s);
        break;
      case 0x20:
        // The x values -99999 here and -88888 below lie outside 16 bits, so ramps and settings can
        // never equal a point.
        out.push_back(Sample{-99999, static_cast<int32_t>(w[0] >> 8), 0, 0});
        break;
      case 0x22:
        out.push_back(Sample{-88888, static_cast<int32_t>(w[0] >> 8),
                             w[1] / c.rateQuantum * c.rateQuantum, w[2]});
        break;
      case 0x44:
        // Bit 0x10000 sets a character apart from points, whose flags fit in 7 bits. Its time,
        // w[4], is left out because it may come back capped.
        out.push_back(Sample{coord(w[1]), coord(w[2]), w[3] & colourMask, (w[0] >> 8) | 0x10000});
        break;
      default:
        break;
    }
    // The low four bits of the first word count the words that follow it, so 0x12 takes 3 in all
    // and 0x44 takes 5.
    i += static_cast<int32_t>(w[0] & 0xF) + 1;
  }
  return out;
}

TEST(PreviewCodec, VariedFramesDecodeToTheQuantisedFrameAtEveryQuality) {
  std::mt19937 random(19);
  // Reaches past 1.0 on both sides, so coordinates beyond the signed 16-bit range are packed too.
  std::uniform_real_distribution<double> coordinate(-1.1, 1.1);
  std::vector<Frame> frames;
  for (int f = 0; f < 12; ++f) {
    LPic pic;
    int n = 1 + static_cast<int>(random() % 500);
    for (int i = 0; i < n; ++i) {
      LPicColor c = vztest::Colour(random() % 256, random() % 4 * 80, 255);
      c.index = static_cast<int32_t>(random() % 70);
      // About one point in three is repeated in place up to 40 times to form runs, which the
      // random blanking and ramps then break up.
      int repeats = random() % 3 == 0 ? 1 + static_cast<int>(random() % 40) : 1;
      double x = coordinate(random), y = coordinate(random);
      for (int r = 0; r < repeats; ++r) {
        LPicPoint p(x, y, 0, c, static_cast<int>(random() % 4 == 0));
        p.softRampOn = random() % 5 == 0;
        p.softRampOff = random() % 5 == 0;
        pic.AddPoint(p);
      }
    }
    auto image = std::make_unique<LLaserPreviewImage>();
    image->FromPic(pic, f * 33000, 1000.0f + f * 9000.0f, f * 20, f % 2 ? 0.5f : 0, 0.25f, f % 4,
                   f);
    // A channel switch and a character at the end.
    image->words[image->count++] = 0x30 | (3u << 16) | (7u << 8);
    // The time 0x12345 exceeds 16 bits. The character has to stay last, as the check of the final
    // decoded word expects its capped time there.
    for (uint32_t w : {0x44u | (0x4142u << 8), 0x100000u, 0xF00000u, 0x123456u, 0x12345u})
      image->words[image->count++] = w;
    frames.push_back(std::move(image));
  }
  // One quality from each of the five width bands.
  for (int quality : {50, 65, 75, 85, 100}) {
    SCOPED_TRACE(quality);
    LLaserPreviewCodec codec;
    codec.SetQuality(quality);
    auto coded = Code(codec, frames);
    // Through the codec section.
    LArchiveXString section(0);
    codec.Write(section);
    // Decoding uses a codec loaded from the section, not the one that coded, so widths and tables
    // must all come from the stored bytes.
    LLaserPreviewCodec read;
    LArchiveXString in(section.GetContents());
    ASSERT_TRUE(read.Read(in));
    ASSERT_TRUE(read.IsPresent());
    EXPECT_EQ(read.coordinateBits, codec.coordinateBits);
    for (size_t f = 0; f < frames.size(); ++f) {
      bool error = true;
      auto decoded = Decode(read, coded[f], &error);
      EXPECT_FALSE(error);
      auto want = Samples(*frames[f], codec);
      // The character time is capped at 0xFFFF.
      auto got = Samples(*decoded, codec);
      EXPECT_EQ(got.size(), want.size()) << "frame " << f;
      // The shorter length bounds the loop because a size mismatch above does not stop the test.
      for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
        ASSERT_TRUE(got[i] == want[i])
            << "frame " << f << " sample " << i << ": " << got[i].x << "," << got[i].y << " "
            << std::hex << got[i].colour << " " << got[i].flags << " want " << std::dec << want[i].x
            << "," << want[i].y << " " << std::hex << want[i].colour << " " << want[i].flags;
      }
      EXPECT_EQ(decoded->words[decoded->count - 1], 0xFFFFu);
    }
  }
}

// A codec without tables writes a single 0 byte, and reading that succeeds with IsPresent false.
// The refused sections start with 1, a version pair and then the coordinate, colour and rate
// widths: 1, 1 is too new, 7 and 13 are not accepted as widths, and the last two end too early.
TEST(PreviewCodec, SectionForms) {
  LLaserPreviewCodec never;
  LArchiveXString out(0);
  never.Write(out);
  EXPECT_EQ(vztest::Hex(vztest::Str(out.GetContents())), "00");

  LLaserPreviewCodec codec;
  LArchiveXString absent(vztest::XStr(vztest::ByteString({0})));
  EXPECT_TRUE(codec.Read(absent));
  EXPECT_FALSE(codec.IsPresent());

  struct Case {
    const char *name;
    std::string bytes;
  } refused[] = {
      {"newer", vztest::ByteString({1, 1, 1, 16, 8, 16, 1})},
      {"widths", vztest::ByteString({1, 0, 0, 7, 8, 16, 1})},
      {"rate width", vztest::ByteString({1, 0, 0, 16, 8, 13, 1})},
      {"short", vztest::ByteString({1, 0, 0, 16})},
      {"no tables", vztest::ByteString({1, 0, 0, 16, 8, 16, 1})},
  };
  for (const Case &c : refused) {
    LArchiveXString in(vztest::XStr(c.bytes));
    EXPECT_FALSE(codec.Read(in)) << c.name;
    EXPECT_FALSE(codec.IsPresent()) << c.name;
  }
  // Decoding without tables gives an empty frame and an error.
  bool error = false;
  EXPECT_EQ(Decode(codec, "\xFF\xFF", &error)->count, 0);
  EXPECT_TRUE(error);
}

// Such a code takes nothing from the input, so the bits would never run out; the decoder has to
// end the frame by itself.
TEST(PreviewCodec, ACodeOfNoBitsEndsTheFrame) {
  // Table 0 with one symbol (a mask that emits nothing) codes it in 0 bits.
  LLaserPreviewCodec codec;
  ASSERT_TRUE(codec.InitFrequencyTables());
  ASSERT_TRUE(codec.counts[0].Add(0x0002));
  ASSERT_TRUE(codec.BuildTables());
  auto decoded = Decode(codec, "");
  EXPECT_EQ(decoded->count, 3);  // FrameStart only
}

TEST(PreviewCodec, DecodingStopsBeforeTheWordLimit) {
  LLaserPreviewCodec codec;
  std::vector<Frame> frames;
  auto big = std::make_unique<LLaserPreviewImage>();
  // The FrameStart added by decoding pushes this nearly full frame over the limit. Position,
  // colour and flag 0x40 change at each step, so from i = 1 on no MoveColor can shrink to a
  // shorter instruction.
  for (uint32_t i = 0; i < LLaserPreviewImage::kMaxWords / 3; ++i) {  // no room for FrameStart
    big->words[big->count++] = ((i * 8) << 8) | 0x12;
    big->words[big->count++] = (i & 1) << 6;
    big->words[big->count++] = i;
  }
  frames.push_back(std::move(big));
  auto coded = Code(codec, frames);
  auto decoded = Decode(codec, coded[0]);
  // The second bound makes stopping far too early fail as well.
  EXPECT_LE(decoded->count, LLaserPreviewImage::kMaxWords);
  EXPECT_GT(decoded->count, LLaserPreviewImage::kMaxWords - 16);
}

}  // namespace file_lpreviewcodec_test
}  // namespace
