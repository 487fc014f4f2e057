// The request context of one conversion of the converter list, and the adapter that runs the
// engine on the worker's jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/converter_task.h"
#include "app/engine/stage_sink.h"
#include "controller/lwritesequenceani.h"
#include "picture/engine/lcvtctx.h"
#include "picture/readers/lw32avi.h"

// Where every final picture goes besides the stage previews (the super preview): called on the
// worker thread with the context, the picture (the callee copies what it keeps) and the picture's
// aspect scales. Null: nowhere.
using LFinalPictureHook = void (*)(const LCvtCtx &context, const LPic *picture, float halfX,
                                   float halfY);
void SetFinalPictureHook(LFinalPictureHook hook);

class LVedidozCvtCtx : public LCvtCtx, public LCvtCtxConversionReadyCallbackInterface {
 public:
  // Points the conversion-ready callback at this context.
  LVedidozCvtCtx() noexcept;

  void SetSourceName(const XAString &name) { sourceName_ = name; }
  void SetJobData(const XAString &data) { jobData_ = data; }
  void SetSourceKind(int32_t kind) { sourceKind_ = kind; }
  // Live output on when asked, on the controller named or, with none named ("<automatic>"), on
  // the one the automatic choice finds, as every other output of the row; the controller goes
  // into o_dsp_addr_or_name.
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
  // An aborted conversion gives no error of its own (the worker books it as stopped); one the
  // time limit stopped keeps "Time limit reached!".
  void OnConversionReady(CError &error) override;

  // The figures of the final picture: its points, its output points (the pipeline's estimate,
  // else estimated here) and the frame rate at o_scp_freq thousand points per second; all 0
  // for a picture without points.
  struct Figures {
    int32_t points = 0;
    int32_t outputPoints = 0;
    float frameRate = 0.0f;
  };
  Figures GetFigures() const { return figures_; }
  static Figures ComputeFigures(const LPic &picture, const LCvtCtx &context);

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
  Figures figures_;
  IStagePreviewSink *preview_ = nullptr;
};

// Fills a request context from the row and the job: the row's parameters, the source, the output
// switches, the catalog and picture names, the live output and the local output file (which
// creates the catalog folder). Call with the converter list's lock held (the row's output names
// change).
void FillContext(LConverterListElement &row, const LConverterJob &job, LVedidozCvtCtx &ctx);

// A row's "ani" writer: the controller's sequence writer behind the row's port.
class LRowSequenceWriter : public ISequenceWriter {
 public:
  [[nodiscard]] CError ExpectFile(const XAString &path, int32_t minimumFrames, bool writeAni,
                                  bool keepName, const XAString &controller) override;
  void EndAfterExpected() override { writer_.EndAfterExpected(); }
  [[nodiscard]] CError Flush(bool keepOnError) override { return writer_.Flush(keepOnError); }
  void Reset() override { writer_.Reset(); }
  int32_t GetPendingCount() override { return writer_.GetPendingCount(); }
  bool Continues(const XAString &prev, const XAString &next) override {
    return IsConsecutiveFileName(prev, next);
  }
  LCvtCtxWrittenInterface *GetWrittenInterface() override { return &writer_; }

 private:
  LWriteSequenceAni writer_;
};

// The videos of the converter list through the AVI reader: the frame ranges when files are
// added (a reader of its own each time) and, for the worker, the frames as BMP files through one
// reader kept open across the frames of a video.
class LEngineAviReader : public IAviReader, public IAviFrameRange {
 public:
  XAString ReadFrame(const XAString &video, int32_t n) override;
  CError FrameError() const override { return frameError_; }
  void Close() override { reader_.Close(false); }
  bool IsOpen() const override { return reader_.IsOpen(); }
  bool GetFrameRange(const XAString &path, int32_t &first, int32_t &last) override;

 private:
  LW32Avi reader_;
  CError frameError_;
};

// The worker's engine: one job becomes one request context converted by ConvertFileGuarded.
class LEngineConversion : public IConversionEngine {
 public:
  // shutdownAtEnd: the worker's end shuts the controller link of the process down (once; a
  // test that runs more workers in one process leaves it to the last).
  explicit LEngineConversion(LConverterList &list, bool shutdownAtEnd = true)
      : list_(list), shutdownAtEnd_(shutdownAtEnd) {}
  [[nodiscard]] CError Convert(LConverterJob &job, const std::atomic<bool> &abort) override;
  void OnAbort() override;
  IAviReader *GetAviReader() override { return &avi_; }
  void ConvertBlank(const XAString &controller) override;
  void OnWorkerEnd() override;
  void OnIdle() override;
  void SetShutdownAtEnd(bool on) { shutdownAtEnd_ = on; }
  // What the last blank conversion was asked for (for tests), and how many there were.
  XAString LastBlankController();
  int32_t BlankCount();
  // Set before the worker starts.
  void SetPreview(IStagePreviewSink *preview) { preview_ = preview; }

 private:
  IStagePreviewSink *preview_ = nullptr;
  LConverterList &list_;
  bool shutdownAtEnd_;
  std::mutex lock_;
  LVedidozCvtCtx *current_ = nullptr;
  LEngineAviReader avi_;
  XAString lastBlank_;
  int32_t blanks_ = 0;
};
