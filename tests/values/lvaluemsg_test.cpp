/*
 * Checks value messages on their own, with no real handler or modify scope behind them. An encoder
 * turns a typed call into a message and delivers it to a recording receiver, which copies the
 * fields and may write an answer into the message. The encoder then hands the outcome back as a
 * status, through reference arguments or by merging it into the message the send was based on.
 * Decoders are driven separately with hand-built messages to see which class and kind reaches
 * which virtual method. Handler and scope pointers here are casts of unrelated objects, so nothing
 * may dereference them.
 */
#include "values/core/lvaluemsg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {
namespace file_lvaluemsg_test {

// Builds an error of state 1, a text that does not count as a failure. CError::MakeError gives
// state 2, and the merge rules tested below depend on that difference.
CError Info(const char *text) {
  CError e;
  e.SetInfo(text, 0);
  return e;
}

// Receives value messages straight, records them and may answer inside Receive.
class Catcher : public LMsgReceiverInterface {
 public:
  // Copies the fields before act runs, so the record shows what the encoder sent and not what act
  // wrote over it. For a message of another class only count and last change; the other fields
  // keep the values of the last modify message.
  bool Receive(LMsg &m) override {
    ++count;
    last = &m;
    if (auto *modify = dynamic_cast<LValueModifyMsg *>(&m)) {
      kind = modify->kind;
      attribute = modify->attribute;
      flags = modify->flags;
      intValue = modify->intValue;
      doubleValue = modify->doubleValue;
      text = modify->text.Text();
    }
    if (act) act(m);
    return true;
  }
  int count = 0;
  LMsg *last = nullptr;
  int32_t kind = -1, attribute = -1, flags = -1, intValue = -1;
  double doubleValue = -1;
  std::string text;
  // Runs inside Receive, while the sender still waits, so whatever it writes into the message is
  // what the encoder reads back.
  std::function<void(LMsg &)> act;
};

struct NotifyLog : LValueNotifyMsgDecoder {
  void OnChanging(LValueNotifyMsg &) override { calls.push_back("changing"); }
  void OnChangeFailed(LValueNotifyMsg &) override { calls.push_back("failed"); }
  void OnChanged(LValueNotifyMsg &) override { calls.push_back("changed"); }
  std::vector<std::string> calls;
};

// Each method logs the number of the kind that must reach it, so sending the kinds in order gives
// 0 to 8 only if no two methods are mixed up.
struct ModifyLog : LValueModifyMsgDecoder {
  void OnQuery(LValueModifyMsg &) override { calls.push_back(0); }
  void OnSetBool(LValueModifyMsg &) override { calls.push_back(1); }
  void OnSetInt(LValueModifyMsg &) override { calls.push_back(2); }
  void OnSetDouble(LValueModifyMsg &) override { calls.push_back(3); }
  void OnSetText(LValueModifyMsg &) override { calls.push_back(4); }
  void OnSetPosition(LValueModifyMsg &) override { calls.push_back(5); }
  void OnStep(LValueModifyMsg &) override { calls.push_back(6); }
  void OnCycle(LValueModifyMsg &) override { calls.push_back(7); }
  void OnReset(LValueModifyMsg &) override { calls.push_back(8); }
  std::vector<int> calls;
};

// Logs kind numbers in the same way; kinds 3 and 4 are the failed and the successful end, in that
// order.
struct ContextLog : LValueContextMsgDecoder {
  void OnJoin(LValueContextMsg &) override { calls.push_back(0); }
  void OnCommit(LValueContextMsg &) override { calls.push_back(1); }
  void OnDiscard(LValueContextMsg &) override { calls.push_back(2); }
  void OnEndFailed(LValueContextMsg &) override { calls.push_back(3); }
  void OnEndOk(LValueContextMsg &) override { calls.push_back(4); }
  std::vector<int> calls;
};

TEST(LValueMsg, FirstFailureWinsAndEndsTheDelivery) {
  LValueMsg m;
  EXPECT_EQ(m.flags, 0);
  EXPECT_EQ(m.position, -1);
  EXPECT_EQ(m.error.State(), 0);

  // An information text is stored with its position but leaves done unset, so delivery would go
  // on.
  m.MergeError(Info("note"), 4);
  EXPECT_EQ(m.error.State(), 1);
  EXPECT_EQ(m.position, 4);
  EXPECT_FALSE(m.done);

  m.MergeError(Info("other note"), 5);  // an information text only yields to a failure
  EXPECT_STREQ(m.error.Text().Text(), "note");

  // The failure replaces text and position together: "note" at 4 becomes "first" at 2.
  m.MergeError(CError::MakeError("first", 7), 2);
  EXPECT_EQ(m.error.State(), 2);
  EXPECT_EQ(m.error.Code(), 7);
  EXPECT_EQ(m.position, 2);
  EXPECT_TRUE(m.done);

  // Done: nothing more is taken, not even by a message that is no longer done.
  m.MergeError(CError::MakeError("second", 0), 9);
  EXPECT_STREQ(m.error.Text().Text(), "first");
  // Clearing done shows that the stored failure alone keeps a later one out: neither "third" nor
  // its position -1 is taken.
  m.done = false;
  m.SetErrorText("third", -1);
  EXPECT_STREQ(m.error.Text().Text(), "first");
  EXPECT_EQ(m.position, 2);
  EXPECT_TRUE(m.done);  // a failure not taken still ends the delivery

  // A done message takes no information either.
  LValueMsg fresh;
  fresh.done = true;
  fresh.MergeError(Info("late"), 1);
  EXPECT_EQ(fresh.error.State(), 0);

  // A copy carries flags, position and error, not done and sender.
  LValueMsg copy;
  copy.CopyFrom(m);
  EXPECT_FALSE(copy.done);
  EXPECT_EQ(copy.position, 2);
  EXPECT_STREQ(copy.error.Text().Text(), "first");
}

TEST(LValueModifyMsgEncoder, TypedSendersFillThePayload) {
  Catcher c;
  LValueModifyMsgToReceiver to(&c);

  // Both number fields are filled whatever the type sent: true arrives as 1 and 1.0, and the -12
  // below as -12 and -12.0.
  to.SetBool(LValueMsg::kFlagsProgram, true, LValueModifyMsg::kAttrHasDefault);
  EXPECT_EQ(c.kind, LValueModifyMsg::kSetBool);
  EXPECT_EQ(c.attribute, LValueModifyMsg::kAttrHasDefault);
  EXPECT_EQ(c.flags, LValueMsg::kFlagsProgram);
  EXPECT_EQ(c.intValue, 1);
  EXPECT_EQ(c.doubleValue, 1.0);

  to.SetInt(8, -12);
  EXPECT_EQ(c.kind, LValueModifyMsg::kSetInt);
  EXPECT_EQ(c.attribute, LValueModifyMsg::kAttrValue);
  EXPECT_EQ(c.intValue, -12);
  EXPECT_EQ(c.doubleValue, -12.0);

  // The integer beside a double is cut towards zero, limited to the int32_t range, and 0 for NaN.
  // A plain cast would be undefined for the last three cases.
  struct Case {
    double d;
    int32_t i;
  } cases[] = {{2.9, 2},
               {-2.9, -2},
               {1e12, INT32_MAX},
               {-1e12, INT32_MIN},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case &k : cases) {
    to.SetDouble(0, k.d);
    EXPECT_EQ(c.kind, LValueModifyMsg::kSetDouble);
    EXPECT_EQ(c.intValue, k.i) << k.d;
  }

  to.SetText(0x1030C, "12,5", LValueModifyMsg::kAttrDefault);
  EXPECT_EQ(c.kind, LValueModifyMsg::kSetText);
  EXPECT_EQ(c.text, "12,5");
  // A null text must arrive as an empty string whose Text() is not null, because Catcher assigns
  // that pointer to a std::string.
  to.SetText(0, static_cast<const char *>(nullptr));
  EXPECT_EQ(c.text, "");

  to.Cycle(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl);
  EXPECT_EQ(c.kind, LValueModifyMsg::kCycle);
  to.ResetToDefault(0x10708, LValueModifyMsg::kAttrValue);
  EXPECT_EQ(c.kind, LValueModifyMsg::kReset);
  EXPECT_EQ(c.flags, 0x10708);
}

TEST(LValueModifyMsgEncoder, ResultsComeBackFromTheMessage) {
  Catcher c;
  LValueModifyMsgToReceiver to(&c);
  // The cast needs no check because this test sends nothing but modify messages.
  c.act = [](LMsg &m) {
    auto &modify = static_cast<LValueModifyMsg &>(m);
    if (modify.kind == LValueModifyMsg::kStep) {
      EXPECT_EQ(modify.stepCarry, 3);
      EXPECT_EQ(modify.stepAmount, 98304);
      modify.stepAmount = 32768;
      modify.stepCarry = 4;
    } else if (modify.kind == LValueModifyMsg::kSetInt) {
      modify.SetErrorText("Aborted by user", -1);
    }
  };
  // Step takes both numbers by reference: the receiver sees 3 and 98304, and its 4 and 32768 are
  // written back to these variables.
  int32_t carry = 3, amount = 98304;
  LValueModifyStatus s = to.Step(0x10209, carry, amount);
  EXPECT_EQ(carry, 4);
  EXPECT_EQ(amount, 32768);
  EXPECT_FALSE(s.error.IsError());
  EXPECT_EQ(s.position, -1);

  s = to.SetInt(LValueMsg::kFlagsProgram, 5);
  EXPECT_TRUE(s.error.IsError());
  EXPECT_STREQ(s.error.GetText().Text(), "Aborted by user");
  EXPECT_EQ(s.position, -1);

  // Nobody answers a query: null.
  EXPECT_EQ(to.QueryHandler(), nullptr);
  EXPECT_EQ(c.kind, LValueModifyMsg::kQuery);
  EXPECT_EQ(c.attribute, 0);
  EXPECT_EQ(c.flags, 0);
  // With no receiver the encoder still returns normally: null for a query and a status without
  // error for a change.
  LValueModifyMsgToReceiver nowhere(nullptr);
  EXPECT_EQ(nowhere.QueryHandler(), nullptr);
  EXPECT_FALSE(nowhere.SetInt(0, 1).error.IsError());
}

TEST(LValueModifyMsg, TextsConvertOnceThroughWindows1252) {
  LValueModifyMsg m(LValueModifyMsg::kSetText, LValueModifyMsg::kAttrValue, 0);
  // In Windows-1252 U+00B1 is byte B1 and U+20AC is byte 80. U+4E2D has no byte there and becomes
  // '?', as does the character outside the 16-bit range.
  m.wideText = XAWString(u"x\u00b1\u20ac\u4e2d\U0001F600y");
  const XAString &text = m.GetText();
  EXPECT_STREQ(text.Text(), "x\xb1\x80??y");  // one '?' for the pair
  EXPECT_EQ(&m.GetText(), &text);
  EXPECT_EQ(m.GetText().Text(), text.Text());  // stored, not converted again

  LValueModifyMsg n(LValueModifyMsg::kSetText, LValueModifyMsg::kAttrValue, 0);
  // The opposite direction: 96 becomes U+2013, and 81, which Windows-1252 leaves unassigned,
  // becomes U+0081 so that converting back restores the same bytes.
  n.text = "\x96\xb2\x81";
  EXPECT_TRUE(n.GetWideText().EqualsText(u"\u2013\u00b2\u0081"));
  EXPECT_STREQ(ValueTextToAnsi(n.GetWideText()).Text(), "\x96\xb2\x81");

  LValueModifyMsg empty(LValueModifyMsg::kSetText, LValueModifyMsg::kAttrValue, 0);
  EXPECT_TRUE(empty.GetText().IsEmpty());
  EXPECT_TRUE(empty.GetWideText().IsEmpty());
}

TEST(LValueMsgDecoders, AcceptExactlyTheirClassAndKnownKinds) {
  NotifyLog notify;
  LValueModifyMsg modify(LValueModifyMsg::kSetInt, LValueModifyMsg::kAttrValue, 0);
  EXPECT_FALSE(notify.Decode(modify));
  LValueNotifyMsg changed(LValueNotifyMsg::kChanged, nullptr);
  EXPECT_TRUE(notify.Receive(changed));
  LValueNotifyMsg odd(3, nullptr);
  EXPECT_FALSE(notify.Decode(odd));
  // The class must match exactly. A dynamic_cast to LValueNotifyMsg would let this subclass
  // through, but the decoder has to refuse it.
  struct DerivedNotify : LValueNotifyMsg {
    DerivedNotify() : LValueNotifyMsg(0, nullptr) {}
  } derived;
  EXPECT_FALSE(notify.Decode(derived));
  EXPECT_EQ(notify.calls, (std::vector<std::string>{"changed"}));

  ModifyLog modifyLog;
  // The loop runs one past the last known kind: 9 must be refused without calling a method, which
  // the list of calls confirms afterwards.
  for (int32_t kind = 0; kind <= 9; ++kind) {
    LValueModifyMsg m(kind, LValueModifyMsg::kAttrValue, 0);
    EXPECT_EQ(modifyLog.Decode(m), kind <= 8) << kind;
  }
  EXPECT_EQ(modifyLog.calls, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(modifyLog.Decode(changed));

  ContextLog contextLog;
  // Starts at -1 so that the lower bound is tested as well as the upper one.
  for (int32_t kind = -1; kind <= 5; ++kind) {
    LValueContextMsg m(kind, nullptr);
    EXPECT_EQ(contextLog.Decode(m), kind >= 0 && kind <= 4) << kind;
  }
  EXPECT_EQ(contextLog.calls, (std::vector<int>{0, 1, 2, 3, 4}));

  struct RegisterLog : LRegisterValueDependantsMsgDecoder {
    void OnRegisterDependants(LRegisterValueDependantsMsg &m) override { seen = m.scopeState; }
    LValueModifyScopeState *seen = nullptr;
  } registerLog;
  auto *scope = reinterpret_cast<LValueModifyScopeState *>(&contextLog);  // only compared
  LRegisterValueDependantsMsg reg(scope);
  EXPECT_TRUE(registerLog.Receive(reg));
  EXPECT_EQ(registerLog.seen, scope);
  EXPECT_FALSE(registerLog.Decode(changed));
}

TEST(LValueNotifyMsgEncoder, ChangingMergesTheVetoBackOthersDoNot) {
  Catcher c;
  LValueNotifyMsgTo to(nullptr, &c);
  LValueMsg origin;
  origin.flags = LValueMsg::kFlagsProgram;
  int32_t seenKind = -1, seenFlags = -1;
  // Refuses whatever kind arrives, so the kind of send alone decides whether the refusal gets back
  // to origin.
  c.act = [&](LMsg &m) {
    auto &n = static_cast<LValueNotifyMsg &>(m);
    seenKind = n.kind;
    seenFlags = n.flags;
    n.SetErrorText("Aborted by user", -1);
  };
  auto *handler = reinterpret_cast<LValueHandler *>(&c);  // only carried
  to.SendChanged(handler, origin);
  EXPECT_EQ(seenKind, LValueNotifyMsg::kChanged);
  EXPECT_EQ(seenFlags, LValueMsg::kFlagsProgram);
  EXPECT_FALSE(origin.error.IsError());
  to.SendChangeFailed(handler, origin);
  EXPECT_EQ(seenKind, LValueNotifyMsg::kChangeFailed);
  EXPECT_FALSE(origin.error.IsError());
  // Sent last on purpose: once origin holds the veto, the checks that the other two sends leave it
  // without an error could no longer pass.
  to.SendChanging(handler, origin);
  EXPECT_EQ(seenKind, LValueNotifyMsg::kChanging);
  EXPECT_STREQ(origin.error.GetText().Text(), "Aborted by user");
  EXPECT_TRUE(origin.done);
}

TEST(LValueContextMsgEncoder, JoinCarriesTheScopeAndMergesBack) {
  Catcher c;
  LValueContextMsgTo to(nullptr, &c);
  auto *scope = reinterpret_cast<LValueModifyScopeState *>(&c);  // only carried
  LValueMsg origin;
  origin.flags = 0x10009;
  // Only an information text, so the receiver's failure can still replace it. A failure stored
  // here would win over the answer to the join.
  origin.MergeError(Info("hint"), 3);
  std::vector<std::string> seen;
  c.act = [&](LMsg &m) {
    auto &k = static_cast<LValueContextMsg &>(m);
    // Each entry reads kind, "s" if a scope came along, flags, then text. It is taken before the
    // join is refused, so the join's entry still shows "hint"; 65545 is 0x10009 in decimal.
    seen.push_back(std::to_string(k.kind) + (k.scopeState ? "s" : "") + "/" +
                   std::to_string(k.flags) + "/" + k.error.GetText().Text());
    if (k.kind == LValueContextMsg::kJoin) k.SetErrorText("no", 6);
  };
  // Commit and discard take no origin, hence flags 0 and an empty text in their entries.
  to.SendCommit();
  to.SendDiscard();
  to.SendEndOk(origin);
  to.SendEndFailed(origin);
  to.SendJoin(scope, origin);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/0/", "2/0/", "4/65545/hint", "3/65545/hint",
                                            "0s/65545/hint"}));
  // The refusal of the join has replaced "hint" in origin, and position 3 has become 6.
  EXPECT_STREQ(origin.error.GetText().Text(), "no");
  EXPECT_EQ(origin.position, 6);
}

TEST(LValueMsgTo, SenderStampsAndDistributorsBroadcast) {
  Catcher a, b;
  LValueNotifyMsgDistributor notify;
  ASSERT_TRUE(notify.AttachReceiver(&a, 0));
  ASSERT_TRUE(notify.AttachReceiver(&b, 0));
  std::vector<const LMsgSourceID *> senders;
  // The sender is noted during delivery, when the message is certain to exist.
  a.act = [&](LMsg &m) { senders.push_back(m.sender); };
  LValueMsg origin;
  notify.SendChanged(reinterpret_cast<LValueHandler *>(&a), origin);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(b.count, 1);

  // Through a sender: stamped with the sender's identity.
  LValueModifyMsgTo through(&notify, nullptr);
  // There is no direct receiver here, so the change goes out through notify and reaches both
  // catchers attached to it.
  through.SetInt(0, 3);
  EXPECT_EQ(a.count, 2);
  // The conversion to the base pointer matters: senders holds LMsgSourceID addresses, which need
  // not equal the address of the whole distributor. A direct send and one through the sender carry
  // the same identity.
  const LMsgSourceID *id = &notify;
  EXPECT_EQ(senders, (std::vector<const LMsgSourceID *>{id, id}));

  LValueContextMsgDistributor context;
  ASSERT_TRUE(context.AttachReceiver(&b, 0));
  context.SendCommit();
  // One notification, one change through the sender and this commit make three; a is not attached
  // to context and stays at two.
  EXPECT_EQ(b.count, 3);
}

}  // namespace file_lvaluemsg_test
}  // namespace
