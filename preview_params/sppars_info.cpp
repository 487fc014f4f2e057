#include "preview_params/sppars_info.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "preview_params/lsuperpreviewpars.h"

// Offsets into LSuperPreviewPars: a structure of plain public members, so offsetof is defined.
static_assert(std::is_standard_layout_v<LSuperPreviewPars>);

#define SPP_AT(n) static_cast<uint32_t>(offsetof(LSuperPreviewPars, n))
const CvtParInfo kSppParInfo[kSppParsCount] = {
#define SPP_BOOL(n, g, t, d) \
  {"o_" #n, CvtParKind::kBool, g, t, SPP_AT(n), (d) ? 1.0 : 0.0, 0, 1, 0.1, 0, 0, nullptr},
#define SPP_INT(n, g, t, d, mn, mx, st) \
  {"o_" #n, CvtParKind::kInt, g, t, SPP_AT(n), d, mn, mx, st, 0, 0, nullptr},
#define SPP_FLOAT(n, g, t, d, mn, mx, st, id, dc) \
  {"o_" #n, CvtParKind::kFloat, g, t, SPP_AT(n), d, mn, mx, st, id, dc, nullptr},
#define SPP_STRING(n, g, t) \
  {"o_" #n, CvtParKind::kString, g, t, SPP_AT(n), 0, 0, 0, 0, 0, 0, nullptr},
#include "preview_params/sppars_table.inc"
};
#undef SPP_AT

// Every row of the table is a member: none is left zero-filled.
constexpr int kRowsInTable = 0
#define SPP_BOOL(...) +1
#define SPP_INT(...) +1
#define SPP_FLOAT(...) +1
#define SPP_STRING(...) +1
#include "preview_params/sppars_table.inc"
    ;
static_assert(kRowsInTable == kSppParsCount);

// Every id names one member: a duplicate would make a record entry land in the wrong one.
constexpr uint32_t kIds[] = {
#define SPP_BOOL(n, g, t, ...) t,
#define SPP_INT(n, g, t, ...) t,
#define SPP_FLOAT(n, g, t, ...) t,
#define SPP_STRING(n, g, t) t,
#include "preview_params/sppars_table.inc"
};
consteval bool IdsAreUnique() {
  for (size_t i = 0; i < std::size(kIds); ++i) {
    for (size_t j = i + 1; j < std::size(kIds); ++j) {
      if (kIds[i] == kIds[j]) return false;
    }
  }
  return true;
}
static_assert(IdsAreUnique(), "two members of preview_params/sppars_table.inc share an id");

int SppParsIndexOfName(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < kSppParsCount; ++i) {
    if (std::strcmp(kSppParInfo[i].name, name) == 0) return i;
  }
  return -1;
}

int SppParsIndexOfId(uint32_t id) {
  for (int i = 0; i < kSppParsCount; ++i) {
    if (kSppParInfo[i].tag == id) return i;
  }
  return -1;
}

int SppParsCountSelected(uint32_t mask) {
  int n = 0;
  for (const CvtParInfo &info : kSppParInfo) n += CvtParsSelects(mask, info.group) ? 1 : 0;
  return n;
}
