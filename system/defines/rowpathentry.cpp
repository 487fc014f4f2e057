/*
 * Makes one-element blocks of entries, and destroys entries in reverse order without freeing the
 * memory that holds them.
 */
#include "system/defines/rowpathentry.h"

void DestroyRowPathEntries(void *first, int32_t count) noexcept {
  RowPathEntry *entries = static_cast<RowPathEntry *>(first);
  for (int32_t i = count - 1; i >= 0; --i) entries[i].~RowPathEntry();
}

AMem<RowPathEntry> NewRowPathEntry() noexcept {
  AMem<RowPathEntry> entry;
  (void)entry.AllocArray(1);
  return entry;
}
