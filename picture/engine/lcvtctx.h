// The conversion context: the one object that travels with a conversion from its caller through the
// converter engine, the importers, the tracer, the processing pipeline and the output. It carries
// the request's conversion parameters, the abort flag every long loop polls, the error record the
// conversion fills, and the hooks through which intermediate pictures and images reach whoever
// asked for the conversion.
//
// A plain LCvtCtx wants no previews; a derived context overrides the hooks (WantsPicture,
// WantsStageImage, OnPicture, OnStageImage, OnExtent). The delivery operations decide what reaches
// the hooks and apply the stop-after limits o_stop_after_ps and o_stop_after_bs.
//
// Threads: a conversion runs on one thread; the abort flag alone is also written by others (the
// time limit on the timer thread, the user's abort on the user-interface thread), so it is atomic.
// The hooks run on the conversion thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "params/lcvtpars.h"
#include "picture/lpic.h"
#include "system/cerror.h"
#include "system/defines/amem.h"
#include "system/defines/xastring.h"
#include "system/modules/hmem.h"

class LCvtCtx;
class LPipelineObserver;

// Told once after each conversion attempt, on the conversion thread, with the context's error
// record (which it may change).
class LCvtCtxConversionReadyCallbackInterface {
 public:
  virtual ~LCvtCtxConversionReadyCallbackInterface() = default;
  virtual void OnConversionReady(CError &error) = 0;
};

// Told about every ".PIC" file the output writes into a catalogue folder; may store an error in the
// context's error record.
class LCvtCtxWrittenInterface {
 public:
  virtual ~LCvtCtxWrittenInterface() = default;
  virtual void WriteAni(const char *fileName, LCvtCtx &context) = 0;
};

// Told when a stop is requested (RequestAbort), on the requesting thread: ends at once what the
// conversion waits for outside its own loops (a controller transfer).
class LCvtCtxAbortListener {
 public:
  virtual ~LCvtCtxAbortListener() = default;
  virtual void OnAbortRequested() = 0;
};

// Picture stages delivered through DeliverPicture.
inline constexpr int kStageImported = 1;     // after import finishing, before processing
inline constexpr int kStageHiddenLines = 2;  // after hidden-line removal
inline constexpr int kStageFinal = 3;        // after output

// The work and memory one conversion's processing may spend, shared by all its steps: the
// pipeline's driver sets it from the input's size (picture/engine/budget.h) and steps take from it
// where they do the work; -1 is no bound (a step called on its own). Atomic where threads of a
// step take from it.
struct LConversionBudget {
  int64_t work = -1;  // units of work the conversion may spend (about 4 ns each)
  std::atomic<int64_t> workLeft{-1};
  int64_t bytes = -1;  // bytes the picture and a step's large structures may hold at once
  // Set by the first step that would pass a bound, with whether it was the memory's.
  std::atomic<bool> passed{false};
  bool passedBytes = false;
};

class LCvtCtx : public LCvtPars {
 public:
  // Scratch value of the processing pipeline around its recombination steps.
  int32_t pipelineMark = 0;
  // Stop request: goes from false to true once within a request.
  std::atomic<bool> abortFlag{false};
  // Set (before the abort flag) when the conversion's time limit stopped it: such a conversion
  // ends with "Time limit reached!", never as a success.
  std::atomic<bool> timeLimitReached{false};
  LCvtCtxConversionReadyCallbackInterface *readyCallback = nullptr;
  LCvtCtxWrittenInterface *writtenInterface = nullptr;
  // Told of every processing step of the conversion as it ends (step clocks of the benchmarks);
  // null: nobody.
  LPipelineObserver *stepObserver = nullptr;
  // The part of the conversion running now, as a refusal names it ("the EMF import",
  // "RemoveOverlaps"): the engine sets it before a drawing's reader, the pipeline's driver before
  // each step. Static text; null before a conversion starts.
  const char *stepName = nullptr;
  // 1-based number of the overlap-removal pass the pipeline runs; 0 after ClearPassCounters.
  int32_t currentPass = 0;
  // What the overlap removal may still spend on the picture, over all its passes: pairs of moves
  // tested for a crossing, units of work (points and pieces looked at), points its splits may add
  // and, of those, points the splits at crossings may add. The pipeline sets both from the picture
  // the removal starts with, so that a tangle whose splits multiply its points is bounded by its
  // own size, not by the split picture's; -1: no bound (a step called on its own). Cleared with the
  // pass counters.
  int64_t overlapPairsLeft = -1;
  int64_t overlapWorkLeft = -1;
  int64_t overlapPointsLeft = -1;
  int64_t overlapCrossingPointsLeft = -1;
  // The removal's share of the conversion's budget still left, in units priced at what they cost
  // (picture/engine/budget.h): the walk's units, its rounds and candidates; -1: no budget.
  int64_t overlapCostLeft = -1;
  // The conversion's result: states 0 and 1 success, 2 and 3 failure.
  CError error;
  // Set with the error when the failure is the input's own (not a picture, damaged data, nothing to
  // draw): the same bytes fail the same way at every try, so they are not tried again. Failures
  // that can pass later (the controller, the disk, memory, the limits) leave it false.
  bool inputRefused = false;
  // The size of the input converted (the file's, or the bytes handed over), 0 where unknown: the
  // work some steps may spend is bounded by it.
  int64_t inputBytes = 0;
  // What the processing may still spend (mutable: steps that read the context as const spend).
  mutable LConversionBudget budget;
  // Copy of the last converted picture, kept by the pipeline for animation correlation.
  AMem<LPic> previousFrame;
  // Display name of the controller connected for this conversion.
  XAString dspDisplayName;

  // Parameters at their defaults, error cleared, then Reset.
  LCvtCtx() noexcept;
  virtual ~LCvtCtx();
  LCvtCtx(const LCvtCtx &) = delete;
  LCvtCtx &operator=(const LCvtCtx &) = delete;

  // Abort flag cleared, callbacks null, previous frame dropped, pass counters cleared.
  void Reset() noexcept;
  // From any thread: sets the abort flag and tells the abort listener.
  void RequestAbort();
  // The listener RequestAbort tells (null: none); told at once when the flag is already set.
  // Once this returns with null, the old listener is no longer being told.
  void SetAbortListener(LCvtCtxAbortListener *listener);
  void ClearPassCounters() noexcept {
    currentPass = 0;
    overlapPairsLeft = -1;
    overlapWorkLeft = -1;
    overlapPointsLeft = -1;
    overlapCrossingPointsLeft = -1;
    overlapCostLeft = -1;
  }
  // Applies the colour options of the parameters to the picture in place.
  void ApplyColorOptions(LPic &picture) const noexcept;
  // Stores the controller to convert for in o_dsp_addr_or_name: the text between the first "("
  // and the next ")" (the address of a display name "name (a.b.c.d)"), else the whole name.
  void SetDspName(const char *name) noexcept;

  // ---- Entry points the conversion calls --------------------------------------------------------

  // Nothing once aborted. A wanted stage reaches OnPicture: stage 3 as the picture itself, other
  // stages as a copy with the colour options applied, which is dropped after the call: OnPicture
  // may take its points (move from it) rather than copy a large picture once more. Then the
  // o_stop_after_ps limit.
  virtual void DeliverPicture(int stage, LPic &picture);
  // Nothing once aborted. A wanted stage reaches OnStageImage; then the o_stop_after_bs limit.
  virtual void DeliverStageImage(int stage, const LHMemPtr &image);
  // As DeliverStageImage, with the bitmap made by make() only when the stage is wanted (the
  // tracer's planes become bitmaps this way, and only when somebody looks at them).
  template <class Make>
  void DeliverMadeImage(int stage, Make &&make) {
    if (abortFlag) return;
    if (WantsStageImage(stage)) {
      const LHMemPtr bitmap = make();
      if (!bitmap.IsNone()) OnStageImage(stage, bitmap);
    }
    StopAfter(o_stop_after_bs, stage);
  }

  // ---- Hooks of derived contexts (the defaults want nothing and do nothing) ---------------------

  virtual bool WantsPicture(int stage);
  virtual bool WantsStageImage(int stage);
  virtual void OnPicture(int stage, LPic &picture);
  virtual void OnStageImage(int stage, const LHMemPtr &image);
  virtual void OnExtent(double x0, double x1, double y0, double y1, double z0, double z1);

 private:
  // The stop-after limit: sets the abort flag when limit is not 0 and stage has reached it.
  void StopAfter(int limit, int stage) noexcept;

  std::mutex abortLock_;  // guards abortListener_ and its calls
  LCvtCtxAbortListener *abortListener_ = nullptr;
};
