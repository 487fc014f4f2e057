// Test support: a socket interface with no network behind it, driven by the test.
//
// The socket layer's send buffering shows on a real network only as segment timing; against this
// fake every system send is recorded as one segment (with the no-delay state it went out with),
// the test decides how much the "system" takes and when a socket is readable or writable, and a
// hook runs at the start of every wait so a test can act at exactly the moment the code blocks.
//
// Descriptors are numbers from 100 up, never reused, so records stay readable after a close.
// All members are safe to call from any thread; the wait hook runs without the fake's lock held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/posix/socket.h"

namespace vztest {

// The calls of the interface, for FailNext and CallCount.
enum class FakeSocketCall {
  kOpen,
  kSetNonBlocking,
  kSetOption,
  kGetOption,
  kBind,
  kListen,
  kAccept,
  kConnect,
  kPendingError,
  kLocalEndpoint,
  kPeerEndpoint,
  kSend,
  kSendTo,
  kReceive,
  kReceiveFrom,
  kPeek,
  kShutdown,
  kClose,
  kOpenWake,
  kSignalWake,
  kClearWake,
  kCloseWake,
  kWait,
  kCount
};

// One piece of data the "system" took: a TCP send, or a UDP datagram with its destination.
struct FakeSegment {
  std::vector<uint8_t> data;
  bool noDelay = false;   // TCP_NODELAY at the time of the send
  plat::Ipv4Endpoint to;  // UDP: the destination
};

// One call of Wait, with what it answered.
struct FakeWait {
  plat::SocketFd fd;
  uint32_t want;
  int32_t timeoutMs;
  uint32_t events;
};

class FakeSocketApi final : public plat::SocketApi {
 public:
  FakeSocketApi();
  ~FakeSocketApi() override;

  // ---- plat::SocketApi --------------------------------------------------------------------------
  plat::SocketError Open(plat::SocketProtocol protocol, plat::SocketFd *fd) override;
  plat::SocketError SetNonBlocking(plat::SocketFd fd) override;
  plat::SocketError SetOption(plat::SocketFd fd, plat::SocketOption option, int value) override;
  plat::SocketError GetOption(plat::SocketFd fd, plat::SocketOption option, int *value) override;
  plat::SocketError Bind(plat::SocketFd fd, plat::Ipv4Endpoint local) override;
  plat::SocketError Listen(plat::SocketFd fd, int backlog) override;
  plat::SocketError Accept(plat::SocketFd fd, plat::SocketFd *accepted,
                           plat::Ipv4Endpoint *peer) override;
  plat::SocketError Connect(plat::SocketFd fd, plat::Ipv4Endpoint peer) override;
  plat::SocketError PendingError(plat::SocketFd fd, plat::SocketError *pending) override;
  plat::SocketError LocalEndpoint(plat::SocketFd fd, plat::Ipv4Endpoint *local) override;
  plat::SocketError PeerEndpoint(plat::SocketFd fd, plat::Ipv4Endpoint *peer) override;
  plat::SocketError Send(plat::SocketFd fd, const void *data, size_t length, size_t *sent) override;
  plat::SocketError SendTo(plat::SocketFd fd, const void *data, size_t length,
                           plat::Ipv4Endpoint to, size_t *sent) override;
  plat::SocketError Receive(plat::SocketFd fd, void *buffer, size_t size,
                            size_t *received) override;
  plat::SocketError ReceiveFrom(plat::SocketFd fd, void *buffer, size_t size, size_t *received,
                                plat::Ipv4Endpoint *from) override;
  plat::SocketError Peek(plat::SocketFd fd, void *buffer, size_t size, size_t *available) override;
  plat::SocketError Shutdown(plat::SocketFd fd, plat::ShutdownSide side) override;
  void Close(plat::SocketFd fd) override;
  plat::SocketError OpenWake(plat::WakeFd *wake) override;
  void SignalWake(plat::WakeFd wake) override;
  void ClearWake(plat::WakeFd wake) override;
  void CloseWake(plat::WakeFd wake) override;
  // Runs the wait hook, then answers from the fake's state. With nothing to report it answers a
  // time-out at once, unless blocking waits are on: then it blocks, in real time, until the state
  // gives an event or the time-out passes. As on Linux, closing the socket does not end a blocked
  // wait (a closed socket shows as failed only to waits that start after the close); its wake does.
  plat::SocketError Wait(plat::SocketFd fd, uint32_t want, plat::WakeFd wake, int32_t timeoutMs,
                         uint32_t *events) override;

  // ---- Driving ----------------------------------------------------------------------------------
  // The next call of that kind fails with error (queued, one failure per call).
  void FailNext(FakeSocketCall call, plat::SocketError error);
  // How later connects go: with automatic completion (the default) a connect answers kWouldBlock
  // and completes at the socket's next Wait with result (kNone: connected; else the pending error,
  // reported as writable and failed, as a refusal is); without it the connect stays under way until
  // CompleteConnect.
  void SetConnectOutcome(plat::SocketError result, bool automatic = true);
  void CompleteConnect(plat::SocketFd fd, plat::SocketError result);
  // A connection arrives at a listening socket; answers the socket Accept will hand out for it.
  plat::SocketFd PushConnection(plat::SocketFd listener, plat::Ipv4Endpoint peer);
  // Bytes arrive on a stream socket; the peer closes (after what was pushed); the peer resets.
  void PushData(plat::SocketFd fd, const void *data, size_t length);
  void PushEnd(plat::SocketFd fd);
  void PushReset(plat::SocketFd fd);
  // A datagram arrives on a UDP socket.
  void PushDatagram(plat::SocketFd fd, const void *data, size_t length, plat::Ipv4Endpoint from);
  // Bytes the system takes from now on before sends would block (default: unlimited); a socket
  // with no room left is not writable.
  void SetSendCapacity(plat::SocketFd fd, size_t bytes);
  void SetBlockingWaits(bool on);
  void SetWaitHook(std::function<void(plat::SocketFd fd, uint32_t want, int32_t timeoutMs)> hook);

  // ---- Records ----------------------------------------------------------------------------------
  plat::SocketFd LastSocket() const;  // the last socket opened or accepted; kInvalidSocket if none
  std::vector<FakeSegment> Segments(plat::SocketFd fd) const;  // in the order sent
  std::vector<uint8_t> SentBytes(plat::SocketFd fd) const;     // all segments joined
  int Option(plat::SocketFd fd, plat::SocketOption option) const;
  int OptionSets(plat::SocketFd fd, plat::SocketOption option) const;  // SetOption calls
  bool IsOpen(plat::SocketFd fd) const;
  bool IsListening(plat::SocketFd fd) const;
  bool IsSendShut(plat::SocketFd fd) const;
  bool IsReceiveShut(plat::SocketFd fd) const;
  size_t Unread(plat::SocketFd fd) const;  // TCP: pushed bytes not read; UDP: datagrams
  bool IsWakeSignalled(plat::WakeFd wake) const;
  int CallCount(FakeSocketCall call) const;
  std::vector<FakeWait> Waits() const;  // every wait that ended, in order
  // Waits (in real time, at most timeoutMs) until count threads are blocked in Wait; false if
  // they were not by then. For tests that act while another thread is inside a wait.
  bool WaitUntilBlocked(int count = 1, int32_t timeoutMs = 20000);

 private:
  struct Datagram {
    std::vector<uint8_t> data;
    plat::Ipv4Endpoint from;
  };
  struct Sock {
    bool tcp = true;
    bool open = true;
    bool listening = false;
    bool bound = false;
    bool connecting = false;       // a connect under way
    bool connectAutomatic = true;  // it completes at the next Wait
    bool connected = false;
    bool sendShut = false;
    bool receiveShut = false;
    bool ended = false;  // the peer closed
    bool reset = false;  // the peer reset
    plat::SocketError connectResult = plat::SocketError::kNone;
    plat::SocketError pendingError = plat::SocketError::kNone;
    plat::Ipv4Endpoint local, peer;
    std::map<plat::SocketOption, int> options, optionSets;
    std::deque<uint8_t> incoming;
    std::deque<Datagram> datagrams;
    std::deque<plat::SocketFd> backlog;  // accepted-to-be sockets of a listener
    size_t capacity = SIZE_MAX;
    std::vector<FakeSegment> sent;
  };
  struct Wake {
    bool open = true;
    bool signalled = false;
  };

  plat::SocketError Failure(FakeSocketCall call);  // counts the call; a queued failure or kNone
  Sock *Find(plat::SocketFd fd);
  const Sock *Find(plat::SocketFd fd) const;
  uint32_t EventsLocked(plat::SocketFd fd, uint32_t want, plat::WakeFd wake);
  plat::SocketError ReadLocked(plat::SocketFd fd, void *buffer, size_t size, size_t *received,
                               plat::Ipv4Endpoint *from, bool consume);
  plat::SocketError SendLocked(Sock &s, const void *data, size_t length, plat::Ipv4Endpoint to,
                               size_t *sent);
  void CompleteConnectLocked(Sock &s, plat::SocketError result);
  uint16_t EphemeralPort();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<plat::SocketFd, Sock> sockets_;
  std::map<plat::WakeFd, Wake> wakes_;
  std::map<FakeSocketCall, std::deque<plat::SocketError>> failures_;
  std::map<FakeSocketCall, int> calls_;
  std::vector<FakeWait> waits_;
  std::function<void(plat::SocketFd, uint32_t, int32_t)> hook_;
  plat::SocketFd next_ = 100;
  plat::SocketFd last_ = plat::kInvalidSocket;
  uint16_t nextPort_ = 40000;
  plat::SocketError connectResult_ = plat::SocketError::kNone;
  bool connectAutomatic_ = true;
  bool blockingWaits_ = false;
  int blocked_ = 0;  // threads blocked in Wait
};

}  // namespace vztest
