/*
 * Sanitizer malloc hooks feed one process-wide maximum, which a probe zeroes and switches on when
 * made and switches off when destroyed. Allocations on every thread count, and probes must not
 * overlap, since they share that state.
 */
#include "tests/support/largest_allocation.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define VZ_HAVE_MALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_HAVE_MALLOC_HOOKS 1
#endif
#endif

#ifdef VZ_HAVE_MALLOC_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void *));
#endif

namespace vztest {
namespace {

std::atomic<bool> g_recording{false};
std::atomic<size_t> g_largest{0};

#ifdef VZ_HAVE_MALLOC_HOOKS
void OnMalloc(const volatile void *, size_t size) {
  if (!g_recording.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a racing larger size wins: with 200 just stored by another
  // thread, a thread offering 100 leaves the loop.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void *) {}

bool InstallHooks() {
  // The static registers the hooks once per process; later calls reuse the result.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
  return installed;
}
#else
bool InstallHooks() {
  return false;
}
#endif

}  // namespace

LargestAllocationProbe::LargestAllocationProbe() {
  InstallHooks();
  // Zeroed before recording starts, or a size recorded in between would be lost.
  g_largest = 0;
  g_recording = true;
}

LargestAllocationProbe::~LargestAllocationProbe() {
  g_recording = false;
}

bool LargestAllocationProbe::Available() {
  return InstallHooks();
}

size_t LargestAllocationProbe::Largest() const {
  return g_largest.load();
}

}  // namespace vztest
