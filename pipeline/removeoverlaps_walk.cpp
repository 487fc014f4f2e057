// The walk of overlap removal: every drawn point's window and its neighbours in the grid.
#include "pipeline/removeoverlaps_internal.h"
#include "pipeline/workpages.h"

namespace removeoverlaps {

inline void OverlapRemover::WindowOf(int m, int *d, int *e) const noexcept {
  int first = m;
  double sum = 0.0;
  for (int steps = 0; steps < kOverlapMaxStretch; ++steps) {
    const int q = p_[first].runPrev;
    if (q < 0 || !p_[q].drawn || q == m) break;
    sum += std::sqrt(DistanceSquared(p_[first], p_[q]));
    if (sum >= mindist_) break;
    first = q;
  }
  int last = m;
  sum = 0.0;
  for (int steps = 0; steps < kOverlapMaxStretch; ++steps) {
    const int q = p_[last].runNext;
    if (q < 0 || !p_[q].drawn || q == m || q == first) break;
    sum += std::sqrt(DistanceSquared(p_[last], p_[q]));
    if (sum >= mindist_) break;
    last = q;
  }
  *d = first;
  *e = last;
}

// A window found ahead is m's where no place or link changed since among its points and the
// points beside it: WindowOf reads nothing else but the drawn flags (a link changes only where
// FindRun closes a run, which marks both its ends). Its links then still run from one index to
// the next, and the same distances are summed in the same order: a point inside it that went dark
// since ends it where WindowOf would stop at that point, and one beside it ends it where it ended
// (a point that went dark stays dark).
inline int OverlapRemover::MarkWindow(int m) noexcept {
  const WindowSpan ahead = windows_ ? windows_[m] : WindowSpan{};
  if (ahead.back != kNoSpan && reshaped_.First(m - ahead.back - 1, m + ahead.ahead + 1) < 0) {
    const int darkBefore = wentDark_.Last(m - ahead.back, m - 1);
    const int darkAfter = wentDark_.First(m + 1, m + ahead.ahead);
    const int d = darkBefore >= 0 ? darkBefore + 1 : m - ahead.back;
    const int e = darkAfter >= 0 ? darkAfter - 1 : m + ahead.ahead;
    for (int i = d; i <= e; ++i) p_[i].owner = m;
    ownLast_ = e;
    return e - d + 1;
  }
  int d, e;
  WindowOf(m, &d, &e);
  int steps = 0;
  bool following = false;
  ownLast_ = m;
  for (int i = d; i >= 0 && steps <= n_; i = p_[i].runNext) {
    p_[i].owner = m;
    ++steps;
    if (i == m) {
      following = true;
    } else if (following) {
      following = i == ownLast_ + 1;
      if (following) ownLast_ = i;
    }
    if (i == e) break;
  }
  return steps;
}

bool OverlapRemover::WindowsAhead(int threads) noexcept {
  threads = std::clamp(threads, 1, PointCells::kMostThreads);
  constexpr int64_t kRoom = kWindowChunk + 2 * kWindowReach;
  AMem<double> lengthBlock;
  AMem<uint8_t> seamBlock;
  double *lengths = AllocWork(lengthBlock, threads * kRoom);
  uint8_t *seams = AllocWork(seamBlock, threads * kRoom);
  windows_ = AllocWork(windowBlock_, n_);
  if (!lengths || !seams || !windows_ || !wentDark_.Init(n_) || !reshaped_.Init(n_)) {
    windows_ = nullptr;
    return false;
  }
  MakeWorkPages(windows_, n_);  // every point's window is written
  // Each thread reads the points and writes the windows of its own range; the walk starts once
  // every thread is done.
  auto part = [&](int t) {
    FindWindows(static_cast<int>(int64_t{n_} * t / threads),
                static_cast<int>(int64_t{n_} * (t + 1) / threads), lengths + t * kRoom,
                seams + t * kRoom);
  };
  RunParts(threads, part);
  return true;
}

// A chunk of points at a time: the lengths of the links from each index to the next around it
// (the points a window of the chunk may reach), and where the links pass a closed run's seam.
// LinkRuns makes every run a range of indexes linked from one to the next, but for a closed run's
// seam: a window that passes no seam is [d, e] by index, and WindowOf's sums are those of the
// links' lengths in the same order (a length is the same either way round, exactly). Only such a
// window, whose points beside it are linked by index too (or not at all), is kept, and only one
// that ends within kNoSpan - 1 points of m on each side: the walk back and ahead stops at kNoSpan
// steps (below WindowOf's kOverlapMaxStretch), where a window is dropped (it would reach farther),
// and a window shorter ends where WindowOf's ends.
void OverlapRemover::FindWindows(int from, int to, double *length, uint8_t *seam) noexcept {
  static_assert(kWindowReach == kNoSpan + 1);
  constexpr int kReach = kWindowReach;
  constexpr uint8_t kSeamBefore = 1, kSeamAfter = 2;
  for (int chunk = from; chunk < to; chunk += kWindowChunk) {
    const int last = std::min(to, chunk + kWindowChunk);
    const int lo = std::max(0, chunk - kReach), hi = std::min(n_, last + kReach);
    for (int j = lo; j < hi; ++j) {
      const LPicPoint &a = p_[j];
      // The link to j + 1, -1 where the walk stops at it (no such link, or a point not drawn).
      const bool lit = j + 1 < n_ && a.runNext == j + 1 && a.drawn && p_[j + 1].drawn;
      length[j - lo] = lit ? std::sqrt(DistanceSquared(a, p_[j + 1])) : -1.0;
      seam[j - lo] = static_cast<uint8_t>((a.runPrev >= 0 && a.runPrev != j - 1 ? kSeamBefore : 0) |
                                          (a.runNext >= 0 && a.runNext != j + 1 ? kSeamAfter : 0));
    }
    for (int m = chunk; m < last; ++m) {
      windows_[m] = WindowSpan{};
      if (!p_[m].drawn) continue;
      int d = m, e = m;
      double sum = 0.0;
      for (int steps = 0; steps < kNoSpan && !(seam[d - lo] & kSeamBefore); ++steps) {
        const double link = d > lo ? length[d - 1 - lo] : -1.0;
        if (link < 0) break;
        sum += link;
        if (sum >= mindist_) break;
        --d;
      }
      sum = 0.0;
      for (int steps = 0; steps < kNoSpan && !(seam[e - lo] & kSeamAfter); ++steps) {
        const double link = length[e - lo];
        if (link < 0) break;
        sum += link;
        if (sum >= mindist_) break;
        ++e;
      }
      if (!(seam[d - lo] & kSeamBefore) && !(seam[e - lo] & kSeamAfter) && m - d < kNoSpan &&
          e - m < kNoSpan) {
        windows_[m] = WindowSpan{static_cast<uint8_t>(m - d), static_cast<uint8_t>(e - m)};
      }
    }
  }
}

bool OverlapRemover::Remove(int *removed) noexcept {
  *removed = 0;
  runLast_ = AllocWork(runBlock_, n_);
  state_ = AllocWork(stateBlock_, n_);
  keys_ = AllocWork(keyBlock_, n_);
  if (!runLast_ || !state_ || !keys_) return false;
  // Every point's run, state and key are written below.
  MakeWorkPages(runLast_, n_);
  MakeWorkPages(state_, n_);
  MakeWorkPages(keys_, n_);
  // A large picture's runs and points are made ready by several threads.
  const int builders = SplitChunks::Threads(threads_, n_, kTouchThreadPoints);
  const int preparers = SplitChunks::Threads(threads_, n_, kPrepareThreadPoints);
  if (preparers > 1) {
    if (!PrepareInParts(preparers)) return false;
  } else {
    LinkRuns();
    for (int i = 0; i < n_; ++i) PreparePoint(i);
  }
  if (!FindGridBox(preparers)) return false;
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid) return false;
  // The grid's own lists for the reference search, else the same lists in compact cells.
  const bool walk = search_ == OverlapSearch::kGridWalk;
  PointCells cells;
  struct Forget {
    PointCells *&cells;
    ~Forget() { cells = nullptr; }
  } forget{pointCells_};
  if (walk) {
    if (!grid->BuildFromPoints(pic_, close_, close_, boxOrNull_)) return false;
  } else {
    // The compact cells read only the grid's layout: the lists' storage is not made. A large
    // picture's cells are filled by several threads, a range of columns each.
    grid->InitCells(bounds_, close_);
    if (!cells.Build(*grid, p_, n_, close_, builders)) return false;
    later_ = LaterEntries{};
    if (lanes_ == OverlapLanes::kEight && n_ >= kWideWalkPoints) {
      // Every entered point is drawn, and none has moved yet.
      if (cells.KeepFlags(kDrawnState)) pointCells_ = &cells;
    }
  }
  scanA_ = AllocWork(scanBlock_, 2 * int64_t{n_});
  if (!scanA_) return false;
  if (search_ != OverlapSearch::kGridWalk) {
    near_ = AllocWork(nearBlock_, 3 * (int64_t{kNearPlaces} + kNearLanes));
    nearList_ = AllocWork(nearListBlock_, kNearPlaces);
    if (!near_ || !nearList_) return false;
    // The lanes past the candidates load these.
    std::fill(near_, near_ + 3 * (int64_t{kNearPlaces} + kNearLanes), 0.0);
  }
  scanB_ = scanA_ + n_;
  // The windows depend only on the points' links, drawn flags and places, which few decisions
  // change: a large picture's are found ahead by the cells' builders.
  if (!walk && builders > 1) (void)WindowsAhead(builders);
  auto NeighboursFor = [&](int m, const PointCells &c, int cx, int cy, int *r) {
#if defined(VZ_WIDE_LANES)
    if (c.HasFlags()) return NeighboursInCellsEight(m, c, cx, cy, r);
#endif
    return NeighboursInCells(m, c, cx, cy, r);
  };
  // A pass's own bound, and what the removal may still spend on the picture over all its passes
  // (the touch search's work counted against it already).
  int64_t budget = work_ + kOverlapWorkBase + kOverlapWorkPerPoint * n_;
  if (workLeft_ >= 0) budget = std::min(budget, workLeft_);
  // Within the conversion's budget the walk also stops where its priced work reaches the removal's
  // share: the rest stays drawn, as past the bound by points.
  const int64_t share = costLeft_ >= 0 ? costLeft_ : INT64_MAX;
  for (int m = 0; m < n_ && work_ < budget && work_ + cost_ < share; ++m) {
    if (!p_[m].drawn) continue;
    if (Work(MarkWindow(m))) return false;
    const int cx = grid->XCell(p_[m].x), cy = grid->YCell(p_[m].y);
    if (!(walk ? Neighbours(m, grid->FirstSlot(LSegmentGrid::CellOf(cx, cy)), grid->entries.Data(),
                            removed)
               : NeighboursFor(m, cells, cx, cy, removed))) {
      return false;
    }
  }
  return true;
}

// m's cell lists its points newest (highest index) first, so the points after m come first; at
// most kOverlapMaxNeighbours drawn ones are looked at. A point that went dark never becomes drawn
// again and is taken out of the list. False on abort.
inline bool OverlapRemover::Neighbours(int m, int32_t *link, LSegmentGridEntry *entries,
                                       int *removed) noexcept {
  for (int looked = 0; link && *link >= 0 && looked < kOverlapMaxNeighbours;) {
    LSegmentGridEntry &entry = entries[*link];
    const int t = entry.index;
    if (t <= m) break;
    const uint8_t state = state_[t];
    if (!(state & kDrawnState)) {
      *link = entry.next;
      continue;
    }
    link = &entry.next;
    ++looked;
    if (Work(1)) return false;
    // Most points in the cell lie too far: the entry's copy of the place says so while the
    // point has not moved, without reading the point.
    if (state & kMovedState) {
      if (DistanceSquared(p_[t], p_[m]) > closeSq_) continue;
    } else {
      const LPicPoint &q = p_[m];
      const double dy = q.y - entry.y, dx = q.x - entry.x, dz = q.z - entry.z;
      if (dy * dy + dx * dx + dz * dz > closeSq_) continue;
    }
    Near(m, t, removed);
    if (aborted_) return false;
  }
  return true;
}

// The same search over the compact copy of the cells: the points that went dark stay in it and are
// passed over. Of the up to kOverlapMaxNeighbours drawn entries a point looks at, most lie too far
// and most of the rest do not match; they are passed over in a loop of their own, in registers,
// that stops at a candidate, at the end of the points after m, or at the entry whose unit of work
// reaches the next poll (taken through Work, as the walk takes every unit), so that the work
// counted and the polls come out unit for unit as the walk's.
#if defined(VZ_WIDE_LANES)
// Eight entries of a point cell from k on, as bit masks from the lowest (k) up: the entries of
// points after m, the drawn ones, the ones moved since the cells were made, and the ones whose
// copied place lies within o_overlap_close of q (the plain loop's arithmetic lane by lane; a NaN
// distance counts as near). The cells go on past their last entry: every lane loads something.
struct EntryMasks {
  uint32_t after, drawn, moved, near;
};

// kPlaces false: the places are not read and no entry is near.
template <bool kPlaces>
__attribute__((target("avx512f"))) inline EntryMasks EightEntries(const PointCells &cells,
                                                                  int32_t k, int m, double qx,
                                                                  double qy, double qz,
                                                                  double closeSq) noexcept {
  const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cells.Index() + k));
  const uint32_t after = static_cast<uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(idx, _mm256_set1_epi32(m)))));
  // The entries' flags are their points' state: drawn (bit 0), moved (bit 1).
  const uint32_t drawn = cells.EightFlags(k, 0), moved = cells.EightFlags(k, 1);
  if (!kPlaces) return {after, drawn, moved, 0};
  const __m512d dy = _mm512_sub_pd(_mm512_set1_pd(qy), _mm512_loadu_pd(cells.Y() + k));
  const __m512d dx = _mm512_sub_pd(_mm512_set1_pd(qx), _mm512_loadu_pd(cells.X() + k));
  const __m512d plane = _mm512_add_pd(_mm512_mul_pd(dy, dy), _mm512_mul_pd(dx, dx));
  const __m512d z = cells.Zs() ? _mm512_loadu_pd(cells.Zs() + k) : _mm512_set1_pd(cells.Z0());
  const __m512d dz = _mm512_sub_pd(_mm512_set1_pd(qz), z);
  const __m512d close = _mm512_set1_pd(closeSq);
  uint32_t far = _mm512_cmp_pd_mask(_mm512_add_pd(plane, _mm512_mul_pd(dz, dz)), close, _CMP_GT_OQ);
  if (cells.FiniteZ()) far |= _mm512_cmp_pd_mask(plane, close, _CMP_GT_OQ);
  return {after, drawn, moved, ~far & 0xFFu};
}

bool OverlapRemover::NeighboursInCellsEight(int m, const PointCells &cells, int cx, int cy,
                                            int *removed) noexcept {
  return NeighboursIn<true>(m, cells, cx, cy, removed);
}
#endif

bool OverlapRemover::NeighboursInCells(int m, const PointCells &cells, int cx, int cy,
                                       int *removed) noexcept {
  return NeighboursIn<false>(m, cells, cx, cy, removed);
}

// Where m has not moved, its cell is the one its place lay in when the cells were made, whose
// entry for m the cells keep: the answer at once. Else a cell lists its points highest first: the
// entries of points after an earlier point m0 that are not after m are the ones just before
// m0's first entry not after m0, and there are few of them where m follows m0 along a path;
// beyond a few the search by halves takes over.
inline int32_t OverlapRemover::FirstNotAfter(const PointCells &cells, int32_t from, int32_t to,
                                             int m) noexcept {
  constexpr int kSteps = 8;
  int32_t at = state_[m] & kMovedState ? -1 : cells.OwnEntry(m, from, to);
  if (at < 0 && later_.from == from && later_.m <= m) {
    const int32_t *index = cells.Index();
    at = later_.at;
    for (int steps = 0; at > from && index[at - 1] <= m; --at) {
      if (++steps > kSteps) {
        at = -1;
        break;
      }
    }
  }
  if (at < 0) at = cells.FirstNotAbove(from, to, m);
  later_ = {from, m, at};
  return at;
}

// The wide loop takes the entries eight at a time: of the drawn entries of points after m, up to
// the one whose unit of work polls or reaches the bound, the first that is near and wanted is the
// candidate, and the drawn entries before it are counted as the plain loop counts them one by one.
template <bool kWide>
bool OverlapRemover::NeighboursIn(int m, const PointCells &cells, int cx, int cy,
                                  int *removed) noexcept {
  int32_t from, to;
  if (!cells.Find(cx, cy, &from, &to)) return true;
  const int32_t *index = cells.Index();
  const uint8_t *state = state_;
  if (kWide && NoneWanted(m)) {
    // No entry can be a candidate, so the walk only counts the drawn entries of points after m
    // (the cell's first ones) up to the bound: counted from the flags' planes 56 at a time, a
    // moved point's state read as the walk reads it, and the units worked as the walk would.
    const int32_t after = FirstNotAfter(cells, from, to, m);
    const int32_t drawn = cells.CountFlags(
        from, after, [&](int32_t e) { return (state[index[e]] & kDrawnState) != 0; });
    return !WorkUnits(std::min(drawn, kOverlapMaxNeighbours));
  }
  int32_t k = from;  // a copy: an index whose address is taken stays in memory
  const double *xs = cells.X(), *ys = cells.Y();
  const LPicPoint *p = p_;
  const double closeSq = closeSq_;
  // With every z finite, a place farther than o_overlap_close in x and y alone is farther in
  // x, y and z too (the sum of squares only grows by dz * dz), and z need not be read.
  const bool finiteZ = cells.FiniteZ();
  // Entry e's point not farther than o_overlap_close from m's place q (a NaN distance, from a z
  // that is not a number, counts as near): the entry's copy of the place says so while the point
  // has not moved, without reading the point.
  double qx, qy, qz;
  auto within = [&](int32_t e, uint8_t s) {
    if (s & kMovedState) {
      const LPicPoint &t = p[index[e]];
      const double dy = qy - t.y, dx = qx - t.x, dz = qz - t.z;
      return !(dy * dy + dx * dx + dz * dz > closeSq);
    }
    const double dy = qy - ys[e], dx = qx - xs[e];
    const double planeSq = dy * dy + dx * dx;
    if (finiteZ && planeSq > closeSq) return false;
    const double dz = qz - cells.Z(e);
    return !(planeSq + dz * dz > closeSq);
  };
  int looked = 0;
  while (k < to && looked < kOverlapMaxNeighbours) {
    // m's place is read again after every candidate: a decision may move it.
    qx = p[m].x;
    qy = p[m].y;
    qz = p[m].z;
    // Units of work that reach no poll: Work polls at the unit that brings work_ to nextPoll_.
    int64_t quiet = nextPoll_ - work_ - 1;
    int64_t counted = 0;
    bool stop = false, poll = false, near = false;
    // Whether any entry may be asked Wanted at all: m's key changes only with a candidate.
    const bool none = NoneWanted(m);
#if defined(VZ_WIDE_LANES)
    while (kWide && k < to && looked < kOverlapMaxNeighbours) {
      // Entries of points m owns, from k on (its window's after m, or the ones its last decision
      // made its): none is wanted. A cell lists its points highest first, each once, so the
      // entries of such a range of points follow one another, down to its first point or m's
      // next.
      if (index[k] > m && OwnedFor(m, index[k])) {
        const int top = index[k];
        const int low = top <= ownLast_ ? m + 1 : std::max(owned_.first, m + 1);
        const int32_t span = std::min<int64_t>(int64_t{top} - low + 1, to - k);
        // Every point of the range has its entry where the last one is the range's first.
        const int32_t end =
            index[k + span - 1] == low ? k + span : cells.FirstNotAbove(k, k + span, low - 1);
        const int32_t drawnCount = cells.CountFlags(
            k, end, [&](int32_t e) { return (state[index[e]] & kDrawnState) != 0; });
        const int64_t toBound = kOverlapMaxNeighbours - looked;
        const int64_t toPoll = std::max<int64_t>(quiet - counted, 0);

        if (drawnCount <= std::min(toBound, toPoll)) {
          counted += drawnCount;
          looked += drawnCount;
          k = end;
          continue;
        }
      }
      const int32_t valid = std::min<int32_t>(8, to - k);
      const EntryMasks e = none ? EightEntries<false>(cells, k, m, qx, qy, qz, closeSq)
                                : EightEntries<true>(cells, k, m, qx, qy, qz, closeSq);
      const uint32_t before = ~e.after & ((1u << valid) - 1);
      const int ahead = before ? __builtin_ctz(before) : valid;  // entries of points after m
      // A moved point's flags stay as they were at its move: its state says whether it is drawn.
      uint32_t drawnAll = e.drawn;
      for (uint32_t c = e.moved & ((1u << valid) - 1); c != 0; c &= c - 1) {
        const int i = __builtin_ctz(c);
        if (state[index[k + i]] & kDrawnState) {
          drawnAll |= 1u << i;
        } else {
          drawnAll &= ~(1u << i);
        }
      }
      const uint32_t drawn = drawnAll & ((1u << ahead) - 1);
      const int drawnCount = __builtin_popcount(drawn);
      // The drawn entries that may be counted before the bound or the next poll.
      const int64_t toBound = kOverlapMaxNeighbours - looked;
      const int64_t toPoll = std::max<int64_t>(quiet - counted, 0);
      const int64_t free = std::min(toBound, toPoll);
      uint32_t open = drawn;  // drawn entries before the one that polls or reaches the bound
      int event = -1;
      if (drawnCount > free) {
        uint32_t d = drawn;
        for (int64_t i = 0; i < free; ++i) d &= d - 1;
        event = __builtin_ctz(d);
        open &= (1u << event) - 1;
      }
      int found = -1;
      for (uint32_t c = none ? 0u : open & (e.near | e.moved); c != 0; c &= c - 1) {
        const int i = __builtin_ctz(c);
        const int t = index[k + i];
        if (OwnedFor(m, t)) continue;
        if (((e.moved >> i) & 1u ? within(k + i, state[t]) : true) && Wanted(m, t)) {
          found = i;
          break;
        }
      }
      if (found >= 0) {
        const int c = __builtin_popcount(drawn & ((1u << found) - 1)) + 1;
        counted += c;
        looked += c;
        k += found;
        const int t = index[k];
        if (vain_.m == m && t >= vain_.first && t <= vain_.last) {
          // A candidate inside the stretch last grown in vain for m only counts its rounds
          // (Candidate's first test): taken here, the search goes on from the next entry.
          work_ += counted;
          counted = 0;
          if (WorkUnits(std::max(t - vain_.first, vain_.last - t) + 1)) return false;
          quiet = nextPoll_ - work_ - 1;
          ++k;
          continue;
        }
        near = true;
        break;
      }
      if (event >= 0) {
        counted += free;
        looked += static_cast<int>(free);
        k += event;
        // At the bound the plain loop ends before it would poll.
        poll = toBound > toPoll;
        break;
      }
      counted += drawnCount;
      looked += drawnCount;
      if (ahead < valid) {
        k += ahead;
        stop = true;
        break;
      }
      k += valid;
    }
#endif
    for (; !kWide && k < to && looked < kOverlapMaxNeighbours; ++k) {
      const int t = index[k];
      if (t <= m) {
        stop = true;
        break;
      }
      const uint8_t s = state[t];
      if (!(s & kDrawnState)) continue;
      if (counted >= quiet) {
        poll = true;
        break;
      }
      ++counted;
      ++looked;
      if (!none && within(k, s) && Wanted(m, t)) {
        near = true;
        break;
      }
    }
    work_ += counted;
    if (poll) {
      ++looked;
      if (Work(1)) return false;
      near = !none && within(k, state[index[k]]) && Wanted(m, index[k]);
    }
    if (near) {
      Candidate(m, index[k], removed);
      if (aborted_) return false;
    }
    if (stop) break;
    if (poll || near) ++k;
  }
  return true;
}

}  // namespace removeoverlaps
