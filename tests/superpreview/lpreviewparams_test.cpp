/*
 * Checks the stored bytes of the beam and channel records and the contents of the two character
 * shape tables. Stored turns a record into bytes and ReadBack loads them into another record, so a
 * case can compare the exact layout and then the values that survive. Hand-written byte strings
 * cover input that Write would not produce. Further cases cover the beam count, the slots used by
 * SetRecord and the choice of a table.
 */
#include "superpreview/recording/lpreviewparams.h"

#include <gtest/gtest.h>

#include <string>

#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"

namespace {
namespace file_lpreviewparams_test {

template <class Record>
std::string Stored(const Record &r, bool compact) {
  LArchiveXString a(1024);
  r.Write(a, compact);
  return vztest::Str(a.GetContents());
}

template <class Record>
bool ReadBack(const std::string &bytes, Record &r) {
  LArchiveXString a(vztest::XStr(bytes));
  // The position must equal the byte count, so a record that reads without error but leaves bytes
  // behind still fails.
  return r.Read(a) && !a.IsError() && a.GetPosition() == static_cast<int32_t>(bytes.size());
}

TEST(BeamParams, StoredFormsAndDefaults) {
  const LLaserPreviewBeamParams on(true);
  // The first byte is the enabled flag, the second tells whether details follow.
  EXPECT_EQ(vztest::Hex(Stored(on, true)), "01 00");
  EXPECT_EQ(vztest::Hex(Stored(on, false)), "01 00");
  LLaserPreviewBeamParams back;
  ASSERT_TRUE(ReadBack(Stored(on, true), back));
  EXPECT_TRUE(back.enabled);
  EXPECT_TRUE(back.Equals(DefaultBeamParams));

  // Disabled and compact: nothing but two zero bytes, whatever it holds.
  LLaserPreviewBeamParams off(false);
  off.fogIntensity = 0.1f;
  EXPECT_EQ(vztest::Hex(Stored(off, true)), "00 00");
  ASSERT_TRUE(ReadBack(Stored(off, true), back));
  EXPECT_FALSE(back.enabled);
  // Equals holds for back both enabled and disabled, so it compares the details alone and enabled
  // needs its own check.
  EXPECT_TRUE(back.Equals(DefaultBeamParams));
  // Not compact, the details stay.
  ASSERT_TRUE(ReadBack(Stored(off, false), back));
  EXPECT_EQ(back.fogIntensity, 0.1f);

  LLaserPreviewBeamParams custom(true);
  custom.fog = 1;
  custom.graphicsPosX = -0.25f;
  custom.beamDetectRepeat = 9;
  custom.charTable = 2;
  const std::string bytes = Stored(custom, true);
  EXPECT_EQ(vztest::Hex(bytes.substr(0, 5)), "01 01 00 00 01");
  EXPECT_EQ(bytes.size(), 2u + 2u + 1u + 20u + 1u + 16u + 1u + 4u + 4u + 1u + 4u + 1u);
  ASSERT_TRUE(ReadBack(bytes, back));
  EXPECT_TRUE(back.Equals(custom));
  EXPECT_TRUE(back.enabled);
  // A newer record is refused.
  std::string newer = bytes;
  // Byte 3 is the second of the version pair, which follows the two flag bytes.
  newer[3] = 1;
  EXPECT_FALSE(ReadBack(newer, back));
}

TEST(ChannelParams, VersionPairFollowsTheContent) {
  struct Case {
    const char *what;
    bool extentOn;
    int speed;
    const char *head;  // count n, version pair and what follows it
  };
  // The version pair grows with the content: 0 0 for defaults, 1 1 adds the speed (0x2D is 45), 2
  // 2 puts extentOn in front of the speed (00, then 0x1E for 30). The last 01 says that a
  // rectangle follows.
  const Case cases[] = {
      {"defaults", true, 30, "01 00 00 01"},
      {"speed", true, 45, "01 01 01 2D 01"},
      {"extent off", false, 30, "01 02 02 00 1E 01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LLaserPreviewChannelParams r(true);
    r.extentOn = c.extentOn ? 1 : 0;
    r.scannerSpeed = c.speed;
    r.extentXMax = 0.5f;
    const std::string bytes = Stored(r, true);
    const std::string head = c.head;
    // Two digits and a space per byte, with no space at the end: 11 characters give 12 / 3 = 4
    // bytes.
    EXPECT_EQ(vztest::Hex(bytes.substr(0, (head.size() + 1) / 3)), head);
    LLaserPreviewChannelParams back(false);
    ASSERT_TRUE(ReadBack(bytes, back));
    EXPECT_EQ(back.extentOn, r.extentOn);
    EXPECT_EQ(back.scannerSpeed, c.speed);
    EXPECT_EQ(back.extentXMax, 0.5f);
    EXPECT_TRUE(back.beams[0].enabled);
    EXPECT_FALSE(back.beams[1].enabled);
  }
  // Not compact: two beams and no rectangle.
  const LLaserPreviewChannelParams plain(true);
  // Count 2, version pair 0 0, rectangle flag 0, then the beams as 01 00 and 00 00.
  EXPECT_EQ(vztest::Hex(Stored(plain, false)), "02 00 00 00 01 00 00 00");
}

TEST(ChannelParams, BeamCountsAndClampedSpeeds) {
  LLaserPreviewChannelParams r(false);
  EXPECT_EQ(r.UsedBeamCount(), 0);
  r.beams[1].enabled = 1;
  // The count runs up to the last enabled beam, so beam 1 alone gives 2.
  EXPECT_EQ(r.UsedBeamCount(), 2);
  r.beams[1].enabled = 0, r.beams[0].enabled = 1;
  EXPECT_EQ(r.UsedBeamCount(), 1);

  LLaserPreviewChannelParams none(false);
  LLaserPreviewChannelParams back(true);
  ASSERT_TRUE(ReadBack(Stored(none, true), back));
  EXPECT_FALSE(back.beams[0].enabled);
  EXPECT_FALSE(back.beams[1].enabled);

  // Stored speeds outside 5..100, and a third beam that is read and dropped.
  for (const auto &[stored, speed] : {std::pair{2, 5}, std::pair{250, 100}}) {
    // Count, version pair, speed, rectangle flag, then three beams of two bytes. ReadBack wants
    // all 11 bytes used up, so the surplus beam has to be parsed, not just ignored.
    const std::string bytes = vztest::ByteString({3, 1, 1, stored, 0, 1, 0, 0, 0, 1, 0});
    ASSERT_TRUE(ReadBack(bytes, back)) << stored;
    EXPECT_EQ(back.scannerSpeed, speed);
    EXPECT_TRUE(back.beams[0].enabled);
    EXPECT_FALSE(back.beams[1].enabled);
  }
  // A count of beams larger than the bytes left is refused.
  EXPECT_FALSE(ReadBack(vztest::ByteString({200, 0, 0, 0, 1, 0}), back));

  LLaserPreviewChannelParams block[LLaserPreviewChannelParams::kRecords];
  LLaserPreviewChannelParams slow(true);
  slow.scannerSpeed = 10;
  EXPECT_TRUE(SetRecord(block, 3, 23, slow));
  // 24 records belong to each first index, so (3, 23) is slot 95. Unchecked, (0, 24) would land in
  // slot 24, the place of (1, 0).
  EXPECT_EQ(block[3 * 24 + 23].scannerSpeed, 10);
  EXPECT_FALSE(SetRecord(block, 4, 0, slow));
  EXPECT_FALSE(SetRecord(block, 0, 24, slow));
  EXPECT_FALSE(SetRecord(block, -1, 0, slow));
}

TEST(CharacterShapes, TablesOfBothVariants) {
  const CharacterShapeTable second(2), first(1);
  EXPECT_EQ(second.vertexCount, 32);
  EXPECT_EQ(second.glyphCount, 20);
  EXPECT_EQ(first.glyphCount, 8);
  // Vertices at the ends of each row.
  struct Vertex {
    int index;
    float x, y;
  };
  for (const Vertex v : {Vertex{0, 0, 0}, Vertex{1, 0, 0.5f}, Vertex{2, -0.9f, -1},
                         Vertex{9, 0.9f, -1}, Vertex{10, -3, 1.5f}, Vertex{11, 3, 1.5f},
                         Vertex{12, -1.5f, 1.5f}, Vertex{31, 1.5f, 1.5f}}) {
    EXPECT_FLOAT_EQ(second.vertices[v.index][0], v.x) << v.index;
    EXPECT_FLOAT_EQ(second.vertices[v.index][1], v.y) << v.index;
  }
  // c runs 0, 4, 5, 6, 10, 11, 12 ... fortieths: groups of three, 6 apart.
  EXPECT_FLOAT_EQ(second.vertices[13][0], 4.0f / 40 * 1.5f + (1 - 4.0f / 40) * -1.5f);
  // Vertices 12 to 16 take 0, 4, 5, 6 and 10 fortieths, so vertex 16 lies a quarter of the way
  // from -1.5 to 1.5, at -0.75.
  EXPECT_FLOAT_EQ(second.vertices[16][0], 10.0f / 40 * 1.5f + (1 - 10.0f / 40) * -1.5f);

  // Joins the low bytes of a glyph's entries up to the first zero, which ends the list. The ending
  // entry must carry 0xFF in its high byte too.
  auto glyph = [](const CharacterShapeTable &t, int g) {
    std::string s;
    for (uint16_t e : t.glyphs[g]) {
      EXPECT_EQ(e >> 8, 0xFF);
      if ((e & 0xFF) == 0) break;
      s += std::to_string(e & 0xFF) + " ";
    }
    return s;
  };
  EXPECT_EQ(glyph(second, 0), "1 18 2 21 ");
  EXPECT_EQ(glyph(second, 19), "1 25 9 22 ");
  EXPECT_EQ(glyph(first, 0), "1 12 4 22 ");  // glyph 4 of the second table
  const int kept[8] = {4, 7, 10, 13, 6, 9, 12, 15};
  for (int g = 0; g < 8; ++g) EXPECT_EQ(glyph(first, g), glyph(second, kept[g])) << g;

  EXPECT_EQ(SelectCharacterTable(0, first, second), nullptr);
  EXPECT_EQ(SelectCharacterTable(2, first, second), &second);
  // Unknown numbers fall back to the first table; null is kept for 0.
  for (const int n : {1, 7, -3}) EXPECT_EQ(SelectCharacterTable(n, first, second), &first);
}

}  // namespace file_lpreviewparams_test
}  // namespace
