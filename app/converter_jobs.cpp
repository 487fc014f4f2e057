// The converter list's choice of jobs and booking of results.
#include <algorithm>

#include "app/converter_list.h"
#include "system/larchivefile.h"

namespace {

bool IsLastJobOfItsVideo(const LConverterBatch &batch, const XAString &name) {
  if (AviFrameNumber(name) < 0) return true;
  const XAString video = AviFrameSourceName(name);
  int others = 0;
  for (const XAString &n : batch.names) {
    if (!n.EqualsText(name.Text()) && AviFrameSourceName(n).EqualsText(video.Text())) ++others;
  }
  return others == 0;
}

}  // namespace

std::shared_ptr<LConverterJob> LConverterList::MakeJob(const RowHandle &row) {
  std::shared_ptr<LConverterBatch> batch;
  int32_t kind = 0;
  if (row->GetAddedCount() > 0) {
    for (const auto &b : row->addedBatches) {
      if (!b->names.empty()) {
        batch = b;
        break;
      }
    }
    kind = 1;
  } else if (row->GetWatchedCount() > 0) {
    batch = row->watchedBatches.front();
    kind = 2;
  }
  if (!batch) return nullptr;
  XAString first, second;
  batch->GetFirstNames(first, second);
  auto job = std::make_shared<LConverterJob>();
  job->row = row;
  job->batch = batch;
  job->kind = kind;
  job->sourceName = first;
  // A frame job's data comes from the video through the engine adapter.
  if (AviFrameNumber(first) < 0) job->jobData = ReadFileToString(first.Text());
  if (kind == 2 && IsLastJobOfItsVideo(*batch, first)) {
    job->disposalRule = row->disposalRule;
    job->doneDirectory = row->doneDirectory;
  }
  row->lastSourceName = first;
  row->lastJobData = job->jobData;
  row->lastKind = kind;
  return job;
}

std::shared_ptr<LConverterJob> LConverterList::GetNextJob() {
  std::lock_guard guard(lock_);
  if (explicitRequest_ && requestRow_) {
    explicitRequest_ = false;
    const RowHandle &row = requestRow_;
    if (!row->lastSourceName.IsEmpty() && !row->lastJobData.IsEmpty() && row->lastKind != 0) {
      auto job = std::make_shared<LConverterJob>();
      job->row = row;
      job->sourceName = row->lastSourceName;
      job->jobData = row->lastJobData;
      job->kind = row->lastKind;
      job->explicitRequest = true;
      return job;
    }
  }
  RowHandle clipRow;
  XAString clipName, clipData;
  {
    std::lock_guard clip(clipboardLock_);
    clipRow = std::move(clipboardRow_);
    clipboardRow_ = nullptr;
    clipName = clipboardName_;
    clipData = clipboardData_;
    clipboardName_ = XAString();
    clipboardData_ = XAString();
  }
  if (clipRow && !clipName.IsEmpty() && !clipData.IsEmpty()) {
    auto job = std::make_shared<LConverterJob>();
    job->row = clipRow;
    job->sourceName = clipName;
    job->jobData = clipData;
    job->kind = 3;
    clipRow->lastSourceName = clipName;
    clipRow->lastJobData = clipData;
    clipRow->lastKind = 3;
    return job;
  }
  RowHandle best;
  for (const RowHandle &row : rows_) {
    if (!row->enabled || row->state > 3 || row->GetPendingCount() <= 0) continue;
    if (!best || row->priority > best->priority) best = row;
  }
  if (!best) return nullptr;
  return MakeJob(best);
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

void LConverterList::OnConversionDone(const std::shared_ptr<LConverterJob> &job,
                                      const CError &error) {
  std::unique_lock guard(lock_);
  if (!job || !job->row) return;
  const RowHandle row = job->row;
  if (!error.IsError()) {
    if (job->kind == 2 && job->disposalRule == 4) row->MarkWatchedSettled(job->sourceName);
    if (job->kind == 2 && AviFrameNumber(job->sourceName) >= 0) {
      row->MarkWatchedSettled(job->sourceName);
    }
    row->RemoveFile(job->batch, job->sourceName);
    if (window_ != nullptr) window_->PostRefresh();
    return;
  }
  if (job->explicitRequest || (job->kind != 1 && job->kind != 2)) {
    if (errorBoxOpen_) return;
    failedRow_ = nullptr;
    failedBatch_ = nullptr;
    failedName_ = XAString();
    if (window_ == nullptr) return;
    const XAString text =
        FormatConversionError(job->sourceName, job->kind == 3, error.GetErrorText());
    errorBoxOpen_ = true;
    guard.unlock();  // the window may take the list lock while it shows the box
    window_->SendError(text);
    return;
  }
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
  if (window_ == nullptr) return;
  const XAString text = FormatConversionError(job->sourceName, false, error.GetErrorText());
  errorBoxOpen_ = true;
  guard.unlock();
  window_->SendFileError(text);
}

void LConverterList::ResetRowStates() {
  std::lock_guard guard(lock_);
  for (const RowHandle &row : rows_) row->state = 0;
  errorBoxOpen_ = false;
  Wake();
}

void LConverterList::Retry() {
  std::lock_guard guard(lock_);
  ResetRowStates();
}

void LConverterList::Skip() {
  std::lock_guard guard(lock_);
  if (failedRow_) {
    if (failedRow_->watchedBatches.end() != std::find(failedRow_->watchedBatches.begin(),
                                                      failedRow_->watchedBatches.end(),
                                                      failedBatch_)) {
      failedRow_->MarkWatchedSettled(failedName_);
    }
    failedRow_->RemoveFile(failedBatch_, failedName_);
  }
  failedRow_ = nullptr;
  failedBatch_ = nullptr;
  failedName_ = XAString();
  ResetRowStates();
  if (window_ != nullptr) window_->PostRefresh();
}

void LConverterList::SkipAll() {
  std::lock_guard guard(lock_);
  RowHandle row = failedRow_ ? failedRow_ : GetRow(selected_);
  if (row) {
    // The watched files of the row stay out until they change.
    for (const auto &b : row->watchedBatches) {
      for (const XAString &n : b->names) row->MarkWatchedSettled(n);
    }
    ClearPendingFiles(row);
  }
  failedRow_ = nullptr;
  failedBatch_ = nullptr;
  failedName_ = XAString();
  ResetRowStates();
}

void LConverterList::ClearPendingFiles(const RowHandle &row) {
  std::lock_guard guard(lock_);
  if (row) row->ClearPending();
  if (window_ != nullptr) window_->PostRefresh();
}

bool LConverterList::RequestReconvert() {
  std::lock_guard guard(lock_);
  const RowHandle row = GetRow(selected_);
  if (!row || !row->enabled) return false;
  ResetRowStates();
  requestRow_ = row;
  explicitRequest_ = true;
  Wake();
  return true;
}

void LConverterList::SetClipboardJob(const RowHandle &row, const XAString &name,
                                     const XAString &data) {
  {
    std::lock_guard clip(clipboardLock_);
    clipboardRow_ = row;
    clipboardName_ = name;
    clipboardData_ = data;
  }
  Wake();
}

int32_t LConverterList::GetPendingCount() const {
  std::lock_guard guard(lock_);
  int32_t n = 0;
  for (const RowHandle &row : rows_) n += row->GetPendingCount();
  return n;
}
