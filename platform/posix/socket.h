// IPv4 TCP and UDP sockets over the BSD interface, behind an interface that tests can replace.
//
// Everything here speaks host byte order (127.0.0.1 is 0x7F000001) and reports failures as the
// Windows socket error numbers the socket layer above classifies (kWouldBlock is 10035, ...), so
// that layer reads the same whichever system is underneath. Nothing here throws or blocks: sockets
// are non-blocking, and the only call that waits is SocketApi::Wait, which the caller makes with
// its own locks released.
//
// Each socket has a companion wake descriptor. A wait watches both, so a thread that closes a
// socket can wake another thread blocked on it: signal the wake first, then close the socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using SocketFd = int;  // a system socket, or kInvalidSocket
using WakeFd = int;    // a wake descriptor, or kInvalidWake
inline constexpr SocketFd kInvalidSocket = -1;
inline constexpr WakeFd kInvalidWake = -1;

inline constexpr uint32_t kIpv4Any = 0;                // bind: every local address
inline constexpr uint32_t kIpv4Loopback = 0x7F000001;  // 127.0.0.1
// True for the whole loopback network 127.0.0.0/8.
constexpr bool IsIpv4Loopback(uint32_t address) {
  return (address >> 24) == 127;
}

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  friend bool operator==(const Ipv4Endpoint &, const Ipv4Endpoint &) = default;
};

// Parses strict dotted-quad text ("127.0.0.1"): four decimal parts 0..255 of one to three digits,
// no leading zeros, nothing before or after. Resolves no names. False (address untouched) on
// anything else, a null text included.
[[nodiscard]] bool ParseIpv4(const char *text, uint32_t *address);
// Writes the dotted-quad text of an address, terminated, into out (at most 16 bytes with the 0).
void FormatIpv4(uint32_t address, char (&out)[16]);

// Failures, numbered as the Windows socket errors. kNone is success; kOther is a system error that
// has no Windows counterpart.
enum class SocketError : int32_t {
  kNone = 0,
  kOther = -1,
  kInterrupted = 10004,
  kBadDescriptor = 10009,
  kAccess = 10013,
  kFault = 10014,
  kInvalid = 10022,
  kTooManyOpen = 10024,
  kWouldBlock = 10035,  // also: a non-blocking connect has started
  kInProgress = 10036,
  kAlready = 10037,  // a connect is already under way
  kNotSocket = 10038,
  kDestinationRequired = 10039,
  kMessageSize = 10040,  // a datagram larger than the buffer (received) or than UDP allows (sent)
  kProtocolType = 10041,
  kNoProtocolOption = 10042,
  kProtocolNotSupported = 10043,
  kSocketTypeNotSupported = 10044,
  kOperationNotSupported = 10045,
  kFamilyNotSupported = 10046,
  kAddressFamilyNotSupported = 10047,
  kAddressInUse = 10048,
  kAddressNotAvailable = 10049,
  kNetworkDown = 10050,
  kNetworkUnreachable = 10051,
  kNetworkReset = 10052,
  kConnectionAborted = 10053,
  kConnectionReset = 10054,
  kNoBuffers = 10055,  // also out of memory
  kIsConnected = 10056,
  kNotConnected = 10057,
  kShutdown = 10058,  // the send side is closed, here or by the peer
  kTimedOut = 10060,
  kConnectionRefused = 10061,
  kHostDown = 10064,
  kHostUnreachable = 10065,
};

// The SocketError of a system errno value (EAGAIN -> kWouldBlock, EPIPE -> kShutdown, ...); kOther
// for errno values without a counterpart.
SocketError SocketErrorFromErrno(int errnoValue);

enum class SocketProtocol { kTcp, kUdp };
enum class SocketOption { kReuseAddress, kBroadcast, kNoDelay };
enum class ShutdownSide { kReceive, kSend, kBoth };

// Events of SocketApi::Wait: what the caller asks for (kSocketReadable, kSocketWritable) and what
// it gets back.
inline constexpr uint32_t kSocketReadable = 0x1;  // a read will not block (data, end, or reset)
inline constexpr uint32_t kSocketWritable = 0x2;  // a write will not block (or a connect ended)
inline constexpr uint32_t kSocketFailed = 0x4;    // error or hang-up on the socket (always watched)
inline constexpr uint32_t kSocketWoken = 0x8;  // the wake descriptor is signalled (always watched)

// The socket calls the socket layer makes. Every call reports SocketError::kNone or the failure;
// out-parameters are written only on success unless a call says otherwise.
class SocketApi {
 public:
  virtual ~SocketApi() = default;

  // Opens an IPv4 stream (TCP) or datagram (UDP) socket, close-on-exec and non-blocking.
  [[nodiscard]] virtual SocketError Open(SocketProtocol protocol, SocketFd *fd) = 0;
  // Makes the socket non-blocking (again); an accepted socket does not inherit it everywhere.
  [[nodiscard]] virtual SocketError SetNonBlocking(SocketFd fd) = 0;
  // Socket options as 0 or 1 (NoDelay is TCP only, Broadcast UDP only).
  [[nodiscard]] virtual SocketError SetOption(SocketFd fd, SocketOption option, int value) = 0;
  [[nodiscard]] virtual SocketError GetOption(SocketFd fd, SocketOption option, int *value) = 0;
  // Binds to a local address and port (port 0: the system chooses one).
  [[nodiscard]] virtual SocketError Bind(SocketFd fd, Ipv4Endpoint local) = 0;
  [[nodiscard]] virtual SocketError Listen(SocketFd fd, int backlog) = 0;
  // Takes one pending connection: a new non-blocking, close-on-exec socket and the peer's address.
  // kWouldBlock when none is pending.
  [[nodiscard]] virtual SocketError Accept(SocketFd fd, SocketFd *accepted, Ipv4Endpoint *peer) = 0;
  // Starts a connect. kNone: connected at once (or, on a repeat, a started connect has completed);
  // kWouldBlock: started, wait for writability and then read PendingError; kIsConnected: was
  // already connected; kAlready: still under way.
  [[nodiscard]] virtual SocketError Connect(SocketFd fd, Ipv4Endpoint peer) = 0;
  // Reads and clears the socket's pending error (a finished connect: kNone or e.g. refused).
  [[nodiscard]] virtual SocketError PendingError(SocketFd fd, SocketError *pending) = 0;
  [[nodiscard]] virtual SocketError LocalEndpoint(SocketFd fd, Ipv4Endpoint *local) = 0;
  [[nodiscard]] virtual SocketError PeerEndpoint(SocketFd fd, Ipv4Endpoint *peer) = 0;

  // Sends what the system takes at once (*sent, at most length) through a connected socket. Never
  // raises SIGPIPE: a closed connection gives kShutdown or kConnectionReset. kWouldBlock: nothing
  // could be taken.
  [[nodiscard]] virtual SocketError Send(SocketFd fd, const void *data, size_t length,
                                         size_t *sent) = 0;
  // Sends one datagram (or stream bytes) to the given address.
  [[nodiscard]] virtual SocketError SendTo(SocketFd fd, const void *data, size_t length,
                                           Ipv4Endpoint to, size_t *sent) = 0;
  // Reads what is there, at most size bytes. A stream's end reads as kNone with *received 0.
  // A datagram larger than size is consumed and reported as kMessageSize, with *received = size
  // (its cut start in buffer), never passed off as a whole datagram.
  [[nodiscard]] virtual SocketError Receive(SocketFd fd, void *buffer, size_t size,
                                            size_t *received) = 0;
  // As Receive, and the sender's address; on a connected stream (no address given by the
  // system) *from is {0, 0}. *received and *from are also written with kMessageSize.
  [[nodiscard]] virtual SocketError ReceiveFrom(SocketFd fd, void *buffer, size_t size,
                                                size_t *received, Ipv4Endpoint *from) = 0;
  // Copies up to size bytes of what a read would return, without consuming them.
  [[nodiscard]] virtual SocketError Peek(SocketFd fd, void *buffer, size_t size,
                                         size_t *available) = 0;
  [[nodiscard]] virtual SocketError Shutdown(SocketFd fd, ShutdownSide side) = 0;
  // Closes the socket; kInvalidSocket is ignored. Signal the wake first when another thread may
  // be waiting on it.
  virtual void Close(SocketFd fd) = 0;

  // Wake descriptors. A signalled wake stays signalled (every wait returns kSocketWoken at once)
  // until ClearWake, so a thread that only starts its wait after the signal still sees it.
  [[nodiscard]] virtual SocketError OpenWake(WakeFd *wake) = 0;
  virtual void SignalWake(WakeFd wake) = 0;
  virtual void ClearWake(WakeFd wake) = 0;
  virtual void CloseWake(WakeFd wake) = 0;

  // Waits until the socket has one of the wanted events (kSocketReadable, kSocketWritable), has
  // failed, or the wake is signalled, for at most timeoutMs (0: only looks; negative: no limit).
  // *events gets what happened, 0 after a time-out. Either descriptor may be invalid (not
  // watched). Fails only when the wait itself fails.
  [[nodiscard]] virtual SocketError Wait(SocketFd fd, uint32_t want, WakeFd wake, int32_t timeoutMs,
                                         uint32_t *events) = 0;
};

// The process-wide implementation over the system's sockets; safe to use from any thread.
SocketApi &SystemSocketApi();

}  // namespace plat
