/*
 * Translates between the host-order, Windows-numbered terms of SocketApi and the Linux calls
 * beneath it. An endpoint passes through ToSockaddr on the way down and FromSockaddr on the way
 * up, and a failed call's errno is read at once by LastError and mapped. SystemSockets has no
 * fields, so the state lives in the kernel behind descriptors that the caller holds and must
 * close. Data calls repeat after EINTR but otherwise return at once, with kWouldBlock when nothing
 * can move. The caller then turns to Wait, which polls the socket together with an eventfd that
 * another thread can signal.
 */
#include "platform/posix/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace plat {

bool ParseIpv4(const char *text, uint32_t *address) {
  if (!text || !address) return false;
  uint32_t result = 0;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    // The short circuit skips the dot before the first part. Text with too few parts, such as
    // "1.2.3", fails here because its terminator is not a dot.
    if (part > 0 && *p++ != '.') return false;
    // The digit loop below would take an empty part as 0, so "1..2.3" has to be refused here.
    if (*p < '0' || *p > '9') return false;
    // "010" could be meant as octal by other parsers; refuse it rather than guess.
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
    uint32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      // At most three digits keeps value at 999 or less, so the multiplication cannot overflow
      // before the range check.
      if (++digits > 3) return false;
      value = value * 10 + static_cast<uint32_t>(*p++ - '0');
    }
    if (value > 255) return false;
    result = (result << 8) | value;
  }
  // Refuses whatever follows the fourth part, such as a space, a port or a fifth part.
  if (*p != '\0') return false;
  *address = result;
  return true;
}

void FormatIpv4(uint32_t address, char (&out)[16]) {
  char *p = out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned value = (address >> shift) & 0xFF;
    if (value >= 100) *p++ = static_cast<char>('0' + value / 100);
    // The test is on the whole value, not on the tens digit, so that an inner zero is kept: 105
    // writes '1', then 105 / 10 % 10 = 0, then '5'.
    if (value >= 10) *p++ = static_cast<char>('0' + value / 10 % 10);
    *p++ = static_cast<char>('0' + value % 10);
    if (shift > 0) *p++ = '.';
  }
  *p = '\0';
}

// Several errno values can share one result (EACCES and EPERM, ENOBUFS and ENOMEM), so the mapping
// cannot be reversed.
SocketError SocketErrorFromErrno(int e) {
  switch (e) {
    case 0:
      return SocketError::kNone;
    case EINTR:
      return SocketError::kInterrupted;
    case EBADF:
      return SocketError::kBadDescriptor;
    case EACCES:
    case EPERM:
      return SocketError::kAccess;
    case EFAULT:
      return SocketError::kFault;
    case EINVAL:
      return SocketError::kInvalid;
    case EMFILE:
    case ENFILE:
      return SocketError::kTooManyOpen;
    // Where both names have the same value, as on Linux, a second label would be a duplicate case
    // and not compile; hence the preprocessor test.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return SocketError::kWouldBlock;
    case EINPROGRESS:
      return SocketError::kInProgress;
    case EALREADY:
      return SocketError::kAlready;
    case ENOTSOCK:
      return SocketError::kNotSocket;
    case EDESTADDRREQ:
      return SocketError::kDestinationRequired;
    case EMSGSIZE:
      return SocketError::kMessageSize;
    case EPROTOTYPE:
      return SocketError::kProtocolType;
    case ENOPROTOOPT:
      return SocketError::kNoProtocolOption;
    case EPROTONOSUPPORT:
      return SocketError::kProtocolNotSupported;
    case ESOCKTNOSUPPORT:
      return SocketError::kSocketTypeNotSupported;
    case EOPNOTSUPP:
      return SocketError::kOperationNotSupported;
    case EPFNOSUPPORT:
      return SocketError::kFamilyNotSupported;
    case EAFNOSUPPORT:
      return SocketError::kAddressFamilyNotSupported;
    case EADDRINUSE:
      return SocketError::kAddressInUse;
    case EADDRNOTAVAIL:
      return SocketError::kAddressNotAvailable;
    case ENETDOWN:
      return SocketError::kNetworkDown;
    case ENETUNREACH:
      return SocketError::kNetworkUnreachable;
    case ENETRESET:
      return SocketError::kNetworkReset;
    case ECONNABORTED:
      return SocketError::kConnectionAborted;
    case ECONNRESET:
      return SocketError::kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return SocketError::kNoBuffers;
    case EISCONN:
      return SocketError::kIsConnected;
    case ENOTCONN:
      return SocketError::kNotConnected;
    case EPIPE:
    case ESHUTDOWN:
      return SocketError::kShutdown;
    case ETIMEDOUT:
      return SocketError::kTimedOut;
    case ECONNREFUSED:
      return SocketError::kConnectionRefused;
    case EHOSTDOWN:
      return SocketError::kHostDown;
    case EHOSTUNREACH:
      return SocketError::kHostUnreachable;
    default:
      return SocketError::kOther;
  }
}

namespace {

// Call this directly after the failed system call, since another call in between may overwrite
// errno.
SocketError LastError() {
  return SocketErrorFromErrno(errno);
}

sockaddr_in ToSockaddr(Ipv4Endpoint endpoint) {
  sockaddr_in sa;
  // Clears the padding too, so no stack bytes are handed to the kernel.
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(endpoint.address);
  sa.sin_port = htons(endpoint.port);
  return sa;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in &sa) {
  return Ipv4Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

bool OptionLevelAndName(SocketOption option, int *level, int *name) {
  switch (option) {
    case SocketOption::kReuseAddress:
      *level = SOL_SOCKET;
      *name = SO_REUSEADDR;
      return true;
    case SocketOption::kBroadcast:
      *level = SOL_SOCKET;
      *name = SO_BROADCAST;
      return true;
    case SocketOption::kNoDelay:
      *level = IPPROTO_TCP;
      *name = TCP_NODELAY;
      return true;
  }
  return false;
}

using Getter = int (*)(int, sockaddr *, socklen_t *);

// getsockname and getpeername share one signature, so both endpoint queries run through here. *out
// is written on success alone.
SocketError ReadEndpoint(Getter get, SocketFd fd, Ipv4Endpoint *out) {
  sockaddr_in sa;
  socklen_t length = sizeof sa;
  if (get(fd, reinterpret_cast<sockaddr *>(&sa), &length) != 0) return LastError();
  // length comes back as the size of the real address. A short one or another family is reported
  // instead of being read as IPv4.
  if (length < sizeof sa || sa.sin_family != AF_INET)
    return SocketError::kAddressFamilyNotSupported;
  *out = FromSockaddr(sa);
  return SocketError::kNone;
}

// Every data call passes MSG_DONTWAIT as well, so that no call can block even on a socket that
// was left blocking by mistake; sends pass MSG_NOSIGNAL so that a closed connection is an error,
// not a SIGPIPE that ends the process.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

class SystemSockets final : public SocketApi {
 public:
  SocketError Open(SocketProtocol protocol, SocketFd *fd) override {
    const bool tcp = protocol == SocketProtocol::kTcp;
    // Setting both flags in the call itself leaves no moment in which another thread could fork
    // and exec with the descriptor still inheritable.
    int s = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (s < 0) return LastError();
    *fd = s;
    return SocketError::kNone;
  }

  SocketError SetNonBlocking(SocketFd fd) override {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return LastError();
    // F_SETFL replaces the whole set of status flags, so the new bit is added to those just read.
    // A socket that is already non-blocking costs no second call.
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
      return LastError();
    return SocketError::kNone;
  }

  SocketError SetOption(SocketFd fd, SocketOption option, int value) override {
    int level = 0, name = 0;
    if (!OptionLevelAndName(option, &level, &name)) return SocketError::kNoProtocolOption;
    // Any non-zero value switches the option on; GetOption folds its answer to 0 or 1 in the same
    // way.
    int v = value ? 1 : 0;
    if (::setsockopt(fd, level, name, &v, sizeof v) != 0) return LastError();
    return SocketError::kNone;
  }

  SocketError GetOption(SocketFd fd, SocketOption option, int *value) override {
    int level = 0, name = 0;
    if (!OptionLevelAndName(option, &level, &name)) return SocketError::kNoProtocolOption;
    int v = 0;
    socklen_t length = sizeof v;
    if (::getsockopt(fd, level, name, &v, &length) != 0) return LastError();
    *value = v ? 1 : 0;
    return SocketError::kNone;
  }

  SocketError Bind(SocketFd fd, Ipv4Endpoint local) override {
    sockaddr_in sa = ToSockaddr(local);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) return LastError();
    return SocketError::kNone;
  }

  SocketError Listen(SocketFd fd, int backlog) override {
    if (::listen(fd, backlog) != 0) return LastError();
    return SocketError::kNone;
  }

  SocketError Accept(SocketFd fd, SocketFd *accepted, Ipv4Endpoint *peer) override {
    sockaddr_in sa;
    for (;;) {
      // accept4 overwrites length with the size of the address it stored, so it must be set again
      // for each attempt.
      socklen_t length = sizeof sa;
      // Linux does not hand the listener's O_NONBLOCK on to the accepted socket: ask for it.
      int s =
          ::accept4(fd, reinterpret_cast<sockaddr *>(&sa), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (s >= 0) {
        *accepted = s;
        *peer = length >= sizeof sa && sa.sin_family == AF_INET ? FromSockaddr(sa) : Ipv4Endpoint{};
        return SocketError::kNone;
      }
      if (errno != EINTR) return LastError();
    }
  }

  // Made once, without the EINTR loop of the other calls: repeating a connect that is already
  // under way would give EALREADY. After kWouldBlock the outcome comes from Wait and then
  // PendingError.
  SocketError Connect(SocketFd fd, Ipv4Endpoint peer) override {
    sockaddr_in sa = ToSockaddr(peer);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
      return SocketError::kNone;
    switch (errno) {
      // A non-blocking connect under way; an interrupted one goes on by itself.
      case EINPROGRESS:
      case EINTR:
        return SocketError::kWouldBlock;
      // On a TCP socket EAGAIN means no free local port, not "try again later".
      case EAGAIN:
        return SocketError::kNoBuffers;
      default:
        return LastError();
    }
  }

  // Two errors are kept apart here: the return value says whether the query worked, *pending what
  // had happened to the socket. A refused connect therefore returns kNone with *pending set to
  // kConnectionRefused.
  SocketError PendingError(SocketFd fd, SocketError *pending) override {
    int e = 0;
    socklen_t length = sizeof e;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &length) != 0) return LastError();
    *pending = SocketErrorFromErrno(e);
    return SocketError::kNone;
  }

  SocketError LocalEndpoint(SocketFd fd, Ipv4Endpoint *local) override {
    return ReadEndpoint(::getsockname, fd, local);
  }

  SocketError PeerEndpoint(SocketFd fd, Ipv4Endpoint *peer) override {
    return ReadEndpoint(::getpeername, fd, peer);
  }

  // A stream may take less than was offered: if 600 of 1000 bytes go out, the result is kNone with
  // *sent 600, and the caller must offer the other 400 again.
  SocketError Send(SocketFd fd, const void *data, size_t length, size_t *sent) override {
    for (;;) {
      ssize_t n = ::send(fd, data, length, kSendFlags);
      if (n >= 0) {
        *sent = static_cast<size_t>(n);
        return SocketError::kNone;
      }
      if (errno != EINTR) return LastError();
    }
  }

  SocketError SendTo(SocketFd fd, const void *data, size_t length, Ipv4Endpoint to,
                     size_t *sent) override {
    sockaddr_in sa = ToSockaddr(to);
    for (;;) {
      ssize_t n = ::sendto(fd, data, length, kSendFlags, reinterpret_cast<const sockaddr *>(&sa),
                           sizeof sa);
      if (n >= 0) {
        *sent = static_cast<size_t>(n);
        return SocketError::kNone;
      }
      if (errno != EINTR) return LastError();
    }
  }

  // The null address tells Read to leave out the sender; everything else is shared with
  // ReceiveFrom.
  SocketError Receive(SocketFd fd, void *buffer, size_t size, size_t *received) override {
    return Read(fd, buffer, size, received, nullptr);
  }

  SocketError ReceiveFrom(SocketFd fd, void *buffer, size_t size, size_t *received,
                          Ipv4Endpoint *from) override {
    return Read(fd, buffer, size, received, from);
  }

  // Unlike Read, this does not look for truncation: a datagram longer than size gives kNone with
  // *available equal to size. The data stays queued for the next read.
  SocketError Peek(SocketFd fd, void *buffer, size_t size, size_t *available) override {
    for (;;) {
      ssize_t n = ::recv(fd, buffer, size, MSG_PEEK | MSG_DONTWAIT);
      if (n >= 0) {
        *available = static_cast<size_t>(n);
        return SocketError::kNone;
      }
      if (errno != EINTR) return LastError();
    }
  }

  SocketError Shutdown(SocketFd fd, ShutdownSide side) override {
    // Anything other than kReceive or kSend shuts down both directions.
    int how = side == ShutdownSide::kReceive ? SHUT_RD
              : side == ShutdownSide::kSend  ? SHUT_WR
                                             : SHUT_RDWR;
    if (::shutdown(fd, how) != 0) return LastError();
    return SocketError::kNone;
  }

  void Close(SocketFd fd) override {
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (fd >= 0) ::close(fd);
  }

  SocketError OpenWake(WakeFd *wake) override {
    // The counter starts at 0, which poll sees as not readable, so a new wake is not signalled.
    int e = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (e < 0) return LastError();
    *wake = e;
    return SocketError::kNone;
  }

  // Adds 1 to the eventfd counter. Signals that arrive before a ClearWake merge, so a waiter
  // learns that it was woken, not how often.
  void SignalWake(WakeFd wake) override {
    if (wake < 0) return;
    // An eventfd takes exactly eight bytes per write, so the type must stay 64 bits wide.
    uint64_t one = 1;
    // A full counter (EAGAIN) is signalled already; nothing else can fail on a valid eventfd.
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // One read takes the whole counter: after three signals it returns 3 and leaves 0. If nothing
  // was signalled, the non-blocking read fails with EAGAIN and the loop ends.
  void ClearWake(WakeFd wake) override {
    if (wake < 0) return;
    uint64_t count = 0;
    while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

  void CloseWake(WakeFd wake) override {
    if (wake >= 0) ::close(wake);
  }

  // Polls both descriptors against a fixed deadline, so that signals interrupting the wait do not
  // lengthen it. Several events may come back together, for example kSocketReadable with
  // kSocketWoken.
  SocketError Wait(SocketFd fd, uint32_t want, WakeFd wake, int32_t timeoutMs,
                   uint32_t *events) override {
    using Clock = std::chrono::steady_clock;
    pollfd fds[2];
    fds[0].fd = fd;  // poll skips negative descriptors
    fds[0].events = static_cast<short>(((want & kSocketReadable) ? POLLIN : 0) |
                                       ((want & kSocketWritable) ? POLLOUT : 0));
    fds[1].fd = wake;
    fds[1].events = POLLIN;
    const bool bounded = timeoutMs >= 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    // A negative time-out becomes -1, which poll takes as no limit; the deadline is then never
    // consulted.
    int remaining = bounded ? timeoutMs : -1;
    for (;;) {
      fds[0].revents = fds[1].revents = 0;
      int n = ::poll(fds, 2, remaining);
      if (n >= 0) break;
      if (errno != EINTR) return LastError();
      if (bounded) {
        // Rounds up because poll counts whole milliseconds: with 0.4 ms left, cutting to 0 would
        // end the wait early. A 100 ms wait interrupted after 30.2 ms goes on for 70.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        remaining = left > 0 ? static_cast<int>(left) : 0;
      }
    }
    uint32_t got = 0;
    const short r = fds[0].revents;
    if ((want & kSocketReadable) && (r & POLLIN)) got |= kSocketReadable;
    if ((want & kSocketWritable) && (r & POLLOUT)) got |= kSocketWritable;
    // poll reports these three without being asked, so a failure shows even when want is 0. It can
    // come along with kSocketReadable while data is still queued.
    if (r & (POLLERR | POLLHUP | POLLNVAL)) got |= kSocketFailed;
    // Any event counts, an error on the wake descriptor included.
    if (fds[1].revents != 0) got |= kSocketWoken;
    *events = got;
    return SocketError::kNone;
  }

 private:
  // One read through recvmsg: the kernel flags a datagram that did not fit (MSG_TRUNC in
  // msg_flags), which plain recv would cut silently; on a stream the flag never appears, unlike
  // passing MSG_TRUNC in, which would make TCP discard the data.
  static SocketError Read(SocketFd fd, void *buffer, size_t size, size_t *received,
                          Ipv4Endpoint *from) {
    for (;;) {
      // Address and header are rebuilt on each pass, because recvmsg writes the received lengths
      // and flags back into msg.
      sockaddr_in sa;
      std::memset(&sa, 0, sizeof sa);
      iovec io{buffer, size};
      msghdr msg;
      std::memset(&msg, 0, sizeof msg);
      msg.msg_name = &sa;
      msg.msg_namelen = sizeof sa;
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      *received = static_cast<size_t>(n);
      if (from) {
        *from = msg.msg_namelen >= sizeof sa && sa.sin_family == AF_INET ? FromSockaddr(sa)
                                                                         : Ipv4Endpoint{};
      }
      // Count and sender are stored before this, so they are valid with kMessageSize as well. A
      // 1500-byte datagram read into 512 bytes gives *received 512 and kMessageSize; the other 988
      // bytes are gone.
      return (msg.msg_flags & MSG_TRUNC) ? SocketError::kMessageSize : SocketError::kNone;
    }
  }
};

}  // namespace

// Built on the first call, which the language makes thread-safe for a local static. Callers share
// the one object and must not delete it.
SocketApi &SystemSocketApi() {
  static SystemSockets api;
  return api;
}

}  // namespace plat
