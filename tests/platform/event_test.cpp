/*
 * Checks an event that can be waited on alone or through its descriptor in a list with other
 * descriptors. The single wait consumes the signal and returns 0, while the list wait returns the
 * index of a ready entry and leaves it signalled. Timeouts are in milliseconds: 0 polls and -1
 * sets no limit. The threaded tests signal only once the waiter is seen asleep, so a real wake-up
 * is exercised.
 */
#include "platform/posix/event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/posix/clock.h"
#include "platform/posix/thread_id.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_event_test {

// Owns both ends of a pipe, so a descriptor taken from ReadEnd is open only while the object
// lives. The -1 defaults leave the destructor nothing to close if pipe() fails.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int ReadEnd() const { return fds_[0]; }
  void Write() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }

 private:
  int fds_[2] = {-1, -1};
};

TEST(Event, AutoResetTakesOneSignal) {
  plat::Event e;
  ASSERT_TRUE(e.Create());
  EXPECT_EQ(e.Wait(0), plat::kWaitTimedOut);
  // Several sets before a wait count as one.
  EXPECT_TRUE(e.Set());
  EXPECT_TRUE(e.Set());
  EXPECT_EQ(e.Wait(0), 0);
  EXPECT_EQ(e.Wait(0), plat::kWaitTimedOut);

  EXPECT_TRUE(e.Set());
  EXPECT_TRUE(e.Reset());
  // Reset tells whether there was a signal to clear, so the second call in a row returns false.
  EXPECT_FALSE(e.Reset());
  EXPECT_EQ(e.Wait(0), plat::kWaitTimedOut);

  const uint64_t start = plat::MonotonicMs();
  EXPECT_EQ(e.Wait(50), plat::kWaitTimedOut);
  EXPECT_GE(plat::MonotonicMs() - start, 50u);

  plat::Event moved(std::move(e));
  EXPECT_FALSE(e.IsValid());
  EXPECT_FALSE(e.Set());
  EXPECT_EQ(e.Wait(0), plat::kWaitFailed);
  EXPECT_TRUE(moved.IsValid());
  moved.Close();
  EXPECT_FALSE(moved.IsValid());
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  plat::Event e;
  ASSERT_TRUE(e.Create());
  // Taken outside the lambda, where it would name the new thread instead.
  const int32_t waiter = plat::CurrentThreadId();
  std::thread t([&] {
    EXPECT_TRUE(vztest::WaitUntilAsleep(waiter));
    EXPECT_TRUE(e.Set());
  });
  EXPECT_EQ(e.Wait(-1), 0);
  t.join();
  EXPECT_EQ(e.Wait(0), plat::kWaitTimedOut);
}

TEST(WaitAny, ReportsTheFirstReadyDescriptorWithoutConsuming) {
  plat::Event a, b;
  ASSERT_TRUE(a.Create());
  ASSERT_TRUE(b.Create());
  Pipe extra;
  const int fds[] = {a.Fd(), b.Fd(), extra.ReadEnd()};

  const uint64_t start = plat::MonotonicMs();
  EXPECT_EQ(plat::WaitAny(fds, 3, 50), plat::kWaitTimedOut);
  EXPECT_GE(plat::MonotonicMs() - start, 50u);
  EXPECT_EQ(plat::WaitAny(fds, 3, 0), plat::kWaitTimedOut);

  EXPECT_TRUE(b.Set());
  EXPECT_EQ(plat::WaitAny(fds, 3, 0), 1);
  EXPECT_EQ(plat::WaitAny(fds, 3, 0), 1);  // still set
  EXPECT_TRUE(a.Set());
  EXPECT_EQ(plat::WaitAny(fds, 3, 0), 0);  // list order wins
  EXPECT_TRUE(a.Reset());
  EXPECT_TRUE(b.Reset());

  extra.Write();
  EXPECT_EQ(plat::WaitAny(fds, 3, 0), 2);
}

TEST(WaitAny, WakesWhenAnEventOrAnExtraDescriptorFires) {
  plat::Event e;
  ASSERT_TRUE(e.Create());
  Pipe extra;
  const int fds[] = {e.Fd(), extra.ReadEnd()};

  const int32_t waiter = plat::CurrentThreadId();
  std::thread byEvent([&] {
    EXPECT_TRUE(vztest::WaitUntilAsleep(waiter));
    EXPECT_TRUE(e.Set());
  });
  EXPECT_EQ(plat::WaitAny(fds, 2, 30000), 0);
  byEvent.join();
  // The list wait left e signalled; without this reset the next wait would return 0 for e instead
  // of 1 for the pipe.
  EXPECT_TRUE(e.Reset());

  std::thread byFd([&] {
    EXPECT_TRUE(vztest::WaitUntilAsleep(waiter));
    extra.Write();
  });
  EXPECT_EQ(plat::WaitAny(fds, 2, -1), 1);
  byFd.join();
}

TEST(WaitAny, LongListsAndBadInput) {
  // More descriptors than fit the local array.
  plat::Event events[20];
  int fds[20];
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(events[i].Create());
    fds[i] = events[i].Fd();
  }
  EXPECT_TRUE(events[17].Set());
  EXPECT_EQ(plat::WaitAny(fds, 20, 1000), 17);

  // Negative entries are ignored; no entries at all just time out.
  const int ignored[] = {-1, events[17].Fd()};
  EXPECT_EQ(plat::WaitAny(ignored, 2, 0), 1);
  EXPECT_EQ(plat::WaitAny(nullptr, 0, 10), plat::kWaitTimedOut);
  EXPECT_EQ(plat::WaitAny(nullptr, 1, 0), plat::kWaitFailed);

  // A descriptor that is not open fails the wait.
  int closedFd;
  {
    Pipe p;
    // The number outlives the pipe, which closes it at the end of this block. No descriptor is
    // opened before the wait, since a new one could get the same number.
    closedFd = p.ReadEnd();
  }
  EXPECT_EQ(plat::WaitAny(&closedFd, 1, 1000), plat::kWaitFailed);
}

}  // namespace file_event_test
}  // namespace
