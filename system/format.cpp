#include "system/format.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the number routines rely on IEEE rounding and infinities");

// 10^0 .. 10^22, all exact in double precision.
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kPow10f[10] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
constexpr uint32_t kPow10u[10] = {1,      10,      100,      1000,      10000,
                                  100000, 1000000, 10000000, 100000000, 1000000000};

// Decimals the number routines can express: the table of rounding steps ends at 10^19.
constexpr int kMaxDecimals = 19;
// Decimals the single-precision fraction holds in one 32-bit integer.
constexpr int kMaxSingleDecimals = 9;
// Integer digits of the largest double (1.8e308) with room to spare.
constexpr int kMaxIntDigits = 320;

int Clamp(int64_t v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : static_cast<int>(v);
}

float ToSingle(double v) {
  return static_cast<float>(v);
}

// " INF", "-INF" or " NAN": a value no routine can write in digits.
void WriteNonFinite(char *buffer, double v) {
  buffer[0] = std::signbit(v) && !std::isnan(v) ? '-' : ' ';
  const char *word = std::isnan(v) ? "NAN" : "INF";
  for (int i = 0; i < 3; ++i) buffer[1 + i] = word[i];
  buffer[4] = 0;
}

// Decimal digits of m, most significant first; returns their count (at least 1).
int DigitsOf(uint64_t m, char *digits) {
  char reversed[20];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

// Decimal digits of a non-negative integral double (digits: kMaxIntDigits bytes).
int DigitsOfIntegral(double a, char *digits) {
  if (a < 18446744073709551616.0) return DigitsOf(static_cast<uint64_t>(a), digits);
  // Exact digits of the integer the double holds, beyond what 64 bits carry.
  std::to_chars_result r =
      std::to_chars(digits, digits + kMaxIntDigits, a, std::chars_format::fixed, 0);
  return r.ec == std::errc() ? static_cast<int>(r.ptr - digits) : DigitsOf(UINT64_MAX, digits);
}

// Right-aligns digits[0..count) in a field of n characters: digits that do not fit are dropped
// from the left, the position left of them gets the sign ("-" or a blank) when there is room,
// every further one a blank. Writes n characters and the terminator.
void PutField(char *buffer, int n, const char *digits, int count, bool negative) {
  if (n <= 0) {
    buffer[0] = 0;
    return;
  }
  int p = n;
  while (p > 0 && count > 0) buffer[--p] = digits[--count];
  if (p > 0) buffer[--p] = negative ? '-' : ' ';
  while (p > 0) buffer[--p] = ' ';
  buffer[n] = 0;
}

// Exactly n digits of v with leading zeros.
char *PutZeroPadded(char *out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out + n;
}

// Exponent part: "E", the sign and at least minDigits digits.
char *PutExponent(char *out, int e, int minDigits) {
  *out++ = 'E';
  *out++ = e < 0 ? '-' : '+';
  char digits[20];
  int count = DigitsOf(static_cast<uint64_t>(e < 0 ? -static_cast<int64_t>(e) : e), digits);
  for (int i = count; i < minDigits; ++i) *out++ = '0';
  for (int i = 0; i < count; ++i) *out++ = digits[i];
  return out;
}

template <typename T>
int CountIntDigitsT(T value, int length, int *fitDecimals) {
  double a = std::fabs(static_cast<double>(std::trunc(value)));
  int digits = 1;
  double power = 10.0;
  while (digits < kMaxIntDigits && a >= power) {
    ++digits;
    power *= 10.0;
  }
  if (fitDecimals) {
    int64_t fit = static_cast<int64_t>(length) - 1 - digits - (value < 0 ? 1 : 0);
    *fitDecimals = Clamp(fit, 0, std::numeric_limits<int>::max());
  }
  return digits;
}

// Width and decimals that let value fit length characters; the count is repeated on the rounded
// value, which may have gained an integer digit (9.99 -> 10.0).
template <typename T>
void DeriveFromLength(T value, int length, int &width, int &decimals) {
  int fit = 0;
  int digits = CountIntDigitsT(value, length, &fit);
  decimals = fit < decimals ? fit : decimals;
  width = digits;
  T rounded = static_cast<T>(RoundHalfAway(value, decimals));
  int fitRounded = 0;
  int digitsRounded = CountIntDigitsT(rounded, length, &fitRounded);
  if (digitsRounded > digits) {
    width = digitsRounded;
    decimals = fitRounded < decimals ? fitRounded : decimals;
  }
}

// Fixed-point text of an already rounded value: the integer part in a field of width + 1, "-"
// in front of a lone 0 of a negative fraction, "." and decimals digits of the fraction (one
// 32-bit integer in single precision, groups of at most 9 digits in double precision).
template <typename T>
void WriteFixed(char *buffer, T rounded, int width, int decimals) {
  T intPart = std::trunc(rounded);
  T fraction = rounded - intPart;
  char digits[kMaxIntDigits];
  int count = DigitsOfIntegral(std::fabs(static_cast<double>(intPart)), digits);
  // Leave room for the fraction and a "-" that may go in front.
  int room = kFormatMaxChars - 1 - (decimals > 0 ? decimals + 1 : 0);
  int field = Clamp(static_cast<int64_t>(width) + 1, 0, room);
  PutField(buffer, field, digits, count, intPart < 0);
  int length = field;
  if (fraction < 0 && intPart == 0) {
    if (field >= 2) {
      buffer[field - 2] = '-';
    } else {
      for (int i = length; i >= 0; --i) buffer[i + 1] = buffer[i];
      buffer[0] = '-';
      ++length;
    }
  }
  if (decimals > 0) {
    char *out = buffer + length;
    *out++ = '.';
    if constexpr (sizeof(T) == sizeof(float)) {
      float scaled = std::fabs(fraction) * kPow10f[decimals];
      uint32_t n = static_cast<uint32_t>(scaled);
      if (n >= kPow10u[decimals]) n = kPow10u[decimals] - 1;
      out = PutZeroPadded(out, n, decimals);
    } else {
      double rest = std::fabs(fraction);
      for (int left = decimals; left > 0;) {
        int group = left < 9 ? left : 9;
        double scaled = rest * kPow10[group];
        uint32_t n = static_cast<uint32_t>(scaled);
        if (n >= kPow10u[group]) n = kPow10u[group] - 1;
        out = PutZeroPadded(out, n, group);
        rest = scaled - n;
        left -= group;
      }
    }
    *out = 0;
  }
}

// a / 10^e for a finite a > 0, without overflowing or underflowing the power of ten.
double ScaleDown(double a, int e) {
  if (e >= 0) return e <= 22 ? a / kPow10[e] : a / std::pow(10.0, e);
  int k = -e;
  if (k <= 22) return a * kPow10[k];
  if (k <= 300) return a * std::pow(10.0, k);
  return a * 1e300 * std::pow(10.0, k - 300);
}

// The decimal exponent of a > 0 and a / 10^e in [1, 10) before rounding. log10 can land on the
// next integer just below a power of ten; that is put right here so the lead digit is never 0.
double Mantissa(double a, int &e) {
  e = static_cast<int>(std::floor(std::log10(a)));
  double m = ScaleDown(a, e);
  if (m < 1.0) {
    m *= 10.0;
    --e;
  }
  return m;
}

// Copies the fixed text without its leading blanks, then makes it a general-form text: ".0"
// after a text without decimals, else trailing zeros removed with one digit kept after ".".
void FinishGeneral(char *buffer, const char *fixed, int decimals) {
  while (*fixed == ' ') ++fixed;
  int n = 0;
  while (fixed[n]) {
    buffer[n] = fixed[n];
    ++n;
  }
  if (decimals == 0) {
    buffer[n++] = '.';
    buffer[n++] = '0';
  } else {
    while (n > 0 && buffer[n - 1] == '0') --n;
    if (n > 0 && buffer[n - 1] == '.') buffer[n++] = '0';
  }
  buffer[n] = 0;
}

}  // namespace

void FormatIntField(char *buffer, int32_t value, int n) {
  if (!buffer) return;
  char digits[20];
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int count = DigitsOf(magnitude, digits);
  PutField(buffer, n, digits, count, value < 0);
}

void FormatHexDigits(char *buffer, uint32_t value, int n) {
  if (!buffer) return;
  static const char kHex[] = "0123456789ABCDEF";
  int i = 0;
  for (; i < n; ++i) {
    int shift = 4 * (n - 1 - i);
    buffer[i] = shift < 32 ? kHex[(value >> shift) & 15] : '0';
  }
  buffer[i] = 0;
}

double RoundHalfAway(double value, int decimals) {
  double half = 0.5 / kPow10[Clamp(decimals, 0, kMaxDecimals)];
  return value < 0 ? value - half : value + half;
}

int CountIntDigits(float value, int length, int *fitDecimals) {
  return CountIntDigitsT(value, length, fitDecimals);
}

int CountIntDigitsDouble(double value, int length, int *fitDecimals) {
  return CountIntDigitsT(value, length, fitDecimals);
}

void FormatFixed(char *buffer, double value, int width, int decimals, int length) {
  if (!buffer) return;
  float v = ToSingle(value);
  if (!std::isfinite(v)) return WriteNonFinite(buffer, v);
  decimals = Clamp(decimals, 0, kMaxDecimals);
  if (length > 0) DeriveFromLength(v, length, width, decimals);
  // The 32-bit fraction integer holds 9 decimals; more are made in double precision.
  if (decimals > kMaxSingleDecimals)
    return WriteFixed(buffer, RoundHalfAway(v, decimals), width, decimals);
  WriteFixed(buffer, ToSingle(RoundHalfAway(v, decimals)), width, decimals);
}

void FormatFixedDouble(char *buffer, double value, int width, int decimals, int length) {
  if (!buffer) return;
  if (!std::isfinite(value)) return WriteNonFinite(buffer, value);
  decimals = Clamp(decimals, 0, kMaxDecimals);
  if (length > 0) DeriveFromLength(value, length, width, decimals);
  WriteFixed(buffer, RoundHalfAway(value, decimals), width, decimals);
}

void FormatExp(char *buffer, double value, int digits) {
  if (!buffer) return;
  float v = ToSingle(value);
  if (!std::isfinite(v)) return WriteNonFinite(buffer, v);
  if (digits <= 0 || digits > 5) digits = 5;
  float a = std::fabs(v);
  int e = 0;
  float m = a == 0 ? 0.0f : ToSingle(Mantissa(a, e));
  m += 0.000005f;
  if (m >= 10.0f) {
    m /= 10.0f;
    ++e;
  }
  int lead = static_cast<int>(m);
  uint32_t fraction = static_cast<uint32_t>((m - static_cast<float>(lead)) * 100000.0f);
  if (fraction > 99999) fraction = 99999;
  char fractionDigits[5];
  PutZeroPadded(fractionDigits, fraction, 5);

  char *out = buffer;
  *out++ = v < 0 ? '-' : ' ';
  *out++ = static_cast<char>('0' + lead);
  *out++ = '.';
  for (int i = 0; i < digits; ++i) *out++ = fractionDigits[i];
  out = PutExponent(out, e, 2);
  *out = 0;
}

void FormatExpDouble(char *buffer, double value, int digits) {
  if (!buffer) return;
  if (!std::isfinite(value)) return WriteNonFinite(buffer, value);
  if (digits <= 0 || digits > 14) digits = 14;
  double a = std::fabs(value);
  int e = 0;
  double m = a == 0 ? 0.0 : Mantissa(a, e);
  m += 0.000000000000005;
  if (m >= 10.0) {
    m /= 10.0;
    ++e;
  }
  int lead = static_cast<int>(m);
  double scaled = (m - lead) * 1e9;
  uint32_t first = static_cast<uint32_t>(scaled);
  if (first > 999999999) first = 999999999;
  uint32_t next = static_cast<uint32_t>((scaled - first) * 100000.0);
  if (next > 99999) next = 99999;
  char fractionDigits[14];
  PutZeroPadded(PutZeroPadded(fractionDigits, first, 9), next, 5);

  char *out = buffer;
  *out++ = value < 0 ? '-' : ' ';
  *out++ = static_cast<char>('0' + lead);
  *out++ = '.';
  for (int i = 0; i < digits; ++i) *out++ = fractionDigits[i];
  out = PutExponent(out, e, 3);
  *out = 0;
}

void FormatGeneral(char *buffer, double value) {
  if (!buffer) return;
  float v = ToSingle(value);
  if (!std::isfinite(v)) return WriteNonFinite(buffer, v);
  float a = std::fabs(v);
  if (v != 0 && (a <= 0.000999999f || a >= 1000000.0f)) return FormatExp(buffer, v, 5);
  int digits = 1;
  int decimals = 0;
  if (v != 0) {
    digits = static_cast<int>(std::floor(std::log10(static_cast<double>(a)))) + 1;
    decimals = Clamp(6 - digits, 0, kMaxSingleDecimals);
    if (digits < 1) digits = 1;
  }
  char fixed[kFormatBufferSize];
  FormatFixed(fixed, v, digits, decimals, 0);
  FinishGeneral(buffer, fixed, decimals);
}

void FormatGeneralDouble(char *buffer, double value) {
  if (!buffer) return;
  if (!std::isfinite(value)) return WriteNonFinite(buffer, value);
  double a = std::fabs(value);
  if (value != 0 && (a <= 0.000999999999999999 || a >= 1000000000.0)) {
    return FormatExpDouble(buffer, value, 14);
  }
  int digits = 1;
  int decimals = 0;
  if (value != 0) {
    digits = static_cast<int>(std::floor(std::log10(a))) + 1;
    decimals = Clamp(15 - digits, 0, kMaxDecimals);
    if (digits < 1) digits = 1;
  }
  char fixed[kFormatBufferSize];
  FormatFixedDouble(fixed, value, digits, decimals, 0);
  FinishGeneral(buffer, fixed, decimals);
}

// ---- The formatter ------------------------------------------------------------------------------

namespace {

// The write position in the caller's buffer and the characters it may still take.
struct Output {
  char *pos;
  int budget;

  void Put(char c) {
    if (budget <= 0) return;
    *pos++ = c;
    --budget;
  }
  void PutText(const char *text) {
    while (budget > 0 && *text) Put(*text++);
  }
  void PutRepeated(char c, int64_t n) {
    for (; n > 0 && budget > 0; --n) Put(c);
  }
  // The last character written becomes the truncation mark. Only called after the conversion
  // wrote at least one character and while budget remains.
  void MarkCut() { pos[-1] = kTruncationMark; }
};

const char *OrEmpty(const char *text) {
  return text ? text : "";
}

const char *SkipBlanks(const char *text) {
  while (*text == ' ') ++text;
  return text;
}

// Length of text without trailing blanks.
int64_t TrimmedLength(const char *text) {
  int64_t n = 0;
  int64_t trimmed = 0;
  while (text[n]) {
    ++n;
    if (text[n - 1] != ' ') trimmed = n;
  }
  return trimmed;
}

char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// "-1,234,567": the magnitude grouped in threes from the right.
void FormatThousands(char *buffer, int32_t value) {
  char digits[20];
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int count = DigitsOf(magnitude, digits);
  char *out = buffer;
  if (value < 0) *out++ = '-';
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) *out++ = ',';
    *out++ = digits[i];
  }
  *out = 0;
}

// Right (centre = false) or centred text in width characters; the text's leading blanks are
// skipped and its trailing blanks not counted.
void PutAligned(Output &out, const char *text, int width, bool centre, bool mark) {
  text = SkipBlanks(text);
  int64_t length = TrimmedLength(text);
  int64_t shown = width <= 0 ? 0 : length < width ? length : width;
  int64_t before = length >= width ? 0 : centre ? (width - length) / 2 : width - length;
  out.PutRepeated(' ', before);
  for (int64_t i = 0; i < shown && out.budget > 0; ++i) out.Put(text[i]);
  if (mark && shown > 0 && length > width && out.budget > 0) out.MarkCut();
  if (centre) out.PutRepeated(' ', static_cast<int64_t>(width) - before - shown);
}

// %D's field: wide enough for every int ("-2147483648").
constexpr int kIntFieldWidth = 11;
// %H's digits, and the most %P writes.
constexpr int kHexWordDigits = 8;
// %E's fraction digits without ".": the most each precision writes.
constexpr int kExpDigits = 5;
constexpr int kExpDigitsDouble = 14;
// %.U writes fixed point below this magnitude, the general form from it.
constexpr double kFixedMagnitudeLimit = 100000000000.0;

// The argument list of one formatting call: each conversion takes its arguments in order. Held in
// a struct so that the stages can share one list by reference.
struct Args {
  va_list list;
};

// A conversion: the flags after "%" and the letter (0 when the format ends first).
struct Spec {
  bool precision = false;  // "."
  bool zero = false;       // "0"
  bool dbl = false;        // "^"
  char letter = 0;
};

// Reads the flags and the letter that follow a "%" into *spec; returns the format after them (at
// its terminator when the format ends first).
const char *ReadSpec(const char *format, Spec *spec) {
  for (;; ++format) {
    if (*format == '.') {
      spec->precision = true;
    } else if (*format == '0') {
      spec->zero = true;
    } else if (*format == '^') {
      spec->dbl = true;
    } else {
      break;
    }
  }
  spec->letter = *format;
  return spec->letter == 0 ? format : format + 1;
}

// Writes the integer conversions D, K, I, H, P and X, taking their arguments from args.
// scratch: kFormatBufferSize bytes.
void PutInteger(Output &out, const Spec &spec, Args &args, char *scratch) {
  switch (ToLowerAscii(spec.letter)) {
    case 'd':
      FormatIntField(scratch, va_arg(args.list, int), kIntFieldWidth);
      out.PutText(SkipBlanks(scratch));
      break;
    case 'k':
      FormatThousands(scratch, va_arg(args.list, int));
      out.PutText(scratch);
      break;
    case 'i': {
      int value = va_arg(args.list, int);
      int n = va_arg(args.list, int);
      char fill = spec.zero ? '0' : ' ';
      // The digits sit at the right end: a field wider than any text starts with fill only.
      if (n > kFormatMaxChars) {
        out.PutRepeated(fill, static_cast<int64_t>(n) - kFormatMaxChars);
        n = kFormatMaxChars;
      }
      FormatIntField(scratch, value, n);
      if (spec.zero) {
        for (char *p = scratch; *p; ++p) {
          if (*p == ' ') *p = '0';
        }
      }
      out.PutText(scratch);
      break;
    }
    case 'h':
      FormatHexDigits(scratch, static_cast<uint32_t>(va_arg(args.list, int)), kHexWordDigits);
      out.PutText(scratch);
      break;
    case 'p': {
      uint32_t value = static_cast<uint32_t>(va_arg(args.list, int));
      FormatHexDigits(scratch, value, Clamp(va_arg(args.list, int), 1, kHexWordDigits));
      out.PutText(scratch);
      break;
    }
    case 'x':
      out.Put(static_cast<char>(va_arg(args.list, int) & 0xFF));
      break;
  }
}

// Writes the first width characters of text (or as many as the budget takes), with the precision
// flag ending a cut text with kTruncationMark; returns how many were written.
int PutCut(Output &out, const char *text, int width, bool precision) {
  int written = 0;
  while (*text && out.budget > 0 && written < width) {
    out.Put(*text++);
    ++written;
  }
  if (precision && written > 0 && *text && out.budget > 0) out.MarkCut();
  return written;
}

// Writes the text conversions S, L, R, C, M and N, taking their arguments from args.
void PutTextConversion(Output &out, const Spec &spec, Args &args) {
  const char letter = ToLowerAscii(spec.letter);
  switch (letter) {
    case 's':
      out.PutText(OrEmpty(va_arg(args.list, const char *)));
      break;
    case 'l': {
      const char *text = SkipBlanks(OrEmpty(va_arg(args.list, const char *)));
      int width = va_arg(args.list, int);
      const int written = PutCut(out, text, width, spec.precision);
      out.PutRepeated(' ', static_cast<int64_t>(width) - written);
      break;
    }
    case 'r':
    case 'c': {
      const char *text = OrEmpty(va_arg(args.list, const char *));
      int width = va_arg(args.list, int);
      PutAligned(out, text, width, letter == 'c', spec.precision);
      break;
    }
    case 'm': {
      const char *text = OrEmpty(va_arg(args.list, const char *));
      int width = va_arg(args.list, int);
      (void)PutCut(out, text, width, spec.precision);
      break;
    }
    case 'n': {
      const char *text = SkipBlanks(OrEmpty(va_arg(args.list, const char *)));
      // Trailing blanks are taken back but keep their share of the budget.
      char *keep = out.pos;
      while (*text && out.budget > 0) {
        out.Put(*text);
        if (*text++ != ' ') keep = out.pos;
      }
      out.pos = keep;
      break;
    }
  }
}

// Writes the number conversions F, E and U, taking their arguments from args. scratch:
// kFormatBufferSize bytes.
void PutReal(Output &out, const Spec &spec, Args &args, char *scratch) {
  const bool dbl = spec.dbl;
  switch (ToLowerAscii(spec.letter)) {
    case 'f': {
      double value = va_arg(args.list, double);
      int width = va_arg(args.list, int);
      int decimals = va_arg(args.list, int);
      int length = spec.precision ? va_arg(args.list, int) : 0;
      (dbl ? FormatFixedDouble : FormatFixed)(scratch, value, width, decimals, length);
      out.PutText(SkipBlanks(scratch));
      break;
    }
    case 'e': {
      double value = va_arg(args.list, double);
      int digits = spec.precision ? va_arg(args.list, int) : dbl ? kExpDigitsDouble : kExpDigits;
      (dbl ? FormatExpDouble : FormatExp)(scratch, value, digits);
      out.PutText(SkipBlanks(scratch));
      break;
    }
    case 'u': {
      double value = va_arg(args.list, double);
      double magnitude = std::fabs(dbl ? value : static_cast<double>(ToSingle(value)));
      if (spec.precision) {
        int length = va_arg(args.list, int);
        if (magnitude < kFixedMagnitudeLimit) {
          (dbl ? FormatFixedDouble : FormatFixed)(scratch, value, 10, 10, length);
          out.PutText(SkipBlanks(scratch));
          break;
        }
      }
      (dbl ? FormatGeneralDouble : FormatGeneral)(scratch, value);
      out.PutText(SkipBlanks(scratch));
      break;
    }
  }
}

// Writes one conversion, taking its arguments from args; a letter that is not a conversion is
// written as it is and takes none ("%%" gives "%").
void PutConversion(Output &out, const Spec &spec, Args &args) {
  char scratch[kFormatBufferSize];
  switch (ToLowerAscii(spec.letter)) {
    case 'd':
    case 'k':
    case 'i':
    case 'h':
    case 'p':
    case 'x':
      PutInteger(out, spec, args, scratch);
      break;
    case 's':
    case 'l':
    case 'r':
    case 'c':
    case 'm':
    case 'n':
      PutTextConversion(out, spec, args);
      break;
    case 'f':
    case 'e':
    case 'u':
      PutReal(out, spec, args, scratch);
      break;
    default:
      out.Put(spec.letter);
      break;
  }
}

// Writes the format with its conversions until the budget runs out; returns true when that
// includes the format's terminator (the text is then complete), false when the caller must
// terminate it at out.pos.
bool PutFormatted(const char *format, Output &out, Args &args) {
  while (out.budget > 0) {
    const char c = *format++;
    if (c != '%') {
      out.Put(c);
      if (c == 0) return true;
      continue;
    }
    Spec spec;
    format = ReadSpec(format, &spec);
    if (spec.letter == 0) break;  // a format that ends in "%" or its flags ends here
    PutConversion(out, spec, args);
  }
  return false;
}

}  // namespace

void FormatAppendV(const char *format, char *buffer, va_list args) {
  if (!format || !buffer) return;
  int used = 0;
  while (used < kFormatMaxChars && buffer[used]) ++used;
  Output out{buffer + used, kFormatMaxChars - used};
  Args list;
  va_copy(list.list, args);
  if (!PutFormatted(format, out, list)) *out.pos = 0;
  va_end(list.list);
}

void FormatV(const char *format, char *buffer, va_list args) {
  if (buffer) buffer[0] = 0;
  FormatAppendV(format, buffer, args);
}

void Format(const char *format, char *buffer, ...) {
  va_list args;
  va_start(args, buffer);
  FormatV(format, buffer, args);
  va_end(args);
}

void FormatAppend(const char *format, char *buffer, ...) {
  va_list args;
  va_start(args, buffer);
  FormatAppendV(format, buffer, args);
  va_end(args);
}
