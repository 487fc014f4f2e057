/*
 * Builds an event on an eventfd counter and a wait for the first readable descriptor out of
 * several. Set makes the counter non-zero, which poll sees as readable, and Reset reads it back to
 * zero. Event::Wait polls through WaitAny and then resets, so one waiter consumes the signal.
 * Time-outs become deadlines on the monotonic clock, and a negative one waits without limit.
 */
#include "platform/posix/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "platform/posix/clock.h"

namespace plat {

namespace {

constexpr int32_t kLocalFds = 16;

// One poll over prepared entries, restarted after signals and split into pieces that fit poll's
// int time-out; returns the number of ready entries, 0 on time-out, -1 on failure.
int PollUntil(pollfd *entries, nfds_t count, int64_t timeoutMs) {
  const bool unlimited = timeoutMs < 0;
  const uint64_t deadline = unlimited ? 0 : MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    int slice = -1;
    if (!unlimited) {
      const uint64_t now = MonotonicMs();
      const uint64_t left = now >= deadline ? 0 : deadline - now;
      slice = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }
    const int ready = ::poll(entries, count, slice);
    if (ready > 0) return ready;
    if (ready < 0 && errno != EINTR) return -1;
    // A zero slice means the deadline had passed before the poll. A longer slice may run out
    // early, as INT_MAX ms is about 24.8 days, and then the loop goes on.
    if (ready == 0 && slice == 0) return 0;
    if (ready == 0 && !unlimited && MonotonicMs() >= deadline) return 0;
  }
}

}  // namespace

int32_t WaitAny(const int *fds, int32_t count, int64_t timeoutMs) {
  if (count < 0 || (count > 0 && !fds)) {
    errno = EINVAL;
    return kWaitFailed;
  }
  pollfd local[kLocalFds];
  pollfd *entries = local;
  if (count > kLocalFds) {
    entries = new (std::nothrow) pollfd[static_cast<size_t>(count)];
    if (!entries) {
      errno = ENOMEM;
      return kWaitFailed;
    }
  }
  for (int32_t i = 0; i < count; ++i) entries[i] = pollfd{fds[i], POLLIN, 0};
  int32_t result = kWaitTimedOut;
  const int ready = PollUntil(entries, static_cast<nfds_t>(count), timeoutMs);
  if (ready < 0) {
    result = kWaitFailed;
  } else if (ready > 0) {
    // The lowest index wins when several are ready. Hang-up and error count as ready too, so the
    // caller's next read can discover them.
    for (int32_t i = 0; i < count; ++i) {
      if (entries[i].revents & POLLNVAL) {
        result = kWaitFailed;
        errno = EBADF;
        break;
      }
      if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        result = i;
        break;
      }
    }
  }
  if (entries != local) {
    // Freeing the array may change errno, which the caller reads after a failure.
    const int saved = errno;
    delete[] entries;
    errno = saved;
  }
  return result;
}

Event &Event::operator=(Event &&other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    // Leaves one owner, so the descriptor is not closed twice.
    other.fd_ = -1;
  }
  return *this;
}

bool Event::Create() {
  Close();
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0;
}

void Event::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Event::Set() {
  if (fd_ < 0) return false;
  const uint64_t one = 1;
  for (;;) {
    // Writes add to the counter, and one read clears it whole: three calls of Set before a Reset
    // make one signal.
    if (::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
    // EAGAIN means the counter is at its maximum: the event is signalled anyway.
    if (errno == EAGAIN) return true;
    if (errno != EINTR) return false;
  }
}

bool Event::Reset() {
  if (fd_ < 0) return false;
  uint64_t value = 0;
  for (;;) {
    // The descriptor is non-blocking, so an event that is not signalled gives EAGAIN and false,
    // which tells Wait that it lost the race.
    if (::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return true;
    if (errno != EINTR) return false;
  }
}

int32_t Event::Wait(int64_t timeoutMs) {
  if (fd_ < 0) {
    errno = EBADF;
    return kWaitFailed;
  }
  const bool unlimited = timeoutMs < 0;
  const uint64_t deadline = unlimited ? 0 : MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    int64_t left = -1;
    if (!unlimited) {
      const uint64_t now = MonotonicMs();
      left = now >= deadline ? 0 : static_cast<int64_t>(deadline - now);
    }
    const int32_t r = WaitAny(&fd_, 1, left);
    // Zero is the index of the single descriptor; other results are a time-out or a failure and
    // pass through.
    if (r != 0) return r;
    // Another waiter may have taken the signal between the poll and this read.
    if (Reset()) return 0;
    if (left == 0) return kWaitTimedOut;
  }
}

}  // namespace plat
