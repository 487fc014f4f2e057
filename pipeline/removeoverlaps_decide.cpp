// What overlap removal does with a near point: the runs, the two stretches grown along both
// paths, and which of them goes dark.
#include "pipeline/removeoverlaps_internal.h"

namespace removeoverlaps {

// A run is the index range LinkRuns made it, an open chain or a loop; a loop is taken to start at
// q.
void OverlapRemover::FindRun(int q, int *first, int *last, bool *closed) noexcept {
  const int l = runLast_[q];
  // The first index that holds l, searched back from q in doubling steps (the entries near q
  // are the ones the stretches just read), then by halves inside the last step.
  int at = q;
  int64_t step = 1;
  while (at - step >= 0 && runLast_[at - step] == l) {
    at -= static_cast<int>(step);
    step *= 2;
  }
  const int from = static_cast<int>(std::max<int64_t>(at - step + 1, 0));
  const int f = static_cast<int>(std::lower_bound(runLast_ + from, runLast_ + at, l) - runLast_);
  if (l > f && p_[l].runNext == f) {
    *first = q;
    *last = p_[q].runPrev;
  } else {
    *first = f;
    *last = l;
    const double tolSq = pic_.contourCache.toleranceSq;
    if (f != l && p_[l].runNext < 0 && DistanceSquared(p_[f], p_[l]) <= tolSq) {
      p_[l].runNext = f;
      p_[f].runPrev = l;
      Unplain(f);
      Unplain(l);
      MarkReshaped(f);
      MarkReshaped(l);
    }
  }
  *closed = p_[*last].runNext >= 0 && *last != *first;
}

// The stretch a..b along the run goes dark (or fill-only): the links inside it stop being drawn.
// Returns the points that stopped being part of a drawn move.
int OverlapRemover::RemoveRun(int a, int b, bool fillOnly) noexcept {
  if (a == b) return 0;
  int count = 0;
  auto undraw = [&](int i) {
    if (p_[i].drawn) {
      p_[i].drawn = 0;
      Unplain(i);
      state_[i] &= ~kDrawnState;
      MarkDark(i);
      // A point that moved keeps its cells' flags: the wide walk reads a moved point's state.
      if (pointCells_ && !(state_[i] & kMovedState)) {
        pointCells_->ChangeFlags(i, p_[i], 0, kDrawnState);
      }
      ++count;
    }
  };
  auto goDark = [&](int i) {
    Unplain(i);
    if (fillOnly) {
      p_[i].pathFlags |= kPathFillOnly;
      Rekey(i);
    } else {
      p_[i].blank = 1;
    }
  };
  goDark(a);
  int steps = 0;
  for (int i = p_[a].runNext; i >= 0 && i != b && steps < n_; i = p_[i].runNext, ++steps) {
    goDark(i);
    undraw(i);
  }
  const int pa = p_[a].runPrev;
  if (pa < 0 || !LinkLit(pa) || (p_[pa].pathFlags & kPathFillOnly)) undraw(a);
  const int nb = p_[b].runNext;
  if (nb < 0 || !LinkLit(b) || (p_[b].pathFlags & kPathFillOnly)) undraw(b);
  return fillOnly ? 0 : count;
}

double OverlapRemover::RunExtent(int a, int b) const noexcept {
  double x0 = p_[a].x, x1 = x0, y0 = p_[a].y, y1 = y0;
  int steps = 0;
  for (int i = a; i != b && steps < n_; ++steps) {
    i = p_[i].runNext;
    if (i < 0) break;
    x0 = std::min(x0, p_[i].x);
    x1 = std::max(x1, p_[i].x);
    y0 = std::min(y0, p_[i].y);
    y1 = std::max(y1, p_[i].y);
  }
  return std::max(x1 - x0, y1 - y0);
}

inline bool OverlapRemover::RunIsNear(int q, int from, int to) const noexcept {
  return NearInRun<false>(q, from, to);
}

// The sum only grows (a length is never negative, and a NaN stays), so once it reaches `least`
// the whole run's does too. Inside a run the next point is the next index: the sum does not wait
// for each link to load (the reference search follows the links); each length is
// PointDistance's arithmetic, inlined.
bool OverlapRemover::RunShorter(int a, int b, double least) const noexcept {
  double len = 0.0;
  int steps = 0;
  const int last = search_ != OverlapSearch::kGridWalk ? runLast_[a] : -1;
  for (int i = a; i != b && steps < n_; ++steps) {
    const int next = i < last ? i + 1 : p_[i].runNext;
    if (next < 0) break;
    len += std::sqrt(DistanceSquared(p_[i], p_[next]));
    if (len >= least) return false;
    i = next;
  }
  return len < least;
}

void OverlapRemover::TakeNearestColours(int rf, int rl, int kf, int kl) noexcept {
  if (kf == kl || rf == rl) return;
  // The points after rf that each k is compared with are the same for every k (nothing here
  // changes a place or a link): with their places side by side, each k's nearest is searched in
  // lanes.
  NearPlaces places;
  int listed = 0;
  bool laned = nearList_ != nullptr;
  for (int r = p_[rf].runNext; laned && r >= 0 && r != rl && listed < n_; r = p_[r].runNext) {
    if (listed == kNearPlaces) laned = false;
    if (laned) nearList_[listed++] = r;
  }
  laned = laned && GatherList(listed, &places);
  int ks = 0;
  for (int k = kf; k >= 0 && k != kl && ks < n_; k = p_[k].runNext, ++ks) {
    int best = rf;
    double bd = DistanceSquared(p_[k], p_[rf]);
    int rs = 0;
    if (laned) {
      const int j = Nearer(places, p_[k], &bd);
      if (j >= 0) best = nearList_[j];
      rs = listed;
    } else {
      for (int r = p_[rf].runNext; r >= 0 && r != rl && rs < n_; r = p_[r].runNext, ++rs) {
        const double d = DistanceSquared(p_[k], p_[r]);
        if (d < bd) {
          bd = d;
          best = r;
        }
      }
    }
    work_ += rs + 1;
    p_[k].color = p_[k].color.Max(p_[best].color);
    RekeyChanged(k);
  }
}

void OverlapRemover::MergeNearestAttributes(int rf, int rl, int kf, int kl) noexcept {
  // As in TakeNearestColours: the points after rf are the same for every k (the merge changes
  // no place and no link).
  NearPlaces places;
  int listed = 0;
  bool laned = nearList_ != nullptr;
  for (int r = rf; laned && r != rl && p_[r].runNext >= 0 && listed < n_;) {
    r = p_[r].runNext;
    if (listed == kNearPlaces) laned = false;
    if (laned) nearList_[listed++] = r;
  }
  laned = laned && GatherList(listed, &places);
  int ks = 0;
  for (int k = kf; k >= 0 && ks <= n_; k = p_[k].runNext, ++ks) {
    int best = rf;
    double bd = DistanceSquared(p_[k], p_[rf]);
    int rs = 0;
    if (laned) {
      const int j = Nearer(places, p_[k], &bd);
      if (j >= 0) best = nearList_[j];
      rs = listed;
    } else {
      for (int r = rf; r != rl && p_[r].runNext >= 0 && rs < n_; ++rs) {
        r = p_[r].runNext;
        const double d = DistanceSquared(p_[k], p_[r]);
        if (d < bd) {
          bd = d;
          best = r;
        }
      }
    }
    work_ += rs + 1;
    LPicPoint &a = p_[k], &b = p_[best];
    a.repeatCount = b.repeatCount = std::max(a.repeatCount, b.repeatCount);
    MergeRepeatLimits(a, b);
    if (k != kl) {
      const int32_t keep = std::min(a.moveFlags & kMoveKeepBits, b.moveFlags & kMoveKeepBits);
      a.moveFlags = (a.moveFlags & ~kMoveKeepBits) | keep;
      b.moveFlags = (b.moveFlags & ~kMoveKeepBits) | keep;
      if (!(a.moveFlags & kMoveBothBit)) b.moveFlags &= ~kMoveBothBit;
    }
    RekeyChanged(k);
    RekeyChanged(best);
    if (k == kl) break;
  }
}

// Point w may widen a stretch: drawn, reached by a lit link, not m, not the excluded points, and
// (for B) not in m's window.
inline bool OverlapRemover::Widen(int w, int m, bool ownerRule, int notA, int notB) const noexcept {
  return w >= 0 && p_[w].drawn && w != m && w != notA && w != notB &&
         !(ownerRule && p_[w].owner == m);
}

inline bool OverlapRemover::NearRun(int q, int from, int to) const noexcept {
  return NearInRun<true>(q, from, to);
}

template <bool kMatch>
bool OverlapRemover::NearInRun(int q, int from, int to) const noexcept {
  const LPicPoint &a = p_[q];
  auto isNear = [&](int i) __attribute__((always_inline)) {
    return DistanceSquared(a, p_[i]) <= closeSq_ &&
           (!kMatch || match_.Compare(a, p_[i]).compatible);
  };
  // A long stretch of a run's indexes through the boxes: the first near point is the one the
  // walk below stops at, and the points the walk would look at count as its work. (A stretch
  // round a closed run's seam is walked.)
  if (search_ != OverlapSearch::kGridWalk && from >= 0 && to >= from && to <= runLast_[from] &&
      to - from >= kBoxedSearch && Boxes()) {
    const int found = boxes_->First(from, to, a, closeSq_, isNear);
    work_ += (found >= 0 ? found : to) - from;
    return found >= 0;
  }
  int steps = 0;
  // Inside a run the next point is the next index (only its last point links elsewhere): the
  // walk goes on without waiting for each point's link to load. The reference search follows
  // the links.
  const int last = from >= 0 && search_ != OverlapSearch::kGridWalk ? runLast_[from] : -1;
  for (int i = from; i >= 0 && steps <= n_; ++steps) {
    if (isNear(i)) {
      work_ += steps;
      return true;
    }
    if (i == to) break;
    if (__builtin_expect(i < last, 1)) {
      ++i;
    } else {
      i = p_[i].runNext;
    }
  }
  work_ += steps;
  return false;
}

template <class L>
void OverlapRemover::FindBatch(NearBatch *b) const noexcept {
  using V = typename L::V;
  static_assert(kBatch % L::kCount == 0);
  alignas(64) double qx[kBatch], qy[kBatch], qz[kBatch];
  uint32_t pending = 0;
  // The box round the places, for the blocks' tests; it stays as it is while places get their
  // answers (narrowed to the places still waiting, it passed over more blocks but took as long).
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int k = 0; k < kBatch; ++k) {
    const LPicPoint &q = p_[b->q0 + b->step * std::min(k, b->count - 1)];
    b->found[k] = -1;
    qx[k] = q.x;
    qy[k] = q.y;
    qz[k] = q.z;
    // A place that is not finite lies within no finite distance of any point (its distances
    // are infinite or NaN): it has no near point.
    if (k >= b->count || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
      continue;
    }
    const double v[3] = {q.x, q.y, q.z};
    for (int c = 0; c < 3; ++c) {
      lo[c] = pending ? std::min(lo[c], v[c]) : v[c];
      hi[c] = pending ? std::max(hi[c], v[c]) : v[c];
    }
    pending |= 1u << k;
  }
  if (!pending) return;
  const PlaceBoxes *boxes = b->l - b->f >= kBoxedSearch ? Boxes() : nullptr;
  auto far = [&](int k, int j) { return boxes->FarFromBox(k, j, lo, hi, closeSq_); };
  PlaceBoxes::Cursor cursor{b->f, PlaceBoxes::kHigh};
  if (boxes) cursor = boxes->Start(b->f, b->l, far);
  const V closeSq = L::Set(closeSq_);
  while (pending != 0) {
    int i;
    if (boxes) {
      i = boxes->Next(&cursor, b->l, far);
    } else {
      i = cursor.i <= b->l ? cursor.i++ : -1;
    }
    if (i < 0) break;
    // Point i against every place, in DistanceSquared's operations in its order lane by lane
    // (NaN is near nothing).
    const LPicPoint &a = p_[i];
    const V x = L::Set(a.x), y = L::Set(a.y), z = L::Set(a.z);
    uint32_t near = 0;
    for (int k = 0; k < kBatch; k += L::kCount) {
      const V dy = L::Sub(y, L::Load(qy + k)), dx = L::Sub(x, L::Load(qx + k)),
              dz = L::Sub(z, L::Load(qz + k));
      const V d = L::Add(L::Add(L::Mul(dy, dy), L::Mul(dx, dx)), L::Mul(dz, dz));
      near |= (L::Le(d, closeSq) & ((1u << L::kCount) - 1)) << k;
    }
    near &= pending;
    if (near == 0) continue;
    for (; near != 0; near &= near - 1) {
      const int k = __builtin_ctz(near);
      if (match_.Compare(p_[b->q0 + b->step * k], a).compatible) {
        b->found[k] = i;
        pending &= ~(1u << k);
      }
    }
  }
}

void OverlapRemover::FindBatchTwo(NearBatch *b) const noexcept {
  FindBatch<TwoLanes>(b);
}

#if defined(VZ_WIDE_LANES)
void OverlapRemover::FindBatchFour(NearBatch *b) const noexcept {
  FindBatch<FourLanes>(b);
}

void OverlapRemover::FindBatchEight(NearBatch *b) const noexcept {
  FindBatch<EightLanes>(b);
}
#endif

bool OverlapRemover::NearFromBatch(int q, int f, int l, int step, NearBatch *b) const noexcept {
  if (search_ == OverlapSearch::kGridWalk || f < 0 || l < f || l > runLast_[f] ||
      l - f + 1 < kBatchFewest) {
    return NearRun(q, f, l);
  }
  int k = (q - b->q0) * step;
  if (b->q0 < 0 || b->step != step || k < 0 || k >= b->count || f > b->f || l < b->l) {
    // The points from q on along its run by index, as the next rounds ask about them.
    int count = 1;
    while (count < kBatch && (step > 0 ? q + count <= runLast_[q]
                                       : q - count >= 0 && runLast_[q - count] == runLast_[q])) {
      ++count;
    }
    *b = NearBatch{q, step, count, f, l, {}};
#if defined(VZ_WIDE_LANES)
    if (lanes_ == OverlapLanes::kEight) {
      FindBatchEight(b);
    } else if (lanes_ == OverlapLanes::kFour) {
      FindBatchFour(b);
    } else {
      FindBatchTwo(b);
    }
#else
    FindBatchTwo(b);
#endif
    k = 0;
  }
  const LPicPoint &a = p_[q];
  auto near = [&](int i) {
    return DistanceSquared(a, p_[i]) <= closeSq_ && match_.Compare(a, p_[i]).compatible;
  };
  int found = -1;
  for (int i = f; i < b->f && found < 0; ++i) {
    if (near(i)) found = i;
  }
  if (found < 0) found = b->found[k];
  for (int i = b->l + 1; i <= l && found < 0; ++i) {
    if (near(i)) found = i;
  }
  // What the walk from f counts: the points before the one it stops at, or up to l.
  work_ += (found >= 0 ? found : l) - f;
  return found >= 0;
}

// The same q against the same stretch: its last look found it near nothing (a look that finds it
// near grows the stretch, which asks about another point next), and the points beside the
// stretch, which may widen it or not as they did, are the ones it found not near then. Taken
// before the call: most rounds ask one of their three questions again unchanged.
inline bool OverlapRemover::NearStretch(int q, int f, int l, int m, bool ownerRule, NearMemo *memo,
                                        NearBatch *batch, int step) const noexcept {
  if (memo->q == q && memo->f == f && memo->l == l && search_ != OverlapSearch::kGridWalk) {
    return false;
  }
  return NearStretchLooked(q, f, l, m, ownerRule, memo, batch, step);
}

inline bool OverlapRemover::NearStretchAside(int q, int f, int l, int m, bool ownerRule,
                                             NearMemo *memo, NearBatch *batch, int step,
                                             int64_t *aside) const noexcept {
  const int64_t before = work_;
  const bool yes = NearStretch(q, f, l, m, ownerRule, memo, batch, step);
  *aside += work_ - before;
  work_ = before;
  return yes;
}

bool OverlapRemover::NearStretchLooked(int q, int f, int l, int m, bool ownerRule, NearMemo *memo,
                                       NearBatch *batch, int step) const noexcept {
  auto near = [&](int i) __attribute__((always_inline)) {
    return DistanceSquared(p_[q], p_[i]) <= closeSq_ && match_.Compare(p_[q], p_[i]).compatible;
  };
  // The points known not near q from its last look (the reference search knows none).
  const NearMemo known = memo->q == q && search_ != OverlapSearch::kGridWalk ? *memo : NearMemo{};
  int farBefore = -1, farAfter = -1;
  const int before = p_[f].runPrev;
  if (before >= 0 && LinkLit(before) && Widen(before, m, ownerRule, l, q)) {
    if (!known.Far(before) && near(before)) return true;
    farBefore = before;
  }
  // A part of one point known not near is not near, and its search counts no work.
  auto nearRun = [&](int from, int to) {
    return !(from == to && known.Far(from)) && NearRun(q, from, to);
  };
  bool inside;
  if (memo->q == q) {
    // Only the points added before memo->f and after memo->l since q was last looked at.
    inside = (f != memo->f && nearRun(f, p_[memo->f].runPrev)) ||
             (l != memo->l && nearRun(p_[memo->l].runNext, l));
  } else {
    inside = batch ? NearFromBatch(q, f, l, step, batch) : NearRun(q, f, l);
  }
  if (inside) {
    memo->q = -1;
    return true;
  }
  const int after = p_[l].runNext;
  if (after >= 0 && LinkLit(l) && Widen(after, m, ownerRule, f, q)) {
    if (!known.Far(after) && near(after)) {
      *memo = {q, f, l, farBefore, -1};
      return true;
    }
    farAfter = after;
  }
  *memo = {q, f, l, farBefore, farAfter};
  return false;
}

inline bool OverlapRemover::BFixed(int m, int f, int l, int bCount) const noexcept {
  if (bCount >= kOverlapMaxStretch) return true;
  // The tests of the growth's B backward and B forward that come before the ones on A's end.
  const int pb = p_[f].runPrev, nb = p_[l].runNext;
  const bool back =
      pb >= 0 && p_[pb].drawn && LinkLit(pb) && p_[pb].owner != m && pb != l && pb != m;
  const bool ahead =
      nb >= 0 && p_[nb].drawn && LinkLit(l) && p_[nb].owner != m && nb != f && nb != m;
  return !back && !ahead;
}

// NearStretch of each new point of A against the one B, with what does not change from point to
// point (the points beside B and whether they may widen it) taken once. A point asked for the
// first time knows nothing far, and a B of a few points in one range of indexes is walked by
// index, as NearInRun walks it.
bool OverlapRemover::GrowAAlone(int m, int f, int l, int rounds, int *aEnd, int *aCount,
                                NearMemo *memo, NearBatch *batch) noexcept {
  constexpr int kFew = 16;
  const int before = p_[f].runPrev, after = p_[l].runNext;
  const bool beforeMay = before >= 0 && LinkLit(before) && Widen(before, m, true, l, -1);
  const bool afterMay = after >= 0 && LinkLit(l) && Widen(after, m, true, f, -1);
  const bool plain = f <= l && l - f < kFew && l <= runLast_[f];
  const PlaceBoxes *boxes = plain ? Boxes() : nullptr;
  int end = *aEnd, count = *aCount;
  // Inside A's run the next point is the next index and its link is lit by its own flags: the
  // round goes on without waiting for the link to load.
  const int last = runLast_[end];
  auto inside = [](int i, int from, int to) { return i >= from && i <= to; };
  int tried = 0;  // blocks are tried again from this point on
  for (int r = 0; r < rounds; ++r) {
    // A plain block of points next, near f (or the point before B) as a whole: each of its
    // rounds grows A by its point, the first point looked at being near, and counts one unit.
    // Only a point already asked about (its last look's memo) is asked through NearStretch.
    if (boxes && end < last && end + 1 >= tried && memo->q != end + 1 && !p_[end].blank &&
        !(p_[end].pathFlags & kPathFillOnly)) {
      const int q = end + 1;
      int size = 0;
      // Where even the smallest block fails, the points up to its end go one by one (the rest
      // of it would fail the same tests again: nothing changes while A grows).
      tried = ((q >> PlaceBoxes::kLow) + 1) << PlaceBoxes::kLow;
      // A block holds the smaller ones that hold q, and its box theirs: where one level fails,
      // every level above it fails too.
      for (int k = PlaceBoxes::kLow; k <= PlaceBoxes::kHigh; ++k) {
        // The rest of the block that holds q: what holds for each of its points holds for each
        // of those from q on.
        const int j = q >> k, e = ((j + 1) << k) - 1, s = e - q + 1;
        if (e > last || count + s > kOverlapMaxStretch || rounds - r < s || inside(m, q, e) ||
            inside(f, q, e) || inside(l, q, e) || !boxes->Plain(k, j)) {
          break;
        }
        // The block's points have one key: q's stands for each.
        auto near = [&](int x) __attribute__((always_inline)) {
          return boxes->Within(k, j, p_[x], closeSq_) && match_.Compare(p_[q], p_[x]).compatible;
        };
        if (!near(f) && !(beforeMay && !inside(before, q, e) && near(before))) break;
        size = s;
      }
      if (size > 0) {
        if (WorkUnits(size)) return false;
        end += size;
        count += size;
        r += size - 1;
        continue;
      }
    }
    if (Work(1)) return false;
    int q;
    bool lit;
    if (__builtin_expect(end < last, 1)) {
      q = end + 1;
      lit = !p_[end].blank && !(p_[end].pathFlags & kPathFillOnly);
    } else {
      q = p_[end].runNext;
      lit = LinkLit(end);
    }
    if (count >= kOverlapMaxStretch || q < 0 || !p_[q].drawn || !lit || q == m || q == f ||
        q == l) {
      break;
    }
    bool grows;
    if (!plain || memo->q == q) {
      grows = NearStretch(q, f, l, m, true, memo, batch, 1);
    } else {
      // NearStretch for a point it was never asked about, but for the memo: the growth ends
      // with A's, and no later round asks about the same point.
      const LPicPoint &a = p_[q];
      auto near = [&](int i) __attribute__((always_inline)) {
        return DistanceSquared(a, p_[i]) <= closeSq_ && match_.Compare(a, p_[i]).compatible;
      };
      grows = beforeMay && before != q && near(before);
      if (!grows) {
        int i = f;
        while (i <= l && !near(i)) ++i;
        grows = i <= l;
        work_ += std::min(i, l) - f;
        if (!grows) grows = afterMay && after != q && near(after);
      }
    }
    if (!grows) break;
    end = q;
    ++count;
  }
  *aEnd = end;
  *aCount = count;
  return true;
}

// The general loop's rounds while B grows back, most of them by a point near the point before m
// (B's question's first look, no work counted). The common answers are taken here from the
// points each question looks at first, as NearStretch takes them: A's next point against the
// point before B, or against the one point B grew back by since A's last look; B's forward point
// against the one point A grew by since its last look. Any other question goes to NearStretch,
// on a copy of its memo, its work counted after the round's unit. Whole blocks of rounds go
// through BBackBlock. Stops before a round in which B does not grow back.
bool OverlapRemover::GrowBBack(int m, int most, Growth *g, int *rounds) noexcept {
  *rounds = 0;
  const int pm = p_[m].runPrev;
  int e = g->bEnd, nb = p_[e].runNext;
  const bool pmMay = pm >= 0 && pm != m && p_[pm].drawn && LinkLit(pm);
  bool eLit = LinkLit(e);
  auto near = [&](int q, int i) __attribute__((always_inline)) {
    return DistanceSquared(p_[q], p_[i]) <= closeSq_ && match_.Compare(p_[q], p_[i]).compatible;
  };
  int ae = g->aEnd, ac = g->aCount, s = g->bStart, bc = g->bCount;
  // The state in locals while the rounds go one by one (the points' loads cannot alias them).
  NearMemo aF = g->aForward, bB = g->bBackward, bF = g->bForward;
  NearBatch *const aBatch = g->aBatch, *const bBackBatch = g->bBackBatch,
                   *const bAheadBatch = g->bAheadBatch;
  auto store = [&] {
    g->aEnd = ae;
    g->aCount = ac;
    g->bStart = s;
    g->bEnd = e;
    g->bCount = bc;
    g->aForward = aF;
    g->bBackward = bB;
    g->bForward = bF;
  };
  const PlaceBoxes *boxes = nullptr;
  bool boxesAsked = false;
  int retry = INT32_MAX;  // blocks are tried again once B's start is at or below this
  for (int r = 0; r < most; ++r) {
    const int pb = p_[s].runPrev;
    if (pb < 0) break;
    if (pmMay && pb == s - 1 && s <= retry && pm != ae && LinkLit(pb)) {
      if (!boxesAsked) {
        boxesAsked = true;
        boxes = Boxes();
      }
      int taken = 0;
      if (boxes) {
        store();
        taken = BBackBlock(m, pm, most - r, boxes, g);
        if (taken < 0) return false;
        if (taken == 0) retry = (pb >> PlaceBoxes::kLow) << PlaceBoxes::kLow;
      }
      if (taken > 0) {
        *rounds += taken;
        r += taken - 1;
        ae = g->aEnd;
        ac = g->aCount;
        s = g->bStart;
        bc = g->bCount;
        aF = g->aForward;
        bF = g->bForward;
        continue;
      }
    }
    // The work the round's questions count, after its unit.
    int64_t extra = 0;
    // A forward: NearStretch(na, s, e, m, true, &aF).
    const int na = p_[ae].runNext;
    const bool askA = ac < kOverlapMaxStretch && na >= 0 && p_[na].drawn && LinkLit(ae) &&
                      na != m && na != s && na != e;
    bool aGrows = false;
    NearMemo aNew = aF;
    if (askA && !(aF.q == na && aF.f == s && aF.l == e)) {
      const bool known = aF.q == na;
      const bool pbWidens = LinkLit(pb) && Widen(pb, m, true, e, na);
      const bool afterWidens = nb >= 0 && eLit && Widen(nb, m, true, s, na);
      if (pbWidens && !(known && aF.Far(pb)) && near(na, pb)) {
        aGrows = true;  // the memo stays as it was
      } else if (known && aF.l == e && aF.f >= 0 && p_[aF.f].runPrev == s &&
                 (aF.Far(s) || !near(na, s)) && (!afterWidens || aF.Far(nb) || !near(na, nb))) {
        // Only the one point B grew back by since A's last look, and the point after B.
        aNew = {na, s, e, pbWidens ? pb : -1, afterWidens ? nb : -1};
      } else {
        aGrows = NearStretchAside(na, s, e, m, true, &aNew, aBatch, 1, &extra);
      }
    }
    // B backward: NearStretch(pb, m, a, m, false, &bB), mostly answered by the point before m.
    const int a = aGrows ? na : ae;
    if (bc >= kOverlapMaxStretch || !p_[pb].drawn || !LinkLit(pb) || p_[pb].owner == m || pb == e ||
        pb == m || pb == a) {
      break;
    }
    NearMemo bbNew = bB;
    if (!(pmMay && bB.q != pb && pm != a && pm != pb && near(pb, pm)) &&
        !NearStretchAside(pb, m, a, m, false, &bbNew, bBackBatch, -1, &extra)) {
      break;
    }
    // B forward: NearStretch(nb, m, a, m, false, &bF), which must find nothing near.
    const bool askB = bc + 1 < kOverlapMaxStretch && nb >= 0 && p_[nb].drawn && eLit &&
                      p_[nb].owner != m && nb != pb && nb != m && nb != a;
    NearMemo bNew = bF;
    bool bGrows = false;
    if (askB && !(bF.q == nb && bF.f == m && bF.l == a)) {
      if (bF.q == nb && bF.f == m && bF.l != a && p_[bF.l].runNext == a) {
        // Only the one point A grew by since its last look, and the points beside A.
        const bool pmWidens = pmMay && pm != a && pm != nb;
        if (pmWidens && !bF.Far(pm) && near(nb, pm)) break;
        if (!bF.Far(a) && near(nb, a)) break;
        const int after = p_[a].runNext;
        const bool afterWidens = after >= 0 && LinkLit(a) && Widen(after, m, false, m, nb);
        if (afterWidens && !bF.Far(after) && near(nb, after)) break;
        bNew = {nb, m, a, pmWidens ? pm : -1, afterWidens ? after : -1};
      } else {
        bGrows = NearStretchAside(nb, m, a, m, false, &bNew, bAheadBatch, 1, &extra);
      }
    }
    // The round is one of these: its unit first, then its questions' work, as the loop counts.
    if (Work(1)) return false;
    work_ += extra;
    ++*rounds;
    cost_ += kBudgetUnitsPerOverlapRound - 1;
    if (askA) aF = aNew;
    if (aGrows) {
      ae = na;
      ++ac;
    }
    bB = bbNew;
    s = pb;
    ++bc;
    if (askB) bF = bNew;
    if (bGrows) {
      e = nb;
      ++bc;
      nb = p_[e].runNext;
      eLit = LinkLit(e);
    }
  }
  store();
  return true;
}

// The general loop's rounds in which A alone grows while B's ends still ask (and find nothing
// near), after a round of that kind. A's new point is asked about through NearStretch on a copy
// of its memo; B's questions, whose memos hold the last round's A, look at A's one new point and
// the points beside A, as NearStretch takes them (any other question goes to NearStretch on a
// copy). Each round's questions count their work after its unit. Stops before a round in which A
// does not grow or B does.
bool OverlapRemover::GrowAOnly(int m, int most, Growth *g, int *rounds) noexcept {
  *rounds = 0;
  const int s = g->bStart, e = g->bEnd, bc = g->bCount;
  const int pm = p_[m].runPrev, pb = p_[s].runPrev, nb = p_[e].runNext;
  // B's questions but for A's end, which B's points are never (they do not grow here).
  const bool backMay = bc < kOverlapMaxStretch && pb >= 0 && p_[pb].drawn && LinkLit(pb) &&
                       p_[pb].owner != m && pb != e && pb != m;
  const bool aheadMay = bc < kOverlapMaxStretch && nb >= 0 && p_[nb].drawn && LinkLit(e) &&
                        p_[nb].owner != m && nb != s && nb != m;
  auto near = [&](int q, int i) __attribute__((always_inline)) {
    return DistanceSquared(p_[q], p_[i]) <= closeSq_ && match_.Compare(p_[q], p_[i]).compatible;
  };
  int ae = g->aEnd, ac = g->aCount;
  // The state in locals while the rounds go (the points' loads cannot alias them).
  NearMemo aF = g->aForward, bB = g->bBackward, bF = g->bForward;
  NearBatch *const aBatch = g->aBatch, *const bBackBatch = g->bBackBatch,
                   *const bAheadBatch = g->bAheadBatch;
  // Whole blocks of rounds need B's first point and A's next ones in one range of indexes, and
  // B's questions in the state the last round leaves them (asking about the point A grew by).
  const PlaceBoxes *boxes = nullptr;
  if (s <= e && e <= runLast_[s] && (!backMay || (bB.q == pb && bB.f == m)) &&
      (!aheadMay || (bF.q == nb && bF.f == m))) {
    boxes = Boxes();
  }
  // The point before B widens A's question wherever B's back end asks (the same tests): its
  // block lying far from that point answers both.
  const bool pbWidensA = pb >= 0 && LinkLit(pb) && Widen(pb, m, true, e, -1);
  auto outside = [](int x, int lo, int hi) { return x < lo || x > hi; };
  int tried = 0;  // blocks are tried again from this point on
  for (int r = 0; r < most; ++r) {
    if (boxes && ae + 1 >= tried && ae < runLast_[ae] && LinkLit(ae) && (!backMay || bB.l == ae) &&
        (!aheadMay || bF.l == ae)) {
      const int q = ae + 1;
      tried = ((q >> PlaceBoxes::kLow) + 1) << PlaceBoxes::kLow;
      int size = 0;
      int bbAfter = -1, bfAfter = -1;
      const bool bbPm = pm >= 0 && LinkLit(pm) && Widen(pm, m, false, -1, pb),
                 bfPm = pm >= 0 && LinkLit(pm) && Widen(pm, m, false, -1, nb);
      // B's questions about the point before m come out the same in every round (it lies
      // outside the block): where either finds it near, B grows in the first round.
      const bool pmStays = (!backMay || !bbPm || bB.Far(pm) || !near(pb, pm)) &&
                           (!aheadMay || !bfPm || bF.Far(pm) || !near(nb, pm));
      for (int k = PlaceBoxes::kLow; pmStays && k <= PlaceBoxes::kHigh; ++k) {
        // The rest of the block that holds q: A grows by each of its points, found near B's
        // first point (the first one its question looks at in B, no work counted) and asked
        // about by B's ends, which find it far.
        const int j = q >> k, hi = ((j + 1) << k) - 1, count = hi - q + 1;
        if (hi > runLast_[q] || ac + count > kOverlapMaxStretch || most - r < count ||
            !outside(m, q, hi) || !outside(s, q, hi) || !outside(e, q, hi) || !outside(pb, q, hi) ||
            !outside(nb, q, hi) || !outside(pm, q, hi) || !outside(aF.q, q, hi) ||
            !boxes->Plain(k, j) || !boxes->Within(k, j, p_[s], closeSq_) ||
            !match_.Compare(p_[q], p_[s]).compatible ||
            (pbWidensA && !boxes->Far(k, j, p_[pb], closeSq_)) ||
            (aheadMay && !boxes->Far(k, j, p_[nb], closeSq_))) {
          break;
        }
        // The point after the block, which B's ends ask about in its last round.
        const int after = p_[hi].runNext;
        auto afterWidens = [&](int bq) {
          return after >= 0 && LinkLit(hi) && Widen(after, m, false, m, bq);
        };
        const bool bbA = backMay && afterWidens(pb), bfA = aheadMay && afterWidens(nb);
        if ((bbA && near(pb, after)) || (bfA && near(nb, after))) break;
        size = count;
        bbAfter = bbA ? after : -1;
        bfAfter = bfA ? after : -1;
      }
      if (size > 0) {
        if (WorkUnits(size)) return false;
        *rounds += size;
        r += size - 1;
        ae = q + size - 1;
        ac += size;
        // Each round found A's point inside B: its memo is left asking about none.
        aF.q = -1;
        if (backMay) bB = {pb, m, ae, bbPm ? pm : -1, bbAfter};
        if (aheadMay) bF = {nb, m, ae, bfPm ? pm : -1, bfAfter};
        continue;
      }
    }
    const int na = p_[ae].runNext;
    if (ac >= kOverlapMaxStretch || na < 0 || !p_[na].drawn || !LinkLit(ae) || na == m || na == s ||
        na == e) {
      break;
    }
    // The work the round's questions count, after its unit.
    int64_t extra = 0;
    NearMemo aNew = aF;
    if (!NearStretchAside(na, s, e, m, true, &aNew, aBatch, 1, &extra)) break;
    // B's end q asks NearStretch(q, m, na, m, false, memo): true when it finds nothing near.
    auto stays = [&](int q, NearMemo *memo, NearBatch *batch, int step) {
      if (memo->q == q && memo->f == m && memo->l == ae) {
        const bool pmWidens = pm >= 0 && LinkLit(pm) && Widen(pm, m, false, na, q);
        if (pmWidens && !memo->Far(pm) && near(q, pm)) return false;
        if (!memo->Far(na) && near(q, na)) return false;
        const int after = p_[na].runNext;
        const bool afterWidens = after >= 0 && LinkLit(na) && Widen(after, m, false, m, q);
        if (afterWidens && !memo->Far(after) && near(q, after)) return false;
        *memo = {q, m, na, pmWidens ? pm : -1, afterWidens ? after : -1};
        return true;
      }
      return !NearStretchAside(q, m, na, m, false, memo, batch, step, &extra);
    };
    const bool askBack = backMay && pb != na, askAhead = aheadMay && nb != na;
    NearMemo bbNew = bB, bfNew = bF;
    if (askBack && !stays(pb, &bbNew, bBackBatch, -1)) break;
    if (askAhead && !stays(nb, &bfNew, bAheadBatch, 1)) break;
    // The round is one of these: its unit first, then its questions' work, as the loop counts.
    if (Work(1)) return false;
    work_ += extra;
    ++*rounds;
    cost_ += kBudgetUnitsPerOverlapRound - 1;
    aF = aNew;
    ae = na;
    ++ac;
    if (askBack) bB = bbNew;
    if (askAhead) bF = bfNew;
  }
  g->aEnd = ae;
  g->aCount = ac;
  g->aForward = aF;
  g->bBackward = bB;
  g->bForward = bF;
  return true;
}

// Whole blocks of GrowBBack's rounds, B's new points taken back from the block of 8 to 1,024
// points (PlaceBoxes' levels) that holds the point before B, as far as its start: each of them
// plain and not m's, its box within o_overlap_close of the point before m. Where the box lies
// farther than that from A's next point, A asks each in turn and grows by none (its memo as
// each round leaves it); where A's next points are a plain block whose box lies within it of
// B's block's, A grows by one point a round, each near the point B is about to take (and B's
// forward end, asking only about the point A grew by, finds none near: the block's box far from
// it). The box bounds are exact (PlaceBoxes). The rounds taken, each one unit of work as the
// loop counts it; 0: none; -1: abort.
int OverlapRemover::BBackBlock(int m, int pm, int most, const PlaceBoxes *boxes,
                               Growth *g) noexcept {
  constexpr int kLow = PlaceBoxes::kLow, kHigh = PlaceBoxes::kHigh;
  auto outside = [](int x, int lo, int hi) { return x < lo || x > hi; };
  auto near = [&](int q, int i) {
    return DistanceSquared(p_[q], p_[i]) <= closeSq_ && match_.Compare(p_[q], p_[i]).compatible;
  };
  const int ae = g->aEnd, ac = g->aCount, s = g->bStart, e = g->bEnd, bc = g->bCount;
  const int pb = s - 1, na = p_[ae].runNext, nb = p_[e].runNext;
  NearMemo &aF = g->aForward, &bF = g->bForward;
  const int bq = g->bBackward.q;
  if (!match_.Compare(p_[pb], p_[pm]).compatible) return 0;
  const bool eLit = LinkLit(e);
  // B's forward question, but for the count of B's points, as it stays through the block.
  const bool askB = nb >= 0 && p_[nb].drawn && eLit && p_[nb].owner != m && nb != m;
  // Every point of B's new points [lo, pb] is m's or not.
  auto owned = [&](int lo) {
    for (int i = lo; i <= pb; ++i) {
      if (p_[i].owner == m) return true;
    }
    return false;
  };
  // A grows by none: its question is asked in every round (or in none, for reasons the block
  // leaves as they are), each time about the point B's last look found far.
  const bool askA =
      ac < kOverlapMaxStretch && na >= 0 && p_[na].drawn && LinkLit(ae) && na != m && na != e;
  const bool afterWidensA = nb >= 0 && eLit && Widen(nb, m, true, s, na);
  bool still = !askA || (aF.q == na && aF.l == e && aF.f >= 0 && p_[aF.f].runPrev == s &&
                         aF.Far(s) && (!afterWidensA || aF.Far(nb)));
  const bool nearA = askA && match_.Compare(p_[na], p_[pb]).compatible;
  const bool quickB = !askB || (bF.q == nb && bF.f == m && bF.l == ae);
  int size = 0;
  for (int k = kLow; still && quickB && k <= kHigh; ++k) {
    const int j = pb >> k, lo = j << k, count = pb - lo + 1;
    if (count > most || bc + count > kOverlapMaxStretch || !boxes->Plain(k, j) ||
        !outside(e, lo, pb) || !outside(m, lo, pb) || !outside(ae, lo, pb) ||
        !outside(pm, lo, pb) || !outside(bq, lo, pb) || !outside(nb, lo, s) ||
        !outside(na, lo, s) || !boxes->Within(k, j, p_[pm], closeSq_) ||
        (nearA && !boxes->Far(k, j, p_[na], closeSq_))) {
      break;
    }
    size = count;
  }
  if (size > 0 && !owned(pb - size + 1)) {
    if (WorkUnits(size)) return -1;
    const int lo = pb - size + 1;
    if (askA) aF = {na, lo + 1, e, lo, afterWidensA ? nb : -1};
    g->bStart = lo;
    g->bCount = bc + size;
    return size;
  }
  // A grows with B, a point a round.
  if (na != ae + 1 || !askA || !nearA) return 0;
  const bool pmWidensB = pm != nb;
  if (askB) {
    if (bF.q != nb || bF.f != m || bF.l != ae) return 0;
    if (pmWidensB && !bF.Far(pm) && near(nb, pm)) return 0;
  }
  const bool nearNb = askB && match_.Compare(p_[nb], p_[na]).compatible;
  size = 0;
  for (int k = kLow; k <= kHigh; ++k) {
    const int ja = na >> k, jb = pb >> k;
    const int count = std::min((((ja + 1) << k) - 1) - na + 1, pb - (jb << k) + 1);
    const int ahi = na + count - 1, blo = pb - count + 1;
    // B's forward question is asked in every round (B one point short of its cap at most).
    if (count > most || ac + count > kOverlapMaxStretch ||
        bc + count + (askB ? 1 : 0) > kOverlapMaxStretch || !boxes->Plain(k, ja) ||
        !boxes->Plain(k, jb) || !(ahi < blo || na > pb) || !outside(s, na, ahi) ||
        !outside(m, na, ahi) || !outside(e, na, ahi) || !outside(pm, na, ahi) ||
        !outside(nb, na, ahi) || !outside(aF.q, na, ahi) || !outside(e, blo, pb) ||
        !outside(m, blo, pb) || !outside(ae, blo, pb) || !outside(pm, blo, pb) ||
        !outside(nb, blo, pb) || !outside(bq, blo, pb) ||
        !boxes->WithinBlock(k, ja, k, jb, closeSq_) || !boxes->Within(k, jb, p_[pm], closeSq_) ||
        (nearNb && !boxes->Far(k, ja, p_[nb], closeSq_))) {
      break;
    }
    size = count;
  }
  if (size == 0 || owned(pb - size + 1)) return 0;
  const int a = na + size - 1, after = p_[a].runNext;
  const bool afterWidensB = askB && after >= 0 && LinkLit(a) && Widen(after, m, false, m, nb);
  if (afterWidensB && near(nb, after)) return 0;
  if (WorkUnits(size)) return -1;
  if (askB) bF = {nb, m, a, pmWidensB ? pm : -1, afterWidensB ? after : -1};
  g->aEnd = a;
  g->aCount = ac + size;
  g->bStart = pb - size + 1;
  g->bCount = bc + size;
  return size;
}

// A candidate t inside a stretch B that m's last candidate grew in vain, with nothing changed
// since, grows the same B: each point of it is taken on the same tests of that point alone (near
// m or its neighbours, drawn, lit, not m's), and the points beyond its ends fail them again; A's
// one point to grow is near no point of B nor of the points beside it. In dense fills a point's
// cell holds dozens of points of one path passing near it, each of which would grow the same
// stretch again only to give it up. Such a candidate counts the work the growth would have: a
// step a round until neither end moves, the rounds it takes B to reach its farther end from t,
// and one more (every stretch it compares a point with is one point long or grows by one).
void OverlapRemover::Candidate(int m, int t, int *removed) noexcept {
  if (vain_.m == m && t >= vain_.first && t <= vain_.last && search_ != OverlapSearch::kGridWalk) {
    // A unit a round, through the polls as Work(1) takes each.
    (void)WorkUnits(std::max(t - vain_.first, vain_.last - t) + 1);
    return;
  }
  cost_ += kBudgetUnitsPerOverlapCandidate;
  int aEnd = m, bStart = t, bEnd = t;
  // Points in A and B: neither grows past kOverlapMaxStretch, which bounds the growth and the
  // pairwise work of Decide where every point is near every other.
  int aCount = 1, bCount = 1;
  NearMemo aForward, bBackward, bForward;
  NearBatch aBatch, bBackBatch, bAheadBatch;
  // The reference search grows A one round at a time whatever B does.
  const bool alone = search_ != OverlapSearch::kGridWalk;
  // B grew back by a point near the point before m in the last round taken one by one: the next
  // may start a run of GrowBBack's.
  bool grewBack = false;
  // A alone grew in the last round taken one by one, B's ends asking: the next may start a run
  // of GrowAOnly's.
  bool grewAlone = false;
  for (int guard = 0; guard < 3 * n_; ++guard) {
    if (alone && BFixed(m, bStart, bEnd, bCount)) {
      if (!GrowAAlone(m, bStart, bEnd, 3 * n_ - guard, &aEnd, &aCount, &aForward, &aBatch)) {
        return;
      }
      break;
    }
    // A run of rounds of one kind taken by a loop of its own (GrowBBack, GrowAOnly): the rounds
    // taken, -1 on abort; the round that ends the run goes one by one, after the tests here.
    const auto takeRun = [&](bool (OverlapRemover::*grow)(int, int, Growth *, int *) noexcept) {
      Growth g{aEnd,      aCount,   bStart,  bEnd,        bCount,      aForward,
               bBackward, bForward, &aBatch, &bBackBatch, &bAheadBatch};
      int rounds = 0;
      if (!(this->*grow)(m, 3 * n_ - guard, &g, &rounds)) return -1;
      if (rounds > 0) {
        aEnd = g.aEnd;
        aCount = g.aCount;
        bStart = g.bStart;
        bEnd = g.bEnd;
        bCount = g.bCount;
        aForward = g.aForward;
        bBackward = g.bBackward;
        bForward = g.bForward;
        guard += rounds - 1;
      }
      return rounds;
    };
    if (alone && grewBack) {
      grewBack = false;
      const int rounds = takeRun(&OverlapRemover::GrowBBack);
      if (rounds < 0) return;
      if (rounds > 0) continue;
    }
    if (alone && grewAlone) {
      grewAlone = false;
      const int rounds = takeRun(&OverlapRemover::GrowAOnly);
      if (rounds < 0) return;
      if (rounds > 0) continue;
    }
    if (Work(1)) return;
    cost_ += kBudgetUnitsPerOverlapRound - 1;
    bool grew = false;
    grewAlone = false;
    // A forward.
    const int na = p_[aEnd].runNext;
    if (aCount < kOverlapMaxStretch && na >= 0 && p_[na].drawn && LinkLit(aEnd) && na != m &&
        na != bStart && na != bEnd &&
        NearStretch(na, bStart, bEnd, m, true, &aForward, &aBatch, 1)) {
      aEnd = na;
      ++aCount;
      grew = true;
    }
    // B backward.
    const int pb = p_[bStart].runPrev;
    const int backAsked = bBackward.q;
    if (bCount < kOverlapMaxStretch && pb >= 0 && p_[pb].drawn && LinkLit(pb) &&
        p_[pb].owner != m && pb != bEnd && pb != m && pb != aEnd &&
        NearStretch(pb, m, aEnd, m, false, &bBackward, &bBackBatch, -1)) {
      bStart = pb;
      ++bCount;
      grew = true;
      // Its memo left as it was: the point before m answered.
      grewBack = bBackward.q == backAsked;
    }
    // B forward.
    const int nb = p_[bEnd].runNext;
    if (bCount < kOverlapMaxStretch && nb >= 0 && p_[nb].drawn && LinkLit(bEnd) &&
        p_[nb].owner != m && nb != bStart && nb != m && nb != aEnd &&
        NearStretch(nb, m, aEnd, m, false, &bForward, &bAheadBatch, 1)) {
      bEnd = nb;
      ++bCount;
      grew = true;
    }
    if (!grew) break;
    grewAlone = aEnd == na && bStart != pb && bEnd != nb;
  }
  if (aEnd == m || bStart == bEnd) {
    const int after = p_[m].runNext;
    auto beside = [&](int i) { return i >= bStart - 1 && i <= bEnd + 1; };
    if (aEnd == m && bCount < kOverlapMaxStretch && bStart <= bEnd && bEnd - bStart + 1 == bCount &&
        p_[bStart].runPrev != bEnd && p_[bEnd].runNext != bStart && !beside(m) && !beside(after)) {
      vain_ = {m, bStart, bEnd};
    }
    return;
  }
  vain_.m = -1;  // what Decide and the owners change may let B grow otherwise
  Decide(m, aEnd, bStart, bEnd, removed);
  int steps = 0;
  // Inside a run the next point is the next index: the walk does not wait for each link.
  const int last = search_ != OverlapSearch::kGridWalk ? runLast_[bStart] : -1;
  int reach = bStart - 1;
  for (int i = bStart; i >= 0 && steps <= n_; ++steps) {
    p_[i].owner = m;
    if (i == reach + 1) reach = i;
    if (i == bEnd) break;
    i = i < last ? i + 1 : p_[i].runNext;
  }
  owned_ = {m, bStart, reach};
  (void)Work(steps);
}

inline void OverlapRemover::Decide(int m, int aEnd, int bStart, int bEnd, int *removed) noexcept {
  int af, al, bf, bl;
  bool ac, bc;
  FindRun(m, &af, &al, &ac);
  FindRun(bStart, &bf, &bl, &bc);
  const bool aS = !ac && m == af, aE = !ac && aEnd == al;
  const bool aW = (aS && aE) || (ac && p_[aEnd].runNext == m);
  const bool bS = !bc && bStart == bf, bE = !bc && bEnd == bl;
  const bool bW = (bS && bE) || (bc && p_[bEnd].runNext == bStart);
  const OverlapMatch::Result order = match_.Compare(p_[m], p_[bStart]);
  const bool ignoreColor = match_.ignoreColor;
  // The stretch r goes and k keeps its colours and attributes.
  auto replace = [&](int rf, int rl, int kf, int kl) {
    if (ignoreColor) TakeNearestColours(rf, rl, kf, kl);
    MergeNearestAttributes(rf, rl, kf, kl);
    *removed += RemoveRun(rf, rl, false);
  };
  if (order.order != 0) {
    const int rf = order.order > 0 ? bStart : m, rl = order.order > 0 ? bEnd : aEnd;
    *removed += RemoveRun(rf, rl, order.loserIsFillEdge);
    return;
  }
  if (aW && !(bW && RunExtent(bStart, bEnd) <= RunExtent(m, aEnd))) {
    replace(m, aEnd, bStart, bEnd);
    return;
  }
  if (bW) {
    replace(bStart, bEnd, m, aEnd);
    return;
  }
  if ((aS || aE) && (bS || bE)) {
    // End cases: the closest pair of points, scanned in the order that keeps the first found on
    // the side of the overlap that stays.
    auto order_of = [&](int f, int l, bool forward, int *buf, int cap) {
      int c = 0;
      for (int i = f, steps = 0; i >= 0 && c < cap && steps <= n_; i = p_[i].runNext, ++steps) {
        buf[c++] = i;
        if (i == l) break;
      }
      if (!forward) std::reverse(buf, buf + c);
      return c;
    };
    int32_t *sa = scanA_, *sb = scanB_;
    const int na = order_of(m, aEnd, aE, sa, n_);
    const int nb = order_of(bStart, bEnd, bE, sb, n_);
    int as = sa[0], bs = sb[0];
    double best = DistanceSquared(p_[as], p_[bs]);
    work_ += int64_t{na} * nb;
    NearPlaces places;
    if (GatherPlaces(
            nb, [&](int j) { return sb[j]; }, &places)) {
      for (int i = 0; i < na; ++i) {
        const int j = Nearer(places, p_[sa[i]], &best);
        if (j >= 0) {
          as = sa[i];
          bs = sb[j];
        }
      }
    } else {
      for (int i = 0; i < na; ++i) {
        for (int j = 0; j < nb; ++j) {
          const double d = DistanceSquared(p_[sa[i]], p_[sb[j]]);
          if (d < best) {
            best = d;
            as = sa[i];
            bs = sb[j];
          }
        }
      }
    }
    // Cut-off parts and the parts of the other stretch they must lie near.
    const int aCutF = aE ? as : m, aCutL = aE ? aEnd : as;
    const int bCutF = bE ? bs : bStart, bCutL = bE ? bEnd : bs;
    const int aNearF = aE ? m : as, aNearL = aE ? as : aEnd;
    const int bNearF = bE ? bStart : bs, bNearL = bE ? bs : bEnd;
    auto allNear = [&](int f, int l, int skip, int nf, int nl) {
      for (int i = f, steps = 0; i >= 0 && steps <= n_; i = p_[i].runNext, ++steps) {
        if (i != skip && !RunIsNear(i, nf, nl)) return false;
        if (i == l) break;
      }
      return true;
    };
    const bool aCovered = allNear(aCutF, aCutL, as, bNearF, bNearL);
    const bool bCovered = allNear(bCutF, bCutL, bs, aNearF, aNearL);
    if (aCovered && bCovered) {
      if (ignoreColor) {
        TakeNearestColours(aCutF, aCutL, bStart, bEnd);
        TakeNearestColours(bCutF, bCutL, m, aEnd);
      }
      *removed += RemoveRun(aCutF, aCutL, false);
      *removed += RemoveRun(bCutF, bCutL, false);
      LPicPoint &x = p_[as], &y = p_[bs];
      const double mx = 0.5 * (x.x + y.x), my = 0.5 * (x.y + y.y), mz = 0.5 * (x.z + y.z);
      // The cells find a point by the place it was entered at: it is marked at its first move,
      // before the move.
      for (const int i : {as, bs}) {
        if (pointCells_ && !(state_[i] & kMovedState)) {
          pointCells_->ChangeFlags(i, p_[i], kMovedState, 0);
        }
        state_[i] |= kMovedState;
        MarkReshaped(i);
      }
      x.x = y.x = mx;
      x.y = y.y = my;
      x.z = y.z = mz;
      if (boxes_) {
        boxBlock_.Widen(as, x);
        boxBlock_.Widen(bs, y);
      }
      Unplain(as);
      Unplain(bs);
    } else if (RunExtent(bCutF, bCutL) <= RunExtent(aCutF, aCutL)) {
      replace(bCutF, bCutL, m, aEnd);
    } else {
      replace(aCutF, aCutL, bStart, bEnd);
    }
    return;
  }
  // General case: long enough overlaps; the stretch inside its run goes.
  if (RunShorter(bStart, bEnd, minlen_) || (!aW && RunShorter(m, aEnd, minlen_))) return;
  if (!aS && !aE) {
    replace(bStart, bEnd, m, aEnd);
  } else if (!bS && !bE) {
    replace(m, aEnd, bStart, bEnd);
  }
}

}  // namespace removeoverlaps
