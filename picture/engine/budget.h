// One budget of work and memory for a conversion, from the size of its input (LCvtCtx::budget).
// The engine sets it before a drawing's reader starts (the pipeline's driver, where it is called
// without one); the readers, the programs they start and every processing step take from the same
// pool where they do their work, and one that cannot finish within what is left stops at once:
// the conversion is refused naming the step and the budget. Traced bitmaps and pictures handed
// over without an input's size have no budget (a small compressed file may hold a large picture;
// their steps keep the bounds by points alone).
//
// Units of work are those the overlap removal counts (points and pieces looked at, 1-12 ns each
// on this machine, about 4 on average); steps that count in other units convert them. The memory
// is what the picture and a step's large structures hold at once.
#pragma once

#include <cstdint>

class LCvtCtx;

// So many units a byte of input, with the base: 1 MB may spend 2.6 G units. Real drawings ask for
// under 900 a byte in the overlap removal's walk, whose share is half of the whole; the rest is for
// hidden lines before it and the steps after it.
inline constexpr int64_t kBudgetWorkPerInputByte = int64_t{1} << 11;
inline constexpr int64_t kBudgetWorkBase = int64_t{1} << 29;
// So many bytes a byte of input, with the base: 1 MB may hold 1.25 GiB beside the process's own.
inline constexpr int64_t kBudgetBytesPerInputByte = 1024;
inline constexpr int64_t kBudgetBytesBase = int64_t{256} << 20;
// Every step is charged this much a point of the picture it leaves (a pass over 128-byte points).
inline constexpr int64_t kBudgetWorkPerPointStep = 8;
// The steps after the overlap removal (recombination, clean-up, anchoring, order, interpolation)
// walk the picture the removal leaves at about this many units a point all together: 1.9-2.4 us
// a point (470-600 units) on 2-3 M-point pictures of random curves and arcs, 0.4 us on the
// 98 K points the stroke-only ellipses keep. So much must be left before the first of them runs,
// so that a picture they cannot finish is refused then rather than after the time is spent; a
// step among them that grows the picture must find so much for each point it adds (up to the
// interpolation, whose new points only the steps after it walk). It is checked, not taken: each
// step takes what it walks, and a smaller picture costs a fraction of the price a point.
inline constexpr int64_t kBudgetWorkPerPointLateSteps = 600;
// A step holds the picture it reads and about as much again while it runs (a copy, or its
// structures): a picture larger than this share of the memory is not handed to the next step.
inline constexpr int64_t kBudgetPictureShare = 2;
// Points the overlap removal's splits may add a point of the picture it starts with: real
// drawings add at most 7.3 (car_x8), a thousand random points 36, each walked and joined after.
inline constexpr int64_t kBudgetAddedPointsPerPoint = 16;
// The overlap removal's units are points and pieces looked at, as its reference walk counts them;
// its faster roads answer most of a round's questions and a candidate's tests in ways they do not
// count, and on random curves and tight rows those came to 12-110 ns a unit against 2-7 on real
// drawings. Against its share of the budget a round is priced at this many units (its three
// questions, each reading a point or more) and a candidate, whose growth, decision and removal
// took 0.5-1 us on every family measured, at so many more.
inline constexpr int64_t kBudgetUnitsPerOverlapRound = 4;
inline constexpr int64_t kBudgetUnitsPerOverlapCandidate = 128;
// A piece of a move the overlap removal's touch search lays out, in units against the removal's
// share: its layout, its search and the splits it finds took 0.9-2.1 us (of all threads) a piece
// on random curves, lines and ellipses; the units its search counts are a few a piece.
inline constexpr int64_t kBudgetUnitsPerTouchPiece = 256;
// A pair of moves the crossing search tests, in units.
inline constexpr int64_t kBudgetUnitsPerCrossingPair = 8;
// A hidden-line step (about 45 ns) in units: at most 192 a byte (its own bound), so that its work
// and the overlap walk's share fit the budget together.
inline constexpr int64_t kBudgetUnitsPerHiddenLineStep = 4;

// Sets the budget from the input's size (none where inputBytes is not positive); Clear: none.
void StartBudget(LCvtCtx &context, int64_t inputBytes) noexcept;
// Whether a budget is set (one started before the reader holds through the processing).
bool BudgetSet(const LCvtCtx &context) noexcept;
// A budget of `work` units and `bytes` (each -1: no bound).
void SetBudget(LCvtCtx &context, int64_t work, int64_t bytes) noexcept;
void ClearBudget(LCvtCtx &context) noexcept;
// A budget for the span of a scope: started from the input's size, cleared when it ends.
class LScopedBudget {
 public:
  LScopedBudget(LCvtCtx &context, int64_t inputBytes) noexcept : context_(context) {
    StartBudget(context_, inputBytes);
  }
  ~LScopedBudget() { ClearBudget(context_); }
  LScopedBudget(const LScopedBudget &) = delete;
  LScopedBudget &operator=(const LScopedBudget &) = delete;

 private:
  LCvtCtx &context_;
};

// Units of work left (INT64_MAX without a budget).
int64_t BudgetWorkLeft(const LCvtCtx &context) noexcept;
// A step's share of the whole budget's work: 1 / parts of it (INT64_MAX without a budget).
int64_t BudgetShare(const LCvtCtx &context, int64_t parts) noexcept;
// Takes `units` of work; false, nothing taken and the budget noted as passed, when fewer are
// left. Steps that can stop short call it before the work they count.
[[nodiscard]] bool SpendWork(const LCvtCtx &context, int64_t units) noexcept;
// Takes work already done (a step that bounds itself by its share): never past zero, never noted.
void ChargeWork(const LCvtCtx &context, int64_t units) noexcept;
// Whether a picture of `points` points and `bytes` more for a step's structures fit the budget's
// memory; false, the budget noted as passed (unless `note` is false: a step that can do without),
// when they do not.
[[nodiscard]] bool FitsMemory(const LCvtCtx &context, int64_t points, int64_t bytes,
                              bool note = true) noexcept;
// Most points a picture may grow to within the memory while a step holds it twice (INT64_MAX
// without a budget).
int64_t BudgetPictureRoom(const LCvtCtx &context) noexcept;
// Whether a step passed the budget since it was set (SpendWork or FitsMemory said no).
bool BudgetPassed(const LCvtCtx &context) noexcept;
// The refusal for a passed budget, naming the step that passed it.
void BudgetRefusalText(const LCvtCtx &context, const char *step, char (&text)[320]) noexcept;
