// The processing pipeline: the fixed order of steps that turns an imported or traced picture into
// the finished laser frame under the conversion parameters of its context.
//
// Reads: the picture, the context's parameters, abort flag and previous frame, and the few facts of
// the engine in LPipelineSource. Writes: the picture (in place), the context's error record,
// previousFrame, pipelineMark and currentPass, and the picture's outputPoints. The stage-2 picture
// goes to the context's DeliverPicture. Nothing here opens a file or takes a lock.
#pragma once

#include <cstdint>

class LCvtCtx;
class LPic;

// What the pipeline needs of the engine that imported the picture.
struct LPipelineSource {
  // The input's frame, x0, x1, y0, y1, z0, z1; meaningful only when frameKnown.
  bool frameKnown = false;
  double frameBox[6] = {-1, 1, -1, 1, -1, 1};
  // The explicit clip box, x0, x1, y0, y1, as the engine took it from the parameters.
  bool explicitClip = false;
  double explicitBox[4] = {-1, 1, -1, 1};
  // Size of one source unit in picture coordinates per axis; 0 or less: not known.
  double sourceResolutionX = 0.0;
  double sourceResolutionY = 0.0;
};

// The steps in the order the driver may run them; each is reported once per time it runs.
enum class PipelineStep : uint8_t {
  kEarlySubdivide,
  kEarlySmooth,  // once per smoothing pass
  kHiddenLines,
  kDeliverStage2,
  kBlankBlack,
  kClipFrame,
  kScale,
  kClipExplicit,
  kOverlapRecombine,  // once per overlap pass, like the two below
  kSplitUpOverlaps,
  kRemoveOverlaps,
  kDropFillOnlyEdges,
  kRecombineFirst,
  kRecombineSecond,
  kRecombineIgnoreColor,
  kTouchUpBlanks,
  kConvertToDots,
  kThinByDistance,
  kStraighten,
  kKeepRight,
  kSmooth,  // once per smoothing pass
  kRestraighten,
  kDeanchorByAngle,
  kAnchorByNormalAngle,
  kAnchorByAngle,    // once per angle rule that acts
  kAnchorByScanSim,  // once per scan rule that acts
  kClampRepeats,
  kReshuffleClosedContours,
  kStraightenLate,
  kOptimizeFirst,
  kReshufflePicture,
  kSortContoursByGroup,
  kCorrelate,
  kOptimizeFallback,
  kSortToReference,
  kKeepPreviousFrame,
  kOverlapClosedContours,
  kSmartInterpolate,
  kSoftBlank,
  kPadding,
  kEstimate,
};

// The step's name without its k: "EarlySubdivide", "Scale", ...
const char *PipelineStepName(PipelineStep step) noexcept;

// Watches the steps of a run (tests, progress displays, step clocks). A step is reported once it
// has run, so that a clock read in OnStep books the time since the previous report under it.
class LPipelineObserver {
 public:
  virtual ~LPipelineObserver() = default;
  virtual void OnStep(PipelineStep step) = 0;
  // Told straight after OnStep: the picture's point count as the step left it.
  virtual void OnPoints(PipelineStep /*step*/, int /*points*/) {}
  // Told once the overlap removal's passes end (or stop): the crossings' pairs, the work, the
  // points and the crossings' points it spent on the picture over all its passes, beside its
  // bounds of them (LCvtCtx::overlapPairsLeft, overlapWorkLeft, overlapPointsLeft,
  // overlapCrossingPointsLeft).
  struct OverlapSpent {
    int64_t pairs, pairsBound, work, workBound, points, pointsBound, crossingPoints,
        crossingPointsBound;
  };
  virtual void OnOverlapSpent(const OverlapSpent & /*spent*/) {}
  // Told once hidden-line removal ends (or stops): the work and memory it spent on the picture,
  // beside its bounds of them (HiddenLineSpent, pipeline/nextsteps.h).
  virtual void OnHiddenLinesSpent(int64_t /*work*/, int64_t /*workBound*/, int64_t /*bytes*/,
                                  int64_t /*bytesBound*/) {}
};

// The services the steps take from outside, replaceable so that a run can be repeated exactly.
struct LPipelineEnv {
  // 10 ms ticks for the optimiser's time limits; null: the system clock.
  uint32_t (*ticks)() = nullptr;
  LPipelineObserver *observer = nullptr;
  // The conversion's budget of work and memory in place of the one its input's size gives, for
  // every source (-1: from the input; picture/engine/budget.h).
  int64_t budgetWork = -1;
  int64_t budgetBytes = -1;
};

// Runs every step on the picture in its fixed order (points without a finite position are dropped
// first and again before the output-point count). True when all ran; false when the abort flag
// was seen (the picture keeps what the last completed step made of it, the error record is left
// alone) or a step failed (its message in the context's error record: "Out of memory!" for a
// failed allocation; for a picture past the point cap a refusal naming the count and the cap,
// which also sets the context's inputRefused). Abort set before the call: false, the picture
// untouched.
[[nodiscard]] bool ProcessPicture(LPic &picture, LCvtCtx &context, const LPipelineSource &source,
                                  bool vectorSource, bool fillsPossible,
                                  const LPipelineEnv &env = LPipelineEnv()) noexcept;
