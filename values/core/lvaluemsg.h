// The messages of the value framework, with their encoders (typed senders) and decoders (dispatch
// by kind).
//
//   LValueModifyMsg              a request to change or query one attribute of a value
//   LValueNotifyMsg              a value is changing, has changed, or failed to change
//   LValueContextMsg             the modification scope's instructions to the handlers taking part
//   LRegisterValueDependantsMsg  a handler asks the registry nodes above it to join the scope
//
// Errors travel back inside the messages, never as exceptions: a receiver merges an error record
// into the message it got (MergeError); the first failure wins and marks the message done, which
// stops every distributor on the way. Messages that were built as copies of another message merge
// the reply's error back into it, so a veto in a changing notification reaches the change that
// caused it.
//
// Texts are Windows-1252 inside the program; the 8-bit and 16-bit forms of a text convert through
// the full Windows-1252 table, so texts that hold characters such as "±" or "–" keep them.
#pragma once

#include <cstdint>

#include "system/cerror.h"
#include "system/defines/xastring.h"
#include "values/core/lmsg.h"

class LValueHandler;
class LValueModifyScopeState;

// The null value handler: the one handler that stands in where a name has no handler (it is also
// the source handler of the scope's own notifications). Built on first use, never destroyed.
LValueHandler *GetNullValueHandler() noexcept;

// ---- Messages -----------------------------------------------------------------------------------

class LValueMsg : public LMsg {
 public:
  // Flag bits.
  static constexpr int32_t kFlagMouse = 0x01;
  static constexpr int32_t kFlagKeyboard = 0x04;
  static constexpr int32_t kFlagControl = 0x08;  // from a control, not from program code
  static constexpr int32_t kPhaseMask = 0x0700;  // phase of an interactive change:
  static constexpr int32_t kPhaseBegin = 0x0300;
  static constexpr int32_t kPhaseContinue = 0x0200;
  static constexpr int32_t kPhaseEnd = 0x0400;
  static constexpr int32_t kPhaseWhole = 0x0700;  // a whole change in one message
  static constexpr int32_t kFlagFine = 0x1000;    // steps use the fine step
  static constexpr int32_t kFlagQuiet = 0x10000;  // out-of-range numbers clamped without an error
  // What program code sends when it pushes values: quiet, end.
  static constexpr int32_t kFlagsProgram = 0x10400;

  // Built fresh: flags 0, position -1, error ok.
  LValueMsg() noexcept = default;
  ~LValueMsg() override;

  // Flags, position and error from the other message (done and sender stay as they are).
  void CopyFrom(const LValueMsg &other) noexcept;
  // Nothing once done. Otherwise the offered record replaces the message's error when
  // CError::ShouldReplace accepts it (the position goes with it); then a failed record marks the
  // message done, also when it was not taken.
  void MergeError(const CError &e, int32_t position) noexcept;
  // Merges a failure (state 2, code 0) with the text: how a receiver refuses a change.
  void SetErrorText(const char *text, int32_t position) noexcept;

  int32_t flags = 0;
  // The character of the message's text at which the error was found, or -1.
  int32_t position = -1;
  CError error;
};

class LValueModifyMsg : public LValueMsg {
 public:
  // Kinds.
  static constexpr int32_t kQuery = 0;  // the handler of the value writes itself in
  static constexpr int32_t kSetBool = 1;
  static constexpr int32_t kSetInt = 2;
  static constexpr int32_t kSetDouble = 3;
  static constexpr int32_t kSetText = 4;
  static constexpr int32_t kSetPosition = 5;
  static constexpr int32_t kStep = 6;
  static constexpr int32_t kCycle = 7;
  static constexpr int32_t kReset = 8;
  // Attributes.
  static constexpr int32_t kAttrValue = 1;
  static constexpr int32_t kAttrDefault = 2;
  static constexpr int32_t kAttrMinimum = 3;
  static constexpr int32_t kAttrMaximum = 4;
  static constexpr int32_t kAttrStep = 5;
  static constexpr int32_t kAttrFineStep = 6;
  static constexpr int32_t kAttrHasDefault = 7;
  static constexpr int32_t kAttrEnabled = 8;

  LValueModifyMsg(int32_t kind, int32_t attribute, int32_t flags) noexcept;
  ~LValueModifyMsg() override;

  // The 8-bit text; when it is empty and the 16-bit text is not, the 16-bit text converted (a
  // character without a Windows-1252 byte becomes '?'), kept in the text field.
  const XAString &GetText() noexcept;
  // The 16-bit text; when it is empty and the 8-bit text is not, the 8-bit text converted and kept.
  const XAWString &GetWideText() noexcept;

  int32_t kind;
  int32_t attribute;
  int32_t intValue = 0;
  double doubleValue = 0.0;
  // kSetPosition: intValue lies in [positionLow, positionHigh].
  int32_t positionLow = 0;
  int32_t positionHigh = 0;
  // kStep, in and out: the sender's own carry, and the amount in 1/65536 of a step (the part not
  // applied comes back).
  int32_t stepCarry = 0;
  int32_t stepAmount = 0;
  XAString text;
  XAWString wideText;
  // kQuery: the handler that answered (the last one in delivery order).
  LValueHandler *answeringHandler = nullptr;
};

class LValueNotifyMsg : public LValueMsg {
 public:
  static constexpr int32_t kChanging = 0;  // a receiver may veto by merging a failure
  static constexpr int32_t kChangeFailed = 1;
  static constexpr int32_t kChanged = 2;

  LValueNotifyMsg(int32_t kind, LValueHandler *sourceHandler) noexcept
      : kind(kind), sourceHandler(sourceHandler) {}
  ~LValueNotifyMsg() override;

  int32_t kind;
  // The handler whose value changes; the null value handler when the scope itself reports.
  LValueHandler *sourceHandler;
};

class LValueContextMsg : public LValueMsg {
 public:
  static constexpr int32_t kJoin = 0;
  static constexpr int32_t kCommit = 1;
  static constexpr int32_t kDiscard = 2;
  static constexpr int32_t kEndFailed = 3;
  static constexpr int32_t kEndOk = 4;

  LValueContextMsg(int32_t kind, LValueModifyScopeState *scopeState) noexcept
      : kind(kind), scopeState(scopeState) {}
  ~LValueContextMsg() override;

  int32_t kind;
  // Set in the join message only.
  LValueModifyScopeState *scopeState;
};

class LRegisterValueDependantsMsg : public LMsg {
 public:
  explicit LRegisterValueDependantsMsg(LValueModifyScopeState *scopeState) noexcept
      : scopeState(scopeState) {}
  ~LRegisterValueDependantsMsg() override;

  LValueModifyScopeState *scopeState;
};

// The result of a typed modify sender, copied from the message after the delivery.
struct LValueModifyStatus {
  CError error;
  int32_t position = -1;
};

// ---- Encoders -----------------------------------------------------------------------------------
// Each has one virtual operation, Send. A class that is also a source routes it to the source's
// Send, so the message is stamped with that source and reaches its receivers. The typed senders
// build the message on the stack, send it once and read the result back.

class LValueModifyMsgEncoder {
 public:
  virtual ~LValueModifyMsgEncoder() = default;
  virtual void Send(LMsg &m) = 0;

  // kQuery: the handler that answered, or null when nobody did.
  LValueHandler *QueryHandler();
  // kSetBool: int value 0 or 1, double value 0.0 or 1.0.
  LValueModifyStatus SetBool(int32_t flags, bool value,
                             int32_t attribute = LValueModifyMsg::kAttrValue);
  // kSetInt: the int value and the same number as double value.
  LValueModifyStatus SetInt(int32_t flags, int32_t value,
                            int32_t attribute = LValueModifyMsg::kAttrValue);
  // kSetDouble: the double value and its integer part, truncated toward zero (held at the limits of
  // the 32-bit range; 0 for NaN), as int value.
  LValueModifyStatus SetDouble(int32_t flags, double value,
                               int32_t attribute = LValueModifyMsg::kAttrValue);
  // kSetText: the text, parsed by the value for its type. A null text counts as empty.
  LValueModifyStatus SetText(int32_t flags, const XAString &text,
                             int32_t attribute = LValueModifyMsg::kAttrValue);
  LValueModifyStatus SetText(int32_t flags, const char *text,
                             int32_t attribute = LValueModifyMsg::kAttrValue);
  // kStep: both integers are sent and written back after the delivery.
  LValueModifyStatus Step(int32_t flags, int32_t &stepCarry, int32_t &stepAmount,
                          int32_t attribute = LValueModifyMsg::kAttrValue);
  // kCycle: the next value (after the maximum comes the minimum).
  LValueModifyStatus Cycle(int32_t flags, int32_t attribute = LValueModifyMsg::kAttrValue);
  // kReset: back to the default.
  LValueModifyStatus ResetToDefault(int32_t flags, int32_t attribute = LValueModifyMsg::kAttrValue);

 private:
  LValueModifyStatus SendAndRead(LValueModifyMsg &m);
};

class LValueNotifyMsgEncoder {
 public:
  virtual ~LValueNotifyMsgEncoder() = default;
  virtual void Send(LMsg &m) = 0;

  // Each copies flags, position and error from m. Changing merges the reply's error back into m;
  // the forms without a handler send from the null value handler.
  void SendChanging(LValueHandler *h, LValueMsg &m);
  void SendChangeFailed(LValueHandler *h, const LValueMsg &m);
  void SendChanged(LValueHandler *h, const LValueMsg &m);
  void SendChanging(LValueMsg &m) { SendChanging(GetNullValueHandler(), m); }
  void SendChangeFailed(const LValueMsg &m) { SendChangeFailed(GetNullValueHandler(), m); }
  void SendChanged(const LValueMsg &m) { SendChanged(GetNullValueHandler(), m); }
};

class LValueContextMsgEncoder {
 public:
  virtual ~LValueContextMsgEncoder() = default;
  virtual void Send(LMsg &m) = 0;

  // Join carries the scope state, copied from m; the reply's error is merged back into m.
  void SendJoin(LValueModifyScopeState *s, LValueMsg &m);
  // Fresh messages.
  void SendCommit();
  void SendDiscard();
  // Copied from m.
  void SendEndFailed(const LValueMsg &m);
  void SendEndOk(const LValueMsg &m);
};

class LRegisterValueDependantsMsgEncoder {
 public:
  virtual ~LRegisterValueDependantsMsgEncoder() = default;
  virtual void Send(LMsg &m) = 0;

  void SendRegister(LValueModifyScopeState *s);
};

// One-shot encoders for sending to one object without a source of one's own: the message goes to
// the sender's Send when a sender is set, else straight to the receiver's Receive.
template <class Encoder>
class LValueMsgTo : public Encoder {
 public:
  LValueMsgTo(LMsgSenderInterface *sender, LMsgReceiverInterface *receiver) noexcept
      : sender_(sender), receiver_(receiver) {}
  void Send(LMsg &m) override {
    if (sender_) {
      sender_->Send(m);
    } else if (receiver_) {
      CheckMessageThread();
      receiver_->Receive(m);
    }
  }

 private:
  LMsgSenderInterface *sender_;
  LMsgReceiverInterface *receiver_;
};

using LValueModifyMsgTo = LValueMsgTo<LValueModifyMsgEncoder>;
using LValueNotifyMsgTo = LValueMsgTo<LValueNotifyMsgEncoder>;
using LValueContextMsgTo = LValueMsgTo<LValueContextMsgEncoder>;

// The modify sender aimed straight at one receiver (a value handler), with no sender identity.
class LValueModifyMsgToReceiver : public LValueModifyMsgTo {
 public:
  explicit LValueModifyMsgToReceiver(LMsgReceiverInterface *receiver) noexcept
      : LValueModifyMsgTo(nullptr, receiver) {}
};

// Distributors that broadcast one notify or context message to all their receivers.
class LValueNotifyMsgDistributor : public LMsgDistributor, public LValueNotifyMsgEncoder {
 public:
  void Send(LMsg &m) override { LMsgDistributor::Send(m); }
};

class LValueContextMsgDistributor : public LMsgDistributor, public LValueContextMsgEncoder {
 public:
  void Send(LMsg &m) override { LMsgDistributor::Send(m); }
};

// ---- Decoders -----------------------------------------------------------------------------------
// Each accepts exactly its own message class (a derived class is refused) and dispatches it by
// kind. Receive is the same operation as LMsgReceiverInterface::Receive: a class that is both a
// receiver and a decoder implements it once and calls Decode for the messages it wants decoded;
// a decoder used on its own answers Receive with Decode.

class LValueNotifyMsgDecoder {
 public:
  virtual ~LValueNotifyMsgDecoder() = default;
  virtual bool Receive(LMsg &m) { return Decode(m); }
  // kChanging to kChanged to their handlers, then true; any other kind false.
  virtual bool DispatchKind(LValueNotifyMsg &m);
  virtual void OnChanging(LValueNotifyMsg &) {}
  virtual void OnChangeFailed(LValueNotifyMsg &) {}
  virtual void OnChanged(LValueNotifyMsg &) {}

  bool Decode(LMsg &m);
};

class LValueModifyMsgDecoder {
 public:
  virtual ~LValueModifyMsgDecoder() = default;
  virtual bool Receive(LMsg &m) { return Decode(m); }
  virtual void OnQuery(LValueModifyMsg &) {}
  // kSetBool to kReset to their handlers, then true; any other kind false.
  virtual bool DispatchKind(LValueModifyMsg &m);
  virtual void OnSetBool(LValueModifyMsg &) {}
  virtual void OnSetInt(LValueModifyMsg &) {}
  virtual void OnSetDouble(LValueModifyMsg &) {}
  virtual void OnSetText(LValueModifyMsg &) {}
  virtual void OnSetPosition(LValueModifyMsg &) {}
  virtual void OnStep(LValueModifyMsg &) {}
  virtual void OnCycle(LValueModifyMsg &) {}
  virtual void OnReset(LValueModifyMsg &) {}

  // kQuery to OnQuery (true); any other kind through DispatchKind.
  bool Decode(LMsg &m);
};

class LValueContextMsgDecoder {
 public:
  virtual ~LValueContextMsgDecoder() = default;
  virtual bool Receive(LMsg &m) { return Decode(m); }
  // kJoin to kEndOk to their handlers, then true; any other kind false.
  virtual bool DispatchKind(LValueContextMsg &m);
  virtual void OnJoin(LValueContextMsg &) {}
  virtual void OnCommit(LValueContextMsg &) {}
  virtual void OnDiscard(LValueContextMsg &) {}
  virtual void OnEndFailed(LValueContextMsg &) {}
  virtual void OnEndOk(LValueContextMsg &) {}

  bool Decode(LMsg &m);
};

class LRegisterValueDependantsMsgDecoder {
 public:
  virtual ~LRegisterValueDependantsMsgDecoder() = default;
  virtual bool Receive(LMsg &m) { return Decode(m); }
  virtual void OnRegisterDependants(LRegisterValueDependantsMsg &) {}

  bool Decode(LMsg &m);
};

// ---- Texts --------------------------------------------------------------------------------------

// The 8-bit and 16-bit forms of a value's text, through the full Windows-1252 table: every 8-bit
// text survives the round trip; a 16-bit character without a byte (one '?' for a surrogate pair)
// becomes '?'. Empty when memory runs out.
XAString ValueTextToAnsi(const XAWString &text) noexcept;
XAWString ValueTextToWide(const XAString &text) noexcept;
