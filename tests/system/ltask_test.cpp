#include "system/ltask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/posix/event.h"
#include "platform/posix/thread.h"
#include "system/defines/amem.h"
#include "system/lmutex.h"
#include "system/sysclock.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_ltask_test {

using vztest::WaitFor;

// A task that allocates its own bit, publishes it and waits for it; the usual shape of a worker.
struct Worker {
  std::atomic<uint32_t> mask{0};
  std::atomic<uint32_t> arrived{0};
  std::atomic<int32_t> lockCountAfterWait{-1};
  std::atomic<size_t> stackSize{0};
  int32_t holds = 1;  // BigLock levels held around the wait

  static void Main(void *p, int32_t argument) {
    Worker *w = static_cast<Worker *>(p);
    w->stackSize = plat::CurrentThreadStackSize();
    for (int32_t i = 0; i < w->holds; ++i) EXPECT_GT(BigLock.Lock(), 0);
    LTask *self = LTask::Find(nullptr);
    const uint32_t mask = 1u << LTask::AllocSignal(self);
    // Published under the BigLock: whoever signals it can only get in while the wait runs.
    w->mask = mask;
    w->arrived = argument == 0 ? LTask::WaitForever(self, mask) : LTask::Wait(self, mask, argument);
    w->lockCountAfterWait = BigLock.IsHeldByCurrentThread() ? BigLock.GetCount() : 0;
    for (int32_t i = 0; i < w->holds; ++i) BigLock.Unlock();
  }
};

// Ends a worker: signal and wait for the end.
bool Finish(LTask *task, Worker &w) {
  if (!WaitFor([&] { return w.mask != 0; })) return false;
  LTask::Signal(task, w.mask);
  return LTask::WaitForEnd(task, 3000);
}

TEST(LTask, SignalBitsAreHandedOutLowestFirst) {
  std::thread([] {
    LTask *self = LTask::Find(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(LTask::Find(""), self);
    EXPECT_STREQ(self->GetName(), "Auto generated Task");
    EXPECT_TRUE(self->IsStatic());

    EXPECT_EQ(LTask::AllocSignal(self), 8);
    EXPECT_EQ(LTask::AllocSignal(self), 9);
    LTask::FreeSignal(self, 8);
    EXPECT_EQ(LTask::AllocSignal(self), 8);
    int32_t handedOut = 2;
    while (LTask::AllocSignal(self) >= 0) ++handedOut;
    EXPECT_EQ(handedOut, 24);

    // A bit handed out anew starts without a stale pending signal.
    LTask::FreeSignal(self, 20);
    LTask::Signal(self, 1u << 20);
    EXPECT_EQ(LTask::AllocSignal(self), 20);
    EXPECT_EQ(LTask::Wait(self, 1u << 20, 0), 0u);

    LTask::FreeSignal(self, 32);
    LTask::FreeSignal(self, -1);
    LTask::FreeSignal(nullptr, 8);
    LTask::Signal(nullptr, 1u << 8);
    EXPECT_EQ(LTask::AllocSignal(self), -1);
    EXPECT_EQ(LTask::AllocSignal(nullptr), -1);
  }).join();
}

TEST(LTask, PendingSignalsAreTakenOnceAndOnlyWithinTheMask) {
  std::thread([] {
    LTask *self = LTask::Find(nullptr);
    const uint32_t a = 1u << LTask::AllocSignal(self);
    const uint32_t b = 1u << LTask::AllocSignal(self);
    const uint32_t c = 1u << LTask::AllocSignal(self);

    LTask::Signal(self, a);
    EXPECT_EQ(LTask::Wait(self, a, 100), a);
    EXPECT_EQ(LTask::Wait(self, a, 0), 0u);

    LTask::Signal(self, a | b | c);
    EXPECT_EQ(LTask::Wait(self, a | b, 100), a | b);
    EXPECT_EQ(LTask::Wait(self, a | b, 0), 0u);
    EXPECT_EQ(LTask::Wait(self, a | c, 0), c);
    EXPECT_EQ(LTask::Wait(nullptr, a, 1), 0u);
  }).join();
}

TEST(LTask, WaitGivesUpEveryHoldOfTheBigLock) {
  Worker w;
  w.holds = 3;
  LTask *task = LTask::Create("LTaskTest holder", 0, &Worker::Main, 0, &w, 300000);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(WaitFor([&] { return w.mask != 0; }));
  // Signal needs the BigLock, which the worker holds three times except while it waits.
  LTask::Signal(task, w.mask);
  EXPECT_TRUE(LTask::WaitForEnd(task, 3000));
  EXPECT_EQ(w.arrived, w.mask);
  EXPECT_EQ(w.lockCountAfterWait, 3);
}

TEST(LTask, WaitForEndAfterTimeOutSignalAndEnd) {
  EXPECT_FALSE(LTask::WaitForEnd(nullptr, 10));
  // The lowest free bit of the waiting thread, which every wait for an end borrows.
  LTask *self = LTask::Find(nullptr);
  const int32_t freeBit = LTask::AllocSignal(self);
  ASSERT_GE(freeBit, 0);
  LTask::FreeSignal(self, freeBit);
  Worker w;
  LTask *task = LTask::Create("LTaskTest ender", 0, &Worker::Main, 0, &w, 0);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(WaitFor([&] { return w.mask != 0; }));
  // The worker waits for its bit without limit, so a short wait for its end runs out.
  EXPECT_FALSE(LTask::WaitForEnd(task, 2));
  EXPECT_FALSE(LTask::WaitForEnd(task, 0));
  LTask::Signal(task, w.mask);
  EXPECT_TRUE(LTask::WaitForEnd(task, 3000));
  EXPECT_EQ(w.arrived, w.mask);
  // An ended task is no longer in the list: asking again answers at once.
  EXPECT_TRUE(LTask::WaitForEnd(task, 0));
  EXPECT_EQ(LTask::Find("LTaskTest ender"), nullptr);

  // The waiter's signal bit was given back each time.
  EXPECT_EQ(LTask::AllocSignal(self), freeBit);
  LTask::FreeSignal(self, freeBit);
}

TEST(LTask, FindsNamesRegardlessOfLetterCase) {
  Worker w;
  LTask *task = LTask::Create("LTaskTest Finder", 7, &Worker::Main, 0, &w, 0);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(LTask::Find("ltasktest FINDER"), task);
  EXPECT_EQ(LTask::Find("LTASKTEST finder"), task);
  EXPECT_EQ(LTask::Find("LTaskTest Finde"), nullptr);
  EXPECT_EQ(LTask::Find("LTaskTest Finder2"), nullptr);
  EXPECT_EQ(task->GetValue(), 7);
  EXPECT_STREQ(task->GetName(), "LTaskTest Finder");
  EXPECT_FALSE(task->IsStatic());
  EXPECT_TRUE(Finish(task, w));
}

TEST(LTask, StackSizesFromOneMebibyteAreHonoured) {
  Worker big, small, plain;
  LTask *t1 = LTask::Create("LTaskTest 64M", 0, &Worker::Main, 64u << 20, &big, 0);
  LTask *t2 = LTask::Create("LTaskTest 256K", 0, &Worker::Main, 0x40000, &small, 0);
  LTask *t3 = LTask::Create("LTaskTest default", 0, &Worker::Main, 0, &plain, 0);
  ASSERT_TRUE(t1 && t2 && t3);
  EXPECT_EQ(t1->GetStackSize(), 64u << 20);
  EXPECT_TRUE(Finish(t1, big));
  EXPECT_TRUE(Finish(t2, small));
  EXPECT_TRUE(Finish(t3, plain));
  EXPECT_GE(big.stackSize, size_t{64} << 20);
  EXPECT_EQ(small.stackSize, plain.stackSize);
}

TEST(LTask, CreateWithoutEntryMakesNothing) {
  EXPECT_EQ(LTask::Create("LTaskTest none", 0, nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(LTask::Find("LTaskTest none"), nullptr);
}

TEST(LTask, ExtraDescriptorsEndTheWaitWithoutBeingConsumed) {
  LTask *self = LTask::Find(nullptr);
  const int32_t bit = LTask::AllocSignal(self);
  ASSERT_GE(bit, 0);
  const uint32_t mask = 1u << bit;
  plat::Event events[9];
  int fds[9];
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(events[i].Create());
    fds[i] = events[i].Fd();
  }

  // One extra descriptor (local list) and nine (allocated list), set by another thread while
  // the wait runs or just before it. The time-out is far beyond what the test may take.
  for (int32_t count : {1, 9}) {
    plat::Event &last = events[count - 1];
    std::thread setter([&] { EXPECT_TRUE(last.Set()); });
    const uint32_t start = GetSysTicks();
    EXPECT_EQ(LTask::Wait(self, mask, 30000, count, fds), 0u) << count;
    EXPECT_LT(TickDiff(GetSysTicks(), start), 30000) << count;
    setter.join();
    EXPECT_TRUE(last.Reset()) << count;  // still set: the owner reads it
  }

  // A signal still ends a wait that has extra descriptors.
  std::thread signaller([&] { LTask::Signal(self, mask); });
  EXPECT_EQ(LTask::Wait(self, mask, 30000, 9, fds), mask);
  signaller.join();

  // Without memory for a long list the wait ends at once with nothing.
  {
    AMemAllocFailureScope noMemory(0, -1);
    const uint32_t start = GetSysTicks();
    EXPECT_EQ(LTask::Wait(self, mask, 30000, 9, fds), 0u);
    EXPECT_LT(TickDiff(GetSysTicks(), start), 30000);
  }
  LTask::FreeSignal(self, bit);
}

}  // namespace file_ltask_test
}  // namespace
