// Value handlers and handler references.
//
// Every named value is owned by a value handler. The handler is registered in the name registry
// under a dotted path, answers the question which handler owns a name, receives the modify messages
// that controls and program code send, applies each to its value inside the global modification
// scope, and tells whoever listens that its value is changing, has changed or failed to change.
// LValueHandler does all of this; LValueHandlerT (values/core/lvaluehandlert.h) adds the value
// itself and its working copy; LValueHandlerDummy is the null handler that stands in where a name
// has no handler.
//
// The handler references find the handler of their name by asking through the registry node and
// from then on talk to the handler directly: modify messages go straight to it, and notifications
// come from its distributor straight to the reference.
#pragma once

#include <cstdint>

#include "values/core/lmsg.h"
#include "values/core/lmsgregistry.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvalue.h"
#include "values/core/lvaluemsg.h"

class LValueModifyScopeState;

class LValueHandler : public LMsgReceiverMS,
                      public LValueModifyMsgDecoder,
                      public LValueContextMsgDecoder,
                      public LMsgDistributor,
                      public LValueNotifyMsgEncoder,
                      public LRegisterValueDependantsMsgEncoder {
 public:
  // Committed and current value both point at the given value.
  explicit LValueHandler(LValue *value) noexcept;
  // The distributor part first (every receiver is told: nodes drop the handler as their source,
  // references lose their connection), then the receiver part (every source lets the handler go).
  ~LValueHandler() override;

  // Registers the handler at the path below the node (null: the root): the node relays to it
  // whatever arrives there, and its notifications reach the node. A handler may be registered at
  // several paths; only its destruction undoes a registration.
  [[nodiscard]] static bool Register(LValueHandler *handler, const char *path,
                                     LMsgRegistryNode *node = nullptr);
  [[nodiscard]] bool Register(const char *path, LMsgRegistryNode *node = nullptr) {
    return Register(this, path, node);
  }

  // Modify messages, then context messages; false for anything else (such as the handler's own
  // notifications coming back through a node).
  bool Receive(LMsg &m) override;
  // The encoders' Send is the distributor's: the handler is the sender of its notifications.
  void Send(LMsg &m) override { LMsgDistributor::Send(m); }

  // A working copy exists, or is made now.
  [[nodiscard]] virtual bool BeginEdit();
  // The global modification scope.
  virtual LValueModifyScopeState *GetScopeState();
  // Makes a private copy of the committed value and points the current value at it; false when
  // that is impossible (the current value stays the committed one).
  [[nodiscard]] virtual bool MakeWorkingCopy() = 0;
  // Copies the working copy's state into the committed value, then drops the working copy; false
  // when there is none.
  virtual bool CommitWorkingCopy() = 0;
  // Frees the working copy and points the current value at the committed value again.
  virtual bool DropWorkingCopy() = 0;

  // The committed state, which readers outside a running scope see.
  LValue *GetCommittedValue() const noexcept { return committed_; }
  // Where changes go and where readers of pending changes read: the working copy while the handler
  // takes part in a running scope, else the committed value.
  LValue *GetCurrentValue() const noexcept { return current_; }

  // kQuery: writes this handler into the message (the message goes on: the last answer wins).
  void OnQuery(LValueModifyMsg &m) override;
  // kSetBool to kReset all go to OnModify; the handler does not interpret kinds, its value does.
  bool DispatchKind(LValueModifyMsg &m) override;
  // The context messages keep the decoder's own dispatch.
  using LValueContextMsgDecoder::DispatchKind;
  // Joins (or opens) the global scope, applies the message to the current value, leaves the
  // scope; at the outermost level the scope ends here, with its notifications. Always true; when
  // the scope refuses (it has failed already) the change is ignored without an error.
  virtual bool OnModify(LValueModifyMsg &m);
  // The changing notification (a veto comes back into the join message), then the request that the
  // registry nodes above join the scope's notifications.
  void OnJoin(LValueContextMsg &m) override;
  void OnCommit(LValueContextMsg &m) override;
  void OnDiscard(LValueContextMsg &m) override;
  void OnEndFailed(LValueContextMsg &m) override;
  void OnEndOk(LValueContextMsg &m) override;

 protected:
  // For the working-copy operations of derived handlers.
  void SetCurrentValue(LValue *value) noexcept { current_ = value; }

 private:
  // Set on the stack by an operation that must not touch the handler once a receiver destroyed it.
  struct LifeWatch {
    bool gone;
    LifeWatch *outer;
  };

  LValue *committed_;
  LValue *current_;
  LifeWatch *watches_ = nullptr;
};

// The null handler. Its value reads as LValueDummy (every read fails, enabled); it ignores every
// message and is never registered.
class LValueHandlerDummy : public LValueHandler {
 public:
  LValueHandlerDummy() noexcept;
  ~LValueHandlerDummy() override;
  bool Receive(LMsg &m) override;
  [[nodiscard]] bool MakeWorkingCopy() override;
  bool CommitWorkingCopy() override;
  bool DropWorkingCopy() override;

 private:
  LValueDummy value_;
};

// The handler's GetScopeState, or the global scope for null.
LValueModifyScopeState *GetScopeStateOf(LValueHandler *handler);

// ---- Handler references -------------------------------------------------------------------------

// The part the three handler references share. Connect is the reference's own Connect (one
// operation): it connects to the node of the name and then straight to the handler.
class LValueHandlerRef {
 public:
  LValueHandlerRef() noexcept = default;
  LValueHandlerRef(const LValueHandlerRef &) = delete;
  LValueHandlerRef &operator=(const LValueHandlerRef &) = delete;
  virtual ~LValueHandlerRef() = default;

  [[nodiscard]] virtual bool Connect() = 0;
  // The handler (connecting first when none is cached), or the null value handler when the name
  // has none: a value can always be read through a reference.
  LValueHandler *Resolve();
  LValueHandler *GetCachedHandler() const noexcept { return cached_; }

 protected:
  LValueHandler *cached_ = nullptr;
};

// Sends to the handler of a name.
class LValueHandlerToRef : public LMsgRegistryToRef,
                           public LValueHandlerRef,
                           public LValueModifyMsgEncoder {
 public:
  LValueHandlerToRef() noexcept = default;
  ~LValueHandlerToRef() override;

  [[nodiscard]] bool Connect() override;
  void OnDisconnected() override;
  // Straight to the handler (connecting first when none is cached), stamped with this reference;
  // dropped without a handler (the status stays ok).
  void Send(LMsg &m) override;
};

// Receives the notifications of the handler of a name and forwards them to its target.
class LValueHandlerFromRef : public LMsgRegistryFromRef, public LValueHandlerRef {
 public:
  LValueHandlerFromRef() noexcept = default;
  ~LValueHandlerFromRef() override;

  [[nodiscard]] bool Connect() override;
  void OnDisconnected() override;
};

// Both: what every value-bound control holds.
class LValueHandlerBiRef : public LMsgRegistryBiRef,
                           public LValueHandlerRef,
                           public LValueModifyMsgEncoder {
 public:
  LValueHandlerBiRef() noexcept = default;
  ~LValueHandlerBiRef() override;

  [[nodiscard]] bool Connect() override;
  void OnDisconnected() override;
  void Send(LMsg &m) override;
};
