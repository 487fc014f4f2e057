// The concrete value types: integers (also every boolean parameter), doubles, doubles with a
// display format, and texts held as 16-bit characters.
//
// Step unit: the step and fine step given to a constructor or to Init are divided by 65536 when
// stored, and a step message's amount counts in 1/65536 steps, so one whole step (amount 65536)
// moves the value by the step given at construction. Reads and sets of attributes 5 and 6 use the
// stored numbers unchanged. A fine step given as 0 becomes the stored step / 100.
//
// Limits: a number lies within [minimum, maximum] after construction and after every set of
// attribute 1; a text lies within its maximum length after every set of attribute 1 (its initial
// text is not limited). An out-of-range number is clamped and a too-long text cut, and unless the
// message carries the quiet flag (0x10000) the message gets the error text with position -1. A
// change of the minimum, maximum or maximum length re-applies the limit only when the message's
// flags contain 0x10000 or 0x400; the default is never clamped.
//
// All types copy field by field; a text value shares its text blocks with its copies.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"
#include "values/core/lvalue.h"

// A number of the stored type T (int32_t or double) with its default, limits, steps and flags.
// Its two forms, LValueInt and LValueDouble, differ only in the type in which attributes 1 to 4
// (and any attribute the value does not know) are read and set. Defined for these two types only.
template <class T>
class LValueNumber : public LValue {
 public:
  // Init(0, -2147483648, 2147483647, 0.1, 0.0, false, true).
  LValueNumber() noexcept;
  // Init with these; value and default are the given default.
  LValueNumber(T def, T minimum, T maximum, double step, double fineStep, bool hasDefault,
               bool enabled) noexcept;
  LValueNumber(const LValueNumber &) noexcept = default;
  LValueNumber &operator=(const LValueNumber &) noexcept = default;
  ~LValueNumber() override;

  // value := default := def; limits stored; steps divided by 65536 (a fine step of 0 becomes the
  // step / 100); flags stored; then Clamp.
  virtual void Init(T def, T minimum, T maximum, double step, double fineStep, bool hasDefault,
                    bool enabled);
  // Clamps the value; when it was out of range and the message is not quiet, reports
  // "Value ($$c1%d$$c0) is not in range $$c1[%d, %d]$$c0!" with the value tried and the limits
  // (%^u in place of %d for doubles).
  virtual void CheckRange(LValueModifyMsg &m);
  // Brings the value into [minimum, maximum]; false when it was outside. A double that is not a
  // number compares with neither limit and stays.
  virtual bool Clamp();

  using LValue::GetDouble;
  using LValue::GetInt;
  // Attributes 5 and 6 are doubles, 7 and 8 integers, all others of the stored type.
  int32_t GetType(int32_t attribute) const override;
  // 5 and 6; for doubles also 1 to 4.
  [[nodiscard]] bool GetDouble(double &out, int32_t attribute) const override;
  // 7 and 8 as 0 or 1; for integers also 1 to 4, and 5 and 6 truncated toward zero.
  [[nodiscard]] bool GetInt(int32_t &out, int32_t attribute) const override;
  // 7 and 8; for integers also 1 to 6.
  void ApplyInt(LValueModifyMsg &m, int32_t v) override;
  // 1 to 6; for integers 5 and 6 store d and any other attribute takes d clamped to the 32-bit
  // range and truncated (doubles ignore 7 and 8 here: integer sets of them arrive as integers).
  void ApplyDouble(LValueModifyMsg &m, double d) override;

 private:
  // Attributes 1 to 4; false for any other.
  bool GetNumber(T &out, int32_t attribute) const;
  // Sets attributes 1 to 6 from a number of the stored type; ignores any other.
  void ApplyNumber(LValueModifyMsg &m, T v);

  T value_ = 0;
  T default_ = 0;
  T minimum_ = 0;
  T maximum_ = 0;
  double step_ = 0.0;      // value units per 1/65536 step
  double fineStep_ = 0.0;  // same unit
  bool hasDefault_ = false;
  bool enabled_ = true;
};

extern template class LValueNumber<int32_t>;
extern template class LValueNumber<double>;

using LValueInt = LValueNumber<int32_t>;  // also every boolean parameter
using LValueDouble = LValueNumber<double>;

// A double with a display format: its texts are LValue::Format with its integer digits, decimals
// and width (0: no width).
class LValueDoubleFmt1 : public LValueDouble {
 public:
  // InitFmt(0.0, -2147483648.0, 2147483647.0, 0.1, 0.0, 1, 4, 0).
  LValueDoubleFmt1() noexcept;
  LValueDoubleFmt1(double def, double minimum, double maximum, double step, double fineStep,
                   int32_t intDigits, int32_t decimals, int32_t width) noexcept;
  LValueDoubleFmt1(const LValueDoubleFmt1 &) noexcept = default;
  LValueDoubleFmt1 &operator=(const LValueDoubleFmt1 &) noexcept = default;
  ~LValueDoubleFmt1() override;

  // LValueDouble::Init with no default and enabled (a parameter's has-default flag is set
  // afterwards through attribute 7), then the format.
  virtual void InitFmt(double def, double minimum, double maximum, double step, double fineStep,
                       int32_t intDigits, int32_t decimals, int32_t width);

  // Format(intDigits, decimals, width, attribute); always true.
  [[nodiscard]] bool GetText(XAString &out, int32_t attribute) const override;

  int32_t IntDigits() const noexcept { return intDigits_; }
  int32_t Decimals() const noexcept { return decimals_; }
  int32_t Width() const noexcept { return width_; }

 private:
  int32_t intDigits_ = 1;
  int32_t decimals_ = 4;
  int32_t width_ = 0;
};

class LValueString : public LValue {
 public:
  // Reset: empty, maximum length 255, no default, enabled.
  LValueString() noexcept;
  // Init with these.
  LValueString(const char *def, int32_t maxLength, bool hasDefault, bool enabled) noexcept;
  LValueString(const LValueString &) noexcept = default;
  LValueString &operator=(const LValueString &) noexcept = default;
  ~LValueString() override;

  // default := the text, widened ('?' for characters without a mapping; null gives the empty
  // text); value := default (the same block). The length is not checked.
  virtual void InitWide(const char16_t *def, int32_t maxLength, bool hasDefault, bool enabled);
  virtual void Init(const char *def, int32_t maxLength, bool hasDefault, bool enabled);
  virtual void Reset();
  // Truncate; when it cut and the message is not quiet, reports "Maximum of %d chars allowed!".
  virtual void CheckLength(LValueModifyMsg &m);
  // Cuts the value to its first maximum-length characters (none for a maximum <= 0); false when
  // it cut. Out of memory leaves the value empty.
  virtual bool Truncate();

  using LValue::GetInt;
  // Attributes 1 and 2 are 16-bit texts, all others integers.
  int32_t GetType(int32_t attribute) const override;
  // 1 and 2.
  [[nodiscard]] bool GetWideText(XAWString &out, int32_t attribute) const override;
  // 4 (maximum length), 7 and 8.
  [[nodiscard]] bool GetInt(int32_t &out, int32_t attribute) const override;
  // 4, 7 and 8.
  void ApplyInt(LValueModifyMsg &m, int32_t v) override;
  // 1 (then CheckLength) and 2; the text block is shared.
  void ApplyWideText(LValueModifyMsg &m, const XAWString &text) override;

 private:
  XAWString value_;
  XAWString default_;
  int32_t maxLength_ = 255;
  bool hasDefault_ = false;
  bool enabled_ = true;
};
