/*
 * Owns the main window's row properties, about box and error boxes, and runs the modal file and
 * name dialogs of the list. CreateRowProperties must succeed before the other row methods have an
 * effect: without a window they do nothing or return false. Calls from the row pages travel back
 * through a bridge to the host. Error boxes hang on one owner object, built at first use and bound
 * to a list. The file and name dialogs return false when the user cancels.
 */
#include "app/ui/owned_dialogs.h"

#include <string>

#include <QtWidgets/QWidget>

#include "app/parameter_sets.h"
#include "app/ui/aboutbox.h"
#include "app/ui/errorbox.h"
#include "app/ui/namedialog.h"
#include "app/ui/rowprops.h"
#include "engine/reader_formats.h"
#include "values/controls/lfiledialog.h"

namespace {

// Label and pattern are separated by "|", and "||" ends the list.
constexpr const char *kParameterFileFilter = "Vedidoz conversion parameters (*.cvp)|*.cvp||";

}  // namespace

// What the dialog's pages ask goes to the list's side of the window (LOwnedWindows).
class LOwnedDialogs::HostBridge final : public IRowPropertiesOwner {
 public:
  // Keeps only a reference, so the host must outlive the bridge and the dialog that calls it.
  explicit HostBridge(IRowPropertiesHost &host) : host_(host) {}
  void ApplyRowProperties(bool reconvert) override { host_.ApplyRowProperties(reconvert); }
  void OpenParametersWindow() override { host_.OpenParametersWindow(); }
  void OnSaveParameters() override { host_.SaveParameters(); }
  void RememberRowPropertiesRect() override { host_.RememberRowPropertiesRect(); }
  void OnRowPropertiesClosed() override { host_.OnRowPropertiesClosed(); }

 private:
  IRowPropertiesHost &host_;
};

// Without a link devices_ stays null, and the row properties are then built with a null device
// list.
LOwnedDialogs::LOwnedDialogs(LQZDspDll *link)
    : devices_(link != nullptr ? MakeControllerDeviceList(*link) : nullptr) {}

LOwnedDialogs::~LOwnedDialogs() {
  // The windows go before the bridge their pages call.
  errors_.reset();
  about_.reset();
  rowProps_.reset();
}

bool LOwnedDialogs::CreateRowProperties(IRowPropertiesHost &host, QWidget *parent) {
  // A repeated call keeps the existing dialog and its first host; the new arguments are ignored.
  if (rowProps_) return true;
  // Replacing the bridge is possible here because no dialog exists that could still point to the
  // old one.
  bridge_ = std::make_unique<HostBridge>(host);
  rowProps_ = std::make_unique<LRowPropertiesDialog>(bridge_.get(), devices_.get());
  if (!rowProps_->Open(parent)) {
    // Dropping the dialog that failed to open lets a later call try again from the start instead
    // of returning true above.
    rowProps_.reset();
    return false;
  }
  return true;
}

bool LOwnedDialogs::HasRowProperties() const {
  // The dialog object can exist without its window, so both are tested; the other row methods rely
  // on this before they touch Widget().
  return rowProps_ && rowProps_->Widget() != nullptr;
}

bool LOwnedDialogs::IsRowPropertiesVisible() const {
  return HasRowProperties() && rowProps_->Widget()->isVisible();
}

void LOwnedDialogs::ShowRowProperties() {
  if (!HasRowProperties()) return;
  (void)rowProps_->ShowAndActivate();
  rowProps_->Widget()->raise();
}

void LOwnedDialogs::HideRowProperties() {
  if (HasRowProperties()) rowProps_->Hide();
}

void LOwnedDialogs::LoadRowProperties(const LConverterListElement &row) {
  // The pages read the row; they leave it as it is.
  if (HasRowProperties()) rowProps_->LoadFromRow(const_cast<LConverterListElement &>(row));
}

void LOwnedDialogs::StoreRowProperties(LConverterListElement &row) {
  if (HasRowProperties()) rowProps_->StoreToRow(row);
}

void LOwnedDialogs::SetRowPropertiesNames(const std::vector<XAString> &names) {
  if (!HasRowProperties()) return;
  HArray<XAString> out;
  for (const XAString &n : names) {
    // When the array cannot grow, the names copied so far are still shown.
    if (!out.Add(n)) break;
  }
  rowProps_->SetParameterNames(out);
}

bool LOwnedDialogs::GetRowPropertiesRect(LRect &rect) {
  return HasRowProperties() && rowProps_->GetWindowRectOrSaved(rect);
}

void LOwnedDialogs::MoveRowProperties(int32_t left, int32_t top, int32_t height) {
  if (!HasRowProperties()) return;
  // The width stays the pages' width.
  rowProps_->Place(left, top, height);
}

void LOwnedDialogs::ShowAbout(QWidget *parent) {
  ShowAboutBox(about_, parent);
}

LErrorBoxOwner &LOwnedDialogs::Errors(LConverterList &list) {
  // The owner is bound to the list it was built with. A call with another list replaces it, which
  // destroys the earlier owner; the same list gets the same owner again.
  if (!errors_ || errorList_ != &list) {
    errors_ = std::make_unique<LErrorBoxOwner>(list);
    errorList_ = &list;
  }
  return *errors_;
}

void LOwnedDialogs::ShowFileError(LConverterList &list, const XAString &text, QWidget *) {
  Errors(list).ShowFileError(text);
}

void LOwnedDialogs::ShowError(LConverterList &list, const XAString &text, QWidget *) {
  Errors(list).ShowError(text);
}

void LOwnedDialogs::CloseErrorBox() {
  errors_.reset();
  // Cleared together with the owner, so no pointer to a list is kept that may be gone later.
  errorList_ = nullptr;
}

bool LOwnedDialogs::IsErrorBoxOpen() const {
  return errors_ && errors_->Current() != nullptr;
}

bool LListFileDialogs::OpenParameterFile(XAString &path) {
  LFileDialog dialog(true, "cvp", nullptr, LFileDialog::kOpenFlags, kParameterFileFilter, parent_);
  return dialog.DoModal() == LFileDialog::kIdOk && dialog.GetPathName(path);
}

bool LListFileDialogs::SaveParameterFile(const XAString &proposed, XAString &path) {
  // An empty proposal is passed as null, meaning no proposed name.
  LFileDialog dialog(false, "cvp", proposed.IsEmpty() ? nullptr : proposed.Text(),
                     LFileDialog::kSaveFlags, kParameterFileFilter, parent_);
  return dialog.DoModal() == LFileDialog::kIdOk && dialog.GetPathName(path);
}

bool LListFileDialogs::OpenInputFiles(const XAString &folder, std::vector<XAString> &paths) {
  const std::string filter = OpenFilesFilter();
  LFileDialog dialog(true, nullptr, nullptr,
                     LFileDialog::kOpenFlags | LFileDialog::kAllowMultiSelect, filter.c_str(),
                     parent_);
  if (!folder.IsEmpty()) dialog.SetInitialDirectory(folder.Text());
  if (dialog.DoModal() != LFileDialog::kIdOk) return false;
  // Collected in a separate array first, so paths is unchanged when the dialog is cancelled or the
  // names cannot be read. On success the files are appended: two already in paths and three chosen
  // make five.
  HArray<XAString> chosen;
  if (!dialog.GetFileNames(chosen)) return false;
  for (int32_t i = 0; i < chosen.Count(); ++i) paths.push_back(chosen[i]);
  return true;
}

bool LListFileDialogs::AskParameterSetName(XAString &name) {
  for (;;) {
    // Each pass builds a new dialog that opens with the current name, which is both proposal and
    // result: it is overwritten only after OK.
    LParameterNameDialog dialog(parent_);
    dialog.SetName(name);
    if (dialog.DoModal() != LParameterNameDialog::kIdOk) return false;
    name = dialog.GetName();
    // The dialog refuses the characters of file names; the sets refuse the rest.
    const XAString refused = LConverterParameterManagement::CheckName(name);
    if (refused.IsEmpty()) return true;
    ShowProgramMessage(refused);
  }
}
