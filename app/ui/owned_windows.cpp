/*
 * Decides when the converter list's dialogs and windows are created, shown, hidden and saved, and
 * leaves the work itself to dialogs_ and seams_. Init restores the saved placement, HideWindows
 * and ShowWindows act as a pair around windowsHidden_, and SaveWindowState writes back what Init
 * reads. Whether the row properties dialog should be open is kept apart from whether it is
 * visible, so it can return after a hide. Settings travel from the selected row to the dialog
 * through LoadSelectedRow and back through ApplyRowProperties, both under the list's lock.
 */
#include "app/ui/owned_windows.h"

#include <memory>

#include <QtWidgets/QWidget>

#include "app/parameter_sets.h"
#include "app/ui/dropped_files.h"
#include "platform/ui/text.h"
#include "system/lregkey.h"

void LOwnedWindows::Init(bool startHidden) {
  windowsHidden_ = startHidden;
  // Files dropped on a stage preview join the selected row (none selected: ignored).
  seams_.SetPreviewDropHandler([this](const std::vector<XAString> &names) {
    AddDroppedFiles(list_, list_.GetSelectedIndex(), names);
  });
  seams_.InitPreviews(startHidden);
  LRegKey key(kPropertiesKey, false);
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool open = false;
  // A placement missing any of its values is ignored as a whole.
  if (key.ReadInt("Left", left) && key.ReadInt("Top", top) && key.ReadInt("Width", width) &&
      key.ReadInt("Height", height) && key.ReadBool("Open", open)) {
    // Kept even on a hidden start, so that the first ShowWindows opens the dialog.
    rowPropertiesOpen_ = open;
    // Stored as position and size, held as edges: Left 100 and Width 400 give a right edge of 500.
    rect_ = LRect{left, top, left + width, top + height};
    rectValid_ = true;
    (void)ClampRectToScreen(rect_, 0);
    // Placed before it shows (OpenRowProperties): a second placement of the shown window
    // before the window system framed it would move its client to the frame's place.
    if (open && !startHidden) OpenRowProperties();
  }
  key.Close();
  seams_.InitParameterWindows(startHidden);
  superPreviewDue_ = startHidden;
  if (!startHidden) seams_.ReopenSuperPreview(main_);
}

void LOwnedWindows::OpenRowProperties() {
  // LoadSelectedRow takes this lock again on the same thread, so it has to be recursive.
  std::lock_guard guard(list_.Lock());
  if (!dialogs_.HasRowProperties() && !dialogs_.CreateRowProperties(*this, main_)) return;
  if (!dialogs_.IsRowPropertiesVisible()) {
    if (rectValid_) dialogs_.MoveRowProperties(rect_.left, rect_.top, rect_.bottom - rect_.top);
    dialogs_.ShowRowProperties();
    // The names go in before the row is loaded, so that the row's set can be found among them.
    if (sets_ != nullptr) dialogs_.SetRowPropertiesNames(sets_->GetNames());
    LoadSelectedRow();
  }
  dialogs_.ShowRowProperties();
  rowPropertiesOpen_ = true;
}

void LOwnedWindows::LoadSelectedRow() {
  std::lock_guard guard(list_.Lock());
  const LConverterList::RowHandle row = list_.GetRow(list_.GetSelectedIndex());
  if (row && dialogs_.HasRowProperties()) dialogs_.LoadRowProperties(*row);
}

void LOwnedWindows::ParametersShowSelectedRow() {
  seams_.ShowingParameterRow(list_.GetSelectedRow().get());
}

// Leaves rowPropertiesOpen_ as it is; OnRowPropertiesClosed clears it when the user closes the
// dialog.
void LOwnedWindows::HideRowProperties() {
  if (!dialogs_.HasRowProperties()) return;
  RememberRowPropertiesRect();
  dialogs_.HideRowProperties();
}

// When the dialog has no rectangle to give, the one remembered earlier stays in force.
void LOwnedWindows::RememberRowPropertiesRect() {
  LRect r;
  if (dialogs_.HasRowProperties() && dialogs_.GetRowPropertiesRect(r)) {
    rect_ = r;
    rectValid_ = true;
  }
}

void LOwnedWindows::ApplyRowProperties(bool reconvert) {
  if (!dialogs_.HasRowProperties()) return;
  std::lock_guard guard(list_.Lock());
  const LConverterList::RowHandle row = list_.GetRow(list_.GetSelectedIndex());
  if (!row) return;
  // The row must hold the new settings before ApplyRowSettings acts on them.
  dialogs_.StoreRowProperties(*row);
  // One row watches the clipboard; the row's directory watch follows its folder.
  list_.ApplyRowSettings(row, reconvert);
}

void LOwnedWindows::HideWindows() {
  windowsHidden_ = true;
  seams_.HidePreviewWindows();
  HideRowProperties();
  seams_.HideParameterWindows();
}

void LOwnedWindows::ShowWindows() {
  // Windows the user left where they are (the main window only minimised) are not placed anew.
  if (!windowsHidden_) return;
  windowsHidden_ = false;
  seams_.ShowPreviewWindows();
  if (rowPropertiesOpen_) OpenRowProperties();
  seams_.ReopenParameterWindows();
  if (superPreviewDue_) {
    superPreviewDue_ = false;
    seams_.ReopenSuperPreview(main_);
  }
}

void LOwnedWindows::SaveWindowState() {
  seams_.SavePreviewPositions();
  seams_.SaveSuperPreviewPlacement();
  LRegKey key(kPropertiesKey, true);
  // Picks up moves made since the last hide before the values are written.
  RememberRowPropertiesRect();
  if (rectValid_) {
    (void)key.WriteInt("Left", rect_.left);
    (void)key.WriteInt("Top", rect_.top);
    (void)key.WriteInt("Width", rect_.right - rect_.left);
    (void)key.WriteInt("Height", rect_.bottom - rect_.top);
  }
  (void)key.WriteBool("Open", rowPropertiesOpen_);
  key.Close();
  seams_.SaveParameterPositions();
}

void LOwnedWindows::ShowAboutBox() {
  dialogs_.ShowAbout(main_);
}

void LOwnedWindows::OpenSuperPreview(bool withParameters) {
  seams_.OpenSuperPreview(withParameters, main_);
}

void LOwnedWindows::OpenParametersWindow() {
  // The pointer serves as an identity only, since the handle behind it is released when this
  // statement ends.
  seams_.OpenParametersWindow(list_.GetSelectedRow().get());
  // Paste is offered once parameters were copied.
  RefreshPasteState();
}

void LOwnedWindows::RefreshPasteState() {
  pasteOffered_ = list_.HasCopiedParameters();
  seams_.EnablePaste(pasteOffered_);
}

// A hidden dialog is skipped, because OpenRowProperties hands it the current names when it shows
// it again.
void LOwnedWindows::FollowParameterNames() {
  if (sets_ == nullptr || !dialogs_.HasRowProperties() || !dialogs_.IsRowPropertiesVisible())
    return;
  dialogs_.SetRowPropertiesNames(sets_->GetNames());
  LoadSelectedRow();
}

void LOwnedWindows::FollowPasteState() {
  // Comparing with the state last sent keeps repeated calls from reaching the windows without a
  // change.
  if (list_.HasCopiedParameters() != pasteOffered_) RefreshPasteState();
}
