/*
 * Compares whole results of the text helpers: the upper-case table, the joining of marked-up
 * lines, the splitting of the same markup into coloured pieces, and the raw memory routines. Join
 * and Split own the output buffers and turn what is written there into strings and Piece values,
 * so a test can state its expectation as a literal. A splitter needs Init first; NextLine is then
 * called until it returns false.
 */
#include "system/textutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/format.h"

namespace {
namespace file_textutil_test {

// Read during static initialisation, in whatever order it runs against the table's own file.
const unsigned char g_upperAtStaticInit = UpperCaseTable['a'];

std::string Join(const char *text) {
  std::unique_ptr<char[]> output(new char[kFormatBufferSize]);
  std::fill_n(output.get(), kFormatBufferSize, '#');
  return JoinTextLines(text, output.get());
}

struct Piece {
  std::string text;
  int column, line;
  int32_t colour;
  bool operator==(const Piece &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Piece &p) {
  return os << "{\"" << p.text << "\", col " << p.column << ", line " << p.line << ", colour "
            << p.colour << "}";
}

std::vector<Piece> Split(const char *text, const int32_t *colours, uint32_t settings,
                         int maxLength) {
  TextLineSplitter splitter;
  splitter.Init(text, colours, settings);
  std::unique_ptr<char[]> piece(new char[maxLength + 1]);
  std::vector<Piece> pieces;
  int length = -1, column = -1, line = -1;
  int32_t colour = -1;
  while (splitter.NextLine(piece.get(), maxLength, &length, &column, &line, &colour)) {
    EXPECT_EQ(length, static_cast<int>(std::strlen(piece.get())));
    pieces.push_back({piece.get(), column, line, colour});
  }
  return pieces;
}

TEST(UpperCaseTable, MapsLatinAndCodePage850Letters) {
  EXPECT_TRUE(CaseTablesReady());
  EXPECT_EQ(g_upperAtStaticInit, 'A');
  EXPECT_EQ(UpperCaseTable[0x84], 0x8E);
  EXPECT_EQ(UpperCaseTable['z'], 'Z');
  EXPECT_EQ(UpperCaseTable['Z'], 'Z');
  // Bytes without a partner map to themselves; 0x40, 0x5B and 0x7B lie just outside the letter
  // ranges and catch a wrong bound.
  for (int c : {0xE1, 0xFF, 0x98, 0xD0, 0xE7, 0x40, 0x5B, 0x7B, 0})
    EXPECT_EQ(UpperCaseTable[c], c) << c;
  EXPECT_EQ(UpperCaseTable[0xEC], 0xED);
  EXPECT_EQ(UpperCaseTable[0x87], 0x80);

  int changed = 0;
  for (int c = 0; c < 256; ++c) changed += UpperCaseTable[c] != c;
  // 26 ASCII letters and 28 others; the total catches a wrongly changed entry that no check above
  // names.
  EXPECT_EQ(changed, 26 + 28);

  const auto before = UpperCaseTable;
  InitCaseTables();
  InitCaseTables();
  EXPECT_EQ(UpperCaseTable, before);
}

TEST(JoinTextLines, JoinsLinesWithoutColourMarks) {
  // A run of line ends becomes one space, blanks starting the next line are dropped, and line ends
  // at either end of the text add nothing. A mark swallows the character after its C even if it is
  // no digit, so "$$Cy" vanishes, while "$$" without a C loses just the two dollars.
  const struct {
    const char *text, *joined;
  } cases[] = {
      {"$$C1Error$$C0\r\n  in file", "Error in file"},
      {"first\r\nsecond", "first second"},
      {"a\rb\nc\n\r", "a b c"},
      {"a\n\n\nb", "a b"},
      {"$$$", "$"},
      {"", ""},
      {"100$$%", "100%"},
      {"$$c2x$$Cy", "x"},
      {"ab$$", "ab"},
      {"ab$$C", "ab"},
      {"ab$$c", "ab"},
      {"a  \n  b  ", "a   b  "},
      {"$$C1\nx", "x"},
      {"%s%d", "%s%d"},
  };
  for (const auto &c : cases) EXPECT_EQ(Join(c.text), c.joined) << c.text;
  EXPECT_EQ(Join(nullptr), "");
  EXPECT_EQ(JoinTextLines("x", nullptr), nullptr);
}

TEST(JoinTextLines, StaysWithin255Characters) {
  const std::string line(300, 'a');
  EXPECT_EQ(Join(line.c_str()), std::string(255, 'a'));
  const std::string twoLines = std::string(250, 'a') + "\n" + std::string(10, 'b');
  EXPECT_EQ(Join(twoLines.c_str()), std::string(250, 'a') + " bbbb");
}

TEST(TextLineSplitter, PiecesCarryLineColumnAndColour) {
  // Entry 0 is the number of colours that follow, so digit 0 selects 10, 1 selects 11 and 2
  // selects 12; text before any mark has colour 10.
  const int32_t colours[] = {3, 10, 11, 12};
  using V = std::vector<Piece>;
  // A colour change splits a line; the next piece keeps its column.
  EXPECT_EQ(Split("ab$$C1cd\r\n\r\n$$C2ef", colours, 0, 100),
            (V{{"ab", 0, 0, 10}, {"cd", 2, 0, 11}, {"ef", 0, 2, 12}}));
  // Digits outside the table and repeats of the current colour do not split.
  EXPECT_EQ(Split("a$$C9b$$C0c", colours, 0, 100), (V{{"abc", 0, 0, 10}}));
  // Long lines: the rest is dropped, or kept as further pieces of the same line.
  EXPECT_EQ(Split("abcdefg\nhi", colours, 0, 3), (V{{"abc", 0, 0, 10}, {"hi", 0, 1, 10}}));
  EXPECT_EQ(Split("abcdefg\nhi", colours, TextLineSplitter::kKeepLongLines, 3),
            (V{{"abc", 0, 0, 10}, {"def", 3, 0, 10}, {"g", 6, 0, 10}, {"hi", 0, 1, 10}}));
  // Without a colour table everything has colour 0.
  EXPECT_EQ(Split("$$C1x", nullptr, 0, 10), (V{{"x", 0, 0, 0}}));

  TextLineSplitter unused;
  char piece[4];
  int length = 0, column = 0, line = 0;
  int32_t colour = 0;
  // Without Init there is no text to walk, and with a maximum of 0 no piece could advance.
  EXPECT_FALSE(unused.NextLine(piece, 3, &length, &column, &line, &colour));
  unused.Init("x", colours, 0);
  EXPECT_FALSE(unused.NextLine(piece, 0, &length, &column, &line, &colour));
}

TEST(MemRoutines, CopyFillCompare) {
  unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char b[8] = {};
  MemCopy(a, 8, b);
  // The result is -1 for equal and 0 for different, so it must not be read like memcmp's.
  EXPECT_EQ(MemEqual(a, 8, b), -1);
  MemFill(0x1AB, 3, b);
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[2], 0xAB);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(MemEqual(a, 8, b), 0);
  EXPECT_EQ(MemEqual(a + 3, 5, b + 3), -1);
  EXPECT_EQ(MemEqual(a, 0, b), -1);
  EXPECT_EQ(MemEqual(a, -1, b), -1);
  // One null side differs from a real block, but two null sides are equal despite the positive
  // count.
  EXPECT_EQ(MemEqual(nullptr, 4, b), 0);
  EXPECT_EQ(MemEqual(nullptr, 4, nullptr), -1);

  MemCopy(nullptr, 8, b);
  MemCopy(a, 8, nullptr);
  MemCopy(a, -3, b);
  MemFill(0, 8, nullptr);
  MemFill(0, 0, b);
  EXPECT_EQ(b[0], 0xAB);

  // Overlapping ranges copy as if through a temporary.
  MemCopy(a, 6, a + 2);
  // A plain forward byte loop would reread bytes it had just written and give 1 2 1 2 1 2 1 2.
  const unsigned char shifted[8] = {1, 2, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(MemEqual(a, 8, shifted), -1);
}

}  // namespace file_textutil_test
}  // namespace
