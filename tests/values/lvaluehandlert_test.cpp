#include "values/core/lvaluehandlert.h"

#include <gtest/gtest.h>

#include <vector>

#include "values/core/lvaluemodifyscope.h"
#include "values/core/lvaluemsg.h"

namespace {
namespace file_lvaluehandlert_test {

constexpr int32_t kProgram = LValueMsg::kFlagsProgram;

// Listens to a handler's notifications and records what the handler's two values read at each.
class TypedListener : public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  struct Seen {
    int32_t kind;
    int32_t committed;
    int32_t current;
  };

  explicit TypedListener(LValueHandler &h) : h_(h) { EXPECT_TRUE(h.AttachReceiver(this, 0)); }
  ~TypedListener() override { (void)h_.DetachReceiver(this); }

  bool Receive(LMsg &m) override { return LValueNotifyMsgDecoder::Decode(m); }
  void OnChanging(LValueNotifyMsg &m) override {
    Record(m);
    if (veto) m.SetErrorText("Aborted by user", -1);
  }
  void OnChangeFailed(LValueNotifyMsg &m) override { Record(m); }
  void OnChanged(LValueNotifyMsg &m) override { Record(m); }

  bool veto = false;
  std::vector<Seen> seen;

 private:
  void Record(const LValueNotifyMsg &m) {
    seen.push_back({m.kind, h_.GetCommittedValue()->GetInt(1), h_.GetCurrentValue()->GetInt(1)});
  }
  LValueHandler &h_;
};

// The way parameter descriptors are made: global handlers built from a temporary value and
// registered while static objects are initialised.
LValueHandlerT<LValueDoubleFmt1> gDescriptor(LValueDoubleFmt1(1.5, 0.0, 10.0, 0.1, 0.0, 1, 4, 0));
const bool gRegistered = gDescriptor.Register("HandlerTTest.group.value");

TEST(ValueHandlerT, GlobalDescriptorIsReachedByName) {
  ASSERT_TRUE(gRegistered);
  LValueHandlerToRef ref;
  ASSERT_TRUE(ref.Bind("handlertTEST.Group.VALUE"));
  EXPECT_EQ(ref.Resolve(), &gDescriptor);
  EXPECT_FALSE(ref.SetText(kProgram, "2,25").error.IsError());
  EXPECT_STREQ(gDescriptor.GetValue().GetString(1).Text(), "2.2500");
  (void)ref.SetBool(kProgram, true, LValueModifyMsg::kAttrHasDefault);
  EXPECT_TRUE(gDescriptor.GetValue().HasDefault());
  EXPECT_FALSE(gDescriptor.GetValue().IsDefault(1));
  EXPECT_FALSE(ref.ResetToDefault(kProgram).error.IsError());
  EXPECT_TRUE(gDescriptor.GetValue().IsDefault(1));
  EXPECT_EQ(gDescriptor.GetCurrentValue(), gDescriptor.GetCommittedValue());
}

TEST(ValueHandlerT, EmbedsAFieldCopyOfTheValue) {
  LValueHandlerT<LValueInt> h(LValueInt(5, 0, 10, 1, 0, true, true));
  EXPECT_EQ(h.GetCommittedValue(), &h.GetValue());
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());
  EXPECT_EQ(h.GetWorkingCopy(), nullptr);
  EXPECT_EQ(h.GetValue().GetInt(1), 5);
  EXPECT_DOUBLE_EQ(h.GetValue().GetDouble(5), 1.0 / 65536);  // not divided a second time
  EXPECT_TRUE(h.GetValue().HasDefault());

  LValueHandlerT<LValueDoubleFmt1> d(LValueDoubleFmt1(2.5, 0.0, 10.0, 0.1, 0.0, 4, 2, 0));
  EXPECT_STREQ(d.GetValue().GetString(1).Text(), "2.50");
  EXPECT_DOUBLE_EQ(d.GetValue().GetDouble(6), 0.1 / 65536 / 100);

  LValueHandlerT<LValueString> s;
  EXPECT_EQ(s.GetValue().GetInt(4), 255);
  EXPECT_TRUE(s.GetValue().GetString(1).IsEmpty());
  EXPECT_FALSE(s.GetValue().HasDefault());
  EXPECT_TRUE(s.GetValue().IsEnabled());
}

TEST(ValueHandlerT, WorkingCopyMakeCommitDrop) {
  LValueHandlerT<LValueInt> h(LValueInt(5, 0, 10, 1, 0, true, true));
  // Dropping without a copy is harmless.
  EXPECT_TRUE(h.DropWorkingCopy());
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());
  EXPECT_FALSE(h.CommitWorkingCopy());

  ASSERT_TRUE(h.MakeWorkingCopy());
  EXPECT_NE(h.GetCurrentValue(), h.GetCommittedValue());
  EXPECT_EQ(h.GetCurrentValue(), h.GetWorkingCopy());
  EXPECT_EQ(h.GetCurrentValue()->GetInt(1), 5);
  EXPECT_DOUBLE_EQ(h.GetCurrentValue()->GetDouble(5), 1.0 / 65536);
  // Changes go to the copy only.
  (void)LValueModifyMsgToReceiver(h.GetCurrentValue()).SetInt(kProgram, 7);
  (void)LValueModifyMsgToReceiver(h.GetCurrentValue())
      .SetInt(kProgram, 3, LValueModifyMsg::kAttrMinimum);
  EXPECT_EQ(h.GetCurrentValue()->GetInt(1), 7);
  EXPECT_EQ(h.GetValue().GetInt(1), 5);
  EXPECT_EQ(h.GetValue().GetInt(3), 0);

  EXPECT_TRUE(h.CommitWorkingCopy());
  EXPECT_EQ(h.GetValue().GetInt(1), 7);
  EXPECT_EQ(h.GetValue().GetInt(3), 3);
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());
  EXPECT_EQ(h.GetWorkingCopy(), nullptr);
  // A second commit has nothing to commit.
  EXPECT_FALSE(h.CommitWorkingCopy());
  EXPECT_EQ(h.GetValue().GetInt(1), 7);

  // A discarded copy leaves the committed value as it was.
  ASSERT_TRUE(h.MakeWorkingCopy());
  (void)LValueModifyMsgToReceiver(h.GetCurrentValue()).SetInt(kProgram, 9);
  EXPECT_TRUE(h.DropWorkingCopy());
  EXPECT_EQ(h.GetValue().GetInt(1), 7);
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());
}

TEST(ValueHandlerT, DiscardKeepsTheCommittedTextBlock) {
  LValueHandlerT<LValueString> h(LValueString("abc", 255, true, true));
  XAWString before;
  ASSERT_TRUE(h.GetValue().GetWideText(before, LValueModifyMsg::kAttrValue));
  const char16_t *block = before.Text();
  ASSERT_TRUE(h.MakeWorkingCopy());
  (void)LValueModifyMsgToReceiver(h.GetCurrentValue()).SetText(kProgram, "xyz");
  EXPECT_STREQ(h.GetCurrentValue()->GetString(1).Text(), "xyz");
  EXPECT_TRUE(h.DropWorkingCopy());
  XAWString after;
  ASSERT_TRUE(h.GetValue().GetWideText(after, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(after.Text(), block);
  EXPECT_TRUE(after.EqualsText(u"abc"));
  // A commit shares the copy's block instead of duplicating it.
  ASSERT_TRUE(h.MakeWorkingCopy());
  (void)LValueModifyMsgToReceiver(h.GetCurrentValue()).SetText(kProgram, "new");
  XAWString pending;
  ASSERT_TRUE(h.GetCurrentValue()->GetWideText(pending, 1));
  EXPECT_TRUE(h.CommitWorkingCopy());
  ASSERT_TRUE(h.GetValue().GetWideText(after, LValueModifyMsg::kAttrValue));
  EXPECT_EQ(after.Text(), pending.Text());
}

TEST(ValueHandlerT, NoMemoryForTheCopyKeepsTheCommittedValueCurrent) {
  LValueHandlerT<LValueInt> h(LValueInt(5, 0, 10, 1, 0, true, true));
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(h.MakeWorkingCopy());
  }
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());
  EXPECT_EQ(h.GetWorkingCopy(), nullptr);
  // A second copy while one exists replaces it only once the new one is made.
  ASSERT_TRUE(h.MakeWorkingCopy());
  (void)LValueModifyMsgToReceiver(h.GetCurrentValue()).SetInt(kProgram, 8);
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_FALSE(h.MakeWorkingCopy());
  }
  EXPECT_EQ(h.GetCurrentValue()->GetInt(1), 8);  // still the live copy, not a freed block
  EXPECT_TRUE(h.DropWorkingCopy());
}

TEST(ValueHandlerT, CommittedAndWorkingValuesDuringAnOpenScope) {
  LValueHandlerT<LValueInt> h(LValueInt(5, 0, 10, 1, 0, true, true));
  TypedListener listener(h);
  {
    LValueModifyScope scope(kProgram);
    const LValueModifyStatus st = LValueModifyMsgToReceiver(&h).SetInt(kProgram, 7);
    EXPECT_FALSE(st.error.IsError());
    // Inside the scope readers of committed values still see the old value, readers of pending
    // changes the new one.
    EXPECT_EQ(h.GetValue().GetInt(1), 5);
    ASSERT_NE(h.GetWorkingCopy(), nullptr);
    EXPECT_EQ(h.GetCurrentValue()->GetInt(1), 7);
    // A second change in the same scope goes to the same copy.
    (void)LValueModifyMsgToReceiver(&h).SetInt(kProgram, 20);  // quietly clamped
    EXPECT_EQ(h.GetCurrentValue()->GetInt(1), 10);
    EXPECT_EQ(h.GetValue().GetInt(1), 5);
    EXPECT_TRUE(listener.seen.empty());  // nothing is announced before the scope ends
  }
  EXPECT_EQ(h.GetValue().GetInt(1), 10);
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());
  EXPECT_EQ(h.GetWorkingCopy(), nullptr);
  // The changing notification sees the pending value in the copy, the changed one the commit.
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0].kind, LValueNotifyMsg::kChanging);
  EXPECT_EQ(listener.seen[0].committed, 5);
  EXPECT_EQ(listener.seen[0].current, 10);
  EXPECT_EQ(listener.seen[1].kind, LValueNotifyMsg::kChanged);
  EXPECT_EQ(listener.seen[1].committed, 10);
  EXPECT_EQ(listener.seen[1].current, 10);
}

TEST(ValueHandlerT, RefusedChangesAreDiscarded) {
  LValueHandlerT<LValueInt> h(LValueInt(5, 0, 10, 1, 0, true, true));
  // A change the value refuses (out of range, not quiet) is refused as a whole.
  LValueModifyStatus st = LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagControl, 50);
  EXPECT_STREQ(st.error.Text().Text(), "Value ($$c150$$c0) is not in range $$c1[0, 10]$$c0!");
  EXPECT_EQ(h.GetValue().GetInt(1), 5);
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());

  // A listener's veto discards the working copy.
  TypedListener listener(h);
  listener.veto = true;
  st = LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagControl, 6);
  EXPECT_STREQ(st.error.Text().Text(), "Aborted by user");
  EXPECT_EQ(h.GetValue().GetInt(1), 5);
  EXPECT_EQ(h.GetCurrentValue(), h.GetCommittedValue());
  ASSERT_EQ(listener.seen.size(), 2u);
  EXPECT_EQ(listener.seen[0].current, 6);
  EXPECT_EQ(listener.seen[1].kind, LValueNotifyMsg::kChangeFailed);
  EXPECT_EQ(listener.seen[1].current, 5);

  // Without a veto the same change is committed.
  listener.veto = false;
  st = LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagControl, 6);
  EXPECT_FALSE(st.error.IsError());
  EXPECT_EQ(h.GetValue().GetInt(1), 6);
}

}  // namespace file_lvaluehandlert_test
}  // namespace
