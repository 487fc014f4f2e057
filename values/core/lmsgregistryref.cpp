/*
 * Ties a reference to the registry node of a dotted name and passes messages between the two. Bind
 * stores the name and starting node, and the derived class's Connect then attaches its sending
 * source, its receiver part, or both at the named node. Messages leave through sending_ and arrive
 * through Receive, which hands them to forward_. connected_ gates Send; a lost attachment clears
 * it through OnDisconnected, after which Connect or Bind must be called again.
 */
#include "values/core/lmsgregistryref.h"

// ---- Common -------------------------------------------------------------------------------------

LMsgRegistryRef::~LMsgRegistryRef() = default;

void LMsgRegistryRef::OnDisconnected() {
  connected_ = false;
}

bool LMsgRegistryRef::Bind(const char *name, LMsgRegistryNode *node) {
  if (!node) node = GetRegistryRoot();
  // While connected, "Clip.A" and "clip.a" under the same node count as one binding. A reference
  // that has lost its connection falls through and attaches afresh even when the name is
  // unchanged.
  if (connected_ && node == node_ && EqualNoCase(name, name_.Text())) return Connect();
  Disconnect();
  name_ = name;
  node_ = node;
  return Connect();
}

bool LMsgRegistryRefSourceSR::DetachReceiver(LMsgReceiverInterface *r) {
  // When the base refuses the detach, the owner is not told, so connected_ stays as it was.
  if (!LMsgSourceSR::DetachReceiver(r)) return false;
  owner_->OnDisconnected();
  return true;
}

// ---- Sending reference --------------------------------------------------------------------------

LMsgRegistryToRef::LMsgRegistryToRef() noexcept : sending_(this) {}

LMsgRegistryToRef::LMsgRegistryToRef(const char *name, LMsgRegistryNode *node) noexcept
    : sending_(this) {
  (void)Bind(name, node);
}

LMsgRegistryToRef::~LMsgRegistryToRef() {
  // Detaching calls back into this object through the source's owner pointer, so it has to happen
  // while the reference is still whole.
  LMsgRegistryToRef::Disconnect();
}

bool LMsgRegistryToRef::Connect() {
  if (connected_) return true;
  if (!node_) return false;
  if (!node_->AttachNodeToSource(&sending_, name_.Text())) return false;
  connected_ = true;
  return true;
}

void LMsgRegistryToRef::Disconnect() {
  if (LMsgReceiverInterface *r = sending_.GetReceiver()) sending_.DetachReceiver(r);
  connected_ = false;
}

void LMsgRegistryToRef::Send(LMsg &m) {
  if (!connected_) return;
  CheckMessageThread();
  LMsgSenderStamp stamp(m, this);
  sending_.Dispatch(m);
}

void LMsgRegistryToRef::Dispatch(LMsg &m) {
  sending_.Dispatch(m);
}

// ---- Receiving reference ------------------------------------------------------------------------

LMsgRegistryFromRef::LMsgRegistryFromRef() noexcept = default;

LMsgRegistryFromRef::~LMsgRegistryFromRef() {
  (void)SetTarget(nullptr);  // letting the target go always succeeds
  LMsgRegistryFromRef::Disconnect();
}

bool LMsgRegistryFromRef::SetTarget(LMsgReceiverInterface *target) {
  if (target) return forward_.AttachReceiver(target, 0);
  if (LMsgReceiverInterface *old = forward_.GetReceiver()) forward_.DetachReceiver(old);
  return true;
}

bool LMsgRegistryFromRef::Bind(LMsgReceiverInterface *target, const char *name,
                               LMsgRegistryNode *node) {
  // The target goes in before the connection is made, so a message relayed right after attaching
  // already has somewhere to go. If connecting then fails, the target stays set.
  if (!SetTarget(target)) return false;
  return LMsgRegistryRef::Bind(name, node);
}

bool LMsgRegistryFromRef::Connect() {
  if (connected_) return true;
  if (!node_) return false;
  if (!node_->AttachReceiverAtPath(ReceiverPart(), name_.Text(), 0)) return false;
  connected_ = true;
  return true;
}

void LMsgRegistryFromRef::Disconnect() {
  LeaveSource();
  connected_ = false;
}

bool LMsgRegistryFromRef::Receive(LMsg &m) {
  LMsgSenderStamp stamp(m, this);
  forward_.Dispatch(m);
  return true;
}

void LMsgRegistryFromRef::OnDetached(LMsgSourceInterface *s) {
  LMsgReceiverSS::OnDetached(s);
  OnDisconnected();
}

// ---- Two-way reference --------------------------------------------------------------------------

LMsgRegistryBiRef::LMsgRegistryBiRef() noexcept : sending_(this) {}

LMsgRegistryBiRef::~LMsgRegistryBiRef() {
  (void)SetTarget(nullptr);  // letting the target go always succeeds
  LMsgRegistryBiRef::Disconnect();
}

bool LMsgRegistryBiRef::Connect() {
  // connected_ gives no early return here: losing one direction clears it while the other may
  // still be attached, and running both attachments again restores the pair.
  if (!node_) return false;
  // Connecting again attaches the same objects with the same priorities, which changes nothing.
  if (node_->AttachHandlerAt(&sending_, ReceiverPart(), name_.Text(), 0)) {
    connected_ = true;
    return true;
  }
  Disconnect();
  return false;
}

void LMsgRegistryBiRef::Disconnect() {
  if (LMsgReceiverInterface *r = sending_.GetReceiver()) sending_.DetachReceiver(r);
  LMsgRegistryFromRef::Disconnect();
}

void LMsgRegistryBiRef::Send(LMsg &m) {
  if (!connected_) return;
  CheckMessageThread();
  LMsgSenderStamp stamp(m, static_cast<LMsgSourceID *>(this));
  sending_.Dispatch(m);
}

void LMsgRegistryBiRef::Dispatch(LMsg &m) {
  sending_.Dispatch(m);
}
