/*
 * Exercises the typed values (integer, double, formatted double, string) through the messages that
 * change them. Each test builds a value with its limits, wraps it in a LValueModifyMsgToReceiver,
 * sets attributes and reads them back. The getters take attributes by number: 1 is the value, 2
 * the default, 3 the minimum, 4 the maximum, 5 the step and 6 the fine step. The flags of a set
 * decide whether a range error is reported and whether a changed limit acts on the value at once.
 * Most tests keep one value through several sets, so an expected number often depends on the sets
 * before it.
 */
#include "values/core/lvaluetyped.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "values/core/lvaluemsg.h"

namespace {
namespace file_lvaluetyped_test {

constexpr int32_t kQuiet = LValueMsg::kFlagQuiet;
constexpr int32_t kEnd = LValueMsg::kPhaseEnd;
// Flags that must make no difference: a set carrying them still reports a range error, and a limit
// change carrying them still leaves the value alone.
constexpr int32_t kKeys = LValueMsg::kFlagKeyboard | LValueMsg::kFlagControl;

TEST(ValueInt, RangeIsClampedAndReportedUnlessQuiet) {
  LValueInt v(50, 0, 100, 1, 0, false, true);
  LValueModifyMsgToReceiver to(&v);
  // The value ends at the limit 100, while the message quotes the number asked for, 150.
  LValueModifyStatus st = to.SetInt(kKeys, 150);
  EXPECT_EQ(v.GetInt(1), 100);
  EXPECT_EQ(st.error.State(), 2);
  EXPECT_STREQ(st.error.Text().Text(), "Value ($$c1150$$c0) is not in range $$c1[0, 100]$$c0!");
  EXPECT_EQ(st.position, -1);

  // Quiet suppresses the report and not the clamp: -7 still becomes the minimum 0.
  st = to.SetInt(kQuiet, -7);
  EXPECT_EQ(v.GetInt(1), 0);
  EXPECT_FALSE(st.error.IsError());

  // A boolean parameter is an integer with the range [0, 1].
  LValueInt flag(0, 0, 1, 1, 0, true, true);
  st = LValueModifyMsgToReceiver(&flag).SetInt(0, 2);
  EXPECT_EQ(flag.GetInt(1), 1);
  EXPECT_STREQ(st.error.Text().Text(), "Value ($$c12$$c0) is not in range $$c1[0, 1]$$c0!");
}

// A plain C++ cast of 1e20 or NaN to int32_t is undefined, so the conversion has to saturate and
// map NaN to 0 itself. No error is expected, because the converted number already lies within the
// full integer range.
TEST(ValueInt, DoubleSetsAreTruncatedTowardZero) {
  LValueInt v(0, INT_MIN, INT_MAX, 1, 0, false, true);
  LValueModifyMsgToReceiver to(&v);
  struct Case {
    double d;
    int32_t expected;
  } cases[] = {{3.99, 3}, {-3.99, -3}, {1e20, INT_MAX}, {-1e20, INT_MIN}, {NAN, 0}};
  for (const Case &c : cases) {
    EXPECT_FALSE(to.SetDouble(0, c.d).error.IsError());
    EXPECT_EQ(v.GetInt(1), c.expected) << c.d;
  }
}

TEST(ValueInt, LimitChangesApplyOnlyToFinalOrQuietChanges) {
  struct Case {
    int32_t flags;
    // The maximum drops to 50 below a value of 80. The first three flag sets clamp it to 50, the
    // last two leave 80 standing.
    int32_t expected;
  } cases[] = {{kEnd, 50},
               {kQuiet, 50},
               {LValueMsg::kPhaseWhole, 50},
               {0, 80},
               {LValueMsg::kPhaseContinue | kKeys, 80}};
  for (const Case &c : cases) {
    // Each case needs a fresh value, since a clamp in one case would hide a missing clamp in the
    // next.
    LValueInt v(80, 0, 100, 1, 0, false, true);
    EXPECT_FALSE(LValueModifyMsgToReceiver(&v)
                     .SetInt(c.flags, 50, LValueModifyMsg::kAttrMaximum)
                     .error.IsError());
    EXPECT_EQ(v.GetInt(1), c.expected) << c.flags;
    // The new limit is stored in every case, whether or not the value follows it.
    EXPECT_EQ(v.GetInt(4), 50);
    EXPECT_EQ(v.GetInt(2), 80);  // the default is never clamped
  }
  // Without a clamp the value lies outside until it is set again.
  LValueInt v(80, 0, 100, 1, 0, false, true);
  LValueModifyMsgToReceiver to(&v);
  (void)to.SetInt(0, 50, LValueModifyMsg::kAttrMaximum);
  (void)to.SetInt(0, 10, LValueModifyMsg::kAttrMinimum);
  EXPECT_EQ(v.GetInt(1), 80);
  // The range quoted is [10, 50], so both limit changes took effect although the value stayed at
  // 80. This set of 90 is what finally brings it down to 50.
  EXPECT_STREQ(to.SetInt(0, 90).error.Text().Text(),
               "Value ($$c190$$c0) is not in range $$c1[10, 50]$$c0!");
  EXPECT_EQ(v.GetInt(1), 50);
}

// The constructor divides the steps by 65536, while later sets store them as they come: 0.5 given
// at construction reads 0.5 / 65536, but 0.25 set by message reads 0.25.
TEST(ValueInt, StepsAreStoredPer65536th) {
  LValueInt v(0, -10, 10, 1, 0, false, true);
  EXPECT_EQ(v.GetInt(5), 0);  // 1/65536 truncated
  EXPECT_DOUBLE_EQ(v.GetDouble(5), 1.0 / 65536);
  EXPECT_DOUBLE_EQ(v.GetDouble(6), 1.0 / 65536 / 100);  // fine step 0: a hundredth of the step
  LValueInt fine(0, -10, 10, 2, 0.5, false, true);
  EXPECT_DOUBLE_EQ(fine.GetDouble(6), 0.5 / 65536);
  // The steps of an integer value are doubles, which is why their type differs from that of the
  // value.
  EXPECT_EQ(fine.GetType(LValueModifyMsg::kAttrStep), LValue::kTypeDouble);
  EXPECT_EQ(fine.GetType(LValueModifyMsg::kAttrValue), LValue::kTypeInt);
  // Sets of the steps store the number unchanged.
  LValueModifyMsgToReceiver to(&fine);
  (void)to.SetDouble(0, 0.25, LValueModifyMsg::kAttrStep);
  EXPECT_DOUBLE_EQ(fine.GetDouble(5), 0.25);
  (void)to.SetInt(0, 3, LValueModifyMsg::kAttrFineStep);
  EXPECT_DOUBLE_EQ(fine.GetDouble(6), 3.0);
  EXPECT_EQ(fine.GetInt(6), 3);
  // Flags and default.
  (void)to.SetBool(0, true, LValueModifyMsg::kAttrHasDefault);
  (void)to.SetBool(0, false, LValueModifyMsg::kAttrEnabled);
  EXPECT_TRUE(fine.HasDefault());
  EXPECT_FALSE(fine.IsEnabled());
  (void)to.SetInt(0, 9, LValueModifyMsg::kAttrDefault);
  EXPECT_EQ(fine.GetInt(2), 9);
  // A new default of 9 does not touch the value, which is still 0.
  EXPECT_EQ(fine.GetInt(1), 0);
  // The nonzero seed makes it visible that a failed read also writes 0 to its target. Attribute 9
  // is refused.
  int32_t out = 5;
  EXPECT_FALSE(fine.GetInt(out, 9));
  EXPECT_EQ(out, 0);
  double d = 5;
  // A value attribute of type integer is not widened for a double read; it fails and clears the
  // target.
  EXPECT_FALSE(fine.GetDouble(d, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(d, 0.0);
}

TEST(ValueInt, ConstructionDefaultsAndClamp) {
  LValueInt v;
  EXPECT_EQ(v.GetInt(1), 0);
  EXPECT_EQ(v.GetInt(3), INT_MIN);
  EXPECT_EQ(v.GetInt(4), INT_MAX);
  EXPECT_DOUBLE_EQ(v.GetDouble(5), 0.1 / 65536);
  EXPECT_FALSE(v.HasDefault());
  EXPECT_TRUE(v.IsEnabled());
  // The value is clamped at construction; the default keeps what was given.
  LValueInt clamped(500, 0, 100, 1, 0, true, true);
  // 500 is cut to the maximum 100 for the value only, so value and default differ from the start.
  EXPECT_EQ(clamped.GetInt(1), 100);
  EXPECT_EQ(clamped.GetInt(2), 500);
}

TEST(ValueDouble, RangeTextAndAttributes) {
  LValueDouble v(50.0, 0.0, 100.0, 1, 0, false, true);
  LValueModifyMsgToReceiver to(&v);
  LValueModifyStatus st = to.SetDouble(0, 150.0);
  // Doubles appear in the message with a decimal even when whole: 150.0, not 150.
  EXPECT_STREQ(st.error.Text().Text(),
               "Value ($$c1150.0$$c0) is not in range $$c1[0.0, 100.0]$$c0!");
  EXPECT_DOUBLE_EQ(v.GetDouble(1), 100.0);
  st = to.SetInt(kQuiet, -3);  // integer sets of double attributes arrive as doubles
  EXPECT_FALSE(st.error.IsError());
  EXPECT_DOUBLE_EQ(v.GetDouble(1), 0.0);
  (void)to.SetDouble(0, 42.5);
  EXPECT_DOUBLE_EQ(v.GetDouble(1), 42.5);
  // Not a number compares with neither limit and stays.
  st = to.SetDouble(0, NAN);
  EXPECT_FALSE(st.error.IsError());
  EXPECT_TRUE(std::isnan(v.GetDouble(1)));

  (void)to.SetDouble(kEnd, 20.0, LValueModifyMsg::kAttrMaximum);
  // The value is still NaN at this point, so this shows only that the limit was stored. The quiet
  // set of 30 that follows is what lands on 20.
  EXPECT_DOUBLE_EQ(v.GetDouble(4), 20.0);
  (void)to.SetDouble(kQuiet, 30.0);
  EXPECT_DOUBLE_EQ(v.GetDouble(1), 20.0);
  (void)to.SetDouble(kEnd, 25.0, LValueModifyMsg::kAttrMinimum);
  // The minimum 25 now lies above the maximum 20, and the value takes the minimum.
  EXPECT_DOUBLE_EQ(v.GetDouble(1), 25.0);
  EXPECT_EQ(v.GetType(LValueModifyMsg::kAttrValue), LValue::kTypeDouble);
  EXPECT_EQ(v.GetType(LValueModifyMsg::kAttrFineStep), LValue::kTypeDouble);
  // The flags keep the integer type even in a double value.
  EXPECT_EQ(v.GetType(LValueModifyMsg::kAttrHasDefault), LValue::kTypeInt);
  int32_t out = 3;
  EXPECT_FALSE(v.GetInt(out, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(out, 0);
  (void)to.SetBool(0, true, LValueModifyMsg::kAttrHasDefault);
  EXPECT_TRUE(v.HasDefault());
}

TEST(ValueDoubleFmt1, FormatAndInitialisation) {
  LValueDoubleFmt1 v(0.1, -100.0, 100000.0, 0.1, 0.0, 1, 4, 0);
  EXPECT_STREQ(v.GetString(1).Text(), "0.1000");
  EXPECT_FALSE(v.HasDefault());  // set afterwards through attribute 7
  EXPECT_TRUE(v.IsEnabled());
  EXPECT_DOUBLE_EQ(v.GetDouble(5), 0.1 / 65536);
  EXPECT_DOUBLE_EQ(v.GetDouble(6), 0.1 / 65536 / 100);
  LValueModifyMsgToReceiver to(&v);
  (void)to.SetDouble(kQuiet, 12345.678);
  // Decimals give way as the integer part grows: with 1 integer digit and 4 decimals, 0.1 reads
  // 0.1000, while 12345.678 is rounded to 12346 with none.
  EXPECT_STREQ(v.GetString(1).Text(), "12346");
  XAWString w;
  EXPECT_TRUE(v.GetWideText(w, LValueModifyMsg::kAttrValue));
  EXPECT_TRUE(w.EqualsText(u"12346"));
  // Text reads of the flags format nothing but still answer true.
  XAString t("x");
  EXPECT_TRUE(v.GetText(t, LValueModifyMsg::kAttrHasDefault));
  // The seed x must be gone: the read empties its target.
  EXPECT_TRUE(t.IsEmpty());
  // The descriptors' formats.
  LValueDoubleFmt1 f(2.5, 0.0, 10.0, 0.1, 0.0, 3, 1, 0);
  EXPECT_STREQ(f.GetString(1).Text(), "2.5");
  // The last three constructor arguments come back here as integer digits, decimals and width.
  EXPECT_EQ(f.IntDigits(), 3);
  EXPECT_EQ(f.Decimals(), 1);
  EXPECT_EQ(f.Width(), 0);
  LValueDoubleFmt1 def;
  EXPECT_STREQ(def.GetString(1).Text(), "0.0000");
  // The default minimum is that of a 32-bit integer, not the lowest double.
  EXPECT_DOUBLE_EQ(def.GetDouble(3), -2147483648.0);
}

TEST(ValueString, LengthIsCutAndReported) {
  LValueString v;
  EXPECT_EQ(v.GetInt(4), 255);
  EXPECT_FALSE(v.HasDefault());
  EXPECT_TRUE(v.IsEnabled());
  LValueModifyMsgToReceiver to(&v);
  const std::string text(300, 'a');
  LValueModifyStatus st = to.SetText(kKeys, text.c_str());
  // 300 characters are cut to the default maximum of 255, and the rest is dropped.
  EXPECT_EQ(v.GetString(1).Length(), 255);
  EXPECT_STREQ(st.error.Text().Text(), "Maximum of 255 chars allowed!");
  EXPECT_EQ(st.position, -1);
  st = to.SetText(kQuiet, (text + "b").c_str());
  EXPECT_FALSE(st.error.IsError());
  EXPECT_EQ(v.GetString(1).Length(), 255);

  // Lowering the maximum on a final change cuts at once; an interactive one waits.
  (void)to.SetInt(LValueMsg::kPhaseContinue, 20, LValueModifyMsg::kAttrMaximum);
  EXPECT_EQ(v.GetString(1).Length(), 255);
  (void)to.SetInt(kEnd, 10, LValueModifyMsg::kAttrMaximum);
  EXPECT_STREQ(v.GetString(1).Text(), "aaaaaaaaaa");
  (void)to.SetInt(kEnd, 0, LValueModifyMsg::kAttrMaximum);
  EXPECT_TRUE(v.GetString(1).IsEmpty());
  (void)to.SetInt(kEnd, -5, LValueModifyMsg::kAttrMaximum);
  st = to.SetText(0, "x");
  EXPECT_TRUE(v.GetString(1).IsEmpty());
  // A negative maximum cuts to nothing, just as 0 does, but the message quotes it unchanged.
  EXPECT_STREQ(st.error.Text().Text(), "Maximum of -5 chars allowed!");
}

TEST(ValueString, InitialTextIsNotLimitedAndBlocksAreShared) {
  LValueString v("abcdef", 3, true, false);
  // The maximum is 3, yet all six initial characters stay until a later set or a call to Truncate.
  EXPECT_STREQ(v.GetString(1).Text(), "abcdef");
  EXPECT_STREQ(v.GetString(2).Text(), "abcdef");
  EXPECT_TRUE(v.HasDefault());
  EXPECT_FALSE(v.IsEnabled());
  EXPECT_TRUE(v.IsDefault(1));
  EXPECT_EQ(v.GetType(LValueModifyMsg::kAttrValue), LValue::kTypeWideText);
  EXPECT_EQ(v.GetType(LValueModifyMsg::kAttrDefault), LValue::kTypeWideText);
  EXPECT_EQ(v.GetType(LValueModifyMsg::kAttrMaximum), LValue::kTypeInt);
  // Whether an attribute is numeric depends on the attribute, not on the class: the text is not,
  // its maximum length is.
  EXPECT_FALSE(v.IsNumeric(1));
  EXPECT_TRUE(v.IsNumeric(4));
  // Value and default share one block, and so do copies.
  XAWString a, b;
  ASSERT_TRUE(v.GetWideText(a, LValueModifyMsg::kAttrValue));
  ASSERT_TRUE(v.GetWideText(b, LValueModifyMsg::kAttrDefault));
  // This compares addresses, not characters, so an equal text in a separate block would fail.
  EXPECT_EQ(a.Text(), b.Text());
  const LValueString copy(v);
  XAWString c;
  ASSERT_TRUE(copy.GetWideText(c, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(c.Text(), a.Text());
  // The default is stored unchecked; a reset cuts it as any set of the value.
  LValueModifyMsgToReceiver to(&v);
  (void)to.SetText(0, "zzzzz", LValueModifyMsg::kAttrDefault);
  EXPECT_STREQ(v.GetString(2).Text(), "zzzzz");
  // The value was still abcdef. The reset brings in zzzzz, cuts it to three characters and reports
  // the cut because the flags are 0.
  const LValueModifyStatus st = to.ResetToDefault(0);
  EXPECT_STREQ(v.GetString(1).Text(), "zzz");
  EXPECT_STREQ(st.error.Text().Text(), "Maximum of 3 chars allowed!");

  LValueString wide;
  wide.InitWide(u"\u0100x", 9, false, true);  // a character without a Windows-1252 byte
  EXPECT_STREQ(wide.GetString(1).Text(), "?x");
  // A null text counts as an empty one.
  LValueString null(nullptr, 4, false, true);
  EXPECT_TRUE(null.GetString(1).IsEmpty());
  double d = 9;
  EXPECT_TRUE(
      null.GetDouble(d, LValueModifyMsg::kAttrMaximum));  // the base widens the integer reads
  EXPECT_EQ(d, 4.0);
  EXPECT_FALSE(null.GetDouble(d, LValueModifyMsg::kAttrValue));
}

TEST(ValueString, CutWithoutMemoryLeavesTheValueEmpty) {
  LValueString v("abcdef", 3, false, true);
  {
    // Allocation fails only inside this block, so the reads below can allocate again.
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(v.Truncate());
  }
  // The value does not keep its overlong text when the cut fails; the default, which shared that
  // text, is unharmed.
  EXPECT_TRUE(v.GetString(1).IsEmpty());
  EXPECT_STREQ(v.GetString(2).Text(), "abcdef");
}

}  // namespace file_lvaluetyped_test
}  // namespace
