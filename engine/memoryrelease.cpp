#include "engine/memoryrelease.h"

#include <malloc.h>

#include <atomic>

namespace {

void TrimHeap() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
}

std::atomic<MemoryReleaseFunction> releaseFunction{&TrimHeap};

}  // namespace

void ReleaseFreedMemory() {
  releaseFunction.load()();
}

MemoryReleaseFunction SetMemoryReleaseFunction(MemoryReleaseFunction function) {
  return releaseFunction.exchange(function ? function : &TrimHeap);
}
