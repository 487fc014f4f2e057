// The exchange of LCvtPars with the parameter descriptors. Each member is bound to the descriptor
// of the same name; nothing is looked up by name.
#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "values/core/lvaluemodifyscope.h"

namespace {

enum class Which { kCommitted, kCurrent };

LValue *ValueOf(const LValueHandler &handler, Which which) {
  return which == Which::kCommitted ? handler.GetCommittedValue() : handler.GetCurrentValue();
}

void ReadMembers(LCvtPars &p, uint32_t mask, Which which) {
  const LCvtParsDescriptors &d = CvtParsDescriptors();
#define CVP_BOOL(n, g, t, def) \
  if (CvtParsSelects(mask, g)) p.n = ValueOf(d.n, which)->GetInt(1) != 0;
#define CVP_INT(n, g, t, def, mn, mx, st) \
  if (CvtParsSelects(mask, g)) p.n = ValueOf(d.n, which)->GetInt(1);
#define CVP_DOUBLE(n, g, t, def, mn, mx, st, id, dc) \
  if (CvtParsSelects(mask, g)) p.n = ValueOf(d.n, which)->GetDouble(1);
#define CVP_STRING(n, g, t, def) \
  if (CvtParsSelects(mask, g)) p.n = ValueOf(d.n, which)->GetString(1);
#include "params/cvpars_table.inc"
}

}  // namespace

void LCvtPars::ReadFromValues(uint32_t mask) {
  ReadMembers(*this, mask, Which::kCommitted);
}

void LCvtPars::ReadFromWorkingValues(uint32_t mask) {
  ReadMembers(*this, mask, Which::kCurrent);
}

void LCvtPars::WriteToValues(uint32_t mask, int32_t flags) const {
  LCvtParsDescriptors &d = CvtParsDescriptors();
  // One scope around all sends: the listeners hear of the whole set once, when it ends.
  LValueModifyScope scope(flags);
  // Bools travel as integers: their descriptors are integer values with the range 0..1.
#define CVP_BOOL(n, g, t, def) \
  if (CvtParsSelects(mask, g)) (void)LValueModifyMsgToReceiver(&d.n).SetInt(flags, n ? 1 : 0, 1);
#define CVP_INT(n, g, t, def, mn, mx, st) \
  if (CvtParsSelects(mask, g)) (void)LValueModifyMsgToReceiver(&d.n).SetInt(flags, n, 1);
#define CVP_DOUBLE(n, g, t, def, mn, mx, st, id, dc) \
  if (CvtParsSelects(mask, g)) (void)LValueModifyMsgToReceiver(&d.n).SetDouble(flags, n, 1);
#define CVP_STRING(n, g, t, def) \
  if (CvtParsSelects(mask, g)) (void)LValueModifyMsgToReceiver(&d.n).SetText(flags, n, 1);
#include "params/cvpars_table.inc"
}
