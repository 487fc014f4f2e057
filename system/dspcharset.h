// The controller character set: the 8-bit set in which the controllers keep their texts, and the
// conversions between it, the program's ANSI texts (Windows-1252) and UTF-16.
//
// Raw sections, from the byte pair 01 01 to the byte pair 01 02, pass the controller and ANSI
// conversions unchanged (markers included). The wide conversions have no raw sections.
// The string forms of the controller conversions are XAString::ControllerToAnsi and
// XAString::AnsiToController.
#pragma once

#include <array>

#include "system/defines/xastring.h"

// Entry c: the ANSI character of controller code c, or 0 when it has none.
extern const std::array<unsigned char, 256> ControllerToAnsiTable;
// Entry a: the controller code of ANSI character a, or 0 when it has none.
extern const std::array<unsigned char, 256> AnsiToControllerTable;
// Entry a: the UTF-16 unit of ANSI character a (the identity except 80, 91 and 92).
extern const std::array<char16_t, 256> AnsiToWideTable;

// Kept for callers that build the derived tables before they read them. The tables are computed
// when the program is compiled, so they are always built and this does nothing.
void InitCharsetTables() noexcept;

// The destination must hold the source's length + 1 bytes (units); all end it with a terminator.
// A null source gives an empty destination; a null destination does nothing.
// Controller set to ANSI; a code without an ANSI character becomes a blank.
void ControllerToAnsiText(const char *source, char *destination) noexcept;
// ANSI to the controller set; a character without a controller code becomes a blank.
void AnsiToControllerText(const char *source, char *destination) noexcept;
// Each byte through the ANSI-to-UTF-16 table; an entry of 0 gives the default.
void AnsiToWideText(const char *source, char16_t *destination, char16_t defaultChar) noexcept;
// Each unit through WideToControllerChar and back to ANSI, so only characters the controller set
// can hold survive; the others become the default.
void WideToAnsiText(const char16_t *source, char *destination, char defaultChar) noexcept;
// The controller code of a UTF-16 unit, or 0 when the controller set lacks it.
unsigned char WideToControllerChar(char16_t unit) noexcept;

// The string forms of the wide conversions (the same length as the input; empty when memory runs
// out).
XAWString AnsiToWide(const char *text, char16_t defaultChar) noexcept;
XAString WideToAnsi(const char16_t *text, char defaultChar) noexcept;
