#include "values/core/lvaluemodifyscope.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/value_test_support.h"

using vztest::EventLog;
using vztest::IntHandler;
using vztest::Listener;

namespace {
namespace file_lvaluemodifyscope_test {

// A keyboard change from a control, sent the way program code sends (quiet, end).
constexpr int32_t kScopeFromKeyboard =
    LValueMsg::kFlagsProgram | LValueMsg::kFlagKeyboard | LValueMsg::kFlagControl;

// Three values below one parent node, a listener on each handler and one at the parent node.
class Scope : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.Register("Group.a"));
    ASSERT_TRUE(b.Register("Group.b"));
    ASSERT_TRUE(c.Register("group.C"));
    ASSERT_TRUE(refA.Bind(&la, "Group.a"));
    ASSERT_TRUE(refB.Bind(&lb, "Group.b"));
    ASSERT_TRUE(refC.Bind(&lc, "Group.c"));
    ASSERT_TRUE(refGroup.Bind(&lg, "Group"));
    // Connected straight to their handlers, as a page's references are once used.
    ASSERT_EQ(refA.Resolve(), &a);
    ASSERT_EQ(refB.Resolve(), &b);
    ASSERT_EQ(refC.Resolve(), &c);
  }
  void TearDown() override {
    EXPECT_EQ(state->GetState(), LValueModifyScopeState::kIdle);
    EXPECT_EQ(state->GetDepth(), 0);
  }

  LValueModifyScopeState *state = GetValueModifyScopeState();
  EventLog log;
  IntHandler a{1, 0, 100}, b{2, 0, 100}, c{3, 0, 100};
  Listener la{"a", log}, lb{"b", log}, lc{"c", log}, lg{"group", log};
  LValueHandlerFromRef refA, refB, refC;
  LMsgRegistryFromRef refGroup;
};

TEST_F(Scope, SingleChangeNotifiesThenCommitsThenNotifies) {
  int32_t committedAtGroupChanging = -1, committedAtChanged = -1;
  lg.onChanging = [&](LValueNotifyMsg &m) {
    committedAtGroupChanging = a.Committed();
    EXPECT_EQ(m.sourceHandler, GetNullValueHandler());
  };
  la.onChanged = [&](LValueNotifyMsg &m) {
    committedAtChanged = a.Committed();
    EXPECT_EQ(m.sourceHandler, &a);
  };
  LValueHandlerToRef control;
  ASSERT_TRUE(control.Bind("Group.a"));
  LValueModifyStatus s = control.SetInt(kScopeFromKeyboard, 50);
  EXPECT_FALSE(s.error.IsError());
  EXPECT_EQ(log, (EventLog{"a:changing", "group:changing", "a:changed", "group:changed"}));
  EXPECT_EQ(committedAtGroupChanging, 1);  // every changing notification before the commit
  EXPECT_EQ(committedAtChanged, 50);
  EXPECT_EQ(lg.lastFlags, kScopeFromKeyboard);
  EXPECT_EQ(a.Committed(), 50);
}

TEST_F(Scope, GroupOfThreeIsHeardOnceAtTheParent) {
  {
    LValueModifyScope scope(LValueMsg::kFlagsProgram);
    EXPECT_FALSE(
        LValueModifyMsgToReceiver(&a).SetInt(LValueMsg::kFlagsProgram, 11).error.IsError());
    EXPECT_FALSE(
        LValueModifyMsgToReceiver(&b).SetInt(LValueMsg::kFlagsProgram, 12).error.IsError());
    EXPECT_FALSE(
        LValueModifyMsgToReceiver(&c).SetInt(LValueMsg::kFlagsProgram, 13).error.IsError());
    EXPECT_TRUE(log.empty());  // nothing is heard before the group ends
    EXPECT_EQ(a.Committed(), 1);
    EXPECT_EQ(a.Current(), 11);
  }
  EXPECT_EQ(log, (EventLog{"a:changing", "b:changing", "c:changing", "group:changing", "a:changed",
                           "b:changed", "c:changed", "group:changed"}));
  EXPECT_EQ(lg.lastFlags, LValueMsg::kFlagsProgram);
  EXPECT_EQ(a.Committed() + b.Committed() + c.Committed(), 36);
}

TEST_F(Scope, VetoAbortsTheChange) {
  // The converter list's way: a listener refuses in the changing notification.
  Listener veto("veto", log);
  LValueHandlerFromRef vetoRef;
  ASSERT_TRUE(vetoRef.Bind(&veto, "Group.a"));
  ASSERT_EQ(vetoRef.Resolve(), &a);
  veto.onChanging = [](LValueNotifyMsg &m) { m.SetErrorText("Aborted by user", -1); };
  Listener ctl("control", log);
  LValueHandlerBiRef control;
  ASSERT_TRUE(control.Bind(&ctl, "Group.a"));
  LValueModifyStatus s = control.SetInt(kScopeFromKeyboard, 60);
  EXPECT_EQ(s.error.State(), 2);
  EXPECT_EQ(s.error.Code(), 0);
  EXPECT_STREQ(s.error.GetText().Text(), "Aborted by user");
  EXPECT_EQ(s.position, -1);
  EXPECT_EQ(a.Committed(), 1);
  EXPECT_EQ(a.Current(), 1);
  // The veto ends the delivery of the changing notification: the control, attached to the handler
  // after the veto's listener, is not asked. Everyone hears that the change failed, with the text.
  EXPECT_EQ(log, (EventLog{"a:changing", "veto:changing", "a:failed", "veto:failed",
                           "control:failed", "group:failed"}));
  EXPECT_EQ(ctl.lastText, "Aborted by user");
  EXPECT_EQ(lg.lastText, "Aborted by user");
}

TEST_F(Scope, VetoAtTheParentDiscardsTheGroup) {
  lg.onChanging = [](LValueNotifyMsg &m) { m.SetErrorText("Aborted by user", -1); };
  {
    LValueModifyScope scope(LValueMsg::kFlagsProgram);
    LValueModifyMsgToReceiver(&a).SetInt(LValueMsg::kFlagsProgram, 21);
    LValueModifyMsgToReceiver(&b).SetInt(LValueMsg::kFlagsProgram, 22);
  }
  EXPECT_EQ(log, (EventLog{"a:changing", "b:changing", "group:changing", "a:failed", "b:failed",
                           "group:failed"}));
  EXPECT_EQ(a.Committed(), 1);
  EXPECT_EQ(b.Committed(), 2);
}

TEST_F(Scope, NestedRefusalReachesTheScopeAsIndirect) {
  const char *range = "Value ($$c1150$$c0) is not in range $$c1[0, 100]$$c0!";
  {
    LValueModifyScope scope(LValueMsg::kFlagsProgram);
    EXPECT_FALSE(
        LValueModifyMsgToReceiver(&a).SetInt(LValueMsg::kFlagsProgram, 30).error.IsError());
    LValueModifyStatus s = LValueModifyMsgToReceiver(&b).SetInt(0x400, 150);
    EXPECT_STREQ(s.error.GetText().Text(), range);  // the sender's own status: the plain text
    EXPECT_EQ(scope.GetMsg().error.State(), 2);
    EXPECT_EQ(scope.GetMsg().position, -1);
    EXPECT_EQ(std::string(scope.GetMsg().error.GetText().Text()), std::string("Indirect ") + range);
    EXPECT_EQ(state->GetState(), LValueModifyScopeState::kFailed);
    // A later change in the failed scope is ignored, with an ok status.
    LValueModifyStatus later = LValueModifyMsgToReceiver(&c).SetInt(LValueMsg::kFlagsProgram, 31);
    EXPECT_EQ(later.error.State(), 0);
    EXPECT_EQ(c.Current(), 3);
  }
  EXPECT_EQ(a.Committed(), 1);
  EXPECT_EQ(b.Committed(), 2);
  EXPECT_EQ(c.Committed(), 3);
  EXPECT_EQ(log, (EventLog{"a:failed", "b:failed"}));
  EXPECT_EQ(la.lastText, std::string("Indirect ") + range);
}

TEST_F(Scope, SingleRefusedChangeKeepsTheValue) {
  LValueModifyStatus s = LValueModifyMsgToReceiver(&a).SetInt(0x400, 150);
  EXPECT_STREQ(s.error.GetText().Text(), "Value ($$c1150$$c0) is not in range $$c1[0, 100]$$c0!");
  EXPECT_EQ(a.Committed(), 1);
  EXPECT_EQ(log, (EventLog{"a:failed"}));
}

TEST_F(Scope, DependentChangeJoinsTheRunningScope) {
  la.onChanging = [&](LValueNotifyMsg &) {
    EXPECT_FALSE(
        LValueModifyMsgToReceiver(&b).SetInt(LValueMsg::kFlagsProgram, 40).error.IsError());
    EXPECT_EQ(b.Current(), 40);
    EXPECT_EQ(b.Committed(), 2);
  };
  LValueModifyMsgToReceiver(&a).SetInt(kScopeFromKeyboard, 39);
  EXPECT_EQ(log, (EventLog{"a:changing", "b:changing", "group:changing", "a:changed", "b:changed",
                           "group:changed"}));
  EXPECT_EQ(a.Committed(), 39);
  EXPECT_EQ(b.Committed(), 40);

  // Refused later in the same scope, the dependent change is discarded with the others.
  log.clear();
  lg.onChanging = [](LValueNotifyMsg &m) { m.SetErrorText("no", -1); };
  la.onChanging = [&](LValueNotifyMsg &) {
    LValueModifyMsgToReceiver(&b).SetInt(LValueMsg::kFlagsProgram, 41);
  };
  LValueModifyMsgToReceiver(&a).SetInt(kScopeFromKeyboard, 38);
  EXPECT_EQ(a.Committed(), 39);
  EXPECT_EQ(b.Committed(), 40);
  EXPECT_EQ(log, (EventLog{"a:changing", "b:changing", "group:changing", "a:failed", "b:failed",
                           "group:failed"}));
}

TEST_F(Scope, DependantsRefusalReachesTheInitiatorAsIndirect) {
  // A listener of a's changing notification pushes a dependent change that b's value refuses.
  const char *range = "Value ($$c1150$$c0) is not in range $$c1[0, 100]$$c0!";
  LValueModifyStatus dependent;
  la.onChanging = [&](LValueNotifyMsg &) {
    dependent = LValueModifyMsgToReceiver(&b).SetInt(0x400, 150);
  };
  LValueHandlerToRef control;
  ASSERT_TRUE(control.Bind("Group.a"));
  const LValueModifyStatus s = control.SetInt(kScopeFromKeyboard, 50);
  EXPECT_STREQ(dependent.error.GetText().Text(), range);  // the dependant's own sender: plain
  EXPECT_EQ(s.error.State(), 2);
  EXPECT_EQ(s.error.Code(), 0);
  EXPECT_EQ(std::string(s.error.GetText().Text()), std::string("Indirect ") + range);
  EXPECT_EQ(s.position, -1);
  EXPECT_EQ(a.Committed(), 1);
  EXPECT_EQ(b.Committed(), 2);
  // The scope failed before anything else joined: b is only discarded, and the parent node, which
  // was never told of a change, hears nothing.
  EXPECT_EQ(log, (EventLog{"a:changing", "a:failed", "b:failed"}));
}

TEST_F(Scope, ChangeInTheFinalNotificationOpensANewScope) {
  bool once = false;
  la.onChanged = [&](LValueNotifyMsg &) {
    if (once) return;
    once = true;
    EXPECT_EQ(state->GetState(), LValueModifyScopeState::kIdle);
    LValueModifyMsgToReceiver(&b).SetInt(LValueMsg::kFlagsProgram, 8);
    EXPECT_EQ(b.Committed(), 8);  // complete before the notification returns
  };
  LValueModifyMsgToReceiver(&a).SetInt(LValueMsg::kFlagsProgram, 7);
  EXPECT_EQ(log, (EventLog{"a:changing", "group:changing", "a:changed", "b:changing",
                           "group:changing", "b:changed", "group:changed", "group:changed"}));
}

TEST_F(Scope, RefusedWorkingCopyLeavesTheHandlerOut) {
  a.refuseCopy = true;
  LValueModifyStatus s = LValueModifyMsgToReceiver(&a).SetInt(LValueMsg::kFlagsProgram, 9);
  EXPECT_EQ(s.error.State(), 0);
  EXPECT_EQ(a.Committed(), 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(Scope, GuardLeavesOnce) {
  LValueMsg outer, inner;
  LValueModifyScopeGuard first(nullptr, &outer);
  EXPECT_TRUE(first.Join());
  EXPECT_FALSE(first.Join());
  {
    LValueModifyScopeGuard second(nullptr, &inner);
    EXPECT_TRUE(second.Join());
    EXPECT_EQ(state->GetDepth(), 2);
    second.Leave();
    second.Leave();
    EXPECT_EQ(state->GetDepth(), 1);
  }
  EXPECT_EQ(state->GetScopeMsg(), &outer);
  first.Leave();
  EXPECT_EQ(state->GetState(), LValueModifyScopeState::kIdle);
  EXPECT_FALSE(state->Leave(&outer));
  EXPECT_FALSE(state->AddPendingNotify(&la));  // no scope open
}

}  // namespace file_lvaluemodifyscope_test
}  // namespace
