// The value handler of one value type: the handler base (registration, messages, the modification
// scope, notifications) around an embedded value of type V, with the working copy through which the
// base edits, commits and discards.
//
// The embedded value is the committed value; the base's committed-value pointer points at it for
// the handler's whole life. While a modification scope runs and has touched the handler, every
// change goes into a working copy, a block of one V; the base's current-value pointer points at the
// copy while it exists, else at the embedded value. A commit copies the working copy's fields back
// (no range checks or notifications run then: they ran when the change was applied and run at the
// end of the scope), a discard throws the copy away.
//
// Instances: LValueHandlerT<LValueInt> (integer and boolean parameters),
// LValueHandlerT<LValueDoubleFmt1> (double parameters), LValueHandlerT<LValueString> (texts).
#pragma once

#include <type_traits>

#include "system/defines/amem.h"
#include "values/core/lvaluehandler.h"
#include "values/core/lvaluetyped.h"

template <class V>
class LValueHandlerT : public LValueHandler {
  static_assert(std::is_base_of_v<LValue, V>);
  static_assert(std::is_nothrow_default_constructible_v<V> && std::is_nothrow_copy_assignable_v<V>);

 public:
  // The embedded value is a field-by-field copy of the given one: nothing is re-initialised,
  // re-clamped or re-divided (steps stay in their stored unit). No working copy.
  explicit LValueHandlerT(const V &value) noexcept : LValueHandler(&value_), value_(value) {}
  // Around a default value (text handlers: empty, at most 255 characters, no default, enabled).
  LValueHandlerT() noexcept : LValueHandler(&value_) {}
  // The working copy goes first, then the embedded value, then the handler base (which detaches
  // it from its sources, receivers and the registry).
  ~LValueHandlerT() override { DropCopyBlock(); }

  LValueHandlerT(const LValueHandlerT &) = delete;
  LValueHandlerT &operator=(const LValueHandlerT &) = delete;

  // A fresh copy of the committed value becomes the current value. The new block is made before
  // any earlier copy is let go, so the current value never points at a freed copy; out of memory
  // gives false and changes nothing.
  [[nodiscard]] bool MakeWorkingCopy() override {
    AMem<V> fresh;
    V *copy = fresh.New();
    if (!copy) return false;
    *copy = value_;
    working_.MoveAssign(fresh);
    SetCurrentValue(copy);
    return true;
  }

  // The working copy's fields into the committed value, then the copy dropped. False, and nothing
  // changes, when there is no working copy.
  bool CommitWorkingCopy() override {
    if (working_.IsNull()) return false;
    value_ = *working_;
    return DropWorkingCopy();
  }

  // The current value is the committed one again and the copy is released (destroyed unless
  // someone else holds its block). True also when there was no copy.
  bool DropWorkingCopy() override {
    DropCopyBlock();
    return true;
  }

  // The committed value, and the working copy while there is one (else null).
  const V &GetValue() const noexcept { return value_; }
  const V *GetWorkingCopy() const noexcept { return working_.Get(); }

 private:
  void DropCopyBlock() noexcept {
    SetCurrentValue(&value_);
    working_.Release();
  }

  V value_;
  AMem<V> working_;  // one V, or empty
};
