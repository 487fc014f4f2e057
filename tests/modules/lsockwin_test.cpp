// The socket implementation against the fake socket interface: the send-buffer rules (seen as the
// segments the "system" took), the tasks, waits that another thread ends, and the failure paths.
#include "modules/lsockwin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "system/lmutex.h"
#include "tests/support/fake_socket_api.h"
#include "tests/support/wait_for.h"

using plat::SocketError;
using vztest::FakeSegment;
using vztest::FakeSocketApi;
using vztest::FakeSocketCall;

namespace {
namespace file_lsockwin_test {

constexpr uint32_t kWinSockLoopback = plat::kIpv4Loopback;
// 6000 ticks of 10 ms are 60 s, long enough that a wait which is not ended early shows up in the
// test's run time.
constexpr int32_t kWinSockLongTicks = 6000;

// Polls a condition with the BigLock taken for each look.
template <class F>
bool Eventually(F condition) {
  // The lock is given back between looks. The socket tasks need it too, so holding it for the
  // whole wait would keep the condition from coming true.
  return vztest::WaitFor([&] {
    LMutexGuard lock(BigLock);
    return condition();
  });
}

// The values count up and wrap at 256, so order errors show: in Bytes(2000) the second segment
// starts at index 1460 with 1460 % 256 = 180, not with 0.
std::vector<uint8_t> Bytes(int32_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return bytes;
}

class LiSocketPosixTest : public ::testing::Test {
 protected:
  // A TCP implementation connected to 127.0.0.1:8204 over the fake, and its descriptor.
  AMem<LiSocketPosix> Connected() {
    // Takes the BigLock itself for Connect and releases it on return; the tests take their own
    // lock afterwards.
    AMem<LiSocketPosix> socket = LiSocketPosix::New(true, fake);
    EXPECT_TRUE(socket);
    LMutexGuard lock(BigLock);
    EXPECT_TRUE(socket->Connect(kWinSockLoopback, 8204, 100));
    // Each call overwrites fd, so a test that opens several sockets has to keep the earlier
    // descriptors itself.
    fd = fake.LastSocket();
    return socket;
  }

  // The sizes of what the fake took on fd, in order. They show how the bytes were grouped, which
  // SentBytes does not.
  std::vector<size_t> SegmentSizes() const {
    std::vector<size_t> sizes;
    for (const FakeSegment &segment : fake.Segments(fd)) sizes.push_back(segment.data.size());
    return sizes;
  }

  // One fake serves all the sockets of a test. The sockets are locals of the test body, so they
  // are gone before the fixture destroys it.
  FakeSocketApi fake;
  plat::SocketFd fd = plat::kInvalidSocket;
};

TEST_F(LiSocketPosixTest, SmallSendsGatherInOneFullSegment) {
  AMem<LiSocketPosix> socket = Connected();
  LMutexGuard lock(BigLock);  // the tasks wait while the test looks
  std::vector<uint8_t> data = Bytes(2000);
  EXPECT_EQ(socket->Send(data.data(), 1000, 100, 0), 1000);
  EXPECT_TRUE(fake.Segments(fd).empty());
  // The first 460 bytes of this call complete the waiting 1000 to a segment of 1460, which goes
  // out at once; 540 stay buffered.
  EXPECT_EQ(socket->Send(data.data() + 1000, 1000, 100, 0), 1000);
  EXPECT_EQ(SegmentSizes(), std::vector<size_t>{1460});
  EXPECT_EQ(socket->GetBufferedCount(), 540);
  // The rest is the 100 ms task's, with no-delay off.
  socket->Service10ms();
  // No flag asked for an early push, so the 10 ms pass leaves the 540 bytes alone.
  EXPECT_EQ(SegmentSizes(), std::vector<size_t>{1460});
  socket->Service100ms();
  EXPECT_EQ(SegmentSizes(), (std::vector<size_t>{1460, 540}));
  EXPECT_FALSE(fake.Segments(fd)[1].noDelay);
  // The sizes alone would not show a repeated or misplaced byte, so the joined segments are
  // compared with the input.
  EXPECT_EQ(fake.SentBytes(fd), data);
}

TEST_F(LiSocketPosixTest, SendFlagsDecideHowTheRestGoesOut) {
  const struct {
    int32_t flags;
    bool now;     // pushed before Send returns
    bool by10ms;  // else left for the 10 ms task, or else for the 100 ms task
    bool noDelay;
  } cases[] = {
      {kSendFlushNoDelay, true, false, true},
      {kSendFlushPlain, true, false, false},
      {kSendSoonNoDelay, false, true, true},
      {kSendSoonPlain, false, true, false},
      {0, false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    // A new socket for each row, so that neither the no-delay mode nor buffered bytes carry over
    // from the row before.
    AMem<LiSocketPosix> socket = Connected();
    LMutexGuard lock(BigLock);
    std::vector<uint8_t> data = Bytes(100);
    EXPECT_EQ(socket->Send(data.data(), 100, 100, c.flags), 100);
    // The passes are called by hand while the BigLock keeps the real tasks out. With flags 0 the
    // 10 ms pass must send nothing and the 100 ms pass everything; a row with `now` set gets no
    // pass at all.
    if (!c.now) {
      EXPECT_TRUE(fake.Segments(fd).empty());
      socket->Service10ms();
      if (!c.by10ms) {
        EXPECT_TRUE(fake.Segments(fd).empty());
        socket->Service100ms();
      }
    }
    // An ASSERT, because the next line reads segment 0, which must exist.
    ASSERT_EQ(SegmentSizes(), std::vector<size_t>{100});
    EXPECT_EQ(fake.Segments(fd)[0].noDelay, c.noDelay);
    EXPECT_EQ(socket->GetBufferedCount(), 0);
  }
}

TEST_F(LiSocketPosixTest, NoDelayIsSwitchedOnlyWhenTheModeChanges) {
  AMem<LiSocketPosix> socket = Connected();
  LMutexGuard lock(BigLock);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(socket->Send("a", 1, 100, kSendFlushNoDelay), 1);
  // Three pushes, one option call: the first turns no-delay on, and the others find it already
  // set.
  EXPECT_EQ(fake.OptionSets(fd, plat::SocketOption::kNoDelay), 1);
  EXPECT_EQ(socket->Send("b", 1, 100, kSendFlushPlain), 1);
  EXPECT_EQ(socket->Send("c", 1, 100, kSendFlushPlain), 1);
  // The first plain push turns the option off, which makes two calls in all; the second plain push
  // changes nothing.
  EXPECT_EQ(fake.OptionSets(fd, plat::SocketOption::kNoDelay), 2);
  EXPECT_EQ(fake.Option(fd, plat::SocketOption::kNoDelay), 0);
  EXPECT_EQ(fake.Option(fd, plat::SocketOption::kReuseAddress), 1);
}

TEST_F(LiSocketPosixTest, ImmediateFlushSendsOnlyWhatTheSystemTakes) {
  AMem<LiSocketPosix> socket = Connected();
  LMutexGuard lock(BigLock);
  fake.SetSendCapacity(fd, 30);
  std::vector<uint8_t> data = Bytes(100);
  // Send reports all 100 bytes as accepted though the system took 30. The other 70 fit in the
  // buffer, so the call neither waits nor fails.
  EXPECT_EQ(socket->Send(data.data(), 100, 100, kSendFlushNoDelay), 100);
  EXPECT_EQ(SegmentSizes(), std::vector<size_t>{30});
  EXPECT_EQ(socket->GetBufferedCount(), 70);
  // While bytes wait, a send with kSendOnlyWhenEmpty takes nothing.
  EXPECT_EQ(socket->Send(data.data(), 10, 100, kSendOnlyWhenEmpty), 0);
  fake.SetSendCapacity(fd, 1000);
  EXPECT_TRUE(socket->Flush());
  // The flush adds the 70 waiting bytes. The 10 bytes offered with kSendOnlyWhenEmpty must not
  // appear, as that send took none of them.
  EXPECT_EQ(fake.SentBytes(fd), data);
}

TEST_F(LiSocketPosixTest, SecondSenderIsBusyWhileTheFirstWaitsToPushAFullBuffer) {
  AMem<LiSocketPosix> socket = Connected();
  // Makes a wait in the fake really block its thread, so that a second thread can act in the
  // middle of a Send.
  fake.SetBlockingWaits(true);
  fake.SetSendCapacity(fd, 0);
  std::vector<uint8_t> data = Bytes(2000);
  int32_t first = 0;
  std::thread sender([&] {
    LMutexGuard lock(BigLock);
    // 2000 bytes exceed the 1460-byte buffer and the system takes nothing, so this Send has to
    // wait for room.
    first = socket->Send(data.data(), 2000, kWinSockLongTicks, 0);
  });
  ASSERT_TRUE(fake.WaitUntilBlocked());
  {
    // The lock can be had here only because the waiting Send released it.
    LMutexGuard lock(BigLock);
    EXPECT_EQ(socket->Send("x", 1, 100, 0), -1);
    EXPECT_EQ(socket->GetStatus(), kSocketErrorBusy);
    // A flush asked meanwhile is left to the running send.
    EXPECT_TRUE(socket->Flush());
  }
  fake.SetSendCapacity(fd, 100000);
  sender.join();
  EXPECT_EQ(first, 2000);
  LMutexGuard lock(BigLock);
  // With flags 0 the last 540 bytes would normally stay for the 100 ms task. They are out already
  // because the running send carried out the flush asked for in the meantime.
  EXPECT_EQ(SegmentSizes(), (std::vector<size_t>{1460, 540}));
  // The postponed Flush also decides the mode: the rest goes out with no-delay, which the sender's
  // own flags 0 would not have done.
  EXPECT_TRUE(fake.Segments(fd)[1].noDelay);
  EXPECT_EQ(socket->GetBufferedCount(), 0);
}

TEST_F(LiSocketPosixTest, SendShutdownWaitsForTheBufferedBytes) {
  AMem<LiSocketPosix> socket = Connected();
  LMutexGuard lock(BigLock);
  fake.SetSendCapacity(fd, 0);
  EXPECT_EQ(socket->Send("abc", 3, 100, 0), 3);
  // The call succeeds at once but is only noted: the system socket must stay open for sending
  // until \"abc\" has left the buffer. New data is refused from here on.
  EXPECT_TRUE(socket->ShutdownSend());
  EXPECT_FALSE(fake.IsSendShut(fd));
  EXPECT_EQ(socket->Send("d", 1, 100, 0), -1);
  EXPECT_EQ(socket->GetStatus(), kSocketErrorShutdown);
  fake.SetSendCapacity(fd, 100);
  // With room again, one pass sends the 3 bytes and then shuts the sending side, in that order.
  socket->Service100ms();
  EXPECT_EQ(SegmentSizes(), std::vector<size_t>{3});
  EXPECT_TRUE(fake.IsSendShut(fd));
}

TEST_F(LiSocketPosixTest, DrainingReadsUntilThePeerCloses) {
  AMem<LiSocketPosix> socket = Connected();
  LMutexGuard lock(BigLock);
  fake.PushData(fd, "junk", 4);
  // Draining throws away input that has already arrived, so the four bytes are gone before the
  // call returns.
  EXPECT_TRUE(socket->ShutdownReceive(true));
  EXPECT_EQ(fake.Unread(fd), 0u);
  char byte;
  EXPECT_EQ(socket->Receive(&byte, 1, 1, 100, 0), -1);
  EXPECT_EQ(socket->GetStatus(), kSocketErrorShutdown);
  fake.PushData(fd, "more", 4);
  fake.PushEnd(fd);
  // Data that comes after the shutdown is read and dropped by the 100 ms pass, up to the peer's
  // end.
  socket->Service100ms();
  EXPECT_EQ(fake.Unread(fd), 0u);
}

TEST_F(LiSocketPosixTest, TheTasksServeEverySocket) {
  // More sockets than the old fixed table held: every one's output goes out by the tasks.
  constexpr int kSockets = 300;
  std::vector<AMem<LiSocketPosix>> sockets;
  std::vector<plat::SocketFd> fds;
  for (int i = 0; i < kSockets; ++i) {
    sockets.push_back(Connected());
    fds.push_back(fd);
  }
  {
    LMutexGuard lock(BigLock);
    // The count is asked of LSockWin as a whole and not of this fixture, so only a lower bound is
    // checked.
    EXPECT_GE(LSockWin::GetSocketCount(), kSockets);
    for (int i = 0; i < kSockets; ++i) {
      // The three ways of leaving output to the tasks take turns: i = 0, 3, 6 and so on use the
      // 100 ms task, the others the 10 ms task with and without no-delay, 100 sockets each.
      const int32_t flags = i % 3 == 0 ? 0 : i % 3 == 1 ? kSendSoonNoDelay : kSendSoonPlain;
      EXPECT_EQ(sockets[static_cast<size_t>(i)]->Send("tick", 4, 100, flags), 4);
    }
    // Nothing may be out while the lock is held, which shows that the later output comes from the
    // tasks and not from Send.
    for (plat::SocketFd each : fds) EXPECT_TRUE(fake.Segments(each).empty());
  }
  EXPECT_TRUE(Eventually([&] {
    for (plat::SocketFd each : fds)
      if (fake.SentBytes(each).size() != 4) return false;
    return true;
  }));
  // Dropping the last references must close the system sockets without an explicit Close.
  sockets.clear();
  LMutexGuard lock(BigLock);
  for (plat::SocketFd each : fds) EXPECT_FALSE(fake.IsOpen(each));
}

TEST_F(LiSocketPosixTest, CloseFromAnotherThreadEndsBlockedWaits) {
  fake.SetBlockingWaits(true);
  AMem<LiSocketPosix> socket = Connected();
  int32_t received = 0;
  std::thread reader([&] {
    LMutexGuard lock(BigLock);
    char byte;
    // Receive is entered with the BigLock held and releases it while it waits; otherwise the Close
    // below could not get the lock.
    received = socket->Receive(&byte, 1, 1, kWinSockLongTicks, 0);
  });
  ASSERT_TRUE(fake.WaitUntilBlocked());
  {
    LMutexGuard lock(BigLock);
    EXPECT_TRUE(socket->Close());
  }
  reader.join();
  EXPECT_EQ(received, -1);
  // Read after the join, when the reader has finished with the socket and its status.
  EXPECT_EQ(socket->GetStatus(), kSocketErrorNotConnected);

  AMem<LiSocketPosix> listener = LiSocketPosix::New(true, fake);
  {
    LMutexGuard lock(BigLock);
    ASSERT_TRUE(listener->Bind(kWinSockLoopback, 8207));
    ASSERT_TRUE(listener->Listen(5));
  }
  AMem<LiSocketBase> accepted;
  std::thread acceptor([&] {
    LMutexGuard lock(BigLock);
    accepted = listener->Accept(kWinSockLongTicks);
  });
  // Makes sure that Accept is really waiting, so that the Close ends a wait and does not just
  // precede the call.
  ASSERT_TRUE(fake.WaitUntilBlocked());
  {
    LMutexGuard lock(BigLock);
    EXPECT_TRUE(listener->Close());
  }
  acceptor.join();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(listener->GetStatus(), kSocketErrorNotConnected);
}

TEST_F(LiSocketPosixTest, WaitEndedByACloseNoticesItAlsoWhenTheSocketIsMadeAgainAtOnce) {
  // The closing thread binds the same implementation again before the blocked reader has
  // looked: the new system socket must not take the wake away from the reader.
  fake.SetBlockingWaits(true);
  AMem<LiSocketPosix> socket = Connected();
  int32_t received = 0;
  std::thread reader([&] {
    LMutexGuard lock(BigLock);
    char byte;
    received = socket->Receive(&byte, 1, 1, kWinSockLongTicks, 0);
  });
  ASSERT_TRUE(fake.WaitUntilBlocked());
  const auto start = std::chrono::steady_clock::now();
  {
    // Close and Bind share one hold of the lock. The reader needs the lock to look at the socket,
    // so it first sees it when it is already bound again.
    LMutexGuard lock(BigLock);
    EXPECT_TRUE(socket->Close());
    EXPECT_TRUE(socket->Bind(kWinSockLoopback, 0));
  }
  reader.join();
  // Half of the reader's 60 s time-out, so a lost wake that let the wait run out fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(received, -1);
  // The reader reports the close it was woken by, even though the same implementation has a system
  // socket again.
  EXPECT_EQ(socket->GetStatus(), kSocketErrorNotConnected);
}

TEST_F(LiSocketPosixTest, AcceptGivesAConnectedImplementation) {
  AMem<LiSocketPosix> listener = LiSocketPosix::New(true, fake);
  LMutexGuard lock(BigLock);
  ASSERT_TRUE(listener->Bind(kWinSockLoopback, 8207));
  ASSERT_TRUE(listener->Listen(5));
  // The connection is queued before Accept runs, so Accept finds it without having to wait. The
  // returned descriptor is the one for the new connection, not the listener's.
  plat::SocketFd incoming = fake.PushConnection(fake.LastSocket(), {kWinSockLoopback, 50000});
  AMem<LiSocketBase> accepted = listener->Accept(100);
  ASSERT_TRUE(accepted);
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_TRUE(accepted->GetPeerAddress(address, port));
  EXPECT_EQ(address, kWinSockLoopback);
  EXPECT_EQ(port, 50000);
  EXPECT_TRUE(accepted->GetLocalAddress(address, port));
  // An accepted socket keeps the listener's local port; 50000 is the remote one.
  EXPECT_EQ(port, 8207);
  EXPECT_EQ(accepted->Send("hi", 2, 100, kSendFlushNoDelay), 2);
  EXPECT_EQ(fake.SentBytes(incoming), (std::vector<uint8_t>{'h', 'i'}));
}

TEST_F(LiSocketPosixTest, RefusedConnectFailsWithoutWaitingOut) {
  fake.SetConnectOutcome(SocketError::kConnectionRefused);
  AMem<LiSocketPosix> socket = LiSocketPosix::New(true, fake);
  LMutexGuard lock(BigLock);
  EXPECT_FALSE(socket->Connect(kWinSockLoopback, 8204, kWinSockLongTicks));
  EXPECT_EQ(socket->GetStatus(), kSocketErrorGeneral);
  // A single wait means that the refusal ended the attempt: the call neither waited again nor
  // tried once more.
  EXPECT_EQ(fake.Waits().size(), 1u);
  // A new attempt starts over with a new system socket.
  fake.SetConnectOutcome(SocketError::kNone);
  EXPECT_TRUE(socket->Connect(kWinSockLoopback, 8204, 100));
}

TEST_F(LiSocketPosixTest, BindAndListenFailures) {
  AMem<LiSocketPosix> holder = LiSocketPosix::New(true, fake);
  AMem<LiSocketPosix> second = LiSocketPosix::New(true, fake);
  LMutexGuard lock(BigLock);
  ASSERT_TRUE(holder->Bind(kWinSockLoopback, 5000));
  // Both sockets live in the same fake, so port 5000 is already taken by `holder`.
  EXPECT_FALSE(second->Bind(kWinSockLoopback, 5000));
  EXPECT_EQ(second->GetStatus(), kSocketErrorGeneral);
  uint32_t address;
  uint16_t port;
  // The failed Bind leaves no address behind, and this call replaces the general error in the
  // status with kSocketErrorInvalid.
  EXPECT_FALSE(second->GetLocalAddress(address, port));
  EXPECT_EQ(second->GetStatus(), kSocketErrorInvalid);

  fake.FailNext(FakeSocketCall::kListen, SocketError::kInvalid);
  EXPECT_FALSE(holder->Listen(5));
  EXPECT_EQ(holder->GetStatus(), kSocketErrorGeneral);
  size_t waits = fake.Waits().size();
  EXPECT_FALSE(holder->Accept(kWinSockLongTicks));
  EXPECT_EQ(holder->GetStatus(), kSocketErrorGeneral);
  // The number of waits has not changed, so Accept on a socket that does not listen fails at once
  // instead of using its 60 s.
  EXPECT_EQ(fake.Waits().size(), waits);
}

TEST_F(LiSocketPosixTest, DatagramSendsAcceptOnlyTheRawFlags) {
  AMem<LiSocketPosix> udp = LiSocketPosix::New(false, fake);
  LMutexGuard lock(BigLock);
  EXPECT_EQ(udp->SendTo("a", 1, 100, kSendFlushNoDelay, kWinSockLoopback, 9000), -1);
  EXPECT_EQ(udp->GetStatus(), kSocketErrorNotSupported);
  // Neither Bind nor Connect was called: SendTo gets the system socket made itself, which is why
  // its descriptor is fetched afterwards.
  EXPECT_EQ(udp->SendTo("ab", 2, 100, kSendRawFlags, kWinSockLoopback, 9000), 2);
  fd = fake.LastSocket();
  ASSERT_EQ(fake.Segments(fd).size(), 1u);
  EXPECT_EQ(fake.Segments(fd)[0].to, (plat::Ipv4Endpoint{kWinSockLoopback, 9000}));
  // A socket that does not broadcast never asks for the permission.
  EXPECT_EQ(fake.OptionSets(fd, plat::SocketOption::kBroadcast), 0);
  // Not connected: Send has no peer.
  EXPECT_EQ(udp->Send("a", 1, 100, 0), -1);
  EXPECT_EQ(udp->GetStatus(), kSocketErrorNotConnected);
}

TEST_F(LiSocketPosixTest, OnlyASocketThatAsksMayBroadcast) {
  AMem<LiSocketPosix> before = LiSocketPosix::New(false, fake);
  AMem<LiSocketPosix> after = LiSocketPosix::New(false, fake);
  AMem<LiSocketPosix> tcp = LiSocketPosix::New(true, fake);
  LMutexGuard lock(BigLock);
  // Asked before the system socket exists: set when it is made.
  EXPECT_TRUE(before->AllowBroadcast());
  ASSERT_TRUE(before->Bind(kWinSockLoopback, 0));
  EXPECT_EQ(fake.Option(fake.LastSocket(), plat::SocketOption::kBroadcast), 1);
  // Asked afterwards: set at once.
  ASSERT_TRUE(after->Bind(kWinSockLoopback, 0));
  fd = fake.LastSocket();
  EXPECT_EQ(fake.OptionSets(fd, plat::SocketOption::kBroadcast), 0);
  EXPECT_TRUE(after->AllowBroadcast());
  EXPECT_EQ(fake.Option(fd, plat::SocketOption::kBroadcast), 1);
  fake.FailNext(FakeSocketCall::kSetOption, SocketError::kAccess);
  // The permission is already on, yet the call goes to the system again; that is how it meets the
  // prepared failure and reports it.
  EXPECT_FALSE(after->AllowBroadcast());
  EXPECT_EQ(after->GetStatus(), kSocketErrorGeneral);
  // A stream socket cannot broadcast.
  EXPECT_FALSE(tcp->AllowBroadcast());
  EXPECT_EQ(tcp->GetStatus(), kSocketErrorNotSupported);
}

TEST_F(LiSocketPosixTest, SocketCreationRetriesWithTheBigLockReleased) {
  AMem<LiSocketPosix> socket = LiSocketPosix::New(true, fake);
  // Once: the retry after 100 ms succeeds.
  fake.FailNext(FakeSocketCall::kOpen, SocketError::kAddressFamilyNotSupported);
  {
    LMutexGuard lock(BigLock);
    EXPECT_TRUE(socket->Bind(kWinSockLoopback, 0));
  }
  // Without end: other threads get the BigLock meanwhile, and a close ends the retries.
  for (int i = 0; i < 200; ++i)
    fake.FailNext(FakeSocketCall::kOpen, SocketError::kAddressFamilyNotSupported);
  // Starts as true so that the check at the end can pass only on a result that Bind returned.
  bool bound = true;
  std::thread binder([&] {
    LMutexGuard lock(BigLock);
    bound = socket->Bind(kWinSockLoopback, 0);
  });
  // The first Bind made two calls, one failed and one good. A count of 4 therefore means that this
  // Bind has failed at least twice and is among its retries.
  EXPECT_TRUE(vztest::WaitFor([&] { return fake.CallCount(FakeSocketCall::kOpen) >= 4; }));
  // Locked by hand, not by a guard, because it has to be released before the join: the binder
  // needs the BigLock to notice the close and return.
  ASSERT_NE(BigLock.LockTimed(300), 0);  // far less than the 10 s the retries may last
  EXPECT_TRUE(socket->Close());
  BigLock.Unlock();
  binder.join();
  EXPECT_FALSE(bound);
  // The status is that of the failed creation, not the kSocketErrorNotConnected that a close gives
  // to a blocked Receive or Accept.
  EXPECT_EQ(socket->GetStatus(), kSocketErrorGeneral);
}

}  // namespace file_lsockwin_test
}  // namespace
