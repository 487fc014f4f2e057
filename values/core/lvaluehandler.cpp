#include "values/core/lvaluehandler.h"

#include <new>

#include "values/core/lvaluemodifyscope.h"

// ---- Handler ------------------------------------------------------------------------------------

LValueHandler::LValueHandler(LValue *value) noexcept : committed_(value), current_(value) {}

LValueHandler::~LValueHandler() {
  for (LifeWatch *w = watches_; w; w = w->outer) w->gone = true;
}

bool LValueHandler::Register(LValueHandler *handler, const char *path, LMsgRegistryNode *node) {
  if (!handler) return false;
  if (!node) node = GetRegistryRoot();
  return node->AttachHandlerAt(handler, handler, path, 0);
}

bool LValueHandler::Receive(LMsg &m) {
  if (LValueModifyMsgDecoder::Decode(m)) return true;
  return LValueContextMsgDecoder::Decode(m);
}

bool LValueHandler::BeginEdit() {
  if (current_ == committed_) return MakeWorkingCopy();
  return true;
}

LValueModifyScopeState *LValueHandler::GetScopeState() {
  return GetValueModifyScopeState();
}

void LValueHandler::OnQuery(LValueModifyMsg &m) {
  m.answeringHandler = this;
}

bool LValueHandler::DispatchKind(LValueModifyMsg &m) {
  if (m.kind < LValueModifyMsg::kSetBool || m.kind > LValueModifyMsg::kReset) return false;
  return OnModify(m);
}

bool LValueHandler::OnModify(LValueModifyMsg &m) {
  LValueModifyScopeGuard guard(this, &m);
  if (guard.Join()) current_->Receive(m);
  // Leaving may end the scope with its notifications, whose receivers may destroy this handler:
  // nothing after the guard touches it.
  return true;
}

void LValueHandler::OnJoin(LValueContextMsg &m) {
  LifeWatch watch{false, watches_};
  watches_ = &watch;
  SendChanging(this, m);
  if (watch.gone) return;  // a receiver of the notification destroyed this handler
  watches_ = watch.outer;
  if (m.scopeState) SendRegister(m.scopeState);
}

void LValueHandler::OnCommit(LValueContextMsg &) {
  CommitWorkingCopy();
}

void LValueHandler::OnDiscard(LValueContextMsg &) {
  DropWorkingCopy();
}

void LValueHandler::OnEndFailed(LValueContextMsg &m) {
  SendChangeFailed(this, m);
}

void LValueHandler::OnEndOk(LValueContextMsg &m) {
  SendChanged(this, m);
}

LValueModifyScopeState *GetScopeStateOf(LValueHandler *handler) {
  return handler ? handler->GetScopeState() : GetValueModifyScopeState();
}

// ---- Null handler -------------------------------------------------------------------------------

// The handler part keeps only the address of the value, which is built right after it.
LValueHandlerDummy::LValueHandlerDummy() noexcept : LValueHandler(&value_) {}
LValueHandlerDummy::~LValueHandlerDummy() = default;
bool LValueHandlerDummy::Receive(LMsg &) {
  return false;
}
bool LValueHandlerDummy::MakeWorkingCopy() {
  return false;
}
bool LValueHandlerDummy::CommitWorkingCopy() {
  return false;
}
bool LValueHandlerDummy::DropWorkingCopy() {
  return false;
}

LValueHandler *GetNullValueHandler() noexcept {
  // Built in place on first use and never destroyed: references resolve to it and the scope sends
  // from it from static initialisers and destructors of any translation unit.
  alignas(LValueHandlerDummy) static unsigned char storage[sizeof(LValueHandlerDummy)];
  static LValueHandlerDummy *const handler =
      ::new (static_cast<void *>(storage)) LValueHandlerDummy();
  return handler;
}

// ---- Handler references -------------------------------------------------------------------------

LValueHandler *LValueHandlerRef::Resolve() {
  if (!cached_) (void)Connect();  // cached_ tells whether it succeeded
  return cached_ ? cached_ : GetNullValueHandler();
}

namespace {

// Asks everything attached at the node who handles the name; the last answer wins.
template <class Ref>
LValueHandler *AskThroughNode(Ref &ref) {
  LValueModifyMsg query(LValueModifyMsg::kQuery, 0, 0);
  ref.Ref::Send(query);
  return query.answeringHandler;
}

}  // namespace

LValueHandlerToRef::~LValueHandlerToRef() {
  LMsgRegistryToRef::Disconnect();
}

void LValueHandlerToRef::OnDisconnected() {
  cached_ = nullptr;
  LMsgRegistryToRef::OnDisconnected();
}

bool LValueHandlerToRef::Connect() {
  if (cached_) return true;
  if (!LMsgRegistryToRef::Connect()) return false;
  // Stays connected to the node when nobody answers, and asks again at its next use.
  LValueHandler *handler = AskThroughNode<LMsgRegistryToRef>(*this);
  if (!handler) return false;
  // The single-receiver source lets go of the node (which clears the connection) and takes the
  // handler, which records the source among its own.
  if (sending_.AttachReceiver(handler, 0)) {
    connected_ = true;
    cached_ = handler;
    return true;
  }
  Disconnect();
  return false;
}

void LValueHandlerToRef::Send(LMsg &m) {
  CheckMessageThread();
  LMsgSenderStamp stamp(m, static_cast<LMsgSourceID *>(this));
  if (!cached_) (void)Connect();  // cached_ tells whether it succeeded
  if (cached_) cached_->Receive(m);
}

LValueHandlerFromRef::~LValueHandlerFromRef() {
  (void)SetTarget(nullptr);  // letting the target go always succeeds
  LMsgRegistryFromRef::Disconnect();
}

void LValueHandlerFromRef::OnDisconnected() {
  cached_ = nullptr;
  LMsgRegistryFromRef::OnDisconnected();
}

bool LValueHandlerFromRef::Connect() {
  if (cached_) return true;
  if (!LMsgRegistryFromRef::Connect()) return false;
  // A receiving reference cannot ask by itself: a sending one bound to the same name asks (its
  // binding connects it, which asks). Whatever fails here, the receiver part stays at the node,
  // so the notifications the node relays keep arriving.
  LValueHandler *handler;
  {
    LValueHandlerToRef asker;
    if (!asker.Bind(name_.Text(), node_)) return false;
    handler = asker.GetCachedHandler();
  }
  if (!handler) return false;
  // The single-source receiver part leaves the node and takes the handler's distributor.
  if (static_cast<LMsgDistributor *>(handler)->AttachReceiver(ReceiverPart(), 0)) {
    connected_ = true;
    cached_ = handler;
    return true;
  }
  Disconnect();
  return false;
}

LValueHandlerBiRef::~LValueHandlerBiRef() {
  (void)SetTarget(nullptr);  // letting the target go always succeeds
  LMsgRegistryBiRef::Disconnect();
}

void LValueHandlerBiRef::OnDisconnected() {
  cached_ = nullptr;
  LMsgRegistryBiRef::OnDisconnected();
}

bool LValueHandlerBiRef::Connect() {
  if (cached_) return true;
  if (!LMsgRegistryBiRef::Connect()) return false;
  // The query also reaches this reference's own receiver part at the node and goes on to its
  // target, which ignores it.
  LValueHandler *handler = AskThroughNode<LMsgRegistryBiRef>(*this);
  if (!handler) return false;
  if (static_cast<LMsgDistributor *>(handler)->AttachReceiver(ReceiverPart(), 0) &&
      sending_.AttachReceiver(handler, 0)) {
    connected_ = true;
    cached_ = handler;
    return true;
  }
  Disconnect();
  return false;
}

void LValueHandlerBiRef::Send(LMsg &m) {
  CheckMessageThread();
  LMsgSenderStamp stamp(m, static_cast<LMsgSourceID *>(this));
  if (!cached_) (void)Connect();  // cached_ tells whether it succeeded
  if (cached_) cached_->Receive(m);
}
