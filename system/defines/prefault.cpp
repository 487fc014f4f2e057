#include "system/defines/prefault.h"

#include <sys/mman.h>

#include <atomic>

namespace {

constexpr uintptr_t kPage = 4096;  // the smallest page: whole pages of any larger size are too

int SystemAdvice(void *start, size_t length) {
#ifdef MADV_POPULATE_WRITE
  return madvise(start, length, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)length;
  return -1;
#endif
}

std::atomic<PrefaultAdviceCall> g_advice{nullptr};

// Asks the kernel which pages of [begin, end) (page aligned) are in memory, kPagesAsked at a time,
// and calls missing(page) for each that is not; false where the question fails (a range the
// process has not mapped, a kernel that refuses).
template <class Missing>
bool VisitMissingPages(uintptr_t begin, uintptr_t end, Missing &&missing) noexcept {
  constexpr size_t kPagesAsked = 4096;  // pages asked about per call (16 MiB)
  unsigned char resident[kPagesAsked];
  for (uintptr_t at = begin; at < end;) {
    const size_t pages = static_cast<size_t>(end - at) / kPage < kPagesAsked
                             ? static_cast<size_t>(end - at) / kPage
                             : kPagesAsked;
    if (mincore(reinterpret_cast<void *>(at), pages * kPage, resident) != 0) return false;
    for (size_t k = 0; k < pages; ++k) {
      if (!(resident[k] & 1)) missing(at + k * kPage);
    }
    at += pages * kPage;
  }
  return true;
}

// The pages of [begin, end) (page aligned) that are not in memory yet, as the span from the first
// such page to the last one: a block the heap hands out again after a free keeps its pages, and
// asking the kernel to make pages that are there still walks its tables page by page, about ten
// times what asking which are there costs. Pages between missing ones are asked for too (making
// them again costs little and is rare: a reused block is wholly there, a fresh one wholly not).
// Where the question fails, the whole range is the answer, as it was asked before.
void MissingSpan(uintptr_t &begin, uintptr_t &end) noexcept {
  uintptr_t first = 0, last = 0;  // last: one page past the last missing one; 0 while none
  const bool asked = VisitMissingPages(begin, end, [&](uintptr_t page) {
    if (last == 0) first = page;
    last = page + kPage;
  });
  if (!asked) return;
  begin = first;
  end = last;
}

}  // namespace

bool PrefaultForWrite(void *data, size_t bytes) noexcept {
  if (!data || bytes < kPrefaultLeastBytes) return false;
  const uintptr_t from = reinterpret_cast<uintptr_t>(data);
  if (bytes > UINTPTR_MAX - from) return false;
  uintptr_t begin = (from + kPage - 1) & ~(kPage - 1);
  uintptr_t end = (from + bytes) & ~(kPage - 1);
  if (end <= begin || end - begin < kPrefaultLeastBytes) return false;
  MissingSpan(begin, end);
  if (end == begin) return true;  // every page is there already
  const PrefaultAdviceCall call = g_advice.load(std::memory_order_relaxed);
  void *start = reinterpret_cast<void *>(begin);
  return (call ? call(start, end - begin) : SystemAdvice(start, end - begin)) == 0;
}

void SetPrefaultAdviceForTest(PrefaultAdviceCall call) noexcept {
  g_advice.store(call, std::memory_order_relaxed);
}

size_t MissingPageBytes(const void *data, size_t bytes) noexcept {
  if (!data || bytes == 0) return 0;
  const uintptr_t from = reinterpret_cast<uintptr_t>(data);
  if (bytes > UINTPTR_MAX - from - kPage) return 0;
  const uintptr_t begin = from & ~(kPage - 1);
  const uintptr_t end = (from + bytes + kPage - 1) & ~(kPage - 1);
  size_t missing = 0;
  if (!VisitMissingPages(begin, end, [&](uintptr_t) { missing += kPage; })) return 0;
  return missing;
}
