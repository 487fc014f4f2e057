/*
 * Holds numbers and texts together with their default, limits and flags, and handles reads and
 * sets of them by attribute number. A set enters through an Apply method, which stores the new
 * content first; for the value itself a check then clamps or cuts it and may put an error text in
 * the message. Limit changes take a shorter path that corrects the value without reporting. The
 * formatted double reuses all of the number logic and adds only how its text is made.
 */
#include "values/core/lvaluetyped.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr int32_t kFlagEnd = LValueMsg::kPhaseEnd;
constexpr int32_t kFlagQuiet = LValueMsg::kFlagQuiet;
constexpr double kStepUnits = 65536.0;

// A change of a limit is re-applied at once only for quiet or final changes; interactive edits of
// a limit leave the value alone until it is next set.
bool ReapplyLimits(const LValueModifyMsg &m) {
  return (m.flags & (kFlagQuiet | kFlagEnd)) != 0;
}
bool IsQuiet(const LValueModifyMsg &m) {
  return (m.flags & kFlagQuiet) != 0;
}

// Stored steps: per 1/65536 step; a fine step of 0 becomes a hundredth of the step.
void StoreSteps(double step, double fineStep, double &storedStep, double &storedFine) {
  // A step of 0.1 is stored as about 0.0000015259; an amount of 65536 multiplied by that gives 0.1
  // again.
  storedStep = step / kStepUnits;
  storedFine = fineStep / kStepUnits;
  // Tests the stored number, so it must follow the division above. With both steps 0 the fine step
  // stays 0.
  if (storedFine == 0.0) storedFine = storedStep / 100.0;
}

}  // namespace

// ---- LValueNumber (LValueInt, LValueDouble) -----------------------------------------------------

namespace {

template <class T>
constexpr bool kIsInt = std::is_same_v<T, int32_t>;

}  // namespace

template <class T>
LValueNumber<T>::LValueNumber() noexcept {
  // Virtual calls made during construction never reach a derived override; the qualified name
  // makes that plain.
  LValueNumber::Init(static_cast<T>(0), static_cast<T>(INT32_MIN), static_cast<T>(INT32_MAX), 0.1,
                     0.0, false, true);
}

template <class T>
LValueNumber<T>::LValueNumber(T def, T minimum, T maximum, double step, double fineStep,
                              bool hasDefault, bool enabled) noexcept {
  LValueNumber::Init(def, minimum, maximum, step, fineStep, hasDefault, enabled);
}

template <class T>
LValueNumber<T>::~LValueNumber() = default;

template <class T>
void LValueNumber<T>::Init(T def, T minimum, T maximum, double step, double fineStep,
                           bool hasDefault, bool enabled) {
  default_ = def;
  value_ = def;
  minimum_ = minimum;
  maximum_ = maximum;
  // Only this path scales the steps and replaces a zero fine step; later sets of the step
  // attributes do neither.
  StoreSteps(step, fineStep, step_, fineStep_);
  hasDefault_ = hasDefault;
  enabled_ = enabled;
  (void)Clamp();
}

template <class T>
void LValueNumber<T>::CheckRange(LValueModifyMsg &m) {
  // Must be copied before Clamp overwrites the value, or the error would show the limit instead of
  // the number that was refused.
  const T tried = value_;
  // Clamp stands first so that quiet messages are still clamped; swapping the two tests would let
  // a quiet set leave the value out of range.
  if (Clamp() || IsQuiet(m)) return;
  // The conversions must match T, since the same three arguments are passed as integers or as
  // doubles.
  const char *format = kIsInt<T> ? "Value ($$c1%d$$c0) is not in range $$c1[%d, %d]$$c0!"
                                 : "Value ($$c1%^u$$c0) is not in range $$c1[%^u, %^u]$$c0!";
  const XAString text = XAString::Format(format, tried, minimum_, maximum_);
  m.SetErrorText(text.Text(), -1);
}

template <class T>
bool LValueNumber<T>::Clamp() {
  // Each branch returns, so a call applies one limit at most. The result meets both limits only
  // while minimum <= maximum.
  if (value_ < minimum_) {
    value_ = minimum_;
    return false;
  }
  if (value_ > maximum_) {
    value_ = maximum_;
    return false;
  }
  return true;
}

template <class T>
int32_t LValueNumber<T>::GetType(int32_t attribute) const {
  if (attribute == kAttrStep || attribute == kAttrFineStep) return kTypeDouble;
  if (attribute == kAttrHasDefault || attribute == kAttrEnabled) return kTypeInt;
  return kIsInt<T> ? kTypeInt : kTypeDouble;
}

template <class T>
bool LValueNumber<T>::GetNumber(T &out, int32_t attribute) const {
  switch (attribute) {
    case kAttrValue:
      out = value_;
      return true;
    case kAttrDefault:
      out = default_;
      return true;
    case kAttrMinimum:
      out = minimum_;
      return true;
    case kAttrMaximum:
      out = maximum_;
      return true;
    default:
      // Leaves out untouched; the public getters then write 0 themselves.
      return false;
  }
}

template <class T>
bool LValueNumber<T>::GetDouble(double &out, int32_t attribute) const {
  if (attribute == kAttrStep) {
    out = step_;
    return true;
  }
  if (attribute == kAttrFineStep) {
    out = fineStep_;
    return true;
  }
  // Has to be resolved at compile time: for the integer form, a double cannot bind to GetNumber's
  // int32_t reference.
  if constexpr (!kIsInt<T>) {
    if (GetNumber(out, attribute)) return true;
  }
  out = 0.0;
  return false;
}

template <class T>
bool LValueNumber<T>::GetInt(int32_t &out, int32_t attribute) const {
  if (attribute == kAttrHasDefault || attribute == kAttrEnabled) {
    out = (attribute == kAttrHasDefault ? hasDefault_ : enabled_) ? 1 : 0;
    return true;
  }
  if constexpr (kIsInt<T>) {
    if (GetNumber(out, attribute)) return true;
    if (attribute == kAttrStep || attribute == kAttrFineStep) {
      // Reads the stored, already divided step: one given as 131072 reads as 2, while any positive
      // step below 65536 reads as 0.
      out = DoubleToIntClamped(attribute == kAttrStep ? step_ : fineStep_);
      return true;
    }
  }
  out = 0;
  return false;
}

template <class T>
void LValueNumber<T>::ApplyNumber(LValueModifyMsg &m, T v) {
  switch (m.attribute) {
    case kAttrValue:
      value_ = v;
      CheckRange(m);
      break;
    case kAttrDefault:
      default_ = v;
      break;
    case kAttrMinimum:
      minimum_ = v;
      // Calls Clamp rather than CheckRange, so a value moved by a changed limit produces no error
      // text.
      if (ReapplyLimits(m)) (void)Clamp();
      break;
    case kAttrMaximum:
      maximum_ = v;
      // With value 50 and a new maximum of 30, flags of 0 leave the value at 50, whereas 0x400
      // brings it to 30 at once.
      if (ReapplyLimits(m)) (void)Clamp();
      break;
    case kAttrStep:
      step_ = v;
      break;
    case kAttrFineStep:
      fineStep_ = v;
      break;
    default:
      break;
  }
}

template <class T>
void LValueNumber<T>::ApplyInt(LValueModifyMsg &m, int32_t v) {
  if (m.attribute == kAttrHasDefault) {
    hasDefault_ = v != 0;
  } else if (m.attribute == kAttrEnabled) {
    // Discarded for doubles, where an integer sent for attributes 1 to 6 changes nothing here.
    enabled_ = v != 0;
  } else if constexpr (kIsInt<T>) {
    ApplyNumber(m, v);
  }
}

template <class T>
void LValueNumber<T>::ApplyDouble(LValueModifyMsg &m, double d) {
  if constexpr (kIsInt<T>) {
    // Steps are stored here directly because passing them through the integer path would cut a
    // typical stored step, far below 1, to 0.
    if (m.attribute == kAttrStep) {
      step_ = d;
    } else if (m.attribute == kAttrFineStep) {
      fineStep_ = d;
    } else {
      // Goes through ApplyInt so that the two flags are covered too. A value of 3e9 becomes
      // 2147483647 before the range check, and that is the number an error would show.
      ApplyInt(m, DoubleToIntClamped(d));
    }
  } else {
    ApplyNumber(m, d);
  }
}

// The member bodies are visible only in this source, so these instantiations supply the code
// promised by the header's extern declarations; another T would not link.
template class LValueNumber<int32_t>;
template class LValueNumber<double>;

// ---- LValueDoubleFmt1 ---------------------------------------------------------------------------

LValueDoubleFmt1::LValueDoubleFmt1() noexcept {
  LValueDoubleFmt1::InitFmt(0.0, -2147483648.0, 2147483647.0, 0.1, 0.0, 1, 4, 0);
}

LValueDoubleFmt1::LValueDoubleFmt1(double def, double minimum, double maximum, double step,
                                   double fineStep, int32_t intDigits, int32_t decimals,
                                   int32_t width) noexcept {
  LValueDoubleFmt1::InitFmt(def, minimum, maximum, step, fineStep, intDigits, decimals, width);
}

LValueDoubleFmt1::~LValueDoubleFmt1() = default;

void LValueDoubleFmt1::InitFmt(double def, double minimum, double maximum, double step,
                               double fineStep, int32_t intDigits, int32_t decimals,
                               int32_t width) {
  // The qualified call skips any derived override of Init. Calling Init alone later resets the
  // number but keeps the display format.
  LValueDouble::Init(def, minimum, maximum, step, fineStep, false, true);
  intDigits_ = intDigits;
  decimals_ = decimals;
  width_ = width;
}

bool LValueDoubleFmt1::GetText(XAString &out, int32_t attribute) const {
  (void)Format(out, intDigits_, decimals_, width_, attribute);
  return true;
}

// ---- LValueString -------------------------------------------------------------------------------

LValueString::LValueString() noexcept {
  LValueString::Reset();
}

LValueString::LValueString(const char *def, int32_t maxLength, bool hasDefault,
                           bool enabled) noexcept {
  LValueString::Init(def, maxLength, hasDefault, enabled);
}

LValueString::~LValueString() = default;

void LValueString::InitWide(const char16_t *def, int32_t maxLength, bool hasDefault, bool enabled) {
  default_ = XAWString(def);
  // Sharing the block is harmless to the default because later sets and cuts replace the value's
  // string instead of writing into it.
  value_ = default_;
  maxLength_ = maxLength;
  hasDefault_ = hasDefault;
  enabled_ = enabled;
}

void LValueString::Init(const char *def, int32_t maxLength, bool hasDefault, bool enabled) {
  default_ = ValueTextToWide(XAString(def));
  // A default of "abcdef" with maximum length 3 stays whole here until a later set or a quiet or
  // final limit change cuts it.
  value_ = default_;
  maxLength_ = maxLength;
  hasDefault_ = hasDefault;
  enabled_ = enabled;
}

void LValueString::Reset() {
  value_ = XAWString();
  default_ = XAWString();
  maxLength_ = 255;
  hasDefault_ = false;
  enabled_ = true;
}

void LValueString::CheckLength(LValueModifyMsg &m) {
  // Truncate comes first so that quiet messages are cut as well, only without the report.
  if (Truncate() || IsQuiet(m)) return;
  const XAString text = XAString::Format("Maximum of %d chars allowed!", maxLength_);
  m.SetErrorText(text.Text(), -1);
}

bool LValueString::Truncate() {
  if (value_.Length() <= maxLength_) return true;
  // The cut text is built in a new block, since the present one may be shared with the default or
  // with copies of this object.
  XAWString cut;
  // Also keeps a negative maximum from turning into a huge size_t in the copy below.
  if (maxLength_ > 0) {
    char16_t *units = cut.NewBuffer(maxLength_);
    if (units)
      std::memcpy(units, value_.Text(), sizeof(char16_t) * static_cast<size_t>(maxLength_));
  }
  value_ = cut;
  return false;
}

int32_t LValueString::GetType(int32_t attribute) const {
  return attribute == kAttrValue || attribute == kAttrDefault ? kTypeWideText : kTypeInt;
}

bool LValueString::GetWideText(XAWString &out, int32_t attribute) const {
  if (attribute == kAttrValue) {
    out = value_;
    return true;
  }
  if (attribute == kAttrDefault) {
    out = default_;
    return true;
  }
  out = XAWString();
  return false;
}

bool LValueString::GetInt(int32_t &out, int32_t attribute) const {
  switch (attribute) {
    case kAttrMaximum:
      out = maxLength_;
      return true;
    case kAttrHasDefault:
      out = hasDefault_ ? 1 : 0;
      return true;
    case kAttrEnabled:
      out = enabled_ ? 1 : 0;
      return true;
    default:
      out = 0;
      return false;
  }
}

void LValueString::ApplyInt(LValueModifyMsg &m, int32_t v) {
  switch (m.attribute) {
    case kAttrMaximum:
      maxLength_ = v;
      // Cuts silently, and for good: lowering the maximum to 3 turns "abcdef" into "abc", and
      // raising it again does not bring the rest back.
      if (ReapplyLimits(m)) (void)Truncate();
      break;
    case kAttrHasDefault:
      hasDefault_ = v != 0;
      break;
    case kAttrEnabled:
      enabled_ = v != 0;
      break;
    default:
      break;
  }
}

void LValueString::ApplyWideText(LValueModifyMsg &m, const XAWString &text) {
  if (m.attribute == kAttrValue) {
    value_ = text;
    CheckLength(m);
  } else if (m.attribute == kAttrDefault) {
    // Stored at full length whatever the maximum, matching the number types, whose default is not
    // clamped either.
    default_ = text;
  }
}
