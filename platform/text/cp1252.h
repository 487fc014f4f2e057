// Windows-1252 <-> UTF-8 and UTF-16. Texts inside the program are Windows-1252; the operating
// system and the window system speak UTF-8 and UTF-16.
//
// All 256 bytes convert: the five bytes Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become the control characters of the same number (U+0081 ...), as the usual "best fit"
// does, and come back from them. So every 8-bit text survives a round trip unchanged. The way back
// is exact: any other character has no byte and is reported (strict) or replaced (lossy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

enum class TextStatus : uint8_t {
  kOk,
  kUnrepresentable,  // a valid character that Windows-1252 cannot hold
  kInvalidInput,     // malformed UTF-8, or an unpaired UTF-16 surrogate
  kOutOfMemory,
};

// The Unicode character of one Windows-1252 byte (always defined).
char16_t Cp1252ToUnicode(uint8_t byte);
// The Windows-1252 byte of a Unicode character, or -1 when it has none.
int UnicodeToCp1252(char32_t ch);

// Characters beyond Windows-1252. A name from the system may hold any character, and any bytes
// at all (a Linux file name need not be UTF-8). Inside the program each character Windows-1252
// lacks is written as the escape byte 0x81 (unassigned in Windows-1252) and four hexadecimal
// digits, upper case: one UTF-16 unit; a character beyond U+FFFF takes two escapes, its surrogate
// pair. A byte that is not part of valid UTF-8 is written as the lone unit U+DC00 + byte
// (U+DC80..U+DCFF, as no character is). U+0081 is escaped too where four hexadecimal digits
// follow it, so the text of a name converts back exactly; an 0x81 without four hexadecimal
// digits after it is U+0081, as before, so every text the program stored before reads the same.
constexpr char kTextEscape = '\x81';
constexpr size_t kTextEscapeLength = 5;

// The next character of a program text at text[i], escapes decoded; i moves past it. A byte
// escape or a lone surrogate gives its unit (0xD800..0xDFFF).
char32_t NextCp1252Char(std::string_view text, size_t &i);
// True when an escape starts at text[i].
bool IsTextEscapeAt(std::string_view text, size_t i);
// The program's form of one character: its Windows-1252 byte, or its escapes (U+0081 is escaped
// when beforeHexDigits).
void AppendCp1252Char(char32_t ch, std::string &out, bool beforeHexDigits = false);

// Windows-1252 -> UTF-8 / UTF-16, escapes decoded. Fails only for lack of memory (out is then
// empty). UTF-8 is for showing: a byte escape or a lone surrogate becomes U+FFFD. UTF-16 keeps
// lone units as they are, so a text that a window hands back converts to the same bytes.
[[nodiscard]] TextStatus Cp1252ToUtf8(std::string_view text, std::string &out);
[[nodiscard]] TextStatus Cp1252ToUtf16(std::string_view text, std::u16string &out);

// The system's bytes of a name: as Cp1252ToUtf8, but a byte escape gives its byte. A lone
// surrogate that is no byte escape has no bytes: kInvalidInput (out empty).
[[nodiscard]] TextStatus Cp1252ToSystemBytes(std::string_view text, std::string &out);
// Any bytes (UTF-8 or not) -> the program's form with escapes; `escapeBackslash` escapes '\\' too
// (a name from the system, where it is no separator). Fails only for lack of memory.
[[nodiscard]] TextStatus SystemBytesToCp1252(std::string_view bytes, std::string &out,
                                             bool escapeBackslash);
// UTF-16 -> the program's form with escapes (a lone unit is escaped as it is). Fails only for lack
// of memory.
[[nodiscard]] TextStatus Utf16ToCp1252Escaped(std::u16string_view utf16, std::string &out,
                                              bool escapeBackslash = false);

// Strict UTF-8 / UTF-16 -> Windows-1252: the first character without a byte gives kUnrepresentable,
// malformed input kInvalidInput; out is then empty. Use these for names that must be exact (a file
// name converted lossily would name another file).
[[nodiscard]] TextStatus Utf8ToCp1252(std::string_view utf8, std::string &out);
[[nodiscard]] TextStatus Utf16ToCp1252(std::u16string_view utf16, std::string &out);

// Lossy forms for texts that are only shown: each character without a byte, and each malformed
// sequence, becomes `replacement`. The result is always complete (unless memory ran out); the
// status tells what the first replacement was for (kOk when nothing was replaced). A zero
// replacement counts as '?'.
[[nodiscard]] TextStatus Utf8ToCp1252Lossy(std::string_view utf8, std::string &out,
                                           char replacement = '?');
[[nodiscard]] TextStatus Utf16ToCp1252Lossy(std::u16string_view utf16, std::string &out,
                                            char replacement = '?');

}  // namespace plat
