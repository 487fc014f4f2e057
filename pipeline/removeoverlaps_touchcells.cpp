// The touch search of overlap removal through the pieces of the moves laid out cell by cell,
// testing their boxes and projections in lanes.
#include "pipeline/removeoverlaps_internal.h"
#include "pipeline/workpages.h"

namespace removeoverlaps {

// The pieces of the grid's occupied cells laid out cell by cell, each cell's in its list's order,
// with the x/y box its move must reach a point in to touch it. A point's query then counts off the
// kOverlapMaxNeighbours pieces it may look at from the cells' sizes and tests the boxes of those
// pieces side by side, reading only the pieces and points of moves whose box holds it. In dense
// fills a cell lists hundreds of short moves around a point, nearly all of them in line with it
// but ending before it: the box turns them away without reading their points.
class CellPieces {
 public:
  // False when memory runs out. `threads` (up to PointCells::kMostThreads) fill a range of the
  // pieces each, every piece's fields its own.
  // withGroups: the match compares groups (their field is kept); narrowColours: every piece's
  // colour lies in 0..255 (three bytes of the packed field hold it).
  bool Build(const SegmentCells &pieces, const LPicPoint *p, double close, bool withGroups,
             bool narrowColours, int threads = 1) noexcept {
    pieces_ = &pieces;
    groupField_ = withGroups ? kPacked + 1 : -1;
    colourField_ = narrowColours ? -1 : kPacked + 1 + withGroups;
    fields_ = kPacked + 1 + withGroups + (narrowColours ? 0 : 3);
    const int64_t count = pieces.PieceCount() > 0 ? pieces.PieceCount() : 1;
    // Room for a full set of lanes read from the last piece on: the lanes past a cell's end are
    // masked off, but they are loaded.
    stride_ = count + kMaxLanes;
    if (!Allocate()) return false;
    const int32_t total = pieces.PieceCount();
    threads = std::clamp(threads, 1, PointCells::kMostThreads);
    auto fill = [&](int t) {
      const int32_t from = static_cast<int32_t>(int64_t{total} * t / threads),
                    to = static_cast<int32_t>(int64_t{total} * (t + 1) / threads);
      for (int32_t k = from; k < to; ++k) {
        // The pieces go cell by cell, their moves' points all over the picture: the points a
        // few pieces on are asked for ahead (both lines of the start, the end's first).
        if (k + kFetchAhead < to) {
          const char *ahead = reinterpret_cast<const char *>(p + pieces.Move(k + kFetchAhead));
          __builtin_prefetch(ahead);
          __builtin_prefetch(ahead + 64);
          __builtin_prefetch(ahead + sizeof(LPicPoint));
        }
        const int i = pieces.Move(k);
        const LPicPoint &a = p[i], &b = p[i + 1];
        // Beyond o_overlap_close of the move's box, with room to spare for the rounding of the
        // projection that decides a touch: no touch.
        const double scale = 1.0 + std::max(std::max(std::fabs(a.x), std::fabs(b.x)),
                                            std::max(std::fabs(a.y), std::fabs(b.y)));
        const double reach = close * (1.0 + kBoxSlack) + kBoxSlack * scale;
        box_[k] = FloatBelow(std::min(a.x, b.x) - reach);
        box_[stride_ + k] = FloatAbove(std::max(a.x, b.x) + reach);
        box_[2 * stride_ + k] = FloatBelow(std::min(a.y, b.y) - reach);
        box_[3 * stride_ + k] = FloatAbove(std::max(a.y, b.y) + reach);
        double *m = move_ + k;
        m[0] = a.x;
        m[stride_] = a.y;
        m[2 * stride_] = a.z;
        m[3 * stride_] = b.x;
        m[4 * stride_] = b.y;
        m[5 * stride_] = b.z;
        int32_t *key = key_ + k;
        key[kId * stride_] = a.pathId;
        int32_t packed = (a.pathFlags & kMatchPathFlags) << kPathFlagsShift |
                         (a.moveFlags & kGroupEquivalenceBits) << kEquivalenceShift;
        if (colourField_ < 0) {
          packed |= a.color.r | a.color.g << 8 | a.color.b << 16;
        } else {
          key[colourField_ * stride_] = a.color.r;
          key[(colourField_ + 1) * stride_] = a.color.g;
          key[(colourField_ + 2) * stride_] = a.color.b;
        }
        key[kPacked * stride_] = packed;
        if (groupField_ >= 0) key[groupField_ * stride_] = a.group;
      }
    };
    RunParts(threads, fill);
    Finish();
    return true;
  }
  // The pieces of `subset` (taken from the pieces of `all` by SegmentCells::BuildSubset), each
  // with the fields `all` holds for it: the same boxes, moves and match fields, bit for bit.
  // False when memory runs out.
  bool BuildSubset(const SegmentCells &subset, const CellPieces &all) noexcept {
    pieces_ = &subset;
    groupField_ = all.groupField_;
    colourField_ = all.colourField_;
    fields_ = all.fields_;
    const int32_t total = subset.PieceCount();
    stride_ = (total > 0 ? total : 1) + kMaxLanes;
    if (!Allocate()) return false;
    const int64_t from = all.stride_;
    for (int32_t j = 0; j < total; ++j) {
      const int32_t w = subset.Whole(j);
      for (int side = 0; side < 4; ++side) box_[side * stride_ + j] = all.box_[side * from + w];
      for (int field = 0; field < 6; ++field) {
        move_[field * stride_ + j] = all.move_[field * from + w];
      }
      for (int field = 0; field < fields_; ++field) {
        key_[field * stride_ + j] = all.key_[field * from + w];
      }
    }
    Finish();
    return true;
  }
  // The bytes a piece takes here (its box, move, match fields and run end), with the fields that
  // Build keeps for those flags.
  static int64_t BytesPerPiece(bool withGroups, bool narrowColours) noexcept {
    const int64_t fields = kPacked + 1 + withGroups + (narrowColours ? 0 : 3);
    return 4 * int64_t{sizeof(float)} + 6 * int64_t{sizeof(double)} +
           fields * int64_t{sizeof(int32_t)} + int64_t{sizeof(int32_t)};
  }
  // Whether piece k's move is of a fill-only path (its match field).
  bool FillOnly(int32_t k) const noexcept {
    return (key_[kPacked * stride_ + k] >> kPathFlagsShift & kPathFillOnly) != 0;
  }

 private:
  // The fields' blocks for stride_, their pages made at once; false when memory runs out.
  bool Allocate() noexcept {
    box_ = AllocWork(boxBlock_, 4 * stride_);
    move_ = AllocWork(moveBlock_, 6 * stride_);
    key_ = AllocWork(keyBlock_, fields_ * stride_);
    runEnd_ = AllocWork(runEndBlock_, stride_);
    if (!box_ || !move_ || !key_ || !runEnd_) return false;
    // Every field of every piece is written (a large drawing's pieces fill hundreds of MiB): the
    // pages are made at once, rather than fault by fault in the threads' fill.
    MakeWorkPages(box_, 4 * stride_);
    MakeWorkPages(move_, 6 * stride_);
    MakeWorkPages(key_, fields_ * stride_);
    MakeWorkPages(runEnd_, stride_);
    return true;
  }
  // The room past the last piece, and the runs of equal match fields.
  void Finish() noexcept {
    const SegmentCells &pieces = *pieces_;
    for (int64_t k = pieces.PieceCount(); k < stride_; ++k) {
      for (int side = 0; side < 4; ++side) box_[side * stride_ + k] = std::nanf("");
      for (int field = 0; field < 6; ++field) move_[field * stride_ + k] = 0.0;
      for (int field = 0; field < fields_; ++field) key_[field * stride_ + k] = 0;
      runEnd_[k] = static_cast<int32_t>(k + 1);
    }
    for (int32_t k = pieces.PieceCount() - 1; k >= 0; --k) {
      bool same = k + 1 < pieces.PieceCount();
      for (int field = 0; same && field < fields_; ++field) {
        same = key_[field * stride_ + k] == key_[field * stride_ + k + 1];
      }
      runEnd_[k] = same ? runEnd_[k + 1] : k + 1;
    }
  }

 public:
  // The end of the pieces from k on whose match fields are all k's: they match any point alike
  // (in a cell most pieces in a row are moves of one path).
  int32_t RunEnd(int32_t k) const noexcept { return runEnd_[k]; }
  // The fields of the match of the pieces' moves (of their first points), side by side as the
  // boxes: field f of piece k at Keys()[f * Stride() + k]. kId holds the path id; kPacked the
  // path flags the match reads (from bit kPathFlagsShift), the move's group equivalence bits
  // (moved up by kEquivalenceShift) and, where every colour lies in 0..255, the colour's red,
  // green and blue in its low three bytes. The group (GroupField) is kept where the match
  // compares groups, the colour's three components (ColourField on) where some colour lies
  // outside 0..255: 8 bytes a piece on most drawings.
  static constexpr int kId = 0, kPacked = 1;
  static constexpr int kPathFlagsShift = 24, kEquivalenceShift = 19;
  static constexpr int32_t kMatchPathFlags = kPathStroked | kPathFillEdge | kPathFillOnly;
  static_assert((kMatchPathFlags << kPathFlagsShift) < (1 << 27) &&
                (kGroupEquivalenceBits << kEquivalenceShift) >> 27 == 0xF);
  const int32_t *Keys() const noexcept { return key_; }
  // -1: not kept.
  int GroupField() const noexcept { return groupField_; }
  int ColourField() const noexcept { return colourField_; }
  // Piece k's match fields as OverlapMatch::Compare reads them (the group 0 where not kept: the
  // match then does not read it).
  OverlapKey Key(int32_t k) const noexcept {
    const int32_t packed = key_[kPacked * stride_ + k];
    OverlapKey key{packed >> kPathFlagsShift & kMatchPathFlags,
                   key_[kId * stride_ + k],
                   groupField_ >= 0 ? key_[groupField_ * stride_ + k] : 0,
                   packed >> kEquivalenceShift & kGroupEquivalenceBits,
                   {packed & 0xFF, packed >> 8 & 0xFF, packed >> 16 & 0xFF}};
    if (colourField_ >= 0) {
      key.color = {key_[colourField_ * stride_ + k], key_[(colourField_ + 1) * stride_ + k],
                   key_[(colourField_ + 2) * stride_ + k]};
    }
    return key;
  }

  // The pieces of cell (cx, cy): [*from, *to) of SegmentCells and Boxes; false for an empty cell.
  bool Find(int cx, int cy, int32_t *from, int32_t *to) const noexcept {
    return pieces_->Find(cx, cy, from, to);
  }
  // The boxes, side by side: the pieces' least x from Boxes(), their greatest x from
  // Boxes() + Stride(), then their least y and greatest y, as floats rounded outwards (half the
  // memory to read, and the box only turns away moves that cannot touch: a little wider changes
  // no result). Piece k's move could touch point q only where FloatNearest(q.x) >= least x,
  // FloatNearest(q.x) <= greatest x, and so for y (NaN places never do): rounding is monotonic,
  // so a place in the box of doubles is in the box of floats.
  const float *Boxes() const noexcept { return box_; }
  // The float nearest v (an infinity beyond the floats), the largest float not above v, the
  // least float not below v; NaN for NaN.
  static float FloatNearest(double v) noexcept {
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
  }
  static float FloatBelow(double v) noexcept {
    if (v >= std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    const float f = FloatNearest(v);
    return f > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
  }
  static float FloatAbove(double v) noexcept {
    if (v <= -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    const float f = FloatNearest(v);
    return f < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
  }
  int64_t Stride() const noexcept { return stride_; }
  static constexpr int kMaxLanes = 8;
  // The moves, side by side: their start x from Moves(), start y from Moves() + Stride(), then
  // start z, and their end's x, y and z.
  const double *Moves() const noexcept { return move_; }
  static constexpr double kBoxSlack = 1e-9;

 private:
  static constexpr int kFetchAhead = 8;
  const SegmentCells *pieces_ = nullptr;
  AMem<float> boxBlock_;
  float *box_ = nullptr;
  int64_t stride_ = 0;
  AMem<double> moveBlock_;
  double *move_ = nullptr;
  AMem<int32_t> keyBlock_;
  int32_t *key_ = nullptr;
  int fields_ = 0, groupField_ = -1, colourField_ = -1;
  AMem<int32_t> runEndBlock_;
  int32_t *runEnd_ = nullptr;
};

// The pieces among k .. k + kCount - 1 whose move's box holds (qx, qy), as bits from the lowest
// (k) up.
template <class L>
[[gnu::always_inline]] inline uint32_t BoxMask(const CellPieces &cells, int32_t k, float qx,
                                               float qy) noexcept {
  const float *b = cells.Boxes() + k;
  const int64_t stride = cells.Stride();
  const typename L::F x = L::SetF(qx), y = L::SetF(qy);
  return L::GeF(x, L::LoadF(b)) & L::LeF(x, L::LoadF(b + stride)) &
         L::GeF(y, L::LoadF(b + 2 * stride)) & L::LeF(y, L::LoadF(b + 3 * stride)) &
         ((1u << L::kCount) - 1);
}

// The pieces among k .. k + kCount - 1 whose move q's projection falls strictly inside, within
// o_overlap_close of it, and whose ends both lie farther than o_overlap_same from q: TouchSplit's
// tests, each lane the same IEEE operations in the same order on the move's start and end (the
// values the scalar form reads from the move's points; q less the start is the start less q
// negated, exactly, so its square is the distance's). A move whose squared length is 0 (no
// length, or one whose square underflows) is not divided by: its projection is taken as the
// scalar form takes it there. So a piece is left set exactly where those tests take it, and
// at[i] is then its t, the one TouchSplit records. Most pieces those tests refuse, on a drawing
// whose strokes are drawn again, are of moves whose ends coincide with q's neighbours (within
// o_overlap_same), and on dense fills, moves without length: the lanes spare the reads of their
// points, as of the points of the moves they take.
template <class L>
[[gnu::always_inline]] inline uint32_t ProjectionMask(const CellPieces &cells, int32_t k,
                                                      const LPicPoint &q, double closeSq,
                                                      double sameSq, double *at) noexcept {
  using V = typename L::V;
  const double *m = cells.Moves() + k;
  const int64_t stride = cells.Stride();
  const V ax = L::Load(m), ay = L::Load(m + stride), az = L::Load(m + 2 * stride);
  const V bx = L::Load(m + 3 * stride), by = L::Load(m + 4 * stride), bz = L::Load(m + 5 * stride);
  const V qx = L::Set(q.x), qy = L::Set(q.y), qz = L::Set(q.z);
  const V dx = L::Sub(bx, ax), dy = L::Sub(by, ay), dz = L::Sub(bz, az);
  const V px = L::Sub(qx, ax), py = L::Sub(qy, ay), pz = L::Sub(qz, az);
  const V dd = L::Add(L::Add(L::Mul(dx, dx), L::Mul(dy, dy)), L::Mul(dz, dz));
  const V along = L::Add(L::Add(L::Mul(dx, px), L::Mul(dy, py)), L::Mul(dz, pz));
  const V cx = L::Sub(L::Mul(py, dz), L::Mul(pz, dy));
  const V cy = L::Sub(L::Mul(pz, dx), L::Mul(px, dz));
  const V cz = L::Sub(L::Mul(px, dy), L::Mul(py, dx));
  const V cross = L::Add(L::Add(L::Mul(cx, cx), L::Mul(cy, cy)), L::Mul(cz, cz));
  const V zero = L::Set(0.0), one = L::Set(1.0), close = L::Set(closeSq);
  const uint32_t none = L::Ge(dd, zero) & ~L::Gt(dd, zero);
  const V t = L::Div(along, dd), distSq = L::Div(cross, dd);
  const uint32_t inside = L::Gt(t, zero) & L::Lt(t, one) & ~L::Gt(distSq, close);
  const uint32_t insideUndivided = L::Gt(along, zero) & L::Lt(along, one) & ~L::Gt(cross, close);
  const V same = L::Set(sameSq);
  const V ex = L::Sub(bx, qx), ey = L::Sub(by, qy), ez = L::Sub(bz, qz);
  const uint32_t nearStart =
      L::Le(L::Add(L::Add(L::Mul(py, py), L::Mul(px, px)), L::Mul(pz, pz)), same);
  const uint32_t nearEnd =
      L::Le(L::Add(L::Add(L::Mul(ey, ey), L::Mul(ex, ex)), L::Mul(ez, ez)), same);
  static_assert(sizeof(V) == L::kCount * sizeof(double));
  std::memcpy(at, &t, sizeof t);
  if (none) {
    double undivided[L::kCount];
    std::memcpy(undivided, &along, sizeof along);
    for (uint32_t c = none; c != 0; c &= c - 1) at[__builtin_ctz(c)] = undivided[__builtin_ctz(c)];
  }
  return (inside | (none & insideUndivided)) & ~nearStart & ~nearEnd & ((1u << L::kCount) - 1);
}

// One of the two moves at a point (into it, out of it) as the match of a set of pieces takes it:
// its key's fields and flags, and whether the move is lit (an unlit one matches nothing).
struct MatchSide {
  bool lit;
  bool fill, only, stroke;
  int32_t id, group, equivalence, r, g, b;
  static MatchSide Of(bool lit, const OverlapKey &k) noexcept {
    return {lit,
            (k.pathFlags & kPathFillEdge) != 0,
            (k.pathFlags & kPathFillOnly) != 0,
            (k.pathFlags & kPathStroked) != 0,
            k.pathId,
            k.group,
            k.moveFlags & kGroupEquivalenceBits,
            k.color.r,
            k.color.g,
            k.color.b};
  }
};

// The pieces among k .. k + L::kCount - 1 whose move matches the move into the point or the one out
// of it (OverlapMatch::Compare(side, piece).compatible for a lit side), as bits from the lowest
// up. The match reads only the keys' fields, so the pieces' fields side by side give each lane the
// scalar match's answer; the lanes take every branch of it and keep the one the piece's fields
// choose. The colours' differences wrap as the scalar form's int arithmetic does on this target.
template <class L>
[[gnu::always_inline]] inline uint32_t MatchMask(const CellPieces &cells, int32_t k,
                                                 const OverlapMatch &match,
                                                 const MatchSide *sides) noexcept;

#if defined(VZ_WIDE_LANES)
// Integer lanes of N = 4 or 8 as GCC's vector extensions: the operators are those of each element.
template <int N>
struct IntLanes;
template <>
struct IntLanes<4> {
  typedef int32_t V __attribute__((vector_size(16)));
  typedef uint32_t U __attribute__((vector_size(16)));
};
template <>
struct IntLanes<8> {
  typedef int32_t V __attribute__((vector_size(32)));
  typedef uint32_t U __attribute__((vector_size(32)));
};

// Compiled for AVX2 and called from the four- and eight-lane searches (a function of another
// target is not inlined into them): only scalars and pointers cross the call.
template <int N>
__attribute__((target("avx2"))) inline uint32_t WideMatchMask(const int32_t *keys, int64_t stride,
                                                              int groupField, int colourField,
                                                              const OverlapMatch &match,
                                                              const MatchSide *sides) noexcept {
  using V = typename IntLanes<N>::V;
  using U = typename IntLanes<N>::U;
  // Loaded by copies, not in a lambda: a lambda is compiled without this function's target.
  V id, packed, group{}, red, green, blue;
  std::memcpy(&id, keys + CellPieces::kId * stride, sizeof id);
  std::memcpy(&packed, keys + CellPieces::kPacked * stride, sizeof packed);
  if (match.checkGroup) std::memcpy(&group, keys + groupField * stride, sizeof group);
  if (colourField < 0) {
    red = packed & 0xFF;
    green = packed >> 8 & 0xFF;
    blue = packed >> 16 & 0xFF;
  } else {
    std::memcpy(&red, keys + colourField * stride, sizeof red);
    std::memcpy(&green, keys + (colourField + 1) * stride, sizeof green);
    std::memcpy(&blue, keys + (colourField + 2) * stride, sizeof blue);
  }
  const V zero = V{}, all = zero - 1;
  constexpr int kShift = CellPieces::kPathFlagsShift;
  const V rFill = (packed & (kPathFillEdge << kShift)) != 0,
          rOnly = (packed & (kPathFillOnly << kShift)) != 0,
          rStroke = (packed & (kPathStroked << kShift)) != 0;
  V result = zero;
  for (int side = 0; side < 2; ++side) {
    const MatchSide &l = sides[side];
    if (!l.lit) continue;
    const V groupOk = match.checkGroup
                          ? ((group == l.group) |
                             ((packed & (l.equivalence << CellPieces::kEquivalenceShift)) != 0))
                          : all;
    const U dr = static_cast<uint32_t>(l.r) - (U)red, dg = static_cast<uint32_t>(l.g) - (U)green,
            db = static_cast<uint32_t>(l.b) - (U)blue;
    const V colourOk =
        match.ignoreColor ? all : ((V)(dr * dr + dg * dg + db * db) <= match.colorTolSq);
    const V plain = groupOk & colourOk;
    V ok;
    if (!match.hiddenLine) {
      ok = plain;
    } else {
      const V anyOnly = l.only ? all : rOnly;
      const V unsettled = ~anyOnly & plain;
      const V below = (id < l.id);
      const V above = (id > l.id);
      const V same = ~(below | above);
      const V belowOk = (match.hiddenOverlap && l.fill ? ~rOnly : zero) | unsettled;
      const V aboveOk = match.hiddenOverlap
                            ? ((rFill & (l.only ? zero : all)) | (~rFill & unsettled))
                            : unsettled;
      const V differ =
          match.favorStroked ? (l.stroke ? ~rStroke : rStroke) : (l.fill ? ~rFill : rFill);
      const V sameOk = ~anyOnly & (differ | plain);
      ok = (below & belowOk) | (above & aboveOk) | (same & sameOk);
    }
    result |= ok;
  }
  if constexpr (N == 8) {
    return static_cast<uint32_t>(_mm256_movemask_ps((__m256)result));
  } else {
    return static_cast<uint32_t>(_mm_movemask_ps((__m128)result));
  }
}
#endif

template <class L>
[[gnu::always_inline]] inline uint32_t MatchMask(const CellPieces &cells, int32_t k,
                                                 const OverlapMatch &match,
                                                 const MatchSide *sides) noexcept {
#if defined(VZ_WIDE_LANES)
  if constexpr (L::kCount >= 4) {
    return WideMatchMask<L::kCount>(cells.Keys() + k, cells.Stride(), cells.GroupField(),
                                    cells.ColourField(), match, sides);
  }
#endif
  // Two lanes or one: the scalar match of each piece.
  uint32_t mask = 0;
  for (int lane = 0; lane < L::kCount; ++lane) {
    const OverlapKey key = cells.Key(k + lane);
    bool ok = false;
    for (int side = 0; side < 2; ++side) {
      const MatchSide &l = sides[side];
      if (!l.lit) continue;
      const OverlapKey own{(l.fill ? kPathFillEdge : 0) | (l.only ? kPathFillOnly : 0) |
                               (l.stroke ? kPathStroked : 0),
                           l.id,
                           l.group,
                           l.equivalence,
                           {l.r, l.g, l.b}};
      ok = ok || match.Compare(own, key).compatible;
    }
    mask |= static_cast<uint32_t>(ok) << lane;
  }
  return mask;
}

// A point that touches more than kOverlapTangleTouches segments lies in a tangle, where splits
// would multiply the points without telling overlaps apart: its splits are taken back. At most
// kOverlapMaxNeighbours grid entries are looked at per query, in the order of the grid's
// iterator: rows of cells, within a row by x, within a cell newest first. The pieces the bound
// leaves to a point are each cell's first ones up to what the cells before it left over; of those
// only the pieces whose move's box holds the point can touch it, and they are tested in that
// order, so that each move is still tested at its first piece. The work counted is what walking
// them would have looked at: up to the bound, or up to the split that made the point a tangle.
// Pieces side by side with the same match fields (the moves of one path, in a cell's order) match
// the point alike: where a set's last piece does not match, the rest of its run is passed over.
int64_t OverlapRemover::TouchBytesPerPiece() const noexcept {
  return SegmentCells::kBytesPerPiece + CellPieces::BytesPerPiece(match_.checkGroup, colourNarrow_);
}

bool OverlapRemover::TouchThroughGrid(LSegmentGrid &grid, const SegmentCells &pieces) noexcept {
  const int threads = SplitChunks::Threads(threads_, n_, kTouchThreadPoints);
  CellPieces cells;
  if (!cells.Build(pieces, p_, close_, match_.checkGroup, colourNarrow_, threads)) return false;
  SegmentCells live;
  CellPieces liveCells;
  struct Forget {
    OverlapRemover &r;
    ~Forget() {
      r.livePieces_ = nullptr;
      r.liveCells_ = nullptr;
    }
  } forget{*this};
  if (!LivePieces(pieces, cells, &live, &liveCells)) return false;
  if (threads > 1) return TouchInThreads(grid, pieces, cells, threads);
  TouchOut out{&splits_};
  return TouchRange(grid, pieces, cells, 0, n_, out);
}

// With hidden lines and hidden overlaps, where the paths' ids never decrease, a fill-only point
// of a fill edge matches only moves of earlier paths that are not fill-only (RefusedFrom), and a
// point whose moves are all fill-only matches no fill-only move at all. After a first pass most
// pieces of a dense drawing with fills are fill-only moves (the walk made them so), and most
// searches are such points': they would read those pieces' boxes and keys only to refuse them.
// The live pieces are the other moves', laid out alike; they are made where fill-only moves are
// a quarter of the pieces or more.
bool OverlapRemover::LivePieces(const SegmentCells &pieces, const CellPieces &cells,
                                SegmentCells *live, CellPieces *liveCells) noexcept {
  if (!(match_.hiddenLine && match_.hiddenOverlap && pathsInOrder_)) return true;
  const int32_t total = pieces.PieceCount();
  AMem<uint8_t> keepBlock;
  uint8_t *keep = AllocWork(keepBlock, total > 0 ? total : 1);
  if (!keep) return false;
  int64_t fillOnly = 0;
  for (int32_t k = 0; k < total; ++k) {
    keep[k] = !cells.FillOnly(k);
    fillOnly += !keep[k];
  }
  if (fillOnly == 0 || fillOnly * kLiveShare < total) return true;
  // The live pieces only speed the search up: where the budget's memory has no room for them
  // beside all the pieces, every search reads all of them.
  const int64_t kept = total - fillOnly;
  const int64_t keptBytes =
      2 * int64_t{sizeof(int32_t)} + CellPieces::BytesPerPiece(match_.checkGroup, colourNarrow_);
  if (!FitsMemory(ctx_, n_, total * (TouchBytesPerPiece() + 1) + kept * keptBytes, false)) {
    return true;
  }
  if (!live->BuildSubset(pieces, keep) || !liveCells->BuildSubset(*live, cells)) return false;
  livePieces_ = live;
  liveCells_ = liveCells;
  return true;
}

bool OverlapRemover::TouchRange(const LSegmentGrid &grid, const SegmentCells &pieces,
                                const CellPieces &cells, int from, int to, TouchOut &out) noexcept {
#if defined(VZ_WIDE_LANES)
  if (lanes_ == OverlapLanes::kEight) {
    return TouchCellsEight(grid, pieces, cells, from, to, out);
  }
  if (lanes_ == OverlapLanes::kFour) {
    return TouchCellsFour(grid, pieces, cells, from, to, out);
  }
#endif
  return TouchCellsTwo(grid, pieces, cells, from, to, out);
}

bool OverlapRemover::TouchInThreads(const LSegmentGrid &grid, const SegmentCells &pieces,
                                    const CellPieces &cells, int threads) noexcept {
  // A few chunks a thread at least, so that a dense part of the picture does not hold up one.
  const int chunk = std::clamp(n_ / (16 * threads), 64, 16384);
  const int chunks = (n_ + chunk - 1) / chunk;
  AMem<int32_t> lookedBlock;
  int32_t *looked = AllocWork(lookedBlock, n_);
  if (!looked) return false;
  MakeWorkPages(looked, n_);
  SplitChunks split;
  auto search = [&](int, int c, SplitList &list) {
    TouchOut out{&list, looked, &split.Stopped()};
    const int from = c * chunk;
    return TouchRange(grid, pieces, cells, from, std::min(from + chunk, n_), out);
  };
  if (!split.Run(threads, chunks, search) || ctx_.abortFlag.load(std::memory_order_relaxed) ||
      !split.JoinInto(splits_)) {
    return false;
  }
  // The work as one thread counts it: a unit a point, then the pieces it looked at.
  for (int l = 0; l < n_; ++l) {
    if (Work(1) || Work(looked[l])) return false;
  }
  return true;
}

bool OverlapRemover::TouchCellsTwo(const LSegmentGrid &grid, const SegmentCells &pieces,
                                   const CellPieces &cells, int from, int to,
                                   TouchOut &out) noexcept {
  return TouchCells<TwoLanes>(grid, pieces, cells, from, to, out);
}

#if defined(VZ_WIDE_LANES)
bool OverlapRemover::TouchCellsFour(const LSegmentGrid &grid, const SegmentCells &pieces,
                                    const CellPieces &cells, int from, int to,
                                    TouchOut &out) noexcept {
  return TouchCells<FourLanes>(grid, pieces, cells, from, to, out);
}

bool OverlapRemover::TouchCellsEight(const LSegmentGrid &grid, const SegmentCells &pieces,
                                     const CellPieces &cells, int from, int to,
                                     TouchOut &out) noexcept {
  return TouchCells<EightLanes>(grid, pieces, cells, from, to, out);
}
#endif

// The (cell, move) pairs whose first piece below the move a touch search keeps, a power of 2.
constexpr int kBelowMemo = 16;

// The boxes of a cell's pieces are tested Lanes::kCount at a time into a bit mask, and the pieces
// whose box holds the point are taken from it lowest bit first: the pieces that go on to the
// later tests, and their order, are the one-by-one test's. A piece outside its box changes
// nothing, whichever run it is in. TouchSplit's tests of the match, the places and the
// projection are then taken for the whole set in lanes, exactly: a piece they turn away is of a
// move that cannot split at l (TouchSplit is a function of the point and the move alone), and
// FarFromLine, a filter in front of that projection, is not needed here. The moves' points are
// not read.
template <class Lanes>
bool OverlapRemover::TouchCells(const LSegmentGrid &grid, const SegmentCells &pieces,
                                const CellPieces &cells, int from, int to,
                                TouchOut &sink) noexcept {
  constexpr int kLanes = Lanes::kCount;
  SplitList &splits = *sink.splits;
  // Where the points of l's path id begin (from - 1's at the start). It is read only where the
  // paths' ids never decrease, where it is the first point of from - 1's id.
  int pathStart = 0;
  if (from > 0 && pathsInOrder_) {
    const int32_t id = p_[from - 1].pathId;
    pathStart =
        static_cast<int>(std::partition_point(p_, p_ + from - 1,
                                              [id](const LPicPoint &a) { return a.pathId < id; }) -
                         p_);
  }
  // Where the first piece below a move lies in a cell, for the last few (cell, move) pairs
  // asked: the points of a path one after another ask the same cells about the same path's
  // start, and each answer is a search by halves through a cell of hundreds of pieces.
  // The live pieces' cells have a memo of their own (their pieces are numbered apart).
  struct Below {
    int32_t from = -1, move = 0, at = 0;
  } below[kBelowMemo], liveBelow[kBelowMemo];
  auto firstBelow = [&](const SegmentCells &set, Below *memo, int32_t from, int32_t to, int32_t end,
                        int32_t move) __attribute__((always_inline)) {
    // The answer within the whole cell [from, to), cut to the bound's end: a cell lists its
    // moves highest first, so the pieces of moves from `move` on are a run from its start.
    Below &b = memo[(static_cast<uint32_t>(from) * 0x9E3779B1u >> 16) & (kBelowMemo - 1)];
    if (b.from != from || b.move != move) b = {from, move, set.FirstBelow(from, to, move)};
    return std::min(b.at, end);
  };
  // A point's splits are kept apart until its search ends: at a tangle they are dropped whole.
  SplitRecord found[kOverlapTangleTouches + 1];
  for (int l = from; l < to; ++l) {
    if (TouchWork(sink, 1)) return false;
    const int inStart = pathStart;  // l - 1's
    if (l > 0 && p_[l].pathId != p_[l - 1].pathId) pathStart = l;
    const bool lit = l < n_ - 1 && !p_[l].blank, litIn = l > 0 && !p_[l - 1].blank;
    if (!lit && !litIn) {
      if (sink.looked) sink.looked[l] = 0;
      continue;
    }
    int foundCount = 0;
    // A bit for each found move's number modulo 64: most moves met are none of the found ones.
    uint64_t foundBits = 0;
    const LPicPoint &q = p_[l];
    const float fx = CellPieces::FloatNearest(q.x), fy = CellPieces::FloatNearest(q.y);
    // TouchSplit's match of the moves into and out of l, from copies: most moves near a point in
    // a dense fill are of other colours, and a move that matches neither is not read.
    const OverlapKey in = OverlapKey::Of(p_[l > 0 ? l - 1 : l]), out = OverlapKey::Of(q);
    const MatchSide sides[2] = {MatchSide::Of(litIn, in), MatchSide::Of(lit, out)};
    // The pieces of moves from `refused` on match neither move: a cell's first pieces, passed
    // over unread (they would fail the match; the work counted is still the cell's).
    const int32_t refused =
        std::max(litIn ? RefusedFrom(in, inStart) : 0, lit ? RefusedFrom(out, pathStart) : 0);
    // Short of INT32_MAX, each of the point's lit moves is of a fill-only path, which matches
    // no fill-only move: the live pieces hold every piece its search can take.
    const bool live = liveCells_ && refused != INT32_MAX;
    const CellPieces &set = live ? *liveCells_ : cells;
    const SegmentCells &setPieces = live ? *livePieces_ : pieces;
    Below *const memo = live ? liveBelow : below;
    int xlo, xhi, ylo, yhi;
    grid.CellBox(q, close_, &xlo, &xhi, &ylo, &yhi);
    int looked = 0;
    bool tangle = false;
    for (int cy = ylo; cy <= yhi && !tangle && looked < kOverlapMaxNeighbours; ++cy) {
      for (int cx = xlo; cx <= xhi && !tangle && looked < kOverlapMaxNeighbours; ++cx) {
        int32_t from, to;
        if (!cells.Find(cx, cy, &from, &to)) continue;
        const int32_t end = std::min(to, from + (kOverlapMaxNeighbours - looked));
        // The pieces searched: the cell's up to the bound's end, or its live ones among them.
        int32_t setFrom = from, setTo = to, setEnd = end;
        if (live) {
          (void)setPieces.Find(cx, cy, &setFrom, &setTo);
          setEnd = end == to ? setTo : setPieces.FirstFromWhole(setFrom, setTo, end);
        }
        // The pieces before k are settled; at a tangle, k is one past the piece that made it.
        int32_t k = refused == INT32_MAX
                        ? setFrom
                        : firstBelow(setPieces, memo, setFrom, setTo, setEnd, refused);
        while (k < setEnd && !tangle) {
          const int32_t base = k;
          const int32_t left = setEnd - base;
          uint32_t mask = BoxMask<Lanes>(set, base, fx, fy);
          if (left < kLanes) mask &= (1u << left) - 1;
          k = left < kLanes ? setEnd : base + kLanes;
          if (mask == 0) continue;
          // The match and the projections are tested for the whole set, each only where the
          // tests before it left a piece.
          const uint32_t matched = MatchMask<Lanes>(set, base, match_, sides);
          // Where the set's last piece does not match, neither do the rest of its run: passed
          // over whole, boxes unread (most pieces in a row of a cell are one path's moves).
          if (k < setEnd && !(matched >> (kLanes - 1) & 1)) {
            k = std::max(k, std::min(set.RunEnd(k - 1), setEnd));
          }
          mask &= matched;
          if (mask == 0) continue;
          double at[kLanes];
          mask &= ProjectionMask<Lanes>(set, base, q, closeSq_, same_ * same_, at);
          while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            const int32_t j = base + bit;
            mask &= mask - 1;
            const int s = setPieces.Move(j);
            // TouchSplit's other tests: the match and the projection were the lanes'.
            if (l == s || l == s + 1 || s + 1 >= n_) continue;
            // One split per move: a move met again (in a later cell) is one of the point's splits
            // so far (at most kOverlapTangleTouches), or one these tests refused before too.
            const uint64_t bitOfMove = uint64_t{1} << (s & 63);
            if (foundBits & bitOfMove) {
              bool again = false;
              for (int f = 0; f < foundCount; ++f) again |= found[f].segment == s;
              if (again) continue;
            }
            foundBits |= bitOfMove;
            found[foundCount++] = SplitRecord{s, l, at[bit]};
            if (foundCount > kOverlapTangleTouches) {
              tangle = true;
              k = j + 1;
              break;
            }
          }
        }
        // Every piece of the cell up to the bound's end counts, or up to the one that made a
        // tangle.
        looked += (tangle ? setPieces.Whole(k - 1) + 1 : end) - from;
      }
    }
    for (int f = 0; !tangle && f < foundCount; ++f) {
      if (!splits.Add(found[f])) return false;
    }
    if (sink.looked) {
      sink.looked[l] = looked;
      if (TouchWork(sink, looked)) return false;
    } else if (Work(looked)) {
      return false;
    }
  }
  return true;
}

}  // namespace removeoverlaps
