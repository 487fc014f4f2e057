/*
 * Checks Huffman coding from symbol counts to decoded data. Counts fills a frequency table, Build
 * makes a tree from it, PrepareEncoding readies the codes, and Write stores the tree ahead of the
 * EncodeSymbol output. Read takes the tree back and DecodeSymbol continues on the same stream, so
 * the table has to be read before the first code. Failures show up as a false result, and the
 * stream calls also leave a text in the archive.
 */
#include "system/lhufftable.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/largest_allocation.h"

using vztest::BitBytes;
using vztest::Hex;
using vztest::Str;
using vztest::XStr;

namespace {
namespace file_lhufftable_test {

// Spells the low width bits of value, highest first, for fixed-width fields in the expected
// patterns. The width must not exceed 32, as a longer shift of a uint32_t is undefined.
std::string Binary(uint32_t value, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s.push_back((value >> i) & 1 ? '1' : '0');
  return s;
}

std::string WriteBits(const std::function<void(LBitArchive &)> &write) {
  LArchiveXString archive(0);
  {
    LBitLArchive bits(&archive);
    write(bits);
  }
  EXPECT_FALSE(archive.IsError()) << Str(archive.GetErrorText());
  return Str(archive.GetContents());
}

// Entry i of counts belongs to symbol first + i. The list must not be empty, because Init refuses
// a range whose end lies before its start. Zero entries still widen the range, which decides how
// many bits a stored symbol takes.
LHuffFrequencyTable Counts(int32_t first, const std::vector<int32_t> &counts) {
  LHuffFrequencyTable table;
  EXPECT_TRUE(table.Init(first, first + static_cast<int32_t>(counts.size()) - 1));
  for (size_t i = 0; i < counts.size(); ++i)
    EXPECT_TRUE(table.Add(first + static_cast<int32_t>(i), counts[i]));
  return table;
}

TEST(LHuffFrequencyTable, Counting) {
  LHuffFrequencyTable table;
  EXPECT_FALSE(table.Init(5, 4));
  ASSERT_TRUE(table.Init(-2, 2));
  EXPECT_TRUE(table.Add(-2, 3));
  EXPECT_TRUE(table.Add(-2));
  EXPECT_TRUE(table.Add(2, 0));  // nothing counted, not an error
  EXPECT_FALSE(table.Add(3));
  EXPECT_EQ(table.GetCount(-2), 4);
  EXPECT_EQ(table.GetCount(2), 0);
  EXPECT_EQ(table.GetCount(99), 0);
  EXPECT_EQ(table.Used(), 1);
  EXPECT_EQ(table.Total(), 4);
  table.Reset();
  EXPECT_EQ(table.Used(), 0);
  // Reset drops the range as well as the counts, so nothing can be added until the next Init.
  EXPECT_FALSE(table.Add(0));
}

TEST(LHuffTable, WorkedExample) {
  LHuffTable table;
  // Symbol 1 has no count and gets no leaf. The two symbols counted once are joined first (1 + 1 =
  // 2), then joined with symbol 0, giving three leaves, two inner nodes and a depth of 2.
  ASSERT_TRUE(table.Build(Counts(0, {5, 0, 1, 1})));
  EXPECT_EQ(table.UsedSymbols(), 3);
  EXPECT_EQ(table.NodeCount(), 5);
  EXPECT_EQ(table.SymbolWidth(), 2);
  EXPECT_EQ(table.Depth(), 2);
  ASSERT_TRUE(table.PrepareEncoding());

  // Symbol 0 is "0", symbol 2 is "10", symbol 3 is "11".
  const std::string record =
      "00010 11"
      "00000 00000"
      "00000"
      "00010"
      "11" +
      Binary(5, 32) + "1 0 00 1 0 10 0 11";
  // The record above holds the number of used symbols (3), two version numbers (0 and 0), the
  // first symbol (0), last minus first (3) and the node count (5, in 32 bits). The tree follows
  // from the root down: 1 is an inner node with its two subtrees behind it, 0 is a leaf with its
  // symbol in SymbolWidth bits. The codes are the paths in that tree, 0 for the first subtree and
  // 1 for the second.
  const std::string codes = "0 10 11 0 0";
  const std::string bytes = WriteBits([&](LBitArchive &b) {
    EXPECT_TRUE(table.Write(b));
    for (int32_t s : {0, 2, 3, 0, 0}) EXPECT_TRUE(table.EncodeSymbol(s, b));
  });
  EXPECT_EQ(Hex(bytes), Hex(BitBytes(record + codes)));
  // The same as plain bytes: the 72-bit record, then the codes in one byte.
  EXPECT_EQ(Hex(bytes), "16 00 00 58 00 00 00 2C 53 58");

  LArchiveXString archive(XStr(bytes));
  LBitLArchive bits(&archive);
  LHuffTable read;
  ASSERT_TRUE(read.Read(bits));
  EXPECT_EQ(read.UsedSymbols(), 3);
  EXPECT_EQ(read.FirstSymbol(), 0);
  EXPECT_EQ(read.LastSymbol(), 3);
  EXPECT_EQ(read.Depth(), 2);
  for (int32_t expected : {0, 2, 3, 0, 0}) {
    int32_t symbol = -1;
    EXPECT_TRUE(read.DecodeSymbol(symbol, bits));
    EXPECT_EQ(symbol, expected);
  }
  // A table read from a stream decodes only.
  EXPECT_FALSE(read.PrepareEncoding());
  EXPECT_FALSE(read.EncodeSymbol(0, bits));
  EXPECT_EQ(Str(archive.GetErrorText()), "Encoding Error (3481)");
}

TEST(LHuffTable, OneSymbolAndEmptyTables) {
  LHuffTable one;
  ASSERT_TRUE(one.Build(Counts(0, {0, 0, 7, 0})));
  ASSERT_TRUE(one.PrepareEncoding());
  // The root is itself the leaf, so the path to it is empty and the code has no bits. The stored
  // symbol still takes two bits, because the range stays 0 to 3.
  EXPECT_EQ(one.Depth(), 0);
  const std::string bytes = WriteBits([&](LBitArchive &b) {
    EXPECT_TRUE(one.Write(b));
    EXPECT_TRUE(one.EncodeSymbol(2, b));  // no bits at all
  });
  EXPECT_EQ(Hex(bytes),
            Hex(BitBytes("00001 1 00000 00000 00000 00010 11" + Binary(1, 32) + "0 10")));
  {
    LArchiveXString archive(XStr(bytes));
    LBitLArchive bits(&archive);
    LHuffTable read;
    ASSERT_TRUE(read.Read(bits));
    archive.Skip(1000, 1000);  // the end of the data: decoding must not read
    // On an empty archive a read of even one bit would set the error that is checked below.
    LArchiveXString empty{XAString()};
    LBitLArchive noBits(&empty);
    int32_t symbol = -1;
    EXPECT_TRUE(read.DecodeSymbol(symbol, noBits));
    EXPECT_EQ(symbol, 2);
    EXPECT_FALSE(empty.IsError());
  }

  // Nothing counted: the table builds, stores as n = 0 and codes nothing.
  LHuffFrequencyTable none;
  ASSERT_TRUE(none.Init(0, 10));
  LHuffTable empty;
  ASSERT_TRUE(empty.Build(none));
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.PrepareEncoding());
  // WriteBits cannot serve here: it expects an archive without errors, and encoding with an empty
  // table sets one.
  LArchiveXString out(0);
  {
    LBitLArchive bits(&out);
    EXPECT_TRUE(empty.Write(bits));
    EXPECT_FALSE(empty.EncodeSymbol(3, bits));
  }
  EXPECT_EQ(Str(out.GetErrorText()), "Encoding Error (3481)");
  // Five zero bits for n = 0, padded to a byte. No version or range follows them.
  EXPECT_EQ(Hex(Str(out.GetContents())), "00");

  LArchiveXString in(XStr(BitBytes("00000")));
  LBitLArchive bits(&in);
  LHuffTable read;
  EXPECT_TRUE(read.Read(bits));
  EXPECT_TRUE(read.IsEmpty());
  int32_t symbol = -1;
  EXPECT_FALSE(read.DecodeSymbol(symbol, bits));
  // A failed decode overwrites the caller's -1 with 0, so the return value has to be tested, not
  // the symbol.
  EXPECT_EQ(symbol, 0);
  EXPECT_EQ(Str(in.GetErrorText()), "Decoding Error (2480)");
}

TEST(LHuffTable, RoundTripOfSkewedData) {
  std::mt19937 random(42);
  std::vector<int32_t> counts(300);
  for (size_t i = 0; i < counts.size(); ++i)
    counts[i] = i % 7 == 0 ? 0 : static_cast<int32_t>(random() % (1 + 5000 / (1 + i)));
  std::vector<int32_t> message;
  // Symbols with a count of zero have no code and must stay out of the message. The others appear
  // at most three times, however large their count, which keeps the message short while the code
  // lengths still follow the skewed counts.
  for (size_t i = 0; i < counts.size(); ++i)
    for (int32_t k = 0; k < std::min(counts[i], 3); ++k)
      message.push_back(static_cast<int32_t>(i) - 100);
  std::shuffle(message.begin(), message.end(), random);

  LHuffTable table;
  ASSERT_TRUE(table.Build(Counts(-100, counts)));
  ASSERT_TRUE(table.PrepareEncoding());
  const std::string bytes = WriteBits([&](LBitArchive &b) {
    EXPECT_TRUE(table.Write(b));
    for (int32_t s : message) ASSERT_TRUE(table.EncodeSymbol(s, b));
  });
  LArchiveXString archive(XStr(bytes));
  LBitLArchive bits(&archive);
  LHuffTable read;
  ASSERT_TRUE(read.Read(bits));
  EXPECT_EQ(read.Depth(), table.Depth());
  for (int32_t expected : message) {
    int32_t symbol = 0;
    ASSERT_TRUE(read.DecodeSymbol(symbol, bits));
    ASSERT_EQ(symbol, expected);
  }
}

TEST(LHuffTable, CraftedRecordsAreRefused) {
  const std::string version = "00000 00000";
  // The fields are those of WorkedExample. Three symbols need 2 * 3 - 1 = 5 nodes, not 7; five
  // symbols do not fit the range 0 to 2; leaf 11 is symbol 3, past the last symbol 2. A first
  // symbol of 2^30 - 1 plus a span of 2^31 - 1 exceeds an int32_t. The record cut short has 63
  // bits, so a single padding bit is left where the leaf needs two.
  struct Case {
    const char *name;
    std::string bits;
    const char *text;
  } cases[] = {
      {"node count not 2n - 1",
       "00010 11" + version + "00000 00010 10" + Binary(7, 32) + "1 0 00 0 01",
       "Invalid Huffman table!"},
      {"more symbols than the range", "00011 101" + version + "00000 00010 10" + Binary(9, 32),
       "Invalid Huffman table!"},
      {"leaf outside the range",
       "00010 10" + version + "00000 00010 10" + Binary(3, 32) + "1 0 11 0 00",
       "Invalid Huffman table!"},
      {"last symbol beyond 32 bits",
       "00001 1" + version + "11111 0111111111111111111111111111111" + "11111" +
           Binary(0x7FFFFFFF, 31) + Binary(1, 32) + "0",
       "Invalid Huffman table!"},
      {"more nodes than announced",
       "00001 1" + version + "00000 00001 1" + Binary(1, 32) + "1 0 0 0 1",
       "Invalid Huffman table!"},
      {"newer version",
       "00001 1 00000 00001 1" + std::string("00000 00001 1") + Binary(1, 32) + "0 0",
       "Cannot handle incompatible (newer) format!"},
      {"cut short", "00010 10" + version + "00000 00010 10" + Binary(3, 32) + "1 0",
       "UnbufferedReadRaw: End of file!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LArchiveXString archive(XStr(BitBytes(c.bits)));
    LBitLArchive bits(&archive);
    LHuffTable table;
    EXPECT_FALSE(table.Read(bits));
    EXPECT_EQ(Str(archive.GetErrorText()), c.text);
    EXPECT_TRUE(table.IsEmpty());
  }
}

TEST(LHuffTable, HugeAnnouncedTreesAllocateOnlyWhatArrives) {
  // 2^31 - 1 symbols announced (in 120 bits: whole bytes), then a tree of nothing but inner nodes
  // until the data ends.
  const std::string bits = "11111" + Binary(0x7FFFFFFF, 31) + "00000 00000" + "00000" + "11111" +
                           Binary(0x7FFFFFFF, 31) + Binary(0xFFFFFFFD, 32) + "1";
  // The header agrees with itself: 2 * (2^31 - 1) - 1 is 0xFFFFFFFD, and the range has room for
  // the symbols. Only the end of the data can stop the read, after about 32000 nodes.
  std::string bytes = BitBytes(bits);
  bytes += std::string(4000, '\xFF');
  vztest::LargestAllocationProbe probe;
  LArchiveXString archive(XStr(bytes));
  LBitLArchive in(&archive);
  LHuffTable table;
  EXPECT_FALSE(table.Read(in));
  EXPECT_EQ(Str(archive.GetErrorText()), "UnbufferedReadRaw: End of file!");
  if (vztest::LargestAllocationProbe::Available()) {
    // Reserving room for the announced 2^32 - 3 nodes would take gigabytes even at one byte a
    // node, so the 8 MiB limit shows that memory grows with the nodes actually read.
    EXPECT_LT(probe.Largest(), 8u << 20);
  }
}

}  // namespace file_lhufftable_test
}  // namespace
