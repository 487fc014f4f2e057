// The converter list: its rows, the selected row, the list file "Vedidoz.cvl" and the choice of
// the next job. Built without windows; what a window would show goes through ports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/converter_row.h"
#include "app/vedidoz_app.h"
#include "system/cerror.h"
#include "values/controls/lcvtparsdialogcallback.h"

class LArchiveBase;
class LConverterParameterManagement;

// The list's recursive lock. Unlike std::recursive_mutex it can give up every level the calling
// thread holds around a synchronous call into the window (ReleaseAll) and take them back after
// (RestoreAll), and a waiter can give up (LockFor).
class LListLock {
 public:
  void lock();
  void unlock();
  bool try_lock() { return LockFor(0); }
  // False when the lock did not come within ms milliseconds.
  [[nodiscard]] bool LockFor(int32_t ms);
  // Releases every level the caller holds and returns their number (0 when it holds none).
  [[nodiscard]] int32_t ReleaseAll();
  void RestoreAll(int32_t levels);
  bool IsHeldByCurrentThread();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  int32_t count_ = 0;
};

// Questions and messages of the list and the named sets (the application's message boxes).
class IPrompts {
 public:
  virtual ~IPrompts() = default;
  virtual void Message(const XAString &text) = 0;
  virtual bool YesNo(const XAString &text) = 0;
  // An error box with Retry and Cancel; true for Retry.
  virtual bool RetryCancel(const XAString & /*text*/) { return false; }
  // A Yes/No question with the warning icon.
  virtual bool WarningYesNo(const XAString &text) { return YesNo(text); }
};

// The file dialogs and the name dialog the list opens. Each returns false when cancelled.
class IListDialogs {
 public:
  virtual ~IListDialogs() = default;
  // Open a ".cvp" file (filter "Vedidoz conversion parameters (*.cvp)|*.cvp||").
  virtual bool OpenParameterFile(XAString & /*path*/) { return false; }
  // Save a ".cvp" file, proposing the file name given (may be empty).
  virtual bool SaveParameterFile(const XAString & /*proposed*/, XAString & /*path*/) {
    return false;
  }
  // "Open Files": several input files, starting in the folder given (may be empty).
  virtual bool OpenInputFiles(const XAString & /*folder*/, std::vector<XAString> & /*paths*/) {
    return false;
  }
  // The name dialog ("Conversion Parameters", "Enter name for parameters:"), pre-set with name;
  // it refuses what LConverterParameterManagement::CheckName refuses.
  virtual bool AskParameterSetName(XAString & /*name*/) { return false; }
};

// The conversion parameters the parameter windows show (the "Converter." values) and the value
// "VedidozConverter.ParametersName". The list's own writes carry the flags 0x10400; a reset
// writes the name with 0x10408, which counts as the user's choice.
class IParameterValues {
 public:
  virtual ~IParameterValues() = default;
  virtual void Read(LCvtPars &pars) = 0;
  virtual void Write(const LCvtPars &pars) = 0;
  virtual XAString GetSetName() = 0;
  virtual void SetSetName(const XAString &name, int32_t flags) = 0;
};
inline constexpr int32_t kOwnValueFlags = 0x10400;
inline constexpr int32_t kResetValueFlags = 0x10408;

// Why a running conversion stopped before its end: the user's abort (the command, clearing the
// pending files, disabling the laser output), the exit, or the engine's own limits (the time
// limit, a stop-after-stage setting). A stopped conversion is no success: its source is never
// disposed of, and its row tells why (StopReasonText).
enum class LAbortReason {
  kNone,
  kUser,
  kClear,
  kDisableOutput,
  kShutdown,
  kTimeLimit,
  kStageLimit
};
// "Time limit reached!", "Aborted by user!" and the like; empty for kNone.
const char *StopReasonText(LAbortReason reason);
// The reason listed for a file that "Skip All" set aside without trying it again.
inline constexpr const char *kSkippedAllText = "Skipped (Skip All)!";

// One request: the context the worker hands to the engine (the engine's own context is built
// from it by the engine adapter).
struct LConverterJob {
  std::shared_ptr<LConverterListElement> row;
  std::shared_ptr<LConverterBatch> batch;
  XAString sourceName;
  XAString jobData;
  int32_t kind = 0;  // 1 added file, 2 watched file, 3 clipboard job
  // The number in a new clipboard job's name (-1 for any other job).
  int32_t clipboardNumber = -1;
  bool explicitRequest = false;
  int32_t disposalRule = 4;  // 4: keep the source
  XAString doneDirectory;
  LAbortReason abortReason = LAbortReason::kNone;
  // Set by the engine on the worker's thread when its own limit (time, stage) stopped the job.
  LAbortReason engineStop = LAbortReason::kNone;
  // Set by the engine with a failure that is the input's own (not a picture, damaged data, nothing
  // to draw), or by the list for a damaged video frame: no try can change it, so the file is set
  // aside with its reason at once.
  bool inputRefused = false;
  // A job of one frame of a video the row expanded: its source file is the video.
  bool videoFrame = false;
  // Where the result goes (worked out by the row when it handed out the job).
  LJobOutputs outputs;
  // A job that could not be set up (its sequence could not be announced) fails unconverted.
  CError buildError;
  // The last picture of this source kind of the row, and the picture this job produced.
  std::shared_ptr<LPic> previousFrame;
  std::shared_ptr<LPic> resultPicture;
};

// What the list asks of the main window. SendFileError and SendError are synchronous: the window
// shows the error box before they return.
class IConverterListWindow {
 public:
  virtual ~IConverterListWindow() = default;
  virtual void SendFileError(const XAString &text) = 0;
  virtual void SendError(const XAString &text) = 0;
  virtual void PostRefresh() = 0;
  // Restore, show and bring the main window to the front (a hand-over arrived).
  virtual void Activate() {}
  // The row properties dialog opens (a row was added).
  virtual void OpenRowProperties() {}
  // A row's switches changed: the row properties, when open, show the selected row again.
  virtual void LoadSelectedRow() {}
};

class LConverterList : public LCvtParsDialogCallbackInterface {
 public:
  using RowHandle = std::shared_ptr<LConverterListElement>;

  LConverterList();
  ~LConverterList() override;
  LConverterList(const LConverterList &) = delete;
  LConverterList &operator=(const LConverterList &) = delete;

  // ---- Ports ------------------------------------------------------------------------------------
  void SetPrompts(IPrompts *prompts) { prompts_ = prompts; }
  void SetDialogs(IListDialogs *dialogs) { dialogs_ = dialogs; }
  void SetParameterValues(IParameterValues *values) { values_ = values; }
  void SetParameterSets(LConverterParameterManagement *sets) { sets_ = sets; }
  // The frame range of videos when files are added (the application sets the engine's reader).
  void SetAviFrameRange(IAviFrameRange *avi) { aviRange_ = avi; }
  // Makes each new row's sequence writer.
  void SetSequenceWriterFactory(std::function<std::shared_ptr<ISequenceWriter>()> factory) {
    sequenceWriterFactory_ = std::move(factory);
  }
  // Rows added from now on start their directory watch (off by default, so tests stay quiet).
  void SetStartWatchTasks(bool on) { startWatchTasks_ = on; }
  // The 10 ms tick clock of the housekeeping and the waits, and the pause of the waits
  // (injectable for tests).
  void SetTickSource(std::function<int64_t()> ticks) { clock_.now = std::move(ticks); }
  void SetPause(std::function<void(int32_t)> pause) { clock_.pause = std::move(pause); }
  // How long a source that does not open is tried again (300 ticks, the time a file being
  // written gets to appear).
  static constexpr int32_t kOpenRetryTicks = 300;
  void SetOpenRetryTicks(int32_t ticks) { openRetryTicks_ = ticks; }

  // ---- Rows -------------------------------------------------------------------------------------
  LListLock &Lock() { return lock_; }
  int32_t GetRowCount() const { return static_cast<int32_t>(rows_.size()); }
  RowHandle GetRow(int32_t index) const;
  // Appends a row (a new one with the defaults when none is given) and starts its watch; a row
  // that watches the clipboard becomes the only one. Returns its index.
  int32_t AddRow(RowHandle row = nullptr);
  void RemoveAllRows();
  // Takes one row out of the list (it lives on while a job refers to it); false for an index
  // outside the rows. A selection past the new end is cleared.
  [[nodiscard]] bool RemoveRow(int32_t index);
  int32_t GetSelectedIndex() const { return selected_; }
  RowHandle GetSelectedRow() const { return GetRow(selected_); }
  int32_t IndexOf(const RowHandle &row) const;
  // An index outside the rows selects nothing (-1).
  void Select(int32_t index);

  // "Add Row": a new default row, selected, and its properties opened.
  bool OnAddRow();
  // "Delete Row": the selected row after the question; the next row (or the new last) is
  // selected.
  bool OnDeleteRow();
  // Moves the row at index by delta places (up: -1), keeping it selected.
  bool MoveRow(int32_t index, int32_t delta);
  // A new row after the selected one with its settings (not its files), selected.
  bool CopyRow();
  // The check boxes of a row. Directory watch needs a watch directory ("You must specify a
  // directory to enable directory watch!"); switching live output or loading into memory on
  // converts the row's last input again.
  bool SetRowFlags(int32_t index, bool enabled, bool liveOutput, bool loadIntoMemory,
                   bool clipboardWatch, bool directoryWatch);
  // A row's watch settings changed (row properties): its watch task follows them.
  void ApplyRowSettings(const RowHandle &row, bool reconvert);
  void ClearClipboardWatch();
  // Ctrl+Alt+C: off when any row watches, else on for the selected row.
  void ToggleClipboardWatch();

  // ---- The list file ----------------------------------------------------------------------------
  // "Vedidoz.cvl" in the user's data folder (UserDataFolder). SetListFilePath overrides it.
  XAString GetListFilePath() const;
  void SetListFilePath(const char *path) { listFilePath_ = path; }
  // A list beside the program (injectable; by default the running program's folder) is only read
  // to start a user's first list.
  void SetProgramFolder(const char *folder) { programFolder_ = folder; }
  XAString GetProgramListFilePath() const;

  void WriteList(LArchiveBase &archive);
  void ReadList(LArchiveBase &archive);
  // Writes a new file beside the old one and renames it over the old one; a failed save keeps the
  // old file and says which file could not be written. A damaged list that could not be kept as a
  // copy at start is set aside first, or the save fails and it stays.
  [[nodiscard]] CError SaveListFile();
  // Reads the user's list (or, when the user has none yet, the one beside the program). A list
  // that cannot be read whole keeps the rows read before the damage, is kept beside the new one as
  // "<name>.bad" (then ".bad-2", ... up to ".bad-999", never over a kept copy) so the rows it lost
  // can be rescued, and the result says so. A row count that does not agree with the rows that
  // follow, or missing end markers, are damage too. With no name left for the copy the list stays
  // where it is and is not overwritten (SaveListFile).
  // A list left without rows gets one default row, selected. No list at all is no error.
  [[nodiscard]] CError LoadListFile();
  // The saves from now on keep the files still pending with the list, and the next start takes
  // them back, each row's batches as they were: set when a signal ends the program, which asks
  // nobody (the menu's "Exit" asks first and lets them go).
  void SetKeepPendingFiles(bool keep) { keepPendingFiles_ = keep; }

  // ---- Housekeeping -----------------------------------------------------------------------------
  // A change to save: the list is saved by the first AutoSave more than 300 ticks later.
  void SetDirty();
  bool IsDirty();
  static constexpr int64_t kAutoSaveDelayTicks = 300;
  // Saves when a change is older than 300 ticks; true when it tried. A failed save is told once
  // (through the prompts) until a save succeeds again, and is tried again 300 ticks later.
  bool AutoSave();
  // Ends the sequences of idle rows that waited 500 ticks for more watched or clipboard files.
  void CheckSequenceEnds();
  void SetStatusText(const XAString &text);
  XAString GetStatusText();

  // ---- Jobs -------------------------------------------------------------------------------------
  void SetWindow(IConverterListWindow *window) { window_ = window; }
  // Called whenever the worker should look for work.
  void SetWakeWorker(std::function<void()> wake) { wakeWorker_ = std::move(wake); }
  // The parameter windows: a window the user closed, and the set names after a save, delete or
  // import (the names are read from the sets when the handler runs).
  void SetParameterWindowClosedHandler(std::function<void(int32_t)> closed) {
    windowClosed_ = std::move(closed);
  }
  void SetParameterNamesHandler(std::function<void()> names) { namesChanged_ = std::move(names); }
  void OnWindowClosed(int32_t index) override {
    if (windowClosed_) windowClosed_(index);
  }
  // A parameter window became active: the handler answers the row it was opened for (null: none).
  void SetParameterWindowActivatedHandler(std::function<const void *(int32_t)> activated) {
    windowActivated_ = std::move(activated);
  }
  void OnWindowActivated(int32_t index) override {
    if (windowActivated_) EditRowParameters(windowActivated_(index));
  }

  // The next job: the explicit request, then the waiting clipboard job, then the next file of
  // the first enabled row in state 3 or less with pending files and the highest priority.
  // avi is the worker's video reader (null: frames cannot be read).
  std::shared_ptr<LConverterJob> GetNextJob(IAviReader *avi = nullptr);
  // Books a result: success takes the file out of its batch; a failed file is tried four times
  // before its row stops and the file box appears; a failed clipboard job or explicit request is
  // reported at once.
  void OnConversionDone(const std::shared_ptr<LConverterJob> &job, const CError &error);
  // Books a conversion that stopped before its end: the file leaves the pending files without a
  // retry, a watched source stays where it is (and is not taken again until it changes), and the
  // row keeps the reason as its notice.
  void OnConversionStopped(const std::shared_ptr<LConverterJob> &job, LAbortReason reason);
  // Books a conversion that succeeded but whose watched source could not be disposed of by the
  // row's rule (after its own tries): the result stands and is not made again; the source stays
  // where it is, is not taken again until it changes, and a box says why.
  void OnConversionDoneSourceKept(const std::shared_ptr<LConverterJob> &job,
                                  const CError &disposal);
  static XAString SourceKeptText(const XAString &sourceName, const XAString &disposalText);
  static XAString FormatConversionError(const XAString &sourceName, bool clipboard,
                                        const XAString &errorText);

  // The error box's buttons. Retry tries the failed file again (four more tries). Skip drops the
  // failed file, which its row lists with the reason (the box's timeout answers Skip too); Skip
  // All the pending files of the failed row (the selected row when none failed). Each answers
  // and closes the box.
  void Retry();
  void Skip();
  void SkipAll();
  // The rows try their files again. A box that is up stays until it is answered, and the row of
  // the file it asks about stays stopped while that file is pending; a box about a file that is
  // no longer pending closes.
  void ResetRowStates();
  // Why pending files wait ("4 files waiting (stopped after an error)") and how many files the
  // rows set aside without a picture; empty when there is nothing to tell.
  XAString GetWaitingText() const;
  bool IsErrorBoxOpen() const { return errorBoxOpen_; }
  // The box was closed by other means (its window went away).
  void CloseErrorBox() { errorBoxOpen_ = false; }
  void ClearPendingFiles(const RowHandle &row);
  // "Clear All Pending Files": the selected row's files; its running conversion is aborted.
  void ClearPendingFiles();
  // Told when a row's files were cleared, so a running conversion of that row can stop.
  void SetAbortRow(std::function<void(const RowHandle &)> abortRow) {
    abortRow_ = std::move(abortRow);
  }

  // Re-converts the selected enabled row's last input; false when no enabled row is selected.
  [[nodiscard]] bool RequestReconvert();
  // The same for the row given, selected or not; false when it is not an enabled row.
  [[nodiscard]] bool RequestReconvert(const RowHandle &row);
  // The same with the outputs asked for (Ctrl+L, Ctrl+E, Ctrl+S); "Nothing converted yet!" when
  // no enabled row is selected or it has converted nothing.
  bool ReconvertWithOptions(bool memory, bool editor, bool disk);
  // The one waiting clipboard job, its file type by extension ("BMP"); a newer one replaces it.
  // The job is named when the worker takes it ("Clipboard-0007.BMP"), with the number that
  // advances only once a conversion kept its result (on disk or in the controller's memory): an
  // attempt refused or failed does not use up its name.
  void SetClipboardJob(const RowHandle &row, const XAString &extension, const XAString &data);
  int32_t ClipboardCounter();
  // Ctrl+Alt+S: the last clipboard job's data written to $TMP (else $TMPDIR, else /tmp) as
  // "VedidozClipboard.<ext>"; "No clipboard conversion done yet!" when there was none.
  bool SaveLastClipboardConversion();
  XAString LastClipboardName();
  int32_t GetPendingCount() const;

  // ---- File input -------------------------------------------------------------------------------
  // The files of one entry: a named file whatever its extension; a folder with its subfolders,
  // as a drop takes it (files with a known input extension); a pattern without extension gets
  // ".*"; the extension "*" keeps the known input extensions only.
  static std::vector<XAString> ExpandEntry(const XAString &path);
  // The entries that name nothing: no file or folder of that name, or a pattern that matches no
  // file.
  static std::vector<XAString> MissingEntries(const std::vector<LCommandLineEntry> &entries);
  // The folders among the entries that hold no file the converter reads, in them or in their
  // subfolders (empty ones, or ones with other files only): they would add nothing.
  static std::vector<XAString> FoldersWithoutInput(const std::vector<LCommandLineEntry> &entries);
  // Takes the entries that would add no file out of the list (MissingEntries,
  // FoldersWithoutInput); the text that tells them, empty when every entry stays.
  static XAString TakeOutEntriesWithoutFiles(std::vector<LCommandLineEntry> &entries);
  // The entries' files become one batch of each row they name, in the entries' order (row 0 when
  // an entry's row is below 0 or beyond the rows).
  void AddCommandLineFiles(const std::vector<LCommandLineEntry> &entries,
                           IAviFrameRange *avi = nullptr);
  // Files of a drop or "Open Files" as one batch of the row.
  bool AddFilesToRow(int32_t index, const std::vector<XAString> &paths);
  // "Open Files": the dialog in the selected row's last folder; a single folder chosen opens the
  // dialog again inside it.
  bool OpenFiles();
  // The watch task's latest list becomes the row's watched files.
  bool AddWatchedFiles(LConverterListElement *row, std::vector<XAString> paths);
  // A hand-over arrived: its files are added and the window comes to the front unless the
  // second start asked to stay minimised.
  void OnHandover(const std::vector<LCommandLineEntry> &entries, bool startMinimised);

  // ---- Parameter windows ------------------------------------------------------------------------
  void OnResetParameters() override;
  void OnSaveParameters() override;
  void OnDeleteParameters() override;
  void OnCopyParameters() override;
  void OnPasteParameters() override;
  void OnImportParameters() override;
  void OnExportParameters() override;
  // Imports a ".cvp" file as a named set for the selected row; the other rows of that name are
  // detached. True when the set was stored.
  bool ImportParameterFile(const XAString &path);
  // True (and imported) when the path names a ".cvp" file.
  bool ImportDroppedFile(const XAString &path);
  bool HasCopiedParameters() const { return parametersCopied_; }
  // The selected row's parameters and set name go to the values (a new selection).
  void SelectRowParameters();
  // The parameter windows share one set of values: they show and edit this row (the row's
  // window is the active one) until the selection changes; null or a row no longer listed: the
  // selected row.
  void EditRowParameters(const void *row);
  RowHandle ParameterRow() const;
  // The user chose a set name: its set goes to the values; false vetoes the change ("Aborted by
  // user").
  bool OnSetNameChanging(const XAString &name);
  // The user changed a parameter: the name becomes that of the first equal set (or empty).
  void OnParametersChanging();
  // The same with the working values already read.
  void OnParametersChangingTo(const LCvtPars &pars);
  // A user change was committed: the values and the name land in the selected row, whose last
  // input is converted again.
  void OnValuesCommitted();

 private:
  void Wake() {
    if (wakeWorker_) wakeWorker_();
  }
  int64_t Ticks() const;
  // The next file of a row, chosen under the list's lock and read without it.
  struct PickedSource {
    RowHandle row;
    std::shared_ptr<LConverterBatch> batch;
    int32_t kind = 0;
    XAString first;
    XAString second;
    bool frameJob = false;  // first is a frame job of the batch
  };
  bool PickSource(const RowHandle &row, PickedSource &picked) const;
  // The explicit request or the clipboard job, or else (null) the file of a row to read in
  // picked (no row: nothing to do).
  std::shared_ptr<LConverterJob> PickNextJob(IAviReader *avi, PickedSource &picked);
  // The picked file is still pending on its row (nothing cleared it while it was read).
  bool IsStillPending(const PickedSource &picked) const;
  std::shared_ptr<LConverterJob> MakeJob(const PickedSource &picked, XAString jobData);
  std::shared_ptr<LConverterJob> MakeExplicitJob(const RowHandle &row, bool memory, bool editor,
                                                 bool disk);
  void PostRefresh() {
    if (window_ != nullptr) window_->PostRefresh();
  }
  // The error box: the file it asks about is still pending on its row.
  bool IsFailedFilePending() const;
  void ForgetFailure();
  // Every row starts again and the box closes.
  void AnswerErrorBox();
  // Closes the box when the file it asks about went (cleared, its row removed).
  void SettleErrorBox();
  void StartWatch(const RowHandle &row);
  void UpdateNames();
  void SetNameValue(const XAString &name);

  IPrompts *prompts_ = nullptr;
  IListDialogs *dialogs_ = nullptr;
  IParameterValues *values_ = nullptr;
  LConverterParameterManagement *sets_ = nullptr;
  IAviFrameRange *aviRange_ = nullptr;
  std::function<std::shared_ptr<ISequenceWriter>()> sequenceWriterFactory_;
  LTickClock clock_;
  std::function<void(const RowHandle &)> abortRow_;
  bool startWatchTasks_ = false;
  std::atomic<bool> keepPendingFiles_{false};
  int32_t openRetryTicks_ = kOpenRetryTicks;
  std::mutex stateLock_;  // status text, dirty state, last clipboard job
  XAString statusText_;
  bool dirty_ = false;
  int64_t dirtyTick_ = 0;
  XAString lastClipboardName_;
  XAString lastClipboardData_;
  bool requestMemory_ = false;
  bool requestEditor_ = false;
  bool requestDisk_ = false;
  LCvtPars copiedParameters_;
  XAString copiedSetName_;
  bool parametersCopied_ = false;

  IConverterListWindow *window_ = nullptr;
  std::function<void()> wakeWorker_;
  std::function<void(int32_t)> windowClosed_;
  std::function<const void *(int32_t)> windowActivated_;
  RowHandle parameterRow_;  // EditRowParameters (null: the selected row)
  std::function<void()> namesChanged_;
  bool errorBoxOpen_ = false;
  RowHandle failedRow_;
  std::shared_ptr<LConverterBatch> failedBatch_;
  XAString failedName_;
  XAString failedReason_;
  bool explicitRequest_ = false;
  RowHandle requestRow_;
  std::mutex clipboardLock_;
  RowHandle clipboardRow_;
  XAString clipboardExtension_;
  XAString clipboardData_;
  int32_t clipboardCounter_ = 0;

  mutable LListLock lock_;
  std::vector<RowHandle> rows_;
  int32_t selected_ = -1;
  XAString listFilePath_;
  XAString programFolder_;
  bool saveFailureTold_ = false;
  // The damaged list read at start could not be kept as a copy: saves must not overwrite it.
  bool heldDamagedList_ = false;
};

// The user's own folder of the converter: $XDG_DATA_HOME/Vedidoz, else
// ~/.local/share/Vedidoz (the home folder from $HOME, else the account's); empty when there is
// no home folder.
XAString UserDataFolder();

// Every file of a folder and its subfolders, in walk order; links to folders are not followed.
std::vector<XAString> WalkFolderFiles(const XAString &folder);
