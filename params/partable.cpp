#include "params/partable.h"

#include <cstring>

#include "system/almost_equal.h"
#include "system/defines/xastring.h"
#include "system/larchive.h"

namespace {

bool SameText(const XAString &a, const XAString &b) {
  return a.Length() == b.Length() && std::memcmp(a.Text(), b.Text(), a.Length()) == 0;
}

template <class T>
void ClampToRange(T &value, T min, T max) {
  // Written so that a NaN ends at the minimum.
  if (!(value >= min)) value = min;
  if (value > max) value = max;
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
        ParMember<int32_t>(object, row) = static_cast<int32_t>(row.def);
        break;
      case CvtParKind::kDouble:
        ParMember<double>(object, row) = row.def;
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
    if (!CvtParsSelects(mask, row.group)) continue;
    switch (row.kind) {
      case CvtParKind::kBool:
        if (ParMember<bool>(a, row) != ParMember<bool>(b, row)) return false;
        break;
      case CvtParKind::kInt:
        if (ParMember<int32_t>(a, row) != ParMember<int32_t>(b, row)) return false;
        break;
      case CvtParKind::kDouble:
        if (!AlmostEqualPrecise(ParMember<double>(a, row), ParMember<double>(b, row))) return false;
        break;
      case CvtParKind::kString:
        if (!SameText(ParMember<XAString>(a, row), ParMember<XAString>(b, row))) return false;
        break;
    }
  }
  return true;
}

void ParAssignMasked(ParTable table, void *to, const void *from, uint32_t mask) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (!CvtParsSelects(mask, row.group)) continue;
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
      case CvtParKind::kString:
        ParMember<XAString>(to, row).Assign(ParMember<XAString>(from, row));
        break;
    }
  }
}

void ParWriteEntries(ParTable table, LArchiveBase &archive, const void *object, uint32_t mask) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (!CvtParsSelects(mask, row.group)) continue;
    archive.WriteCount(static_cast<int32_t>(row.kind));
    archive.WriteU32(row.tag);
    switch (row.kind) {
      case CvtParKind::kBool:
        archive.WriteBool(ParMember<bool>(object, row));
        break;
      case CvtParKind::kInt:
        archive.WriteU32(static_cast<uint32_t>(ParMember<int32_t>(object, row)));
        break;
      case CvtParKind::kDouble:
        archive.WriteDouble(ParMember<double>(object, row));
        break;
      case CvtParKind::kString:
        archive.WriteAString(ParMember<XAString>(object, row));
        break;
    }
  }
}

void ParClampToRanges(ParTable table, void *object) {
  for (int i = 0; i < table.count; ++i) {
    const CvtParInfo &row = table.rows[i];
    if (row.kind == CvtParKind::kInt) {
      ClampToRange<int32_t>(ParMember<int32_t>(object, row), static_cast<int32_t>(row.min),
                            static_cast<int32_t>(row.max));
    } else if (row.kind == CvtParKind::kDouble) {
      ClampToRange<double>(ParMember<double>(object, row), row.min, row.max);
    }
  }
}

int ParIndexOfTag(ParTable table, uint32_t tag) {
  for (int i = 0; i < table.count; ++i) {
    if (table.rows[i].tag == tag) return i;
  }
  return -1;
}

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
    case CvtParKind::kString:
      ParMember<XAString>(object, row).Assign(text);
      break;
  }
}
