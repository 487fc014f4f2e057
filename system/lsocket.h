// LSocket: the system's handle to an IPv4 TCP or UDP socket.
//
// A handle is a small value that can be copied: copies share one implementation (LiSocketBase),
// which counts the handles open on it. Every operation runs under the BigLock and holds its own
// reference to the implementation for the time of the call, so a close through another handle
// cannot free it underneath; the operations that wait release the BigLock while they block.
// Time-outs are ticks of 10 ms. Failures answer false, -1 or an empty handle and leave a status
// code (GetStatus, GetStatusText); nothing throws.
//
// The implementation comes from a factory that a module installs (SetSocketFactory): the socket
// module (modules/) installs the one over the system's sockets at start-up, so a program that
// creates sockets links vz_modules; without a factory, Create fails with status 10.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/defines/xastring.h"
#include "system/lisocketbase.h"

// Makes a new implementation without a system socket (TCP when tcp, else UDP); empty when memory
// runs out.
using LSocketFactory = AMem<LiSocketBase> (*)(bool tcp);
// Installs the factory of every later LSocket::Create (null: none). Safe to call during static
// initialisation and from any thread.
void SetSocketFactory(LSocketFactory factory) noexcept;

class LSocket {
 public:
  // No implementation; the status is kSocketErrorInvalidSocket.
  LSocket() noexcept = default;
  // Shares the other's implementation (one more open handle on it).
  LSocket(const LSocket &other);
  // Close(false), then the reference goes.
  virtual ~LSocket();

  // When the implementations differ: closes this handle (Close(false)), then shares the other's
  // implementation and takes its status. Answers whether the handle now has an implementation.
  bool operator=(const LSocket &other);

  // The implementation's status, or the handle's own when it has none.
  int32_t GetStatus() const;
  XAString GetStatusText() const;

  // Closes the old implementation of this handle and makes a new one without a system socket:
  // protocol kSocketProtocolTcp or kSocketProtocolUdp, reserved 0. The status is
  // kSocketErrorInvalidType for reserved != 0, kSocketErrorInvalidProtocol for another protocol,
  // kSocketErrorOutOfMemory without memory, kSocketErrorNotSupported when no factory is installed.
  [[nodiscard]] bool Create(int32_t protocol, int32_t reserved = 0);
  [[nodiscard]] bool GetPeerAddress(uint32_t &address, uint16_t &port);
  [[nodiscard]] bool GetLocalAddress(uint32_t &address, uint16_t &port);
  [[nodiscard]] bool Bind(uint32_t address, uint16_t port);
  [[nodiscard]] bool Listen(int32_t backlog);
  // A handle of a new connected implementation, or an empty handle with kSocketErrorInvalidSocket
  // (the listening handle keeps the cause).
  LSocket Accept(int32_t ticks);
  [[nodiscard]] bool Connect(uint32_t address, uint16_t port, int32_t ticks);
  [[nodiscard]] int32_t Receive(void *buffer, int32_t minimum, int32_t maximum, int32_t ticks,
                                int32_t flags = 0);
  [[nodiscard]] int32_t ReceiveFrom(void *buffer, int32_t minimum, int32_t maximum, int32_t ticks,
                                    int32_t flags, uint32_t &address, uint16_t &port);
  [[nodiscard]] int32_t Send(const void *data, int32_t length, int32_t ticks, int32_t flags = 0);
  [[nodiscard]] int32_t SendTo(const void *data, int32_t length, int32_t ticks, int32_t flags,
                               uint32_t address, uint16_t port);
  // UDP: lets this socket send to broadcast addresses; other sockets never ask for it. TCP: false.
  [[nodiscard]] bool AllowBroadcast();
  // Pushes the TCP send buffer out now with no-delay on (the flag has no effect); UDP: true.
  [[nodiscard]] bool Flush(int16_t flag = 0);
  // Lets the 10 ms socket task push the TCP send buffer out with no-delay off.
  [[nodiscard]] bool FlushLater();
  // Shuts the receive side (with drain: reading and discarding what comes), then the send side
  // (deferred while send data is buffered); true when both steps answered true.
  [[nodiscard]] bool Shutdown(bool drain);
  // Drops this handle: one open handle less; the last one (or force) closes the implementation
  // (buffered data pushed out, system socket closed, waits of other threads on it ended) and
  // copies its status into the handle.
  [[nodiscard]] bool Close(bool force = false);
  // As Close, but the last handle (or force) closes gracefully: push out, shut the send side,
  // read and discard until the peer closes or ticks run out, then close.
  [[nodiscard]] bool CloseGraceful(int32_t ticks, bool force = false);

  // True when the handle has an implementation.
  bool IsValid() const noexcept { return static_cast<bool>(impl_); }

 private:
  // The implementation with one more reference, or empty after setting the status to
  // kSocketErrorInvalidSocket.
  AMem<LiSocketBase> Use();
  [[nodiscard]] bool CloseImpl(bool graceful, int32_t ticks, bool force);

  AMem<LiSocketBase> impl_;
  int32_t status_ = kSocketErrorInvalidSocket;
};
