/*
 * Implements the part of a value that does not depend on how it is stored. Receive hands a modify
 * message to the decoder, whose handlers look up the attribute's type with GetType, convert the
 * request to that type and pass the result to the matching Apply operation. Those operations are
 * empty here, so a concrete type supplies the one for its own storage. Reading works the other
 * way: the getters build double, bool and text results from GetInt unless a type overrides them.
 * Limits, step sizes and defaults are read as attributes through the same getters.
 */
#include "values/core/lvalue.h"

#include <cmath>
#include <limits>

#include "system/almost_equal.h"
#include "system/cerror.h"
#include "system/lsimpleparser.h"

namespace {

constexpr int32_t kFlagFine = LValueMsg::kFlagFine;
constexpr int32_t kFlagQuiet = LValueMsg::kFlagQuiet;

// Both limits are exactly representable as doubles, so comparing against them involves no
// rounding.
constexpr double kIntMin = -2147483648.0;
constexpr double kIntMax = 2147483647.0;

XAWString Widen(const XAString &text) {
  return ValueTextToWide(text);
}

XAString FormatInt(int32_t v) {
  return XAString::Format("%d", v);
}
XAString FormatDouble(double d) {
  return XAString::Format("%^u", d);
}

// The remaining step amount after `used` amount units were applied, held in the 32-bit range (the
// quotient that gives `used` can round past the amount it came from).
int32_t RemainingAmount(int32_t amount, double used) {
  // Example: of an amount of 98304, 65536 units were applied, so 32768 remain for a later step.
  if (std::isnan(used)) return amount;
  return DoubleToIntClamped(static_cast<double>(amount) - std::trunc(used));
}

// The display text of a number; see LValue::Format.
XAString FormatNumber(double value, int32_t intDigits, int32_t decimals, int32_t width) {
  // Without a width, integer digits that do not fit are taken from the decimals. With intDigits 2
  // and decimals 3, 1234.5 has four integer digits, two too many, so it is shown with 4 and 1.
  // With only one decimal to give up, the exponent form is used instead. Magnitudes above the
  // 32-bit range take the exponent form whatever the width.
  double m = std::fabs(value);
  bool exponent = m > kIntMax;
  if (!exponent && width <= 0) {
    int32_t digits = 1;
    // The bound lies just under 10, so a value a hair below a power of ten already counts as
    // having the next digit.
    while (m >= 9.9999999) {
      ++digits;
      m /= 10.0;
    }
    const int32_t k = digits - intDigits;
    if (k > 0) {
      if (decimals >= k) {
        intDigits += k;
        decimals -= k;
      } else {
        exponent = true;
      }
    }
  }
  if (exponent) return XAString::Format("%.^e", value, decimals);
  return XAString::Format("%.^f", value, intDigits, decimals, width);
}

// Runs the parser over the message's 8-bit text: one number between optional blanks and nothing
// else. `read` reads the number and answers whether it was read without error.
template <class Read>
bool ParseNumberText(LValueModifyMsg &m, Read read) {
  const XAString text = m.GetText();
  LSimpleParser parser(text.Text());
  parser.SetCommaDecimal(true);
  parser.SkipBlanks();
  // This is the column an error is reported at. It starts at the number and moves past it, and
  // past the blanks behind it, once the number has been read. For "12 abc" the error therefore
  // points at the "a"; for a number that cannot be read it points at its start.
  int32_t position = parser.Column();
  bool numberRead = false;
  if (!parser.HasError()) numberRead = read(parser);
  parser.SkipBlanks();
  if (!parser.HasError()) position = parser.Column();
  (void)parser.ExpectEnd();
  if (!parser.HasError()) return true;
  // A quiet message gets no error, and text after a number is tolerated: "12 abc" yields 12 and
  // true. It still fails when no number was read.
  if ((m.flags & kFlagQuiet) != 0) return numberRead;
  m.MergeError(CError::MakeError(parser.ErrorText().Text()), position);
  return false;
}

}  // namespace

// ---- Free functions -----------------------------------------------------------------------------

int32_t DoubleToIntClamped(double d) noexcept {
  // The range tests must come before the cast, because converting an out-of-range double or a NaN
  // to an integer is undefined. In range the fraction is cut toward zero, so -2.7 gives -2.
  if (std::isnan(d)) return 0;
  if (d <= kIntMin) return std::numeric_limits<int32_t>::min();
  if (d >= kIntMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

// Adds with saturation: 2147483647 plus 10 stays 2147483647. Cutting delta to the full width of
// the 32-bit range first does not alter the result, since a delta of that size already carries any
// amount to the opposite end.
int32_t AddStepAmount(int32_t amount, int64_t delta) noexcept {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  // Keep the addition itself in range for any delta.
  if (delta > hi - lo) delta = hi - lo;
  if (delta < lo - hi) delta = lo - hi;
  const int64_t sum = static_cast<int64_t>(amount) + delta;
  return static_cast<int32_t>(sum < lo ? lo : sum > hi ? hi : sum);
}

int32_t MapIntRange(int32_t x, int32_t sl, int32_t sh, int32_t tl, int32_t th) noexcept {
  // Both ranges count their end points, so each target number gets a roughly equal share of the
  // source. Mapping 0..99 to 0..9 takes 50 to 50 * 10 / 100 = 5 and 99 to 9. The spans reach at
  // most 2^32 and dx stays below that, so the product fits in 64 bits. x must lie within sl..sh,
  // because a smaller x wraps to a large distance. An empty or one-number range gives tl.
  if (th <= tl || sh <= sl) return tl;
  const uint64_t dx = static_cast<uint32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(sl));
  const uint64_t targetSpan =
      static_cast<uint64_t>(static_cast<uint32_t>(th) - static_cast<uint32_t>(tl)) + 1;
  const uint64_t sourceSpan =
      static_cast<uint64_t>(static_cast<uint32_t>(sh) - static_cast<uint32_t>(sl)) + 1;
  const auto q = static_cast<uint32_t>(dx * targetSpan / sourceSpan);
  return static_cast<int32_t>(static_cast<uint32_t>(tl) + q);
}

int32_t MapDoubleToInt(double x, double sl, double sh, int32_t tl, int32_t th) noexcept {
  // Written as !(sl < sh) so that a NaN limit is caught too. Unlike the integer mapping, this one
  // is linear between the ends: 0.5 in 0..1 gives 50 in 0..100, and x equal to sh gives th. An x
  // outside the source range is extrapolated, not held at the ends.
  if (th <= tl || !(sl < sh)) return tl;
  const double offset = std::trunc((x - sl) * (static_cast<double>(th) - tl) / (sh - sl));
  if (std::isnan(offset)) return tl;
  return DoubleToIntClamped(tl + offset);
}

double MapIntToDouble(int32_t x, int32_t sl, int32_t sh, double tl, double th) noexcept {
  // Linear like MapDoubleToInt: 25 in 0..100 gives 0.25 in 0..1.
  if (!(tl < th) || sh <= sl) return tl;
  return tl + (static_cast<double>(x) - sl) * (th - tl) / (static_cast<double>(sh) - sl);
}

bool ParseIntText(LValueModifyMsg &m, int32_t &out) {
  // Set first, so the caller has a defined number even when the parser never gets as far as
  // reading one.
  out = 0;
  return ParseNumberText(m, [&out](LSimpleParser &p) { return p.ReadInt(out) != 0; });
}

bool ParseDoubleText(LValueModifyMsg &m, double &out) {
  out = 0.0;
  return ParseNumberText(m, [&out](LSimpleParser &p) { return p.ReadDouble(out) != 0; });
}

// ---- LValue -------------------------------------------------------------------------------------

LValue::~LValue() = default;

bool LValue::Receive(LMsg &m) {
  return LValueModifyMsgDecoder::Decode(m);
}

// The limits are those of the value itself, whichever attribute is asked for. With a value of 50,
// limits 0..100 and a track of 0..200, an integer gives 50 * 201 / 101 = 99, while a double gives
// 100. Types other than these two fail and leave out untouched.
bool LValue::GetPosition(int32_t &out, int32_t low, int32_t high, int32_t attribute) const {
  switch (GetType(attribute)) {
    case kTypeInt: {
      int32_t v, lo, hi;
      if (!GetInt(v, attribute) || !GetInt(lo, kAttrMinimum) || !GetInt(hi, kAttrMaximum)) {
        out = low;
        return false;
      }
      out = MapIntRange(v, lo, hi, low, high);
      return true;
    }
    case kTypeDouble: {
      double v, lo, hi;
      if (!GetDouble(v, attribute) || !GetDouble(lo, kAttrMinimum) ||
          !GetDouble(hi, kAttrMaximum)) {
        out = low;
        return false;
      }
      out = MapDoubleToInt(v, lo, hi, low, high);
      return true;
    }
    default:
      return false;
  }
}

bool LValue::FormatWide(XAWString &out, int32_t intDigits, int32_t decimals, int32_t width,
                        int32_t attribute) const {
  XAString text;
  if (!Format(text, intDigits, decimals, width, attribute)) {
    out = XAWString();
    return false;
  }
  out = Widen(text);
  return true;
}

bool LValue::Format(XAString &out, int32_t intDigits, int32_t decimals, int32_t width,
                    int32_t attribute) const {
  double value;
  if (!GetDouble(value, attribute)) {
    out = XAString();
    return false;
  }
  out = FormatNumber(value, intDigits, decimals, width);
  return true;
}

bool LValue::GetWideText(XAWString &out, int32_t attribute) const {
  XAString text;
  if (!GetText(text, attribute)) {
    out = XAWString();
    return false;
  }
  out = Widen(text);
  return true;
}

// There is no case for 8-bit text, so a type that stores such text has to override this method;
// otherwise it reports failure and an empty string.
bool LValue::GetText(XAString &out, int32_t attribute) const {
  switch (GetType(attribute)) {
    case kTypeInt: {
      int32_t v;
      if (GetInt(v, attribute)) {
        out = FormatInt(v);
        return true;
      }
      break;
    }
    case kTypeDouble: {
      double d;
      if (GetDouble(d, attribute)) {
        out = FormatDouble(d);
        return true;
      }
      break;
    }
    case kTypeWideText: {
      // A type with 16-bit text attributes overrides GetWideText.
      XAWString wide;
      // The base GetWideText calls GetText in turn, so without that override the two would call
      // each other endlessly.
      if (GetWideText(wide, attribute)) {
        out = ValueTextToAnsi(wide);
        return true;
      }
      break;
    }
    default:
      break;
  }
  out = XAString();
  return false;
}

bool LValue::GetDouble(double &out, int32_t attribute) const {
  // Enough for integer types; a type holding doubles overrides this, or its fractions would be
  // lost on the way through GetInt.
  int32_t v;
  if (!GetInt(v, attribute)) {
    out = 0.0;
    return false;
  }
  out = v;
  return true;
}

bool LValue::GetFloat(float &out, int32_t attribute) const {
  double d;
  const bool ok = GetDouble(d, attribute);
  out = static_cast<float>(d);
  return ok;
}

bool LValue::GetBool(bool &out, int32_t attribute) const {
  int32_t v;
  const bool ok = GetInt(v, attribute);
  // v is used even after a failed read, so an override of GetInt must write its out parameter when
  // it returns false.
  out = v != 0;
  return ok;
}

bool LValue::HasDefault() const {
  bool b;
  // A type that cannot answer the attribute counts as having no default; IsEnabled treats a
  // missing answer the opposite way, as enabled.
  return GetBool(b, kAttrHasDefault) && b;
}

bool LValue::IsDefault(int32_t attribute) const {
  if (!HasDefault()) return false;
  // The attribute only selects the kind of comparison; what is compared is always the value with
  // its default. Doubles use a tolerance, so a rounding difference does not make a value count as
  // changed.
  switch (GetType(attribute)) {
    case kTypeInt: {
      int32_t a, b;
      return GetInt(a, kAttrValue) && GetInt(b, kAttrDefault) && a == b;
    }
    case kTypeDouble: {
      double a, b;
      return GetDouble(a, kAttrValue) && GetDouble(b, kAttrDefault) && AlmostEqual(a, b);
    }
    case kTypeText: {
      XAString a, b;
      return GetText(a, kAttrValue) && GetText(b, kAttrDefault) && StringsEqual(a.Text(), b.Text());
    }
    case kTypeWideText: {
      XAWString a, b;
      return GetWideText(a, kAttrValue) && GetWideText(b, kAttrDefault) && a.EqualsText(b.Text());
    }
    default:
      return false;
  }
}

bool LValue::IsEnabled() const {
  bool b;
  return !GetBool(b, kAttrEnabled) || b;
}

// With these empty bodies, a request whose type has no matching override is silently ignored.
void LValue::ApplyInt(LValueModifyMsg &, int32_t) {}
void LValue::ApplyDouble(LValueModifyMsg &, double) {}
void LValue::ApplyText(LValueModifyMsg &, const XAString &) {}
void LValue::ApplyWideText(LValueModifyMsg &, const XAWString &) {}

bool LValue::IsNumeric(int32_t attribute) const {
  const int32_t type = GetType(attribute);
  return type == 0 || type == kTypeInt || type == kTypeDouble;
}

bool LValue::GetBool(int32_t attribute) const {
  bool b;
  (void)GetBool(b, attribute);
  return b;
}

int32_t LValue::GetInt(int32_t attribute) const {
  int32_t v;
  (void)GetInt(v, attribute);
  return v;
}

double LValue::GetDouble(int32_t attribute) const {
  double d;
  (void)GetDouble(d, attribute);
  return d;
}

XAString LValue::GetString(int32_t attribute) const {
  XAString text;
  (void)GetText(text, attribute);
  return text;
}

XAString LValue::FormatString(int32_t intDigits, int32_t decimals, int32_t width,
                              int32_t attribute) const {
  XAString text;
  (void)Format(text, intDigits, decimals, width, attribute);
  return text;
}

// ---- Modify kinds -------------------------------------------------------------------------------

void LValue::OnQuery(LValueModifyMsg &) {}

void LValue::OnSetBool(LValueModifyMsg &m) {
  OnSetInt(m);
}

void LValue::OnSetInt(LValueModifyMsg &m) {
  const int32_t i = m.intValue;
  switch (GetType(m.attribute)) {
    case kTypeInt:
      ApplyInt(m, i);
      break;
    case kTypeDouble:
      ApplyDouble(m, i);
      break;
    case kTypeText:
      ApplyText(m, FormatInt(i));
      break;
    case kTypeWideText:
      ApplyWideText(m, Widen(FormatInt(i)));
      break;
    default:
      break;
  }
}

void LValue::OnSetDouble(LValueModifyMsg &m) {
  const double d = m.doubleValue;
  switch (GetType(m.attribute)) {
    case kTypeInt:
      // 2.9 sets 2, NaN sets 0, and numbers beyond the 32-bit range set its nearest end.
      ApplyInt(m, DoubleToIntClamped(d));
      break;
    case kTypeDouble:
      ApplyDouble(m, d);
      break;
    case kTypeText:
      ApplyText(m, FormatDouble(d));
      break;
    case kTypeWideText:
      ApplyWideText(m, Widen(FormatDouble(d)));
      break;
    default:
      break;
  }
}

void LValue::OnSetText(LValueModifyMsg &m) {
  switch (GetType(m.attribute)) {
    case kTypeInt: {
      int32_t i;
      // Text that does not parse leaves the value alone; the parser has then put its error into
      // the message unless the message is quiet.
      if (ParseIntText(m, i)) ApplyInt(m, i);
      break;
    }
    case kTypeDouble: {
      double d;
      if (ParseDoubleText(m, d)) ApplyDouble(m, d);
      break;
    }
    case kTypeText:
      ApplyText(m, m.GetText());
      break;
    case kTypeWideText:
      ApplyWideText(m, m.GetWideText());
      break;
    default:
      break;
  }
}

void LValue::OnSetPosition(LValueModifyMsg &m) {
  switch (GetType(m.attribute)) {
    case kTypeInt: {
      int32_t v, lo, hi;
      if (GetInt(v, m.attribute) && GetInt(lo, kAttrMinimum) && GetInt(hi, kAttrMaximum))
        ApplyInt(m, MapIntRange(m.intValue, m.positionLow, m.positionHigh, lo, hi));
      break;
    }
    case kTypeDouble: {
      double v, lo, hi;
      if (GetDouble(v, m.attribute) && GetDouble(lo, kAttrMinimum) && GetDouble(hi, kAttrMaximum))
        ApplyDouble(m, MapIntToDouble(m.intValue, m.positionLow, m.positionHigh, lo, hi));
      break;
    }
    default:
      break;
  }
}

void LValue::OnStep(LValueModifyMsg &m) {
  const int32_t type = GetType(m.attribute);
  if (type != kTypeInt && type != kTypeDouble) return;
  double step, fine;
  // Both step sizes must be readable, even though only one of them is used.
  if (!GetDouble(step, kAttrStep) || !GetDouble(fine, kAttrFineStep)) return;
  // Step sizes are stored in value units per 1/65536 step, so amount * s is the change.
  const double s = (m.flags & kFlagFine) != 0 ? fine : step;
  // Example for an integer: with s = 1/65536, an amount of 98304 means a change of 1.5. The value
  // moves by 1, which uses up 65536 units, and 32768 are left in the message.
  const int32_t amount = m.stepAmount;
  double d = static_cast<double>(amount) * s;
  if (std::isnan(d)) d = 0.0;  // a step size that is not a number moves nothing

  if (type == kTypeInt) {
    int32_t v, lo, hi;
    if (!GetInt(v, m.attribute) || !GetInt(lo, kAttrMinimum) || !GetInt(hi, kAttrMaximum)) return;
    const int32_t n = DoubleToIntClamped(d);
    // Distances to the limits as unsigned 32-bit numbers, as the integer increment is.
    const uint32_t un = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    // Less than one whole unit: the current value is applied again and stepAmount keeps its full
    // amount, so small movements can add up.
    if (n == 0) {
      ApplyInt(m, v);
    } else if (n < 0 && un >= static_cast<uint32_t>(v) - static_cast<uint32_t>(lo)) {
      ApplyInt(m, lo);
      // At a limit the rest is dropped, so surplus movement does not have to be undone before the
      // value can turn back.
      m.stepAmount = 0;
    } else if (n > 0 && un >= static_cast<uint32_t>(hi) - static_cast<uint32_t>(v)) {
      ApplyInt(m, hi);
      m.stepAmount = 0;
    } else {
      // A value outside its limits (they changed without a clamp) may pass the 32-bit range here;
      // it is held at the range's end and the apply operation clamps it to the limits.
      ApplyInt(m, DoubleToIntClamped(static_cast<double>(v) + n));
      // The fraction of a step that did not make a whole integer stays for the next message.
      m.stepAmount = RemainingAmount(amount, n / s);
    }
    return;
  }

  double v, lo, hi;
  if (!GetDouble(v, m.attribute) || !GetDouble(lo, kAttrMinimum) || !GetDouble(hi, kAttrMaximum))
    return;
  if (d == 0.0) {
    ApplyDouble(m, v);
    return;
  }
  // Only the limit in the direction of movement is tested, so a value already above hi can step
  // down gradually without being pulled to hi. Landing exactly on a limit takes the last branch,
  // where d / s gives back the amount up to rounding.
  const double next = v + d;
  if (d < 0.0 && next < lo) {
    ApplyDouble(m, lo);
    m.stepAmount = 0;
  } else if (d > 0.0 && next > hi) {
    ApplyDouble(m, hi);
    m.stepAmount = 0;
  } else {
    ApplyDouble(m, next);
    m.stepAmount = RemainingAmount(amount, d / s);
  }
}

// An integer passes through its maximum before wrapping: with limits 1..3 it goes 1, 2, 3, 1.
// Testing v < hi first also keeps v + 1 from overflowing.
void LValue::OnCycle(LValueModifyMsg &m) {
  switch (GetType(m.attribute)) {
    case kTypeInt: {
      int32_t v, lo, hi;
      if (GetInt(v, m.attribute) && GetInt(lo, kAttrMinimum) && GetInt(hi, kAttrMaximum))
        ApplyInt(m, v < hi ? v + 1 : lo);
      break;
    }
    case kTypeDouble: {
      double v, lo, hi;
      if (GetDouble(v, m.attribute) && GetDouble(lo, kAttrMinimum) && GetDouble(hi, kAttrMaximum)) {
        const double next = v + 1.0;
        // A double wraps as soon as the next value would reach the maximum: with limits 0..3, 2.0
        // goes to 0, not to 3.
        ApplyDouble(m, next >= hi ? lo : next);
      }
      break;
    }
    default:
      break;
  }
}

void LValue::OnReset(LValueModifyMsg &m) {
  // HasDefault is not consulted, so when the default cannot be read, whatever the getter left is
  // applied, such as 0.0 from the base GetDouble.
  switch (GetType(m.attribute)) {
    case kTypeInt:
      ApplyInt(m, GetInt(kAttrDefault));
      break;
    case kTypeDouble:
      ApplyDouble(m, GetDouble(kAttrDefault));
      break;
    case kTypeText:
      ApplyText(m, GetString(kAttrDefault));
      break;
    case kTypeWideText: {
      XAWString text;
      (void)GetWideText(text, kAttrDefault);
      ApplyWideText(m, text);
      break;
    }
    default:
      break;
  }
}

// ---- LValueDummy --------------------------------------------------------------------------------

int32_t LValueDummy::GetType(int32_t) const {
  return kTypeInt;
}

// Claims to be an integer but fails every read, so position, step and cycle requests stop before
// they apply anything. Writing 0 keeps the getters that ignore the result well defined.
bool LValueDummy::GetInt(int32_t &out, int32_t) const {
  out = 0;
  return false;
}
