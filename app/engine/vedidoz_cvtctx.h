// The request context of one conversion of the converter list, and the adapter that runs the
// engine on the worker's jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/converter_task.h"
#include "app/engine/stage_sink.h"
#include "picture/engine/lcvtctx.h"

class LVedidozCvtCtx : public LCvtCtx, public LCvtCtxConversionReadyCallbackInterface {
 public:
  // Points the conversion-ready callback at this context.
  LVedidozCvtCtx() noexcept;

  void SetSourceName(const XAString &name) { sourceName_ = name; }
  void SetJobData(const XAString &data) { jobData_ = data; }
  void SetSourceKind(int32_t kind) { sourceKind_ = kind; }
  // Live output on when asked and a controller is named; the controller goes into
  // o_dsp_addr_or_name.
  void SetLiveOutput(bool on, const XAString &controller);
  // Stores the local output file and applies it (SetLocalTarget).
  void SetLocalFile(const XAString &path);
  // A path: o_dest_dir its folder, o_dest_filename its name, o_local_write on. Empty: off.
  void SetLocalTarget(const XAString &path);
  void SetDisposition(int32_t rule) { disposalRule_ = rule; }
  void SetDoneDirectory(const XAString &folder) { doneDirectory_ = folder; }
  void SetBatch(std::shared_ptr<LConverterBatch> batch) { batch_ = std::move(batch); }
  void SetRow(std::shared_ptr<LConverterListElement> row) { row_ = std::move(row); }
  void SetExplicitRequest(bool on) { explicitRequest_ = on; }
  // The stage previews that receive images and pictures (or none); a new one forgets the stages
  // of the previous conversion.
  void SetPreview(IStagePreviewSink *preview);

  XAString GetSourceName() const { return sourceName_; }
  XAString GetJobData() const { return jobData_; }
  int32_t GetSourceKind() const { return sourceKind_; }
  bool IsExplicitRequest() const { return explicitRequest_; }
  const XAString &GetLocalFile() const { return localFile_; }
  int32_t GetDisposition() const { return disposalRule_; }
  const XAString &GetDoneDirectory() const { return doneDirectory_; }
  std::shared_ptr<LConverterListElement> GetRow() const { return row_; }
  std::shared_ptr<LConverterBatch> GetBatch() const { return batch_; }
  double GetScaleX() const { return scaleX_; }
  double GetScaleY() const { return scaleY_; }
  // ": Clipboard (AI3)" and the like for a clipboard job, else " '<source name>'".
  XAString Describe() const;

  bool WantsPicture(int stage) override;
  bool WantsStageImage(int stage) override;
  void OnStageImage(int stage, const LHMemPtr &image) override;
  void OnPicture(int stage, LPic &picture) override;
  // The aspect of the imported picture around the origin.
  void OnExtent(double x0, double x1, double y0, double y1, double z0, double z1) override;
  // An aborted conversion counts as finished: its error record becomes success.
  void OnConversionReady(CError &error) override;

 private:
  std::shared_ptr<LConverterListElement> row_;
  std::shared_ptr<LConverterBatch> batch_;
  XAString sourceName_;
  XAString jobData_;
  int32_t sourceKind_ = 0;
  XAString localFile_;
  int32_t disposalRule_ = 4;
  XAString doneDirectory_;
  bool explicitRequest_ = false;
  double scaleX_ = 1.0;
  double scaleY_ = 1.0;
  IStagePreviewSink *preview_ = nullptr;
};

// Fills a request context from the row and the job: the row's parameters, the source, the output
// switches, the catalog and picture names, the live output and the local output file (which
// creates the catalog folder). Call with the converter list's lock held (the row's output names
// change).
void FillContext(LConverterListElement &row, const LConverterJob &job, LVedidozCvtCtx &ctx);

// The worker's engine: one job becomes one request context converted by ConvertFileGuarded.
class LEngineConversion : public IConversionEngine {
 public:
  explicit LEngineConversion(LConverterList &list) : list_(list) {}
  [[nodiscard]] CError Convert(LConverterJob &job, const std::atomic<bool> &abort) override;
  void OnAbort() override;
  // Set before the worker starts.
  void SetPreview(IStagePreviewSink *preview) { preview_ = preview; }

 private:
  IStagePreviewSink *preview_ = nullptr;
  LConverterList &list_;
  std::mutex lock_;
  LVedidozCvtCtx *current_ = nullptr;
};
