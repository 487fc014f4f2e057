/*
 * Reads names, numbers and spans of text by moving one cursor through a zero-terminated string.
 * The cursor, the line number and the start of the line form one shared state: code that passes a
 * line break must update all three, since the column in an error message is the distance from the
 * line start. Number readers consume characters as they go, so their errors point to where reading
 * stopped, while span and name readers move the cursor after the copy has succeeded. Failures pass
 * through SetError or SetFatalError, whose constant false becomes the reader's answer.
 */
#include "system/lsimpleparser.h"

#include <array>

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// 1: may start a name; 2: may continue one.
constexpr std::array<uint8_t, 256> MakeNameTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 3;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 3;
  t['_'] = 3;
  for (int c = '0'; c <= '9'; ++c) t[c] = 2;
  // The letters of code page 850, lower and upper case.
  constexpr uint8_t kRanges[][2] = {
      {0x81, 0x86}, {0x88, 0x8D}, {0x93, 0x98}, {0xA0, 0xA4}, {0xC6, 0xC6}, {0xE1, 0xE1},
      {0xE4, 0xE4}, {0xEC, 0xEC}, {0x8E, 0x90}, {0x99, 0x9A}, {0xA5, 0xA5}, {0xB5, 0xB7},
      {0xC7, 0xC7}, {0xD2, 0xD4}, {0xD6, 0xD8}, {0xDE, 0xDE}, {0xE0, 0xE0}, {0xE2, 0xE3},
      {0xE5, 0xE5}, {0xE9, 0xEB}, {0xED, 0xED},
  };
  for (const auto &r : kRanges) {
    for (int c = r[0]; c <= r[1]; ++c) t[c] = 3;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kNameTable = MakeNameTable();

// The decimal digits of value, terminated, into buffer (11 bytes).
void UnsignedText(uint32_t value, char *buffer) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
  buffer[n] = 0;
}

}  // namespace

LSimpleParser::LSimpleParser(const char *text) noexcept {
  Reset(text);
}

LSimpleParser::~LSimpleParser() = default;

void LSimpleParser::Reset(const char *text) noexcept {
  if (!text) text = "";
  cursor_ = text;
  lineStart_ = text;
  line_ = 0;
  commaDecimal_ = false;
  stopped_ = false;
  error_ = XAString();
}

bool LSimpleParser::IsNameStart(unsigned char c) noexcept {
  return (kNameTable[c] & 1) != 0;
}

bool LSimpleParser::IsNameChar(unsigned char c) noexcept {
  return kNameTable[c] != 0;
}

// ---- Errors -------------------------------------------------------------------------------------

void LSimpleParser::RecordError(const char *message) noexcept {
  error_ = XAString::Format("At line %d, col %d: %s", line_, Column(), message);
}

bool LSimpleParser::SetError(const char *message) noexcept {
  if (!stopped_ && !HasError()) RecordError(message);
  return false;
}

bool LSimpleParser::SetFatalError(const char *message) noexcept {
  if (!stopped_) {
    // Set before the text is formatted, so the parser counts as failed even when no memory is left
    // for the message.
    stopped_ = true;
    RecordError(message);
  }
  return false;
}

bool LSimpleParser::RangeErrorUnsigned(uint32_t minimum, uint32_t maximum) noexcept {
  char low[11], high[11];
  UnsignedText(minimum, low);
  UnsignedText(maximum, high);
  const XAString message = XAString::Format("Value not in range [%s, %s]!", low, high);
  return SetError(message.Text());
}

bool LSimpleParser::RangeErrorInt(int32_t minimum, int32_t maximum) noexcept {
  const XAString message = XAString::Format("Value not in range [%d, %d]!",
                                            static_cast<int>(minimum), static_cast<int>(maximum));
  return SetError(message.Text());
}

bool LSimpleParser::RangeErrorDouble(double minimum, double maximum) noexcept {
  const XAString message = XAString::Format("Value not in range [%^u, %^u]!", minimum, maximum);
  return SetError(message.Text());
}

CError LSimpleParser::GetError() const noexcept {
  if (!error_.IsEmpty()) return CError::MakeError(error_.Text());
  // Reached when the parser is stopped but has no text, which means that storing the message
  // failed.
  if (stopped_) return CError::MakeOutOfMemory();
  return CError();
}

bool LSimpleParser::ExpectEnd() noexcept {
  if (*cursor_ == 0) return true;
  return SetError("Nothing else expected!");
}

// ---- Characters and lines -----------------------------------------------------------------------

char LSimpleParser::PeekChar() const noexcept {
  return *cursor_ == kLF ? kCR : *cursor_;
}

char LSimpleParser::NextChar() noexcept {
  const char c = *cursor_;
  if (c == 0) return 0;
  ++cursor_;
  if (c == kCR || c == kLF) {
    // CR LF is taken as one break; otherwise the LF would count a second line.
    if (c == kCR && *cursor_ == kLF) ++cursor_;
    ++line_;
    lineStart_ = cursor_;
    return kCR;
  }
  return c;
}

bool LSimpleParser::SkipBlanks() noexcept {
  const char *start = cursor_;
  while (*cursor_ == ' ' || *cursor_ == '\t') ++cursor_;
  return cursor_ != start;
}

bool LSimpleParser::SkipWhite() noexcept {
  bool skipped = false;
  for (;;) {
    const char c = *cursor_;
    if (c != ' ' && c != '\t' && c != kCR && c != kLF) return skipped;
    // Goes through NextChar rather than a plain increment so that line breaks are counted. The end
    // of the text is not white, so it leaves the loop above.
    NextChar();
    skipped = true;
  }
}

bool LSimpleParser::SkipLine() noexcept {
  for (;;) {
    const char c = NextChar();
    if (c == 0) return false;
    // With "a\nb" the cursor stops at 'b' and the answer is true; with "a\n" the break is consumed
    // but nothing follows, so it is false.
    if (c == kCR) return *cursor_ != 0;
  }
}

// ---- Reading ------------------------------------------------------------------------------------

template <class StopAt>
bool LSimpleParser::ReadSpan(XAString &out, StopAt stopAt) noexcept {
  const char *p = cursor_;
  const char *lineStart = lineStart_;
  int32_t line = line_;
  for (;;) {
    const char c = *p;
    // The zero byte is tested before stopAt, so no stop condition can carry the scan past the end
    // of the text.
    if (c == 0 || stopAt(c == kLF ? kCR : c)) break;
    ++p;
    if (c == kCR || c == kLF) {
      if (c == kCR && *p == kLF) ++p;
      ++line;
      lineStart = p;
    }
  }
  const int n = static_cast<int>(p - cursor_);
  out = XAString(cursor_, n);
  // An empty result for a non-empty span can only mean that the copy failed; an empty span is a
  // valid result.
  if (n > 0 && out.IsEmpty()) return SetFatalError("Out of memory!");
  cursor_ = p;
  lineStart_ = lineStart;
  line_ = line;
  return true;
}

bool LSimpleParser::ReadUntil(XAString &out, char stop) noexcept {
  const char wanted = stop == kLF ? kCR : stop;
  return ReadSpan(out, [wanted](char c) { return c == wanted; });
}

bool LSimpleParser::ReadUntilAny(XAString &out, const char *stops) noexcept {
  // A null set stops at nothing, so the rest of the text is read.
  if (!stops) stops = "";
  return ReadSpan(out, [stops](char c) {
    for (const char *s = stops; *s; ++s) {
      if ((*s == kLF ? kCR : *s) == c) return true;
    }
    return false;
  });
}

bool LSimpleParser::ReadName(XAString &out) noexcept {
  // The cast matters where char is signed: a byte such as 0x81 would otherwise become a negative
  // number and no longer select its own table entry.
  if (!IsNameStart(static_cast<unsigned char>(*cursor_))) {
    out = XAString();
    return false;
  }
  const char *p = cursor_ + 1;
  while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
  const int n = static_cast<int>(p - cursor_);
  out = XAString(cursor_, n);
  if (out.IsEmpty()) return SetFatalError("Out of memory!");
  cursor_ = p;
  return true;
}

bool LSimpleParser::ReadMagnitude(uint32_t &value, uint32_t maximum) noexcept {
  value = 0;
  while (IsDigit(*cursor_)) {
    const char d = *cursor_;
    // Tested before multiplying, because unsigned arithmetic would wrap silently: 429496729
    // followed by '5' gives 4294967295, the largest value, and a '6' is refused.
    if (value > 429496729u || (value == 429496729u && d > '5')) return false;
    value = value * 10 + static_cast<uint32_t>(d - '0');
    ++cursor_;
    // Stops at the first digit that passes the maximum: with 50 as the limit, "1234" fails at 123
    // and the cursor stays on the '4'.
    if (value > maximum) return false;
  }
  return true;
}

bool LSimpleParser::ReadUnsignedRange(uint32_t &out, uint32_t minimum, uint32_t maximum) noexcept {
  if (*cursor_ == '+') {
    ++cursor_;
  } else if (*cursor_ == '-' && IsDigit(cursor_[1])) {
    // A negative number is never in range.
    ++cursor_;
    while (IsDigit(*cursor_)) ++cursor_;
    out = 0;
    return RangeErrorUnsigned(minimum, maximum);
  }
  // A '-' without a digit after it also arrives here, with the cursor still on the sign.
  if (!IsDigit(*cursor_)) return SetError("Integer value expected!");
  uint32_t value;
  if (!ReadMagnitude(value, maximum)) {
    out = maximum;
    return RangeErrorUnsigned(minimum, maximum);
  }
  if (value < minimum) {
    out = minimum;
    return RangeErrorUnsigned(minimum, maximum);
  }
  out = value;
  return true;
}

bool LSimpleParser::ReadIntRange(int32_t &out, int32_t minimum, int32_t maximum) noexcept {
  bool negative = false;
  if (*cursor_ == '+' || *cursor_ == '-') {
    negative = *cursor_ == '-';
    ++cursor_;
  }
  if (!IsDigit(*cursor_)) return SetError("Integer value expected!");
  // A magnitude beyond 32 bits is out of range like any other: it reports the bounds asked for,
  // not those of the unsigned reading below.
  uint32_t magnitude;
  const bool fits = ReadMagnitude(magnitude, UINT32_MAX);
  // Sixty-four bits let the magnitude 2147483648 be negated to the smallest int32_t and let large
  // positive values be compared without wrapping.
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : magnitude;
  // When the digits did not fit, the sign alone picks the bound: "5000000000" gives the maximum
  // and "-5000000000" the minimum.
  if (!fits ? !negative : value > maximum) {
    out = maximum;
    return RangeErrorInt(minimum, maximum);
  }
  if (!fits || value < minimum) {
    out = minimum;
    return RangeErrorInt(minimum, maximum);
  }
  out = static_cast<int32_t>(value);
  return true;
}

bool LSimpleParser::ReadDoubleRange(double &out, double minimum, double maximum) noexcept {
  bool negative = false;
  if (*cursor_ == '+' || *cursor_ == '-') {
    negative = *cursor_ == '-';
    ++cursor_;
  }
  // From here on a syntax error leaves zero in out, not the caller's earlier value.
  out = 0;
  double value = 0;
  // ".5" is accepted without a leading digit, and "5." without a following one, but a point alone
  // is an error.
  if (IsDecimalPoint(*cursor_)) {
    if (!IsDigit(cursor_[1])) return SetError("Decimal digit expected!");
  } else {
    if (!IsDigit(*cursor_)) return SetError("Decimal digit expected!");
    while (IsDigit(*cursor_)) value = value * 10 + (*cursor_++ - '0');
  }
  if (IsDecimalPoint(*cursor_)) {
    ++cursor_;
    double factor = 0.1;
    while (IsDigit(*cursor_)) {
      value += (*cursor_++ - '0') * factor;
      factor /= 10;
    }
  }
  if (negative) value = -value;

  // An 'e' directly after the number is taken as an exponent, so "2em" is an error rather than 2
  // followed by a name.
  if (*cursor_ == 'e' || *cursor_ == 'E') {
    ++cursor_;
    bool negativeExponent = false;
    if (*cursor_ == '+' || *cursor_ == '-') {
      negativeExponent = *cursor_ == '-';
      ++cursor_;
    }
    if (!IsDigit(*cursor_)) return SetError("Exponent syntax error!");
    int exponent = 0;
    for (int digits = 0; IsDigit(*cursor_); ++digits) {
      // Three exponent digits are the limit, leading zeros included: "1e0005" is refused.
      if (digits == 3) return SetError("Exponent overflow!");
      exponent = exponent * 10 + (*cursor_++ - '0');
    }
    const auto scale = [&](double by) {
      if (negativeExponent)
        value /= by;
      else
        value *= by;
    };
    // Scales in large steps first: an exponent of 123 takes one step of 1e100, two of 1e10 and
    // three of 10. A result too large for a double becomes infinite and is caught by the range
    // checks below, so "1e999" read by ReadDouble yields 1e308.
    for (; exponent >= 100; exponent -= 100) scale(1e100);
    for (; exponent > 9; exponent -= 10) scale(1e10);
    for (; exponent > 0; --exponent) scale(10);
  }

  if (value < minimum) {
    out = minimum;
    return RangeErrorDouble(minimum, maximum);
  }
  if (value > maximum) {
    out = maximum;
    return RangeErrorDouble(minimum, maximum);
  }
  out = value;
  return true;
}
