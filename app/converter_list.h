// The converter list: its rows, the selected row, the list file "Vedidoz.cvl" and the choice of
// the next job. Built without windows; what a window would show goes through ports.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/converter_row.h"
#include "system/cerror.h"

class LArchiveBase;

class LConverterList {
 public:
  using RowHandle = std::shared_ptr<LConverterListElement>;

  LConverterList() = default;

  // ---- Rows -------------------------------------------------------------------------------------
  std::recursive_mutex &Lock() { return lock_; }
  int32_t GetRowCount() const { return static_cast<int32_t>(rows_.size()); }
  RowHandle GetRow(int32_t index) const;
  // Appends a row (a new one with the defaults when none is given); returns its index.
  int32_t AddRow(RowHandle row = nullptr);
  void RemoveAllRows();
  int32_t GetSelectedIndex() const { return selected_; }
  // An index outside the rows selects nothing (-1).
  void Select(int32_t index);

  // ---- The list file ----------------------------------------------------------------------------
  // "Vedidoz.cvl" beside the program when that folder is writable, else in the per-user data
  // folder ($XDG_DATA_HOME/Vedidoz, else ~/.local/share/Vedidoz). SetListFilePath overrides it.
  XAString GetListFilePath() const;
  void SetListFilePath(const char *path) { listFilePath_ = path; }

  void WriteList(LArchiveBase &archive);
  void ReadList(LArchiveBase &archive);
  // Writes a new file beside the old one and renames it over the old one; a failed save keeps the
  // old file.
  [[nodiscard]] CError SaveListFile();
  // Reads the file; whatever it could not read is reported in the result, the rows read before
  // the damage stay, and a list left without rows gets one default row, selected.
  [[nodiscard]] CError LoadListFile();

 private:
  mutable std::recursive_mutex lock_;
  std::vector<RowHandle> rows_;
  int32_t selected_ = -1;
  XAString listFilePath_;
};
