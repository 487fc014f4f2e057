/*
 * Translates text one character at a time through three constant tables worked out at compile
 * time. A hand-written upper half is the source: the first table is built from it, the second is
 * the first one's inverse, and a static_assert proves the round trip. Both 8-bit directions share
 * one walk and differ in the table handed to it; the string forms run that walk once as a test and
 * again to write if a byte changes. The wide conversions have their own loops, and UTF-16 reaches
 * ANSI by way of the controller code.
 */
#include "system/dspcharset.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> MakeControllerToAnsi() {
  // Upper half, one row per high digit (controller codes 80..FF). The letters sit at their code
  // page 850 places; the quotes, ellipsis and euro sign have places of the controllers' own.
  // clang-format off
  constexpr unsigned char upper[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0x00, 0x00,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0x00, 0x00, 0xBF, 0xAE, 0x00, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x91, 0x92, 0x00, 0x00, 0x00, 0xC1, 0xC2, 0xC0, 0xA9, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA5, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE3, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xCA, 0xCB, 0xC8, 0x00, 0xCD, 0xCE, 0xCF, 0x00, 0x00, 0x00, 0x00, 0xA6, 0xCC, 0x00,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0x00, 0x00, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0x00, 0x00, 0x84, 0x00, 0xB6, 0xA7, 0x00, 0x00, 0xB0, 0x00, 0x85, 0x81, 0x82, 0x83, 0x80, 0x00,
  };
  // clang-format on

  std::array<unsigned char, 256> table{};
  // Entry 0 is therefore 0, the same value that marks a code without a character; the conversion
  // loops handle the terminator before they look anything up.
  for (int c = 0; c < 128; ++c) table[c] = static_cast<unsigned char>(c);
  for (int c = 0; c < 128; ++c) table[128 + c] = upper[c];
  return table;
}

// The inverse, walking the controller codes upwards; no two codes share an ANSI character.
constexpr std::array<unsigned char, 256> MakeAnsiToController(
    const std::array<unsigned char, 256> &toAnsi) {
  // Starts as all zeros, so a character that no code maps to keeps 0. Code 84 has the character
  // E4, so entry E4 becomes 84.
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const unsigned char a = toAnsi[c];
    if (a != 0) table[a] = static_cast<unsigned char>(c);
  }
  return table;
}

// The three exceptions are matched by the cases in WideToControllerChar; another entry above FF
// would need a case there too, or it would be lost on the way back.
constexpr std::array<char16_t, 256> MakeAnsiToWide() {
  std::array<char16_t, 256> table{};
  for (int a = 0; a < 256; ++a) table[a] = static_cast<char16_t>(a);
  table[0x80] = u'\u20AC';
  table[0x91] = u'\u2018';
  table[0x92] = u'\u2019';
  return table;
}

}  // namespace

// The extern declarations in the header give these constexpr tables external linkage. The order
// matters: the second is computed from the first.
constexpr std::array<unsigned char, 256> ControllerToAnsiTable = MakeControllerToAnsi();
constexpr std::array<unsigned char, 256> AnsiToControllerTable =
    MakeAnsiToController(ControllerToAnsiTable);
constexpr std::array<char16_t, 256> AnsiToWideTable = MakeAnsiToWide();

namespace {

// If two codes shared a character, the higher one would overwrite the lower in the inverse, and
// the lower would fail here.
constexpr bool InverseIsExact() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char a = ControllerToAnsiTable[c];
    if (a != 0 && AnsiToControllerTable[a] != c) return false;
  }
  return true;
}
static_assert(InverseIsExact(), "two controller codes map to one ANSI character");

// The walk shared by the conversions and the change tests over n bytes: raw sections are copied,
// every other byte goes through the table (0 becomes a blank). With a null destination nothing is
// written. The result tells whether any byte changes.
bool ConvertWithRawSections(const unsigned char *table, const char *source, int n,
                            char *destination) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(source);
  const unsigned char *end = s + n;
  unsigned char *d = reinterpret_cast<unsigned char *>(destination);
  bool raw = false;
  bool changes = false;
  while (s < end) {
    // Markers are tested first, in raw and converted text alike. A lone 01, or one in the last
    // byte, is treated as an ordinary byte.
    if (s[0] == 0x01 && s + 1 < end && (s[1] == 0x01 || s[1] == 0x02)) {
      raw = s[1] == 0x01;
      if (d) {
        *d++ = s[0];
        *d++ = s[1];
      }
      s += 2;
    } else if (raw || *s == 0) {
      // A raw run reaches to the next 0 or 01; a 0 inside a counted string passes as it is.
      do {
        // The first byte is copied untested, so a 01 that starts no marker still moves the walk
        // on. Raw mode outlasts a 0.
        if (d) *d++ = *s;
        ++s;
      } while (raw && s < end && *s != 0 && *s != 0x01);
    } else {
      const unsigned char entry = table[*s];
      // Compared before the blank is substituted: code 9E has entry 0, so it counts as a change.
      if (entry != *s) changes = true;
      if (d) *d++ = entry ? entry : ' ';
      ++s;
    }
  }
  return changes;
}

void ConvertText(const unsigned char *table, const char *source, char *destination) {
  if (!destination) return;
  // Measured before anything is written; each byte yields exactly one, so the length also places
  // the terminator.
  const int n = TextLength(source);
  ConvertWithRawSections(table, source, n, destination);
  destination[n] = 0;
}

XAString ConvertString(const XAString &text, const unsigned char *table) noexcept {
  // Text that needs no change comes back without a new buffer.
  if (!ConvertWithRawSections(table, text.Text(), text.Length(), nullptr)) return text;
  XAString result;
  if (char *p = result.NewBuffer(text.Length())) {
    ConvertWithRawSections(table, text.Text(), text.Length(), p);
  }
  return result;
}

}  // namespace

void InitCharsetTables() noexcept {}

void ControllerToAnsiText(const char *source, char *destination) noexcept {
  ConvertText(ControllerToAnsiTable.data(), source, destination);
}

void AnsiToControllerText(const char *source, char *destination) noexcept {
  ConvertText(AnsiToControllerTable.data(), source, destination);
}

void AnsiToWideText(const char *source, char16_t *destination, char16_t defaultChar) noexcept {
  if (!destination) return;
  // Unsigned, so that bytes from 80 up don't become negative indexes.
  const unsigned char *s = reinterpret_cast<const unsigned char *>(source ? source : "");
  for (; *s; ++s) {
    const char16_t unit = AnsiToWideTable[*s];
    *destination++ = unit ? unit : defaultChar;
  }
  *destination = 0;
}

// Up to FF the unit serves directly as the ANSI index: U+00E4 gives 84. The codes in the switch
// repeat positions of the upper table and must change with it.
unsigned char WideToControllerChar(char16_t unit) noexcept {
  if (unit <= 0xFF) return AnsiToControllerTable[unit];
  switch (unit) {
    case u'\u2018':
      return 0xB0;
    case u'\u2019':
      return 0xB1;
    case u'\u20AC':
      return 0xFE;
    default:
      return 0;
  }
}

void WideToAnsiText(const char16_t *source, char *destination, char defaultChar) noexcept {
  if (!destination) return;
  for (const char16_t *s = source ? source : u""; *s; ++s) {
    // An unknown unit gives code 0, whose entry is 0, hence the default; a surrogate pair gives
    // two defaults. U+20AC goes through FE to 80.
    const unsigned char ansi = ControllerToAnsiTable[WideToControllerChar(*s)];
    *destination++ = ansi ? static_cast<char>(ansi) : defaultChar;
  }
  *destination = 0;
}

XAWString AnsiToWide(const char *text, char16_t defaultChar) noexcept {
  XAWString result;
  if (char16_t *p = result.NewBuffer(TextLength(text))) AnsiToWideText(text, p, defaultChar);
  return result;
}

XAString WideToAnsi(const char16_t *text, char defaultChar) noexcept {
  XAString result;
  if (char *p = result.NewBuffer(WideTextLength(text))) WideToAnsiText(text, p, defaultChar);
  return result;
}

XAString XAString::ControllerToAnsi() const noexcept {
  return ConvertString(*this, ControllerToAnsiTable.data());
}

XAString XAString::AnsiToController() const noexcept {
  return ConvertString(*this, AnsiToControllerTable.data());
}
