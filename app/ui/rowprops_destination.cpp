// The pages "Destination" and "Directory Watch" of the row properties, and "Explore...".
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include "app/converter_row.h"
#include "app/ui/rowprops.h"
#include "app/ui/rowprops_pages.h"
#include "platform/ui/text.h"
#include "platform/ui_hooks.h"

namespace {

constexpr const char *kTitle = "Vedidoz converter DSP";
constexpr const char *kWatchBrowserTitle = "Select Watch Directory:";
constexpr const char *kDoneBrowserTitle = "Select Done Directory:";

void ShowMessage(const XAString &text) {
  (void)plat::ShowMessageBox(text.Text(), kTitle, plat::MessageBoxIcon::kNone,
                             plat::MessageBoxButtons::kOk);
}

DirectoryOpener &Opener() {
  static DirectoryOpener opener;
  return opener;
}

// An exclusive group of the page's radio buttons, by template id.
QButtonGroup *MakeGroup(LRowPropertiesPage &page, std::initializer_list<int32_t> ids) {
  auto *group = new QButtonGroup(page.Widget());
  group->setExclusive(true);
  for (int32_t id : ids) {
    if (QAbstractButton *b = page.Button(id)) group->addButton(b, id);
  }
  return group;
}

// Checks the button of the id in its group, or none (an exclusive group cannot be emptied while
// it is exclusive).
void CheckOnly(QButtonGroup *group, int32_t id) {
  if (!group) return;
  group->setExclusive(false);
  for (QAbstractButton *b : group->buttons()) b->setChecked(group->id(b) == id);
  group->setExclusive(true);
}

void FocusEdit(LEdit &edit) {
  if (QWidget *w = edit.Widget()) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void SetDirectoryOpener(DirectoryOpener opener) {
  Opener() = std::move(opener);
}

void ExploreDirectory(const XAString &path) {
  const QFileInfo info(plat::ui::FromAnsi(path));
  // Only a folder is handed to the desktop, never a program or a document the text might name.
  if (path.IsEmpty() || !info.isDir()) {
    ShowMessage(XAString::Format("Directory '%s' does not exist!", path.Text()));
    return;
  }
  const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
  // Other failures of the desktop are not reported.
  if (Opener()) {
    (void)Opener()(url);
  } else {
    (void)QDesktopServices::openUrl(url);
  }
}

// ---- Destination -------------------------------------------------------------------------------

LRowPropertiesSubDialogDestination::LRowPropertiesSubDialogDestination()
    : frames_(LValueInt(5, 1, 100, 0.01, 0.0, false, true)) {
  Register(destination_, "Properties.DestinationDirectory", destinationRef_);
  Register(catalog_, "Properties.CatalogName", catalogRef_);
  Register(frames_, "Properties.AniMinFrames", framesRef_);
}

LRowPropertiesSubDialogDestination::~LRowPropertiesSubDialogDestination() = default;

void LRowPropertiesSubDialogDestination::DoDataExchange() {
  AttachControl(1013, &destinationEdit_);
  AttachControl(1019, &catalogEdit_);
  AttachControl(1091, &framesEdit_);
}

bool LRowPropertiesSubDialogDestination::OnInitDialog() {
  if (!LRowPropertiesPage::OnInitDialog()) return false;
  (void)destinationEdit_.BindValue("Properties.DestinationDirectory");
  (void)catalogEdit_.BindValue("Properties.CatalogName");
  (void)framesEdit_.BindValue("Properties.AniMinFrames");
  existing_ = MakeGroup(*this, {1015, 1016});
  naming_ = MakeGroup(*this, {1017, 1018});
  using Page = LRowPropertiesSubDialogDestination;
  OnClick(1014, &Page::OnBrowse);
  OnClick(1089, &Page::OnExplore);
  OnClick(1015, &Page::OnExistingRule);
  OnClick(1016, &Page::OnExistingRule);
  OnClick(1017, &Page::OnNamingAutomatic);
  OnClick(1018, &Page::OnNamingFixed);
  OnClick(1081, &Page::OnFlag);
  OnClick(1080, &Page::OnFlag);
  return true;
}

void LRowPropertiesSubDialogDestination::LoadFromRow(LConverterListElement &row) {
  Quiet quiet(*this);
  SetTextQuietly(destination_, row.destination);
  CheckOnly(naming_, row.namingMode == 0 ? 1017 : row.namingMode == 1 ? 1018 : 0);
  SetTextQuietly(catalog_, row.catalogName);
  if (auto *line = qobject_cast<QLineEdit *>(catalogEdit_.Widget())) {
    line->setMaxLength(kCatalogNameLength);
  }
  CheckOnly(existing_, row.existingFileRule == 0 ? 1015 : row.existingFileRule == 1 ? 1016 : 0);
  SetChecked(1081, row.writePic);
  SetChecked(1080, row.createAni);
  (void)framesRef_.SetInt(LValueMsg::kFlagsProgram, row.minimumFrames);
}

void LRowPropertiesSubDialogDestination::StoreToRow(LConverterListElement &row) {
  row.destination = CommittedText(destination_);
  row.catalogName = CommittedText(catalog_);
  row.namingMode = IsChecked(1017) ? 0 : 1;
  row.existingFileRule = IsChecked(1015) ? 0 : 1;
  row.writePic = IsChecked(1081);
  row.createAni = IsChecked(1080);
  int32_t frames = 0;
  if (frames_.GetValue().GetInt(frames, LValueModifyMsg::kAttrValue)) row.minimumFrames = frames;
}

void LRowPropertiesSubDialogDestination::OnChanged(LValueNotifyMsg &m) {
  if (IsIncompleteKeyboardChange(m)) return;
  if (m.sourceHandler == &catalog_ && CommittedText(catalog_).IsEmpty()) {
    CheckOnly(naming_, 1017);
  }
  NotifyOwner(false);
}

void LRowPropertiesSubDialogDestination::OnBrowse() {
  (void)BrowseFolder(destination_, "Select Destination Directory:");
}

void LRowPropertiesSubDialogDestination::OnExplore() {
  ExploreDirectory(CommittedText(destination_));
}

void LRowPropertiesSubDialogDestination::OnExistingRule() {
  NotifyOwner(false);
}

void LRowPropertiesSubDialogDestination::OnNamingAutomatic() {
  NotifyOwner(false);
}

void LRowPropertiesSubDialogDestination::OnNamingFixed() {
  if (IsChecked(1018) && CommittedText(catalog_).IsEmpty()) {
    CheckOnly(naming_, 1017);
    ShowMessage("You must enter a valid catalog name!");
    FocusEdit(catalogEdit_);
    return;
  }
  NotifyOwner(false);
}

// ---- Directory Watch ---------------------------------------------------------------------------

namespace {
constexpr int32_t kDisposalIds[] = {1025, 1026, 1027, 1030};  // disposals 0 .. 3
}

LRowPropertiesSubDialogDirWatch::LRowPropertiesSubDialogDirWatch() {
  Register(watch_, "Properties.WatchDirectory", watchRef_);
  Register(done_, "Properties.DoneDirectory", doneRef_);
}

LRowPropertiesSubDialogDirWatch::~LRowPropertiesSubDialogDirWatch() = default;

void LRowPropertiesSubDialogDirWatch::DoDataExchange() {
  AttachControl(1023, &watchEdit_);
  AttachControl(1028, &doneEdit_);
}

bool LRowPropertiesSubDialogDirWatch::OnInitDialog() {
  if (!LRowPropertiesPage::OnInitDialog()) return false;
  (void)watchEdit_.BindValue("Properties.WatchDirectory");
  (void)doneEdit_.BindValue("Properties.DoneDirectory");
  disposals_ = MakeGroup(*this, {1025, 1026, 1027, 1030});
  using Page = LRowPropertiesSubDialogDirWatch;
  OnClick(1022, &Page::OnEnable);
  OnClick(1024, &Page::OnBrowseWatch);
  OnClick(1029, &Page::OnBrowseDone);
  OnClick(1092, &Page::OnExplore);
  OnClick(1025, &Page::OnDelete);
  OnClick(1026, &Page::OnDelete);
  OnClick(1027, &Page::OnMove);
  OnClick(1030, &Page::OnMove);
  return true;
}

void LRowPropertiesSubDialogDirWatch::ShowDisposal(int32_t disposal) {
  disposal_ = disposal;
  CheckOnly(disposals_, disposal >= 0 && disposal < 4 ? kDisposalIds[disposal] : 0);
}

int32_t LRowPropertiesSubDialogDirWatch::CheckedDisposal() const {
  for (int32_t d = 0; d < 4; ++d) {
    if (IsChecked(kDisposalIds[d])) return d;
  }
  return 4;
}

void LRowPropertiesSubDialogDirWatch::LoadFromRow(LConverterListElement &row) {
  Quiet quiet(*this);
  SetChecked(1022, row.directoryWatch);
  SetTextQuietly(watch_, row.watchDirectory);
  ShowDisposal(row.disposalRule);
  SetTextQuietly(done_, row.doneDirectory);
  watchTaken_ = row.watchDirectory;
  doneTaken_ = row.doneDirectory;
}

bool LRowPropertiesSubDialogDirWatch::AcceptFolder(const LValueHandlerT<LValueString> &h,
                                                   const XAString &folder) {
  const bool watch = &h == &watch_;
  const XAString watched = watch ? folder : CommittedText(watch_);
  const XAString done = watch ? CommittedText(done_) : folder;
  if (!FolderIsOrIsInside(done, watched)) {
    (watch ? watchTaken_ : doneTaken_) = folder;
    return true;
  }
  ShowMessage(
      XAString::Format("The done folder '%s' is the watched folder or a folder inside "
                       "it: a file moved there would be converted again!\n\nChoose "
                       "another done folder.",
                       done.Text()));
  return false;
}

void LRowPropertiesSubDialogDirWatch::StoreToRow(LConverterListElement &row) {
  row.directoryWatch = IsChecked(1022);
  row.watchDirectory = CommittedText(watch_);
  disposal_ = CheckedDisposal();
  row.disposalRule = disposal_;
  row.doneDirectory = CommittedText(done_);
  // The row's directory watch follows the stored folder (or none while the watch is off): the
  // owner re-aims it after the store (IRowPropertiesOwner::ApplyRowProperties).
}

void LRowPropertiesSubDialogDirWatch::OnChanged(LValueNotifyMsg &m) {
  if (m.sourceHandler != &watch_ && m.sourceHandler != &done_) return;
  bool unchecked = false;
  // Editing a folder by hand switches the watch off until the user enables it again.
  if ((m.flags & LValueMsg::kFlagControl) != 0 && IsChecked(1022)) {
    SetChecked(1022, false);
    unchecked = true;
  }
  if (IsIncompleteKeyboardChange(m)) {
    if (unchecked) NotifyOwner(false);
    return;
  }
  // A folder typed in goes back to the one taken before when it is refused.
  auto &changed = m.sourceHandler == &watch_ ? watch_ : done_;
  if (!AcceptFolder(changed, CommittedText(changed))) {
    {
      Quiet quiet(*this);
      SetTextQuietly(changed, &changed == &watch_ ? watchTaken_ : doneTaken_);
    }
    if (unchecked) NotifyOwner(false);
    return;
  }
  // A done folder cleared under a move rule leaves the rule as the user chose it (the worker
  // then leaves the file where it is and says why): it never falls back to deleting.
  NotifyOwner(false);
}

void LRowPropertiesSubDialogDirWatch::OnEnable() {
  if (IsChecked(1022) && CommittedText(watch_).IsEmpty()) {
    // No folder named yet: the user picks it now (the choice is reported once, with the watch
    // on); a cancelled chooser leaves the watch off and reports nothing.
    if (!BrowseFolder(watch_, kWatchBrowserTitle)) SetChecked(1022, false);
    return;
  }
  NotifyOwner(false);
}

void LRowPropertiesSubDialogDirWatch::OnBrowseWatch() {
  (void)BrowseFolder(watch_, kWatchBrowserTitle);
}

void LRowPropertiesSubDialogDirWatch::OnBrowseDone() {
  (void)BrowseFolder(done_, kDoneBrowserTitle);
}

void LRowPropertiesSubDialogDirWatch::OnExplore() {
  ExploreDirectory(CommittedText(watch_));
}

void LRowPropertiesSubDialogDirWatch::OnDelete() {
  disposal_ = CheckedDisposal();
  NotifyOwner(false);
}

void LRowPropertiesSubDialogDirWatch::OnMove() {
  if (CommittedText(done_).IsEmpty()) {
    // No done folder named yet: the user picks it now, and the move rule chosen is reported once
    // with it; a cancelled chooser leaves the rule as it was.
    const int32_t chosen = CheckedDisposal();
    if (!BrowseFolder(done_, kDoneBrowserTitle)) {
      ShowDisposal(disposal_);
      return;
    }
    disposal_ = chosen;
    return;
  }
  disposal_ = CheckedDisposal();
  NotifyOwner(false);
}
