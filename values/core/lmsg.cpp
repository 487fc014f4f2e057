#include "values/core/lmsg.h"

#include <atomic>
#include <cstdlib>

#include "platform/posix/thread_id.h"
#include "system/debug.h"

// ---- Thread check -------------------------------------------------------------------------------

namespace {
constinit std::atomic<int32_t> g_messageThread{0};
}  // namespace

void CheckMessageThread() noexcept {
  int32_t self = plat::CurrentThreadId();
  int32_t owner = g_messageThread.load(std::memory_order_relaxed);
  if (owner == self) return;
  if (owner == 0 && g_messageThread.compare_exchange_strong(owner, self, std::memory_order_relaxed))
    return;
#ifndef NDEBUG
  // A worker touching a handler or a registry node corrupts lists that have no lock; stop here,
  // where the stack still shows who did it.
  cDEBUG_FailT(__FILE__, __LINE__, "message sent outside the user-interface thread");
  std::abort();
#endif
}

int32_t MessageThreadId() noexcept {
  return g_messageThread.load(std::memory_order_relaxed);
}

// ---- Interfaces ---------------------------------------------------------------------------------

bool LMsgReceiverInterface::OnAttached(LMsgSourceInterface *) {
  return true;
}

void LMsgReceiverInterface::OnDetached(LMsgSourceInterface *) {}

void LMsgSourceInterface::Send(LMsg &m) {
  CheckMessageThread();
  LMsgSenderStamp stamp(m, this);
  Dispatch(m);
}

// ---- Single-source receiver ---------------------------------------------------------------------

LMsgReceiverSS::~LMsgReceiverSS() {
  LeaveSource();
  source_ = nullptr;
}

void LMsgReceiverSS::LeaveSource() {
  if (source_) source_->DetachReceiver(this);
}

bool LMsgReceiverSS::OnAttached(LMsgSourceInterface *s) {
  if (s == source_) return true;
  // The old source confirms through OnDetached, which clears the field.
  if (source_) source_->DetachReceiver(this);
  source_ = s;
  return true;
}

void LMsgReceiverSS::OnDetached(LMsgSourceInterface *s) {
  if (s == source_) source_ = nullptr;
}

// ---- Many-source receiver -----------------------------------------------------------------------

LMsgReceiverMS::~LMsgReceiverMS() {
  (void)sources_.SetGrowBy(sources_.Count());
  while (int32_t n = sources_.Count()) {
    LMsgSourceInterface *last = sources_[n - 1];
    last->DetachReceiver(this);
    // A source that did not list this receiver does not confirm; drop it here.
    if (sources_.Count() == n && sources_[n - 1] == last)
      (void)sources_.RemoveAt(sources_.ItorAt(n - 1), 1);
  }
  (void)sources_.SetGrowBy(0);
}

bool LMsgReceiverMS::OnAttached(LMsgSourceInterface *s) {
  for (LMsgSourceInterface *listed : sources_) {
    if (listed == s) return true;
  }
  return sources_.Add(s);
}

void LMsgReceiverMS::OnDetached(LMsgSourceInterface *s) {
  for (int32_t i = sources_.Count(); i-- > 0;) {
    if (sources_[i] == s) {
      (void)sources_.RemoveAt(sources_.ItorAt(i), 1);
      return;
    }
  }
}

// ---- Single-receiver source ---------------------------------------------------------------------

LMsgSourceSR::~LMsgSourceSR() {
  if (receiver_) LMsgSourceSR::DetachReceiver(receiver_);
}

bool LMsgSourceSR::AttachReceiver(LMsgReceiverInterface *r, int32_t) {
  if (!r) return false;
  if (r == receiver_) return true;
  if (receiver_) {
    DetachReceiver(receiver_);
    if (receiver_) return false;
  }
  receiver_ = r;
  if (r->OnAttached(this)) return true;
  // A refusing receiver was never confirmed, so it gets no OnDetached either.
  if (receiver_ == r) receiver_ = nullptr;
  return false;
}

bool LMsgSourceSR::DetachReceiver(LMsgReceiverInterface *r) {
  if (!r || r != receiver_) return false;
  receiver_ = nullptr;
  r->OnDetached(this);
  return true;
}

void LMsgSourceSR::Dispatch(LMsg &m) {
  if (receiver_) receiver_->Receive(m);
}

// ---- Distributor --------------------------------------------------------------------------------

namespace {

// Takes a delivery out of the distributor's list when Dispatch leaves, unless the distributor was
// destroyed meanwhile (then it is out of the list already and the list no longer exists).
class DeliveryLink {
 public:
  DeliveryLink(LNodeList &list, LMsgDelivery &d) noexcept : d_(d) { list.AddTail(&d); }
  ~DeliveryLink() {
    if (d_.alive) d_.Remove();
  }
  DeliveryLink(const DeliveryLink &) = delete;
  DeliveryLink &operator=(const DeliveryLink &) = delete;

 private:
  LMsgDelivery &d_;
};

}  // namespace

LMsgDistributor::~LMsgDistributor() {
  (void)entries_.SetGrowBy(entries_.Count());
  while (int32_t n = entries_.Count()) {
    LMsgReceiverInterface *r = entries_[n - 1].receiver;
    (void)entries_.RemoveAt(entries_.ItorAt(n - 1), 1);
    r->OnDetached(this);
  }
  while (LNode *node = deliveries_.RemoveHead()) {
    node->next = nullptr;
    node->prev = nullptr;
    static_cast<LMsgDelivery *>(node)->alive = false;
  }
}

bool LMsgDistributor::AttachReceiver(LMsgReceiverInterface *r, int32_t priority) {
  if (!r) return false;
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    if (entries_[i].receiver != r) continue;
    if (entries_[i].priority == priority) return true;
    DetachReceiver(r);
    break;
  }
  int32_t at = 0;
  while (at < entries_.Count() && entries_[at].priority >= priority) ++at;
  LMsgDistributorEntry entry{r, priority};
  if (!entries_.InsertAt(entries_.ItorAt(at), 1, &entry)) return false;
  AdjustAfterInsert(at);
  if (r->OnAttached(this)) return true;
  DetachReceiver(r);
  return false;
}

bool LMsgDistributor::DetachReceiver(LMsgReceiverInterface *r) {
  for (int32_t i = 0; i < entries_.Count(); ++i) {
    if (entries_[i].receiver != r) continue;
    (void)entries_.RemoveAt(entries_.ItorAt(i), 1);
    AdjustAfterRemove(i);
    r->OnDetached(this);
    return true;
  }
  return false;
}

void LMsgDistributor::Dispatch(LMsg &m) {
  CheckMessageThread();
  LMsgDelivery d;
  d.position = entries_.Begin();
  DeliveryLink link(deliveries_, d);
  while (LMsgDistributorEntry *entry = d.position.Current()) {
    LMsgReceiverInterface *r = entry->receiver;
    d.position.Next();
    r->Receive(m);
    // Destroyed during the call: leave without touching this object or its list.
    if (!d.alive) return;
    if (m.done) break;
  }
}

bool LMsgDistributor::Contains(const LMsgReceiverInterface *r) const noexcept {
  for (int32_t i = entries_.Count(); i-- > 0;) {
    if (entries_[i].receiver == r) return true;
  }
  return false;
}

LMsgReceiverInterface *LMsgDistributor::FirstReceiver() const noexcept {
  return entries_.Count() > 0 ? entries_[0].receiver : nullptr;
}

// The running deliveries walk the current entries at the same next receiver after a change: an
// entry inserted at or before a delivery's next position pushes it one further (so the delivery
// does not call it), one inserted behind it is reached in turn.
void LMsgDistributor::AdjustAfterInsert(int32_t index) noexcept {
  for (LNode *node = deliveries_.First(); node; node = deliveries_.After(node)) {
    LMsgDelivery *d = static_cast<LMsgDelivery *>(node);
    if (!d->position.Current()) continue;  // finished
    int32_t next = d->position.Index();
    if (next >= index) ++next;
    d->position = entries_.ItorAt(next);
  }
}

void LMsgDistributor::AdjustAfterRemove(int32_t index) noexcept {
  for (LNode *node = deliveries_.First(); node; node = deliveries_.After(node)) {
    LMsgDelivery *d = static_cast<LMsgDelivery *>(node);
    if (!d->position.Current()) continue;  // finished
    int32_t next = d->position.Index();
    if (next > index) --next;
    if (next >= entries_.Count()) {
      d->position.Clear();
    } else {
      d->position = entries_.ItorAt(next);
    }
  }
}
