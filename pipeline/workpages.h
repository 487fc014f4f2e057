// Pages of the overlap steps' large working blocks made at once, as large pages where they can be.
#pragma once

#include <cstdint>

#include <sys/mman.h>

#include "system/defines/prefault.h"

// The pages of count elements from data made at once before they are written (PrefaultArray),
// as large pages inside the block where a megabyte or more of them is missing. On a virtual
// machine a small page made by the advice still costs most of its making when it is first
// written, where large pages cost far less for the advice and for the first writing together,
// and a block read out of order (a grid's cells, a gather's points) then misses the address
// cache far less. Only the advice is asked for the block's own whole large pages and taken back
// once they are made, so that the heap's pages made later around them fault as before.
template <class T>
void MakeWorkPages(T *data, int64_t count) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  const uintptr_t from = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (from + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end =
      (from + sizeof(T) * static_cast<size_t>(count > 0 ? count : 0)) & ~(kLargePage - 1);
  void *const at = reinterpret_cast<void *>(begin);
  const bool large = data && count > 0 && end > begin &&
                     MissingPageBytes(at, end - begin) >= kPrefaultLeastBytes &&
                     madvise(at, end - begin, MADV_HUGEPAGE) == 0;
  PrefaultArray(data, count);
  if (large) (void)madvise(at, end - begin, MADV_NOHUGEPAGE);
#else
  PrefaultArray(data, count);
#endif
}
