// Building the map of hidden-line removal: the fill edges go in one by one, splitting slabs.
#include "pipeline/hiddenlines_internal.h"

namespace hiddenlines {

inline bool DSHLTree::ResetMap(int64_t fillEdges) noexcept {
  if (!slabs_) {
    // A tiled picture's maps: room for at least 32,768 records (2 MiB) and four a fill edge to
    // start with. The room's pages are made only as records are written, while each doubling
    // copies the records into a fresh block; each walking thread grows its own, and from 4,096
    // records the copies were a measurable share of the stage on large drawings (whose maps hold
    // tens of thousands of records, several a fill edge).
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
  edgeCapacity_ = edgeRoom_ = 0;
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
  parts_.Free();
  events_.Free();
  spans_.Free();
  gone_.Free();
}

int32_t DSHLTree::NewEdge() noexcept {
  if (edgeCount_ >= mapLimit_ || edgeCount_ >= INT32_MAX) {
    failed_ = true;
    bound_ = limitKind_;
    return kNone;
  }
  if (edgeCount_ >= mapRecordsHeld_) {
    // The records are counted against the picture's memory before they are written, a share
    // at a time (the walkers take from the same count); this thread keeps them for its later
    // maps.
    const int64_t more =
        std::min(std::max(kMapRecordsTaken, mapRecordsHeld_ / 4), mapLimit_ - mapRecordsHeld_);
    if (!TakeBytes(more, kMapBytesPerRecord)) {
      failed_ = true;
      return kNone;
    }
    mapRecordsHeld_ += more;
    edgeRoom_ = std::min({edgeCapacity_, mapLimit_, mapRecordsHeld_});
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
  edgeRoom_ = std::min({edgeCapacity_, mapLimit_, mapRecordsHeld_});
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
    if (edgeCount_ < edgeRoom_) {
      // Room for it within the bound: the copy below writes all of it.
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
inline int32_t DSHLTree::FindGap(int32_t e, double xlo, double xhi) noexcept {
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
inline void DSHLTree::Nearest(int32_t *up, double xUp, int32_t *down, double xDown) noexcept {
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
inline void DSHLTree::LinkUpDown(int32_t n) noexcept {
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
  if (edgeCount_ < edgeRoom_) {
    // Room for it within the bound: the record is written whole below.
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

inline bool DSHLTree::InsertSegment(int32_t colour, double x0, double y0, double x1, double y1,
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

bool DSHLTree::BuildMap(const DSHLInEdge *e, int count) noexcept {
  // The picture's budget as it stands when the map starts: maps built at once on other threads
  // may each take up to what is left, so the maps of a picture pass the budget by at most one map
  // a walker.
  const int64_t left = std::max<int64_t>(recordsLeft_->load(std::memory_order_relaxed), 0);
  mapLimit_ = maxEdges_;
  limitKind_ = Bound::kMap;
  if (singleMap_ && singleMapRecords_ > 0 && budget_.singleMapMostRecords < mapLimit_) {
    mapLimit_ = budget_.singleMapMostRecords;
    limitKind_ = Bound::kSingle;
  }
  const int64_t byWork = left <= kCachedMapRecords
                             ? left
                             : kCachedMapRecords + (left - kCachedMapRecords) / kLargeMapRecordWork;
  if (byWork < mapLimit_) {
    mapLimit_ = byWork;
    limitKind_ = Bound::kPicture;
  }
  // This thread's block of records stays for its later maps: only a map larger than every one
  // before it takes more memory (NewEdge takes it).
  const int64_t byMemory = mapRecordsHeld_ + std::max<int64_t>(BytesLeft(), 0) / kMapBytesPerRecord;
  if (byMemory < mapLimit_) {
    mapLimit_ = byMemory;
    limitKind_ = Bound::kMemory;
  }
  edgeRoom_ = std::min({edgeCapacity_, mapLimit_, mapRecordsHeld_});
  edgeCount_ = 0;
  const bool ok = BuildMapWithin(e, count);
  recordsLeft_->fetch_sub(MapWork(edgeCount_), std::memory_order_relaxed);
  return ok;
}

bool DSHLTree::BuildMapWithin(const DSHLInEdge *e, int count) noexcept {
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
  if (count > 0 && stripDy_ <= 0.0 && mostRecords > mapLimit_ &&
      RecordsAbove(e, count, mapLimit_)) {
    // Fails before the map is made when it would certainly pass the bound (thin slabs stay
    // whole: no count to go by).
    const int64_t records = MapRecords(e, count, mapLimit_);
    if (records < 0) return false;
    if (records > mapLimit_) {
      bound_ = limitKind_;
      return false;
    }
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

}  // namespace hiddenlines
