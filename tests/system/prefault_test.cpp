#include "system/defines/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
namespace file_prefault_test {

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
  constexpr size_t kBytes = size_t{3} << 20;  // a fresh mapping: none of its pages made yet
  void *map = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *block = static_cast<unsigned char *>(map);
  EXPECT_FALSE(PrefaultForWrite(block, kBytes));
  EXPECT_EQ(g_asked.calls, 1);
  std::memset(block, 7, kBytes);
  EXPECT_EQ(block[kBytes - 1], 7);
  munmap(map, kBytes);
}

// Only the pages not in memory are asked for, from the first such page to the last: a block the
// heap hands out again (every page written before) asks for nothing, pages a trim gave back
// (MADV_DONTNEED) are asked for again, a block grown past its written part asks for its tail.
TEST_F(PrefaultSeam, AsksOnlyForPagesNotInMemory) {
  constexpr uintptr_t kPage = 4096;
  constexpr size_t kPages = 1024;  // 4 MiB
  struct Case {
    const char *what;
    size_t written[2];  // pages [written[0], written[1]) written before the call
    size_t dropped[2];  // of them, pages given back before the call
    size_t firstAsked;  // pages [firstAsked, endAsked) asked for; equal: no call
    size_t endAsked;
  } cases[] = {
      {"fresh", {0, 0}, {0, 0}, 0, kPages},
      {"reused whole", {0, kPages}, {0, 0}, 0, 0},
      {"written head, fresh tail", {0, 700}, {0, 0}, 700, kPages},
      {"fresh head, written tail", {300, kPages}, {0, 0}, 0, 300},
      {"written middle", {100, 900}, {0, 0}, 0, kPages},
      {"trimmed middle", {0, kPages}, {400, 420}, 400, 420},
      {"one page missing at the end", {0, kPages - 1}, {0, 0}, kPages - 1, kPages},
      {"one page missing at the start", {1, kPages}, {0, 0}, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    void *map =
        mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto *bytes = static_cast<unsigned char *>(map);
    const auto base = reinterpret_cast<uintptr_t>(map);
    if (c.written[1] > c.written[0])
      std::memset(bytes + c.written[0] * kPage, 1, (c.written[1] - c.written[0]) * kPage);
    if (c.dropped[1] > c.dropped[0]) {
      ASSERT_EQ(madvise(bytes + c.dropped[0] * kPage, (c.dropped[1] - c.dropped[0]) * kPage,
                        MADV_DONTNEED),
                0);
    }
    g_asked = Asked{};
    EXPECT_TRUE(PrefaultForWrite(map, kPages * kPage));
    if (c.endAsked == c.firstAsked) {
      EXPECT_EQ(g_asked.calls, 0);
    } else {
      EXPECT_EQ(g_asked.calls, 1);
      EXPECT_EQ(g_asked.start, base + c.firstAsked * kPage);
      EXPECT_EQ(g_asked.length, (c.endAsked - c.firstAsked) * kPage);
    }
    munmap(map, kPages * kPage);
  }
}

// A block larger than one question's worth of pages (16 MiB), missing pages on both sides of
// the questions' border and far apart: the span covers them all.
TEST_F(PrefaultSeam, MissingPagesAcrossQuestions) {
  constexpr uintptr_t kPage = 4096;
  constexpr size_t kPages = 6000;
  void *map =
      mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *bytes = static_cast<unsigned char *>(map);
  std::memset(bytes, 1, kPages * kPage);
  const auto base = reinterpret_cast<uintptr_t>(map);
  struct Case {
    size_t first, last;  // the pages given back (inclusive); the span asked for
  } cases[] = {{10, 5990}, {4095, 4096}, {4096, 4096}, {4095, 4095}, {5999, 5999}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last);
    std::memset(bytes, 1, kPages * kPage);
    ASSERT_EQ(madvise(bytes + c.first * kPage, kPage, MADV_DONTNEED), 0);
    ASSERT_EQ(madvise(bytes + c.last * kPage, kPage, MADV_DONTNEED), 0);
    g_asked = Asked{};
    EXPECT_TRUE(PrefaultForWrite(map, kPages * kPage));
    EXPECT_EQ(g_asked.calls, 1);
    EXPECT_EQ(g_asked.start, base + c.first * kPage);
    EXPECT_EQ(g_asked.length, (c.last + 1 - c.first) * kPage);
  }
  munmap(map, kPages * kPage);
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

// The bytes of missing pages a block touches, partial end pages counted whole, across more than
// one question's worth of pages; nothing where nothing is asked.
TEST(Prefault, CountsTheMissingPagesBytes) {
  constexpr size_t kPage = 4096;
  constexpr size_t kPages = 5000;
  void *map =
      mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto *bytes = static_cast<unsigned char *>(map);
  EXPECT_EQ(MissingPageBytes(map, kPages * kPage), kPages * kPage);
  std::memset(bytes, 1, 4200 * kPage);  // past the first question's 4096 pages
  EXPECT_EQ(MissingPageBytes(map, kPages * kPage), (kPages - 4200) * kPage);
  // From the middle of a written page to the middle of a missing one: both count as pages.
  EXPECT_EQ(MissingPageBytes(bytes + 4199 * kPage + 100, kPage), kPage);
  EXPECT_EQ(MissingPageBytes(bytes + 10 * kPage, 100 * kPage), 0u);
  ASSERT_EQ(madvise(bytes + 17 * kPage, 3 * kPage, MADV_DONTNEED), 0);
  EXPECT_EQ(MissingPageBytes(bytes + 10 * kPage, 100 * kPage), 3 * kPage);
  EXPECT_EQ(MissingPageBytes(nullptr, kPage), 0u);
  EXPECT_EQ(MissingPageBytes(map, 0), 0u);
  munmap(map, kPages * kPage);
}

}  // namespace file_prefault_test
}  // namespace
