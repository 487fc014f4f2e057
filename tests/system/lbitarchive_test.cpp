/*
 * Checks a bit stream that packs numbers into an archive, highest bit first, against hand-made bit
 * patterns. WriteBitsToBytes runs a lambda on a stream over a string archive and returns the
 * bytes, which the number and version tests then read through a second stream on a fresh archive.
 * Read errors are kept in the archive, so they can be examined through either object.
 */
#include "system/lbitarchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"

using vztest::BitBytes;
using vztest::Hex;
using vztest::Str;
using vztest::XStr;

namespace {
namespace file_lbitarchive_test {

std::string WriteBitsToBytes(const std::function<void(LBitArchive &)> &write) {
  LArchiveXString archive(0);
  {
    LBitLArchive bits(&archive);
    write(bits);
  }  // the last partial byte goes out here
  EXPECT_FALSE(archive.IsError());
  return Str(archive.GetContents());
}

TEST(LBitArchive, PartialByteReachesTheArchiveOnDestruction) {
  EXPECT_EQ(Hex(WriteBitsToBytes([](LBitArchive &b) { b.WriteBits(5, 3); })), "A0");
  EXPECT_EQ(Hex(WriteBitsToBytes([](LBitArchive &b) {
              b.WriteBits(0x1, 1);
              b.WriteBits(0xFFFFFFFF, 32);
              // Widths are capped at 32, and the zero-width call below adds nothing: 1 + 32 + 32 =
              // 65 bits, so the ninth byte holds one data bit and padding, 80.
              b.WriteBits(0x3, 40);  // all 32 bits of the value
              b.WriteBits(0xFF, 0);
            })),
            "FF FF FF FF 80 00 00 01 80");
}

TEST(LBitArchive, VariableLengthNumbers) {
  // A number is a 5-bit length n followed by n bits, so unsigned 5 is 00011 101, the byte 1D, and
  // zero is the length alone. Signed values use the shortest two's complement that keeps the sign:
  // 4 needs 0100, while -4 fits in 100. As n ends at 31, the signed range ends at -(1 << 30) and
  // (1 << 30) - 1.
  struct Case {
    int64_t value;
    bool isSigned;
    const char *bits;
  } cases[] = {
      {0, false, "00000"},
      {5, false, "00011 101"},
      {1, false, "00001 1"},
      {2147483647, false, "11111 1111111111111111111111111111111"},
      {0, true, "00000"},
      {-1, true, "00001 1"},
      {3, true, "00011 011"},
      {-4, true, "00011 100"},
      {4, true, "00100 0100"},
      {(1 << 30) - 1, true, "11111 0111111111111111111111111111111"},
      {-(1 << 30), true, "11111 1000000000000000000000000000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const std::string bytes = WriteBitsToBytes([&](LBitArchive &b) {
      if (c.isSigned)
        b.WriteSignedVarInt(static_cast<int32_t>(c.value));
      else
        b.WriteVarUInt(static_cast<uint32_t>(c.value));
    });
    EXPECT_EQ(Hex(bytes), Hex(BitBytes(c.bits)));
    LArchiveXString archive(XStr(bytes));
    LBitLArchive bits(&archive);
    if (c.isSigned)
      EXPECT_EQ(bits.ReadSignedVarInt(), c.value);
    else
      EXPECT_EQ(bits.ReadVarUInt(), static_cast<uint32_t>(c.value));
    EXPECT_FALSE(bits.IsError());
  }
}

TEST(LBitArchive, ReadingSharesTheArchiveStatus) {
  LArchiveXString archive(XStr(BitBytes("1011 0000 1111 1111")));
  LBitLArchive bits(&archive);
  // The 16 bits split into 101, 100 and 0011111111; the signed read takes the top bit of 100 as
  // the sign, giving -4.
  EXPECT_EQ(bits.ReadBits(3), 5u);
  EXPECT_EQ(bits.ReadSignedBits(3), -4);
  EXPECT_EQ(bits.ReadBits(10), 0x0FFu);
  EXPECT_FALSE(bits.IsError());
  EXPECT_EQ(bits.ReadBits(32), 0u);  // zero bits past the end
  EXPECT_TRUE(bits.IsError());
  EXPECT_EQ(Str(bits.GetError().GetErrorText()), "UnbufferedReadRaw: End of file!");
  EXPECT_EQ(&bits.GetError(), &archive.GetError());

  // Without an archive the stream reads zeros and keeps its own status.
  LBitLArchive none(nullptr);
  EXPECT_EQ(none.ReadBits(8), 0u);
  none.WriteBits(1, 1);
  EXPECT_FALSE(none.IsError());
}

TEST(LBitArchive, VersionPairs) {
  struct Case {
    uint32_t version, oldest;
    bool ok;
    const char *text;
  } cases[] = {
      {3, 1, true, ""},
      {4, 3, true, ""},
      {5, 4, false, "Cannot handle incompatible (newer) format!"},
      {0, 0, false, "Cannot handle incompatible (old) format!"},
  };
  for (const Case &c : cases) {
    const std::string bytes =
        WriteBitsToBytes([&](LBitArchive &b) { b.WriteVersion(c.version, c.oldest); });
    LArchiveXString archive(XStr(bytes));
    LBitLArchive bits(&archive);
    int32_t version = -1;
    int32_t oldest = -1;
    // The reader is at version 3 and accepts data back to 1. Version 4 passes because it declares
    // 3 as its oldest compatible reader; 5 with oldest 4 does not. Both numbers are filled in even
    // on refusal.
    EXPECT_EQ(bits.CheckVersion(3, 1, version, oldest), c.ok);
    EXPECT_EQ(version, static_cast<int32_t>(c.version));
    EXPECT_EQ(oldest, static_cast<int32_t>(c.oldest));
    EXPECT_EQ(Str(archive.GetErrorText()), c.text);
  }
}

}  // namespace file_lbitarchive_test
}  // namespace
