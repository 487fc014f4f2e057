// The coverage of an imported picture by the finished one: the share of the imported lines that
// lie close to a finished lit move.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/picturecoverage.h"
#include "picture/lpic.h"

namespace {
namespace file_coverage_test {

// Runs of points, each run a lit polyline ending dark.
LPic Runs(const std::vector<std::vector<LPicVector>> &runs) {
  LPic pic;
  for (const auto &run : runs) {
    for (size_t i = 0; i < run.size(); ++i) {
      pic.AddPoint(LPicPoint(run[i].x, run[i].y, 0.0, LPicColor(), i + 1 == run.size() ? 1 : 0));
    }
  }
  return pic;
}

const std::vector<LPicVector> kSquare = {
    {-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}, {-0.5, -0.5, 0}};
const std::vector<LPicVector> kBottom = {{-0.5, -0.5, 0}, {0.5, -0.5, 0}};
const std::vector<LPicVector> kTop = {{-0.5, 0.5, 0}, {0.5, 0.5, 0}};

TEST(PictureCoverage, ShareOfTheImportedLinesNearAFinishedMove) {
  const struct {
    const char *what;
    std::vector<std::vector<LPicVector>> imported, finished;
    double share;
    bool finishedDraws;
  } cases[] = {
      {"unchanged", {kSquare}, {kSquare}, 1.0, true},
      {"nothing left", {kSquare}, {}, 0.0, false},
      {"one side of four", {kSquare}, {kBottom}, 0.25, true},
      // A line drawn twice and kept once is kept: overlap removal drops the second drawing.
      {"drawn twice, kept once", {kBottom, kBottom, kTop}, {kBottom, kTop}, 1.0, true},
      {"moved within the tolerance", {kBottom}, {{{-0.5, -0.495, 0}, {0.5, -0.495, 0}}}, 1.0, true},
      {"moved beyond it", {kBottom}, {{{-0.5, -0.465, 0}, {0.5, -0.465, 0}}}, 0.0, true},
      // A tiny drawing collapsed to one dot in its middle is not kept by it.
      {"tiny square as a dot",
       {{{0, 0, 0}, {0.003, 0, 0}, {0.003, 0.003, 0}, {0, 0.003, 0}, {0, 0, 0}}},
       {{{0.0015, 0.0015, 0}, {0.0015, 0.0015, 0}}},
       0.0,
       true},
      // A small contour made a dot inside the tolerance is kept.
      {"small contour as a dot",
       {kBottom, {{0.8, 0.8, 0}, {0.804, 0.8, 0}, {0.804, 0.804, 0}, {0.8, 0.8, 0}}},
       {kBottom, {{0.802, 0.802, 0}, {0.802, 0.802, 0}}},
       1.0,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const LImportedLines lines(Runs(c.imported), LCoverageFrame(), LDrawnMoves());
    ASSERT_TRUE(lines.Draws());
    const LCoverage coverage = MeasureCoverage(lines, Runs(c.finished));
    EXPECT_NEAR(coverage.share, c.share, 0.02);
    EXPECT_EQ(coverage.finishedDraws, c.finishedDraws);
  }
}

// The pipeline's scale and clip boxes: the finished picture is compared at its own scale, and
// what the boxes cut away is not counted as lost.
TEST(PictureCoverage, ScaleAndClipBoxesAsThePipelineAppliesThem) {
  const LPic square = Runs({kSquare});
  LCoverageFrame frame;
  frame.scale = 2.0;
  const LPic doubled = Runs({{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}}});
  EXPECT_NEAR(MeasureCoverage(LImportedLines(square, frame, LDrawnMoves()), doubled).share, 1.0,
              1e-9);
  EXPECT_NEAR(MeasureCoverage(LImportedLines(square, frame, LDrawnMoves()), square).share, 0.0,
              1e-9);
  // The explicit box (after the scale) keeps the bottom side and stubs of the sides: the finished
  // bottom side keeps nearly all of what lies inside, while the whole square would be a quarter.
  const LPic bottom = Runs({{{-1, -1, 0}, {1, -1, 0}}});
  EXPECT_NEAR(MeasureCoverage(LImportedLines(square, frame, LDrawnMoves()), bottom).share, 0.25,
              0.01);
  frame.clipExplicit = true;
  const double bottomBand[4] = {-2, 2, -1.05, -0.95};
  std::copy(bottomBand, bottomBand + 4, frame.explicitBox);
  const LCoverage c = MeasureCoverage(LImportedLines(square, frame, LDrawnMoves()), bottom);
  EXPECT_GT(c.share, 0.95);
  EXPECT_NEAR(c.measuredLength, 2.1, 0.03);
  // The frame box (before the scale) cuts everything away: nothing measured.
  frame.clipExplicit = false;
  frame.clipFrame = true;
  const double away[4] = {2, 3, 2, 3};
  std::copy(away, away + 4, frame.frameBox);
  const LCoverage none = MeasureCoverage(LImportedLines(square, frame, LDrawnMoves()), LPic());
  EXPECT_EQ(none.measuredLength, 0.0);
}

// Moves the pipeline darkens on purpose are not lines the import drew.
TEST(PictureCoverage, DarkMovesAreNotDrawn) {
  LPic pic = Runs({kBottom, kTop});
  pic.pointData[0].color.Set(0, 0, 0);
  pic.pointData[2].pathFlags = 4;  // a fill-only edge
  EXPECT_TRUE(LImportedLines(pic, LCoverageFrame(), LDrawnMoves()).Draws());
  LDrawnMoves drawn;
  drawn.blackThreshold = 32;
  drawn.fillOnlyDark = true;
  EXPECT_FALSE(LImportedLines(pic, LCoverageFrame(), drawn).Draws());
  // A picture of dots only draws no line.
  EXPECT_FALSE(
      LImportedLines(Runs({{{0.1, 0.1, 0}, {0.1, 0.1, 0}}}), LCoverageFrame(), LDrawnMoves())
          .Draws());
}

}  // namespace file_coverage_test
}  // namespace
