#include "picture/engine/budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/pipeline.h"
#include "pipeline_test_support.h"

namespace {
namespace file_budget_test {

// Random long moves across the frame, each a run of its own, and one tiny run far from them in
// the corner (a dot's candidate, so that the dots' step builds its grid of the lit moves).
LPic LongMoves(int moves, bool filled = false) {
  std::mt19937 random(static_cast<uint32_t>(moves));
  std::uniform_real_distribution<double> place(-0.9, 0.9);
  LPic pic;
  for (int k = 0; k < moves; ++k) {
    for (int e = 0; e < 2; ++e) {
      LPicPoint p(place(random), place(random), 0, LPicColor(), e == 1);
      p.pathId = k + 1;
      p.pathFlags = kPathStroked;
      pic.AddPoint(p);
    }
  }
  const double corner[][2] = {{0.99, 0.99}, {0.991, 0.99}, {0.99, 0.99}};
  for (int e = 0; e < 3; ++e) {
    LPicPoint p(corner[e][0], corner[e][1], 0, LPicColor(), e == 2);
    p.pathId = moves + 1;
    p.pathFlags = kPathStroked;
    pic.AddPoint(p);
  }
  if (filled) {
    const double square[][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}};
    for (int e = 0; e < 5; ++e) {
      LPicPoint p(square[e][0], square[e][1], 0, LPicColor(), e == 4);
      p.pathId = moves + 2;
      p.pathFlags = kPathFillEdge | kPathFillOnly;
      pic.AddPoint(p);
    }
  }
  return pic;
}

struct Outcome {
  bool ok;
  std::string error;
  bool refused;
};

Outcome Convert(LPic pic, const std::function<void(LCvtCtx &)> &set, int64_t work, int64_t bytes,
                bool fills = false) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  set(ctx);
  LPipelineEnv env;
  env.budgetWork = work;
  env.budgetBytes = bytes;
  const bool ok = ProcessPicture(pic, ctx, LPipelineSource(), true, fills, env);
  EXPECT_EQ(ctx.budget.work, -1);  // the budget ends with the call
  return {ok, ctx.error.IsError() ? ctx.error.GetErrorText().Text() : "", ctx.inputRefused};
}

// Each step that passes the budget, where it counts its work or before it takes its memory, or in
// its pass over the picture it leaves, refuses the drawing naming itself and the budget's bound;
// the same drawing converts without a budget. The driver charges every step 8 units a point, and
// the steps after the overlap removal must find their price a point left before they run.
TEST(ConversionBudget, AStepThatWouldPassTheBudgetRefusesTheDrawingNamingItself) {
  const auto smooth = [](LCvtCtx &c) {
    c.o_smoothing = true;
    c.o_smoothing_steps = 1;
  };
  // The dots' step takes the general grid only where its compact cells would hold more than 16
  // entries a move: tens of thousands of long moves, whose grid (a piece in each of up to 512
  // cells a move) is refused before it is made, so that one is never converted whole here.
  const auto dots = [](LCvtCtx &c) {
    c.o_to_dot = true;
    c.o_to_dot_dist0 = false;
    c.o_to_dot_dist = 0.002;
    c.o_to_dot_size = 0.01;
  };
  const auto nothing = [](LCvtCtx &) {};
  const auto pass = [](int moves) { return kBudgetWorkPerPointStep * (2 * moves + 3); };
  const auto late = [](int moves) { return kBudgetWorkPerPointLateSteps * (2 * moves + 3); };
  const auto held = [](int moves) {
    return kBudgetPictureShare * (2 * moves + 3) * int64_t{sizeof(LPicPoint)};
  };
  struct Case {
    const char *label;
    std::function<void(LCvtCtx &)> set;
    int moves;
    int64_t work, bytes;
    const char *step;  // named in the refusal
    const char *bound;
    bool convertsFree;
  } cases[] = {
      {"the picture itself too large", nothing, 300, -1, held(300) - 1, "the import",
       "bytes of memory", true},
      {"the late steps' price not left after the import's pass", smooth, 300,
       pass(300) + late(300) - 1, -1, "the steps after the overlap removal", "units of work", true},
      {"the grid of the dots' step", dots, 20000, pass(20000) + late(20000) + 1000, -1,
       "ConvertToDots", "units of work", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const LPic pic = LongMoves(c.moves);
    const Outcome bounded = Convert(pic, c.set, c.work, c.bytes);
    EXPECT_FALSE(bounded.ok);
    EXPECT_TRUE(bounded.refused);
    EXPECT_NE(bounded.error.find(std::string("too complex to convert: ") + c.step + " would take"),
              std::string::npos)
        << bounded.error;
    EXPECT_NE(bounded.error.find(c.bound), std::string::npos) << bounded.error;
    if (c.convertsFree) {
      EXPECT_TRUE(Convert(pic, c.set, -1, -1).ok);
    }
  }
}

// Hidden-line removal takes its work from what is left of the budget (in its own steps): with
// little left it refuses by its own name, with enough the same drawing converts.
TEST(ConversionBudget, HiddenLinesTakeTheirWorkFromTheBudget) {
  const LPic pic = LongMoves(50, true);
  const auto hidden = [](LCvtCtx &c) { c.o_hidden_line = true; };
  const int64_t pass = kBudgetWorkPerPointStep * pic.pointCount;
  const Outcome bounded = Convert(pic, hidden, pass + 8, -1, true);
  EXPECT_FALSE(bounded.ok);
  EXPECT_TRUE(bounded.refused);
  EXPECT_NE(bounded.error.find("hidden-line removal"), std::string::npos) << bounded.error;
  EXPECT_TRUE(Convert(pic, hidden, INT64_MAX / 2, -1, true).ok);
}

// The crossing search can do without its runs: past its part of the budget the picture stays
// unsplit, nothing is refused, and the later passes do not search it again.
TEST(ConversionBudget, CrossingsPastTheBudgetLeaveThePictureUnsplit) {
  const LPic source = LongMoves(300);
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "a budget of 1,000 units" : "no budget");
    LPic pic = source;
    LCvtCtx ctx;
    ctx.overlapPairsLeft = INT64_MAX / 2;
    if (bounded) SetBudget(ctx, 1000, -1);
    int inserted = 0;
    ASSERT_TRUE(SplitUpOverlaps(pic, ctx, &inserted));
    EXPECT_FALSE(BudgetPassed(ctx));
    if (!bounded) {
      EXPECT_GT(inserted, 0);
      continue;
    }
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(pic.pointCount, source.pointCount);
    EXPECT_EQ(ctx.overlapPairsLeft, 0);
  }
}

// Pairs of lines at random places, each a two-point move with a many-point line just beside it
// (within o_overlap_close): every point of the second touches the first.
LPic TouchingPairs(int pairs, int points) {
  std::mt19937 random(static_cast<uint32_t>(pairs * 100 + points));
  std::uniform_real_distribution<double> place(-0.8, 0.8);
  LPic pic;
  int32_t id = 0;
  for (int k = 0; k < pairs; ++k) {
    const double x = place(random), y = place(random);
    for (const int count : {2, points}) {
      ++id;
      for (int i = 0; i < count; ++i) {
        LPicPoint p(x + 0.1 * i / (count - 1), y + (count == 2 ? 0.0 : 0.001), 0, LPicColor(),
                    i == count - 1);
        p.pathId = id;
        p.pathFlags = kPathStroked;
        pic.AddPoint(p);
      }
    }
  }
  return pic;
}

// The touch search can do without its pieces: where they would not fit the memory the budget
// leaves beside the picture, or the removal's share left would not pay for them at their price,
// no touching point is split this pass, nothing is refused, and the removal goes on; with room
// enough the touches are split as without a budget, and their price comes off the share.
TEST(ConversionBudget, TouchesPastTheBudgetLeaveThePictureUnsplit) {
  for (const int pairs : {40, 400}) {
    SCOPED_TRACE(pairs);
    const LPic source = TouchingPairs(pairs, 12);
    const int64_t picture = int64_t{source.pointCount} * int64_t{sizeof(LPicPoint)};
    const auto remove = [&](int64_t bytes, int64_t share) {
      LPic pic = source;
      LCvtCtx ctx;
      if (bytes >= 0) SetBudget(ctx, -1, bytes);
      ctx.overlapCostLeft = share;
      int changes = 0;
      EXPECT_TRUE(RemoveOverlaps(pic, ctx, &changes, {}, OverlapSearch::kGrid));
      EXPECT_FALSE(BudgetPassed(ctx));
      EXPECT_FALSE(ctx.error.IsError());
      if (share >= 0) {
        // The pieces are at least the moves, each priced.
        EXPECT_LE(ctx.overlapCostLeft,
                  pic.pointCount > source.pointCount
                      ? share - source.pointCount * kBudgetUnitsPerTouchPiece / 2
                      : share);
      }
      return pic.pointCount;
    };
    const int free = remove(-1, -1);
    EXPECT_GT(free, source.pointCount);
    EXPECT_EQ(remove(picture + picture / 2, -1), source.pointCount);
    EXPECT_EQ(remove(-1, source.pointCount * kBudgetUnitsPerTouchPiece / 4), source.pointCount);
    EXPECT_EQ(remove(64 * picture, -1), free);
    EXPECT_EQ(remove(-1, INT64_MAX / 4), free);
  }
}

// One scribble (a random walk of short steps) drawn over itself `copies` times, each copy a path
// of its own: every point of a later copy is a candidate of the walk.
LPic StackedCopies(int copies, int points) {
  std::mt19937 random(static_cast<uint32_t>(copies * 1000 + points));
  std::uniform_real_distribution<double> turn(-0.8, 0.8);
  std::vector<LPicPoint> line;
  double x = -0.5, y = -0.5, heading = 0.3;
  for (int i = 0; i < points; ++i) {
    line.emplace_back(x, y, 0, LPicColor());
    heading += turn(random);
    x = std::clamp(x + 0.01 * std::cos(heading), -0.9, 0.9);
    y = std::clamp(y + 0.01 * std::sin(heading), -0.9, 0.9);
  }
  LPic pic;
  for (int c = 0; c < copies; ++c) {
    for (int i = 0; i < points; ++i) {
      LPicPoint p = line[i];
      p.blank = i == points - 1;
      p.pathId = c + 1;
      p.pathFlags = kPathStroked;
      pic.AddPoint(p);
    }
  }
  return pic;
}

struct PassCounter : LPipelineObserver {
  int passes = 0, most = 0;
  int64_t work = 0;
  void OnStep(PipelineStep step) override { passes += step == PipelineStep::kRemoveOverlaps; }
  void OnPoints(PipelineStep, int points) override { most = std::max(most, points); }
  void OnOverlapSpent(const OverlapSpent &spent) override { work = spent.work; }
};

double LitLength(const LPic &pic) {
  double length = 0;
  const LPicPoint *p = pic.pointData;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (!p[i].blank) length += std::hypot(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
  }
  return length;
}

// The overlap removal alone (no recombination, no splits) in the driver over `pic`, `set`
// switching on more, under a budget of `work` units.
Outcome RemovalInPipeline(LPic &pic, const std::function<void(LCvtCtx &)> &set, int64_t work,
                          LPipelineObserver &observer) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_overlap_removal = true;
  ctx.o_overlap_recombine = false;
  ctx.o_overlap_isplitup = false;
  set(ctx);
  LPipelineEnv env;
  env.observer = &observer;
  env.budgetWork = work;
  const bool ok = ProcessPicture(pic, ctx, LPipelineSource(), true, false, env);
  return {ok, ctx.error.IsError() ? ctx.error.GetErrorText().Text() : "", ctx.inputRefused};
}

// Against its share of the budget the overlap removal's walk prices its rounds and candidates at
// what they cost: a share that its units alone would fit stops it where the priced work runs out
// and nothing is refused; in the pipeline, a share that could not pay for another pass ends the
// passes. With room enough the picture is the one of no budget at all.
TEST(ConversionBudget, TheRemovalStopsWhereItsPricedShareRunsOut) {
  const LPic source = StackedCopies(6, 400);
  constexpr int64_t kRoom = INT64_MAX / 4;
  // One pass of the removal alone: the units it counted, what it spent priced, its picture.
  struct Pass {
    int64_t counted, priced;
    double lit;
  };
  const auto removal = [&](int64_t share) {
    LPic pic = source;
    LCvtCtx ctx;
    ctx.overlapWorkLeft = kRoom;
    ctx.overlapCostLeft = share;
    int changes = 0;
    EXPECT_TRUE(RemoveOverlaps(pic, ctx, &changes));
    return Pass{kRoom - ctx.overlapWorkLeft, share - ctx.overlapCostLeft, LitLength(pic)};
  };
  const Pass whole = removal(kRoom);
  EXPECT_GT(whole.priced, whole.counted);
  const Pass cut = removal(whole.counted);
  EXPECT_LT(cut.counted, whole.counted);
  EXPECT_NE(cut.lit, whole.lit);

  struct Run {
    bool ok, refused;
    PassCounter counter;
    double lit;
  };
  const auto run = [&](int64_t work) {
    LPic pic = source;
    Run r{};
    const Outcome o = RemovalInPipeline(
        pic, [](LCvtCtx &c) { c.o_overlap_passes_vec = 4; }, work, r.counter);
    r.ok = o.ok;
    r.refused = o.refused;
    r.lit = LitLength(pic);
    return r;
  };
  const Run free = run(-1), roomy = run(kRoom);
  ASSERT_TRUE(free.ok);
  EXPECT_GE(free.counter.passes, 2);  // the last pass finds nothing more
  EXPECT_LT(free.lit, LitLength(source) / 3);
  EXPECT_EQ(roomy.lit, free.lit);
  EXPECT_EQ(roomy.counter.passes, free.counter.passes);
  // Half of the whole is the removal's share: about the first pass's units alone. The driver's
  // passes over the picture come beside it.
  const Run tight = run(2 * whole.counted + 2 * kBudgetWorkPerPointStep * 4 * roomy.counter.most);
  EXPECT_TRUE(tight.ok);
  EXPECT_FALSE(tight.refused);
  EXPECT_EQ(tight.counter.passes, 1);
  EXPECT_NE(tight.lit, free.lit);
}

// The steps after the overlap removal are paid for at their price a point of the picture the
// removal leaves, before the first of them runs: a budget that cannot pay refuses the drawing
// there, naming them, and none of them runs; one that can converts the picture of no budget.
TEST(ConversionBudget, TheStepsAfterTheRemovalArePaidBeforeTheyRun) {
  const LPic source = StackedCopies(6, 400);
  struct Steps : LPipelineObserver {
    int late = 0, removed = -1;
    void OnStep(PipelineStep step) override { late += step == PipelineStep::kSmooth; }
    void OnPoints(PipelineStep step, int points) override {
      if (step == PipelineStep::kRemoveOverlaps) removed = points;
    }
  };
  struct Run {
    Outcome outcome;
    Steps steps;
    double lit;
  };
  const auto run = [&](int64_t work) {
    LPic pic = source;
    Run r{};
    const auto smooth = [](LCvtCtx &c) {
      c.o_smoothing = true;
      c.o_smoothing_steps = 1;
    };
    r.outcome = RemovalInPipeline(pic, smooth, work, r.steps);
    r.lit = LitLength(pic);
    return r;
  };
  const Run free = run(-1);
  ASSERT_TRUE(free.outcome.ok);
  ASSERT_EQ(free.steps.late, 1);
  // Room for the removal, whose share is half of the whole, and for the steps after it.
  const int64_t late = kBudgetWorkPerPointLateSteps * free.steps.removed;
  const Run roomy = run(64 * late);
  EXPECT_TRUE(roomy.outcome.ok) << roomy.outcome.error;
  EXPECT_EQ(roomy.steps.removed, free.steps.removed);
  EXPECT_EQ(roomy.steps.late, 1);
  EXPECT_EQ(roomy.lit, free.lit);
  // Half of the whole is the removal's share, which it may spend: what is left after it cannot
  // pay for the points it leaves.
  for (const int64_t work : {late - 1, late + kBudgetWorkPerPointStep * source.pointCount}) {
    SCOPED_TRACE(work);
    const Run tight = run(work);
    EXPECT_FALSE(tight.outcome.ok);
    EXPECT_TRUE(tight.outcome.refused);
    EXPECT_EQ(tight.steps.late, 0);
    EXPECT_NE(tight.outcome.error.find("too complex to convert: the steps after the overlap "
                                       "removal would take more than the"),
              std::string::npos)
        << tight.outcome.error;
    EXPECT_NE(tight.outcome.error.find("units of work"), std::string::npos);
  }
}

// The budget's arithmetic: work taken only while it lasts, what was done charged down to zero,
// memory as the picture and the structures held at once; none of it without a budget.
TEST(ConversionBudget, WorkIsTakenWhileItLastsAndMemoryIsHeldAtOnce) {
  LCvtCtx ctx;
  EXPECT_TRUE(SpendWork(ctx, INT64_MAX / 2));
  EXPECT_TRUE(FitsMemory(ctx, INT64_MAX / 256, 0));
  EXPECT_EQ(BudgetWorkLeft(ctx), INT64_MAX);
  EXPECT_FALSE(BudgetPassed(ctx));
  SetBudget(ctx, 100, 1000 * int64_t{sizeof(LPicPoint)});
  EXPECT_TRUE(SpendWork(ctx, 60));
  EXPECT_FALSE(SpendWork(ctx, 41));
  EXPECT_EQ(BudgetWorkLeft(ctx), 40);  // nothing taken by the refused ask
  EXPECT_TRUE(BudgetPassed(ctx));
  ChargeWork(ctx, 100);
  EXPECT_EQ(BudgetWorkLeft(ctx), 0);
  EXPECT_EQ(BudgetPictureRoom(ctx), 1000 / kBudgetPictureShare);
  SetBudget(ctx, -1, 1000 * int64_t{sizeof(LPicPoint)});
  EXPECT_TRUE(FitsMemory(ctx, 600, 400 * int64_t{sizeof(LPicPoint)}));
  EXPECT_FALSE(BudgetPassed(ctx));
  EXPECT_FALSE(FitsMemory(ctx, 600, 401 * int64_t{sizeof(LPicPoint)}));
  EXPECT_TRUE(BudgetPassed(ctx));
  StartBudget(ctx, 1000);
  EXPECT_EQ(BudgetWorkLeft(ctx), kBudgetWorkBase + 1000 * kBudgetWorkPerInputByte);
  EXPECT_EQ(ctx.budget.bytes, kBudgetBytesBase + 1000 * kBudgetBytesPerInputByte);
  StartBudget(ctx, 0);
  EXPECT_EQ(BudgetWorkLeft(ctx), INT64_MAX);
}

}  // namespace file_budget_test
}  // namespace
