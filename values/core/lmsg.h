// The message framework: synchronous publish and subscribe by plain calls on the calling thread.
//
// A source delivers a message to the receivers attached to it and returns when each has seen it or
// one of them has marked it done. There is no queue, no thread and no lock; whatever a receiver
// does in response (send further messages, attach or detach receivers, destroy the source) happens
// inside the delivery, and the classes here stay sound under all of it.
//
// The relation between a source and a receiver is kept on both sides: the source lists the
// receiver, the receiver remembers the source, and each attach or detach is confirmed to the
// receiver (OnAttached / OnDetached). Either side may therefore be destroyed first. A receiver
// never attaches itself: a third party calls the source's AttachReceiver or DetachReceiver.
//
// Everything here belongs to the user-interface thread. Debug builds check that every send comes
// from the first thread that ever sent (see CheckMessageThread).
#pragma once

#include <cstdint>

#include "system/defines/harray.h"
#include "system/lnode.h"

class LMsgSourceInterface;

// The identity of a source: the address of this base is what a message's sender holds.
class LMsgSourceID {
 public:
  LMsgSourceID() noexcept = default;
  LMsgSourceID(const LMsgSourceID &) = delete;
  LMsgSourceID &operator=(const LMsgSourceID &) = delete;
  virtual ~LMsgSourceID() = default;
};

// A message. Its run-time class identifies what it says; a copy is never made implicitly (value
// messages copy their fields explicitly, leaving done and sender cleared).
class LMsg {
 public:
  LMsg() noexcept = default;
  LMsg(const LMsg &) = delete;
  LMsg &operator=(const LMsg &) = delete;
  virtual ~LMsg() = default;

  // Set by a receiver (through the error merging of the value messages) to stop the delivery.
  bool done = false;
  // The source delivering the message; stamped by Send for the time of the delivery and put back
  // afterwards. Forwarding references stamp their own identity while they forward.
  const LMsgSourceID *sender = nullptr;
};

// Keeps a message's sender and puts it back when the scope ends (also when an exception passes).
class LMsgSenderStamp {
 public:
  LMsgSenderStamp(LMsg &m, const LMsgSourceID *stamp) noexcept : m_(m), kept_(m.sender) {
    m.sender = stamp;
  }
  ~LMsgSenderStamp() { m_.sender = kept_; }
  LMsgSenderStamp(const LMsgSenderStamp &) = delete;
  LMsgSenderStamp &operator=(const LMsgSenderStamp &) = delete;

 private:
  LMsg &m_;
  const LMsgSourceID *kept_;
};

class LMsgReceiverInterface {
 public:
  LMsgReceiverInterface() noexcept = default;
  LMsgReceiverInterface(const LMsgReceiverInterface &) = delete;
  LMsgReceiverInterface &operator=(const LMsgReceiverInterface &) = delete;
  virtual ~LMsgReceiverInterface() = default;

  // True when the receiver handled the message. Distributors ignore it; forwarders pass it on.
  virtual bool Receive(LMsg &m) = 0;
  // Called by a source right after it listed this receiver; false refuses the source.
  [[nodiscard]] virtual bool OnAttached(LMsgSourceInterface *source);
  // Called by a source right after it removed this receiver.
  virtual void OnDetached(LMsgSourceInterface *source);
};

class LMsgSenderInterface {
 public:
  LMsgSenderInterface() noexcept = default;
  LMsgSenderInterface(const LMsgSenderInterface &) = delete;
  LMsgSenderInterface &operator=(const LMsgSenderInterface &) = delete;
  virtual ~LMsgSenderInterface() = default;

  // Delivers the message to this sender's receivers, as it stands.
  virtual void Dispatch(LMsg &m) = 0;
  // Stamps the message with this sender's identity and dispatches it.
  virtual void Send(LMsg &m) = 0;
};

class LMsgSourceInterface : public LMsgSourceID, public LMsgSenderInterface {
 public:
  ~LMsgSourceInterface() override = default;

  [[nodiscard]] virtual bool AttachReceiver(LMsgReceiverInterface *r, int32_t priority) = 0;
  // False when r was not attached (nothing to do).
  virtual bool DetachReceiver(LMsgReceiverInterface *r) = 0;

  // Stamps the message with this source for the time of the delivery and dispatches it. Classes
  // that are also encoders override Send only to route the encoder's Send here.
  void Send(LMsg &m) override;
};

// A receiver that belongs to one source at a time: attaching it to a second source first
// removes it from the first.
class LMsgReceiverSS : public LMsgReceiverInterface {
 public:
  LMsgReceiverSS() noexcept = default;
  ~LMsgReceiverSS() override;

  [[nodiscard]] bool OnAttached(LMsgSourceInterface *s) override;
  void OnDetached(LMsgSourceInterface *s) override;

  LMsgSourceInterface *GetSource() const noexcept { return source_; }

 protected:
  // Asks the source to let go of this receiver (which confirms through OnDetached).
  void LeaveSource();

 private:
  LMsgSourceInterface *source_ = nullptr;
};

// A receiver attached to any number of sources, each once, kept in order of attachment.
class LMsgReceiverMS : public LMsgReceiverInterface {
 public:
  LMsgReceiverMS() noexcept = default;
  // Asks every source to detach it, the last attached first.
  ~LMsgReceiverMS() override;

  // False only when memory runs out.
  [[nodiscard]] bool OnAttached(LMsgSourceInterface *s) override;
  void OnDetached(LMsgSourceInterface *s) override;

  int32_t SourceCount() const noexcept { return sources_.Count(); }
  LMsgSourceInterface *SourceAt(int32_t i) const noexcept { return sources_[i]; }

 private:
  HArray<LMsgSourceInterface *> sources_;
};

// A source with at most one receiver. Attaching another receiver first detaches the present one.
class LMsgSourceSR : public LMsgSourceInterface {
 public:
  LMsgSourceSR() noexcept = default;
  ~LMsgSourceSR() override;

  // The priority is ignored.
  [[nodiscard]] bool AttachReceiver(LMsgReceiverInterface *r, int32_t priority) override;
  bool DetachReceiver(LMsgReceiverInterface *r) override;
  void Dispatch(LMsg &m) override;

  LMsgReceiverInterface *GetReceiver() const noexcept { return receiver_; }

 private:
  LMsgReceiverInterface *receiver_ = nullptr;
};

struct LMsgDistributorEntry {
  LMsgReceiverInterface *receiver;
  int32_t priority;
};

// One running delivery of a distributor. It lives in the frame of Dispatch, never on the heap;
// the distributor keeps the running ones in a list so that it can keep each on its next receiver
// while the entries change, and can tell them when it is destroyed under them.
struct LMsgDelivery : LNode {
  // Positioned at the next entry to deliver to; empty once past the last entry.
  HArrayItor<LMsgDistributorEntry> position;
  // Cleared by the distributor's destructor.
  bool alive = true;
};

// A source with any number of receivers, delivered to in order of descending priority and, among
// equal priorities, in order of attachment.
class LMsgDistributor : public LMsgSourceInterface {
 public:
  LMsgDistributor() noexcept = default;
  // Tells every receiver OnDetached (the last entry first) and ends the running deliveries.
  ~LMsgDistributor() override;

  // A receiver listed with the same priority: true, nothing happens. With another priority it is
  // detached (OnDetached) and attached anew behind the entries of the new priority. False when
  // memory runs out (a receiver being moved stays detached) or the receiver refuses.
  [[nodiscard]] bool AttachReceiver(LMsgReceiverInterface *r, int32_t priority) override;
  // False when the receiver is not listed.
  bool DetachReceiver(LMsgReceiverInterface *r) override;
  // Delivers to each receiver in order until one sets done. The done flag is tested after each
  // call, so a message that arrives done still reaches the first receiver.
  void Dispatch(LMsg &m) override;

  bool Contains(const LMsgReceiverInterface *r) const noexcept;
  // The receiver of the first entry (highest priority, earliest among equals), or null.
  LMsgReceiverInterface *FirstReceiver() const noexcept;
  int32_t ReceiverCount() const noexcept { return entries_.Count(); }
  LMsgReceiverInterface *ReceiverAt(int32_t i) const noexcept { return entries_[i].receiver; }
  // Sets the entries' grow step (the scope's lists use 16).
  void SetGrowBy(int32_t g) noexcept { (void)entries_.SetGrowBy(g); }

 private:
  void AdjustAfterInsert(int32_t index) noexcept;
  void AdjustAfterRemove(int32_t index) noexcept;

  HArray<LMsgDistributorEntry> entries_;
  LNodeList deliveries_;
};

// Records the thread of the first send and, in debug builds, stops the program when a message is
// sent from any other thread: the value framework has no locks and belongs to the user-interface
// thread. Costs one thread-local read and one relaxed load.
void CheckMessageThread() noexcept;
// The thread id recorded by the first send (0 before any send).
int32_t MessageThreadId() noexcept;
