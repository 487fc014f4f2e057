// LSocket over the loopback interface: handles, statuses, TCP and UDP transfers, and closes that
// end the waits of other threads.
#include "system/lsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/socket.h"
#include "platform/posix/thread_id.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_lsocket_test {

constexpr uint32_t kSocketLoopback = plat::kIpv4Loopback;
// A tick is 10 ms, so 3000 ticks are 30 s, and the 360000 ticks used further down are one hour.
constexpr int32_t kSocketLongTicks = 3000;  // 30 s: never reached unless something is broken

// A listener on 127.0.0.1 with a port the system chose.
struct Listener {
  LSocket socket;
  uint16_t port = 0;

  // Port 0 lets the system choose, so GetLocalAddress has to follow Bind to learn the number
  // clients must connect to. EXPECT is used because the ASSERT macros return from the function,
  // which a constructor does not allow; a failure here is recorded and the test goes on.
  Listener() {
    EXPECT_TRUE(socket.Create(kSocketProtocolTcp));
    EXPECT_TRUE(socket.Bind(kSocketLoopback, 0));
    EXPECT_TRUE(socket.Listen(5));
    uint32_t address = 0;
    EXPECT_TRUE(socket.GetLocalAddress(address, port));
    EXPECT_EQ(address, kSocketLoopback);
    EXPECT_NE(port, 0);
  }
};

// A connected pair of TCP handles over loopback.
struct Connection {
  // Declared first, so its port is known when the constructor body connects, and it is destroyed
  // after the two handles.
  Listener listener;
  LSocket client;
  LSocket server;

  // Connect and Accept can run one after the other on a single thread: the system completes the
  // connection into the listener's backlog, so Connect does not need a running Accept.
  Connection() {
    EXPECT_TRUE(client.Create(kSocketProtocolTcp));
    EXPECT_TRUE(client.Connect(kSocketLoopback, listener.port, kSocketLongTicks));
    server = listener.socket.Accept(kSocketLongTicks);
    EXPECT_TRUE(server.IsValid());
  }
};

// Minimum and maximum are both n, so the call waits for the whole text or the time-out. A short
// receive gives a shorter string and a failed one (-1) an empty string, so the caller's comparison
// fails instead of seeing padding zeros.
std::string ReceiveText(LSocket &socket, int32_t n) {
  std::string text(static_cast<size_t>(n), '\0');
  int32_t got = socket.Receive(text.data(), n, n, kSocketLongTicks);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// The last two rows step outside the named codes, one past kSocketErrorUnknown and -1 below zero;
// both must get the fallback text.
TEST(LSocket, StatusTexts) {
  const struct {
    int32_t code;
    const char *text;
  } cases[] = {
      {kSocketStatusOk, "Socket status: no error."},
      {kSocketErrorInvalidSocket, "Socket error: Invalid socket!"},
      {kSocketErrorInvalidType, "Socket error: Invalid type!"},
      {kSocketErrorInvalidProtocol, "Socket error: Invalid protocol!"},
      {kSocketErrorOutOfMemory, "Socket error: Out of memory!"},
      {kSocketErrorTimeout, "Socket error: Timeout!"},
      {kSocketErrorInvalid, "Socket error: Invalid!"},
      {kSocketErrorGeneral, "Socket error: General error!"},
      {kSocketErrorAddressInUse, "Socket error: Address in use!"},
      {kSocketErrorUnreachable, "Socket error: Destination unreachable!"},
      {kSocketErrorNotSupported, "Socket error: Operation not supported!"},
      {kSocketErrorBrokenPipe, "Socket error: Broken pipe!"},
      {kSocketErrorNotConnected, "Socket error: Not connected!"},
      {kSocketErrorReset, "Socket error: Connection reset!"},
      {kSocketErrorRefused, "Socket error: Connection refused!"},
      {kSocketErrorAborted, "Socket error: Connection aborted!"},
      {kSocketErrorShutdown, "Socket error: Connection shutdown!"},
      {kSocketErrorReceiveTimeout, "Socket error: Receive timeout!"},
      {kSocketErrorBusy, "Socket error: Busy!"},
      {kSocketErrorUnknown, "Socket error: Unknown!"},
      {kSocketErrorUnknown + 1, "Socket error: <unknown>?!"},
      {-1, "Socket error: <unknown>?!"},
  };
  for (const auto &c : cases) EXPECT_STREQ(SocketStatusText(c.code), c.text) << c.code;
}

TEST(LSocket, NewHandleAndCreateStatuses) {
  LSocket socket;
  // A fresh handle already reports an invalid socket, before any operation has failed on it.
  EXPECT_EQ(socket.GetStatus(), kSocketErrorInvalidSocket);
  EXPECT_STREQ(socket.GetStatusText().Text(), "Socket error: Invalid socket!");
  EXPECT_TRUE(socket.Create(kSocketProtocolTcp, 0));
  EXPECT_EQ(socket.GetStatus(), kSocketStatusOk);
  EXPECT_STREQ(socket.GetStatusText().Text(), "Socket status: no error.");

  // The arguments are checked separately: type 1 with the TCP protocol gives the type status, and
  // protocol 1 with type 0 the protocol status.
  EXPECT_FALSE(socket.Create(kSocketProtocolTcp, 1));
  EXPECT_EQ(socket.GetStatus(), kSocketErrorInvalidType);
  // The failed Create also gives up the socket made earlier. The handle keeps the reason in its
  // status, and a later Create with good arguments makes it usable again.
  EXPECT_FALSE(socket.IsValid());
  EXPECT_FALSE(socket.Create(1, 0));
  EXPECT_EQ(socket.GetStatus(), kSocketErrorInvalidProtocol);
  EXPECT_TRUE(socket.Create(kSocketProtocolUdp, 0));
  EXPECT_EQ(socket.GetStatus(), kSocketStatusOk);
}

// Without an implementation the yes-or-no calls give false, transfers give -1 and Accept gives an
// invalid handle. The address and port stay uninitialised here because the test does not read
// them.
TEST(LSocket, HandleWithoutImplementationFailsEveryOperation) {
  LSocket socket;
  char byte = 0;
  uint32_t address;
  uint16_t port;
  EXPECT_FALSE(socket.Bind(kSocketLoopback, 0));
  EXPECT_FALSE(socket.Connect(kSocketLoopback, 1, 1));
  EXPECT_EQ(socket.Send(&byte, 1, 1), -1);
  EXPECT_EQ(socket.Receive(&byte, 1, 1, 1), -1);
  EXPECT_FALSE(socket.GetPeerAddress(address, port));
  EXPECT_FALSE(socket.Accept(1).IsValid());
  EXPECT_FALSE(socket.AllowBroadcast());
  EXPECT_FALSE(socket.Close());
  EXPECT_EQ(socket.GetStatus(), kSocketErrorInvalidSocket);
}

TEST(LSocket, MisusedOperationsLeaveTheirStatus) {
  Listener listener;
  // Nobody connects, so the wait of one tick (10 ms) runs out. The time-out is recorded on the
  // listener, while the returned handle is simply empty and reports an invalid socket.
  LSocket accepted = listener.socket.Accept(1);
  EXPECT_FALSE(accepted.IsValid());
  EXPECT_EQ(accepted.GetStatus(), kSocketErrorInvalidSocket);
  EXPECT_EQ(listener.socket.GetStatus(), kSocketErrorTimeout);

  LSocket tcp;
  ASSERT_TRUE(tcp.Create(kSocketProtocolTcp));
  char byte = 0;
  // SendTo is refused on a stream socket whatever the address, even though this one names a live
  // listener.
  EXPECT_EQ(tcp.SendTo(&byte, 1, 1, 0, kSocketLoopback, listener.port), -1);
  EXPECT_EQ(tcp.GetStatus(), kSocketErrorNotSupported);
  EXPECT_EQ(tcp.Send(&byte, 1, 1), -1);
  EXPECT_EQ(tcp.GetStatus(), kSocketErrorNotConnected);
  uint32_t address;
  uint16_t port;
  // Neither Bind nor Connect has succeeded on this handle, so it has no local address to report.
  EXPECT_FALSE(tcp.GetLocalAddress(address, port));
  EXPECT_EQ(tcp.GetStatus(), kSocketErrorInvalid);
  EXPECT_FALSE(tcp.AllowBroadcast());  // only datagrams can broadcast
  EXPECT_EQ(tcp.GetStatus(), kSocketErrorNotSupported);

  LSocket udp;
  ASSERT_TRUE(udp.Create(kSocketProtocolUdp));
  EXPECT_FALSE(udp.Listen(5));
  EXPECT_EQ(udp.GetStatus(), kSocketErrorNotSupported);
  // The arguments are minimum 0, maximum 1, time-out 0 and flags 1, so it is the flags that are
  // refused and not the empty minimum.
  EXPECT_EQ(udp.Receive(&byte, 0, 1, 0, 1), -1);  // flags must be 0
  EXPECT_EQ(udp.GetStatus(), kSocketErrorNotSupported);
}

TEST(LSocket, RequestAndReplyOverLoopback) {
  Connection c;
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_TRUE(c.server.GetPeerAddress(address, port));
  EXPECT_EQ(address, kSocketLoopback);
  uint32_t clientAddress = 0;
  uint16_t clientPort = 0;
  ASSERT_TRUE(c.client.GetLocalAddress(clientAddress, clientPort));
  // The port the server sees as its peer is the one the system gave the client when it connected:
  // both ends describe the same endpoint.
  EXPECT_EQ(port, clientPort);

  EXPECT_EQ(c.client.Send("hello", 5, kSocketLongTicks, kSendFlushNoDelay), 5);
  EXPECT_EQ(ReceiveText(c.server, 5), "hello");
  // Without a flag the 100 ms task pushes the reply out.
  EXPECT_EQ(c.server.Send("world!", 6, kSocketLongTicks), 6);
  EXPECT_EQ(ReceiveText(c.client, 6), "world!");
  // Larger than the send buffer: it goes out in full pieces, the rest by the flush.
  std::string big(5000, 'x');
  // The alphabet repeats every 26 bytes, which does not divide the 1460-byte segment, so lost or
  // swapped segments show up. Byte 1460 is 1460 % 26 = 4, an 'e', where byte 0 is an 'a'.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(c.client.Send(big.data(), 5000, kSocketLongTicks), 5000);
  // Three full segments take 4380 of the 5000 bytes; the last 620 do not fill one and would
  // otherwise wait for the 100 ms task.
  EXPECT_TRUE(c.client.Flush());
  EXPECT_EQ(ReceiveText(c.server, 5000), big);
}

TEST(LSocket, ReceiveMinimumAndMaximum) {
  Connection c;
  char buffer[8] = {};
  // Minimum 0 only polls, however long the time-out.
  EXPECT_EQ(c.server.Receive(buffer, 0, 8, 360000), 0);
  // An empty poll counts as a time-out: the result is 0, not -1, and the status says why.
  EXPECT_EQ(c.server.GetStatus(), kSocketErrorTimeout);
  ASSERT_EQ(c.client.Send("abcd", 4, kSocketLongTicks, kSendFlushNoDelay), 4);
  // A maximum below the minimum lowers the minimum.
  EXPECT_EQ(c.server.Receive(buffer, 4, 2, kSocketLongTicks), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  // The two bytes left over from the previous call meet the minimum of 2, so the call returns
  // without waiting to fill all 8.
  EXPECT_EQ(c.server.Receive(buffer, 2, 8, kSocketLongTicks), 2);
  EXPECT_EQ(std::string(buffer, 2), "cd");
  // A short wait that ends without data reports the time-out.
  EXPECT_EQ(c.server.Receive(buffer, 1, 8, 2), 0);
  // Callers can tell the cases apart by the result: 0 means nothing came in time, while a closed
  // connection gives -1.
  EXPECT_EQ(c.server.GetStatus(), kSocketErrorTimeout);
}

TEST(LSocket, PeerCloseGivesPendingBytesThenShutdownStatus) {
  Connection c;
  ASSERT_EQ(c.client.Send("tail", 4, kSocketLongTicks, kSendFlushNoDelay), 4);
  EXPECT_TRUE(c.client.Close());
  char buffer[16];
  // The minimum is 8, but the peer has closed after 4 bytes. The call hands over those 4 instead
  // of failing, and the end of the stream is reported by the next receive.
  EXPECT_EQ(c.server.Receive(buffer, 8, 16, kSocketLongTicks), 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  EXPECT_EQ(c.server.Receive(buffer, 1, 16, kSocketLongTicks), -1);
  EXPECT_EQ(c.server.GetStatus(), kSocketErrorShutdown);
  // The end is lasting: asking again gives the same failure and the same status, without waiting
  // for the time-out.
  EXPECT_EQ(c.server.Receive(buffer, 1, 16, kSocketLongTicks), -1);
  EXPECT_STREQ(c.server.GetStatusText().Text(), "Socket error: Connection shutdown!");
}

// A copy refers to the same socket as its source. A plain Close gives up one handle and leaves the
// socket open while others refer to it; a forced Close ends it for all of them.
TEST(LSocket, CopiesShareTheSocketUntilTheLastHandleCloses) {
  Connection c;
  {
    LSocket copy(c.client);
    LSocket other;
    EXPECT_TRUE(other = copy);
    EXPECT_TRUE(copy.Close());
    EXPECT_TRUE(other.Close());
  }
  // Two handles dropped without force: the first one is still open.
  EXPECT_EQ(c.client.Send("x", 1, kSocketLongTicks, kSendFlushNoDelay), 1);
  EXPECT_EQ(ReceiveText(c.server, 1), "x");

  // Forced, one handle closes the socket for all of them.
  LSocket copy(c.client);
  EXPECT_TRUE(copy.Close(true));
  EXPECT_EQ(c.client.Send("y", 1, kSocketLongTicks, kSendFlushNoDelay), -1);
  // The client handle was not closed itself, yet it finds the shared socket gone. The other end of
  // the connection sees an ordinary shutdown.
  EXPECT_EQ(c.client.GetStatus(), kSocketErrorNotConnected);
  char byte;
  EXPECT_EQ(c.server.Receive(&byte, 1, 1, kSocketLongTicks), -1);
  EXPECT_EQ(c.server.GetStatus(), kSocketErrorShutdown);
}

TEST(LSocket, UdpDatagramsToSelf) {
  LSocket receiver, sender;
  ASSERT_TRUE(receiver.Create(kSocketProtocolUdp));
  ASSERT_TRUE(receiver.Bind(kSocketLoopback, 0));
  uint32_t address;
  uint16_t port;
  ASSERT_TRUE(receiver.GetLocalAddress(address, port));
  ASSERT_TRUE(sender.Create(kSocketProtocolUdp));
  // The sender is bound too, so that its port is known and can be compared with the one
  // ReceiveFrom reports.
  ASSERT_TRUE(sender.Bind(kSocketLoopback, 0));
  uint32_t senderAddress;
  uint16_t senderPort;
  ASSERT_TRUE(sender.GetLocalAddress(senderAddress, senderPort));

  EXPECT_EQ(sender.SendTo("ping", 4, kSocketLongTicks, 0, kSocketLoopback, port), 4);
  EXPECT_EQ(sender.SendTo("pong!", 5, kSocketLongTicks, kSendRawFlags, kSocketLoopback, port), 5);
  // The flush flags belong to streams and are refused for datagrams. Nothing is sent: an \"x\" in
  // the queue would come out after \"pong!\" as a receive of 1 byte, where the test expects -1.
  EXPECT_EQ(sender.SendTo("x", 1, kSocketLongTicks, kSendFlushNoDelay, kSocketLoopback, port), -1);
  EXPECT_EQ(sender.GetStatus(), kSocketErrorNotSupported);

  char buffer[64];
  uint32_t from = 0;
  uint16_t fromPort = 0;
  // Each receive gives one datagram, however much room is left.
  EXPECT_EQ(receiver.ReceiveFrom(buffer, 1, 64, kSocketLongTicks, 0, from, fromPort), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(from, kSocketLoopback);
  EXPECT_EQ(fromPort, senderPort);
  EXPECT_EQ(receiver.ReceiveFrom(buffer, 1, 64, kSocketLongTicks, 0, from, fromPort), 5);
  EXPECT_EQ(std::string(buffer, 5), "pong!");

  // A datagram larger than the buffer is reported, not handed over cut; the next one is whole.
  std::string large(100, 'L');
  EXPECT_EQ(sender.SendTo(large.data(), 100, kSocketLongTicks, 0, kSocketLoopback, port), 100);
  EXPECT_EQ(sender.SendTo("ok", 2, kSocketLongTicks, 0, kSocketLoopback, port), 2);
  // The maximum is 50, half of the 100-byte datagram. The failing receive still takes the datagram
  // off the queue, which is why the next one gives \"ok\".
  EXPECT_EQ(receiver.Receive(buffer, 1, 50, kSocketLongTicks), -1);
  EXPECT_EQ(receiver.GetStatus(), kSocketErrorGeneral);
  EXPECT_EQ(receiver.Receive(buffer, 1, 50, kSocketLongTicks), 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");

  // A connected UDP socket sends to its peer and reports it as the sender.
  ASSERT_TRUE(sender.Connect(kSocketLoopback, port, kSocketLongTicks));
  EXPECT_EQ(sender.Send("hi", 2, kSocketLongTicks), 2);
  EXPECT_EQ(receiver.ReceiveFrom(buffer, 1, 64, kSocketLongTicks, 0, from, fromPort), 2);
  // Connect kept the port chosen by the earlier Bind, so the receiver still sees the same sender.
  EXPECT_EQ(fromPort, senderPort);
}

TEST(LSocket, RefusedConnectFailsAtOnce) {
  uint16_t port;
  {
    Listener gone;  // a port nobody listens on once it is closed
    // The number is copied out because the listener, and with it the open port, goes at the end of
    // this block.
    port = gone.port;
  }
  LSocket client;
  ASSERT_TRUE(client.Create(kSocketProtocolTcp));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.Connect(kSocketLoopback, port, kSocketLongTicks));
  // A refused connection is reported as a general error here, not as kSocketErrorRefused.
  EXPECT_EQ(client.GetStatus(), kSocketErrorGeneral);
  // Far below the time-out: the refusal is not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

  // The same handle can try again once somebody listens.
  Listener listener;
  EXPECT_TRUE(client.Connect(kSocketLoopback, listener.port, kSocketLongTicks));
}

TEST(LSocket, SendToAClosedPeerFailsWithoutSignal) {
  Connection c;
  EXPECT_TRUE(c.server.Close());
  // The first sends may still be taken; once the reset has come back a send fails, and the
  // process is not killed by a broken-pipe signal on the way.
  // The status tells that the peer closed the connection.
  auto peerClosed = [&] {
    // Which of the two codes appears depends on whether a send meets the reset itself or comes
    // after it, so both count as a close by the peer.
    return c.client.GetStatus() == kSocketErrorReset ||
           c.client.GetStatus() == kSocketErrorBrokenPipe;
  };
  EXPECT_TRUE(vztest::WaitFor(
      [&] { return c.client.Send("data", 4, 10, kSendFlushNoDelay) < 0 || peerClosed(); }));
  // The wait also ends when a send fails for some other reason, such as a time-out, so the status
  // has to be checked once more.
  EXPECT_TRUE(peerClosed()) << c.client.GetStatus();
}

TEST(LSocket, CloseFromAnotherThreadEndsABlockedReceiveAndAccept) {
  Connection c;
  // A second handle on the same socket: the thread waits on this one while the test closes the
  // other.
  LSocket mine(c.server);
  std::atomic<int32_t> waiterId{0};
  int32_t received = 0;
  auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    char byte;
    // Published just before the blocking call. 0 means the thread has not started, and the id lets
    // the test check that it is asleep.
    waiterId = plat::CurrentThreadId();
    received = mine.Receive(&byte, 1, 1, 360000);
  });
  ASSERT_TRUE(vztest::WaitFor([&] { return waiterId != 0; }));
  // Closing before the thread sleeps in Receive would test a call on a closed socket, not the
  // ending of a wait.
  EXPECT_TRUE(vztest::WaitUntilAsleep(waiterId));
  // The force is needed: `mine` still refers to the socket, so a plain Close would leave it open
  // and the reader waiting.
  EXPECT_TRUE(c.server.Close(true));
  reader.join();
  // `received` is a plain integer written by the thread; reading it is sound only after the join.
  EXPECT_EQ(received, -1);
  EXPECT_EQ(mine.GetStatus(), kSocketErrorNotConnected);

  Listener listener;
  LSocket waiting(listener.socket);
  LSocket accepted;
  // Reset for the second thread, or the wait below would be satisfied at once by the reader's old
  // id.
  waiterId = 0;
  std::thread acceptor([&] {
    waiterId = plat::CurrentThreadId();
    accepted = waiting.Accept(360000);
  });
  ASSERT_TRUE(vztest::WaitFor([&] { return waiterId != 0; }));
  EXPECT_TRUE(vztest::WaitUntilAsleep(waiterId));
  EXPECT_TRUE(listener.socket.Close(true));
  acceptor.join();
  EXPECT_FALSE(accepted.IsValid());
  EXPECT_EQ(waiting.GetStatus(), kSocketErrorNotConnected);
  // Each wait would last an hour by itself, so finishing both within 60 s shows that the closes
  // ended them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(LSocket, GracefulCloseDeliversBufferedDataAndEndsTheConnection) {
  Connection c;
  ASSERT_EQ(c.client.Send("last words", 10, kSocketLongTicks), 10);  // left in the send buffer
  // These bytes stay unread at the client on purpose. TCP commonly answers a close over unread
  // input with a reset, which could cost the server the client's last words; draining the input
  // first avoids that.
  ASSERT_EQ(c.server.Send("unread", 6, kSocketLongTicks, kSendFlushNoDelay), 6);
  // Nobody closes the other end: the drain ends with the time-out.
  EXPECT_TRUE(c.client.CloseGraceful(20));
  EXPECT_FALSE(c.client.IsValid());
  char buffer[16];
  EXPECT_EQ(c.server.Receive(buffer, 10, 16, kSocketLongTicks), 10);
  EXPECT_EQ(std::string(buffer, 10), "last words");
  EXPECT_EQ(c.server.Receive(buffer, 1, 16, kSocketLongTicks), -1);
  // The server sees an orderly end and not kSocketErrorReset, although it did not close its own
  // side.
  EXPECT_EQ(c.server.GetStatus(), kSocketErrorShutdown);
}

}  // namespace file_lsocket_test
}  // namespace
