/*
 * Applies one operation at a time to the members that a parameter table describes, so a structure
 * needs a table but no code of its own. The group mask picks the rows for defaults, compare, copy,
 * merge and writing; reading and clamping take no mask. Compare and merge share one test for
 * equality, so a member that compares as equal is also one that a merge may replace. Reading finds
 * the row by tag and stores the value unchecked, and the clamp is a separate call that brings the
 * numbers back into range afterwards. Nothing is kept between calls.
 */
#include "params/partable.h"

#include <cstring>

#include "system/almost_equal.h"
#include "system/defines/xastring.h"
#include "system/larchive.h"

namespace {

// The lengths are compared first so that memcmp stays inside both texts. Because the length
// decides, a zero byte within a text does not end the comparison.
bool SameText(const XAString &a, const XAString &b) {
  return a.Length() == b.Length() && std::memcmp(a.Text(), b.Text(), a.Length()) == 0;
}

template <class T>
void ClampToRange(T &value, T min, T max) {
  // Written so that a NaN ends at the minimum.
  if (!(value >= min)) value = min;
  // With the range 0..10, 12 ends at 10 and -3 was already raised to 0 above. If a row had its min
  // above its max, this second test would win and the result would be max.
  if (value > max) value = max;
}

bool MemberEquals(const CvtParInfo &row, const void *a, const void *b) {
  switch (row.kind) {
    case CvtParKind::kBool:
      return ParMember<bool>(a, row) == ParMember<bool>(b, row);
    case CvtParKind::kInt:
      return ParMember<int32_t>(a, row) == ParMember<int32_t>(b, row);
    case CvtParKind::kDouble:
      return AlmostEqualPrecise(ParMember<double>(a, row), ParMember<double>(b, row));
    case CvtParKind::kFloat:
      return AlmostEqual(ParMember<float>(a, row), ParMember<float>(b, row));
    case CvtParKind::kString:
      return SameText(ParMember<XAString>(a, row), ParMember<XAString>(b, row));
  }
  // Reached by a kind outside the five above: such a member counts as different, so a merge leaves
  // it alone.
  return false;
}

void AssignMember(const CvtParInfo &row, void *to, const void *from) {
  switch (row.kind) {
    case CvtParKind::kBool:
      ParMember<bool>(to, row) = ParMember<bool>(from, row);
      break;
    case CvtParKind::kInt:
      ParMember<int32_t>(to, row) = ParMember<int32_t>(from, row);
      break;
    case CvtParKind::kDouble:
      ParMember<double>(to, row) = ParMember<double>(from, row);
      break;
    case CvtParKind::kFloat:
      ParMember<float>(to, row) = ParMember<float>(from, row);
      break;
    case CvtParKind::kString:
      ParMember<XAString>(to, row).Assign(ParMember<XAString>(from, row));
      break;
  }
}

}  // namespace

void ParSetDefaults(ParTable table, void *object, uint32_t mask) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (!CvtParsSelects(mask, row.group)) continue;
    switch (row.kind) {
      case CvtParKind::kBool:
        ParMember<bool>(object, row) = row.def != 0.0;
        break;
      case CvtParKind::kInt:
        // The cast cuts a fraction off toward zero: a default of 2.9 would be stored as 2.
        ParMember<int32_t>(object, row) = static_cast<int32_t>(row.def);
        break;
      case CvtParKind::kDouble:
        ParMember<double>(object, row) = row.def;
        break;
      case CvtParKind::kFloat:
        ParMember<float>(object, row) = static_cast<float>(row.def);
        break;
      case CvtParKind::kString:
        ParMember<XAString>(object, row).AssignText(row.text);
        break;
    }
  }
}

bool ParEqualsMasked(ParTable table, const void *a, const void *b, uint32_t mask) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (CvtParsSelects(mask, row.group) && !MemberEquals(row, a, b)) return false;
  }
  return true;
}

void ParAssignMasked(ParTable table, void *to, const void *from, uint32_t mask) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (CvtParsSelects(mask, row.group)) AssignMember(row, to, from);
  }
}

// With 5 in `base` and 8 in `source`, a 5 in `to` becomes 8, while a 6 in `to` counts as changed
// and stays. Doubles and floats are compared with a tolerance, so a difference within it still
// counts as unchanged.
void ParMergeMasked(ParTable table, void *to, const void *base, const void *source, uint32_t mask) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (CvtParsSelects(mask, row.group) && MemberEquals(row, to, base)) {
      AssignMember(row, to, source);
    }
  }
}

// Writes no end mark: the reader stops at a type code of 0, which the caller has to write after
// the last entry.
void ParWriteEntries(ParTable table, LArchiveBase &archive, const void *object, uint32_t mask) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (!CvtParsSelects(mask, row.group)) continue;
    archive.WriteCount(ParTypeCode(row.kind));
    archive.WriteU32(row.tag);
    switch (row.kind) {
      case CvtParKind::kBool:
        archive.WriteBool(ParMember<bool>(object, row));
        break;
      case CvtParKind::kInt:
        // A negative int travels as its two's complement bits: -1 is written as 4294967295, and
        // the cast in ParReadEntries turns it back into -1.
        archive.WriteU32(static_cast<uint32_t>(ParMember<int32_t>(object, row)));
        break;
      case CvtParKind::kDouble:
        archive.WriteDouble(ParMember<double>(object, row));
        break;
      case CvtParKind::kFloat:
        archive.WriteDouble(ParMember<float>(object, row));
        break;
      case CvtParKind::kString:
        archive.WriteAString(ParMember<XAString>(object, row));
        break;
    }
  }
}

// Members without an entry keep what they held, so set the defaults first where those should
// apply. If a tag comes twice, the later entry wins. Entries stored before an error stay stored.
void ParReadEntries(ParTable table, LArchiveBase &archive, void *object) {
  while (!archive.IsError()) {
    const int32_t type = archive.ReadCount();
    // The end mark is a bare 0 with no tag behind it, so the loop must leave before the tag is
    // read.
    if (type == 0) break;
    const uint32_t tag = archive.ReadU32();
    // Only the slot of the entry's own type is filled, so a member stored under another type
    // reads as false, 0, 0.0 or the empty text.
    bool boolValue = false;
    int32_t intValue = 0;
    double doubleValue = 0.0;
    XAString text;
    switch (type) {
      case 1:
        boolValue = archive.ReadBool();
        break;
      case 2:
        intValue = static_cast<int32_t>(archive.ReadU32());
        break;
      case 3:
        doubleValue = archive.ReadDouble();
        break;
      case 4:
        // No length limit of its own; the archive allocates no more than its data still holds.
        archive.ReadAString(text, kArchiveNoLengthLimit);
        break;
      // The size of an unknown value cannot be told, so it cannot be skipped like an unknown tag;
      // the error ends the reading.
      default:
        archive.GetError().SetError("Format error!", 0);
        break;
    }
    // Checked before the store, so an entry cut off in the middle does not overwrite its member.
    if (archive.IsError()) break;
    // The value has been read by now, so an entry with an unknown tag is dropped and the archive
    // already stands at the next one.
    const int index = ParIndexOfTag(table, tag);
    if (index >= 0)
      ParStoreEntry(table.rows[index], object, boolValue, intValue, doubleValue, text);
  }
}

void ParClampToRanges(ParTable table, void *object) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (row.kind == CvtParKind::kInt) {
      // The limits are cut toward zero like the int defaults, so a max of 9.5 acts as 9.
      ClampToRange<int32_t>(ParMember<int32_t>(object, row), static_cast<int32_t>(row.min),
                            static_cast<int32_t>(row.max));
    } else if (row.kind == CvtParKind::kDouble) {
      ClampToRange<double>(ParMember<double>(object, row), row.min, row.max);
    } else if (row.kind == CvtParKind::kFloat) {
      // The limits in single precision, as the member would hold them.
      ClampToRange<float>(ParMember<float>(object, row), static_cast<float>(row.min),
                          static_cast<float>(row.max));
    }
  }
}

// The first match wins, so tags must be unique within a table; a second row with the same tag
// would not be filled from a record.
int ParIndexOfTag(ParTable table, uint32_t tag) {
  for (int i = 0; i < table.count; ++i) {
    if (table.rows[i].tag == tag) return i;
  }
  return -1;
}

// The row's kind picks the argument, not the type in the record: an int entry of 7 for a double
// row arrives with doubleValue 0.0, and 0.0 is stored.
void ParStoreEntry(const CvtParInfo &row, void *object, bool boolValue, int32_t intValue,
                   double doubleValue, const XAString &text) {
  switch (row.kind) {
    case CvtParKind::kBool:
      ParMember<bool>(object, row) = boolValue;
      break;
    case CvtParKind::kInt:
      ParMember<int32_t>(object, row) = intValue;
      break;
    case CvtParKind::kDouble:
      ParMember<double>(object, row) = doubleValue;
      break;
    case CvtParKind::kFloat:
      // 1e300 becomes infinity here, which a later ParClampToRanges turns into the row's max.
      ParMember<float>(object, row) = ParToFloat(doubleValue);
      break;
    case CvtParKind::kString:
      ParMember<XAString>(object, row).Assign(text);
      break;
  }
}
