// The exchange of LCvtPars with the parameter descriptors: one loop over the table, each member
// with the descriptor at its own position; nothing is looked up by name.
#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "params/pardescriptors.h"

namespace {

constexpr ParTable kTable{kCvtParInfo, kCvtParsCount};

}  // namespace

void LCvtPars::ReadFromValues(uint32_t mask) {
  ParReadFromValues(kTable, CvtParsDescriptors().All(), this, mask, false);
}

void LCvtPars::ReadFromWorkingValues(uint32_t mask) {
  ParReadFromValues(kTable, CvtParsDescriptors().All(), this, mask, true);
}

void LCvtPars::WriteToValues(uint32_t mask, int32_t flags) const {
  ParWriteToValues(kTable, CvtParsDescriptors().All(), this, mask, flags, LValue::kAttrValue);
}
