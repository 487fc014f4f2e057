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
// into tiles with a small map each (counted without the crossings: a single map that passes
// kHiddenLineSingleMapMostRecords all the same is given up for tiles).
inline constexpr int64_t kHiddenLineSingleMapRecords = int64_t{1} << 16;
// The records past which a single map is given up for tiles: 16 times the count it was chosen
// by (a picture of 3,000 letters drawn over each other six times counted 54,024 and passed 8 Mi
// records after a seventh of its edges, at 844 MiB; in tiles it converts in a few seconds).
inline constexpr int64_t kHiddenLineSingleMapMostRecords = int64_t{1} << 20;
// The work hidden-line removal may spend on a picture, from the input's size, in steps of about
// 45 ns of CPU on this machine: a record of a map (four past a map's first 32,768, whose records
// no longer stay in the caches), two for each part of a drawn move in a tile (kept to the end,
// with its pieces), one for each step of the walk and a quarter for each slab a stroke's colour
// reads. So many a fill edge, and no more than so many a byte of the file converted
// (LCvtCtx::inputBytes, where known), each with the base: a file of 1 MB may spend 218 million
// steps, some 10-13 s of the stage on the worst drawings made for it. Fills that lie over each
// other many times make every map hold many records (a crossing cuts its slab across the map),
// and a few bytes of text can ask for many such fills: 100,000 letters in a line (a file of
// 100 KB) came over each other 188 times and asked for 21 million parts and over a thousand
// records a fill edge (minutes). Real drawings ask for at most 1,017 a fill edge and 187 a byte
// (6,000 pen strokes hatched in crowds, 89 % of its budget; the bench's pen drawing 37 %), the
// corpora's for under 10 %.
inline constexpr int64_t kHiddenLinePictureRecordsPerFillEdge = 2048;
inline constexpr int64_t kHiddenLinePictureRecordsPerInputByte = 192;
inline constexpr int64_t kHiddenLinePictureRecordsBase = int64_t{1} << 24;
inline constexpr int64_t kHiddenLineRecordsPerPart = 2;
// The memory hidden-line removal may hold, in bytes: the picture it reads (twice: the new one
// copies its fill-only outlines), the parts of the drawn moves, every walking thread's map (its
// records with their copies and slabs), the pieces and the points kept pieces write. Counted
// before it is taken, as the work is: so many a byte of the file converted, no more than so many
// a fill edge, each with the base. A file of 1 MB may hold 1 GiB here, which leaves the rest of a
// 1.5 GB conversion to the process and the stage's rounding (its largest map grows by doubling).
// Real drawings hold at most 22 % of it (the pen strokes; the largest drawings 15-19 %).
inline constexpr int64_t kHiddenLineBytesPerInputByte = 256;
inline constexpr int64_t kHiddenLineBytesPerFillEdge = 4096;
inline constexpr int64_t kHiddenLineBytesBase = int64_t{768} << 20;
// A bound of hidden-line removal that stopped it (records and bytes 0: none): with picture, the
// budget of the picture's work (records; inputBytes 0 where it came from the fill edges), else
// one map's bound (records); bytes: the memory the stage may hold (with inputBytes as for the
// work).
struct HiddenLineBoundPassed {
  int64_t records = 0;
  int64_t fillEdges = 0;
  int64_t inputBytes = 0;
  bool picture = false;
  int64_t bytes = 0;
};
// What hidden-line removal spent on a picture beside its bounds: the work (map records, parts
// and the walk's steps) and the memory it held (the last run's, where a single map gave way to
// tiles).
struct HiddenLineSpent {
  int64_t work = 0, workBound = 0, bytes = 0, bytesBound = 0;
};
// The refusal for a bound passed, naming it.
void HiddenLineRefusalText(const HiddenLineBoundPassed &passed, char (&text)[320]) noexcept;
// Replaces the picture by its drawn moves without the pieces that lie beneath a fill of a higher
// path id (fills by their fill-edge outlines, even-odd or nonzero); fill-only outlines are copied
// through. False, picture unchanged, when memory runs out, a map would pass maxEdges records or
// the maps the picture's budget (*passed says which), or the abort flag is seen.
// singleMapRecords: see kHiddenLineSingleMapRecords (0: always tiles).
[[nodiscard]] bool RemoveHiddenLines(LPic &picture, LCvtCtx &context,
                                     int64_t maxEdges = kHiddenLineMaxEdges,
                                     int64_t singleMapRecords = kHiddenLineSingleMapRecords,
                                     HiddenLineBoundPassed *passed = nullptr,
                                     HiddenLineSpent *spent = nullptr) noexcept;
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
// A drawing's removal also takes no more than its share of the conversion's budget
// (picture/engine/budget.h): its bound by points was 16 G units for 1 MB of 16-bit points. Traced
// bitmaps keep the bounds by points alone.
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
