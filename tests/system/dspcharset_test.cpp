/*
 * Checks the conversions between the controllers' character codes, ANSI and UTF-16, from the
 * lookup tables up to the string forms. The tables are tested first for being each other's
 * inverse, then the text routines, which pass the bytes of a raw section, between 01 01 and 01 02,
 * unchanged. The string forms return the source's own buffer when nothing changes, and characters
 * without a counterpart become a blank or the given substitute.
 */
#include "system/dspcharset.h"

#include <gtest/gtest.h>

#include <string>

#include "system/defines/amem.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_dspcharset_test {

using vztest::Str;

// One byte becomes one byte, so the output has the input's size; the 0x7F filler stays visible
// wherever the routine wrote nothing.
std::string ToAnsi(const std::string &controller) {
  std::string out(controller.size(), '\x7f');
  ControllerToAnsiText(controller.c_str(), out.data());
  return out;
}

std::string ToController(const std::string &ansi) {
  std::string out(ansi.size(), '\x7f');
  AnsiToControllerText(ansi.c_str(), out.data());
  return out;
}

TEST(DspCharset, TablesAreInverseOnEveryMappedCode) {
  // The tables are read directly here, so they have to be filled first.
  InitCharsetTables();
  int mapped = 0;
  for (int c = 0; c < 256; ++c) {
    const unsigned char a = ControllerToAnsiTable[c];
    if (c < 0x80) {
      EXPECT_EQ(a, c);
    }
    // An entry of 0 means no counterpart. Code 0 itself also ends here, so the count below is 127
    // for 1 to 0x7F plus 84 upper codes.
    if (a == 0) continue;
    ++mapped;
    EXPECT_EQ(AnsiToControllerTable[a], c) << std::hex << c;
  }
  // ANSI characters the controllers cannot hold.
  for (int a : {0x86, 0x8F, 0x90, 0x93, 0x9F, 0xA0, 0xA4, 0xA8, 0xAA, 0xAC, 0xAD,
                0xB1, 0xB3, 0xB7, 0xBA, 0xBE, 0xD0, 0xD7, 0xDE, 0xF0, 0xF7, 0xFE}) {
    EXPECT_EQ(AnsiToControllerTable[a], 0) << std::hex << a;
  }
  EXPECT_EQ(mapped, 127 + 84);
  for (int a = 0; a < 256; ++a) {
    // Three codes differ from their Unicode number; the others map to themselves, such as 0xE9 to
    // U+00E9.
    const char16_t expected = a == 0x80   ? u'\u20AC'
                              : a == 0x91 ? u'\u2018'
                              : a == 0x92 ? u'\u2019'
                                          : char16_t(a);
    EXPECT_EQ(AnsiToWideTable[a], expected);
  }
}

TEST(DspCharset, TextConversionsWithRawSections) {
  struct Case {
    std::string controller, ansi;
  } toAnsi[] = {
      {"\x81\x84", "\xFC\xE4"},
      {"\x9E", " "},
      {"\xFE\xB0\xB1\xF2\xFA", "\x80\x91\x92\x84\x85"},
      {std::string("\x41\x01\x01\x81\x42\x01\x02\x81"),
       std::string("\x41\x01\x01\x81\x42\x01\x02\xFC")},
      // A raw section that is never closed runs to the end; a lone 01 is an ordinary byte.
      {std::string("\x01\x01\x81\x01\x81"), std::string("\x01\x01\x81\x01\x81")},
      {std::string("\x01\x81"), std::string("\x01\xFC")},
      {"", ""},
  };
  for (const Case &c : toAnsi) EXPECT_EQ(ToAnsi(c.controller), c.ansi);

  struct Case2 {
    std::string ansi, controller;
  } toController[] = {
      {"\xE9", "\x82"},
      {"\x80", "\xFE"},
      {"\x93", " "},
      {"abc\xFC", "abc\x81"},
      {std::string("\xFC\x01\x01\xFC\x93\x01\x02\xFC"),
       std::string("\x81\x01\x01\xFC\x93\x01\x02\x81")},
  };
  for (const Case2 &c : toController) EXPECT_EQ(ToController(c.ansi), c.controller);

  // The filler makes the ending zero noticeable: a null source must still give an empty text.
  char out[4] = {'x', 'x', 'x', 'x'};
  ControllerToAnsiText(nullptr, out);
  EXPECT_EQ(out[0], 0);
  ControllerToAnsiText("abc", nullptr);  // nothing to write into
}

TEST(DspCharset, StringFormsShareUnchangedTexts) {
  const XAString ascii("PLAIN.PIC");
  // Compares addresses, not characters: the result must be the same buffer.
  EXPECT_EQ(ascii.ControllerToAnsi().Text(), ascii.Text());
  EXPECT_EQ(ascii.AnsiToController().Text(), ascii.Text());
  // Only bytes inside a raw section differ from their entries: still shared.
  const XAString raw("a\x01\x01\x81\x93\x01\x02z");
  EXPECT_EQ(raw.ControllerToAnsi().Text(), raw.Text());
  EXPECT_EQ(raw.AnsiToController().Text(), raw.Text());

  const XAString controller("\x81\x84");
  const XAString ansi = controller.ControllerToAnsi();
  EXPECT_EQ(Str(ansi), "\xFC\xE4");
  EXPECT_EQ(Str(ansi.AnsiToController()), "\x81\x84");
  // A character without a counterpart is a change too: it becomes a blank.
  EXPECT_EQ(Str(XAString("a\x93").AnsiToController()), "a ");
  EXPECT_EQ(Str(XAString("\x9E").ControllerToAnsi()), " ");
  EXPECT_EQ(XAString().ControllerToAnsi().Length(), 0);

  // Allocations fail from here on. A text that changes needs a new buffer and comes back empty.
  AMemAllocFailureScope failAll(0, -1);
  EXPECT_EQ(controller.ControllerToAnsi().Length(), 0);
  EXPECT_EQ(ascii.ControllerToAnsi().Text(), ascii.Text());  // sharing needs no memory
}

TEST(DspCharset, WideConversions) {
  char ansi[8];
  WideToAnsiText(u"\u20AC\u2019\u0416", ansi, '?');
  EXPECT_STREQ(ansi, "\x80\x92\x3F");
  // Characters that ANSI has but the controllers lack do not survive either.
  WideToAnsiText(u"a\u201C\u00FE\u00E9", ansi, '_');
  // U+201C has the ANSI code 0x93 and U+00FE has 0xFE, yet both become the substitute, as the
  // controller tables have no place for them.
  EXPECT_STREQ(ansi, "a__\xE9");
  char16_t wide[4];
  AnsiToWideText("\x91\xE9", wide, u'?');
  EXPECT_EQ(wide[0], u'\u2018');
  EXPECT_EQ(wide[1], u'\u00E9');
  EXPECT_EQ(wide[2], 0);

  EXPECT_EQ(WideToControllerChar(u'\u2018'), 0xB0);
  EXPECT_EQ(WideToControllerChar(u'\u2019'), 0xB1);
  EXPECT_EQ(WideToControllerChar(u'\u20AC'), 0xFE);
  EXPECT_EQ(WideToControllerChar(u'\u00FC'), 0x81);
  // 0 reports a character without a controller code.
  EXPECT_EQ(WideToControllerChar(u'\u0416'), 0);

  const XAWString w = AnsiToWide("x\x80", u'?');
  EXPECT_TRUE(w.EqualsText(u"x\u20AC"));
  const XAString back = WideToAnsi(w.Text(), '?');
  EXPECT_EQ(Str(back), "x\x80");
  EXPECT_EQ(AnsiToWide(nullptr, u'?').Length(), 0);
  EXPECT_EQ(WideToAnsi(nullptr, '?').Length(), 0);
}

}  // namespace file_dspcharset_test
}  // namespace
