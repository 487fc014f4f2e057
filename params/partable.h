// The walks over a parameter table (cvpars_info.h): defaults, masked compare and copy, the entries
// of the parameter record and the range clamp, each one loop over the rows of any structure that a
// table describes. A member is reached at its row's offset in the structure.
#pragma once

#include <cstdint>

#include "params/cvpars_info.h"

class LArchiveBase;
class XAString;

struct ParTable {
  const CvtParInfo *rows;
  int count;
};

// The member of a row in the structure at `object` (T: bool, int32_t, double or XAString).
template <class T>
T &ParMember(void *object, const CvtParInfo &row) {
  return *reinterpret_cast<T *>(static_cast<char *>(object) + row.offset);
}
template <class T>
const T &ParMember(const void *object, const CvtParInfo &row) {
  return *reinterpret_cast<const T *>(static_cast<const char *>(object) + row.offset);
}

// Every member that the mask selects at its row's default.
void ParSetDefaults(ParTable table, void *object, uint32_t mask);
// True when every selected member is equal: bools and ints exactly, doubles by AlmostEqualPrecise,
// texts byte for byte.
[[nodiscard]] bool ParEqualsMasked(ParTable table, const void *a, const void *b, uint32_t mask);
// Copies every selected member (texts share their block).
void ParAssignMasked(ParTable table, void *to, const void *from, uint32_t mask);
// Per selected member, in row order: count type code, u32 tag, the value.
void ParWriteEntries(ParTable table, LArchiveBase &archive, const void *object, uint32_t mask);
// Every number back inside its row's range (a NaN ends at the minimum); bools and texts stay.
void ParClampToRanges(ParTable table, void *object);
// The row with that tag, or -1.
int ParIndexOfTag(ParTable table, uint32_t tag);
// Stores a record entry into the member of that row, which takes the argument of its own kind.
void ParStoreEntry(const CvtParInfo &row, void *object, bool boolValue, int32_t intValue,
                   double doubleValue, const XAString &text);
