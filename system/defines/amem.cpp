#include "system/defines/amem.h"

#include <cstdlib>
#include <mutex>

#include "system/debug.h"

namespace {

std::atomic<int64_t> g_liveBlocks{0};

// Failure injection for tests. `g_injecting` is the only thing the allocation path reads while
// injection is off.
std::atomic<bool> g_injecting{false};
std::mutex g_injectMutex;
int64_t g_okBeforeFailing = 0;
int64_t g_failuresLeft = 0;  // < 0: fail for ever

bool InjectedFailure() noexcept {
  std::lock_guard<std::mutex> lock(g_injectMutex);
  if (!g_injecting.load(std::memory_order_relaxed)) return false;
  if (g_okBeforeFailing > 0) {
    --g_okBeforeFailing;
    return false;
  }
  if (g_failuresLeft == 0) {
    g_injecting.store(false, std::memory_order_relaxed);
    return false;
  }
  if (g_failuresLeft > 0 && --g_failuresLeft == 0)
    g_injecting.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace

void *AMemAllocBlock(size_t bytes, AMemElementDestructor destroy, int32_t count) noexcept {
  // Header plus the byte size rounded up to a multiple of 4; sizes no address range holds fail.
  if (bytes >= kAMemMaxAllocation - sizeof(AMemHeader) - 3) return nullptr;
  size_t total = sizeof(AMemHeader) + ((bytes + 3) & ~size_t{3});
  if (g_injecting.load(std::memory_order_relaxed) && InjectedFailure()) return nullptr;
  void *raw = std::malloc(total);
  if (!raw) return nullptr;
  AMemHeader *header = ::new (raw) AMemHeader{{1}, count, destroy};
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return header + 1;
}

void *AMemResizeBlock(void *elements, size_t bytes, int32_t count) noexcept {
  if (!elements || bytes >= kAMemMaxAllocation - sizeof(AMemHeader) - 3) return nullptr;
  size_t total = sizeof(AMemHeader) + ((bytes + 3) & ~size_t{3});
  if (g_injecting.load(std::memory_order_relaxed) && InjectedFailure()) return nullptr;
  // The header is plain data: realloc moves it with the elements.
  void *raw = std::realloc(AMemHeaderOf(elements), total);
  if (!raw) return nullptr;
  AMemHeader *header = static_cast<AMemHeader *>(raw);
  header->count = count;
  return header + 1;
}

void AMemFreeBlock(void *elements) noexcept {
  if (!elements) return;
  AMemHeader *header = AMemHeaderOf(elements);
  if (header->destroy) header->destroy(elements, header->count);
  header->~AMemHeader();
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(header);
}

void ReportAMemFailure(int line) noexcept {
  cDEBUG_Fail("system/defines/amem", line);
}

void AMemInjectAllocFailures(int afterN, int count) noexcept {
  std::lock_guard<std::mutex> lock(g_injectMutex);
  g_okBeforeFailing = afterN > 0 ? afterN : 0;
  g_failuresLeft = count;
  g_injecting.store(count != 0, std::memory_order_relaxed);
}

int64_t AMemLiveBlockCount() noexcept {
  return g_liveBlocks.load(std::memory_order_relaxed);
}
