// Waitable events and waits over file descriptors. Everything a thread can wait for is a file
// descriptor that becomes readable: an Event, an inotify descriptor, a pidfd, a pipe, a socket.
#pragma once

#include <cstdint>

namespace plat {

// Results of the waits besides the index of a ready descriptor (0 and above).
constexpr int32_t kWaitTimedOut = -1;
constexpr int32_t kWaitFailed = -2;  // errno tells why (EBADF for a descriptor that is not open)

// Waits until one of fds[0..count) is readable, hung up or in error, for at most timeoutMs
// milliseconds (negative: without limit; 0: only looks). Returns the index of the first ready
// descriptor in list order, kWaitTimedOut or kWaitFailed. Nothing is consumed: an Event stays set
// until its owner resets it. Negative entries in fds are ignored; count 0 just sleeps.
[[nodiscard]] int32_t WaitAny(const int *fds, int32_t count, int64_t timeoutMs);

// An auto-reset event on an eventfd: Set makes it signalled, a successful Wait or a Reset takes
// the signal away again. Several Sets before a Wait count as one.
class Event {
 public:
  Event() = default;
  ~Event() { Close(); }
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;
  Event(Event &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Event &operator=(Event &&other) noexcept;

  // Creates the event, not signalled; false when the system refuses (errno kept).
  [[nodiscard]] bool Create();
  void Close();
  bool IsValid() const { return fd_ >= 0; }
  // The descriptor to put into WaitAny lists; -1 when not created.
  int Fd() const { return fd_; }

  // Signals the event; false when it is not created.
  [[nodiscard]] bool Set();
  // Takes the signal away; true when the event was signalled.
  bool Reset();
  // Waits until the event is signalled and takes the signal (0), or kWaitTimedOut or kWaitFailed.
  // Of several threads woken for one signal, only one takes it; the others wait on.
  [[nodiscard]] int32_t Wait(int64_t timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace plat
