// The steps that decide what is drawn and in which order, with each of their allocations made to
// fail in turn: a step reports the failure and leaves the picture as it found it, and the
// pipeline ends with "Out of memory!" and a picture that is neither empty nor damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picsteps.h"
#include "pipeline/pipeline.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"
#include "system/defines/amem.h"

namespace {
namespace file_alloc_failure_test {

void Add(LPic &pic, double x, double y, int blank, int pathId, int flags, int group = 0) {
  LPicPoint p(x, y, 0, LPicColor(), blank);
  p.pathId = pathId;
  p.pathFlags = flags;
  p.group = group;
  pic.AddPoint(p);
}

// Filled squares with drawn outlines, a stroke beneath and one on top, a line drawn twice, a line
// in two halves whose ends meet, and crossing strokes, in two groups.
LPic Drawing() {
  LPic pic;
  for (int k = 0; k < 3; ++k) {
    const double x = -0.6 + 0.3 * k, y = -0.5 + 0.2 * k;
    const double xs[] = {x, x + 0.5, x + 0.5, x, x}, ys[] = {y, y, y + 0.5, y + 0.5, y};
    for (int c = 0; c < 5; ++c) Add(pic, xs[c], ys[c], c == 4, 2 + k, kPathFillEdge, k % 2);
  }
  Add(pic, -0.9, 0.0, 0, 1, kPathStroked);
  Add(pic, 0.9, 0.05, 1, 1, kPathStroked);
  Add(pic, -0.9, -0.2, 0, 6, kPathStroked);
  Add(pic, 0.9, -0.25, 1, 6, kPathStroked);
  for (int twice = 0; twice < 2; ++twice) {
    Add(pic, -0.8, 0.8, 0, 7, kPathStroked, 1);
    Add(pic, 0.8, 0.8, 1, 7, kPathStroked, 1);
  }
  Add(pic, -0.8, 0.6, 0, 8, kPathStroked);
  Add(pic, 0.0, 0.6, 1, 8, kPathStroked);
  Add(pic, 0.00001, 0.6, 0, 8, kPathStroked);
  Add(pic, 0.8, 0.62, 1, 8, kPathStroked);
  Add(pic, -0.7, -0.9, 0, 9, kPathStroked, 1);
  Add(pic, 0.7, 0.9, 0, 9, kPathStroked, 1);
  Add(pic, 0.7, -0.9, 1, 9, kPathStroked, 1);
  return pic;
}

// Squares stacked on one another in the order of their paths, each but the last a fill-only edge
// beneath the next, as a first overlap pass leaves fills stacked deep, and a stroke across them
// all: the touch search of the fill-only points reads the other moves' pieces apart.
LPic StackedFills() {
  LPic pic;
  constexpr int kSquares = 5;
  for (int k = 0; k < kSquares; ++k) {
    const double x = -0.5 + 0.1 * k, y = -0.4 + 0.1 * k;
    const double xs[] = {x, x + 0.5, x + 0.5, x, x}, ys[] = {y, y, y + 0.5, y + 0.5, y};
    const int flags = kPathFillEdge | (k + 1 < kSquares ? kPathFillOnly : 0);
    for (int c = 0; c < 5; ++c) Add(pic, xs[c], ys[c], c == 4, 1 + k, flags);
  }
  Add(pic, -0.6, -0.35, 0, 1 + kSquares, kPathStroked);
  Add(pic, 0.6, 0.45, 1, 1 + kSquares, kPathStroked);
  return pic;
}

using pipeline_test::FixedEnv;

bool Same(const LPic &a, const LPic &b) {
  return a.pointCount == b.pointCount &&
         pipeline_fixtures::Fingerprint(a) == pipeline_fixtures::Fingerprint(b);
}

bool Whole(const LPic &pic) {
  if (pic.pointCount <= 0) return false;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

using Step = std::function<bool(LPic &, LCvtCtx &)>;

// After a run with the failure injected after `after` allocations: true when the run made fewer
// than after + 1 allocations and at most `stride` fewer (the failure is still waiting; the probes
// use it up).
bool FailureStillPending(int stride) {
  for (int k = 0; k <= stride; ++k) {
    AMem<int> probe;
    if (!probe.AllocArray(1)) return true;
  }
  return false;
}

// Makes allocation n of the step fail, for n = 0, 1, 2, ... until the step makes no more
// allocations. setUp prepares each run's context (outside the failing stretch). Returns the
// number of runs the step failed.
int FailEachAllocation(const LPic &input, const std::function<void(LCvtCtx &)> &setUp,
                       const Step &step) {
  LPic reference(input);
  {
    LCvtCtx ctx;
    setUp(ctx);
    EXPECT_TRUE(step(reference, ctx));
  }
  int failures = 0;
  for (int n = 0; n < 100000; ++n) {
    SCOPED_TRACE(n);
    LPic pic(input);
    LCvtCtx ctx;
    setUp(ctx);
    bool ok, reached;
    {
      AMemAllocFailureScope fail(n, 1);
      ok = step(pic, ctx);
      reached = !FailureStillPending(1);
    }
    if (!reached) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(Same(pic, reference));
      break;
    }
    if (ok) {
      EXPECT_TRUE(Same(pic, reference)) << "a failure made no difference but the result";
    } else {
      ++failures;
      EXPECT_TRUE(Same(pic, input)) << "a failed step changed the picture";
    }
  }
  return failures;
}

LRecombinePassArgs FirstPass(const LCvtCtx &c) {
  LRecombinePassArgs a;
  a.epsilon = c.o_recombine_epsilon;
  a.minAngle = c.o_recombine_minangle;
  a.colorTolerance = c.o_recombine_color_tolerance;
  return a;
}

TEST(AllocationFailure, EachStepFailsWholly) {
  const LPic drawing = Drawing();
  const auto defaults = [](LCvtCtx &) {};
  struct Case {
    const char *name;
    Step step;
  } cases[] = {
      {"hidden lines", [](LPic &p, LCvtCtx &c) { return RemoveHiddenLines(p, c); }},
      {"hidden lines in tiles",
       [](LPic &p, LCvtCtx &c) { return RemoveHiddenLines(p, c, kHiddenLineMaxEdges, 0); }},
      {"recombination", [](LPic &p, LCvtCtx &c) { return RecombinePass(p, c, FirstPass(c)); }},
      {"recombination with normals",
       [](LPic &p, LCvtCtx &c) {
         LRecombinePassArgs a = FirstPass(c);
         a.useNormalAngle = true;
         return RecombinePass(p, c, a);
       }},
      {"overlap splitting", [](LPic &p, LCvtCtx &c) { return SplitUpOverlaps(p, c); }},
      {"overlap removal",
       [](LPic &p, LCvtCtx &c) {
         int changes = 0;
         return RemoveOverlaps(p, c, &changes);
       }},
      // The compact cells, with threads: where a copy made only to read faster cannot be had,
      // the search reads the picture instead and comes out the same.
      {"overlap splitting through the cells",
       [](LPic &p, LCvtCtx &c) {
         int inserted = 0;
         return SplitUpOverlaps(p, c, &inserted, OverlapSearch::kGrid, 2);
       }},
      {"overlap removal through the cells",
       [](LPic &p, LCvtCtx &c) {
         int changes = 0;
         return RemoveOverlaps(p, c, &changes, {}, OverlapSearch::kGrid, OverlapLanes::kWidest, 2);
       }},
      {"overlap removal of fills stacked deep",
       [](LPic &p, LCvtCtx &c) {
         int changes = 0;
         return RemoveOverlaps(p, c, &changes, {}, OverlapSearch::kGrid, OverlapLanes::kWidest, 2);
       }},
      {"straightening",
       [](LPic &p, LCvtCtx &c) { return Straighten(p, c, 0.01, false, 16, 0.01); }},
      {"traced corners",
       [](LPic &p, LCvtCtx &c) { return MarkTracedCorners(p, c, 0.001, 0.001, 0.03, 0.1); }},
      {"contours by group", [](LPic &p, LCvtCtx &c) { return SortContoursByGroup(p, c); }},
      {"contours by reference", [](LPic &p, LCvtCtx &c) { return SortToReference(p, c); }},
      {"optimiser",
       [](LPic &p, LCvtCtx &c) {
         FixedEnv run;
         return OptimizePathOrder(p, c, false, run.env);
       }},
      {"optimiser by group",
       [](LPic &p, LCvtCtx &c) {
         FixedEnv run;
         return OptimizePathOrder(p, c, true, run.env);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic input(std::string(c.name) == "overlap removal of fills stacked deep" ? StackedFills()
                                                                              : drawing);
    // Joined ends with normals take storage for the mean normals as they are joined.
    if (std::string(c.name) == "recombination with normals") {
      for (int i = 0; i < input.pointCount; ++i) {
        input.pointData[i].attributes |= kPicAttrNormal;
        input.pointData[i].normal = {0, 0, 0.01 * i};
      }
    }
    EXPECT_GT(FailEachAllocation(input, defaults, c.step), 0);
  }
}

// Fill-only edges leave the picture's own block without an allocation that could fail; where a
// view holds the block they go into a new picture, whose failure leaves the picture as it was.
TEST(AllocationFailure, FillOnlyEdgesFailOnlyIntoANewPicture) {
  // The first square's outline is not drawn: there is something to drop.
  LPic input = Drawing();
  input.pointData[0].pathFlags |= kPathFillOnly;
  const auto defaults = [](LCvtCtx &) {};
  EXPECT_EQ(FailEachAllocation(input, defaults,
                               [](LPic &p, LCvtCtx &c) { return DropFillOnlyEdges(p, c); }),
            0);
  EXPECT_GT(FailEachAllocation(input, defaults,
                               [](LPic &p, LCvtCtx &c) {
                                 const HArrayView<LPicPoint> view(p.points);
                                 return DropFillOnlyEdges(p, c);
                               }),
            0);
}

TEST(AllocationFailure, CorrelationFailsWholly) {
  LPic frame = Drawing();
  // The previous frame: the same drawing with its runs in another order.
  LPic previous;
  previous.AppendPoints(frame.pointData + 15, frame.pointCount - 15);
  previous.AppendPoints(frame.pointData, 15);
  for (bool byGroup : {false, true}) {
    SCOPED_TRACE(byGroup);
    const auto setUp = [&](LCvtCtx &ctx) {
      ctx.o_animation_korr_max_grp = byGroup;
      LPic *kept = ctx.previousFrame.New();
      ASSERT_NE(kept, nullptr);
      kept->Assign(previous);
    };
    EXPECT_GT(FailEachAllocation(frame, setUp,
                                 [](LPic &p, LCvtCtx &c) {
                                   bool correlated = false;
                                   return CorrelateWithPrevious(p, c, &correlated) && correlated;
                                 }),
              0);
  }
}

// The whole pipeline at its defaults on the drawing, as the first frame of an animation (the
// optimiser orders it) and as a repeated frame (it follows the previous one): every failed
// allocation ends the run with "Out of memory!" and a whole picture.
TEST(AllocationFailure, PipelineReportsOutOfMemory) {
  const LPic drawing = Drawing();
  for (bool repeated : {false, true}) {
    SCOPED_TRACE(repeated);
    auto setUp = [&drawing, repeated](LCvtCtx &ctx) {
      ctx.o_anchor_by_scansim = false;  // slow under the sanitizers, and not a step of this sweep
      if (!repeated) return;
      LPic *kept = ctx.previousFrame.New();
      ASSERT_NE(kept, nullptr);
      kept->Assign(drawing);
    };
    int failures = 0;
    // Every tenth allocation: the sweeps above fail each one of the steps.
    constexpr int kStride = 10;
    for (int n = 0; n < 100000; n += kStride) {
      SCOPED_TRACE(n);
      LPic pic(drawing);
      LCvtCtx ctx;
      setUp(ctx);
      FixedEnv run;
      bool ok, reached;
      {
        AMemAllocFailureScope fail(n, 1);
        ok = ProcessPicture(pic, ctx, LPipelineSource(), true, true, run.env);
        reached = !FailureStillPending(kStride);
      }
      if (!reached) break;
      EXPECT_TRUE(Whole(pic));
      if (!ok) {
        ++failures;
        EXPECT_STREQ(ctx.error.GetErrorText().Text(), "Out of memory!");
      }
    }
    EXPECT_GT(failures, 5);
  }
}

}  // namespace file_alloc_failure_test
}  // namespace
