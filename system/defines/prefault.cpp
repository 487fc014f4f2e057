#include "system/defines/prefault.h"

#include <sys/mman.h>

#include <atomic>

namespace {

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

}  // namespace

bool PrefaultForWrite(void *data, size_t bytes) noexcept {
  constexpr uintptr_t kPage = 4096;  // the smallest page: whole pages of any larger size are too
  if (!data || bytes < kPrefaultLeastBytes) return false;
  const uintptr_t from = reinterpret_cast<uintptr_t>(data);
  if (bytes > UINTPTR_MAX - from) return false;
  const uintptr_t begin = (from + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (from + bytes) & ~(kPage - 1);
  if (end <= begin || end - begin < kPrefaultLeastBytes) return false;
  const PrefaultAdviceCall call = g_advice.load(std::memory_order_relaxed);
  void *start = reinterpret_cast<void *>(begin);
  return (call ? call(start, end - begin) : SystemAdvice(start, end - begin)) == 0;
}

void SetPrefaultAdviceForTest(PrefaultAdviceCall call) noexcept {
  g_advice.store(call, std::memory_order_relaxed);
}
