// The modification scope: values never change one by one in the open.
//
// Every change joins the one global scope. It is made in the handler's working copy; when the
// outermost level ends, the scope tells every handler that took part, and every registry node
// above them, that a change is coming (the changing notifications, in which receivers may veto or
// make further, dependent changes, which join the same scope), repeats this until nothing new has
// joined, and then either commits all working copies and sends the changed notifications, or drops
// them all and sends the change-failed notifications. A change from a control outside any grouping
// is a scope of its own; program code that changes many values at once opens a scope around them
// with LValueModifyScope, so every listener hears about the group once.
//
// The order every scope ends in: changing notifications, commit, changed notifications; or
// changing notifications, discard, change-failed notifications.
#pragma once

#include <cstdint>

#include "values/core/lmsg.h"
#include "values/core/lvaluemsg.h"

class LValueHandler;

class LValueModifyScopeState {
 public:
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kOpen = 1;
  static constexpr int32_t kFailed = 2;  // an error reached the scope message; it will discard

  LValueModifyScopeState() noexcept;
  // Handlers still taking part drop their working copies.
  ~LValueModifyScopeState();
  LValueModifyScopeState(const LValueModifyScopeState &) = delete;
  LValueModifyScopeState &operator=(const LValueModifyScopeState &) = delete;

  // Opens the scope (m becomes the scope message) or nests in the open one. A handler that does
  // not take part yet is added to the pending handlers and gets its working copy (BeginEdit).
  // False when the scope has failed, or the handler cannot take part.
  [[nodiscard]] bool Join(LValueHandler *handler, LValueMsg *m);
  // Leaves one level with the message of its join. The outermost level assembles (join messages
  // and changing notifications until nothing is pending), then ends the scope with commit or
  // discard and the final notifications. An error in m reaches the scope message: as it is at the
  // outermost level, as "Indirect " and its text from a nested level. False when no scope is open
  // or failed.
  [[nodiscard]] bool Leave(LValueMsg *m);
  // A registry node above a changed value asks to hear the scope's notifications: true when it
  // was added (the scope is open and it was in neither notification list).
  [[nodiscard]] bool AddPendingNotify(LMsgReceiverInterface *r);
  // Pending and joined handlers are told to discard, every list is emptied, the scope is idle.
  void Reset();

  int32_t GetState() const noexcept { return state_; }
  int32_t GetDepth() const noexcept { return depth_; }
  LValueMsg *GetScopeMsg() const noexcept { return scopeMsg_; }

 private:
  // The stages of Leave.
  // Sends the join messages of the pending handlers and the changing notifications of the pending
  // nodes, handlers first, moving each to its joined list, until none is pending, the scope has
  // failed or m is done; a receiver that cannot be moved (out of memory) fails m and stays pending.
  void Assemble(LValueMsg *m);
  // Merges the error of m into the scope message (as "Indirect " and its text from a nested
  // level); the scope has failed once the scope message is done.
  void TakeError(LValueMsg *m);
  // Ends the scope: every handler and node leaves the lists, the scope is idle, then the handlers
  // commit or discard and the nodes hear changed or change-failed.
  void End();
  // Moves the receivers of one list to the end of another; false when one could not be moved
  // (out of memory; it stays where it was).
  [[nodiscard]] static bool MoveAll(LMsgDistributor &from, LMsgDistributor &to);

  int32_t state_ = kIdle;
  int32_t depth_ = 0;
  LValueMsg *scopeMsg_ = nullptr;
  LValueContextMsgDistributor joinedContexts_;
  LValueNotifyMsgDistributor joinedNotifications_;
  LValueContextMsgDistributor pendingContexts_;
  LValueNotifyMsgDistributor pendingNotifications_;
};

// The global scope. It is built in static storage on first use and never destroyed, so handlers
// built and destroyed by static initialisers and destructors in any order always find it.
LValueModifyScopeState *GetValueModifyScopeState() noexcept;

// A join held on the stack of whoever joins; it leaves once, at the latest when it goes.
class LValueModifyScopeGuard {
 public:
  // handler: the handler that joins, or null for program code; m: the message of the join.
  LValueModifyScopeGuard(LValueHandler *handler, LValueMsg *m);
  ~LValueModifyScopeGuard() { Leave(); }
  LValueModifyScopeGuard(const LValueModifyScopeGuard &) = delete;
  LValueModifyScopeGuard &operator=(const LValueModifyScopeGuard &) = delete;

  // False when joined already or refused.
  [[nodiscard]] bool Join();
  void Leave();
  bool IsJoined() const noexcept { return joined_; }

 private:
  LValueHandler *handler_;
  LValueMsg *msg_;
  LValueModifyScopeState *state_;
  bool joined_ = false;
};

// A scope opened by program code around a group of changes. Its flags go into every notification
// of the scope when it opened the scope. Inside a failed scope it does nothing.
class LValueModifyScope {
 public:
  explicit LValueModifyScope(int32_t flags);
  // Leaves; at the outermost level the scope ends here.
  ~LValueModifyScope();
  LValueModifyScope(const LValueModifyScope &) = delete;
  LValueModifyScope &operator=(const LValueModifyScope &) = delete;

  // The scope's errors, when this object opened the scope.
  const LValueModifyMsg &GetMsg() const noexcept { return msg_; }

 private:
  LValueModifyMsg msg_;
  LValueModifyScopeGuard guard_;
};
