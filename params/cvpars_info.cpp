#include "params/cvpars_info.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "params/lcvtpars.h"

// Offsets into LCvtPars: a structure of plain public members, so offsetof is defined for it.
static_assert(std::is_standard_layout_v<LCvtPars>);

#define CVP_AT(n) static_cast<uint32_t>(offsetof(LCvtPars, n))
const CvtParInfo kCvtParInfo[kCvtParsCount] = {
#define CVP_BOOL(n, g, t, d) \
  {#n, CvtParKind::kBool, g, t, CVP_AT(n), (d) ? 1.0 : 0.0, 0, 1, 0.1, 0, 0, nullptr},
#define CVP_INT(n, g, t, d, mn, mx, st) \
  {#n, CvtParKind::kInt, g, t, CVP_AT(n), d, mn, mx, st, 0, 0, nullptr},
#define CVP_DOUBLE(n, g, t, d, mn, mx, st, id, dc) \
  {#n, CvtParKind::kDouble, g, t, CVP_AT(n), d, mn, mx, st, id, dc, nullptr},
#define CVP_STRING(n, g, t, d) {#n, CvtParKind::kString, g, t, CVP_AT(n), 0, 0, 0, 0, 0, 0, d},
#include "params/cvpars_table.inc"
};
#undef CVP_AT

// Every row of the table is a member: none is left zero-filled.
constexpr int kRowsInTable = 0
#define CVP_BOOL(...) +1
#define CVP_INT(...) +1
#define CVP_DOUBLE(...) +1
#define CVP_STRING(...) +1
#include "params/cvpars_table.inc"
    ;
static_assert(kRowsInTable == kCvtParsCount);

// Every record tag names one member: a duplicate would make a record entry land in the wrong one.
constexpr uint32_t kTags[] = {
#define CVP_BOOL(n, g, t, ...) t,
#define CVP_INT(n, g, t, ...) t,
#define CVP_DOUBLE(n, g, t, ...) t,
#define CVP_STRING(n, g, t, ...) t,
#include "params/cvpars_table.inc"
};
consteval bool TagsAreUnique() {
  for (size_t i = 0; i < std::size(kTags); ++i) {
    for (size_t j = i + 1; j < std::size(kTags); ++j) {
      if (kTags[i] == kTags[j]) return false;
    }
  }
  return true;
}
static_assert(TagsAreUnique(), "two members of params/cvpars_table.inc share a record tag");

int CvtParsIndexOfName(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < kCvtParsCount; ++i) {
    if (std::strcmp(kCvtParInfo[i].name, name) == 0) return i;
  }
  return -1;
}

int CvtParsIndexOfTag(uint32_t tag) {
  for (int i = 0; i < kCvtParsCount; ++i) {
    if (kCvtParInfo[i].tag == tag) return i;
  }
  return -1;
}

int CvtParsCountSelected(uint32_t mask) {
  int n = 0;
  for (const CvtParInfo &info : kCvtParInfo) n += CvtParsSelects(mask, info.group) ? 1 : 0;
  return n;
}
