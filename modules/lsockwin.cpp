#include "modules/lsockwin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "system/debug.h"
#include "system/defines/harray.h"
#include "system/lsocket.h"
#include "system/ltask.h"
#include "system/sysclock.h"

using plat::SocketError;

namespace {

// Ticks from now until the deadline; 0 once it has passed.
int32_t TicksLeft(uint32_t deadline) {
  const int32_t left = TickDiff(deadline, GetSysTicks());
  return left > 0 ? left : 0;
}

// Milliseconds of a wait of ticks; above 214748364 ticks the value is taken as milliseconds.
int32_t WaitMs(int32_t ticks) {
  if (ticks <= 0) return 0;
  return ticks > 214748364 ? ticks : ticks * 10;
}

// The status of a failed TCP transfer: the peer's reset or close is told apart (callers tell the
// user who closed the connection); anything else is a general failure.
int32_t TcpFailureStatus(SocketError e) {
  switch (e) {
    case SocketError::kConnectionReset:
    case SocketError::kConnectionAborted:
    case SocketError::kNetworkReset:
      return kSocketErrorReset;
    case SocketError::kShutdown:  // our own send side is never shut when a send is made
      return kSocketErrorBrokenPipe;
    default:
      return kSocketErrorGeneral;
  }
}

uint32_t DeadlineIn(int32_t ticks) {
  return GetSysTicks() + static_cast<uint32_t>(ticks > 0 ? ticks : 0);
}

// How long creating a socket is retried while the address family is not (yet) available.
constexpr int32_t kCreateRetryTicks = 1000;
constexpr int32_t kCreateRetryMs = 100;

// ---- Module state (under the BigLock) -----------------------------------------------------------

struct ModuleState {
  bool started = false;
  bool stop = false;
  LTask *task100 = nullptr;
  LTask *task10 = nullptr;
  // The TCP implementations with a system socket, in order of entry. Unbounded: every socket's
  // buffered output is served.
  HArray<LiSocketPosix *> table;
};

// Never destroyed: a task that outlives the shutdown at exit still finds the table.
ModuleState &Module() {
  union Holder {
    Holder() : state() {}
    ~Holder() {}
    ModuleState state;
  };
  static Holder holder;
  return holder.state;
}

void ShutdownAtExit() {
  LSockWin::Shutdown();
}

}  // namespace

// ---- LSockWin -----------------------------------------------------------------------------------

void LSockWin::Init() {
  LMutexGuard lock(BigLock);
  ModuleState &m = Module();
  if (m.started) return;
  m.table.Clear();
  m.task100 =
      LTask::Create("LSockWin: TimerTask_100ms", 0, &LSockWin::TimerTask_100ms, 8192, nullptr, 0);
  m.task10 =
      LTask::Create("LSockWin: TimerTask_10ms", 0, &LSockWin::TimerTask_10ms, 8192, nullptr, 0);
  if (!m.task100 || !m.task10)
    (void)cDEBUG_FailT(__FILE__, __LINE__, "LSockWin: the socket tasks could not be started!\n");
  std::atexit(&ShutdownAtExit);
  m.started = true;
}

void LSockWin::Shutdown() {
  LMutexGuard lock(BigLock);
  ModuleState &m = Module();
  m.stop = true;
  m.started = true;  // not started again
  if (m.task100) (void)LTask::WaitForEnd(m.task100, 1000);
  m.task100 = nullptr;
  if (m.task10) (void)LTask::WaitForEnd(m.task10, 1000);
  m.task10 = nullptr;
}

bool LSockWin::AddSocket(LiSocketPosix *socket) {
  ModuleState &m = Module();
  for (LiSocketPosix *entry : m.table)
    if (entry == socket) return true;
  return m.table.Add(socket);
}

void LSockWin::RemoveSocket(LiSocketPosix *socket) {
  ModuleState &m = Module();
  for (int32_t i = 0; i < m.table.Count(); ++i) {
    if (m.table[i] == socket) {
      (void)m.table.RemoveAt(m.table.ItorAt(i), 1);
      return;
    }
  }
}

bool LSockWin::IsServing() {
  const ModuleState &m = Module();
  return m.task100 && m.task10 && !m.stop;
}

int32_t LSockWin::GetSocketCount() {
  LMutexGuard lock(BigLock);
  return Module().table.Count();
}

namespace {

// The body of both tasks: every period, the service for each socket of the table. The services
// never release the BigLock (they wait for nothing), but one may close its socket, which leaves
// the table; the walk then stays at the same index.
void ServeTable(int32_t periodTicks, void (LiSocketPosix::*service)()) {
  LMutexGuard lock(BigLock);
  ModuleState &m = Module();
  while (!m.stop) {
    SleepTicks(periodTicks);
    for (int32_t i = 0; !m.stop && i < m.table.Count();) {
      LiSocketPosix *socket = m.table[i];
      (socket->*service)();
      if (i < m.table.Count() && m.table[i] == socket) ++i;
    }
  }
}

}  // namespace

void LSockWin::TimerTask_100ms(void *, int32_t) {
  ServeTable(10, &LiSocketPosix::Service100ms);
}

void LSockWin::TimerTask_10ms(void *, int32_t) {
  ServeTable(1, &LiSocketPosix::Service10ms);
}

// ---- LiSocketPosix: life ------------------------------------------------------------------------

AMem<LiSocketPosix> LiSocketPosix::New(bool tcp, plat::SocketApi &api) {
  AMem<LiSocketPosix> socket;
  if (!socket.New(tcp, api)) (void)socket.New(tcp, api);
  return socket;
}

LiSocketPosix::LiSocketPosix(bool tcp, plat::SocketApi &api) noexcept : api_(api), tcp_(tcp) {
  (void)lock_.Init();
  LSockWin::Init();
  if (api_.OpenWake(&wake_) != SocketError::kNone) wake_ = plat::kInvalidWake;
}

LiSocketPosix::~LiSocketPosix() {
  LMutexGuard lock(BigLock);
  (void)Close();
  if (wake_ != plat::kInvalidWake) api_.CloseWake(wake_);
}

void LiSocketPosix::Reset() {
  listening_ = connecting_ = connected_ = false;
  sendShutPending_ = sendShut_ = draining_ = receiveClosed_ = false;
  auto closeSystemSocket = [this] {
    if (fd_ == plat::kInvalidSocket) return;
    if (inTable_) LSockWin::RemoveSocket(this);
    inTable_ = false;
    // Wake first: a thread blocked on this socket would not notice the close by itself.
    if (wake_ != plat::kInvalidWake) {
      api_.SignalWake(wake_);
      wakeSignalled_ = true;
    }
    api_.Close(fd_);
    fd_ = plat::kInvalidSocket;
  };
  closeSystemSocket();
  // A sender may be inside a wait with the buffer; the wake ends it, and then it lets go.
  const bool locked = lock_.Lock() != 0;
  closeSystemSocket();
  noDelay_ = false;
  buffered_ = 0;
  plainWhileBusy_ = noDelayWhileBusy_ = soonNoDelay_ = soonPlain_ = false;
  peerAddress_ = 0;
  peerPort_ = 0;
  if (locked) lock_.Unlock();
}

bool LiSocketPosix::Close() {
  FlushBeforeClose();
  localAddress_ = 0;
  localPort_ = 0;
  bound_ = false;
  Reset();
  return true;
}

void LiSocketPosix::FlushBeforeClose() {
  if (tcp_ && (connecting_ || connected_) && fd_ != plat::kInvalidSocket && buffered_ > 0)
    (void)Flush();
}

bool LiSocketPosix::CloseGraceful(int32_t ticks) {
  FlushBeforeClose();
  if (fd_ != plat::kInvalidSocket) {
    (void)api_.Shutdown(fd_, plat::ShutdownSide::kSend);
    const uint32_t deadline = DeadlineIn(ticks);
    const plat::SocketFd fd = fd_;
    for (;;) {
      uint32_t events = 0;
      bool released = false;
      if (!WaitEvents(plat::kSocketReadable, deadline, &events, &released)) break;
      // Closed by another thread meanwhile: nothing left to drain.
      if (fd_ != fd || !(events & plat::kSocketReadable)) break;
      uint8_t discard[16];
      size_t got = 0;
      plat::Ipv4Endpoint from;
      const SocketError e = (connecting_ || connected_)
                                ? api_.Receive(fd_, discard, sizeof discard, &got)
                                : api_.ReceiveFrom(fd_, discard, sizeof discard, &got, &from);
      if (got == 0 || (e != SocketError::kNone && e != SocketError::kMessageSize)) break;
    }
  }
  return Close();
}

// ---- Creating the system socket -----------------------------------------------------------------

bool LiSocketPosix::CreateOsSocket() {
  if (fd_ == plat::kInvalidSocket) {
    const plat::SocketProtocol protocol =
        tcp_ ? plat::SocketProtocol::kTcp : plat::SocketProtocol::kUdp;
    const uint32_t generation = generation_;
    const uint32_t deadline = DeadlineIn(kCreateRetryTicks);
    plat::SocketFd fd = plat::kInvalidSocket;
    SocketError e = api_.Open(protocol, &fd);
    // An address family that is not available yet may come (a network stack still starting):
    // retry for a while, sleeping with the BigLock released, and give up when another thread
    // changed this socket meanwhile.
    while (
        (e == SocketError::kAddressFamilyNotSupported || e == SocketError::kFamilyNotSupported) &&
        TicksLeft(deadline) > 0) {
      SleepMs(kCreateRetryMs);
      if (generation_ != generation || fd_ != plat::kInvalidSocket || !bound_) {
        SetStatus(kSocketErrorGeneral);
        return false;
      }
      e = api_.Open(protocol, &fd);
    }
    if (e != SocketError::kNone) {
      (void)Close();
      SetStatus(kSocketErrorGeneral);
      return false;
    }
    fd_ = fd;
    ++generation_;
    ClearStaleWake();
  }
  if (api_.SetNonBlocking(fd_) != SocketError::kNone) {
    (void)Close();
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  if (tcp_ && !inTable_) inTable_ = LSockWin::AddSocket(this);
  auto setAndReadBack = [this](plat::SocketOption option) {
    int value = 0;
    return api_.SetOption(fd_, option, 1) == SocketError::kNone &&
           api_.GetOption(fd_, option, &value) == SocketError::kNone;
  };
  if (!setAndReadBack(plat::SocketOption::kReuseAddress) ||
      (broadcast_ && !setAndReadBack(plat::SocketOption::kBroadcast))) {
    (void)Close();
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  if (!bound_ || connecting_ || connected_) return true;
  plat::Ipv4Endpoint local;
  if (api_.Bind(fd_, plat::Ipv4Endpoint{localAddress_, localPort_}) != SocketError::kNone ||
      api_.LocalEndpoint(fd_, &local) != SocketError::kNone) {
    (void)Close();
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  localAddress_ = local.address;
  localPort_ = local.port;
  return true;
}

bool LiSocketPosix::EnsureSocket() {
  if (!bound_) return Bind(0, 0);
  if (fd_ == plat::kInvalidSocket) return CreateOsSocket();
  return true;
}

// ---- Addresses, binding, listening, connecting --------------------------------------------------

bool LiSocketPosix::GetLocalAddress(uint32_t &address, uint16_t &port) {
  if (!bound_) {
    SetStatus(kSocketErrorInvalid);
    return false;
  }
  address = localAddress_;
  port = localPort_;
  return true;
}

bool LiSocketPosix::GetPeerAddress(uint32_t &address, uint16_t &port) {
  if (!connecting_ && !connected_) {
    SetStatus(kSocketErrorNotConnected);
    return false;
  }
  address = peerAddress_;
  port = peerPort_;
  return true;
}

bool LiSocketPosix::Bind(uint32_t address, uint16_t port) {
  if (connecting_ || connected_) {
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  (void)Close();
  localAddress_ = address;
  localPort_ = port;
  bound_ = true;
  if (!CreateOsSocket()) {
    // Unless another thread made the socket while this one slept between attempts.
    if (fd_ == plat::kInvalidSocket) {
      localAddress_ = 0;
      localPort_ = 0;
      bound_ = false;
    }
    return false;
  }
  return true;
}

bool LiSocketPosix::Listen(int32_t backlog) {
  if (!tcp_) {
    SetStatus(kSocketErrorNotSupported);
    return false;
  }
  if (!EnsureSocket()) return false;
  if (api_.Listen(fd_, backlog) != SocketError::kNone) {
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  listening_ = true;
  return true;
}

AMem<LiSocketBase> LiSocketPosix::Accept(int32_t ticks) {
  AMem<LiSocketBase> none;
  if (!tcp_) {
    SetStatus(kSocketErrorNotSupported);
    return none;
  }
  if (!listening_) {
    SetStatus(kSocketErrorGeneral);
    return none;
  }
  if (!WaitReadableUntil(DeadlineIn(ticks))) return none;
  plat::SocketFd fd = plat::kInvalidSocket;
  plat::Ipv4Endpoint peer;
  if (api_.Accept(fd_, &fd, &peer) != SocketError::kNone) {
    SetStatus(kSocketErrorGeneral);
    return none;
  }
  AMem<LiSocketPosix> accepted = New(true, api_);
  if (!accepted) {
    api_.Close(fd);
    SetStatus(kSocketErrorOutOfMemory);
    return none;
  }
  accepted->fd_ = fd;
  accepted->connecting_ = true;
  accepted->localAddress_ = localAddress_;
  accepted->localPort_ = localPort_;
  accepted->bound_ = true;
  if (!accepted->CreateOsSocket() || !accepted->WaitWritableUntil(GetSysTicks())) {
    SetStatus(accepted->GetStatus());
    return none;  // dropping the implementation closes the accepted socket
  }
  return accepted;
}

bool LiSocketPosix::Connect(uint32_t address, uint16_t port, int32_t ticks) {
  if (connected_) return true;
  const uint32_t deadline = DeadlineIn(ticks);
  if (!connecting_) {
    if (!EnsureSocket()) return false;
    const SocketError e = api_.Connect(fd_, plat::Ipv4Endpoint{address, port});
    if (e != SocketError::kNone && e != SocketError::kIsConnected &&
        e != SocketError::kWouldBlock) {
      SetStatus(kSocketErrorGeneral);
      return false;
    }
    peerAddress_ = address;
    peerPort_ = port;
    connecting_ = true;
  }
  return WaitWritableUntil(deadline);
}

bool LiSocketPosix::WaitConnected(int32_t ticks) {
  if (connected_) return true;
  if (connecting_) return WaitWritableUntil(DeadlineIn(ticks));
  SetStatus(kSocketErrorGeneral);
  return false;
}

// ---- Waiting ------------------------------------------------------------------------------------

void LiSocketPosix::ClearStaleWake() {
  if (!wakeSignalled_ || waiting_ > 0 || fd_ == plat::kInvalidSocket) return;
  api_.ClearWake(wake_);
  wakeSignalled_ = false;
}

bool LiSocketPosix::WaitEvents(uint32_t want, uint32_t deadline, uint32_t *events, bool *released) {
  ClearStaleWake();
  const int32_t left = TicksLeft(deadline);
  const plat::SocketFd fd = fd_;
  const plat::WakeFd wake = wake_;
  SocketError e;
  *events = 0;
  *released = left >= 1;
  if (*released) {
    ++waiting_;
    {
      LMutexUnlockAll unlock(BigLock);
      e = api_.Wait(fd, want, wake, WaitMs(left), events);
    }
    --waiting_;
  } else {
    e = api_.Wait(fd, want, wake, 0, events);
  }
  if (e != SocketError::kNone) {
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  return true;
}

bool LiSocketPosix::IsUdpReady() const {
  return !tcp_ && fd_ != plat::kInvalidSocket && bound_;
}

bool LiSocketPosix::IsReadableState() const {
  return listening_ || connecting_ || connected_ || IsUdpReady();
}

bool LiSocketPosix::WaitWritableUntil(uint32_t deadline) {
  for (;;) {
    if (!connecting_ && !connected_ && (tcp_ || !EnsureSocket())) {
      SetStatus(kSocketErrorNotConnected);
      return false;
    }
    uint32_t events = 0;
    bool released = false;
    if (!WaitEvents(plat::kSocketWritable, deadline, &events, &released)) return false;
    if (released && !connecting_ && !connected_ && !IsUdpReady()) {
      SetStatus(kSocketErrorNotConnected);  // closed meanwhile
      return false;
    }
    if (events == plat::kSocketWoken) {
      if (TicksLeft(deadline) > 0) continue;  // a wake that was meant for an earlier socket
      SetStatus(kSocketErrorTimeout);
      return false;
    }
    const bool failed = (events & plat::kSocketFailed) != 0;
    if (!(events & plat::kSocketWritable) && !(connecting_ && failed)) {
      SetStatus(failed ? kSocketErrorGeneral : kSocketErrorTimeout);
      return false;
    }
    if (connected_) return true;
    if (!connecting_) {
      if (IsUdpReady()) return true;
      SetStatus(kSocketErrorNotConnected);
      return false;
    }
    // The connect has ended: a refusal (or any other failure) shows at once. The system socket
    // cannot be connected again reliably, so it goes; a later Connect starts afresh.
    SocketError pending = SocketError::kNone;
    if (api_.PendingError(fd_, &pending) != SocketError::kNone || pending != SocketError::kNone) {
      (void)Close();
      SetStatus(kSocketErrorGeneral);
      return false;
    }
    plat::Ipv4Endpoint local, peer;
    if (api_.LocalEndpoint(fd_, &local) == SocketError::kNone &&
        api_.PeerEndpoint(fd_, &peer) == SocketError::kNone) {
      listening_ = connecting_ = false;
      connected_ = true;
      bound_ = true;
      localAddress_ = local.address;
      localPort_ = local.port;
      peerAddress_ = peer.address;
      peerPort_ = peer.port;
      return true;
    }
    if (TicksLeft(deadline) <= 0) {
      SetStatus(kSocketErrorTimeout);
      return false;
    }
    SleepMs(1);
  }
}

bool LiSocketPosix::WaitReadableUntil(uint32_t deadline) {
  for (;;) {
    if (receiveClosed_ || draining_) {
      SetStatus(kSocketErrorShutdown);
      return false;
    }
    if (!listening_ && !connecting_ && !connected_ && (tcp_ || !EnsureSocket())) {
      SetStatus(kSocketErrorNotConnected);
      return false;
    }
    if (connecting_ && !WaitWritableUntil(deadline)) return false;
    uint32_t events = 0;
    bool released = false;
    if (!WaitEvents(plat::kSocketReadable, deadline, &events, &released)) return false;
    if (released) {
      if (receiveClosed_) {
        SetStatus(kSocketErrorShutdown);
        return false;
      }
      if (!IsReadableState()) {
        SetStatus(kSocketErrorNotConnected);
        return false;
      }
    }
    if (events == plat::kSocketWoken) {
      if (TicksLeft(deadline) > 0) continue;
      SetStatus(kSocketErrorTimeout);
      return false;
    }
    if (!(events & plat::kSocketReadable)) {
      SetStatus((events & plat::kSocketFailed) ? kSocketErrorGeneral : kSocketErrorTimeout);
      return false;
    }
    return true;
  }
}

bool LiSocketPosix::CanRead() {
  uint32_t events = 0;
  return fd_ != plat::kInvalidSocket &&
         api_.Wait(fd_, plat::kSocketReadable, plat::kInvalidWake, 0, &events) ==
             SocketError::kNone &&
         (events & plat::kSocketReadable);
}

bool LiSocketPosix::CanWrite() {
  uint32_t events = 0;
  return fd_ != plat::kInvalidSocket &&
         api_.Wait(fd_, plat::kSocketWritable, plat::kInvalidWake, 0, &events) ==
             SocketError::kNone &&
         (events & plat::kSocketWritable);
}

bool LiSocketPosix::IsUsable() {
  if (!tcp_) return connecting_ || connected_;
  return CanWrite() || CanRead() || GetStatus() == kSocketErrorTimeout;
}

int32_t LiSocketPosix::PeekAvailable() {
  if (!CanRead()) return 0;
  uint8_t ahead[kSendBufferSize + 1];
  size_t available = 0;
  if (api_.Peek(fd_, ahead, sizeof ahead, &available) != SocketError::kNone) return 0;
  return static_cast<int32_t>(available);
}

int32_t LiSocketPosix::GetReadHandle(int32_t &handle) {
  if (fd_ != plat::kInvalidSocket && !receiveClosed_ && IsReadableState()) {
    handle = fd_;
    return 0;
  }
  handle = -1;
  return -1;
}

int32_t LiSocketPosix::GetWriteHandle(int32_t &handle) {
  if (fd_ != plat::kInvalidSocket && !sendShut_ && (connecting_ || connected_ || !tcp_)) {
    handle = fd_;
    return 0;
  }
  handle = -1;
  return -1;
}

// ---- Receiving ----------------------------------------------------------------------------------

int32_t LiSocketPosix::ReceiveFrom(void *buffer, int32_t minimum, int32_t maximum, int32_t ticks,
                                   int32_t flags, uint32_t &address, uint16_t &port) {
  if (maximum < minimum && maximum != 0) minimum = maximum;
  if (flags != 0) {
    SetStatus(kSocketErrorNotSupported);
    return -1;
  }
  const uint32_t deadline = minimum > 0 ? DeadlineIn(ticks) : GetSysTicks();
  uint8_t *bytes = static_cast<uint8_t *>(buffer);
  int32_t got = 0;
  for (;;) {
    if (!WaitReadableUntil(deadline)) {
      if (got > 0) return got;
      return GetStatus() == kSocketErrorTimeout ? 0 : -1;
    }
    if (maximum <= 0) return 0;
    size_t n = 0;
    SocketError e;
    if (tcp_) {
      e = api_.Receive(fd_, bytes + got, static_cast<size_t>(maximum - got), &n);
      if (e == SocketError::kNone && n == 0) {
        receiveClosed_ = true;
        SetStatus(kSocketErrorShutdown);
        return got > 0 ? got : -1;
      }
    } else {
      // Each datagram starts over at the buffer start: the result is one whole datagram.
      plat::Ipv4Endpoint from;
      e = api_.ReceiveFrom(fd_, bytes, static_cast<size_t>(maximum), &n, &from);
      got = 0;
      if (e == SocketError::kNone) {
        address = from.address;
        port = from.port;
      }
    }
    if (e == SocketError::kWouldBlock) {
      n = 0;
    } else if (tcp_ && TcpFailureStatus(e) != kSocketErrorGeneral) {
      SetStatus(TcpFailureStatus(e));
      return got > 0 ? got : -1;
    } else if (e != SocketError::kNone) {
      // Also a datagram larger than the buffer: reported, never passed off as a whole one.
      SetStatus(kSocketErrorGeneral);
      return got > 0 ? got : -1;
    }
    got += static_cast<int32_t>(n);
    if (got >= minimum) {
      if (tcp_ || connecting_ || connected_) {
        address = peerAddress_;
        port = peerPort_;
      }
      return got;
    }
  }
}

void LiSocketPosix::DrainPieces() {
  for (;;) {
    uint8_t discard[256];
    size_t n = 0;
    const SocketError e = api_.Receive(fd_, discard, sizeof discard, &n);
    if (e != SocketError::kNone) return;  // nothing more now (or a failure): draining goes on
    if (n == 0) {
      receiveClosed_ = true;
      draining_ = false;
      return;
    }
  }
}

// ---- Sending ------------------------------------------------------------------------------------

int32_t LiSocketPosix::SendRaw(const void *data, int32_t length, int32_t ticks, int32_t flags,
                               uint32_t address, uint16_t port) {
  if (flags & ~kSendRawFlags) {
    SetStatus(kSocketErrorNotSupported);
    return -1;
  }
  if (length < 0) length = 0;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  const uint32_t deadline = DeadlineIn(ticks);
  int32_t sent = 0;
  for (;;) {
    if (!WaitWritableUntil(deadline)) {
      if (sent > 0) return sent;
      return GetStatus() == kSocketErrorTimeout ? 0 : -1;
    }
    size_t n = 0;
    const size_t rest = static_cast<size_t>(length - sent);
    const SocketError e =
        (connecting_ || connected_)
            ? api_.Send(fd_, bytes + sent, rest, &n)
            : api_.SendTo(fd_, bytes + sent, rest, plat::Ipv4Endpoint{address, port}, &n);
    if (e == SocketError::kWouldBlock) {
      if (TicksLeft(deadline) <= 0) {
        SetStatus(kSocketErrorTimeout);
        return sent;
      }
      SleepMs(1);
      continue;
    }
    if (e != SocketError::kNone) {
      SetStatus(tcp_ ? TcpFailureStatus(e) : kSocketErrorGeneral);
      return sent > 0 ? sent : -1;
    }
    sent += static_cast<int32_t>(n);
    if (!tcp_ || sent >= length) return sent;  // a datagram goes in one piece
  }
}

int32_t LiSocketPosix::FlushSendBuffer(int32_t ticks, bool noDelay) {
  soonNoDelay_ = soonPlain_ = false;
  if (buffered_ == 0) return 0;
  if (noDelay_ != noDelay &&
      api_.SetOption(fd_, plat::SocketOption::kNoDelay, noDelay ? 1 : 0) == SocketError::kNone)
    noDelay_ = noDelay;
  const int32_t sent = SendRaw(buffer_, buffered_, ticks, 0, 0, 0);
  // A close by another thread waits for the own lock we hold; one on this thread (a failed
  // connect) empties the buffer, and then nothing was sent.
  if (sent > 0 && sent <= buffered_) {
    std::memmove(buffer_, buffer_ + sent, static_cast<size_t>(buffered_ - sent));
    buffered_ -= sent;
  }
  return sent;
}

bool LiSocketPosix::IsServed() const {
  return inTable_ && LSockWin::IsServing();
}

int32_t LiSocketPosix::Send(const void *data, int32_t length, int32_t ticks, int32_t flags) {
  if (!connecting_ && !connected_) {
    SetStatus(kSocketErrorNotConnected);
    return -1;
  }
  if (!tcp_) return SendRaw(data, length, ticks, flags, peerAddress_, peerPort_);
  if (length < 0) length = 0;
  if ((flags & kSendOnlyWhenEmpty) && buffered_ > 0) length = 0;
  if (!BeginSend()) return -1;
  bool whole = false;
  const int32_t result =
      BufferBytes(static_cast<const uint8_t *>(data), length, DeadlineIn(ticks), &whole);
  if (whole) PushAfterSend(flags);
  EndSend();
  return result;
}

bool LiSocketPosix::BeginSend() {
  if (busy_) {
    SetStatus(kSocketErrorBusy);
    return false;
  }
  busy_ = true;
  if (lock_.Lock() == 0) {
    busy_ = false;
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  return true;
}

int32_t LiSocketPosix::BufferBytes(const uint8_t *bytes, int32_t length, uint32_t deadline,
                                   bool *whole) {
  int32_t taken = 0;
  *whole = false;
  while (taken < length) {
    if ((!connecting_ && !connected_) || fd_ == plat::kInvalidSocket) {
      SetStatus(kSocketErrorNotConnected);
      return -1;
    }
    if (sendShut_ || sendShutPending_) {
      SetStatus(kSocketErrorShutdown);
      return -1;
    }
    const int32_t fit = std::min(length - taken, kSendBufferSize - buffered_);
    std::memcpy(buffer_ + buffered_, bytes + taken, static_cast<size_t>(fit));
    buffered_ += fit;
    taken += fit;
    if (taken < length) {
      const int32_t pushed = FlushSendBuffer(TicksLeft(deadline), false);
      if (pushed <= 0) return taken > 0 ? taken : pushed;
    }
  }
  *whole = true;
  return taken;
}

void LiSocketPosix::PushAfterSend(int32_t flags) {
  const bool served = IsServed();
  if (buffered_ == 0) {
    plainWhileBusy_ = noDelayWhileBusy_ = false;
  } else if (noDelayWhileBusy_ || (flags & kSendFlushNoDelay) ||
             (!served && (flags & kSendSoonNoDelay))) {
    plainWhileBusy_ = noDelayWhileBusy_ = false;
    (void)FlushSendBuffer(0, true);
  } else if (plainWhileBusy_ || (flags & kSendFlushPlain) || !served) {
    // Without a task to serve it, the rest goes out now rather than waiting for ever.
    plainWhileBusy_ = noDelayWhileBusy_ = false;
    (void)FlushSendBuffer(0, false);
  } else if (flags & kSendSoonNoDelay) {
    soonNoDelay_ = true;
  } else if (flags & kSendSoonPlain) {
    soonPlain_ = true;
  }
  // Otherwise the 100 ms task pushes it out with no-delay off.
}

void LiSocketPosix::EndSend() {
  lock_.Unlock();
  busy_ = false;
}

int32_t LiSocketPosix::SendTo(const void *data, int32_t length, int32_t ticks, int32_t flags,
                              uint32_t address, uint16_t port) {
  if (tcp_) {
    SetStatus(kSocketErrorNotSupported);
    return -1;
  }
  if (!EnsureSocket()) return -1;
  return SendRaw(data, length, ticks, flags, address, port);
}

bool LiSocketPosix::FlushNow(bool noDelay) {
  if (!tcp_) return true;
  if ((!connecting_ && !connected_) || fd_ == plat::kInvalidSocket) {
    SetStatus(kSocketErrorNotConnected);
    return false;
  }
  if (busy_) {
    (noDelay ? noDelayWhileBusy_ : plainWhileBusy_) = true;
    return true;
  }
  busy_ = true;
  if (lock_.Lock() != 0) {
    (void)FlushSendBuffer(0, noDelay);
    lock_.Unlock();
  }
  busy_ = false;
  return true;
}

bool LiSocketPosix::Flush() {
  return FlushNow(true);
}

bool LiSocketPosix::FlushPlain() {
  soonPlain_ = false;
  return FlushNow(false);
}

bool LiSocketPosix::FlushSoon() {
  if (!tcp_) return true;
  if ((!connecting_ && !connected_) || fd_ == plat::kInvalidSocket) {
    SetStatus(kSocketErrorNotConnected);
    return false;
  }
  if (!IsServed()) return Flush();
  soonNoDelay_ = true;
  return true;
}

bool LiSocketPosix::AllowBroadcast() {
  if (tcp_) {
    SetStatus(kSocketErrorNotSupported);
    return false;
  }
  broadcast_ = true;
  if (fd_ != plat::kInvalidSocket &&
      api_.SetOption(fd_, plat::SocketOption::kBroadcast, 1) != SocketError::kNone) {
    SetStatus(kSocketErrorGeneral);
    return false;
  }
  return true;
}

bool LiSocketPosix::FlushLater() {
  if (!tcp_) return true;
  if ((!connecting_ && !connected_) || fd_ == plat::kInvalidSocket) {
    SetStatus(kSocketErrorNotConnected);
    return false;
  }
  if (!IsServed()) return FlushPlain();
  soonPlain_ = true;
  return true;
}

// ---- Shutting down ------------------------------------------------------------------------------

bool LiSocketPosix::ShutdownReceive(bool drain) {
  if ((connecting_ || connected_) && fd_ != plat::kInvalidSocket) {
    if ((drain && draining_) || (receiveClosed_ && !draining_)) return true;
    if (drain) {
      draining_ = true;
      receiveClosed_ = false;
      DrainPieces();
      return true;
    }
    if (api_.Shutdown(fd_, plat::ShutdownSide::kReceive) != SocketError::kNone) {
      (void)Close();
      return true;
    }
    receiveClosed_ = true;
    return true;
  }
  (void)Close();
  return true;
}

bool LiSocketPosix::ShutdownSend() {
  if (fd_ == plat::kInvalidSocket) {
    (void)Close();
    return true;
  }
  if (sendShut_) return true;
  (void)Flush();
  if (buffered_ == 0) {
    if (api_.Shutdown(fd_, plat::ShutdownSide::kSend) != SocketError::kNone) {
      (void)Close();
    } else {
      sendShut_ = true;
      sendShutPending_ = false;
    }
  } else {
    sendShutPending_ = true;
  }
  return true;
}

// ---- The tasks' work ----------------------------------------------------------------------------

void LiSocketPosix::Service100ms() {
  if (!tcp_) return;
  if (draining_ && fd_ != plat::kInvalidSocket) DrainPieces();
  if (lock_.LockTimed(0) == 0) return;
  // Only a connection has anything to push (a listener would only collect a status).
  if ((connecting_ || connected_) && fd_ != plat::kInvalidSocket) {
    if (buffered_ > 0) (void)FlushPlain();
    if (sendShutPending_ && !sendShut_) (void)ShutdownSend();
  }
  lock_.Unlock();
}

void LiSocketPosix::Service10ms() {
  if (!tcp_) return;
  if (lock_.LockTimed(0) == 0) return;
  if (soonNoDelay_)
    (void)Flush();
  else if (soonPlain_)
    (void)FlushPlain();
  lock_.Unlock();
}
