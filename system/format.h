// The system's own text formatter and its number routines.
//
// Format texts use this system's conversion letters, not the C library's: widths, precisions and
// digit counts are never digits in the format, they are taken from the argument list. A "%" is
// followed by any number of the flags "." (precision), "0" (zero fill) and "^" (double precision),
// then by one letter (either case):
//
//   S  const char* text                   the text
//   D  int                                decimal
//   K  int                                decimal with "," between groups of three digits
//   I  int value, int n                   right-aligned in n characters; "0": blanks become "0"
//   H  int                                8 upper-case hexadecimal digits
//   P  int value, int n                   n hexadecimal digits, n clamped to 1..8
//   X  int                                the character of its low byte
//   L  const char* text, int width        left-aligned in width characters
//   R  const char* text, int width        right-aligned in width characters
//   C  const char* text, int width        centred in width characters
//   M  const char* text, int width        the first width characters, no padding
//   N  const char* text                   without leading and trailing blanks
//   F  double, int width, int decimals    fixed point; with "." also int length
//   E  double                             exponent form; with "." also int digits
//   U  double                             general form; with "." also int length (fixed point)
//
// With ".", L, R, C and M end a cut text with kTruncationMark. Without "^", F, E and U round the
// value to single precision first. Any other character after "%" and the flags is written as it
// is and takes no argument ("%%" gives "%"). A null text counts as empty everywhere.
//
// Arguments must be exactly int, double or const char*: the letters read them so. Texts held in
// a string object are passed as their character pointer, never as the object itself.
//
// The formatted text never exceeds kFormatMaxChars characters; buffers must hold
// kFormatBufferSize bytes.
#pragma once

#include <cstdarg>
#include <cstdint>

inline constexpr int kFormatMaxChars = 255;
inline constexpr int kFormatBufferSize = kFormatMaxChars + 1;
// Replaces the last character written when a text was cut (with the precision flag).
inline constexpr char kTruncationMark = '\xFA';

// Appends the formatted text to the text already in buffer, never letting the whole text exceed
// kFormatMaxChars characters. A null buffer or null format does nothing.
void FormatAppendV(const char *format, char *buffer, va_list args);
// Empties buffer (when not null), then FormatAppendV.
void FormatV(const char *format, char *buffer, va_list args);
void Format(const char *format, char *buffer, ...);
void FormatAppend(const char *format, char *buffer, ...);

// String objects build on FormatV: a formatting method of a string class formats into a local
// buffer of kFormatBufferSize bytes and makes its string of the result, e.g.
//   char text[kFormatBufferSize];
//   FormatV(format, text, args);   // a null format leaves text empty
// No conversion letter takes a string object; callers pass its character pointer.

// Number routines. Each writes a terminated text into buffer (at most kFormatMaxChars characters
// plus the terminator unless said otherwise); a null buffer does nothing. The single-precision
// ones round the value to a float first. Non-finite values give " INF", "-INF" or " NAN".

// value right-aligned in a field of exactly n characters plus the terminator (buffer: n + 1
// bytes; n <= 0 gives the empty text). Digits that do not fit are dropped from the left; the
// position left of the digits gets "-" or a blank when there is room, every one further left a
// blank. A value with exactly n digits thus loses its sign.
void FormatIntField(char *buffer, int32_t value, int n);
// Exactly n upper-case hexadecimal digits of value, most significant first (buffer: n + 1 bytes;
// digits above the 32 bits of value are 0).
void FormatHexDigits(char *buffer, uint32_t value, int n);

// Half a unit of the last kept decimal added away from zero (decimals clamped to 0..19).
double RoundHalfAway(double value, int decimals);
// The digits of the integer part of value (truncated toward zero, at least 1). When fitDecimals
// is not null it receives the decimals that fit a text of length characters: length - 1 - digits,
// one less for a negative value, at least 0.
int CountIntDigits(float value, int length, int *fitDecimals);
int CountIntDigitsDouble(double value, int length, int *fitDecimals);

// Fixed point: the integer part in a field of width + 1 characters (leading blanks kept), then
// "." and exactly decimals digits when decimals > 0. With length > 0, width and decimals are
// derived so that the text fits length characters (decimals no more than asked). decimals is
// clamped to 0..19; single precision with more than 9 decimals is computed in double precision.
void FormatFixed(char *buffer, double value, int width, int decimals, int length);
void FormatFixedDouble(char *buffer, double value, int width, int decimals, int length);
// Exponent form: a sign position, one digit, ".", digits fraction digits, "E", the exponent's
// sign and two digits: " 1.23456E+04". digits <= 0 or > 5 means 5.
void FormatExp(char *buffer, double value, int digits);
// The same with up to 14 fraction digits (<= 0 or > 14 means 14) and three exponent digits.
void FormatExpDouble(char *buffer, double value, int digits);
// General form: fixed point with about 6 significant digits, trailing zeros removed but one
// digit kept after the "." ("2.5", "100.0", "0.0"); the exponent form for values not 0 with
// magnitude <= 0.000999999 or >= 1000000.
void FormatGeneral(char *buffer, double value);
// The same with about 15 significant digits; the exponent form below 0.000999999999999999 and
// from 1000000000.
void FormatGeneralDouble(char *buffer, double value);
