#include "pipeline/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/nextsteps.h"
#include "pipeline/picsteps.h"
#include "system/sysclock.h"

namespace {

constinit thread_local int64_t tPointCapPassed = 0;

// The refusal of a picture past the point cap: the input's, which a second try meets again, so it
// names the count and the cap rather than reading as the machine's lack of memory.
void SetPointCapRefusal(CError &error, int64_t points, const char *step) noexcept {
  char text[160];
  PointCapRefusalText(points, text, step);
  error.SetError(text, 0);
}

// z range of the clip boxes: the pipeline clips in x and y only.
constexpr double kNoDepthLimit = 1e99;

uint32_t SystemTicks() {
  return GetSysTicks();
}

// One call of the driver: the picture, its context and the local state of the call. Each stage
// below returns false when the call must end (abort seen, or a step failed with its message in the
// context's error record).
class PipelineRun {
 public:
  PipelineRun(LPic &picture, LCvtCtx &context, const LPipelineSource &source, bool vectorSource,
              bool fillsPossible, const LPipelineEnv &env)
      : pic_(picture),
        ctx_(context),
        src_(source),
        vec_(vectorSource),
        fills_(fillsPossible),
        env_(env) {
    if (!env_.ticks) env_.ticks = &SystemTicks;
  }

  bool Poll() const { return !ctx_.abortFlag.load(std::memory_order_relaxed); }
  // The step's pass over the picture it leaves comes off the conversion's budget, and the picture
  // must leave room for the next step to hold it twice. A budget passed here or inside the step
  // refuses the drawing naming the step (an abort is reported by the caller).
  bool Charge(const char *step) {
    if (ctx_.budget.work < 0) return true;
    (void)SpendWork(ctx_, kBudgetWorkPerPointStep * N());
    (void)FitsMemory(ctx_, kBudgetPictureShare * N(), 0);
    if (latePaid_ >= 0 && N() > latePaid_) {
      (void)LateStepsFit(N() - latePaid_);
      latePaid_ = N();
    }
    return !BudgetPassed(ctx_) || Refuse(step);
  }
  // The steps after the overlap removal must find their price a point of the picture they get
  // left in the budget (known only now: the removal may shrink a picture tenfold or grow it), so
  // that one they cannot finish is refused before they start; a step among them that grows the
  // picture must find it for its new points in Charge. The price is what they cost on the largest
  // pictures; each step still takes what it walks itself (Charge), so that a smaller picture,
  // whose steps cost a fraction of it a point, is not refused for what it does not spend.
  bool PayLateSteps() {
    if (ctx_.budget.work < 0) return true;
    latePaid_ = N();
    return LateStepsFit(N()) || Refuse("the steps after the overlap removal");
  }
  // Whether the budget left holds the late steps' price for `points`; noted as passed if not.
  bool LateStepsFit(int64_t points) {
    const int64_t units = kBudgetWorkPerPointLateSteps * points;
    return BudgetWorkLeft(ctx_) >= units || SpendWork(ctx_, units);
  }
  // A budget passed: the drawing is refused naming the step (an abort is reported by the caller).
  bool Refuse(const char *step) {
    if (Poll()) {
      (void)TakePointCapPassed();
      char text[320];
      BudgetRefusalText(ctx_, step, text);
      ctx_.error.SetError(text, 0);
      ctx_.inputRefused = true;
    }
    return false;
  }
  bool DropNonFinite();
  void ClipFarPoints();
  bool EarlySmoothing();
  bool HiddenLinesAndStage2();
  bool ClipAndScale();
  bool HoldInFrame();
  bool OverlapRemoval();
  bool DropFillOnly();
  bool Recombination();
  bool ContourCleanUp();
  bool Anchoring();
  bool ClosedContourStarts();
  bool ContourOrder();
  bool KeepPreviousFrame();
  bool OutputShaping();
  bool OutputPointCount();

 private:
  int N() const { return pic_.pointCount; }
  // The points the steps after the overlap removal are paid for (-1: not yet).
  int64_t latePaid_ = -1;
  // kOverlapPictureWorkPerPoint, and within the conversion's budget its share: half of the whole
  // (real drawings ask for under 900 units a byte), no more than is left.
  int64_t OverlapWorkBound() const {
    const int64_t byPoints = kOverlapPictureWorkBase + kOverlapPictureWorkPerPoint * N();
    return std::min({byPoints, BudgetShare(ctx_, 2), BudgetWorkLeft(ctx_)});
  }
  // The removal's share of the conversion's budget, its work priced at what it costs (the walk's
  // rounds and candidates, picture/engine/budget.h): half of the whole, no more than is left; -1
  // without a budget.
  int64_t OverlapCostBound() const {
    if (ctx_.budget.work < 0) return -1;
    return std::min(BudgetShare(ctx_, 2), BudgetWorkLeft(ctx_));
  }
  // kOverlapPicturePairsPerPoint, and within the budget its share: a pair tested for a crossing
  // costs kBudgetUnitsPerCrossingPair units, and the pairs take an eighth of the whole.
  int64_t OverlapPairsBound() const {
    const int64_t byPoints = kOverlapPicturePairsBase + kOverlapPicturePairsPerPoint * N();
    return std::min({byPoints, BudgetShare(ctx_, 8) / kBudgetUnitsPerCrossingPair,
                     BudgetWorkLeft(ctx_) / kBudgetUnitsPerCrossingPair});
  }
  // The points the removal's splits may add: kOverlapPicturePointsPerPoint, for a drawing within
  // its budget kBudgetAddedPointsPerPoint and no more than the memory leaves room for.
  int64_t OverlapPointsBound() const {
    const int64_t byPoints = kOverlapPicturePointsBase + kOverlapPicturePointsPerPoint * N();
    if (ctx_.budget.work < 0) return byPoints;
    return std::min({byPoints, kOverlapPicturePointsBase + kBudgetAddedPointsPerPoint * N(),
                     std::max<int64_t>(BudgetPictureRoom(ctx_) - N(), 0)});
  }
  void Note(PipelineStep step) const {
    if (!env_.observer) return;
    env_.observer->OnStep(step);
    env_.observer->OnPoints(step, pic_.pointCount);
  }
  // After a step that polls: a failure seen without the abort flag becomes "Out of memory!" unless
  // the step left a message of its own; then the poll.
  // A step run by the driver: named in the context while it runs (LCvtCtx::stepName), then Done.
  template <class Run>
  bool Step(PipelineStep step, Run &&run) {
    Name(step);
    return Done(step, run());
  }
  void Name(PipelineStep step) { ctx_.stepName = PipelineStepName(step); }
  bool Done(PipelineStep step, bool ok) {
    Note(step);
    if (!Charge(PipelineStepName(step))) return false;
    return Finish(ok);
  }
  bool Finish(bool ok) {
    const int64_t capPassed = TakePointCapPassed();
    if (!ok) {
      if (Poll()) Fail(capPassed);
      return false;
    }
    return Poll();
  }
  // A step's failure seen without the abort flag: the point cap it noted, else a lack of memory;
  // either keeps a message already there. The cap refuses the input with these settings at every
  // try, so that refusal is the input's; memory may be there at the next try.
  void Fail(int64_t capPassed) {
    if (capPassed > 0 && !ctx_.error.IsError()) {
      SetPointCapRefusal(ctx_.error, capPassed, ctx_.stepName);
      ctx_.inputRefused = true;
    }
    ctx_.error.SetOutOfMemory();
  }
  bool Recombine(PipelineStep step, double epsilon, double minAngle, bool ignoreColor,
                 bool keepJoins);
  bool RunOptimiser(PipelineStep step);

  LPic &pic_;
  LCvtCtx &ctx_;
  const LPipelineSource &src_;
  const bool vec_;
  const bool fills_;
  LPipelineEnv env_;
  bool optimiserRan_ = false;
  bool groupOrderKept_ = false;
  bool correlated_ = false;
};

// A point without a finite position cannot be drawn, and one would make every distance a step
// compares NaN: such points go where the picture comes in and where it leaves. The move into the
// next kept point was never drawn, so the point before a dropped one ends dark.
bool PipelineRun::DropNonFinite() {
  int kept = 0;
  bool dropped = false;
  for (int i = 0; i < N(); ++i) {
    const LPicPoint &p = pic_.pointData[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      if (kept > 0) pic_.pointData[kept - 1].blank = 1;
      dropped = true;
      continue;
    }
    if (kept != i) pic_.pointData[kept] = p;
    ++kept;
  }
  if (dropped) pic_.RemoveRange(kept, N() - 1);
  return true;
}

// A picture reaching far beyond anything the frame can show (a damaged file, say) is clipped to a
// box kFarFrames times the frame's size around it first: the steps whose work grows with the
// picture's spread (grids over its box, maps cut at its corners) stay bounded by what is shown.
// Pictures within that box are left as they are.
void PipelineRun::ClipFarPoints() {
  constexpr double kFarFrames = 64.0;
  double box[4] = {-1.0, 1.0, -1.0, 1.0};
  if (src_.frameKnown) std::copy(src_.frameBox, src_.frameBox + 4, box);
  const double cx = 0.5 * (box[0] + box[1]), cy = 0.5 * (box[2] + box[3]);
  const double hx = kFarFrames * std::max(0.5 * std::fabs(box[1] - box[0]), 1.0);
  const double hy = kFarFrames * std::max(0.5 * std::fabs(box[3] - box[2]), 1.0);
  if (!(std::isfinite(cx) && std::isfinite(cy) && std::isfinite(hx) && std::isfinite(hy))) return;
  bool far = false;
  for (int i = 0; i < pic_.pointCount && !far; ++i) {
    const LPicPoint &p = pic_.pointData[i];
    far = std::fabs(p.x - cx) > hx || std::fabs(p.y - cy) > hy;
  }
  if (far) pic_.ClipToBox(cx - hx, cx + hx, cy - hy, cy + hy, -kNoDepthLimit, kNoDepthLimit);
}

// Vector inputs drawn at a coarse resolution get points to smooth with, then smoothing passes.
bool PipelineRun::EarlySmoothing() {
  if (!vec_ || !ctx_.o_early_smoothing || ctx_.o_early_smoothing_steps <= 0) return true;
  if (ctx_.o_early_smoothing_ipol) {
    double rx = src_.sourceResolutionX, ry = src_.sourceResolutionY;
    if (!(rx > 0.0)) rx = ctx_.o_early_smoothing_res;
    if (!(ry > 0.0)) ry = ctx_.o_early_smoothing_res;
    if (ctx_.o_early_smoothing_this_res) rx = ry = ctx_.o_early_smoothing_res;
    if ((rx > 0.0 || ry > 0.0) && !Step(PipelineStep::kEarlySubdivide, [&] {
          return SubdivideToResolution(pic_, ctx_, rx, ry);
        })) {
      return false;
    }
  }
  for (int k = 0; k < ctx_.o_early_smoothing_steps; ++k) {
    if (!Step(PipelineStep::kEarlySmooth, [&] { return Smooth(pic_, ctx_); })) return false;
  }
  return true;
}

// Hidden lines of filled vector inputs, then the picture as stage 2 (a stop-after-stage setting
// of 1 or 2 aborts in the delivery).
bool PipelineRun::HiddenLinesAndStage2() {
  if (!vec_) return true;
  if (fills_ && ctx_.o_hidden_line) {
    Name(PipelineStep::kHiddenLines);
    HiddenLineBoundPassed passed;
    HiddenLineSpent spent;
    const bool ok = RemoveHiddenLines(pic_, ctx_, kHiddenLineMaxEdges, kHiddenLineSingleMapRecords,
                                      &passed, &spent);
    Note(PipelineStep::kHiddenLines);
    ChargeWork(ctx_, spent.work * kBudgetUnitsPerHiddenLineStep);
    if (env_.observer) {
      env_.observer->OnHiddenLinesSpent(spent.work, spent.workBound, spent.bytes, spent.bytesBound);
    }
    if (ok && !Charge(PipelineStepName(PipelineStep::kHiddenLines))) return false;
    if (!ok) {
      // An abort is reported by the caller, never as a lack of memory. A bound passed is the
      // drawing's at every try, as the point cap.
      const int64_t capPassed = TakePointCapPassed();
      if (Poll() && (passed.records > 0 || passed.bytes > 0) && !ctx_.error.IsError()) {
        char text[320];
        HiddenLineRefusalText(passed, text);
        ctx_.error.SetError(text, 0);
        ctx_.inputRefused = true;
      }
      if (Poll()) Fail(capPassed);
      return false;
    }
  }
  ctx_.DeliverPicture(kStageHiddenLines, pic_);
  Note(PipelineStep::kDeliverStage2);
  return Poll();
}

// Black to blanking, the page's frame and explicit clip boxes, the output scale, the output frame.
// No polls in between.
bool PipelineRun::ClipAndScale() {
  Name(PipelineStep::kClipFrame);
  if (vec_ && !ctx_.o_map_black_to_white && ctx_.o_map_black_to_blanking) {
    pic_.BlankBlackPoints(ctx_.o_map_black_to_white_thresh);
    Note(PipelineStep::kBlankBlack);
  }
  if (vec_ && ctx_.o_clip_frame && src_.frameKnown) {
    const double *f = src_.frameBox;
    pic_.ClipToBox(f[0], f[1], f[2], f[3], -kNoDepthLimit, kNoDepthLimit);
    Note(PipelineStep::kClipFrame);
  }
  pic_.Scale(ctx_.o_scale);
  Note(PipelineStep::kScale);
  if (src_.explicitClip) {
    const double *e = src_.explicitBox;
    pic_.ClipToBox(e[0], e[1], e[2], e[3], -kNoDepthLimit, kNoDepthLimit);
    Note(PipelineStep::kClipExplicit);
  }
  // Whatever the page, the import, the scale and the boxes left beyond the frame is cut at its edge
  // here, before the steps that join, anchor and order what is drawn; within a unit of the source
  // (at its scale now) past the edge is on it.
  const double scale = std::fabs(ctx_.o_scale);
  return Finish(ClipToFrame(pic_, FrameEdgeOfUnit(src_.sourceResolutionX * scale),
                            FrameEdgeOfUnit(src_.sourceResolutionY * scale)));
}

// The steps after the cut move points along their moves or to averages of their neighbours, which
// keeps them in the frame but for rounding: the finished picture is held to the frame again.
bool PipelineRun::HoldInFrame() {
  Name(PipelineStep::kClipFrame);
  return Finish(ClipToFrame(pic_));
}

// Passes of recombination, splitting and removal until a pass removes nothing.
bool PipelineRun::OverlapRemoval() {
  if (!ctx_.o_overlap_removal) return true;
  const int passes = vec_ ? ctx_.o_overlap_passes_vec : ctx_.o_overlap_passes_bmp;
  // The removal's bounds over all its passes, from the picture it starts with; taken back after
  // it, so that a step called alone later is not bounded by them.
  struct Bounds {
    LCvtCtx &ctx;
    LPipelineObserver *observer;
    int64_t pairs, work, points, crossing, cost;
    ~Bounds() {
      // The priced work (both -1 without a budget, where nothing is charged).
      ChargeWork(ctx, cost - ctx.overlapCostLeft +
                          (pairs - ctx.overlapPairsLeft) * kBudgetUnitsPerCrossingPair);
      if (observer) {
        observer->OnOverlapSpent({pairs - ctx.overlapPairsLeft, pairs, work - ctx.overlapWorkLeft,
                                  work, points - ctx.overlapPointsLeft, points,
                                  crossing - ctx.overlapCrossingPointsLeft, crossing});
      }
      ctx.overlapPairsLeft = -1;
      ctx.overlapWorkLeft = -1;
      ctx.overlapPointsLeft = -1;
      ctx.overlapCrossingPointsLeft = -1;
      ctx.overlapCostLeft = -1;
    }
  } bounds{ctx_,
           env_.observer,
           OverlapPairsBound(),
           OverlapWorkBound(),
           OverlapPointsBound(),
           kOverlapPictureCrossingPointsBase + kOverlapPictureCrossingPointsPerPoint * N(),
           OverlapCostBound()};
  ctx_.overlapCrossingPointsLeft = bounds.crossing;
  ctx_.overlapCostLeft = bounds.cost;
  ctx_.overlapPairsLeft = bounds.pairs;
  ctx_.overlapWorkLeft = bounds.work;
  ctx_.overlapPointsLeft = bounds.points;
  int changes = 1;
  int64_t passCost = 0;
  for (int p = 0; changes > 0 && p < passes; ++p) {
    // A pass costs about what the one before it did, its touch search whatever the walk may still
    // do: where the share left would not pay for another, the passes end and the rest stays drawn.
    if (p > 0 && ctx_.overlapCostLeft >= 0 && ctx_.overlapCostLeft < passCost) break;
    const int64_t costBefore = ctx_.overlapCostLeft;
    ctx_.currentPass = p + 1;
    if (ctx_.o_overlap_recombine) {
      LRecombinePassArgs a;
      a.epsilon = ctx_.o_overlap_recombine_epsilon;
      a.minAngle = ctx_.o_overlap_recombine_minangle;
      a.ignoreColor = ctx_.o_overlap_recombine_ign_color;
      a.colorTolerance = ctx_.o_overlap_recombine_color_tol;
      a.checkGroup = ctx_.o_check_grp && ctx_.o_overlap_recombine_check_grp;
      a.compareEdgeTypes = ctx_.o_max_recombine_edge_type;
      a.edgeTypeStrict = true;
      a.useNormalAngle = ctx_.o_max_recombine_3d_angle;
      a.useDepth = ctx_.o_max_recombine_3d_dist;
      a.depthEpsilon = ctx_.o_max_recombine_3d_epsilon;
      a.hiddenLine = vec_ && fills_ && ctx_.o_hidden_line;
      if (!Step(PipelineStep::kOverlapRecombine, [&] { return RecombinePass(pic_, ctx_, a); })) {
        return false;
      }
    }
    if (ctx_.o_overlap_isplitup &&
        !Step(PipelineStep::kSplitUpOverlaps, [&] { return SplitUpOverlaps(pic_, ctx_); })) {
      return false;
    }
    if (!Step(PipelineStep::kRemoveOverlaps,
              [&] { return RemoveOverlaps(pic_, ctx_, &changes); })) {
      return false;
    }
    passCost = costBefore - ctx_.overlapCostLeft;
  }
  return true;
}

bool PipelineRun::DropFillOnly() {
  if (!(vec_ && fills_ && ctx_.o_hidden_line && N() > 0)) return true;
  return Step(PipelineStep::kDropFillOnlyEdges, [&] { return DropFillOnlyEdges(pic_, ctx_); });
}

bool PipelineRun::Recombine(PipelineStep step, double epsilon, double minAngle, bool ignoreColor,
                            bool keepJoins) {
  LRecombinePassArgs a;
  a.keepJoins = keepJoins;
  a.epsilon = epsilon;
  a.minAngle = minAngle;
  a.ignoreColor = ignoreColor;
  a.colorTolerance = ctx_.o_recombine_color_tolerance;
  a.checkGroup = ctx_.o_check_grp && ctx_.o_recombine_check_grp;
  a.compareEdgeTypes = ctx_.o_max_recombine_edge_type;
  a.useNormalAngle = ctx_.o_max_recombine_3d_angle;
  a.useDepth = ctx_.o_max_recombine_3d_dist;
  a.depthEpsilon = ctx_.o_max_recombine_3d_epsilon;
  return Step(step, [&] { return RecombinePass(pic_, ctx_, a); });
}

// The first, second and colour-ignoring recombination passes; the last only with one of the
// others.
bool PipelineRun::Recombination() {
  if (!((ctx_.o_recombine || ctx_.o_recombine2) && N() > 0)) return true;
  ctx_.pipelineMark = N();
  double epsilon = ctx_.o_recombine_epsilon, angle = ctx_.o_recombine_minangle;
  if (ctx_.o_recombine && !Recombine(PipelineStep::kRecombineFirst, epsilon, angle, false, false)) {
    return false;
  }
  if (ctx_.o_recombine2) {
    epsilon = ctx_.o_recombine2_epsilon;
    angle = ctx_.o_recombine2_minangle;
    if (!Recombine(PipelineStep::kRecombineSecond, epsilon, angle, false, true)) return false;
  }
  if (ctx_.o_recombine_ignore_color &&
      !Recombine(PipelineStep::kRecombineIgnoreColor, epsilon, angle, true, true)) {
    return false;
  }
  return true;
}

// Touch-up of vector contour ends, dots, thinning, straightening, direction, smoothing.
bool PipelineRun::ContourCleanUp() {
  const LCvtCtx &c = ctx_;
  if (vec_ && c.o_touchup_blanks_enable_vec &&
      !Step(PipelineStep::kTouchUpBlanks, [&] { return TouchUpBlanks(pic_, c); })) {
    return false;
  }
  if (c.o_to_dot && N() > 0 &&
      !Step(PipelineStep::kConvertToDots, [&] { return ConvertToDots(pic_, c); })) {
    return false;
  }
  if (c.o_dist_thin && !Step(PipelineStep::kThinByDistance,
                             [&] { return ThinByDistance(pic_, c, c.o_dist_thin_epsilon); })) {
    return false;
  }
  auto straighten = [&](PipelineStep step, double epsilon) {
    return Step(step, [&] {
      return Straighten(pic_, c, epsilon, c.o_straighten_ignore_color, c.o_straighten_color_tol,
                        c.o_straighten_color_mindist);
    });
  };
  if (c.o_straighten && N() > 0 && !straighten(PipelineStep::kStraighten, c.o_straighten_epsilon)) {
    return false;
  }
  if (c.o_keep_right && N() > 0 &&
      !Step(PipelineStep::kKeepRight, [&] { return KeepRight(pic_, c); })) {
    return false;
  }
  if (c.o_smoothing && c.o_smoothing_steps > 0) {
    for (int k = 0; k < c.o_smoothing_steps; ++k) {
      if (!Step(PipelineStep::kSmooth, [&] { return Smooth(pic_, c); })) return false;
    }
    if (c.o_smoothing_restraighten &&
        !straighten(PipelineStep::kRestraighten, c.o_straighten_epsilon)) {
      return false;
    }
  }
  return true;
}

// Repeat counts at corners: de-anchoring, the normal rule, the angle rules, the scan rules (each
// run forwards and over the reversed picture), clamping.
bool PipelineRun::Anchoring() {
  const LCvtCtx &c = ctx_;
  if (c.o_deanchor_by_angle) {
    Name(PipelineStep::kDeanchorByAngle);
    (void)DeanchorByAngle(pic_, c, c.o_deanchor_angle, c.o_deanchor_minlen, c.o_deanchor_repeat);
    if (!Done(PipelineStep::kDeanchorByAngle, true)) return false;
  }
  if (c.o_anchor3d_by_angle && c.o_anchor3d_a0_en && c.o_anchor3d_a0_repeat > 0) {
    Name(PipelineStep::kAnchorByNormalAngle);
    (void)AnchorByNormalAngle(pic_, c, c.o_anchor3d_a0_angle, c.o_anchor3d_a0_repeat);
    if (!Done(PipelineStep::kAnchorByNormalAngle, true)) return false;
  }
  if (c.o_anchor_by_angle) {
    const LCvtParsAngleRules &t = c.AnchorAngleTable;
    for (int i = 0; i < 4; ++i) {
      if (!*t.en[i] || *t.repeat[i] <= 0) continue;
      Name(PipelineStep::kAnchorByAngle);
      (void)AnchorByAngle(pic_, c, *t.angle[i], *t.minlen[i], *t.repeat[i]);
      if (!Done(PipelineStep::kAnchorByAngle, true)) return false;
    }
  }
  if (c.o_anchor_by_scansim) {
    const LCvtParsScanSimRules &t = c.AnchorScanSimTable;
    for (int i = 0; i < 2; ++i) {
      const int r = *t.r[i];
      const double scale = *t.scale[i], h = *t.h[i], l = *t.l[i];
      // A scale of 0 leaves no picture to simulate (and undoing it would divide by zero): the
      // rule is off.
      if (r <= 0 || !(scale > 0.0)) continue;
      Name(PipelineStep::kAnchorByScanSim);
      pic_.Scale(scale);
      bool ok = AnchorByScanSim(pic_, c, h, l, r, r);
      // The second run sees the picture backwards, so that every contour is simulated in both
      // directions; the reversal is undone whatever happens in between.
      if (ok) ok = ReversePicture(pic_);
      if (ok) {
        ok = AnchorByScanSim(pic_, c, h, l, r, r);
        if (!ReversePicture(pic_)) ok = false;
      }
      pic_.Scale(1.0 / scale);
      if (!Done(PipelineStep::kAnchorByScanSim, ok)) return false;
    }
  }
  if (c.o_max_anchor_min_max) {
    Name(PipelineStep::kClampRepeats);
    (void)ClampRepeats(pic_);
    if (!Done(PipelineStep::kClampRepeats, true)) return false;
  }
  return Poll();
}

bool PipelineRun::ClosedContourStarts() {
  const LCvtCtx &c = ctx_;
  if (c.o_reshuffle_cc && !Step(PipelineStep::kReshuffleClosedContours,
                                [&] { return ReshuffleClosedContours(pic_, c); })) {
    return false;
  }
  if (c.o_straighten_late && N() > 0 && !Step(PipelineStep::kStraightenLate, [&] {
        return Straighten(pic_, c, c.o_straighten_late_epsilon, c.o_straighten_ignore_color,
                          c.o_straighten_color_tol, c.o_straighten_color_mindist);
      })) {
    return false;
  }
  return true;
}

bool PipelineRun::RunOptimiser(PipelineStep step) {
  const bool group = ctx_.o_check_grp && ctx_.o_optimize_bl_check_grp;
  if (group &&
      !Step(PipelineStep::kSortContoursByGroup, [&] { return SortContoursByGroup(pic_, ctx_); })) {
    return false;
  }
  optimiserRan_ = true;
  return Step(step, [&] { return OptimizePathOrder(pic_, ctx_, group, env_); });
}

// The order of the contours: the optimiser, or the start nearest the reference, or the order of
// the previous frame, or the reference sort.
bool PipelineRun::ContourOrder() {
  const LCvtCtx &c = ctx_;
  const bool grp = c.o_check_grp;
  const bool firstOptimiser =
      c.o_optimize_blanking && !c.o_sort_to_ref && !c.o_animation_korrelation && N() > 0;
  // Reordering puts runs next to others they never followed: the picture's last move must not
  // draw a line to whatever comes after it now.
  if (N() > 0 && (c.o_optimize_blanking || c.o_reshuffle_pic || c.o_animation_korrelation ||
                  c.o_sort_to_ref)) {
    pic_.pointData[N() - 1].blank = 1;
  }
  if (firstOptimiser) {
    if (!RunOptimiser(PipelineStep::kOptimizeFirst)) return false;
    groupOrderKept_ = c.o_check_grp && c.o_optimize_bl_check_grp;
  }
  const bool keepOrder = (optimiserRan_ && groupOrderKept_) ||
                         (c.o_animation_korrelation && grp && c.o_animation_korr_check_grp) ||
                         (c.o_sort_to_ref && grp && c.o_sort_to_ref_check_grp);
  if (c.o_reshuffle_pic && !keepOrder &&
      !Step(PipelineStep::kReshufflePicture, [&] { return ReshufflePicture(pic_, ctx_); })) {
    return false;
  }
  if (c.o_animation_korrelation) {
    if (grp && c.o_animation_korr_check_grp && !Step(PipelineStep::kSortContoursByGroup, [&] {
          return SortContoursByGroup(pic_, ctx_);
        })) {
      return false;
    }
    bool ok = true;
    if (IsSimilarPointCount(pic_, ctx_.previousFrame.Get(), c.o_animation_pcnt_min,
                            c.o_animation_pcnt_tol)) {
      Name(PipelineStep::kCorrelate);
      ok = CorrelateWithPrevious(pic_, ctx_, &correlated_);
      Note(PipelineStep::kCorrelate);
    }
    if (!Finish(ok)) return false;
  }
  if (c.o_optimize_blanking && !optimiserRan_ && !c.o_sort_to_ref && !correlated_ &&
      !RunOptimiser(PipelineStep::kOptimizeFallback)) {
    return false;
  }
  if (c.o_sort_to_ref && !optimiserRan_ && !correlated_ &&
      !Step(PipelineStep::kSortToReference, [&] { return SortToReference(pic_, ctx_); })) {
    return false;
  }
  return true;
}

// The ordered picture, before its ends and interpolation change, is what the next frame is
// correlated with. No memory for the copy: no previous frame, and processing goes on.
bool PipelineRun::KeepPreviousFrame() {
  if (!ctx_.o_animation_korrelation) return true;
  Name(PipelineStep::kKeepPreviousFrame);
  ctx_.previousFrame.Release();
  LPic *copy = ctx_.previousFrame.New();
  if (copy) {
    copy->Assign(pic_);
    if (copy->pointCount != pic_.pointCount) ctx_.previousFrame.Release();
  }
  Note(PipelineStep::kKeepPreviousFrame);
  return true;
}

// Contour ends, the scanner's interpolation and soft blanking.
bool PipelineRun::OutputShaping() {
  const LCvtCtx &c = ctx_;
  if (!Step(PipelineStep::kOverlapClosedContours,
            [&] { return OverlapClosedContours(pic_, c.o_overlap_cc, c); })) {
    return false;
  }
  // The points the interpolation adds are walked only by the steps after it, each of which
  // charges them itself: the late steps' price (the interpolation's walk among them) is for the
  // picture it starts from.
  latePaid_ = -1;
  if (c.o_smart_interpolate) {
    LSmartInterpolation a;
    a.includeMarkedDark = true;
    a.normal = c.o_smart_normal;
    a.normalStep = c.o_smart_maxdist_d;
    a.fine = c.o_smart_normal2;
    a.fineThreshold = c.o_smart_maxdist2_thresh;
    a.fineStep = c.o_smart_maxdist2_d;
    a.fineMaxPoints = c.o_smart_maxdist2_maxpts;
    a.guards = c.o_smart_guards;
    a.guardDistance = c.o_smart_guard_dist;
    a.guardMinRepeat = c.o_smart_guard_min_repeat;
    if (!Step(PipelineStep::kSmartInterpolate, [&] { return SmartInterpolate(pic_, c, a); }))
      return false;
  }
  if (c.o_softblank) {
    LSoftBlankArgs a;
    a.minDistance = c.o_soft_mindist;
    a.minLength = c.o_soft_minlen;
    a.minAngle = c.o_soft_minangle;
    a.groupsSeparately = c.o_check_grp && c.o_soft_mindist_grp;
    a.checkBound = c.o_soft_check_bound && src_.frameKnown;
    for (int k = 0; k < 6; ++k) a.frameBox[k] = src_.frameBox[k];
    a.vboffDistance = c.o_soft_vboff_dist;
    a.vboffRepeat = c.o_soft_vboff_rep;
    a.nboffDistance = c.o_soft_nboff_dist;
    a.nboffRepeat = c.o_soft_nboff_rep;
    a.vbonDistance = c.o_soft_vbon_dist;
    a.vbonRepeat = c.o_soft_vbon_rep;
    a.nbonDistance = c.o_soft_nbon_dist;
    a.nbonRepeat = c.o_soft_nbon_rep;
    if (!Step(PipelineStep::kSoftBlank, [&] { return SoftBlank(pic_, c, a); })) return false;
  }
  return true;
}

// Padding up to the minimum number of output points, and the picture's output-point count. The
// padding test counts picture points while the padding counts output points.
bool PipelineRun::OutputPointCount() {
  const LCvtCtx &c = ctx_;
  if (c.o_point_limit_min && c.o_point_limit_min_pts > 0) {
    Name(PipelineStep::kPadding);
    bool ok = true;
    if (N() < c.o_point_limit_min_pts) {
      const int e = EstimateOutputPoints(pic_, c);
      int pad = c.o_point_limit_min_pts - e;
      if (pad > 0) {
        ok = AddPaddingPoints(pic_, pad);
      } else {
        pad = 0;
      }
      pic_.outputPoints = e + pad;
    }
    if (!Done(PipelineStep::kPadding, ok)) return false;
  }
  if (pic_.outputPoints <= 0) {
    Name(PipelineStep::kEstimate);
    pic_.outputPoints = EstimateOutputPoints(pic_, c);
    Note(PipelineStep::kEstimate);
  }
  return true;
}

}  // namespace

const char *PipelineStepName(PipelineStep step) noexcept {
  static const char *const kNames[] = {
      "EarlySubdivide",
      "EarlySmooth",
      "HiddenLines",
      "DeliverStage2",
      "BlankBlack",
      "ClipFrame",
      "Scale",
      "ClipExplicit",
      "OverlapRecombine",
      "SplitUpOverlaps",
      "RemoveOverlaps",
      "DropFillOnlyEdges",
      "RecombineFirst",
      "RecombineSecond",
      "RecombineIgnoreColor",
      "TouchUpBlanks",
      "ConvertToDots",
      "ThinByDistance",
      "Straighten",
      "KeepRight",
      "Smooth",
      "Restraighten",
      "DeanchorByAngle",
      "AnchorByNormalAngle",
      "AnchorByAngle",
      "AnchorByScanSim",
      "ClampRepeats",
      "ReshuffleClosedContours",
      "StraightenLate",
      "OptimizeFirst",
      "ReshufflePicture",
      "SortContoursByGroup",
      "Correlate",
      "OptimizeFallback",
      "SortToReference",
      "KeepPreviousFrame",
      "OverlapClosedContours",
      "SmartInterpolate",
      "SoftBlank",
      "Padding",
      "Estimate",
  };
  const auto i = static_cast<size_t>(step);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

void HiddenLineRefusalText(const HiddenLineBoundPassed &passed, char (&text)[320]) noexcept {
  char bound[32], count[32];
  GroupedDigits(passed.records, bound);
  if (!passed.picture) {
    std::snprintf(text, sizeof text,
                  "The drawing is too complex for hidden-line removal: its fills lie over each "
                  "other so often that the map of one part would hold more than %s records! Turn "
                  "\"Hidden Line\" off to convert it.",
                  bound);
    return;
  }
  // The picture's bounds, of work or of memory, come from the input's size or its fill edges.
  const bool bytes = passed.inputBytes > 0, memory = passed.bytes > 0;
  GroupedDigits(bytes ? passed.inputBytes : passed.fillEdges, count);
  if (memory) GroupedDigits(passed.bytes, bound);
  std::snprintf(text, sizeof text,
                "The drawing is too complex for hidden-line removal: %s %s %s %s %s %s! Turn "
                "\"Hidden Line\" off to convert it.",
                memory ? "removing its hidden lines would hold more than the"
                       : "its fills lie over each other so often that removing the hidden lines "
                         "would take more than the",
                bound, memory ? "bytes of memory" : "steps", bytes ? "a file of" : "its", count,
                bytes ? "bytes allows" : "fill edges allow");
}

void NotePointCapPassed(int64_t points) noexcept {
  tPointCapPassed = points;
}

int64_t TakePointCapPassed() noexcept {
  const int64_t points = tPointCapPassed;
  tPointCapPassed = 0;
  return points;
}

bool ProcessPicture(LPic &picture, LCvtCtx &context, const LPipelineSource &source,
                    bool vectorSource, bool fillsPossible, const LPipelineEnv &env) noexcept {
  (void)TakePointCapPassed();  // a note left by steps run outside a call of the driver
  // A drawing's steps share one budget from its input's size. The engine starts it before the
  // reader, which has spent some of it by now; called without one, the driver starts it here and
  // it ends with the call, so that a step called alone later is not bounded by it.
  struct Budget {
    LCvtCtx &ctx;
    bool own;
    ~Budget() {
      if (own) ClearBudget(ctx);
    }
  } budget{context, !BudgetSet(context)};
  // The steps name themselves in the context while they run; the name of what called the driver
  // (the engine's import) comes back after them.
  struct StepName {
    LCvtCtx &ctx;
    const char *entry;
    ~StepName() { ctx.stepName = entry; }
  } stepName{context, context.stepName};
  if (budget.own) StartBudget(context, vectorSource ? context.inputBytes : 0);
  if (env.budgetWork >= 0 || env.budgetBytes >= 0)
    SetBudget(context, env.budgetWork, env.budgetBytes);
  PipelineRun run(picture, context, source, vectorSource, fillsPossible, env);
  const char *import = context.stepName ? context.stepName : "the import";
  if (!run.Poll() || !run.DropNonFinite() || !run.Charge(import)) return false;
  run.ClipFarPoints();
  return run.EarlySmoothing() &&        //
         run.HiddenLinesAndStage2() &&  //
         run.ClipAndScale() &&          //
         run.OverlapRemoval() &&        //
         run.PayLateSteps() &&          //
         run.DropFillOnly() &&          //
         run.Recombination() &&         //
         run.ContourCleanUp() &&        //
         run.Anchoring() &&             //
         run.ClosedContourStarts() &&   //
         run.ContourOrder() &&          //
         run.KeepPreviousFrame() &&     //
         run.OutputShaping() &&         //
         run.DropNonFinite() &&         //
         run.HoldInFrame() &&           //
         run.OutputPointCount();
}
