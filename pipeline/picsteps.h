// The processing steps of a picture. Each is one function over the picture and the conversion
// context (parameters, closed-contour tolerance, abort flag); the comment above each states what it
// reads, what it changes and how it fails.
//
// Common contract: steps that return bool give false when their working memory could not be had,
// when the picture would pass the point cap (kMaxPicturePoints) or when they saw the abort flag;
// the picture is then left whole (as it was, or as a documented intermediate state). None of them
// writes the context's error record: a step refusing a picture past the cap notes the count it
// would have made (NotePointCapPassed), and the driver turns a false result without abort into a
// refusal that names that count and the cap, or "Out of memory!" when nothing was noted.
#pragma once

#include <cstdint>

#include "picture/lpic.h"

class LCvtCtx;
class LPic;

// Most points one move may receive from an interpolating step, and most points a step may make a
// picture hold: guards against tiny steps and resolutions that would multiply the point count.
inline constexpr int32_t kMaxPointsPerMove = 65536;
// A step's refusal of a picture that would hold `points` (> kMaxPicturePoints, picture/lpic.h)
// points, noted for the calling thread until the driver takes it; a later note replaces an earlier
// one. A step that stops writing at the cap without knowing how many points it would have made
// notes kPointCapPassedUncounted.
void NotePointCapPassed(int64_t points) noexcept;
// The count last noted on this thread (0 for none), and the note cleared.
int64_t TakePointCapPassed() noexcept;
// Width of the repeat limits in LPicPoint::attributes (at kPicAttrMinRepeatShift and
// kPicAttrMaxRepeatShift).
inline constexpr int32_t kRepeatLimitMask = 0xF;

// ---- The output frame ----

// The controller draws -1..1 in x and y and clips or wraps what lies beyond, so every point of a
// finished picture lies inside that frame, its edges included. A coordinate past an edge by no more
// than the edge's tolerance for its axis (edgeX, edgeY; at least kFrameRounding, what the steps'
// arithmetic rounds to) is put on the edge; moves that reach farther are cut at the edge
// (LPic::ClipToBox: the points made there lie on it exactly, and the move from where the picture
// leaves the frame to where it comes back is dark). A picture inside the frame is left as it is.
// False, with the picture as it was but for the coordinates put on an edge, when memory ran out or
// the cut picture would pass the point cap.
inline constexpr double kFrameRounding = 1e-9;
[[nodiscard]] bool ClipToFrame(LPic &picture, double edgeX = kFrameRounding,
                               double edgeY = kFrameRounding) noexcept;
// The edge's tolerance for a source whose unit is this long in the frame (0: not known): the unit,
// at most kFrameUnitMost. A source places its page's edge to a unit (Inkscape's metafile of an SVG
// page puts it 1/1249 of the frame past the frame's edge), so what lies within one unit past the
// edge lies on it.
inline constexpr double kFrameUnitMost = 1.0 / 512.0;
double FrameEdgeOfUnit(double unit) noexcept;

// ---- Scanner output model ----

// The number of points the scanner outputs for the picture under the o_scp_ display parameters.
// One pass, no allocation; non-positive maximum steps count no interpolated points.
int EstimateOutputPoints(const LPic &picture, const LCvtCtx &context) noexcept;
// out := the stream of output points of the picture, one record per output point, with the
// picture's attributes. Output points carry softRampOff at the dark switch point of every blank-on
// (and the frame's end) and at the first lit point after every blank move, softRampOn on the single
// copy of a switch point without repeats, both clear elsewhere. False (out empty) when memory runs
// out or the stream would pass the point cap.
[[nodiscard]] bool ExpandToOutputPoints(const LPic &picture, const LCvtCtx &context,
                                        LPic &out) noexcept;
// Appends dark points (repeat counts up to 15) that stand for exactly n output points, at the last
// point, whose move becomes dark and whose repeat count becomes at least 1. n < 1: nothing.
[[nodiscard]] bool AddPaddingPoints(LPic &picture, int n) noexcept;
// Every repeat count clamped to max(min(r, attribute maximum), attribute minimum); returns the
// number of points changed.
int ClampRepeats(LPic &picture) noexcept;

// ---- Smoothing, subdivision and smart interpolation ----

// Inserts points along every lit move so that no x step exceeds rx and no y step ry (rounded
// half up; an axis with a resolution <= 0 does not count). *inserted: points added. Polls the abort
// flag every run of moves.
[[nodiscard]] bool SubdivideToResolution(LPic &picture, const LCvtCtx &context, double rx,
                                         double ry, int *inserted = nullptr) noexcept;
// One 1/4-1/2-1/4 pass over every run (positions read from before the pass). Anchored points
// (repeat != 0) and the ends of open runs stay.
[[nodiscard]] bool Smooth(LPic &picture, const LCvtCtx &context) noexcept;

struct LSmartInterpolation {
  bool includeMarkedDark = true;  // also dark moves whose start carries the first mark
  bool normal = true;             // interpolate with normalStep
  double normalStep = 0.06;
  bool fine = true;  // moves shorter than fineThreshold use fineStep and fineMaxPoints
  double fineThreshold = 0.12;
  double fineStep = 0.02;
  int fineMaxPoints = 2;
  bool guards = true;  // guard points at guardDistance from anchored corners and switch points
  double guardDistance = 0.0125;
  int guardMinRepeat = 3;
};
// Inserts points along long moves for the scanner, with guards next to anchored corners.
// *interpolated and *guards count the points added. A step <= 0 counts as no interpolation.
[[nodiscard]] bool SmartInterpolate(LPic &picture, const LCvtCtx &context,
                                    const LSmartInterpolation &args, int *interpolated = nullptr,
                                    int *guards = nullptr) noexcept;

// ---- Thinning, dots and straightening ----

// Small isolated runs become dots (a lit and a dark copy at the run's centre, repeat 1, first
// mark set); then dots lying on other lit moves are deleted. *dots: made minus deleted;
// *deleted: deleted. Abort: the picture keeps the state before the interrupted phase.
[[nodiscard]] bool ConvertToDots(LPic &picture, const LCvtCtx &context, int *dots = nullptr,
                                 int *deleted = nullptr) noexcept;
// Drops points whose summed distance from the last kept point of their run stays below epsilon;
// every run keeps its last point. *dropped: points removed.
[[nodiscard]] bool ThinByDistance(LPic &picture, const LCvtCtx &context, double epsilon,
                                  int *dropped = nullptr) noexcept;
// Simplifies every run of like moves (ended by a change of blank state or an anchored point) by
// the farthest-point split, keeping points whose colour departs from the chord's. *removed: points
// removed. Works without recursion.
[[nodiscard]] bool Straighten(LPic &picture, const LCvtCtx &context, double epsilon,
                              bool ignoreColor, int colorTolerance, double colorMinDistance,
                              int *removed = nullptr) noexcept;

// ---- Anchor detection ----

// Points with a repeat count above `repeat` whose corner is not sharper than angle (or both of
// whose legs are shorter than minLength, or with a zero leg) get `repeat`. Returns points changed.
int DeanchorByAngle(LPic &picture, const LCvtCtx &context, double angle, double minLength,
                    int repeat) noexcept;
// Points with a repeat count below `repeat` whose corner is sharper than angle and one of whose
// legs is at least minLength get `repeat`. Returns points changed.
int AnchorByAngle(LPic &picture, const LCvtCtx &context, double angle, double minLength,
                  int repeat) noexcept;
// The same by the turn of the points' normal vectors.
int AnchorByNormalAngle(LPic &picture, const LCvtCtx &context, double angle, int repeat) noexcept;
// Adds repeats, one at a time, where a simulated scanner misses the path by more than h, as long
// as each brings the beam closer (at most r per point; open ends count as r + endRepeat during the
// simulation). *added: repeats added. Abort: false with the repeats added so far. Without
// shortcuts every look simulates the whole range again and takes every point's deviation in full,
// in order (the plain road the tests hold the fast one to; the repeats come out the same).
[[nodiscard]] bool AnchorByScanSim(LPic &picture, const LCvtCtx &context, double h, double lGood,
                                   int r, int endRepeat, int *added = nullptr,
                                   bool shortcuts = true) noexcept;
// The simulated beam over the points from..to (wrapped on the cached closed run): one sample per
// simulation step, its link holding the index of the point it belongs to.
[[nodiscard]] bool SimulateScanner(LPic &picture, const LCvtCtx &context, int from, int to,
                                   LPic &samples) noexcept;

// ---- Corner marking of traced outlines ----

// The cosine between (a-1) - a and (b+1) - b, indices wrapped on the cached run.
double TurnCosine(const LPic &picture, int a, int b) noexcept;
// Straightens a traced outline, marks its corners (mark bits), inserts the corner point of cut
// corners and sharpens them, and smooths once.
[[nodiscard]] bool MarkTracedCorners(LPic &picture, const LCvtCtx &context,
                                     double straightenEpsilon, double edgeEpsilon, double minEdge,
                                     double longEdge) noexcept;

// ---- Contour ends and closed contours ----

// Joins runs whose ends touch another run's end (and closes runs whose own ends touch), so that no
// short dark move separates them. *joins: joins made. More than 2,047 runs: nothing, true.
[[nodiscard]] bool TouchUpBlanks(LPic &picture, const LCvtCtx &context,
                                 int *joins = nullptr) noexcept;
// Reverses every run that turns left overall. *reversed: runs reversed.
[[nodiscard]] bool KeepRight(LPic &picture, const LCvtCtx &context,
                             int *reversed = nullptr) noexcept;
// Gives every closed run a new start: its most-repeated anchor, else the point nearest the
// reference. *changed: runs rewritten. In place, needing no memory: always true.
[[nodiscard]] bool ReshuffleClosedContours(LPic &picture, const LCvtCtx &context,
                                           int *changed = nullptr) noexcept;
// With overlap: draws run-up, redraw and run-out at the ends of closed runs; always applies the
// plain closing treatment of the frame's first, last and switch points. *overlapped: runs.
[[nodiscard]] bool OverlapClosedContours(LPic &picture, bool overlap, const LCvtCtx &context,
                                         int *overlapped = nullptr) noexcept;

// ---- Soft blanking ----

struct LSoftBlankArgs {
  double minDistance = 0.003;
  double minLength = 0.0031;
  double minAngle = 0.0;
  bool groupsSeparately = false;
  bool checkBound = false;
  double frameBox[6] = {-1, 1, -1, 1, -1, 1};
  double vboffDistance = 0.03;
  int vboffRepeat = 4;
  double nboffDistance = 0.0;
  int nboffRepeat = 0;
  double vbonDistance = 0.0;
  int vbonRepeat = 0;
  double nbonDistance = 0.02;
  int nbonRepeat = 4;
};
// Moves the switch places of free contour ends along the path, so that the beam switches on and
// off while moving. *softened: ends softened.
[[nodiscard]] bool SoftBlank(LPic &picture, const LCvtCtx &context, const LSoftBlankArgs &args,
                             int *softened = nullptr) noexcept;

// ---- Helpers shared by the steps ----

// The whole picture in reverse order, every move keeping its own colour, darkness and gradient.
// In place, needing no memory: always true.
[[nodiscard]] bool ReversePicture(LPic &picture) noexcept;
// The number of intermediate steps a move of squared length q gets with a longest step `step`:
// the integer part of sqrt(q) / step when q > step^2, capped at kMaxPointsPerMove; 0 for a step
// that is not positive.
int MoveSteps(double q, double step) noexcept;

// Path length of the moves from point a to point b (0 when b < a + 1).
double PathLength(const LPic &picture, int a, int b) noexcept;
// A place at path distance lo..hi from point a walking towards n: (i, t) on the move i -> i + 1
// (t 0: point i). No walk for lo <= 0 (a, 0). A place beyond n: (n, 0) and false. When the move
// that reaches lo passes hi as well, the place at (lo + hi) / 2; otherwise the point reached.
bool FindPathDistanceForward(const LPic &picture, int a, int n, double lo, double hi, int *i,
                             double *t) noexcept;
// The same walking back from point b towards a (not below a: (a, 0) and false).
bool FindPathDistanceBackward(const LPic &picture, int a, int b, double lo, double hi, int *i,
                              double *t) noexcept;
