// LArchiveSocket: the archive stream over a connected TCP socket.
//
// The command-line hand-over and both connections of the controller link exchange their requests
// and replies through it. Every transfer waits at most `timeout` ticks; a socket failure or an
// expired time-out becomes the archive's error (the first one is kept). The archive installs no
// buffers itself: its owner gives it a read and a write buffer (SetReadBuffer, SetWriteBuffer),
// 1460 bytes each, the size of the socket's own send buffer; with both, one archive carries a
// conversation in both directions.
//
// A request-reply exchange: write the request, Flush (or FlushLater when no reply is awaited at
// once), read the reply, then check IsError. The archive has no lock; one thread uses it at a
// time.
#pragma once

#include <cstdint>

#include "system/larchive.h"
#include "system/lsocket.h"

class LArchiveSocket : public LArchiveBase {
 public:
  static constexpr int32_t kDefaultTimeout = 1500;  // ticks: 15 seconds
  // The size of the buffers owners install, the size of the socket's send buffer.
  static constexpr int32_t kBufferSize = 1460;

  // Without a socket behind it: its transfers fail with "Socket error: Invalid socket!".
  LArchiveSocket() noexcept = default;
  // Shares the given handle's socket.
  explicit LArchiveSocket(const LSocket &connection);
  // Hands pending output to the socket (without pushing it), then drops the handle.
  ~LArchiveSocket() override;

  // Flushes pending output into the old socket, then shares the given handle's socket.
  void SetSocket(const LSocket &connection);
  // Hands pending output to the socket and has the socket push its send buffer out now.
  void Flush();
  // Hands pending output to the socket and leaves the push to the socket's 10 ms task.
  void FlushLater();
  // With a write buffer, Flush first; then drops the archive's handle (LSocket::Close(force)).
  // True unless the archive is in error.
  [[nodiscard]] bool Close(bool force) override;

  // From now on no transfer waits beyond ticks from now, however the peer paces its bytes (a
  // peer that sends a byte now and then would otherwise restart `timeout` with each one).
  void SetDeadline(int32_t ticks);
  void ClearDeadline() { hasDeadline_ = false; }
  // Ticks one socket call may wait now: `timeout`, cut to what is left of the deadline.
  int32_t WaitTicks() const;

  // At least min (each socket call waits up to `timeout` again, within the deadline) and at most
  // max bytes.
  int32_t UnbufferedReadRaw(void *destination, int32_t min, int32_t max) override;
  int32_t UnbufferedWriteRaw(const void *source, int32_t n) override;

  // The owner's settings, changed between operations.
  LSocket socket;
  int32_t timeout = kDefaultTimeout;  // ticks one send or receive call may wait
  int32_t sendFlags = 0;              // passed to every LSocket::Send
  int32_t receiveFlags = 0;           // passed to every LSocket::Receive

 private:
  bool hasDeadline_ = false;
  uint32_t deadline_ = 0;  // a GetSysTicks value
};
