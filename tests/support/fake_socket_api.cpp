/*
 * Simulates sockets and wakes in memory behind plat::SocketApi, so socket code can be tested
 * without a network. Each API call is counted, and those that return an error first use up a
 * failure queued for them; then they act on the record of the socket. The driving methods play the
 * remote side and the system by changing the same records, and the last group of methods reads
 * them back. One mutex guards all of it, and a condition variable tells blocked waits to look
 * again after a change. Closing only marks a record as not open, so a test can still inspect what
 * was sent.
 */
#include "tests/support/fake_socket_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace vztest {

using plat::Ipv4Endpoint;
using plat::SocketError;
using plat::SocketFd;

namespace {
// The IPv4 length limit of 65535 bytes less 20 for the IP header and 8 for the UDP header.
constexpr size_t kLargestUdpPayload = 65507;
}  // namespace

FakeSocketApi::FakeSocketApi() = default;
FakeSocketApi::~FakeSocketApi() = default;

// ---- helpers (mutex_ held) ----------------------------------------------------------------------

SocketError FakeSocketApi::Failure(FakeSocketCall call) {
  // Counted before the queue is looked at, so calls that are made to fail count too. Each call
  // takes one entry, oldest first; a queued kNone lets one call through, so kNone followed by an
  // error fails the second call.
  ++calls_[call];
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second.empty()) return SocketError::kNone;
  SocketError error = it->second.front();
  it->second.pop_front();
  return error;
}

// Finds closed sockets as well; callers that must refuse those check open themselves.
FakeSocketApi::Sock *FakeSocketApi::Find(SocketFd fd) {
  auto it = sockets_.find(fd);
  return it == sockets_.end() ? nullptr : &it->second;
}

const FakeSocketApi::Sock *FakeSocketApi::Find(SocketFd fd) const {
  auto it = sockets_.find(fd);
  return it == sockets_.end() ? nullptr : &it->second;
}

// Walks a running counter past ports that open, bound sockets hold, streams and datagram sockets
// alike. When the counter wraps to 0 it restarts at 40000, since port 0 means "pick one" to Bind.
uint16_t FakeSocketApi::EphemeralPort() {
  for (;;) {
    uint16_t port = nextPort_++;
    if (nextPort_ == 0) nextPort_ = 40000;
    bool used = std::any_of(sockets_.begin(), sockets_.end(), [&](const auto &entry) {
      return entry.second.open && entry.second.bound && entry.second.local.port == port;
    });
    if (!used) return port;
  }
}

// Does nothing unless a connect is under way, so a second completion can't overwrite the first
// result. The result also becomes the pending error, which is how the code under test learns why a
// connect failed.
void FakeSocketApi::CompleteConnectLocked(Sock &s, SocketError result) {
  if (!s.connecting) return;
  s.connecting = false;
  s.connected = result == SocketError::kNone;
  s.pendingError = result;
  changed_.notify_all();
}

// Works out what poll would report now. It isn't a pure query: an automatic connect ends here, so
// it stays in progress until some Wait looks at the socket. With kInvalidSocket only the wake is
// examined.
uint32_t FakeSocketApi::EventsLocked(SocketFd fd, uint32_t want, plat::WakeFd wake) {
  uint32_t got = 0;
  if (fd != plat::kInvalidSocket) {
    Sock *s = Find(fd);
    if (!s || !s->open) {
      got |= plat::kSocketFailed;  // as poll's "not open"
    } else {
      if (s->connecting && s->connectAutomatic) CompleteConnectLocked(*s, s->connectResult);
      bool readable = false, writable = false, failed = false;
      if (s->connecting) {
        // nothing until the connect ends
      } else if (s->pendingError != SocketError::kNone) {
        writable = failed = true;  // a failed connect, as Linux shows it
      } else if (s->listening) {
        readable = !s->backlog.empty();
      } else if (s->tcp && s->connected) {
        // An end, a reset or a shut receive side counts as readable because a read would return at
        // once instead of blocking.
        readable = !s->incoming.empty() || s->ended || s->reset || s->receiveShut;
        // Zero capacity plays a full send buffer.
        writable = s->capacity > 0 && !s->reset;
        failed = s->reset;
      } else if (s->tcp) {
        writable = failed = true;  // never connected: Linux reports writable and hung up
      } else {
        readable = !s->datagrams.empty();
        writable = s->capacity > 0;
      }
      if (readable && (want & plat::kSocketReadable)) got |= plat::kSocketReadable;
      if (writable && (want & plat::kSocketWritable)) got |= plat::kSocketWritable;
      // Reported even if the caller didn't ask for it, as poll does with its error flags.
      if (failed) got |= plat::kSocketFailed;
    }
  }
  if (wake != plat::kInvalidWake) {
    auto it = wakes_.find(wake);
    // An unknown or closed wake counts as signalled, so a wait on it returns instead of hanging.
    if (it == wakes_.end() || !it->second.open || it->second.signalled) got |= plat::kSocketWoken;
  }
  return got;
}

// The common path of Receive, ReceiveFrom and Peek, which differ only in the sender's address and
// in whether the data is consumed. Success with zero bytes from a stream that has nothing queued
// means the peer ended or the receive side was shut.
SocketError FakeSocketApi::ReadLocked(SocketFd fd, void *buffer, size_t size, size_t *received,
                                      Ipv4Endpoint *from, bool consume) {
  Sock *s = Find(fd);
  if (!s || !s->open) return SocketError::kBadDescriptor;
  if (s->tcp) {
    if (s->listening || !s->connected) return SocketError::kNotConnected;
    if (!s->incoming.empty()) {
      size_t n = std::min(size, s->incoming.size());
      std::copy_n(s->incoming.begin(), n, static_cast<uint8_t *>(buffer));
      if (consume) s->incoming.erase(s->incoming.begin(), s->incoming.begin() + n);
      *received = n;
      if (from) *from = Ipv4Endpoint{};
      return SocketError::kNone;
    }
    // Checked after the queued bytes, so data that came before a reset can still be read; a reset
    // takes precedence over an orderly end.
    if (s->reset) return SocketError::kConnectionReset;
    if (!s->ended && !s->receiveShut) return SocketError::kWouldBlock;
    *received = 0;
    if (from) *from = Ipv4Endpoint{};
    return SocketError::kNone;
  }
  if (s->datagrams.empty()) {
    if (!s->receiveShut) return SocketError::kWouldBlock;
    *received = 0;
    if (from) *from = Ipv4Endpoint{};
    return SocketError::kNone;
  }
  const Datagram &d = s->datagrams.front();
  size_t n = std::min(size, d.data.size());
  if (n > 0) std::memcpy(buffer, d.data.data(), n);
  // A datagram is never continued in the next read. With 10 bytes queued and room for 4, the
  // caller gets the first 4 and kMessageSize, and the other 6 are lost; a peek gets the same 4
  // with kNone and leaves the datagram queued.
  bool cut = d.data.size() > size;
  *received = n;
  if (from) *from = d.from;
  if (!consume) return SocketError::kNone;
  s->datagrams.pop_front();
  return cut ? SocketError::kMessageSize : SocketError::kNone;
}

// Streams may send in part, datagrams go whole or not at all. With capacity 5, a stream send of 8
// bytes takes 5 and the next one gets kWouldBlock, while a datagram of 8 bytes gets kWouldBlock
// straight away.
SocketError FakeSocketApi::SendLocked(Sock &s, const void *data, size_t length, Ipv4Endpoint to,
                                      size_t *sent) {
  size_t take = std::min(length, s.capacity);
  if (!s.tcp) {
    if (length > kLargestUdpPayload) return SocketError::kMessageSize;
    if (s.capacity < length) return SocketError::kWouldBlock;
    take = length;
  } else if (take == 0 && length > 0) {
    return SocketError::kWouldBlock;
  }
  // SIZE_MAX means no limit and never shrinks. Any other capacity is used up by sending and
  // doesn't refill until the test sets it again.
  if (s.capacity != SIZE_MAX) s.capacity -= take;
  // An empty datagram is a real message and is recorded; an empty stream send leaves no segment.
  if (take > 0 || !s.tcp) {
    FakeSegment segment;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    segment.data.assign(bytes, bytes + take);
    auto option = s.options.find(plat::SocketOption::kNoDelay);
    // Stored with each segment, so a test can tell which sends happened while the option was on.
    segment.noDelay = option != s.options.end() && option->second != 0;
    segment.to = to;
    s.sent.push_back(std::move(segment));
  }
  *sent = take;
  return SocketError::kNone;
}

// ---- plat::SocketApi ----------------------------------------------------------------------------

#define VZ_FAKE_CALL(call)                  \
  std::lock_guard<std::mutex> lock(mutex_); \
  if (SocketError e = Failure(FakeSocketCall::k##call); e != SocketError::kNone) return e

// Goes after VZ_FAKE_CALL, whose lock Find relies on and whose queued failure therefore wins over
// a bad descriptor. It declares s in the method's own scope.
#define VZ_FAKE_SOCKET(fd) \
  Sock *s = Find(fd);      \
  if (!s || !s->open) return SocketError::kBadDescriptor

// Sockets and wakes draw from one rising counter, so a stale number doesn't turn into a newer
// socket.
SocketError FakeSocketApi::Open(plat::SocketProtocol protocol, SocketFd *fd) {
  VZ_FAKE_CALL(Open);
  Sock s;
  s.tcp = protocol == plat::SocketProtocol::kTcp;
  *fd = last_ = next_++;
  sockets_.emplace(*fd, std::move(s));
  return SocketError::kNone;
}

SocketError FakeSocketApi::SetNonBlocking(SocketFd fd) {
  VZ_FAKE_CALL(SetNonBlocking);
  VZ_FAKE_SOCKET(fd);
  return SocketError::kNone;
}

SocketError FakeSocketApi::SetOption(SocketFd fd, plat::SocketOption option, int value) {
  VZ_FAKE_CALL(SetOption);
  VZ_FAKE_SOCKET(fd);
  if (option == plat::SocketOption::kNoDelay && !s->tcp) return SocketError::kNoProtocolOption;
  // Kept as 0 or 1 whatever value was passed. The set counter rises even when the value stays the
  // same, which lets a test spot redundant calls.
  s->options[option] = value ? 1 : 0;
  ++s->optionSets[option];
  return SocketError::kNone;
}

SocketError FakeSocketApi::GetOption(SocketFd fd, plat::SocketOption option, int *value) {
  VZ_FAKE_CALL(GetOption);
  VZ_FAKE_SOCKET(fd);
  if (option == plat::SocketOption::kNoDelay && !s->tcp) return SocketError::kNoProtocolOption;
  auto it = s->options.find(option);
  *value = it == s->options.end() ? 0 : it->second;
  return SocketError::kNone;
}

SocketError FakeSocketApi::Bind(SocketFd fd, Ipv4Endpoint local) {
  VZ_FAKE_CALL(Bind);
  VZ_FAKE_SOCKET(fd);
  if (s->bound) return SocketError::kInvalid;
  if (local.port != 0) {
    for (const auto &[otherFd, other] : sockets_) {
      // Closed sockets free their port at once, and streams and datagram sockets don't compete for
      // ports.
      if (otherFd == fd || !other.open || !other.bound || other.tcp != s->tcp) continue;
      // The wildcard overlaps every address: kIpv4Any on port 5000 clashes with kIpv4Loopback on
      // 5000, but two different specific addresses may share the port.
      if (other.local.port == local.port &&
          (other.local.address == local.address || other.local.address == plat::kIpv4Any ||
           local.address == plat::kIpv4Any))
        return SocketError::kAddressInUse;
    }
  } else {
    local.port = EphemeralPort();
  }
  s->local = local;
  s->bound = true;
  return SocketError::kNone;
}

// The backlog length is ignored; PushConnection queues without a limit. An unbound socket gets a
// port of its own.
SocketError FakeSocketApi::Listen(SocketFd fd, int) {
  VZ_FAKE_CALL(Listen);
  VZ_FAKE_SOCKET(fd);
  if (!s->tcp) return SocketError::kOperationNotSupported;
  if (s->connected || s->connecting) return SocketError::kIsConnected;
  if (!s->bound) {
    s->local = Ipv4Endpoint{plat::kIpv4Any, EphemeralPort()};
    s->bound = true;
  }
  s->listening = true;
  return SocketError::kNone;
}

// Hands out a connection that PushConnection has already created, so data pushed before the accept
// is waiting in it.
SocketError FakeSocketApi::Accept(SocketFd fd, SocketFd *accepted, Ipv4Endpoint *peer) {
  VZ_FAKE_CALL(Accept);
  VZ_FAKE_SOCKET(fd);
  if (!s->listening) return SocketError::kInvalid;
  if (s->backlog.empty()) return SocketError::kWouldBlock;
  SocketFd a = s->backlog.front();
  s->backlog.pop_front();
  *accepted = last_ = a;
  *peer = sockets_.at(a).peer;
  return SocketError::kNone;
}

// A datagram socket just remembers its peer, succeeds at once and may be pointed at another one
// later. A stream connect always answers kWouldBlock, and its result comes from a later Wait or
// from CompleteConnect.
SocketError FakeSocketApi::Connect(SocketFd fd, Ipv4Endpoint peer) {
  VZ_FAKE_CALL(Connect);
  VZ_FAKE_SOCKET(fd);
  if (s->listening) return SocketError::kInvalid;
  if (s->connected && s->tcp) return SocketError::kIsConnected;
  if (s->connecting) return SocketError::kAlready;
  if (!s->bound) {
    s->local = Ipv4Endpoint{plat::kIpv4Any, EphemeralPort()};
    s->bound = true;
  }
  // The system fills in the address the connection leaves from.
  if (s->local.address == plat::kIpv4Any) s->local.address = plat::kIpv4Loopback;
  s->peer = peer;
  if (!s->tcp) {
    s->connected = true;
    return SocketError::kNone;
  }
  s->connecting = true;
  // Copied into the socket, so a later SetConnectOutcome affects only connects that start after
  // it.
  s->connectAutomatic = connectAutomatic_;
  s->connectResult = connectResult_;
  return SocketError::kWouldBlock;
}

SocketError FakeSocketApi::PendingError(SocketFd fd, SocketError *pending) {
  VZ_FAKE_CALL(PendingError);
  VZ_FAKE_SOCKET(fd);
  *pending = s->pendingError;
  // Reading clears the error, as SO_ERROR does, so a second call reports kNone.
  s->pendingError = SocketError::kNone;
  return SocketError::kNone;
}

SocketError FakeSocketApi::LocalEndpoint(SocketFd fd, Ipv4Endpoint *local) {
  VZ_FAKE_CALL(LocalEndpoint);
  VZ_FAKE_SOCKET(fd);
  *local = s->bound ? s->local : Ipv4Endpoint{};
  return SocketError::kNone;
}

SocketError FakeSocketApi::PeerEndpoint(SocketFd fd, Ipv4Endpoint *peer) {
  VZ_FAKE_CALL(PeerEndpoint);
  VZ_FAKE_SOCKET(fd);
  // A stream that is still connecting has no peer to report yet, though the address is already
  // stored.
  if (!s->connected) return SocketError::kNotConnected;
  *peer = s->peer;
  return SocketError::kNone;
}

SocketError FakeSocketApi::Send(SocketFd fd, const void *data, size_t length, size_t *sent) {
  VZ_FAKE_CALL(Send);
  VZ_FAKE_SOCKET(fd);
  // A datagram socket without Connect has no default destination, hence the different error.
  if (!s->connected) return s->tcp ? SocketError::kNotConnected : SocketError::kDestinationRequired;
  if (s->reset) return SocketError::kConnectionReset;
  if (s->sendShut) return SocketError::kShutdown;
  return SendLocked(*s, data, length, s->peer, sent);
}

SocketError FakeSocketApi::SendTo(SocketFd fd, const void *data, size_t length, Ipv4Endpoint to,
                                  size_t *sent) {
  VZ_FAKE_CALL(SendTo);
  VZ_FAKE_SOCKET(fd);
  if (s->tcp) {  // the address is ignored on a stream, as the system does
    if (!s->connected) return SocketError::kNotConnected;
    if (s->reset) return SocketError::kConnectionReset;
    if (s->sendShut) return SocketError::kShutdown;
    return SendLocked(*s, data, length, s->peer, sent);
  }
  if (s->sendShut) return SocketError::kShutdown;
  // The first send gives an unbound socket its port, as the system does, so replies have somewhere
  // to go.
  if (!s->bound) {
    s->local = Ipv4Endpoint{plat::kIpv4Any, EphemeralPort()};
    s->bound = true;
  }
  return SendLocked(*s, data, length, to, sent);
}

SocketError FakeSocketApi::Receive(SocketFd fd, void *buffer, size_t size, size_t *received) {
  VZ_FAKE_CALL(Receive);
  // ReadLocked checks the descriptor itself, so VZ_FAKE_SOCKET isn't needed here.
  return ReadLocked(fd, buffer, size, received, nullptr, true);
}

SocketError FakeSocketApi::ReceiveFrom(SocketFd fd, void *buffer, size_t size, size_t *received,
                                       Ipv4Endpoint *from) {
  VZ_FAKE_CALL(ReceiveFrom);
  return ReadLocked(fd, buffer, size, received, from, true);
}

SocketError FakeSocketApi::Peek(SocketFd fd, void *buffer, size_t size, size_t *available) {
  VZ_FAKE_CALL(Peek);
  return ReadLocked(fd, buffer, size, available, nullptr, false);
}

SocketError FakeSocketApi::Shutdown(SocketFd fd, plat::ShutdownSide side) {
  VZ_FAKE_CALL(Shutdown);
  VZ_FAKE_SOCKET(fd);
  if (s->tcp && !s->connected) return SocketError::kNotConnected;
  // Each test excludes only the opposite side, so a value that is neither kSend nor kReceive shuts
  // both. Bytes already queued stay readable.
  if (side != plat::ShutdownSide::kSend) s->receiveShut = true;
  if (side != plat::ShutdownSide::kReceive) s->sendShut = true;
  changed_.notify_all();
  return SocketError::kNone;
}

// Has no error to return, so a queued failure for kClose would never be used. The call is counted
// even for an unknown or already closed socket.
void FakeSocketApi::Close(SocketFd fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[FakeSocketCall::kClose];
  Sock *s = Find(fd);
  if (!s || !s->open) return;
  s->open = false;
  s->listening = false;
  changed_.notify_all();
}

SocketError FakeSocketApi::OpenWake(plat::WakeFd *wake) {
  VZ_FAKE_CALL(OpenWake);
  *wake = next_++;
  wakes_.emplace(*wake, Wake{});
  return SocketError::kNone;
}

// The signal stays set until ClearWake, so several signals before a wait merge into one, and one
// sent before the wait starts isn't lost.
void FakeSocketApi::SignalWake(plat::WakeFd wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[FakeSocketCall::kSignalWake];
  auto it = wakes_.find(wake);
  if (it == wakes_.end() || !it->second.open) return;
  it->second.signalled = true;
  changed_.notify_all();
}

void FakeSocketApi::ClearWake(plat::WakeFd wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[FakeSocketCall::kClearWake];
  auto it = wakes_.find(wake);
  if (it != wakes_.end()) it->second.signalled = false;
}

void FakeSocketApi::CloseWake(plat::WakeFd wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[FakeSocketCall::kCloseWake];
  auto it = wakes_.find(wake);
  if (it != wakes_.end()) it->second.open = false;
}

// Runs the hook, looks at the events, and blocks only if nothing is ready and blocking is switched
// on. Otherwise it returns at once with no events, as if timed out, even for a negative timeout. A
// timeout is kNone with zero events.
SocketError FakeSocketApi::Wait(SocketFd fd, uint32_t want, plat::WakeFd wake, int32_t timeoutMs,
                                uint32_t *events) {
  std::function<void(SocketFd, uint32_t, int32_t)> hook;
  {
    VZ_FAKE_CALL(Wait);
    hook = hook_;
  }
  // Called without the mutex, so the hook may use the driving methods, which lock it themselves.
  // Events are computed afterwards, so what the hook pushes is seen by this same wait.
  if (hook) hook(fd, want, timeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  uint32_t got = EventsLocked(fd, want, wake);
  if (got == 0 && blockingWaits_ && timeoutMs != 0) {
    // As with poll, closing the socket does not end a wait that is already on it: only its
    // wake does.
    auto ready = [&] {
      const Sock *s = Find(fd);
      // Differs from a socket closed before the wait, which the first look above reports as
      // kSocketFailed.
      SocketFd watched = s && !s->open ? plat::kInvalidSocket : fd;
      return (got = EventsLocked(watched, want, wake)) != 0;
    };
    // Raised while the mutex is held, and the wait releases it only as it goes to sleep, so a test
    // that sees the count knows this thread is really waiting.
    ++blocked_;
    changed_.notify_all();  // for WaitUntilBlocked
    if (timeoutMs < 0)
      changed_.wait(lock, ready);
    else
      changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    --blocked_;
  }
  // Logged when a wait finishes, so the list is in order of completion and a wait still blocked
  // isn't in it.
  waits_.push_back(FakeWait{fd, want, timeoutMs, got});
  *events = got;
  return SocketError::kNone;
}

#undef VZ_FAKE_CALL
#undef VZ_FAKE_SOCKET

// ---- driving ------------------------------------------------------------------------------------

void FakeSocketApi::FailNext(FakeSocketCall call, SocketError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[call].push_back(error);
}

// With automatic off, a connect stays in progress until the test calls CompleteConnect.
void FakeSocketApi::SetConnectOutcome(SocketError result, bool automatic) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectResult_ = result;
  connectAutomatic_ = automatic;
}

void FakeSocketApi::CompleteConnect(SocketFd fd, SocketError result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Sock *s = Find(fd)) CompleteConnectLocked(*s, result);
}

// Plays a client arriving. The connection's number is returned before any Accept, so a test can
// push data or a reset into it first. A closed or non-listening listener gives kInvalidSocket.
SocketFd FakeSocketApi::PushConnection(SocketFd listener, Ipv4Endpoint peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  Sock *l = Find(listener);
  if (!l || !l->open || !l->listening) return plat::kInvalidSocket;
  Sock s;
  s.connected = true;
  s.bound = true;
  s.local = l->local;
  if (s.local.address == plat::kIpv4Any) s.local.address = plat::kIpv4Loopback;
  s.peer = peer;
  SocketFd fd = next_++;
  sockets_.emplace(fd, std::move(s));
  // Looked up again instead of using l, so this doesn't depend on pointers into the map surviving
  // the insertion.
  Find(listener)->backlog.push_back(fd);
  changed_.notify_all();
  return fd;
}

// Appends to one byte stream, so two pushes can be read in a single receive.
void FakeSocketApi::PushData(SocketFd fd, const void *data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Sock *s = Find(fd)) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    s->incoming.insert(s->incoming.end(), bytes, bytes + length);
    changed_.notify_all();
  }
}

// Queued bytes are still delivered first; only then do reads return zero bytes.
void FakeSocketApi::PushEnd(SocketFd fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Sock *s = Find(fd)) {
    s->ended = true;
    changed_.notify_all();
  }
}

// Sends fail from now on, while bytes already queued can still be read.
void FakeSocketApi::PushReset(SocketFd fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Sock *s = Find(fd)) {
    s->reset = true;
    changed_.notify_all();
  }
}

// Each push remains a separate message, and one of length 0 still makes the socket readable.
void FakeSocketApi::PushDatagram(SocketFd fd, const void *data, size_t length, Ipv4Endpoint from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Sock *s = Find(fd)) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    s->datagrams.push_back(Datagram{std::vector<uint8_t>(bytes, bytes + length), from});
    changed_.notify_all();
  }
}

// Replaces what was left instead of adding to it. Raising it from 0 can end a wait for
// writability.
void FakeSocketApi::SetSendCapacity(SocketFd fd, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Sock *s = Find(fd)) {
    s->capacity = bytes;
    changed_.notify_all();
  }
}

// Looked at only when a wait is about to block; switching it off doesn't release one that is
// already blocked.
void FakeSocketApi::SetBlockingWaits(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  blockingWaits_ = on;
  changed_.notify_all();
}

// An empty function removes the hook.
void FakeSocketApi::SetWaitHook(std::function<void(SocketFd, uint32_t, int32_t)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

// ---- records ------------------------------------------------------------------------------------

SocketFd FakeSocketApi::LastSocket() const {
  // Follows Open and Accept; a pushed connection counts only once it is accepted.
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

std::vector<FakeSegment> FakeSocketApi::Segments(SocketFd fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  return s ? s->sent : std::vector<FakeSegment>{};
}

// Takes no lock itself because Segments does, and std::mutex can't be locked twice by one thread.
// Segment boundaries are lost in the result.
std::vector<uint8_t> FakeSocketApi::SentBytes(SocketFd fd) const {
  std::vector<uint8_t> all;
  for (const FakeSegment &segment : Segments(fd))
    all.insert(all.end(), segment.data.begin(), segment.data.end());
  return all;
}

// Gives 0 alike for an unknown socket, an option never set and one switched off; OptionSets tells
// the last two apart.
int FakeSocketApi::Option(SocketFd fd, plat::SocketOption option) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  if (!s) return 0;
  auto it = s->options.find(option);
  return it == s->options.end() ? 0 : it->second;
}

int FakeSocketApi::OptionSets(SocketFd fd, plat::SocketOption option) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  if (!s) return 0;
  auto it = s->optionSets.find(option);
  return it == s->optionSets.end() ? 0 : it->second;
}

bool FakeSocketApi::IsOpen(SocketFd fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  return s && s->open;
}

bool FakeSocketApi::IsListening(SocketFd fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  return s && s->listening;
}

bool FakeSocketApi::IsSendShut(SocketFd fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  return s && s->sendShut;
}

bool FakeSocketApi::IsReceiveShut(SocketFd fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  return s && s->receiveShut;
}

size_t FakeSocketApi::Unread(SocketFd fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Sock *s = Find(fd);
  if (!s) return 0;
  // Bytes for a stream but whole messages for a datagram socket: two datagrams of 10 bytes count
  // as 2, not 20.
  return s->tcp ? s->incoming.size() : s->datagrams.size();
}

bool FakeSocketApi::IsWakeSignalled(plat::WakeFd wake) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = wakes_.find(wake);
  return it != wakes_.end() && it->second.signalled;
}

int FakeSocketApi::CallCount(FakeSocketCall call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

// Lets a test act only once the given number of waits, over all sockets, are asleep. It returns
// false if that doesn't happen in time.
bool FakeSocketApi::WaitUntilBlocked(int count, int32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return blocked_ >= count; });
}

std::vector<FakeWait> FakeSocketApi::Waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

}  // namespace vztest
