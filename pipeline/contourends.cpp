// Contour ends and closed contours: joining touching runs, the direction of runs, the start of
// closed runs, and the overlap drawn at the ends of closed runs.
#include "pipeline/picsteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/picwriter.h"

namespace {

bool Aborted(const LCvtCtx &context) {
  return context.abortFlag.load(std::memory_order_relaxed);
}

// Most end records of the touch-up table: two per run.
constexpr int kEndRecords = 4096;
constexpr int kEndRecordsFull = kEndRecords - 2;
constexpr int kNone = -1;

// One end of a run: record 2k is the start of run k, 2k + 1 its end; the record of the other end
// is r ^ 1.
struct EndRecord {
  int32_t point;  // f for a start record, l for an end record
  int32_t join;   // the record this end is joined to, kNone when free
  int32_t consumed;
  int32_t group;   // the point's, beside its position and colour: the search for the nearest
  double x, y, z;  // free end reads the records alone
  LPicColor color;
};

}  // namespace

// The touch-up writes every end record it reads, so its table (four thousand records, a quarter of
// a MiB) is left as allocated: constructing it cost more than the touch-up of a picture of a few
// dozen runs.
template <>
struct AMemElementTraits<EndRecord> {
  static_assert(std::is_trivially_destructible_v<EndRecord>);
  static constexpr AMemElementDestructor destroy = &DestroyPodArray;
  static void Construct(EndRecord *, int32_t) noexcept {}
};

namespace {

// A point's blank before a join lit its move.
struct LitBlank {
  int32_t point;
  uint8_t blank;
};

// Copies n points with plain stores: the next step reads them at once, and a library copy of this
// size would write around the cache.
void CopyThroughCache(const LPicPoint *from, LPicPoint *to, int n) {
#if defined(__SSE2__)
  static_assert(sizeof(LPicPoint) % 16 == 0);
  const auto *a = reinterpret_cast<const __m128i *>(from);
  auto *b = reinterpret_cast<__m128i *>(to);
  const size_t words = sizeof(LPicPoint) / 16 * static_cast<size_t>(n);
  for (size_t i = 0; i < words; ++i) _mm_storeu_si128(b + i, _mm_loadu_si128(a + i));
#else
  for (int i = 0; i < n; ++i) to[i] = from[i];
#endif
}

// Writes src[first..last] at o forwards or, with backwards, reversed with every move keeping its
// own attributes; returns the count written.
int WriteRun(LPic &out, LPicPoint *o, const LPic &src, int first, int last, bool backwards) {
  const int n = last - first + 1;
  if (!backwards) {
    CopyThroughCache(src.pointData + first, o, n);
  } else {
    out.WriteReversed(src.pointData + first, n, static_cast<int>(o - out.pointData));
  }
  return n;
}

// The end records sorted into square cells whose side is at least eps, so that every end closer
// than eps to an end lies in the 3 x 3 cells around that end's own. Ends whose position is not
// finite are in no cell: no distance from them is below eps.
class EndGrid {
 public:
  // False (the search then reads every later record) when eps is not a finite size above 0, the
  // ends are few or memory is short.
  bool Make(const EndRecord *rec, int count, double eps) noexcept {
    constexpr int kFewEnds = 64;
    if (!(eps > 0) || !std::isfinite(eps) || count < kFewEnds) return false;
    auto finite = [](const EndRecord &r) {
      return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z);
    };
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool any = false;
    for (int k = 0; k < count; ++k) {
      if (!finite(rec[k])) continue;
      x0 = any ? std::min(x0, rec[k].x) : rec[k].x;
      x1 = any ? std::max(x1, rec[k].x) : rec[k].x;
      y0 = any ? std::min(y0, rec[k].y) : rec[k].y;
      y1 = any ? std::max(y1, rec[k].y) : rec[k].y;
      any = true;
    }
    if (!any) return false;
    // About four cells an end at most; the margin keeps rounding from moving a near end two
    // cells away.
    const int most =
        std::clamp(static_cast<int>(2 * std::sqrt(static_cast<double>(count))), 1, 256);
    const double extent = std::max(x1 - x0, y1 - y0);
    side_ = std::max(eps, extent / most) * (1 + 1e-6);
    if (!std::isfinite(side_)) return false;
    x0_ = x0;
    y0_ = y0;
    nx_ = std::min(most + 1, static_cast<int>((x1 - x0) / side_) + 1);
    ny_ = std::min(most + 1, static_cast<int>((y1 - y0) / side_) + 1);
    const int cells = nx_ * ny_;
    cell_ = AllocWork(cellBlock_, count);
    order_ = AllocWork(orderBlock_, count);
    start_ = AllocWork(startBlock_, int64_t{cells} + 1);
    if (!cell_ || !order_ || !start_) return false;
    std::fill(start_, start_ + cells + 1, 0);
    for (int k = 0; k < count; ++k) {
      cell_[k] = finite(rec[k]) ? CellOf(rec[k]) : -1;
      if (cell_[k] >= 0) ++start_[cell_[k] + 1];
    }
    for (int t = 0; t < cells; ++t) start_[t + 1] += start_[t];
    // Each cell's records in their order; its start then moves to its end, one cell on.
    for (int k = 0; k < count; ++k)
      if (cell_[k] >= 0) order_[start_[cell_[k]]++] = k;
    for (int t = cells; t > 0; --t) start_[t] = start_[t - 1];
    start_[0] = 0;
    return true;
  }

  // visit(j) for every end in the cells around end i's.
  template <class Visit>
  void ForEachNear(int i, Visit visit) const {
    const int c = cell_[i];
    if (c < 0) return;
    const int cx = c % nx_, cy = c / nx_;
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, ny_ - 1); ++y) {
      const int row = y * nx_;
      for (int t = start_[row + std::max(cx - 1, 0)];
           t < start_[row + std::min(cx + 1, nx_ - 1) + 1]; ++t)
        visit(order_[t]);
    }
  }

 private:
  int CellOf(const EndRecord &r) const {
    const int cx = std::min(nx_ - 1, std::max(0, static_cast<int>((r.x - x0_) / side_)));
    const int cy = std::min(ny_ - 1, std::max(0, static_cast<int>((r.y - y0_) / side_)));
    return cy * nx_ + cx;
  }
  double side_ = 0, x0_ = 0, y0_ = 0;
  int nx_ = 0, ny_ = 0;
  AMem<int32_t> cellBlock_, orderBlock_, startBlock_;
  int32_t *cell_ = nullptr, *order_ = nullptr, *start_ = nullptr;
};

// One run of the touched-up picture: record x's run written at `at`, forwards from an even x,
// reversed from an odd one; its last point then lit towards the next run of its chain (joined), or
// followed by a closing point (closing).
struct PlannedRun {
  int32_t x;
  int32_t at;
  uint8_t joined;
  uint8_t closing;
};

// The runs of the touched-up picture in their order, as the joins chain them (every record's
// consumed flag set), into plan; their count. `written` receives the points they take.
int PlanRuns(EndRecord *rec, int count, const LPicPoint *p, double same, PlannedRun *plan,
             int64_t &written) {
  written = 0;
  int planned = 0;
  for (int r = 0; r < count; r += 2) {
    if (rec[r].consumed) continue;
    // The chain's first record: walk to the end that is joined to nothing.
    int chainStart = r;
    for (int x = rec[r].join; x != kNone;) {
      if (x == r) break;  // a ring
      const int other = x ^ 1;
      if (other == r) break;
      if (rec[other].join == kNone) {
        chainStart = other;
        break;
      }
      x = rec[other].join;
    }
    for (int x = chainStart;;) {
      const int other = x ^ 1;
      PlannedRun &run = plan[planned++];
      run = {x, static_cast<int32_t>(written), 0, 0};
      written += rec[x | 1].point - rec[x & ~1].point + 1;
      rec[x].consumed = rec[other].consumed = 1;
      const int next = rec[other].join;
      if (next == kNone) break;
      if (next == chainStart) {
        // Closing the ring onto the chain's first point: the run's last point, written either
        // way, lies where the other record's point does and keeps its last point's move.
        const LPicPoint &last = p[rec[other].point];
        if (!p[rec[x | 1].point].blank &&
            !(PointDistanceSquared(last, p[rec[chainStart].point]) <= same * same)) {
          run.closing = 1;
          ++written;
        }
        break;
      }
      run.joined = 1;
      x = next;
    }
  }
  return planned;
}

// Writes the planned runs over the picture's own points (grown to `written`), in their order:
// every point a write would cover before its run is written is first kept in a ring of `ringSize`
// points, indexed by its place modulo the size; the ring is large enough when no run ends further
// past its own first point than ringSize - 1. `buffer` holds the longest reversed run.
void WritePlanned(LPic &picture, EndRecord *rec, const PlannedRun *plan, int planned, int oldCount,
                  LPicPoint *ring, int ringSize, LPicPoint *buffer) {
  LPicPoint *p = picture.pointData;
  int kept = 0;  // the points below it are kept in the ring where their runs are still to come
  int run = 0;   // the run that holds point `kept`
  auto keepUpTo = [&](int end) {
    for (; kept < end && kept < oldCount; ++kept) {
      while (rec[2 * run + 1].point < kept) ++run;
      if (rec[2 * run].consumed) ring[kept % ringSize] = p[kept];
    }
  };
  auto read = [&](int k) -> const LPicPoint & { return k < kept ? ring[k % ringSize] : p[k]; };
  LPicPoint start;
  for (int i = 0; i < planned; ++i) {
    const PlannedRun &w = plan[i];
    const int f = rec[w.x & ~1].point, l = rec[w.x | 1].point, n = l - f + 1;
    const bool backwards = (w.x & 1) != 0;
    if (i == 0 || !plan[i - 1].joined) start = read(rec[w.x].point);  // the chain's first point
    keepUpTo(w.at + n + w.closing);
    if (backwards) {
      for (int k = 0; k < n; ++k) buffer[k] = read(f + k);
      picture.WriteReversed(buffer, n, w.at);
    } else if (w.at != f) {
      if (f > w.at) {
        // A run moved forwards: its points lie ahead of every write so far, and the copy runs
        // from the front.
        CopyThroughCache(p + f, p + w.at, n);
      } else {
        for (int k = 0; k < n; ++k) p[w.at + k] = read(f + k);
      }
    }
    // The consumed flags now mark the runs still to come: this one's points are written.
    rec[w.x].consumed = rec[w.x ^ 1].consumed = 0;
    LPicPoint &last = p[w.at + n - 1];
    last.blank = w.joined || w.closing ? 0 : 1;
    if (w.closing) {
      LPicPoint &closing = p[w.at + n];
      closing = start;
      closing.blank = 1;
    }
  }
}

}  // namespace

bool TouchUpBlanks(LPic &picture, const LCvtCtx &context, int *joins) noexcept {
  if (joins) *joins = 0;
  const LCvtCtx &c = context;
  const double eps = c.o_touchup_epsilon;
  const double minLength = c.o_touchup_epsilon * c.o_touchup_minlenf + c.o_touchup_minlena;
  const double same = c.o_touchup_same;
  const bool groupTest = c.o_check_grp && c.o_touchup_check_grp;
  const bool colorTest = !c.o_touchup_ignore_color;
  const int colorTolSq = c.o_touchup_color_tol * c.o_touchup_color_tol;
  if (picture.pointCount == 0) return true;

  // The joins are marked on the picture's own points, which the new picture is then written
  // from; every way out before it replaces them puts back the blanks and the contour cache.
  const LPicContourCache cache = picture.contourCache;
  AMem<EndRecord> block;
  EndRecord *rec = AllocWork(block, kEndRecords);
  AMem<LitBlank> litBlock;
  LitBlank *lit = AllocWork(litBlock, kEndRecords);  // the blanks the joins changed, as they were
  if (!rec || !lit) return false;
  int litCount = 0;
  auto unchanged = [&](bool result) {
    while (litCount > 0) {
      --litCount;
      picture.pointData[lit[litCount].point].blank = lit[litCount].blank;
    }
    picture.contourCache = cache;
    return result;
  };
  auto light = [&](int k) {  // at most two a join, one a record
    lit[litCount++] = {k, picture.pointData[k].blank};
    picture.pointData[k].blank = 0;
  };

  int count = 0;
  picture.ResetContourCache(c);
  for (int f = 0; f < picture.pointCount;) {
    if (Aborted(c)) return unchanged(false);
    if (count >= kEndRecordsFull) return unchanged(true);  // too many runs to join: left as it is
    picture.FindContour(f);
    const int l = picture.contourCache.last;
    for (const int k : {f, l}) {
      const LPicPoint &q = picture.pointData[k];
      rec[count++] = {k, kNone, 0, q.group, q.x, q.y, q.z, q.color};
    }
    f = l + 1;
  }
  picture.contourCache = cache;

  const LPicPoint *p = picture.pointData;
  // Whether end j may join end i, closer than the best so far.
  auto eligible = [&](int i, int j) {
    const EndRecord &a = rec[i], &b = rec[j];
    if (groupTest && a.group != b.group) return false;
    if (colorTest && !a.color.IsNear(b.color, colorTolSq)) return false;
    if (j == (i ^ 1)) {
      // A run may close on itself only when it is long enough.
      double sum = 0.0;
      const int f = rec[i & ~1].point, l = rec[i | 1].point;
      for (int k = f; k < l && sum < minLength; ++k) sum += PointDistance(p[k], p[k + 1]);
      if (!(sum >= minLength)) return false;
    }
    return true;
  };
  auto squaredDistance = [&](int i, int j) {
    // PointDistanceSquared(a, b), first: it turns most ends away.
    const EndRecord &a = rec[i], &b = rec[j];
    const double dy = b.y - a.y, dx = b.x - a.x, dz = b.z - a.z;
    return dy * dy + dx * dx + dz * dz;
  };
  EndGrid grid;
  const bool gridded = grid.Make(rec, count, eps);
  int made = 0;
  for (int i = 0; i < count; ++i) {
    if (Aborted(c)) return unchanged(false);
    if (rec[i].join != kNone) continue;
    // The nearest free later end that may join, closer than eps; the first of equally near ones.
    int best = kNone;
    double bestD = eps * eps;
    if (gridded) {
      // The same end as the scan below finds: the least distance, then the least record.
      grid.ForEachNear(i, [&](int j) {
        if (j <= i || rec[j].join != kNone) return;
        const double d = squaredDistance(i, j);
        if (!(d < bestD) && !(d == bestD && best != kNone && j < best)) return;
        if (!eligible(i, j)) return;
        best = j;
        bestD = d;
      });
    } else {
      for (int j = i + 1; j < count; ++j) {
        if (rec[j].join != kNone) continue;
        const double d = squaredDistance(i, j);
        if (!(d < bestD) || !eligible(i, j)) continue;
        best = j;
        bestD = d;
      }
    }
    if (best == kNone) continue;
    rec[i].join = best;
    rec[best].join = i;
    // The move out of a run's last point becomes the lit join.
    if (i & 1 || rec[i].point == rec[i ^ 1].point) light(rec[i].point);
    if (best & 1 || rec[best].point == rec[best ^ 1].point) light(rec[best].point);
    ++made;
  }

  // Where every join closes a run on itself and no ring needs a closing point, the new picture
  // would be the runs in their order, each run's last move blank: the picture as it is but for
  // its very last point (every other run ends in a blank move already; the joins lit only the
  // last moves of their runs), with the contour cache as the step found it. No picture is
  // written then.
  bool inOrder = true;
  for (int r = 0; r < count && inOrder; r += 2) {
    if (rec[r].join == kNone && rec[r + 1].join == kNone) continue;
    inOrder = rec[r].join == r + 1 &&
              PointDistanceSquared(p[rec[r + 1].point], p[rec[r].point]) <= same * same;
  }
  if (inOrder) {
    for (int k = 0; k < litCount; ++k) picture.pointData[lit[k].point].blank = 1;
    picture.pointData[picture.pointCount - 1].blank = 1;
    picture.contourCache = cache;
    if (joins) *joins = made;
    return true;
  }

  // The runs are written over the picture's own points where its block has the room (a fresh
  // block of the whole picture faulted in every page and held two copies), else into a new
  // picture of their size.
  if (Aborted(c)) return unchanged(false);
  AMem<PlannedRun> planBlock;
  PlannedRun *plan = AllocWork(planBlock, count / 2);
  if (!plan) return unchanged(false);
  int64_t total = 0;
  const int planned = PlanRuns(rec, count, p, same, plan, total);
  if (total > kMaxPicturePoints) {
    NotePointCapPassed(total);
    return unchanged(false);
  }
  const int written = static_cast<int>(total), oldCount = picture.pointCount;
  // The ring's size and the longest reversed run.
  int64_t ringSize = 1, longest = 0;
  for (int i = 0; i < planned; ++i) {
    const PlannedRun &w = plan[i];
    const int f = rec[w.x & ~1].point, n = rec[w.x | 1].point - f + 1;
    ringSize = std::max(ringSize, int64_t{w.at} + n + w.closing - f);
    if (w.x & 1) longest = std::max(longest, int64_t{n});
  }
  AMem<LPicPoint> spareBlock;
  LPicPoint *spare = AllocWork(spareBlock, ringSize + longest);
  if (!spare) return unchanged(false);
  if (written == oldCount || picture.GrowInPlace(written)) {
    WritePlanned(picture, rec, plan, planned, oldCount, spare, static_cast<int>(ringSize),
                 spare + ringSize);
    picture.contourCache = cache;
    if (joins) *joins = made;
    return true;
  }
  LPic out;
  if (!out.SetSize(written, kPicGrowBy)) return unchanged(false);
  LPicPoint *o = out.pointData;
  for (int i = 0; i < planned; ++i) {
    const PlannedRun &w = plan[i];
    const int f = rec[w.x & ~1].point, l = rec[w.x | 1].point;
    const int n = WriteRun(out, o + w.at, picture, f, l, (w.x & 1) != 0);
    o[w.at + n - 1].blank = w.joined || w.closing ? 0 : 1;
    if (w.closing) {
      // The ring's closing point: a copy of its chain's first point.
      int first = i;
      while (first > 0 && plan[first - 1].joined) --first;
      LPicPoint &closing = o[w.at + n];
      closing = p[rec[plan[first].x].point];
      closing.blank = 1;
    }
  }
  out.CopyAttributes(picture);
  ReplacePicture(picture, out);
  if (joins) *joins = made;
  return true;
}

namespace {

constexpr double kKeepRightSameSq = 1e-6;

// Reverses first..last in place, moves keeping their attributes; false when memory runs out.
bool ReverseRun(LPic &picture, int first, int last) {
  LPic part = picture.Extract(first, last);
  if (part.pointCount != last - first + 1) return false;
  picture.WriteReversed(part.pointData, part.pointCount, first);
  return true;
}

}  // namespace

bool KeepRight(LPic &picture, const LCvtCtx &context, int *reversed) noexcept {
  if (reversed) *reversed = 0;
  int count = 0;
  picture.ResetContourCache(context);
  const int n = picture.pointCount;
  for (int f = 0; f < n;) {
    picture.FindContour(f);
    const int l = picture.contourCache.last;
    const bool closed = picture.contourCache.closed != 0;
    const LPicPoint *p = picture.pointData;
    int ai = f, bi = f + 1;
    while (bi <= l && !(PointDistanceSquared(p[ai], p[bi]) > kKeepRightSameSq)) ++bi;
    if (bi <= l) {
      // The total turning, left positive; a closed run is walked on past its seam.
      double sum = 0.0;
      const int end = closed ? l + (l - f) : l;
      for (int k = bi + 1; k <= end; ++k) {
        const int ci = closed ? picture.WrapContourIndex(k) : k;
        if (!(PointDistanceSquared(p[bi], p[ci]) > kKeepRightSameSq)) continue;
        const double ux = p[bi].x - p[ai].x, uy = p[bi].y - p[ai].y;
        const double vx = p[ci].x - p[bi].x, vy = p[ci].y - p[bi].y;
        sum += std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        ai = bi;
        bi = ci;
        if (k > l) break;
      }
      if (sum > 0.0) {
        if (!ReverseRun(picture, f, l)) return false;
        ++count;
      }
    }
    f = l + 1;
  }
  if (reversed) *reversed = count;
  return true;
}

bool ReshuffleClosedContours(LPic &picture, const LCvtCtx &context, int *changed) noexcept {
  if (changed) *changed = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  const LCvtCtx &c = context;
  LPicPoint ref;
  ref.x = c.o_reshuffle_cc_ref_x;
  ref.y = c.o_reshuffle_cc_ref_y;
  ref.z = c.o_reshuffle_cc_ref_z;
  const int minRepeat = c.o_reshuffle_cc_swrepeat;
  int count = 0;
  // Runs are rewritten in place, each within its own points: a rewritten run ends dark as its last
  // point did before, so the next run is found as in the untouched picture.
  picture.ResetContourCache(c);
  LPicPoint *src = picture.pointData;
  for (int f = 0; f < n;) {
    picture.FindContour(f);
    const LPicContourCache run = picture.contourCache;
    const int l = run.last;
    if (run.closed && l - f >= 3) {
      // The most repeated anchor, ties to the nearest; without one the point nearest the reference.
      int b = -1, bestRepeat = 0;
      double bestD = 0.0;
      for (int k = f; k < l; ++k) {
        if (src[k].repeatCount < minRepeat) continue;
        const double d = PointDistanceSquared(src[k], ref);
        if (b < 0 || src[k].repeatCount > bestRepeat ||
            (src[k].repeatCount == bestRepeat && d < bestD)) {
          b = k;
          bestRepeat = src[k].repeatCount;
          bestD = d;
        }
      }
      if (b < 0) {
        for (int k = f; k < l; ++k) {
          const double d = PointDistanceSquared(src[k], ref);
          if (b < 0 || d < bestD) {
            b = k;
            bestD = d;
          }
        }
      }
      if (b != f) {
        // b..l-1, then f..b: the end point l, the start's twin, gives way to a copy of b.
        std::rotate(src + f, src + b, src + l);
        src[l] = src[f];
        src[l].blank = 1;
        ++count;
      }
    }
    f = l + 1;
  }
  picture.ResetContourCache(c);
  if (changed) *changed = count;
  return true;
}

namespace {

// p's position := a + (b - a) * fraction; its other fields stay.
void PlaceBetween(LPicPoint &p, const LPicPoint &a, const LPicPoint &b, double fraction) {
  const double x = a.x + (b.x - a.x) * fraction;
  const double y = a.y + (b.y - a.y) * fraction;
  const double z = a.z + (b.z - a.z) * fraction;
  p.x = x;
  p.y = y;
  p.z = z;
}

// The overlap of one closed run f..l (the picture's contour cache holds it) onto w.
void OverlapRun(const LPic &pic, const LCvtCtx &c, int f, int l, PicWriter &w) {
  const LPicPoint *p = pic.pointData;
  auto W = [&](int k) -> const LPicPoint & { return p[pic.WrapContourIndex(k)]; };
  const int first = w.Count();

  // Run-up along the end of the contour, dark, to its start.
  const double pre = c.o_overlap_cc_pre_dist;
  double sum = 0.0;
  int t = 0;
  if (pre > 0.0) {
    while (t < c.o_overlap_cc_pre_points) {
      sum += PointDistance(W(f - t), W(f - t - 1));
      ++t;
      if (sum >= pre) break;
    }
  }
  if (t > 0) {
    LPicPoint start = W(f - t);
    if (sum > pre) {
      const LPicPoint &q = W(f - t + 1);
      const double d = PointDistance(start, q);
      PlaceBetween(start, q, W(f - t), (pre - (sum - d)) / d);
    }
    start.blank = 1;
    start.repeatCount = c.o_overlap_cc_pre_repeat;
    w.Add(start);
    for (int k = f - t + 1; k <= f - 1; ++k) {
      LPicPoint d = W(k);
      d.blank = 1;
      w.Add(d);
    }
  }

  // The start point split into a copy that is passed and one that holds the dwell.
  LPicPoint s = p[f];
  const int r = s.repeatCount;
  if (r > 0) {
    s.repeatCount = 0;
    w.Add(s);
    s.repeatCount = r - 1;
  }
  w.Add(s);
  for (int k = f + 1; k <= l; ++k) w.Add(p[k]);

  // Redraw of the first moves past the start.
  const double draw = c.o_overlap_cc_draw_dist;
  double dsum = 0.0;
  int n = 0;
  if (draw > 0.0) {
    while (n < c.o_overlap_cc_draw_points) {
      dsum += PointDistance(W(f + n), W(f + n + 1));
      ++n;
      if (dsum >= draw) break;
    }
  }
  if (n > 0) {
    w.Last().blank = 0;
    for (int k = f + 1; k <= f + n - 1; ++k) w.Add(W(k));
    LPicPoint e = W(f + n);
    if (dsum > draw) {
      const LPicPoint &q = W(f + n - 1);
      const double d = PointDistance(q, e);
      PlaceBetween(e, W(f + n), q, (dsum - draw) / d);
      --n;
      dsum = draw;
    }
    if (e.repeatCount > 0) {
      LPicPoint dwell = e;
      dwell.repeatCount = e.repeatCount - 1;
      dwell.blank = 0;
      w.Add(dwell);
      e.repeatCount = 0;
    }
    e.blank = 1;
    w.Add(e);
  } else if (w.Last().repeatCount > 0) {
    LPicPoint dwell = w.Last();
    w.Last().repeatCount = 0;
    dwell.repeatCount -= 1;
    w.Add(dwell);
  }

  // Dark run-out on along the contour.
  const double total = dsum + c.o_overlap_cc_post_dist;
  double psum = 0.0;
  int k = 0;
  if (total > 0.0) {
    while (k < n + c.o_overlap_cc_post_points) {
      psum += PointDistance(W(f + k), W(f + k + 1));
      ++k;
      if (psum >= total) break;
    }
  }
  if (k > n && dsum < psum) {
    for (int j = f + n + 1; j <= f + k - 1; ++j) {
      LPicPoint d = W(j);
      d.blank = 1;
      w.Add(d);
    }
    LPicPoint end = W(f + k);
    if (psum > total) {
      const LPicPoint &q = W(f + k - 1);
      const double d = PointDistance(q, end);
      PlaceBetween(end, W(f + k), q, (psum - total) / d);
    }
    end.blank = 1;
    end.repeatCount = c.o_overlap_cc_post_repeat;
    w.Add(end);
  }

  // Everything added for the run but its last point is overlap the interpolation may treat
  // as drawn.
  if (w.Failed()) return;
  for (int j = first; j < w.Count(); ++j) w.At(j).mark = 1;
  if (w.Count() > first) w.Last().mark = 0;
}

// Fixed repeat counts at the frame's first and last points and at switch points.
void PlainEnd(LPic &pic, int i) {
  LPicPoint *p = pic.pointData;
  const int n = pic.pointCount;
  if (i == 0) {
    p[i].repeatCount = 0;
  } else if (i == n - 1) {
    p[i].blank = 1;
    if (!p[i - 1].blank) p[i].repeatCount = 1;
  } else if (p[i].blank != p[i - 1].blank) {
    p[i].repeatCount = 1;
  }
}

}  // namespace

bool OverlapClosedContours(LPic &picture, bool overlap, const LCvtCtx &context,
                           int *overlapped) noexcept {
  if (overlapped) *overlapped = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  const LCvtCtx &c = context;
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(n + n / 4 + 16);
  int count = 0;
  picture.ResetContourCache(c);
  for (int f = 0; f < n;) {
    picture.FindContour(f);
    const LPicContourCache run = picture.contourCache;
    const int l = run.last;
    const LPicPoint *p = picture.pointData;
    if (overlap && run.closed && l - f >= 3 && p[f].repeatCount < c.o_overlap_cc_swrepeat &&
        p[l].repeatCount < c.o_overlap_cc_swrepeat) {
      OverlapRun(picture, c, f, l, w);
      ++count;
    } else {
      PlainEnd(picture, f);
      if (l != f) PlainEnd(picture, l);
      for (int k = f; k <= l; ++k) {
        LPicPoint q = picture.pointData[k];
        q.mark = 0;
        w.Add(q);
      }
    }
    if (w.Failed()) return false;
    f = l + 1;
  }
  ReplacePicture(picture, out);
  picture.ResetContourCache(c);
  if (overlapped) *overlapped = count;
  return true;
}
