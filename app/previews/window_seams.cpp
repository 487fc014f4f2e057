// The list's seams for the stage previews and the parameter windows.
#include "app/previews/window_seams.h"

#include "app/engine/vedidoz_cvtctx.h"
#include "superpreview/window/superpreview_api.h"

// Must come before InitParameterWindows, which does nothing without a factory.
void LPreviewWindowSeams::SetParameterWindowFactory(LConverterParameterRegistry::Factory factory,
                                                    LConverterParameterRegistry::NameSource names) {
  factory_ = std::move(factory);
  names_ = std::move(names);
}

// Must also come before InitParameterWindows, which passes main_ on. A null window leaves the
// picture hook as it is.
void LPreviewWindowSeams::SetMainWindow(QWidget *main) {
  main_ = main;
  previews_.SetMainWindow(main);
  // From the start: the super preview opens with the last picture converted, not black.
  if (main != nullptr) SetFinalPictureHook(&ShowInSuperPreview);
}

void LPreviewWindowSeams::InitParameterWindows(bool startHidden) {
  if (!factory_) return;
  parameters_ = std::make_unique<LConverterParameterRegistry>(factory_, main_, names_);
  // The row namer and row places are handed over before Init runs.
  parameters_->SetRowNamer(rowNamer_);
  parameters_->SetRowPlaces(rowIndexOf_, rowAt_);
  parameters_->Init(startHidden);
}

void LPreviewWindowSeams::OpenParametersWindow(const void *row) {
  // There is no registry until InitParameterWindows has made one; until then this call and the
  // other parameter window calls do nothing.
  if (parameters_) parameters_->Open(row);
}

void LPreviewWindowSeams::EnablePaste(bool on) {
  if (parameters_) parameters_->EnablePaste(on);
}

void LPreviewWindowSeams::HideParameterWindows() {
  if (parameters_) parameters_->HideAll();
}

void LPreviewWindowSeams::ReopenParameterWindows() {
  if (parameters_) parameters_->Reopen();
}

void LPreviewWindowSeams::SaveParameterPositions() {
  if (parameters_) parameters_->SavePositions();
}

void LPreviewWindowSeams::OpenSuperPreview(bool withParameters, QWidget *parent) {
  // The :: picks the free function, which the member of the same name hides. If opening fails, the
  // hook and the parameters are left alone.
  if (!::OpenSuperPreview(parent)) return;
  SetFinalPictureHook(&ShowInSuperPreview);
  if (withParameters) ShowSuperPreviewParameters();
}

void LPreviewWindowSeams::ReopenSuperPreview(QWidget *parent) {
  // Without the :: this would call itself without end.
  if (::ReopenSuperPreview(parent)) SetFinalPictureHook(&ShowInSuperPreview);
}

void LPreviewWindowSeams::SaveSuperPreviewPlacement() {
  ::SaveSuperPreviewPlacement();
}

void ReleaseProgramSuperPreview() {
  // Unhooked first, so that no final picture is sent to the super preview once its release begins.
  SetFinalPictureHook(nullptr);
  ReleaseSuperPreview();
}
