// The exchange of LCvtPars with the parameter descriptors: one loop over the table, each member
// with the descriptor at its own position; nothing is looked up by name.
#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "params/partable.h"
#include "values/core/lvaluemodifyscope.h"

namespace {

enum class Which { kCommitted, kCurrent };

LValue *ValueOf(const LValueHandler &handler, Which which) {
  return which == Which::kCommitted ? handler.GetCommittedValue() : handler.GetCurrentValue();
}

void ReadMembers(LCvtPars &p, uint32_t mask, Which which) {
  const LCvtParsDescriptors &d = CvtParsDescriptors();
  for (int i = 0; i < kCvtParsCount; ++i) {
    const CvtParInfo &row = kCvtParInfo[i];
    if (!CvtParsSelects(mask, row.group)) continue;
    const LValue *value = ValueOf(*d.At(i), which);
    switch (row.kind) {
      case CvtParKind::kBool:
        ParMember<bool>(&p, row) = value->GetInt(1) != 0;
        break;
      case CvtParKind::kInt:
        ParMember<int32_t>(&p, row) = value->GetInt(1);
        break;
      case CvtParKind::kDouble:
        ParMember<double>(&p, row) = value->GetDouble(1);
        break;
      case CvtParKind::kString:
        ParMember<XAString>(&p, row) = value->GetString(1);
        break;
    }
  }
}

}  // namespace

void LCvtPars::ReadFromValues(uint32_t mask) {
  ReadMembers(*this, mask, Which::kCommitted);
}

void LCvtPars::ReadFromWorkingValues(uint32_t mask) {
  ReadMembers(*this, mask, Which::kCurrent);
}

void LCvtPars::WriteToValues(uint32_t mask, int32_t flags) const {
  const LCvtParsDescriptors &d = CvtParsDescriptors();
  // One scope around all sends: the listeners hear of the whole set once, when it ends.
  LValueModifyScope scope(flags);
  for (int i = 0; i < kCvtParsCount; ++i) {
    const CvtParInfo &row = kCvtParInfo[i];
    if (!CvtParsSelects(mask, row.group)) continue;
    LValueModifyMsgToReceiver send(d.At(i));
    switch (row.kind) {
      case CvtParKind::kBool:
        // Bools travel as integers: their descriptors are integer values with the range 0..1.
        (void)send.SetInt(flags, ParMember<bool>(this, row) ? 1 : 0, 1);
        break;
      case CvtParKind::kInt:
        (void)send.SetInt(flags, ParMember<int32_t>(this, row), 1);
        break;
      case CvtParKind::kDouble:
        (void)send.SetDouble(flags, ParMember<double>(this, row), 1);
        break;
      case CvtParKind::kString:
        (void)send.SetText(flags, ParMember<XAString>(this, row), 1);
        break;
    }
  }
}
