// Steps of the pipeline that this build does not carry yet: hidden-line removal, overlap removal,
// recombination, frame correlation and the path-order optimiser. Each has its place in the driver
// and its arguments; until it exists it fails with "<step> is not available!" in the context's
// error record, so that a run that asks for it never passes for a processed picture. Switch them
// off by their parameters.
#pragma once

#include <cstdint>

class LCvtCtx;
class LPic;
struct LPipelineEnv;

// One row of the recombination table.
struct LRecombinePassArgs {
  bool keepJoins = false;
  double epsilon = 0.0;
  double minAngle = 0.0;
  bool ignoreColor = false;
  int colorTolerance = 0;
  bool checkGroup = false;
  bool compareEdgeTypes = false;
  bool edgeTypeStrict = false;
  bool useNormalAngle = false;
  bool useDepth = false;
  double depthEpsilon = 0.0;
  bool hiddenLine = false;
};

[[nodiscard]] bool RemoveHiddenLines(LPic &picture, LCvtCtx &context) noexcept;
[[nodiscard]] bool DropFillOnlyEdges(LPic &picture, LCvtCtx &context) noexcept;
[[nodiscard]] bool RecombinePass(LPic &picture, LCvtCtx &context,
                                 const LRecombinePassArgs &args) noexcept;
[[nodiscard]] bool SplitUpOverlaps(LPic &picture, LCvtCtx &context) noexcept;
// *changes: the number of changes made (ends the overlap passes at 0).
[[nodiscard]] bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes) noexcept;
[[nodiscard]] bool SortContoursByGroup(LPic &picture, LCvtCtx &context) noexcept;
[[nodiscard]] bool ReshufflePicture(LPic &picture, LCvtCtx &context) noexcept;
// *correlated: the picture now follows the previous frame.
[[nodiscard]] bool CorrelateWithPrevious(LPic &picture, LCvtCtx &context,
                                         bool *correlated) noexcept;
[[nodiscard]] bool SortToReference(LPic &picture, LCvtCtx &context) noexcept;
// Load, improvement rounds until o_optimize_fails rounds without gain or o_optimize_timeout ticks
// of env's clock, output.
[[nodiscard]] bool OptimizePathOrder(LPic &picture, LCvtCtx &context, bool byGroup,
                                     const LPipelineEnv &env) noexcept;

// True when a previous frame exists, both point counts are at least minPoints and they differ by
// at most tolerance times the larger.
bool IsSimilarPointCount(const LPic &picture, const LPic *previous, int minPoints,
                         double tolerance) noexcept;
