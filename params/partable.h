// The walks over a parameter table (cvpars_info.h): defaults, masked compare, copy and merge, the
// entries of the parameter record and the range clamp, each one loop over the rows of any
// structure that a table describes. A member is reached at its row's offset in the structure.
#pragma once

#include <cstdint>
#include <limits>

#include "params/cvpars_info.h"

class LArchiveBase;
class XAString;

struct ParTable {
  const CvtParInfo *rows;
  int count;
};

// The member of a row in the structure at `object` (T: bool, int32_t, double, float or XAString).
template <class T>
T &ParMember(void *object, const CvtParInfo &row) {
  return *reinterpret_cast<T *>(static_cast<char *>(object) + row.offset);
}
template <class T>
const T &ParMember(const void *object, const CvtParInfo &row) {
  return *reinterpret_cast<const T *>(static_cast<const char *>(object) + row.offset);
}

// A double in single precision, as IEEE arithmetic rounds it: a finite value beyond the float range
// becomes an infinity of its sign (a plain conversion of such a value is undefined).
inline float ParToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Every member that the mask selects at its row's default (floats: the default in single
// precision).
void ParSetDefaults(ParTable table, void *object, uint32_t mask);
// True when every selected member is equal: bools and ints exactly, doubles by AlmostEqualPrecise,
// floats widened to double by AlmostEqual, texts byte for byte.
[[nodiscard]] bool ParEqualsMasked(ParTable table, const void *a, const void *b, uint32_t mask);
// Copies every selected member (texts share their block).
void ParAssignMasked(ParTable table, void *to, const void *from, uint32_t mask);
// Three-way merge: every selected member of `to` that equals (as ParEqualsMasked compares) the
// member of `base` takes the member of `source`; the others keep their values. Any of the three
// may be the same object.
void ParMergeMasked(ParTable table, void *to, const void *base, const void *source, uint32_t mask);
// Per selected member, in row order: count type code, u32 tag, the value (a float widened to a
// double).
void ParWriteEntries(ParTable table, LArchiveBase &archive, const void *object, uint32_t mask);
// Reads entries up to the end mark (count 0) or the archive's first error; each entry goes to the
// member with its tag (ParStoreEntry), unknown tags are skipped. A type code outside 1..4 sets
// "Format error!". Texts are never allocated beyond the bytes the archive still holds.
void ParReadEntries(ParTable table, LArchiveBase &archive, void *object);
// Every number back inside its row's range (a NaN ends at the minimum); bools and texts stay.
void ParClampToRanges(ParTable table, void *object);
// The row with that tag, or -1.
int ParIndexOfTag(ParTable table, uint32_t tag);
// Stores a record entry into the member of that row, which takes the argument of its own kind (a
// float the double in single precision).
void ParStoreEntry(const CvtParInfo &row, void *object, bool boolValue, int32_t intValue,
                   double doubleValue, const XAString &text);
