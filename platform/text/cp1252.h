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

// Windows-1252 -> UTF-8 / UTF-16. Fails only for lack of memory (out is then empty).
[[nodiscard]] TextStatus Cp1252ToUtf8(std::string_view text, std::string &out);
[[nodiscard]] TextStatus Cp1252ToUtf16(std::string_view text, std::u16string &out);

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
