// Memory that finished conversions freed goes back to the system, but not after every one. A
// trim returns the heap's free pages, and the next conversion faults the same memory back in page
// by page: a small frame then costs several times its own work. So the heap is trimmed after a
// conversion only when the process's resident memory has grown by more than kLargePeak since the
// last release (the peak of a large picture, well above what a next frame needs), never between
// the frames of a sequence or of live output, and once the worker has been idle a while. The
// process thus keeps at most kLargePeak more than after its last release while it converts, and
// nothing freed once it rests.
#pragma once

#include <cstddef>
#include <cstdint>

using MemoryReleaseFunction = void (*)();
// The process's resident memory in bytes.
using ResidentMemoryFunction = size_t (*)();
// A monotonic clock in milliseconds.
using MemoryClockFunction = int64_t (*)();

// Growth of the resident memory since the last release above which a finished conversion gives
// memory back at once: twice the block size the program keeps in its heap (app/ui/main.cpp; glibc
// itself keeps up to four such blocks free on the heap's top while a conversion runs, and this
// bound applies once it is done). (The heap's own count of free bytes cannot tell: pages a trim
// gave back still count as free.)
inline constexpr size_t kLargePeak = 64u << 20;
// Rest of the worker after which whatever the conversions left goes back.
inline constexpr int64_t kIdleReleaseMs = 2000;

// Called once after every conversion attempt; frameOfSequence: more frames of the same sequence or
// live output follow soon. True when memory was released.
bool ReleaseAfterConversion(bool frameOfSequence);
// Called by the worker when it has nothing to do: releases once kIdleReleaseMs have passed since
// the last conversion ended, when a conversion ran since the last release. True when released.
bool ReleaseWhenIdle();

// Seams for tests: each replaces its function (null: the default) and returns the one it replaces.
// The defaults trim the C library's heap, read /proc/self/statm and read the monotonic clock.
MemoryReleaseFunction SetMemoryReleaseFunction(MemoryReleaseFunction function);
ResidentMemoryFunction SetResidentMemoryFunction(ResidentMemoryFunction function);
MemoryClockFunction SetMemoryClock(MemoryClockFunction function);
