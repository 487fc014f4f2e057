// Registry references: objects bound to a dotted name instead of to another object.
//
//   LMsgRegistryToRef    sends to the registry node of the name (which relays to whatever is there)
//   LMsgRegistryFromRef  receives what the node relays and forwards it to a target receiver
//   LMsgRegistryBiRef    both, with one identity for both directions
//   LValueModifyToRef    a sending reference with the typed modify senders
//
// A reference may be bound before anything is registered at its name: the node is made on demand
// and kept alive by the connected reference. Windows, pages and program code hold references
// rather than pointers, so the two sides can come and go in any order. Every way of losing the
// connection (Disconnect, the node's or the handler's destruction, another receiver taking the
// node's place) ends in OnDisconnected; nothing reconnects a reference by itself.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"
#include "values/core/lmsg.h"
#include "values/core/lmsgregistry.h"
#include "values/core/lvaluemsg.h"

class LMsgRegistryRef {
 public:
  LMsgRegistryRef() noexcept = default;
  LMsgRegistryRef(const LMsgRegistryRef &) = delete;
  LMsgRegistryRef &operator=(const LMsgRegistryRef &) = delete;
  virtual ~LMsgRegistryRef();

  virtual void Disconnect() = 0;
  // False without a node (never bound) or when the node of the name cannot be made.
  [[nodiscard]] virtual bool Connect() = 0;
  virtual void OnDisconnected();

  // The same name (in any case) and node while connected: only Connect. Otherwise disconnects,
  // takes the name and the node (null: the root) and connects.
  [[nodiscard]] bool Bind(const char *name, LMsgRegistryNode *node = nullptr);

  bool IsConnected() const noexcept { return connected_; }
  const XAString &GetName() const noexcept { return name_; }
  LMsgRegistryNode *GetNode() const noexcept { return node_; }

 protected:
  bool connected_ = false;
  XAString name_;
  // The node the name is looked up under; null before the first bind.
  LMsgRegistryNode *node_ = nullptr;
};

// The single-receiver source inside a sending reference: whenever it loses its receiver, for
// whatever reason, the reference is told that it is no longer connected.
class LMsgRegistryRefSourceSR : public LMsgSourceSR {
 public:
  explicit LMsgRegistryRefSourceSR(LMsgRegistryRef *owner) noexcept : owner_(owner) {}
  bool DetachReceiver(LMsgReceiverInterface *r) override;

 private:
  LMsgRegistryRef *owner_;
};

class LMsgRegistryToRef : public LMsgRegistryRef, public LMsgSourceID, public LMsgSenderInterface {
 public:
  LMsgRegistryToRef() noexcept;
  LMsgRegistryToRef(const char *name, LMsgRegistryNode *node) noexcept;
  ~LMsgRegistryToRef() override;

  // The node of the name becomes the sending source's receiver.
  [[nodiscard]] bool Connect() override;
  void Disconnect() override;
  // Stamps the message with this reference and hands it to the node (which relays it to
  // everything attached there). Nothing is sent while not connected.
  void Send(LMsg &m) override;
  // The same without stamping.
  void Dispatch(LMsg &m) override;

 protected:
  LMsgRegistryRefSourceSR sending_;
};

class LMsgRegistryFromRef : public LMsgRegistryRef, public LMsgReceiverSS, public LMsgSourceID {
 public:
  LMsgRegistryFromRef() noexcept;
  ~LMsgRegistryFromRef() override;

  // With a receiver: it becomes the target (replacing an earlier one); with null the target is
  // let go and the result is true.
  [[nodiscard]] bool SetTarget(LMsgReceiverInterface *target);
  using LMsgRegistryRef::Bind;
  // SetTarget, then Bind; false when either fails.
  [[nodiscard]] bool Bind(LMsgReceiverInterface *target, const char *name,
                          LMsgRegistryNode *node = nullptr);

  // The receiver part is attached at the node of the name.
  [[nodiscard]] bool Connect() override;
  void Disconnect() override;
  // Forwards to the target with this reference as the sender for the time of the call, so a
  // target holding several references can tell them apart. Always true.
  bool Receive(LMsg &m) override;
  void OnDetached(LMsgSourceInterface *s) override;

  LMsgReceiverInterface *GetTarget() const noexcept { return forward_.GetReceiver(); }
  LMsgReceiverInterface *ReceiverPart() noexcept { return static_cast<LMsgReceiverSS *>(this); }

 protected:
  LMsgSourceSR forward_;
};

class LMsgRegistryBiRef : public LMsgRegistryFromRef, public LMsgSenderInterface {
 public:
  LMsgRegistryBiRef() noexcept;
  ~LMsgRegistryBiRef() override;

  // At the node of the name: the node attaches the receiver part and the sending source attaches
  // the node. A failure is undone completely.
  [[nodiscard]] bool Connect() override;
  void Disconnect() override;
  void Send(LMsg &m) override;
  void Dispatch(LMsg &m) override;

 protected:
  LMsgRegistryRefSourceSR sending_;
};

// Sets values by name with the typed modify senders; the message reaches everything attached at
// the node of the name (the handler registered there answers it). Connected on construction.
class LValueModifyToRef : public LMsgRegistryToRef, public LValueModifyMsgEncoder {
 public:
  explicit LValueModifyToRef(const char *name, LMsgRegistryNode *node = nullptr) noexcept
      : LMsgRegistryToRef(name, node) {}
  void Send(LMsg &m) override { LMsgRegistryToRef::Send(m); }
};
