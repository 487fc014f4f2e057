#include "app/list_values.h"

#include "params/cvpars_descriptors.h"

namespace {
constexpr uint32_t kAllGroups = 0xffff;
constexpr uint32_t kFileGroups = 0x2ffff;
}  // namespace

// The references (declared after the handler) let go of the list before the handler goes.
LConverterListValues::~LConverterListValues() = default;

bool LConverterListValues::Init(LMsgRegistryNode *node) {
  if (!CvtParametersRegistered()) RegisterCvtParameters(node);
  if (!setName_.Register(kSetNameValue, node)) return false;
  return parametersRef_.Bind(this, CvtParsRegistryPath(XAString()).Text(), node) &&
         nameRef_.Bind(this, kSetNameValue, node);
}

void LConverterListValues::Read(LCvtPars &pars) {
  pars.ReadFromValues(kAllGroups);
}

void LConverterListValues::Write(const LCvtPars &pars) {
  pars.WriteToValues(kAllGroups, kOwnValueFlags);
}

XAString LConverterListValues::GetSetName() {
  return setName_.GetCommittedValue()->GetString(LValueModifyMsg::kAttrValue);
}

void LConverterListValues::SetSetName(const XAString &name, int32_t flags) {
  (void)nameRef_.SetText(flags, name, LValueModifyMsg::kAttrValue);
}

bool LConverterListValues::Counts(int32_t flags) {
  if ((flags & LValueMsg::kFlagControl) == 0) return false;
  if ((flags & LValueMsg::kFlagKeyboard) != 0 && (flags & LValueMsg::kPhaseEnd) == 0) return false;
  return true;
}

void LConverterListValues::OnChanging(LValueNotifyMsg &m) {
  changedArmed_ = true;
  if (!Counts(m.flags) || !changingArmed_) return;
  changingArmed_ = false;
  if (m.sender == static_cast<const LMsgSourceID *>(&nameRef_)) {
    // The user chose a set: the windows show it, or the choice is refused.
    const XAString name = setName_.GetCurrentValue()->GetString(LValueModifyMsg::kAttrValue);
    if (!list_.OnSetNameChanging(name)) m.SetErrorText("Aborted by user", -1);
    return;
  }
  if (m.sender == static_cast<const LMsgSourceID *>(&parametersRef_)) {
    // The user changed a parameter: the name follows the set the values now equal.
    LCvtPars pars;
    pars.ReadFromWorkingValues(kFileGroups);
    list_.OnParametersChangingTo(pars);
  }
}

void LConverterListValues::OnChanged(LValueNotifyMsg &m) {
  changingArmed_ = true;
  if (!Counts(m.flags) || !changedArmed_) return;
  changedArmed_ = false;
  list_.OnValuesCommitted();
}

void LConverterListValues::OnChangeFailed(LValueNotifyMsg &) {
  changingArmed_ = true;
  changedArmed_ = false;
}
