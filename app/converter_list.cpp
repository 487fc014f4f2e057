#include "app/converter_list.h"

#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <map>
#include <string>

#include "app/watch_task.h"
#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "platform/posix/last_error.h"
#include "system/fsutil.h"
#include "system/larchivefile.h"
#include "system/sysclock.h"

namespace {
constexpr uint32_t kEndMarker1 = 0x12345678;
constexpr uint32_t kEndMarker2 = 0x55AACC44;
// The high bits of a field-5 record's row: a watched file converted and left in its folder (not
// failed), or a file pending when a signal ended the program, whose record holds the number of
// its batch where a failure holds the size. Programs before them find no such row and pass the
// record by.
constexpr uint32_t kLeftFileMark = 0x80000000u;
constexpr uint32_t kPendingFileMark = 0x40000000u;
constexpr uint32_t kRowMarks = kLeftFileMark | kPendingFileMark;

XAString RowCountDisagrees(uint32_t count) {
  const std::string text =
      "Its row count (" + std::to_string(count) + ") does not agree with the rows that follow.";
  return XAString(text.c_str());
}
}  // namespace

// ---- The list's lock ----------------------------------------------------------------------------

void LListLock::lock() {
  (void)LockFor(-1);
}

bool LListLock::LockFor(int32_t ms) {
  const auto self = std::this_thread::get_id();
  std::unique_lock g(m_);
  if (count_ > 0 && owner_ == self) {
    ++count_;
    return true;
  }
  const auto free = [&] { return count_ == 0; };
  if (ms < 0) {
    cv_.wait(g, free);
  } else if (!cv_.wait_for(g, std::chrono::milliseconds(ms), free)) {
    return false;
  }
  owner_ = self;
  count_ = 1;
  return true;
}

void LListLock::unlock() {
  std::lock_guard g(m_);
  if (count_ == 0 || owner_ != std::this_thread::get_id()) return;
  if (--count_ == 0) {
    owner_ = std::thread::id();
    cv_.notify_one();
  }
}

int32_t LListLock::ReleaseAll() {
  std::lock_guard g(m_);
  if (count_ == 0 || owner_ != std::this_thread::get_id()) return 0;
  const int32_t levels = count_;
  count_ = 0;
  owner_ = std::thread::id();
  cv_.notify_one();
  return levels;
}

void LListLock::RestoreAll(int32_t levels) {
  if (levels <= 0) return;
  lock();
  std::lock_guard g(m_);
  count_ = levels;
}

bool LListLock::IsHeldByCurrentThread() {
  std::lock_guard g(m_);
  return count_ > 0 && owner_ == std::this_thread::get_id();
}

// ---- Rows ---------------------------------------------------------------------------------------

LConverterList::LConverterList() = default;

LConverterList::~LConverterList() {
  RemoveAllRows();
}

int64_t LConverterList::Ticks() const {
  return clock_.Now();
}

LConverterList::RowHandle LConverterList::GetRow(int32_t index) const {
  std::lock_guard guard(lock_);
  if (index < 0 || index >= GetRowCount()) return nullptr;
  return rows_[static_cast<size_t>(index)];
}

int32_t LConverterList::IndexOf(const RowHandle &row) const {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i] == row) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t LConverterList::AddRow(RowHandle row) {
  std::lock_guard guard(lock_);
  if (!row) row = std::make_shared<LConverterListElement>();
  if (row->clipboardWatch) ClearClipboardWatch();
  if (!row->sequenceWriter && sequenceWriterFactory_)
    row->sequenceWriter = sequenceWriterFactory_();
  rows_.push_back(row);
  if (startWatchTasks_) StartWatch(row);
  return GetRowCount() - 1;
}

void LConverterList::StartWatch(const RowHandle &row) {
  if (row->watchTask) return;
  LConverterListElement *raw = row.get();
  // The sink never blocks for good on the list's lock: a row being destroyed under the lock
  // stops its task and waits for it.
  auto owned = std::make_unique<LWatchTask>([this, raw](std::vector<XAString> files) {
    for (;;) {
      if (lock_.LockFor(50)) break;
      if (raw->watchTask && raw->watchTask->IsStopping()) return;
    }
    std::lock_guard guard(lock_, std::adopt_lock);
    (void)AddWatchedFiles(raw, std::move(files));
  });
  row->watchTask = std::move(owned);
  if (row->watchTask->Start()) {
    row->UpdateWatchDirectory();
  } else {
    row->watchTask.reset();
  }
}

void LConverterList::RemoveAllRows() {
  std::vector<RowHandle> removed;
  {
    std::lock_guard guard(lock_);
    removed.swap(rows_);
    selected_ = -1;
    SettleErrorBox();
  }
  // Outside the lock: a watch task may be waiting for it.
  for (const RowHandle &row : removed) row->StopWatch();
}

void LConverterList::Select(int32_t index) {
  std::lock_guard guard(lock_);
  selected_ = (index >= 0 && index < GetRowCount()) ? index : -1;
}

XAString UserDataFolder() {
  // $XDG_DATA_HOME, else ~/.local/share (HOME, else the password database's home), as the
  // system's bytes read into the program's form: a home named in any language is found.
  std::string data;
  if (!plat::GetUserFolder(plat::UserFolder::kData, &data)) return XAString();
  return XAString(data.c_str()).JoinPath("Vedidoz");
}

XAString LConverterList::GetListFilePath() const {
  if (!listFilePath_.IsEmpty()) return listFilePath_;
  const XAString folder = UserDataFolder();
  return folder.IsEmpty() ? XAString() : folder.JoinPath("Vedidoz.cvl");
}

XAString LConverterList::GetProgramListFilePath() const {
  const XAString folder = programFolder_.IsEmpty() ? GetModuleFolder() : programFolder_;
  return folder.IsEmpty() ? XAString() : folder.JoinPath("Vedidoz.cvl");
}

void LConverterList::WriteList(LArchiveBase &a) {
  std::lock_guard guard(lock_);
  a.WriteVersion(0, 0);
  a.WriteU32(static_cast<uint32_t>(rows_.size()));
  for (const RowHandle &row : rows_) row->Save(a);
  a.WriteU32(static_cast<uint32_t>(selected_));
  // The watched files that failed, each with its row, its stamp and its reason. This count was
  // always 0 before and is read by nothing older, so lists go both ways between versions.
  std::vector<std::pair<uint32_t, LConverterListElement::SettledFailure>> failures;
  for (size_t i = 0; i < rows_.size(); ++i) {
    for (auto &f : rows_[i]->GetSettledFailures()) failures.emplace_back(i, std::move(f));
  }
  std::vector<std::pair<uint32_t, LConverterListElement::SettledFailure>> pending;
  for (size_t i = 0; keepPendingFiles_ && i < rows_.size(); ++i) {
    int64_t batch = 0;
    for (const auto &b : rows_[i]->addedBatches) {
      for (const XAString &name : b->names) {
        pending.emplace_back(i | kPendingFileMark,
                             LConverterListElement::SettledFailure{name, batch, 0, XAString()});
      }
      ++batch;
    }
  }
  a.WriteCount(static_cast<int32_t>(failures.size() + pending.size()));
  for (const auto &[row, f] : failures) {
    a.WriteU32(f.left ? (row | kLeftFileMark) : row);
    a.WriteAString(f.name);
    a.WriteU64(static_cast<uint64_t>(f.size));
    a.WriteU64(static_cast<uint64_t>(f.mtime));
    a.WriteAString(f.reason);
  }
  for (const auto &[row, f] : pending) {
    a.WriteU32(row);
    a.WriteAString(f.name);
    a.WriteU64(static_cast<uint64_t>(f.size));
    a.WriteU64(0);
    a.WriteAString(f.reason);
  }
  a.WriteU32(kEndMarker1);
  a.WriteU32(kEndMarker2);
}

void LConverterList::ReadList(LArchiveBase &a) {
  std::lock_guard guard(lock_);
  RemoveAllRows();
  (void)a.ReadVersion2(0, 0);
  if (a.IsError()) return;
  const uint32_t count = a.ReadU32();
  if (a.IsError()) return;
  // A count that does not agree with the rows that follow would otherwise read as fewer rows
  // (a negative count as none) and the next save would drop the rest: it is damage.
  const auto n = static_cast<int32_t>(count);
  if (n < 0) {
    a.GetError().SetError(RowCountDisagrees(count).Text(), 0);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    auto row = std::make_shared<LConverterListElement>();
    if (!row->Load(a)) return;
    row->clipboardWatch = false;
    AddRow(std::move(row));
  }
  const auto index = static_cast<int32_t>(a.ReadU32());
  if (a.IsError()) return;
  Select(index);
  const int32_t failures = a.ReadCount();
  // Pending files by row and batch number, in the order written.
  std::map<std::pair<uint32_t, int64_t>, std::vector<XAString>> pending;
  for (int32_t i = 0; i < failures && !a.IsError(); ++i) {
    const uint32_t marked = a.ReadU32();
    const uint32_t row = marked & ~kRowMarks;
    LConverterListElement::SettledFailure f;
    f.left = (marked & kLeftFileMark) != 0;
    a.ReadAString(f.name, kArchiveNoLengthLimit);
    f.size = static_cast<int64_t>(a.ReadU64());
    f.mtime = static_cast<int64_t>(a.ReadU64());
    a.ReadAString(f.reason, kArchiveNoLengthLimit);
    if (a.IsError() || row >= rows_.size()) continue;
    if ((marked & kPendingFileMark) != 0) {
      pending[{row, f.size}].push_back(std::move(f.name));
    } else {
      (void)rows_[row]->RestoreSettledFailure(f);
    }
  }
  // Whatever was read whole is taken back, also from a list damaged further on.
  for (auto &[key, names] : pending) rows_[key.first]->RestorePendingBatch(std::move(names));
  if (a.IsError()) return;
  // The end markers close every list this program writes: where they are not, the list did not
  // end where its count said it would.
  const uint32_t end1 = a.ReadU32();
  const uint32_t end2 = a.ReadU32();
  if (!a.IsError() && (end1 != kEndMarker1 || end2 != kEndMarker2)) {
    a.GetError().SetError(RowCountDisagrees(count).Text(), 0);
  }
}

namespace {

// Moves the damaged list at path to the first of "<path>.bad", "<path>.bad-2", ... that no file
// has, never onto one that has appeared meanwhile. kept is the name it went to; on failure, why.
bool SetAsideDamagedList(const XAString &path, XAString *kept, XAString *why) {
  for (int n = 1; n <= plat::kMostDamagedCopies; ++n) {
    const std::string name = plat::DamagedCopyName(path.Text(), n);
    if (plat::MoveFile(path.Text(), name)) {
      *kept = XAString(name.c_str());
      return true;
    }
    if (plat::GetLastError() != plat::kErrorAlreadyExists) {
      *why = CError::MakeLastSystemError().GetErrorText();
      return false;
    }
  }
  const std::string text = "Every name from '" + plat::DamagedCopyName(path.Text(), 1) + "' to '" +
                           plat::DamagedCopyName(path.Text(), plat::kMostDamagedCopies) +
                           "' is taken by a kept copy.";
  *why = XAString(text.c_str());
  return false;
}

CError ListFileError(const char *what, const XAString &path, const CError &cause) {
  XAString text = XAString::Format(what, path.Text());
  text.AppendText("\n");
  text.Append(WriteFailureReason(cause));
  CError error;
  error.SetError(text.Text(), 0);
  return error;
}

}  // namespace

CError LConverterList::SaveListFile() {
  std::lock_guard guard(lock_);
  const XAString path = GetListFilePath();
  if (path.IsEmpty()) {
    CError error;
    error.SetError("Cannot save the converter list: there is no home folder!", 0);
    return error;
  }
  const char *kCannotSave = "Cannot save the converter list '%s'!";
  if (heldDamagedList_ && plat::PathExists(path.Text())) {
    // The damaged list read at start could not be kept as a copy: it is set aside now (the user
    // may have made room), or it is not overwritten.
    XAString kept, why;
    if (!SetAsideDamagedList(path, &kept, &why)) {
      XAString text = XAString::Format(kCannotSave, path.Text());
      text.AppendText(
          "\nThe damaged list there could not be kept as a copy and is not overwritten.\n");
      text.Append(why);
      CError error;
      error.SetError(text.Text(), 0);
      return error;
    }
  }
  heldDamagedList_ = false;
  const XAString folder = path.GetDirectory();
  if (!folder.IsEmpty()) (void)plat::CreateDirectoryTree(folder.Text());
  plat::SafeFileWriter writer;
  if (!writer.Begin(path.Text())) {
    return ListFileError(kCannotSave, path, CError::MakeLastSystemError());
  }
  LArchiveFile archive;
  if (archive.Attach(writer.Handle(), true, false)) WriteList(archive);
  (void)archive.Close(false);
  CError result(archive.GetError());
  if (result.IsError()) {
    writer.Abort();
    return ListFileError(kCannotSave, path, result);
  }
  if (!writer.Commit()) return ListFileError(kCannotSave, path, CError::MakeLastSystemError());
  return result;
}

CError LConverterList::LoadListFile() {
  std::lock_guard guard(lock_);
  XAString path = GetListFilePath();
  // The user's first list starts from the one beside the program, when there is one.
  if (path.IsEmpty() || !plat::PathExists(path.Text())) path = GetProgramListFilePath();
  CError result;
  if (!path.IsEmpty() && plat::PathExists(path.Text())) {
    LArchiveFile archive;
    if (archive.Open(path.Text(), LArchiveFile::kModeRead, true)) ReadList(archive);
    const CError damage(archive.GetError());
    (void)archive.Close(false);
    if (damage.IsError()) {
      const int32_t rows = GetRowCount();
      XAString text =
          XAString::Format("The converter list '%s' is damaged and was read in part (%d rows).\n",
                           path.Text(), static_cast<int>(rows));
      text.Append(damage.GetErrorText());
      // Only the user's own list is set aside: the one beside the program stays as it is.
      if (path.EqualsText(GetListFilePath().Text())) {
        XAString kept, why;
        if (SetAsideDamagedList(path, &kept, &why)) {
          text.AppendText(
              XAString::Format("\nThe damaged list is kept as '%s'.", kept.Text()).Text());
        } else {
          // Without a copy the list itself is what can still be rescued: it is not written over.
          heldDamagedList_ = true;
          text.AppendText(
              "\nThe damaged list could not be kept as a copy: it stays as it is, and "
              "the list is not saved until it can be.\n");
          text.Append(why);
        }
      }
      result.SetError(text.Text(), 0);
    }
  }
  if (rows_.empty()) {
    AddRow();
    Select(0);
  }
  return result;
}

bool LConverterList::RemoveRow(int32_t index) {
  std::lock_guard guard(lock_);
  if (index < 0 || index >= GetRowCount()) return false;
  rows_.erase(rows_.begin() + index);
  if (selected_ >= GetRowCount()) selected_ = -1;
  SettleErrorBox();
  return true;
}
