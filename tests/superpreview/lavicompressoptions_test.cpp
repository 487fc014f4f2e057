/*
 * Reads compression option records from hand-built byte strings. A record holds two version bytes,
 * a size, that many option bytes, a counted parameter block and two more bytes. Where a record is
 * accepted, a 0x55 placed behind it shows that Read consumed exactly the record.
 */
#include "superpreview/recording/lavicompressoptions.h"

#include <gtest/gtest.h>

#include <string>

#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"

namespace {
namespace file_lavicompressoptions_test {

using vztest::ByteString;
using vztest::XStr;

// Eleven 32-bit values, 0x80000001 to 0x8000000B, make 44 bytes. The set top bit shows that they
// are read as unsigned, and each value tells its position.
std::string Options44() {
  std::string s;
  for (int i = 0; i < 11; ++i) s += ByteString({i + 1, 0, 0, 0x80});  // little-endian
  return s;
}

TEST(AviCompressOptions, RecordOf44Bytes) {
  LArchiveXString in(
      XStr(ByteString({0, 0, 44}) + Options44() + ByteString({3, 7, 8, 9, 1, 2, 0x55})));
  LAviCompressOptions options;
  ASSERT_TRUE(options.Read(in));
  EXPECT_EQ(options.fields[LAviCompressOptions::kStreamType], 0x80000001u);
  EXPECT_EQ(options.fields[LAviCompressOptions::kQuality], 0x80000004u);
  EXPECT_EQ(options.fields[LAviCompressOptions::kInterleaveEvery], 0x8000000Bu);
  // The record has nonzero values here, but stored pointers mean nothing in another process, so
  // they are cleared. The parameter size comes from the block that follows, 3 bytes, and not from
  // the options.
  EXPECT_EQ(options.fields[LAviCompressOptions::kFormatPointer], 0u);
  EXPECT_EQ(options.fields[LAviCompressOptions::kFormatSize], 0u);
  EXPECT_EQ(options.fields[LAviCompressOptions::kParameterPointer], 0u);
  ASSERT_EQ(options.fields[LAviCompressOptions::kParameterSize], 3u);
  EXPECT_EQ(options.parameters.Get()[2], 9);
  EXPECT_EQ(in.ReadU8(), 0x55);  // the next field reads correctly
}

// Options of a size other than 44 are not interpreted: Read skips them and the block, leaves the
// fields zero and still succeeds.
TEST(AviCompressOptions, OtherSizesAreSkippedWhole) {
  LArchiveXString in(
      XStr(ByteString({0, 0, 12}) + std::string(12, 'x') + ByteString({2, 1, 2, 5, 6, 0x55})));
  LAviCompressOptions options;
  ASSERT_TRUE(options.Read(in));
  for (uint32_t f : options.fields) EXPECT_EQ(f, 0u);
  EXPECT_EQ(in.ReadU8(), 0x55);
}

TEST(AviCompressOptions, RefusedRecords) {
  const std::string cases[] = {
      ByteString({1, 1, 44}),                                                 // newer
      ByteString({0, 0, 44}) + Options44() + ByteString({0xFE, 0xFF, 0xFF}),  // block beyond data
      ByteString({0, 0, 0xFE, 0x7F, 0xFF}),                                   // options beyond data
  };
  for (const std::string &c : cases) {
    LArchiveXString in(XStr(c));
    LAviCompressOptions options;
    EXPECT_FALSE(options.Read(in)) << vztest::Hex(c);
    EXPECT_FALSE(options.parameters);
  }
}

TEST(AviCompressOptions, ByteBlock) {
  AMem<uint8_t> block;
  int32_t size = -1;
  LArchiveXString three(XStr(ByteString({3, 1, 2, 3, 4})));
  ASSERT_TRUE(ReadByteBlock(block, size, three));
  EXPECT_EQ(size, 3);
  EXPECT_EQ(block.Get()[2], 3);
  LArchiveXString empty(XStr(ByteString({0})));
  // A zero count succeeds and also releases the three bytes held from the call before.
  ASSERT_TRUE(ReadByteBlock(block, size, empty));
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(block);
  LArchiveXString shortData(XStr(ByteString({5, 1})));
  EXPECT_FALSE(ReadByteBlock(block, size, shortData));
}

}  // namespace file_lavicompressoptions_test
}  // namespace
