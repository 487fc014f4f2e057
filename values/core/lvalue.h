// The abstract typed value of the value framework.
//
// Every named value keeps its attributes (value, default, range, steps, flags) in one object
// derived from LValue. The value answers typed reads of any attribute, converting between integer,
// double, 8-bit and 16-bit text where the caller asks for another type than the attribute has, and
// it carries out every kind of modify message on itself: the handler passes each modify message to
// its current value, which converts the payload to the attribute's type and stores it through one
// of the four apply operations. Range checks, clamping and the error texts belong to the concrete
// types (values/core/lvaluetyped.h).
//
// Attributes: 1 value, 2 default, 3 minimum, 4 maximum (text values: maximum length), 5 step,
// 6 fine step, 7 has-default flag, 8 enabled flag. Type codes: 1 integer, 2 double, 5 8-bit text,
// 6 16-bit text; 0, 1 and 2 count as numeric.
//
// Out parameters of the reads are always written, also on failure; a false result means that the
// value has no such attribute in that form. Values live on the user-interface thread only.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"
#include "values/core/lmsg.h"
#include "values/core/lvaluemsg.h"

class LValue : public LMsgReceiverInterface, public LValueModifyMsgDecoder {
 public:
  static constexpr int32_t kTypeInt = 1;
  static constexpr int32_t kTypeDouble = 2;
  static constexpr int32_t kTypeText = 5;
  static constexpr int32_t kTypeWideText = 6;

  static constexpr int32_t kAttrValue = LValueModifyMsg::kAttrValue;
  static constexpr int32_t kAttrDefault = LValueModifyMsg::kAttrDefault;
  static constexpr int32_t kAttrMinimum = LValueModifyMsg::kAttrMinimum;
  static constexpr int32_t kAttrMaximum = LValueModifyMsg::kAttrMaximum;
  static constexpr int32_t kAttrStep = LValueModifyMsg::kAttrStep;
  static constexpr int32_t kAttrFineStep = LValueModifyMsg::kAttrFineStep;
  static constexpr int32_t kAttrHasDefault = LValueModifyMsg::kAttrHasDefault;
  static constexpr int32_t kAttrEnabled = LValueModifyMsg::kAttrEnabled;

  LValue() noexcept = default;
  // A value's bases hold no state (a value is never attached to a source), so copying a value is
  // copying the fields of its type.
  LValue(const LValue &) noexcept : LMsgReceiverInterface(), LValueModifyMsgDecoder() {}
  LValue &operator=(const LValue &) noexcept { return *this; }
  // Values are destroyed through LValue pointers (working copies, handlers), so the destructor is
  // virtual.
  ~LValue() override;

  // Hands modify messages to the decoder, which dispatches them by kind; anything else is refused.
  bool Receive(LMsg &m) override;

  // ---- Typed reads ------------------------------------------------------------------------------

  virtual int32_t GetType(int32_t attribute) const = 0;
  // The attribute's place in [low, high] as its value lies between minimum and maximum. A failed
  // read gives low and false; a type that is neither integer nor double gives false with out
  // untouched.
  [[nodiscard]] virtual bool GetPosition(int32_t &out, int32_t low, int32_t high,
                                         int32_t attribute) const;
  // Format, widened (characters without a mapping become '?'); on failure out is emptied.
  [[nodiscard]] virtual bool FormatWide(XAWString &out, int32_t intDigits, int32_t decimals,
                                        int32_t width, int32_t attribute) const;
  // The display text of a number read with GetDouble: fixed point with intDigits integer digits
  // and decimals decimals in width characters (width <= 0: no width); a number with more integer
  // digits takes them from the decimals, and the exponent form is used when that is not enough or
  // the magnitude exceeds 2147483647. False with an empty text when the read fails.
  [[nodiscard]] virtual bool Format(XAString &out, int32_t intDigits, int32_t decimals,
                                    int32_t width, int32_t attribute) const;
  // GetText, widened; on failure out is emptied.
  [[nodiscard]] virtual bool GetWideText(XAWString &out, int32_t attribute) const;
  // By the attribute's type: integers as "%d", doubles as "%^u", 16-bit texts narrowed ('?' for
  // characters without a mapping); any other type or a failed read gives an empty text and false.
  [[nodiscard]] virtual bool GetText(XAString &out, int32_t attribute) const;
  // GetInt widened; 0.0 and false on failure.
  [[nodiscard]] virtual bool GetDouble(double &out, int32_t attribute) const;
  // GetDouble narrowed.
  [[nodiscard]] virtual bool GetFloat(float &out, int32_t attribute) const;
  [[nodiscard]] virtual bool GetInt(int32_t &out, int32_t attribute) const = 0;
  // GetInt != 0.
  [[nodiscard]] virtual bool GetBool(bool &out, int32_t attribute) const;
  // kAttrHasDefault reads true.
  virtual bool HasDefault() const;
  // HasDefault, and kAttrValue and kAttrDefault are equal in the type of the given attribute
  // (doubles within AlmostEqual). The argument only selects the type.
  virtual bool IsDefault(int32_t attribute) const;
  // False only when kAttrEnabled reads false.
  virtual bool IsEnabled() const;

  // ---- Apply operations: store into the message's attribute, check, report into the message -----

  virtual void ApplyInt(LValueModifyMsg &m, int32_t v);
  virtual void ApplyDouble(LValueModifyMsg &m, double d);
  virtual void ApplyText(LValueModifyMsg &m, const XAString &text);
  virtual void ApplyWideText(LValueModifyMsg &m, const XAWString &text);

  // ---- Conveniences: the failure flag dropped (false, 0, 0.0 or the empty text) -----------------

  bool IsNumeric(int32_t attribute) const;
  bool GetBool(int32_t attribute) const;
  int32_t GetInt(int32_t attribute) const;
  double GetDouble(int32_t attribute) const;
  XAString GetString(int32_t attribute) const;
  XAString FormatString(int32_t intDigits, int32_t decimals, int32_t width,
                        int32_t attribute) const;

  // ---- Modify kinds (the decoder's per-kind handlers) -------------------------------------------

  // Queries are answered by the handler, not by its value.
  void OnQuery(LValueModifyMsg &m) override;
  // A boolean travels as 0 or 1 in the int value.
  void OnSetBool(LValueModifyMsg &m) override;
  void OnSetInt(LValueModifyMsg &m) override;
  void OnSetDouble(LValueModifyMsg &m) override;
  void OnSetText(LValueModifyMsg &m) override;
  void OnSetPosition(LValueModifyMsg &m) override;
  void OnStep(LValueModifyMsg &m) override;
  void OnCycle(LValueModifyMsg &m) override;
  void OnReset(LValueModifyMsg &m) override;
};

// The value of the null value handler: every attribute is an integer that cannot be read, so every
// read fails (texts empty), it has no default, it is enabled, and every modify kind ends in an
// apply operation that does nothing.
class LValueDummy : public LValue {
 public:
  using LValue::GetInt;
  int32_t GetType(int32_t attribute) const override;
  [[nodiscard]] bool GetInt(int32_t &out, int32_t attribute) const override;
};

// ---- Position mappings --------------------------------------------------------------------------

// tl + (x - sl) * (th - tl + 1) / (sh - sl + 1), the differences as unsigned 32-bit numbers and the
// product in 64 bits; tl when th <= tl or sh <= sl. x is expected inside [sl, sh] and not clamped.
int32_t MapIntRange(int32_t x, int32_t sl, int32_t sh, int32_t tl, int32_t th) noexcept;
// tl + trunc((x - sl) * (th - tl) / (sh - sl)), so x = sh maps to th; tl when th <= tl or not
// sl < sh. A result outside the 32-bit range (x far outside the source) is held at its limit.
int32_t MapDoubleToInt(double x, double sl, double sh, int32_t tl, int32_t th) noexcept;
// tl + (x - sl) * (th - tl) / (sh - sl); tl when not tl < th or sh <= sl.
double MapIntToDouble(int32_t x, int32_t sl, int32_t sh, double tl, double th) noexcept;

// ---- Text parsing of kSetText on numeric attributes ---------------------------------------------

// Reads one number from the message's 8-bit text ('.' or ',' as the decimal point, blanks around
// it allowed, nothing else). On a parse error the parser's message ("At line %d, col %d: %s") goes
// into the message's error record with the column of the offending character and the result is
// false. With the quiet flag nothing is reported, and the result is true whenever the number itself
// was read (trailing text is then ignored). out is 0 unless a number was read.
[[nodiscard]] bool ParseIntText(LValueModifyMsg &m, int32_t &out);
[[nodiscard]] bool ParseDoubleText(LValueModifyMsg &m, double &out);

// ---- Step amounts -------------------------------------------------------------------------------

// Step amounts count in 1/65536 of a value's step and travel as signed 32-bit numbers. A sender
// that accumulates them (key repeats, drags) adds with this, which holds the sum at the limits of
// the 32-bit range instead of wrapping to a huge step the other way.
int32_t AddStepAmount(int32_t amount, int64_t delta) noexcept;
// A double limited to [-2147483648, 2147483647] and truncated toward zero; NaN gives 0.
int32_t DoubleToIntClamped(double d) noexcept;
