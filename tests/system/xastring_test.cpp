/*
 * Pins down the value behaviour of strings that share reference-counted blocks, and the ordering
 * rules for file names. SameBlock shows whether a result shares its operand's block or was built
 * anew, and results equal to an operand are expected to share. The live block count, taken before
 * and after a scope, shows leaks, and AMemAllocFailureScope makes allocations fail while it lives.
 * That count is shared by the program, so a test reads it after its own lasting strings exist.
 */
#include "system/defines/xastring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/rowpathentry.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_xastring_test {

using vztest::SameBlock;
using vztest::Str;

TEST(XAString, EmptyStringsHoldNoBlockAndNeverANullText) {
  const char *none = nullptr;
  for (const XAString &s : {XAString(), XAString(none), XAString(""), XAString("abc", 0),
                            XAString(none, 5), XAString("", 3)}) {
    EXPECT_EQ(s.Length(), 0);
    ASSERT_NE(s.Text(), nullptr);
    EXPECT_STREQ(s.Text(), "");
    EXPECT_TRUE(s.EqualsText(nullptr));
    EXPECT_TRUE(s.EqualsText(""));
  }
  // Counted after the loop's temporaries are gone, so an unchanged number means the empty text
  // allocated nothing.
  const int64_t before = AMemLiveBlockCount();
  XAString empty("");
  EXPECT_EQ(AMemLiveBlockCount(), before);
}

TEST(XAString, CopiesShareTheBlockAndChangesBuildNewOnes) {
  XAString a("hello");
  XAString b(a);
  EXPECT_TRUE(SameBlock(a, b));
  XAString c;
  c = b;
  const XAString &self = c;
  c = self;  // self-assignment keeps the block
  EXPECT_TRUE(SameBlock(a, c));
  // Three strings share the block here, so the append builds a new one for c and leaves a and b on
  // the old text.
  c.AppendText(" world");
  EXPECT_EQ(Str(a), "hello");
  EXPECT_EQ(Str(c), "hello world");
  XAString moved(std::move(c));
  EXPECT_EQ(Str(moved), "hello world");
  EXPECT_EQ(c.Length(), 0);  // NOLINT: a moved-from string is empty
  EXPECT_EQ(Str(XAString("abcdef", 3)), "abc");
  EXPECT_EQ(Str(XAString("ab", 10)), "ab");
  XAString assigned;
  assigned.AssignText("xyz");
  EXPECT_TRUE(assigned.EqualsText("xyz"));
  EXPECT_TRUE(assigned.NotEqualsText("xy"));
  EXPECT_TRUE(assigned.EqualsTextNoCase("XyZ"));
}

TEST(XAString, NewBufferGivesAnUnsharedTerminatedBlock) {
  XAString s("old");
  XAString shared(s);
  // s lets go of the shared block and gets its own, with room for 4 characters and the terminator
  // already at p[4]; the caller fills in the characters.
  char *p = s.NewBuffer(4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[4], 0);
  std::copy_n("wxyz", 4, p);
  EXPECT_EQ(Str(s), "wxyz");
  EXPECT_EQ(Str(shared), "old");
  // A size of zero or less gives no buffer and empties the string, so the pointer has to be
  // checked before writing.
  EXPECT_EQ(s.NewBuffer(0), nullptr);
  EXPECT_EQ(s.Length(), 0);
  EXPECT_EQ(s.NewBuffer(-3), nullptr);
}

TEST(XAString, MidLeftAndPads) {
  const XAString abcdef("abcdef"), abc("abc");
  // Mid takes a start and an end position, not a length: Mid(2, 100) runs to the end of the text
  // and Mid(4, 3) is empty because the end lies before the start. A negative start counts as 0
  // without moving the end, so Mid(-5, 2) is "ab". The pads also cut: to width 2, PadRight keeps
  // the first two characters and PadLeft the last two.
  struct Case {
    XAString result;
    const char *expected;
  } cases[] = {
      {abcdef.Mid(-5, 2), "ab"},     {abcdef.Mid(2, 100), "cdef"}, {abcdef.Mid(4, 3), ""},
      {abcdef.Mid(6, 9), ""},        {abcdef.Left(2), "ab"},       {abcdef.Left(0), ""},
      {abc.PadRight(5), "abc  "},    {abc.PadLeft(5), "  abc"},    {abc.PadRight(2), "ab"},
      {abc.PadLeft(2), "bc"},        {abc.PadRight(0), ""},        {abc.PadLeft(-1), ""},
      {XAString().PadLeft(2), "  "},
  };
  for (const Case &c : cases) EXPECT_EQ(Str(c.result), c.expected);
  EXPECT_TRUE(SameBlock(abcdef.Mid(0, 6), abcdef));
  EXPECT_TRUE(SameBlock(abcdef.Mid(-1, 99), abcdef));
  EXPECT_TRUE(SameBlock(abcdef.Left(10), abcdef));
  EXPECT_TRUE(SameBlock(abc.PadRight(3), abc));
}

TEST(XAString, FindAndWildcards) {
  const XAString abc("abcabc");
  // Positions count from the start of the text, not from the search start: "bc" searched from 2 is
  // found at 4. A negative start counts as 0, and an empty or null pattern is not found.
  struct Case {
    const char *what;
    int start;
    int expected, expectedNoCase;
  } cases[] = {
      {"", 0, -1, -1}, {nullptr, 0, -1, -1}, {"c", 6, -1, -1}, {"b", -3, 1, 1},
      {"B", 0, -1, 1}, {"bc", 2, 4, 4},      {"ca", 0, 2, 2},  {"abcabcx", 0, -1, -1},
      {"c", 5, 5, 5},  {"CAB", 0, -1, 2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(abc.Find(c.what, c.start), c.expected) << (c.what ? c.what : "null") << c.start;
    EXPECT_EQ(abc.FindNoCase(c.what, c.start), c.expectedNoCase) << (c.what ? c.what : "null");
  }
  EXPECT_EQ(XAString("abc").Find("c", 3), -1);
  EXPECT_FALSE(XAString("a.b").HasWildcard());
  EXPECT_TRUE(XAString("a?b").HasWildcard());
  EXPECT_TRUE(XAString("*.pic").HasWildcard());
}

TEST(XAString, Replace) {
  // Matches are taken from the left without overlap, so "aaa" becomes "ba". Inserted text is not
  // searched again, so "abab" ends at 8 characters. A null replacement deletes the matches.
  struct Case {
    const char *text, *what, *by, *expected;
  } cases[] = {
      {"a_b__c", "_", ".", "a.b..c"},     {"aaaa", "aa", "b", "bb"}, {"aaa", "aa", "b", "ba"},
      {"a_b", "_", nullptr, "ab"},        {"__", "_", "", ""},       {"xyz", "q", "r", "xyz"},
      {"abab", "ab", "abab", "abababab"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Str(XAString(c.text).Replace(c.what, c.by)), c.expected) << c.text;
  }
  const XAString s("a_b");
  EXPECT_TRUE(SameBlock(s.Replace(nullptr, "x"), s));
  EXPECT_TRUE(SameBlock(s.Replace("", "x"), s));
  EXPECT_TRUE(SameBlock(s.Replace("q", "x"), s));
}

TEST(XAString, ConcatenationSharesAnEmptyOperandsPartner) {
  const XAString a("ab"), b("cd"), empty;
  EXPECT_EQ(Str(ConcatStrings(a, b)), "abcd");
  EXPECT_EQ(Str(ConcatStringText(a, "xy")), "abxy");
  EXPECT_EQ(Str(ConcatTextString("xy", b)), "xycd");
  EXPECT_TRUE(SameBlock(ConcatStrings(a, empty), a));
  EXPECT_TRUE(SameBlock(ConcatStrings(empty, b), b));
  EXPECT_TRUE(SameBlock(ConcatStringText(a, nullptr), a));
  EXPECT_TRUE(SameBlock(ConcatStringText(a, ""), a));
  EXPECT_TRUE(SameBlock(ConcatTextString(nullptr, b), b));
  EXPECT_EQ(Str(ConcatStringText(empty, "xy")), "xy");
  EXPECT_EQ(Str(ConcatTextString("xy", empty)), "xy");
  XAString s(a);
  // The operand is the string itself, so its old block has to stay readable until the new one is
  // filled; the next append does the same with a bare pointer into that block.
  s.Append(s);
  EXPECT_EQ(Str(s), "abab");
  s.AppendText(s.Text());
  EXPECT_EQ(Str(s), "abababab");
  EXPECT_EQ(Str(a), "ab");
}

TEST(XAString, FormatUsesTheSystemFormatterAndCutsAt255) {
  EXPECT_EQ(Str(XAString::Format("%s=%d", "n", 42)), "n=42");
  EXPECT_EQ(Str(XAString::Format(nullptr)), "");
  const std::string longText(300, 'x');
  const XAString cut = XAString::Format("%s!", longText.c_str());
  EXPECT_EQ(cut.Length(), 255);
  EXPECT_EQ(Str(cut), std::string(255, 'x'));
}

TEST(XAString, OutOfMemoryGivesTheEmptyStringWithoutLeaks) {
  const XAString a("abc"), b("def");
  const int64_t before = AMemLiveBlockCount();
  {
    AMemAllocFailureScope failAll(0, -1);
    // Copying works while allocations fail because it just adds a reference to a's block.
    XAString s(a);
    EXPECT_EQ(XAString("text").Length(), 0);
    EXPECT_EQ(ConcatStrings(a, b).Length(), 0);
    EXPECT_EQ(a.Mid(1, 2).Length(), 0);
    EXPECT_EQ(a.Replace("b", "x").Length(), 0);
    EXPECT_EQ(a.PadLeft(9).Length(), 0);
    EXPECT_EQ(XAString::Format("%d", 5).Length(), 0);
    EXPECT_EQ(s.NewBuffer(3), nullptr);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_STREQ(s.Text(), "");
    // s holds "abc" again, and the failed append loses that text too instead of keeping it; a is
    // unaffected.
    s = a;
    s.Append(b);  // the string being built becomes empty
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(XAWString(u"wide").Length(), 0);
    // Results that share an operand need no memory.
    EXPECT_TRUE(SameBlock(ConcatStrings(a, XAString()), a));
  }
  // a and b were built before the count was taken, so a failed operation that kept a block would
  // show here.
  EXPECT_EQ(AMemLiveBlockCount(), before);
  EXPECT_EQ(Str(ConcatStrings(a, b)), "abcdef");
}

TEST(TextFunctions, NullTextsCountAsEmpty) {
  EXPECT_EQ(TextLength(nullptr), 0);
  EXPECT_EQ(TextLength("abc"), 3);
  EXPECT_TRUE(StringsEqual(nullptr, ""));
  EXPECT_TRUE(StringsEqual(nullptr, nullptr));
  EXPECT_FALSE(StringsEqual("a", "A"));
  EXPECT_TRUE(EqualNoCase(nullptr, ""));
  EXPECT_TRUE(EqualNoCase("File.PIC", "fILE.pic"));
  EXPECT_FALSE(EqualNoCase("abc", "ab"));
  EXPECT_TRUE(EqualNoCase("\x84", "\x8E"));  // code page 850 pair
  // Null sorts before the empty text although StringsEqual treats the two as equal. Bytes compare
  // as unsigned, so "\xE9" comes after "a". The natural order reads digits as numbers, 9 before
  // 10, where the plain order puts '9' after '1'.
  struct Case {
    const char *a, *b;
    int plain, natural;
  } cases[] = {
      {nullptr, "", -1, -1}, {nullptr, nullptr, 0, 0},   {"", nullptr, 1, 1},
      {"abc", "ABC", 0, 0},  {"ab", "abc", -1, -1},      {"b", "a", 1, 1},
      {"\xE9", "a", 1, 1},   {"file9", "file10", 1, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CompareNoCase(c.a, c.b), c.plain)
        << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
    EXPECT_EQ(NaturalCompareNoCase(c.a, c.b), c.natural);
  }
  EXPECT_FALSE(HasPlainSortPrefix(nullptr));
  EXPECT_TRUE(HasPlainSortPrefix("#U_x"));
  EXPECT_FALSE(HasPlainSortPrefix("#u"));
}

TEST(TextFunctions, NaturalOrderOfFileNames) {
  // Digit runs compare by value first; for equal values the shorter run comes first, which decides
  // before later text does, so "a1b" precedes "a01a". Path segments that both start with #u_, in
  // either case, compare plainly, so there "10" precedes "9".
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"file9", "file10", -1},   {"File2", "file2", 0},       {"a7", "a07", -1},
      {"a07", "a007", -1},       {"x\\#u_10", "x\\#u_9", -1}, {"#u_b", "#U_A", 1},
      {"x/#u_10", "x/#U_9", -1}, {"x\\#u_10", "x/#u_9", 1},   {"a1b", "a01a", -1},
      {"a01b", "a1c", 1},        {"a10", "a9z", 1},           {"abc", "abc1", -1},
      {"a2", "a2.pic", -1},      {"#u_10", "x", -1},          {"d\\#u_2", "d\\#u_10", 1},
      {"f10.pic", "f10", 1},     {"4294967296", "0", 1},
  };
  // A run of ten digits wraps at 32 bits: 4294967296 reads as 0 and is longer than "0".
  for (const Case &c : cases) {
    EXPECT_EQ(NaturalCompareNoCase(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(NaturalCompareNoCase(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(TextFunctions, MixedFileNamesSortInNaturalOrder) {
  std::vector<std::string> names = {
      "Take10.pic",      "take2.pic",      "take1.pic",   "take02.pic",   "TAKE1.ild", "take.pic",
      "img007.pic",      "img7.pic",       "img07.pic",   "img70.pic",    "b.pic",     "A.pic",
      "show\\#u_10.pic", "show\\#u_9.pic", "show\\2.pic", "show\\10.pic",
  };
  // std::sort is not stable, but no two of these names compare equal, so just one order is
  // possible. Adding a name that differs from another in case alone would make the expected list
  // ambiguous.
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return NaturalCompareNoCase(a.c_str(), b.c_str()) < 0;
  });
  const std::vector<std::string> expected = {
      // '#' sorts before the digits; the marked segments compare plainly ("10" before "9").
      "A.pic",           "b.pic",          "img7.pic",    "img07.pic",    "img007.pic", "img70.pic",
      "show\\#u_10.pic", "show\\#u_9.pic", "show\\2.pic", "show\\10.pic", "take.pic",   "TAKE1.ild",
      "take1.pic",       "take2.pic",      "take02.pic",  "Take10.pic",
  };
  EXPECT_EQ(names, expected);
}

TEST(TextFunctions, BoundedCopiesAndDuplicates) {
  char buffer[8];
  // The limit leaves out the terminator, so a limit of 3 needs a buffer of 4 bytes.
  CopyStringBounded("abcdef", 3, buffer);
  EXPECT_STREQ(buffer, "abc");
  CopyStringBounded("ab", 5, buffer);
  EXPECT_STREQ(buffer, "ab");
  CopyStringBounded(nullptr, 5, buffer);
  EXPECT_STREQ(buffer, "");
  CopyStringBounded("abc", 3, nullptr);
  CopyStringToBuffer("xyz", buffer);
  EXPECT_STREQ(buffer, "xyz");
  CopyStringToBuffer(nullptr, buffer);
  EXPECT_STREQ(buffer, "");
  // Null stays null here instead of becoming an empty text; a real copy belongs to the caller, who
  // returns it through FreeText.
  EXPECT_EQ(DuplicateText(nullptr), nullptr);
  char *copy = DuplicateText("hello");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hello");
  FreeText(copy);
}

TEST(XAWString, SixteenBitStrings) {
  EXPECT_EQ(WideTextLength(nullptr), 0);
  EXPECT_EQ(WideTextLength(u"abc"), 3);
  const XAWString empty(nullptr), w(u"wide");
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_EQ(empty.Text()[0], 0);
  EXPECT_EQ(w.Length(), 4);
  EXPECT_TRUE(w.EqualsText(u"wide"));
  XAWString copy(w);
  EXPECT_EQ(copy.Text(), w.Text());
  // copy shares w's block up to here; the new buffer detaches it, so writing through p leaves w as
  // "wide".
  char16_t *p = copy.NewBuffer(2);
  ASSERT_NE(p, nullptr);
  p[0] = u'\u20AC';
  p[1] = u'x';
  EXPECT_TRUE(copy.EqualsText(u"\u20ACx"));
  EXPECT_TRUE(w.EqualsText(u"wide"));
  copy.AssignText(nullptr);
  EXPECT_EQ(copy.Length(), 0);
}

TEST(XAString, ArraysOfStringsShareAndReleaseTheirBlocks) {
  const int64_t before = AMemLiveBlockCount();
  const char *texts[] = {"a", "bb", "ccc", "dddd", "eeeee"};
  {
    HArray<XAString> names;
    std::vector<XAString> originals(std::begin(texts), std::end(texts));
    for (const XAString &s : originals) ASSERT_TRUE(names.Add(s));
    ASSERT_EQ(names.Count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(SameBlock(names[i], originals[i]));
    // Growing gives empty strings; removing releases the removed strings' references.
    ASSERT_TRUE(names.SetSizeAndGrowBy(8, 0));
    for (int i = 5; i < 8; ++i) {
      EXPECT_EQ(names[i].Length(), 0);
      EXPECT_STREQ(names[i].Text(), "");
    }
    ASSERT_TRUE(names.RemoveAt(names.ItorAt(1), 2));
    EXPECT_EQ(Str(names[1]), "dddd");
    HArray<XAString> copy(names);
    EXPECT_TRUE(SameBlock(copy[0], originals[0]));
    // The array and its copy hold references of their own, so the texts outlive the vector that
    // first made them.
    originals.clear();
    EXPECT_EQ(Str(copy[2]), "eeeee");
  }
  EXPECT_EQ(AMemLiveBlockCount(), before);
}

TEST(XAString, RowPathEntriesHoldTheirPath) {
  const int64_t before = AMemLiveBlockCount();
  {
    AMem<RowPathEntry> entry = NewRowPathEntry();
    ASSERT_FALSE(entry.IsNull());
    EXPECT_EQ(entry->row, 0);
    EXPECT_EQ(entry->path.Length(), 0);
    entry->row = 3;
    entry->path = "show/take1.pic";
    AMem<RowPathEntry> shared(entry);
    entry.Reset();
    EXPECT_EQ(Str(shared->path), "show/take1.pic");
  }
  EXPECT_EQ(AMemLiveBlockCount(), before);
  // With allocations failing, the creator returns a null handle, which callers must test before
  // using the entry.
  AMemAllocFailureScope failAll(0, -1);
  EXPECT_TRUE(NewRowPathEntry().IsNull());
}

}  // namespace file_xastring_test
}  // namespace
