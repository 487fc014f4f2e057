// The request context of the converter list and the engine adapter of its worker.
#include "app/engine/vedidoz_cvtctx.h"

#include <cmath>

#include "params/lcvtpars.h"
#include "picture/ldxfparser.h"
#include "pipeline/picsteps.h"

LVedidozCvtCtx::LVedidozCvtCtx() noexcept {
  readyCallback = this;
}

void LVedidozCvtCtx::SetLiveOutput(bool on, const XAString &controller) {
  o_dsp_display = on && !controller.IsEmpty();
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

void LVedidozCvtCtx::OnPicture(int stage, LPic &picture) {
  LStageFigures figures;
  if (stage == kStageFinal) {
    int32_t points = picture.pointCount;
    int32_t output = picture.outputPoints;
    if (output <= 0 && points > 0) output = EstimateOutputPoints(picture, *this);
    if (points > 0 || output > 0) {
      if (output < 0) output = 1;
      figures.points = points;
      figures.outputPoints = output;
      figures.frameRate = static_cast<float>(o_scp_freq * 1000.0 / output);
    }
    figures.singleCount = IsLD2000Name(o_dsp_addr_or_name.Text());
  }
  if (preview_) {
    // The previews keep a copy of their own: the pipeline goes on changing the picture.
    auto copy = std::make_shared<LPic>(picture);
    if (copy->pointCount != picture.pointCount) {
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
  if (abortFlag) error.Clear();
}

void FillContext(LConverterListElement &row, const LConverterJob &job, LVedidozCvtCtx &ctx) {
  static_cast<LCvtPars &>(ctx) = row.parameters;
  bool toMemory = row.loadIntoMemory;
  bool toEditor = false;
  bool toDisk = true;
  if (job.kind == 3) {
    toMemory = row.clipboardToMemory;
    toEditor = row.clipboardToEditor;
    toDisk = row.clipboardToDisk;
  }
  // A request asked for again goes to the live output only.
  if (job.explicitRequest) {
    toMemory = false;
    toDisk = false;
  }
  ctx.SetSourceName(job.sourceName);
  ctx.SetJobData(job.jobData);
  ctx.SetSourceKind(job.kind);
  ctx.SetExplicitRequest(job.explicitRequest);
  ctx.SetDisposition(job.disposalRule);
  ctx.SetDoneDirectory(job.doneDirectory);
  ctx.SetRow(job.row);
  ctx.SetBatch(job.batch);

  row.MakeCatalogAndPictureNames(job.sourceName);
  ctx.SetLiveOutput(row.liveOutput, row.outputController);
  const bool memory = toMemory && !row.catalogFolderName.IsEmpty() && !row.pictureName.IsEmpty();
  ctx.o_dsp_memory = memory;
  ctx.o_dsp_cat_name = memory ? row.catalogFolderName : XAString();
  ctx.o_dsp_pic_name = memory ? row.pictureName : XAString();
  ctx.o_dsp_toval = toEditor;

  XAString localFile;
  if (toDisk && row.writePic)
    localFile = row.MakeOutputPath(row.catalogFolderName, row.pictureName);
  ctx.SetLocalFile(localFile);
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
  return error;
}

void LEngineConversion::OnAbort() {
  std::lock_guard g(lock_);
  if (current_) current_->abortFlag = true;
}
