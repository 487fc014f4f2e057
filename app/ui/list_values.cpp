/*
 * Carries a row's conversion parameters and set name into the named values: Register announces the
 * values, ShowRow fills them from a row and GetSetName reads the name back.
 */
#include "app/ui/list_values.h"

#include "params/cvpars_descriptors.h"
#include "values/core/lvaluemsg.h"

LListValues::LListValues() : setName_(LValueString("", 255, false, true)) {}

bool LListValues::Register() {
  RegisterCvtParameters(nullptr);
  return setName_.Register(kSetNamePath);
}

void LListValues::ShowRow(const LConverterListElement &row) {
  LCvtPars copy;
  copy.AssignMasked(row.parameters, 0xffff);
  copy.WriteToValues(0xffff, kProgramFlags);
  (void)LValueModifyMsgToReceiver(&setName_).SetText(kProgramFlags, row.setName);
}

XAString LListValues::GetSetName() const {
  // Without a committed value the name is empty.
  const LValue *value = setName_.GetCommittedValue();
  return value ? value->GetString(LValueModifyMsg::kAttrValue) : XAString();
}
