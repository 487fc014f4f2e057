/*
 * Checks the reference-counted blocks behind LHMemPtr, which holds a block locked with its data
 * address at hand, and LHMem, which holds it by handle only. The tests follow a block's two
 * counters, locks and references, through copies, assignments and releases, and watch when the
 * release callback runs. Many blocks are Tracked: the callback finds its counter through the
 * block's own data, so that counter must outlive the last holder. Two tests use a second thread to
 * show when the hmem lock is left alone or fully given up, and another shares one block among
 * several threads.
 */
#include "system/modules/hmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "system/lmutex.h"

namespace {
namespace file_hmem_test {

// A block whose data starts with the address of a counter that its release callback bumps; the
// user value is checked on the way.
struct Tracked {
  std::atomic<int> *released;
  int32_t expectUser;
};

// Reads the counter's address out of the block, so the data must be filled in before the last
// reference goes and still be intact when this runs.
void CountRelease(void *data, int32_t userValue) {
  auto *tracked = static_cast<Tracked *>(data);
  EXPECT_EQ(userValue, tracked->expectUser);
  tracked->released->fetch_add(1);
}

LHMemPtr NewTracked(std::atomic<int> &released, int32_t user = 7) {
  LHMemPtr ptr;
  auto *tracked = static_cast<Tracked *>(ptr.Alloc(sizeof(Tracked), 0, CountRelease, user));
  // On a failed allocation nothing is written and the caller gets a none pointer.
  if (tracked) *tracked = {&released, user};
  return ptr;
}

struct Counts {
  // The -1 defaults stand for a handle that HMemGetCounts rejects, so a dead handle cannot match
  // an expected pair such as {0, 1}.
  int32_t lock = -1, ref = -1;
  bool operator==(const Counts &) const = default;
};
Counts CountsOf(int32_t handle) {
  Counts c;
  if (!HMemGetCounts(handle, &c.lock, &c.ref)) return {};
  return c;
}

TEST(HMem, CopiesShareOneBlockReleasedOnceAtTheEnd) {
  // Compared with its own start value, since blocks from elsewhere in the process may be alive.
  const int32_t liveBefore = HMemLiveBlockCount();
  std::atomic<int> released{0};
  LHMemPtr a = NewTracked(released, 42);
  ASSERT_FALSE(a.IsNone());
  EXPECT_GT(a.GetHandle(), 0);
  EXPECT_EQ(CountsOf(a.GetHandle()), (Counts{1, 1}));
  {
    LHMemPtr b(a);
    LHMemPtr c;
    c = b;
    EXPECT_EQ(b.Get(), a.Get());
    EXPECT_EQ(c.Get(), a.Get());
    // Each of the three pointers holds one lock and one reference.
    EXPECT_EQ(CountsOf(a.GetHandle()), (Counts{3, 3}));
    LHMem h(c);
    LHMem h2;
    h2 = h;
    // Handles add references only: 3 + 2 = 5, with the locks still at 3.
    EXPECT_EQ(CountsOf(a.GetHandle()), (Counts{3, 5}));
    a.Release();
    b.Release();
    c.Release();
    // Each released pointer gave back a lock and a reference: 3 - 3 = 0 and 5 - 3 = 2.
    EXPECT_EQ(CountsOf(h.GetHandle()), (Counts{0, 2}));
    // A handle gives the same, unmoved data back when locked.
    LHMemPtr again(h);
    EXPECT_EQ(again.As<Tracked>()->expectUser, 42);
    h.Free();
    h2.Free();
    // The pointer locked from the handle still holds the block; leaving the scope drops that last
    // reference.
    EXPECT_EQ(released.load(), 0);
  }
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(HMemLiveBlockCount(), liveBefore);
}

TEST(HMem, ZeroHandleCountsAsNone) {
  int32_t handle = 0;
  // The handle is passed by reference and rewritten, so 0 and kHMemNone end up as one value.
  HMemAddRef(handle);
  EXPECT_EQ(handle, kHMemNone);
  handle = 0;
  EXPECT_EQ(HMemLock(handle), nullptr);
  EXPECT_EQ(handle, kHMemNone);
  HMemRelease(0);
  HMemFreeBlock(0);
  HMemRelease(kHMemNone);
  EXPECT_EQ(HMemLock(handle), nullptr);
  EXPECT_EQ(handle, kHMemNone);
}

TEST(HMem, FromHandleSharesTheBlock) {
  std::atomic<int> released{0};
  LHMemPtr ptr = NewTracked(released);
  const int32_t handle = ptr.GetHandle();
  LHMem again = LHMem::FromHandle(handle);
  EXPECT_EQ(again.GetHandle(), handle);
  // FromHandle takes a reference of its own, which keeps the data alive once the pointer is gone.
  EXPECT_EQ(CountsOf(handle), (Counts{1, 2}));
  ptr.Release();
  EXPECT_EQ(released.load(), 0);
  again.Free();
  EXPECT_EQ(released.load(), 1);
  EXPECT_TRUE(LHMem::FromHandle(0).IsNone());
  EXPECT_TRUE(LHMem::FromHandle(kHMemNone).IsNone());
}

TEST(HMem, AssigningTheSameBlockChangesNoCount) {
  // Both counters outlive every handle below: the last handle to go releases into them.
  std::atomic<int> released{0};
  std::atomic<int> released2{0};
  LHMemPtr p = NewTracked(released);
  LHMemPtr q(p);
  LHMem h(p), k(p);
  const int32_t handle = p.GetHandle();
  // Two pointers and two handles give {2, 4}. The assignments below go between different objects
  // that hold the same block.
  const Counts before = CountsOf(handle);
  h = k;
  h.AssignPtr(q);
  p = q;
  p.AssignHandle(h);
  EXPECT_EQ(CountsOf(handle), before);
  EXPECT_EQ(p.Get(), q.Get());

  // Moving to a new block lets go of the old one only after the new one is held.
  LHMemPtr other = NewTracked(released2);
  p = other;
  h = LHMem(other);
  // Only q and k still hold the old block: one lock, two references.
  EXPECT_EQ(CountsOf(handle), (Counts{1, 2}));
  EXPECT_EQ(released.load(), 0);
}

TEST(HMem, SelfAndNoneAssignmentsDoNotTakeTheLock) {
  std::atomic<int> released{0};
  LHMemPtr p = NewTracked(released);
  LHMem h(p);
  LHMem none;
  LHMemPtr nonePtr;

  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false, timedOut = false;
  std::thread holder([&] {
    // Holds the hmem lock until the main thread is done. An assignment below that needed the lock
    // would block until the 30 second wait ends, which sets timedOut.
    LMutexGuard guard(GetHMemLock());
    std::unique_lock<std::mutex> lk(m);
    held = true;
    cv.notify_all();
    timedOut = !cv.wait_for(lk, std::chrono::seconds(30), [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lk(m);
    // Without this wait the assignments could run before the lock is taken and prove nothing.
    cv.wait(lk, [&] { return held; });
  }
  // Going through references keeps compilers from warning about plain self-assignment.
  LHMem &hRef = h;
  LHMemPtr &pRef = p;
  h = hRef;
  p = pRef;
  none = LHMem();
  nonePtr = LHMemPtr();
  nonePtr.AssignHandle(none);
  none.AssignPtr(nonePtr);
  none.Free();
  nonePtr.Release();
  {
    std::lock_guard<std::mutex> lk(m);
    done = true;
    cv.notify_all();
  }
  holder.join();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(CountsOf(p.GetHandle()), (Counts{1, 2}));
}

TEST(HMem, UnlockingAnUnlockedBlockStillDropsTheReference) {
  LMutexGuard guard(GetHMemLock());
  std::atomic<int> released{0};
  int32_t handle = kHMemNone;
  auto *tracked =
      static_cast<Tracked *>(HMemAllocBlock(sizeof(Tracked), false, CountRelease, 3, handle));
  ASSERT_NE(tracked, nullptr);
  *tracked = {&released, 3};
  EXPECT_EQ(CountsOf(handle), (Counts{0, 1}));
  HMemAddRef(handle);
  HMemUnlockPtr(tracked);
  // The lock count stays at 0 instead of going negative, while the references drop from 2 to 1.
  EXPECT_EQ(CountsOf(handle), (Counts{0, 1}));
  HMemUnlockPtr(tracked);
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(HMemGetCounts(handle, nullptr, nullptr));
}

TEST(HMem, AllocSizesAndFailure) {
  LHMemPtr p;
  ASSERT_NE(p.Alloc(0, 0, nullptr, 0), nullptr);
  EXPECT_EQ(HMemGetSize(p.Get()), 0);
  ASSERT_NE(p.Alloc(5, 0, nullptr, 0), nullptr);
  // Sizes are rounded up, so a request for 5 bytes reports 8.
  EXPECT_EQ(HMemGetSize(p.Get()), 8);

  // A failed allocation leaves the pointer as none, after the block it held was let go.
  std::atomic<int> released{0};
  p = NewTracked(released);
  // The first pass lets the tracked block go; the second starts from none, so the release count
  // stays at 1.
  for (int32_t bad : {-1, INT32_MAX}) {
    EXPECT_EQ(p.Alloc(bad, 0, nullptr, 0), nullptr);
    EXPECT_TRUE(p.IsNone());
    EXPECT_EQ(p.GetHandle(), kHMemNone);
  }
  EXPECT_EQ(released.load(), 1);
}

TEST(HMem, HandlesAreSmallAndDistinct) {
  // All blocks stay alive together, so no handle can be reused while they are compared.
  std::vector<LHMemPtr> blocks(1000);
  std::vector<int32_t> handles;
  for (auto &b : blocks) {
    ASSERT_NE(b.Alloc(4, 0, nullptr, 0), nullptr);
    handles.push_back(b.GetHandle());
  }
  std::sort(handles.begin(), handles.end());
  // Sorting brings equal handles together, so finding no equal neighbours means all of them
  // differ.
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
  EXPECT_GT(handles.front(), 0);
  EXPECT_LT(handles.back(), 1 << 20);
}

// The callback takes the BigLock and frees further blocks, one on its own thread and one on a
// thread of its own making, while the releasing thread held the hmem lock twice and the BigLock.
TEST(HMem, ReleaseCallbackMayTakeTheBigLockAndFreeOtherBlocks) {
  // The callback is a plain function pointer and its lambda cannot capture, so what it shares with
  // the test is static.
  static std::atomic<int> innerReleased;
  static LHMemPtr *innerHere;
  static LHMem *innerThere;
  static bool hmemHeldInCallback;
  static bool otherThreadGotHMem;
  // Statics keep their values if the test is repeated. The two flags start opposite to the
  // expected results, so a callback that never ran would fail.
  innerReleased = 0;
  hmemHeldInCallback = true;
  otherThreadGotHMem = false;

  LHMemPtr inner1 = NewTracked(innerReleased);
  LHMem inner2(NewTracked(innerReleased));
  innerHere = &inner1;
  innerThere = &inner2;

  LHMemPtr outer;
  ASSERT_NE(outer.Alloc(
                16, 0,
                [](void *, int32_t) {
                  hmemHeldInCallback = GetHMemLock().IsHeldByCurrentThread();
                  std::thread other([] {
                    // A bounded wait, so that a lock still held fails the test.
                    if (GetHMemLock().LockTimed(3000) == 0) return;
                    otherThreadGotHMem = true;
                    innerThere->Free();
                    GetHMemLock().Unlock();
                  });
                  other.join();
                  LMutexGuard big(BigLock);
                  innerHere->Release();
                },
                0),
            nullptr);

  // Lock returns the calling thread's nesting depth, here 1 and then 2.
  ASSERT_EQ(BigLock.Lock(), 1);
  ASSERT_EQ(GetHMemLock().Lock(), 1);
  ASSERT_EQ(GetHMemLock().Lock(), 2);
  outer.Release();
  // Both levels of the hmem lock are back after the callback, although another thread held it
  // meanwhile.
  EXPECT_EQ(GetHMemLock().GetCount(), 2);
  EXPECT_TRUE(GetHMemLock().IsHeldByCurrentThread());
  EXPECT_EQ(BigLock.GetCount(), 1);
  GetHMemLock().Unlock();
  GetHMemLock().Unlock();
  BigLock.Unlock();

  EXPECT_FALSE(hmemHeldInCallback);
  EXPECT_TRUE(otherThreadGotHMem);
  EXPECT_EQ(innerReleased.load(), 2);
}

TEST(HMem, ThreadsShareBlocks) {
  std::atomic<int> released{0};
  LHMem shared(NewTracked(released));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 2000; ++i) {
        LHMemPtr p(shared);
        LHMem copy(p);
        LHMemPtr q = p;
        EXPECT_NE(q.Get(), nullptr);
      }
    });
  }
  for (auto &t : threads) t.join();
  // Each pass takes two locks and three references and gives them all back, leaving just the
  // shared handle.
  EXPECT_EQ(CountsOf(shared.GetHandle()), (Counts{0, 1}));
  shared.Free();
  EXPECT_EQ(released.load(), 1);
}

}  // namespace file_hmem_test
}  // namespace
