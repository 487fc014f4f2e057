/*
 * Exercises the archive that keeps its data in memory, reading from strings or raw buffers and
 * writing into a block that grows. The tests follow one object through reads, writes and seeks and
 * look at GetContents, which has to be called before Close because closing drops the data. They
 * also check that callers' data stays unchanged and that failed allocations show up as errors
 * while earlier data survives.
 */
#include "system/larchivexstring.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/archive_test_util.h"

using vztest::Str;
using vztest::XStr;

TEST(LArchiveXString, ReadsStringsAndBuffers) {
  {
    // The braces matter: with parentheses this line would declare a function instead of an object.
    LArchiveXString archive{XAString()};
    EXPECT_FALSE(archive.IsError());
    EXPECT_EQ(archive.ReadU8(), 0);
    EXPECT_EQ(Str(archive.GetErrorText()), "UnbufferedReadRaw: End of file!");
  }
  const XAString ten("0123456789");
  {
    // The second argument limits what is readable: four of the ten characters, which ReadU32
    // combines big-endian from '0' to '3'.
    LArchiveXString archive(ten, 4);
    EXPECT_EQ(archive.GetSize(), 4);
    EXPECT_EQ(archive.ReadU32(), 0x30313233u);
    EXPECT_FALSE(archive.IsError());
    EXPECT_EQ(archive.ReadU8(), 0);
    EXPECT_EQ(Str(archive.GetErrorText()), "UnbufferedReadRaw: End of file!");
  }
  {
    // A length beyond the string reads the whole string.
    LArchiveXString archive(ten, 50);
    EXPECT_EQ(archive.GetSize(), 10);
    EXPECT_EQ(Str(archive.ReadAllToString()), "0123456789");
    EXPECT_FALSE(archive.IsError());
  }
  const char bytes[] = {'\x02', 'h', 'i', '\x00'};
  for (bool copy : {false, true}) {
    LArchiveXString archive(bytes, 4, copy);
    XAString s;
    archive.ReadAString(s, kArchiveNoLengthLimit);
    EXPECT_EQ(Str(s), "hi");
    // This zero is the last byte of the data, not a failure. A read past the end returns 0 as
    // well, so only IsError tells the two apart.
    EXPECT_EQ(archive.ReadU8(), 0);
    EXPECT_FALSE(archive.IsError());
    EXPECT_EQ(archive.Skip(1, 1), 0);
    EXPECT_EQ(Str(archive.GetErrorText()), "UnbufferedSkipRaw: End of file!");
  }
  // A null buffer of length 0 counts as valid empty input.
  LArchiveXString none(nullptr, 0, true);
  EXPECT_FALSE(none.IsError());
  EXPECT_EQ(none.GetSize(), 0);
}

TEST(LArchiveXString, WritingGrowsAndCloseForgets) {
  LArchiveXString archive(0);
  std::string expected;
  // 3000 single bytes starting from size 0 make the block grow repeatedly, and the comparison
  // shows that each move kept the earlier bytes.
  for (int i = 0; i < 3000; ++i) {
    archive.WriteU8(static_cast<uint8_t>(i * 31));
    expected.push_back(static_cast<char>(i * 31));
  }
  EXPECT_EQ(archive.GetPosition(), 3000);
  EXPECT_EQ(archive.GetSize(), 3000);
  EXPECT_TRUE(Str(archive.GetContents()) == expected);
  // Contents are a copy: writing on does not change what was handed out.
  XAString before = archive.GetContents();
  archive.WriteU8(1);
  EXPECT_EQ(before.Length(), 3000);
  EXPECT_EQ(archive.GetContents().Length(), 3001);
  EXPECT_TRUE(archive.Close(false));
  EXPECT_EQ(archive.GetContents().Length(), 0);
  EXPECT_EQ(archive.GetPosition(), 0);

  // A re-opened archive starts afresh.
  ASSERT_TRUE(archive.OpenWrite(10));
  archive.WriteCString("abc");
  // The literal is split because a, b and c are hex digits and would otherwise become part of the
  // \x03 escape.
  EXPECT_EQ(Str(archive.GetContents()),
            "\x03"
            "abc");
}

TEST(LArchiveXString, SeekingClampsToTheData) {
  LArchiveXString archive(0);
  archive.WriteBytes("abcdef", 6);
  EXPECT_EQ(archive.Seek(2), 2);
  archive.WriteU16(0x5859);  // overwrites
  EXPECT_EQ(Str(archive.GetContents()), "abXYef");
  EXPECT_EQ(archive.Seek(2), 2);
  // 2 - 5 would be -3, so the position is clamped to 0 and the error is set as well.
  EXPECT_EQ(archive.SeekRel(-5), 0);
  EXPECT_EQ(Str(archive.GetErrorText()), "LArchiveXString::Invalid seek position!");

  LArchiveXString reader(XAString("abcdef"));
  EXPECT_EQ(reader.ReadU8(), 'a');
  EXPECT_EQ(reader.SeekRel(2), 3);  // inside the read-ahead
  EXPECT_EQ(reader.ReadU8(), 'd');
  EXPECT_EQ(reader.Seek(1), 1);  // backwards, out of the read-ahead
  EXPECT_EQ(reader.ReadU8(), 'b');
  EXPECT_FALSE(reader.IsError());
  EXPECT_EQ(reader.Seek(100), 6) << "seeking beyond the data stops at its end";
  EXPECT_EQ(Str(reader.GetErrorText()), "LArchiveXString::Invalid seek position!");
}

TEST(LArchiveXString, NeverWritesIntoDataItDoesNotOwn) {
  // A borrowed buffer stays untouched; the archive copies before it writes.
  char buffer[] = "abcdef";
  {
    LArchiveXString archive(buffer, 6, false);
    EXPECT_EQ(archive.ReadU8(), 'a');
    // The read has already buffered data, so the position must return to 0 before the write for
    // 'X' to replace the 'a'.
    EXPECT_EQ(archive.Seek(0), 0);
    archive.WriteU8('X');
    EXPECT_EQ(Str(archive.GetContents()), "Xbcdef");
  }
  EXPECT_STREQ(buffer, "abcdef");

  // The same for a string whose block the archive shares with its caller.
  const XAString shared("abcdef");
  {
    LArchiveXString archive(shared);
    EXPECT_EQ(archive.Seek(5), 5);
    // Starts on the last of six characters: 'X' replaces 'f', and the other two lengthen the data
    // to eight.
    archive.WriteBytes("XYZ", 3);
    EXPECT_EQ(Str(archive.GetContents()), "abcdeXYZ");
  }
  EXPECT_EQ(Str(shared), "abcdef");
}

TEST(LArchiveXString, OutOfMemory) {
  {
    // Allocations fail while this object lives and work again after the closing brace, so
    // everything to be checked under failure stays inside the scope.
    AMemAllocFailureScope fail(0, -1);
    LArchiveXString archive(100);
    EXPECT_EQ(Str(archive.GetErrorText()), "Out of memory!");
    const char bytes[] = "abc";
    LArchiveXString copy(bytes, 3, true);
    EXPECT_EQ(Str(copy.GetErrorText()), "Out of memory!");
  }
  // A write that cannot grow the data keeps what was written before.
  LArchiveXString archive(0);
  std::string block(2000, 'b');
  archive.WriteBytes(block.data(), 1500);  // the data block grows to 3000 bytes
  {
    AMemAllocFailureScope fail(0, -1);
    // 1500 + 2000 exceeds the 3000 bytes available, so the block has to grow and cannot. The
    // length checked below shows that no part of this write was counted.
    archive.WriteBytes(block.data(), 2000);
  }
  EXPECT_EQ(Str(archive.GetErrorText()), "Out of memory!");
  EXPECT_EQ(archive.GetContents().Length(), 1500);
}
