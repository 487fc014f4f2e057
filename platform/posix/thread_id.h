// The calling thread's and the process's system-wide ids.
#pragma once

#include <cstdint>

namespace plat {

// The kernel's id of the calling thread; never 0 and never -1 (both mean "no thread").
int32_t CurrentThreadId();
// The id of this process.
int32_t CurrentProcessId();

}  // namespace plat
