/*
 * Tests a formatter with its own conversion letters that writes into a fixed 256-byte buffer. The
 * conversion tests list format, arguments and expected text in tables for Check; Fmt starts from
 * stale content, Append from given content, and Call reaches the number routines directly, each on
 * a fresh Buffer. Two rules run through the cases: widths and lengths follow the value as separate
 * arguments, and the text stays within 255 characters, however extreme the input.
 */
#include "system/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {
namespace file_format_test {

// A heap buffer of exactly kFormatBufferSize bytes, so that the sanitizer sees any overrun.
struct Buffer {
  std::unique_ptr<char[]> bytes{new char[kFormatBufferSize]};
  // The # filling leaves no accidental zero after the text, so a missing terminator shows. The
  // text may have at most 255 characters, as its zero goes right behind it.
  explicit Buffer(const std::string &text = "") {
    std::fill_n(bytes.get(), kFormatBufferSize, '#');
    text.copy(bytes.get(), text.size());
    bytes[text.size()] = 0;
  }
  char *get() { return bytes.get(); }
  std::string str() const { return bytes.get(); }
};

template <typename... A>
std::string Fmt(const char *format, A... args) {
  Buffer buffer("stale");
  Format(format, buffer.get(), args...);
  return buffer.str();
}

template <typename... A>
std::string Append(const std::string &start, const char *format, A... args) {
  Buffer buffer(start);
  FormatAppend(format, buffer.get(), args...);
  return buffer.str();
}

template <typename Routine, typename... A>
std::string Call(Routine routine, A... args) {
  Buffer buffer;
  routine(buffer.get(), args...);
  return buffer.str();
}

struct Case {
  const char *label;
  // Computed while the table is built, so all conversions of a table have run before Check
  // compares the first one.
  std::string got;
  std::string want;
};

void Check(const Case *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i << ": " << cases[i].label;
  }
}

const std::string kMark(1, kTruncationMark);

TEST(Format, TextConversions) {
  // The dot makes a cut visible: "abcdef" in width 4 gives three characters and the mark, while
  // "abcd" fits and gets none. Centring puts the smaller half of the spare blanks on the left, so
  // "ab" in 7 has 2 before and 3 after.
  const Case cases[] = {
      {"%.l cut", Fmt("%.l", "abcdef", 4), "abc" + kMark},
      {"%l pad", Fmt("%l|", "ab", 4), "ab  |"},
      {"%l skips leading blanks", Fmt("%l|", "  ab", 3), "ab |"},
      {"%l exact fit, no mark", Fmt("%.l|", "abcd", 4), "abcd|"},
      {"%r trims", Fmt("%r|", "  ab  ", 5), "   ab|"},
      {"%.r cut", Fmt("%.r", "abcdef", 4), "abc" + kMark},
      {"%r shows the beginning", Fmt("%r", "abcdef", 4), "abcd"},
      {"%c", Fmt("%c|", "ab", 7), "  ab   |"},
      {"%c odd", Fmt("%c|", "abc", 6), " abc  |"},
      {"%.c cut", Fmt("%.c|", "abcdef", 4), "abc" + kMark + "|"},
      {"%m", Fmt("%m%d", "00000000000000000000", 3, 7), "0007"},
      {"%.m cut", Fmt("%.m", "abcdef", 3), "ab" + kMark},
      {"%.m exact", Fmt("%.m", "abc", 3), "abc"},
      {"%n", Fmt("[%n]", "  ab  "), "[ab]"},
      {"%n inner blanks", Fmt("[%n]", " a b "), "[a b]"},
      {"%s null", Fmt("[%s]", static_cast<const char *>(nullptr)), "[]"},
      {"%l null", Fmt("[%l]", static_cast<const char *>(nullptr), 2), "[  ]"},
      {"%n null", Fmt("[%n]", static_cast<const char *>(nullptr)), "[]"},
      // A mark never lands on text before the conversion when it writes nothing.
      {"%.r width 0", Fmt("x%.r", "abc", 0), "x"},
      {"%.c width -1", Fmt("x%.c", "abc", -1), "x"},
      {"%.m width 0", Fmt("x%.m", "abc", 0), "x"},
      {"%.l width 0", Fmt("x%.l", "abc", 0), "x"},
      {"%x", Fmt("%x%X", 0x141, 'b'), "Ab"},
      {"letters in either case", Fmt("%S %L|", "a", "b", 2), "a b |"},
  };
  Check(cases, std::size(cases));
}

TEST(Format, IntegerConversions) {
  // %i fills its field from the right and drops what does not fit, the sign first: -123 in 3 is
  // 123, 12345 in 3 is 345. With the 0 flag the zeros go in front of the sign, so -5 in 4 is 00-5.
  // %p keeps its digit count within 1 to 8.
  const Case cases[] = {
      {"%k", Fmt("%k", -1234567), "-1,234,567"},
      {"%k small", Fmt("%k %k %k", 0, 999, 1000), "0 999 1,000"},
      {"%k min", Fmt("%k", INT_MIN), "-2,147,483,648"},
      {"%0i", Fmt("%0i", 7, 4), "0007"},
      {"%i loses sign", Fmt("%i", -123, 3), "123"},
      {"%i keeps blanks", Fmt("[%i]", -5, 4), "[  -5]"},
      {"%0i negative", Fmt("%0i", -5, 4), "00-5"},
      {"%0i positive", Fmt("%0i", 5, 4), "0005"},
      {"%i keeps low digits", Fmt("%i", 12345, 3), "345"},
      {"%i zero width", Fmt("[%i]", 5, 0), "[]"},
      {"%d", Fmt("%d %d %d", 0, -42, 2147483647), "0 -42 2147483647"},
      {"%d min", Fmt("%d", INT_MIN), "-2147483648"},
      {"%h", Fmt("%h", 255), "000000FF"},
      {"%h negative", Fmt("%H", -1), "FFFFFFFF"},
      {"%p clamps high", Fmt("%p", 255, 12), "000000FF"},
      {"%p clamps low", Fmt("%p", 255, 0), "F"},
      {"%p", Fmt("%p", 0xABCDE, 3), "CDE"},
  };
  Check(cases, std::size(cases));
}

TEST(Format, FloatConversions) {
  // %f takes integer width and decimals; the dot adds a total length that limits the decimals.
  // 3.14159 in 6 leaves 4 after "3.", and -3.14159 leaves 3. 9.996 in 4 has room for two, but
  // rounding gives 10.00, which is too long, so 10.0 remains. With ^ the exponent has three digits
  // instead of two.
  const Case cases[] = {
      {"%f", Fmt("%f", 2.5, 3, 2), "2.50"},
      {"%f keeps sign of -0.x", Fmt("%f", -0.25, 1, 1), "-0.3"},
      {"%.f length", Fmt("%.f", 3.14159, 3, 10, 6), "3.1416"},
      {"%.f negative length", Fmt("%.f", -3.14159, 3, 10, 6), "-3.142"},
      {"%.f rounding adds a digit", Fmt("%.f", 9.996, 1, 5, 4), "10.0"},
      {"%.f keeps fitting decimals", Fmt("%.f", 9.99, 1, 5, 4), "9.99"},
      {"%f no point", Fmt("%f Hz", 24.6, 3, 0), "25 Hz"},
      {"%f%%", Fmt("%f%%", 100.0, 4, 1), "100.0%"},
      {"%f%% small", Fmt("%f%%", 12.5, 4, 1), "12.5%"},
      {"%f%% large", Fmt("%f%%", 3200.0, 4, 1), "3200.0%"},
      {"%f three decimals", Fmt("%f", 59.94, 5, 3), "59.940"},
      {"%f width 0", Fmt("%f", -0.25, 0, 1), "-0.3"},
      {"%f half away", Fmt("%f %f", 0.5, 1, 0, -0.5, 1, 0), "1 -1"},
      {"%^u", Fmt("%^u", 0.1), "0.1"},
      {"%^u large", Fmt("%^u", 1e9), "1.00000000000000E+009"},
      {"%u", Fmt("%u", 1234567.0), "1.23457E+06"},
      {"%u general", Fmt("%u %u %u %u", 2.5, 100.0, 0.0, -0.5), "2.5 100.0 0.0 -0.5"},
      {"%.u length", Fmt("%.u", 3.14159265, 8), "3.141593"},
      {"%.u large goes general", Fmt("%.u", 2e11, 8), "2.00000E+11"},
      {"%^.u length", Fmt("%^.u", 2.5, 20), "2.5000000000"},
      {"%e", Fmt("%e", 12345.6), "1.23456E+04"},
      {"%.e digits", Fmt("%.e", 12345.6, 2), "1.23E+04"},
      {"%^e", Fmt("%^e", -12345.6), "-1.23456000000000E+004"},
      {"%e small", Fmt("%e", 0.00012345), "1.23450E-04"},
      {"%e zero", Fmt("%e", 0.0), "0.00000E+00"},
      {"%e carries", Fmt("%e", 9.9999999), "1.00000E+01"},
      {"flags in any order", Fmt("%.^u|%^.u", 2.5, 4, 2.5, 4), "2.50|2.50"},
  };
  Check(cases, std::size(cases));
}

TEST(Format, OtherCharactersAndMalformedFormats) {
  // A character that is no conversion letter is written as it stands and takes no argument: in
  // %G%d the 7 still belongs to %d. A format that ends inside a conversion just stops.
  const Case cases[] = {
      {"%%", Fmt("100%%"), "100%"},        {"%G takes nothing", Fmt("%G%d", 7), "G7"},
      {"digit after %", Fmt("%5d"), "5d"}, {"flags then digit", Fmt("%.05|"), "5|"},
      {"ends after %", Fmt("ab%"), "ab"},  {"ends after flags", Fmt("ab%.^0"), "ab"},
      {"empty format", Fmt(""), ""},
  };
  Check(cases, std::size(cases));

  Buffer buffer("kept");
  FormatAppend(nullptr, buffer.get());
  EXPECT_EQ(buffer.str(), "kept");
  Format(nullptr, buffer.get());
  EXPECT_EQ(buffer.str(), "");
  Format("%d", nullptr, 5);  // a null buffer does nothing
}

TEST(Format, AppendsWithinTheBudget) {
  const std::string held(250, 'a');
  EXPECT_EQ(Append(held, "%s", "bcdefgh"), held + "bcdef");
  EXPECT_EQ(Append("x", "%d,%s", 12, "y"), "x12,y");

  // The mark needs budget left after the cut text: with exactly none left the text just ends.
  EXPECT_EQ(Append(held, "%.l", "abcdef", 4), held + "abc" + kMark);
  // 251 and the 4 of the field make 255, so the fourth place holds d instead of the mark.
  EXPECT_EQ(Append(std::string(251, 'a'), "%.l", "abcdef", 4), std::string(251, 'a') + "abcd");
  EXPECT_EQ(Append(std::string(251, 'a'), "%.r", "abcdef", 4), std::string(251, 'a') + "abcd");

  // Trailing blanks taken back by %n still use up budget.
  EXPECT_EQ(Append(held, "%n%s", "ab   ", "cdef"), held + "ab");

  // Results never exceed 255 characters.
  const std::string long_text(300, 'z');
  EXPECT_EQ(Fmt("%s", long_text.c_str()), std::string(255, 'z'));
  EXPECT_EQ(Fmt("%i", 1, 300), std::string(255, ' '));
  EXPECT_EQ(Fmt("%0i", 1, 300), std::string(255, '0'));
  // The field is 253 zeros and -12, which is 256 characters; the limit of 255 takes the 2.
  EXPECT_EQ(Fmt("%0i", -12, 256), std::string(253, '0') + "-1");
  EXPECT_EQ(Fmt("ab%l", "x", 1000).size(), 255u);
  EXPECT_EQ(Fmt("%c|", "x", 1000).size(), 255u);
  EXPECT_EQ(Fmt(long_text.c_str()), std::string(255, 'z'));
  EXPECT_EQ(Append(held + "bcdef", "%s", "more"), held + "bcdef");

  // A buffer without a terminator in its 256 bytes is capped at 255 characters.
  Buffer unterminated;
  // Overwrites the terminator too, so the append must stop its search at the buffer's end and put
  // a zero there.
  std::fill_n(unterminated.get(), kFormatBufferSize, 'q');
  FormatAppend("%s", unterminated.get(), "r");
  EXPECT_EQ(unterminated.str(), std::string(255, 'q'));
}

TEST(FormatNumbers, IntFieldAndHexDigits) {
  EXPECT_EQ(Call(FormatIntField, -5, 4), "  -5");
  EXPECT_EQ(Call(FormatIntField, 123, 3), "123");
  EXPECT_EQ(Call(FormatIntField, -123, 3), "123");
  EXPECT_EQ(Call(FormatIntField, 0, 1), "0");
  EXPECT_EQ(Call(FormatIntField, 7, 0), "");
  EXPECT_EQ(Call(FormatIntField, INT_MIN, 11), "-2147483648");
  EXPECT_EQ(Call(FormatIntField, INT_MIN, 12), " -2147483648");
  EXPECT_EQ(Call(FormatIntField, INT_MIN, 4), "3648");
  EXPECT_EQ(Call(FormatHexDigits, 0x1234ABCDu, 8), "1234ABCD");
  EXPECT_EQ(Call(FormatHexDigits, 0x1234ABCDu, 2), "CD");
  // Unlike %p, the routine does not limit the count to 8 but pads with zeros.
  EXPECT_EQ(Call(FormatHexDigits, 0xFFu, 10), "00000000FF");
  EXPECT_EQ(Call(FormatHexDigits, 0xFFu, 0), "");
}

TEST(FormatNumbers, ExpAndGeneral) {
  EXPECT_EQ(Call(FormatExp, 12345.6, 5), " 1.23456E+04");
  // Both 0 and 9 decimals give 5 here, and the leading blank is the place of the sign.
  EXPECT_EQ(Call(FormatExp, 12345.6, 0), " 1.23456E+04");
  EXPECT_EQ(Call(FormatExp, -12345.6, 9), "-1.23456E+04");
  EXPECT_EQ(Call(FormatExpDouble, 12345.6, 14), " 1.23456000000000E+004");
  EXPECT_EQ(Call(FormatExpDouble, 5e-324, 3), " 4.940E-324");
  EXPECT_EQ(Call(FormatExpDouble, 1.7976931348623157e308, 4), " 1.7976E+308");
  // log10 of the double just below 1e23 is exactly 23; the lead digit still is not 0.
  EXPECT_EQ(Call(FormatExpDouble, 1e23, 2), " 1.00E+023");

  // Fixed form runs from 0.001 up to a limit that is higher in double precision: 1234567.0 needs
  // an exponent only in single. 999999.9 stays fixed but rounds to 1000000.0 in single precision.
  const struct {
    double value;
    const char *single, *dbl;
  } general[] = {
      {2.5, "2.5", "2.5"},
      {100.0, "100.0", "100.0"},
      {0.0, "0.0", "0.0"},
      {0.5, "0.5", "0.5"},
      {3.14159265, "3.14159", "3.14159265"},
      {-2.5, "-2.5", "-2.5"},
      {0.001, "0.001", "0.001"},
      {0.1, "0.1", "0.1"},
      {1234567.0, " 1.23457E+06", "1234567.0"},
      {999999.9, "1000000.0", "999999.9"},
      {0.0009, " 9.00000E-04", " 9.00000000000000E-004"},
      {1e9, " 1.00000E+09", " 1.00000000000000E+009"},
  };
  for (const auto &c : general) {
    EXPECT_EQ(Call(FormatGeneral, c.value), c.single) << c.value;
    EXPECT_EQ(Call(FormatGeneralDouble, c.value), c.dbl) << c.value;
  }
}

TEST(FormatNumbers, FixedEdges) {
  // The routine keeps the field's leading blanks.
  EXPECT_EQ(Call(FormatFixed, 1.2345, 1, 3, 0), " 1.235");
  EXPECT_EQ(Call(FormatFixed, 1.2345, 4, 3, 0), "    1.235");
  // Single precision past 9 decimals is made in double precision from the float value.
  EXPECT_EQ(Call(FormatFixed, 0.1, 1, 12, 0), " 0.100000001490");
  EXPECT_EQ(Call(FormatFixed, 0.1, 1, 12, 0),
            Call(FormatFixedDouble, static_cast<double>(0.1f), 1, 12, 0));
  // Decimals stop at 19; a wide field stays within the buffer.
  EXPECT_EQ(Fmt("%^f", 1.5, 1000, 50), "1.5000000000000000000");
  EXPECT_EQ(Fmt("%^f", -1.5, 1000, -3), "-2");
  // Integer parts beyond 32 and 64 bits keep their digits.
  EXPECT_EQ(Fmt("%^f", 5e9, 10, 1), "5000000000.0");
  // These are the exact digits of the float nearest to 1e20, hence not a 1 with twenty zeros.
  EXPECT_EQ(Fmt("%f", 1e20, 25, 0), "100000002004087734272");
  EXPECT_EQ(Fmt("%^.u", 5e9, 14), "5000000000.000");
  // A lone "-" in front of 0 when the field has no room for it.
  EXPECT_EQ(Call(FormatFixedDouble, -0.25, -1, 1, 0), "-.3");
  EXPECT_EQ(Call(FormatFixedDouble, -0.25, 0, 2, 0), "-0.25");

  EXPECT_EQ(CountIntDigits(-123.9f, 8, nullptr), 3);
  int fit = -1;
  EXPECT_EQ(CountIntDigitsDouble(-123.9, 8, &fit), 3);
  // The length of 8 less the five characters of "-123." leaves 3. Where "0." alone exceeds the
  // length the result is 0, not negative, and INT_MIN must not wrap around.
  EXPECT_EQ(fit, 3);
  EXPECT_EQ(CountIntDigitsDouble(0.5, 1, &fit), 1);
  EXPECT_EQ(fit, 0);
  EXPECT_EQ(CountIntDigitsDouble(0.5, INT_MIN, &fit), 1);
  EXPECT_EQ(fit, 0);
  // Only adds half a unit of the last decimal away from zero, without cutting the digits behind
  // it: -0.25 less 0.05 is -0.3, and 2.0 becomes 2.5, not 2.
  EXPECT_DOUBLE_EQ(RoundHalfAway(-0.25, 1), -0.3);
  EXPECT_DOUBLE_EQ(RoundHalfAway(2.0, 0), 2.5);
}

TEST(FormatNumbers, NonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1e300 is finite but beyond the range of float, so the single-precision %f shows INF.
  EXPECT_EQ(Fmt("%f|%^e|%^u|%u", 1e300, 3, 2, -inf, nan, inf), "INF|-INF|NAN|INF");
  EXPECT_EQ(Call(FormatExp, nan, 5), " NAN");
  EXPECT_EQ(Call(FormatGeneralDouble, -inf), "-INF");
  EXPECT_EQ(CountIntDigitsDouble(inf, 10, nullptr) > 300, true);
  EXPECT_EQ(CountIntDigitsDouble(nan, 10, nullptr), 1);
}

TEST(Format, ExtremeArgumentsStayInTheBuffer) {
  // Every conversion with every flag set, extreme numbers and widths, after every amount of text
  // already held; the sanitizer catches any access beyond the 256 bytes.
  const double doubles[] = {0.0,   -0.0, 1e-320,      -1e-5,
                            0.5,   -2.5, 99999.99999, 1e11,
                            -1e38, 1e39, 1e300,       -std::numeric_limits<double>::infinity()};
  const int ints[] = {0, 1, -1, 9, 19, 20, 255, 256, INT_MAX, INT_MIN};
  const std::string text(300, 'w');
  // Steps of 15 end exactly on 255, so the last round starts with a full buffer.
  for (int held = 0; held <= kFormatMaxChars; held += 15) {
    const std::string start(held, 'h');
    for (int n : ints) {
      for (double d : doubles) {
        const char *formats[] = {"%.0^f", "%.0^e", "%.0^u", "%.0f", "%.0e", "%.0u"};
        for (const char *f : formats) {
          // %.f reads three numbers after the value; conversions that need fewer leave the rest
          // unread.
          std::string got = Append(start, f, d, n, n, n);
          EXPECT_LE(got.size(), static_cast<size_t>(kFormatMaxChars)) << f << " " << d << " " << n;
        }
      }
      for (const char *f : {"%.0^l", "%.0^r", "%.0^c", "%.0^m"}) {
        EXPECT_LE(Append(start, f, text.c_str(), n).size(), 255u);
        EXPECT_LE(Append(start, f, "  ab  ", n).size(), 255u);
      }
      // %i and %p take a value and a width, the next three one number each, which makes seven n
      // before the text. One too few would make %n take a wrong argument for its pointer.
      EXPECT_LE(
          Append(start, "%.0^i%.0^p%.0^k%.0^h%.0^d%.0^n", n, n, n, n, n, n, n, text.c_str()).size(),
          255u);
    }
  }
}

}  // namespace file_format_test
}  // namespace
