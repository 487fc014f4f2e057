#include "app/converter_list.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "system/fsutil.h"
#include "system/larchivefile.h"

namespace {
constexpr uint32_t kEndMarker1 = 0x12345678;
constexpr uint32_t kEndMarker2 = 0x55AACC44;
}  // namespace

LConverterList::RowHandle LConverterList::GetRow(int32_t index) const {
  std::lock_guard guard(lock_);
  if (index < 0 || index >= GetRowCount()) return nullptr;
  return rows_[static_cast<size_t>(index)];
}

int32_t LConverterList::AddRow(RowHandle row) {
  std::lock_guard guard(lock_);
  if (!row) row = std::make_shared<LConverterListElement>();
  rows_.push_back(std::move(row));
  return GetRowCount() - 1;
}

void LConverterList::RemoveAllRows() {
  std::lock_guard guard(lock_);
  rows_.clear();
  selected_ = -1;
}

void LConverterList::Select(int32_t index) {
  std::lock_guard guard(lock_);
  selected_ = (index >= 0 && index < GetRowCount()) ? index : -1;
}

XAString LConverterList::GetListFilePath() const {
  if (!listFilePath_.IsEmpty()) return listFilePath_;
  const XAString programFolder = GetModuleFolder();
  if (!programFolder.IsEmpty() && access(programFolder.Text(), W_OK) == 0) {
    return programFolder.JoinPath("Vedidoz.cvl");
  }
  XAString data;
  if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    data = xdg;
  } else if (const char *home = std::getenv("HOME"); home != nullptr && *home != 0) {
    data = XAString(home).JoinPath(".local/share");
  } else {
    data = "/tmp";
  }
  return data.JoinPath("Vedidoz").JoinPath("Vedidoz.cvl");
}

void LConverterList::WriteList(LArchiveBase &a) {
  std::lock_guard guard(lock_);
  a.WriteVersion(0, 0);
  a.WriteU32(static_cast<uint32_t>(rows_.size()));
  for (const RowHandle &row : rows_) row->Save(a);
  a.WriteU32(static_cast<uint32_t>(selected_));
  a.WriteCount(0);
  a.WriteU32(kEndMarker1);
  a.WriteU32(kEndMarker2);
}

void LConverterList::ReadList(LArchiveBase &a) {
  std::lock_guard guard(lock_);
  RemoveAllRows();
  (void)a.ReadVersion2(0, 0);
  if (a.IsError()) return;
  const auto n = static_cast<int32_t>(a.ReadU32());
  if (a.IsError()) return;
  for (int32_t i = 0; i < n; ++i) {
    auto row = std::make_shared<LConverterListElement>();
    if (!row->Load(a)) return;
    row->clipboardWatch = false;
    AddRow(std::move(row));
  }
  const auto index = static_cast<int32_t>(a.ReadU32());
  if (!a.IsError()) Select(index);
}

CError LConverterList::SaveListFile() {
  std::lock_guard guard(lock_);
  const XAString path = GetListFilePath();
  const XAString folder = path.GetDirectory();
  if (!folder.IsEmpty()) (void)plat::CreateDirectoryTree(folder.Text());
  plat::SafeFileWriter writer;
  if (!writer.Begin(path.Text())) return CError::MakeLastSystemError();
  LArchiveFile archive;
  if (archive.Attach(writer.Handle(), true, false)) WriteList(archive);
  (void)archive.Close(false);
  CError result(archive.GetError());
  if (result.IsError()) {
    writer.Abort();
    return result;
  }
  if (!writer.Commit()) return CError::MakeLastSystemError();
  return result;
}

CError LConverterList::LoadListFile() {
  std::lock_guard guard(lock_);
  LArchiveFile archive;
  const bool opened = archive.Open(GetListFilePath().Text(), LArchiveFile::kModeRead, true);
  if (opened) ReadList(archive);
  CError result(archive.GetError());
  (void)archive.Close(false);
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
  return true;
}
