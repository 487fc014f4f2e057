// Test support: the largest single heap allocation made while a scope runs.
#pragma once

#include <cstddef>

namespace vztest {

// Records the largest single heap allocation made while the scope lives (AddressSanitizer builds
// only; Available() is false elsewhere).
class LargestAllocationProbe {
 public:
  LargestAllocationProbe();
  ~LargestAllocationProbe();
  LargestAllocationProbe(const LargestAllocationProbe &) = delete;
  LargestAllocationProbe &operator=(const LargestAllocationProbe &) = delete;
  static bool Available();
  size_t Largest() const;
};

}  // namespace vztest
