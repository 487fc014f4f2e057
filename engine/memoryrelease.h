// Memory that a finished conversion freed goes back to the system: a large picture leaves the
// heap grown to its peak otherwise, for as long as the process runs.
#pragma once

using MemoryReleaseFunction = void (*)();

// Called once after every conversion attempt; the default trims the C library's heap.
void ReleaseFreedMemory();
// Replaces the function (tests count the calls); returns the one it replaces.
MemoryReleaseFunction SetMemoryReleaseFunction(MemoryReleaseFunction function);
