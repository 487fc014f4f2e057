// What the converter list does for the parameter windows: reset, save, delete, copy, paste,
// import and export of named parameter sets, and the exchange of the selected row's parameters
// with the values the windows show.
#include <algorithm>

#include "app/converter_list.h"
#include "app/parameter_sets.h"

namespace {
constexpr uint32_t kAllGroups = 0xffff;
constexpr uint32_t kFileGroups = 0x2ffff;
const char kDefaultSetName[] = "<default>";
}  // namespace

void LConverterList::UpdateNames() {
  // The name lists of the windows: the store was emptied by the save or delete and is read again.
  PostRefresh();
  if (namesChanged_) namesChanged_();
}

void LConverterList::SetNameValue(const XAString &name) {
  if (values_ != nullptr) values_->SetSetName(name, kOwnValueFlags);
}

void LConverterList::OnResetParameters() {
  // Written as a control would: the change counts, so the built-in set is loaded and lands in
  // the selected row.
  if (values_ != nullptr) values_->SetSetName(kDefaultSetName, kResetValueFlags);
}

void LConverterList::OnSaveParameters() {
  std::lock_guard guard(lock_);
  if (sets_ == nullptr || dialogs_ == nullptr || values_ == nullptr) return;
  const RowHandle selected = ParameterRow();
  XAString name;
  if (selected && !selected->setName.EqualsText(kDefaultSetName)) name = selected->setName;
  if (!dialogs_->AskParameterSetName(name) || name.IsEmpty()) return;
  LCvtPars pars;
  values_->Read(pars);
  if (!sets_->SaveParameters(name, pars)) return;
  if (selected) {
    selected->parameters.AssignMasked(pars, kAllGroups);
    selected->setName = name;
  }
  UpdateNames();
  SetNameValue(name);
  // Every row that uses the set follows its new content.
  for (const RowHandle &row : rows_) {
    if (row->setName.EqualsText(name.Text())) row->parameters.AssignMasked(pars, kAllGroups);
  }
  PostRefresh();
  SetDirty();
}

void LConverterList::OnDeleteParameters() {
  std::lock_guard guard(lock_);
  if (sets_ == nullptr || values_ == nullptr) return;
  const XAString name = values_->GetSetName();
  if (!sets_->DeleteParameters(name)) return;
  UpdateNames();
  SetNameValue(XAString());
  // The rows keep their parameters, without a name.
  for (const RowHandle &row : rows_) {
    if (row->setName.EqualsText(name.Text())) row->setName = XAString();
  }
  PostRefresh();
  SetDirty();
}

void LConverterList::OnCopyParameters() {
  std::lock_guard guard(lock_);
  const RowHandle row = ParameterRow();
  if (!row) return;
  copiedParameters_.AssignMasked(row->parameters, kAllGroups);
  copiedSetName_ = row->setName;
  parametersCopied_ = true;
  PostRefresh();  // the windows' paste command becomes available
}

void LConverterList::OnPasteParameters() {
  if (!parametersCopied_) return;
  std::lock_guard guard(lock_);
  const RowHandle row = ParameterRow();
  if (!row) return;
  row->parameters.AssignMasked(copiedParameters_, kAllGroups);
  row->setName = copiedSetName_;
  if (values_ != nullptr) values_->Write(copiedParameters_);
  SetNameValue(copiedSetName_);
  PostRefresh();
  (void)RequestReconvert();
  SetDirty();
}

void LConverterList::OnImportParameters() {
  std::lock_guard guard(lock_);
  XAString path;
  if (dialogs_ == nullptr || !dialogs_->OpenParameterFile(path)) return;
  (void)ImportParameterFile(path);
}

bool LConverterList::ImportParameterFile(const XAString &path) {
  std::lock_guard guard(lock_);
  if (sets_ == nullptr) return false;
  const RowHandle selected = ParameterRow();
  LCvtPars scratch;
  const CError read = scratch.LoadFile(path.Text(), true);
  if (read.IsError()) {
    if (prompts_ != nullptr) prompts_->Message(read.GetErrorText());
    return false;
  }
  LCvtPars pars;
  pars.AssignMasked(scratch, kFileGroups);
  const XAString name = path.GetFileTitle();
  if (!sets_->SaveParameters(name, pars)) return false;
  if (selected) {
    selected->parameters.AssignMasked(pars, kAllGroups);
    selected->setName = name;
  }
  UpdateNames();
  if (values_ != nullptr) values_->Write(pars);
  SetNameValue(name);
  // The other rows of that name keep their parameters, which no longer match the set.
  for (const RowHandle &row : rows_) {
    if (row != selected && row->setName.EqualsText(name.Text())) row->setName = XAString();
  }
  PostRefresh();
  (void)RequestReconvert();
  SetDirty();
  return true;
}

bool LConverterList::ImportDroppedFile(const XAString &path) {
  if (!path.GetExtension().EqualsTextNoCase("cvp")) return false;
  (void)ImportParameterFile(path);
  return true;
}

void LConverterList::OnExportParameters() {
  if (dialogs_ == nullptr || values_ == nullptr) return;
  LCvtPars pars;
  values_->Read(pars);
  XAString proposed = values_->GetSetName();
  if (!proposed.IsEmpty()) {
    proposed = proposed.EqualsText(kDefaultSetName) ? XAString() : proposed.AppendExtension("cvp");
  }
  XAString path;
  if (!dialogs_->SaveParameterFile(proposed, path)) return;
  const CError written = pars.SaveFile(path.Text(), kFileGroups);
  if (written.IsError() && prompts_ != nullptr) prompts_->Message(written.GetErrorText());
}

void LConverterList::SelectRowParameters() {
  std::lock_guard guard(lock_);
  // A selection made in the list is what the windows show from now on.
  parameterRow_ = nullptr;
  const RowHandle row = GetSelectedRow();
  if (!row || values_ == nullptr) return;
  values_->Write(row->parameters);
  SetNameValue(row->setName);
}

LConverterList::RowHandle LConverterList::ParameterRow() const {
  std::lock_guard guard(lock_);
  if (parameterRow_ && std::find(rows_.begin(), rows_.end(), parameterRow_) != rows_.end()) {
    return parameterRow_;
  }
  return GetSelectedRow();
}

void LConverterList::EditRowParameters(const void *row) {
  std::lock_guard guard(lock_);
  RowHandle edited;
  for (const RowHandle &r : rows_) {
    if (r.get() == row) edited = r;
  }
  // A window of no row (or of a row since deleted) edits the selected row, as before.
  if (!edited) edited = GetSelectedRow();
  if (edited == ParameterRow() && parameterRow_) return;
  parameterRow_ = edited;
  if (!edited || values_ == nullptr) return;
  values_->Write(edited->parameters);
  SetNameValue(edited->setName);
}

bool LConverterList::OnSetNameChanging(const XAString &name) {
  std::lock_guard guard(lock_);
  if (sets_ == nullptr || values_ == nullptr) return false;
  LCvtPars pars;
  if (!sets_->LoadParameters(name, pars)) return false;
  values_->Write(pars);
  return true;
}

void LConverterList::OnParametersChanging() {
  if (values_ == nullptr) return;
  LCvtPars pars;
  values_->Read(pars);
  OnParametersChangingTo(pars);
}

void LConverterList::OnParametersChangingTo(const LCvtPars &pars) {
  if (sets_ == nullptr) return;
  SetNameValue(sets_->FindName(pars));
}

void LConverterList::OnValuesCommitted() {
  std::lock_guard guard(lock_);
  const RowHandle row = ParameterRow();
  if (!row || values_ == nullptr) return;
  LCvtPars pars;
  values_->Read(pars);
  row->parameters.AssignMasked(pars, kAllGroups);
  row->setName = values_->GetSetName();
  PostRefresh();
  (void)RequestReconvert();
  SetDirty();
}
