// The exchange of LSuperPreviewPars with the descriptors: one loop over the table, each member
// with the descriptor at its own position; nothing is looked up by name.
#include "params/pardescriptors.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "values/core/lvaluemsg.h"

namespace {

constexpr ParTable kTable{kSppParInfo, kSppParsCount};

}  // namespace

void LSuperPreviewPars::ReadFromValues() {
  ParReadFromValues(kTable, SuperPreviewDescriptors().All(), this, kSppMaskAll, false);
}

void LSuperPreviewPars::ReadFromWorkingValues() {
  ParReadFromValues(kTable, SuperPreviewDescriptors().All(), this, kSppMaskAll, true);
}

void LSuperPreviewPars::WriteToValues(uint32_t mask) const {
  ParWriteToValues(kTable, SuperPreviewDescriptors().All(), this, mask, LValueMsg::kFlagsProgram,
                   LValue::kAttrValue);
}

void LSuperPreviewPars::StoreAsDefaults() const {
  SuperPreviewDefaults().AssignMasked(*this, kSppMaskAll);
  ParWriteToValues(kTable, SuperPreviewDescriptors().All(), this, kSppMaskAll,
                   LValueMsg::kFlagsProgram, LValue::kAttrDefault);
}
