#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include "picture/engine/budget.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picsteps.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"
#include "system/defines/amem.h"

using pipeline_test::MakePic;
using S = PipelineStep;

void PrintTo(PipelineStep step, std::ostream *os) {
  *os << PipelineStepName(step);
}

namespace {
namespace file_pipeline_test {

class Trace : public LPipelineObserver {
 public:
  void OnStep(PipelineStep step) override {
    steps.push_back(step);
    if (onStep) onStep(step);
  }
  std::vector<PipelineStep> steps;
  std::function<void(PipelineStep)> onStep;
};

// A small lit square and a lit open line, far apart.
LPic SquareAndLine() {
  return MakePic(
      {{0, 0}, {0.1, 0}, {0.1, 0.1}, {0, 0.1}, {0, 0, 1}, {0.5, 0.5}, {0.7, 0.5}, {0.7, 0.6, 1}});
}

struct RunResult {
  bool ok;
  std::vector<PipelineStep> steps;
};

RunResult Process(LPic &pic, LCvtCtx &ctx, bool vec, bool fills, Trace *trace = nullptr,
                  const LPipelineSource &source = LPipelineSource()) {
  Trace own;
  if (!trace) trace = &own;
  LPipelineEnv env;
  env.observer = trace;
  const bool ok = ProcessPicture(pic, ctx, source, vec, fills, env);
  return {ok, trace->steps};
}

TEST(Pipeline, OrderOfStepsForSwitchProfiles) {
  struct Profile {
    const char *name;
    bool vec;
    bool fills;
    std::function<void(LCvtCtx &)> set;
    std::vector<PipelineStep> want;
  } profiles[] = {
      {"everything off, vector",
       true,
       true,
       [](LCvtCtx &) {},
       {S::kDeliverStage2, S::kScale, S::kOverlapClosedContours, S::kEstimate}},
      {"everything off, traced",
       false,
       false,
       [](LCvtCtx &) {},
       {S::kScale, S::kOverlapClosedContours, S::kEstimate}},
      {"vector-only steps on a traced source",
       false,
       false,
       [](LCvtCtx &c) {
         c.o_early_smoothing = true;
         c.o_map_black_to_white = false;
         c.o_clip_frame = true;
         c.o_touchup_blanks_enable_vec = true;
       },
       {S::kScale, S::kOverlapClosedContours, S::kEstimate}},
      {"early smoothing, two passes",
       true,
       false,
       [](LCvtCtx &c) {
         c.o_early_smoothing = true;
         c.o_early_smoothing_steps = 2;
       },
       {S::kEarlySubdivide, S::kEarlySmooth, S::kEarlySmooth, S::kDeliverStage2, S::kScale,
        S::kOverlapClosedContours, S::kEstimate}},
      {"early smoothing without interpolation",
       true,
       false,
       [](LCvtCtx &c) {
         c.o_early_smoothing = true;
         c.o_early_smoothing_ipol = false;
       },
       {S::kEarlySmooth, S::kDeliverStage2, S::kScale, S::kOverlapClosedContours, S::kEstimate}},
      {"black to blanking, frame clip, explicit clip",
       true,
       false,
       [](LCvtCtx &c) {
         c.o_map_black_to_white = false;
         c.o_clip_frame = true;
       },
       {S::kDeliverStage2, S::kBlankBlack, S::kClipFrame, S::kScale, S::kOverlapClosedContours,
        S::kEstimate}},
      {"only the colour-ignoring recombination",
       true,
       false,
       [](LCvtCtx &c) { c.o_recombine_ignore_color = true; },
       {S::kDeliverStage2, S::kScale, S::kOverlapClosedContours, S::kEstimate}},
      {"this build's defaults",
       true,
       true,
       [](LCvtCtx &c) {
         LCvtCtx d;
         c.AssignMasked(d, kCvtParsMaskAll);
         pipeline_test::SwitchOffJoiningAndOrderSteps(c);
       },
       {S::kDeliverStage2, S::kScale, S::kConvertToDots, S::kStraighten, S::kKeepRight,
        S::kAnchorByAngle, S::kAnchorByAngle, S::kAnchorByAngle, S::kAnchorByScanSim,
        S::kAnchorByScanSim, S::kReshuffleClosedContours, S::kOverlapClosedContours,
        S::kSmartInterpolate, S::kEstimate}},
      {"every step of this build",
       true,
       false,
       [](LCvtCtx &c) {
         LCvtCtx d;
         c.AssignMasked(d, kCvtParsMaskAll);
         pipeline_test::SwitchOffJoiningAndOrderSteps(c);
         c.o_early_smoothing = true;
         c.o_touchup_blanks_enable_vec = true;
         c.o_dist_thin = true;
         c.o_smoothing = true;
         c.o_deanchor_by_angle = true;
         c.o_anchor3d_by_angle = true;
         c.o_anchor_a3_en = true;
         c.o_max_anchor_min_max = true;
         c.o_straighten_late = true;
         c.o_softblank = true;
         c.o_point_limit_min = true;
       },
       {S::kEarlySubdivide,
        S::kEarlySmooth,
        S::kDeliverStage2,
        S::kScale,
        S::kTouchUpBlanks,
        S::kConvertToDots,
        S::kThinByDistance,
        S::kStraighten,
        S::kKeepRight,
        S::kSmooth,
        S::kRestraighten,
        S::kDeanchorByAngle,
        S::kAnchorByNormalAngle,
        S::kAnchorByAngle,
        S::kAnchorByAngle,
        S::kAnchorByAngle,
        S::kAnchorByAngle,
        S::kAnchorByScanSim,
        S::kAnchorByScanSim,
        S::kClampRepeats,
        S::kReshuffleClosedContours,
        S::kStraightenLate,
        S::kOverlapClosedContours,
        S::kSmartInterpolate,
        S::kSoftBlank,
        S::kPadding}},
  };
  for (const Profile &p : profiles) {
    SCOPED_TRACE(p.name);
    LCvtCtx ctx;
    pipeline_test::SwitchOffAllSteps(ctx);
    p.set(ctx);
    LPipelineSource source;
    source.frameKnown = true;
    source.explicitClip = false;
    LPic pic = SquareAndLine();
    Trace trace;
    const RunResult run = Process(pic, ctx, p.vec, p.fills, &trace, source);
    EXPECT_TRUE(run.ok) << ctx.error.GetErrorText().Text();
    EXPECT_EQ(run.steps, p.want);
    EXPECT_GT(pic.outputPoints, 0);
  }
}

TEST(Pipeline, DefaultsRunEveryStepOfAFilledVectorSource) {
  LCvtCtx ctx;
  LPic pic = SquareAndLine();
  const RunResult run = Process(pic, ctx, true, true);
  EXPECT_TRUE(run.ok);
  EXPECT_STREQ(ctx.error.GetErrorText().Text(), "");
  const std::vector<PipelineStep> want = {
      S::kHiddenLines,           S::kDeliverStage2,    S::kScale,
      S::kOverlapRecombine,      S::kSplitUpOverlaps,  S::kRemoveOverlaps,
      S::kDropFillOnlyEdges,     S::kRecombineFirst,   S::kRecombineSecond,
      S::kConvertToDots,         S::kStraighten,       S::kKeepRight,
      S::kAnchorByAngle,         S::kAnchorByAngle,    S::kAnchorByAngle,
      S::kAnchorByScanSim,       S::kAnchorByScanSim,  S::kReshuffleClosedContours,
      S::kReshufflePicture,      S::kOptimizeFallback, S::kKeepPreviousFrame,
      S::kOverlapClosedContours, S::kSmartInterpolate, S::kEstimate};
  EXPECT_EQ(run.steps, want);
}

// Every step the driver runs is named in the context while it runs, so that a refusal or a failure
// inside it names it; the steps noted inside a stage of their own (the scale, stage 2's delivery)
// run under the stage's name. The name the driver was called with comes back after it.
TEST(Pipeline, EveryStepIsNamedInTheContextWhileItRuns) {
  for (const bool fills : {false, true}) {
    SCOPED_TRACE(fills);
    LCvtCtx ctx;
    ctx.stepName = "the caller";
    LPic pic = SquareAndLine();
    Trace trace;
    std::vector<std::string> names;
    trace.onStep = [&](PipelineStep s) {
      ASSERT_NE(ctx.stepName, nullptr);
      if (s == S::kDeliverStage2 || s == S::kScale) return;
      EXPECT_STREQ(ctx.stepName, PipelineStepName(s));
      names.emplace_back(ctx.stepName);
    };
    EXPECT_TRUE(Process(pic, ctx, true, fills, &trace).ok);
    EXPECT_GE(names.size(), 15u);
    EXPECT_STREQ(ctx.stepName, "the caller");
  }
}

// A step is reported once it has run, so that a clock read in the observer books each step's time
// under its own name (the hidden lines were once reported before they ran, and their time went to
// the step after them).
TEST(Pipeline, StepsAreReportedAfterTheyRan) {
  LPic pic;
  const int kBack = 1, kFront = 2;
  for (const int path : {kBack, kFront}) {
    const double x0 = path == kBack ? 0.0 : 0.05;
    const double xs[] = {x0, x0 + 0.1, x0 + 0.1, x0, x0};
    const double ys[] = {0, 0, 0.1, 0.1, 0};
    for (int k = 0; k < 5; ++k) {
      LPicPoint p(xs[k], ys[k], 0, LPicColor(), k == 4);
      p.pathId = path;
      p.pathFlags = kPathFillEdge;
      pic.AddPoint(p);
    }
  }
  // What the picture draws: every point's place and whether it moves dark.
  auto drawn = [&pic] {
    std::vector<std::tuple<double, double, int>> points;
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i];
      points.emplace_back(p.x, p.y, p.blank);
    }
    return points;
  };
  const auto input = drawn();
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_hidden_line = true;
  Trace trace;
  std::vector<std::tuple<double, double, int>> atHiddenLines, atStage2;
  trace.onStep = [&](PipelineStep s) {
    if (s == S::kHiddenLines) atHiddenLines = drawn();
    if (s == S::kDeliverStage2) atStage2 = drawn();
  };
  const RunResult run = Process(pic, ctx, true, true, &trace);
  EXPECT_TRUE(run.ok) << ctx.error.GetErrorText().Text();
  EXPECT_NE(atStage2, input);  // the front square hides part of the back one
  EXPECT_EQ(atHiddenLines, atStage2);
}

// The overlap removal's bounds over the whole picture come from the points it starts with and are
// taken back once it ends. A scribble of 400 points spread over the frame crosses itself so often
// that its crossings would make some 97,000 points (split on their own), more than the 66,736 the
// crossings may add: none are made, the largest picture stays within the points the removal may
// add, and every bound holds what was spent of it.
TEST(Pipeline, OverlapRemovalKeepsWithinItsBoundsOverTheWholePicture) {
  struct Spent : Trace {
    std::vector<OverlapSpent> spent;
    int largest = 0;
    void OnPoints(PipelineStep, int points) override { largest = std::max(largest, points); }
    void OnOverlapSpent(const OverlapSpent &s) override { spent.push_back(s); }
  } trace;
  LPic pic = pipeline_fixtures::Scribble(400, 1.6);
  for (int i = 0; i < pic.pointCount; ++i) {
    pic.pointData[i].x -= 0.15;  // inside the frame: what lies beyond is cut before the removal
    pic.pointData[i].y -= 0.15;
  }
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_overlap_removal = true;
  const RunResult run = Process(pic, ctx, true, false, &trace);
  ASSERT_TRUE(run.ok) << ctx.error.GetErrorText().Text();
  ASSERT_EQ(trace.spent.size(), 1u);
  const LPipelineObserver::OverlapSpent &s = trace.spent[0];
  EXPECT_EQ(s.pointsBound, kOverlapPicturePointsBase + kOverlapPicturePointsPerPoint * 400);
  EXPECT_EQ(s.crossingPointsBound,
            kOverlapPictureCrossingPointsBase + kOverlapPictureCrossingPointsPerPoint * 400);
  EXPECT_GT(s.pairs, 0);
  EXPECT_LE(s.pairs, s.pairsBound);
  EXPECT_LE(s.work, s.workBound);
  EXPECT_EQ(s.crossingPoints, 0);
  EXPECT_LE(s.points, s.pointsBound);
  EXPECT_LE(trace.largest, 400 + s.pointsBound);
  EXPECT_EQ(ctx.overlapPairsLeft, -1);
  EXPECT_EQ(ctx.overlapWorkLeft, -1);
  EXPECT_EQ(ctx.overlapPointsLeft, -1);
  EXPECT_EQ(ctx.overlapCrossingPointsLeft, -1);
}

// A drawing's removal may spend no more than half of what is left of the conversion's budget
// (from its file's size, where known), besides the bound by its points; a traced bitmap keeps the
// bound by points alone. The staircase's 9,000 points allow more by points than the budget of a
// file of a few bytes does; the steps before the removal took their passes over it.
TEST(Pipeline, OverlapWorkOfADrawingIsBoundedByHalfTheBudgetLeft) {
  constexpr int kPoints = 9000;
  const int64_t byPoints = kOverlapPictureWorkBase + kOverlapPictureWorkPerPoint * kPoints;
  const auto budget = [](int64_t bytes) {
    return kBudgetWorkBase + kBudgetWorkPerInputByte * bytes;
  };
  // The import's and the removal's recombination's passes, at most.
  const int64_t before = 2 * kBudgetWorkPerPointStep * kPoints;
  struct Case {
    const char *label;
    bool vec;
    int64_t inputBytes;
    int64_t least, most;
  } cases[] = {
      {"drawing, size unknown", true, 0, byPoints, byPoints},
      {"drawing of 16 bytes", true, 16, (budget(16) - before) / 2, budget(16) / 2},
      {"drawing of 1 MB", true, 1 << 20, byPoints, byPoints},
      {"bitmap of 16 bytes", false, 16, byPoints, byPoints},
  };
  ASSERT_LT(budget(16) / 2, byPoints);
  ASSERT_GT((budget(1 << 20) - before) / 2, byPoints);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    struct Spent : Trace {
      std::vector<OverlapSpent> spent;
      void OnOverlapSpent(const OverlapSpent &s) override { spent.push_back(s); }
    } trace;
    LPic pic;
    for (int i = 0; i < kPoints; ++i) {
      pic.AddPoint(LPicPoint(-0.9 + 1.8 * (i % 100) / 100.0 + 0.009 * (i % 2),
                             -0.9 + 1.8 * (i / 100) / 90.0, 0, LPicColor()));
    }
    LCvtCtx ctx;
    pipeline_test::SwitchOffAllSteps(ctx);
    ctx.o_overlap_removal = true;
    ctx.inputBytes = c.inputBytes;
    const RunResult run = Process(pic, ctx, c.vec, false, &trace);
    ASSERT_TRUE(run.ok) << ctx.error.GetErrorText().Text();
    ASSERT_EQ(trace.spent.size(), 1u);
    EXPECT_GE(trace.spent[0].workBound, c.least);
    EXPECT_LE(trace.spent[0].workBound, c.most);
    EXPECT_LE(trace.spent[0].work, trace.spent[0].workBound);
    EXPECT_EQ(ctx.budget.work, -1);  // the budget ends with the call
  }
}

TEST(Pipeline, AbortBeforeTheCallLeavesThePictureUntouched) {
  LCvtCtx ctx;
  ctx.abortFlag = true;
  LPic pic = SquareAndLine();
  const LPic before = pic;
  const RunResult run = Process(pic, ctx, true, true);
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.steps.empty());
  EXPECT_FALSE(ctx.error.IsError());
  ASSERT_EQ(pic.pointCount, before.pointCount);
  EXPECT_EQ(std::memcmp(pic.pointData, before.pointData, sizeof(LPicPoint) * pic.pointCount), 0);
  EXPECT_EQ(pic.outputPoints, 0);
}

TEST(Pipeline, AbortDuringAStepEndsTheRunAfterIt) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_smoothing = true;
  ctx.o_smoothing_steps = 5;
  ctx.o_smart_interpolate = true;
  Trace trace;
  int smooths = 0;
  trace.onStep = [&](PipelineStep s) {
    if (s == S::kSmooth && ++smooths == 2) ctx.abortFlag = true;
  };
  LPic pic = SquareAndLine();
  const RunResult run = Process(pic, ctx, false, false, &trace);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.steps, (std::vector<PipelineStep>{S::kScale, S::kSmooth, S::kSmooth}));
  EXPECT_FALSE(ctx.error.IsError());
}

TEST(Pipeline, StopAfterStageTwo) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_stop_after_ps = 2;
  LPic pic = SquareAndLine();
  const RunResult run = Process(pic, ctx, true, false);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.steps, std::vector<PipelineStep>{S::kDeliverStage2});
  EXPECT_FALSE(ctx.error.IsError());
}

TEST(Pipeline, PaddingToTheMinimumOutputPointCount) {
  struct Case {
    int points;
    int additional;
    int wantPictureGrowth;
    int wantOutputPoints;
  } cases[] = {
      {100, 330, 10, 600},  // estimate 450: 150 output points of padding in 10 points
      {100, 580, 0, 700},   // estimate 700: nothing added
      {600, 0, 0, 620},     // enough picture points: the estimate alone
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.points);
    LCvtCtx ctx;
    pipeline_test::SwitchOffAllSteps(ctx);
    ctx.o_point_limit_min = true;
    ctx.o_point_limit_min_pts = 600;
    ctx.o_scp_additional = c.additional;
    LPic pic;
    for (int i = 0; i < c.points; ++i) pic.AddPoint(LPicPoint(0, 0, 0, LPicColor(), 1));
    ASSERT_TRUE(Process(pic, ctx, false, false).ok);
    EXPECT_EQ(pic.pointCount, c.points + c.wantPictureGrowth);
    EXPECT_EQ(pic.outputPoints, c.wantOutputPoints);
  }
}

TEST(Pipeline, KeepsThePreviousFrameForCorrelation) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_animation_korrelation = true;
  ctx.o_smart_interpolate = true;
  LPic pic = SquareAndLine();
  ASSERT_TRUE(Process(pic, ctx, false, false).ok);
  ASSERT_TRUE(ctx.previousFrame);
  // Kept before interpolation: the previous frame has the ordered picture's points.
  EXPECT_EQ(ctx.previousFrame.Get()->pointCount, 8);
  EXPECT_GT(pic.pointCount, 8);
}

TEST(Pipeline, FailedAllocationReportsOutOfMemory) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_smart_interpolate = true;
  LPic pic = SquareAndLine();
  NotePointCapPassed(3'000'000);  // left by an earlier step outside the run: not this run's
  bool ok;
  {
    AMemAllocFailureScope fail(0, -1);
    ok = Process(pic, ctx, false, false).ok;
  }
  EXPECT_FALSE(ok);
  EXPECT_STREQ(ctx.error.GetErrorText().Text(), "Out of memory!");
  EXPECT_FALSE(ctx.inputRefused);
}

// A picture past the point cap is refused with the step that grew it, the count it would have
// held and the cap, as the input's own failure (a lack of memory stays "Out of memory!" and may
// pass).
TEST(Pipeline, PointCapFailsNamingTheCountAndTheCap) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_early_smoothing = true;
  ctx.o_early_smoothing_res = 1e-5;
  LPic pic;
  for (int i = 0; i < 256; ++i) pic.AddPoint(LPicPoint(i % 2 ? 1.0 : -1.0, 0, 0, LPicColor()));
  EXPECT_FALSE(Process(pic, ctx, true, false).ok);
  // 256 points, and every move takes the most points a move may receive: 65,535 between each two.
  EXPECT_STREQ(ctx.error.GetErrorText().Text(),
               "Out of memory: EarlySubdivide would make the picture hold 16,711,681 points, more "
               "than the 8,388,608 a picture may hold!");
  EXPECT_TRUE(ctx.inputRefused);
  EXPECT_EQ(ctx.stepName, nullptr);  // the driver's own names go with it
  EXPECT_EQ(pic.pointCount, 256);
}

// A step that stops writing at the cap does not know how many points it would have made: its
// refusal names the cap alone rather than a count one past it.
TEST(Pipeline, PointCapRefusalNamesACountOnlyWhereOneIsKnown) {
  char text[160];
  PointCapRefusalText(kMaxPicturePoints + int64_t{1}, text);
  EXPECT_STREQ(text,
               "Out of memory: the picture would hold 8,388,609 points, more than the 8,388,608 "
               "a picture may hold!");
  PointCapRefusalText(kPointCapPassedUncounted, text);
  EXPECT_STREQ(text,
               "Out of memory: the picture would hold more than the 8,388,608 points a picture "
               "may hold!");
  PointCapRefusalText(kPointCapPassedUncounted, text, "the EMF import");
  EXPECT_STREQ(text,
               "Out of memory: the EMF import would make the picture hold more than the 8,388,608 "
               "points a picture may hold!");
}

TEST(Pipeline, EarlySmoothingTakesTheSourceResolutionPerAxis) {
  struct Case {
    double rx, ry;
    bool thisRes;
    int points;
  } cases[] = {
      {0.1, 0.0, false, 3 + 9 + 99},  // x from the source (10 steps), y from o_early_smoothing_res
      {0.1, 0.5, false, 3 + 9 + 1},   // both from the source
      {0.1, 0.5, true, 3 + 99 + 99},  // both from o_early_smoothing_res
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.points);
    LCvtCtx ctx;
    pipeline_test::SwitchOffAllSteps(ctx);
    ctx.o_early_smoothing = true;
    ctx.o_early_smoothing_this_res = c.thisRes;
    LPipelineSource source;
    source.sourceResolutionX = c.rx;
    source.sourceResolutionY = c.ry;
    // A lit move of 1 in x, then one of 1 in y.
    LPic pic = MakePic({{0, 0}, {1, 0}, {1, 1, 1}});
    ASSERT_TRUE(Process(pic, ctx, true, false, nullptr, source).ok);
    EXPECT_EQ(pic.pointCount, c.points);
  }
}

// A clock that moves one tick at every look: a step that waited for a time limit would look
// thousands of times.
int g_looks = 0;
uint32_t MovingClock() {
  return static_cast<uint32_t>(++g_looks);
}

// No setting in range and no input point makes a coordinate that is not a number: a scan rule at
// scale 0 is off, and points without a finite position are dropped (the move into the point
// after one is dark). The optimiser never waits for its limits on the way.
TEST(Pipeline, NoNotANumberOutAndNoStall) {
  struct Case {
    const char *name;
    double LCvtPars::*scale;
    int LCvtPars::*rule;
    int badPoint;
  } cases[] = {
      {"scan rule 0 at scale 0", &LCvtPars::o_anchor_s0_scale, &LCvtPars::o_anchor_s0_r, -1},
      {"scan rule 1 at scale 0", &LCvtPars::o_anchor_s1_scale, &LCvtPars::o_anchor_s1_r, -1},
      {"a point not a number", nullptr, nullptr, 6},
      {"the first point not a number", nullptr, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic in = SquareAndLine();
    in.AppendPoints(in.pointData, in.pointCount);
    in.Translate(0.01, 0.02, 0.0);
    if (c.badPoint >= 0) in.pointData[c.badPoint].y = std::nan("");
    LCvtCtx ctx;
    if (c.scale) ctx.*c.scale = 0.0;
    LPipelineEnv env;
    env.ticks = &MovingClock;
    g_looks = 0;
    LPic pic = in;
    ASSERT_TRUE(ProcessPicture(pic, ctx, LPipelineSource(), true, true, env));
    EXPECT_LT(g_looks, 50);
    ASSERT_GT(pic.pointCount, 0);
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i];
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
    }
    if (!c.scale) continue;
    // Scale 0 is the rule switched off.
    LCvtCtx off;
    off.*c.rule = 0;
    LPic expected = in;
    ASSERT_TRUE(ProcessPicture(expected, off, LPipelineSource(), true, true, env));
    ASSERT_EQ(pic.pointCount, expected.pointCount);
    for (int i = 0; i < pic.pointCount; ++i) {
      EXPECT_EQ(pic.pointData[i].x, expected.pointData[i].x) << i;
      EXPECT_EQ(pic.pointData[i].repeatCount, expected.pointData[i].repeatCount) << i;
    }
  }
}

// Closed outlines and open strokes of random sizes and places, many of them reaching past the
// frame, some wholly beyond it, some on its edges.
LPic OutlinesOverTheFrame(std::mt19937 &random) {
  std::uniform_real_distribution<double> centre(-1.6, 1.6), size(0.05, 1.4), turn(0.0, 6.283);
  LPic pic;
  for (int run = 0; run < 6; ++run) {
    const double cx = run == 0 ? 0.0 : centre(random), cy = run == 0 ? 1.0 : centre(random);
    const double r = size(random), phase = turn(random);
    const int corners = 3 + run % 4;
    const bool closed = run % 2 == 0;
    for (int k = 0; k <= corners; ++k) {
      const double a = phase + 6.283185307179586 * k / corners;
      const double x = cx + r * std::cos(a), y = cy + r * std::sin(a) * (closed ? 1.0 : 0.3);
      LPicPoint p(x, y, 0.0, LPicColor{255, 64 * run % 256, 0, 0}, k == corners ? 1 : 0);
      p.pathId = run + 1;
      p.pathFlags = closed ? kPathFillEdge | kPathStroked : kPathStroked;
      pic.AddPoint(p);
    }
  }
  return pic;
}

// Whatever reaches past the frame, the finished picture lies inside it, its edges included: the
// cut after the scale and the boxes, and the hold after the steps that add and move points
// (interpolation, overlaps of closed contours, soft blanking, smoothing, the scan rules' scaling
// back and forth), for every kind of source and output scale.
TEST(Pipeline, EveryPointOfAFinishedPictureLiesInTheFrame) {
  const struct Profile {
    const char *name;
    bool vec;
    std::function<void(LCvtCtx &)> set;
  } profiles[] = {
      {"defaults", true, [](LCvtCtx &) {}},
      {"a traced source", false, [](LCvtCtx &) {}},
      {"every step", true,
       [](LCvtCtx &c) {
         c.o_early_smoothing = true;
         c.o_touchup_blanks_enable_vec = true;
         c.o_dist_thin = true;
         c.o_smoothing = true;
         c.o_smoothing_steps = 3;
         c.o_deanchor_by_angle = true;
         c.o_anchor_a3_en = true;
         c.o_max_anchor_min_max = true;
         c.o_straighten_late = true;
         c.o_softblank = true;
         c.o_point_limit_min = true;
       }},
      {"output scale 1.7", true, [](LCvtCtx &c) { c.o_scale = 1.7; }},
      {"scan rule at scale 49", true, [](LCvtCtx &c) { c.o_anchor_s1_scale = 49.0; }},
  };
  std::mt19937 random(81);
  for (int k = 0; k < 12; ++k) {
    const LPic in = OutlinesOverTheFrame(random);
    for (const Profile &profile : profiles) {
      SCOPED_TRACE(testing::Message() << profile.name << ", picture " << k);
      LCvtCtx ctx;
      profile.set(ctx);
      pipeline_test::FixedEnv run;
      LPic pic = in;
      ASSERT_TRUE(ProcessPicture(pic, ctx, LPipelineSource(), profile.vec, profile.vec, run.env));
      for (int i = 0; i < pic.pointCount; ++i) {
        const LPicPoint &p = pic.pointData[i];
        ASSERT_TRUE(p.x >= -1.0 && p.x <= 1.0 && p.y >= -1.0 && p.y <= 1.0)
            << "point " << i << " at " << p.x << ", " << p.y;
      }
    }
  }
}

}  // namespace file_pipeline_test
}  // namespace
