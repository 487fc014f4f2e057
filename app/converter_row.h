// One row of the converter list: its stored settings (kept in "Vedidoz.cvl"), its pending files in
// batches, and the names it gives to its output (catalog folder, picture, unique names, the job
// names of the frames of a video).
//
// The row is built without windows. What it needs from the rest of the program comes through
// small ports: the frame range of a video (the AVI reader) and the documents folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "params/lcvtpars.h"
#include "system/cerror.h"
#include "system/defines/xastring.h"

class LArchiveBase;
class LCvtCtxWrittenInterface;
class LPic;
class LWatchTask;

// Bytes (NULs included) as a string; empty when there is no memory.
XAString XAStringFromBytes(const void *data, size_t size);

// The known input extensions of folder and pattern expansion, folder drops, the hand-over and the
// directory watch: every extension of the engine's reader table (engine/reader_formats.h), the
// one list "Open Files" offers too, in any case.
bool IsKnownInputExtension(const char *extension);

// The frame range of a video; false when it cannot be opened or has no frames.
class IAviFrameRange {
 public:
  virtual ~IAviFrameRange() = default;
  virtual bool GetFrameRange(const XAString &path, int32_t &first, int32_t &last) = 0;
};

// The worker's video reader: one video stays open across the jobs of its frames.
class IAviReader {
 public:
  virtual ~IAviReader() = default;
  // Frame n of the video as the bytes of a BMP file, the job's data as they are; empty when the
  // video does not open or n lies outside its frames. The video is closed after its last frame.
  virtual XAString ReadFrame(const XAString &video, int32_t n) = 0;
  // Why the last ReadFrame gave nothing when the frame is in the video but its data is damaged
  // (such a frame fails alone; the video goes on); no error otherwise.
  virtual CError FrameError() const { return CError(); }
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

// A row's "ani" writer: the frames of a run of numbered files are announced one by one; the
// engine reports each written frame through the written interface.
class ISequenceWriter {
 public:
  virtual ~ISequenceWriter() = default;
  // A path that does not continue the collected run ends it first; the result of that end.
  [[nodiscard]] virtual CError ExpectFile(const XAString &path, int32_t minimumFrames,
                                          bool writeAni, bool keepName,
                                          const XAString &controller) = 0;
  virtual void EndAfterExpected() = 0;
  // Ends the sequence: the "ani" file (and the controller's list). keepOnError keeps the frames
  // of a failed end for another try.
  [[nodiscard]] virtual CError Flush(bool keepOnError) = 0;
  virtual void Reset() = 0;
  virtual int32_t GetPendingCount() = 0;
  // True when next continues the run of prev (the same name part, the number one higher).
  virtual bool Continues(const XAString &prev, const XAString &next) = 0;
  // What the engine reports written frames to; null when nothing collects them.
  virtual LCvtCtxWrittenInterface *GetWrittenInterface() { return nullptr; }
};

// A video claiming more frames than this is not expanded (a damaged header must not exhaust
// memory); its single job name then fails with "Too many frames".
inline constexpr int32_t kMaxAviFrames = 1000000;

// The controllers' file-name rules applied to every part of a path: characters outside their
// set become "-", a part keeps 14 characters before its extension, the extension 4.
XAString MakeDspPath(const XAString &path);
// MakeDspPath in the controllers' character set.
XAString MakeDspName(const XAString &text);
// A clipboard job's title: "Clipboard-" and the number with at least four digits
// ("Clipboard-0042", "Clipboard-10000"). The picture keeps this title whatever its length, so
// that every number has the one form the catalog shows.
XAString ClipboardJobTitle(int32_t number);
// The number of a clipboard picture's title in either form ever written, "Clipboard-0042" or,
// past 9999, "Clipboard-10000" and the "Clipboard10000" of earlier releases, in any case; -1 for
// any other title. Four digits with their zeros, or more without one in front.
int32_t ClipboardNumberOfTitle(std::string_view title);
// The video file of a frame job name ("clip-007.avi" -> "clip.avi"); other names unchanged. Only
// the names a batch holds as frame jobs are such names: a file the user gives is that file.
XAString AviFrameSourceName(const XAString &name);
// The frame number a frame job name carries, -1 when none.
int32_t AviFrameNumber(const XAString &name);
// Whether folder is outer or a folder inside it, links and "." / ".." followed as far as the
// folders exist; false when either is empty. A done folder inside the watched folder is refused.
bool FolderIsOrIsInside(const XAString &folder, const XAString &outer);

// The clock of the list's waits, in the system's 10 ms ticks, and the pause between two looks.
// Tests put in their own so that a wait of seconds takes none.
struct LTickClock {
  std::function<int64_t()> now;        // null: the system's ticks
  std::function<void(int32_t)> pause;  // null: sleeps that many ticks
  int64_t Now() const;
  void Pause(int32_t ticks) const;
};

class LConverterBatch {
 public:
  std::vector<XAString> names;
  // The names that are jobs of video frames the row made of a video (ExpandAviFrames); any other
  // name is the file of that name, whatever digits end it.
  std::unordered_set<std::string> frameJobs;

  bool IsFrameJob(const XAString &name) const { return frameJobs.count(name.Text()) > 0; }

  // The smallest and the second smallest name in natural case-insensitive order (runs of digits
  // compare by value); equal names keep the earlier first. Both empty for an empty batch.
  void GetFirstNames(XAString &first, XAString &second) const;
  // Removes the first name equal to the given one; false when there is none.
  bool Remove(const XAString &name);
};

// The stored fields of a row, in the order of its record.
struct LConverterRowSettings {
  bool enabled = true;
  int32_t priority = 0;
  XAString setName;
  LCvtPars parameters;
  XAString destination;
  int32_t namingMode = 1;
  XAString catalogName;
  int32_t existingFileRule = 0;
  bool liveOutput = false;
  XAString outputController;
  bool clipboardWatch = false;
  bool clipboardToDisk = false;
  bool clipboardToEditor = false;
  bool directoryWatch = false;
  XAString watchDirectory;
  int32_t disposalRule = 0;
  XAString doneDirectory;
  XAString lastFolder;
  bool createAni = true;
  bool writePic = true;
  bool reservedFlags[3] = {false, false, false};
  bool loadIntoMemory = false;
  int32_t reservedInt1 = 800;
  int32_t reservedInt2 = 800;
  double reservedReal = 12.0;
  bool reservedFlag = false;
  int32_t minimumFrames = 5;
  bool clipboardToMemory = false;
};

// Where one job's result goes, worked out by the row when it hands out the job.
struct LJobOutputs {
  bool prepared = false;
  bool toMemory = false;
  bool toEditor = false;
  bool toDisk = false;
  bool liveOutput = false;
  XAString liveController;
  // The controller's catalog and picture names (empty unless loaded into memory).
  XAString dspCatalogName;
  XAString dspPictureName;
  // The ".PIC" written on the local disk, if any.
  XAString localFile;
  // The row's sequence writer takes the written frames.
  bool reportWritten = false;
};

class LConverterListElement : public LConverterRowSettings {
 public:
  static constexpr int32_t kRecordVersion = 3;
  static constexpr uint32_t kParameterMask = 0x2ffff;

  LConverterListElement();
  // Ends the watch task first.
  ~LConverterListElement();
  LConverterListElement(const LConverterListElement &) = delete;
  LConverterListElement &operator=(const LConverterListElement &) = delete;

  // The folder whose "Vedidoz" subfolder is a new row's destination. Unset, it is
  // $XDG_DOCUMENTS_DIR, else $HOME/Documents when that exists, else $HOME.
  static void SetDocumentsFolder(const char *folder);
  static XAString GetDefaultDestination();

  void SetDefaults();
  void Save(LArchiveBase &archive) const;
  // One row record; false (and the defaults) when it could not be read.
  [[nodiscard]] bool Load(LArchiveBase &archive);

  // ---- Pending files ----------------------------------------------------------------------------
  int32_t state = 0;
  std::vector<std::shared_ptr<LConverterBatch>> addedBatches;
  std::vector<std::shared_ptr<LConverterBatch>> watchedBatches;

  int32_t GetAddedCount() const;
  int32_t GetWatchedCount() const;
  int32_t GetPendingCount() const { return GetAddedCount() + GetWatchedCount(); }

  // Replaces every video by the job names of its frames (avi may be null: no frames known), which
  // go into frameJobs when it is given.
  [[nodiscard]] bool ExpandAviFrames(std::vector<XAString> &names, IAviFrameRange *avi,
                                     std::unordered_set<std::string> *frameJobs = nullptr) const;
  // A new added batch (empty lists are no batch).
  [[nodiscard]] bool AddFiles(std::vector<XAString> names, IAviFrameRange *avi);
  // The watch task's latest list replaces the watched files.
  [[nodiscard]] bool SetWatchedFiles(std::vector<XAString> names, IAviFrameRange *avi);
  // Takes a name out of its batch; an emptied batch leaves the row.
  void RemoveFile(const std::shared_ptr<LConverterBatch> &batch, const XAString &name);
  // Ends the sequence and drops every pending file.
  void ClearPending();
  // The sequence that was to end with this source will not: it is reset.
  void DropSequenceEndingAt(const XAString &name);

  // Why the row's last conversion stopped before its end ("Time limit reached!", ...); empty
  // after a conversion that finished.
  XAString stopNotice;

  // The files that left the pending files without a picture: skipped after their tries (by the
  // user or by the error box's timeout) or stopped by the engine's limits, each with its reason,
  // oldest first. Kept while the program runs (not in the row's record) so the row can tell what
  // it did not convert; a later success of the same file, or clearing the row's files, forgets
  // it. At most kMaxFailedFiles, the oldest going first; those gone from the list are still
  // counted (failedNotListed) until the row's files are cleared.
  struct FailedFile {
    XAString name;
    XAString reason;
    // How many times the file was set aside for this same reason.
    int32_t times = 1;
  };
  static constexpr size_t kMaxFailedFiles = 100;
  std::vector<FailedFile> failedFiles;
  size_t failedNotListed = 0;
  void NoteFailedFile(const XAString &name, const XAString &reason);
  void ForgetFailedFile(const XAString &name);
  // "Not converted:" and a line "name: reason" per file, then how many more are not listed;
  // empty when none failed.
  XAString FailedFilesText() const;

  // Last request: what an explicit request converts again.
  XAString lastSourceName;
  XAString lastJobData;
  int32_t lastKind = 0;
  bool lastOfBatch = false;
  XAString nextName;

  // The job data of a source: a file's bytes (a file that does not open yet is tried again every
  // tick until openRetryTicks passed: it may still be arriving), a frame job's frame as a BMP
  // file. Empty when it cannot be read.
  static XAString ReadSourceData(const XAString &name, bool frameJob, IAviReader *avi,
                                 int32_t openRetryTicks, const LTickClock &clock = {});

  // The picture of the last successful conversion per source kind (1 added, 2 watched,
  // 3 clipboard): the next job of that kind gets it as its previous frame.
  std::shared_ptr<LPic> keptPicture[3];
  std::shared_ptr<LPic> KeptPicture(int32_t kind) const;
  void KeepPicture(int32_t kind, std::shared_ptr<LPic> picture);

  // ---- Outputs and sequences --------------------------------------------------------------------
  // Works out where the result of the last request goes: the row's (or clipboard) switches, then
  // clearOutputs (memory and disk off), memory, editor and disk on. Makes the names and the local
  // ".PIC" path and announces it to the sequence writer; a failed announcement comes back (the
  // job then fails without converting).
  [[nodiscard]] CError FillOutputs(LJobOutputs &outputs, bool clearOutputs, bool memory,
                                   bool editor, bool disk);
  std::shared_ptr<ISequenceWriter> sequenceWriter;
  XAString localOutputFile;
  // A watched or clipboard run may go on with files that come later.
  bool sequenceEndPending = false;
  int64_t sequenceEndTick = 0;
  // The source whose conversion ends the current sequence.
  XAString sequenceEndFile;
  static constexpr int64_t kSequenceEndWaitTicks = 500;
  // The job the row handed out last. While the worker holds it, its conversion may still report
  // the picture the sequence expects, so the wait for the end starts only once it is let go.
  void NoteJobHandedOut(const std::shared_ptr<void> &job) { jobOut_ = job; }
  bool IsJobOut() const { return !jobOut_.expired(); }
  // Ends a sequence that waited 500 ticks for more files, counted from the moment no job of the
  // row was out; a failed end is asked about with Retry and Cancel through retryCancel (null: not
  // asked).
  [[nodiscard]] CError CheckSequenceEnd(int64_t nowTicks,
                                        const std::function<bool(const XAString &)> &retryCancel);
  [[nodiscard]] CError FinishSequence(bool interactive,
                                      const std::function<bool(const XAString &)> &retryCancel);

  // ---- Directory watch --------------------------------------------------------------------------
  // The watch task (started when the row joins a list); it watches while directory watch is on.
  std::unique_ptr<LWatchTask> watchTask;
  void UpdateWatchDirectory();
  void StopWatch();

  // A watched job that must not be taken again while its file is unchanged: a skipped file, a
  // converted file the row keeps (disposal rule 4) and the converted frames of a video that is
  // still being converted. The scans' lists are filtered by it. A failed file carries its reason.
  void MarkWatchedSettled(const XAString &name, const XAString &failure = XAString());
  // A watched file converted but left in its folder because its disposal failed (why: reason).
  // It is not converted again while unchanged, also after a restart, and is not listed as failed.
  void MarkWatchedLeft(const XAString &name, const XAString &reason);
  // A batch of files an earlier run left pending, names as they were (video frames included: a
  // name of a frame job whose own file is not there).
  void RestorePendingBatch(std::vector<XAString> names);
  size_t GetSettledCount() const { return settled_.size(); }
  // The watched files set aside after a failure, kept in the list file from one run to the next:
  // a file that fails is not tried (and asked about) again at every start, only once it changed.
  struct SettledFailure {
    XAString name;
    int64_t size = 0;
    int64_t mtime = 0;
    XAString reason;
    bool left = false;  // converted, left in the folder (MarkWatchedLeft): not a failure
  };
  std::vector<SettledFailure> GetSettledFailures() const;
  // Takes a failure of an earlier run back while its file is unchanged; the row lists it with its
  // reason (a file left after its disposal failed is only kept out). False (nothing kept) when the
  // file changed or went.
  bool RestoreSettledFailure(const SettledFailure &failure);

  // ---- Output names -----------------------------------------------------------------------------
  XAString catalogFolderName;
  XAString pictureName;
  void MakeCatalogAndPictureNames(const XAString &sourceName);
  // The controller's catalog name of a source whose title, without its trailing number, is
  // namePart (by the naming mode; "Converter" when nothing is left).
  XAString CatalogNameFor(const XAString &namePart) const;
  // The highest number of a clipboard picture (any form ClipboardNumberOfTitle knows) in the
  // folder the row's clipboard pictures go to; -1 when there is none. A number found there is
  // used up, by this run or an earlier one.
  int32_t HighestClipboardNumberOnDisk() const;
  // destination / catalog.CATL / picture.PIC; creates the folders, and with existing-file rule 1
  // makes the name unique.
  XAString MakeOutputPath(const XAString &catalog, const XAString &picture) const;
  // The path itself when no file of that name exists (and taken, when given, says it is free),
  // else the first free "(n)" form of it.
  static XAString MakeUniqueName(const XAString &path,
                                 const std::function<bool(const XAString &)> &taken = nullptr);
  // The pictures of the row's current run of work, the time from the moment its pending files
  // were empty until they are empty again: a picture one source of the run was given is never
  // given to another source of the run (that one takes the "(n)" form), whatever the
  // existing-file rule says, so that two sources that map to one name both keep their picture.
  // The same source converted again gets its own picture back.
  XAString ClaimOutputPath(const XAString &path, const XAString &source);
  size_t GetClaimedCount() const { return claimed_.size(); }

 private:
  struct Settled {
    std::string name;
    std::string file;
    int64_t size;
    int64_t mtime;
    XAString failure;   // empty: not a failure
    bool left = false;  // converted, its disposal failed (failure: why); not listed as failed
  };
  std::vector<Settled> settled_;
  std::weak_ptr<void> jobOut_;
  // Picture path -> the source it was given to, in the current run.
  std::map<std::string, std::string> claimed_;
  void ForgetClaimsWhenIdle();
};
