// The calling thread's system-wide id.
#pragma once

#include <cstdint>

namespace plat {

// The kernel's id of the calling thread; never 0 and never -1 (both mean "no thread").
int32_t CurrentThreadId();

}  // namespace plat
