// The converter list's choice of jobs and booking of results.
#include <algorithm>

#include "app/converter_list.h"
#include "system/larchivefile.h"

namespace {

bool IsLastJobOfItsVideo(const LConverterBatch &batch, const XAString &name) {
  if (!batch.IsFrameJob(name)) return true;
  const XAString video = AviFrameSourceName(name);
  int others = 0;
  for (const XAString &n : batch.names) {
    if (!n.EqualsText(name.Text()) && batch.IsFrameJob(n) &&
        AviFrameSourceName(n).EqualsText(video.Text()))
      ++others;
  }
  return others == 0;
}

// A frame the video reader cannot give ends its video's jobs: the later frames of the same video
// leave the batch (a header may declare far more frames than the file holds, and each would only
// fail again), and the frame's job reports why instead of converting nothing.
void EndVideoAtFrame(const std::shared_ptr<LConverterListElement> &row,
                     const std::shared_ptr<LConverterBatch> &batch, const XAString &frameName,
                     CError &error) {
  const XAString video = AviFrameSourceName(frameName);
  const int32_t frame = AviFrameNumber(frameName);
  const std::vector<XAString> names = batch->names;
  for (const XAString &n : names) {
    if (batch->IsFrameJob(n) && AviFrameNumber(n) > frame &&
        AviFrameSourceName(n).EqualsText(video.Text())) {
      row->RemoveFile(batch, n);
    }
  }
  error = CError::MakeError(
      XAString::Format("Frame %d of the video cannot be read: the video's jobs end here!", frame)
          .Text());
}

}  // namespace

bool LConverterList::PickSource(const RowHandle &row, PickedSource &picked) const {
  picked = PickedSource();
  if (row->GetAddedCount() > 0) {
    for (const auto &b : row->addedBatches) {
      if (!b->names.empty()) {
        picked.batch = b;
        break;
      }
    }
    picked.kind = 1;
  } else if (row->GetWatchedCount() > 0) {
    picked.batch = row->watchedBatches.front();
    picked.kind = 2;
  }
  if (!picked.batch) return false;
  picked.row = row;
  picked.batch->GetFirstNames(picked.first, picked.second);
  picked.frameJob = picked.batch->IsFrameJob(picked.first);
  return true;
}

bool LConverterList::IsStillPending(const PickedSource &picked) const {
  const RowHandle &row = picked.row;
  if (IndexOf(row) < 0 || !row->enabled || row->state > 3) return false;
  const auto &batches = picked.kind == 1 ? row->addedBatches : row->watchedBatches;
  if (std::find(batches.begin(), batches.end(), picked.batch) == batches.end()) return false;
  const auto &names = picked.batch->names;
  return std::any_of(names.begin(), names.end(),
                     [&](const XAString &n) { return n.EqualsText(picked.first.Text()); });
}

std::shared_ptr<LConverterJob> LConverterList::MakeJob(const PickedSource &picked,
                                                       XAString jobData) {
  const RowHandle &row = picked.row;
  const std::shared_ptr<LConverterBatch> &batch = picked.batch;
  const int32_t kind = picked.kind;
  const XAString &first = picked.first;
  auto job = std::make_shared<LConverterJob>();
  job->row = row;
  job->batch = batch;
  job->kind = kind;
  job->sourceName = first;
  job->jobData = std::move(jobData);
  job->videoFrame = batch->IsFrameJob(first);
  // A watched video is disposed of with the job of its last remaining frame.
  if (kind == 2 && IsLastJobOfItsVideo(*batch, first)) {
    job->disposalRule = row->disposalRule;
    job->doneDirectory = row->doneDirectory;
  }
  row->lastSourceName = first;
  row->lastJobData = job->jobData;
  row->lastKind = kind;
  row->lastOfBatch = batch->names.size() < 2;
  row->nextName = picked.second;
  job->previousFrame = row->KeptPicture(kind);
  job->buildError = row->FillOutputs(job->outputs, false, false, false, false);
  row->NoteJobHandedOut(job);
  return job;
}

std::shared_ptr<LConverterJob> LConverterList::MakeExplicitJob(const RowHandle &row, bool memory,
                                                               bool editor, bool disk) {
  if (row->lastSourceName.IsEmpty() || row->lastJobData.IsEmpty() || row->lastKind == 0) {
    return nullptr;
  }
  auto job = std::make_shared<LConverterJob>();
  job->row = row;
  job->sourceName = row->lastSourceName;
  job->jobData = row->lastJobData;
  job->kind = row->lastKind;
  job->explicitRequest = true;
  job->previousFrame = row->KeptPicture(row->lastKind);
  job->buildError = row->FillOutputs(job->outputs, true, memory, editor, disk);
  row->NoteJobHandedOut(job);
  return job;
}

std::shared_ptr<LConverterJob> LConverterList::GetNextJob(IAviReader *avi) {
  for (;;) {
    PickedSource picked;
    if (auto job = PickNextJob(avi, picked)) return job;
    if (!picked.row) return nullptr;
    // The source is read (a file that does not open yet is waited for) without the list's lock,
    // which the window needs for every refresh. What changed meanwhile is looked at again.
    XAString data = LConverterListElement::ReadSourceData(picked.first, picked.frameJob, avi,
                                                          openRetryTicks_, clock_);
    std::lock_guard guard(lock_);
    if (!IsStillPending(picked)) continue;
    CError unreadable;
    bool damaged = false;
    if (avi != nullptr && data.IsEmpty() && picked.frameJob) {
      // A damaged frame is refused alone, with its reason, as damaged data of a file is; a frame
      // that cannot be read at all ends the video.
      unreadable = avi->FrameError();
      damaged = unreadable.IsError();
      if (!damaged) {
        EndVideoAtFrame(picked.row, picked.batch, picked.first, unreadable);
        picked.batch->GetFirstNames(picked.first, picked.second);
      }
    }
    auto job = MakeJob(picked, std::move(data));
    if (unreadable.IsError() && !job->buildError.IsError()) {
      job->buildError = unreadable;
      job->inputRefused = damaged;
    }
    return job;
  }
}

std::shared_ptr<LConverterJob> LConverterList::PickNextJob(IAviReader *avi, PickedSource &picked) {
  std::lock_guard guard(lock_);
  picked = PickedSource();
  if (explicitRequest_ && requestRow_) {
    explicitRequest_ = false;
    const bool memory = requestMemory_, editor = requestEditor_, disk = requestDisk_;
    requestMemory_ = requestEditor_ = requestDisk_ = false;
    if (auto job = MakeExplicitJob(requestRow_, memory, editor, disk)) return job;
  }
  RowHandle clipRow;
  XAString clipName, clipData;
  int32_t clipNumber = -1;
  XAString clipExtension;
  {
    std::lock_guard clip(clipboardLock_);
    clipRow = std::move(clipboardRow_);
    clipboardRow_ = nullptr;
    clipExtension = clipboardExtension_;
    clipData = clipboardData_;
    clipboardExtension_ = XAString();
    clipboardData_ = XAString();
  }
  if (clipRow && !clipExtension.IsEmpty()) {
    // Numbers are used up for good: a picture an earlier run left in the row's catalog keeps its
    // number, so that "Overwrite existing file" cannot replace it after a restart.
    const int32_t onDisk = clipRow->HighestClipboardNumberOnDisk();
    std::lock_guard clip(clipboardLock_);
    // Past 9999 the numbers take a fifth digit rather than start again at 0000 over the first.
    if (onDisk >= clipboardCounter_) clipboardCounter_ = onDisk + 1;
    clipName = ClipboardJobTitle(clipboardCounter_).AppendExtension(clipExtension.Text());
    clipNumber = clipboardCounter_;
  }
  if (clipRow && !clipName.IsEmpty() && !clipData.IsEmpty()) {
    auto job = std::make_shared<LConverterJob>();
    job->row = clipRow;
    job->sourceName = clipName;
    job->jobData = clipData;
    job->kind = 3;
    job->clipboardNumber = clipNumber;
    clipRow->lastSourceName = clipName;
    clipRow->lastJobData = clipData;
    clipRow->lastKind = 3;
    clipRow->lastOfBatch = true;
    clipRow->nextName = XAString();
    job->previousFrame = clipRow->KeptPicture(3);
    job->buildError = clipRow->FillOutputs(job->outputs, false, false, false, false);
    clipRow->NoteJobHandedOut(job);
    {
      std::lock_guard state(stateLock_);
      lastClipboardName_ = clipName;
      lastClipboardData_ = clipData;
    }
    return job;
  }
  RowHandle best;
  for (const RowHandle &row : rows_) {
    if (!row->enabled || row->state > 3 || row->GetPendingCount() <= 0) continue;
    if (!best || row->priority > best->priority) best = row;
  }
  if (!best) {
    if (avi != nullptr) avi->Close();
    return nullptr;
  }
  (void)PickSource(best, picked);
  return nullptr;
}

XAString LConverterList::FormatConversionError(const XAString &sourceName, bool clipboard,
                                               const XAString &errorText) {
  // Built by concatenation: the description must not be cut however long the path is.
  XAString text;
  if (clipboard) {
    text = "An error occured while converting data from clipboard\n\nDescription:\n\n";
  } else {
    text = "An error occured while converting the file:\n\n'";
    text.Append(sourceName);
    text.AppendText("'\n\nDescription:\n\n");
  }
  text.Append(errorText);
  return text;
}

const char *StopReasonText(LAbortReason reason) {
  switch (reason) {
    case LAbortReason::kNone:
      return "";
    case LAbortReason::kUser:
    case LAbortReason::kClear:
      return "Aborted by user!";
    case LAbortReason::kDisableOutput:
      return "Aborted: laser output disabled!";
    case LAbortReason::kShutdown:
      return "Aborted at exit!";
    case LAbortReason::kTimeLimit:
      return "Time limit reached!";
    case LAbortReason::kStageLimit:
      return "Stopped at the stage limit!";
  }
  return "";
}

void LConverterList::OnConversionStopped(const std::shared_ptr<LConverterJob> &job,
                                         LAbortReason reason) {
  std::lock_guard guard(lock_);
  if (!job || !job->row) return;
  const RowHandle row = job->row;
  row->stopNotice = StopReasonText(reason);
  // A stopped file leaves no picture: the row lists it with the reason, whether the engine's
  // limits or the user's abort (the command, disabling the output) stopped it. Clearing the
  // row's files and the exit list nothing: the one empties the list, the other ends the program.
  const bool listed = reason != LAbortReason::kClear && reason != LAbortReason::kShutdown;
  if (job->batch && listed) row->NoteFailedFile(job->sourceName, row->stopNotice);
  if (job->batch) {
    // A watched source stays in its folder: the scans must not hand it over again and again.
    if (job->kind == 2) {
      row->MarkWatchedSettled(job->sourceName, listed ? row->stopNotice : XAString());
    }
    row->RemoveFile(job->batch, job->sourceName);
  }
  PostRefresh();
}

XAString LConverterList::SourceKeptText(const XAString &sourceName, const XAString &disposalText) {
  XAString text("The file was converted, but it could not be moved or deleted:\n\n'");
  text.Append(sourceName);
  text.AppendText("'\n\nDescription:\n\n");
  text.Append(disposalText);
  text.AppendText(
      "\n\nThe file stays in the watched folder and is not converted again unless it changes.");
  return text;
}

void LConverterList::OnConversionDoneSourceKept(const std::shared_ptr<LConverterJob> &job,
                                                const CError &disposal) {
  std::lock_guard guard(lock_);
  if (!job || !job->row) return;
  // Settled before the success takes it out of its batch: a scan in between must not hand the
  // file over again.
  if (job->kind == 2) job->row->MarkWatchedSettled(job->sourceName);
  OnConversionDone(job, CError());
  // Kept with the list, so that the promise of the box below holds after a restart too.
  if (job->kind == 2) job->row->MarkWatchedLeft(job->sourceName, disposal.GetErrorText());
  if (errorBoxOpen_ || window_ == nullptr) return;
  errorBoxOpen_ = true;
  const XAString text = SourceKeptText(job->sourceName, disposal.GetErrorText());
  // The window takes the list's lock while it shows the box: every level is given up meanwhile.
  const int32_t levels = lock_.ReleaseAll();
  window_->SendError(text);
  lock_.RestoreAll(levels);
}

void LConverterList::OnConversionDone(const std::shared_ptr<LConverterJob> &job,
                                      const CError &error) {
  std::lock_guard guard(lock_);
  if (!job || !job->row) return;
  const RowHandle row = job->row;
  if (!error.IsError()) {
    row->stopNotice = XAString();
    // A clipboard picture kept on disk or in the controller's memory has used up its name.
    if (job->kind == 3 && job->clipboardNumber >= 0 &&
        (row->clipboardToDisk || row->clipboardToMemory)) {
      std::lock_guard clip(clipboardLock_);
      if (clipboardCounter_ == job->clipboardNumber) {
        clipboardCounter_ = clipboardCounter_ + 1;
      }
    }
    if (job->kind == 2 && job->disposalRule == 4) row->MarkWatchedSettled(job->sourceName);
    if (job->kind == 2 && job->videoFrame) {
      row->MarkWatchedSettled(job->sourceName);
    }
    if (job->resultPicture) row->KeepPicture(job->kind, job->resultPicture);
    row->ForgetFailedFile(job->sourceName);
    row->RemoveFile(job->batch, job->sourceName);
    PostRefresh();
    return;
  }
  XAString text;
  bool fileError = false;
  if (job->explicitRequest || (job->kind != 1 && job->kind != 2)) {
    if (errorBoxOpen_) return;
    failedRow_ = nullptr;
    failedBatch_ = nullptr;
    failedName_ = XAString();
    failedReason_ = XAString();
    if (window_ == nullptr) return;
    text = FormatConversionError(job->sourceName, job->kind == 3, error.GetErrorText());
  } else if (job->inputRefused) {
    // No try can change the input's own failure (not a picture, damaged data, nothing to draw):
    // the file leaves the pending files with its reason at once, without pauses or a box. The
    // row's tries are for failures that can pass.
    if (job->kind == 2) row->MarkWatchedSettled(job->sourceName, error.GetErrorText());
    row->NoteFailedFile(job->sourceName, error.GetErrorText());
    row->RemoveFile(job->batch, job->sourceName);
    PostRefresh();
    return;
  } else {
    if (row->state < 3) {
      ++row->state;
      Wake();
      return;
    }
    row->state = 4;
    if (errorBoxOpen_) return;
    failedRow_ = row;
    failedBatch_ = job->batch;
    failedName_ = job->sourceName;
    failedReason_ = error.GetErrorText();
    if (window_ == nullptr) return;
    text = FormatConversionError(job->sourceName, false, error.GetErrorText());
    fileError = true;
  }
  errorBoxOpen_ = true;
  // The window takes the list's lock while it shows the box: every level is given up meanwhile.
  const int32_t levels = lock_.ReleaseAll();
  if (fileError) {
    window_->SendFileError(text);
  } else {
    window_->SendError(text);
  }
  lock_.RestoreAll(levels);
}

bool LConverterList::IsFailedFilePending() const {
  if (!failedRow_ || IndexOf(failedRow_) < 0) return false;
  const auto &batches = failedRow_->addedBatches;
  const auto &watched = failedRow_->watchedBatches;
  const bool listed = std::find(batches.begin(), batches.end(), failedBatch_) != batches.end() ||
                      std::find(watched.begin(), watched.end(), failedBatch_) != watched.end();
  if (!listed) return false;
  const auto &names = failedBatch_->names;
  return std::any_of(names.begin(), names.end(),
                     [&](const XAString &n) { return n.EqualsText(failedName_.Text()); });
}

void LConverterList::ForgetFailure() {
  failedRow_ = nullptr;
  failedBatch_ = nullptr;
  failedName_ = XAString();
  failedReason_ = XAString();
}

void LConverterList::AnswerErrorBox() {
  for (const RowHandle &row : rows_) row->state = 0;
  errorBoxOpen_ = false;
  ForgetFailure();
  Wake();
}

void LConverterList::ResetRowStates() {
  std::lock_guard guard(lock_);
  // A command does not answer the box that is up: it stays, and the row of the file it asks
  // about stays stopped while that file is pending (else the file would be tried and asked about
  // again behind the user's back). The other rows start again.
  const bool keepBox = errorBoxOpen_ && (!failedRow_ || IsFailedFilePending());
  if (!keepBox) {
    AnswerErrorBox();
    return;
  }
  for (const RowHandle &row : rows_) {
    if (row != failedRow_) row->state = 0;
  }
  Wake();
}

void LConverterList::SettleErrorBox() {
  if (errorBoxOpen_ && failedRow_ && !IsFailedFilePending()) AnswerErrorBox();
}

void LConverterList::Retry() {
  std::lock_guard guard(lock_);
  AnswerErrorBox();
}

void LConverterList::Skip() {
  std::lock_guard guard(lock_);
  if (failedRow_) {
    if (failedRow_->watchedBatches.end() != std::find(failedRow_->watchedBatches.begin(),
                                                      failedRow_->watchedBatches.end(),
                                                      failedBatch_)) {
      failedRow_->MarkWatchedSettled(failedName_, failedReason_);
    }
    // The file leaves the pending files with its reason listed on its row.
    failedRow_->NoteFailedFile(failedName_, failedReason_);
    failedRow_->RemoveFile(failedBatch_, failedName_);
  }
  AnswerErrorBox();
  if (window_ != nullptr) window_->PostRefresh();
}

void LConverterList::SkipAll() {
  std::lock_guard guard(lock_);
  RowHandle row = failedRow_ ? failedRow_ : GetRow(selected_);
  if (row) {
    const bool failedHere = row == failedRow_;
    const XAString failed = failedName_, reason = failedReason_;
    auto isFailed = [&](const std::shared_ptr<LConverterBatch> &b, const XAString &n) {
      return failedHere && b == failedBatch_ && n.EqualsText(failed.Text());
    };
    // Every file skipped leaves the pending files but stays listed and counted, as a single
    // Skip leaves its file: the one that failed with its reason, the others as skipped. The
    // watched ones stay out until they change.
    std::vector<std::pair<XAString, XAString>> skipped;
    for (const auto *batches : {&row->addedBatches, &row->watchedBatches}) {
      for (const auto &b : *batches) {
        for (const XAString &n : b->names) {
          skipped.emplace_back(n, isFailed(b, n) ? reason : XAString(kSkippedAllText));
          if (batches == &row->watchedBatches) row->MarkWatchedSettled(n, skipped.back().second);
        }
      }
    }
    if (failedHere && !failed.IsEmpty() &&
        std::none_of(skipped.begin(), skipped.end(),
                     [&](const auto &s) { return s.first.EqualsText(failed.Text()); })) {
      skipped.emplace_back(failed, reason);
    }
    // Clearing the pending files forgets the files listed before: they stay listed too.
    const std::vector<LConverterListElement::FailedFile> listed = row->failedFiles;
    const size_t unlisted = row->failedNotListed;
    ClearPendingFiles(row);
    row->failedFiles = listed;
    row->failedNotListed = unlisted;
    // The one that failed goes last, as the newest.
    std::stable_partition(skipped.begin(), skipped.end(),
                          [&](const auto &s) { return !s.first.EqualsText(failed.Text()); });
    for (const auto &[name, why] : skipped) row->NoteFailedFile(name, why);
  }
  AnswerErrorBox();
}

void LConverterList::ClearPendingFiles(const RowHandle &row) {
  std::lock_guard guard(lock_);
  if (row) {
    row->ClearPending();
    // A running conversion of the row stops; its source stays where it is.
    if (abortRow_) abortRow_(row);
  }
  // A box about a file that is gone has nothing left to ask.
  SettleErrorBox();
  PostRefresh();
}

void LConverterList::ClearPendingFiles() {
  std::lock_guard guard(lock_);
  ResetRowStates();
  if (const RowHandle row = GetSelectedRow()) ClearPendingFiles(row);
}

bool LConverterList::RequestReconvert() {
  std::lock_guard guard(lock_);
  return RequestReconvert(GetRow(selected_));
}

bool LConverterList::RequestReconvert(const RowHandle &row) {
  std::lock_guard guard(lock_);
  if (!row || !row->enabled) return false;
  ResetRowStates();
  requestRow_ = row;
  explicitRequest_ = true;
  Wake();
  return true;
}

bool LConverterList::ReconvertWithOptions(bool memory, bool editor, bool disk) {
  std::lock_guard guard(lock_);
  const RowHandle row = GetSelectedRow();
  // A row that has converted nothing has nothing to convert again either.
  const bool converted = row && !row->lastSourceName.IsEmpty() && !row->lastJobData.IsEmpty();
  if (!converted || !RequestReconvert()) {
    if (prompts_ != nullptr) prompts_->Message("Nothing converted yet!");
    return false;
  }
  requestMemory_ = memory;
  requestEditor_ = editor;
  requestDisk_ = disk;
  return true;
}

void LConverterList::SetClipboardJob(const RowHandle &row, const XAString &extension,
                                     const XAString &data) {
  {
    std::lock_guard clip(clipboardLock_);
    clipboardRow_ = row;
    clipboardExtension_ = extension;
    clipboardData_ = data;
  }
  Wake();
}

int32_t LConverterList::ClipboardCounter() {
  std::lock_guard clip(clipboardLock_);
  return clipboardCounter_;
}

XAString LConverterList::GetWaitingText() const {
  std::lock_guard guard(lock_);
  int32_t pending = 0, switchedOff = 0, stopped = 0;
  size_t failed = 0;
  for (const RowHandle &row : rows_) {
    const int32_t n = row->GetPendingCount();
    pending += n;
    if (!row->enabled) {
      switchedOff += n;
    } else if (row->state > 3) {
      stopped += n;
    }
    failed += row->failedFiles.size() + row->failedNotListed;
  }
  XAString text;
  if (pending > 0) {
    text = XAString::Format("%d %s waiting", pending, pending == 1 ? "file" : "files");
    if (stopped > 0) {
      text.AppendText(" (stopped after an error)");
    } else if (switchedOff == pending) {
      text.AppendText(pending == 1 ? " (its row is switched off)"
                                   : " (their rows are switched off)");
    }
  }
  if (failed > 0) {
    if (!text.IsEmpty()) text.AppendText(", ");
    text.AppendText(XAString::Format("%d not converted (the Pending column's tip tells why)",
                                     static_cast<int>(failed))
                        .Text());
  }
  return text;
}

int32_t LConverterList::GetPendingCount() const {
  std::lock_guard guard(lock_);
  int32_t n = 0;
  for (const RowHandle &row : rows_) n += row->GetPendingCount();
  return n;
}
