/*
 * Builds the framework's messages on the stack, delivers them synchronously through an encoder's
 * virtual Send, and hands them to the matching virtual handler on the receiving side. A sender
 * fills a message, sends it once and then reads back what the receivers wrote into it, so errors,
 * step remainders and query answers return in the same object. Changing and join messages are
 * copies whose error is merged back into the caller's message, while final notifications only
 * inform. Decoders check the exact class first, then switch on the kind. Text converters at the
 * end serve the lazy 8-bit and 16-bit text fields of a modify message.
 */
#include "values/core/lvaluemsg.h"

#include <cmath>
#include <typeinfo>

#include "platform/text/cp1252.h"

// ---- Messages -----------------------------------------------------------------------------------

LValueMsg::~LValueMsg() = default;

// Leaving done alone matters at the end of a failed scope: the scope message is done by then, yet
// its copies must still travel to the receivers to report the failure.
void LValueMsg::CopyFrom(const LValueMsg &other) noexcept {
  flags = other.flags;
  position = other.position;
  error.Assign(other.error);
}

void LValueMsg::MergeError(const CError &e, int32_t pos) noexcept {
  // Once a failure has been recorded, error and position are frozen, so a later failure cannot
  // hide the first.
  if (done) return;
  if (CError::ShouldReplace(error, e)) {
    error.Assign(e);
    position = pos;
  }
  // An informational record leaves the message open, so delivery goes on and a later failure can
  // still be merged.
  if (e.IsError()) done = true;
}

void LValueMsg::SetErrorText(const char *text, int32_t pos) noexcept {
  MergeError(CError::MakeError(text, 0), pos);
}

LValueModifyMsg::LValueModifyMsg(int32_t kind, int32_t attribute, int32_t flags) noexcept
    : kind(kind), attribute(attribute) {
  // The flags belong to the base class and cannot stand in the initialiser list; the parameter
  // hides them, hence this->.
  this->flags = flags;
}

LValueModifyMsg::~LValueModifyMsg() = default;

const XAString &LValueModifyMsg::GetText() noexcept {
  // The converted text is stored in the message, so the returned reference stays valid as long as
  // the message and its text field do. A later change to wideText is not picked up once text is
  // filled.
  if (text.IsEmpty() && !wideText.IsEmpty()) text = ValueTextToAnsi(wideText);
  return text;
}

const XAWString &LValueModifyMsg::GetWideText() noexcept {
  if (wideText.IsEmpty() && !text.IsEmpty()) wideText = ValueTextToWide(text);
  return wideText;
}

LValueNotifyMsg::~LValueNotifyMsg() = default;
LValueContextMsg::~LValueContextMsg() = default;
LRegisterValueDependantsMsg::~LRegisterValueDependantsMsg() = default;

// ---- Modify senders -----------------------------------------------------------------------------

namespace {

// The integer part of a double, truncated toward zero and held at the limits of the 32-bit range
// (a plain conversion of a number outside it would be undefined).
int32_t TruncateToInt(double d) noexcept {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return 0;
  // Both limits are exact as doubles. 3e9 gives INT32_MAX, -2.7 passes both tests and becomes -2.
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(d);
}

}  // namespace

LValueModifyStatus LValueModifyMsgEncoder::SendAndRead(LValueModifyMsg &m) {
  Send(m);
  LValueModifyStatus status;
  status.error = m.error;
  status.position = m.position;
  return status;
}

LValueHandler *LValueModifyMsgEncoder::QueryHandler() {
  LValueModifyMsg m(LValueModifyMsg::kQuery, 0, 0);
  Send(m);
  return m.answeringHandler;
}

LValueModifyStatus LValueModifyMsgEncoder::SetBool(int32_t flags, bool value, int32_t attribute) {
  LValueModifyMsg m(LValueModifyMsg::kSetBool, attribute, flags);
  // Both number fields are filled, so a receiver can read whichever suits its own type.
  m.intValue = value ? 1 : 0;
  m.doubleValue = value ? 1.0 : 0.0;
  return SendAndRead(m);
}

LValueModifyStatus LValueModifyMsgEncoder::SetInt(int32_t flags, int32_t value, int32_t attribute) {
  LValueModifyMsg m(LValueModifyMsg::kSetInt, attribute, flags);
  m.intValue = value;
  m.doubleValue = value;
  return SendAndRead(m);
}

LValueModifyStatus LValueModifyMsgEncoder::SetDouble(int32_t flags, double value,
                                                     int32_t attribute) {
  LValueModifyMsg m(LValueModifyMsg::kSetDouble, attribute, flags);
  // For 2.9 the receiver finds intValue 2 and doubleValue 2.9.
  m.intValue = TruncateToInt(value);
  m.doubleValue = value;
  return SendAndRead(m);
}

LValueModifyStatus LValueModifyMsgEncoder::SetText(int32_t flags, const XAString &text,
                                                   int32_t attribute) {
  LValueModifyMsg m(LValueModifyMsg::kSetText, attribute, flags);
  // Only the 8-bit field is set; GetWideText converts it if a receiver asks for the wide form.
  m.text = text;
  return SendAndRead(m);
}

LValueModifyStatus LValueModifyMsgEncoder::SetText(int32_t flags, const char *text,
                                                   int32_t attribute) {
  return SetText(flags, XAString(text), attribute);
}

LValueModifyStatus LValueModifyMsgEncoder::Step(int32_t flags, int32_t &stepCarry,
                                                int32_t &stepAmount, int32_t attribute) {
  LValueModifyMsg m(LValueModifyMsg::kStep, attribute, flags);
  m.stepCarry = stepCarry;
  m.stepAmount = stepAmount;
  LValueModifyStatus status = SendAndRead(m);
  // Written back even when the status holds an error. With an amount of 98304 (one and a half
  // steps), a receiver that applies one whole step and leaves the rest returns 32768.
  stepCarry = m.stepCarry;
  stepAmount = m.stepAmount;
  return status;
}

LValueModifyStatus LValueModifyMsgEncoder::Cycle(int32_t flags, int32_t attribute) {
  LValueModifyMsg m(LValueModifyMsg::kCycle, attribute, flags);
  return SendAndRead(m);
}

LValueModifyStatus LValueModifyMsgEncoder::ResetToDefault(int32_t flags, int32_t attribute) {
  LValueModifyMsg m(LValueModifyMsg::kReset, attribute, flags);
  return SendAndRead(m);
}

// ---- Notify, context and register senders -------------------------------------------------------

void LValueNotifyMsgEncoder::SendChanging(LValueHandler *h, LValueMsg &m) {
  LValueNotifyMsg n(LValueNotifyMsg::kChanging, h);
  n.CopyFrom(m);
  Send(n);
  // A veto lands in the local copy first; merging it marks m done, which ends the scope's
  // assembling loop.
  m.MergeError(n.error, n.position);
}

void LValueNotifyMsgEncoder::SendChangeFailed(LValueHandler *h, const LValueMsg &m) {
  LValueNotifyMsg n(LValueNotifyMsg::kChangeFailed, h);
  // The outcome is already settled, so m is const and whatever receivers merge into the copy is
  // dropped.
  n.CopyFrom(m);
  Send(n);
}

void LValueNotifyMsgEncoder::SendChanged(LValueHandler *h, const LValueMsg &m) {
  LValueNotifyMsg n(LValueNotifyMsg::kChanged, h);
  n.CopyFrom(m);
  Send(n);
}

void LValueContextMsgEncoder::SendJoin(LValueModifyScopeState *s, LValueMsg &m) {
  LValueContextMsg c(LValueContextMsg::kJoin, s);
  c.CopyFrom(m);
  Send(c);
  m.MergeError(c.error, c.position);
}

void LValueContextMsgEncoder::SendCommit() {
  // Starts with flags 0 and no error; nothing is read back after the delivery.
  LValueContextMsg c(LValueContextMsg::kCommit, nullptr);
  Send(c);
}

void LValueContextMsgEncoder::SendDiscard() {
  LValueContextMsg c(LValueContextMsg::kDiscard, nullptr);
  Send(c);
}

void LValueContextMsgEncoder::SendEndFailed(const LValueMsg &m) {
  LValueContextMsg c(LValueContextMsg::kEndFailed, nullptr);
  c.CopyFrom(m);
  Send(c);
}

void LValueContextMsgEncoder::SendEndOk(const LValueMsg &m) {
  LValueContextMsg c(LValueContextMsg::kEndOk, nullptr);
  c.CopyFrom(m);
  Send(c);
}

void LRegisterValueDependantsMsgEncoder::SendRegister(LValueModifyScopeState *s) {
  LRegisterValueDependantsMsg r(s);
  Send(r);
}

// ---- Decoders -----------------------------------------------------------------------------------

bool LValueNotifyMsgDecoder::DispatchKind(LValueNotifyMsg &m) {
  switch (m.kind) {
    case LValueNotifyMsg::kChanging:
      OnChanging(m);
      return true;
    case LValueNotifyMsg::kChangeFailed:
      OnChangeFailed(m);
      return true;
    case LValueNotifyMsg::kChanged:
      OnChanged(m);
      return true;
    default:
      return false;
  }
}

bool LValueNotifyMsgDecoder::Decode(LMsg &m) {
  // The reference yields the dynamic type, so an exact match makes the downcast below valid.
  if (typeid(m) != typeid(LValueNotifyMsg)) return false;
  return DispatchKind(static_cast<LValueNotifyMsg &>(m));
}

// Queries fall to the default here because Decode takes them out beforehand; an override of this
// method therefore does not see them when messages arrive through Decode.
bool LValueModifyMsgDecoder::DispatchKind(LValueModifyMsg &m) {
  switch (m.kind) {
    case LValueModifyMsg::kSetBool:
      OnSetBool(m);
      return true;
    case LValueModifyMsg::kSetInt:
      OnSetInt(m);
      return true;
    case LValueModifyMsg::kSetDouble:
      OnSetDouble(m);
      return true;
    case LValueModifyMsg::kSetText:
      OnSetText(m);
      return true;
    case LValueModifyMsg::kSetPosition:
      OnSetPosition(m);
      return true;
    case LValueModifyMsg::kStep:
      OnStep(m);
      return true;
    case LValueModifyMsg::kCycle:
      OnCycle(m);
      return true;
    case LValueModifyMsg::kReset:
      OnReset(m);
      return true;
    default:
      return false;
  }
}

bool LValueModifyMsgDecoder::Decode(LMsg &m) {
  if (typeid(m) != typeid(LValueModifyMsg)) return false;
  LValueModifyMsg &modify = static_cast<LValueModifyMsg &>(m);
  if (modify.kind == LValueModifyMsg::kQuery) {
    OnQuery(modify);
    return true;
  }
  return DispatchKind(modify);
}

bool LValueContextMsgDecoder::DispatchKind(LValueContextMsg &m) {
  switch (m.kind) {
    case LValueContextMsg::kJoin:
      OnJoin(m);
      return true;
    case LValueContextMsg::kCommit:
      OnCommit(m);
      return true;
    case LValueContextMsg::kDiscard:
      OnDiscard(m);
      return true;
    case LValueContextMsg::kEndFailed:
      OnEndFailed(m);
      return true;
    case LValueContextMsg::kEndOk:
      OnEndOk(m);
      return true;
    default:
      return false;
  }
}

bool LValueContextMsgDecoder::Decode(LMsg &m) {
  if (typeid(m) != typeid(LValueContextMsg)) return false;
  return DispatchKind(static_cast<LValueContextMsg &>(m));
}

bool LRegisterValueDependantsMsgDecoder::Decode(LMsg &m) {
  if (typeid(m) != typeid(LRegisterValueDependantsMsg)) return false;
  OnRegisterDependants(static_cast<LRegisterValueDependantsMsg &>(m));
  return true;
}

// ---- Texts --------------------------------------------------------------------------------------

XAString ValueTextToAnsi(const XAWString &text) noexcept {
  const char16_t *units = text.Text();
  const int n = text.Length();
  // One byte per character: a surrogate pair is one character.
  auto isPair = [&](int i) {
    // The bounds test comes first, so a high surrogate at the very end is never paired with a unit
    // beyond the text.
    return i + 1 < n && units[i] >= 0xD800 && units[i] <= 0xDBFF && units[i + 1] >= 0xDC00 &&
           units[i + 1] <= 0xDFFF;
  };
  // This count sizes the buffer, so it must skip pairs exactly as the writing loop does, or that
  // loop would overrun it. An "a", a surrogate pair and a "b" are 4 units but 3 bytes, giving
  // "a?b".
  int length = 0;
  for (int i = 0; i < n; ++i, ++length) {
    if (isPair(i)) ++i;
  }
  XAString result;
  char *out = result.NewBuffer(length);
  if (!out) return result;
  for (int i = 0; i < n; ++i) {
    // Stays -1 for a pair and for a lone surrogate, both of which end up as '?'.
    int byte = -1;
    if (isPair(i)) {
      ++i;
    } else if (units[i] < 0xD800 || units[i] > 0xDFFF) {
      byte = plat::UnicodeToCp1252(units[i]);
    }
    *out++ = byte >= 0 ? static_cast<char>(byte) : '?';
  }
  return result;
}

XAWString ValueTextToWide(const XAString &text) noexcept {
  XAWString result;
  // Each Windows-1252 character fits one 16-bit unit, so the byte length is also the unit count.
  char16_t *out = result.NewBuffer(text.Length());
  if (!out) return result;
  // The cast to uint8_t keeps bytes from 0x80 up from turning negative where char is signed: 0x80
  // is looked up as 128, the euro sign, not as -128.
  for (const char *p = text.Text(); *p; ++p)
    *out++ = plat::Cp1252ToUnicode(static_cast<uint8_t>(*p));
  return result;
}
