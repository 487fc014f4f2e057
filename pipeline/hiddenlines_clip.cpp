// Clipping in hidden-line removal: the colour a piece of a drawn move keeps, merged from the fill
// edges it runs along.
#include "pipeline/hiddenlines_internal.h"

namespace hiddenlines {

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
  // Every near slab is work (a piece over many thin slabs of fills close together reads up to
  // 64 each way).
  walkWork_ += nearCount[0] + nearCount[1];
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

}  // namespace hiddenlines
