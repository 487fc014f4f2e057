/*
 * Turns the worker's error reports into a modeless box and the box's buttons into calls on the
 * converter list. LErrorBoxOwner makes a new box for each report and keeps it until the next
 * report or SkipAndClose.
 */
#include "app/ui/errorbox.h"

#include "app/converter_list.h"
#include "platform/ui_hooks.h"

void ShowProgramMessage(const XAString &text) {
  (void)plat::ShowMessageBox(text.Text(), XErrorDialog::kTitle, plat::MessageBoxIcon::kNone,
                             plat::MessageBoxButtons::kOk);
}

XErrorDialog::~XErrorDialog() {
  (void)DestroyBox();
}

bool XErrorDialog::ShowFileError(const XAString &text) {
  return Show(kTitle, text.Text(), "&Retry", "&Skip", "Skip All", kWarningIcon);
}

bool XErrorDialog::ShowError(const XAString &text) {
  return Show(kTitle, text.Text(), "OK", nullptr, nullptr, kWarningIcon);
}

void XErrorDialog::OnButton0() {
  list_.Retry();
}

void XErrorDialog::OnButton1() {
  list_.Skip();
}

void XErrorDialog::OnButton2() {
  list_.SkipAll();
}

void XErrorDialog::OnCancel() {
  // Escape goes through Press: button 1 (Skip) with template 2146, button 0 with another one.
  Press(GetTemplateId() == 2146 ? 1 : 0);
}

LErrorBoxOwner::~LErrorBoxOwner() = default;

// The new box has no window until one of its Show methods is called; box_ keeps ownership of the
// returned pointer.
XErrorDialog *LErrorBoxOwner::Fresh() {
  // The old box goes first; its buttons are not pressed.
  box_.reset();
  box_ = std::make_unique<XErrorDialog>(list_);
  return box_.get();
}

// A box that cannot be shown cannot be answered: the list must not wait for it.
void LErrorBoxOwner::ShowFileError(const XAString &text) {
  if (!Fresh()->ShowFileError(text)) list_.CloseErrorBox();
}

void LErrorBoxOwner::ShowError(const XAString &text) {
  if (!Fresh()->ShowError(text)) list_.CloseErrorBox();
}

void LErrorBoxOwner::SkipAndClose() {
  list_.Skip();
  box_.reset();
}

// box_ can still hold a box whose window is gone, so the window is asked too.
XErrorDialog *LErrorBoxOwner::Current() const {
  return box_ && box_->HasWindow() ? box_.get() : nullptr;
}
