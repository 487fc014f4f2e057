#include "values/core/lvaluehandler.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/value_test_support.h"

using vztest::EventLog;
using vztest::IntHandler;
using vztest::Listener;

namespace {
namespace file_lvaluehandler_test {

// A keyboard change from a control, sent the way program code sends (quiet, end).
constexpr int32_t kFromKeyboard =
    LValueMsg::kFlagsProgram | LValueMsg::kFlagKeyboard | LValueMsg::kFlagControl;

// Registered by a static initialiser, as the parameter descriptors are: the registry root, the
// null handler and the scope must already work then, whatever the order of initialisation.
IntHandler g_staticHandler(7, 0, 10);
const bool g_staticRegistered = g_staticHandler.Register("HandlerStatic.value");

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override { live_ = AMemLiveBlockCount(); }
  void TearDown() override {
    EXPECT_EQ(AMemLiveBlockCount(), live_);
    EXPECT_EQ(GetValueModifyScopeState()->GetState(), LValueModifyScopeState::kIdle);
  }

 private:
  int64_t live_ = 0;
};

TEST_F(Handlers, RegisteredByAStaticInitialiser) {
  EXPECT_TRUE(g_staticRegistered);
  LValueHandlerToRef ref;
  ASSERT_TRUE(ref.Bind("handlerstatic.VALUE"));
  EXPECT_EQ(ref.Resolve(), &g_staticHandler);
  EXPECT_FALSE(ref.SetInt(LValueMsg::kFlagsProgram, 8).error.IsError());
  EXPECT_EQ(g_staticHandler.Committed(), 8);
  EXPECT_FALSE(ref.SetInt(LValueMsg::kFlagsProgram, 7).error.IsError());
}

TEST_F(Handlers, BiRefBoundBeforeTheHandlerExists) {
  EventLog log;
  Listener control("control", log);
  LValueHandlerBiRef ref;
  // Bound and attached at the node, but no handler answers yet.
  EXPECT_FALSE(ref.Bind(&control, "HandlerEarly.value"));
  EXPECT_TRUE(ref.IsConnected());
  EXPECT_EQ(ref.GetCachedHandler(), nullptr);
  EXPECT_EQ(ref.Resolve(), GetNullValueHandler());

  {
    IntHandler handler(1, 0, 10);
    ASSERT_TRUE(handler.Register("HandlerEarly.value"));
    // Not yet connected to the handler: its notifications arrive through the node.
    LValueModifyMsgToReceiver(&handler).SetInt(LValueMsg::kFlagsProgram, 2);
    EXPECT_EQ(log, (EventLog{"control:changing", "control:changed"}));
    EXPECT_EQ(control.lastSender, static_cast<const LMsgSourceID *>(&ref));
    EXPECT_EQ(ref.GetCachedHandler(), nullptr);

    // The first send connects it straight to the handler.
    EXPECT_FALSE(ref.SetInt(kFromKeyboard, 3).error.IsError());
    EXPECT_EQ(ref.GetCachedHandler(), &handler);
    EXPECT_EQ(handler.Committed(), 3);
    EXPECT_EQ(control.lastFlags, kFromKeyboard);
    EXPECT_EQ(log.size(), 4u);  // one changing and one changed, not one more through the node
  }
  // The handler went: the reference reports no handler and is not even at the node any more.
  EXPECT_FALSE(ref.IsConnected());
  EXPECT_EQ(ref.GetCachedHandler(), nullptr);

  IntHandler second(5, 0, 10);
  ASSERT_TRUE(second.Register("handlerearly.value"));
  EXPECT_FALSE(ref.SetInt(LValueMsg::kFlagsProgram, 6).error.IsError());
  EXPECT_EQ(second.Committed(), 6);
  EXPECT_EQ(ref.Resolve(), &second);
}

TEST_F(Handlers, FromRefAndToRefFindTheHandler) {
  EventLog log;
  Listener page("page", log);
  IntHandler handler(4, 0, 10);
  ASSERT_TRUE(LValueHandler::Register(&handler, "HandlerPair.value"));
  LValueHandlerFromRef from;
  ASSERT_TRUE(from.Bind(&page, "HandlerPair.value"));
  EXPECT_EQ(from.Resolve(), &handler);
  LValueHandlerToRef to;
  ASSERT_TRUE(to.Bind("HandlerPair.value"));
  EXPECT_FALSE(to.SetInt(LValueMsg::kFlagsProgram, 9).error.IsError());
  EXPECT_EQ(log, (EventLog{"page:changing", "page:changed"}));
  EXPECT_EQ(page.lastSource, &handler);
  EXPECT_EQ(page.lastSender, static_cast<const LMsgSourceID *>(&from));
  // Straight to the handler: after the registry node, which was attached first.
  EXPECT_EQ(handler.ReceiverCount(), 2);
  EXPECT_EQ(handler.ReceiverAt(1), from.ReceiverPart());
}

TEST_F(Handlers, NoHandlerAtTheNameChangesNothing) {
  LValueHandlerToRef to;
  EXPECT_FALSE(to.Bind("HandlerNone.value"));
  LValueModifyStatus s = to.SetInt(0, 5);
  EXPECT_EQ(s.error.State(), 0);
  EXPECT_EQ(s.position, -1);
  EXPECT_TRUE(to.IsConnected());  // still at the node, asking again at its next use

  // Straight at the null handler: nothing happens, no scope opens.
  LValueHandler *null = to.Resolve();
  ASSERT_EQ(null, GetNullValueHandler());
  s = LValueModifyMsgToReceiver(null).SetInt(0, 5);
  EXPECT_EQ(s.error.State(), 0);
  EXPECT_EQ(GetValueModifyScopeState()->GetState(), LValueModifyScopeState::kIdle);
  EXPECT_EQ(null->GetCurrentValue(), null->GetCommittedValue());
  EXPECT_EQ(null->GetCommittedValue()->GetInt(1), 0);
}

TEST_F(Handlers, TwoHandlersAtOnePathTheLastAnswerWins) {
  IntHandler first(1, 0, 10), second(2, 0, 10);
  ASSERT_TRUE(first.Register("HandlerTwo.value"));
  ASSERT_TRUE(second.Register("HandlerTwo.value"));
  LValueHandlerToRef to;
  ASSERT_TRUE(to.Bind("HandlerTwo.value"));
  EXPECT_EQ(to.Resolve(), &second);
}

TEST_F(Handlers, HandlerDestroyedByAListenerDuringItsChange) {
  EventLog log;
  Listener control("control", log);
  auto handler = std::make_unique<IntHandler>(1, 0, 10);
  ASSERT_TRUE(handler->Register("HandlerGone.value"));
  LValueHandlerBiRef ref;
  ASSERT_TRUE(ref.Bind(&control, "HandlerGone.value"));
  ASSERT_EQ(ref.Resolve(), handler.get());
  control.onChanging = [&](LValueNotifyMsg &) { handler.reset(); };
  LValueModifyStatus s = ref.SetInt(kFromKeyboard, 5);
  EXPECT_FALSE(s.error.IsError());
  EXPECT_EQ(log, (EventLog{"control:changing"}));
  EXPECT_EQ(ref.GetCachedHandler(), nullptr);
  EXPECT_EQ(ref.Resolve(), GetNullValueHandler());
}

TEST_F(Handlers, CurrentDiffersFromCommittedOnlyWhileTheScopeRuns) {
  EventLog log;
  Listener page("page", log);
  IntHandler handler(1, 0, 10);
  ASSERT_TRUE(handler.Register("HandlerCopy.value"));
  LValueHandlerFromRef from;
  ASSERT_TRUE(from.Bind(&page, "HandlerCopy.value"));
  int32_t duringCommitted = -1, duringCurrent = -1, afterCommitted = -1;
  bool sameDuring = true, sameAfter = false;
  page.onChanging = [&](LValueNotifyMsg &) {
    duringCommitted = handler.Committed();
    duringCurrent = handler.Current();
    sameDuring = handler.GetCurrentValue() == handler.GetCommittedValue();
  };
  page.onChanged = [&](LValueNotifyMsg &) {
    afterCommitted = handler.Committed();
    sameAfter = handler.GetCurrentValue() == handler.GetCommittedValue();
  };
  LValueModifyMsgToReceiver(&handler).SetInt(LValueMsg::kFlagsProgram, 6);
  EXPECT_EQ(duringCommitted, 1);
  EXPECT_EQ(duringCurrent, 6);
  EXPECT_FALSE(sameDuring);
  EXPECT_EQ(afterCommitted, 6);
  EXPECT_TRUE(sameAfter);
}

}  // namespace file_lvaluehandler_test
}  // namespace
