/*
 * Drives the parser only through its public calls: each test builds one on a literal, reads from
 * it, then checks the returned bool, the value, the cursor and the recorded error text. All
 * readers share one cursor, whose line and column count from zero, and one error slot, so the
 * order of calls on a parser decides what later checks see. A reader that runs into a limit still
 * writes a value, the nearer bound, besides reporting the error. Reset clears the error state
 * again.
 */
#include "system/lsimpleparser.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace file_lsimpleparser_test {

// Copies the message into a std::string, so EXPECT_EQ compares contents rather than pointers and
// rfind can test for a prefix.
std::string Error(const LSimpleParser &p) {
  return p.ErrorText().Text();
}

TEST(LSimpleParser, DecimalNumbers) {
  struct Case {
    const char *text;
    // Handed to SetCommaDecimal. With false, "12,5" is still a success: the reading ends in front
    // of the comma with 12 and column 2.
    bool comma;
    bool ok;
    // Compared only in rows that succeed; in the failing rows it is a filler.
    double value;
    int column;  // cursor afterwards, or where the error was recorded
    const char *error;
  } cases[] = {
      {"12,5", true, true, 12.5, 4, ""},
      {"12,5", false, true, 12.0, 2, ""},
      {".5", false, true, 0.5, 2, ""},
      {"-.5", false, true, -0.5, 3, ""},
      {"+3.25x", false, true, 3.25, 5, ""},
      {"12.", false, true, 12.0, 3, ""},
      {"1e-3", false, true, 0.001, 4, ""},
      {"2.5E+2", false, true, 250.0, 6, ""},
      {"1e308", false, true, 1e308, 5, ""},
      {".", false, false, 0.0, 0, "At line 0, col 0: Decimal digit expected!"},
      {"-x", false, false, 0.0, 1, "At line 0, col 1: Decimal digit expected!"},
      {"1e", false, false, 0.0, 2, "At line 0, col 2: Exponent syntax error!"},
      {"1e1000", false, false, 0.0, 5, "At line 0, col 5: Exponent overflow!"},
  };
  for (const Case &c : cases) {
    LSimpleParser p(c.text);
    p.SetCommaDecimal(c.comma);
    // No row expects -7, so a successful read that forgot to store its result would be noticed.
    double v = -7;
    EXPECT_EQ(p.ReadDouble(v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
    // In failing rows the column shows how far the syntax was accepted: "-x" gives 1 because the
    // sign was taken, and "1e1000" gives 5 because exponent 100 was read and the last zero
    // refused.
    EXPECT_EQ(p.Column(), c.column) << c.text;
    EXPECT_EQ(Error(p), c.error) << c.text;
  }
}

TEST(LSimpleParser, DoubleBoundsClampAndReport) {
  // The exponent 309 is valid syntax, so this fails by range and not as an exponent overflow; the
  // result is the upper limit 1e308 itself, hence the exact comparison.
  LSimpleParser p("1e309");
  double v = 0;
  EXPECT_FALSE(p.ReadDouble(v));
  EXPECT_EQ(v, 1e308);
  // Position 0 makes rfind a prefix test, which leaves the printed form of the two bounds open.
  EXPECT_EQ(Error(p).rfind("At line 0, col 5: Value not in range [", 0), 0u) << Error(p);

  LSimpleParser q("-3");
  EXPECT_FALSE(q.ReadDoubleRange(v, -1, 1));
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(q.HasError());
}

TEST(LSimpleParser, Integers) {
  struct Case {
    const char *text;
    bool ok;
    // Checked in failing rows too: an out-of-range number gives the bound it passed, and text
    // without digits leaves 0.
    int32_t value;
    const char *error;
  } cases[] = {
      {"-2147483648", true, INT32_MIN, ""},
      {"+17 ", true, 17, ""},
      {"2147483648", false, INT32_MAX,
       "At line 0, col 10: Value not in range [-2147483648, 2147483647]!"},
      {"-2147483649", false, INT32_MIN,
       "At line 0, col 11: Value not in range [-2147483648, 2147483647]!"},
      // Beyond 32 bits the reading stops after the digit read last and reports the int bounds.
      {"99999999999", false, INT32_MAX,
       "At line 0, col 9: Value not in range [-2147483648, 2147483647]!"},
      {"-", false, 0, "At line 0, col 1: Integer value expected!"},
      {"abc", false, 0, "At line 0, col 0: Integer value expected!"},
  };
  for (const Case &c : cases) {
    LSimpleParser p(c.text);
    int32_t v = 0;
    EXPECT_EQ(p.ReadInt(v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(Error(p), c.error) << c.text;
  }

  LSimpleParser r("150");
  int32_t v = 0;
  // All three digits are read before the range is tested, so the error stands at column 3 behind
  // the number.
  EXPECT_FALSE(r.ReadIntRange(v, -5, 100));
  EXPECT_EQ(v, 100);
  EXPECT_EQ(Error(r), "At line 0, col 3: Value not in range [-5, 100]!");
}

TEST(LSimpleParser, UnsignedNumbers) {
  // Starts at a value that no check expects, so the clamped 0 must really have been written.
  uint32_t v = 9;
  LSimpleParser neg("-5");
  // A minus sign is accepted as syntax and its digit consumed, so "-5" is reported as out of range
  // at column 2, not as a missing number.
  EXPECT_FALSE(neg.ReadUnsignedRange(v, 0, 100));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(Error(neg), "At line 0, col 2: Value not in range [0, 100]!");

  // Above the maximum: the reading stops at the digit that passed it.
  LSimpleParser big("1234");
  // The value grows 1, 12, 123; 123 passes 100, so the cursor stays at column 3 with the 4 unread.
  EXPECT_FALSE(big.ReadUnsignedRange(v, 0, 100));
  EXPECT_EQ(v, 100u);
  EXPECT_EQ(big.Column(), 3);

  LSimpleParser wide("4294967295 4294967296");
  EXPECT_TRUE(wide.ReadUnsignedRange(v, 0, UINT32_MAX));
  EXPECT_EQ(v, UINT32_MAX);
  wide.SkipBlanks();
  // The second number starts at column 11. After the nine digits 429496729 one more 6 would no
  // longer fit in 32 bits, so the error stands at column 20, in front of that digit.
  EXPECT_FALSE(wide.ReadUnsignedRange(v, 0, UINT32_MAX));
  EXPECT_EQ(v, UINT32_MAX);
  EXPECT_EQ(Error(wide), "At line 0, col 20: Value not in range [0, 4294967295]!");

  LSimpleParser low("+3");
  EXPECT_FALSE(low.ReadUnsignedRange(v, 5, 9));
  EXPECT_EQ(v, 5u);
}

TEST(LSimpleParser, LineBreaksAndPositions) {
  LSimpleParser p("ab\r\ncd");
  // The result tells whether text is left after the break, not whether a break was found; CR LF is
  // passed as one.
  EXPECT_TRUE(p.SkipLine());
  EXPECT_EQ(p.PeekChar(), 'c');
  EXPECT_EQ(p.Line(), 1);
  EXPECT_EQ(p.Column(), 0);
  p.SetError("x");
  EXPECT_EQ(Error(p), "At line 1, col 0: x");
  EXPECT_FALSE(p.SkipLine());  // the text ends before a break

  // CR LF, lone LF and lone CR each count once; every break reads as CR.
  LSimpleParser q("a\r\nb\nc\rd\n");
  std::string seen;
  // NextChar returns 0 at the end of the text, and goes on doing so when called again.
  for (char c; (c = q.NextChar()) != 0;) seen += c;
  EXPECT_EQ(seen, "a\rb\rc\rd\r");
  EXPECT_EQ(q.Line(), 4);
  EXPECT_EQ(q.NextChar(), 0);

  LSimpleParser last("x\n");
  EXPECT_FALSE(last.SkipLine());  // the text ends right after the break
  EXPECT_EQ(last.Line(), 1);

  LSimpleParser peek("\n");
  EXPECT_EQ(peek.PeekChar(), '\r');
  EXPECT_EQ(peek.Column(), 0);

  LSimpleParser white(" \t\r\n  \tz");
  // Crosses line breaks and counts a tab as one column: two blanks and a tab put 'z' at column 3.
  // The result says whether anything was skipped, so the second call returns false.
  EXPECT_TRUE(white.SkipWhite());
  EXPECT_EQ(white.Line(), 1);
  EXPECT_EQ(white.Column(), 3);
  EXPECT_FALSE(white.SkipWhite());
  EXPECT_FALSE(white.SkipBlanks());
}

TEST(LSimpleParser, ReadingSpansCountsLines) {
  LSimpleParser p("one\ntwo;rest");
  XAString s;
  EXPECT_TRUE(p.ReadUntil(s, ';'));
  EXPECT_STREQ(s.Text(), "one\ntwo");
  EXPECT_EQ(p.PeekChar(), ';');
  EXPECT_EQ(p.Line(), 1);
  p.SetError("here");
  EXPECT_EQ(Error(p), "At line 1, col 3: here");

  // A stop at the line break: LF compares as CR, whichever the caller names.
  LSimpleParser q("k=v\nnext");
  EXPECT_TRUE(q.ReadUntilAny(s, "=\n"));
  EXPECT_STREQ(s.Text(), "k");
  // Steps over the '=' that ended the previous read; otherwise the next span would begin with it.
  q.NextChar();
  EXPECT_TRUE(q.ReadUntil(s, '\r'));
  EXPECT_STREQ(s.Text(), "v");
  EXPECT_EQ(q.Line(), 0);
  EXPECT_TRUE(q.ReadUntil(s, 'z'));  // to the end
  // Spans keep the bytes of the source: the break is LF here, although NextChar and PeekChar would
  // give CR.
  EXPECT_STREQ(s.Text(), "\nnext");
  EXPECT_TRUE(q.ExpectEnd());
  EXPECT_TRUE(q.ReadUntil(s, 'z'));  // an empty span is fine
  EXPECT_TRUE(s.IsEmpty());

  LSimpleParser oom("abcdef");
  {
    // Fails a single allocation, the one for the span, so the error message can still be stored.
    // The cursor stays where the read began.
    AMemAllocFailureScope fail(0, 1);
    EXPECT_FALSE(oom.ReadUntil(s, 'x'));
  }
  EXPECT_TRUE(oom.IsStopped());
  EXPECT_EQ(oom.Column(), 0);
  EXPECT_EQ(Error(oom), "At line 0, col 0: Out of memory!");

  // When not even the message can be stored, the stopped parser still counts as failed.
  LSimpleParser bare("abcdef");
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(bare.ReadName(s));
  }
  EXPECT_TRUE(bare.ErrorText().IsEmpty());
  EXPECT_TRUE(bare.HasError());
  // With no stored text, GetError supplies the plain message, without a position.
  EXPECT_STREQ(bare.GetError().Text().Text(), "Out of memory!");
}

TEST(LSimpleParser, Names) {
  XAString name;
  LSimpleParser p("_a1 b");
  EXPECT_TRUE(p.ReadName(name));
  EXPECT_STREQ(name.Text(), "_a1");
  EXPECT_EQ(p.PeekChar(), ' ');

  LSimpleParser digit("1a");
  // A missing name is no error, so a caller can try something else at the same place; the name
  // from the earlier read is cleared all the same.
  EXPECT_FALSE(digit.ReadName(name));
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_FALSE(digit.HasError());

  // Code page 850 letters belong to names; 0x80 and 0x87 do not.
  LSimpleParser cp(
      "\x81\x9A"
      "9\x87");
  EXPECT_TRUE(cp.ReadName(name));
  // The literal is split because a hexadecimal escape takes every hex digit that follows, and
  // "\x9A9" would be one escape.
  EXPECT_STREQ(name.Text(),
               "\x81\x9A"
               "9");
  EXPECT_FALSE(LSimpleParser::IsNameStart(0x80));
  EXPECT_FALSE(LSimpleParser::IsNameChar(0x87));
  EXPECT_TRUE(LSimpleParser::IsNameStart(0xED));
}

// The column tells which call set the message: the ordinary error was recorded at 0, the fatal one
// at 1 after NextChar. The setters return false, so a failing reader can return their result
// directly.
TEST(LSimpleParser, FirstErrorWinsFatalReplacesAndStops) {
  LSimpleParser p("abc");
  EXPECT_FALSE(p.HasError());
  EXPECT_FALSE(p.ExpectEnd());
  EXPECT_EQ(Error(p), "At line 0, col 0: Nothing else expected!");
  p.NextChar();
  EXPECT_FALSE(p.SetError("second"));
  EXPECT_EQ(Error(p), "At line 0, col 0: Nothing else expected!");
  EXPECT_FALSE(p.SetFatalError("Out of memory!"));
  EXPECT_EQ(Error(p), "At line 0, col 1: Out of memory!");
  EXPECT_TRUE(p.IsStopped());
  p.SetFatalError("again");
  p.SetError("later");
  EXPECT_EQ(Error(p), "At line 0, col 1: Out of memory!");

  const CError error = p.GetError();
  EXPECT_EQ(error.State(), CError::kStateError);
  EXPECT_EQ(error.Code(), 0);
  EXPECT_STREQ(error.Text().Text(), "At line 0, col 1: Out of memory!");

  // A null text counts as an empty one, so ExpectEnd succeeds, and Reset lifts even the stop after
  // a fatal error.
  p.Reset(nullptr);
  EXPECT_FALSE(p.GetError().IsError());
  EXPECT_FALSE(p.HasError());
  EXPECT_FALSE(p.IsStopped());
  EXPECT_TRUE(p.ExpectEnd());
}

}  // namespace file_lsimpleparser_test
}  // namespace
