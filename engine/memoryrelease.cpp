/*
 * Decides after a conversion, and again when the worker is idle, whether to hand freed heap memory
 * back to the system. Both entry points lock one mutex over the shared state and go through
 * Release, which trims and records a new baseline. The trim, the memory reading and the clock are
 * called through atomic pointers, so a replacement applies from the next call. It runs with the
 * mutex held and must not call either entry point.
 */
#include "engine/memoryrelease.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace {

void TrimHeap() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
}

size_t ResidentBytes() {
  unsigned long pages = 0, resident = 0;  // NOLINT(runtime/int): the format's own type
  FILE *statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<MemoryReleaseFunction> releaseFunction{&TrimHeap};
std::atomic<ResidentMemoryFunction> residentFunction{&ResidentBytes};
std::atomic<MemoryClockFunction> clockFunction{&SteadyMs};

// Whether a conversion ended since the last release, when the last one ended, and the resident
// memory after the last release (or the lowest seen since; unknown before the first conversion).
std::mutex stateLock;
bool pending = false;
int64_t lastEndMs = 0;
bool baselineKnown = false;
size_t baseline = 0;

// The caller holds stateLock. Resident memory is read after the trim, so later growth is measured
// from what the trim left.
void Release() {
  releaseFunction.load()();
  pending = false;
  baseline = residentFunction.load()();
  baselineKnown = true;
}

}  // namespace

bool ReleaseAfterConversion(bool frameOfSequence) {
  const std::lock_guard g(stateLock);
  lastEndMs = clockFunction.load()();
  pending = true;
  const size_t resident = residentFunction.load()();
  // Lowering the baseline first keeps the unsigned subtraction below from wrapping. From a
  // baseline of 100 MiB, a reading of 164 MiB releases nothing and 165 MiB does.
  if (!baselineKnown || resident < baseline) {
    baseline = resident;
    baselineKnown = true;
  }
  if (frameOfSequence || resident - baseline <= kLargePeak) return false;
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

ResidentMemoryFunction SetResidentMemoryFunction(ResidentMemoryFunction function) {
  return residentFunction.exchange(function ? function : &ResidentBytes);
}

MemoryClockFunction SetMemoryClock(MemoryClockFunction function) {
  return clockFunction.exchange(function ? function : &SteadyMs);
}
