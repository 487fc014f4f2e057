// What the stages of hidden-line removal (pipeline/hiddenlines*.cpp) share: the map's records,
// the working storage, the walker and the tree whose steps the stage files define.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "pipeline/hiddenlines.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"
#include "pipeline/runparts.h"
#include "pipeline/splitchunks.h"
#include "platform/posix/thread.h"
#include "system/defines/prefault.h"

namespace hiddenlines {

constexpr double kWalkLimit = 100000.0;   // the walker clamps coordinates to this
constexpr double kSentinelX = 1000000.0;  // sentinels bound every slab beyond the walk
// Any two other positions lie at least 1e-216 apart: an x difference of up to 2e5 over that stays
// finite (about 1e221).
constexpr double kTinyPosition = 1e-200;
constexpr int32_t kNone = -1;
// More than the rounding of an edge's x at a height inside its slab (an interpolation between its
// x on the borders, all within the sentinels' +-kSentinelX: under 1e-9).
constexpr double kStartGap = 1e-6;
constexpr int32_t kVisSentinel = -2;   // visRank of a sentinel: uncovered, lowest path id
constexpr int32_t kVisUncovered = -1;  // visRank of an interval no fill covers
const LPicColor kNoColour{0, 0, 0, -1};

// One piece of a fill edge spanning one slab. Records come from blocks and are never freed singly;
// links are record numbers.
struct DSHLEdge {
  double xlo, xhi;  // x at the slab's bottom and top
  double slope;     // dx / dy
  int32_t slab;     // the slab's record
  int32_t rank;     // rank of the fill's path id among the fills (kNone for sentinels)
  int32_t visRank;  // the topmost fill right of this edge: a rank, kVisUncovered or kVisSentinel
  // The colour (DSHLTree::fillColours_) a stroke along this edge takes from the fills (kNone:
  // none): that of the topmost fill of the higher of the two intervals it separates (the right
  // one on equal paths).
  int32_t touch;
  int32_t colour;  // the fill's colour (DSHLTree::fillColours_; kNone: fill-only or sentinel)
  int32_t prevX, nextX, up, down;
  uint8_t upward, nonzero;
};

static_assert(sizeof(DSHLEdge) == 64, "an edge record fills one cache line");

struct DSHLSlab {
  double ylo, yhi;
  int32_t left;     // its left sentinel
  uint8_t visDone;  // the visibility of its edges is computed
  // Its copies' distinct colours that merges take, with the copies that carry each
  // (DSHLTree::slabColours_ from colourStart), made on the slab's first merge over at most 64
  // copies; colourCount kColoursUnknown: not made yet, kColoursNone: too many copies or colours.
  uint8_t colourCount;
  // Its edges' copies in DSHLTree::rows_ (from rowStart, sentinels included), made with the
  // visibility; rowStart kNone: none.
  int32_t rowStart, rowCount;
  // The greatest components of the colours its edges give strokes along them (INT_MAX: not
  // known), made with the visibility.
  int32_t touchR, touchG, touchB;
  int32_t colourStart;
};

static_assert(sizeof(DSHLSlab) == 48, "slab records keep their 48 bytes");

constexpr uint8_t kColoursUnknown = 255, kColoursNone = 254;
constexpr int kSlabColours = 8;  // the most distinct colours a slab's summary holds

// A colour of a slab's copies, and those that carry it (bit i: the copy at index i).
struct DSHLSlabColour {
  int32_t r, g, b;
  uint64_t rows;
};

// What a slab's merge test found for the colour it was last asked about (r, g, b): the copies whose
// colour is brighter in some component, and the least and greatest x at the slab's bottom and
// slopes among them. Pieces of one stroke ask the slabs near them about the same colour again and
// again.
struct DSHLMergeMemo {
  int32_t r, g, b;
  uint8_t made;  // 0: made for no colour yet (the slab's summary was made since)
  uint64_t brighter;
  double xloMin, xloMax, slopeMin, slopeMax;
};

// A copy of an edge of a slab, in the slab's order: the searches on its borders and the colour
// merges read these in a row instead of following links through the records.
struct DSHLRow {
  double xlo, xhi, slope;
  int32_t touch, edge;
};

// A fill edge as a map takes it: rank among all fills, the fill's colour (DSHLTree::fillColours_;
// kNone: fill-only), its place in the picture (kNone: made for a tile) and its winding rule.
struct DSHLInEdge {
  double x0, y0, x1, y1;
  int32_t rank, colour, order;
  uint8_t nonzero;
};

// The part of drawn move seg (from the point of that index) inside one tile, from parameter t.
struct DSHLSubSeg {
  int32_t tile, seg;
  double t;
  double x0, y0, x1, y1;
};

// One piece of a drawn move as walked: kept (with its colour) or hidden; its row of tiles and seq
// (counted by the thread that walked the row) keep walk order.
struct DSHLPiece {
  int32_t seg, seq;
  double t;
  double xs, ys, xe, ye;
  LPicColor colour;
  uint8_t visible;
  int32_t row;
};

static_assert(sizeof(DSHLPiece) == 72, "the row fits the record's padding");

// The most threads that walk a picture's rows of tiles. Each holds maps and lists of its own; on
// the largest drawing eight still shortened the stage's wall clock against four, and its peak
// stayed where it was (the picture's own lists are the peak, not the walkers' maps).
constexpr int kMostWalkers = 8;

// The memory a map's record holds with what goes with it: the record, its copy in the slab's
// order and its share of a slab (a slab holds two sentinels at least).
constexpr int64_t kMapBytesPerRecord =
    sizeof(DSHLEdge) + sizeof(DSHLRow) + sizeof(DSHLSlab) / 2 + sizeof(int32_t);
// The work of a map of so many records: one step a record while the map stays within a core's
// caches (32,768 records, 2 MiB), kLargeMapRecordWork a record past that. Records of the large
// maps of fills over each other hundreds of times cost about four times the CPU of a small map's
// (174 against 43 ns on this machine), and the budget is one of CPU time.
constexpr int64_t kCachedMapRecords = 32768;
constexpr int64_t kLargeMapRecordWork = 4;
constexpr int64_t MapWork(int64_t records) {
  return records + (kLargeMapRecordWork - 1) * std::max<int64_t>(records - kCachedMapRecords, 0);
}
// The least share of records a map takes from the memory at a time (1 MiB or so).
constexpr int64_t kMapRecordsTaken = 8192;
// A piece hidden, and one kept with the most points it writes (its start and end).
constexpr int64_t kPieceBytes = sizeof(DSHLPiece);
constexpr int64_t kKeptPieceBytes = sizeof(DSHLPiece) + 2 * int64_t{sizeof(LPicPoint)};
// The walk's steps and pieces are taken from the picture's budgets once this many steps are
// counted (and at the end): the walkers share the budgets, and a count at every part would make
// them wait on each other. A batch's pieces hold 5 MiB at most.
constexpr int64_t kWalkStepWork = 4;
constexpr int64_t kWalkCountBatch = kWalkStepWork << 14;

// What the threads walking the rows share: the next row to take, and a stop once one has failed.
struct DSHLRowQueue {
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
};

// The order of one walk over the rows in turn: by move and place on it; a part's pieces come from
// one row, in the order its thread counted them.
inline bool PieceBefore(const DSHLPiece &a, const DSHLPiece &b) noexcept {
  if (a.seg != b.seg) return a.seg < b.seg;
  if (a.t != b.t) return a.t < b.t;
  if (a.row != b.row) return a.row < b.row;
  return a.seq < b.seq;
}

// The pieces of several lists, each in PieceBefore's order, taken in that order without being
// gathered into one.
class DSHLPieceMerge {
 public:
  void Add(const DSHLPiece *first, int64_t count) noexcept {
    if (count > 0) lists_[listCount_++] = List{first, first + count};
  }
  // The next piece (nullptr: none left).
  const DSHLPiece *Front() noexcept {
    if (front_ < 0) {
      for (int k = 0; k < listCount_; ++k) {
        const List &l = lists_[k];
        if (l.at != l.end && (front_ < 0 || PieceBefore(*l.at, *lists_[front_].at))) front_ = k;
      }
      if (front_ < 0) return nullptr;
    }
    return lists_[front_].at;
  }
  void Pop() noexcept {
    ++lists_[front_].at;
    front_ = -1;
  }

 private:
  struct List {
    const DSHLPiece *at, *end;
  };
  List lists_[kMostWalkers] = {};
  int listCount_ = 0, front_ = -1;
};

}  // namespace hiddenlines

// Pieces are written whole when pushed: the working storage leaves its room as allocated, instead
// of writing every element of it (and making every page of the room) first.
template <>
struct AMemElementTraits<hiddenlines::DSHLPiece> {
  static constexpr AMemElementDestructor destroy = &DestroyPodArray;
  static void Construct(hiddenlines::DSHLPiece *, int32_t) noexcept {}
};

namespace hiddenlines {

// A change of winding at height y along a tile's left margin, for the fills of one rank.
struct DSHLEvent {
  double y;
  int32_t rank, delta, colour;
  uint8_t nonzero;
};

// The order the margin's events are summed in: by winding rule, rank and height.
inline bool EventBefore(const DSHLEvent &a, const DSHLEvent &b) noexcept {
  if (a.nonzero != b.nonzero) return a.nonzero < b.nonzero;
  if (a.rank != b.rank) return a.rank < b.rank;
  return a.y < b.y;
}

// Growing working storage of plain records; every allocation can fail.
template <class T>
class DSHLVec {
 public:
  T *Data() noexcept { return d_; }
  const T *Data() const noexcept { return d_; }
  T &operator[](int64_t i) noexcept { return d_[i]; }
  const T &operator[](int64_t i) const noexcept { return d_[i]; }
  int64_t Size() const noexcept { return n_; }
  void Clear() noexcept { n_ = 0; }
  void Free() noexcept {
    block_.Release();
    d_ = nullptr;
    n_ = cap_ = made_ = 0;
  }
  void Shrink(int64_t n) noexcept { n_ = n; }
  // Reads another's elements, which it keeps and must not change or free meanwhile; holds none of
  // its own (a Push would copy them first).
  void Borrow(const DSHLVec &other) noexcept {
    block_.Release();
    d_ = other.d_;
    n_ = cap_ = made_ = other.n_;
  }
  void Swap(DSHLVec &other) noexcept {
    std::swap(block_, other.block_);
    std::swap(d_, other.d_);
    std::swap(n_, other.n_);
    std::swap(cap_, other.cap_);
    std::swap(made_, other.made_);
  }
  // Makes the pages of the room up to `ahead` elements past the last one at once, when the
  // elements reach within half of that of those made before: a list that grows by small steps
  // into room given at once then pays one call for many pages instead of a fault for each (see
  // system/defines/prefault.h), and the process holds at most `ahead` elements more than it uses.
  void PrefaultAhead(int64_t ahead) noexcept {
    if (n_ + ahead / 2 <= made_) return;
    const int64_t from = std::max(made_, n_), to = std::min(cap_, n_ + ahead);
    if (to > from) PrefaultArray(d_ + from, to - from);
    made_ = std::max(made_, to);
  }
  [[nodiscard]] bool Reserve(int64_t want) noexcept {
    if (want <= cap_) return true;
    const int64_t cap = std::max<int64_t>(want, std::max<int64_t>(16, 2 * cap_));
    AMem<T> bigger;
    T *d = AllocWork(bigger, cap);
    if (!d) return false;
    // The kept part's pages at once; the room past it faults in as it is written, if ever.
    PrefaultArray(d, n_);
    if (n_ > 0) std::copy(d_, d_ + n_, d);
    block_ = static_cast<AMem<T> &&>(bigger);
    d_ = d;
    cap_ = cap;
    made_ = n_;
    return true;
  }
  [[nodiscard]] bool Push(const T &v) noexcept {
    if (n_ == cap_ && !Reserve(n_ + 1)) return false;
    d_[n_++] = v;
    return true;
  }
  // A new last element for the caller to write (nullptr: no room), field by field: a record built
  // whole and copied goes through the stack, where wide reads wait on the narrow writes before.
  [[nodiscard]] T *Add() noexcept {
    if (n_ == cap_ && !Reserve(n_ + 1)) return nullptr;
    return &d_[n_++];
  }

 private:
  AMem<T> block_;
  T *d_ = nullptr;
  int64_t n_ = 0, cap_ = 0;
  int64_t made_ = 0;  // the elements whose pages PrefaultAhead made (or the copy wrote)
};

// Appends a fill edge written field by field (see DSHLVec::Add): the tiles' lists take tens of
// millions of them on large drawings.
[[nodiscard]] inline bool AddInEdge(DSHLVec<DSHLInEdge> &to, double x0, double y0, double x1,
                                    double y1, int32_t rank, int32_t colour, int32_t order,
                                    uint8_t nonzero) noexcept {
  DSHLInEdge *e = to.Add();
  if (!e) return false;
  e->x0 = x0;
  e->y0 = y0;
  e->x1 = x1;
  e->y1 = y1;
  e->rank = rank;
  e->colour = colour;
  e->order = order;
  e->nonzero = nonzero;
  return true;
}

// Merges two lists of events, each in EventBefore's order, into `to` (cleared first, with room
// for both): the deltas of equal keys summed into the first of them, keys summing to zero left
// out (a key's first event is a's before b's).
inline void MergeEvents(const DSHLEvent *a, int64_t na, const DSHLEvent *b, int64_t nb,
                        DSHLVec<DSHLEvent> &to) noexcept {
  to.Clear();
  DSHLEvent *out = to.Data();
  int64_t m = 0, i = 0, j = 0;
  bool open = false;  // out[m] holds the sum of the current key
  while (i < na || j < nb) {
    const DSHLEvent &e = j >= nb || (i < na && !EventBefore(b[j], a[i])) ? a[i++] : b[j++];
    if (open && out[m].nonzero == e.nonzero && out[m].rank == e.rank && out[m].y == e.y) {
      out[m].delta += e.delta;
      continue;
    }
    if (open && out[m].delta != 0) ++m;
    out[m] = e;
    open = true;
  }
  if (open && out[m].delta != 0) ++m;
  to.Shrink(m);
}

inline double WalkClamp(double v) noexcept {
  if (!(v == v)) return 0.0;  // a position that is not a number cannot be ordered
  // Positions nearer zero than this are zero: two heights that close would make a band so thin
  // that the slope of an edge across it overflows, and the order of the band's edges is lost.
  if (std::fabs(v) < kTinyPosition) return 0.0;
  return std::clamp(v, -kWalkLimit, kWalkLimit);
}

class DSHLTree;

// Walks one segment through the map, one piece per interval of a slab (horizontal segments: per
// interval along the line).
class DSHLSegItor {
 public:
  enum Kind : uint8_t { kFinished, kPoint, kRight, kLeft, kUpward, kDownward };

  DSHLSegItor(DSHLTree &tree, bool touch) noexcept;
  void Start(double x0, double y0, double x1, double y1, int32_t hint) noexcept;
  // Next piece; false when the segment is done.
  bool Step() noexcept;
  // Recomputes the current piece (after the map changed under it).
  void Advance() noexcept;

  Kind kind = kFinished;
  bool touch;
  int32_t edge = kNone;  // left edge of the interval holding the piece
  // The slab of a sloped piece and its heights as read for it: the map's building takes them from
  // here instead of reading them again through the edge (nothing writes the slab in between).
  int32_t slab = kNone;
  double slabLo = 0, slabHi = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double xs = 0, ys = 0, xe = 0, ye = 0;

 private:
  void AdvanceSloped(bool upward) noexcept;
  void AdvanceHorizontal() noexcept;

  DSHLTree &t_;
  double k_ = 0;  // dx / dy
};

class DSHLTree {
 public:
  DSHLTree(const LPic &pic, LCvtCtx &ctx, int64_t maxEdges, int64_t singleMapRecords,
           const HiddenLineRoads &roads) noexcept
      : roads_(roads),
        pic_(pic),
        ctx_(ctx),
        maxEdges_(maxEdges),
        singleMapRecords_(singleMapRecords),
        mapLimit_(maxEdges),
        epsSame_(ctx.o_dshl_epsilon_same),
        stripDy_(ctx.o_dshl_epsilon_strip_dy),
        cEpsilon_(ctx.o_dshl_c_epsilon_same),
        favorStroked_(ctx.o_color_favor_stroked) {}

  // The fill edges, the tiles and the drawn moves cut into them. False: memory (or the bound on
  // the map) ran out, or the abort flag was seen (as for the steps below).
  [[nodiscard]] bool Prepare() noexcept;
  // Takes what a prepared tree made, to walk rows of it: that tree must outlive this one's walk.
  void ShareFrom(const DSHLTree &prepared) noexcept;
  // Walks the rows of tiles the queue hands out; pieces go to this tree's list.
  [[nodiscard]] bool WalkRows(DSHLRowQueue &queue, int walkers) noexcept;
  // Writes the picture from the pieces of this tree and the others (their lists are taken).
  [[nodiscard]] bool Write(LPic &out, DSHLTree *const *others, int count) noexcept;
  int RowCount() const noexcept { return static_cast<int>(rowY_.Size()) - 1; }
  // The fill edges the rows' maps are built from, each counted once for every row it reaches.
  int64_t RowEdgeCount() const noexcept { return rowEdges_.Size(); }
  bool SingleMap() const noexcept { return singleMap_; }
  int64_t FillEdgeCount() const noexcept { return fills_.Size(); }
  // The work the picture may ask for: the parts of its drawn moves in the tiles and the records
  // of all its maps, from its fill edges and the input's size (Prepare works it out and takes
  // the parts; the maps are counted down as they are built, a tree that shares a prepared one's
  // rows counting down the prepared one's).
  void SetBudget(const HiddenLineBudget &budget) noexcept { budget_ = budget; }
  int64_t Allowed() const noexcept { return allowed_; }
  bool AllowedByBytes() const noexcept { return allowedByBytes_; }
  int64_t RecordsLeft() const noexcept { return recordsLeft_->load(std::memory_order_relaxed); }
  // The memory the picture may hold (Prepare works it out; every tree that walks its rows counts
  // down the prepared one's).
  int64_t AllowedBytes() const noexcept { return allowedBytes_; }
  bool AllowedBytesByInput() const noexcept { return allowedBytesByInput_; }
  int64_t BytesLeft() const noexcept { return bytesLeft_->load(std::memory_order_relaxed); }
  // Which bound stopped a map: one map past maxEdges, a single map over the whole picture past
  // kHiddenLineSingleMapMostRecords (tiles are made instead), the work of the picture past the
  // budget, or the memory it holds past its bound.
  enum class Bound : uint8_t { kNone, kMap, kSingle, kPicture, kMemory };
  Bound BoundPassed() const noexcept { return bound_; }

  // ---- The map ----------------------------------------------------------------------------------
  DSHLEdge &E(int32_t i) noexcept { return edges_[i]; }
  const DSHLSlab &SlabOf(int32_t e) noexcept { return slabs_[E(e).slab]; }
  // x of edge e at y, from the nearer end.
  double XAt(int32_t e, double y) noexcept {
    const DSHLEdge &d = E(e);
    const DSHLSlab &s = slabs_[d.slab];
    return XIn(d, s.ylo, s.yhi, y);
  }
  const DSHLEdge *Edges() const noexcept { return edges_; }
  const DSHLSlab *Slabs() const noexcept { return slabs_; }
  // XAt of an edge of the slab from ylo to yhi.
  static double XIn(const DSHLEdge &d, double ylo, double yhi, double y) noexcept {
    return y - ylo <= yhi - y ? d.xlo + (y - ylo) * d.slope : d.xhi - (yhi - y) * d.slope;
  }
  // The rightmost edge of e's slab whose x at y is at most x.
  int32_t FindAtOrLeft(int32_t e, double y, double x) noexcept {
    const DSHLSlab &s = SlabOf(e);  // every edge met is in e's slab
    const double ylo = s.ylo, yhi = s.yhi;
    while (E(e).nextX != kNone && XIn(E(E(e).nextX), ylo, yhi, y) <= x) e = E(e).nextX;
    while (E(e).prevX != kNone && XIn(E(e), ylo, yhi, y) > x) e = E(e).prevX;
    return e;
  }
  // From edge e to the slab holding y (on a border: the slab above with upward, else below).
  int32_t ToSlab(int32_t e, double y, bool upward) noexcept {
    for (;;) {
      const DSHLSlab &s = SlabOf(e);
      const bool above = upward ? y >= s.yhi : y > s.yhi;
      const bool below = upward ? y < s.ylo : y <= s.ylo;
      const int32_t next = above ? E(e).up : below ? E(e).down : kNone;
      if (next == kNone) return e;
      e = next;
    }
  }
  // FindAtOrLeft(ToSlab(e, y, upward), y, x), each slab's heights read once: the slab found and
  // its heights come out in *slab, *lo and *hi (every edge FindAtOrLeft meets is in that slab).
  int32_t FindInSlab(int32_t e, double y, bool upward, double x, int32_t *slab, double *lo,
                     double *hi) noexcept {
    const DSHLEdge *const ed = edges_;
    int32_t si;
    double ylo, yhi;
    for (;;) {
      si = ed[e].slab;
      ylo = slabs_[si].ylo;
      yhi = slabs_[si].yhi;
      const bool above = upward ? y >= yhi : y > yhi;
      const bool below = upward ? y < ylo : y <= ylo;
      const int32_t next = above ? ed[e].up : below ? ed[e].down : kNone;
      if (next == kNone) break;
      e = next;
    }
    while (ed[e].nextX != kNone && XIn(ed[ed[e].nextX], ylo, yhi, y) <= x) e = ed[e].nextX;
    while (ed[e].prevX != kNone && XIn(ed[e], ylo, yhi, y) > x) e = ed[e].prevX;
    *slab = si;
    *lo = ylo;
    *hi = yhi;
    return e;
  }
  // An edge of the slab holding y to search for x from, from the hint when y lies in or next to
  // its slab, else from the index of slabs by y (the slab's left sentinel) or the record noted
  // in the grid near (x, y) (an edge left of x: see NearStart).
  int32_t Locate(int32_t hint, double y, bool upward, double x) noexcept {
    if (hint != kNone) {
      const DSHLSlab &s = SlabOf(hint);
      if (y >= s.ylo && y <= s.yhi) return ToSlab(hint, y, upward);
    }
    const double f = (y - yIndexLo_) * yIndexScale_;
    int b = 0;
    if (f > 0.0) b = f >= yIndexSize_ - 1 ? yIndexSize_ - 1 : static_cast<int>(f);
    const int32_t near = NearStart(y, upward, x);
    if (near != kNone) {
      yIndex_[b] = slabs_[E(near).slab].left;
      return near;
    }
    // A band not used yet starts from the nearest one that was.
    int32_t from = firstEdge_;
    for (int d = 0; d < yIndexSize_; ++d) {
      if (b - d >= 0 && yIndex_[b - d] != kNone) {
        from = yIndex_[b - d];
        break;
      }
      if (b + d < yIndexSize_ && yIndex_[b + d] != kNone) {
        from = yIndex_[b + d];
        break;
      }
    }
    const int32_t e = ToSlab(from, y, upward);
    yIndex_[b] = slabs_[E(e).slab].left;
    return e;
  }
  bool Aborted() const noexcept { return ctx_.abortFlag.load(std::memory_order_relaxed); }
  double EpsSame() const noexcept { return epsSame_; }

  // The cell of the grid over the map's box that holds (x, y); positions outside go to the border
  // cells, those that are not numbers to the first.
  int GridCell(double x, double y) const noexcept {
    const double fx = (x - gridXLo_) * gridXScale_, fy = (y - yIndexLo_) * gridYScale_;
    int cx = 0, cy = 0;
    if (fx > 0.0) cx = fx >= kGridX - 1 ? kGridX - 1 : static_cast<int>(fx);
    if (fy > 0.0) cy = fy >= kGridY - 1 ? kGridY - 1 : static_cast<int>(fy);
    return cy * kGridX + cx;
  }
  void NoteInGrid(double x, double y, int32_t e) noexcept {
    grid_[GridCell(x, y)] = GridEntry{gridStamp_, e};
  }
  // An edge of the slab holding y (as ToSlab takes it) from which FindAtOrLeft finds for x what it
  // finds from the slab's left sentinel, reached from the record noted in the grid near (x, y);
  // kNone when there is none. On a border of a map whose positions are all finite the x of a
  // slab's edges never decrease from left to right, so every edge left of one whose x on both
  // borders lie left of x, by more than the rounding of x at a height inside the slab, lies
  // left of x at y too: the walk from the sentinel passes it and goes on from it as from there.
  int32_t NearStart(double y, bool upward, double x) noexcept {
    if (!finite_ || roads_.plainBorderSearch) return kNone;
    const GridEntry &g = grid_[GridCell(x, y)];
    if (g.stamp != gridStamp_) return kNone;
    int32_t e = ToSlab(g.edge, y, upward);
    const DSHLSlab &s = SlabOf(e);
    // ToSlab stops early only where a link is missing: the slab must hold y as it takes it.
    if (!(upward ? s.ylo <= y && y < s.yhi : s.ylo < y && y <= s.yhi)) return kNone;
    while (E(e).prevX != kNone && !(std::max(E(e).xlo, E(e).xhi) < x - kStartGap)) e = E(e).prevX;
    return e;
  }

 private:
  // Builds the map of the given fill edges (in this order), over the previous one.
  [[nodiscard]] bool BuildMap(const DSHLInEdge *edges, int count) noexcept;
  [[nodiscard]] bool BuildMapWithin(const DSHLInEdge *edges, int count) noexcept;
  [[nodiscard]] bool ResetMap(int64_t fillEdges) noexcept;
  // Gives back the storage of the maps and tiles before the picture is written.
  void FreeMaps() noexcept;
  // The records a map of these edges needs at least: every end a slab border, and a record per
  // slab an edge spans. Once the count passes stopAbove it may stop there (any count above it);
  // -1: no memory.
  int64_t MapRecords(const DSHLInEdge *edges, int count, int64_t stopAbove) noexcept;
  // False when MapRecords of these edges certainly stays within bound: a count of the ends by
  // buckets of height, without sorting them (most tiles' maps are far below the bound).
  bool RecordsAbove(const DSHLInEdge *edges, int count, int64_t bound) noexcept;
  // Cuts the picture into rows and columns of tiles (the rows' columns on up to `threads`
  // threads).
  [[nodiscard]] bool MakeTiles(bool single, int threads) noexcept;
  // Cuts the drawn move from (ax, ay) to (bx, by) at the tiles' borders, handing each part to
  // add(tile, t, x0, y0, x1, y1): at most one part a tile.
  template <class Add>
  void CutIntoTiles(double ax, double ay, double bx, double by, Add &&add) const noexcept;
  [[nodiscard]] bool WalkRow(int row, int64_t *sub) noexcept;
  // Replaces what lies left of x on the fill edges of a row by vertical edges on x.
  [[nodiscard]] bool MarginEdges(double x, double ylo, double yhi) noexcept;
  // Brings the events of left_ past leftCompacted_ into its compacted part: sorted by
  // EventBefore, the deltas of equal heights of one rank summed, those summing to zero left out.
  [[nodiscard]] bool CompactLeft() noexcept;
  // Merges fresh_ into byOrder_, leaving out the entries gone from active_.
  [[nodiscard]] bool MergeFresh() noexcept;
  [[nodiscard]] bool WalkSubSeg(const DSHLSubSeg &ss, int32_t *hint) noexcept;
  int TileOf(int row, double x) const noexcept;
  int RowOf(double y) const noexcept;
  int RowTileAt(int row) const noexcept { return rowTiles_[row]; }
  // The column borders of a row: -inf first, +inf last.
  const double *ColOf(int row) const noexcept { return colX_.Data() + RowTileAt(row) + row; }
  // A new record; the records may move (no reference to one is held across this).
  int32_t NewEdge() noexcept;
  [[nodiscard]] bool GrowEdges(int64_t want) noexcept;
  int32_t NewSlab(double ylo, double yhi) noexcept;
  [[nodiscard]] bool InsertSegment(int32_t colour, double x0, double y0, double x1, double y1,
                                   int32_t rank, bool nonzero, int32_t *hint) noexcept;
  [[nodiscard]] bool SplitSlab(int32_t e, double y) noexcept;
  // Kept out of line (as PieceColour): the loops that call them stay small.
  [[nodiscard, gnu::noinline]] bool PlaceEdge(const DSHLSegItor &w, int32_t colour, int32_t rank,
                                              bool nonzero, bool thin, int32_t *made) noexcept;
  // PlaceEdge's parts, each called from it alone: always inlined into it (as when they were one
  // file's static helpers), since out of line they add calls to the map's building.
  [[gnu::always_inline]] int32_t FindGap(int32_t e, double xlo, double xhi) noexcept;
  [[gnu::always_inline]] void Nearest(int32_t *up, double xUp, int32_t *down,
                                      double xDown) noexcept;
  [[gnu::always_inline]] void LinkUpDown(int32_t n) noexcept;
  [[nodiscard]] bool ComputeVisibility() noexcept;
  void SlabVisibility(DSHLSlab &slab) noexcept;
  template <bool kTouch, class Keep>
  void SlabVisibilitySweep(DSHLSlab &slab, Keep &&keep) noexcept;
  // The rightmost edge of the slab of e whose x on the slab's bottom (atBottom) or top border is
  // at most x; start: any edge of that slab.
  int32_t FindOnBorder(int32_t e, int32_t start, bool atBottom, double x) noexcept;
  // Computes the visibility of the edges of e's slab, on the first question about it: the walks
  // visit few of the slabs of a tile's map.
  void NeedVisibility(int32_t e) noexcept {
    DSHLSlab &s = slabs_[E(e).slab];
    if (!s.visDone) SlabVisibility(s);
  }
  // The copies of the edges of e's slab (nullptr: none, the links are walked), their count.
  const DSHLRow *RowsOf(int32_t e, int32_t *count) noexcept {
    return SlabRows(slabs_[E(e).slab], count);
  }
  // RowsOf for the slab itself.
  const DSHLRow *SlabRows(DSHLSlab &s, int32_t *count) noexcept {
    if (roads_.plainSlabScans) return nullptr;
    if (!s.visDone) SlabVisibility(s);
    *count = s.rowCount;
    return s.rowStart == kNone ? nullptr : rows_.Data() + s.rowStart;
  }
  // The index in rows of the rightmost edge whose x on the bottom (atBottom) or top border is at
  // most x: on a border of a map whose positions are all finite these x never decrease from left
  // to right, and FindAtOrLeft finds the same edge from any start.
  static int32_t RowAtOrLeft(const DSHLRow *rows, int32_t count, bool atBottom, double x) noexcept {
    int32_t lo = 0, hi = count;  // the answer lies in [lo, hi)
    while (hi - lo > 1) {
      const int32_t mid = lo + (hi - lo) / 2;
      if ((atBottom ? rows[mid].xlo : rows[mid].xhi) <= x) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  // XIn of a copy.
  static double RowX(const DSHLRow &d, double ylo, double yhi, double y) noexcept {
    return y - ylo <= yhi - y ? d.xlo + (y - ylo) * d.slope : d.xhi - (yhi - y) * d.slope;
  }
  // RowAtOrLeft by steps from index at (any index of rows): the same index, since these x never
  // decrease from left to right; a start near the answer takes a step or two.
  static int32_t RowFrom(const DSHLRow *rows, int32_t count, int32_t at, bool atBottom,
                         double x) noexcept {
    auto end = [rows, atBottom](int32_t i) { return atBottom ? rows[i].xlo : rows[i].xhi; };
    int32_t i = std::min(at, count - 1);
    while (i + 1 < count && end(i + 1) <= x) ++i;
    while (i > 0 && end(i) > x) --i;
    return i;
  }
  // The copies of the edges of e's slab when made already (a search on a border does not sweep
  // a slab), and searchable by halves on its borders (nullptr: none).
  const DSHLRow *SortedRowsOf(int32_t e, double x, int32_t *count) noexcept {
    if (roads_.plainBorderSearch || !finite_ || !(x == x) || !SlabOf(e).visDone) return nullptr;
    return RowsOf(e, count);
  }
  int32_t PathIdOf(int32_t visRank) const noexcept {
    return visRank == kVisSentinel ? INT_MIN : visRank == kVisUncovered ? 0 : pathIds_[visRank];
  }
  int32_t VisPathId(int32_t e) noexcept {
    NeedVisibility(e);
    return PathIdOf(E(e).visRank);
  }
  [[gnu::noinline]] LPicColor PieceColour(const LPicPoint &s, DSHLSegItor &w) noexcept;
  // False when a merge over e's slab for the piece from (xs, ys) to (xe, ye) leaves c as it is:
  // none of its colours is brighter, or no copy with a brighter colour lies within the distance of
  // both ends (a merge changes c only at such a copy).
  bool MayMerge(int32_t e, const LPicColor &c, double xs, double ys, double xe,
                double ye) noexcept {
    return MaySlabMerge(slabs_[E(e).slab], c, xs, ys, xe, ye);
  }
  // MayMerge for the slab itself: a piece asks it of every slab near it, in its own loop.
  [[gnu::always_inline]] bool MaySlabMerge(DSHLSlab &s, const LPicColor &c, double xs, double ys,
                                           double xe, double ye) noexcept;
  // Once no fill of the picture is brighter in any component, no merge can change the colour.
  bool Settled(const LPicColor &c) const noexcept {
    return c.r >= brightest_.r && c.g >= brightest_.g && c.b >= brightest_.b;
  }
  void MergeTouching(int32_t l, double xs, double ys, double xe, double ye, LPicColor *c) noexcept;
  // MergeTouching over a slab's copies, from the copy at index at.
  void MergeRows(DSHLSlab &s, const DSHLRow *rows, int32_t count, int32_t at, double xs, double ys,
                 double xe, double ye, LPicColor *c) noexcept;
  // MergeTouching over the copies of the slab's edges, l at index at.
  void MergeTouchingRows(const DSHLRow *rows, int32_t count, int32_t at, double ylo, double xs,
                         double ys, double xe, double ye, LPicColor *c) noexcept;
  // Makes the summary of the colours of a slab's copies (DSHLSlab::colourStart).
  void SlabColours(DSHLSlab &slab, const DSHLRow *rows, int32_t count) noexcept;
  // Makes the slab's merge memo for colour c.
  [[gnu::noinline]] void MakeMergeMemo(const DSHLSlab &s, const DSHLRow *rows, const LPicColor &c,
                                       DSHLMergeMemo &memo) noexcept;
  // MergeTouchingRows over a slab whose copies' colours are summed up in colours: only the copies
  // whose colour could brighten *c are tested for the distance.
  void MergeBrighterRows(const DSHLRow *rows, const DSHLSlabColour *colours, int colourCount,
                         int32_t count, int32_t at, double ylo, double xs, double ys, double xe,
                         double ye, LPicColor *c) noexcept;
  template <class Writer>
  static bool Emit(Writer &w, bool *pending, bool *wrote, const LPicPoint &s,
                   const DSHLPiece &piece) noexcept;
  // Writes the moves [from, to) from their pieces; the moves before from leave nothing pending
  // (from is 0 or a blank move), and what the range leaves pending is ended with a blank at its
  // last point, as the blank move at `to` (or the picture's end) would. False: the abort flag.
  template <class Writer>
  bool WriteMoves(Writer &w, DSHLPieceMerge &pieces, int from, int to) const noexcept;
  // Write over ranges of the moves on `threads` threads: 1 written, 0 failed, -1 left to one
  // thread (memory for the picture at once, or pieces the ranges would not take).
  int WriteInRanges(LPic &out, const DSHLPiece *const *lists, const int64_t *sizes, int listCount,
                    int threads) noexcept;

  const HiddenLineRoads roads_;
  const LPic &pic_;
  LCvtCtx &ctx_;
  const int64_t maxEdges_, singleMapRecords_;
  // The records the map being built may reach: maxEdges_, or less for a single map
  // (budget_.singleMapMostRecords) or where the picture's budget has less left.
  int64_t mapLimit_;
  Bound limitKind_ = Bound::kMap;  // the bound mapLimit_ is
  HiddenLineBudget budget_;
  int64_t allowed_ = INT64_MAX;
  bool allowedByBytes_ = false;
  std::atomic<int64_t> recordsLeftOwn_{INT64_MAX};
  std::atomic<int64_t> *recordsLeft_ = &recordsLeftOwn_;
  int64_t allowedBytes_ = INT64_MAX;
  bool allowedBytesByInput_ = false;
  std::atomic<int64_t> bytesLeftOwn_{INT64_MAX};
  std::atomic<int64_t> *bytesLeft_ = &bytesLeftOwn_;
  // The records of this tree's map counted against the memory (its largest map so far: the
  // block stays for the maps after it).
  int64_t mapRecordsHeld_ = 0;
  // The walk's work and the memory of its pieces not yet counted against the budgets (counted
  // in batches: the walkers share the counts), the work in quarters of a step: a step of the walk
  // is kWalkStepWork, a near slab a piece's colour reads 1 (11 ns on this machine, a quarter of a
  // step of a small map).
  int64_t walkWork_ = 0, pieceBytes_ = 0;
  // Takes the walk's steps and pieces counted so far from the budgets; false (bound_ set) where
  // one would pass.
  [[nodiscard]] bool CountWalk() noexcept;
  // Takes bytes from the memory the picture may hold; false (bound_ set) where that would pass it.
  [[nodiscard]] bool TakeBytes(int64_t count, int64_t each) noexcept;
  Bound bound_ = Bound::kNone;
  const double epsSame_, stripDy_, cEpsilon_;
  const bool favorStroked_;
  // The greatest components of the colours of the picture's fills.
  LPicColor brightest_{0, 0, 0, 0};
  // The colours of the fill edges that give strokes a colour (not fill-only), in picture order:
  // the maps and their sweeps read these (16 bytes each, near each other) instead of the
  // picture's points (a cache line or two each, far apart).
  DSHLVec<LPicColor> fillColours_;
  int32_t firstEdge_ = kNone;

  // The edge records in one array (a record is found with one load, which the walks chain
  // through the links): it grows by doubling and stays for the maps of later tiles. Its first
  // record starts a cache line (a record fills one line).
  AMem<DSHLEdge> edgeBlock_;
  DSHLEdge *edges_ = nullptr;
  int64_t edgeCapacity_ = 0;
  int64_t edgeCount_ = 0;
  int64_t edgeRoom_ = 0;  // records made without NewEdge's checks: the capacity within mapLimit_
  AMem<DSHLSlab> slabBlock_;
  DSHLSlab *slabs_ = nullptr;
  int32_t slabCount_ = 0, slabCapacity_ = 0;
  // Path ids of the fills of the picture, ascending; an input edge's rank indexes it.
  DSHLVec<int32_t> allPathIds_;
  // Path ids of the fills in the map, ascending; a map edge's rank indexes it.
  DSHLVec<int32_t> mapPathIds_;
  // The ranks among all fills of the fills in the map, ascending, and per rank among all fills
  // its rank in the map (kNone: not in it).
  DSHLVec<int32_t> mapRanks_, mapRankOf_;
  int32_t *pathIds_ = nullptr;
  int32_t rankCount_ = 0;
  // Starting points by y: a left sentinel of a slab at or near each of yIndexSize_ bands over the
  // fill edges' y range (a segment that starts far from the last one is found without walking
  // through every slab between).
  static constexpr int kYIndexSize = 4096;
  int32_t yIndex_[kYIndexSize];
  // The last record made near each cell of a grid over the map's box (stamp: the map it was made
  // in), where searches for a segment's start begin when the hint is far.
  static constexpr int kGridX = 16, kGridY = 256;
  struct GridEntry {
    int32_t stamp, edge;
  };
  GridEntry grid_[kGridX * kGridY] = {};
  int32_t gridStamp_ = 0;
  double gridXLo_ = 0.0, gridXScale_ = 0.0, gridYScale_ = 0.0;
  int yIndexSize_ = kYIndexSize;
  double yIndexLo_ = 0.0, yIndexScale_ = 0.0;
  struct Slot {
    int32_t edge;
    int32_t count;
  };
  DSHLVec<Slot> slots_;
  // The sweep's slots whose winding covers, a bit each (64 to a word): the next covering fill
  // below the topmost one is found from these.
  DSHLVec<uint64_t> slotBits_;
  DSHLVec<DSHLRow> rows_;
  DSHLVec<DSHLSlabColour> slabColours_;
  // Per slab (by its record's index) whose copies' colours are summed up: its merge memo.
  DSHLVec<DSHLMergeMemo> mergeMemos_;
  DSHLVec<int32_t> rowOf_;  // per edge of a slab with copies: its index among them
  bool rowsRoom_ = false;   // rows_ has room for a copy of every record of the map
  // Some drawn move may take colours from the fills' edges near it (a stroke that is no fill's
  // edge, with strokes not favoured): else no piece reads the slabs' copies or colours.
  bool merges_ = true;
  bool failed_ = false;
  // Every x and slope of the map is finite: the x of a slab's edges on its borders then never
  // decreases from left to right (the map keeps them so), and a search on a border finds the same
  // edge from wherever it starts.
  bool finite_ = true;

  // ---- Tiles
  // --------------------------------------------------------------------------------------
  double margin_ = 0.0;
  DSHLVec<DSHLInEdge> fills_;  // the picture's fill edges, clamped, in picture order
  DSHLVec<double> rowY_;       // row borders, -inf first and +inf last
  DSHLVec<int32_t> rowTiles_;  // first tile of each row, and the tile count last
  DSHLVec<double> colX_;       // per row its column borders, -inf first and +inf last
  DSHLVec<int32_t> rowStart_;  // first entry of each row in rowEdges_
  // The rows in the order the walking threads take them: those with the most fill edges first
  // (a row's time follows its edges), so that the last rows taken are short ones.
  DSHLVec<int32_t> rowOrder_;
  DSHLVec<int32_t> rowEdges_;    // fill edges near each row
  DSHLVec<DSHLSubSeg> subSegs_;  // sorted by tile, move and t
  DSHLVec<DSHLPiece> pieces_;
  int32_t pieceSeq_ = 0;
  int32_t rowNow_ = 0;  // the row being walked
  // Working lists of one row and tile.
  DSHLVec<DSHLInEdge> row_;  // the row's fill edges cut to its band, by their left ends
  DSHLVec<int32_t> active_;  // entries of row_ reaching into the current tile, in its order
  // The entries of active_ by their place in the picture (those that left it marked in gone_),
  // the map's order of insertion; fresh_: entries that joined active_ since it was last merged.
  DSHLVec<int32_t> byOrder_, merged_, fresh_;
  DSHLVec<uint8_t> gone_;
  // Windings of edges wholly left of the tile's margin: compacted up to leftCompacted_ (see
  // CompactLeft), the events of edges that left since after it.
  DSHLVec<DSHLEvent> left_;
  // The parts left of the margin of active edges (sorted), then left_ and those compacted into one.
  DSHLVec<DSHLEvent> parts_, events_;
  DSHLVec<double> spans_;     // RecordsAbove's clamped ends of a map's edges
  DSHLVec<DSHLInEdge> tile_;  // the edges the tile's map is built from
  int64_t leftCompacted_ = 0;
  DSHLVec<int32_t> rankStamp_;  // per rank: the last tile that has an edge of it
  int32_t stamp_ = 0;
  bool singleMap_ = true;
};

inline DSHLSegItor::DSHLSegItor(DSHLTree &tree, bool touchUp) noexcept : touch(touchUp), t_(tree) {}

inline void DSHLSegItor::Start(double ax, double ay, double bx, double by, int32_t hint) noexcept {
  x0 = WalkClamp(ax);
  y0 = WalkClamp(ay);
  x1 = WalkClamp(bx);
  y1 = WalkClamp(by);
  if (y0 < y1) {
    kind = kUpward;
  } else if (y0 > y1) {
    kind = kDownward;
  } else {
    kind = x0 == x1 ? kPoint : x1 > x0 ? kRight : kLeft;
  }
  k_ = y1 != y0 ? (x1 - x0) / (y1 - y0) : 0.0;
  xs = x0;
  ys = y0;
  edge = t_.Locate(hint, y0, kind != kDownward, x0);
  Advance();
}

inline void DSHLSegItor::Advance() noexcept {
  if (kind == kUpward || kind == kDownward) {
    AdvanceSloped(kind == kUpward);
  } else {
    AdvanceHorizontal();
  }
}

// Pictures of this many points or more are read for their fill edges and have their drawn moves
// cut into the tiles by several threads (on one, a large drawing's reading and cutting is a
// serial stretch of the stage worth sharing).
constexpr int kCutThreadPoints = 20000;

// The part of a -> b whose coordinate on one axis (x, or y with alongY) lies within [lo, hi]
// (either may be infinite): parameters t0 < t1 and their points, a point on a border lying on it
// exactly. False when no part of positive length is left (a move along the axis: when it lies
// outside).
struct DSHLCut {
  double t0, t1;
  double x0, y0, x1, y1;
};
inline bool CutTo(double ax, double ay, double bx, double by, bool alongY, double lo, double hi,
                  DSHLCut *c) noexcept {
  const double a = alongY ? ay : ax, b = alongY ? by : bx;
  c->t0 = 0.0;
  c->t1 = 1.0;
  c->x0 = ax;
  c->y0 = ay;
  c->x1 = bx;
  c->y1 = by;
  if (a == b) return a >= lo && a <= hi;
  // Both ends within: the divisions below give t <= 0 at one border and t >= 1 at the other
  // (rounding keeps the order of the differences), so the move stays whole. Most fill edges lie
  // wholly inside the tiles they are cut to (positions are within +-kWalkLimit, so b - a is
  // finite).
  if (a >= lo && a <= hi && b >= lo && b <= hi) return true;
  const double tl = (lo - a) / (b - a), th = (hi - a) / (b - a);
  const bool loFirst = tl < th;
  const double enter = loFirst ? tl : th, leave = loFirst ? th : tl;
  auto at = [&](double t, double border, double *x, double *y) {
    if (alongY) {
      *x = ax + t * (bx - ax);
      *y = border;
    } else {
      *x = border;
      *y = ay + t * (by - ay);
    }
  };
  if (enter > 0.0) {
    c->t0 = enter;
    at(enter, loFirst ? lo : hi, &c->x0, &c->y0);
  }
  if (leave < 1.0) {
    c->t1 = leave;
    at(leave, loFirst ? hi : lo, &c->x1, &c->y1);
  }
  return c->t0 < c->t1;
}

}  // namespace hiddenlines
