// The converter list's commands on rows and files, its housekeeping (auto-save, ends of
// sequences, the status text) and the hand-over's arrival.
#include <cstdlib>

#include "app/converter_list.h"
#include "app/watch_task.h"
#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "platform/posix/os_path.h"

// ---- Rows ---------------------------------------------------------------------------------------

bool LConverterList::OnAddRow() {
  // lock_ can be taken again by the thread that holds it: ResetRowStates and other methods called
  // from here lock it themselves.
  std::lock_guard guard(lock_);
  ResetRowStates();
  Select(AddRow());
  if (window_ != nullptr) window_->OpenRowProperties();
  SetDirty();
  PostRefresh();
  return true;
}

bool LConverterList::OnDeleteRow() {
  // Declared outside the locked block so that the row outlives its removal from rows_ and can
  // still be stopped below.
  RowHandle removed;
  {
    std::lock_guard guard(lock_);
    ResetRowStates();
    const int32_t index = selected_;
    if (index < 0 || index >= GetRowCount()) return false;
    if (prompts_ == nullptr ||
        !prompts_->WarningYesNo("Do you really want to remove the entire row?")) {
      return false;
    }
    removed = rows_[static_cast<size_t>(index)];
    rows_.erase(rows_.begin() + index);
    // Must follow the erase: a box asking about a file of this row counts as settled only once the
    // row is no longer in the list.
    SettleErrorBox();
    // The next row takes the place; after the last, the new last (none when the list is empty).
    Select(index < GetRowCount() ? index : GetRowCount() - 1);
    SetDirty();
    PostRefresh();
  }
  // Outside the lock: the watch task may be waiting for it. A job or the error box may still
  // hold the row.
  removed->StopWatch();
  return true;
}

// The target is the row's final index, because the row is taken out before it is put back. Moving
// A in A B C D by 2 leaves B C D, then gives B C A D with A at index 2.
bool LConverterList::MoveRow(int32_t index, int32_t delta) {
  std::lock_guard guard(lock_);
  const int32_t target = index + delta;
  if (index < 0 || index >= GetRowCount() || target < 0 || target >= GetRowCount()) return false;
  RowHandle row = rows_[static_cast<size_t>(index)];
  rows_.erase(rows_.begin() + index);
  rows_.insert(rows_.begin() + target, std::move(row));
  // The selection goes along only when the selected row itself moves; otherwise selected_ keeps
  // its number, which CopyRow counts on when it selects the place after the source.
  if (selected_ == index) selected_ = target;
  SetDirty();
  PostRefresh();
  return true;
}

bool LConverterList::CopyRow() {
  std::lock_guard guard(lock_);
  const RowHandle source = GetSelectedRow();
  if (!source) return false;
  auto row = std::make_shared<LConverterListElement>();
  // Assigns the settings base alone, so whatever the element holds beyond it, such as pending
  // batches, starts fresh in the copy.
  static_cast<LConverterRowSettings &>(*row) = static_cast<const LConverterRowSettings &>(*source);
  row->clipboardWatch = false;  // one row watches the clipboard
  ResetRowStates();
  // The move that follows puts the copy right below its source: with last 4 and selected_ 1 the
  // delta is -2, which gives index 2.
  const int32_t last = AddRow(row);
  (void)MoveRow(last, selected_ + 1 - last);
  Select(selected_ + 1);
  SetDirty();
  PostRefresh();
  return true;
}

bool LConverterList::SetRowFlags(int32_t index, bool enabled, bool liveOutput, bool loadIntoMemory,
                                 bool clipboardWatch, bool directoryWatch) {
  std::lock_guard guard(lock_);
  const RowHandle row = GetRow(index);
  if (!row) return false;
  // Kept before the flags are overwritten, since only switching an output on, not leaving it on,
  // asks for a new conversion.
  const bool oldLive = row->liveOutput;
  const bool oldMemory = row->loadIntoMemory;
  // Checked before anything is changed, so a refusal leaves the row and the other rows' flags as
  // they were. A row whose directory watch is already on is not asked again.
  if (directoryWatch && !row->directoryWatch && row->watchDirectory.IsEmpty()) {
    if (prompts_ != nullptr) {
      prompts_->Message("You must specify a directory to enable directory watch!");
    }
    return false;
  }
  ResetRowStates();
  // Has to come before the row's own flag is set, because it clears that of every row, this one
  // included.
  if (clipboardWatch) ClearClipboardWatch();
  row->enabled = enabled;
  row->liveOutput = liveOutput;
  row->loadIntoMemory = loadIntoMemory;
  row->clipboardWatch = clipboardWatch;
  row->directoryWatch = directoryWatch;
  row->UpdateWatchDirectory();
  PostRefresh();
  // Switching an output on shows the row's last input there at once; "Load" loads it into the
  // controller's memory too.
  if ((liveOutput && !oldLive) || (loadIntoMemory && !oldMemory)) {
    // RequestReconvert refuses a disabled row. PickNextJob needs lock_ too, so the worker cannot
    // take the request before requestMemory_ is set.
    if (RequestReconvert(row)) requestMemory_ = loadIntoMemory && !oldMemory;
  }
  if (window_ != nullptr) window_->LoadSelectedRow();
  Wake();
  SetDirty();
  return true;
}

void LConverterList::ApplyRowSettings(const RowHandle &row, bool reconvert) {
  std::lock_guard guard(lock_);
  if (!row) return;
  if (row->clipboardWatch) {
    // This also clears the row's own flag, hence the line after it; the row ends up as the only
    // one watching.
    ClearClipboardWatch();
    row->clipboardWatch = true;
  }
  row->UpdateWatchDirectory();
  PostRefresh();
  // The call without a row works on the selected one, so settings applied to another row start no
  // conversion.
  if (reconvert && row == GetSelectedRow()) (void)RequestReconvert();
  SetDirty();
}

void LConverterList::ClearClipboardWatch() {
  std::lock_guard guard(lock_);
  for (const RowHandle &row : rows_) row->clipboardWatch = false;
}

// A watch on any row counts as on, and the toggle then clears them all. Only when none watches
// does the selected row get the flag, even if it is disabled, though TakeClipboard passes over
// disabled rows.
void LConverterList::ToggleClipboardWatch() {
  std::lock_guard guard(lock_);
  bool any = false;
  for (const RowHandle &row : rows_) any = any || row->clipboardWatch;
  if (any) {
    ClearClipboardWatch();
  } else if (const RowHandle row = GetSelectedRow()) {
    row->clipboardWatch = true;
  }
  PostRefresh();
  SetDirty();
}

// ---- Files --------------------------------------------------------------------------------------

bool LConverterList::AddFilesToRow(int32_t index, const std::vector<XAString> &paths) {
  if (paths.empty()) return false;
  std::lock_guard guard(lock_);
  const RowHandle row = GetRow(index);
  if (!row || !row->AddFiles(paths, aviRange_)) return false;
  PostRefresh();
  Wake();
  return true;
}

bool LConverterList::OpenFiles() {
  std::lock_guard guard(lock_);
  ResetRowStates();
  const RowHandle row = GetSelectedRow();
  if (!row || dialogs_ == nullptr) return false;
  // A copy, so that cancelling after stepping through folders leaves the row's lastFolder as it
  // was.
  XAString folder = row->lastFolder;
  std::vector<XAString> chosen;
  for (;;) {
    chosen.clear();
    if (!dialogs_->OpenInputFiles(folder, chosen) || chosen.empty()) return false;
    // A single folder chosen: the dialog again, inside it.
    if (chosen.size() == 1 && plat::IsDirectory(chosen.front().Text())) {
      folder = chosen.front();
      continue;
    }
    break;
  }
  row->lastFolder = chosen.front().GetDirectory().StripTrailingSeparators();
  std::vector<XAString> files;
  for (const XAString &path : chosen) {
    // Plain names go on as chosen; only names with wildcards are looked up on disk, and those that
    // match nothing add nothing.
    if (!path.HasWildcard()) {
      files.push_back(path);
      continue;
    }
    for (XAString &f : ExpandEntry(path)) files.push_back(std::move(f));
  }
  SetDirty();
  return AddFilesToRow(IndexOf(row), files);
}

bool LConverterList::AddWatchedFiles(LConverterListElement *row, std::vector<XAString> paths) {
  std::lock_guard guard(lock_);
  if (row == nullptr || !row->SetWatchedFiles(std::move(paths), aviRange_)) return false;
  PostRefresh();
  Wake();
  return true;
}

void LConverterList::OnHandover(const std::vector<LCommandLineEntry> &entries,
                                bool startMinimised) {
  // Takes lock_ for its own duration only, so this method adds no lock of its own around Wake and
  // Activate.
  AddCommandLineFiles(entries, aviRange_);
  Wake();
  if (!startMinimised && window_ != nullptr) window_->Activate();
}

// ---- Housekeeping -------------------------------------------------------------------------------

void LConverterList::SetDirty() {
  // Every change restarts the delay, so AutoSave writes only after the list has been left alone
  // for longer than kAutoSaveDelayTicks.
  std::lock_guard g(stateLock_);
  dirty_ = true;
  dirtyTick_ = Ticks();
}

bool LConverterList::IsDirty() {
  std::lock_guard g(stateLock_);
  return dirty_;
}

bool LConverterList::AutoSave() {
  {
    std::lock_guard g(stateLock_);
    if (!dirty_ || Ticks() - dirtyTick_ <= kAutoSaveDelayTicks) return false;
    // Cleared before the save, not after: a change made while the file is being written sets it
    // again and gets its own save.
    dirty_ = false;
  }
  const CError saved = SaveListFile();
  bool tell = false;
  {
    std::lock_guard g(stateLock_);
    if (!saved.IsError()) {
      saveFailureTold_ = false;
      return true;
    }
    // The old file stays; the changes are tried again later, and the user hears of it once.
    if (!dirty_) {
      // If a change came in during the failed save, its flag and tick stand. Otherwise the tick
      // starts anew, so the next try waits the full delay instead of following at once.
      dirty_ = true;
      dirtyTick_ = Ticks();
    }
    // Decided under the lock but shown after it is released, so an open message does not block
    // SetDirty or the status text. A successful save resets the flag, and a later failure is told
    // again.
    tell = !saveFailureTold_;
    saveFailureTold_ = true;
  }
  if (tell && prompts_ != nullptr) {
    XAString text = saved.GetErrorText();
    text.AppendText("\n\nThe changes are kept and saved again later.");
    prompts_->Message(text);
  }
  // True means that a save was tried, whether or not it succeeded.
  return true;
}

void LConverterList::CheckSequenceEnds() {
  std::lock_guard guard(lock_);
  const int64_t now = Ticks();
  // Without prompts the answer is false, as if the user had cancelled.
  const auto ask = [this](const XAString &text) {
    return prompts_ != nullptr && prompts_->RetryCancel(text);
  };
  for (const RowHandle &row : rows_) {
    // A row's state goes from 0 to 3 over three failures, and the fourth sets 4, which stops the
    // row. Rows with files still pending are passed over too.
    if (!row->enabled || row->state > 3 || row->GetPendingCount() > 0) continue;
    (void)row->CheckSequenceEnd(now, ask);
  }
}

void LConverterList::SetStatusText(const XAString &text) {
  std::lock_guard g(stateLock_);
  statusText_ = text;
}

XAString LConverterList::GetStatusText() {
  std::lock_guard g(stateLock_);
  return statusText_;
}

// ---- Clipboard ----------------------------------------------------------------------------------

XAString LConverterList::LastClipboardName() {
  std::lock_guard g(stateLock_);
  return lastClipboardName_;
}

bool LConverterList::SaveLastClipboardConversion() {
  // PickNextJob sets both together when it hands out a clipboard job, so the data are the
  // clipboard's own bytes, not the converted picture. Copying them keeps stateLock_ free during
  // the disk work and the messages.
  XAString name, data;
  {
    std::lock_guard g(stateLock_);
    name = lastClipboardName_;
    data = lastClipboardData_;
  }
  if (name.IsEmpty() || data.IsEmpty()) {
    if (prompts_ != nullptr) prompts_->Message("No clipboard conversion done yet!");
    return false;
  }
  XAString folder;
  // TMP wins over TMPDIR; a variable that is unset, empty or not convertible is passed over, and
  // /tmp is the last resort.
  for (const char *variable : {"TMP", "TMPDIR"}) {
    const char *value = std::getenv(variable);
    std::string name;
    if (value != nullptr && *value != 0 && plat::FromOsPath(value, name)) {
      folder = name.c_str();
      break;
    }
  }
  if (folder.IsEmpty()) folder = "/tmp";
  const XAString path =
      folder.JoinPath("VedidozClipboard").AppendExtension(name.GetExtension().Text());
  // The folder may be shared: the old file goes, and the new one is created without following
  // a link another user may have put there.
  (void)plat::DeleteFile(path.Text());
  // The result of the delete can be ignored, since kCreateNew fails if the old file is still there
  // and the user is then told.
  const plat::FileHandle file =
      plat::OpenFile(path.Text(), plat::FileOpenMode::kCreateNew, plat::kOpenNoFollow);
  bool ok = file != plat::kInvalidFileHandle;
  size_t done = 0;
  // A short write counts as a failure too, hence the comparison of done with the full length.
  if (ok)
    ok = plat::WriteFile(file, data.Text(), static_cast<size_t>(data.Length()), &done) &&
         done == static_cast<size_t>(data.Length());
  // The file is closed even after a failed write, and an error on closing fails the save, because
  // some write errors show up only then.
  if (file != plat::kInvalidFileHandle && !plat::CloseFile(file)) ok = false;
  if (!ok) {
    if (prompts_ != nullptr) {
      prompts_->Message(XAString::Format("Can't write file '%s'!", path.Text()));
    }
    return false;
  }
  return true;
}
