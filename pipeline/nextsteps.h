// The steps of the pipeline that decide what is drawn and in which order: hidden-line removal,
// overlap removal, recombination of segment ends, contour order, frame correlation and the
// path-order optimiser. Same common contract as pipeline/picsteps.h: a false result means memory
// ran out (or a bound was passed) or the abort flag was seen; none writes the error record.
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
  // Tests: every greedy matching made by sorting all its pairs (the reference for the rounds).
  bool sortedMatching = false;
  // Tests: the most pairs a greedy matching's scores are taken for at once (0: the widest lanes
  // the processor runs, 1: one pair at a time, the reference for the lanes).
  int pairLanes = 0;
  // Tests: every seed's near ends gathered cell by cell and sorted (the reference for the walk of
  // the cells' lists at once).
  bool sortedGather = false;
  // Tests: every small neighbourhood matched by the search that asks of each pair whether it is
  // admissible as it goes (the reference for the search over the candidates as bits).
  bool plainSearch = false;
  // Tests: a seed with one near end scored and matched as any other seed (the reference for the
  // seeds of a long path, joined without the lists of pairs and the matching).
  bool generalPairs = false;
};

// Most edge records a hidden-line map may hold (64 bytes each, 512 MiB in all): a picture whose
// map would need more fails before it gets the memory.
inline constexpr int64_t kHiddenLineMaxEdges = int64_t{8} * 1024 * 1024;
// A picture whose hidden-line map over the whole of it would need more records than this is cut
// into tiles with a small map each.
inline constexpr int64_t kHiddenLineSingleMapRecords = int64_t{1} << 16;
// Replaces the picture by its drawn moves without the pieces that lie beneath a fill of a higher
// path id (fills by their fill-edge outlines, even-odd or nonzero); fill-only outlines are copied
// through. False, picture unchanged, when memory runs out, a map would pass maxEdges records, or
// the abort flag is seen. singleMapRecords: see kHiddenLineSingleMapRecords (0: always tiles).
[[nodiscard]] bool RemoveHiddenLines(
    LPic &picture, LCvtCtx &context, int64_t maxEdges = kHiddenLineMaxEdges,
    int64_t singleMapRecords = kHiddenLineSingleMapRecords) noexcept;
// With o_hidden_line: keeps the points of drawn moves and the dark end of every drawn run; points
// of dark or fill-only moves go. *dropped: points of dark or fill-only moves seen. False, picture
// unchanged, when memory runs out.
[[nodiscard]] bool DropFillOnlyEdges(LPic &picture, LCvtCtx &context,
                                     int *dropped = nullptr) noexcept;
[[nodiscard]] bool RecombinePass(LPic &picture, LCvtCtx &context,
                                 const LRecombinePassArgs &args) noexcept;
// Splits every pair of compatible segments that cross (away from their ends, by o_overlap_same)
// at the crossing: one point per crossing and per grid cell both segments share; a segment with
// more than kOverlapTangleCrossings crossings per o_overlap_close of its length (and that many at
// least) lies in a dense tangle and is not split. *inserted: points inserted. False, picture
// unchanged, when memory runs out or on abort.
inline constexpr int kOverlapTangleCrossings = 16;
[[nodiscard]] bool SplitUpOverlaps(LPic &picture, LCvtCtx &context,
                                   int *inserted = nullptr) noexcept;
// Called by a long step at every poll of the abort flag, before the flag is read, with the
// number of polls so far: a test sets the flag from it to stop the step at a chosen place.
struct StepPollHook {
  void (*call)(void *user, LCvtCtx &context, int64_t poll) = nullptr;
  void *user = nullptr;
};
// Overlap removal's bounds for dense tangles, where every point lies near many others and the
// work would otherwise grow with the square of their number: a point within o_overlap_close of
// more than kOverlapTangleTouches segments splits none of them; a point is compared with at most
// kOverlapMaxNeighbours drawn points after it in its grid cell; a stretch (and a point's own
// window along its path) grows to at most kOverlapMaxStretch points; the search for overlaps
// ends once it has looked at kOverlapWorkPerPoint points per point of the picture (and
// kOverlapWorkBase more). What lies beyond stays drawn as it is.
inline constexpr int kOverlapTangleTouches = 16;
inline constexpr int kOverlapMaxNeighbours = 1024;
inline constexpr int kOverlapMaxStretch = 1024;
inline constexpr int64_t kOverlapWorkPerPoint = 4096;
inline constexpr int64_t kOverlapWorkBase = int64_t{1} << 22;
// What the overlap removal may spend on a picture over all its passes (LCvtCtx::overlapPairsLeft,
// overlapWorkLeft, overlapPointsLeft, overlapCrossingPointsLeft), from the points it starts with:
// the crossings' pairs of moves, units of work (the touch search's and the walk's points and
// pieces looked at), points its splits may add and, of those, points the splits at crossings may
// add (a real drawing's crossings add less than one a point, its touching points several). A split
// that would look at more pairs or add more points leaves the picture unsplit; the walk stops
// where the work runs out. A tangle's splits multiply its points, so that a
// bound per point of the split picture, as each pass's own, grows with the square of the tangle.
inline constexpr int64_t kOverlapPicturePairsPerPoint = 8192;
inline constexpr int64_t kOverlapPicturePairsBase = int64_t{1} << 22;
inline constexpr int64_t kOverlapPictureWorkPerPoint = int64_t{1} << 16;
inline constexpr int64_t kOverlapPictureWorkBase = int64_t{1} << 22;
inline constexpr int64_t kOverlapPicturePointsPerPoint = 128;
inline constexpr int64_t kOverlapPicturePointsBase = int64_t{1} << 16;
// Three points at crossings a point: the real drawings' most is 0.63 (pen, a sixth of the bound),
// while a scribble drawn over itself 250 times asks for 3.3 (818,000 from 250,000 points), and its
// passes over the split picture took 27-32 s.
inline constexpr int64_t kOverlapPictureCrossingPointsPerPoint = 3;
inline constexpr int64_t kOverlapPictureCrossingPointsBase = int64_t{1} << 16;
// *changes: the number of changes made (ends the overlap passes at 0).
[[nodiscard]] bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes,
                                  StepPollHook poll = {}) noexcept;
// Puts the runs in ascending order of their first point's group, runs of one group in their old
// order. *changes: group changes along the new order (the first run counts unless its group is
// -1). False, picture unchanged, when memory runs out.
[[nodiscard]] bool SortContoursByGroup(LPic &picture, LCvtCtx &context,
                                       int *changes = nullptr) noexcept;
// Rotates the point list so that the run whose first point lies nearest the reference
// (o_reshuffle_pic_ref_*) comes first; the old last point's move becomes dark. *first: the old
// index of the new first point (0: nothing moved). Works in place, never fails.
[[nodiscard]] bool ReshufflePicture(LPic &picture, LCvtCtx &context, int *first = nullptr) noexcept;
// *correlated: the picture now follows the previous frame. plainScan: every point of a queried
// grid cell is read through the grid and scored in full (the road the faster one must match,
// for tests); the result is the same either way.
[[nodiscard]] bool CorrelateWithPrevious(LPic &picture, LCvtCtx &context, bool *correlated,
                                         bool plainScan = false) noexcept;
// Writes the runs in the order of their nearest point's distance from the reference
// (o_sort_to_ref_*); by group (o_check_grp and o_sort_to_ref_check_grp) the runs of a group follow
// one another until the group is used up. Every run's last move is dark afterwards. False, picture
// unchanged, when memory runs out.
[[nodiscard]] bool SortToReference(LPic &picture, LCvtCtx &context) noexcept;
// Orders the paths (and turns open ones round) for short blank moves: a greedy order, then rounds
// of 2-opt and Or-opt moves until no move gains, o_optimize_fails rounds without gain, or
// o_optimize_timeout ticks of env's clock (o_optimize_timeout_step per round, both looked at
// inside a round). Never more blank travel than the greedy order; closed paths keep their
// direction; by group, paths stay in their group and groups in their order. Deterministic. False,
// picture unchanged, when memory runs out.
[[nodiscard]] bool OptimizePathOrder(LPic &picture, LCvtCtx &context, bool byGroup,
                                     const LPipelineEnv &env) noexcept;

// True when a previous frame exists, both point counts are at least minPoints and they differ by
// at most tolerance times the larger.
bool IsSimilarPointCount(const LPic &picture, const LPic *previous, int minPoints,
                         double tolerance) noexcept;
