// Whether two lit stretches may be taken for one another in overlap removal, and which one stays.
#pragma once

#include <cstdint>

#include <cstring>

#include "picture/lpic.h"
#include "pipeline/nextsteps.h"
#include "pipeline/picwriter.h"
#include "pipeline/workpages.h"

class LCvtCtx;

// Path flag bits of LPicPoint::pathFlags.
inline constexpr int32_t kPathStroked = 1;
inline constexpr int32_t kPathFillEdge = 2;
inline constexpr int32_t kPathFillOnly = 4;
inline constexpr int32_t kPathNonzero = 8;
// Move flag bits that make different groups count as one.
inline constexpr int32_t kGroupEquivalenceBits = 0xF00;

struct OverlapMatch {
  bool checkGroup, ignoreColor;
  int colorTolSq;
  bool hiddenLine, hiddenOverlap, favorStroked;

  struct Result {
    bool compatible;
    int order;  // +1: lhs stays and rhs's stretch goes; -1: rhs stays; 0: undecided
    bool loserIsFillEdge;
  };

  // The options from the overlap parameters of the context.
  explicit OverlapMatch(const LCvtCtx &context) noexcept;
  // With hidden lines, the stacking order (path id) and the fill and stroke flags decide first;
  // otherwise compatible when groups (or their equivalence bits) and colours agree, order 0.
  // P: LPicPoint, or OverlapKey. Always inlined: the neighbour searches call it for millions of
  // pairs, most of which only ask whether they are compatible.
  template <class P>
  [[gnu::always_inline]] Result Compare(const P &lhs, const P &rhs) const noexcept;
};

// The fields of a point that OverlapMatch::Compare reads, kept apart from the points by a search
// that compares a point with many others: 28 bytes read where a point spans two cache lines.
struct OverlapKey {
  int32_t pathFlags, pathId, group, moveFlags;
  struct {
    int32_t r, g, b;
  } color;
  static OverlapKey Of(const LPicPoint &p) noexcept {
    return {p.pathFlags, p.pathId, p.group, p.moveFlags, {p.color.r, p.color.g, p.color.b}};
  }
};

template <class P>
[[gnu::always_inline]] inline OverlapMatch::Result OverlapMatch::Compare(
    const P &lhs, const P &rhs) const noexcept {
  const bool lFill = lhs.pathFlags & kPathFillEdge, rFill = rhs.pathFlags & kPathFillEdge;
  const bool lOnly = lhs.pathFlags & kPathFillOnly, rOnly = rhs.pathFlags & kPathFillOnly;
  const bool lStroke = lhs.pathFlags & kPathStroked, rStroke = rhs.pathFlags & kPathStroked;
  if (hiddenLine) {
    if (rhs.pathId < lhs.pathId) {
      if (hiddenOverlap && lFill && !rOnly) return {true, +1, rFill};
      if (lOnly || rOnly) return {false, 0, false};
    } else if (rhs.pathId > lhs.pathId) {
      if (hiddenOverlap && rFill) {
        if (lOnly) return {false, 0, false};
        return {true, -1, lFill};
      }
      if (lOnly || rOnly) return {false, 0, false};
    } else {
      if (lOnly || rOnly) return {false, 0, false};
      if (favorStroked) {
        if (lStroke != rStroke) return lStroke ? Result{true, +1, rFill} : Result{true, -1, lFill};
      } else if (lFill != rFill) {
        return {true, lFill ? +1 : -1, false};
      }
    }
  }
  const bool groupOk = !checkGroup || lhs.group == rhs.group ||
                       ((lhs.moveFlags & rhs.moveFlags) & kGroupEquivalenceBits) != 0;
  // LPicColor::IsNear written out: the neighbour searches call this for most pairs they look at.
  const int dr = lhs.color.r - rhs.color.r, dg = lhs.color.g - rhs.color.g,
            db = lhs.color.b - rhs.color.b;
  const bool colourOk = ignoreColor || dr * dr + dg * dg + db * db <= colorTolSq;
  return {groupOk && colourOk, 0, false};
}

struct SplitRecord {
  int32_t segment;  // first point of the split segment
  int32_t other;    // the segment or point that caused the split
  double t;         // along the segment, strictly between 0 and 1
};

// A growing list of split records; false once memory runs out.
class SplitList {
 public:
  bool Add(const SplitRecord &r) noexcept {
    if (count_ == capacity_) {
      const int64_t cap = capacity_ == 0 ? kFirstCapacity : 2 * int64_t{capacity_};
      AMem<SplitRecord> bigger;
      SplitRecord *d = AllocWork(bigger, cap);
      if (!d) return false;
      // The kept records' pages at once (a large drawing's first pass keeps millions); the room
      // past them faults in as it is written, if ever.
      MakeWorkPages(d, count_);
      if (count_ > 0) std::memcpy(d, data_, sizeof(SplitRecord) * count_);
      block_ = bigger;
      data_ = d;
      capacity_ = static_cast<int32_t>(cap);
    }
    data_[count_++] = r;
    return true;
  }
  // Room for `count` records in all; false when memory runs out.
  bool Reserve(int64_t count) noexcept {
    if (count <= capacity_) return true;
    if (count > INT32_MAX) return false;
    AMem<SplitRecord> bigger;
    SplitRecord *d = AllocWork(bigger, count);
    if (!d) return false;
    // Reserved for records about to be written (the kept ones copied now, the others appended).
    MakeWorkPages(d, count);
    if (count_ > 0) std::memcpy(d, data_, sizeof(SplitRecord) * count_);
    block_ = bigger;
    data_ = d;
    capacity_ = static_cast<int32_t>(count);
    return true;
  }
  // Adds records[0, count) after the others; false when memory runs out.
  bool Append(const SplitRecord *records, int count) noexcept {
    if (count <= 0) return true;
    if (!Reserve(int64_t{count_} + count)) return false;
    std::memcpy(data_ + count_, records, sizeof(SplitRecord) * count);
    count_ += count;
    return true;
  }
  SplitRecord *Data() noexcept { return data_; }
  const SplitRecord *Data() const noexcept { return data_; }
  // Forgets the records from `count` on.
  void Truncate(int count) noexcept {
    if (count >= 0 && count < count_) count_ = count;
  }
  int Count() const noexcept { return count_; }

 private:
  static constexpr int kFirstCapacity = 256;
  AMem<SplitRecord> block_;
  SplitRecord *data_ = nullptr;
  int32_t count_ = 0, capacity_ = 0;
};

// Rebuilds the picture with a point inserted for every split (sorted by segment, parameter and
// cause), at the segment's own interpolation, unless it lies within tolerance of the segment's
// ends. *inserted: points inserted. The splits are reordered and overwritten on the way. False,
// picture unchanged, when memory runs out or the points would pass kMaxPicturePoints (noted).
// More than mostPoints (>= 0) points to insert leave the picture as it is (*inserted 0, true).
[[nodiscard]] bool InsertSplitPoints(LPic &picture, SplitRecord *splits, int count,
                                     double tolerance, int *inserted,
                                     int64_t mostPoints = -1) noexcept;

// Both attribute words take the larger minimum and the larger maximum repeat count.
void MergeRepeatLimits(LPicPoint &a, LPicPoint &b) noexcept;

// How SplitUpOverlaps and RemoveOverlaps find the moves that meet a move or lie near a point:
// through the pieces of every move entered into a grid (kGrid), or, for a picture of at most
// kOverlapDirectMoves lit moves, by looking at every move and walking the grid's cells only for
// those that are split (kChoose). Both find the same moves in the same cells: the direct way
// saves a small picture the pieces of moves that span hundreds of cells, and it has too few moves
// for a point's cells to hold kOverlapMaxNeighbours pieces. kGrid reads the cells from compact
// copies (SegmentCells, PointCells) made in the grid's order. kGridWalk walks the grid's own linked
// lists instead: the crossings pair by pair, the touching points piece by piece up to the bound
// (not through the pieces laid out with their moves' boxes), the removal's neighbours entry by
// entry, every candidate's stretches grown (none taken as grown in vain before): the reference
// both must agree with.
enum class OverlapSearch { kChoose, kGrid, kGridWalk };
inline constexpr int kOverlapDirectMoves = 96;
// threads: how many threads look at the cells' pairs of kGrid (0: one below a picture size, else
// up to four, as many as the process may use; tests ask for more on small pictures).
[[nodiscard]] bool SplitUpOverlaps(LPic &picture, LCvtCtx &context, int *inserted,
                                   OverlapSearch search, int threads = 0) noexcept;
// The crossings' split of kGrid holds at most this many records more than twice the points the
// overlap removal may still add (LCvtCtx::overlapPointsLeft); more leave the picture unsplit. More
// than the picture's bound leaves room for are counted instead of held.
inline constexpr int64_t kSplitRecordsSpare = int64_t{1} << 20;
// What the crossings' split of kGrid did, and the bound it asks (tests give a smaller one, so
// that a small picture passes it).
struct SplitBounds {
  int64_t pointCap = kMaxPicturePoints;
  int64_t pairs = 0;     // pairs of moves' runs looked at, every search counted
  int64_t mostHeld = 0;  // split records held at once, at most
  bool counted = false;  // the records outgrew what may be held: counted, then the kept ones made
  bool skipped = false;  // past the overlap removal's work or points left: the picture unsplit
};
[[nodiscard]] bool SplitUpOverlaps(LPic &picture, LCvtCtx &context, int *inserted,
                                   OverlapSearch search, int threads, SplitBounds &bounds) noexcept;
[[nodiscard]] bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes, StepPollHook poll,
                                  OverlapSearch search) noexcept;
// The lanes the touch search of kGrid tests its pieces' boxes in, several pieces a comparison:
// kWidest is the widest the processor runs; the others are for tests, which compare every set the
// processor runs (OverlapLanesRun) with the walk. Every set gives the same answers.
enum class OverlapLanes { kWidest, kTwo, kFour, kEight };
[[nodiscard]] bool OverlapLanesRun(OverlapLanes lanes) noexcept;
// threads: how many threads search the touching points of kGrid (0: one below a picture size,
// else up to four, as many as the process may use; tests ask for more on small pictures). Any
// count gives the same answers, polls and work.
[[nodiscard]] bool RemoveOverlaps(LPic &picture, LCvtCtx &context, int *changes, StepPollHook poll,
                                  OverlapSearch search, OverlapLanes lanes,
                                  int threads = 0) noexcept;
// The lit moves (their first points) of the picture, when there are at most `limit`, in
// moves[0..limit); else -1.
int SmallLitMoves(const LPic &picture, int limit, int32_t *moves) noexcept;
