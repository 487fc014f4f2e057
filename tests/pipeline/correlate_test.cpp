#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "pipeline/nextsteps.h"
#include "pipeline/pipeline.h"
#include "pipeline_test_support.h"
#include "system/defines/amem.h"
#include "tests/support/rounds.h"

namespace {
namespace file_correlate_test {

// Three open strokes of 12 points each, A at y 0, B at y 0.3, C at y 0.6, drawn left to right.
void AddStroke(LPic &pic, double y, bool backwards, int group = 0) {
  for (int k = 0; k < 12; ++k) {
    const int at = backwards ? 11 - k : k;
    LPicPoint p(0.05 * at, y + 0.01 * (at % 2), 0, LPicColor(), k == 11);
    p.group = group;
    pic.AddPoint(p);
  }
}

void KeepAsPrevious(LCvtCtx &ctx, const LPic &pic) {
  ctx.previousFrame.Release();
  LPic *copy = ctx.previousFrame.New();
  ASSERT_NE(copy, nullptr);
  copy->Assign(pic);
}

TEST(IsSimilarPointCount, Bounds) {
  LPic a, b;
  struct Case {
    int big, small, min;
    double tol;
    bool want;
  } cases[] = {{100, 50, 10, 0.5, true}, {100, 49, 10, 0.5, false}, {9, 9, 10, 0.5, false}};
  for (const Case &c : cases) {
    ASSERT_TRUE(a.SetSize(c.big, 16));
    ASSERT_TRUE(b.SetSize(c.small, 16));
    EXPECT_EQ(IsSimilarPointCount(a, &b, c.min, c.tol), c.want) << c.big << " " << c.small;
  }
  EXPECT_FALSE(IsSimilarPointCount(a, nullptr, 0, 1.0));
}

TEST(CorrelateWithPrevious, FollowsThePreviousFrame) {
  LPic prev;
  AddStroke(prev, 0.0, false);
  AddStroke(prev, 0.3, false);
  AddStroke(prev, 0.6, false);
  struct Case {
    const char *name;
    double maxdist;
    std::vector<double> ys;       // strokes of this frame in order
    std::vector<bool> backwards;  // and their directions
    bool correlated;
  } cases[] = {
      {"identical", 0.07, {0.0, 0.3, 0.6}, {false, false, false}, true},
      {"reordered", 0.07, {0.6, 0.0, 0.3}, {false, false, false}, true},
      {"one stroke reversed", 0.07, {0.0, 0.3, 0.6}, {false, true, false}, true},
      {"no densifying step", 0.0, {0.3, 0.6, 0.0}, {true, false, false}, true},
      {"far away", 0.07, {5.0, 5.3, 5.6}, {false, false, false}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_animation_maxdist_d = c.maxdist;
    KeepAsPrevious(ctx, prev);
    LPic pic;
    for (size_t k = 0; k < c.ys.size(); ++k) AddStroke(pic, c.ys[k], c.backwards[k]);
    const LPic before = pic;
    bool correlated = false;
    ASSERT_TRUE(CorrelateWithPrevious(pic, ctx, &correlated));
    EXPECT_EQ(correlated, c.correlated);
    ASSERT_EQ(pic.pointCount, before.pointCount);
    for (int i = 0; i < pic.pointCount; ++i) {
      SCOPED_TRACE(i);
      if (c.correlated) {
        EXPECT_EQ(pic.pointData[i].x, prev.pointData[i].x);
        EXPECT_EQ(pic.pointData[i].y, prev.pointData[i].y);
        EXPECT_EQ(pic.pointData[i].blank, prev.pointData[i].blank);
      } else {
        EXPECT_EQ(pic.pointData[i].x, before.pointData[i].x);
        EXPECT_EQ(pic.pointData[i].y, before.pointData[i].y);
      }
    }
  }
}

TEST(CorrelateWithPrevious, GroupModesKeepEveryRunOnce) {
  for (bool maxGroup : {false, true}) {
    SCOPED_TRACE(maxGroup);
    LCvtCtx ctx;
    ctx.o_check_grp = true;
    ctx.o_animation_korr_max_grp = maxGroup;
    ctx.o_animation_korr_thresh = 1.0;
    LPic prev;
    AddStroke(prev, 0.0, false, 0);
    AddStroke(prev, 0.3, false, 4095);
    AddStroke(prev, 0.6, false, 4095);
    KeepAsPrevious(ctx, prev);
    LPic pic;
    AddStroke(pic, 0.6, false, 4095);
    AddStroke(pic, 0.0, false, 7000);
    AddStroke(pic, 0.3, false, 4095);
    // A run whose points carry two groups.
    pic.pointData[30].group = 0;
    bool correlated = false;
    ASSERT_TRUE(CorrelateWithPrevious(pic, ctx, &correlated));
    ASSERT_EQ(pic.pointCount, 36);
    double sum = 0;
    for (int i = 0; i < 36; ++i) sum += pic.pointData[i].y;
    EXPECT_NEAR(sum, 12 * 0.9 + 0.01 * 18, 1e-9);
  }
}

// Runs on a coarse lattice crowded into a few grid cells: many equal distances, repeated points,
// moves of length zero, runs of one point and runs drawn both ways.
LPic LatticeRuns(std::mt19937 &rng, int runs, int groups) {
  std::uniform_int_distribution<int> cell(0, 12), len(1, 7), coin(0, 3), group(0, groups - 1);
  LPic pic;
  for (int r = 0; r < runs; ++r) {
    const int n = len(rng), g = group(rng);
    int x = cell(rng), y = cell(rng);
    for (int k = 0; k < n; ++k) {
      const int step = coin(rng);
      if (step == 1) ++x;
      if (step == 2) --y;
      if (step == 3 && k > 0) --x;  // back over the last move
      LPicPoint p(0.02 * x, 0.02 * y, 0, LPicColor(), k == n - 1);
      p.group = g;
      pic.AddPoint(p);
    }
  }
  return pic;
}

// The runs of pic in a shuffled order, some drawn backwards and some moved by a lattice step: a
// frame that matches the previous one closely, with exact and near ties between its runs.
LPic Rearranged(const LPic &pic, std::mt19937 &rng) {
  std::vector<std::pair<int, int>> runs;  // first, last
  for (int f = 0; f < pic.pointCount;) {
    int l = f;
    while (l < pic.pointCount - 1 && !pic.pointData[l].blank) ++l;
    runs.push_back({f, l});
    f = l + 1;
  }
  std::shuffle(runs.begin(), runs.end(), rng);
  std::uniform_int_distribution<int> coin(0, 3);
  LPic out;
  for (const auto &[f, l] : runs) {
    const bool backwards = coin(rng) == 0;
    const double dx = coin(rng) == 1 ? 0.02 : 0.0;
    for (int k = 0; k <= l - f; ++k) {
      LPicPoint p = pic.pointData[backwards ? l - k : f + k];
      p.x += dx;
      p.blank = k == l - f;
      out.AddPoint(p);
    }
  }
  return out;
}

// Correlates pic with ctx's previous frame by the fast road and by the plain scan, and expects
// the same decision and the same points in the same order.
void ExpectFastAsPlain(LCvtCtx &ctx, const LPic &pic) {
  LPic fast = pic, plain = pic;
  bool fastCorrelated = false, plainCorrelated = false;
  ASSERT_TRUE(CorrelateWithPrevious(fast, ctx, &fastCorrelated));
  ASSERT_TRUE(CorrelateWithPrevious(plain, ctx, &plainCorrelated, true));
  EXPECT_EQ(fastCorrelated, plainCorrelated);
  ASSERT_EQ(fast.pointCount, plain.pointCount);
  for (int i = 0; i < fast.pointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fast.pointData[i].x, plain.pointData[i].x);
    EXPECT_EQ(fast.pointData[i].y, plain.pointData[i].y);
    EXPECT_EQ(fast.pointData[i].group, plain.pointData[i].group);
    EXPECT_EQ(fast.pointData[i].blank, plain.pointData[i].blank);
  }
}

// The cell arrays, the early skip and the bounds of the matching give what scoring every entry
// read through the grid gives: the same decision and the same order, direction and points.
TEST(CorrelateWithPrevious, FastScanMatchesThePlainScan) {
  std::mt19937 rng(4711);
  for (int trial = 0; trial < 400; trial += vztest::RoundStride()) {
    SCOPED_TRACE(trial);
    const int groups = trial % 3 == 0 ? 3 : 1;
    LCvtCtx ctx;
    ctx.o_check_grp = groups > 1;
    ctx.o_animation_korr_max_grp = trial % 6 == 3;
    ctx.o_animation_korr_thresh = trial % 2 ? 1.0 : 0.03;
    ctx.o_animation_maxdist_d = trial % 4 == 1 ? 0.0 : 0.03;
    ctx.o_animation_epsilon_pts = trial % 5 == 2 ? 0.01 : 0.1;
    const int runs = 1 + static_cast<int>(rng() % (trial < 300 ? 40 : 200));
    const LPic previous = LatticeRuns(rng, runs, groups);
    KeepAsPrevious(ctx, previous);
    // The last trials follow the previous frame closely, as a frame shown again does.
    const LPic pic = trial < 300 ? LatticeRuns(rng, runs, groups) : Rearranged(previous, rng);
    ExpectFastAsPlain(ctx, pic);
  }
}

// A frame shown again is matched at every threshold; trials take turns with a distance bound
// of 0 and with radii of 0 (a move left unmatched scores 0, as an exact match) and of the least
// number above 0 (unmatched scores, weighted by the moves' lengths, round to 0).
void SetShownAgainTrial(LCvtCtx &ctx, int trial) {
  ctx.o_animation_korr_thresh = 1.0;
  ctx.o_animation_maxdist_d = trial % 4 == 1 ? 0.0 : 0.03;
  ctx.o_animation_epsilon_pts = trial % 5 == 2 ? 0.0 : trial % 5 == 4 ? 5e-323 : 0.1;
}

// The runs of `drawn` in a shuffled order, one in `twiceOneIn` drawn twice.
LPic ShuffledRuns(std::mt19937 &rng, const LPic &drawn, unsigned twiceOneIn) {
  std::vector<std::pair<int, int>> spans;  // first, last
  for (int f = 0; f < drawn.pointCount;) {
    int l = f;
    while (l < drawn.pointCount - 1 && !drawn.pointData[l].blank) ++l;
    spans.push_back({f, l});
    if (rng() % twiceOneIn == 0) spans.push_back({f, l});
    f = l + 1;
  }
  std::shuffle(spans.begin(), spans.end(), rng);
  LPic shuffled;
  for (const auto &[f, l] : spans) shuffled.AppendPoints(drawn.pointData + f, l - f + 1);
  return shuffled;
}

// The previous frame with some of its runs drawn once more (before or after the first drawing),
// shown again as it was or with one run moved: every run of it is matched exactly by a run of
// the previous frame, and where a run is drawn twice, by two, the lower of which must win.
TEST(CorrelateWithPrevious, FrameShownAgainMatchesThePlainScan) {
  std::mt19937 rng(815);
  for (int trial = 0; trial < 120; trial += vztest::RoundStride()) {
    SCOPED_TRACE(trial);
    LCvtCtx ctx;
    SetShownAgainTrial(ctx, trial);
    const int runs = 1 + static_cast<int>(rng() % 60);
    const LPic drawn = LatticeRuns(rng, runs, 1);
    const LPic previous = ShuffledRuns(rng, drawn, 3);
    KeepAsPrevious(ctx, previous);
    LPic pic = previous;
    if (trial % 3 == 1) {
      std::uniform_int_distribution<int> at(0, pic.pointCount - 1);
      pic.pointData[at(rng)].y += 0.02;
    }
    if (trial % 3 == 2) {
      // Every point but the runs' first ones moved so little that a squared distance is a
      // subnormal number and a weight times it rounds to 0: scores above 0 that sum to 0.
      for (int i = 1; i < pic.pointCount; ++i) {
        if (!pic.pointData[i - 1].blank) pic.pointData[i].x += 3e-162;
      }
    }
    ExpectFastAsPlain(ctx, pic);
  }
}

// Dots (runs whose moves have no length, scored by the plain sum of their moves' scores) among
// strokes, shown again: dots of two and three points, several at one place and some drawn twice,
// so that a lower run ties; one point of some dots moved off so little that its squared distance
// rounds to 0 (the first or the last, so that the run holding the other one is found), or a dot
// moved by a lattice step; at radii above 0, of 0 and of the least number above 0.
TEST(CorrelateWithPrevious, DotsShownAgainMatchThePlainScan) {
  std::mt19937 rng(2718);
  for (int trial = 0; trial < 150; trial += vztest::RoundStride()) {
    SCOPED_TRACE(trial);
    LCvtCtx ctx;
    SetShownAgainTrial(ctx, trial);
    LPic drawn = LatticeRuns(rng, 1 + static_cast<int>(rng() % 20), 1);
    std::uniform_int_distribution<int> place(0, 4), len(2, 3);
    const int dots = 1 + static_cast<int>(rng() % 40);
    for (int d = 0; d < dots; ++d) {
      const int n = len(rng);
      const double x = 0.02 * place(rng), y = 0.02 * place(rng);
      for (int k = 0; k < n; ++k) drawn.AddPoint(LPicPoint(x, y, 0, LPicColor(), k == n - 1));
    }
    const LPic previous = ShuffledRuns(rng, drawn, 4);
    KeepAsPrevious(ctx, previous);
    LPic pic = previous;
    for (int f = 0; f < pic.pointCount;) {
      int l = f;
      while (l < pic.pointCount - 1 && !pic.pointData[l].blank) ++l;
      LPicPoint *p = pic.pointData;
      const bool dot = l > f && p[f].x == p[l].x && p[f].y == p[l].y && p[f].z == p[l].z;
      const unsigned pick = rng() % 8;
      if (dot && trial % 3 == 1 && pick < 2) p[pick == 0 ? f : l].z = 1e-162;
      if (dot && trial % 3 == 2 && pick == 0) {
        for (int k = f; k <= l; ++k) p[k].y += 0.02;
      }
      f = l + 1;
    }
    ExpectFastAsPlain(ctx, pic);
  }
}

class StepTrace : public LPipelineObserver {
 public:
  void OnStep(PipelineStep step) override { steps.push_back(step); }
  bool Saw(PipelineStep s) const {
    for (PipelineStep t : steps) {
      if (t == s) return true;
    }
    return false;
  }
  std::vector<PipelineStep> steps;
};

TEST(Animation, SecondFrameFollowsTheFirst) {
  LCvtCtx ctx;
  pipeline_test::SwitchOffAllSteps(ctx);
  ctx.o_optimize_blanking = true;
  ctx.o_animation_korrelation = true;
  auto frame = [](double dy, bool reverseMiddle) {
    LPic pic;
    AddStroke(pic, 0.6 + dy, false);
    AddStroke(pic, 0.0 + dy, reverseMiddle);
    AddStroke(pic, 0.3 + dy, false);
    return pic;
  };
  LPic first = frame(0, false);
  StepTrace t1;
  LPipelineEnv env;
  env.observer = &t1;
  ASSERT_TRUE(ProcessPicture(first, ctx, LPipelineSource(), false, false, env));
  EXPECT_TRUE(t1.Saw(PipelineStep::kOptimizeFallback));
  ASSERT_NE(ctx.previousFrame.Get(), nullptr);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    LPic next = frame(0, reverse);
    StepTrace t;
    env.observer = &t;
    ASSERT_TRUE(ProcessPicture(next, ctx, LPipelineSource(), false, false, env));
    EXPECT_TRUE(t.Saw(PipelineStep::kCorrelate));
    EXPECT_FALSE(t.Saw(PipelineStep::kOptimizeFallback));
    ASSERT_EQ(next.pointCount, first.pointCount);
    for (int i = 0; i < next.pointCount; ++i) {
      EXPECT_EQ(next.pointData[i].x, first.pointData[i].x) << i;
      EXPECT_EQ(next.pointData[i].y, first.pointData[i].y) << i;
    }
  }
  LPic far = frame(-0.9, false);
  StepTrace tf;
  env.observer = &tf;
  ASSERT_TRUE(ProcessPicture(far, ctx, LPipelineSource(), false, false, env));
  EXPECT_TRUE(tf.Saw(PipelineStep::kCorrelate));
  EXPECT_TRUE(tf.Saw(PipelineStep::kOptimizeFallback));
}

}  // namespace file_correlate_test
}  // namespace
