#include "values/core/lvalue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "values/core/lvaluemsg.h"
#include "values/core/lvaluetyped.h"

namespace {
namespace file_lvalue_test {

constexpr int32_t kQuiet = LValueMsg::kFlagQuiet;
constexpr int32_t kFine = LValueMsg::kFlagFine;

// Sends one step message of `amount` to the value and answers the amount that came back.
int32_t StepBy(LValue &v, int32_t amount, int32_t flags = 0) {
  int32_t carry = 7;
  LValueModifyMsgToReceiver to(&v);
  (void)to.Step(flags, carry, amount);
  EXPECT_EQ(carry, 7);  // the sender's own carry travels unchanged
  return amount;
}

TEST(ValueMapping, IntRange) {
  struct Case {
    int32_t x, sl, sh, tl, th, expected;
  } cases[] = {
      {5, 0, 10, 0, 100, 45},  // 5 * 101 / 11
      {10, 0, 10, 0, 100, 91},
      {0, 0, 10, -50, 50, -50},
      {3, 0, 10, 7, 7, 7},  // empty target range
      {3, 5, 5, 7, 9, 7},   // empty source range
      // The whole 32-bit range on either side needs the 64-bit product.
      {INT_MAX, INT_MIN, INT_MAX, 0, 99, 99},
      {INT_MIN, INT_MIN, INT_MAX, 0, 99, 0},
      {0, INT_MIN, INT_MAX, 0, 99, 50},
      {1, 0, 1, INT_MIN, INT_MAX, 0},
      {100000, 0, 200000, 0, 1000000, 499998},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MapIntRange(c.x, c.sl, c.sh, c.tl, c.th), c.expected)
        << c.x << " in [" << c.sl << ", " << c.sh << "] -> [" << c.tl << ", " << c.th << "]";
}

TEST(ValueMapping, DoubleToIntAndBack) {
  EXPECT_EQ(MapDoubleToInt(10.0, 0.0, 10.0, 0, 100), 100);  // the top maps to the top
  EXPECT_EQ(MapDoubleToInt(4.99, 0.0, 10.0, 0, 100), 49);
  EXPECT_EQ(MapDoubleToInt(4.0, 5.0, 5.0, 3, 100), 3);
  EXPECT_EQ(MapDoubleToInt(4.0, 0.0, 10.0, 3, 3), 3);
  EXPECT_EQ(MapDoubleToInt(NAN, 0.0, 10.0, 3, 9), 3);
  EXPECT_EQ(MapDoubleToInt(1e30, 0.0, 1.0, 0, 100), INT_MAX);  // far outside: held, not undefined
  EXPECT_DOUBLE_EQ(MapIntToDouble(5, 0, 10, 0.0, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(MapIntToDouble(INT_MAX, INT_MIN, INT_MAX, -1.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(MapIntToDouble(5, 0, 10, 1.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(MapIntToDouble(5, 10, 10, 2.0, 3.0), 2.0);
}

TEST(ValuePosition, MapsValueAndSetsFromPosition) {
  LValueInt i(50, 0, 100, 1, 0, false, true);
  int32_t pos = -9;
  EXPECT_TRUE(i.GetPosition(pos, 0, 1000, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(pos, MapIntRange(50, 0, 100, 0, 1000));
  LValueDouble d(2.5, 0.0, 10.0, 1, 0, false, true);
  EXPECT_TRUE(d.GetPosition(pos, 0, 1000, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(pos, 250);
  LValueDummy dummy;
  EXPECT_FALSE(dummy.GetPosition(pos, 17, 1000, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(pos, 17);
  LValueString s;
  pos = 3;
  EXPECT_FALSE(s.GetPosition(pos, 17, 1000, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(pos, 3);

  // kSetPosition has no sender of its own; the position travels in the int value.
  LValueModifyMsg m(LValueModifyMsg::kSetPosition, LValueModifyMsg::kAttrValue, 0);
  m.intValue = 750;
  m.positionLow = 0;
  m.positionHigh = 1000;
  EXPECT_TRUE(d.Receive(m));
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 7.5);
  EXPECT_TRUE(i.Receive(m));
  EXPECT_EQ(i.GetInt(1), MapIntRange(750, 0, 1000, 0, 100));
}

TEST(ValueStep, IntegerKeepsTheFractionOfAStep) {
  LValueInt v(10, 0, 100, 1, 0, false, true);
  // 1.5 steps move by one and leave half a step for the next message.
  int32_t rest = StepBy(v, 98304);
  EXPECT_EQ(v.GetInt(1), 11);
  EXPECT_EQ(rest, 32768);
  rest = StepBy(v, rest + 32768);
  EXPECT_EQ(v.GetInt(1), 12);
  EXPECT_EQ(rest, 0);
  // Less than a step changes nothing and keeps the amount.
  EXPECT_EQ(StepBy(v, -40000), -40000);
  EXPECT_EQ(v.GetInt(1), 12);
  EXPECT_EQ(StepBy(v, -3 * 65536), 0);
  EXPECT_EQ(v.GetInt(1), 9);
}

TEST(ValueStep, LimitsStopTheStepAndClearTheAmount) {
  LValueInt i(98, 0, 100, 1, 0, false, true);
  // Reaching the maximum exactly counts as reaching the limit for integers.
  EXPECT_EQ(StepBy(i, 2 * 65536), 0);
  EXPECT_EQ(i.GetInt(1), 100);
  EXPECT_EQ(StepBy(i, 65536), 0);
  EXPECT_EQ(i.GetInt(1), 100);
  EXPECT_EQ(StepBy(i, -500 * 65536), 0);
  EXPECT_EQ(i.GetInt(1), 0);

  LValueDouble d(8.0, 0.0, 10.0, 1.0, 0, false, true);
  // For doubles only passing the limit stops the step.
  EXPECT_EQ(StepBy(d, 2 * 65536), 0);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 10.0);
  EXPECT_EQ(StepBy(d, 3 * 65536), 0);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 10.0);
  EXPECT_EQ(StepBy(d, -11 * 65536), 0);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 0.0);
  // A double step uses the whole amount.
  EXPECT_EQ(StepBy(d, 98304), 0);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 1.5);
}

TEST(ValueStep, FineStepAndLargeAmounts) {
  // Step 0.01 with the fine step defaulting to a hundredth of it.
  LValueDoubleFmt1 d(0.0, -1000.0, 1000.0, 0.01, 0.0, 1, 4, 0);
  (void)StepBy(d, 100 * 65536);  // one page: 100 steps
  EXPECT_NEAR(d.GetDouble(1), 1.0, 1e-12);
  (void)StepBy(d, 100 * 65536, kFine);
  EXPECT_NEAR(d.GetDouble(1), 1.01, 1e-12);

  // The largest amounts neither wrap nor overflow: the increment is held at the 32-bit range.
  LValueInt up(0, INT_MIN, INT_MAX, 1e9, 0, false, true);
  EXPECT_EQ(StepBy(up, INT_MAX), 0);
  EXPECT_EQ(up.GetInt(1), INT_MAX);
  LValueInt down(0, INT_MIN, INT_MAX, 1e9, 0, false, true);
  EXPECT_EQ(StepBy(down, INT_MIN), 0);
  EXPECT_EQ(down.GetInt(1), INT_MIN);
  // From the top, the largest step down moves by the most an increment can hold and keeps the
  // rest of the amount, still pointing down.
  const int32_t rest = StepBy(up, INT_MIN);
  EXPECT_EQ(up.GetInt(1), -1);
  EXPECT_EQ(rest, INT_MIN + 140737);

  // A step of 0 moves nothing and returns the amount, which a sender adds to without wrapping.
  LValueInt still(5, 0, 10, 0.0, 0.0, false, true);
  int32_t amount = StepBy(still, INT_MAX - 10);
  EXPECT_EQ(still.GetInt(1), 5);
  amount = AddStepAmount(amount, 100 * 65536);
  EXPECT_EQ(amount, INT_MAX);
  EXPECT_EQ(AddStepAmount(INT_MIN + 5, -100), INT_MIN);
  EXPECT_EQ(AddStepAmount(-5, INT64_MAX), INT_MAX);
  EXPECT_EQ(AddStepAmount(7, -65536), 7 - 65536);
}

TEST(ValueStep, ValueOutsideChangedLimitsIsClampedNotWrapped) {
  // The maximum was lowered without re-applying it; the value lies above it.
  LValueInt v(80, 0, 100, 1, 0, false, true);
  ASSERT_FALSE(
      LValueModifyMsgToReceiver(&v).SetInt(0, 50, LValueModifyMsg::kAttrMaximum).error.IsError());
  ASSERT_EQ(v.GetInt(1), 80);
  int32_t carry = 0, amount = 65536;
  const LValueModifyStatus st = LValueModifyMsgToReceiver(&v).Step(kQuiet, carry, amount);
  EXPECT_FALSE(st.error.IsError());
  EXPECT_EQ(v.GetInt(1), 50);
}

TEST(ValueCycle, IntegerWrapsAtTheMaximumDoubleWhenPastIt) {
  LValueInt i(0, 0, 2, 1, 0, false, true);
  LValueModifyMsgToReceiver to(&i);
  int32_t seen[4];
  for (int32_t &s : seen) {
    (void)to.Cycle(kQuiet);
    s = i.GetInt(1);
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 2);
  EXPECT_EQ(seen[2], 0);
  EXPECT_EQ(seen[3], 1);

  LValueDouble d(9.5, 1.0, 10.0, 1, 0, false, true);
  (void)LValueModifyMsgToReceiver(&d).Cycle(kQuiet);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 1.0);
  (void)LValueModifyMsgToReceiver(&d).Cycle(kQuiet);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 2.0);
}

TEST(ValueReset, AppliesTheDefaultWhateverTheHasDefaultFlag) {
  LValueInt i(5, 0, 10, 1, 0, false, true);
  LValueDouble d(2.5, 0.0, 10.0, 1, 0, false, true);
  LValueString s("start", 255, false, true);
  LValueModifyMsgToReceiver ti(&i), td(&d), ts(&s);
  (void)ti.SetInt(0, 9);
  (void)td.SetDouble(0, 7.0);
  (void)ts.SetText(0, "other");
  ASSERT_EQ(i.GetInt(1), 9);
  ASSERT_EQ(d.GetDouble(1), 7.0);
  ASSERT_EQ(s.GetString(1).EqualsText("other"), true);
  (void)ti.ResetToDefault(0);
  (void)td.ResetToDefault(0);
  (void)ts.ResetToDefault(0);
  EXPECT_EQ(i.GetInt(1), 5);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 2.5);
  EXPECT_STREQ(s.GetString(1).Text(), "start");
}

TEST(ValueParse, NumbersFromText) {
  LValueDouble d(0.0, -100.0, 100.0, 1, 0, false, true);
  LValueModifyMsgToReceiver to(&d);
  LValueModifyStatus st = to.SetText(0, "12,5");
  EXPECT_FALSE(st.error.IsError());
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 12.5);
  st = to.SetText(0, "  -3.25  ");
  EXPECT_FALSE(st.error.IsError());
  EXPECT_DOUBLE_EQ(d.GetDouble(1), -3.25);

  // Trailing letters are refused at the column of the first letter; the value stays.
  st = to.SetText(0, "12 ab");
  EXPECT_EQ(st.error.State(), 2);
  EXPECT_STREQ(st.error.Text().Text(), "At line 0, col 3: Nothing else expected!");
  EXPECT_EQ(st.position, 3);
  EXPECT_DOUBLE_EQ(d.GetDouble(1), -3.25);
  // Quietly the number itself is taken.
  st = to.SetText(kQuiet, "12 ab");
  EXPECT_FALSE(st.error.IsError());
  EXPECT_DOUBLE_EQ(d.GetDouble(1), 12.0);

  LValueInt i(4, -10, 10, 1, 0, false, true);
  LValueModifyMsgToReceiver ti(&i);
  st = ti.SetText(0, "");
  EXPECT_STREQ(st.error.Text().Text(), "At line 0, col 0: Integer value expected!");
  EXPECT_EQ(st.position, 0);
  EXPECT_EQ(i.GetInt(1), 4);
  // Quiet and no number: nothing applied, nothing reported.
  st = ti.SetText(kQuiet, "x1");
  EXPECT_FALSE(st.error.IsError());
  EXPECT_EQ(st.position, -1);
  EXPECT_EQ(i.GetInt(1), 4);
  // A number outside the parser's range reports the parser's range text at the number's column.
  st = ti.SetText(0, " 99999999999");
  EXPECT_STREQ(st.error.Text().Text(),
               "At line 0, col 10: Value not in range [-2147483648, 2147483647]!");
  EXPECT_EQ(st.position, 1);
  EXPECT_EQ(i.GetInt(1), 4);
  // A parsed number outside the value's range is the value's own matter.
  st = ti.SetText(0, "-25");
  EXPECT_STREQ(st.error.Text().Text(), "Value ($$c1-25$$c0) is not in range $$c1[-10, 10]$$c0!");
  EXPECT_EQ(i.GetInt(1), -10);
}

TEST(ValueParse, FreeFunctionsReportIntoTheMessage) {
  LValueModifyMsg m(LValueModifyMsg::kSetText, LValueModifyMsg::kAttrValue, 0);
  m.wideText = XAWString(u"7,25");  // the 8-bit text is made from the 16-bit one
  double d = -1;
  EXPECT_TRUE(ParseDoubleText(m, d));
  EXPECT_DOUBLE_EQ(d, 7.25);
  int32_t i = -1;
  EXPECT_FALSE(ParseIntText(m, i));  // "7" then ",25"
  EXPECT_EQ(i, 7);
  EXPECT_EQ(m.position, 1);
  EXPECT_TRUE(m.done);
}

TEST(ValueFormat, FixedAndExponentForms) {
  struct Case {
    double value;
    int32_t digits, decimals, width;
    const char *expected;
  } cases[] = {
      {123.456, 1, 4, 0, "123.46"},    // two integer digits taken from the decimals
      {123.456, 1, 1, 0, "1.2E+002"},  // not enough decimals to give: exponent form
      {0.1, 1, 4, 0, "0.1000"},       {12345.678, 1, 4, 0, "12346"},
      {-2.5, 1, 4, 0, "-2.5000"},     {3e12, 1, 4, 0, "3.0000E+012"},   // beyond the 32-bit range
      {-3e12, 4, 2, 0, "-3.00E+012"}, {9.99999995, 1, 4, 0, "10.000"},  // counts as two digits
      {123.456, 1, 4, 8, "123.4560"},  // with a width the formatter fits the number
  };
  for (const Case &c : cases) {
    LValueDoubleFmt1 v(c.value, -1e300, 1e300, 1, 0, c.digits, c.decimals, c.width);
    EXPECT_STREQ(v.GetString(1).Text(), c.expected) << c.value;
    EXPECT_STREQ(v.FormatString(c.digits, c.decimals, c.width, 1).Text(), c.expected);
    XAWString wide;
    EXPECT_TRUE(v.FormatWide(wide, c.digits, c.decimals, c.width, 1));
    EXPECT_EQ(wide.Length(), TextLength(c.expected));
  }
  // An attribute without a double form formats to nothing.
  LValueInt i(5, 0, 10, 1, 0, false, true);
  XAString out("x");
  EXPECT_FALSE(i.Format(out, 1, 4, 0, 1));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(ValueText, ReadsAndConversionsByType) {
  LValueInt i(-42, -100, 100, 1, 0, true, true);
  LValueDouble d(0.1, -1.0, 1000.0, 1, 0, false, true);
  EXPECT_STREQ(i.GetString(1).Text(), "-42");
  EXPECT_STREQ(d.GetString(1).Text(), "0.1");
  EXPECT_STREQ(d.GetString(4).Text(), "1000.0");
  EXPECT_STREQ(i.GetString(7).Text(), "1");
  XAWString w;
  EXPECT_TRUE(i.GetWideText(w, LValueModifyMsg::kAttrValue));
  EXPECT_TRUE(w.EqualsText(u"-42"));
  // Integer and double sets of a text attribute arrive as texts.
  LValueString s("", 255, false, true);
  LValueModifyMsgToReceiver ts(&s);
  (void)ts.SetInt(0, 42);
  EXPECT_STREQ(s.GetString(1).Text(), "42");
  (void)ts.SetDouble(0, 2.5);
  EXPECT_STREQ(s.GetString(1).Text(), "2.5");
  (void)ts.SetBool(0, true);
  EXPECT_STREQ(s.GetString(1).Text(), "1");
  // Characters of Windows-1252 outside ASCII survive both directions.
  (void)ts.SetText(0,
                   "\xB1"
                   "5 \x96 \x80");
  EXPECT_TRUE(s.GetWideText(w, LValueModifyMsg::kAttrValue));
  EXPECT_TRUE(
      w.EqualsText(u"\u00B1"
                   "5 \u2013 \u20AC"));
  EXPECT_STREQ(s.GetString(1).Text(),
               "\xB1"
               "5 \x96 \x80");

  float f = 0;
  EXPECT_TRUE(d.GetFloat(f, LValueModifyMsg::kAttrValue));
  EXPECT_FLOAT_EQ(f, 0.1f);
  EXPECT_FALSE(i.GetFloat(f, LValueModifyMsg::kAttrValue));  // an integer value has no double form
  EXPECT_EQ(f, 0.0f);
}

TEST(ValueDefault, IsDefaultComparesValueAndDefault) {
  LValueDouble d(1.0, 0.0, 10.0, 1, 0, true, true);
  LValueModifyMsgToReceiver td(&d);
  (void)td.SetDouble(0, 1.0000001);
  EXPECT_TRUE(d.IsDefault(1));
  (void)td.SetDouble(0, 1.001);
  EXPECT_FALSE(d.IsDefault(1));
  LValueDouble noDefault(1.0, 0.0, 10.0, 1, 0, false, true);
  EXPECT_FALSE(noDefault.IsDefault(1));

  LValueInt i(3, 0, 10, 1, 0, true, true);
  EXPECT_TRUE(i.IsDefault(1));
  (void)LValueModifyMsgToReceiver(&i).SetInt(0, 4);
  EXPECT_FALSE(i.IsDefault(1));
  EXPECT_FALSE(i.IsDefault(5));  // selects the double type, whose reads of 1 and 2 fail

  LValueString s("abc", 255, true, true);
  EXPECT_TRUE(s.IsDefault(1));
  (void)LValueModifyMsgToReceiver(&s).SetText(0, "abd");
  EXPECT_FALSE(s.IsDefault(1));
}

TEST(ValueDummy, AnswersNothingAndIgnoresChanges) {
  LValueDummy v;
  int32_t i = 5;
  double d = 5;
  bool b = true;
  XAString t("x");
  XAWString w(u"x");
  for (int32_t a = LValueModifyMsg::kAttrValue; a <= LValueModifyMsg::kAttrEnabled; ++a) {
    EXPECT_EQ(v.GetType(a), LValue::kTypeInt);
    EXPECT_FALSE(v.GetInt(i, a));
    EXPECT_FALSE(v.GetDouble(d, a));
    EXPECT_FALSE(v.GetBool(b, a));
    EXPECT_FALSE(v.GetText(t, a));
    EXPECT_FALSE(v.GetWideText(w, a));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_FALSE(b);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(w.IsEmpty());
  }
  EXPECT_TRUE(v.IsNumeric(1));
  EXPECT_FALSE(v.HasDefault());
  EXPECT_FALSE(v.IsDefault(1));
  EXPECT_TRUE(v.IsEnabled());
  LValueModifyMsgToReceiver to(&v);
  EXPECT_FALSE(to.SetInt(0, 3).error.IsError());
  EXPECT_FALSE(to.SetText(0, "12").error.IsError());  // parsed, applied to nothing
  int32_t carry = 0, amount = 65536;
  EXPECT_FALSE(to.Step(0, carry, amount).error.IsError());
  EXPECT_EQ(amount, 65536);  // the step reads fail, so the amount comes back whole
  EXPECT_FALSE(to.Cycle(0).error.IsError());
  EXPECT_FALSE(to.ResetToDefault(0).error.IsError());
}

TEST(ValueReceive, DecodesOnlyModifyMessages) {
  LValueInt v(1, 0, 10, 1, 0, false, true);
  LValueNotifyMsg n(LValueNotifyMsg::kChanged, nullptr);
  EXPECT_FALSE(v.Receive(n));
  LValueModifyMsg bad(9, 1, 0);
  EXPECT_FALSE(v.Receive(bad));
  LValueModifyMsg query(LValueModifyMsg::kQuery, 0, 0);
  EXPECT_TRUE(v.Receive(query));
  EXPECT_EQ(query.answeringHandler, nullptr);
  // Destroyed through the base pointer: the destructor is virtual.
  LValue *p = new LValueString("abc", 10, false, true);
  delete p;
}

}  // namespace file_lvalue_test
}  // namespace
