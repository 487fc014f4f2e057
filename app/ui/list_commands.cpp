/*
 * Carries out the user's commands on the converter list: a command changes rows under the list's
 * lock and then refreshes the view, wakes the conversion task or marks the list dirty, as the
 * change needs. Files from the dialog and from drops end in AddFilesToRow, while ".cvp" files take
 * the way through ImportParameterFile. Methods call each other with the lock held, so the lock
 * must be one that the same thread can take again. Changes marked by SetDirty reach the disk
 * through AutoSave, which has to be called repeatedly with the current ticks.
 */
#include "app/ui/list_commands.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/posix/os_path.h"
#include "system/sysclock.h"
#include "values/controls/lfiledialog.h"

namespace {

// The system's form of a path; a name it cannot take names nothing.
std::filesystem::path OsPath(const XAString &path) {
  std::string os;
  // For the empty path is_directory and exists both answer false.
  return plat::ToOsPath(path.Text(), os) ? std::filesystem::path(os) : std::filesystem::path();
}

bool IsParameterFile(const XAString &path) {
  // The extension comes without its dot and its case does not matter, so "Set.CVP" counts.
  return EqualNoCase(path.GetExtension().Text(), "cvp");
}

// A chosen path with wildcards: its matching files (known extensions only for ".*").
void AddChosenPath(const XAString &path, std::vector<XAString> &out) {
  // A path without wildcards is taken as it is, whatever its extension.
  if (!path.HasWildcard()) {
    out.push_back(path);
    return;
  }
  XAString pattern = path;
  if (pattern.GetExtension().IsEmpty()) pattern = pattern.AppendExtension("*");
  for (const XAString &file : LConverterList::ExpandEntry(pattern)) out.push_back(file);
}

}  // namespace

// Collects regular files whatever their extension; OnDropFiles does the filtering, because it must
// see the ".cvp" files too.
std::vector<XAString> WalkDroppedFolder(const XAString &folder) {
  std::vector<XAString> out;
  std::string osFolder;
  if (!plat::ToOsPath(folder.Text(), osFolder)) return out;
  std::error_code ec;
  // The iterator does not enter links to folders unless told to, so a link loop cannot trap it.
  std::filesystem::recursive_directory_iterator it(
      osFolder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  // With ec given, a failing step reports its error instead of throwing; the walk then ends and
  // the files found so far are returned.
  for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // The test looks at a link's target, so a link to a regular file is taken.
    if (!it->is_regular_file(e)) continue;
    std::string name;
    if (!plat::FromOsPath(it->path().native(), name)) continue;
    out.emplace_back(name.c_str());
  }
  return out;
}

bool LListCommands::OnAddRow() {
  std::lock_guard guard(list_.Lock());
  list_.ResetRowStates();
  auto row = std::make_shared<LConverterListElement>();
  const int32_t index = list_.AddRow(row);
  if (index < 0) return false;
  // The row is selected before rowsChanged_ runs, so the callback finds the new row as the
  // selected one.
  list_.Select(index);
  if (rowsChanged_) rowsChanged_(index);
  SetDirty();
  return true;
}

bool LListCommands::OnDeleteRow() {
  std::lock_guard guard(list_.Lock());
  list_.ResetRowStates();
  const int32_t index = list_.GetSelectedIndex();
  if (!list_.GetRow(index)) return false;
  if (!prompts_.YesNo(kDeleteRowText)) return false;
  if (!list_.RemoveRow(index)) return false;
  const int32_t count = list_.GetRowCount();
  // The row after the deleted one moves up into its index; behind the last row the one before it
  // is taken. With three rows and index 2 deleted, count is 2 and row 1 is selected; an emptied
  // list gives -1.
  const int32_t select = index < count ? index : count - 1;
  list_.Select(select);
  if (rowsChanged_) rowsChanged_(select);
  SetDirty();
  return true;
}

bool LListCommands::SetRowFlags(int32_t index, bool enabled, bool liveOutput, bool loadIntoMemory,
                                bool clipboardWatch, bool directoryWatch) {
  std::lock_guard guard(list_.Lock());
  const LConverterList::RowHandle row = list_.GetRow(index);
  if (!row) return false;
  // Kept because the row is overwritten below, where the old values tell which outputs were just
  // switched on.
  const bool oldLive = row->liveOutput;
  const bool oldMemory = row->loadIntoMemory;
  // Only switching the watch on needs a folder. The test comes before the first change, so a
  // refusal leaves all switches of the row as they were.
  if (directoryWatch && !row->directoryWatch && row->watchDirectory.IsEmpty()) {
    prompts_.Message(kNeedWatchDirectoryText);
    return false;
  }
  list_.ResetRowStates();
  // Clears this row as well; it gets its own value back below, so at most one row watches.
  if (clipboardWatch) ClearClipboardWatch();
  row->enabled = enabled;
  row->liveOutput = liveOutput;
  row->loadIntoMemory = loadIntoMemory;
  row->clipboardWatch = clipboardWatch;
  row->directoryWatch = directoryWatch;
  Refresh();
  // Switching an output on shows the row's last input there at once.
  if (enabled && ((liveOutput && !oldLive) || (loadIntoMemory && !oldMemory))) {
    // RequestReconvert takes no index and works on the selected row, so this row is selected just
    // for the call.
    const int32_t selected = list_.GetSelectedIndex();
    list_.Select(index);
    (void)list_.RequestReconvert();
    list_.Select(selected);
  }
  if (flagsChanged_) flagsChanged_();
  Wake();
  SetDirty();
  return true;
}

void LListCommands::ClearPendingFiles() {
  std::lock_guard guard(list_.Lock());
  list_.ResetRowStates();
  const LConverterList::RowHandle row = list_.GetRow(list_.GetSelectedIndex());
  if (!row) return;
  list_.ClearPendingFiles(row);
  if (task_ != nullptr) task_->AbortIfRow(row, LAbortReason::kClear);
  Refresh();
}

// Neither refreshes the view nor marks the list dirty; SetRowFlags does both after its call.
void LListCommands::ClearClipboardWatch() {
  std::lock_guard guard(list_.Lock());
  for (int32_t i = 0; i < list_.GetRowCount(); ++i) list_.GetRow(i)->clipboardWatch = false;
}

// Passes the other switches on unchanged, so that SetRowFlags keeps the rule of one watching row
// and does the refresh, the wake and the dirty mark.
void LListCommands::ToggleClipboardWatch() {
  std::lock_guard guard(list_.Lock());
  const int32_t index = list_.GetSelectedIndex();
  const LConverterList::RowHandle row = list_.GetRow(index);
  if (!row) return;
  (void)SetRowFlags(index, row->enabled, row->liveOutput, row->loadIntoMemory, !row->clipboardWatch,
                    row->directoryWatch);
}

void LListCommands::ReconvertWithOptions(bool /*memory*/, bool /*editor*/, bool /*disk*/) {
  std::lock_guard guard(list_.Lock());
  if (!list_.RequestReconvert()) prompts_.Message(kNothingConvertedText);
}

// False for an empty batch, an index outside the rows, or a batch the row does not take; in these
// cases the task is not woken.
bool LListCommands::AddFilesToRow(int32_t index, const std::vector<XAString> &paths) {
  if (paths.empty()) return false;
  std::lock_guard guard(list_.Lock());
  const LConverterList::RowHandle row = list_.GetRow(index);
  if (!row) return false;
  if (!row->AddFiles(paths, nullptr)) return false;
  Refresh();
  Wake();
  return true;
}

bool LListCommands::OpenFiles() {
  std::lock_guard guard(list_.Lock());
  list_.ResetRowStates();
  const int32_t index = list_.GetSelectedIndex();
  const LConverterList::RowHandle row = list_.GetRow(index);
  if (!row) return false;
  XAString initial = row->lastFolder;
  for (;;) {
    LFileDialog dialog(true, nullptr, nullptr,
                       LFileDialog::kOpenFlags | LFileDialog::kAllowMultiSelect, kOpenFilesFilter,
                       main_);
    if (!initial.IsEmpty()) dialog.SetInitialDirectory(initial.Text());
    if (dialog.DoModal() != LFileDialog::kIdOk) return false;
    HArray<XAString> chosen;
    if (!dialog.GetFileNames(chosen) || chosen.Count() == 0) return false;
    std::error_code ec;
    if (chosen.Count() == 1 && std::filesystem::is_directory(OsPath(chosen[0]), ec)) {
      // A folder chosen on its own: open the dialog again inside it.
      initial = chosen[0];
      continue;
    }
    // Set only after files were chosen, so a cancelled dialog keeps the folder remembered before.
    row->lastFolder = chosen[0].GetDirectory();
    std::vector<XAString> files;
    for (int32_t i = 0; i < chosen.Count(); ++i) AddChosenPath(chosen[i], files);
    return AddFilesToRow(index, files);
  }
}

// A file dropped by itself joins whatever its extension, one found in a folder only with a known
// extension. A parameter file is imported at once into the selected row, which need not be the row
// at index, and does not join the batch.
void LListCommands::OnDropFiles(int32_t index, const std::vector<XAString> &names) {
  if (!list_.GetRow(index)) return;
  std::vector<XAString> files;
  for (const XAString &name : names) {
    std::error_code ec;
    // A shortcut file (".lnk") is a file like any other here.
    if (std::filesystem::is_directory(OsPath(name), ec)) {
      for (const XAString &file : WalkDroppedFolder(name)) {
        if (ImportDroppedFile(file)) continue;
        const XAString extension = file.GetExtension();
        if (!extension.IsEmpty() && IsKnownInputExtension(extension.Text())) files.push_back(file);
      }
    } else if (std::filesystem::exists(OsPath(name), ec)) {
      if (!ImportDroppedFile(name)) files.push_back(name);
    }
  }
  if (!files.empty()) (void)AddFilesToRow(index, files);
}

// The result tells what kind of file it is, not whether the import worked: a ".cvp" file that
// fails to load still gives true, so the caller does not add it as an input.
bool LListCommands::ImportDroppedFile(const XAString &path) {
  if (!IsParameterFile(path)) return false;
  (void)ImportParameterFile(path);
  return true;
}

bool LListCommands::ImportParameterFile(const XAString &path) {
  std::lock_guard guard(list_.Lock());
  const LConverterList::RowHandle selected = list_.GetRow(list_.GetSelectedIndex());
  // Loaded aside first, so a file with an error touches neither the sets nor the selected row.
  LCvtPars scratch;
  const CError error = scratch.LoadFile(path.Text(), true);
  if (error.IsError()) {
    prompts_.Message(error.GetErrorText());
    return false;
  }
  LCvtPars pars;
  // Only the fields in kSetMask come from the file; the others stay as LCvtPars constructs them.
  pars.AssignMasked(scratch, LConverterParameterManagement::kSetMask);
  const XAString name = path.GetFileTitle();
  // A set that cannot be saved ends the import before the row takes its name. Without sets_ the
  // row still gets the parameters.
  if (sets_ != nullptr && !sets_->SaveParameters(name, pars)) return false;
  if (selected) {
    selected->parameters.AssignMasked(pars, LConverterParameterManagement::kAllMask);
    selected->setName = name;
  }
  DetachOtherRows(list_, selected, name);
  Refresh();
  (void)list_.RequestReconvert();
  SetDirty();
  return true;
}

void LListCommands::SetDirty() {
  dirty_ = true;
  // Each change starts the wait anew, so a run of quick changes is saved once, after the last of
  // them.
  dirtyTick_ = GetSysTicks();
}

bool LListCommands::AutoSave(uint32_t nowTicks) {
  // The unsigned difference stays right when the tick counter wraps: a change at 0xFFFFFFF0 and a
  // call at 5 give 21. Exactly 300 ticks are not yet enough.
  if (!dirty_ || nowTicks - dirtyTick_ <= kAutoSaveTicks) return false;
  dirty_ = false;
  std::lock_guard guard(list_.Lock());
  (void)list_.SaveListFile();
  return true;
}
