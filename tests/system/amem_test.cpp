#include "system/defines/amem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
namespace file_amem_test {

// Counts element destructions of a plain block and remembers the order.
std::vector<int> g_destroyed;
void RecordDestroy(void *first, int32_t count) {
  int *p = static_cast<int *>(first);
  for (int32_t i = count; i-- > 0;) g_destroyed.push_back(p[i]);
}

struct Logged {
  static inline std::vector<int> *log = nullptr;
  int id = -1;
  ~Logged() {
    if (log) log->push_back(id);
  }
};

struct Base {
  virtual ~Base() = default;
  int tag = 1;
};
struct Derived : Base {
  explicit Derived(int *d) : destroyed(d) {}
  ~Derived() override { ++*destroyed; }
  int *destroyed;
};

struct ThrowsOnConstruct {
  ThrowsOnConstruct() { throw std::runtime_error("no"); }
};

struct Special {
  int value;
};

// A mapped block resizes where it lies within its reservation and moves past it, its elements
// kept either way; without memory or shared it refuses and stays as it was.
TEST(AMem, AMappedBlockResizesWithinItsReservationAndMovesPastIt) {
  const int64_t live = AMemLiveBlockCount();
  constexpr int32_t kReserve = 4 << 20;  // 32 MiB of 8-byte elements
  AMem<uint64_t> a;
  ASSERT_NE(a.MapArray(1000, kReserve), nullptr);
  uint64_t *const block = a.Get();
  EXPECT_TRUE(AMemIsMappedBlock(block));
  EXPECT_EQ(a.ElementCount(), 1000);
  EXPECT_EQ(AMemLiveBlockCount(), live + 1);
  EXPECT_EQ(block[999], 0u);
  for (int32_t i = 0; i < 1000; ++i) block[i] = 7 * uint64_t(i) + 1;

  struct Step {
    int32_t n;
    bool moves;
  } steps[] = {{kReserve, false},
               {10, false},
               {kReserve / 2, false},
               {kReserve + (1 << 20), true},
               {2 * kReserve, false}};
  for (const Step &step : steps) {
    uint64_t *const before = a.Get();
    ASSERT_NE(a.Resize(step.n), nullptr) << step.n;
    EXPECT_EQ(a.Get() != before, step.moves) << step.n;
    EXPECT_TRUE(AMemIsMappedBlock(a.Get()));
    EXPECT_EQ(a.ElementCount(), step.n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Get()) % 64, 0u);
    a[step.n - 1] = 5;  // the last element is usable
    EXPECT_EQ(a[8], 57u);
  }
  uint64_t *const moved = a.Get();
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_EQ(a.Resize(8 * kReserve), nullptr);
    EXPECT_EQ(a.Get(), moved);
    EXPECT_EQ(a.ElementCount(), 2 * kReserve);
    AMem<uint64_t> refused;
    EXPECT_EQ(refused.MapArray(10, 10), nullptr);
  }
  {
    AMem<uint64_t> other = a;
    EXPECT_EQ(a.Resize(10), nullptr);
  }
  AMem<uint64_t> plain;
  ASSERT_NE(plain.AllocArray(4), nullptr);
  EXPECT_FALSE(AMemIsMappedBlock(plain.Get()));
  EXPECT_FALSE(AMemIsMappedBlock(nullptr));
  a.Reset();
  plain.Reset();
  EXPECT_EQ(AMemLiveBlockCount(), live);
}

}  // namespace file_amem_test
}  // namespace

// A record whose arrays start with a fixed value, through the traits hook.
template <>
struct AMemElementTraits<file_amem_test::Special> {
  static constexpr AMemElementDestructor destroy = &DestroyPodArray;
  static void Construct(file_amem_test::Special *first, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) first[i].value = -1;
  }
};

namespace {
namespace file_amem_test {

TEST(AMem, AllocationsOfEverySizeAreUsableAndAligned) {
  AMem<char> h;
  for (int bytes : {0, 1, 4, 5, 1000}) {
    char *p = h.Alloc(static_cast<size_t>(bytes), &DestroyPodArray, bytes);
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_EQ(p, h.Get());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(h.RefCount(), 1u);
    EXPECT_EQ(h.ElementCount(), bytes);
    for (int i = 0; i < bytes; ++i) p[i] = 'x';
  }
  EXPECT_NE(h.AllocPlain(7), nullptr);
  EXPECT_EQ(h.ElementCount(), 7);
}

TEST(AMem, SharedBlockIsDestroyedOnceByTheLastRelease) {
  g_destroyed.clear();
  int64_t live = AMemLiveBlockCount();
  {
    AMem<int> a;
    int *p = a.Alloc(3 * sizeof(int), &RecordDestroy, 3);
    ASSERT_NE(p, nullptr);
    p[0] = 10, p[1] = 11, p[2] = 12;
    AMem<int> b(a);
    EXPECT_EQ(a.RefCount(), 2u);
    a.Release();
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_EQ(b[2], 12);
    EXPECT_EQ(b.RefCount(), 1u);
    b.Reset();
    EXPECT_EQ(g_destroyed, (std::vector<int>{12, 11, 10}));
    b.Reset();  // releasing an empty handle does nothing
  }
  EXPECT_EQ(g_destroyed.size(), 3u);
  EXPECT_EQ(AMemLiveBlockCount(), live);
}

TEST(AMem, AssignOfTheSameBlockNeverFrees) {
  g_destroyed.clear();
  AMem<int> a;
  ASSERT_NE(a.Alloc(sizeof(int), &RecordDestroy, 1), nullptr);
  a[0] = 5;
  AMem<int> &alias = a;
  a.Assign(alias);
  a = alias;
  EXPECT_EQ(a.RefCount(), 1u);
  AMem<int> b(a);
  a.Assign(b);
  b.Assign(a);
  EXPECT_EQ(a.RefCount(), 2u);
  EXPECT_TRUE(g_destroyed.empty());
  EXPECT_EQ(b[0], 5);

  // Moving onto itself does nothing; moving leaves the source empty and keeps the count.
  a.MoveAssign(alias);
  EXPECT_EQ(a.RefCount(), 2u);
  AMem<int> c;
  c.MoveAssign(a);
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(c.Get(), b.Get());
  EXPECT_EQ(c.RefCount(), 2u);
  // Moving a handle of the same block over another drops exactly one reference.
  c.MoveAssign(b);
  EXPECT_EQ(c.RefCount(), 1u);
  EXPECT_TRUE(g_destroyed.empty());
  c.Reset();
  EXPECT_EQ(g_destroyed, (std::vector<int>{5}));
}

TEST(AMem, FailedAllocationLeavesTheHandleEmpty) {
  g_destroyed.clear();
  AMem<int> a;
  ASSERT_NE(a.Alloc(sizeof(int), &RecordDestroy, 1), nullptr);
  a[0] = 9;
  {
    AMemAllocFailureScope fail(0, 1);
    EXPECT_EQ(a.AllocArray(4), nullptr);
  }
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(g_destroyed, (std::vector<int>{9}));  // the old block was released first

  // Sizes no address range holds fail without trying; blocks past 2 GiB are the allocator's to
  // grant (a 16-million-point picture needs one: a 32-bit limit here made conversions of long
  // drawings fail as out of memory with the machine's memory free).
  AMem<char> big;
  EXPECT_EQ(big.Alloc(SIZE_MAX, &DestroyPodArray, 0), nullptr);
  EXPECT_EQ(big.Alloc(size_t{PTRDIFF_MAX}, &DestroyPodArray, 0), nullptr);
  EXPECT_NE(big.Alloc(size_t{0x80000000} + 64, &DestroyPodArray, 0), nullptr);
  big.Reset();
  AMem<int64_t> many;
  EXPECT_EQ(many.AllocArray(-1), nullptr);
  EXPECT_NE(many.AllocArray(0), nullptr);  // a header without elements
}

TEST(AMem, InjectedFailuresCountAllocations) {
  AMem<char> a, b, c, d;
  {
    AMemAllocFailureScope fail(1, 2);
    EXPECT_NE(a.AllocPlain(1), nullptr);
    EXPECT_EQ(b.AllocPlain(1), nullptr);
    int made = 0;
    EXPECT_EQ(b.New<char>(made), nullptr);
    EXPECT_NE(c.AllocPlain(1), nullptr);
  }
  {
    AMemAllocFailureScope fail(0, -1);
    EXPECT_EQ(d.AllocPlain(1), nullptr);
    EXPECT_EQ(d.AllocPlain(1), nullptr);
  }
  EXPECT_NE(d.AllocPlain(1), nullptr);
}

TEST(AMem, ArraysConstructByElementKindAndDestroyLastFirst) {
  std::vector<int> log;
  Logged::log = &log;
  {
    AMem<Logged> objects;
    Logged *p = objects.AllocArray(3);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i].id, -1);
    for (int i = 0; i < 3; ++i) p[i].id = i;
  }
  Logged::log = nullptr;
  EXPECT_EQ(log, (std::vector<int>{2, 1, 0}));

  // Handles start null and release their blocks with the array.
  int64_t live = AMemLiveBlockCount();
  {
    AMem<AMem<int>> refs;
    AMem<int> *r = refs.AllocArray(2);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r[0].IsNull() && r[1].IsNull());
    ASSERT_NE(r[1].AllocArray(4), nullptr);
    AMem<int> kept = r[1];
    EXPECT_EQ(kept.RefCount(), 2u);
    refs.Reset();
    EXPECT_EQ(kept.RefCount(), 1u);
  }
  EXPECT_EQ(AMemLiveBlockCount(), live);

  AMem<Special> special;
  Special *s = special.AllocArray(3);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s[i].value, -1);
}

TEST(AMem, SingleObjectsRunTheirVirtualDestructor) {
  int destroyed = 0;
  AMem<Base> base;
  Derived *d = base.New<Derived>(&destroyed);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(static_cast<Base *>(d), base.Get());
  EXPECT_EQ(base.ElementCount(), 1);

  AMem<Derived> typed;
  ASSERT_NE(typed.New(&destroyed), nullptr);
  AMem<Base> shared = typed;  // converting copy
  AMem<Base> asBase = typed.AsBase<Base>();
  EXPECT_EQ(shared.Get(), asBase.Get());
  EXPECT_EQ(typed.RefCount(), 3u);
  AMem<Derived> back = AMemStaticCast<Derived>(shared);
  EXPECT_EQ(back.Get(), typed.Get());
  typed.Reset();
  shared.Reset();
  asBase.Reset();
  EXPECT_EQ(destroyed, 0);
  back.Reset();
  EXPECT_EQ(destroyed, 1);
  base.Reset();
  EXPECT_EQ(destroyed, 2);

  // A constructor that throws leaves nothing behind.
  int64_t live = AMemLiveBlockCount();
  AMem<ThrowsOnConstruct> t;
  EXPECT_THROW(t.New(), std::runtime_error);
  EXPECT_TRUE(t.IsNull());
  EXPECT_EQ(AMemLiveBlockCount(), live);
}

TEST(AMem, BlocksSharedBetweenThreadsAreDestroyedExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  static std::atomic<int> destroyCount{0};
  destroyCount = 0;
  auto countDestroy = +[](void *, int32_t) { destroyCount.fetch_add(1); };

  std::vector<AMem<int>> blocks(kRounds);
  for (AMem<int> &b : blocks) ASSERT_NE(b.Alloc(sizeof(int), countDestroy, 1), nullptr);

  // Every thread holds copies of every block, churns them, and drops its share; the main thread
  // drops its own handles while they run, so the last release happens in any of the threads.
  std::barrier start(kThreads + 1);
  std::vector<std::thread> threads;
  std::vector<std::vector<AMem<int>>> copies(kThreads, blocks);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        AMem<int> local = copies[t][r];
        for (int i = 0; i < 20; ++i) {
          AMem<int> again(local);
          local.Assign(again);
        }
        copies[t][r].Reset();
      }
    });
  }
  start.arrive_and_wait();
  for (AMem<int> &b : blocks) b.Reset();
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(destroyCount.load(), kRounds);
}

TEST(AMem, ShareHandsOutAFurtherReferenceFromTheElement) {
  int destroyed = 0;
  AMem<Derived> owner;
  Derived *object = owner.New(&destroyed);
  ASSERT_NE(object, nullptr);
  {
    AMem<Derived> shared = AMem<Derived>::Share(object);
    EXPECT_EQ(shared.Get(), object);
    EXPECT_EQ(owner.RefCount(), 2u);
    owner.Release();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(AMem<Derived>::Share(nullptr).IsNull());
}

}  // namespace file_amem_test
}  // namespace
