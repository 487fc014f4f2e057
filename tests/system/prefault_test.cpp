#include "system/defines/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Asked {
  uintptr_t start = 0;
  size_t length = 0;
  int calls = 0;
};
Asked g_asked;
int g_answer = 0;

int RecordAdvice(void *start, size_t length) {
  g_asked.start = reinterpret_cast<uintptr_t>(start);
  g_asked.length = length;
  ++g_asked.calls;
  return g_answer;
}

class PrefaultSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asked = Asked{};
    g_answer = 0;
    SetPrefaultAdviceForTest(&RecordAdvice);
  }
  void TearDown() override { SetPrefaultAdviceForTest(nullptr); }
};

// Which range is asked for: whole pages inside the block only, none when fewer than the least.
TEST_F(PrefaultSeam, AsksOnlyForWholePagesInsideTheBlock) {
  constexpr uintptr_t kPage = 4096;
  constexpr size_t kLeast = kPrefaultLeastBytes;
  const uintptr_t base = uintptr_t{1} << 32;  // never touched: the seam only records
  struct Case {
    uintptr_t from;
    size_t bytes;
    uintptr_t start;  // 0: no call
    size_t length;
  } cases[] = {
      {base, kLeast, base, kLeast},                       // aligned, exactly the least
      {base, kLeast - 1, 0, 0},                           // one byte short
      {base + 16, kLeast, 0, 0},                          // unaligned: a page short
      {base + 16, kLeast + kPage, base + kPage, kLeast},  // unaligned, ends mid-page
      {base + kPage - 1, 3 * kLeast, base + kPage, 3 * kLeast - kPage},
      {base, 0, 0, 0},
      {UINTPTR_MAX - kPage, 2 * kLeast, 0, 0},  // would wrap around
  };
  for (const Case &c : cases) {
    g_asked = Asked{};
    const bool made = PrefaultForWrite(reinterpret_cast<void *>(c.from), c.bytes);
    SCOPED_TRACE(::testing::Message() << std::hex << c.from << " + " << std::dec << c.bytes);
    EXPECT_EQ(made, c.start != 0);
    EXPECT_EQ(g_asked.calls, c.start != 0 ? 1 : 0);
    if (c.start != 0) {
      EXPECT_EQ(g_asked.start, c.start);
      EXPECT_EQ(g_asked.length, c.length);
    }
  }
}

TEST_F(PrefaultSeam, NullAndCountsAskForNothing) {
  EXPECT_FALSE(PrefaultForWrite(nullptr, size_t{64} << 20));
  EXPECT_FALSE(PrefaultArray<double>(nullptr, 1 << 24));
  auto *far = reinterpret_cast<double *>(uintptr_t{1} << 32);
  EXPECT_FALSE(PrefaultArray(far, 0));
  EXPECT_FALSE(PrefaultArray(far, -5));
  EXPECT_FALSE(PrefaultArray(far, 100));  // 800 bytes: too small
  EXPECT_EQ(g_asked.calls, 0);
  EXPECT_TRUE(PrefaultArray(far, int64_t{1} << 18));  // 2 MiB of doubles
  EXPECT_EQ(g_asked.length, size_t{2} << 20);
}

// A kernel without the advice answers an error: the call says so and the block stays usable.
TEST_F(PrefaultSeam, KernelWithoutTheAdvice) {
  g_answer = -1;
  std::vector<unsigned char> block(size_t{3} << 20);
  EXPECT_FALSE(PrefaultForWrite(block.data(), block.size()));
  EXPECT_EQ(g_asked.calls, 1);
  std::memset(block.data(), 7, block.size());
  EXPECT_EQ(block[block.size() - 1], 7);
}

// The system's own call on a fresh mapping: every page inside is resident after it, the contents
// are still zero, and the partial pages at the ends are not asked for.
TEST(Prefault, MakesTheMappingsPages) {
  constexpr size_t kPage = 4096;
  constexpr size_t kBytes = size_t{4} << 20;
  void *map = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *bytes = static_cast<unsigned char *>(map);
  // From the middle of the first page to the middle of the last one.
  const bool made = PrefaultForWrite(bytes + kPage / 2, kBytes - kPage);
  std::vector<unsigned char> resident(kBytes / kPage);
  ASSERT_EQ(mincore(map, kBytes, resident.data()), 0);
  if (made) {
    EXPECT_EQ(resident.front() & 1, 0);
    EXPECT_EQ(resident.back() & 1, 0);
    for (size_t k = 1; k + 1 < resident.size(); ++k) ASSERT_EQ(resident[k] & 1, 1) << k;
  }
  for (size_t k = 0; k < kBytes; k += kPage / 2) ASSERT_EQ(bytes[k], 0) << k;
  munmap(map, kBytes);
}

}  // namespace
