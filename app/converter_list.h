// The converter list: its rows, the selected row, the list file "Vedidoz.cvl" and the choice of
// the next job. Built without windows; what a window would show goes through ports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/converter_row.h"
#include "app/vedidoz_app.h"
#include "system/cerror.h"

class LArchiveBase;

// Why a running conversion was aborted. An abort by the user or at exit never disposes of the
// source; the time limit of a conversion does, so a pathological watched file cannot loop.
enum class LAbortReason { kNone, kUser, kClear, kDisableOutput, kShutdown, kTimeLimit };

// One request: the context the worker hands to the engine (the engine's own context is built
// from it by the engine adapter).
struct LConverterJob {
  std::shared_ptr<LConverterListElement> row;
  std::shared_ptr<LConverterBatch> batch;
  XAString sourceName;
  XAString jobData;
  int32_t kind = 0;  // 1 added file, 2 watched file, 3 clipboard job
  bool explicitRequest = false;
  int32_t disposalRule = 4;  // 4: keep the source
  XAString doneDirectory;
  LAbortReason abortReason = LAbortReason::kNone;
};

// What the list asks of the main window. SendFileError and SendError are synchronous: the window
// shows the error box before they return.
class IConverterListWindow {
 public:
  virtual ~IConverterListWindow() = default;
  virtual void SendFileError(const XAString &text) = 0;
  virtual void SendError(const XAString &text) = 0;
  virtual void PostRefresh() = 0;
};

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
  // Takes one row out of the list (it lives on while a job refers to it); false for an index
  // outside the rows. A selection past the new end is cleared.
  [[nodiscard]] bool RemoveRow(int32_t index);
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

  // ---- Jobs -------------------------------------------------------------------------------------
  void SetWindow(IConverterListWindow *window) { window_ = window; }
  // Called whenever the worker should look for work.
  void SetWakeWorker(std::function<void()> wake) { wakeWorker_ = std::move(wake); }

  // The next job: the explicit request, then the waiting clipboard job, then the next file of
  // the first enabled row in state 3 or less with pending files and the highest priority.
  std::shared_ptr<LConverterJob> GetNextJob();
  // Books a result: success takes the file out of its batch; a failed file is tried four times
  // before its row stops and the file box appears; a failed clipboard job or explicit request is
  // reported at once.
  void OnConversionDone(const std::shared_ptr<LConverterJob> &job, const CError &error);
  static XAString FormatConversionError(const XAString &sourceName, bool clipboard,
                                        const XAString &errorText);

  // The error box's buttons. Skip drops the failed file; Skip All the pending files of the failed
  // row (the selected row when none failed).
  void Retry();
  void Skip();
  void SkipAll();
  void ResetRowStates();
  bool IsErrorBoxOpen() const { return errorBoxOpen_; }
  // The box was closed by other means (its window went away).
  void CloseErrorBox() { errorBoxOpen_ = false; }
  void ClearPendingFiles(const RowHandle &row);

  // Re-converts the selected enabled row's last input; false ("Nothing converted yet!") when no
  // enabled row is selected.
  [[nodiscard]] bool RequestReconvert();
  // The one waiting clipboard job; a newer one replaces it.
  void SetClipboardJob(const RowHandle &row, const XAString &name, const XAString &data);
  int32_t GetPendingCount() const;

  // ---- File input -------------------------------------------------------------------------------
  // The files of one entry: a named file whatever its extension; a folder as "folder/*.*"; a
  // pattern without extension gets ".*"; the extension "*" keeps the known input extensions only.
  static std::vector<XAString> ExpandEntry(const XAString &path);
  // Each entry becomes a batch of its row (row 0 when its row is below 0 or beyond the rows).
  void AddCommandLineFiles(const std::vector<LCommandLineEntry> &entries,
                           IAviFrameRange *avi = nullptr);

 private:
  void Wake() {
    if (wakeWorker_) wakeWorker_();
  }
  std::shared_ptr<LConverterJob> MakeJob(const RowHandle &row);

  IConverterListWindow *window_ = nullptr;
  std::function<void()> wakeWorker_;
  bool errorBoxOpen_ = false;
  RowHandle failedRow_;
  std::shared_ptr<LConverterBatch> failedBatch_;
  XAString failedName_;
  bool explicitRequest_ = false;
  RowHandle requestRow_;
  std::mutex clipboardLock_;
  RowHandle clipboardRow_;
  XAString clipboardName_;
  XAString clipboardData_;

  mutable std::recursive_mutex lock_;
  std::vector<RowHandle> rows_;
  int32_t selected_ = -1;
  XAString listFilePath_;
};
