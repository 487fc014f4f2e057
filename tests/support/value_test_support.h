// Test support for values: an integer handler, notification listeners, and changes made the way
// a control makes them.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluehandler.h"
#include "values/core/lvaluemodifyscope.h"
#include "values/core/lvaluemsg.h"
#include "values/core/lvaluetyped.h"

namespace vztest {

using EventLog = std::vector<std::string>;

// An integer handler with a working copy of its own; it can be told to refuse the copy.
class IntHandler : public LValueHandler {
 public:
  // The base class is initialised before the members, so it receives the address of value_ before
  // value_ is constructed and must not read through it yet.
  IntHandler(int32_t value, int32_t minimum, int32_t maximum)
      : LValueHandler(&value_), value_(value, minimum, maximum, 65536.0, 0.0, true, true) {}
  ~IntHandler() override = default;

  // Copies the committed value and makes the copy current, so later changes leave value_ alone
  // until CommitWorkingCopy. With refuseCopy set it returns false before touching anything.
  bool MakeWorkingCopy() override {
    if (refuseCopy) return false;
    copy_.reset(new (std::nothrow) LValueInt(value_));
    if (!copy_) return false;
    SetCurrentValue(copy_.get());
    return true;
  }
  bool CommitWorkingCopy() override {
    if (!copy_) return false;
    // Assigns into value_ rather than replacing it, so the address given to the base class stays
    // valid.
    value_ = *copy_;
    return DropWorkingCopy();
  }
  // Also ends a commit, and succeeds even when there is no copy. After a drop without a commit
  // value_ still holds what it held before, for example 5 when the copy had been changed to 9.
  bool DropWorkingCopy() override {
    copy_.reset();
    SetCurrentValue(&value_);
    return true;
  }

  int32_t Committed() const { return GetCommittedValue()->GetInt(1); }
  int32_t Current() const { return GetCurrentValue()->GetInt(1); }

  // Read only when a copy is requested; setting it later does not affect a copy already made.
  bool refuseCopy = false;

 private:
  LValueInt value_;
  // Null while no copy is open, which is how CommitWorkingCopy knows to refuse.
  std::unique_ptr<LValueInt> copy_;
};

// Writes "<name>:changing|failed|changed" for each notification, and may act on each.
class Listener : public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  // The log is held by reference and must outlive the listener. Listeners sharing one log show
  // their relative order, as in "a:changing", "b:changing".
  Listener(const char *name, EventLog &log) : name_(name), log_(log) {}
  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanging(LValueNotifyMsg &m) override { Note("changing", m, onChanging); }
  void OnChangeFailed(LValueNotifyMsg &m) override { Note("failed", m, onFailed); }
  void OnChanged(LValueNotifyMsg &m) override { Note("changed", m, onChanged); }

  // Optional actions; an empty one is skipped.
  std::function<void(LValueNotifyMsg &)> onChanging, onFailed, onChanged;
  int32_t lastFlags = -1;
  std::string lastText;
  const LMsgSourceID *lastSender = nullptr;
  LValueHandler *lastSource = nullptr;

 private:
  // Records everything before running the action, so notifications the action itself causes are
  // logged after this one and may overwrite the last* fields.
  void Note(const char *what, LValueNotifyMsg &m, const std::function<void(LValueNotifyMsg &)> &f) {
    log_.push_back(name_ + ":" + what);
    lastFlags = m.flags;
    lastText = m.error.GetText().Text();
    lastSender = m.sender;
    lastSource = m.sourceHandler;
    if (f) f(m);
  }

  std::string name_;
  EventLog &log_;
};

// Counts the notifications that reach it through a reference.
class NotifyCounter : public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanging(LValueNotifyMsg &) override { ++changing; }
  void OnChangeFailed(LValueNotifyMsg &) override { ++failed; }
  void OnChanged(LValueNotifyMsg &) override { ++changed; }
  int changing = 0, failed = 0, changed = 0;
};

// What a control does: a change carrying LValueMsg::kFlagControl.
inline void ControlSetDouble(LValueHandler &h, double v) {
  (void)LValueModifyMsgToReceiver(&h).SetDouble(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl,
                                                v, LValueModifyMsg::kAttrValue);
}
// The result is discarded, so a test has to detect a refused change from the handler's value or
// its notifications.
inline void ControlSetInt(LValueHandler &h, int32_t v) {
  (void)LValueModifyMsgToReceiver(&h).SetInt(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl, v,
                                             LValueModifyMsg::kAttrValue);
}
inline void ControlSetBool(LValueHandler &h, bool v) {
  (void)LValueModifyMsgToReceiver(&h).SetBool(LValueMsg::kFlagsProgram | LValueMsg::kFlagControl, v,
                                              LValueModifyMsg::kAttrValue);
}
inline double Committed(const LValueHandler &h) {
  return h.GetCommittedValue()->GetDouble(1);
}
inline int32_t CommittedInt(const LValueHandler &h) {
  return h.GetCommittedValue()->GetInt(1);
}

}  // namespace vztest
