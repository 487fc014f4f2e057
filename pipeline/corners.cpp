// Corner marking of traced outlines: long straight edges are found by straightening, the corners
// between them are marked, corners a tracer cut off diagonally get their point back and are
// sharpened onto the crossing of their edges.
#include "pipeline/picsteps.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/picwriter.h"
#include "pipeline/straighten.h"

namespace {

// The cosine of the angle between the vectors aa -> a0 and bb -> b1 (a vector of no length is
// taken as it stands: the dot product is then 0). Point: LPicPoint or LPicVector.
template <class Point>
double CosineBetween(const Point &a0, const Point &aa, const Point &b1, const Point &bb) noexcept {
  const double ux = a0.x - aa.x, uy = a0.y - aa.y, uz = a0.z - aa.z;
  const double vx = b1.x - bb.x, vy = b1.y - bb.y, vz = b1.z - bb.z;
  double c = ux * vx + uy * vy + uz * vz;
  const double lu = std::sqrt(ux * ux + uy * uy + uz * uz);
  const double lv = std::sqrt(vx * vx + vy * vy + vz * vz);
  if (lu > 0.0) c /= lu;
  if (lv > 0.0) c /= lv;
  return c;
}

// Bits of the corner flag word (LPicPoint::link2).
constexpr int32_t kCornerSharpStart = 1;  // sharp corner between two long edges, at an edge start
constexpr int32_t kCornerCutStart = 2;    // corner cut off by the short segment before
constexpr int32_t kCornerSharpEnd = 4;    // sharp corner at an edge end
constexpr int32_t kCornerCutEnd = 8;      // corner cut off by the short segment after
constexpr int32_t kCornerFollows = 16;    // a corner point is to be inserted after this point

const double kCos160 = std::cos(160.0 * kAnglePi / 180.0);
const double kCos120 = std::cos(120.0 * kAnglePi / 180.0);
const double kCos20 = std::cos(20.0 * kAnglePi / 180.0);

// The offset r of an index from its closed run's first point wrapped into [0, length) (length >
// 0), as the remainder's non-negative form would give it. The indices asked lie within a length
// of the run, where one subtraction or addition does what a division would.
inline int WrapOffset(int r, int length) {
  if (r >= length) {
    r -= length;
    return r < length ? r : r % length;
  }
  if (r < 0) {
    r += length;
    if (r < 0) {
      r %= length;
      if (r < 0) r += length;
    }
  }
  return r;
}

// The lit run holding a point, as LPic::FindContour finds it, read from the points' blank bits
// (kind bit 0) for points asked for in increasing order: each run is found once.
class RunCursor {
 public:
  RunCursor(const LPicPoint *points, const uint8_t *kind, int count, double toleranceSq)
      : p_(points), kind_(kind), count_(count), toleranceSq_(toleranceSq) {}

  void Seek(int k) {
    if (k <= last_) return;
    // The points before k back to the run's start are lit, so the end is searched from k.
    int start = k;
    while (start > 0 && !(kind_[start - 1] & 1)) --start;
    const int end = NextBlank(k);
    first_ = start;
    last_ = end;
    length_ = end - start;
    closed_ = false;
    if (length_ >= 1) {
      const LPicPoint &a = p_[end], &b = p_[start];
      const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
      closed_ = dx * dx + dy * dy + dz * dz <= toleranceSq_;
    }
  }
  bool Closed() const { return closed_; }
  int First() const { return first_; }
  int Last() const { return last_; }
  // The run as LPic::FindContour leaves it in the picture's cache.
  void Into(LPicContourCache &cache) const {
    cache.first = first_;
    cache.last = last_;
    cache.length = length_;
    cache.closed = closed_ ? 1 : 0;
  }
  // Index j on the run: wrapped when closed, -1 outside an open run.
  int On(int j) const {
    if (closed_ && length_ > 0) return first_ + WrapOffset(j - first_, length_);
    return (first_ <= j && j <= last_) ? j : -1;
  }

 private:
  // The first blank point from k on, else the last point.
  int NextBlank(int k) const {
    const int last = count_ - 1;
#if defined(__SSE2__)
    const __m128i bit = _mm_set1_epi8(1);
    for (; k + 16 <= last; k += 16) {
      const __m128i b =
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kind_ + k)), bit);
      if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(b, bit)))
        return k + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    while (k < last && !(kind_[k] & 1)) ++k;
    return k;
  }

  const LPicPoint *p_;
  const uint8_t *kind_;
  int count_;
  double toleranceSq_;
  int first_ = -1, last_ = -1, length_ = 0;
  bool closed_ = false;
};

// Index j on the cached run: wrapped when closed, -1 outside an open run (as
// LPic::WrapContourIndex).
int On(const LPic &pic, int j) {
  const LPicContourCache &c = pic.contourCache;
  if (c.closed == 1 && c.length > 0) return c.first + WrapOffset(j - c.first, c.length);
  return (c.first <= j && j <= c.last) ? j : -1;
}

// What becomes of a traced point (compact state, one byte a point).
constexpr uint8_t kKept = 1;     // written out
constexpr uint8_t kFollows = 2;  // a corner point is to be inserted after it

// The straightened outline as the indices of the traced points it keeps, with the run of the
// last FindContour: the same runs, closures and wrapping as a straightened copy of the picture,
// without writing one. Its turns read the kept points' positions from a packed copy (at), taken
// in one pass over the picture in order: the points themselves, a cache line each, lie scattered
// over a picture larger than the cache.
class StraightView {
 public:
  // kind: the traced points' blank bits (bit 0), read for the runs' ends instead of the points.
  StraightView(const LPicVector *at, const int32_t *keep, const uint8_t *kind, int count,
               double toleranceSq)
      : at_(at), keep_(keep), kind_(kind), count_(count), toleranceSq_(toleranceSq) {}

  const LPicVector &At(int i) const { return at_[i]; }
  int Count() const { return count_; }
  int Last() const { return last_; }
  bool Closed() const { return closed_ != 0; }
  // The segment a -> a + 1 of the run stands for a straight run of traced points.
  bool IsLongEdge(int a) const { return a >= 0 && a < last_ && keep_[a + 1] != keep_[a] + 1; }

  void FindContour(int i) {
    if (first_ <= i && i <= last_) return;
    if (i < 0 || i >= count_) return;
    int start = i;
    while (start > 0 && !Blank(start - 1)) --start;
    int end = start;
    while (end < count_ - 1 && !Blank(end)) ++end;
    first_ = start;
    last_ = end;
    length_ = end - start;
    closed_ = 0;
    if (length_ >= 1) {
      const LPicVector &a = At(end), &b = At(start);
      const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
      if (dx * dx + dy * dy + dz * dz <= toleranceSq_) closed_ = 1;
    }
  }
  int Wrap(int j) const {
    if (closed_ == 1 && length_ > 0) return first_ + WrapOffset(j - first_, length_);
    return (first_ <= j && j <= last_) ? j : -1;
  }
  // TurnCosine on the straightened outline. The turns at the end of one long edge are asked for
  // again at the start of the next: the last two are kept.
  double Turn(int a, int b) {
    const int a0 = Wrap(a - 1), b1 = Wrap(b + 1);
    const int aa = Wrap(a), bb = Wrap(b);
    if (a0 < 0 || b1 < 0 || aa < 0 || bb < 0) return 0.0;
    for (const KeptTurn &t : turns_) {
      if (t.a0 == a0 && t.aa == aa && t.b1 == b1 && t.bb == bb) return t.cosine;
    }
    KeptTurn &t = turns_[nextTurn_];
    nextTurn_ ^= 1;
    t = {a0, aa, b1, bb, CosineBetween(At(a0), At(aa), At(b1), At(bb))};
    return t.cosine;
  }

 private:
  bool Blank(int i) const { return kind_[keep_[i]] & 1; }

  const LPicVector *at_;
  const int32_t *keep_;
  const uint8_t *kind_;
  int count_;
  double toleranceSq_;
  int first_ = -1, last_ = -1, length_ = 0, closed_ = 0;
  struct KeptTurn {
    int a0 = -1, aa = -1, b1 = -1, bb = -1;
    double cosine = 0.0;
  };
  KeptTurn turns_[2];
  int nextTurn_ = 0;
};

}  // namespace

double TurnCosine(const LPic &picture, int a, int b) noexcept {
  const LPicPoint *p = picture.pointData;
  const int a0 = On(picture, a - 1), b1 = On(picture, b + 1);
  const int aa = On(picture, a), bb = On(picture, b);
  if (a0 < 0 || b1 < 0 || aa < 0 || bb < 0) return 0.0;
  return CosineBetween(p[a0], p[aa], p[b1], p[bb]);
}

bool MarkTracedCorners(LPic &picture, const LCvtCtx &context, double straightenEpsilon,
                       double edgeEpsilon, double minEdge, double longEdge) noexcept {
  (void)edgeEpsilon;
  const int n = picture.pointCount;
  if (n == 0) return true;
  // The straightened outline is only looked at, so it stays a list of the traced points it keeps
  // (keep) with their corner flags (flags); what becomes of the traced points is noted beside them
  // (state), and the picture is only replaced once the new outline is written.
  AMem<int32_t> block;
  int32_t *keep = AllocWork(block, int64_t{4} * n);
  AMem<uint8_t> stateBlock;
  uint8_t *state = AllocWork(stateBlock, int64_t{2} * n);
  if (!keep || !state) return false;
  uint8_t *kind = state + n;  // the points' blank bits, from straightening
  int32_t *flags = keep + n;
  int32_t *writes = keep + 2 * n;  // [2n]: a traced point, or ~point for the corner after it
  LPicPoint *q = picture.pointData;
  const int m = StraightenedPoints(q, n, straightenEpsilon, true, 0, 0.0, keep, kind);
  if (m < 0) return false;
  for (int i = 0; i < m; ++i) flags[i] = 0;
  AMem<LPicVector> atBlock;
  LPicVector *at = AllocWork(atBlock, m);
  if (!at) return false;
  for (int i = 0; i < m; ++i) {
    const LPicPoint &k = q[keep[i]];
    at[i] = {k.x, k.y, k.z};
  }

  // Corner flags on the straightened outline.
  StraightView s(at, keep, kind, m,
                 context.o_closed_contour_epsilon * context.o_closed_contour_epsilon);
  for (int f = 0; f < m;) {
    s.FindContour(f);
    const int l = s.Last();
    const bool closed = s.Closed();
    for (int i = f; i < l; ++i) {
      if (!s.IsLongEdge(i)) continue;
      if ((closed || i - 1 >= f) && s.IsLongEdge(s.Wrap(i - 1)) && s.Turn(i, i) >= kCos160) {
        flags[i] |= kCornerSharpStart;
      } else if ((closed || i - 2 >= f) && s.Turn(i - 1, i) >= kCos120) {
        flags[i] |= kCornerCutStart;
      }
      const int e = i + 1;
      if ((closed || i + 2 <= l) && s.IsLongEdge(s.Wrap(e)) && s.Turn(e, e) >= kCos160) {
        flags[e] |= kCornerSharpEnd;
      } else if ((closed || i + 3 <= l) && s.Turn(e, e + 1) >= kCos120) {
        flags[e] |= kCornerCutEnd;
      }
    }
    f = l + 1;
  }

  // Which traced points stay, and where corner points are to follow.
  // The picture's runs are read from the blank bits, in order, by a cursor for each pass.
  const double toleranceSq = context.o_closed_contour_epsilon * context.o_closed_contour_epsilon;
  for (int k = 0; k < n; ++k) state[k] = 0;
  RunCursor run(q, kind, n, toleranceSq);
  for (int i = 0; i < m; ++i) {
    const int k = keep[i];
    const int fl = flags[i];
    run.Seek(k);
    state[k] |= kKept;
    if (fl & (kCornerSharpStart | kCornerSharpEnd)) {
      const int a = run.On(k - 1), b = run.On(k + 1);
      if (a >= 0) state[a] |= kKept;
      if (b >= 0) state[b] |= kKept;
    }
    if (fl & kCornerCutStart) {
      const int a = run.On(k - 1);
      if (a >= 0) state[a] |= kFollows;
    }
    if ((fl & kCornerCutEnd) && (run.Closed() || k < n - 1)) {
      // A closed run's last point repeats its first: the corner after it goes after the first
      // point, where the run goes on. Put after the last point, it would hang past the run's end
      // (its blank), and the corner standing in for the run's second point would draw a lit line
      // from there to whatever run comes next.
      state[run.Closed() && k == run.Last() ? run.First() : k] |= kFollows;
    }
  }

  // The outline again from the kept traced points, with the corner points put back: first what
  // is written, then the points, into a picture of exactly that size. Every written point carries
  // its traced point's index (link), whether a corner follows it (link2) and whether it was traced
  // (mark); an inserted corner is the midpoint of its neighbours unless the point after the cut
  // is itself followed by a corner, which then stands in for it.
  int count = 0;
  RunCursor followed(q, kind, n, toleranceSq);
  for (int k = 0; k < n; ++k) {
    if (!(state[k] & kKept)) continue;
    writes[count++] = k;
    if (!(state[k] & kFollows)) continue;
    followed.Seek(k);
    const int r = followed.Closed() ? followed.On(k + 1) : (k + 1 < n ? k + 1 : -1);
    if (r < 0) continue;
    if (state[r] & kFollows) state[r] &= static_cast<uint8_t>(~kKept);
    writes[count++] = ~k;
  }
  LPic out;
  if (count > kMaxPicturePoints) {
    NotePointCapPassed(count);
    return false;
  }
  if (!out.SetSize(count, 0)) return false;
  out.SetGrowBy(kPicGrowBy);
  out.CopyAttributes(picture);
  LPicPoint *o = out.pointData;
  // The written points' blank bits, for the runs of the last pass.
  AMem<uint8_t> outKindBlock;
  uint8_t *outKind = AllocWork(outKindBlock, count);
  if (!outKind) return false;
  RunCursor corner(q, kind, n, toleranceSq);
  constexpr int kAhead = 8;  // the kept points lie scattered over the traced ones
  for (int i = 0; i < count; ++i) {
    const int w = writes[i];
    if (i + kAhead < count) {
      const int a = writes[i + kAhead];
      __builtin_prefetch(q + (a >= 0 ? a : ~a));
    }
    if (w >= 0) {
      o[i] = q[w];
      o[i].mark = 1;
      o[i].link = w;
      o[i].link2 = state[w] & kFollows ? kCornerFollows : 0;
      outKind[i] = kind[w] & 1;
      continue;
    }
    const int k = ~w;
    corner.Seek(k);
    const int r = corner.Closed() ? corner.On(k + 1) : k + 1;
    if (state[r] & kFollows) {
      o[i] = q[r];
      o[i].link = r;
      outKind[i] = kind[r] & 1;
    } else {
      o[i] = q[k];
      o[i].x = (q[k].x + q[r].x) / 2;
      o[i].y = (q[k].y + q[r].y) / 2;
      o[i].z = (q[k].z + q[r].z) / 2;
      o[i].link = k;
      outKind[i] = kind[k] & 1;
    }
    o[i].mark = 0;
    o[i].link2 = kCornerFollows;
  }
  if (!Smooth(out, context)) return false;
  ReplacePicture(picture, out);

  // Inserted corners onto the crossing of their two edges. They are the written points not
  // traced (mark 0), found in the write list; their runs come from the written blank bits, and
  // the picture's contour cache is left at the last of them, as FindContour would leave it.
  LPicPoint *p = picture.pointData;
  picture.ResetContourCache(context);
  RunCursor written(p, outKind, count, toleranceSq);
  bool sought = false;
  for (int j = 0; j < count; ++j) {
    if (writes[j] >= 0) continue;
    written.Seek(j);
    sought = true;
    const int a = written.On(j - 2), b = written.On(j - 1);
    const int d = written.On(j + 1), e = written.On(j + 2);
    if (a < 0 || b < 0 || d < 0 || e < 0) continue;
    // TurnCosine(picture, j - 1, j + 1), whose wrapped indices are these.
    const double cosine = CosineBetween(p[a], p[b], p[e], p[d]);
    if (!(kCos120 <= cosine && cosine <= kCos20)) continue;
    const double ab = PointDistanceSquared(p[a], p[b]), ed = PointDistanceSquared(p[e], p[d]);
    if (!(ab >= minEdge * minEdge && ed >= minEdge * minEdge)) continue;
    if (!(ab >= longEdge * longEdge || ed >= longEdge * longEdge)) continue;
    double u, v;
    LPicVector x;
    if (IntersectLines(p[a], p[b], p[e], p[d], &u, &v, &x)) {
      p[j].x = x.x;
      p[j].y = x.y;
      p[j].z = x.z;
    }
  }
  if (sought) written.Into(picture.contourCache);
  return true;
}
