#include "params/cvpars_info.h"

#include <cstring>

const CvtParInfo kCvtParInfo[kCvtParsCount] = {
#define CVP_BOOL(n, g, t, d) {#n, CvtParKind::kBool, g, t},
#define CVP_INT(n, g, t, d, mn, mx, st) {#n, CvtParKind::kInt, g, t},
#define CVP_DOUBLE(n, g, t, d, mn, mx, st, id, dc) {#n, CvtParKind::kDouble, g, t},
#define CVP_STRING(n, g, t, d) {#n, CvtParKind::kString, g, t},
#include "params/cvpars_table.inc"
};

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
