/*
 * Exercises a scripted socket API: the test plays the network by pushing connections, data and
 * errors, then makes the calls a socket user would make and checks the results and the recorded
 * history. Connecting takes three steps: Connect reports that it would block, Wait reports the
 * socket writable, and PendingError tells how it ended. The last test turns blocking waits on so
 * that a second thread can be held in Wait until it is woken.
 */
#include "tests/support/fake_socket_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using plat::Ipv4Endpoint;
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
using vztest::FakeSocketApi;
using vztest::FakeSocketCall;

namespace {
namespace file_fake_socket_api_test {

// A connected TCP socket of the fake, through the same calls the socket layer makes.
SocketFd Connected(FakeSocketApi &api) {
  SocketFd fd = plat::kInvalidSocket;
  EXPECT_EQ(api.Open(SocketProtocol::kTcp, &fd), SocketError::kNone);
  EXPECT_EQ(api.Connect(fd, {kIpv4Loopback, 8204}), SocketError::kWouldBlock);
  uint32_t events = 0;
  EXPECT_EQ(api.Wait(fd, kSocketWritable, kInvalidWake, 0, &events), SocketError::kNone);
  EXPECT_EQ(events, kSocketWritable);
  // Starts as an error, so the kNone expected below must come from the call.
  SocketError pending = SocketError::kOther;
  EXPECT_EQ(api.PendingError(fd, &pending), SocketError::kNone);
  EXPECT_EQ(pending, SocketError::kNone);
  return fd;
}

TEST(FakeSocketApi, RecordsSegmentsWithNoDelayAndHonoursCapacity) {
  FakeSocketApi api;
  SocketFd fd = Connected(api);
  size_t sent = 0;
  ASSERT_EQ(api.Send(fd, "abc", 3, &sent), SocketError::kNone);
  ASSERT_EQ(api.SetOption(fd, SocketOption::kNoDelay, 1), SocketError::kNone);
  // Room for two more bytes; the three already sent do not count. The four-byte send below is cut
  // to "de" and still succeeds, so a caller has to look at sent and offer the rest again.
  api.SetSendCapacity(fd, 2);
  ASSERT_EQ(api.Send(fd, "defg", 4, &sent), SocketError::kNone);
  EXPECT_EQ(sent, 2u);
  // Full: not writable, and the next send would block and is not recorded.
  uint32_t events = 0;
  // A wait that runs out of time is a success with no events, not an error.
  ASSERT_EQ(api.Wait(fd, kSocketWritable, kInvalidWake, 0, &events), SocketError::kNone);
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(api.Send(fd, "fg", 2, &sent), SocketError::kWouldBlock);

  auto segments = api.Segments(fd);
  // Each send that took bytes is one segment, stamped with the no-delay state at that moment:
  // "abc" went out before the option was set, "de" after it.
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(std::string(segments[0].data.begin(), segments[0].data.end()), "abc");
  EXPECT_FALSE(segments[0].noDelay);
  EXPECT_EQ(std::string(segments[1].data.begin(), segments[1].data.end()), "de");
  EXPECT_TRUE(segments[1].noDelay);
  EXPECT_EQ(api.OptionSets(fd, SocketOption::kNoDelay), 1);
  EXPECT_EQ(api.Waits().back().timeoutMs, 0);

  // Failures on demand, once each.
  api.FailNext(FakeSocketCall::kListen, SocketError::kOther);
  SocketFd other;
  ASSERT_EQ(api.Open(SocketProtocol::kTcp, &other), SocketError::kNone);
  EXPECT_EQ(api.Listen(other, 5), SocketError::kOther);
  EXPECT_EQ(api.Listen(other, 5), SocketError::kNone);
  // The forced failure counts as a call too.
  EXPECT_EQ(api.CallCount(FakeSocketCall::kListen), 2);
}

TEST(FakeSocketApi, IncomingConnectionsDataAndRefusal) {
  FakeSocketApi api;
  SocketFd listener;
  ASSERT_EQ(api.Open(SocketProtocol::kTcp, &listener), SocketError::kNone);
  ASSERT_EQ(api.Bind(listener, {kIpv4Loopback, 8207}), SocketError::kNone);
  ASSERT_EQ(api.Listen(listener, 5), SocketError::kNone);
  SocketFd second;
  ASSERT_EQ(api.Open(SocketProtocol::kTcp, &second), SocketError::kNone);
  // The any address covers loopback, so the same port clashes although the two addresses differ.
  EXPECT_EQ(api.Bind(second, {plat::kIpv4Any, 8207}), SocketError::kAddressInUse);

  SocketFd pushed = api.PushConnection(listener, {kIpv4Loopback, 50000});
  SocketFd accepted;
  Ipv4Endpoint peer;
  ASSERT_EQ(api.Accept(listener, &accepted, &peer), SocketError::kNone);
  EXPECT_EQ(accepted, pushed);
  EXPECT_EQ(peer, (Ipv4Endpoint{kIpv4Loopback, 50000}));
  api.PushData(accepted, "xyz", 3);
  // The end queues behind the data: one Receive gives "xyz", and the next succeeds with 0 bytes.
  api.PushEnd(accepted);
  char buffer[8];
  size_t n = 0;
  // Peek leaves its two bytes in the queue, so the Receive below still gets all three.
  ASSERT_EQ(api.Peek(accepted, buffer, 2, &n), SocketError::kNone);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(api.Receive(accepted, buffer, sizeof buffer, &n), SocketError::kNone);
  EXPECT_EQ(std::string(buffer, n), "xyz");
  ASSERT_EQ(api.Receive(accepted, buffer, sizeof buffer, &n), SocketError::kNone);
  EXPECT_EQ(n, 0u);  // the end

  api.SetConnectOutcome(SocketError::kConnectionRefused);
  SocketFd client;
  ASSERT_EQ(api.Open(SocketProtocol::kTcp, &client), SocketError::kNone);
  ASSERT_EQ(api.Connect(client, {kIpv4Loopback, 1}), SocketError::kWouldBlock);
  uint32_t events = 0;
  ASSERT_EQ(api.Wait(client, kSocketWritable, kInvalidWake, 1000, &events), SocketError::kNone);
  // A refused connect shows up as writable and failed together; the reason comes from
  // PendingError.
  EXPECT_EQ(events, kSocketWritable | kSocketFailed);
  SocketError pending;
  ASSERT_EQ(api.PendingError(client, &pending), SocketError::kNone);
  EXPECT_EQ(pending, SocketError::kConnectionRefused);
  EXPECT_EQ(api.PeerEndpoint(client, &peer), SocketError::kNotConnected);

  // An oversized datagram is reported, as the real sockets do.
  SocketFd udp;
  ASSERT_EQ(api.Open(SocketProtocol::kUdp, &udp), SocketError::kNone);
  api.PushDatagram(udp, "0123456789", 10, {kIpv4Loopback, 8201});
  Ipv4Endpoint from;
  EXPECT_EQ(api.ReceiveFrom(udp, buffer, sizeof buffer, &n, &from), SocketError::kMessageSize);
  // Eight of the ten bytes fill the buffer and the other two are dropped, which is why nothing is
  // left unread.
  EXPECT_EQ(n, sizeof buffer);
  EXPECT_EQ(api.Unread(udp), 0u);
}

TEST(FakeSocketApi, BlockingWaitEndsOnWakeNotOnClose) {
  FakeSocketApi api;
  api.SetBlockingWaits(true);
  SocketFd fd = Connected(api);
  plat::WakeFd wake;
  ASSERT_EQ(api.OpenWake(&wake), SocketError::kNone);

  // The hook sees every wait as it starts.
  std::atomic<int> hooked{0};
  // Installed after Connected, whose own wait for writable would break these expectations and the
  // count of one.
  api.SetWaitHook([&](SocketFd hookFd, uint32_t want, int32_t timeoutMs) {
    EXPECT_EQ(hookFd, fd);
    EXPECT_EQ(want, kSocketReadable);
    EXPECT_EQ(timeoutMs, -1);
    ++hooked;
  });
  uint32_t events = 0xdead;
  std::thread waiter(
      [&] { ASSERT_EQ(api.Wait(fd, kSocketReadable, wake, -1, &events), SocketError::kNone); });
  // Kept and checked after the join: leaving the test with the thread still joinable would
  // terminate the process.
  bool blocked = api.WaitUntilBlocked();
  // Closing the socket under the waiter does not end its wait (as with poll); the wake does.
  api.Close(fd);
  api.SignalWake(wake);
  waiter.join();
  EXPECT_TRUE(blocked);
  EXPECT_EQ(events, kSocketWoken);
  EXPECT_EQ(hooked, 1);
}

}  // namespace file_fake_socket_api_test
}  // namespace
