#include "platform/posix/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstring>

#include "platform/posix/event.h"

namespace {
namespace file_thread_test {

struct Probe {
  char name[plat::kThreadNameMax + 1] = {};
  size_t stackSize = 0;
  plat::Event done;
};

void RecordThread(void *arg) {
  auto *probe = static_cast<Probe *>(arg);
  plat::GetCurrentThreadName(probe->name, sizeof probe->name);
  probe->stackSize = plat::CurrentThreadStackSize();
  EXPECT_TRUE(probe->done.Set());
}

// Fills a 32 MiB local array page by page, which only a stack of more than 32 MiB holds.
void UseBigStack(void *arg) {
  constexpr size_t kSize = 32u << 20;
  volatile char big[kSize];
  for (size_t i = 0; i < kSize; i += 4096) big[i] = static_cast<char>(i >> 12);
  size_t sum = 0;
  for (size_t i = 0; i < kSize; i += 4096) sum += static_cast<unsigned char>(big[i]);
  *static_cast<size_t *>(arg) = sum;
}

TEST(Thread, JoinableThreadGetsNameAndStack) {
  Probe probe;
  ASSERT_TRUE(probe.done.Create());
  plat::Thread t;
  ASSERT_TRUE(t.Start(RecordThread, &probe, 2u << 20, "ConverterTask"));
  EXPECT_TRUE(t.IsJoinable());
  ASSERT_TRUE(t.Join());
  EXPECT_FALSE(t.IsJoinable());
  EXPECT_FALSE(t.Join());
  EXPECT_STREQ(probe.name, "ConverterTask");
  EXPECT_GE(probe.stackSize, 2u << 20);

  // Long names are cut to what the system keeps; a tiny stack is raised to the minimum.
  ASSERT_TRUE(t.Start(RecordThread, &probe, 1, "LSockWin: TimerTask_100ms"));
  ASSERT_TRUE(t.Join());
  EXPECT_STREQ(probe.name, "LSockWin: Timer");
  EXPECT_GT(probe.stackSize, 1u);
}

TEST(Thread, LargeStackIsHonoured) {
  size_t sum = 0;
  plat::Thread t;
  ASSERT_TRUE(t.Start(UseBigStack, &sum, 64u << 20, "BigStack"));
  ASSERT_TRUE(t.Join());
  size_t expected = 0;
  for (size_t i = 0; i < (32u << 20); i += 4096) expected += static_cast<unsigned char>(i >> 12);
  EXPECT_EQ(sum, expected);

  Probe probe;
  ASSERT_TRUE(probe.done.Create());
  ASSERT_TRUE(t.Start(RecordThread, &probe, 64u << 20, nullptr));
  ASSERT_TRUE(t.Join());
  EXPECT_GE(probe.stackSize, 64u << 20);
}

TEST(Thread, DetachedThreadRunsOnItsOwn) {
  Probe probe;
  ASSERT_TRUE(probe.done.Create());
  ASSERT_TRUE(plat::Thread::StartDetached(RecordThread, &probe, 0, "Detached"));
  ASSERT_EQ(probe.done.Wait(30000), 0);
  EXPECT_STREQ(probe.name, "Detached");

  // A joinable thread left alone is detached by the destructor instead of blocking it.
  Probe second;
  ASSERT_TRUE(second.done.Create());
  {
    plat::Thread t;
    ASSERT_TRUE(t.Start(RecordThread, &second, 0, "Dropped"));
    plat::Thread moved(std::move(t));
    EXPECT_FALSE(t.IsJoinable());
    EXPECT_TRUE(moved.IsJoinable());
  }
  ASSERT_EQ(second.done.Wait(30000), 0);
}

TEST(Thread, RefusesNoEntryAndNamesTheCaller) {
  plat::Thread t;
  EXPECT_FALSE(t.Start(nullptr, nullptr, 0, "x"));
  EXPECT_FALSE(t.IsJoinable());
  EXPECT_FALSE(plat::Thread::StartDetached(nullptr, nullptr, 0, "x"));

  char saved[plat::kThreadNameMax + 1];
  plat::GetCurrentThreadName(saved, sizeof saved);
  plat::SetCurrentThreadName("Main\x01\xe9thread");
  char name[plat::kThreadNameMax + 1];
  plat::GetCurrentThreadName(name, sizeof name);
  EXPECT_STREQ(name, "Main??thread");
  plat::SetCurrentThreadName(saved);
}

// A thread limited to one processor (as a task set or a container limits a process) counts one;
// without the limit it counts at least one.
TEST(Thread, UsableProcessorsFollowTheThreadsAffinity) {
  EXPECT_GE(plat::UsableProcessorCount(), 1);
  struct Counted {
    int count = 0;
    bool limited = false;
  } counted;
  plat::Thread t;
  ASSERT_TRUE(t.Start(
      [](void *arg) {
        auto *c = static_cast<Counted *>(arg);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
        c->limited = sched_setaffinity(0, sizeof one, &one) == 0;
        c->count = plat::UsableProcessorCount();
      },
      &counted, 0, "Affinity"));
  ASSERT_TRUE(t.Join());
  ASSERT_TRUE(counted.limited);
  EXPECT_EQ(counted.count, 1);
}

}  // namespace file_thread_test
}  // namespace
