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
#include <algorithm>
#include <climits>
#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"

namespace {

constexpr double kWalkLimit = 100000.0;   // the walker clamps coordinates to this
constexpr double kSentinelX = 1000000.0;  // sentinels bound every slab beyond the walk
constexpr int32_t kNone = -1;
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
  int32_t visEdge;  // the edge whose colour that fill has (kNone: none)
  int32_t colour;   // the point whose colour the fill has (kNone: fill-only or sentinel)
  int32_t prevX, nextX, up, down;
  uint8_t upward, nonzero;
};

struct DSHLSlab {
  double ylo, yhi;
  int32_t left;  // its left sentinel
};

double WalkClamp(double v) noexcept {
  if (!(v == v)) return 0.0;  // a position that is not a number cannot be ordered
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
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double xs = 0, ys = 0, xe = 0, ye = 0;

 private:
  double LineX(double y) const noexcept { return x0 + (y - y0) * k_; }
  void AdvanceSloped(bool upward) noexcept;
  void AdvanceHorizontal() noexcept;
  // y of the crossing of the segment's line with the edge (NaN when parallel).
  double Intersect(int32_t e) const noexcept;

  DSHLTree &t_;
  double k_ = 0;  // dx / dy
};

class DSHLTree {
 public:
  DSHLTree(const LPic &pic, LCvtCtx &ctx, int64_t maxEdges) noexcept
      : pic_(pic),
        ctx_(ctx),
        maxEdges_(maxEdges),
        epsSame_(ctx.o_dshl_epsilon_same),
        stripDy_(ctx.o_dshl_epsilon_strip_dy),
        cEpsilon_(ctx.o_dshl_c_epsilon_same),
        favorStroked_(ctx.o_color_favor_stroked) {}

  // False: memory (or the bound on the map) ran out, or the abort flag was seen.
  [[nodiscard]] bool RemoveHiddenLines(LPic &out) noexcept;

  // ---- The map ----------------------------------------------------------------------------------
  DSHLEdge &E(int32_t i) noexcept { return blocks_[i >> blockShift_][i & blockMask_]; }
  const DSHLSlab &SlabOf(int32_t e) noexcept { return slabs_[E(e).slab]; }
  // x of edge e at y, from the nearer end.
  double XAt(int32_t e, double y) noexcept {
    const DSHLEdge &d = E(e);
    const DSHLSlab &s = slabs_[d.slab];
    return y - s.ylo <= s.yhi - y ? d.xlo + (y - s.ylo) * d.slope : d.xhi - (s.yhi - y) * d.slope;
  }
  // The rightmost edge of e's slab whose x at y is at most x.
  int32_t FindAtOrLeft(int32_t e, double y, double x) noexcept {
    while (E(e).nextX != kNone && XAt(E(e).nextX, y) <= x) e = E(e).nextX;
    while (E(e).prevX != kNone && XAt(e, y) > x) e = E(e).prevX;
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
  // An edge of the slab holding y, from the hint when y lies in or next to its slab, else from
  // the index of slabs by y.
  int32_t Locate(int32_t hint, double y, bool upward) noexcept {
    if (hint != kNone) {
      const DSHLSlab &s = SlabOf(hint);
      if (y >= s.ylo && y <= s.yhi) return ToSlab(hint, y, upward);
    }
    const double f = (y - yIndexLo_) * yIndexScale_;
    int b = 0;
    if (f > 0.0) b = f >= kYIndexSize - 1 ? kYIndexSize - 1 : static_cast<int>(f);
    // A band not used yet starts from the nearest one that was.
    int32_t from = firstEdge_;
    for (int d = 0; d < kYIndexSize; ++d) {
      if (b - d >= 0 && yIndex_[b - d] != kNone) {
        from = yIndex_[b - d];
        break;
      }
      if (b + d < kYIndexSize && yIndex_[b + d] != kNone) {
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

 private:
  [[nodiscard]] bool Reset(int64_t fillEdges) noexcept;
  [[nodiscard]] bool WithinBound(int fillEdges) noexcept;
  int32_t NewEdge() noexcept;
  int32_t NewSlab(double ylo, double yhi) noexcept;
  [[nodiscard]] bool InsertSegment(int32_t colour, double x0, double y0, double x1, double y1,
                                   int32_t rank, bool nonzero, int32_t *hint) noexcept;
  [[nodiscard]] bool SplitSlab(int32_t e, double y) noexcept;
  [[nodiscard]] bool PlaceEdge(const DSHLSegItor &w, int32_t colour, int32_t rank, bool nonzero,
                               bool thin, int32_t *made) noexcept;
  int32_t FindGap(int32_t e, double xlo, double xhi) noexcept;
  int32_t Nearest(int32_t e, double x, bool atBottom) noexcept;
  void LinkUpDown(int32_t n) noexcept;
  [[nodiscard]] bool ComputeVisibility() noexcept;
  [[nodiscard]] bool ClipSegment(int i, PicWriter &w, bool *pending, int32_t *hint) noexcept;
  int32_t VisPathId(int32_t e) noexcept {
    const int32_t r = E(e).visRank;
    return r == kVisSentinel ? INT_MIN : r == kVisUncovered ? 0 : pathIds_[r];
  }
  LPicColor VisColour(int32_t e) noexcept {
    const int32_t v = E(e).visEdge;
    return v == kNone || E(v).colour == kNone ? kNoColour : pic_.pointData[E(v).colour].color;
  }
  LPicColor PieceColour(const LPicPoint &s, DSHLSegItor &w) noexcept;
  void MergeTouching(int32_t l, double xs, double ys, double xe, double ye, LPicColor *c) noexcept;
  bool Emit(PicWriter &w, bool *pending, bool *wrote, const LPicPoint &s, const DSHLSegItor &it,
            const LPicColor &c) noexcept;

  const LPic &pic_;
  LCvtCtx &ctx_;
  const int64_t maxEdges_;
  const double epsSame_, stripDy_, cEpsilon_;
  const bool favorStroked_;
  int32_t firstEdge_ = kNone;

  // Edge blocks of 2^blockShift_ records; the table of blocks is made once for the bound.
  AMem<AMem<DSHLEdge>> blockTable_;
  AMem<DSHLEdge> *blocks_ = nullptr;
  int blockShift_ = 12;
  int32_t blockMask_ = 0;
  int32_t blockCount_ = 0;
  int64_t edgeCount_ = 0;
  AMem<DSHLSlab> slabBlock_;
  DSHLSlab *slabs_ = nullptr;
  int32_t slabCount_ = 0, slabCapacity_ = 0;
  // Path ids of the fills, ascending; an edge's rank indexes it.
  AMem<int32_t> pathIdBlock_;
  int32_t *pathIds_ = nullptr;
  int32_t rankCount_ = 0;
  // Starting points by y: a left sentinel of a slab at or near each of kYIndexSize bands over the
  // fill edges' y range (a segment that starts far from the last one is found without walking
  // through every slab between).
  static constexpr int kYIndexSize = 4096;
  int32_t yIndex_[kYIndexSize];
  double yIndexLo_ = 0.0, yIndexScale_ = 0.0;
  bool failed_ = false;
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
  edge = t_.Locate(hint, y0, kind != kDownward);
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

double DSHLSegItor::Intersect(int32_t e) const noexcept {
  const DSHLEdge &d = t_.E(e);
  const double ylo = t_.SlabOf(e).ylo;
  const double den = k_ - d.slope;
  if (den == 0.0) return NAN;
  // x0 + (y - y0) k = xlo + (y - ylo) slope
  return (d.xlo - ylo * d.slope - x0 + y0 * k_) / den;
}

void DSHLSegItor::AdvanceSloped(bool upward) noexcept {
  DSHLTree &t = t_;
  edge = t.ToSlab(edge, ys, upward);
  edge = t.FindAtOrLeft(edge, ys, xs);
  const DSHLSlab &slab = t.SlabOf(edge);
  // Tentative end: where the segment leaves the slab.
  const double border = upward ? slab.yhi : slab.ylo;
  ye = upward ? std::min(border, y1) : std::max(border, y1);
  xe = ye == y1 ? x1 : LineX(ye);
  const double eps = t.EpsSame();
  // The piece ends where it crosses edge e, if that lies strictly inside it; else (touch-up) its
  // end moves onto e.
  auto crossOrTouch = [&](int32_t e) {
    const double y = Intersect(e);
    if (upward ? ys < y && y < ye : ye < y && y < ys) {
      ye = y;
      xe = LineX(y);
    } else if (touch) {
      xe = t.XAt(e, ye);
    }
  };
  for (;;) {
    // The left edge of the interval.
    const int32_t l = edge;
    const double xl = t.XAt(l, ys), dl = xe - t.XAt(l, ye);
    if (xs - xl <= eps) {
      if (dl < -eps && t.E(l).prevX != kNone) {
        // Leaves through the edge it starts on: the interval to the left.
        if (touch) xs = std::min(xs, xl);
        edge = t.E(l).prevX;
        if (touch) xs = std::max(xs, t.XAt(edge, ys));
        continue;
      }
      if (dl >= -eps && dl <= eps && touch) xe = std::max(xe, t.XAt(l, ye));
    } else if (dl < -eps) {
      crossOrTouch(l);
    } else if (dl <= eps && touch) {
      xe = std::max(xe, t.XAt(l, ye));
    }
    // The right edge.
    const int32_t r = t.E(l).nextX;
    if (r == kNone) break;
    const double xr = t.XAt(r, ys), dr = xe - t.XAt(r, ye);
    if (xs >= xr - eps) {
      if (dr > eps) {
        if (t.E(r).nextX != kNone) {
          // Goes on beyond the edge it starts on: the interval to the right.
          if (touch) xs = std::max(xs, xr);
          edge = r;
          continue;
        }
      } else if (dr < -eps) {
        if (touch) xs = std::min(xs, xr);
      } else if (touch) {
        xs = std::min(xs, xr);
        xe = std::min(xe, t.XAt(r, ye));
      }
    } else if (dr > eps) {
      crossOrTouch(r);
    } else if (dr >= -eps && touch) {
      xe = std::min(xe, t.XAt(r, ye));
    }
    break;
  }
  if (ye == y1) xe = x1;
  if (touch) {
    const int32_t r = t.E(edge).nextX;
    xe = std::max(xe, t.XAt(edge, ye));
    if (r != kNone) xe = std::min(xe, t.XAt(r, ye));
  }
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

bool DSHLTree::Reset(int64_t fillEdges) noexcept {
  // Blocks of at least 4,096 records and twice the fill edges, in powers of two.
  const int64_t want = std::max<int64_t>(4096, 2 * fillEdges);
  blockShift_ = 12;
  while ((int64_t{1} << blockShift_) < want && blockShift_ < 24) ++blockShift_;
  blockMask_ = (int32_t{1} << blockShift_) - 1;
  const int64_t maxBlocks = (maxEdges_ >> blockShift_) + 2;
  blocks_ = AllocWork(blockTable_, maxBlocks);
  slabCapacity_ = 1024;
  slabs_ = AllocWork(slabBlock_, slabCapacity_);
  if (!blocks_ || !slabs_) return false;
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
  std::fill(yIndex_, yIndex_ + kYIndexSize, kNone);
  return true;
}

int32_t DSHLTree::NewEdge() noexcept {
  if (edgeCount_ >= maxEdges_ || edgeCount_ >= INT32_MAX) {
    failed_ = true;
    return kNone;
  }
  const int32_t i = static_cast<int32_t>(edgeCount_);
  if ((i >> blockShift_) == blockCount_) {
    if (!AllocWork(blocks_[blockCount_], int64_t{1} << blockShift_)) {
      failed_ = true;
      return kNone;
    }
    ++blockCount_;
  }
  ++edgeCount_;
  DSHLEdge &d = E(i);
  d = DSHLEdge{0,     0,     0,     kNone, kNone, kVisUncovered, kNone, kNone, kNone,
               kNone, kNone, kNone, 0,     0};
  return i;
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
    std::copy(slabs_, slabs_ + slabCount_, d);
    slabBlock_ = static_cast<AMem<DSHLSlab> &&>(bigger);
    slabs_ = d;
    slabCapacity_ = static_cast<int32_t>(cap);
  }
  slabs_[slabCount_] = DSHLSlab{ylo, yhi, kNone};
  return slabCount_++;
}

// Fails before the map is made when it would certainly pass the bound: every end of a fill edge
// becomes a slab border, and a fill edge has one piece per slab it spans.
bool DSHLTree::WithinBound(int fillEdges) noexcept {
  if (stripDy_ > 0.0) return true;  // thin slabs stay whole: no count to go by
  AMem<double> yBlock;
  double *ys = AllocWork(yBlock, 2 * int64_t{fillEdges});
  if (!ys) return false;
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  int m = 0;
  for (int i = 0; i + 1 < n; ++i) {
    if (p[i].blank || !(p[i].pathFlags & kPathFillEdge)) continue;
    const double a = WalkClamp(p[i].y), b = WalkClamp(p[i + 1].y);
    if (a == b) continue;
    ys[m++] = a;
    ys[m++] = b;
  }
  std::sort(ys, ys + m);
  const int distinct = static_cast<int>(std::unique(ys, ys + m) - ys);
  int64_t edges = 2 * (int64_t{distinct} + 1);
  for (int i = 0; i + 1 < n && edges <= maxEdges_; ++i) {
    if (p[i].blank || !(p[i].pathFlags & kPathFillEdge)) continue;
    double a = WalkClamp(p[i].y), b = WalkClamp(p[i + 1].y);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    edges += (std::lower_bound(ys, ys + distinct, b) - std::upper_bound(ys, ys + distinct, a)) + 1;
  }
  return edges <= maxEdges_;
}

bool DSHLTree::SplitSlab(int32_t e, double y) noexcept {
  const int32_t s = E(e).slab;
  const double ylo = slabs_[s].ylo, yhi = slabs_[s].yhi;
  const int32_t lower = NewSlab(ylo, y);
  if (lower == kNone) return false;
  const int32_t belowLeft = E(slabs_[s].left).down;
  int32_t prevLower = kNone;
  double prevX = -INFINITY;
  for (int32_t u = slabs_[s].left; u != kNone; u = E(u).nextX) {
    double x = XAt(u, y);
    if (x < prevX) x = prevX;  // the order stays monotonic
    prevX = x;
    const int32_t c = NewEdge();
    if (c == kNone) return false;
    DSHLEdge &upper = E(u);
    DSHLEdge &part = E(c);
    part = upper;
    part.slab = lower;
    part.xhi = x;
    part.slope = (x - part.xlo) / (y - ylo);
    part.prevX = prevLower;
    part.nextX = kNone;
    part.up = u;
    part.down = upper.down;
    if (prevLower != kNone) {
      E(prevLower).nextX = c;
    } else {
      slabs_[lower].left = c;
    }
    upper.xlo = x;
    upper.slope = (upper.xhi - x) / (yhi - y);
    upper.down = c;
    prevLower = c;
  }
  slabs_[s].ylo = y;
  for (int32_t b = belowLeft; b != kNone; b = E(b).nextX) {
    if (E(b).up != kNone) E(b).up = E(E(b).up).down;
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

// The edge of e's slab whose bottom (with atBottom, else top) x is nearest to x, the left one on
// ties.
int32_t DSHLTree::Nearest(int32_t e, double x, bool atBottom) noexcept {
  auto end = [this, atBottom](int32_t i) { return atBottom ? E(i).xlo : E(i).xhi; };
  while (E(e).nextX != kNone && end(E(e).nextX) <= x) e = E(e).nextX;
  while (E(e).prevX != kNone && end(e) > x) e = E(e).prevX;
  const int32_t n = E(e).nextX;
  return n != kNone && std::fabs(end(n) - x) < std::fabs(end(e) - x) ? n : e;
}

// Links a new edge to the slabs above and below; their edges between its neighbours that lie at
// least as near to it as to their own link take it as their link.
void DSHLTree::LinkUpDown(int32_t n) noexcept {
  const int32_t l = E(n).prevX, r = E(n).nextX;
  for (const bool above : {true, false}) {
    // Edges of the slab above meet this slab with their bottom ends, edges below with their tops.
    auto theirEnd = [this, above](int32_t e) { return above ? E(e).xlo : E(e).xhi; };
    auto ourEnd = [this, above](int32_t e) { return above ? E(e).xhi : E(e).xlo; };
    const int32_t start = above ? E(l).up : E(l).down;
    if (start == kNone) continue;
    const double x = ourEnd(n), lo = ourEnd(l), hi = ourEnd(r);
    const int32_t a = Nearest(start, x, above);
    (above ? E(n).up : E(n).down) = a;
    auto adopt = [&](int32_t b) {
      int32_t &link = above ? E(b).down : E(b).up;
      if (link == kNone || std::fabs(theirEnd(b) - x) <= std::fabs(theirEnd(b) - ourEnd(link))) {
        link = n;
      }
    };
    for (int32_t b = a; b != kNone && theirEnd(b) >= lo; b = E(b).prevX) adopt(b);
    for (int32_t b = E(a).nextX; b != kNone && theirEnd(b) <= hi; b = E(b).nextX) adopt(b);
  }
}

bool DSHLTree::PlaceEdge(const DSHLSegItor &w, int32_t colour, int32_t rank, bool nonzero,
                         bool thin, int32_t *made) noexcept {
  const bool up = w.kind == DSHLSegItor::kUpward;
  double xlo = up ? w.xs : w.xe, xhi = up ? w.xe : w.xs;
  int32_t l = thin ? FindGap(w.edge, xlo, xhi) : w.edge;
  const int32_t r = E(l).nextX;
  xlo = std::clamp(xlo, E(l).xlo, std::max(E(l).xlo, E(r).xlo));
  xhi = std::clamp(xhi, E(l).xhi, std::max(E(l).xhi, E(r).xhi));
  const int32_t n = NewEdge();
  if (n == kNone) return false;
  const DSHLSlab &s = slabs_[E(l).slab];
  DSHLEdge &d = E(n);
  d.xlo = xlo;
  d.xhi = xhi;
  d.slope = (xhi - xlo) / (s.yhi - s.ylo);
  d.slab = E(l).slab;
  d.rank = rank;
  d.colour = colour;
  d.upward = up ? 1 : 0;
  d.nonzero = nonzero ? 1 : 0;
  d.prevX = l;
  d.nextX = r;
  E(l).nextX = n;
  E(r).prevX = n;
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
      const DSHLSlab s = SlabOf(w.edge);
      const bool thin = s.yhi - s.ylo <= stripDy_;
      if (!thin) {
        if (first && (up ? w.ys > s.ylo : w.ys < s.yhi)) {
          if (!SplitSlab(w.edge, w.ys)) return false;
          w.Advance();
          continue;
        }
        if (up ? w.ye < s.yhi : w.ye > s.ylo) {
          if (!SplitSlab(w.edge, w.ye)) return false;
          w.Advance();
          continue;
        }
      }
      // One edge per slab and segment: a thin slab crossed in several pieces takes the first.
      if (E(w.edge).slab != lastSlab) {
        if (!PlaceEdge(w, colour, rank, nonzero, thin, &made)) return false;
        lastSlab = E(made).slab;
      }
      break;
    }
    first = false;
  } while (w.Step());
  if (made != kNone) *hint = made;
  return true;
}

bool DSHLTree::ComputeVisibility() noexcept {
  if (rankCount_ == 0) return true;
  struct Slot {
    int32_t edge;
    int32_t count;
  };
  AMem<Slot> slotBlock;
  Slot *slots = AllocWork(slotBlock, int64_t{rankCount_} + 1);
  if (!slots) return false;
  for (int32_t left = firstEdge_; left != kNone; left = E(left).down) {
    if (Aborted()) return false;
    slots[0] = {left, 1};
    int32_t top = 0, used = 0;
    for (int32_t e = E(left).nextX; e != kNone && E(e).nextX != kNone; e = E(e).nextX) {
      DSHLEdge &d = E(e);
      const int32_t slot = d.rank + 1;
      for (; used < slot; ++used) slots[used + 1] = {kNone, 0};
      Slot &st = slots[slot];
      st.edge = e;
      st.count = d.nonzero ? st.count + (d.upward ? 1 : -1) : (st.count ? 0 : 1);
      if (st.count == 0) {
        while (top > 0 && slots[top].count == 0) --top;
      } else if (slot > top) {
        top = slot;
      }
      d.visRank = top > 0 ? top - 1 : kVisUncovered;
      d.visEdge = top > 0 ? slots[top].edge : kNone;
    }
  }
  return true;
}

// ---- Clipping
// -------------------------------------------------------------------------------------

// Merges into *c the colours of the fills whose edges in l's slab (l, its right neighbour and
// further edges either side) run within o_dshl_c_epsilon_same of both ends of the piece: of the two
// intervals such an edge separates, the higher one (the right one on equal paths).
void DSHLTree::MergeTouching(int32_t l, double xs, double ys, double xe, double ye,
                             LPicColor *c) noexcept {
  const double eps = cEpsilon_;
  auto lineX = [this](int32_t e, double y) {
    return E(e).xlo + (y - slabs_[E(e).slab].ylo) * E(e).slope;
  };
  auto test = [&](int32_t e) {
    const double ds = lineX(e, ys) - xs, de = lineX(e, ye) - xe;
    if (std::fabs(ds) > eps || std::fabs(de) > eps) return;
    const int32_t p = E(e).prevX;
    const int32_t src = p == kNone || VisPathId(e) >= VisPathId(p) ? e : p;
    const LPicColor fill = VisColour(src);
    if (fill.index != -1) *c = c->Max(fill);
  };
  // Left of the piece from l down, right of it from l's neighbour up, while an end is still near.
  for (int32_t e = l; e != kNone && E(e).prevX != kNone; e = E(e).prevX) {
    if (lineX(e, ys) < xs - eps && lineX(e, ye) < xe - eps) break;
    test(e);
  }
  for (int32_t e = E(l).nextX; e != kNone && E(e).nextX != kNone; e = E(e).nextX) {
    if (lineX(e, ys) > xs + eps && lineX(e, ye) > xe + eps) break;
    test(e);
  }
}

LPicColor DSHLTree::PieceColour(const LPicPoint &s, DSHLSegItor &w) noexcept {
  LPicColor c = s.color;
  if (favorStroked_ || (s.pathFlags & kPathFillEdge)) return c;
  const double eps = cEpsilon_;
  const double top = std::max(w.ys, w.ye), bottom = std::min(w.ys, w.ye);
  // The slabs whose border lies within the distance above and below: the piece is cut back where
  // it would pass one of their edges, so that one colour holds for all of it.
  int32_t nearSlabs[2][64];
  int nearCount[2] = {0, 0};
  for (int dir = 0; dir < 2; ++dir) {
    int32_t e = w.edge;
    for (;;) {
      e = dir == 0 ? E(e).up : E(e).down;
      if (e == kNone || nearCount[dir] == 64) break;
      const DSHLSlab &s2 = SlabOf(e);
      if (dir == 0 ? s2.ylo > top + eps : s2.yhi < bottom - eps) break;
      nearSlabs[dir][nearCount[dir]++] = e;
    }
  }
  if (w.xe != w.xs) {
    for (int dir = 0; dir < 2; ++dir) {
      for (int k = 0; k < nearCount[dir]; ++k) {
        const int32_t e = nearSlabs[dir][k];
        const double y = dir == 0 ? SlabOf(e).ylo : SlabOf(e).yhi;
        const bool right = w.xe > w.xs;
        int32_t b = FindAtOrLeft(e, y, w.xs);
        if (right) {
          b = E(b).nextX;
        } else {
          while (E(b).prevX != kNone && XAt(b, y) >= w.xs) b = E(b).prevX;
        }
        if (b == kNone) continue;
        const double x = XAt(b, y);
        if (right ? x > w.xs && x < w.xe : x < w.xs && x > w.xe) {
          w.ye = w.ys + (w.ye - w.ys) * ((x - w.xs) / (w.xe - w.xs));
          w.xe = x;
        }
      }
    }
  }
  MergeTouching(w.edge, w.xs, w.ys, w.xe, w.ye, &c);
  const double xm = 0.5 * (w.xs + w.xe);
  for (int dir = 0; dir < 2; ++dir) {
    for (int k = 0; k < nearCount[dir]; ++k) {
      const int32_t e = nearSlabs[dir][k];
      const double y = dir == 0 ? SlabOf(e).ylo : SlabOf(e).yhi;
      MergeTouching(FindAtOrLeft(e, y, xm), w.xs, w.ys, w.xe, w.ye, &c);
    }
  }
  return c;
}

bool DSHLTree::Emit(PicWriter &w, bool *pending, bool *wrote, const LPicPoint &s,
                    const DSHLSegItor &it, const LPicColor &c) noexcept {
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

// The drawn move i -> i + 1, piece by piece; the pieces no higher fill covers are written.
bool DSHLTree::ClipSegment(int i, PicWriter &w, bool *pending, int32_t *hint) noexcept {
  const LPicPoint &s = pic_.pointData[i], &e = pic_.pointData[i + 1];
  DSHLSegItor it(*this, ctx_.o_dshl_touchup_pass2);
  it.Start(s.x, s.y, e.x, e.y, *hint);
  bool wrote = false;
  do {
    if (s.pathId >= VisPathId(it.edge)) {
      const LPicColor c = PieceColour(s, it);
      if (!Emit(w, pending, &wrote, s, it, c)) return false;
    } else if (*pending) {
      w.Last().blank = 1;
      *pending = false;
    }
  } while (it.Step());
  *hint = it.edge;
  return true;
}

bool DSHLTree::RemoveHiddenLines(LPic &out) noexcept {
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  auto fillEdge = [p](int i) {
    return !p[i].blank && (p[i].pathFlags & kPathFillEdge) &&
           WalkClamp(p[i].y) != WalkClamp(p[i + 1].y);
  };
  int fills = 0;
  for (int i = 0; i + 1 < n; ++i) fills += fillEdge(i) ? 1 : 0;
  if (fills > 0) {
    // The path ids of the fills, ranked: the visibility sweep indexes them.
    pathIds_ = AllocWork(pathIdBlock_, fills);
    if (!pathIds_) return false;
    int m = 0;
    double lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i + 1 < n; ++i) {
      if (!fillEdge(i)) continue;
      pathIds_[m++] = p[i].pathId;
      for (int j : {i, i + 1}) {
        lo = std::min(lo, WalkClamp(p[j].y));
        hi = std::max(hi, WalkClamp(p[j].y));
      }
    }
    yIndexLo_ = lo;
    yIndexScale_ = kYIndexSize / (hi - lo);
    std::sort(pathIds_, pathIds_ + m);
    rankCount_ = static_cast<int32_t>(std::unique(pathIds_, pathIds_ + m) - pathIds_);
    if (!WithinBound(fills)) return false;
  }
  if (!Reset(fills)) return false;
  int32_t hint = kNone;
  for (int i = 0; i + 1 < n; ++i) {
    if (Aborted()) return false;
    if (!fillEdge(i)) continue;
    const int32_t rank = static_cast<int32_t>(
        std::lower_bound(pathIds_, pathIds_ + rankCount_, p[i].pathId) - pathIds_);
    const int32_t colour = (p[i].pathFlags & kPathFillOnly) ? kNone : i;
    if (!InsertSegment(colour, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, rank,
                       (p[i].pathFlags & kPathNonzero) != 0, &hint)) {
      return false;
    }
  }
  if (failed_ || !ComputeVisibility()) return false;
  PicWriter w(out, pic_);
  w.Reserve(n + n / 4 + 16);
  bool pending = false, copying = false;
  hint = kNone;
  for (int i = 0; i + 1 < n; ++i) {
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
    if (!ClipSegment(i, w, &pending, &hint)) return false;
  }
  if ((pending || copying) && w.Count() > 0) w.Last().blank = 1;
  return !w.Failed() && !failed_;
}

}  // namespace

bool RemoveHiddenLines(LPic &picture, LCvtCtx &context, int64_t maxEdges) noexcept {
  AMem<DSHLTree> block;
  DSHLTree *tree = block.New(picture, context, maxEdges);
  if (!tree) return false;
  LPic out;
  if (!tree->RemoveHiddenLines(out)) return false;
  ReplacePicture(picture, out);
  return true;
}
