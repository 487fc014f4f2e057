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
// kPrefaultLeastBytes or more (partial end pages are left: they may be a neighbour's); asks
// only for the span of pages not in memory yet (a block the heap hands out again has them
// all). True when the kernel made them or all were there; false for null, a block too small,
// or a kernel (or build) without the advice, with nothing changed but what faults would make.
bool PrefaultForWrite(void *data, size_t bytes) noexcept;

// The same for count elements of T from data (count <= 0: nothing).
template <class T>
bool PrefaultArray(T *data, int64_t count) noexcept {
  if (!data || count <= 0) return false;
  return PrefaultForWrite(static_cast<void *>(data), sizeof(T) * static_cast<size_t>(count));
}

// The bytes of the pages (whole or partly inside [data, data + bytes)) that are not in memory
// yet; 0 for null or no bytes, and where the system cannot tell.
size_t MissingPageBytes(const void *data, size_t bytes) noexcept;

// Test seam: the call that gives the advice, (start, length) -> 0 on success as madvise, asked only
// for pages not in memory (an unmapped range counts as missing). Null: the system's. Tests only.
using PrefaultAdviceCall = int (*)(void *start, size_t length);
void SetPrefaultAdviceForTest(PrefaultAdviceCall call) noexcept;
