#include "platform/text/cp1252.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/last_error.h"
#include "platform/posix/os_path.h"

using plat::TextStatus;

namespace {
namespace file_cp1252_test {

std::string AllBytes() {
  std::string s;
  for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
  s += '\0';  // a zero byte inside the text converts like any other
  return s;
}

TEST(Cp1252, AllBytesRoundTripThroughUtf8AndUtf16) {
  const std::string all = AllBytes();
  std::string utf8, back;
  ASSERT_EQ(plat::Cp1252ToUtf8(all, utf8), TextStatus::kOk);
  ASSERT_EQ(plat::Utf8ToCp1252(utf8, back), TextStatus::kOk);
  EXPECT_EQ(back, all);

  std::u16string utf16;
  ASSERT_EQ(plat::Cp1252ToUtf16(all, utf16), TextStatus::kOk);
  ASSERT_EQ(utf16.size(), 256u);
  ASSERT_EQ(plat::Utf16ToCp1252(utf16, back), TextStatus::kOk);
  EXPECT_EQ(back, all);

  // One byte at a time, so that no two bytes share a character.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(plat::UnicodeToCp1252(plat::Cp1252ToUnicode(static_cast<uint8_t>(b))), b) << b;
  }
}

TEST(Cp1252, KnownPairs) {
  struct Case {
    uint8_t byte;
    char16_t ch;
    const char *utf8;
  };
  const Case cases[] = {
      {0x41, u'A', "A"},
      {0x80, 0x20AC, "\xE2\x82\xAC"},  // euro
      {0x81, 0x0081, "\xC2\x81"},      // unassigned: kept as the control character
      {0x8D, 0x008D, "\xC2\x8D"},
      {0x8F, 0x008F, "\xC2\x8F"},
      {0x90, 0x0090, "\xC2\x90"},
      {0x9D, 0x009D, "\xC2\x9D"},
      {0x92, 0x2019, "\xE2\x80\x99"},
      {0x9F, 0x0178, "\xC5\xB8"},  // Y with diaeresis
      {0xA0, 0x00A0, "\xC2\xA0"},
      {0xE9, 0x00E9, "\xC3\xA9"},  // e acute
      {0xFF, 0x00FF, "\xC3\xBF"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(plat::Cp1252ToUnicode(c.byte), c.ch) << int{c.byte};
    EXPECT_EQ(plat::UnicodeToCp1252(c.ch), c.byte) << int{c.byte};
    std::string utf8, back;
    ASSERT_EQ(plat::Cp1252ToUtf8(std::string(1, static_cast<char>(c.byte)), utf8), TextStatus::kOk);
    EXPECT_EQ(utf8, c.utf8) << int{c.byte};
    ASSERT_EQ(plat::Utf8ToCp1252(c.utf8, back), TextStatus::kOk);
    EXPECT_EQ(back, std::string(1, static_cast<char>(c.byte)));
  }
  // Control characters 0x80..0x9F other than the five unassigned ones have no byte.
  EXPECT_EQ(plat::UnicodeToCp1252(0x0080), -1);
  EXPECT_EQ(plat::UnicodeToCp1252(0x009F), -1);
}

TEST(Cp1252, UnrepresentableAndMalformedInputIsReported) {
  struct Case {
    const char *name;
    std::string utf8;
    TextStatus strict;
  };
  const Case cases[] = {
      {"cyrillic", "a\xD0\x96z", TextStatus::kUnrepresentable},
      {"cjk", "\xE6\x97\xA5.txt", TextStatus::kUnrepresentable},
      {"emoji", "\xF0\x9F\x98\x80", TextStatus::kUnrepresentable},
      {"C1 control 0x80", "\xC2\x80", TextStatus::kUnrepresentable},
      {"stray continuation", "a\x80z", TextStatus::kInvalidInput},
      {"truncated", "a\xE2\x82", TextStatus::kInvalidInput},
      {"overlong slash", "\xC0\xAF", TextStatus::kInvalidInput},
      {"overlong 3 bytes", "\xE0\x80\xAF", TextStatus::kInvalidInput},
      {"surrogate", "\xED\xA0\x80", TextStatus::kInvalidInput},
      {"above 10FFFF", "\xF4\x90\x80\x80", TextStatus::kInvalidInput},
      {"latin-1 byte", "caf\xE9", TextStatus::kInvalidInput},
      {"0xFF", "\xFF", TextStatus::kInvalidInput},
  };
  for (const Case &c : cases) {
    std::string out = "stale";
    EXPECT_EQ(plat::Utf8ToCp1252(c.utf8, out), c.strict) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_EQ(plat::Utf8ToCp1252Lossy(c.utf8, out), c.strict) << c.name;
    EXPECT_NE(out.find('?'), std::string::npos) << c.name;
  }
  std::string out;
  // Each broken or foreign piece becomes one replacement; the rest stays.
  EXPECT_EQ(plat::Utf8ToCp1252Lossy("a\xD0\x96z\xE2\x82!\xE2\x82\xAC", out, '_'),
            TextStatus::kUnrepresentable);
  EXPECT_EQ(out, "a_z_!\x80");
}

TEST(Cp1252, Utf16SurrogatesAndForeignCharacters) {
  std::string out;
  EXPECT_EQ(plat::Utf16ToCp1252(u"\u00e9\u20ac", out), TextStatus::kOk);
  EXPECT_EQ(out, "\xE9\x80");
  EXPECT_EQ(plat::Utf16ToCp1252(u"a\u0416", out), TextStatus::kUnrepresentable);
  EXPECT_TRUE(out.empty());
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
  EXPECT_EQ(plat::Utf16ToCp1252Lossy(pair, out), TextStatus::kUnrepresentable);
  EXPECT_EQ(out, "a?b");  // one character, one replacement
  const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800, 0};
  EXPECT_EQ(plat::Utf16ToCp1252(lone, out), TextStatus::kInvalidInput);
  EXPECT_EQ(plat::Utf16ToCp1252Lossy(lone, out), TextStatus::kInvalidInput);
  EXPECT_EQ(out, "a?b?");
}

// Names from the system in any language, and bytes that are not UTF-8 at all, pass through the
// program's 8-bit form and come back as the very same bytes; what Windows-1252 holds keeps its
// old byte, so names stored before read the same.
TEST(Cp1252, SystemNamesRoundTripThroughEscapes) {
  struct Case {
    const char *what;
    std::string system;
    std::string program;  // the 8-bit form
    std::string shown;    // UTF-8 for messages
  };
  const std::string esc = "\x81";
  const Case cases[] = {
      {"ascii", "Bild 1.jpg", "Bild 1.jpg", "Bild 1.jpg"},
      {"german", "Mein Bild \xC3\xBC.jpg", "Mein Bild \xFC.jpg", "Mein Bild \xC3\xBC.jpg"},
      {"russian", "\xD0\x9A\xD0\xB0\xD1\x80.jpg", esc + "041A" + esc + "0430" + esc + "0440.jpg",
       "\xD0\x9A\xD0\xB0\xD1\x80.jpg"},
      {"greek", "\xCE\xA9\xCE\xBC.png", esc + "03A9" + esc + "03BC.png", "\xCE\xA9\xCE\xBC.png"},
      {"japanese", "\xE5\x86\x99\xE7\x9C\x9F.jpg", esc + "5199" + esc + "771F.jpg",
       "\xE5\x86\x99\xE7\x9C\x9F.jpg"},
      {"beyond U+FFFF", "\xF0\x9F\x98\x80", esc + "D83D" + esc + "DE00", "\xF0\x9F\x98\x80"},
      {"latin-1 byte", "caf\xE9.dxf", "caf" + esc + "DCE9.dxf", "caf\xEF\xBF\xBD.dxf"},
      {"truncated sequence", "a\xE2\x82z", "a" + esc + "DCE2" + esc + "DC82z",
       "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"encoded surrogate", "\xED\xA0\x80", esc + "DCED" + esc + "DCA0" + esc + "DC80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"U+0081 before digits",
       "\xC2\x81"
       "041A",
       esc + "0081041A",
       "\xC2\x81"
       "041A"},
      {"U+0081 alone", "\xC2\x81z", esc + "z", "\xC2\x81z"},
      {"euro", "\xE2\x82\xAC", "\x80", "\xE2\x82\xAC"},
  };
  for (const Case &c : cases) {
    std::string program, back, shown;
    ASSERT_EQ(plat::SystemBytesToCp1252(c.system, program, true), TextStatus::kOk) << c.what;
    EXPECT_EQ(program, c.program) << c.what;
    ASSERT_EQ(plat::Cp1252ToSystemBytes(program, back), TextStatus::kOk) << c.what;
    EXPECT_EQ(back, c.system) << c.what;
    ASSERT_EQ(plat::Cp1252ToUtf8(program, shown), TextStatus::kOk) << c.what;
    EXPECT_EQ(shown, c.shown) << c.what;
    // Through UTF-16 (the windows) and back, byte escapes included.
    std::u16string wide;
    ASSERT_EQ(plat::Cp1252ToUtf16(program, wide), TextStatus::kOk) << c.what;
    ASSERT_EQ(plat::Utf16ToCp1252Escaped(wide, back), TextStatus::kOk) << c.what;
    EXPECT_EQ(back, program) << c.what;
  }
  // A '\' in a system name is a character of the name; in a text from a window it separates.
  std::string program;
  ASSERT_EQ(plat::SystemBytesToCp1252("a\\b", program, true), TextStatus::kOk);
  EXPECT_EQ(program,
            "a\x81"
            "005Cb");
  ASSERT_EQ(plat::Utf16ToCp1252Escaped(u"a\\b\u0416", program), TextStatus::kOk);
  EXPECT_EQ(program,
            "a\\b\x81"
            "0416");
  // Lower-case digits read as well (a text folded to lower case), a cut escape is no escape, and
  // a lone surrogate that is no byte names nothing.
  std::string out;
  ASSERT_EQ(plat::Cp1252ToSystemBytes("\x81"
                                      "041a",
                                      out),
            TextStatus::kOk);
  EXPECT_EQ(out, "\xD0\x9A");
  ASSERT_EQ(plat::Cp1252ToSystemBytes("\x81"
                                      "04",
                                      out),
            TextStatus::kOk);
  EXPECT_EQ(out,
            "\xC2\x81"
            "04");
  EXPECT_EQ(plat::Cp1252ToSystemBytes("\x81"
                                      "D800",
                                      out),
            TextStatus::kInvalidInput);
}

TEST(Cp1252, OsPathDecodesEscapesButNotSeparators) {
  std::string os;
  ASSERT_TRUE(
      plat::ToOsPath("\\home\\u\\a\x81"
                     "005Cb\x81"
                     "041A.jpg",
                     os));
  EXPECT_EQ(os, "/home/u/a\\b\xD0\x9A.jpg");
  std::string back;
  ASSERT_TRUE(plat::FromOsPath(os, back));
  EXPECT_EQ(back,
            "/home/u/a\x81"
            "005Cb\x81"
            "041A.jpg");
  EXPECT_FALSE(
      plat::ToOsPath("/tmp/a\x81"
                     "0000",
                     os));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidName);
  EXPECT_EQ(plat::OsPathOf("/tmp/\x81"
                           "DFFF"),
            "");
}

}  // namespace file_cp1252_test
}  // namespace
