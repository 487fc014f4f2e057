#include "picture/readers/emfreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/import/emfrecords.h"
#include "picture/import/wmftoemf.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_emfreader_test {

using vztest::Bmp;
using vztest::RgbAt;

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;

// An enhanced metafile built record by record. The header's reference device has 100 pixels per
// millimetre, so one logical unit (MM_TEXT) is 0.01 mm.
struct Emf {
  std::string bytes;
  Emf &Rec(uint32_t type, std::vector<uint32_t> words) {
    Put(type);
    Put(static_cast<uint32_t>(8 + 4 * words.size()));
    for (uint32_t w : words) Put(w);
    return *this;
  }
  void Put(uint32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
  // A frame of r x b hundredths of a millimetre.
  Emf &Header(int32_t r, int32_t b) {
    return Rec(1, {0, 0, 0, 0, 0, 0,    uint32_t(r), uint32_t(b), 0x464D4520, 0x10000, 0,
                   0, 0, 0, 0, 0, 1000, 1000,        10,          10,         0});
  }
  XAString Get() const { return BytesAsString(bytes.data(), static_cast<int>(bytes.size())); }
};

uint32_t F(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

CError Read(const XAString &bytes, LHMemPtr &bitmap, int min = 0, bool black = false) {
  return LEmfReader().ReadMemory(bitmap, bytes, 0, 0, 2046, 2046, min, min, black);
}

// Ink in the middle of each quarter of the picture, as a bit mask (top left 1, top right 2,
// bottom left 4, bottom right 8).
int Quarters(const LHMemPtr &b, uint32_t ink) {
  const int w = Bmp(b).width, h = Bmp(b).height;
  int mask = 0;
  if (RgbAt(b, w / 4, h / 4) == ink) mask |= 1;
  if (RgbAt(b, 3 * w / 4, h / 4) == ink) mask |= 2;
  if (RgbAt(b, w / 4, 3 * h / 4) == ink) mask |= 4;
  if (RgbAt(b, 3 * w / 4, 3 * h / 4) == ink) mask |= 8;
  return mask;
}

// The picture's frame fills the bitmap; the size follows the frame at 96 dots per inch, doubled
// up to the minimum; the background is white or black.
TEST(LEmfReader, FrameSizeAndBackground) {
  Emf m;
  m.Header(2540, 1270);                           // 96 x 48 pixels
  m.Rec(37, {0x80000004}).Rec(37, {0x80000008});  // black brush, null pen
  m.Rec(43, {0, 0, 1270, 635});                   // the top-left quarter
  LHMemPtr b;
  ASSERT_FALSE(Read(m.Get(), b).IsError());
  EXPECT_EQ(Bmp(b).width, 96);
  EXPECT_EQ(Bmp(b).height, 48);
  EXPECT_EQ(Bmp(b).format, kBitmapRgb32);
  EXPECT_EQ(Quarters(b, kBlack), 1);
  EXPECT_EQ(RgbAt(b, 47, 23), kBlack);
  EXPECT_EQ(RgbAt(b, 48, 24), kWhite);  // right and bottom edges stay outside
  ASSERT_FALSE(Read(m.Get(), b, 512).IsError());
  EXPECT_EQ(Bmp(b).width, 1536);  // doubled until both sides reach the minimum
  EXPECT_EQ(Bmp(b).height, 768);
  EXPECT_EQ(Quarters(b, kBlack), 1);
  m.Rec(37, {0x80000000}).Rec(43, {1270, 635, 2540, 1270});  // white bottom-right quarter
  ASSERT_FALSE(Read(m.Get(), b, 0, true).IsError());
  EXPECT_EQ(Quarters(b, kBlack), 7);
}

// Each picture inks exactly the named quarters of a 100 x 100 frame (black on white).
TEST(LEmfReader, RecordsDrawTheirShapes) {
  const uint32_t kFill[] = {0x80000004, 0x80000008};  // black brush, null pen
  struct Case {
    const char *name;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> records;
    int quarters;
  } cases[] = {
      {"polygon16 of the left half",
       {{86, {0, 0, 0, 0, 4, 0, 5000, 5000 | 10000u << 16, 10000u << 16}}},
       1 | 4},
      {"polypolygon with a hole (alternate)",
       {{8, {0,     0,     0, 0,     2,    8,    4,    4,    0,    0,    10000, 0,
             10000, 10000, 0, 10000, 2500, 2500, 7500, 2500, 7500, 7500, 2500,  7500}}},
       0},
      {"ellipse", {{42, {0, 0, 10000, 10000}}}, 15},
      {"path bracket filled",
       {{59, {}},
        {27, {5000, 0}},
        {54, {10000, 0}},
        {54, {10000, 10000}},
        {54, {5000, 10000}},
        {60, {}},
        {62, {0, 0, 0, 0}}},
       2 | 8},
      {"world transform scales by one half",
       {{35, {F(0.5f), 0, 0, F(0.5f), 0, 0}}, {43, {0, 0, 10000, 10000}}},
       1},
      {"isotropic mapping keeps the ratio",
       {{17, {7}}, {9, {100, 200}}, {11, {10000, 10000}}, {43, {0, 0, 100, 100}}},
       1},
      {"anisotropic mapping",
       {{17, {8}}, {9, {100, 200}}, {11, {10000, 10000}}, {43, {0, 0, 100, 100}}},
       1 | 2},
      {"extents do nothing in MM_TEXT",
       {{9, {100, 100}}, {11, {10000, 10000}}, {43, {0, 0, 5000, 5000}}},
       1},
      {"extents refused in MM_TEXT are not there for MM_ANISOTROPIC",
       {{9, {100, 200}}, {11, {10000, 10000}}, {17, {8}}, {43, {0, 0, 5000, 5000}}},
       1},
      {"MM_HIMETRIC counts 0.01 mm upwards",
       {{17, {3}}, {12, {0, 10000}}, {43, {0, 0, 5000, 5000}}},
       4},
      {"world transform turned by a quarter, multiplied on the left",
       {{36, {0, F(1), F(-1), 0, F(10000), 0, 2}}, {43, {0, 0, 5000, 5000}}},
       2},
      {"brush restored two levels back is null",
       {{37, {0x80000005}},
        {33, {}},
        {37, {0x80000004}},
        {33, {}},
        {34, {0xFFFFFFFE}},
        {43, {0, 0, 10000, 10000}}},
       0},
      {"clipped to a rectangle", {{30, {0, 0, 5000, 5000}}, {43, {0, 0, 10000, 10000}}}, 1},
      {"restoring drops the clip",
       {{33, {}}, {30, {0, 0, 5000, 5000}}, {34, {0xFFFFFFFF}}, {43, {0, 0, 10000, 10000}}},
       15},
      {"clip region in device units",
       {{75, {48, 5, 32, 1, 1, 16, 5000, 0, 10000, 5000, 5000, 0, 10000, 5000}},
        {43, {0, 0, 10000, 10000}}},
       2},
      {"pie of the right half",
       {{47, {0, 0, 10000, 10000, 5000, 0, 5000, 10000}}},  // counter-clockwise from the top
       1 | 4},
  };
  for (const Case &c : cases) {
    Emf m;
    m.Header(10000, 10000);
    for (uint32_t w : kFill) m.Rec(37, {w});
    for (const auto &[type, words] : c.records) m.Rec(type, words);
    LHMemPtr b;
    ASSERT_FALSE(Read(m.Get(), b).IsError()) << c.name;
    ASSERT_EQ(Bmp(b).width, 377) << c.name;
    EXPECT_EQ(Quarters(b, kBlack), c.quarters) << c.name;
  }
}

// Pens: a black one-pixel line leaves out its end pixel; a wide pen scales with the mapping.
TEST(LEmfReader, LinesAndPens) {
  Emf m;
  m.Header(2540, 2540);                        // 96 x 96, one unit = 0.01 mm
  m.Rec(27, {0, 1000}).Rec(54, {2540, 1000});  // across the whole width
  m.Rec(38, {1, 0, 1000, 0, 0x0000FF});        // red pen 1000 units (about 38 pixels)
  m.Rec(37, {1}).Rec(27, {1270, 0}).Rec(54, {1270, 2540});
  LHMemPtr b;
  ASSERT_FALSE(Read(m.Get(), b).IsError());
  EXPECT_EQ(RgbAt(b, 0, 38), kBlack);
  EXPECT_EQ(RgbAt(b, 95, 38), kBlack);
  EXPECT_EQ(RgbAt(b, 48, 80), 0xFF0000u);
  EXPECT_EQ(RgbAt(b, 48 + 17, 80), 0xFF0000u);
  EXPECT_EQ(RgbAt(b, 48 + 22, 80), kWhite);
}

// A bottom-up 2 x 2 bitmap stretched over the picture: its bottom row is drawn below. Copied it
// shows as it is; combined by exclusive or with the white page it shows inverted.
TEST(LEmfReader, StretchDiBitsDrawsTheBitmap) {
  for (const uint32_t rop : {0xCC0020u, 0x660046u}) {
    Emf m;
    m.Header(10000, 10000);
    // header 40 bytes, then 2 rows of 2 pixels (24-bit, rows padded to 8 bytes): bottom row
    // black, white; top row white, black.
    std::vector<uint32_t> words = {0, 0,  0,  0,   0,  0, 0,   0,     2,
                                   2, 80, 40, 120, 16, 0, rop, 10000, 10000};
    const uint32_t bmi[] = {40, 2, 2, 1 | 24u << 16, 0, 16, 0, 0, 0, 0};
    words.insert(words.end(), std::begin(bmi), std::end(bmi));
    const uint32_t bits[] = {0xFF000000, 0x0000FFFF, 0x00FFFFFF, 0x00000000};
    words.insert(words.end(), std::begin(bits), std::end(bits));
    m.Rec(81, words);
    LHMemPtr b;
    ASSERT_FALSE(Read(m.Get(), b).IsError());
    EXPECT_EQ(Quarters(b, kBlack), rop == 0xCC0020u ? 2 | 4 : 1 | 8) << rop;
  }
}

// A wide pen and a bitmap of a placeable Windows metafile (box 1000 x 1000 at 1000 units per
// inch) draw what the same records of an enhanced metafile draw.
TEST(LEmfReader, WmfPensAndBitmapsMatchTheirEmfCounterparts) {
  std::string w;
  auto put16 = [&](uint16_t v) { w.append(reinterpret_cast<const char *>(&v), 2); };
  auto put32 = [&](uint32_t v) { w.append(reinterpret_cast<const char *>(&v), 4); };
  auto rec = [&](uint16_t function, std::vector<uint16_t> params) {
    put32(static_cast<uint32_t>(3 + params.size()));
    put16(function);
    for (uint16_t p : params) put16(p);
  };
  put32(0x9AC6CDD7), put16(0), put16(0), put16(0), put16(1000), put16(1000), put16(1000);
  put32(0), put16(0);
  put16(1), put16(9), put16(0x300), put32(0), put16(0), put32(0), put16(0);
  // The bitmap of StretchDiBitsDrawsTheBitmap over the left half, as 16-bit words.
  const uint32_t dib[] = {40, 2, 2, 1 | 24u << 16, 0,          16,         0,
                          0,  0, 0, 0xFF000000,    0x0000FFFF, 0x00FFFFFF, 0x00000000};
  std::vector<uint16_t> stretch = {0x0020, 0x00CC, 0, 2, 2, 0, 0, 1000, 500, 0, 0};
  for (uint32_t v : dib) stretch.push_back(uint16_t(v)), stretch.push_back(uint16_t(v >> 16));
  rec(0x0F43, stretch);
  rec(0x02FA, {0, 100, 0, 0x00FF, 0});  // red pen 100 units wide
  rec(0x012D, {0});
  rec(0x0214, {750, 500}), rec(0x0213, {750, 1000});
  put32(3), put16(0);

  Emf m;
  m.Header(2540, 2540).Rec(17, {8}).Rec(9, {1000, 1000}).Rec(11, {2540, 2540});  // anisotropic
  std::vector<uint32_t> words = {0, 0,  500, 1000, 0,  0, 0,        0,   2,
                                 2, 80, 40,  120,  16, 0, 0xCC0020, 500, 1000};
  words.insert(words.end(), std::begin(dib), std::end(dib));
  m.Rec(81, words);
  m.Rec(38, {1, 0, 100, 0, 0x0000FF}).Rec(37, {1});
  m.Rec(27, {500, 750}).Rec(54, {1000, 750});

  LHMemPtr fromWmf, fromEmf;
  ASSERT_FALSE(Read(BytesAsString(w.data(), static_cast<int>(w.size())), fromWmf).IsError());
  ASSERT_FALSE(Read(m.Get(), fromEmf).IsError());
  ASSERT_EQ(Bmp(fromWmf).width, Bmp(fromEmf).width);
  ASSERT_EQ(Bmp(fromWmf).height, Bmp(fromEmf).height);
  int differ = 0;
  for (int y = 0; y < Bmp(fromEmf).height; ++y)
    for (int x = 0; x < Bmp(fromEmf).width; ++x)
      differ += RgbAt(fromWmf, x, y) != RgbAt(fromEmf, x, y);
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(RgbAt(fromEmf, 72, 72 + 4), 0xFF0000u);  // the pen is several pixels wide
  EXPECT_EQ(RgbAt(fromEmf, 12, 12), kWhite);         // the bitmap's top row: white, black
  EXPECT_EQ(RgbAt(fromEmf, 36, 12), kBlack);
}

TEST(LEmfReader, BadInputFailsCleanly) {
  Emf zeroFrame;
  zeroFrame.Header(0, 100);
  Emf truncated;
  truncated.Header(100, 100);
  truncated.bytes.resize(60);
  // Device and millimetre sizes that make a pixel 6e15 times taller than wide (found by fuzzing).
  Emf tallPixels;
  tallPixels.Header(10117, 13995);
  const int32_t sizes[] = {1, 1107898368, 1107899654, 198};
  std::memcpy(&tallPixels.bytes[72], sizes, sizeof sizes);
  const std::string cases[] = {"",
                               "not a metafile",
                               zeroFrame.bytes,
                               truncated.bytes,
                               std::string("\xD7\xCD\xC6\x9A", 4),
                               tallPixels.bytes};
  for (const std::string &c : cases) {
    LHMemPtr b;
    const CError e = Read(BytesAsString(c.data(), static_cast<int>(c.size())), b);
    EXPECT_STREQ(e.GetErrorText().Text(), "Read error (wmf/emf)!") << c.size();
    EXPECT_TRUE(b.IsNone());
  }
  LHMemPtr b;
  const CError e = LEmfReader().ReadFile(b, "/nonexistent/x.emf", 0, 0, 2046, 2046, 512, 512, 0);
  EXPECT_STREQ(e.GetErrorText().Text(), "Read error (wmf/emf)!");
}

// Hostile records are skipped; coordinates at the ends of the range and a huge bitmap claim draw
// nothing wrong.
TEST(LEmfReader, HostileRecordsAreBounded) {
  Emf m;
  m.Header(10000, 10000);
  m.Rec(37, {0x80000004});
  m.Rec(27, {0x80000000, 0x80000000}).Rec(54, {0x7FFFFFFF, 0x7FFFFFFF});  // a diagonal
  m.Rec(35, {F(NAN), 0, 0, F(1e30f), 0, 0}).Rec(43, {0, 0, 1, 1});        // unusable transform
  m.Rec(38, {70000, 0, 1, 0, 0});                                         // index past the table
  const uint32_t bmi[] = {40, 30000, 30000, 1 | 24u << 16, 0, 0, 0, 0, 0, 0};
  std::vector<uint32_t> words = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 80, 40, 120, 0, 0, 0xCC0020, 1, 1};
  words.insert(words.end(), std::begin(bmi), std::end(bmi));
  m.Rec(81, words);
  LHMemPtr b;
  ASSERT_FALSE(Read(m.Get(), b).IsError());
  EXPECT_EQ(Quarters(b, kBlack), 1 | 8);  // the diagonal only
}

// A record that cannot hold what it declares refuses the file as damaged, saying which record and
// where, as the vector road does: it does not draw as the records before it.
TEST(LEmfReader, ARecordThatCannotHoldWhatItDeclaresRefusesTheFile) {
  Emf m;
  m.Header(10000, 10000);
  m.Rec(43, {0, 0, 10000, 10000});
  m.Rec(4, {0, 0, 0, 0, 0x40000000, 1, 1});  // a count beyond the record
  m.Rec(14, {0, 16, 20});
  LHMemPtr b;
  EXPECT_STREQ(Read(m.Get(), b).GetErrorText().Text(),
               "The metafile is damaged: its record 3 (type 4, at byte 116) is 36 bytes long, "
               "too short for what it declares!");
  EXPECT_TRUE(b.IsNone());
}

// A header frame of one point gives way to the header's bounds (reference pixels): the drawing is
// drawn as a header framing the same box draws it.
TEST(LEmfReader, AFrameOfOnePointGivesWayToTheBounds) {
  const auto square = [](uint32_t bound, uint32_t frame) {
    Emf m;
    // Device 1000 x 1000 pixels over 10 x 10 mm: a pixel is 0.01 mm.
    m.Rec(1, {0, 0, bound, bound, 0, 0,    frame, frame, 0x464D4520, 0x10000, 0,
              0, 0, 0,     0,     0, 1000, 1000,  10,    10,         0});
    m.Rec(43, {2000, 2000, 8000, 8000});
    return m.Get();
  };
  LHMemPtr byFrame, byBounds;
  ASSERT_FALSE(Read(square(0, 10000), byFrame, 512).IsError());
  ASSERT_FALSE(Read(square(10000, 0), byBounds, 512).IsError());
  ASSERT_EQ(Bmp(byBounds).width, Bmp(byFrame).width);
  ASSERT_EQ(Bmp(byBounds).height, Bmp(byFrame).height);
  for (int y = 0; y < Bmp(byFrame).height; y += 3)
    for (int x = 0; x < Bmp(byFrame).width; x += 3)
      ASSERT_EQ(RgbAt(byBounds, x, y), RgbAt(byFrame, x, y)) << x << ", " << y;
  // Neither gives a box: nothing to measure the picture by.
  EXPECT_STREQ(Read(square(0, 0), byBounds).GetErrorText().Text(), "Read error (wmf/emf)!");
}

// Real metafiles nobody here wrote draw within 512..2046 pixels (nearly all show ink); the two that
// hold nothing but text have no extent to draw and fail.
TEST(LEmfReaderCorpus, RealMetafilesDraw) {
  int drawn = 0;
  for (const char *folder :
       {"emf/libemf2svg/", "emf/libemf2svg-ea/", "wmf/libwmf/", "wmf/mathiasbynens-small/"}) {
    const std::string dir = vztest::CorpusPath(folder);
    const bool wmf = folder[0] == 'w';
    for (const std::string &f : vztest::FilesIn(dir, wmf ? ".wmf" : ".emf")) {
      LHMemPtr b;
      const CError r = LEmfReader().ReadFile(b, (dir + f).c_str(), 0, 0, 2046, 2046, 512, 512, 0);
      if (f == "text.wmf" || f == "p0000016.wmf") {
        EXPECT_STREQ(r.GetErrorText().Text(), "Read error (wmf/emf)!") << f;
        continue;
      }
      ASSERT_FALSE(r.IsError()) << f << ": " << r.GetErrorText().Text();
      const int w = Bmp(b).width, h = Bmp(b).height;
      // Long pictures halved to fit may keep one side below the minimum.
      EXPECT_TRUE(w <= 2046 && h <= 2046 && std::max(w, h) >= 512) << f;
      int ink = 0;
      for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) ink += RgbAt(b, x, y) != kWhite;
      drawn += ink > 0;
    }
  }
  EXPECT_GE(drawn, 45);
}

TEST(LEmfReaderCorpus, DamagedMetafilesReadOrFailCleanly) {
  const std::string dir = vztest::CorpusPath("emf/libemf2svg-corrupted/");
  const std::vector<std::string> files = vztest::FilesIn(dir, ".emf");
  EXPECT_EQ(files.size(), 21u);
  for (const std::string &f : files) {
    LHMemPtr b;
    const CError e = LEmfReader().ReadFile(b, (dir + f).c_str(), 0, 0, 2046, 2046, 512, 512, 0);
    if (e.IsError()) {
      const std::string why = e.GetErrorText().Text();
      EXPECT_TRUE(why == "Read error (wmf/emf)!" ||
                  why.rfind("The metafile is damaged: its record ", 0) == 0)
          << f << ": " << why;
      EXPECT_TRUE(b.IsNone()) << f;
    } else {
      EXPECT_LE(Bmp(b).width, 2046) << f;
    }
  }
}

// A RESTOREDC record to the level.
struct RestoreDcRecord {
  uint8_t bytes[12] = {34, 0, 0, 0, 12, 0, 0, 0};
  explicit RestoreDcRecord(int32_t level) { std::memcpy(bytes + 8, &level, 4); }
};

// The SAVEDC states of the player and the importer. Levels beyond those whose states are kept are
// counted: restoring one of them leaves the state as it is, and the kept levels below are given
// back at their own depth.
TEST(EmfRecords, SavedStatesBeyondTheKeptLevels) {
  emf::SavedStates<int> saved;
  int state = 0;
  const int levels = emf::kMaxSavedStates + 10;
  for (int level = 1; level <= levels; ++level) {
    saved.Save(state);  // level n keeps state n - 1
    state = level;
  }
  EXPECT_EQ(saved.Depth(), levels);
  // The deepest ten levels were only counted.
  EXPECT_FALSE(saved.Restore(RestoreDcRecord(-1).bytes, state));
  EXPECT_EQ(state, levels);
  EXPECT_EQ(saved.Depth(), levels - 1);
  EXPECT_FALSE(saved.Restore(RestoreDcRecord(-9).bytes, state));
  EXPECT_EQ(saved.Depth(), emf::kMaxSavedStates);
  // The next level down was kept.
  EXPECT_TRUE(saved.Restore(RestoreDcRecord(-1).bytes, state));
  EXPECT_EQ(state, emf::kMaxSavedStates - 1);
  // A level counted from the first, and levels that name no saved state.
  EXPECT_TRUE(saved.Restore(RestoreDcRecord(3).bytes, state));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(saved.Depth(), 2);
  for (const int32_t bad : {0, 3, -3, INT32_MIN}) {
    EXPECT_FALSE(saved.Restore(RestoreDcRecord(bad).bytes, state)) << bad;
    EXPECT_EQ(state, 2) << bad;
    EXPECT_EQ(saved.Depth(), 2) << bad;
  }
}

}  // namespace file_emfreader_test
}  // namespace
