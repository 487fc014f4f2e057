/*
 * Lets the parameter window registry drive an LCvtParsDialog through ICvtParsWindow. The adapter
 * owns its dialog from construction on and passes calls straight to it, except that Place goes to
 * the window frame helper and SetParameterSetNames first copies the names into the dialog's own
 * array type.
 */
#include "app/previews/cvtpars_window.h"

#include <QtWidgets/QWidget>

#include "params_editor/lcvtparsdialog.h"
#include "platform/ui/window_frame.h"

LCvtParsWindowAdapter::LCvtParsWindowAdapter(LCvtParsDialogCallbackInterface *callback,
                                             int32_t index)
    : dialog_(std::make_unique<LCvtParsDialog>()) {
  dialog_->SetCallback(callback);
  dialog_->SetIndex(index);
}

// Defined here rather than in the header, which only forward-declares LCvtParsDialog: unique_ptr
// needs the complete type to delete it.
LCvtParsWindowAdapter::~LCvtParsWindowAdapter() = default;

bool LCvtParsWindowAdapter::Create(QWidget *parent) {
  return dialog_->Create(parent);
}

bool LCvtParsWindowAdapter::Exists() const {
  return dialog_->HasWindow();
}

bool LCvtParsWindowAdapter::IsVisible() const {
  return dialog_->IsVisible();
}

bool LCvtParsWindowAdapter::ShowAndActivate() {
  return dialog_->ShowAndActivate();
}

void LCvtParsWindowAdapter::Hide() {
  dialog_->Hide();
}

bool LCvtParsWindowAdapter::GetPlacementRect(LRect &rect) const {
  // Hidden, where it last stood shown; never shown, its size with the program's frame.
  return dialog_->GetPlacementRect(rect);
}

void LCvtParsWindowAdapter::Place(const LRect &r) {
  if (!dialog_->HasWindow()) return;
  // The width belongs to the pages (the window's width is fixed); the height follows the
  // rectangle.
  plat::ui::PlaceWindowFrame(dialog_->Widget(),
                             QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
}

void LCvtParsWindowAdapter::SetParameterSetNames(const std::vector<XAString> &names) {
  HArray<XAString> out;
  for (const XAString &n : names) {
    // A name that cannot be added ends the copy, and the dialog gets the names before it.
    if (!out.Add(n)) break;
  }
  dialog_->SetParameterSetNames(out);
}

void LCvtParsWindowAdapter::EnablePaste(bool on) {
  dialog_->EnablePaste(on);
}

void LCvtParsWindowAdapter::SetRowTitle(const XAString &row) {
  dialog_->SetRowTitle(row);
}

void LCvtParsWindowAdapter::SetEditable(bool on) {
  dialog_->SetPagesEnabled(on);
}

LConverterParameterRegistry::Factory MakeCvtParsWindowFactory(
    LCvtParsDialogCallbackInterface *callback) {
  // The callback is captured as a plain pointer, so it must still exist whenever the registry asks
  // for a window.
  return [callback](int32_t index) -> std::unique_ptr<ICvtParsWindow> {
    return std::make_unique<LCvtParsWindowAdapter>(callback, index);
  };
}
