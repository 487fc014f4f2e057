// The request context of the converter list and the engine adapter of its worker.
#include "app/engine/vedidoz_cvtctx.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "controller/sendtask.h"
#include "engine/memoryrelease.h"
#include "params/lcvtpars.h"
#include "picture/ldxfparser.h"
#include "pipeline/picsteps.h"

namespace {

std::atomic<LFinalPictureHook> g_finalPictureHook{nullptr};

}  // namespace

void SetFinalPictureHook(LFinalPictureHook hook) {
  g_finalPictureHook.store(hook);
}

LVedidozCvtCtx::LVedidozCvtCtx() noexcept {
  readyCallback = this;
}

void LVedidozCvtCtx::SetLiveOutput(bool on, const XAString &controller) {
  o_dsp_display = on;
  SetDspName(controller.Text());
}

void LVedidozCvtCtx::SetLocalFile(const XAString &path) {
  localFile_ = path;
  SetLocalTarget(path);
}

void LVedidozCvtCtx::SetLocalTarget(const XAString &path) {
  if (path.IsEmpty()) {
    o_local_write = false;
    return;
  }
  o_dest_dir = path.GetDirectory().StripTrailingSeparators();
  o_dest_filename = path.GetFileName();
  o_local_write = true;
}

XAString LVedidozCvtCtx::Describe() const {
  if (sourceKind_ != 3) return XAString::Format(" '%s'", sourceName_.Text());
  XAString text(": Clipboard");
  const XAString ext = sourceName_.GetExtension();
  if (ext.EqualsTextNoCase("ai")) text.AppendText(" (AI3)");
  if (ext.EqualsTextNoCase("bmp")) text.AppendText(" (BMP)");
  if (ext.EqualsTextNoCase("wmf")) text.AppendText(" (WMF)");
  if (ext.EqualsTextNoCase("emf")) text.AppendText(" (EMF)");
  return text;
}

bool LVedidozCvtCtx::WantsPicture(int stage) {
  return stage >= 1 && stage <= 3;
}

bool LVedidozCvtCtx::WantsStageImage(int stage) {
  switch (stage) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 7:
    case 9:
    case 12:
    case 14:
    case 20:
      return true;
    default:
      return false;
  }
}

void LVedidozCvtCtx::SetPreview(IStagePreviewSink *preview) {
  preview_ = preview;
  if (preview_) preview_->BeginConversion();
}

void LVedidozCvtCtx::OnStageImage(int stage, const LHMemPtr &image) {
  if (preview_) preview_->ShowStageImage(stage, image, Describe());
  scaleX_ = 1.0;
  scaleY_ = 1.0;
}

LVedidozCvtCtx::Figures LVedidozCvtCtx::ComputeFigures(const LPic &picture,
                                                       const LCvtCtx &context) {
  Figures f;
  f.points = picture.pointCount;
  f.outputPoints = picture.outputPoints;
  if (f.outputPoints <= 0 && f.points > 0) f.outputPoints = EstimateOutputPoints(picture, context);
  if (f.points <= 0 && f.outputPoints <= 0) return Figures();
  if (f.outputPoints < 1) f.outputPoints = 1;
  f.frameRate = static_cast<float>(context.o_scp_freq * 1000.0 / f.outputPoints);
  return f;
}

void LVedidozCvtCtx::OnPicture(int stage, LPic &picture) {
  LStageFigures figures;
  if (stage == kStageFinal) {
    figures_ = ComputeFigures(picture, *this);
    figures.points = figures_.points;
    figures.outputPoints = figures_.outputPoints;
    figures.frameRate = figures_.frameRate;
    figures.singleCount = IsLD2000Name(o_dsp_addr_or_name.Text());
    if (const LFinalPictureHook hook = g_finalPictureHook.load())
      hook(*this, &picture, static_cast<float>(scaleX_), static_cast<float>(scaleY_));
  }
  if (preview_) {
    // The previews keep a copy of their own: the pipeline goes on changing the final picture.
    // The earlier stages come as a copy the conversion drops after this call, so the previews
    // take its points rather than copy a large picture once more.
    const int32_t points = picture.pointCount;
    auto copy = stage == kStageFinal ? std::make_shared<LPic>(picture)
                                     : std::make_shared<LPic>(std::move(picture));
    if (copy->pointCount != points) {
      if (stage == kStageFinal) scaleX_ = scaleY_ = 1.0;
      return;
    }
    const bool palette =
        o_display_dsp_color && !o_color_hsv && !o_ilda_palette && !o_pangolin_palette;
    preview_->ShowPicture(stage, std::move(copy), scaleX_, scaleY_, Describe(), figures, palette);
  }
  if (stage != kStageFinal) return;
  scaleX_ = 1.0;
  scaleY_ = 1.0;
}

void LVedidozCvtCtx::OnExtent(double x0, double x1, double y0, double y1, double, double) {
  if (x1 < x0 || y1 < y0) return;
  const double w = 2 * std::max(std::fabs(x0), std::fabs(x1));
  const double h = 2 * std::max(std::fabs(y0), std::fabs(y1));
  if (w > h) {
    scaleX_ = 1.0;
    scaleY_ = h / w;
  } else if (w < h) {
    scaleX_ = w / h;
    scaleY_ = 1.0;
  } else {
    scaleX_ = 1.0;
    scaleY_ = 1.0;
  }
}

void LVedidozCvtCtx::OnConversionReady(CError &error) {
  if (abortFlag && !timeLimitReached) error.Clear();
}

void FillContext(LConverterListElement &row, const LConverterJob &job, LVedidozCvtCtx &ctx) {
  LJobOutputs outputs = job.outputs;
  if (!outputs.prepared) {
    // A job made by hand (not handed out by the list): the row works its outputs out now.
    row.lastSourceName = job.sourceName;
    row.lastJobData = job.jobData;
    row.lastKind = job.kind;
    (void)row.FillOutputs(outputs, job.explicitRequest, false, false, false);
  }
  static_cast<LCvtPars &>(ctx) = row.parameters;
  ctx.SetSourceName(job.sourceName);
  ctx.SetJobData(job.jobData);
  ctx.SetSourceKind(job.kind);
  ctx.SetExplicitRequest(job.explicitRequest);
  ctx.SetDisposition(job.disposalRule);
  ctx.SetDoneDirectory(job.doneDirectory);
  ctx.SetRow(job.row);
  ctx.SetBatch(job.batch);

  ctx.SetLiveOutput(outputs.liveOutput, outputs.liveController);
  ctx.o_dsp_memory = outputs.toMemory;
  ctx.o_dsp_cat_name = outputs.dspCatalogName;
  ctx.o_dsp_pic_name = outputs.dspPictureName;
  ctx.o_dsp_toval = outputs.toEditor;
  ctx.SetLocalFile(outputs.localFile);
  if (outputs.reportWritten && row.sequenceWriter) {
    ctx.writtenInterface = row.sequenceWriter->GetWrittenInterface();
  }
  if (job.previousFrame) {
    if (LPic *copy = ctx.previousFrame.New()) copy->Assign(*job.previousFrame);
  }
}

CError LEngineConversion::Convert(LConverterJob &job, const std::atomic<bool> &abort) {
  LVedidozCvtCtx ctx;
  {
    std::lock_guard g(list_.Lock());
    if (!job.row) {
      CError error;
      error.SetError("No row!", 0);
      return error;
    }
    FillContext(*job.row, job, ctx);
  }
  ctx.SetPreview(preview_);
  {
    std::lock_guard g(lock_);
    current_ = &ctx;
  }
  // An abort that came before the context was known.
  if (abort) ctx.abortFlag = true;
  CError error = ConvertFileGuarded(ctx, job.sourceName, job.jobData);
  {
    std::lock_guard g(lock_);
    current_ = nullptr;
  }
  // The engine's own limits stop a conversion through the same flag as the user's abort, which
  // the worker knows of itself.
  if (ctx.timeLimitReached) {
    job.engineStop = LAbortReason::kTimeLimit;
  } else if (ctx.abortFlag && !abort) {
    job.engineStop = LAbortReason::kStageLimit;
  }
  job.inputRefused = error.IsError() && ctx.inputRefused;
  // The finished picture is the next job's previous frame.
  if (!error.IsError() && !ctx.abortFlag && !ctx.previousFrame.IsNull()) {
    auto kept = std::make_shared<LPic>();
    kept->Assign(*ctx.previousFrame.Get());
    job.resultPicture = std::move(kept);
  }
  return error;
}

void LEngineConversion::OnAbort() {
  std::lock_guard g(lock_);
  if (current_) current_->RequestAbort();  // also cuts a controller transfer off
}

void LEngineConversion::ConvertBlank(const XAString &controller) {
  {
    std::lock_guard g(lock_);
    lastBlank_ = controller;
    ++blanks_;
  }
  // An Illustrator source of one blank is an empty picture: shown live, the laser shows nothing.
  LCvtCtx ctx;
  ctx.SetDspName(controller.Text());
  ctx.o_local_write = false;
  ctx.o_dsp_display = true;
  (void)ConvertFileGuarded(ctx, XAString("Dummy.AI"), XAString(" "));
}

XAString LEngineConversion::LastBlankController() {
  std::lock_guard g(lock_);
  return lastBlank_;
}

int32_t LEngineConversion::BlankCount() {
  std::lock_guard g(lock_);
  return blanks_;
}

void LEngineConversion::OnIdle() {
  (void)ReleaseWhenIdle();
}

void LEngineConversion::OnWorkerEnd() {
  avi_.Close();
  // The controller link of the process (and the send task) ends with the worker, before the
  // socket layer is torn down at exit.
  if (shutdownAtEnd_) ShutdownSendAndDsp();
}

// ---- Sequences and videos -----------------------------------------------------------------------

CError LRowSequenceWriter::ExpectFile(const XAString &path, int32_t minimumFrames, bool writeAni,
                                      bool keepName, const XAString &controller) {
  return writer_.ExpectFile(path.Text(), minimumFrames, writeAni, keepName, controller.Text());
}

XAString LEngineAviReader::ReadFrame(const XAString &video, int32_t n) {
  frameError_ = CError();
  if (!reader_.Open(video) || n < reader_.firstFrame || n > reader_.lastFrame) {
    // A video whose frames are too large says so; one that does not open ends without a reason.
    frameError_ = reader_.OpenError();
    reader_.Close(false);
    return XAString();
  }
  // The frame is decoded straight into its BMP bytes, which are handed on as they are: the
  // reader keeps no copy of a frame that may be most of the memory the conversion can have.
  const bool read = reader_.GetFrame(n) != nullptr;
  XAString bmp = reader_.TakeFrameFile();
  // The last frame, or one that cannot be read, lets the video go; after a damaged frame the
  // next is read on.
  frameError_ = read ? CError() : reader_.FrameError();
  if ((bmp.IsEmpty() && !frameError_.IsError()) || n == reader_.lastFrame) reader_.Close(false);
  return bmp;
}

bool LEngineAviReader::GetFrameRange(const XAString &path, int32_t &first, int32_t &last) {
  LW32Avi reader;
  if (!reader.Open(path)) return false;
  first = reader.firstFrame;
  last = reader.lastFrame;
  reader.Close(false);
  return true;
}
