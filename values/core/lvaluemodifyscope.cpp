#include "values/core/lvaluemodifyscope.h"

#include <new>

#include "values/core/lvaluehandler.h"

namespace {

constexpr int32_t kListGrowBy = 16;

// Lets every receiver of the list go (the last first), without a message.
void EmptyList(LMsgDistributor &list) {
  while (int32_t n = list.ReceiverCount()) list.DetachReceiver(list.ReceiverAt(n - 1));
}

}  // namespace

LValueModifyScopeState::LValueModifyScopeState() noexcept {
  joinedContexts_.SetGrowBy(kListGrowBy);
  joinedNotifications_.SetGrowBy(kListGrowBy);
  pendingContexts_.SetGrowBy(kListGrowBy);
  pendingNotifications_.SetGrowBy(kListGrowBy);
}

LValueModifyScopeState::~LValueModifyScopeState() {
  Reset();
}

bool LValueModifyScopeState::Join(LValueHandler *handler, LValueMsg *m) {
  if (state_ != kIdle && state_ != kOpen) return false;
  if (handler) {
    if (joinedContexts_.Contains(handler) || pendingContexts_.Contains(handler)) {
      ++depth_;
      return true;
    }
    if (!pendingContexts_.AttachReceiver(handler, 0)) return false;
    if (!handler->BeginEdit()) {
      pendingContexts_.DetachReceiver(handler);
      return false;
    }
  }
  if (state_ == kIdle) scopeMsg_ = m;
  state_ = kOpen;
  ++depth_;
  return true;
}

bool LValueModifyScopeState::AddPendingNotify(LMsgReceiverInterface *r) {
  if (state_ != kOpen || joinedNotifications_.Contains(r) || pendingNotifications_.Contains(r))
    return false;
  return pendingNotifications_.AttachReceiver(r, 0);
}

bool LValueModifyScopeState::Leave(LValueMsg *m) {
  if (state_ != kOpen && state_ != kFailed) return false;
  if (depth_ <= 1) Assemble(m);
  if (state_ == kOpen) TakeError(m);
  if (--depth_ > 0) return true;
  End();
  return true;
}

void LValueModifyScopeState::Assemble(LValueMsg *m) {
  // Pending handlers always go before pending notifications: a receiver of a changing
  // notification may have changed further values, whose handlers joined this scope and wait
  // among the pending ones.
  while (state_ == kOpen && !m->done) {
    if (LMsgReceiverInterface *h = pendingContexts_.FirstReceiver()) {
      // The receiver is moved to the joined list before its message goes out, so that nothing
      // refers to it here afterwards: the message may destroy it.
      if (!joinedContexts_.AttachReceiver(h, 0)) {
        m->MergeError(CError::MakeOutOfMemory(), -1);  // it stays pending and is discarded
        break;
      }
      pendingContexts_.DetachReceiver(h);
      LValueContextMsgTo(nullptr, h).SendJoin(this, *m);
    } else if (LMsgReceiverInterface *n = pendingNotifications_.FirstReceiver()) {
      if (!joinedNotifications_.AttachReceiver(n, 0)) {
        m->MergeError(CError::MakeOutOfMemory(), -1);
        break;
      }
      pendingNotifications_.DetachReceiver(n);
      LValueNotifyMsgTo(nullptr, n).SendChanging(*m);
    } else {
      break;
    }
  }
}

void LValueModifyScopeState::TakeError(LValueMsg *m) {
  LValueMsg *s = scopeMsg_;
  const CError &e = m->error;
  if (s != m && CError::ShouldReplace(s->error, e)) {
    if (depth_ <= 1) {
      s->MergeError(e, m->position);
    } else {
      CError indirect;
      XAString text = ConcatTextString("Indirect ", e.GetText());
      if (e.IsError()) {
        indirect.SetError(text.Text(), 0);
      } else {
        indirect.SetInfo(text.Text(), 0);
      }
      s->MergeError(indirect, -1);
    }
  }
  if (s->done) state_ = kFailed;
}

void LValueModifyScopeState::End() {
  // Every handler and node moves into a local list, so that a new scope can open inside the final
  // notifications.
  LValueContextMsgDistributor handlers;
  LValueNotifyMsgDistributor nodes;
  bool failed = state_ == kFailed;
  if (!MoveAll(joinedContexts_, handlers) || !MoveAll(pendingContexts_, handlers) ||
      !MoveAll(joinedNotifications_, nodes) || !MoveAll(pendingNotifications_, nodes)) {
    // A handler that could not be moved is discarded by Reset; the group goes with it.
    scopeMsg_->MergeError(CError::MakeOutOfMemory(), -1);
    failed = true;
  }
  LValueMsg *s = scopeMsg_;
  Reset();
  if (failed) {
    handlers.SendDiscard();
    handlers.SendEndFailed(*s);
    nodes.SendChangeFailed(*s);
  } else {
    handlers.SendCommit();
    handlers.SendEndOk(*s);
    nodes.SendChanged(*s);
  }
}

bool LValueModifyScopeState::MoveAll(LMsgDistributor &from, LMsgDistributor &to) {
  bool ok = true;
  for (int32_t i = 0; i < from.ReceiverCount();) {
    LMsgReceiverInterface *r = from.ReceiverAt(i);
    if (to.AttachReceiver(r, 0)) {
      from.DetachReceiver(r);
    } else {
      ok = false;
      ++i;
    }
  }
  return ok;
}

void LValueModifyScopeState::Reset() {
  if (joinedContexts_.ReceiverCount() > 0) {
    joinedContexts_.SendDiscard();
    EmptyList(joinedContexts_);
  }
  if (pendingContexts_.ReceiverCount() > 0) {
    pendingContexts_.SendDiscard();
    EmptyList(pendingContexts_);
  }
  EmptyList(joinedNotifications_);
  EmptyList(pendingNotifications_);
  state_ = kIdle;
  depth_ = 0;
  scopeMsg_ = nullptr;
}

LValueModifyScopeState *GetValueModifyScopeState() noexcept {
  // Built in place on first use and never destroyed: descriptors built by static initialisers join
  // it, and handlers destroyed after every other static destructor still find it.
  alignas(LValueModifyScopeState) static unsigned char storage[sizeof(LValueModifyScopeState)];
  static LValueModifyScopeState *const scope =
      ::new (static_cast<void *>(storage)) LValueModifyScopeState();
  return scope;
}

// ---- Guard and program scope --------------------------------------------------------------------

LValueModifyScopeGuard::LValueModifyScopeGuard(LValueHandler *handler, LValueMsg *m)
    : handler_(handler), msg_(m), state_(GetScopeStateOf(handler)) {}

bool LValueModifyScopeGuard::Join() {
  if (joined_ || !state_->Join(handler_, msg_)) return false;
  joined_ = true;
  return true;
}

void LValueModifyScopeGuard::Leave() {
  if (!joined_) return;
  joined_ = false;
  (void)state_->Leave(msg_);  // a failure is recorded in the message
}

LValueModifyScope::LValueModifyScope(int32_t flags)
    : msg_(LValueModifyMsg::kSetInt, LValueModifyMsg::kAttrValue, flags), guard_(nullptr, &msg_) {
  // Refused only when the open scope has failed already; this object then takes no part.
  (void)guard_.Join();
}

LValueModifyScope::~LValueModifyScope() {
  guard_.Leave();
}
