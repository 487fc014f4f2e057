// The entries in which the command-line hand-over keeps the file names it receives: a name and
// the converter row it belongs to, each entry a block of its own.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/defines/xastring.h"

struct RowPathEntry {
  int32_t row = 0;  // set by the caller
  XAString path;
};

// Element destructor of blocks of entries: releases the paths from the last entry to the first.
void DestroyRowPathEntries(void *first, int32_t count) noexcept;

template <>
struct AMemElementTraits<RowPathEntry> {
  static constexpr AMemElementDestructor destroy = &DestroyRowPathEntries;
  static void Construct(RowPathEntry *first, int32_t n) noexcept { ConstructElements(first, n); }
};

// One entry with row 0 and an empty path in a block of one element; the empty handle when memory
// runs out.
AMem<RowPathEntry> NewRowPathEntry() noexcept;
