/*
 * Provides socket handles that share a reference-counted implementation made by an installed
 * factory. Besides the reference, the implementation counts open handles: Create, Accept and
 * assignment add one, CloseImpl drops one, and the connection is closed when the last goes or when
 * closing is forced. Operations take BigLock, fetch the implementation through Use and forward to
 * it. Some of them nest, as when Create calls Close, so the same thread must be able to take
 * BigLock again. A factory has to be installed before Create can succeed.
 */
#include "system/lsocket.h"

#include <atomic>

#include "system/lmutex.h"

const char *SocketStatusText(int32_t status) noexcept {
  // Indexed by the status value, so the order must match the status codes. The 20 texts cover 0 to
  // 19; -1 or 20 gets the fallback text.
  static const char *const kTexts[] = {
      "Socket status: no error.",
      "Socket error: Invalid socket!",
      "Socket error: Invalid type!",
      "Socket error: Invalid protocol!",
      "Socket error: Out of memory!",
      "Socket error: Timeout!",
      "Socket error: Invalid!",
      "Socket error: General error!",
      "Socket error: Address in use!",
      "Socket error: Destination unreachable!",
      "Socket error: Operation not supported!",
      "Socket error: Broken pipe!",
      "Socket error: Not connected!",
      "Socket error: Connection reset!",
      "Socket error: Connection refused!",
      "Socket error: Connection aborted!",
      "Socket error: Connection shutdown!",
      "Socket error: Receive timeout!",
      "Socket error: Busy!",
      "Socket error: Unknown!",
  };
  if (status < 0 || status >= static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0]))
    return "Socket error: <unknown>?!";
  return kTexts[status];
}

namespace {

// Constant-initialised: a module may install its factory during static initialisation.
std::atomic<LSocketFactory> gFactory{nullptr};

}  // namespace

void SetSocketFactory(LSocketFactory factory) noexcept {
  // Release pairs with the acquire in Create, so whatever was set up before installing the factory
  // is visible to the thread that calls it. Sockets already created keep their implementation.
  gFactory.store(factory, std::memory_order_release);
}

bool LSocket::Create(int32_t protocol, int32_t reserved) {
  LMutexGuard lock(BigLock);
  // The old socket is given up before the arguments are checked, so a failed Create leaves the
  // handle empty, with the reason in status_.
  if (impl_) (void)Close(false);
  if (reserved != 0) {
    status_ = kSocketErrorInvalidType;
    return false;
  }
  if (protocol != kSocketProtocolTcp && protocol != kSocketProtocolUdp) {
    status_ = kSocketErrorInvalidProtocol;
    return false;
  }
  const LSocketFactory factory = gFactory.load(std::memory_order_acquire);
  if (!factory) {
    status_ = kSocketErrorNotSupported;
    return false;
  }
  AMem<LiSocketBase> created = factory(protocol == kSocketProtocolTcp);
  if (!created) {
    status_ = kSocketErrorOutOfMemory;
    return false;
  }
  impl_ = created;
  // Balances the DropOpenHandle in CloseImpl. Without it, a later copy's close could bring the
  // count to zero while this handle is still in use.
  impl_->AddOpenHandle();
  status_ = kSocketStatusOk;
  return true;
}

LSocket::LSocket(const LSocket &other) {
  (void)operator=(other);
}

LSocket::~LSocket() {
  LMutexGuard lock(BigLock);
  (void)Close(false);
  impl_.Reset();
}

// Makes this handle a further owner of the other's implementation, after giving up its own. The
// answer tells whether the handle now holds a socket, so assigning an empty handle gives false.
bool LSocket::operator=(const LSocket &other) {
  LMutexGuard lock(BigLock);
  // Handles that already share an implementation are left alone, self-assignment included; closing
  // first could shut the very socket being assigned.
  if (impl_.Get() != other.impl_.Get()) {
    (void)Close(false);
    impl_ = other.impl_;
    // Must follow Close, which overwrites status_ even when this handle was empty.
    status_ = other.status_;
    if (impl_) impl_->AddOpenHandle();
  }
  return static_cast<bool>(impl_);
}

// The returned reference keeps the implementation alive for the length of the call, even if impl_
// is reset meanwhile. The caller holds BigLock.
AMem<LiSocketBase> LSocket::Use() {
  AMem<LiSocketBase> impl = impl_;
  if (!impl) status_ = kSocketErrorInvalidSocket;
  return impl;
}

int32_t LSocket::GetStatus() const {
  LMutexGuard lock(BigLock);
  // An attached implementation reports its own state; status_ answers for an empty handle, for
  // instance after a failed Create or a close.
  return impl_ ? impl_->GetStatus() : status_;
}

XAString LSocket::GetStatusText() const {
  return XAString(SocketStatusText(GetStatus()));
}

bool LSocket::GetPeerAddress(uint32_t &address, uint16_t &port) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->GetPeerAddress(address, port);
}

bool LSocket::GetLocalAddress(uint32_t &address, uint16_t &port) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->GetLocalAddress(address, port);
}

bool LSocket::Bind(uint32_t address, uint16_t port) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->Bind(address, port);
}

bool LSocket::Listen(int32_t backlog) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->Listen(backlog);
}

// On failure the returned handle is empty, and the listening handle stays attached, so its
// GetStatus still answers from its implementation.
LSocket LSocket::Accept(int32_t ticks) {
  LMutexGuard lock(BigLock);
  LSocket accepted;
  AMem<LiSocketBase> impl = Use();
  if (!impl) return accepted;
  accepted.impl_ = impl->Accept(ticks);
  if (accepted.impl_) {
    // The new connection starts with one open handle. If returning copies the object, the copy
    // adds one and the local's destructor drops one, leaving the count at one.
    accepted.impl_->AddOpenHandle();
    accepted.status_ = kSocketStatusOk;
  }
  return accepted;
}

bool LSocket::Connect(uint32_t address, uint16_t port, int32_t ticks) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->Connect(address, port, ticks);
}

int32_t LSocket::Receive(void *buffer, int32_t minimum, int32_t maximum, int32_t ticks,
                         int32_t flags) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl ? impl->Receive(buffer, minimum, maximum, ticks, flags) : -1;
}

int32_t LSocket::ReceiveFrom(void *buffer, int32_t minimum, int32_t maximum, int32_t ticks,
                             int32_t flags, uint32_t &address, uint16_t &port) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl ? impl->ReceiveFrom(buffer, minimum, maximum, ticks, flags, address, port) : -1;
}

int32_t LSocket::Send(const void *data, int32_t length, int32_t ticks, int32_t flags) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl ? impl->Send(data, length, ticks, flags) : -1;
}

int32_t LSocket::SendTo(const void *data, int32_t length, int32_t ticks, int32_t flags,
                        uint32_t address, uint16_t port) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl ? impl->SendTo(data, length, ticks, flags, address, port) : -1;
}

bool LSocket::AllowBroadcast() {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->AllowBroadcast();
}

bool LSocket::Flush(int16_t) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->Flush();
}

bool LSocket::FlushLater() {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  return impl && impl->FlushLater();
}

bool LSocket::Shutdown(bool drain) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  if (!impl) return false;
  // Both results are stored before they are combined, so sending is shut down even when shutting
  // down receiving fails.
  bool received = impl->ShutdownReceive(drain);
  bool sent = impl->ShutdownSend();
  return received && sent;
}

bool LSocket::Close(bool force) {
  return CloseImpl(false, 0, force);
}

bool LSocket::CloseGraceful(int32_t ticks, bool force) {
  return CloseImpl(true, ticks, force);
}

bool LSocket::CloseImpl(bool graceful, int32_t ticks, bool force) {
  LMutexGuard lock(BigLock);
  AMem<LiSocketBase> impl = Use();
  if (!impl) return false;
  // This handle is empty from here on, whatever the outcome. The local reference carries the
  // implementation through the rest of the method.
  impl_.Reset();
  // With two copies, the first Close leaves a count of 1 and answers true with the connection
  // still open; the second reaches 0 and closes it. Force closes at once, and the other copies
  // remain attached to the closed implementation.
  if (impl->DropOpenHandle() > 0 && !force) return true;
  bool closed = graceful ? impl->CloseGraceful(ticks) : impl->Close();
  // Saved because impl_ is already empty, so GetStatus can still report how the close went.
  status_ = impl->GetStatus();
  return closed;
}
