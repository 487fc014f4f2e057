/*
 * Checks that a thread's id is positive, stays the same within the thread and differs from another
 * thread's.
 */
#include "platform/posix/thread_id.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ThreadId, DistinctPerThreadAndStable) {
  int32_t here = plat::CurrentThreadId();
  EXPECT_GT(here, 0);
  EXPECT_EQ(here, plat::CurrentThreadId());
  int32_t there = 0;
  std::thread t([&] { there = plat::CurrentThreadId(); });
  t.join();
  EXPECT_GT(there, 0);
  EXPECT_NE(here, there);
}
