// Hidden-line removal over a map of the filled regions. The map is a stack of horizontal slabs;
// in every slab the pieces of the fill edges that cross it span the whole slab and are kept in a
// list ordered by x between two sentinel edges, linked to their neighbours left and right and to
// an edge of the slab above and below near their ends. Fill edges go in one by one: a new edge
// splits the slabs where it starts, where it ends and where it crosses an edge already there, so
// edges never cross inside a slab. A sweep over every slab then gives each interval between two
// edges the topmost fill covering it (by path id, with even-odd or nonzero winding), and every
// drawn segment is walked through the map piece by piece: pieces under a higher fill go.
//
// Positions within o_dshl_epsilon_same of an edge are moved onto it while walking (touch-up), so
// that rounding never puts a point on the wrong side of an edge it lies on.
//
// One map over a whole picture holds every fill edge once per slab it spans, which grows with the
// square of the fills that overlap. A picture whose map would be large is therefore cut into
// tiles (rows by the fill edges' heights, each row into columns by their places), and one small
// map is built per tile from the fill edges near it: within a margin wider than every tolerance
// the walk uses, cut at the margin, and with what lies left of the margin replaced by vertical
// edges on it that carry the same winding (the sweep only counts edges to the left). The drawn
// segments are cut at the tiles' borders and walked tile by tile; their pieces are then written
// in picture order, where pieces of one colour that meet at a border join again. Small pictures
// keep one map over everything.
//
// The rows of tiles share nothing but what the cut into tiles made (every map, working list and
// piece list is a row's own), so a tiled picture's rows are walked by several threads, each with
// maps of its own, taking the next row not yet taken. A piece keeps its row and its place in the
// walk, and the pieces are put in the order one thread walking the rows in turn gives them: the
// picture comes out the same whatever thread walked a row.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "pipeline/hiddenlines.h"

#include "picture/engine/lcvtctx.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"
#include "pipeline/runparts.h"
#include "pipeline/splitchunks.h"
#include "platform/posix/thread.h"
#include "system/defines/prefault.h"

namespace {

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

// The most threads that walk a picture's rows of tiles. Each holds maps and lists of its own (4-7
// MiB on the drawings measured); on the largest drawing (807,724 points, 101 rows) the stage's
// wall clock went from 6.5-6.8 s with four to 4.3-5.6 s with eight, its peak staying within a few
// MiB (333-346 MiB: the picture's own lists are the peak, not the walkers' maps).
constexpr int kMostWalkers = 8;

// What the threads walking the rows share: the next row to take, and a stop once one has failed.
struct DSHLRowQueue {
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
};

// The order of one walk over the rows in turn: by move and place on it; a part's pieces come from
// one row, in the order its thread counted them.
bool PieceBefore(const DSHLPiece &a, const DSHLPiece &b) noexcept {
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

}  // namespace

// Pieces are written whole when pushed: the working storage leaves its room as allocated, instead
// of writing every element of it (and making every page of the room) first.
template <>
struct AMemElementTraits<DSHLPiece> {
  static constexpr AMemElementDestructor destroy = &DestroyPodArray;
  static void Construct(DSHLPiece *, int32_t) noexcept {}
};

namespace {

// A change of winding at height y along a tile's left margin, for the fills of one rank.
struct DSHLEvent {
  double y;
  int32_t rank, delta, colour;
  uint8_t nonzero;
};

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
    n_ = cap_ = 0;
  }
  void Shrink(int64_t n) noexcept { n_ = n; }
  // Reads another's elements, which it keeps and must not change or free meanwhile; holds none of
  // its own (a Push would copy them first).
  void Borrow(const DSHLVec &other) noexcept {
    block_.Release();
    d_ = other.d_;
    n_ = cap_ = other.n_;
  }
  void Swap(DSHLVec &other) noexcept {
    std::swap(block_, other.block_);
    std::swap(d_, other.d_);
    std::swap(n_, other.n_);
    std::swap(cap_, other.cap_);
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

double WalkClamp(double v) noexcept {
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
  [[nodiscard]] bool Compact(DSHLVec<DSHLEvent> &events) noexcept;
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
  int32_t FindGap(int32_t e, double xlo, double xhi) noexcept;
  void Nearest(int32_t *up, double xUp, int32_t *down, double xDown) noexcept;
  void LinkUpDown(int32_t n) noexcept;
  [[nodiscard]] bool ComputeVisibility() noexcept;
  void SlabVisibility(DSHLSlab &slab) noexcept;
  template <class Keep>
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
  DSHLVec<DSHLEvent> left_;    // windings of edges wholly left of the tile's margin
  DSHLVec<DSHLEvent> events_;  // left_ and the parts left of the margin of active edges
  DSHLVec<double> spans_;      // RecordsAbove's clamped ends of a map's edges
  DSHLVec<DSHLInEdge> tile_;   // the edges the tile's map is built from
  int64_t leftCompacted_ = 0;
  DSHLVec<int32_t> rankStamp_;  // per rank: the last tile that has an edge of it
  int32_t stamp_ = 0;
  bool singleMap_ = true;
};

// ---- Walker
// ---------------------------------------------------------------------------------------

DSHLSegItor::DSHLSegItor(DSHLTree &tree, bool touchUp) noexcept : touch(touchUp), t_(tree) {}

void DSHLSegItor::Start(double ax, double ay, double bx, double by, int32_t hint) noexcept {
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

bool DSHLSegItor::Step() noexcept {
  bool more = false;
  switch (kind) {
    case kUpward:
      more = ye < y1;
      break;
    case kDownward:
      more = ye > y1;
      break;
    case kRight:
      more = xe < x1;
      break;
    case kLeft:
      more = xe > x1;
      break;
    default:
      break;
  }
  if (!more) {
    kind = kFinished;
    return false;
  }
  xs = xe;
  ys = ye;
  Advance();
  return true;
}

void DSHLSegItor::Advance() noexcept {
  if (kind == kUpward || kind == kDownward) {
    AdvanceSloped(kind == kUpward);
  } else {
    AdvanceHorizontal();
  }
}

void DSHLSegItor::AdvanceSloped(bool upward) noexcept {
  // The piece and the map's arrays in locals: every edge met lies in one slab, whose bounds are
  // read once, and no store to the walker makes the compiler load the arrays again.
  DSHLTree &t = t_;
  int32_t si;
  double ylo, yhi;
  int32_t at = t.FindInSlab(edge, ys, upward, xs, &si, &ylo, &yhi);
  const DSHLEdge *const ed = t.Edges();
  const double ax = x0, ay = y0, bx = x1, by = y1, k = k_;
  const bool touchUp = touch;
  const double ys0 = ys;
  double xs0 = xs;
  auto lineX = [&](double y) { return ax + (y - ay) * k; };
  auto xAt = [&](int32_t e, double y) { return DSHLTree::XIn(ed[e], ylo, yhi, y); };
  // Tentative end: where the segment leaves the slab.
  const double border = upward ? yhi : ylo;
  double ye0 = upward ? std::min(border, by) : std::max(border, by);
  double xe0 = ye0 == by ? bx : lineX(ye0);
  const double eps = t.EpsSame();
  // The piece ends where it crosses edge e, if that lies strictly inside it; else (touch-up) its
  // end moves onto e.
  auto crossOrTouch = [&](int32_t e) __attribute__((always_inline)) {
    const DSHLEdge &d = ed[e];
    const double den = k - d.slope;
    // x0 + (y - y0) k = xlo + (y - ylo) slope
    const double y = den == 0.0 ? NAN : (d.xlo - ylo * d.slope - ax + ay * k) / den;
    if (upward ? ys0 < y && y < ye0 : ye0 < y && y < ys0) {
      ye0 = y;
      xe0 = lineX(y);
    } else if (touchUp) {
      xe0 = xAt(e, ye0);
    }
  };
  for (;;) {
    // The left edge of the interval.
    const int32_t l = at;
    const double xl = xAt(l, ys0), dl = xe0 - xAt(l, ye0);
    if (xs0 - xl <= eps) {
      if (dl < -eps && ed[l].prevX != kNone) {
        // Leaves through the edge it starts on: the interval to the left.
        if (touchUp) xs0 = std::min(xs0, xl);
        at = ed[l].prevX;
        if (touchUp) xs0 = std::max(xs0, xAt(at, ys0));
        continue;
      }
      if (dl >= -eps && dl <= eps && touchUp) xe0 = std::max(xe0, xAt(l, ye0));
    } else if (dl < -eps) {
      crossOrTouch(l);
    } else if (dl <= eps && touchUp) {
      xe0 = std::max(xe0, xAt(l, ye0));
    }
    // The right edge.
    const int32_t r = ed[l].nextX;
    if (r == kNone) break;
    const double xr = xAt(r, ys0), dr = xe0 - xAt(r, ye0);
    if (xs0 >= xr - eps) {
      if (dr > eps) {
        if (ed[r].nextX != kNone) {
          // Goes on beyond the edge it starts on: the interval to the right.
          if (touchUp) xs0 = std::max(xs0, xr);
          at = r;
          continue;
        }
      } else if (dr < -eps) {
        if (touchUp) xs0 = std::min(xs0, xr);
      } else if (touchUp) {
        xs0 = std::min(xs0, xr);
        xe0 = std::min(xe0, xAt(r, ye0));
      }
    } else if (dr > eps) {
      crossOrTouch(r);
    } else if (dr >= -eps && touchUp) {
      xe0 = std::min(xe0, xAt(r, ye0));
    }
    break;
  }
  if (ye0 == by) xe0 = bx;
  if (touchUp) {
    const int32_t r = ed[at].nextX;
    xe0 = std::max(xe0, xAt(at, ye0));
    if (r != kNone) xe0 = std::min(xe0, xAt(r, ye0));
  }
  edge = at;
  slab = si;
  slabLo = ylo;
  slabHi = yhi;
  xs = xs0;
  xe = xe0;
  ye = ye0;
}

void DSHLSegItor::AdvanceHorizontal() noexcept {
  DSHLTree &t = t_;
  edge = t.ToSlab(edge, ys, true);
  edge = t.FindAtOrLeft(edge, ys, xs);
  // Moving left from a point on an edge runs in the interval left of it.
  if (kind == kLeft) {
    while (t.E(edge).prevX != kNone && t.XAt(edge, ys) >= xs) edge = t.E(edge).prevX;
  }
  ye = ys;
  if (kind == kPoint) {
    xe = xs;
    return;
  }
  const bool right = kind == kRight;
  xe = x1;
  auto consider = [&](double x) {
    if (right ? x > xs && x < xe : x < xs && x > xe) xe = x;
  };
  const int32_t r = t.E(edge).nextX;
  consider(right ? (r != kNone ? t.XAt(r, ys) : x1) : t.XAt(edge, ys));
  // On the slab's bottom border the edges of the slab below end here too.
  const int32_t below = t.E(edge).down;
  if (below != kNone && ys == t.SlabOf(edge).ylo) {
    int32_t b = t.FindAtOrLeft(below, ys, xs);
    if (right) {
      b = t.E(b).nextX;
      if (b != kNone) consider(t.XAt(b, ys));
    } else {
      while (t.E(b).prevX != kNone && t.XAt(b, ys) >= xs) b = t.E(b).prevX;
      consider(t.XAt(b, ys));
    }
  }
}

// ---- Building the map
// -----------------------------------------------------------------------------

bool DSHLTree::ResetMap(int64_t fillEdges) noexcept {
  if (!slabs_) {
    // A tiled picture's maps: room for at least 32,768 records (2 MiB) and four a fill edge to
    // start with. The room's pages are made only as records are written, while each doubling
    // copies the records into a fresh block; each walking thread grows its own, and from 4,096
    // records the copies took 1-2 % of the damaged metafile's stage (maps of 16,384-32,768
    // records on each of four threads; drawing_l's hold 16,700 at the median, 5.6 a fill edge).
    // One map (every still frame, built many times a second) starts small, as its block is
    // taken again from the heap's recent room each time.
    const int64_t room = singleMap_ ? std::max<int64_t>(4096, 2 * fillEdges)
                                    : std::max<int64_t>(32768, 4 * fillEdges);
    if (!GrowEdges(room)) return false;
    slabCapacity_ = 1024;
    slabs_ = AllocWork(slabBlock_, slabCapacity_);
    if (!slabs_) return false;
  }
  edgeCount_ = 0;
  slabCount_ = 0;
  rows_.Clear();
  slabColours_.Clear();
  // The sentinels: one slab over every y the walk can reach.
  const int32_t s = NewSlab(-kSentinelX, kSentinelX);
  const int32_t l = NewEdge(), r = NewEdge();
  if (s == kNone || l == kNone || r == kNone) return false;
  for (int32_t e : {l, r}) {
    DSHLEdge &d = E(e);
    d.xlo = d.xhi = e == l ? -kSentinelX : kSentinelX;
    d.slab = s;
    d.visRank = kVisSentinel;
  }
  E(l).nextX = r;
  E(r).prevX = l;
  slabs_[s].left = l;
  firstEdge_ = l;
  finite_ = true;
  ++gridStamp_;  // the grid's records are of the maps before
  std::fill(yIndex_, yIndex_ + yIndexSize_, kNone);
  return true;
}

void DSHLTree::FreeMaps() noexcept {
  edgeBlock_.Release();
  edges_ = nullptr;
  edgeCapacity_ = 0;
  edgeCount_ = 0;
  slabBlock_.Release();
  slabs_ = nullptr;
  slabCount_ = slabCapacity_ = 0;
  for (DSHLVec<int32_t> *v :
       {&rowOf_, &active_, &byOrder_, &merged_, &fresh_, &mapRanks_, &mapRankOf_})
    v->Free();
  rows_.Free();
  slabColours_.Free();
  mergeMemos_.Free();
  row_.Free();
  tile_.Free();
  left_.Free();
  events_.Free();
  spans_.Free();
  gone_.Free();
}

int32_t DSHLTree::NewEdge() noexcept {
  if (edgeCount_ >= maxEdges_ || edgeCount_ >= INT32_MAX) {
    failed_ = true;
    return kNone;
  }
  const int32_t i = static_cast<int32_t>(edgeCount_);
  if (edgeCount_ == edgeCapacity_ && !GrowEdges(2 * edgeCapacity_)) {
    failed_ = true;
    return kNone;
  }
  ++edgeCount_;
  DSHLEdge &d = E(i);
  d = DSHLEdge{0,     0,     0,     kNone, kNone, kVisUncovered, kNone, kNone, kNone,
               kNone, kNone, kNone, 0,     0};
  return i;
}

bool DSHLTree::GrowEdges(int64_t want) noexcept {
  // Never past the bound (NewEdge stops there), and one record more for the alignment.
  const int64_t cap = std::min<int64_t>(want, std::min<int64_t>(maxEdges_, INT32_MAX - 1));
  if (cap <= edgeCapacity_) return false;
  AMem<DSHLEdge> bigger;
  DSHLEdge *block = AllocWork(bigger, cap + 1);
  if (!block) return false;
  const uintptr_t misaligned = reinterpret_cast<uintptr_t>(block) % sizeof(DSHLEdge);
  DSHLEdge *d = reinterpret_cast<DSHLEdge *>(reinterpret_cast<char *>(block) +
                                             (misaligned ? sizeof(DSHLEdge) - misaligned : 0));
  PrefaultArray(d, edgeCount_);
  if (edgeCount_ > 0) std::copy(edges_, edges_ + edgeCount_, d);
  edgeBlock_ = static_cast<AMem<DSHLEdge> &&>(bigger);
  edges_ = d;
  edgeCapacity_ = cap;
  return true;
}

int32_t DSHLTree::NewSlab(double ylo, double yhi) noexcept {
  if (slabCount_ == slabCapacity_) {
    AMem<DSHLSlab> bigger;
    const int64_t cap = 2 * int64_t{slabCapacity_};
    DSHLSlab *d = AllocWork(bigger, cap);
    if (!d) {
      failed_ = true;
      return kNone;
    }
    PrefaultArray(d, slabCount_);
    std::copy(slabs_, slabs_ + slabCount_, d);
    slabBlock_ = static_cast<AMem<DSHLSlab> &&>(bigger);
    slabs_ = d;
    slabCapacity_ = static_cast<int32_t>(cap);
  }
  slabs_[slabCount_] =
      DSHLSlab{ylo, yhi, kNone, 0, kColoursUnknown, kNone, 0, INT_MAX, INT_MAX, INT_MAX, kNone};
  return slabCount_++;
}

int64_t DSHLTree::MapRecords(const DSHLInEdge *e, int count, int64_t stopAbove) noexcept {
  if (count == 0) return 0;
  // Every edge that is not flat takes a record at least: more of them than stopAbove are counted
  // without sorting the ends (a large picture's single map).
  int64_t steep = 0;
  for (int i = 0; i < count; ++i) steep += WalkClamp(e[i].y0) != WalkClamp(e[i].y1);
  if (steep > stopAbove) return steep;
  AMem<double> yBlock;
  double *ys = AllocWork(yBlock, 2 * int64_t{count});
  if (!ys) return -1;
  int m = 0;
  for (int i = 0; i < count; ++i) {
    const double a = WalkClamp(e[i].y0), b = WalkClamp(e[i].y1);
    if (a == b) continue;
    ys[m++] = a;
    ys[m++] = b;
  }
  std::sort(ys, ys + m);
  const int distinct = static_cast<int>(std::unique(ys, ys + m) - ys);
  int64_t edges = 2 * (int64_t{distinct} + 1);
  for (int i = 0; i < count && edges <= stopAbove; ++i) {
    double a = WalkClamp(e[i].y0), b = WalkClamp(e[i].y1);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    edges += (std::lower_bound(ys, ys + distinct, b) - std::upper_bound(ys, ys + distinct, a)) + 1;
  }
  return edges;
}

bool DSHLTree::RecordsAbove(const DSHLInEdge *e, int count, int64_t bound) noexcept {
  // MapRecords counts 2 (distinct ends + 1), and per edge 1 + the distinct ends strictly between
  // its own. Every end, with repeats, counts here for the first, and for the second every end in
  // the buckets from that of the edge's lower end to that of its upper one (the bucket of a
  // height never decreases with it): a bound from above.
  // The edges' clamped ends, lower first, for the passes below (without room: no bound, and the
  // exact count decides).
  if (!spans_.Reserve(2 * int64_t{count})) return true;
  double *const span = spans_.Data();
  double lo = INFINITY, hi = -INFINITY;
  int64_t ends = 0;
  for (int i = 0; i < count; ++i) {
    const double a = WalkClamp(e[i].y0), b = WalkClamp(e[i].y1);
    if (a == b) continue;
    lo = std::min({lo, a, b});
    hi = std::max({hi, a, b});
    span[ends] = std::min(a, b);
    span[ends + 1] = std::max(a, b);
    ends += 2;
  }
  if (ends == 0) return false;
  constexpr int kBuckets = 1024;
  const double scale = kBuckets / (hi - lo);
  if (!std::isfinite(scale)) return true;
  auto bucket = [&](double y) {
    const double f = (y - lo) * scale;
    return f >= kBuckets - 1 ? kBuckets - 1 : static_cast<int>(f);
  };
  int64_t sums[kBuckets + 1] = {};
  for (int64_t k = 0; k < ends; ++k) ++sums[bucket(span[k]) + 1];
  for (int k = 0; k < kBuckets; ++k) sums[k + 1] += sums[k];
  int64_t records = 2 * (ends + 1);
  for (int64_t k = 0; k < ends && records <= bound; k += 2) {
    records += sums[bucket(span[k + 1]) + 1] - sums[bucket(span[k])] + 1;
  }
  return records > bound;
}

bool DSHLTree::SplitSlab(int32_t e, double y) noexcept {
  const int32_t s = E(e).slab;
  const double ylo = slabs_[s].ylo, yhi = slabs_[s].yhi;
  const int32_t lower = NewSlab(ylo, y);
  if (lower == kNone) return false;
  // The arrays in locals (the slabs stay where they are from here on; the records move only when
  // a new one needs more room): the stores into the records make the compiler load members again.
  DSHLSlab *const slabs = slabs_;
  DSHLEdge *ed = edges_;
  const int32_t first = slabs[s].left;
  const int32_t belowLeft = ed[first].down;
  int32_t prevLower = kNone, lowerLeft = kNone;
  double prevX = -INFINITY;
  bool finite = finite_;
  for (int32_t u = first; u != kNone;) {
    double x = XIn(ed[u], ylo, yhi, y);
    if (x < prevX) x = prevX;  // the order stays monotonic
    prevX = x;
    int32_t c;
    if (edgeCount_ < edgeCapacity_) {
      // Room for it (the capacity never passes the bound): the copy below writes all of it.
      c = static_cast<int32_t>(edgeCount_++);
    } else {
      c = NewEdge();
      if (c == kNone) return false;
      ed = edges_;
    }
    DSHLEdge &upper = ed[u];
    DSHLEdge &part = ed[c];
    const int32_t next = upper.nextX;
    part = upper;
    part.slab = lower;
    part.xhi = x;
    part.slope = (x - part.xlo) / (y - ylo);
    finite = finite && std::isfinite(x) && std::isfinite(part.slope);
    part.prevX = prevLower;
    part.nextX = kNone;
    part.up = u;
    part.down = upper.down;
    if (prevLower != kNone) {
      ed[prevLower].nextX = c;
    } else {
      lowerLeft = c;
    }
    upper.xlo = x;
    upper.slope = (upper.xhi - x) / (yhi - y);
    finite = finite && std::isfinite(upper.slope);
    upper.down = c;
    prevLower = c;
    u = next;
  }
  finite_ = finite;
  slabs[lower].left = lowerLeft;
  slabs[s].ylo = y;
  for (int32_t b = belowLeft; b != kNone; b = ed[b].nextX) {
    const int32_t up = ed[b].up;
    if (up != kNone) ed[b].up = ed[up].down;
  }
  return true;
}

// The pair (e, next) of e's slab whose gap the piece from xlo (bottom) to xhi (top) fits best: the
// least total by which its ends lie outside; e's own pair on ties.
int32_t DSHLTree::FindGap(int32_t e, double xlo, double xhi) noexcept {
  auto outside = [this, xlo, xhi](int32_t a) {
    const int32_t b = E(a).nextX;
    return std::max(0.0, E(a).xlo - xlo) + std::max(0.0, xlo - E(b).xlo) +
           std::max(0.0, E(a).xhi - xhi) + std::max(0.0, xhi - E(b).xhi);
  };
  if (E(e).nextX == kNone) e = E(e).prevX;
  int32_t best = e;
  double bestOut = outside(e);
  for (int32_t a = slabs_[E(e).slab].left; E(a).nextX != kNone; a = E(a).nextX) {
    const double o = outside(a);
    if (o < bestOut) {
      best = a;
      bestOut = o;
    }
  }
  return best;
}

// From *up (an edge of the slab above; kNone: none) to the edge whose bottom x is nearest to
// xUp, and from *down (of the slab below) to the edge whose top x is nearest to xDown, the left
// one on ties. The two walks go in step, so that their loads wait together.
void DSHLTree::Nearest(int32_t *up, double xUp, int32_t *down, double xDown) noexcept {
  const DSHLEdge *const ed = edges_;
  int32_t u = *up, d = *down;
  // Right while the next edge's end is at most x, then left while the edge's own end is past it.
  bool moveU = u != kNone, moveD = d != kNone;
  while (moveU || moveD) {
    if (moveU) {
      const int32_t next = ed[u].nextX;
      moveU = next != kNone && ed[next].xlo <= xUp;
      if (moveU) u = next;
    }
    if (moveD) {
      const int32_t next = ed[d].nextX;
      moveD = next != kNone && ed[next].xhi <= xDown;
      if (moveD) d = next;
    }
  }
  moveU = u != kNone;
  moveD = d != kNone;
  while (moveU || moveD) {
    if (moveU) {
      moveU = ed[u].prevX != kNone && ed[u].xlo > xUp;
      if (moveU) u = ed[u].prevX;
    }
    if (moveD) {
      moveD = ed[d].prevX != kNone && ed[d].xhi > xDown;
      if (moveD) d = ed[d].prevX;
    }
  }
  if (u != kNone) {
    const int32_t next = ed[u].nextX;
    if (next != kNone && std::fabs(ed[next].xlo - xUp) < std::fabs(ed[u].xlo - xUp)) u = next;
  }
  if (d != kNone) {
    const int32_t next = ed[d].nextX;
    if (next != kNone && std::fabs(ed[next].xhi - xDown) < std::fabs(ed[d].xhi - xDown)) d = next;
  }
  *up = u;
  *down = d;
}

// Links a new edge to the slabs above and below; their edges between its neighbours that lie at
// least as near to it as to their own link take it as their link.
//
// The four walks (left and right of the nearest edge, above and below) go in step, so that their
// chains of loads through the records wait together. Each edge met is tested once whatever the
// order: a test reads the edge's own link and the end of a record of this slab (no adoption
// writes either), and the slabs above and below hold different records.
void DSHLTree::LinkUpDown(int32_t n) noexcept {
  DSHLEdge *const ed = edges_;  // no record is made here
  const int32_t l = ed[n].prevX, r = ed[n].nextX;
  // Edges of the slab above meet this slab with their bottom ends (xlo, against our tops xhi),
  // edges below with their tops.
  const int32_t startUp = ed[l].up, startDown = ed[l].down;
  const double xUp = ed[n].xhi, loUp = ed[l].xhi, hiUp = ed[r].xhi;
  const double xDown = ed[n].xlo, loDown = ed[l].xlo, hiDown = ed[r].xlo;
  int32_t upLeft = startUp, downLeft = startDown, upRight = kNone, downRight = kNone;
  Nearest(&upLeft, xUp, &downLeft, xDown);
  if (upLeft != kNone) {
    ed[n].up = upLeft;
    upRight = ed[upLeft].nextX;
  }
  if (downLeft != kNone) {
    ed[n].down = downLeft;
    downRight = ed[downLeft].nextX;
  }
  // b takes n as its link when it lies at least as near to n as to its own link.
  auto adoptUp = [ed, n, xUp](DSHLEdge &b) {
    if (b.down == kNone || std::fabs(b.xlo - xUp) <= std::fabs(b.xlo - ed[b.down].xhi)) b.down = n;
  };
  auto adoptDown = [ed, n, xDown](DSHLEdge &b) {
    if (b.up == kNone || std::fabs(b.xhi - xDown) <= std::fabs(b.xhi - ed[b.up].xlo)) b.up = n;
  };
  while ((upLeft & upRight & downLeft & downRight) != kNone) {
    if (upLeft != kNone) {
      DSHLEdge &b = ed[upLeft];
      if (b.xlo >= loUp) {
        adoptUp(b);
        upLeft = b.prevX;
      } else {
        upLeft = kNone;
      }
    }
    if (upRight != kNone) {
      DSHLEdge &b = ed[upRight];
      if (b.xlo <= hiUp) {
        adoptUp(b);
        upRight = b.nextX;
      } else {
        upRight = kNone;
      }
    }
    if (downLeft != kNone) {
      DSHLEdge &b = ed[downLeft];
      if (b.xhi >= loDown) {
        adoptDown(b);
        downLeft = b.prevX;
      } else {
        downLeft = kNone;
      }
    }
    if (downRight != kNone) {
      DSHLEdge &b = ed[downRight];
      if (b.xhi <= hiDown) {
        adoptDown(b);
        downRight = b.nextX;
      } else {
        downRight = kNone;
      }
    }
  }
}

bool DSHLTree::PlaceEdge(const DSHLSegItor &w, int32_t colour, int32_t rank, bool nonzero,
                         bool thin, int32_t *made) noexcept {
  const bool up = w.kind == DSHLSegItor::kUpward;
  double xlo = up ? w.xs : w.xe, xhi = up ? w.xe : w.xs;
  const int32_t l = thin ? FindGap(w.edge, xlo, xhi) : w.edge;
  int32_t n;
  if (edgeCount_ < edgeCapacity_) {
    // Room for it (the capacity never passes the bound): the record is written whole below.
    n = static_cast<int32_t>(edgeCount_++);
  } else {
    n = NewEdge();
    if (n == kNone) return false;
  }
  DSHLEdge *const ed = edges_;  // after the new record: the array may have moved
  const int32_t r = ed[l].nextX;
  // The links of the slabs above and below are searched from these records.
  if (ed[l].up != kNone) __builtin_prefetch(&ed[ed[l].up]);
  if (ed[l].down != kNone) __builtin_prefetch(&ed[ed[l].down]);
  xlo = std::clamp(xlo, ed[l].xlo, std::max(ed[l].xlo, ed[r].xlo));
  xhi = std::clamp(xhi, ed[l].xhi, std::max(ed[l].xhi, ed[r].xhi));
  const int32_t slab = w.slab;  // l's, as FindGap stays in the slab
  const double slope = (xhi - xlo) / (w.slabHi - w.slabLo);
  finite_ = finite_ && std::isfinite(xlo) && std::isfinite(xhi) && std::isfinite(slope);
  ed[n] = DSHLEdge{xlo,
                   xhi,
                   slope,
                   slab,
                   rank,
                   kVisUncovered,
                   kNone,
                   colour,
                   l,
                   r,
                   kNone,
                   kNone,
                   up ? uint8_t{1} : uint8_t{0},
                   nonzero ? uint8_t{1} : uint8_t{0}};
  ed[l].nextX = n;
  ed[r].prevX = n;
  LinkUpDown(n);
  *made = n;
  return true;
}

bool DSHLTree::InsertSegment(int32_t colour, double x0, double y0, double x1, double y1,
                             int32_t rank, bool nonzero, int32_t *hint) noexcept {
  if (y0 == y1) return true;  // a horizontal edge bounds nothing in a map of horizontal slabs
  DSHLSegItor w(*this, ctx_.o_dshl_touchup_pass1);
  w.Start(x0, y0, x1, y1, *hint);
  if (w.y0 == w.y1) return true;  // flattened by the clamp
  bool first = true;
  int32_t lastSlab = kNone, made = kNone;
  do {
    const bool up = w.kind == DSHLSegItor::kUpward;
    for (;;) {
      // The heights as the walker read them for this piece (after any split: it is advanced
      // again).
      const double ylo = w.slabLo, yhi = w.slabHi;
      const bool thin = yhi - ylo <= stripDy_;
      if (!thin) {
        if (first && (up ? w.ys > ylo : w.ys < yhi)) {
          if (!SplitSlab(w.edge, w.ys)) return false;
          w.Advance();
          continue;
        }
        if (up ? w.ye < yhi : w.ye > ylo) {
          if (!SplitSlab(w.edge, w.ye)) return false;
          w.Advance();
          continue;
        }
      }
      // One edge per slab and segment: a thin slab crossed in several pieces takes the first.
      if (w.slab != lastSlab) {
        const bool firstMade = made == kNone;
        if (!PlaceEdge(w, colour, rank, nonzero, thin, &made)) return false;
        lastSlab = w.slab;
        if (firstMade) NoteInGrid(w.x0, w.y0, made);
      }
      break;
    }
    first = false;
  } while (w.Step());
  if (made != kNone) {
    *hint = made;
    NoteInGrid(w.x1, w.y1, made);
  }
  return true;
}

// Makes room for the sweep of a slab: each slab is swept when first asked about.
bool DSHLTree::ComputeVisibility() noexcept {
  if (!slots_.Reserve(int64_t{rankCount_} + 1) || !slotBits_.Reserve(rankCount_ / 64 + 1) ||
      !rowOf_.Reserve(edgeCount_))
    return false;
  // Every record is copied at most once (a slab is swept once): room for all of them at once.
  rowsRoom_ = rows_.Reserve(edgeCount_);
  if (roads_.eagerVisibility) {
    for (int32_t left = firstEdge_; left != kNone; left = E(left).down) {
      if (Aborted()) return false;
      SlabVisibility(slabs_[E(left).slab]);
    }
  }
  return true;
}

void DSHLTree::SlabVisibility(DSHLSlab &slab) noexcept {
  slab.visDone = 1;
  if (roads_.plainSlabScans) {
    SlabVisibilitySweep(slab, [](int32_t) {});
    return;
  }
  // In the same pass: the copies of its edges (without room for them the links are walked; a
  // slab is swept once per map, so they number at most the map's records, at half a record's
  // size) and the greatest components of the colours strokes take along them.
  const DSHLEdge *const ed = edges_;
  int32_t *const rowOf = rowOf_.Data();
  const LPicColor *const colours = fillColours_.Data();
  const int64_t start = rows_.Size();
  const bool copies = rowsRoom_;
  DSHLRow *const to = rows_.Data() + start;
  int32_t count = 0;
  int32_t r = -1, g = -1, b = -1;
  int32_t met = kNone;  // the last colour read: a run of edges of one fill reads it once
  SlabVisibilitySweep(
      slab, [&](int32_t e) __attribute__((always_inline)) {
        const DSHLEdge &d = ed[e];
        if (copies) {
          to[count] = DSHLRow{d.xlo, d.xhi, d.slope, d.touch, e};
          rowOf[e] = count;
        }
        ++count;
        if (d.touch == kNone || d.touch == met) return;
        met = d.touch;
        const LPicColor &fill = colours[d.touch];
        if (fill.index == -1) return;  // merges pass it by
        r = std::max(r, fill.r);
        g = std::max(g, fill.g);
        b = std::max(b, fill.b);
      });
  slab.touchR = r;
  slab.touchG = g;
  slab.touchB = b;
  if (copies) {
    rows_.Shrink(start + count);
    slab.rowStart = static_cast<int32_t>(start);
    slab.rowCount = count;
  }
}

// One sweep over the slab from left to right: per rank its winding and last edge, and the
// highest rank that covers. Every edge of the slab (sentinels included) goes to keep in order,
// once its visibility is set.
template <class Keep>
void DSHLTree::SlabVisibilitySweep(DSHLSlab &slab, Keep &&keep) noexcept {
  DSHLEdge *const ed = edges_;
  const int32_t left = slab.left;
  keep(left);
  int32_t e = ed[left].nextX;
  if (rankCount_ > 0) {
    Slot *slots = slots_.Data();
    // Bit i: slots[i].count is not 0 (words up to the one holding slot used). The topmost slot
    // always has its bit, slot 0 (the sentinel's, never changed) too: when the topmost one stops
    // covering, the highest bit left is the slot the plain step down through the slots finds.
    uint64_t *const bits = slotBits_.Data();
    const bool plainTop = roads_.plainVisibilityTop;
    const int32_t *const pathIds = pathIds_;
    slots[0] = {left, 1};
    bits[0] = 1;
    int32_t top = 0, used = 0, words = 1;
    // The path and colour of the interval left of the edge (the sentinel's: below everything).
    int32_t leftPath = INT_MIN, leftColour = kNone;
    for (; e != kNone && ed[e].nextX != kNone; e = ed[e].nextX) {
      DSHLEdge &d = ed[e];
      const int32_t slot = d.rank + 1;
      if (used < slot) {
        for (; used < slot; ++used) slots[used + 1] = {kNone, 0};
        for (; words <= (slot >> 6); ++words) bits[words] = 0;
      }
      Slot &st = slots[slot];
      st.edge = e;
      st.count = d.nonzero ? st.count + (d.upward ? 1 : -1) : (st.count ? 0 : 1);
      const uint64_t bit = uint64_t{1} << (slot & 63);
      if (st.count == 0) {
        bits[slot >> 6] &= ~bit;
        if (plainTop) {
          while (top > 0 && slots[top].count == 0) --top;
        } else if (slot == top) {
          int32_t w = top >> 6;
          while (bits[w] == 0) --w;
          top = 64 * w + 63 - __builtin_clzll(bits[w]);
        }
      } else {
        bits[slot >> 6] |= bit;
        if (slot > top) top = slot;
      }
      d.visRank = top > 0 ? top - 1 : kVisUncovered;
      const int32_t path = d.visRank == kVisUncovered ? 0 : pathIds[d.visRank];
      const int32_t colour = top > 0 ? ed[slots[top].edge].colour : kNone;
      d.touch = path >= leftPath ? colour : leftColour;
      leftPath = path;
      leftColour = colour;
      keep(e);
    }
  }
  for (; e != kNone; e = ed[e].nextX) keep(e);
}

// ---- Clipping
// -------------------------------------------------------------------------------------

int32_t DSHLTree::FindOnBorder(int32_t e, int32_t start, bool atBottom, double x) noexcept {
  int32_t count = 0;
  if (const DSHLRow *rows = SortedRowsOf(e, x, &count)) {
    // From the start when it lies in the slab (mostly near), else by halves.
    if (start == kNone || E(start).slab != E(e).slab) {
      return rows[RowAtOrLeft(rows, count, atBottom, x)].edge;
    }
    auto end = [rows, atBottom](int32_t i) { return atBottom ? rows[i].xlo : rows[i].xhi; };
    int32_t i = rowOf_[start];
    while (i + 1 < count && end(i + 1) <= x) ++i;
    while (i > 0 && end(i) > x) --i;
    return rows[i].edge;
  }
  if (roads_.plainBorderSearch || !finite_ || !(x == x) || start == kNone ||
      E(start).slab != E(e).slab)
    start = e;
  const DSHLSlab &s = SlabOf(e);
  return FindAtOrLeft(start, atBottom ? s.ylo : s.yhi, x);
}

// Merges into *c the colours of the fills whose edges in l's slab (l, its right neighbour and
// further edges either side) run within o_dshl_c_epsilon_same of both ends of the piece: of the two
// intervals such an edge separates, the higher one (the right one on equal paths).
void DSHLTree::MergeTouching(int32_t l, double xs, double ys, double xe, double ye,
                             LPicColor *c) noexcept {
  const double eps = cEpsilon_;
  const double ylo = slabs_[E(l).slab].ylo;  // every edge met is in l's slab
  int32_t count = 0;
  if (const DSHLRow *rows = RowsOf(l, &count)) {
    MergeRows(slabs_[E(l).slab], rows, count, rowOf_[l], xs, ys, xe, ye, c);
    return;
  }
  NeedVisibility(l);
  // True once *c can change no more.
  auto test = [&](int32_t e, double xa, double xb) {
    if (std::fabs(xa - xs) > eps || std::fabs(xb - xe) > eps || E(e).touch == kNone) return false;
    const LPicColor &fill = fillColours_[E(e).touch];
    // A colour no brighter in any component leaves *c as it is.
    if (fill.index == -1 || !(fill.r > c->r || fill.g > c->g || fill.b > c->b)) return false;
    *c = c->Max(fill);
    return Settled(*c);
  };
  // Left of the piece from l down, right of it from l's neighbour up, while an end is still near.
  for (int32_t e = l; e != kNone && E(e).prevX != kNone; e = E(e).prevX) {
    const DSHLEdge &d = E(e);
    const double xa = d.xlo + (ys - ylo) * d.slope, xb = d.xlo + (ye - ylo) * d.slope;
    if (xa < xs - eps && xb < xe - eps) break;
    if (test(e, xa, xb)) return;
  }
  for (int32_t e = E(l).nextX; e != kNone && E(e).nextX != kNone; e = E(e).nextX) {
    const DSHLEdge &d = E(e);
    const double xa = d.xlo + (ys - ylo) * d.slope, xb = d.xlo + (ye - ylo) * d.slope;
    if (xa > xs + eps && xb > xe + eps) break;
    if (test(e, xa, xb)) return;
  }
}

void DSHLTree::MergeRows(DSHLSlab &s, const DSHLRow *rows, int32_t count, int32_t at, double xs,
                         double ys, double xe, double ye, LPicColor *c) noexcept {
  if (s.colourCount == kColoursUnknown) SlabColours(s, rows, count);
  if (s.colourCount == kColoursNone || roads_.plainMerges) {
    MergeTouchingRows(rows, count, at, s.ylo, xs, ys, xe, ye, c);
  } else {
    MergeBrighterRows(rows, slabColours_.Data() + s.colourStart, s.colourCount, count, at, s.ylo,
                      xs, ys, xe, ye, c);
  }
}

void DSHLTree::MergeTouchingRows(const DSHLRow *rows, int32_t count, int32_t at, double ylo,
                                 double xs, double ys, double xe, double ye,
                                 LPicColor *c) noexcept {
  // The same tests as MergeTouching, on the same numbers.
  const double eps = cEpsilon_;
  // The last fill colour met: c only grows, so a colour that did not brighten it (or was merged
  // into it) cannot brighten it later; runs of edges of one fill are passed by without reading it.
  int32_t met = kNone;
  auto test = [&](const DSHLRow &d, double xa, double xb) {
    if (d.touch == met || d.touch == kNone || std::fabs(xa - xs) > eps || std::fabs(xb - xe) > eps)
      return false;
    met = d.touch;
    const LPicColor &fill = fillColours_[d.touch];
    if (fill.index == -1 || !(fill.r > c->r || fill.g > c->g || fill.b > c->b)) return false;
    *c = c->Max(fill);
    return Settled(*c);
  };
  for (int32_t i = at; i > 0; --i) {
    const DSHLRow &d = rows[i];
    const double xa = d.xlo + (ys - ylo) * d.slope, xb = d.xlo + (ye - ylo) * d.slope;
    if (xa < xs - eps && xb < xe - eps) break;
    if (test(d, xa, xb)) return;
  }
  for (int32_t i = at + 1; i + 1 < count; ++i) {
    const DSHLRow &d = rows[i];
    const double xa = d.xlo + (ys - ylo) * d.slope, xb = d.xlo + (ye - ylo) * d.slope;
    if (xa > xs + eps && xb > xe + eps) break;
    if (test(d, xa, xb)) return;
  }
}

void DSHLTree::SlabColours(DSHLSlab &slab, const DSHLRow *rows, int32_t count) noexcept {
  slab.colourCount = kColoursNone;
  if (count > 64) return;
  const int64_t start = slabColours_.Size();
  if (!slabColours_.Reserve(start + kSlabColours)) return;
  DSHLSlabColour *colours = slabColours_.Data() + start;
  int n = 0;
  // The sentinels (first and last) carry no colour.
  for (int32_t i = 1; i + 1 < count; ++i) {
    if (rows[i].touch == kNone) continue;
    const LPicColor &fill = fillColours_[rows[i].touch];
    if (fill.index == -1) continue;  // merges pass it by
    int k = 0;
    while (k < n && !(colours[k].r == fill.r && colours[k].g == fill.g && colours[k].b == fill.b))
      ++k;
    if (k == n) {
      if (n == kSlabColours) return;
      colours[n++] = DSHLSlabColour{fill.r, fill.g, fill.b, 0};
    }
    colours[k].rows |= uint64_t{1} << i;
  }
  // The slab's merge memo, made for no colour yet: its room kept through the maps (a slab's
  // record index is reused by later maps, whose summaries reset it here before it is read).
  const int64_t index = &slab - slabs_;
  if (index >= mergeMemos_.Size()) {
    const int64_t had = mergeMemos_.Size();
    if (!mergeMemos_.Reserve(index + 1)) return;
    mergeMemos_.Shrink(index + 1);
    for (int64_t i = had; i < index; ++i) mergeMemos_[i] = DSHLMergeMemo{};
  }
  mergeMemos_[index] = DSHLMergeMemo{};
  slabColours_.Shrink(start + n);
  slab.colourStart = static_cast<int32_t>(start);
  slab.colourCount = static_cast<uint8_t>(n);
}

void DSHLTree::MergeBrighterRows(const DSHLRow *rows, const DSHLSlabColour *colours,
                                 int colourCount, int32_t count, int32_t at, double ylo, double xs,
                                 double ys, double xe, double ye, LPicColor *c) noexcept {
  // The same tests as MergeTouchingRows on the same numbers, but only at the copies whose colour
  // could brighten *c: a merge changes *c only there, and the others matter only where their
  // position ends the scan. The scan reaches such a copy only when no copy between it and the
  // scan's start (or the copy merged last) ends it; any copy there that would end it proves that
  // the scan stops short of it, whichever one that is.
  const double eps = cEpsilon_;
  const double dys = ys - ylo, dye = ye - ylo;
  const double ls = xs - eps, le = xe - eps, rs = xs + eps, re = xe + eps;
  // The copies whose colour is brighter than *c in some component.
  auto brighter = [&] {
    uint64_t m = 0;
    for (int k = 0; k < colourCount; ++k) {
      const DSHLSlabColour &f = colours[k];
      if (f.r > c->r || f.g > c->g || f.b > c->b) m |= f.rows;
    }
    return m;
  };
  auto beyondLeft = [&](int32_t i) {
    const DSHLRow &d = rows[i];
    return (d.xlo + dys * d.slope < ls) & (d.xlo + dye * d.slope < le);
  };
  auto beyondRight = [&](int32_t i) {
    const DSHLRow &d = rows[i];
    return (d.xlo + dys * d.slope > rs) & (d.xlo + dye * d.slope > re);
  };
  // Merges copy i when within the distance of both ends; true once *c can change no more.
  auto merge = [&](int32_t i) {
    const DSHLRow &d = rows[i];
    const double xa = d.xlo + dys * d.slope, xb = d.xlo + dye * d.slope;
    if (std::fabs(xa - xs) > eps || std::fabs(xb - xe) > eps) return false;
    *c = c->Max(fillColours_[d.touch]);
    return Settled(*c);
  };
  // Copies up to and from index i (i < 64).
  auto upTo = [](int32_t i) { return (uint64_t{2} << i) - 1; };
  // Left of the piece from at down to 1.
  uint64_t left = brighter() & upTo(at);
  for (int32_t i = at; left != 0;) {
    const int32_t k = 63 - __builtin_clzll(left);
    // The copy next to k first: where k lies beyond the scan's end, that one mostly does too.
    bool ended = k < i && beyondLeft(k + 1);
    for (int32_t j = i; j > k + 1 && !ended; --j) ended = beyondLeft(j);
    if (ended || beyondLeft(k)) break;
    if (merge(k)) return;
    i = k - 1;
    left = k > 0 ? brighter() & upTo(i) : 0;
  }
  // Right of it from at + 1 up to the last edge before the sentinel.
  uint64_t right = at + 1 < count - 1 ? brighter() & ~upTo(at) : 0;
  for (int32_t i = at + 1; right != 0;) {
    const int32_t k = __builtin_ctzll(right);
    bool ended = k > i && beyondRight(k - 1);
    for (int32_t j = i; j < k - 1 && !ended; ++j) ended = beyondRight(j);
    if (ended || beyondRight(k)) break;
    if (merge(k)) return;
    i = k + 1;
    right = k < 63 ? brighter() & ~upTo(k) : 0;
  }
}

inline bool DSHLTree::MaySlabMerge(DSHLSlab &s, const LPicColor &c, double xs, double ys, double xe,
                                   double ye) noexcept {
  if (!s.visDone) SlabVisibility(s);
  // No colour a stroke along an edge of the slab takes is brighter than c in any component:
  // merging the slab's colours leaves c as it is.
  if (!(s.touchR > c.r || s.touchG > c.g || s.touchB > c.b)) return false;
  int32_t count = 0;
  const DSHLRow *rows = SlabRows(s, &count);
  if (!rows || roads_.plainMerges) return true;
  if (s.colourCount == kColoursUnknown) SlabColours(s, rows, count);
  if (s.colourCount == kColoursNone) return true;
  DSHLMergeMemo &memo = mergeMemos_[&s - slabs_];
  if (!memo.made || memo.r != c.r || memo.g != c.g || memo.b != c.b)
    MakeMergeMemo(s, rows, c, memo);
  uint64_t m = memo.brighter;
  if (m == 0) return false;
  // The distance test of the merges, on the same numbers.
  const double eps = cEpsilon_, dys = ys - s.ylo, dye = ye - s.ylo;
  // Every brighter copy's x at the piece's start lies within [lo, hi] as computed: the product by
  // dys, the sum and the difference to xs only grow (or only shrink) with their operands, rounded
  // as well; so where lo - xs is above the distance, or hi - xs below its negative, every copy's
  // own test fails there. The same at the end. On a map with a number that is not finite, or for
  // a piece with one, the copies are tested one by one.
  if (finite_ && std::isfinite(dys) && std::isfinite(dye)) {
    auto outside = [&memo, eps](double dy, double x) {
      const double p = dy * memo.slopeMin, q = dy * memo.slopeMax;
      const double lo = memo.xloMin + std::min(p, q), hi = memo.xloMax + std::max(p, q);
      return (lo - x > eps) | (hi - x < -eps);
    };
    if (outside(dys, xs) || outside(dye, xe)) return false;
  }
  for (; m != 0; m &= m - 1) {
    const DSHLRow &d = rows[__builtin_ctzll(m)];
    // Both ends at once: most copies fail, at either end.
    if (!(std::fabs(d.xlo + dys * d.slope - xs) > eps) &
        !(std::fabs(d.xlo + dye * d.slope - xe) > eps))
      return true;
  }
  return false;
}

void DSHLTree::MakeMergeMemo(const DSHLSlab &s, const DSHLRow *rows, const LPicColor &c,
                             DSHLMergeMemo &memo) noexcept {
  uint64_t m = 0;
  for (int k = 0; k < s.colourCount; ++k) {
    const DSHLSlabColour &f = slabColours_[s.colourStart + k];
    if (f.r > c.r || f.g > c.g || f.b > c.b) m |= f.rows;
  }
  memo.r = c.r;
  memo.g = c.g;
  memo.b = c.b;
  memo.made = 1;
  memo.brighter = m;
  double xloMin = INFINITY, xloMax = -INFINITY, slopeMin = INFINITY, slopeMax = -INFINITY;
  for (; m != 0; m &= m - 1) {
    const DSHLRow &d = rows[__builtin_ctzll(m)];
    xloMin = std::min(xloMin, d.xlo);
    xloMax = std::max(xloMax, d.xlo);
    slopeMin = std::min(slopeMin, d.slope);
    slopeMax = std::max(slopeMax, d.slope);
  }
  memo.xloMin = xloMin;
  memo.xloMax = xloMax;
  memo.slopeMin = slopeMin;
  memo.slopeMax = slopeMax;
}

LPicColor DSHLTree::PieceColour(const LPicPoint &s, DSHLSegItor &w) noexcept {
  LPicColor c = s.color;
  if (favorStroked_ || (s.pathFlags & kPathFillEdge)) return c;
  const double eps = cEpsilon_;
  const double top = std::max(w.ys, w.ye), bottom = std::min(w.ys, w.ye);
  // On a map whose positions are all finite the near slabs' searches read their copies (made
  // here when not yet: the merges below sweep every near slab anyway), each from the index found
  // in the slab before: neighbouring slabs mostly hold the same edges in the same order, and on a
  // border the x never decrease from left to right, so any start finds the same edge.
  const bool byRows = finite_ && !roads_.plainBorderSearch && !roads_.plainSlabScans &&
                      w.xs == w.xs && w.xe == w.xe;
  // The first near slab's search starts from the index of the piece's own edge in its slab.
  int32_t ownCount = 0;
  const int32_t own = byRows && RowsOf(w.edge, &ownCount) ? rowOf_[w.edge] : 0;
  // A piece no longer than the least cut cannot be cut (cuts only shorten it).
  const double minCut = 2.0 * epsSame_;
  const bool cutting = w.xe > w.xs ? w.xe > w.xs + minCut : w.xe < w.xs - minCut;
  const bool right = w.xe > w.xs;
  // The search in near slab ns (reached by the links at edge e) for the edge next to the piece's
  // start on its border nearer the piece, which cuts the piece back where it would pass it; start
  // and at: where the slab before (in the same direction) found its edge.
  auto cut = [&](int dir, int32_t e, DSHLSlab &ns, int32_t &start, int32_t &at) {
    const double ylo = ns.ylo, yhi = ns.yhi, y = dir == 0 ? ylo : yhi;
    double x;
    int32_t count = 0;
    if (const DSHLRow *rows = byRows ? SlabRows(ns, &count) : nullptr) {
      // The same edges and positions as the linked search below, from the copies.
      at = RowFrom(rows, count, at, dir == 0, w.xs);
      int32_t b = at;
      if (right) {
        if (++b == count) return;
      } else {
        while (b > 0 && RowX(rows[b], ylo, yhi, y) >= w.xs) --b;
      }
      x = RowX(rows[b], ylo, yhi, y);
    } else {
      int32_t b = FindOnBorder(e, start, dir == 0, w.xs);
      start = dir == 0 ? E(b).up : E(b).down;
      if (right) {
        b = E(b).nextX;
      } else {
        while (E(b).prevX != kNone && XAt(b, y) >= w.xs) b = E(b).prevX;
      }
      if (b == kNone) return;
      x = XAt(b, y);
    }
    // A cut nearer the start than twice the touch-up distance is left out: touch-up may move
    // the next piece's start back by that distance, and the walk must go on.
    if (right ? x > w.xs + minCut && x < w.xe : x < w.xs - minCut && x > w.xe) {
      w.ye = w.ys + (w.ye - w.ys) * ((x - w.xs) / (w.xe - w.xs));
      w.xe = x;
    }
  };
  // The slabs whose border lies within the distance above and below (of the piece as it came):
  // the piece is cut back where it would pass one of their edges, so that one colour holds for all
  // of it. Their edges reached by the links, and the slabs themselves, are kept for the merges.
  // Each slab is searched as soon as it is reached, in the order the links reach them (the cuts'
  // order sets the last bits of the end): the walk up the links and the searches overlap.
  int32_t nearSlabs[2][64], nearSlab[2][64];
  int nearCount[2] = {0, 0};
  for (int dir = 0; dir < 2; ++dir) {
    // Each slab's search starts from the link (the index) of the one before, near the same x.
    int32_t start = kNone, at = own;
    int32_t e = w.edge;
    for (;;) {
      e = dir == 0 ? E(e).up : E(e).down;
      if (e == kNone || nearCount[dir] == 64) break;
      const int32_t si = E(e).slab;
      DSHLSlab &ns = slabs_[si];
      if (dir == 0 ? ns.ylo > top + eps : ns.yhi < bottom - eps) break;
      nearSlab[dir][nearCount[dir]] = si;
      nearSlabs[dir][nearCount[dir]++] = e;
      if (cutting) cut(dir, e, ns, start, at);
    }
  }
  auto settled = [&] { return Settled(c); };
  if (settled()) return c;
  if (MayMerge(w.edge, c, w.xs, w.ys, w.xe, w.ye))
    MergeTouching(w.edge, w.xs, w.ys, w.xe, w.ye, &c);
  const double xm = 0.5 * (w.xs + w.xe);
  for (int dir = 0; dir < 2; ++dir) {
    int32_t start = kNone, at = own;
    for (int k = 0; k < nearCount[dir]; ++k) {
      if (settled()) return c;
      // A slab none of whose colours is brighter leaves c as it is; the next search finds the
      // same edge from a start in another slab.
      DSHLSlab &ns = slabs_[nearSlab[dir][k]];
      if (!MaySlabMerge(ns, c, w.xs, w.ys, w.xe, w.ye)) continue;
      int32_t count = 0;
      if (const DSHLRow *rows = byRows ? SlabRows(ns, &count) : nullptr) {
        at = RowFrom(rows, count, at, dir == 0, xm);
        MergeRows(ns, rows, count, at, w.xs, w.ys, w.xe, w.ye, &c);
        continue;
      }
      const int32_t e = nearSlabs[dir][k];
      const int32_t l = FindOnBorder(e, start, dir == 0, xm);
      start = dir == 0 ? E(l).up : E(l).down;
      MergeTouching(l, w.xs, w.ys, w.xe, w.ye, &c);
    }
  }
  return c;
}

template <class Writer>
bool DSHLTree::Emit(Writer &w, bool *pending, bool *wrote, const LPicPoint &s,
                    const DSHLPiece &it) noexcept {
  const LPicColor &c = it.colour;
  LPicPoint a = s, b = s;
  a.x = it.xs;
  a.y = it.ys;
  b.x = it.xe;
  b.y = it.ye;
  a.color = b.color = c;
  a.blank = b.blank = 0;
  const LPicColor &lc = w.Last().color;
  const bool same = lc.r == c.r && lc.g == c.g && lc.b == c.b && lc.index == c.index;
  bool ok = true;
  if (*pending && same) {
    if (*wrote) {
      w.Last().x = it.xe;
      w.Last().y = it.ye;
    } else {
      ok = w.Add(b);
    }
  } else {
    if (*pending) w.Last().blank = 1;
    ok = w.Add(a) && w.Add(b);
  }
  *pending = true;
  *wrote = true;
  return ok;
}

// ---- Tiles
// ----------------------------------------------------------------------------------------

constexpr int kTileEdges = 32;  // fill edges a tile is cut for, about
// Pictures of this many points or more are read for their fill edges and have their drawn moves
// cut into the tiles by several threads (drawing_l's 807,724 points took about 0.35 s on one).
constexpr int kCutThreadPoints = 20000;

// The part of a -> b whose coordinate on one axis (x, or y with alongY) lies within [lo, hi]
// (either may be infinite): parameters t0 < t1 and their points, a point on a border lying on it
// exactly. False when no part of positive length is left (a move along the axis: when it lies
// outside).
struct DSHLCut {
  double t0, t1;
  double x0, y0, x1, y1;
};
bool CutTo(double ax, double ay, double bx, double by, bool alongY, double lo, double hi,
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

int DSHLTree::RowOf(double y) const noexcept {
  const double *b = rowY_.Data();
  const int rows = static_cast<int>(rowY_.Size()) - 1;
  return static_cast<int>(std::upper_bound(b + 1, b + rows, y) - (b + 1));
}

int DSHLTree::TileOf(int row, double x) const noexcept {
  const int first = RowTileAt(row), count = RowTileAt(row + 1) - first;
  const double *b = ColOf(row);
  return first + static_cast<int>(std::upper_bound(b + 1, b + count, x) - (b + 1));
}

bool DSHLTree::MakeTiles(bool single, int threads) noexcept {
  const int count = static_cast<int>(fills_.Size());
  constexpr double kInf = INFINITY;
  rowY_.Clear();
  rowTiles_.Clear();
  colX_.Clear();
  rowStart_.Clear();
  rowEdges_.Clear();
  if (!rowY_.Push(-kInf)) return false;
  // A border closer than this to the one before is left out (the first of each way is kept:
  // -inf + minSpan is -inf).
  const double minSpan = roads_.tileSpan > 0.0 ? roads_.tileSpan * margin_ : 0.0;
  if (!single && count > 0) {
    // Rows with about the same number of fill edges, by their middles.
    const int rows =
        std::max(1, static_cast<int>(std::lround(std::sqrt(double(count) / kTileEdges))));
    DSHLVec<double> mids;
    if (!mids.Reserve(count)) return false;
    for (int i = 0; i < count; ++i) (void)mids.Push(0.5 * (fills_[i].y0 + fills_[i].y1));
    std::sort(mids.Data(), mids.Data() + count);
    for (int k = 1; k < rows; ++k) {
      const double y = mids[int64_t{k} * count / rows];
      if (y > rowY_[rowY_.Size() - 1] + minSpan && !rowY_.Push(y)) return false;
    }
  }
  if (!rowY_.Push(kInf)) return false;
  const int rows = static_cast<int>(rowY_.Size()) - 1;
  // The fill edges near each row (within the margin), by counting.
  if (!rowStart_.Reserve(rows + 1)) return false;
  for (int r = 0; r <= rows; ++r) (void)rowStart_.Push(0);
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const DSHLInEdge &e = fills_[i];
    const int r0 = RowOf(std::min(e.y0, e.y1) - margin_),
              r1 = RowOf(std::max(e.y0, e.y1) + margin_);
    for (int r = r0; r <= r1; ++r) ++rowStart_[r + 1];
    total += r1 - r0 + 1;
  }
  if (!rowEdges_.Reserve(std::max<int64_t>(total, 1))) return false;
  rowEdges_.Shrink(total);
  PrefaultArray(rowEdges_.Data(), total);  // every entry is written below
  for (int r = 0; r < rows; ++r) rowStart_[r + 1] += rowStart_[r];
  {
    DSHLVec<int32_t> fill;
    if (!fill.Reserve(rows)) return false;
    for (int r = 0; r < rows; ++r) (void)fill.Push(rowStart_[r]);
    for (int i = 0; i < count; ++i) {
      const DSHLInEdge &e = fills_[i];
      const int r0 = RowOf(std::min(e.y0, e.y1) - margin_);
      const int r1 = RowOf(std::max(e.y0, e.y1) + margin_);
      for (int r = r0; r <= r1; ++r) rowEdges_[fill[r]++] = i;
    }
  }
  // Columns of each row with about the same number of its fill edges, by their middles. The rows
  // share nothing here: each of the threads takes every threads-th row and lists the inner
  // borders of its rows, which are then put in the rows' order.
  struct ColumnWork {
    DSHLVec<double> mids, borders;
    bool ok = true;
  } work[SplitChunks::kMostThreads];
  DSHLVec<int64_t> bordersOf;  // per row: its first inner border in its thread's list, the count
  if (!bordersOf.Reserve(2 * int64_t{rows})) return false;
  bordersOf.Shrink(2 * int64_t{rows});
  auto columns = [&](int t) {
    ColumnWork &w = work[t];
    for (int r = t; r < rows; r += threads) {
      const int64_t first = w.borders.Size();
      const int64_t n = rowStart_[r + 1] - rowStart_[r];
      if (!single && n > kTileEdges) {
        w.mids.Clear();
        const double ya = rowY_[r] - margin_, yb = rowY_[r + 1] + margin_;
        for (int64_t k = rowStart_[r]; k < rowStart_[r + 1]; ++k) {
          const DSHLInEdge &e = fills_[rowEdges_[k]];
          DSHLCut c;
          if (CutTo(e.x0, e.y0, e.x1, e.y1, true, ya, yb, &c) &&
              !w.mids.Push(0.5 * (c.x0 + c.x1))) {
            w.ok = false;
            return;
          }
        }
        const int64_t m = w.mids.Size();
        std::sort(w.mids.Data(), w.mids.Data() + m);
        const int64_t cols = std::max<int64_t>(1, (m + kTileEdges / 2) / kTileEdges);
        double last = -kInf;
        for (int64_t k = 1; k < cols; ++k) {
          const double x = w.mids[k * m / cols];
          if (!(x > last + minSpan)) continue;
          if (!w.borders.Push(x)) {
            w.ok = false;
            return;
          }
          last = x;
        }
      }
      bordersOf[2 * int64_t{r}] = first;
      bordersOf[2 * int64_t{r} + 1] = w.borders.Size() - first;
    }
  };
  RunParts(threads, columns);
  for (int t = 0; t < threads; ++t) {
    if (!work[t].ok) return false;
  }
  if (!rowTiles_.Push(0)) return false;
  for (int r = 0; r < rows; ++r) {
    const double *inner = work[r % threads].borders.Data() + bordersOf[2 * int64_t{r}];
    const int64_t inners = bordersOf[2 * int64_t{r} + 1];
    if (!colX_.Push(-kInf)) return false;
    for (int64_t k = 0; k < inners; ++k) {
      if (!colX_.Push(inner[k])) return false;
    }
    if (!colX_.Push(kInf)) return false;
    const int32_t tiles = static_cast<int32_t>(colX_.Size() - (rowTiles_[r] + r)) - 1;
    if (!rowTiles_.Push(rowTiles_[r] + tiles)) return false;
  }
  rowOrder_.Clear();
  if (!rowOrder_.Reserve(rows)) return false;
  for (int r = 0; r < rows; ++r) (void)rowOrder_.Push(r);
  if (!roads_.rowsInTurn) {
    const int32_t *start = rowStart_.Data();
    std::sort(rowOrder_.Data(), rowOrder_.Data() + rows, [start](int32_t a, int32_t b) {
      const int32_t na = start[a + 1] - start[a], nb = start[b + 1] - start[b];
      return na != nb ? na > nb : a < b;
    });
  }
  return true;
}

template <class Add>
void DSHLTree::CutIntoTiles(double ax, double ay, double bx, double by, Add &&add) const noexcept {
  // Along one row: cut at its columns.
  auto alongRow = [&](int r, const DSHLCut &rc) {
    if (ax == bx) {
      add(TileOf(r, ax), rc.t0, rc.x0, rc.y0, rc.x1, rc.y1);
      return;
    }
    const int first = RowTileAt(r);
    const double *cx = ColOf(r);
    const int t0 = TileOf(r, std::min(rc.x0, rc.x1)), t1 = TileOf(r, std::max(rc.x0, rc.x1));
    for (int t = t0; t <= t1; ++t) {
      DSHLCut cc;
      if (!CutTo(ax, ay, bx, by, false, cx[t - first], cx[t - first + 1], &cc)) continue;
      DSHLCut c = rc;
      if (cc.t0 > c.t0) c.t0 = cc.t0, c.x0 = cc.x0, c.y0 = cc.y0;
      if (cc.t1 < c.t1) c.t1 = cc.t1, c.x1 = cc.x1, c.y1 = cc.y1;
      if (c.t0 < c.t1) add(t, c.t0, c.x0, c.y0, c.x1, c.y1);
    }
  };
  if (ay == by) {
    const DSHLCut whole{0.0, 1.0, ax, ay, bx, by};
    if (ax == bx) {
      add(TileOf(RowOf(ay), ax), 0.0, ax, ay, bx, by);
    } else {
      alongRow(RowOf(ay), whole);
    }
    return;
  }
  const int r0 = RowOf(std::min(ay, by)), r1 = RowOf(std::max(ay, by));
  for (int r = r0; r <= r1; ++r) {
    DSHLCut rc;
    if (CutTo(ax, ay, bx, by, true, rowY_[r], rowY_[r + 1], &rc)) alongRow(r, rc);
  }
}

bool DSHLTree::Compact(DSHLVec<DSHLEvent> &ev) noexcept {
  DSHLEvent *e = ev.Data();
  const int64_t n = ev.Size();
  std::sort(e, e + n, [](const DSHLEvent &a, const DSHLEvent &b) {
    if (a.nonzero != b.nonzero) return a.nonzero < b.nonzero;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.y < b.y;
  });
  int64_t m = 0;
  for (int64_t k = 0; k < n;) {
    DSHLEvent sum = e[k];
    for (++k; k < n && e[k].nonzero == sum.nonzero && e[k].rank == sum.rank && e[k].y == sum.y;
         ++k) {
      sum.delta += e[k].delta;
    }
    if (sum.delta != 0) e[m++] = sum;
  }
  ev.Shrink(m);
  return true;
}

bool DSHLTree::MarginEdges(double x, double ylo, double yhi) noexcept {
  if (!std::isfinite(x)) return true;
  events_.Clear();
  if (!events_.Reserve(left_.Size() + 2 * active_.Size())) return false;
  for (int64_t k = 0; k < left_.Size(); ++k) (void)events_.Push(left_[k]);
  // The active edges come by their left ends (the row's order): those reaching left of x first.
  for (int64_t k = 0; k < active_.Size(); ++k) {
    const DSHLInEdge &e = row_[active_[k]];
    if (std::min(e.x0, e.x1) >= x) break;
    double a = e.y0, b = e.y1;
    if (e.x0 != e.x1 && std::max(e.x0, e.x1) > x) {
      // The same point as the cut of the edge at x.
      const double yc = e.y0 + (x - e.x0) / (e.x1 - e.x0) * (e.y1 - e.y0);
      (e.x0 < x ? b : a) = yc;
    }
    if (a == b) continue;
    const int32_t dir = e.y1 > e.y0 ? 1 : -1;
    (void)events_.Push(DSHLEvent{std::min(a, b), e.rank, dir, e.colour, e.nonzero});
    (void)events_.Push(DSHLEvent{std::max(a, b), e.rank, -dir, e.colour, e.nonzero});
  }
  if (!Compact(events_)) return false;
  // Fills with no edge in the tile that cover the whole band cover all of it: of those only the
  // highest can be the topmost anywhere in the tile.
  if (!rankStamp_.Reserve(allPathIds_.Size())) return false;
  while (rankStamp_.Size() < allPathIds_.Size()) (void)rankStamp_.Push(-1);
  ++stamp_;
  for (int64_t k = 0; k < active_.Size(); ++k) rankStamp_[row_[active_[k]].rank] = stamp_;
  const DSHLEvent *e = events_.Data();
  const int64_t n = events_.Size();
  auto wholeBand = [&](int64_t g) {
    // Two events at the band's ends, the winding between them covering.
    if (g + 2 < n && e[g + 2].nonzero == e[g].nonzero && e[g + 2].rank == e[g].rank) return false;
    if (g + 1 >= n || e[g + 1].nonzero != e[g].nonzero || e[g + 1].rank != e[g].rank) return false;
    const int32_t w = e[g].delta;
    return e[g].y <= ylo && e[g + 1].y >= yhi && rankStamp_[e[g].rank] != stamp_ &&
           (e[g].nonzero ? w != 0 : (w & 1) != 0);
  };
  int32_t topWhole = -1;
  for (int64_t k = 0; k < n; ++k) {
    if ((k == 0 || e[k - 1].rank != e[k].rank || e[k - 1].nonzero != e[k].nonzero) && wholeBand(k))
      topWhole = std::max(topWhole, e[k].rank);
  }
  // Per rank: the heights between two events where the winding left of x covers.
  for (int64_t k = 0; k < n;) {
    int32_t w = 0;
    const int64_t g = k;
    if (e[g].rank < topWhole && wholeBand(g)) {
      k += 2;
      continue;
    }
    for (; k < n && e[k].nonzero == e[g].nonzero && e[k].rank == e[g].rank; ++k) {
      w += e[k].delta;
      if (k + 1 >= n || e[k + 1].nonzero != e[g].nonzero || e[k + 1].rank != e[g].rank) continue;
      const bool on = e[g].nonzero ? w != 0 : (w & 1) != 0;
      if (!on) continue;
      const double y0 = e[k].y, y1 = e[k + 1].y;
      const int copies = e[g].nonzero ? (w < 0 ? -w : w) : 1;
      for (int c = 0; c < copies; ++c) {
        if (!AddInEdge(tile_, x, w > 0 ? y0 : y1, x, w > 0 ? y1 : y0, e[g].rank, e[g].colour, kNone,
                       e[g].nonzero)) {
          return false;
        }
      }
    }
  }
  return true;
}

bool DSHLTree::WalkRow(int r, int64_t *sub) noexcept {
  const double ya = rowY_[r] - margin_, yb = rowY_[r + 1] + margin_;
  row_.Clear();
  for (int64_t k = rowStart_[r]; k < rowStart_[r + 1]; ++k) {
    const DSHLInEdge &e = fills_[rowEdges_[k]];
    DSHLCut c;
    if (!CutTo(e.x0, e.y0, e.x1, e.y1, true, ya, yb, &c)) continue;
    if (!AddInEdge(row_, c.x0, c.y0, c.x1, c.y1, e.rank, e.colour, e.order, e.nonzero)) {
      return false;
    }
  }
  std::sort(row_.Data(), row_.Data() + row_.Size(), [](const DSHLInEdge &a, const DSHLInEdge &b) {
    return std::min(a.x0, a.x1) < std::min(b.x0, b.x1);
  });
  active_.Clear();
  byOrder_.Clear();
  fresh_.Clear();
  gone_.Clear();
  if (!gone_.Reserve(row_.Size())) return false;
  for (int64_t k = 0; k < row_.Size(); ++k) (void)gone_.Push(0);
  left_.Clear();
  leftCompacted_ = 0;
  int64_t next = 0;
  const int first = RowTileAt(r), last = RowTileAt(r + 1);
  const double *cx = ColOf(r);
  for (int tile = first; tile < last; ++tile) {
    if (Aborted()) return false;
    const double xl = cx[tile - first] - margin_, xr = cx[tile - first + 1] + margin_;
    while (next < row_.Size() && std::min(row_[next].x0, row_[next].x1) <= xr) {
      if (!active_.Push(static_cast<int32_t>(next)) || !fresh_.Push(static_cast<int32_t>(next))) {
        return false;
      }
      ++next;
    }
    // Edges wholly left of the margin only add their winding from now on.
    int64_t keep = 0;
    for (int64_t k = 0; k < active_.Size(); ++k) {
      const DSHLInEdge &e = row_[active_[k]];
      if (std::max(e.x0, e.x1) < xl) {
        const int32_t dir = e.y1 > e.y0 ? 1 : -1;
        if (!left_.Push(DSHLEvent{std::min(e.y0, e.y1), e.rank, dir, e.colour, e.nonzero}) ||
            !left_.Push(DSHLEvent{std::max(e.y0, e.y1), e.rank, -dir, e.colour, e.nonzero})) {
          return false;
        }
        gone_[active_[k]] = 1;
      } else {
        active_[keep++] = active_[k];
      }
    }
    active_.Shrink(keep);
    if (left_.Size() > 2 * leftCompacted_ + 256) {
      if (!Compact(left_)) return false;
      leftCompacted_ = left_.Size();
    }
    if (*sub >= subSegs_.Size() || subSegs_[*sub].tile != tile) continue;
    tile_.Clear();
    if (!MarginEdges(xl, ya, yb)) return false;
    // The active edges by their place in the picture (no two share it), cut to the tile.
    if (!MergeFresh()) return false;
    for (int64_t k = 0; k < byOrder_.Size(); ++k) {
      const DSHLInEdge &e = row_[byOrder_[k]];
      DSHLCut c;
      if (!CutTo(e.x0, e.y0, e.x1, e.y1, false, xl, xr, &c) || c.y0 == c.y1) continue;
      if (!AddInEdge(tile_, c.x0, c.y0, c.x1, c.y1, e.rank, e.colour, e.order, e.nonzero)) {
        return false;
      }
    }
    if (!BuildMap(tile_.Data(), static_cast<int>(tile_.Size()))) return false;
    int32_t hint = kNone;
    const LPicPoint *const points = pic_.pointData;
    for (; *sub < subSegs_.Size() && subSegs_[*sub].tile == tile; ++*sub) {
      if (Aborted()) return false;
      // The next part's move is read first thing there (its path id): its point, far from this
      // one's in the picture, is fetched while this part is walked.
      if (*sub + 1 < subSegs_.Size()) __builtin_prefetch(&points[subSegs_[*sub + 1].seg].pathId);
      if (!WalkSubSeg(subSegs_[*sub], &hint)) return false;
    }
  }
  return true;
}

bool DSHLTree::MergeFresh() noexcept {
  const DSHLInEdge *row = row_.Data();
  auto byOrder = [row](int32_t a, int32_t b) { return row[a].order < row[b].order; };
  std::sort(fresh_.Data(), fresh_.Data() + fresh_.Size(), byOrder);
  merged_.Clear();
  if (!merged_.Reserve(byOrder_.Size() + fresh_.Size())) return false;
  int64_t a = 0, b = 0;
  const int64_t na = byOrder_.Size(), nb = fresh_.Size();
  while (a < na || b < nb) {
    const int32_t k =
        b >= nb || (a < na && byOrder(byOrder_[a], fresh_[b])) ? byOrder_[a++] : fresh_[b++];
    if (!gone_[k]) (void)merged_.Push(k);
  }
  fresh_.Clear();
  byOrder_.Swap(merged_);
  return true;
}

bool DSHLTree::WalkRows(DSHLRowQueue &queue, int walkers) noexcept {
  const int rows = RowCount();
  // Room for the pieces at once (a piece per part of a move, and some for the cuts), its pages
  // made only as pieces are written: twice a thread's even share, up to all of them. The rows are
  // taken by their fill edges, not their parts, so a thread's pieces may pass its share (by a
  // quarter on drawing_m), and a doubling copies them into a fresh block.
  const int64_t all = subSegs_.Size() + subSegs_.Size() / 4 + 16;
  if (!pieces_.Reserve(std::min(all, 2 * all / std::max(walkers, 1)))) return false;
  const DSHLSubSeg *subs = subSegs_.Data();
  const int64_t subCount = subSegs_.Size();
  for (;;) {
    if (queue.stop.load(std::memory_order_relaxed)) return true;
    const int taken = queue.next.fetch_add(1, std::memory_order_relaxed);
    if (taken >= rows) {
      std::sort(pieces_.Data(), pieces_.Data() + pieces_.Size(), PieceBefore);
      return true;
    }
    const int r = rowOrder_[taken];
    rowNow_ = r;
    // The row's first part: parts are sorted by tile, and a row's tiles follow each other.
    int64_t sub = std::lower_bound(subs, subs + subCount, RowTileAt(r),
                                   [](const DSHLSubSeg &a, int tile) { return a.tile < tile; }) -
                  subs;
    if (!WalkRow(r, &sub) || failed_) {
      queue.stop.store(true, std::memory_order_relaxed);
      return false;
    }
  }
}

bool DSHLTree::BuildMap(const DSHLInEdge *e, int count) noexcept {
  // The fills in the map, by their ranks among all fills (in the order of their path ids): each
  // marked once, then sorted and numbered.
  if (!mapRankOf_.Reserve(allPathIds_.Size())) return false;
  while (mapRankOf_.Size() < allPathIds_.Size()) (void)mapRankOf_.Push(kNone);
  for (int64_t k = 0; k < mapRanks_.Size(); ++k) mapRankOf_[mapRanks_[k]] = kNone;
  mapRanks_.Clear();
  if (!mapRanks_.Reserve(std::max(count, 1)) || !mapPathIds_.Reserve(std::max(count, 1))) {
    return false;
  }
  double lo = INFINITY, hi = -INFINITY, xLo = INFINITY, xHi = -INFINITY;
  for (int i = 0; i < count; ++i) {
    if (mapRankOf_[e[i].rank] == kNone) {
      mapRankOf_[e[i].rank] = 0;
      (void)mapRanks_.Push(e[i].rank);
    }
    lo = std::min({lo, e[i].y0, e[i].y1});
    hi = std::max({hi, e[i].y0, e[i].y1});
    xLo = std::min({xLo, e[i].x0, e[i].x1});
    xHi = std::max({xHi, e[i].x0, e[i].x1});
  }
  std::sort(mapRanks_.Data(), mapRanks_.Data() + mapRanks_.Size());
  mapPathIds_.Clear();
  for (int64_t k = 0; k < mapRanks_.Size(); ++k) {
    mapRankOf_[mapRanks_[k]] = static_cast<int32_t>(k);
    (void)mapPathIds_.Push(allPathIds_[mapRanks_[k]]);
  }
  pathIds_ = mapPathIds_.Data();
  rankCount_ = static_cast<int32_t>(mapRanks_.Size());
  yIndexSize_ = kYIndexSize;
  if (!singleMap_) {
    yIndexSize_ = 64;
    while (yIndexSize_ < kYIndexSize && yIndexSize_ < count) yIndexSize_ *= 2;
  }
  yIndexLo_ = count > 0 ? lo : 0.0;
  yIndexScale_ = count > 0 ? yIndexSize_ / (hi - lo) : 0.0;
  gridXLo_ = count > 0 ? xLo : 0.0;
  gridXScale_ = count > 0 ? kGridX / (xHi - xLo) : 0.0;
  gridYScale_ = count > 0 ? kGridY / (hi - lo) : 0.0;
  // At most 2k ends make at most 2k + 1 slabs with two sentinels each, and each of the k edges
  // spans at most 2k of them.
  const int64_t mostRecords = 2 * int64_t{count} * count + 4 * int64_t{count} + 2;
  if (count > 0 && stripDy_ <= 0.0 && mostRecords > maxEdges_ &&
      RecordsAbove(e, count, maxEdges_)) {
    // Fails before the map is made when it would certainly pass the bound (thin slabs stay
    // whole: no count to go by).
    const int64_t records = MapRecords(e, count, maxEdges_);
    if (records < 0 || records > maxEdges_) return false;
  }
  if (!ResetMap(count)) return false;
  int32_t hint = kNone;
  for (int i = 0; i < count; ++i) {
    if (Aborted()) return false;
    if (!InsertSegment(e[i].colour, e[i].x0, e[i].y0, e[i].x1, e[i].y1, mapRankOf_[e[i].rank],
                       e[i].nonzero != 0, &hint)) {
      return false;
    }
  }
  return !failed_ && ComputeVisibility();
}

// The part of a drawn move in the current map, piece by piece.
bool DSHLTree::WalkSubSeg(const DSHLSubSeg &ss, int32_t *hint) noexcept {
  const LPicPoint &s = pic_.pointData[ss.seg];
  DSHLSegItor it(*this, ctx_.o_dshl_touchup_pass2);
  it.Start(ss.x0, ss.y0, ss.x1, ss.y1, *hint);
  // A piece that goes on from the one before with the same colour (or hidden after hidden) joins
  // it, as it would when written.
  DSHLPiece *last = nullptr;
  // A new piece, its place and colour left to write.
  auto add = [&]() __attribute__((always_inline)) {
    DSHLPiece *piece = pieces_.Add();
    if (piece) {
      piece->seg = ss.seg;
      piece->seq = pieceSeq_++;
      piece->row = rowNow_;
      piece->t = ss.t;
    }
    return piece;
  };
  do {
    if (s.pathId >= VisPathId(it.edge)) {
      const LPicColor c = PieceColour(s, it);
      if (last && last->visible && last->colour.r == c.r && last->colour.g == c.g &&
          last->colour.b == c.b && last->colour.index == c.index) {
        last->xe = it.xe;
        last->ye = it.ye;
        continue;
      }
      if (!(last = add())) return false;
      last->xs = it.xs;
      last->ys = it.ys;
      last->xe = it.xe;
      last->ye = it.ye;
      last->colour = c;
      last->visible = 1;
    } else {
      if (last && !last->visible) continue;
      if (!(last = add())) return false;
      last->xs = last->ys = last->xe = last->ye = 0;
      last->colour = kNoColour;
      last->visible = 0;
    }
  } while (it.Step());
  *hint = it.edge;
  return true;
}

bool DSHLTree::Prepare() noexcept {
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  margin_ = 2.0 * std::max({epsSame_, cEpsilon_, stripDy_, 1e-9});
  if (!(margin_ < kWalkLimit)) margin_ = kWalkLimit;
  // Large pictures are read by up to four threads over ranges of the points (moves), each
  // range's results counted first and placed after those of the ranges before it: where one
  // thread reading the points in turn places them.
  const int threads = SplitChunks::Threads(roads_.walkers, n, kCutThreadPoints);
  const int moves = std::max(n - 1, 0);
  auto rangeStart = [moves, threads](int k) {
    return static_cast<int>(int64_t{moves} * k / threads);
  };
  // The fill edges in picture order, and the colours of those that give strokes one; their fills
  // are ranked by path id below.
  auto isFill = [p](int i) {
    return !p[i].blank && (p[i].pathFlags & kPathFillEdge) &&
           WalkClamp(p[i].y) != WalkClamp(p[i + 1].y);
  };
  struct FillRange {
    int64_t fills = 0, coloured = 0;  // the counts, then the first slots
    LPicColor brightest{0, 0, 0, 0};
  } fillRanges[SplitChunks::kMostThreads];
  auto countFills = [&](int k) {
    FillRange &g = fillRanges[k];
    for (int i = rangeStart(k); i < rangeStart(k + 1); ++i) {
      if (!isFill(i)) continue;
      ++g.fills;
      if (!(p[i].pathFlags & kPathFillOnly)) ++g.coloured;
    }
  };
  RunParts(threads, countFills);
  int64_t fillCount = 0, colouredCount = 0;
  for (int k = 0; k < threads; ++k) {
    FillRange &g = fillRanges[k];
    const int64_t f = g.fills, c = g.coloured;
    g.fills = fillCount;
    g.coloured = colouredCount;
    fillCount += f;
    colouredCount += c;
  }
  if (!fills_.Reserve(std::max<int64_t>(fillCount, 1)) ||
      !allPathIds_.Reserve(std::max<int64_t>(fillCount, 1)) ||
      !fillColours_.Reserve(std::max<int64_t>(colouredCount, 1))) {
    return false;
  }
  fills_.Shrink(fillCount);
  allPathIds_.Shrink(fillCount);
  fillColours_.Shrink(colouredCount);
  PrefaultArray(fills_.Data(), fillCount);  // written whole below
  auto placeFills = [&](int k) {
    FillRange &g = fillRanges[k];
    int64_t f = g.fills, c = g.coloured;
    for (int i = rangeStart(k); i < rangeStart(k + 1); ++i) {
      if (!isFill(i)) continue;
      const bool coloured = !(p[i].pathFlags & kPathFillOnly);
      DSHLInEdge &e = fills_[f];
      e.x0 = WalkClamp(p[i].x);
      e.y0 = WalkClamp(p[i].y);
      e.x1 = WalkClamp(p[i + 1].x);
      e.y1 = WalkClamp(p[i + 1].y);
      e.rank = p[i].pathId;
      e.colour = coloured ? static_cast<int32_t>(c) : kNone;
      e.order = i;
      e.nonzero = (p[i].pathFlags & kPathNonzero) ? uint8_t{1} : uint8_t{0};
      allPathIds_[f++] = p[i].pathId;
      if (coloured) {
        const LPicColor &colour = p[i].color;
        fillColours_[c++] = colour;
        g.brightest.r = std::max(g.brightest.r, colour.r);
        g.brightest.g = std::max(g.brightest.g, colour.g);
        g.brightest.b = std::max(g.brightest.b, colour.b);
      }
    }
  };
  RunParts(threads, placeFills);
  for (int k = 0; k < threads; ++k) {
    brightest_.r = std::max(brightest_.r, fillRanges[k].brightest.r);
    brightest_.g = std::max(brightest_.g, fillRanges[k].brightest.g);
    brightest_.b = std::max(brightest_.b, fillRanges[k].brightest.b);
  }
  const int fills = static_cast<int>(fills_.Size());
  int32_t *ids = allPathIds_.Data();
  std::sort(ids, ids + fills);
  const int64_t ranks = std::unique(ids, ids + fills) - ids;
  allPathIds_.Shrink(ranks);
  for (int i = 0; i < fills; ++i) {
    fills_[i].rank = static_cast<int32_t>(std::lower_bound(ids, ids + ranks, fills_[i].rank) - ids);
  }
  const int64_t single = MapRecords(fills_.Data(), fills, singleMapRecords_);
  if (single < 0) return false;
  singleMap_ = single <= singleMapRecords_;
  if (!MakeTiles(singleMap_, singleMap_ ? 1 : threads)) return false;
  // The drawn moves cut into the tiles, by tile and then by move (a move has at most one part in
  // a tile): counted per tile first, then placed from each tile's first slot on, each range's
  // parts of a tile after those of the ranges before it.
  const int tiles = RowTileAt(RowCount());
  DSHLVec<int64_t> slots;  // per range and tile: its parts' count, then the next slot
  if (!slots.Reserve(int64_t{threads} * tiles)) return false;
  slots.Shrink(int64_t{threads} * tiles);
  std::fill(slots.Data(), slots.Data() + slots.Size(), 0);
  auto cut = [&](int k, auto &&add) {
    for (int i = rangeStart(k); i < rangeStart(k + 1); ++i) {
      if (p[i].blank || (p[i].pathFlags & kPathFillOnly)) continue;
      CutIntoTiles(WalkClamp(p[i].x), WalkClamp(p[i].y), WalkClamp(p[i + 1].x),
                   WalkClamp(p[i + 1].y),
                   [&](int tile, double t, double x0, double y0, double x1, double y1) {
                     add(i, tile, t, x0, y0, x1, y1);
                   });
    }
  };
  auto count = [&](int k) {
    int64_t *const counts = slots.Data() + int64_t{k} * tiles;
    cut(k, [counts](int, int tile, double, double, double, double, double) { ++counts[tile]; });
  };
  RunParts(threads, count);
  int64_t parts = 0;
  for (int tile = 0; tile < tiles; ++tile) {
    for (int k = 0; k < threads; ++k) {
      int64_t &slot = slots[int64_t{k} * tiles + tile];
      const int64_t m = slot;
      slot = parts;
      parts += m;
    }
  }
  if (!subSegs_.Reserve(std::max<int64_t>(parts, 1))) return false;
  subSegs_.Shrink(parts);
  PrefaultArray(subSegs_.Data(), parts);  // every part is written below
  DSHLSubSeg *const to = subSegs_.Data();
  auto place = [&](int k) {
    int64_t *const next = slots.Data() + int64_t{k} * tiles;
    cut(k, [next, to](int seg, int tile, double t, double x0, double y0, double x1, double y1) {
      DSHLSubSeg &d = to[next[tile]++];
      d.tile = tile;
      d.seg = seg;
      d.t = t;
      d.x0 = x0;
      d.y0 = y0;
      d.x1 = x1;
      d.y1 = y1;
    });
  };
  RunParts(threads, place);
  return true;
}

void DSHLTree::ShareFrom(const DSHLTree &prepared) noexcept {
  margin_ = prepared.margin_;
  singleMap_ = prepared.singleMap_;
  brightest_ = prepared.brightest_;
  fills_.Borrow(prepared.fills_);
  fillColours_.Borrow(prepared.fillColours_);
  allPathIds_.Borrow(prepared.allPathIds_);
  rowY_.Borrow(prepared.rowY_);
  rowTiles_.Borrow(prepared.rowTiles_);
  colX_.Borrow(prepared.colX_);
  rowStart_.Borrow(prepared.rowStart_);
  rowOrder_.Borrow(prepared.rowOrder_);
  rowEdges_.Borrow(prepared.rowEdges_);
  subSegs_.Borrow(prepared.subSegs_);
}

template <class Writer>
bool DSHLTree::WriteMoves(Writer &w, DSHLPieceMerge &pieces, int from, int to) const noexcept {
  const LPicPoint *p = pic_.pointData;
  bool pending = false, copying = false;
  for (int i = from; i < to; ++i) {
    if (Aborted()) return false;
    const bool fillOnly = !p[i].blank && (p[i].pathFlags & kPathFillOnly);
    if (p[i].blank || fillOnly) {
      if (pending) {
        w.Last().blank = 1;
        pending = false;
      }
      if (fillOnly) {
        // Fill-only outlines pass through for overlap removal, which drops them later.
        if (!copying && !w.Add(p[i])) return false;
        copying = true;
        if (!w.Add(p[i + 1])) return false;
      } else if (copying) {
        w.Last().blank = 1;
        copying = false;
      }
      continue;
    }
    if (copying) {
      w.Last().blank = 1;
      copying = false;
    }
    // The pieces of the move: those no higher fill covers are written.
    bool wrote = false;
    for (const DSHLPiece *front; (front = pieces.Front()) && front->seg == i; pieces.Pop()) {
      const DSHLPiece &piece = *front;
      if (piece.visible) {
        if (!Emit(w, &pending, &wrote, p[i], piece)) return false;
      } else if (pending) {
        w.Last().blank = 1;
        pending = false;
      }
    }
  }
  if ((pending || copying) && w.Count() > 0) w.Last().blank = 1;
  return true;
}

// Counts the points a range of moves writes, keeping the last one (the write reads its colour).
class DSHLCountWriter {
 public:
  bool Add(const LPicPoint &p) noexcept {
    last_ = p;
    ++count_;
    return true;
  }
  LPicPoint &Last() noexcept { return last_; }
  int64_t Count() const noexcept { return count_; }

 private:
  LPicPoint last_;
  int64_t count_ = 0;
};

// Writes a range's points into their places in the picture, as many as were counted.
class DSHLSpanWriter {
 public:
  DSHLSpanWriter(LPicPoint *at, int64_t room) noexcept : at_(at), room_(room) {}
  bool Add(const LPicPoint &p) noexcept {
    if (count_ >= room_) return false;
    at_[count_++] = p;
    return true;
  }
  // The last point written (a scratch point while none is: nothing is pending then).
  LPicPoint &Last() noexcept { return count_ > 0 ? at_[count_ - 1] : scratch_; }
  int64_t Count() const noexcept { return count_; }

 private:
  LPicPoint *at_;
  LPicPoint scratch_;
  int64_t room_, count_ = 0;
};

int DSHLTree::WriteInRanges(LPic &out, const DSHLPiece *const *lists, const int64_t *sizes,
                            int listCount, int threads) noexcept {
  const LPicPoint *p = pic_.pointData;
  const int moves = std::max(pic_.pointCount - 1, 0);
  // A range begins at a blank move (or the first): nothing is pending there, and the blank the
  // move would set on the point before it is set by the range before, at its end.
  int start[SplitChunks::kMostThreads + 1];
  start[0] = 0;
  for (int k = 1; k < threads; ++k) {
    int i = std::max(start[k - 1], static_cast<int>(int64_t{moves} * k / threads));
    while (i < moves && !p[i].blank) ++i;
    start[k] = i;
  }
  start[threads] = moves;
  struct Range {
    DSHLPieceMerge pieces;
    int64_t first = 0, count = 0, taken = 0;
    bool ok = true;
  } ranges[SplitChunks::kMostThreads];
  auto rangePieces = [&](int k) {
    DSHLPieceMerge merge;
    auto bySeg = [](const DSHLPiece &a, int seg) { return a.seg < seg; };
    for (int l = 0; l < listCount; ++l) {
      const DSHLPiece *end = lists[l] + sizes[l];
      const DSHLPiece *a = std::lower_bound(lists[l], end, start[k], bySeg);
      const DSHLPiece *b = std::lower_bound(a, end, start[k + 1], bySeg);
      merge.Add(a, b - a);
      ranges[k].taken += b - a;
    }
    return merge;
  };
  auto count = [&](int k) {
    Range &r = ranges[k];
    r.pieces = rangePieces(k);
    DSHLPieceMerge merge = r.pieces;
    DSHLCountWriter w;
    r.ok = WriteMoves(w, merge, start[k], start[k + 1]) && merge.Front() == nullptr;
    r.count = w.Count();
  };
  RunParts(threads, count);
  int64_t total = 0, taken = 0, pieceCount = 0;
  for (int k = 0; k < threads; ++k) {
    if (Aborted()) return 0;
    if (!ranges[k].ok) return -1;  // a piece left in its range: as one thread writes them
    ranges[k].first = total;
    total += ranges[k].count;
    taken += ranges[k].taken;
  }
  for (int l = 0; l < listCount; ++l) pieceCount += sizes[l];
  if (taken != pieceCount) return -1;
  if (total > kMaxPicturePoints) return 0;
  if (!out.SetSize(static_cast<int>(total), kPicGrowBy)) return -1;
  out.CopyAttributes(pic_);
  PrefaultArray(out.pointData, total);  // every point is written below
  LPicPoint *to = out.pointData;
  auto write = [&](int k) {
    Range &r = ranges[k];
    DSHLSpanWriter w(to + r.first, r.count);
    r.ok = WriteMoves(w, r.pieces, start[k], start[k + 1]) && w.Count() == r.count;
  };
  RunParts(threads, write);
  for (int k = 0; k < threads; ++k) {
    if (!ranges[k].ok) return 0;
  }
  return 1;
}

bool DSHLTree::Write(LPic &out, DSHLTree *const *others, int count) noexcept {
  const int n = pic_.pointCount;
  if (failed_) return false;
  for (int k = 0; k < count; ++k) {
    if (others[k]->failed_) return false;
    others[k]->FreeMaps();
  }
  subSegs_.Free();
  rowEdges_.Free();
  rowOrder_.Free();
  fills_.Free();
  fillColours_.Free();
  FreeMaps();
  // Each thread sorted its own pieces.
  const DSHLPiece *lists[kMostWalkers] = {pieces_.Data()};
  int64_t sizes[kMostWalkers] = {pieces_.Size()};
  for (int k = 0; k < count; ++k) {
    lists[k + 1] = others[k]->pieces_.Data();
    sizes[k + 1] = others[k]->pieces_.Size();
  }
  // A large picture is written by up to four threads, each range of the moves counted first and
  // then written into its place in a picture made at its size at once.
  const int threads = SplitChunks::Threads(roads_.walkers, n, kCutThreadPoints);
  if (threads > 1) {
    const int written = WriteInRanges(out, lists, sizes, count + 1, threads);
    if (written >= 0) return written > 0 && !failed_;
  }
  DSHLPieceMerge pieces;
  for (int k = 0; k <= count; ++k) pieces.Add(lists[k], sizes[k]);
  PicWriter w(out, pic_);
  w.Reserve(n + n / 4 + 16);
  if (!WriteMoves(w, pieces, 0, std::max(n - 1, 0))) return false;
  return !w.Failed() && !failed_;
}

}  // namespace

int HiddenLineWalkers(int64_t rowEdges, int usable) noexcept {
  // A walker costs maps and lists of its own (up to 4-7 MiB, made fresh: a few ms of CPU for their
  // pages on this kind of machine) and gains its share of the rows' wall clock. Measured on this
  // stage: drawing_s (23,104 row edges, about 60 ms of CPU) 50-55 ms of wall alone, 30-50 with two,
  // 25-40 with four; the damaged metafile (79,486) and drawing_m (119,220), 0.7-0.9 s of CPU,
  // 0.6-0.7 s of wall alone and 0.2-0.25 s with four, while six or eight gained nothing or a few
  // tens of ms for 5-10 % more CPU; drawing_l (948,208, 24-28 s of CPU) 6.5-6.8 s with
  // four, 4.3-5.6 s with eight. So one walker for every 10,000 row edges up to four, and past four
  // one for every 100,000.
  constexpr int64_t kRowEdgesPerWalker = 10000, kRowEdgesPerLateWalker = 100000;
  constexpr int kEarlyWalkers = 4;
  const int64_t early = std::min<int64_t>(kEarlyWalkers, rowEdges / kRowEdgesPerWalker);
  const int64_t late = std::min<int64_t>(kMostWalkers, rowEdges / kRowEdgesPerLateWalker);
  const int64_t want = std::max<int64_t>({1, early, late});
  return static_cast<int>(std::min<int64_t>(want, std::max(usable, 1)));
}

bool RemoveHiddenLines(LPic &picture, LCvtCtx &context, int64_t maxEdges,
                       int64_t singleMapRecords) noexcept {
  return RemoveHiddenLinesBy(picture, context, maxEdges, singleMapRecords, HiddenLineRoads());
}

bool RemoveHiddenLinesBy(LPic &picture, LCvtCtx &context, int64_t maxEdges,
                         int64_t singleMapRecords, const HiddenLineRoads &roads) noexcept {
  AMem<DSHLTree> block;
  DSHLTree *tree = block.New(picture, context, maxEdges, singleMapRecords, roads);
  if (!tree || !tree->Prepare()) return false;
  // One map, or a single row, is walked by this thread alone.
  int walkers = roads.walkers > 0
                    ? roads.walkers
                    : HiddenLineWalkers(tree->RowEdgeCount(), plat::UsableProcessorCount());
  walkers =
      std::clamp(tree->SingleMap() ? 1 : std::min(walkers, tree->RowCount()), 1, kMostWalkers);
  AMem<DSHLTree> helperBlocks[kMostWalkers - 1];
  DSHLTree *helpers[kMostWalkers - 1] = {};
  int helperCount = 0;
  for (int k = 0; k + 1 < walkers; ++k) {
    DSHLTree *h = helperBlocks[k].New(picture, context, maxEdges, singleMapRecords, roads);
    if (!h) break;  // fewer threads walk the rows
    h->ShareFrom(*tree);
    helpers[helperCount++] = h;
  }
  struct Job {
    DSHLTree *tree;
    DSHLRowQueue *queue;
    int walkers;
    bool ok;
  };
  DSHLRowQueue queue;
  Job jobs[kMostWalkers - 1];
  plat::Thread threads[kMostWalkers - 1];
  for (int k = 0; k < helperCount; ++k) {
    jobs[k] = Job{helpers[k], &queue, helperCount + 1, true};
    // A thread that does not start leaves its rows to the others.
    if (!threads[k].Start(
            [](void *arg) {
              Job &job = *static_cast<Job *>(arg);
              job.ok = job.tree->WalkRows(*job.queue, job.walkers);
            },
            &jobs[k], 0, "vz-hidden-lines")) {
      jobs[k].tree = nullptr;
    }
  }
  bool ok = tree->WalkRows(queue, helperCount + 1);
  for (int k = 0; k < helperCount; ++k) {
    if (threads[k].IsJoinable() && !threads[k].Join()) ok = false;
    if (jobs[k].tree && !jobs[k].ok) ok = false;
  }
  LPic out;
  if (!ok || !tree->Write(out, helpers, helperCount)) return false;
  ReplacePicture(picture, out);
  return true;
}
