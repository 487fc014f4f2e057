#include "engine/memoryrelease.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

void TrimHeap() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
}

size_t HeapFreeBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return ::mallinfo2().fordblks;
#else
  return 0;
#endif
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<MemoryReleaseFunction> releaseFunction{&TrimHeap};
std::atomic<FreeHeapFunction> freeHeapFunction{&HeapFreeBytes};
std::atomic<MemoryClockFunction> clockFunction{&SteadyMs};

// Whether a conversion ended since the last release, and when the last one ended.
std::mutex stateLock;
bool pending = false;
int64_t lastEndMs = 0;

void Release() {
  releaseFunction.load()();
  pending = false;
}

}  // namespace

bool ReleaseAfterConversion(bool frameOfSequence) {
  const std::lock_guard g(stateLock);
  lastEndMs = clockFunction.load()();
  pending = true;
  if (frameOfSequence || freeHeapFunction.load()() <= kLargeFreeHeap) return false;
  Release();
  return true;
}

bool ReleaseWhenIdle() {
  const std::lock_guard g(stateLock);
  if (!pending || clockFunction.load()() - lastEndMs < kIdleReleaseMs) return false;
  Release();
  return true;
}

MemoryReleaseFunction SetMemoryReleaseFunction(MemoryReleaseFunction function) {
  return releaseFunction.exchange(function ? function : &TrimHeap);
}

FreeHeapFunction SetFreeHeapFunction(FreeHeapFunction function) {
  return freeHeapFunction.exchange(function ? function : &HeapFreeBytes);
}

MemoryClockFunction SetMemoryClock(MemoryClockFunction function) {
  return clockFunction.exchange(function ? function : &SteadyMs);
}
