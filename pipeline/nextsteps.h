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
// With o_hidden_line: keeps the points of drawn moves and the dark end of every drawn run; points
// of dark or fill-only moves go. *dropped: points of dark or fill-only moves seen. False, picture
// unchanged, when memory runs out.
[[nodiscard]] bool DropFillOnlyEdges(LPic &picture, LCvtCtx &context,
                                     int *dropped = nullptr) noexcept;
[[nodiscard]] bool RecombinePass(LPic &picture, LCvtCtx &context,
                                 const LRecombinePassArgs &args) noexcept;
// Splits every pair of compatible segments that cross (away from their ends, by o_overlap_same)
// at the crossing: one point per crossing and per grid cell both segments share. *inserted: points
// inserted. False, picture unchanged, when memory runs out or on abort.
[[nodiscard]] bool SplitUpOverlaps(LPic &picture, LCvtCtx &context,
                                   int *inserted = nullptr) noexcept;
// *changes: the number of changes made (ends the overlap passes at 0).
[[nodiscard]] bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes) noexcept;
// Puts the runs in ascending order of their first point's group, runs of one group in their old
// order. *changes: group changes along the new order (the first run counts unless its group is
// -1). False, picture unchanged, when memory runs out.
[[nodiscard]] bool SortContoursByGroup(LPic &picture, LCvtCtx &context,
                                       int *changes = nullptr) noexcept;
// Rotates the point list so that the run whose first point lies nearest the reference
// (o_reshuffle_pic_ref_*) comes first; the old last point's move becomes dark. *first: the old
// index of the new first point (0: nothing moved). Works in place, never fails.
[[nodiscard]] bool ReshufflePicture(LPic &picture, LCvtCtx &context, int *first = nullptr) noexcept;
// *correlated: the picture now follows the previous frame.
[[nodiscard]] bool CorrelateWithPrevious(LPic &picture, LCvtCtx &context,
                                         bool *correlated) noexcept;
// Writes the runs in the order of their nearest point's distance from the reference
// (o_sort_to_ref_*); by group (o_check_grp and o_sort_to_ref_check_grp) the runs of a group follow
// one another until the group is used up. Every run's last move is dark afterwards. False, picture
// unchanged, when memory runs out.
[[nodiscard]] bool SortToReference(LPic &picture, LCvtCtx &context) noexcept;
// Load, improvement rounds until o_optimize_fails rounds without gain or o_optimize_timeout ticks
// of env's clock, output.
[[nodiscard]] bool OptimizePathOrder(LPic &picture, LCvtCtx &context, bool byGroup,
                                     const LPipelineEnv &env) noexcept;

// True when a previous frame exists, both point counts are at least minPoints and they differ by
// at most tolerance times the larger.
bool IsSimilarPointCount(const LPic &picture, const LPic *previous, int minPoints,
                         double tolerance) noexcept;
