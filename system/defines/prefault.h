// Pages of a large block made at once before the block is written whole.
//
// A page written for the first time faults into the process; on a virtual machine each fault
// costs about 20 us, so a block of tens of MiB written once pays tens of milliseconds for its
// faults alone. One `madvise(MADV_POPULATE_WRITE)` call over the block makes the same pages for a
// fraction of that. It is only advice: a kernel without it leaves the pages to fault as before.
//
// Ask only for pages the caller is about to write anyway (a block's used part, never a grow
// step's spare room): a made page counts in the process's memory from then on, so populating room
// that may stay unused would raise the peak.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks under this many bytes are left alone: their few faults cost less than the call.
inline constexpr size_t kPrefaultLeastBytes = size_t{1} << 20;

// Makes the whole pages inside [data, data + bytes) writable at once when they span
// kPrefaultLeastBytes or more (the partial pages at either end are left, they may be shared with
// a neighbour's block, which is harmless but not asked for). Only the pages not in memory yet are
// asked for (from the first such page to the last): a block the heap hands out again keeps the
// pages it had, and asking for those again costs a walk of the kernel's tables page by page. True
// when the kernel made them or every page was there already; false for null, a block too small,
// or a kernel (or build) without the advice, with nothing changed but what faults would have made
// anyway.
bool PrefaultForWrite(void *data, size_t bytes) noexcept;

// The same for count elements of T from data (count <= 0: nothing).
template <class T>
bool PrefaultArray(T *data, int64_t count) noexcept {
  if (!data || count <= 0) return false;
  return PrefaultForWrite(static_cast<void *>(data), sizeof(T) * static_cast<size_t>(count));
}

// Test seam: the call that gives the advice, (start, length) -> 0 on success as madvise, asked
// only for the pages not in memory (a range the process has not mapped counts as wholly missing).
// Null restores the system's. Not for use outside tests.
using PrefaultAdviceCall = int (*)(void *start, size_t length);
void SetPrefaultAdviceForTest(PrefaultAdviceCall call) noexcept;
