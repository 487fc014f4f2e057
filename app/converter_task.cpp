#include "app/converter_task.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/posix/os_path.h"
#include "platform/shell/trash.h"
#include "system/sysclock.h"

namespace {

// Why a move into the done folder failed, in words: a done folder that is not there (or is no
// folder) is named, else the system's reason. Called straight after the failure (errno).
XAString MoveFailureCause(const XAString &doneDirectory) {
  const XAString system = CError::MakeLastSystemError().GetErrorText();
  const std::string folder = plat::OsPathOf(doneDirectory.Text());
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    return XAString::Format("The done folder '%s' does not exist!", doneDirectory.Text());
  }
  if (!std::filesystem::is_directory(folder, ec)) {
    return XAString::Format("The done folder '%s' is not a folder!", doneDirectory.Text());
  }
  return system;
}

}  // namespace

bool DisposalPutsBack(const LConverterJob &job) {
  if (job.kind != 2 || (job.disposalRule != 2 && job.disposalRule != 3)) return false;
  const XAString folder = AviFrameSourceName(job.sourceName).GetDirectory();
  return FolderIsOrIsInside(job.doneDirectory, folder) &&
         FolderIsOrIsInside(folder, job.doneDirectory);
}

CError DisposeSource(const LConverterJob &job) {
  CError result;
  if (job.kind != 2) return result;
  // The trash and the moves take the system's bytes of the names.
  const XAString sourceName = job.videoFrame ? AviFrameSourceName(job.sourceName) : job.sourceName;
  const std::string source = plat::OsPathOf(sourceName.Text());
  const XAString name = sourceName.GetFileName();
  // A move with no folder named would land in the working folder: the file stays.
  if ((job.disposalRule == 2 || job.disposalRule == 3) && job.doneDirectory.IsEmpty()) {
    result.SetError("Can't move source file: no done directory is named!");
    return result;
  }
  // Moved into the folder it came from, the file would be converted again, without end.
  if (DisposalPutsBack(job)) {
    result.SetError(XAString::Format("The done folder '%s' is the watched folder: a file moved "
                                     "there would be converted again!",
                                     job.doneDirectory.Text())
                        .Text());
    return result;
  }
  switch (job.disposalRule) {
    case 0:
      if (!plat::MoveToTrash(source)) result.SetError("Can't delete source file (to trash)!");
      break;
    case 1:
      if (unlink(source.c_str()) != 0) result.SetError("Can't delete source file!");
      break;
    case 2: {
      const XAString target = job.doneDirectory.JoinPath(name.Text());
      if (!plat::MoveFile(source, plat::OsPathOf(target.Text()), true)) {
        XAString text = XAString::Format("Can't move source file to '%s'\n", target.Text());
        text.Append(MoveFailureCause(job.doneDirectory));
        text.AppendText("\n");
        text.AppendText(
            "\nMake sure destination directory exists and\nfiles in the directory are not "
            "protected.");
        result.SetError(text.Text());
      }
      break;
    }
    case 3: {
      const XAString target = job.doneDirectory.JoinPath(name.Text());
      if (!plat::MoveFile(source, plat::OsPathOf(target.Text()), false)) {
        XAString text("Can't move source file!\n");
        text.Append(MoveFailureCause(job.doneDirectory));
        result.SetError(text.Text());
      }
      break;
    }
    default:
      break;
  }
  return result;
}

bool LConverterTask::Start() {
  {
    std::lock_guard g(lock_);
    stop_ = false;
  }
  list_.SetWakeWorker([this] { Signal(); });
  return thread_.Start(&LConverterTask::Entry, this, kStackSize, "ConverterTask");
}

void LConverterTask::Stop() {
  {
    std::lock_guard g(lock_);
    if (!thread_.IsJoinable()) return;
    stop_ = true;
    if (current_) current_->abortReason = LAbortReason::kShutdown;
  }
  abort_ = true;
  {
    std::lock_guard g(lock_);
    engine_.OnAbort();
  }
  wake_.notify_all();
  (void)thread_.Join();
  list_.SetWakeWorker(nullptr);
}

void LConverterTask::Signal() {
  {
    std::lock_guard g(lock_);
    signalled_ = true;
  }
  wake_.notify_all();
}

void LConverterTask::Abort(LAbortReason reason) {
  {
    std::lock_guard g(lock_);
    if (!current_) return;
    current_->abortReason = reason;
    aborting_ = true;
    abort_ = true;
    engine_.OnAbort();
  }
  list_.SetStatusText("Aborting conversion...");
}

void LConverterTask::AbortIfRow(const LConverterList::RowHandle &row, LAbortReason reason) {
  std::lock_guard g(lock_);
  if (!current_ || current_->row != row) return;
  current_->abortReason = reason;
  aborting_ = true;
  abort_ = true;
  engine_.OnAbort();
}

XAString LConverterTask::GetStatusText() const {
  std::lock_guard g(lock_);
  // The pause between the tries of a failing file is no idleness.
  if (!current_ && !pausedAfter_.IsEmpty()) {
    return XAString::Format("Pausing after an error in '%s'...", pausedAfter_.Text());
  }
  if (!current_) return XAString();
  if (aborting_) return XAString("Aborting conversion...");
  if (current_->kind == 3) {
    XAString text("Conversion from Clipboard");
    const XAString ext = current_->sourceName.GetExtension();
    for (const char *tag : {"AI3", "BMP", "PNG", "WMF", "EMF"}) {
      if (ext.EqualsTextNoCase(tag[0] == 'A' ? "AI" : tag)) {
        text.AppendText(XAString::Format(" (%s)", tag).Text());
      }
    }
    return text;
  }
  return XAString::Format("Converting '%s'...", current_->sourceName.Text());
}

void LConverterTask::Entry(void *self) {
  static_cast<LConverterTask *>(self)->Run();
}

bool LConverterTask::WaitMs(int32_t ms, bool untilSignal) {
  std::unique_lock g(lock_);
  const bool woken = wake_.wait_for(g, std::chrono::milliseconds(ms),
                                    [&] { return stop_ || (untilSignal && signalled_); });
  if (untilSignal) signalled_ = false;
  return woken;
}

void LConverterTask::DisableLaserOutput() {
  {
    std::lock_guard g(lock_);
    blankRequest_ = true;
  }
  Abort(LAbortReason::kDisableOutput);
  Signal();
}

bool LConverterTask::SetPriority(LWorkerPriority priority) {
  // Low only where the worker could come back from it.
  const bool refused = priority == LWorkerPriority::kLow && !CanReturnToNormalPriority();
  {
    std::lock_guard g(lock_);
    if (refused) {
      priorityNotice_ = kLowPriorityRefusedText;
      return false;
    }
    requestedPriority_ = priority;
    priorityPending_ = true;
  }
  Signal();
  return true;
}

LWorkerPriority LConverterTask::GetAppliedPriority() const {
  std::lock_guard g(lock_);
  return appliedPriority_;
}

XAString LConverterTask::PriorityNotice() const {
  std::lock_guard g(lock_);
  return priorityNotice_;
}

void LConverterTask::ApplyPriority() {
  LWorkerPriority wanted;
  {
    std::lock_guard g(lock_);
    if (!priorityPending_) return;
    priorityPending_ = false;
    wanted = requestedPriority_;
  }
  LWorkerPriority applied = wanted;
  if (!SetCurrentThreadPriority(wanted)) {
    applied = wanted == LWorkerPriority::kLow ? LWorkerPriority::kNormal : LWorkerPriority::kLow;
  }
  std::lock_guard g(lock_);
  appliedPriority_ = applied;
  priorityNotice_ = XAString();
}

bool LConverterTask::PauseAfterError(const XAString &source) {
  {
    std::lock_guard g(lock_);
    if (stop_) return false;
    pausedAfter_ = source;
  }
  if (errorPauseHook_) {
    errorPauseHook_(errorPauseTicks_);
  } else {
    WaitMs(TicksToMs(errorPauseTicks_), false);
  }
  std::lock_guard g(lock_);
  pausedAfter_ = XAString();
  return !stop_;
}

void LConverterTask::Run() {
  IAviReader *avi = engine_.GetAviReader();
  for (;;) {
    // A rest without a job lets the engine give back what the last conversions left.
    if (!WaitMs(TicksToMs(idleNoticeTicks_), true)) {
      engine_.OnIdle();
      (void)WaitMs(TicksToMs(kIdleWaitTicks), true);
    }
    {
      std::lock_guard g(lock_);
      if (stop_) break;
    }
    ApplyPriority();
    for (;;) {
      {
        std::lock_guard g(lock_);
        if (stop_) break;
        signalled_ = false;
      }
      ApplyPriority();
      std::shared_ptr<LConverterJob> job = list_.GetNextJob(avi);
      if (!job) break;
      {
        std::lock_guard g(lock_);
        current_ = job;
        aborting_ = false;
        abort_ = false;
        // The blank goes where the last live frame went, the automatic choice ("") included.
        if (job->outputs.liveOutput) liveController_ = job->outputs.liveController;
      }
      list_.SetStatusText(GetStatusText());
      // A job that could not be set up fails without being converted.
      CError error = job->buildError.IsError() ? job->buildError : engine_.Convert(*job, abort_);
      LAbortReason reason;
      {
        std::lock_guard g(lock_);
        reason = job->abortReason;
        current_ = nullptr;
        aborting_ = false;
      }
      if (reason == LAbortReason::kNone) reason = job->engineStop;
      if (reason != LAbortReason::kNone) {
        // Stopped before its end, whatever the engine returned: nothing to show for it, so the
        // source stays where it is.
        list_.OnConversionStopped(job, reason);
        ++jobsDone_;
        continue;
      }
      if (!error.IsError()) {
        // The picture is made: a disposal that fails is tried again on its own (a folder may be
        // busy for a moment), never by converting again, and then reported on its own.
        CError disposal = DisposeSource(*job);
        for (int32_t attempt = 1;
             disposal.IsError() && attempt < kDisposalTries && !DisposalPutsBack(*job); ++attempt) {
          if (!PauseAfterError(job->sourceName)) break;
          disposal = DisposeSource(*job);
        }
        if (disposal.IsError()) {
          list_.OnConversionDoneSourceKept(job, disposal);
        } else {
          list_.OnConversionDone(job, CError());
        }
        ++jobsDone_;
        continue;
      }
      list_.OnConversionDone(job, error);
      ++jobsDone_;
      // The pause gives a controller or a file that is busy for a moment time before the next
      // try; an input the engine refused is not tried again.
      if (!job->inputRefused) {
        (void)PauseAfterError(job->kind == 3 ? XAString("the clipboard data") : job->sourceName);
      }
    }
    // The blank picture goes out only after the files still pending.
    XAString blankFor;
    bool blank = false;
    {
      std::lock_guard g(lock_);
      if (blankRequest_ && !stop_) {
        blankRequest_ = false;
        blank = true;
        blankFor = liveController_;
      }
    }
    if (blank) engine_.ConvertBlank(blankFor);
    list_.SetStatusText(XAString());
  }
  engine_.OnWorkerEnd();
}
