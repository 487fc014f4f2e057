// The socket module: the implementation of LiSocketBase over the system's sockets (LiSocketPosix)
// and the module LSockWin, which keeps the table of TCP implementations and runs the two tasks
// "LSockWin: TimerTask_100ms" and "LSockWin: TimerTask_10ms" that push their send buffers out.
//
// Small TCP sends are gathered in a send buffer of 1460 bytes, which goes out as one system send
// when it is full, when a send's flag or a flush asks for it, or from one of the tasks. Waits
// release the BigLock completely; every operation checks the connection state again after one,
// and closing an implementation wakes the waits of other threads on it.
//
// Everything here runs with the BigLock held by the caller (every LSocket operation and both
// tasks hold it). The implementation's own lock is held while its send buffer is filled or pushed
// out; the tasks only try it, so they never wait behind a sending thread.
#pragma once

#include <cstdint>

#include "platform/posix/socket.h"
#include "system/defines/amem.h"
#include "system/lisocketbase.h"
#include "system/lmutex.h"

class LiSocketPosix final : public LiSocketBase {
 public:
  static constexpr int32_t kSendBufferSize = 1460;

  // A new implementation without a system socket over the given socket interface (tests pass a
  // fake); null when memory runs out twice.
  static AMem<LiSocketPosix> New(bool tcp, plat::SocketApi &api = plat::SystemSocketApi());

  // Use New. Starts the module when it has not started.
  LiSocketPosix(bool tcp, plat::SocketApi &api) noexcept;
  // Closes (pushing the buffered data out); takes the BigLock itself, as the last reference may
  // go on any thread.
  ~LiSocketPosix() override;

  [[nodiscard]] bool GetLocalAddress(uint32_t &address, uint16_t &port) override;
  [[nodiscard]] bool GetPeerAddress(uint32_t &address, uint16_t &port) override;
  [[nodiscard]] bool Bind(uint32_t address, uint16_t port) override;
  [[nodiscard]] bool Listen(int32_t backlog) override;
  AMem<LiSocketBase> Accept(int32_t ticks) override;
  [[nodiscard]] bool Connect(uint32_t address, uint16_t port, int32_t ticks) override;
  [[nodiscard]] bool WaitConnected(int32_t ticks) override;
  bool IsUsable() override;
  int32_t PeekAvailable() override;
  [[nodiscard]] int32_t GetReadHandle(int32_t &handle) override;
  [[nodiscard]] int32_t GetWriteHandle(int32_t &handle) override;
  [[nodiscard]] int32_t ReceiveFrom(void *buffer, int32_t minimum, int32_t maximum, int32_t ticks,
                                    int32_t flags, uint32_t &address, uint16_t &port) override;
  [[nodiscard]] int32_t Send(const void *data, int32_t length, int32_t ticks,
                             int32_t flags) override;
  [[nodiscard]] int32_t SendTo(const void *data, int32_t length, int32_t ticks, int32_t flags,
                               uint32_t address, uint16_t port) override;
  [[nodiscard]] bool AllowBroadcast() override;
  [[nodiscard]] bool Flush() override;
  [[nodiscard]] bool FlushSoon() override;
  [[nodiscard]] bool FlushPlain() override;
  [[nodiscard]] bool FlushLater() override;
  [[nodiscard]] bool ShutdownReceive(bool drain) override;
  [[nodiscard]] bool ShutdownSend() override;
  [[nodiscard]] bool Close() override;
  [[nodiscard]] bool CloseGraceful(int32_t ticks) override;

  // The per-socket work of the two tasks (TCP only). Service100ms goes on with draining, pushes
  // the buffer out with no-delay off and completes a pending send shutdown; Service10ms performs
  // a requested flush. Both skip the socket when its own lock is taken.
  void Service100ms();
  void Service10ms();

  bool IsTcp() const noexcept { return tcp_; }
  // Bytes waiting in the send buffer.
  int32_t GetBufferedCount() const noexcept { return buffered_; }

 private:
  // Closes the system socket (waking the waits of other threads on it) and clears the state.
  void Reset();
  // Creates (or, for an accepted socket, sets up) the system socket and binds it to the local
  // address when one is set.
  [[nodiscard]] bool CreateOsSocket();
  // A system socket bound to a local address: the set one, or any address and a free port.
  [[nodiscard]] bool EnsureSocket();
  bool CanRead();
  bool CanWrite();
  // Waits until the socket can be read from / written to, or the deadline (a GetSysTicks value).
  [[nodiscard]] bool WaitReadableUntil(uint32_t deadline);
  [[nodiscard]] bool WaitWritableUntil(uint32_t deadline);
  // One wait on the system socket for want until the deadline, with the BigLock released when at
  // least one tick is left (*released tells). False (kSocketErrorGeneral) when the wait itself
  // failed.
  [[nodiscard]] bool WaitEvents(uint32_t want, uint32_t deadline, uint32_t *events, bool *released);
  bool IsReadableState() const;
  bool IsUdpReady() const;
  // Sends without the buffer: all bytes, or one datagram; flags only within kSendRawFlags.
  [[nodiscard]] int32_t SendRaw(const void *data, int32_t length, int32_t ticks, int32_t flags,
                                uint32_t address, uint16_t port);
  // Sends the buffered bytes with the no-delay state asked for and keeps the unsent rest.
  int32_t FlushSendBuffer(int32_t ticks, bool noDelay);
  // The stages of a TCP Send.
  // Marks the socket busy and takes its own lock; false with kSocketErrorBusy while another send
  // or immediate flush runs, with kSocketErrorGeneral when the lock cannot be had.
  bool BeginSend();
  // Copies length bytes into the send buffer, pushing it out until the deadline whenever it is
  // full; *whole tells whether all were taken. Returns length then; else -1 with
  // kSocketErrorNotConnected or kSocketErrorShutdown when the connection ended or the send side
  // was shut, or the bytes taken when a push sent nothing (the push's result when none were).
  int32_t BufferBytes(const uint8_t *bytes, int32_t length, uint32_t deadline, bool *whole);
  // After a whole send: pushes the buffer out now (with or without no-delay) or leaves it to a
  // task, by the send's flags, the flushes asked for while busy and whether a task serves it.
  void PushAfterSend(int32_t flags);
  // Releases the own lock and the busy mark.
  void EndSend();
  // Flush and FlushPlain.
  [[nodiscard]] bool FlushNow(bool noDelay);
  // Pushes buffered data out before a close, for a connection only (a socket that never connected
  // has nothing to push and keeps its status).
  void FlushBeforeClose();
  // Reads and discards 256-byte pieces until a read returns nothing.
  void DrainPieces();
  // True when one of the tasks serves this socket's buffered output.
  bool IsServed() const;
  // Takes back the wake signalled at the last close once no thread waits any more and a new
  // system socket is in use; a thread still blocked from before must see it.
  void ClearStaleWake();

  friend class LSockWin;

  plat::SocketApi &api_;
  plat::SocketFd fd_ = plat::kInvalidSocket;
  plat::WakeFd wake_ = plat::kInvalidWake;
  const bool tcp_;
  bool listening_ = false;
  bool connecting_ = false;
  bool connected_ = false;
  bool sendShutPending_ = false;  // the send side is to be shut once the send buffer is empty
  bool sendShut_ = false;
  bool draining_ = false;  // the receive side is read and discarded until the peer closes
  bool receiveClosed_ = false;
  uint32_t localAddress_ = 0;
  uint16_t localPort_ = 0;
  bool bound_ = false;  // a local address is set (the system socket is bound to it)
  uint32_t peerAddress_ = 0;
  uint16_t peerPort_ = 0;
  bool noDelay_ = false;     // the TCP_NODELAY state of the system socket
  bool broadcast_ = false;   // UDP: the system socket may send to broadcast addresses
  bool busy_ = false;        // a send or an immediate flush is running
  bool inTable_ = false;     // entered in the module's socket table
  uint32_t generation_ = 0;  // counts the system sockets made, to notice a change during a sleep
  int32_t waiting_ = 0;      // threads inside a wait with the BigLock released
  bool wakeSignalled_ = false;
  LMutex lock_;
  uint8_t buffer_[kSendBufferSize];  // [buffered_] bytes from the start wait to be sent
  int32_t buffered_ = 0;
  bool plainWhileBusy_ = false;  // flushes asked while busy, performed by the running send
  bool noDelayWhileBusy_ = false;
  bool soonNoDelay_ = false;  // requests for the 10 ms task
  bool soonPlain_ = false;
};

// The module: the socket table and the two tasks. All of it under the BigLock.
class LSockWin {
 public:
  // Starts the module once (not after a shutdown): the two tasks, and the shutdown at exit.
  static void Init();
  // Stops the two tasks (waiting up to 1000 ticks for each); they are not started again.
  static void Shutdown();
  // Enters a TCP implementation in the table (once); false when there is no memory for it.
  [[nodiscard]] static bool AddSocket(LiSocketPosix *socket);
  static void RemoveSocket(LiSocketPosix *socket);
  // True while both tasks run.
  static bool IsServing();
  // The number of implementations in the table.
  static int32_t GetSocketCount();

  static void TimerTask_100ms(void *userData, int32_t argument);
  static void TimerTask_10ms(void *userData, int32_t argument);
};
