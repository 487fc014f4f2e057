#include "system/defines/amem.h"

#include <sys/mman.h>
#include <unistd.h>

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

// A mapped block (AMemMapBlock): the mapping starts with this record, the block's header follows
// so that the elements begin kMappedLead bytes in, on a cache line (a 128-byte record then spans
// two lines, not three).
struct AMemMapping {
  size_t reserved;  // bytes of address space from the mapping's start, whole large pages
  size_t usable;    // bytes of it made usable (read and write), whole pages
};
constexpr size_t kMappedLead = 64;
static_assert(sizeof(AMemMapping) + sizeof(AMemHeader) <= kMappedLead);
// The reservation starts on a large-page boundary and spans whole large pages. The usable part
// ends on the first page boundary past the block, as the allocator's own mapping of it would: a
// large page over its end would make memory the block does not hold (up to 2 MiB a block). Only
// the large page across the end takes small pages until the block grows past it.
constexpr size_t kMappedPage = size_t{2} << 20;

// The element destructor that marks a mapped block: its elements need none, and freeing the block
// unmaps it instead of handing it to the allocator.
void DestroyMappedElements(void *, int32_t) noexcept {}

size_t RoundToMappedPage(size_t bytes) noexcept {
  return (bytes + kMappedPage - 1) & ~(kMappedPage - 1);
}

size_t RoundToPage(size_t bytes) noexcept {
  static const size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  return (bytes + page - 1) & ~(page - 1);
}

char *MappingOf(void *elements) noexcept {
  return static_cast<char *>(elements) - kMappedLead;
}

AMemMapping *MappingRecordOf(void *elements) noexcept {
  return reinterpret_cast<AMemMapping *>(MappingOf(elements));
}

// Address space of `reserved` bytes (whole large pages) starting on a large-page boundary, no
// access and no memory accounted, advised to take large pages over its whole length (the usable
// part then carries the advice as it grows); null when the system refuses.
char *ReserveMapping(size_t reserved) noexcept {
  // One large page longer than asked, then trimmed to the boundary.
  void *raw = mmap(nullptr, reserved + kMappedPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t from = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (from + kMappedPage - 1) & ~uintptr_t{kMappedPage - 1};
  if (start > from) (void)munmap(raw, start - from);
  (void)munmap(reinterpret_cast<void *>(start + reserved), from + kMappedPage - start);
  char *base = reinterpret_cast<char *>(start);
#ifdef MADV_HUGEPAGE
  (void)madvise(base, reserved, MADV_HUGEPAGE);
#endif
  return base;
}

// The mapped block's usable part brought to hold `bytes` of elements: within its reservation where
// it lies; past it, moved to a new reservation of twice the size. The elements (moved or not), or
// null with the block unchanged when the system refuses.
void *ResizeMapped(void *elements, size_t bytes) noexcept {
  AMemMapping *mapping = MappingRecordOf(elements);
  char *base = MappingOf(elements);
  const size_t usable = RoundToPage(kMappedLead + bytes);
  if (usable > mapping->reserved) {
    // The pages are remapped, not copied, between two large-page boundaries, so that the large
    // pages move whole. The new room is made usable first: that is where the system may refuse
    // the memory, and nothing has moved yet.
    const size_t old = mapping->usable, oldReserved = mapping->reserved;
    const size_t reserved =
        RoundToMappedPage(usable < kAMemMaxAllocation / 2 ? 2 * usable : usable);
    char *moved = ReserveMapping(reserved);
    if (!moved) return nullptr;
    if (mprotect(moved + old, usable - old, PROT_READ | PROT_WRITE) != 0) {
      (void)munmap(moved, reserved);
      return nullptr;
    }
    if (mremap(base, old, old, MREMAP_MAYMOVE | MREMAP_FIXED, moved) == MAP_FAILED) {
      // What lies at the target's start may no longer be this reservation's: left alone.
      (void)munmap(moved + old, reserved - old);
      return nullptr;
    }
    if (oldReserved > old) (void)munmap(base + old, oldReserved - old);
    mapping = reinterpret_cast<AMemMapping *>(moved);
    mapping->reserved = reserved;
    mapping->usable = usable;
    return moved + kMappedLead;
  }
  if (usable > mapping->usable) {
    // The memory is accounted here: a system that cannot promise it refuses.
    if (mprotect(base + mapping->usable, usable - mapping->usable, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    mapping->usable = usable;
  } else if (usable < mapping->usable) {
    // The pages past the block go back at once; their range stays reserved for later growth.
    (void)madvise(base + usable, mapping->usable - usable, MADV_DONTNEED);
    if (mprotect(base + usable, mapping->usable - usable, PROT_NONE) == 0) mapping->usable = usable;
  }
  return elements;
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
  if (AMemIsMappedBlock(elements)) {
    void *resized = ResizeMapped(elements, bytes);
    if (resized) AMemHeaderOf(resized)->count = count;
    return resized;
  }
  // The header is plain data: realloc moves it with the elements.
  void *raw = std::realloc(AMemHeaderOf(elements), total);
  if (!raw) return nullptr;
  AMemHeader *header = static_cast<AMemHeader *>(raw);
  header->count = count;
  return header + 1;
}

void *AMemMapBlock(size_t bytes, size_t reserveBytes, int32_t count) noexcept {
  if (reserveBytes < bytes) reserveBytes = bytes;
  if (reserveBytes >= kAMemMaxAllocation - kMappedLead - 2 * kMappedPage) return nullptr;
  if (g_injecting.load(std::memory_order_relaxed) && InjectedFailure()) return nullptr;
  const size_t reserved = RoundToMappedPage(kMappedLead + reserveBytes);
  const size_t usable = RoundToPage(kMappedLead + bytes);
  char *base = ReserveMapping(reserved);
  if (!base) return nullptr;
  if (mprotect(base, usable, PROT_READ | PROT_WRITE) != 0) {
    (void)munmap(base, reserved);
    return nullptr;
  }
  ::new (base) AMemMapping{reserved, usable};
  AMemHeader *header = ::new (base + kMappedLead - sizeof(AMemHeader))
      AMemHeader{{1}, count, &DestroyMappedElements};
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return header + 1;
}

bool AMemIsMappedBlock(const void *elements) noexcept {
  return elements && AMemHeaderOf(elements)->destroy == &DestroyMappedElements;
}

void AMemFreeBlock(void *elements) noexcept {
  if (!elements) return;
  AMemHeader *header = AMemHeaderOf(elements);
  if (header->destroy == &DestroyMappedElements) {
    const size_t reserved = MappingRecordOf(elements)->reserved;
    header->~AMemHeader();
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    (void)munmap(MappingOf(elements), reserved);
    return;
  }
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
