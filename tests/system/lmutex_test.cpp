#include "system/lmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/thread_id.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_lmutex_test {

// Taken by a static initialiser, which may run before that of the lock's own file.
const int32_t g_countAtStaticInit = [] {
  const int32_t count = BigLock.Lock();
  BigLock.Unlock();
  return count;
}();

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Another thread that takes a lock, holds it until Release and then gives it back.
class Holder {
 public:
  explicit Holder(LMutex &lock) : lock_(lock) {
    thread_ = std::thread([this] {
      taken_.set_value(lock_.Lock());
      release_.get_future().wait();
      lock_.Unlock();
    });
    EXPECT_EQ(taken_.get_future().get(), 1);
  }
  ~Holder() {
    Release();
    thread_.join();
  }
  void Release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  LMutex &lock_;
  std::promise<int32_t> taken_;
  std::promise<void> release_;
  bool released_ = false;
  std::thread thread_;
};

TEST(LMutex, RecursionCountsUpAndDown) {
  LMutex lock;
  EXPECT_EQ(lock.Unlock(), 0);  // uninitialised: nothing happens
  lock.Close();                 // likewise
  EXPECT_EQ(lock.LockTimed(0), 1);
  EXPECT_EQ(lock.Lock(), 2);
  EXPECT_EQ(lock.LockTimed(5), 3);
  EXPECT_TRUE(lock.IsHeldByCurrentThread());
  EXPECT_EQ(lock.GetCount(), 3);
  EXPECT_EQ(lock.Unlock(), 2);
  EXPECT_EQ(lock.Unlock(), 1);
  EXPECT_EQ(lock.Unlock(), 0);
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  EXPECT_EQ(lock.Unlock(), 0);  // not held: refused

  // A closed lock is initialised again by its next use.
  lock.Close();
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  EXPECT_EQ(lock.Lock(), 1);
  EXPECT_EQ(lock.Unlock(), 0);
}

TEST(LMutex, TimedTriesAgainstAnotherOwner) {
  LMutex lock;
  Holder holder(lock);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock.LockTimed(0), 0);
  EXPECT_EQ(lock.LockTimed(-5), 0);
  EXPECT_LT(MsSince(start), 5000);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock.LockTimed(5), 0);
  EXPECT_GE(MsSince(start), 50);

  // Someone else's lock: nothing to release, nothing to restore.
  EXPECT_EQ(lock.ReleaseAll(), 0);
  lock.RestoreAll(0);
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  EXPECT_EQ(lock.LockTimed(0), 0);
  EXPECT_EQ(lock.Unlock(), 0);
  EXPECT_EQ(lock.LockTimed(0), 0);  // the refused unlock did not free it

  holder.Release();
  EXPECT_EQ(lock.LockTimed(3000), 1);
  EXPECT_EQ(lock.Unlock(), 0);
}

TEST(LMutex, LongAndUnlimitedWaitsEndWhenReleased) {
  // The longest timed wait, the first unlimited one and the largest tick count all wait until the
  // holder lets go (no overflow turns them into a try).
  for (int32_t ticks : {1000, LMutex::kMaxTimedTicks, LMutex::kMaxTimedTicks + 1, 0x7fffffff}) {
    LMutex lock;
    std::promise<void> taken;
    const int32_t waiter = plat::CurrentThreadId();
    std::thread holder([&] {
      EXPECT_EQ(lock.Lock(), 1);
      taken.set_value();
      EXPECT_TRUE(vztest::WaitUntilAsleep(waiter));
      lock.Unlock();
    });
    taken.get_future().wait();
    EXPECT_EQ(lock.LockTimed(ticks), 1) << ticks;
    EXPECT_EQ(lock.Unlock(), 0);
    holder.join();
  }
}

TEST(LMutex, ExcludesOtherThreadsFromFirstUseOn) {
  // Many threads start on a lock nobody has used yet.
  struct Shared {
    LMutex lock;
    int counter = 0;
  } shared;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        if (i % 3 == 0) {
          while (shared.lock.LockTimed(i % 2) == 0) {
          }
        } else {
          EXPECT_GT(shared.lock.Lock(), 0);
        }
        EXPECT_GT(shared.lock.Lock(), 0);
        const int seen = shared.counter;
        if (i % 100 == 0) std::this_thread::yield();
        shared.counter = seen + 1;
        shared.lock.Unlock();
        shared.lock.Unlock();
      }
    });
  }
  go.store(true);
  for (auto &t : threads) t.join();
  EXPECT_EQ(shared.counter, 8000);
}

TEST(LMutex, ReleaseAllAndRestoreAll) {
  LMutex lock;
  EXPECT_EQ(lock.Lock(), 1);
  EXPECT_EQ(lock.Lock(), 2);
  EXPECT_EQ(lock.ReleaseAll(), 2);
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  std::thread other([&] {
    EXPECT_EQ(lock.LockTimed(3000), 1);
    EXPECT_EQ(lock.Unlock(), 0);
  });
  other.join();
  lock.RestoreAll(2);
  EXPECT_TRUE(lock.IsHeldByCurrentThread());
  EXPECT_EQ(lock.GetCount(), 2);

  int32_t saved = -1;
  lock.ReleaseAll(saved);
  EXPECT_EQ(saved, 2);
  lock.RestoreAll(-3);
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  lock.RestoreAll(saved);
  EXPECT_EQ(lock.Unlock(), 1);
  EXPECT_EQ(lock.Unlock(), 0);
}

TEST(LMutex, Guards) {
  LMutex lock;
  {
    LMutexGuard guard(lock);
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    {
      LMutexGuard inner(&lock);
      EXPECT_EQ(lock.GetCount(), 2);
    }
    EXPECT_EQ(lock.GetCount(), 1);
  }
  EXPECT_FALSE(lock.IsHeldByCurrentThread());

  EXPECT_GT(lock.Lock(), 0);
  EXPECT_GT(lock.Lock(), 0);
  EXPECT_GT(lock.Lock(), 0);
  {
    LMutexUnlockAll unlocked(lock);
    EXPECT_EQ(unlocked.saved, 3);
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    std::thread other([&] {
      EXPECT_EQ(lock.LockTimed(3000), 1);
      lock.Unlock();
    });
    other.join();
  }
  EXPECT_EQ(lock.GetCount(), 3);
  {
    LMutexUnlockAll unlocked(&lock);
    unlocked.Restore();
    EXPECT_EQ(lock.GetCount(), 3);
  }
  EXPECT_EQ(lock.GetCount(), 3);  // the end of the record restored nothing more
  EXPECT_EQ(lock.ReleaseAll(), 3);
}

TEST(BigLock, UsableDuringStaticInitialisation) {
  EXPECT_EQ(g_countAtStaticInit, 1);
  EXPECT_FALSE(BigLock.IsHeldByCurrentThread());
  EXPECT_EQ(BigLock.Lock(), 1);
  UnlockBigLock();
  EXPECT_FALSE(BigLock.IsHeldByCurrentThread());
  BigLock.Close();  // never closes the BigLock
  EXPECT_EQ(BigLock.LockTimed(0), 1);
  EXPECT_EQ(BigLock.Unlock(), 0);
}

TEST(BigLock, JointWaitSucceedsWithTheBigLockGivenUp) {
  LMutex other;
  std::promise<void> holding, waiting;
  std::promise<bool> tookBigLock;
  const int32_t mainThread = plat::CurrentThreadId();
  std::thread b([&] {
    EXPECT_GT(other.Lock(), 0);
    holding.set_value();
    waiting.get_future().wait();
    // Only possible while the main thread waits with the BigLock released.
    const bool took = BigLock.LockTimed(3000) != 0;
    tookBigLock.set_value(took);
    other.Unlock();  // handed over while this thread holds the BigLock
    // The main thread takes the other lock and then waits to restore its BigLock levels.
    EXPECT_TRUE(vztest::WaitFor([&] { return other.GetCount() != 0; }));
    EXPECT_TRUE(vztest::WaitUntilAsleep(mainThread));
    if (took) BigLock.Unlock();
  });
  holding.get_future().wait();
  ASSERT_EQ(BigLock.Lock(), 1);
  ASSERT_EQ(BigLock.Lock(), 2);
  ASSERT_EQ(BigLock.Lock(), 3);
  waiting.set_value();
  EXPECT_EQ(other.Lock(), 1);
  EXPECT_TRUE(tookBigLock.get_future().get());
  EXPECT_TRUE(BigLock.IsHeldByCurrentThread());
  EXPECT_EQ(BigLock.GetCount(), 3);
  EXPECT_TRUE(other.IsHeldByCurrentThread());
  EXPECT_EQ(other.Unlock(), 0);
  EXPECT_EQ(BigLock.ReleaseAll(), 3);
  b.join();
}

TEST(BigLock, JointWaitTimesOutWithTheBigLockCountKept) {
  LMutex other;
  Holder holder(other);
  ASSERT_EQ(BigLock.Lock(), 1);
  ASSERT_EQ(BigLock.Lock(), 2);
  ASSERT_EQ(BigLock.Lock(), 3);
  // A third thread takes the BigLock while it can, which is during the wait, and keeps it until
  // the wait has timed out and the restore waits for it.
  const int32_t mainThread = plat::CurrentThreadId();
  const auto start = std::chrono::steady_clock::now();
  std::thread c([&] {
    EXPECT_GT(BigLock.Lock(), 0);
    EXPECT_TRUE(vztest::WaitFor([&] { return MsSince(start) >= 100; }));
    EXPECT_TRUE(vztest::WaitUntilAsleep(mainThread));
    BigLock.Unlock();
  });
  EXPECT_EQ(other.LockTimed(10), 0);
  EXPECT_GE(MsSince(start), 100);
  EXPECT_TRUE(BigLock.IsHeldByCurrentThread());
  EXPECT_EQ(BigLock.GetCount(), 3);
  EXPECT_FALSE(other.IsHeldByCurrentThread());
  // A try does not give the BigLock up at all.
  EXPECT_EQ(other.LockTimed(0), 0);
  EXPECT_EQ(BigLock.GetCount(), 3);
  EXPECT_EQ(BigLock.ReleaseAll(), 3);
  c.join();
}

TEST(BigLock, WaitForObjectsReleasesIt) {
  plat::Event event;
  ASSERT_TRUE(event.Create());
  const int fd = event.Fd();
  ASSERT_EQ(BigLock.Lock(), 1);
  ASSERT_EQ(BigLock.Lock(), 2);

  // A time-out of 0 only looks.
  EXPECT_EQ(WaitForObjectsReleasingBigLock(1, &fd, 0), plat::kWaitTimedOut);
  EXPECT_EQ(BigLock.GetCount(), 2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForObjectsReleasingBigLock(1, &fd, 30), plat::kWaitTimedOut);
  EXPECT_GE(MsSince(start), 30);
  EXPECT_EQ(BigLock.GetCount(), 2);

  // The setter needs the BigLock, which it gets only because the wait gave it up.
  std::thread setter([&] {
    LMutexGuard guard(BigLock);
    EXPECT_TRUE(event.Set());
  });
  EXPECT_EQ(WaitForObjectsReleasingBigLock(1, &fd, -1), 0);
  EXPECT_TRUE(BigLock.IsHeldByCurrentThread());
  EXPECT_EQ(BigLock.GetCount(), 2);
  EXPECT_EQ(BigLock.ReleaseAll(), 2);
  setter.join();

  // Without the BigLock the wait just waits.
  EXPECT_EQ(WaitForObjectsReleasingBigLock(1, &fd, 1000), 0);
  EXPECT_FALSE(BigLock.IsHeldByCurrentThread());
}

TEST(LMutex, NamedLocksExcludeEachOther) {
  vztest::TempDir dir;
  vztest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
  LMutex first("Vedidoz converter DSP Global Mutex");
  LMutex second("Vedidoz converter DSP Global Mutex");
  EXPECT_EQ(first.LockTimed(0), 1);
  EXPECT_EQ(first.Lock(), 2);
  std::promise<void> tried;
  std::thread other([&] {
    EXPECT_EQ(second.LockTimed(0), 0);
    EXPECT_EQ(second.LockTimed(5), 0);
    tried.set_value();
    EXPECT_EQ(second.LockTimed(3000), 1);
    EXPECT_EQ(second.Unlock(), 0);
  });
  tried.get_future().wait();
  EXPECT_EQ(first.Unlock(), 1);
  EXPECT_EQ(first.Unlock(), 0);
  other.join();
  EXPECT_EQ(first.LockTimed(0), 1);
  EXPECT_EQ(first.ReleaseAll(), 1);
  EXPECT_EQ(second.LockTimed(0), 1);
  EXPECT_EQ(second.Unlock(), 0);
}

TEST(LMutex, NamedLockThatCannotBeCreatedIsNeverAcquired) {
  vztest::TempDir dir;
  // The lock folder would have to be made inside a plain file.
  const std::string notAFolder = dir.File("plain");
  std::ofstream(notAFolder) << "x";
  vztest::ScopedEnv runtime("XDG_RUNTIME_DIR", notAFolder.c_str());
  LMutex lock("single");
  EXPECT_EQ(lock.LockTimed(0), 0);
  EXPECT_EQ(lock.LockTimed(2), 0);
  EXPECT_EQ(lock.ReleaseAll(), 0);
  EXPECT_FALSE(lock.IsHeldByCurrentThread());
  EXPECT_EQ(lock.Unlock(), 0);
  // Closing it makes it an ordinary lock again.
  lock.Close();
  EXPECT_EQ(lock.Lock(), 1);
  EXPECT_EQ(lock.Unlock(), 0);
}

}  // namespace file_lmutex_test
}  // namespace
