// The socket implementation behind every LSocket handle: an abstract interface with the open-handle
// count and the status that all implementations share, and the status codes of the socket layer.
//
// The concrete implementation over the system's sockets (LiSocketPosix) lives in the socket module
// (modules/lsockwin); LSocket only sees this interface. Every operation runs with the BigLock held
// by the caller; operations that wait release it completely while they block.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/defines/glist.h"

// Status codes of the socket layer (LSocket::GetStatus; SocketStatusText gives their texts).
enum : int32_t {
  kSocketStatusOk = 0,
  kSocketErrorInvalidSocket = 1,
  kSocketErrorInvalidType = 2,
  kSocketErrorInvalidProtocol = 3,
  kSocketErrorOutOfMemory = 4,
  kSocketErrorTimeout = 5,
  kSocketErrorInvalid = 6,  // the local address was asked for before any was set
  kSocketErrorGeneral = 7,  // a call of the system's socket interface failed
  kSocketErrorAddressInUse = 8,
  kSocketErrorUnreachable = 9,
  kSocketErrorNotSupported = 10,
  kSocketErrorBrokenPipe = 11,
  kSocketErrorNotConnected = 12,
  kSocketErrorReset = 13,
  kSocketErrorRefused = 14,
  kSocketErrorAborted = 15,
  kSocketErrorShutdown = 16,  // the peer closed, or the receive or send side was shut down
  kSocketErrorReceiveTimeout = 17,
  kSocketErrorBusy = 18,  // a TCP send while another send or flush on the socket is under way
  kSocketErrorUnknown = 19,
};

// The text of a status code; "Socket error: <unknown>?!" for codes outside 0..19. Never null.
const char *SocketStatusText(int32_t status) noexcept;

// Protocol numbers of LSocket::Create.
inline constexpr int32_t kSocketProtocolTcp = 6;
inline constexpr int32_t kSocketProtocolUdp = 17;

// Send flags of LSocket::Send (TCP): how the buffered bytes go out after the call.
inline constexpr int32_t kSendFlushNoDelay = 0x1;      // now, no-delay on
inline constexpr int32_t kSendSoonNoDelay = 0x2;       // by the 10 ms task, no-delay on
inline constexpr int32_t kSendFlushPlain = 0x4;        // now, no-delay off
inline constexpr int32_t kSendSoonPlain = 0x8;         // by the 10 ms task, no-delay off
inline constexpr int32_t kSendOnlyWhenEmpty = 0x1000;  // take nothing while bytes are buffered
// The only flag bits a datagram send accepts (they change nothing).
inline constexpr int32_t kSendRawFlags = 0x2000 | 0x4000;

// Addresses are IPv4 addresses in host byte order (127.0.0.1 is 0x7F000001), ports in host order.
// Truth values are bool; byte counts are int32_t with -1 for a failure; ticks are 10 ms each and
// relative to now.
class LiSocketBase : public GNode<LiSocketBase> {
 public:
  LiSocketBase() noexcept = default;
  ~LiSocketBase() override = default;

  // The number of LSocket handles that use this implementation (never below 0).
  int32_t GetOpenCount() const noexcept { return openCount_; }
  void AddOpenHandle() noexcept { ++openCount_; }
  // One handle less; answers the count left.
  int32_t DropOpenHandle() noexcept {
    if (openCount_ > 0) --openCount_;
    return openCount_;
  }
  // The status of the last failure; 0 at construction and never reset by a success.
  int32_t GetStatus() const noexcept { return status_; }
  void SetStatus(int32_t status) noexcept { status_ = status; }

  // The local address and port; false with kSocketErrorInvalid when no local address is set.
  [[nodiscard]] virtual bool GetLocalAddress(uint32_t &address, uint16_t &port) = 0;
  // The peer; false with kSocketErrorNotConnected unless connecting or connected.
  [[nodiscard]] virtual bool GetPeerAddress(uint32_t &address, uint16_t &port) = 0;
  // Binds to a local address and port (0 and 0: any address, a port the system chooses),
  // replacing any system socket; the address and port actually bound are read back.
  [[nodiscard]] virtual bool Bind(uint32_t address, uint16_t port) = 0;
  [[nodiscard]] virtual bool Listen(int32_t backlog) = 0;
  // Waits up to ticks for a connection on a listening TCP socket; a new connected
  // implementation (open-handle count 0), or empty with the cause in this one's status.
  virtual AMem<LiSocketBase> Accept(int32_t ticks) = 0;
  // Starts a connect (once) and waits up to ticks for its completion.
  [[nodiscard]] virtual bool Connect(uint32_t address, uint16_t port, int32_t ticks) = 0;
  // True when connected; a connecting socket waits up to ticks for the completion.
  [[nodiscard]] virtual bool WaitConnected(int32_t ticks) = 0;
  // UDP: connecting or connected. TCP: writable or readable now, or the last failure a time-out.
  virtual bool IsUsable() = 0;
  // When readable now: how many bytes a read would return (looking at most 1461 ahead); else 0.
  virtual int32_t PeekAvailable() = 0;
  // 0 and the system socket when it can be read from (written to); else -1 and -1.
  [[nodiscard]] virtual int32_t GetReadHandle(int32_t &handle) = 0;
  [[nodiscard]] virtual int32_t GetWriteHandle(int32_t &handle) = 0;

  // Reads at least minimum and at most maximum bytes within ticks (minimum 0: only polls); the
  // count read, 0 after a time-out with nothing read, -1 on a failure. flags must be 0.
  [[nodiscard]] int32_t Receive(void *buffer, int32_t minimum, int32_t maximum, int32_t ticks,
                                int32_t flags) {
    uint32_t address;
    uint16_t port;
    return ReceiveFrom(buffer, minimum, maximum, ticks, flags, address, port);
  }
  // As Receive, and the sender: the stored peer of a connected socket, a datagram's sender
  // otherwise.
  [[nodiscard]] virtual int32_t ReceiveFrom(void *buffer, int32_t minimum, int32_t maximum,
                                            int32_t ticks, int32_t flags, uint32_t &address,
                                            uint16_t &port) = 0;
  // TCP: the bytes go into the send buffer (the kSend... flags say how they leave); UDP: one
  // datagram to the stored peer. The count accepted, or -1.
  [[nodiscard]] virtual int32_t Send(const void *data, int32_t length, int32_t ticks,
                                     int32_t flags) = 0;
  // One datagram to the given address (TCP: kSocketErrorNotSupported, -1).
  [[nodiscard]] virtual int32_t SendTo(const void *data, int32_t length, int32_t ticks,
                                       int32_t flags, uint32_t address, uint16_t port) = 0;
  // UDP: lets datagrams go to broadcast addresses (set before the system socket is made, or at
  // once on it). Only a socket that broadcasts asks for it. TCP: kSocketErrorNotSupported, false.
  [[nodiscard]] virtual bool AllowBroadcast() = 0;
  // Pushes the send buffer out now with no-delay on (Flush) or off (FlushPlain), or lets the
  // 10 ms task do it (FlushSoon, FlushLater).
  [[nodiscard]] virtual bool Flush() = 0;
  [[nodiscard]] virtual bool FlushSoon() = 0;
  [[nodiscard]] virtual bool FlushPlain() = 0;
  [[nodiscard]] virtual bool FlushLater() = 0;
  // Shuts the receive side; with drain, reads and discards what comes until the peer closes.
  [[nodiscard]] virtual bool ShutdownReceive(bool drain) = 0;
  // Shuts the send side once the send buffer is empty.
  [[nodiscard]] virtual bool ShutdownSend() = 0;
  // Pushes the buffered data out and closes the system socket (always true). A wait of another
  // thread on this implementation ends.
  [[nodiscard]] virtual bool Close() = 0;
  // Pushes the buffered data out, shuts the send side, reads and discards until the peer closes
  // or ticks run out, then closes.
  [[nodiscard]] virtual bool CloseGraceful(int32_t ticks) = 0;

 private:
  int32_t openCount_ = 0;
  int32_t status_ = kSocketStatusOk;
};
