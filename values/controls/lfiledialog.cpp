/*
 * Lets the user choose folders and files through QFileDialog and hands the choice back as XAString
 * paths. LBrowseDirectory and LFileDialog each prepare a dialog and pass it to Run, which sizes
 * it, runs it or calls the hook, and remembers the folder used. The hook and that folder are
 * static, so one dialog's choice decides where a later one without a folder of its own starts.
 * RunFileDialog wraps the sequence of constructing, setting folder and title, DoModal and
 * GetPathName for a single file.
 */
#include "values/controls/lfiledialog.h"

#include <algorithm>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtGui/QScreen>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>

#include "platform/ui/text.h"

namespace {

LFileDialog::RunHook &Hook() {
  static LFileDialog::RunHook hook;
  return hook;
}

// The folder of the last file chosen in a dialog of this program (empty before the first).
QString &LastFolder() {
  static QString folder;
  return folder;
}

// Where a dialog without a folder of its own starts: the last folder used, else the user's
// pictures folder, else the home folder (never the program's working folder).
QString StartFolder() {
  // The remembered folder may have been deleted or unmounted since, so it is checked again each
  // time.
  if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir()) return LastFolder();
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && pictures != QDir::homePath() && QFileInfo(pictures).isDir()) {
    return pictures;
  }
  return QDir::homePath();
}

// The dialog drawn by the toolkit opens small, its columns cut: it opens large enough for a
// name, size, type and date side by side (within the screen), the name column the widest.
void SizeForColumns(QFileDialog &d) {
  QSize size(900, 560);
  QWidget *around = d.parentWidget();
  QScreen *screen = around != nullptr ? around->screen() : d.screen();
  // At most nine tenths of the free screen area: with 1000 by 600 available, 900 by 560 becomes
  // 900 by 540.
  if (screen != nullptr) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  d.resize(size.expandedTo(d.minimumSizeHint()));
  // Looks up the file list inside Qt's own dialog by its object name; when there is no such child,
  // the columns are left alone.
  if (auto *tree = d.findChild<QTreeView *>(QStringLiteral("treeView"))) {
    QHeaderView *header = tree->header();
    // The name column gets at least two fifths of the width, 360 of 900 pixels.
    header->resizeSection(0, std::max(header->sectionSize(0), size.width() * 2 / 5));
    for (int c = 1; c < header->count(); ++c) header->resizeSection(c, header->sectionSizeHint(c));
  }
}

bool Run(QFileDialog &d) {
  SizeForColumns(d);
  const bool accepted = Hook() ? Hook()(d) : d.exec() == QDialog::Accepted;
  if (accepted && !d.selectedFiles().isEmpty()) {
    const QFileInfo chosen(d.selectedFiles().first());
    // A chosen folder is remembered itself, a chosen file by the folder that holds it. A cancelled
    // dialog leaves the last folder as it was.
    LastFolder() = chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath();
  }
  return accepted;
}

}  // namespace

QStringList ConvertFileFilter(const char *filter) {
  QStringList out;
  const QStringList parts = plat::ui::FromAnsi(filter).split(QLatin1Char('|'));
  // Takes the parts in pairs, so a last name without patterns is dropped. The closing "||" yields
  // an empty name, which ends the loop.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString name = parts[i].trimmed();
    if (name.isEmpty()) break;
    const QString patterns = parts[i + 1].trimmed();
    QString spaced = patterns;
    spaced.replace(QLatin1Char(';'), QLatin1Char(' '));
    // "Images|*.bmp;*.png" becomes "Images (*.bmp *.png)". A name that already ends in its
    // patterns, such as "Images (*.bmp;*.png)", has them replaced by the spaced form instead of
    // getting a second pair of brackets.
    if (name.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))) {
      out << name.left(name.size() - patterns.size() - 1) + spaced + QLatin1Char(')');
    } else {
      out << name + QStringLiteral(" (") + spaced + QLatin1Char(')');
    }
  }
  return out;
}

uint32_t GetShellVersion(const char *) {
  return 0x50000;
}

bool LBrowseDirectory::Browse(const char *title, const char *initialFolder, QWidget *owner) {
  initial_ = initialFolder;
  path_ = initial_;
  QFileDialog d(owner, plat::ui::FromAnsi(title));
  d.setFileMode(QFileDialog::Directory);
  d.setOption(QFileDialog::ShowDirsOnly, true);
  d.setDirectory(initial_.IsEmpty() ? StartFolder() : plat::ui::FromAnsi(initial_));
  if (!Run(d)) return false;
  const QStringList chosen = d.selectedFiles();
  // An accepted dialog that names no folder still returns true, with the path left at the initial
  // folder.
  if (!chosen.isEmpty() && !chosen.first().isEmpty()) {
    path_ = plat::ui::ToAnsiLocalFile(chosen.first());
  }
  return true;
}

void LFileDialog::SetRunHook(RunHook hook) {
  Hook() = std::move(hook);
}

// Stores the settings for DoModal and opens nothing yet. The parent is kept as a plain pointer, so
// it must still exist when DoModal runs.
LFileDialog::LFileDialog(bool open, const char *defaultExtension, const char *fileName,
                         uint32_t flags, const char *filter, QWidget *parent, bool)
    : open_(open),
      defaultExtension_(defaultExtension),
      fileName_(XAString(fileName).Left(kMaxName - 1)),
      filter_(filter),
      flags_(flags),
      parent_(parent) {}

LFileDialog::~LFileDialog() = default;

int32_t LFileDialog::DoModal() {
  // Emptied first, so that after a cancel GetPathName returns false instead of giving the previous
  // choice.
  selected_.Clear();
  QFileDialog d(parent_, plat::ui::FromAnsi(title_));
  d.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  if (open_) {
    // Multiple selection wins over the must-exist flag. kOpenFlags has 0x1000 set and 0x200 clear,
    // so it asks for one existing file.
    d.setFileMode((flags_ & kAllowMultiSelect) ? QFileDialog::ExistingFiles
                  : (flags_ & kFileMustExist)  ? QFileDialog::ExistingFile
                                               : QFileDialog::AnyFile);
  } else {
    d.setFileMode(QFileDialog::AnyFile);
    // The option is the reverse of the flag: kSaveFlags contains 0x2, so the dialog asks before
    // overwriting.
    d.setOption(QFileDialog::DontConfirmOverwrite, (flags_ & kOverwritePrompt) == 0);
  }
  const QStringList filters = ConvertFileFilter(filter_.Text());
  if (!filters.isEmpty()) d.setNameFilters(filters);
  if (!defaultExtension_.IsEmpty()) d.setDefaultSuffix(plat::ui::FromAnsi(defaultExtension_));
  d.setDirectory(initialDir_.IsEmpty() || !QFileInfo(plat::ui::FromAnsi(initialDir_)).isDir()
                     ? StartFolder()
                     : plat::ui::FromAnsi(initialDir_));
  // Only the bare name is selected, and after setDirectory, so a path in fileName_ cannot move the
  // dialog away from the folder just set.
  if (!fileName_.IsEmpty()) d.selectFile(plat::ui::FromAnsi(fileName_.GetFileName()));
  if (!Run(d)) return kIdCancel;
  for (const QString &f : d.selectedFiles()) {
    if (!selected_.Add(plat::ui::ToAnsiLocalFile(f))) break;
  }
  return kIdOk;
}

// Gives the first selected file; with nothing selected the result is empty and the return value
// false.
bool LFileDialog::GetPathName(XAString &out) const {
  out = selected_.IsEmpty() ? XAString() : selected_[0];
  return !out.IsEmpty();
}

bool LFileDialog::GetFileNames(HArray<XAString> &out) const {
  // The old contents of out are dropped first; when a later Add fails, out holds only the names
  // copied so far.
  if (!out.Reset(0, 256)) return false;
  for (const XAString &s : selected_) {
    if (!out.Add(s)) return false;
  }
  (void)out.SetGrowBy(0);
  return true;
}

bool RunFileDialog(XAString &path, bool save, QWidget *parent, const char *title,
                   const char *filter, const char *defaultExtension) {
  LFileDialog d(!save, defaultExtension, path.Text(),
                save ? LFileDialog::kSaveFlags : LFileDialog::kOpenFlags, filter, parent);
  // A bare file name has no directory part, so no initial folder is set and DoModal falls back to
  // StartFolder.
  const XAString dir = path.GetDirectory().StripTrailingSeparators();
  if (!dir.IsEmpty()) d.SetInitialDirectory(dir.Text());
  d.SetTitle(title);
  if (d.DoModal() != LFileDialog::kIdOk) return false;
  XAString chosen;
  if (!d.GetPathName(chosen)) return false;
  // Assigned only after every check has passed, so a cancel leaves the caller's path untouched.
  path = chosen;
  return true;
}

bool RunLpvParameterFileDialog(XAString &path, bool save, QWidget *parent, const char *title) {
  return RunFileDialog(path, save, parent, title,
                       "Lpv Parameter Files (*.lpp)|*.lpp|All Files (*.*)|*.*||", "lpp");
}
