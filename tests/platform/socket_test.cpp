/*
 * Runs the POSIX socket layer against the real kernel over loopback, and checks the IPv4 text
 * conversion and the errno mapping without sockets. The fixture keeps the descriptors it opens in
 * one list and closes what is left there when a test ends. Its helpers build on each other: a
 * listener on a port the kernel picks, a wait that returns event bits, and a connected pair made
 * with both. The connection tests start a call that does not block, wait for readiness under a
 * generous limit and then fetch the result, so they follow events rather than fixed delays.
 */
#include "platform/posix/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/thread_id.h"
#include "tests/support/wait_for.h"

using plat::Ipv4Endpoint;
using plat::kInvalidSocket;
using plat::kInvalidWake;
using plat::kIpv4Loopback;
using plat::kSocketFailed;
using plat::kSocketReadable;
using plat::kSocketWoken;
using plat::kSocketWritable;
using plat::SocketError;
using plat::SocketFd;
using plat::SocketOption;
using plat::SocketProtocol;

namespace {
namespace file_socket_test {

// Waits that should end long before this; reaching it means the test has failed anyway.
constexpr int32_t kLongMs = 20000;

// Loopback-only sockets of the real system, closed when the test ends.
class SystemSockets : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, which only returns from the test body, so tests need no
  // cleanup of their own for listed sockets.
  ~SystemSockets() override {
    for (SocketFd fd : open_) api_.Close(fd);
  }

  // A failed open is recorded but does not stop the caller. The invalid value is kept out of
  // open_, so the destructor does not try to close it.
  SocketFd Open(SocketProtocol protocol) {
    SocketFd fd = kInvalidSocket;
    EXPECT_EQ(api_.Open(protocol, &fd), SocketError::kNone);
    if (fd != kInvalidSocket) open_.push_back(fd);
    return fd;
  }

  // The kernel hands out freed descriptor numbers again. Left in the list, fd would be closed a
  // second time by the destructor and could by then belong to something else.
  void CloseNow(SocketFd fd) {
    api_.Close(fd);
    std::erase(open_, fd);
  }

  // A TCP socket listening on 127.0.0.1 at a port the system chose.
  SocketFd Listener(Ipv4Endpoint *at) {
    SocketFd fd = Open(SocketProtocol::kTcp);
    EXPECT_EQ(api_.SetOption(fd, SocketOption::kReuseAddress, 1), SocketError::kNone);
    // Port 0 asks the kernel for a free port, so test programs running side by side do not
    // collide. LocalEndpoint then supplies the number that clients need.
    EXPECT_EQ(api_.Bind(fd, {kIpv4Loopback, 0}), SocketError::kNone);
    EXPECT_EQ(api_.Listen(fd, 4), SocketError::kNone);
    EXPECT_EQ(api_.LocalEndpoint(fd, at), SocketError::kNone);
    EXPECT_EQ(at->address, kIpv4Loopback);
    EXPECT_NE(at->port, 0);
    return fd;
  }

  // A result of 0 means the limit passed without an event. Callers test single bits with &,
  // because the kernel may report more than one condition at once.
  uint32_t Wait(SocketFd fd, uint32_t want, int32_t timeoutMs = kLongMs) {
    // If the call succeeded without storing events, this junk value would come back and fail the
    // checks for exactly 0.
    uint32_t events = 0xdead;
    EXPECT_EQ(api_.Wait(fd, want, kInvalidWake, timeoutMs, &events), SocketError::kNone);
    return events;
  }

  // A connected pair over loopback: the client's socket and the accepted one.
  void Connect(SocketFd *client, SocketFd *server) {
    // The ASSERT macros return from this helper only, not from the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop before using a half-made pair.
    Ipv4Endpoint at;
    SocketFd listener = Listener(&at);
    *client = Open(SocketProtocol::kTcp);
    SocketError started = api_.Connect(*client, at);
    // Loopback may complete the handshake before the call returns, so an immediate success is as
    // good as a pending one.
    ASSERT_TRUE(started == SocketError::kWouldBlock || started == SocketError::kNone)
        << static_cast<int>(started);
    ASSERT_TRUE(Wait(*client, kSocketWritable) & kSocketWritable);
    // Writable says only that the attempt is over; the pending error tells whether it worked.
    // Starting from kOther makes a call that stores nothing fail the check.
    SocketError pending = SocketError::kOther;
    ASSERT_EQ(api_.PendingError(*client, &pending), SocketError::kNone);
    ASSERT_EQ(pending, SocketError::kNone);
    // The client can count as connected before the listener has processed the last step of the
    // handshake, so accepting without this wait could find nothing.
    ASSERT_TRUE(Wait(listener, kSocketReadable) & kSocketReadable);
    Ipv4Endpoint peer;
    *server = kInvalidSocket;
    ASSERT_EQ(api_.Accept(listener, server, &peer), SocketError::kNone);
    // Accept does not go through the fixture's Open, so the new descriptor has to be listed by
    // hand.
    open_.push_back(*server);
    Ipv4Endpoint clientLocal;
    ASSERT_EQ(api_.LocalEndpoint(*client, &clientLocal), SocketError::kNone);
    EXPECT_EQ(peer, clientLocal);
  }

  // Makes a single receive, which on a stream may return less than was sent. When the expectation
  // holds, an empty string means the peer has ended its side.
  std::string Read(SocketFd fd, size_t size) {
    std::string text(size, '\0');
    size_t received = 0;
    EXPECT_EQ(api_.Receive(fd, text.data(), size, &received), SocketError::kNone);
    text.resize(received);
    return text;
  }

  plat::SocketApi &api_ = plat::SystemSocketApi();
  // Descriptors the destructor still has to close; one closed earlier must leave the list first.
  std::vector<SocketFd> open_;
};

TEST_F(SystemSockets, TcpConnectAcceptSendReceive) {
  Ipv4Endpoint at;
  SocketFd listener = Listener(&at);
  SocketFd accepted = kInvalidSocket;
  Ipv4Endpoint peer;
  // Nothing has switched the listener to non-blocking mode, so this also checks that Open hands
  // out sockets that do not block.
  EXPECT_EQ(api_.Accept(listener, &accepted, &peer), SocketError::kWouldBlock);

  SocketFd client = Open(SocketProtocol::kTcp);
  ASSERT_EQ(api_.SetNonBlocking(client), SocketError::kNone);
  SocketError started = api_.Connect(client, at);
  ASSERT_TRUE(started == SocketError::kWouldBlock || started == SocketError::kNone);
  ASSERT_TRUE(Wait(client, kSocketWritable) & kSocketWritable);
  SocketError pending = SocketError::kOther;
  ASSERT_EQ(api_.PendingError(client, &pending), SocketError::kNone);
  EXPECT_EQ(pending, SocketError::kNone);
  // Linux answers the first repeat after completion with success, later ones as Windows does.
  SocketError again = api_.Connect(client, at);
  if (again == SocketError::kNone) again = api_.Connect(client, at);
  EXPECT_EQ(again, SocketError::kIsConnected);
  Ipv4Endpoint clientPeer;
  ASSERT_EQ(api_.PeerEndpoint(client, &clientPeer), SocketError::kNone);
  EXPECT_EQ(clientPeer, at);

  ASSERT_TRUE(Wait(listener, kSocketReadable) & kSocketReadable);
  ASSERT_EQ(api_.Accept(listener, &accepted, &peer), SocketError::kNone);
  open_.push_back(accepted);
  Ipv4Endpoint clientLocal;
  ASSERT_EQ(api_.LocalEndpoint(client, &clientLocal), SocketError::kNone);
  EXPECT_EQ(peer, clientLocal);
  EXPECT_EQ(peer.address, kIpv4Loopback);

  // Options read back as set.
  int value = -1;
  ASSERT_EQ(api_.GetOption(listener, SocketOption::kReuseAddress, &value), SocketError::kNone);
  EXPECT_EQ(value, 1);
  // Setting 1 and then 0 shows that the value read follows the setting and is not just the
  // default.
  for (int noDelay : {1, 0}) {
    ASSERT_EQ(api_.SetOption(client, SocketOption::kNoDelay, noDelay), SocketError::kNone);
    ASSERT_EQ(api_.GetOption(client, SocketOption::kNoDelay, &value), SocketError::kNone);
    EXPECT_EQ(value, noDelay);
  }

  // Nothing to read yet: a zero wait only looks, a read would block.
  EXPECT_EQ(Wait(accepted, kSocketReadable, 0), 0u);
  char byte;
  size_t count = 99;
  EXPECT_EQ(api_.Receive(accepted, &byte, 1, &count), SocketError::kWouldBlock);

  size_t sent = 0;
  ASSERT_EQ(api_.Send(client, "hello world", 11, &sent), SocketError::kNone);
  EXPECT_EQ(sent, 11u);
  ASSERT_TRUE(Wait(accepted, kSocketReadable) & kSocketReadable);
  // Peek copies at most 5 of the 11 bytes and leaves them queued; the loop below proves it by
  // still collecting the whole text.
  char peek[5];
  size_t available = 0;
  ASSERT_EQ(api_.Peek(accepted, peek, sizeof peek, &available), SocketError::kNone);
  EXPECT_EQ(std::string(peek, available), "hello");
  std::string got;
  // A stream keeps no message borders, so the text may come in pieces. A wait that times out
  // returns 0 and ends the loop, and the comparison then fails.
  while (got.size() < 11 && (Wait(accepted, kSocketReadable) & kSocketReadable))
    got += Read(accepted, 64);
  EXPECT_EQ(got, "hello world");

  ASSERT_EQ(api_.Send(accepted, "back", 4, &sent), SocketError::kNone);
  ASSERT_TRUE(Wait(client, kSocketReadable) & kSocketReadable);
  char buffer[16];
  // Starts non-zero so that the check below shows ReceiveFrom really overwrote it.
  Ipv4Endpoint from{1, 1};
  ASSERT_EQ(api_.ReceiveFrom(client, buffer, sizeof buffer, &count, &from), SocketError::kNone);
  EXPECT_EQ(std::string(buffer, count), "back");
  EXPECT_EQ(from, (Ipv4Endpoint{0, 0}));  // a connected stream names no sender
}

// Holding the port with a bound socket keeps other programs from listening there, so the refusal
// does not depend on guessing an unused port.
TEST_F(SystemSockets, RefusedConnectFailsAtOnce) {
  // A bound TCP socket that does not listen: the kernel refuses connections to its port.
  SocketFd closed = Open(SocketProtocol::kTcp);
  ASSERT_EQ(api_.Bind(closed, {kIpv4Loopback, 0}), SocketError::kNone);
  Ipv4Endpoint at;
  ASSERT_EQ(api_.LocalEndpoint(closed, &at), SocketError::kNone);

  SocketFd client = Open(SocketProtocol::kTcp);
  SocketError started = api_.Connect(client, at);
  if (started == SocketError::kConnectionRefused) return;  // refused without waiting: also fine
  ASSERT_EQ(started, SocketError::kWouldBlock);
  // The wait ends with the refusal, not at its limit.
  uint32_t events = Wait(client, kSocketWritable);
  ASSERT_NE(events, 0u);
  // Only kSocketWritable was asked for, yet the failure bit must be reported too, so code that
  // waits has to look beyond the bits it requested.
  EXPECT_TRUE(events & kSocketFailed);
  SocketError pending = SocketError::kNone;
  ASSERT_EQ(api_.PendingError(client, &pending), SocketError::kNone);
  EXPECT_EQ(pending, SocketError::kConnectionRefused);
  Ipv4Endpoint peer;
  EXPECT_EQ(api_.PeerEndpoint(client, &peer), SocketError::kNotConnected);
}

TEST_F(SystemSockets, PeerCloseReadsAsEnd) {
  SocketFd client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));

  // The sending side shut: pending bytes first, then the end; the other direction still works.
  size_t sent = 0;
  ASSERT_EQ(api_.Send(client, "last", 4, &sent), SocketError::kNone);
  ASSERT_EQ(api_.Shutdown(client, plat::ShutdownSide::kSend), SocketError::kNone);
  std::string got;
  // Only an empty read leaves the loop normally, so the end of the stream must itself make the
  // socket readable.
  for (;;) {
    ASSERT_TRUE(Wait(server, kSocketReadable) & kSocketReadable);
    std::string piece = Read(server, 64);
    if (piece.empty()) break;
    got += piece;
  }
  EXPECT_EQ(got, "last");
  ASSERT_EQ(api_.Send(server, "ok", 2, &sent), SocketError::kNone);
  ASSERT_TRUE(Wait(client, kSocketReadable) & kSocketReadable);
  EXPECT_EQ(Read(client, 64), "ok");

  // A closed peer reads as the end too.
  CloseNow(server);
  ASSERT_TRUE(Wait(client, kSocketReadable) & kSocketReadable);
  EXPECT_EQ(Read(client, 64), "");
}

// A signal handler gets no context argument, hence a global, and volatile sig_atomic_t is a type
// it may write.
volatile std::sig_atomic_t gSigpipes = 0;
void CountSigpipe(int) {
  gSigpipes = gSigpipes + 1;
}

TEST_F(SystemSockets, SendOnClosedConnectionFailsWithoutSigpipe) {
  SocketFd client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));
  // Count SIGPIPE rather than die of it, so a regression fails this test instead of the program.
  gSigpipes = 0;
  // The previous handler goes back before the checks. No fatal assertion may come in between,
  // since its early return would leave the counter installed for later tests.
  auto previous = std::signal(SIGPIPE, CountSigpipe);
  CloseNow(server);

  // The first send may still be taken; the peer answers it with a reset, after which sends fail.
  SocketError error = SocketError::kNone;
  // Each round waits at most 1000 ms, so 100 rounds bound the loop to about 100 seconds if no send
  // ever fails.
  for (int i = 0; i < 100 && error == SocketError::kNone; ++i) {
    size_t sent = 0;
    error = api_.Send(client, "x", 1, &sent);
    if (error == SocketError::kNone) Wait(client, 0, 1000);  // until the reset arrives
  }
  std::signal(SIGPIPE, previous);
  // After a reset the system may report a broken pipe or a connection reset, depending on the
  // connection's state when it arrived.
  EXPECT_TRUE(error == SocketError::kShutdown || error == SocketError::kConnectionReset)
      << static_cast<int>(error);
  EXPECT_EQ(gSigpipes, 0);
}

TEST_F(SystemSockets, WakeEndsWaitOfAnotherThread) {
  SocketFd fd = Open(SocketProtocol::kUdp);
  // Nothing sends to this socket, so it stays unreadable and the long wait below can end early
  // only through the wake.
  ASSERT_EQ(api_.Bind(fd, {kIpv4Loopback, 0}), SocketError::kNone);
  plat::WakeFd wake = kInvalidWake;
  ASSERT_EQ(api_.OpenWake(&wake), SocketError::kNone);

  // Nothing pending: a zero wait reports nothing.
  uint32_t events = 0xdead;
  ASSERT_EQ(api_.Wait(fd, kSocketReadable, wake, 0, &events), SocketError::kNone);
  EXPECT_EQ(events, 0u);

  // Doubles as a start flag: thread ids are positive, so 0 means the waiter has not run yet.
  std::atomic<int32_t> waiterId{0};
  uint32_t woken = 0;
  SocketError result = SocketError::kOther;
  // The thread writes result and woken without a lock; they may be read only after join, which
  // orders those writes before the checks.
  std::thread waiter([&] {
    waiterId = plat::CurrentThreadId();
    result = api_.Wait(fd, kSocketReadable, wake, kLongMs, &woken);
  });
  ASSERT_TRUE(vztest::WaitFor([&] { return waiterId != 0; }));
  // The id is stored before the wait begins. Signalling before the thread sleeps could test only a
  // wake that was already set.
  EXPECT_TRUE(vztest::WaitUntilAsleep(waiterId));
  // Closing from this thread: signal first, then close the socket under the waiter.
  api_.SignalWake(wake);
  CloseNow(fd);
  waiter.join();
  EXPECT_EQ(result, SocketError::kNone);
  EXPECT_TRUE(woken & kSocketWoken);
  EXPECT_FALSE(woken & kSocketReadable);

  // The wake stays signalled for later waits until it is cleared.
  ASSERT_EQ(api_.Wait(kInvalidSocket, 0, wake, 0, &events), SocketError::kNone);
  // Without a socket the wait watches the wake alone, so the result must be exactly this bit.
  EXPECT_EQ(events, kSocketWoken);
  api_.ClearWake(wake);
  ASSERT_EQ(api_.Wait(kInvalidSocket, 0, wake, 0, &events), SocketError::kNone);
  EXPECT_EQ(events, 0u);
  api_.CloseWake(wake);
}

// One socket plays both sides by sending to its own bound address, so the reported sender must
// equal self.
TEST_F(SystemSockets, UdpDatagramToSelf) {
  SocketFd fd = Open(SocketProtocol::kUdp);
  int value = 0;
  ASSERT_EQ(api_.SetOption(fd, SocketOption::kBroadcast, 1), SocketError::kNone);
  ASSERT_EQ(api_.GetOption(fd, SocketOption::kBroadcast, &value), SocketError::kNone);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(api_.Bind(fd, {kIpv4Loopback, 0}), SocketError::kNone);
  Ipv4Endpoint self;
  ASSERT_EQ(api_.LocalEndpoint(fd, &self), SocketError::kNone);

  size_t sent = 0;
  ASSERT_EQ(api_.SendTo(fd, "ping", 4, self, &sent), SocketError::kNone);
  EXPECT_EQ(sent, 4u);
  ASSERT_TRUE(Wait(fd, kSocketReadable) & kSocketReadable);
  char buffer[64];
  size_t received = 0;
  Ipv4Endpoint from;
  ASSERT_EQ(api_.ReceiveFrom(fd, buffer, sizeof buffer, &received, &from), SocketError::kNone);
  EXPECT_EQ(std::string(buffer, received), "ping");
  EXPECT_EQ(from, self);
}

TEST_F(SystemSockets, OversizedDatagramIsReportedNotCut) {
  SocketFd fd = Open(SocketProtocol::kUdp);
  ASSERT_EQ(api_.Bind(fd, {kIpv4Loopback, 0}), SocketError::kNone);
  Ipv4Endpoint self;
  ASSERT_EQ(api_.LocalEndpoint(fd, &self), SocketError::kNone);

  std::string big(100, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  size_t sent = 0;
  ASSERT_EQ(api_.SendTo(fd, big.data(), big.size(), self, &sent), SocketError::kNone);
  // Both datagrams are queued before the first read. If the 84 bytes that do not fit stayed
  // behind, the second read would start at index 16, with 'q' instead of 'a'.
  ASSERT_EQ(api_.SendTo(fd, big.data(), 16, self, &sent), SocketError::kNone);

  char buffer[16];
  size_t received = 0;
  Ipv4Endpoint from;
  ASSERT_TRUE(Wait(fd, kSocketReadable) & kSocketReadable);
  EXPECT_EQ(api_.ReceiveFrom(fd, buffer, sizeof buffer, &received, &from),
            SocketError::kMessageSize);
  // The outputs are filled despite the error: received is the 16 bytes stored, not the datagram's
  // 100, and the sender is known.
  EXPECT_EQ(received, sizeof buffer);
  EXPECT_EQ(from, self);
  // The oversized datagram is gone; one that fits exactly is whole.
  ASSERT_TRUE(Wait(fd, kSocketReadable) & kSocketReadable);
  EXPECT_EQ(api_.Receive(fd, buffer, sizeof buffer, &received), SocketError::kNone);
  EXPECT_EQ(std::string(buffer, received), big.substr(0, 16));
  EXPECT_EQ(Wait(fd, kSocketReadable, 0), 0u);
}

TEST_F(SystemSockets, BindToPortOfListenerFails) {
  Ipv4Endpoint at;
  Listener(&at);
  SocketFd second = Open(SocketProtocol::kTcp);
  // Reuse is set on both sockets, which shows that it does not let two of them share a port while
  // one is listening.
  ASSERT_EQ(api_.SetOption(second, SocketOption::kReuseAddress, 1), SocketError::kNone);
  EXPECT_EQ(api_.Bind(second, at), SocketError::kAddressInUse);
  EXPECT_EQ(api_.Bind(second, {plat::kIpv4Any, at.port}), SocketError::kAddressInUse);
}

TEST(Ipv4Text, ParseAndFormat) {
  struct Valid {
    const char *text;
    uint32_t address;
  } valid[] = {
      {"127.0.0.1", 0x7F000001},       {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF}, {"192.168.10.200", 0xC0A80AC8},
      {"10.0.100.9", 0x0A006409},
  };
  for (const Valid &v : valid) {
    // No row expects 1, so a parse that succeeds without storing anything is caught, even for
    // 0.0.0.0.
    uint32_t address = 1;
    ASSERT_TRUE(plat::ParseIpv4(v.text, &address)) << v.text;
    EXPECT_EQ(address, v.address) << v.text;
    char text[16];
    plat::FormatIpv4(v.address, text);
    EXPECT_STREQ(text, v.text);
  }
  // The parser takes strict dotted decimal only: four parts from 0 to 255 without leading zeros,
  // signs, blanks or trailing text. The classic inet_aton would accept 1.2.3 and read 01 as octal.
  const char *invalid[] = {"",           "1.2.3",      "1.2.3.4.5", "256.0.0.1", "1.2.3.256",
                           "01.2.3.4",   "1.2.3.4 ",   " 1.2.3.4",  "1..3.4",    "1.2.3.-4",
                           "0001.2.3.4", "0x7f.0.0.1", "1.2.3.",    "localhost", "1.2.3.4/8"};
  for (const char *text : invalid) {
    uint32_t address = 7;
    EXPECT_FALSE(plat::ParseIpv4(text, &address)) << text;
    // A rejected text must leave the output untouched, so a caller can keep a default there.
    EXPECT_EQ(address, 7u) << text;
  }
  uint32_t address = 7;
  EXPECT_FALSE(plat::ParseIpv4(nullptr, &address));
  EXPECT_TRUE(plat::IsIpv4Loopback(0x7F123456));
  EXPECT_FALSE(plat::IsIpv4Loopback(0x80000001));
}

// Results carry Windows socket error numbers, and an errno outside the mapping, such as ENOENT,
// gives -1. EAGAIN and EWOULDBLOCK are the same number on Linux and must both mean would block.
TEST(SocketErrorFromErrno, WindowsNumbers) {
  struct Case {
    int errnoValue;
    int32_t expected;
  } cases[] = {
      {0, 0},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EMSGSIZE, 10040},
      {EADDRINUSE, 10048},
      {ECONNRESET, 10054},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {EPIPE, 10058},
      {ECONNREFUSED, 10061},
      {ENOENT, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(static_cast<int32_t>(plat::SocketErrorFromErrno(c.errnoValue)), c.expected)
        << c.errnoValue;
}

}  // namespace file_socket_test
}  // namespace
