// Anchor detection: repeat counts at the corners a scanner cannot follow at full speed, by the
// angle of the path, by the turn of the normals, and by simulating the scanner.
#include "pipeline/picsteps.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/nearestsegment.h"
#include "pipeline/picwriter.h"

namespace {

bool Aborted(const LCvtCtx &context) {
  return context.abortFlag.load(std::memory_order_relaxed);
}

double DegreesCos(double angle) {
  return std::cos(angle * kAnglePi / 180.0);
}

// Calls visit(i, prev, next) for every point with two neighbours on its run: every point of a
// closed run (the closing point with the first point's neighbours), the inner points of an open
// run.
template <class Visit>
void ForEachCorner(LPic &pic, const LCvtCtx &context, Visit visit) {
  pic.ResetContourCache(context);
  const LPicContourCache &run = pic.contourCache;
  // Run by run (the visits change repeat counts only, never where a run ends or whether it is
  // closed). A neighbour below `end` (a closed run's first `length` points, an open run's all) is
  // its own index, as the run's wrapping gives it, so only a closed run's join takes the
  // wrapping's division. One call of visit, so that it is inlined.
  for (int f = 0; f < pic.pointCount;) {
    pic.FindContour(f);
    const int first = run.first, last = run.last;
    const bool closed = run.closed != 0;
    const int end = closed ? first + run.length : last + 1;
    auto wrap = [&](int j) { return j >= first && j < end ? j : pic.WrapContourIndex(j); };
    for (int i = closed ? first : first + 1, to = closed ? last : last - 1; i <= to; ++i)
      visit(i, wrap(i - 1), wrap(i + 1));
    f = last + 1;
  }
}

struct Legs {
  double la;   // |a|, a = prev - point
  double lb;   // |b|, b = next - point
  double dot;  // a.b
};

// The legs' squared lengths and their dot product, the roots not yet taken.
struct SquaredLegs {
  double a2;   // |a|^2
  double b2;   // |b|^2
  double dot;  // a.b
};

SquaredLegs SquaredLegsAt(const LPicPoint *p, int i, int prev, int next) {
  const double ax = p[prev].x - p[i].x, ay = p[prev].y - p[i].y, az = p[prev].z - p[i].z;
  const double bx = p[next].x - p[i].x, by = p[next].y - p[i].y, bz = p[next].z - p[i].z;
  return {ax * ax + ay * ay + az * az, bx * bx + by * by + bz * bz, ax * bx + ay * by + az * bz};
}

Legs LegsOf(const SquaredLegs &s) {
  return {std::sqrt(s.a2), std::sqrt(s.b2), s.dot};
}

Legs LegsAt(const LPicPoint *p, int i, int prev, int next) {
  return LegsOf(SquaredLegsAt(p, i, prev, next));
}

// Whether c |a| |b| < a.b, as Legs computes it, is surely false without the roots: for an
// obtuse c (below 0) and legs that turn less (a.b below 0 with (a.b)^2 above c^2 |a|^2 |b|^2 by a
// share of 1e-9, far above the few roundings of either side). Squares outside 1e-280 .. 1e280
// (where products may lose precision or overflow) and NaN are left to the roots.
bool SurelyNotSharper(double c, const SquaredLegs &s) {
  if (!(c < 0.0 && s.dot < 0.0)) return false;
  const double lhs = s.dot * s.dot, rhs = c * c * (s.a2 * s.b2);
  constexpr double kLow = 1e-280, kHigh = 1e280;
  if (!(lhs >= kLow && lhs <= kHigh && rhs >= kLow && rhs <= kHigh && s.a2 >= kLow &&
        s.a2 <= kHigh && s.b2 >= kLow && s.b2 <= kHigh)) {
    return false;
  }
  return lhs > rhs * (1.0 + 1e-9);
}

}  // namespace

int DeanchorByAngle(LPic &picture, const LCvtCtx &context, double angle, double minLength,
                    int repeat) noexcept {
  const double c = DegreesCos(angle);
  int count = 0;
  ForEachCorner(picture, context, [&](int i, int prev, int next) {
    LPicPoint *p = picture.pointData;
    if (p[i].repeatCount <= repeat) return;
    const Legs g = LegsAt(p, i, prev, next);
    const bool sharper = c * g.la * g.lb < g.dot;
    if (!(g.la * g.lb > 0.0) || (g.la < minLength && g.lb < minLength) || !sharper) {
      p[i].repeatCount = repeat;
      ++count;
    }
  });
  return count;
}

int AnchorByAngle(LPic &picture, const LCvtCtx &context, double angle, double minLength,
                  int repeat) noexcept {
  const double c = DegreesCos(angle);
  int count = 0;
  ForEachCorner(picture, context, [&](int i, int prev, int next) {
    LPicPoint *p = picture.pointData;
    if (p[i].repeatCount >= repeat) return;
    // Most points of a smooth path turn far less than the rule's angle: no roots for them.
    const SquaredLegs s = SquaredLegsAt(p, i, prev, next);
    if (SurelyNotSharper(c, s)) return;
    const Legs g = LegsOf(s);
    if (g.la * g.lb > 0.0 && (g.la >= minLength || g.lb >= minLength) && c * g.la * g.lb < g.dot) {
      p[i].repeatCount = repeat;
      ++count;
    }
  });
  return count;
}

int AnchorByNormalAngle(LPic &picture, const LCvtCtx &context, double angle, int repeat) noexcept {
  const double c = DegreesCos(angle);
  int count = 0;
  ForEachCorner(picture, context, [&](int i, int prev, int next) {
    LPicPoint *p = picture.pointData;
    if (p[i].repeatCount >= repeat) return;
    if (!(p[i].attributes & kPicAttrNormal) || !(p[prev].attributes & kPicAttrNormal) ||
        !(p[next].attributes & kPicAttrNormal)) {
      return;
    }
    const LPicVector &n = p[i].normal, &np = p[prev].normal, &nn = p[next].normal;
    const double ux = np.x - n.x, uy = np.y - n.y, uz = np.z - n.z;
    const double vx = nn.x - n.x, vy = nn.y - n.y, vz = nn.z - n.z;
    const double w =
        std::sqrt(ux * ux + uy * uy + uz * uz) * std::sqrt(vx * vx + vy * vy + vz * vz);
    if (w > 0.0 && c * w < ux * vx + uy * vy + uz * vz) {
      p[i].repeatCount = repeat;
      ++count;
    }
  });
  return count;
}

// ---- Scanner simulation -------------------------------------------------------------------------

namespace {

// The scanner model: the beam accelerates towards its target with a spring constant just below
// 3e8 per second squared and a damping of 27,000 per second; the error it reacts to is limited to
// +-25.2 and the position to +-100 on every axis.
constexpr double kSpring = 299999999.99999994;
constexpr double kDamping = 27000.0;
constexpr double kMaxError = 25.2;
constexpr double kMaxPosition = 100.0;
// Beyond this on an axis a target pulls the beam (which stays within kMaxPosition) with the
// largest error wherever it lies, so targets are taken no further out: a point far outside the
// frame then costs as many steps as one at the edge of the reach, not as many as its distance.
constexpr double kReach = 126.0;
// Dwell targets per point and samples per target the simulation takes at most, whatever the
// repeat counts and parameters say.
constexpr int kMaxDwellTargets = 64;
constexpr int kMaxOversample = 64;

// n samples of one axis copied. A point's block holds a few samples, and the library's copy costs
// more in its call than in its work at that size.
inline void CopyAxis(double *to, const double *from, int n) {
  switch (n) {
    case 4:
      to[3] = from[3];
      [[fallthrough]];
    case 3:
      to[2] = from[2];
      [[fallthrough]];
    case 2:
      to[1] = from[1];
      [[fallthrough]];
    case 1:
      to[0] = from[0];
      [[fallthrough]];
    case 0:
      return;
    default:
      std::memcpy(to, from, sizeof(double) * static_cast<size_t>(n));
  }
}

double Clamp(double v, double limit) {
  return v < -limit ? -limit : (v > limit ? limit : v);
}

#if defined(__SSE2__)
// Clamp on both lanes, a NaN kept as it is.
__m128d ClampLanes(__m128d v, double limit) {
  const __m128d lo = _mm_set1_pd(-limit), hi = _mm_set1_pd(limit);
  const __m128d below = _mm_cmplt_pd(v, lo), above = _mm_cmpgt_pd(v, hi);
  const __m128d kept = _mm_andnot_pd(_mm_or_pd(below, above), v);
  return _mm_or_pd(kept, _mm_or_pd(_mm_and_pd(below, lo), _mm_and_pd(above, hi)));
}
#endif

#if defined(__SSE2__)
// The lanes of v beyond +-limit (a NaN is not), as a mask.
__m128d Outside(__m128d v, double limit) {
  return _mm_or_pd(_mm_cmplt_pd(v, _mm_set1_pd(-limit)), _mm_cmpgt_pd(v, _mm_set1_pd(limit)));
}
// Whether a mask has a lane set.
bool Outside(__m128d mask) {
  return _mm_movemask_pd(mask) != 0;
}
#endif

LPicVector Target(const LPicPoint &p) {
  return {Clamp(p.x, kReach), Clamp(p.y, kReach), Clamp(p.z, kReach)};
}

// A growing run of samples: the beam's places, x, y and z apart (as the nearest-segment search
// reads them), and, where a buffer keeps them, the point index each belongs to. The blocks only
// grow, so that simulating again reuses them.
class SampleBuffer {
 public:
  // The range search counts its samples per point from the beam's states and never reads the
  // indices: on a long path they would be a seventh of the samples' memory, written for nothing.
  explicit SampleBuffer(bool points = true) : points_(points) {}
  bool KeepsPoints() const { return points_; }
  // Whether the samples keep z (set before the samples are made): a run in the plane z = 0 has
  // only zeros there, a third of its samples' memory, written for nothing. Places() then has no
  // z to read.
  void KeepZ(bool keep) { keepZ_ = keep; }
  bool KeepsZ() const { return keepZ_; }
  int Count() const { return count_; }
  double *X() { return x_.Data(); }
  double *Y() { return y_.Data(); }
  double *Z() { return z_.Data(); }
  int32_t *Point() { return point_.Data(); }
  const int32_t *Point() const { return point_.Data(); }
  SegmentPlaces Places() const { return {x_.Data(), y_.Data(), z_.Data()}; }
  // Room for n samples in all; false when memory runs out.
  bool Reserve(int64_t n) {
    if (n <= capacity_) {
      if (!keepZ_ || zCapacity_ >= capacity_) return true;
      if (!z_.SetSize(capacity_)) return false;
      zCapacity_ = capacity_;
      return true;
    }
    int64_t want = 2 * int64_t{capacity_};
    if (want < n) want = n;
    if (want < 4096) want = 4096;
    if (want > INT32_MAX) want = n;
    if (want > INT32_MAX) return false;
    const auto size = static_cast<int32_t>(want);
    if (!x_.SetSize(size) || !y_.SetSize(size) || (keepZ_ && !z_.SetSize(size)) ||
        (points_ && !point_.SetSize(size))) {
      return false;
    }
    capacity_ = size;
    if (keepZ_) zCapacity_ = size;
    return true;
  }
  void SetCount(int n) { count_ = n; }

 private:
  HArray<double> x_{0, 0}, y_{0, 0}, z_{0, 0};
  HArray<int32_t> point_{0, 0};
  bool points_ = true;
  bool keepZ_ = true;
  int capacity_ = 0;
  int zCapacity_ = 0;  // z_'s room, which may lag while z is not kept
  int count_ = 0;
};

// The beam's place and velocity, kept in registers from point to point while a range is
// simulated: x and y side by side, z in a lane of its own.
struct Beam {
#if defined(__SSE2__)
  __m128d pxy, vxy, pz, vz;
  Beam(const LPicVector &pos, const LPicVector &vel)
      : pxy(_mm_set_pd(pos.y, pos.x)),
        vxy(_mm_set_pd(vel.y, vel.x)),
        pz(_mm_set_sd(pos.z)),
        vz(_mm_set_sd(vel.z)) {}
  static LPicVector Get(__m128d xy, __m128d z) {
    double v[2];
    _mm_storeu_pd(v, xy);
    return {v[0], v[1], _mm_cvtsd_f64(z)};
  }
  LPicVector Pos() const {
    return Get(pxy, pz);
  }
  LPicVector Vel() const {
    return Get(vxy, vz);
  }
#else
  LPicVector pos, vel;
  Beam(const LPicVector &p, const LPicVector &v) : pos(p), vel(v) {}
  LPicVector Pos() const {
    return pos;
  }
  LPicVector Vel() const {
    return vel;
  }
#endif
};

// The simulation of one contour range and the deviations it gives, with its sample buffers kept
// from call to call.
//
// The search for the worst point of a range simulates the whole range again after every repeat
// added. Before a changed point the targets are the same, so the beam is too; after it, as soon
// as the beam is back in the state it had at a point in the run before the change, the rest of
// the run is the same again. So the range's simulation keeps the beam's state at every point,
// simulates again only from the first changed point until the beam's state matches, and takes a
// point's deviation again only when the samples it read are no longer the same.
//
// On a long path both the samples and the look for the worst point would cost the whole range at
// every repeat. So once the range changed, every point's samples lie in a block of their own
// (the samples before a point are sums over a Fenwick tree of the points' sample counts), and the
// worst point is read off a max-tree over the deviations kept; a deviation known only as a bound
// is taken in full once it comes to the top, which finds the same point as a scan in order does.
class ScanSimulator {
 public:
  ScanSimulator(LPic &pic, const LCvtCtx &c, bool shortcuts = true)
      : pic_(pic), shortcuts_(shortcuts) {
    oversample_ =
        c.o_scsim_oversample < 1
            ? 1
            : (c.o_scsim_oversample > kMaxOversample ? kMaxOversample : c.o_scsim_oversample);
    const double rate = c.o_scsim_freq * 1000.0 * oversample_;
    dt_ = rate > 0.0 ? 1.0 / rate : 0.0;
    maxStep_ = c.o_scsim_maxdist;
    shortMove_ = maxStep_ > 0.0 ? maxStep_ * maxStep_ * (1.0 - 0x1p-40) : 0.0;
    seek_ = c.o_scsim_seek;
  }
  bool Usable() const { return dt_ > 0.0; }

  // samples := the beam over the wrapped indices from..to. False when memory runs out.
  bool Simulate(int from, int to) { return Run(from, to, samples_, nullptr); }
  const SampleBuffer &Samples() const { return samples_; }

  // The deviation of point i of from..to (within the cached run) alone, stored in its value: the
  // path is simulated only as far as that deviation reads it.
  bool PointDeviationIn(int from, int to, int i);
  // The same for the range a repeat search works on, reusing what the changes since the last call
  // left as it was. A deviation that one segment shows within below is taken as 0 (the value
  // stored too): the search only goes on past a worst deviation above below, and such a point's
  // value is exact, as is the first point that reaches it.
  // Without shortcuts every look simulates the whole range and reads every point in order: the
  // plain search that the fast one is held to.
  bool RangeDeviation(int from, int to, double below, int *index, double *deviation);
  // Every point's value of the range as a look in order over the last RangeDeviation's deviations
  // leaves it, for when the search ends.
  [[nodiscard]] bool Finish();
  // Point i's repeat count changed since the last RangeDeviation (a point changed twice counts
  // once).
  void Touch(int i) {
    for (int t = 0; t < touchedCount_ && t < kMaxTouched; ++t) {
      if (touched_[t] == i) return;
    }
    if (touchedCount_ < kMaxTouched) touched_[touchedCount_] = i;
    ++touchedCount_;
  }
  // Point i was marked: the search passes over it from now on.
  void Marked(int i) {
    if (valid_ && treeReady_ && i >= rangeLo_ && i <= rangeHi_) SetKey(i - rangeLo_);
  }
  // The targets of the range from..to and the moves between them, worked out once for the
  // simulations of a range search (the points' places stay as they are meanwhile). False when
  // memory runs out.
  bool Prepare(int from, int to);
  // Whether the beam stays at rest on the points f..l (those a range of that run reads): all at
  // one place within the beam's limits.
  bool AtRest(int f, int l) const;
  // The next RangeDeviation starts from scratch.
  void Forget() {
    valid_ = false;
    touchedCount_ = 0;
  }

 private:
  struct State {
    LPicVector pos;
    LPicVector vel;
    int32_t count;  // samples before the point's first target
    int32_t dwell;  // the point's dwell targets
  };
  // The samples a point's deviation read: [first, last] (last may be one past the end).
  struct Window {
    int32_t first;
    int32_t last;
  };
  static constexpr int kMaxTouched = 4;

  // The point index of range index k.
  int W(int k) const {
    // Inside the run (short of a closed run's last point, which stands for its first) an index is
    // its own.
    const LPicContourCache &c = pic_.contourCache;
    if (k >= c.first && k < c.last) return k;
    return pic_.WrapContourIndex(k);
  }
  // The point index of the range index after the one of point index w.
  int NextW(int w) const {
    const LPicContourCache &c = pic_.contourCache;
    return c.closed == 1 && c.length > 0 && w + 1 == c.last ? c.first : w + 1;
  }
  // The targets the beam dwells on at a point.
  static int Dwell(const LPicPoint &p) {
    const int dwell = p.repeatCount + 1;
    return dwell > kMaxDwellTargets ? kMaxDwellTargets : (dwell < 0 ? 0 : dwell);
  }
  // The window of point i of the range search's samples, read off the states: the samples of a
  // point are its dwell targets' (the last target's already belonging to the next point) and
  // those on the way to the next point, which belong to it too.
  void RangeWindow(int from, int to, int i, Window *window) const;
  // The targets a move from here to there takes on the way (the model's step apart).
  int MoveTargets(const LPicVector &here, const LPicVector &there) const;
  // Appends the samples of point cur (of range index i, target here) and of its k targets on the
  // way to there to buf, the beam moved on. With ownOnly, only the samples that belong to i
  // itself: its dwell targets but the last (whose sample already belongs to the next point).
  bool SimulatePoint(Beam &beam, int dwell, const LPicVector &here, const LPicVector &there, int k,
                     int i, SampleBuffer &buf, bool ownOnly = false) const;
  // The target of range index i (point index w) and, short of to, the next one's and the targets
  // on the way there; from the prepared range where it holds i .. to.
  __attribute__((always_inline)) void TargetsAt(int i, int w, int to, bool prepared,
                                                LPicVector *here, LPicVector *there, int *k) const {
    if (prepared) {
      *here = targets_[i - preparedFrom_];
      *there = i < to ? targets_[i + 1 - preparedFrom_] : LPicVector{};
      *k = i < to ? steps_[i - preparedFrom_] : 0;
      return;
    }
    *here = Target(pic_.pointData[w]);
    *there = i < to ? Target(pic_.pointData[NextW(w)]) : LPicVector{};
    *k = i < to ? MoveTargets(*here, *there) : 0;
  }
  bool Prepared(int from, int to) const {
    return prepared_ && from >= preparedFrom_ && to <= preparedTo_;
  }
  // Simulates from..to into buf from the beam at rest on the first point; states (indexed from
  // `from`) record the beam before each point. With end below to, the points after end are left
  // out (the samples made are those of the whole range's start). With endOwnOnly, the last point
  // simulated gives only the samples that belong to it (those of later points are not made).
  bool Run(int from, int to, SampleBuffer &buf, State *states, int end = INT_MAX,
           bool endOwnOnly = false);
  // Simulates the range search's samples again from range index start on, until the beam's state
  // past lastTouched matches the earlier run, and takes again the deviations of the points whose
  // windows read samples that changed (as the windows were before).
  bool Resimulate(int from, int to, int start, int lastTouched, int *firstPoint, int *lastPoint);
  // The first range index of start .. stop - 1 (resimulated) from which every point keeps its dwell
  // and count, so that from its samples on the new run is the old one moved sample by sample.
  int SameFrom(int from, int start, int stop) const;
  // How far n samples simulated again (from at in scratch_) moved from the stored ones (from b in
  // range_), which they then replace; infinity where the bound below is not taken.
  double MoveInto(int at, int b, int n);
  // After Resimulate stored the samples of start .. stop - 1, those from q on moved by moved_: how
  // far the samples of the points first .. last moved, for those whose windows read only samples
  // from q's on (shift_, from shiftFirst_; NaN for the others).
  bool Shifts(int from, int q, int stop, int first, int last);
  // Point i's deviation bounded from the one kept and how far the samples of its window moved
  // (Shifts); false where that bound cannot be had.
  // *same: the value the look reads is the one it read before (the point's key is unchanged).
  bool ShiftedBound(int i, double moved, bool *same);
  // The points of the range search whose windows (as the states give them) meet the samples
  // [changedFrom, oldEnd): *firstPoint .. *lastPoint.
  // Both are looked for outwards from the points near them (nearFirst, nearLast): a change's
  // windows lie close to it.
  void Affected(int from, int to, int changedFrom, int oldEnd, int64_t nearFirst, int64_t nearLast,
                int *firstPoint, int *lastPoint) const;
  // The squared distance of point i of the range search from one segment of its window, which
  // its deviation is no more than, the samples all finite; -1 where that cannot be told.
  double OneSegment(int from, int i, const Window &window) const;
  // The deviation of point i from the range search's samples in its window.
  double WindowDeviation(int i, const Window &window);
  // The samples of the range search before range index k (k up to to - from + 1).
  // A range index and the samples before it, where the last look ended.
  struct Cursor {
    int k = -1;
    int count = 0;
  };
  int CountBefore(int k) const { return CountBefore(k, countCursor_); }
  // The same summed on from cursor c.
  int CountBefore(int k, Cursor &c) const {
    if (pristine_) return k < rangeCount_ ? states_[k].count : total_;
    // The points looked at one after the other lie close together: from the last one asked for
    // the counts are summed on, and the tree is read only for a jump.
    if (c.k < 0 || k - c.k > kCursorWalk || c.k - k > kCursorWalk) {
      c.k = k;
      c.count = 0;
      for (int j = k; j > 0; j -= j & -j) c.count += fenwick_[j];
      return c.count;
    }
    const int32_t *n = sampleCount_.Data();
    for (; c.k < k; ++c.k) c.count += n[c.k];
    for (; c.k > k; --c.k) c.count -= n[c.k - 1];
    return c.count;
  }
  static constexpr int kCursorWalk = 48;
  void ForgetCursors() {
    countCursor_.k = -1;
    endCursor_.k = -1;
    placeCursor_.k = -1;
  }
  // Sample g of the range search.
  LPicVector Place(int g) const;
  // The range index whose samples hold sample g (below total_), and g's place among them.
  int Locate(int g, int *offset) const;
  // The same read off the Fenwick tree.
  int Descend(int g, int *offset) const;
  // Gives every range index a block of its own in range_ (they lie in order after Run).
  bool Unpack();
  // Takes point i's deviation again from its window: in full, or bounded by one segment.
  void Classify(int from, int to, int i, bool finite);
  // Point i's deviation taken in full where only its bound was kept.
  void Exact(int from, int to, int i);
  // The old scan over every point in order: the first of the greatest deviation, values stored.
  void ScanInOrder(int from, int to, int *index, double *deviation);
  // The deviation a look reads for leaf s: a point shown within the bound holds 0, whatever its
  // bound (kept for the next look) says.
  double Held(int s) const { return rangeWithin_[s] == kWithin ? 0.0 : rangeDev_[s]; }
  // The max-tree over the points' deviations (leaf s: point rangeLo_ + s).
  double Key(int s) const;
  // A node of the tree: the first leaf of the greatest key below it (-1 for none) and that key,
  // side by side, so that a node's two children are read from one place.
  struct Node {
    double key;
    int32_t leaf;
  };
  static Node Better(const Node &a, const Node &b) {
    if (b.leaf < 0) return a;
    if (a.leaf < 0) return b;
    return b.key > a.key ? b : a;
  }
  void SetKey(int s) {
    Node *node = tree_.Data();
    node[treeLeaves_ + s].key = Key(s);
    for (int v = (treeLeaves_ + s) >> 1; v >= 1; v >>= 1) {
      node[v] = Better(node[2 * v], node[2 * v + 1]);
    }
  }
  // SetKey for the leaves a .. b, in two parts: the leaves, then each node above them worked out
  // once. The leaves whose keys changed (to the bit) widen *changed (first, last): only the nodes
  // above those need setting. After a change most of the points taken again keep their keys (a
  // point shown within the bound holds 0 whatever its bound), and each node above them would be
  // set to what it holds.
  void SetLeaves(int a, int b, Window *changed) {
    Node *node = tree_.Data() + treeLeaves_;
    for (int s = a; s <= b; ++s) {
      const double key = Key(s);
      if (std::memcmp(&key, &node[s].key, sizeof key) == 0) continue;
      node[s].key = key;
      Widen(changed, s);
    }
  }
  static void Widen(Window *changed, int s) {
    if (s < changed->first) changed->first = s;
    if (s > changed->last) changed->last = s;
  }
  void SetAbove(int a, int b) {
    Node *node = tree_.Data();
    for (int l = (treeLeaves_ + a) >> 1, r = (treeLeaves_ + b) >> 1; l >= 1; l >>= 1, r >>= 1) {
      for (int v = l; v <= r; ++v) node[v] = Better(node[2 * v], node[2 * v + 1]);
    }
  }
  bool BuildTree();
  // The greatest key of the leaves outside a .. b (-infinity for none).
  double KeyOutside(int a, int b) const {
    const Node *node = tree_.Data();
    double most = -INFINITY;
    auto take = [&](int l, int r) {
      for (l += treeLeaves_, r += treeLeaves_ + 1; l < r; l >>= 1, r >>= 1) {
        if (l & 1) most = std::max(most, node[l++].key);
        if (r & 1) most = std::max(most, node[--r].key);
      }
    };
    if (a > 0) take(0, a - 1);
    if (b + 1 < treeLeaves_) take(b + 1, treeLeaves_ - 1);
    return most;
  }
  // Between SetLeaves and SetAbove of leaves a .. b: their bounds that the look for the worst point
  // would take in full at the top of the tree, one walk up the tree each, are taken here, greatest
  // first.
  // The leaves it took widen *changed.
  void ExactBelowTop(int from, int to, int a, int b, Window *changed);
  // The deviation of point i from the samples; j: where the search for its samples starts (moved
  // on for the next point); *window: the samples it read. *end: where the last point's window
  // ended when that point was i - 1 (the window's end only moves on from point to point), else
  // 0; set to where this one's ends.
  double PointDeviation(const SampleBuffer &buf, int i, int *j, Window *window, int *end) const;

  LPic &pic_;
  bool shortcuts_ = true;  // dots and deviations shown within the bound not simulated in full
  int oversample_ = 1;
  double dt_ = 0.0;
  double maxStep_ = 0.0;
  double shortMove_ = 0.0;  // a squared move below this is shorter than maxStep_
  int seek_ = 0;
  SampleBuffer samples_;

  // The range search's simulation and deviations: [to - from + 1] states, [hi - lo + 1]
  // deviations.
  SampleBuffer range_{false};
  SampleBuffer scratch_{false};
  HArray<State> states_{0, 1024};
  // The deviations the look reads, and (rangeTight_) the least bound known of each, which a bound
  // of a point whose window's samples moved grows from.
  HArray<double> rangeDev_{0, 1024}, rangeTight_{0, 1024};
  int rangeCount_ = 0;              // range indices of the search: to - from + 1
  int rangeLo_ = 0, rangeHi_ = -1;  // its points
  int total_ = 0;                   // its samples
  // Until the first change the samples lie in order in range_ and the states count them
  // (pristine_); after it, range index k's samples are sampleCount_[k] from block_[k] (room for
  // blockRoom_[k]), counted by the Fenwick tree fenwick_ [1 .. rangeCount_], and new blocks are
  // taken from poolEnd_ on.
  bool pristine_ = true;
  HArray<int32_t> block_{0, 1024}, blockRoom_{0, 1024}, sampleCount_{0, 1024};
  HArray<int32_t> fenwick_{0, 1024};
  int poolEnd_ = 0;
  // A window's start, its end and the samples read, each walked on from its last place.
  mutable Cursor countCursor_, endCursor_, placeCursor_;
  // A resimulation's new dwells and sample counts, from its start.
  HArray<int32_t> newDwell_{0, 1024}, newCount_{0, 1024};
  // How far the samples of each range index of a resimulation moved (from the first from which
  // every point keeps its dwell and count), and how far those of each point's window moved
  // (shift_, from shiftFirst_, shiftCount_ points).
  HArray<double> moved_{0, 1024}, shift_{0, 1024};
  HArray<int32_t> queue_{0, 1024};
  int shiftFirst_ = 0, shiftCount_ = 0;
  // A window's samples gathered where their blocks lie apart.
  HArray<double> gatherX_{0, 1024}, gatherY_{0, 1024}, gatherZ_{0, 1024};
  int zeros_ = 0;  // gatherZ_'s first entries known to be zeros
  // The max-tree: tree_[1] holds the first point of the greatest key; treeLeaves_ leaves.
  HArray<Node> tree_{0, 1024};
  HArray<int32_t> bounds_{0, 1024};  // ExactBelowTop's leaves
  int treeLeaves_ = 0;
  bool treeReady_ = false;
  bool failed_ = false;  // memory ran out while a window's samples were gathered
  // What rangeDev_ holds of a point's deviation: kExact, kWithin (shown no more than the value
  // kept, which is within below: read as 0) or kAtMost (shown no more than the value kept, taken in
  // full once it could be the worst).
  static constexpr uint8_t kExact = 0, kWithin = 1, kAtMost = 2;
  HArray<uint8_t> rangeWithin_{0, 1024};
  bool valid_ = false;
  int rangeFrom_ = 0, rangeTo_ = -1;
  double rangeBelow_ = 0.0;  // the deviations kept as 0 are within this
  int touched_[kMaxTouched] = {};
  int touchedCount_ = 0;
  // The prepared range's targets and the targets on the way from each to the next.
  HArray<LPicVector> targets_{0, 1024};
  HArray<int32_t> steps_{0, 1024};
  bool prepared_ = false;
  bool flat_ = false;  // the prepared range's run lies in the plane z = 0
  int preparedFrom_ = 0, preparedTo_ = -1;
};

bool ScanSimulator::AtRest(int f, int l) const {
  // Started at rest on a target it sits on, the beam meets an error of 0 and an acceleration of
  // 0 at every sample, moves by 0 and stays (a place within the limits is clamped nowhere; dt
  // finite, so 0 dt is 0). Every target is that place, and no move between equal targets takes
  // steps on the way.
  if (!shortcuts_ || !(dt_ < INFINITY) || f > l) return false;
  const LPicPoint *p = pic_.pointData;
  const double x = p[f].x, y = p[f].y, z = p[f].z;
  if (!(std::fabs(x) <= kMaxPosition && std::fabs(y) <= kMaxPosition &&
        std::fabs(z) <= kMaxPosition)) {
    return false;
  }
  for (int k = f + 1; k <= l; ++k) {
    if (!(p[k].x == x && p[k].y == y && p[k].z == z)) return false;
  }
  return true;
}

int ScanSimulator::MoveTargets(const LPicVector &here, const LPicVector &there) const {
  const double dy = there.y - here.y, dx = there.x - here.x, dz = there.z - here.z;
  const double lengthSq = dy * dy + dx * dx + dz * dz;
  // A move clearly shorter than the step needs no root: its square is below the step's square by
  // far more than the rounding of either.
  const double d = lengthSq < shortMove_ ? 0.0 : std::sqrt(lengthSq);
  if (maxStep_ > 0.0 && d >= maxStep_) {
    const double q = d / maxStep_;
    return q >= kMaxPointsPerMove ? kMaxPointsPerMove : static_cast<int>(q);
  }
  return 0;
}

bool ScanSimulator::Prepare(int from, int to) {
  prepared_ = false;
  const int n = to - from + 1;
  if (n <= 0) return true;
  if (!targets_.SetSize(n) || !steps_.SetSize(n)) return false;
  const LPicPoint *p = pic_.pointData;
  for (int i = from, w = W(from); i <= to; ++i) {
    targets_[i - from] = Target(p[w]);
    if (i < to) w = NextW(w);
  }
  for (int k = 0; k + 1 < n; ++k) steps_[k] = MoveTargets(targets_[k], targets_[k + 1]);
  steps_[n - 1] = 0;
  // A run in the plane z = 0 keeps the beam there: every target's z and so every sample's is a
  // zero.
  flat_ = true;
  for (int k = pic_.contourCache.first; k <= pic_.contourCache.last && flat_; ++k) {
    flat_ = p[k].z == 0.0;
  }
  prepared_ = true;
  preparedFrom_ = from;
  preparedTo_ = to;
  return true;
}

__attribute__((always_inline)) inline bool ScanSimulator::SimulatePoint(
    Beam &beam, int dwell, const LPicVector &here, const LPicVector &there, int k, int i,
    SampleBuffer &buf, bool ownOnly) const {
  const int os = oversample_;
  // The last dwell target's sample and those on the way on belong to the next point.
  const int dwellSteps = ownOnly ? (dwell > 0 ? dwell - 1 : 0) : dwell;
  if (ownOnly) k = 0;
  if (!buf.Reserve(int64_t{buf.Count()} + int64_t{dwellSteps + k} * os)) return false;
  double *const ox = buf.X(), *const oy = buf.Y(), *const oz = buf.Z();
  int32_t *const op = buf.Point();
  const bool points = buf.KeepsPoints(), keepZ = buf.KeepsZ();
  int out = buf.Count();
  const double dt = dt_;
#if defined(__SSE2__)
  // x and y side by side, z in a lane of its own: every lane takes the steps of the model in the
  // same order, so the samples are the same to the bit as one axis at a time. Halving is a
  // multiplication by 0.5, which rounds exactly as the division by 2 does. The step is inlined so
  // that the beam's state stays in registers from sample to sample.
  const __m128d spring = _mm_set1_pd(kSpring), damping = _mm_set1_pd(kDamping),
                dt2 = _mm_set1_pd(dt), half = _mm_set1_pd(0.5);
  __m128d &pxy = beam.pxy, &vxy = beam.vxy, &pz = beam.pz, &vz = beam.vz;
  auto step = [&](double tx, double ty, double tz, int32_t belongs) __attribute__((always_inline)) {
    const __m128d txy = _mm_set_pd(ty, tx), tzz = _mm_set_sd(tz);
    for (int s = 0; s < os; ++s) {
      // The limits seldom bite: they are applied behind a branch, which the processor predicts,
      // so that the comparisons stay off the chain of steps from sample to sample.
      __m128d exy = _mm_sub_pd(txy, pxy), ez = _mm_sub_pd(tzz, pz);
      if (Outside(_mm_or_pd(Outside(exy, kMaxError), Outside(ez, kMaxError)))) {
        exy = ClampLanes(exy, kMaxError);
        ez = ClampLanes(ez, kMaxError);
      }
      const __m128d axy = _mm_sub_pd(_mm_mul_pd(exy, spring), _mm_mul_pd(vxy, damping));
      const __m128d az = _mm_sub_pd(_mm_mul_pd(ez, spring), _mm_mul_pd(vz, damping));
      pxy = _mm_add_pd(_mm_add_pd(pxy, _mm_mul_pd(vxy, dt2)),
                       _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(axy, dt2), dt2), half));
      pz = _mm_add_pd(_mm_add_pd(pz, _mm_mul_pd(vz, dt2)),
                      _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(az, dt2), dt2), half));
      if (Outside(_mm_or_pd(Outside(pxy, kMaxPosition), Outside(pz, kMaxPosition)))) {
        pxy = ClampLanes(pxy, kMaxPosition);
        pz = ClampLanes(pz, kMaxPosition);
      }
      vxy = _mm_add_pd(vxy, _mm_mul_pd(axy, dt2));
      vz = _mm_add_pd(vz, _mm_mul_pd(az, dt2));
      _mm_storel_pd(ox + out, pxy);
      _mm_storeh_pd(oy + out, pxy);
      if (keepZ) _mm_store_sd(oz + out, pz);
      if (points) op[out] = belongs;
      ++out;
    }
  };
#else
  double &px = beam.pos.x, &py = beam.pos.y, &pz = beam.pos.z, &vx = beam.vel.x, &vy = beam.vel.y,
         &vz = beam.vel.z;
  auto step = [&](double tx, double ty, double tz, int32_t belongs) {
    for (int s = 0; s < os; ++s) {
      const double ex = Clamp(tx - px, kMaxError), ey = Clamp(ty - py, kMaxError),
                   ez = Clamp(tz - pz, kMaxError);
      const double ax = ex * kSpring - vx * kDamping, ay = ey * kSpring - vy * kDamping,
                   az = ez * kSpring - vz * kDamping;
      px = Clamp(px + vx * dt + ax * dt * dt / 2, kMaxPosition);
      py = Clamp(py + vy * dt + ay * dt * dt / 2, kMaxPosition);
      pz = Clamp(pz + vz * dt + az * dt * dt / 2, kMaxPosition);
      vx = vx + ax * dt;
      vy = vy + ay * dt;
      vz = vz + az * dt;
      ox[out] = px;
      oy[out] = py;
      if (keepZ) oz[out] = pz;
      if (points) op[out] = belongs;
      ++out;
    }
  };
#endif
  for (int r = 0; r < dwellSteps; ++r) step(here.x, here.y, here.z, r == dwell - 1 ? i + 1 : i);
  for (int h = 1; h <= k; ++h) {
    const double t = static_cast<double>(h) / (k + 1);
    step(here.x + (there.x - here.x) * t, here.y + (there.y - here.y) * t,
         here.z + (there.z - here.z) * t, i + 1);
  }
  buf.SetCount(out);
  return true;
}

bool ScanSimulator::Run(int from, int to, SampleBuffer &buf, State *states, int end,
                        bool endOwnOnly) {
  buf.SetCount(0);
  const LPicPoint *p = pic_.pointData;
  int w = W(from);
  const bool prepared = Prepared(from, to);
  LPicVector here, there;
  int k = 0;
  TargetsAt(from, w, to, prepared, &here, &there, &k);
  Beam beam(here, {0.0, 0.0, 0.0});
  const int last = end < to ? end : to;
  if (prepared) {
    // Every sample of the run reserved at once: grown sample by sample, a path of millions of
    // samples would be copied into ever larger blocks, each touched afresh.
    int64_t total = 0;
    for (int i = from, v = w; i <= last; ++i) {
      const int dwell = Dwell(p[v]);
      const bool own = endOwnOnly && i == last;
      total += own ? (dwell > 0 ? dwell - 1 : 0) : dwell + (i < to ? steps_[i - preparedFrom_] : 0);
      if (i < to) v = NextW(v);
    }
    if (!buf.Reserve(total * oversample_)) return false;
  }
  for (int i = from; i <= last; ++i) {
    if (states) states[i - from] = {beam.Pos(), beam.Vel(), buf.Count(), Dwell(p[w])};
    TargetsAt(i, w, to, prepared, &here, &there, &k);
    if (!SimulatePoint(beam, Dwell(p[w]), here, there, k, i, buf, endOwnOnly && i == last)) {
      return false;
    }
    if (i < to) w = NextW(w);
  }
  return true;
}

double ScanSimulator::PointDeviation(const SampleBuffer &buf, int i, int *j, Window *window,
                                     int *end) const {
  const int32_t *s = buf.Point();
  const int count = buf.Count();
  const LPicPoint &pt = pic_.pointData[i];
  // Searched in a local: a store through j could alias the samples and is kept out of the loops.
  int at = *j;
  while (at > 0 && s[at - 1] >= i) --at;
  while (at < count && s[at] < i) ++at;
  *j = at;
  const LPicVector here{pt.x, pt.y, pt.z};
  const int first = at > 0 ? at : 1;
  const int limit = i + seek_;
  int k = first > *end ? first : *end;
  while (k < count && s[k] <= limit) ++k;
  *end = k;
  const double best = NearestSegmentSquared(here, buf.Places(), first, k);
  window->first = at > 0 ? at - 1 : 0;
  window->last = k;
  return best < 0.0 ? 0.0 : best;
}

void ScanSimulator::RangeWindow(int from, int to, int i, Window *window) const {
  const State *states = states_.Data();
  // The first sample that belongs to range index v or a later one.
  auto firstOf = [&](int64_t v, Cursor &c) {
    if (v <= from) return 0;
    if (v > to + 1) return total_;
    const auto k = static_cast<int>(v - 1 - from);
    const int dwell = states[k].dwell;
    return CountBefore(k, c) + (dwell > 1 ? (dwell - 1) * oversample_ : 0);
  };
  const int at = firstOf(i, countCursor_);
  const int first = at > 0 ? at : 1;
  const int end = firstOf(int64_t{i} + seek_ + 1, endCursor_);
  window->first = first - 1;
  window->last = first > end ? first : end;
}

bool ScanSimulator::PointDeviationIn(int from, int to, int i) {
  // The deviation reads the samples up to those of point i + seek_; the next point's begin past
  // them and are not made where the run reaches that far.
  const int64_t reach = int64_t{i} + seek_;
  if (!Run(from, to, samples_, nullptr, reach < to ? static_cast<int>(reach) : to, reach <= to)) {
    return false;
  }
  int j = 0, end = 0;
  Window window{};
  pic_.pointData[i].value = PointDeviation(samples_, i, &j, &window, &end);
  return true;
}

double ScanSimulator::OneSegment(int from, int i, const Window &window) const {
  // With the samples finite, the deviation is the least distance of the segments in the window,
  // none NaN where the point is below 1e150 in size, and no less than 0; so the distance of one
  // segment of the window bounds it from above, whatever the others give. The segment
  // tried ends two samples past the point's last dwell sample: the beam lags its targets, and on
  // the dithered pictures that segment shows 99.7 % of the deviations within below (the last
  // dwell sample's own 37 %).
  constexpr double kSafe = 1e150;
  const LPicPoint &pt = pic_.pointData[i];
  if (!(std::fabs(pt.x) < kSafe && std::fabs(pt.y) < kSafe && std::fabs(pt.z) < kSafe) ||
      window.last - window.first < 2) {
    return -1.0;
  }
  int64_t k = int64_t{CountBefore(i - from)} + int64_t{states_[i - from].dwell} * oversample_ + 1;
  if (k < window.first + 1) k = window.first + 1;
  if (k > window.last - 1) k = window.last - 1;
  const auto at = static_cast<int>(k);
  // SegmentDistanceSquared's steps (the build contracts no product into a sum), its division left
  // out where p lies before a or past b: t = dot / dd is at most 0 for dot at most 0 (and with
  // dd = 0, where t is dot), and at least 1 for dot at least dd above 0; the squared distance to
  // that end is then its result.
  const LPicVector p{pt.x, pt.y, pt.z}, a = Place(at - 1), b = Place(at);
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const double px = p.x - a.x, py = p.y - a.y, pz = p.z - a.z;
  const double dd = dx * dx + dy * dy + dz * dz;
  const double dot = dx * px + dy * py + dz * pz;
  if (dot <= 0.0) return px * px + py * py + pz * pz;
  if (dd > 0.0 && dot >= dd) {
    const double qy = p.y - b.y, qx = p.x - b.x, qz = p.z - b.z;
    return qy * qy + qx * qx + qz * qz;
  }
  return SegmentDistanceSquared(p, a, b);
}

bool ScanSimulator::Resimulate(int from, int to, int start, int lastTouched, int *firstPoint,
                               int *lastPoint) {
  State *states = states_.Data();
  const LPicPoint *p = pic_.pointData;
  int w = W(start);
  const bool prepared = Prepared(from, to);
  Beam beam(states[start - from].pos, states[start - from].vel);
  scratch_.SetCount(0);
  scratch_.KeepZ(range_.KeepsZ());
  int stop = to + 1;
  for (int i = start; i <= to; ++i) {
    State &old = states[i - from];
    const LPicVector pos = beam.Pos(), vel = beam.Vel();
    if (i > lastTouched && std::memcmp(&old.pos, &pos, sizeof pos) == 0 &&
        std::memcmp(&old.vel, &vel, sizeof vel) == 0) {
      stop = i;
      break;
    }
    // Only the beam's state is stored yet: the windows as they were read the old counts and
    // dwells.
    old.pos = pos;
    old.vel = vel;
    // Past the last changed point the repeat counts are those the states hold: the picture's
    // points are not read again.
    const int dwell = i > lastTouched ? old.dwell : Dwell(p[w]);
    newDwell_[i - start] = dwell;
    const int before = scratch_.Count();
    LPicVector here, there;
    int k = 0;
    TargetsAt(i, w, to, prepared, &here, &there, &k);
    if (!SimulatePoint(beam, dwell, here, there, k, i, scratch_)) return false;
    newCount_[i - start] = scratch_.Count() - before;
    if (i < to) w = NextW(w);
  }
  const int changedFrom = CountBefore(start - from);
  const int oldEnd = CountBefore(stop - from);
  Affected(from, to, changedFrom, oldEnd, int64_t{start} - seek_ - 2, int64_t{stop} + 2, firstPoint,
           lastPoint);
  if (pristine_ && !Unpack()) return false;
  ForgetCursors();
  // From q on every point keeps its dwell and count: how far its samples moved is taken as they
  // are stored.
  const int q = SameFrom(from, start, stop);
  if (q < stop && !moved_.SetSize(stop - q)) return false;
  const int made = scratch_.Count();
  int at = 0;
  for (int i = start; i < q; ++i) {
    const int k = i - from, n = newCount_[i - start];
    if (n > blockRoom_[k]) {
      // A block that grows moves to the end with room to spare: a point takes few moves however
      // many repeats it gains.
      const int room = n + n / 2 + oversample_;
      if (int64_t{poolEnd_} + room > INT32_MAX || !range_.Reserve(int64_t{poolEnd_} + room)) {
        return false;
      }
      block_[k] = poolEnd_;
      blockRoom_[k] = room;
      poolEnd_ += room;
      range_.SetCount(poolEnd_);
    }
    CopyAxis(range_.X() + block_[k], scratch_.X() + at, n);
    CopyAxis(range_.Y() + block_[k], scratch_.Y() + at, n);
    if (range_.KeepsZ()) CopyAxis(range_.Z() + block_[k], scratch_.Z() + at, n);
    at += n;
    const int d = n - sampleCount_[k];
    if (d != 0) {
      for (int j = k + 1; j <= rangeCount_; j += j & -j) fenwick_[j] += d;
    }
    sampleCount_[k] = n;
    states[k].dwell = newDwell_[i - start];
  }
  // From q on the dwells and counts are those kept, and so are the blocks.
  for (int i = q; i < stop; ++i) {
    const int k = i - from, n = sampleCount_[k];
    moved_[i - q] = MoveInto(at, block_[k], n);
    at += n;
  }
  total_ += made - (oldEnd - changedFrom);
  return Shifts(from, q, stop, *firstPoint, *lastPoint);
}

double ScanSimulator::MoveInto(int at, int b, int n) {
  // A move is taken as |dx| + |dy| + |dz| (no less than its length). A sample that is not finite,
  // or that has a coordinate below 1e-140 but not 0, moves by infinity: the bound is not taken
  // there (a segment shorter than 1e-160 can make its distance's division underflow). Taken in
  // one pass with the copy: such a sample is noted, and the greatest move of the others unused.
  const SegmentPlaces made = scratch_.Places();
  const double *nx = made.x + at, *ny = made.y + at;
  double *ox = range_.X() + b, *oy = range_.Y() + b;
  auto tiny = [](double v) {
    const double a = std::fabs(v);
    return a > 0.0 && a < 1e-140;
  };
  double most = 0.0;
  int off = 0;  // as bits: no branch a sample
  if (range_.KeepsZ()) {
    const double *nz = made.z + at;
    double *oz = range_.Z() + b;
    for (int m = 0; m < n; ++m) {
      const double x = nx[m], y = ny[m], z = nz[m];
      const double d = std::fabs(x - ox[m]) + std::fabs(y - oy[m]) + std::fabs(z - oz[m]);
      off |= static_cast<int>(!(d < INFINITY)) | static_cast<int>(tiny(x)) |
             static_cast<int>(tiny(y)) | static_cast<int>(tiny(z));
      most = std::max(most, d);
      ox[m] = x;
      oy[m] = y;
      oz[m] = z;
    }
  } else {
    for (int m = 0; m < n; ++m) {
      const double x = nx[m], y = ny[m];
      const double d = std::fabs(x - ox[m]) + std::fabs(y - oy[m]);
      off |=
          static_cast<int>(!(d < INFINITY)) | static_cast<int>(tiny(x)) | static_cast<int>(tiny(y));
      most = std::max(most, d);
      ox[m] = x;
      oy[m] = y;
    }
  }
  return off != 0 ? INFINITY : most;
}

int ScanSimulator::SameFrom(int from, int start, int stop) const {
  const State *states = states_.Data();
  int q = start;
  for (int i = start; i < stop; ++i) {
    const int k = i - from;
    if (newCount_[i - start] != sampleCount_[k] || newDwell_[i - start] != states[k].dwell)
      q = i + 1;
  }
  return q;
}

bool ScanSimulator::Shifts(int from, int q, int stop, int first, int last) {
  shiftCount_ = 0;
  if (q >= stop || first > last) return true;
  if (!queue_.SetSize(stop - q) || !shift_.SetSize(last - first + 1)) return false;
  const double *moved = moved_.Data();
  const int32_t *count = sampleCount_.Data();  // by range index - from
  // Point j's window lies in the samples of range indices j - 2 .. j + seek + 1 where the first
  // and the last of them hold samples: it begins at most one sample before those of j - 1 and ends
  // at most at the first of j + seek + 1's (or at the end of the run). Both ends only move on
  // from point to point: the most is read off a queue of the range indices that are the most of
  // the rest of the stretch, falling. Beyond stop nothing moved.
  const int to = rangeTo_;
  int32_t *queue = queue_.Data();
  int head = 0, tail = 0, next = q;
  shiftFirst_ = first;
  shiftCount_ = last - first + 1;
  for (int j = first; j <= last; ++j) {
    const int64_t low = int64_t{j} - 2, high = int64_t{j} + seek_ + 1;
    double most = NAN;
    if (low >= q && count[low - from] > 0 && (high > to || count[high - from] > 0)) {
      const int end = static_cast<int>(std::min<int64_t>(high < to ? high : to, stop - 1));
      for (; next <= end; ++next) {
        while (tail > head && moved[queue[tail - 1]] <= moved[next - q]) --tail;
        queue[tail++] = next - q;
      }
      while (tail > head && queue[head] < low - q) ++head;
      most = tail > head ? moved[queue[head]] : 0.0;
    }
    shift_[j - first] = most;
  }
  return true;
}

bool ScanSimulator::ShiftedBound(int i, double moved, bool *same) {
  *same = false;
  // The samples of the window moved by at most `moved` each, so every segment's distance from the
  // point did too, and so did the least of them. The deviation as computed differs from that
  // least distance by a few roundings of the coordinates' size; 2^-40 of it (and 1e-140 where
  // the distances are tiny) is far more. The point then holds the bound it was shown by (or the
  // deviation in full) grown by both.
  const int slot = i - rangeLo_;
  const double kept = rangeTight_[slot];
  if (!(moved >= 0.0 && moved < INFINITY && kept >= 0.0 && kept < INFINITY)) return false;
  // The point's size from its target where that is its own and not cut at the reach (the target
  // is then the point itself), which the simulation has just read; else from the point.
  LPicVector at{};
  if (prepared_ && i >= preparedFrom_ && i <= preparedTo_ && W(i) == i) {
    at = targets_[i - preparedFrom_];
  }
  if (!(std::fabs(at.x) < kReach && std::fabs(at.y) < kReach && std::fabs(at.z) < kReach)) {
    const LPicPoint &pt = pic_.pointData[i];
    at = {pt.x, pt.y, pt.z};
  }
  constexpr double kSafe = 1e150;
  const double ax = std::fabs(at.x), ay = std::fabs(at.y), az = std::fabs(at.z);
  if (!(ax < kSafe && ay < kSafe && az < kSafe)) return false;
  const double size = std::max(std::max(ax, ay), std::max(az, kMaxPosition)) + 1.0;
  const double slack = 2.0 * (0x1p-40 * size + 1e-140);
  const double reach = std::sqrt(kept) + moved + slack;
  const double bound = reach * reach * (1.0 + 0x1p-40);
  rangeTight_[slot] = bound;
  if (bound <= rangeBelow_) {
    *same = rangeWithin_[slot] == kWithin;
    rangeWithin_[slot] = kWithin;
    rangeDev_[slot] = bound;
    return true;
  }
  // The bound the look reads is kept with room to grow: the windows far from a change move by a
  // few roundings at every change near them, and a bound taken anew each time would change the
  // point's key, and the max-tree above it, at every look. Any bound at or above the tight one
  // finds the same worst point (a bound that comes to the top is taken in full).
  if (rangeWithin_[slot] != kAtMost || !(bound <= rangeDev_[slot])) {
    const double room = bound * (1.0 + 0x1p-20);
    rangeDev_[slot] = room < INFINITY ? room : bound;
    rangeWithin_[slot] = kAtMost;
  } else {
    *same = true;
  }
  return true;
}

void ScanSimulator::Affected(int from, int to, int changedFrom, int oldEnd, int64_t nearFirst,
                             int64_t nearLast, int *firstPoint, int *lastPoint) const {
  // A window's ends only move on from point to point: the points whose windows meet
  // [changedFrom, oldEnd) lie in one stretch.
  Window w{};
  *firstPoint = FirstHoldingFrom(rangeLo_, rangeHi_ + 1, nearFirst, [&](int k) {
    RangeWindow(from, to, k, &w);
    return w.last >= changedFrom;
  });
  *lastPoint = FirstHoldingFrom(rangeLo_, rangeHi_ + 1, nearLast,
                                [&](int k) {
                                  RangeWindow(from, to, k, &w);
                                  return w.first >= oldEnd;
                                }) -
               1;
}

bool ScanSimulator::Unpack() {
  const int n = rangeCount_;
  if (!block_.SetSize(n) || !blockRoom_.SetSize(n) || !sampleCount_.SetSize(n) ||
      !fenwick_.SetSize(n + 1)) {
    return false;
  }
  const State *states = states_.Data();
  int32_t *tree = fenwick_.Data();
  tree[0] = 0;
  for (int k = 0; k < n; ++k) {
    const int count = (k + 1 < n ? states[k + 1].count : total_) - states[k].count;
    block_[k] = states[k].count;
    blockRoom_[k] = count;
    sampleCount_[k] = count;
    tree[k + 1] = count;
  }
  for (int j = 1; j <= n; ++j) {
    const int up = j + (j & -j);
    if (up <= n) tree[up] += tree[j];
  }
  poolEnd_ = total_;
  range_.SetCount(poolEnd_);
  pristine_ = false;
  return true;
}

int ScanSimulator::Descend(int g, int *offset) const {
  int at = 0, rest = g;
  const int32_t *tree = fenwick_.Data();
  for (int step = static_cast<int>(std::bit_floor(static_cast<unsigned>(rangeCount_))); step > 0;
       step >>= 1) {
    if (at + step <= rangeCount_ && tree[at + step] <= rest) {
      at += step;
      rest -= tree[at];
    }
  }
  *offset = rest;
  return at;
}

LPicVector ScanSimulator::Place(int g) const {
  int at = g;
  if (!pristine_) {
    int offset = 0;
    const int k = Locate(g, &offset);
    at = block_[k] + offset;
  }
  const SegmentPlaces places = range_.Places();
  return {places.x[at], places.y[at], range_.KeepsZ() ? places.z[at] : 0.0};
}

int ScanSimulator::Locate(int g, int *offset) const {
  Cursor &c = placeCursor_;
  const int32_t *n = sampleCount_.Data();
  if (c.k >= 0) {
    // Walked to from the last sample asked for where that is near.
    for (int steps = 0; steps <= kCursorWalk; ++steps) {
      if (g < c.count) {
        if (c.k == 0) break;
        --c.k;
        c.count -= n[c.k];
      } else if (c.k < rangeCount_ && g >= c.count + n[c.k]) {
        c.count += n[c.k];
        ++c.k;
      } else if (c.k < rangeCount_) {
        *offset = g - c.count;
        return c.k;
      } else {
        break;
      }
    }
  }
  c.k = Descend(g, offset);
  c.count = g - *offset;
  return c.k;
}

double ScanSimulator::WindowDeviation(int i, const Window &window) {
  const LPicPoint &pt = pic_.pointData[i];
  const LPicVector here{pt.x, pt.y, pt.z};
  SegmentPlaces places = range_.Places();
  int first = window.first + 1, end = window.last;
  const int n = window.last - window.first;
  const bool keepZ = range_.KeepsZ();
  if ((!pristine_ || !keepZ) && n >= 2) {
    if (!gatherZ_.SetSize(std::max(n, gatherZ_.Count())) ||
        (!pristine_ && (!gatherX_.SetSize(n) || !gatherY_.SetSize(n)))) {
      failed_ = true;
      return 0.0;
    }
    if (!keepZ) {
      // Samples without z lie in the plane z = 0: the window's z are zeros.
      for (; zeros_ < n; ++zeros_) gatherZ_[zeros_] = 0.0;
    }
    if (pristine_) {
      places = {range_.X() + window.first, range_.Y() + window.first, gatherZ_.Data()};
    } else {
      // The window's samples brought together from their blocks, in order.
      int offset = 0;
      for (int k = Locate(window.first, &offset), at = 0; at < n; ++k, offset = 0) {
        const int take = std::min(sampleCount_[k] - offset, n - at);
        const int b = block_[k] + offset;
        CopyAxis(gatherX_.Data() + at, range_.X() + b, take);
        CopyAxis(gatherY_.Data() + at, range_.Y() + b, take);
        if (keepZ) CopyAxis(gatherZ_.Data() + at, range_.Z() + b, take);
        at += take;
      }
      if (keepZ) zeros_ = 0;
      places = {gatherX_.Data(), gatherY_.Data(), gatherZ_.Data()};
    }
    first = 1;
    end = n;
  }
  const double best = prepared_ && flat_ ? NearestSegmentSquaredFlat(here, places, first, end)
                                         : NearestSegmentSquared(here, places, first, end);
  return best < 0.0 ? 0.0 : best;
}

void ScanSimulator::Classify(int from, int to, int i, bool finite) {
  const int slot = i - rangeLo_;
  Window w{};
  RangeWindow(from, to, i, &w);
  const double one = finite ? OneSegment(from, i, w) : -1.0;
  if (one >= 0.0 && one <= rangeBelow_) {
    rangeWithin_[slot] = kWithin;
    rangeDev_[slot] = one;
    rangeTight_[slot] = one;
  } else if (one >= 0.0) {
    rangeWithin_[slot] = kAtMost;
    rangeDev_[slot] = one;
    rangeTight_[slot] = one;
  } else {
    rangeWithin_[slot] = kExact;
    rangeDev_[slot] = WindowDeviation(i, w);
    rangeTight_[slot] = rangeDev_[slot];
  }
}

void ScanSimulator::Exact(int from, int to, int i) {
  const int slot = i - rangeLo_;
  Window w{};
  RangeWindow(from, to, i, &w);
  rangeWithin_[slot] = kExact;
  rangeDev_[slot] = WindowDeviation(i, w);
  rangeTight_[slot] = rangeDev_[slot];
}

void ScanSimulator::ScanInOrder(int from, int to, int *index, double *deviation) {
  *index = -1;
  *deviation = 0.0;
  const LPicContourCache &run = pic_.contourCache;
  for (int i = rangeLo_; i <= rangeHi_; ++i) {
    LPicPoint &pt = pic_.pointData[i];
    const int slot = i - rangeLo_;
    // The worst is the first point of the greatest deviation: a later point whose deviation is no
    // more than the worst so far cannot be it, and a marked one is passed over.
    if (rangeWithin_[slot] == kAtMost && !pt.mark && (i == 0 || rangeDev_[slot] > *deviation)) {
      Exact(from, to, i);
    }
    pt.value = Held(slot);
    if (pt.mark) continue;
    if (i == 0 || pt.value > *deviation) {
      *index = i;
      *deviation = pt.value;
    }
  }
  // The search's caller takes a closed run's last point as its first, and reads that one's value.
  if (*index == run.last && run.closed != 0 && rangeHi_ >= rangeLo_ &&
      rangeWithin_[run.first - rangeLo_] != kExact) {
    Exact(from, to, run.first);
    pic_.pointData[run.first].value = rangeDev_[run.first - rangeLo_];
  }
}

double ScanSimulator::Key(int s) const {
  // The picture's first point is looked at before the tree (a scan in order takes it whatever
  // it holds); a marked point is passed over, and a deviation that is not a number never beats
  // the worst so far.
  const int i = rangeLo_ + s;
  if (i == 0 || pic_.pointData[i].mark) return -INFINITY;
  const double v = Held(s);
  return v == v ? v : -INFINITY;
}

bool ScanSimulator::BuildTree() {
  const int points = rangeHi_ - rangeLo_ + 1;
  treeLeaves_ = static_cast<int>(std::bit_ceil(static_cast<unsigned>(points)));
  if (!tree_.SetSize(2 * treeLeaves_)) return false;
  Node *node = tree_.Data();
  for (int s = 0; s < treeLeaves_; ++s) {
    node[treeLeaves_ + s] = s < points ? Node{Key(s), s} : Node{-INFINITY, -1};
  }
  node[0] = {-INFINITY, -1};
  for (int v = treeLeaves_ - 1; v >= 1; --v) node[v] = Better(node[2 * v], node[2 * v + 1]);
  treeReady_ = true;
  return true;
}

void ScanSimulator::ExactBelowTop(int from, int to, int a, int b, Window *changed) {
  // The look takes the top of the tree in full while it is a bound, and ends at the first point of
  // the greatest key known in full. Every bound below the greatest key known in full (or kept
  // outside a .. b) stays a bound there, and every other one comes to the top in turn, greatest
  // first; a bound that equals such a key is taken in full too, which changes only what is known.
  // So the same bounds are taken here, greatest first, and the nodes above set once.
  Node *node = tree_.Data() + treeLeaves_;
  double known = KeyOutside(a, b);
  for (int s = a; s <= b; ++s) {
    if (rangeWithin_[s] != kAtMost) known = std::max(known, node[s].key);
  }
  int n = 0;
  for (int s = a; s <= b; ++s) {
    const double key = node[s].key;
    if (rangeWithin_[s] != kAtMost || !(key > -INFINITY && key >= known)) continue;
    // Without room the look takes them as before.
    if (n == bounds_.Count() && !bounds_.SetSize(n < 64 ? 64 : 2 * n)) return;
    bounds_[n++] = s;
  }
  int32_t *leaf = bounds_.Data();
  std::sort(leaf, leaf + n, [&](int32_t u, int32_t v) {
    return node[u].key > node[v].key || (node[u].key == node[v].key && u < v);
  });
  for (int k = 0; k < n; ++k) {
    const int s = leaf[k];
    if (node[s].key < known) break;
    Exact(from, to, rangeLo_ + s);
    node[s].key = Key(s);
    Widen(changed, s);
    known = std::max(known, node[s].key);
  }
}

bool ScanSimulator::Finish() {
  if (valid_ && shortcuts_ && rangeHi_ >= rangeLo_) {
    int index = -1;
    double deviation = 0.0;
    ScanInOrder(rangeFrom_, rangeTo_, &index, &deviation);
  }
  Forget();
  if (failed_) {
    failed_ = false;
    return false;
  }
  return true;
}

bool ScanSimulator::RangeDeviation(int from, int to, double below, int *index, double *deviation) {
  *index = -1;
  *deviation = 0.0;
  const LPicContourCache &run = pic_.contourCache;
  const int lo = from > run.first ? from : run.first;
  const int hi = to < run.last ? to : run.last;
  const int points = hi - lo + 1;
  if (!shortcuts_ || touchedCount_ > kMaxTouched || from != rangeFrom_ || to != rangeTo_ ||
      std::memcmp(&below, &rangeBelow_, sizeof below) != 0) {
    valid_ = false;
  }
  rangeFrom_ = from;
  rangeTo_ = to;
  rangeBelow_ = below;
  rangeLo_ = lo;
  rangeHi_ = hi;
  shiftCount_ = 0;
  // The points whose deviations are taken again.
  int first = lo, last = hi;
  if (!valid_) {
    treeReady_ = false;
    rangeCount_ = to - from + 1;
    if (!states_.SetSize(rangeCount_) || !newDwell_.SetSize(rangeCount_) ||
        !newCount_.SetSize(rangeCount_) ||
        (points > 0 && (!rangeDev_.SetSize(points) || !rangeTight_.SetSize(points) ||
                        !rangeWithin_.SetSize(points)))) {
      return false;
    }
    // A run in the plane z = 0 keeps no z (the beam stays there): the deviations read zeros.
    range_.KeepZ(!(Prepared(from, to) && flat_));
    if (!Run(from, to, range_, states_.Data())) return false;
    pristine_ = true;
    total_ = range_.Count();
    ForgetCursors();
  } else {
    // The range indices of the changed points: a point is its own index and, in a closed run,
    // also every index a whole turn of the run away.
    int start = to + 1, lastTouched = from - 1;
    for (int t = 0; t < touchedCount_; ++t) {
      const int w = touched_[t];
      int k = w, step = 0;
      if (run.closed == 1 && run.length > 0) {
        if (w < run.first || w >= run.first + run.length) continue;
        k = w - (w - from) / run.length * run.length;
        step = run.length;
      } else if (w < run.first || w > run.last) {
        continue;
      }
      for (; k <= to; k += step) {
        if (k >= from) {
          if (k < start) start = k;
          if (k > lastTouched) lastTouched = k;
        }
        if (step == 0) break;
      }
    }
    bool ok = true;
    if (start <= to) {
      ok = Resimulate(from, to, start, lastTouched, &first, &last);
    } else {
      // Nothing changed: the windows that reach past the last sample are taken again.
      Affected(from, to, total_, total_, int64_t{hi} - seek_ - 2, int64_t{hi} + 1, &first, &last);
    }
    if (!ok) {
      valid_ = false;
      touchedCount_ = 0;
      return false;
    }
  }
  touchedCount_ = 0;
  // A NaN, once in an axis of the beam's state, stays there to the end: where the last sample is
  // finite, every sample is, and the deviations are the least distances of their segments.
  bool finite = false;
  if (shortcuts_ && total_ > 0) {
    const LPicVector end = Place(total_ - 1);
    finite = std::isfinite(end.x) && std::isfinite(end.y) && std::isfinite(end.z);
  }
  // The leaves whose keys may have changed.
  Window keyed{INT32_MAX, -1};
  for (int i = first; i <= last; ++i) {
    const int s = i - shiftFirst_;
    bool same = false;
    if (s >= 0 && s < shiftCount_ && ShiftedBound(i, shift_[s], &same)) {
      if (!same) Widen(&keyed, i - lo);
      continue;
    }
    Classify(from, to, i, finite);
    Widen(&keyed, i - lo);
  }
  if (!shortcuts_) {
    ScanInOrder(from, to, index, deviation);
  } else if (points > 0) {
    if (!treeReady_) {
      if (!BuildTree()) return false;
    } else {
      if (keyed.first <= keyed.last) {
        Window changed{INT32_MAX, -1};
        SetLeaves(keyed.first, keyed.last, &changed);
        ExactBelowTop(from, to, keyed.first, keyed.last, &changed);
        if (changed.first <= changed.last) SetAbove(changed.first, changed.last);
      }
    }
    // The worst is the first point of the greatest deviation, as a scan in order finds it: the
    // picture's first point, unmarked, is taken whatever it holds, and a later one only when its
    // deviation is greater. A bound at the top of the tree is taken in full and looked at again.
    int best = -1;
    double worst = 0.0;
    if (lo == 0 && !pic_.pointData[0].mark) {
      if (rangeWithin_[0] == kAtMost) Exact(from, to, 0);
      best = 0;
      worst = Held(0);
    }
    for (;;) {
      const int s = tree_[1].leaf;
      if (s < 0 || !(tree_[1].key > worst)) break;
      if (rangeWithin_[s] == kAtMost) {
        Exact(from, to, lo + s);
        SetKey(s);
        continue;
      }
      best = lo + s;
      worst = tree_[1].key;
      break;
    }
    *index = best;
    *deviation = worst;
    if (best >= 0) pic_.pointData[best].value = Held(best - lo);
    // The search's caller takes a closed run's last point as its first, and reads that one's
    // value.
    if (best == run.last && run.closed != 0) {
      const int slot = run.first - lo;
      if (rangeWithin_[slot] != kExact) {
        Exact(from, to, run.first);
        SetKey(slot);
      }
      pic_.pointData[run.first].value = rangeDev_[slot];
    }
  }
  valid_ = true;
  if (failed_) {
    failed_ = false;
    valid_ = false;
    return false;
  }
  return true;
}

enum class RangeResult { kDone, kAborted, kFailed };

// Repeats added within from..to of the cached run f..l, one at a time at the worst point, as
// long as each shrinks that point's deviation.
RangeResult AnchorRange(LPic &pic, const LCvtCtx &c, ScanSimulator &sim, int from, int to, double h,
                        double lGood, int r, int *added) {
  const LPicContourCache run = pic.contourCache;
  const int f = run.first, l = run.last;
  const bool closed = run.closed != 0;
  const bool stopEarly = lGood < h;
  const int lo = from > f ? from : f, hi = to < l ? to : l;
  LPicPoint *p = pic.pointData;
  for (int k = lo; k <= hi; ++k) p[k].mark = 0;
  sim.Forget();
  // A run at one place (a dot): every sample is that place, so every point's deviation is 0
  // (the least of squared distances of 0), and the search stops at its first look.
  if (0.0 <= h * h && sim.AtRest(f, l)) {
    for (int k = lo; k <= hi; ++k) p[k].value = 0.0;
    return RangeResult::kDone;
  }
  if (!sim.Prepare(from, to)) return RangeResult::kFailed;
  auto setRepeat = [&](int i, int rep) {
    p[i].repeatCount = rep;
    sim.Touch(i);
    if (closed && i == f) {
      p[l].repeatCount = rep;
      sim.Touch(l);
    }
  };
  auto markDone = [&](int i) {
    p[i].mark = 1;
    sim.Marked(i);
    if (closed && i == f) {
      p[l].mark = 1;
      sim.Marked(l);
    }
  };
  const int overlap = c.o_scsim_overlap;
  for (;;) {
    int i;
    double d;
    if (!sim.RangeDeviation(from, to, h * h, &i, &d)) return RangeResult::kFailed;
    if (closed && i == l) i = f;
    if (i < 0 || d <= h * h) break;
    for (;;) {
      if (Aborted(c)) return RangeResult::kAborted;
      if (p[i].repeatCount >= r) {
        markDone(i);
        break;
      }
      const double old = p[i].value;
      setRepeat(i, p[i].repeatCount + 1);
      ++*added;
      // Only point i's deviation is read here: the range's search takes every other point's
      // again.
      const int a = i - overlap > from ? i - overlap : from;
      const int b = i + overlap < to ? i + overlap : to;
      if (!sim.PointDeviationIn(a, b, i)) return RangeResult::kFailed;
      if (!(p[i].value < old)) {
        setRepeat(i, p[i].repeatCount - 1);
        --*added;
        markDone(i);
        break;
      }
      if (p[i].value < lGood * lGood) {
        if (stopEarly) markDone(i);
        break;
      }
    }
  }
  // Every point's value as the last look leaves it (the marks still read).
  if (!sim.Finish()) return RangeResult::kFailed;
  for (int k = lo; k <= hi; ++k) p[k].mark = 0;
  return RangeResult::kDone;
}

}  // namespace

bool AnchorByScanSim(LPic &picture, const LCvtCtx &context, double h, double lGood, int r,
                     int endRepeat, int *added, bool shortcuts) noexcept {
  if (added) *added = 0;
  const LCvtCtx &c = context;
  ScanSimulator sim(picture, c, shortcuts);
  if (!sim.Usable()) return true;
  int count = 0;
  picture.ResetContourCache(c);
  const int n = picture.pointCount;
  for (int f = 0; f < n;) {
    if (Aborted(c)) return false;
    picture.FindContour(f);
    const LPicContourCache run = picture.contourCache;
    const int l = run.last;
    LPicPoint *p = picture.pointData;
    RangeResult result = RangeResult::kDone;
    if (run.closed && l - f >= 3 && p[f].repeatCount < c.o_scsim_swrepeat &&
        p[l].repeatCount < c.o_scsim_swrepeat) {
      result = AnchorRange(picture, c, sim, f - c.o_scsim_overlap, l + c.o_scsim_overlap, h, lGood,
                           r, &count);
    } else if (l > f) {
      // The beam turns round at the ends of an open path: they dwell for the simulation.
      const int rf = p[f].repeatCount, rl = p[l].repeatCount;
      const int raised = r + endRepeat;
      if (p[f].repeatCount < raised) p[f].repeatCount = raised;
      if (p[l].repeatCount < raised) p[l].repeatCount = raised;
      result = AnchorRange(picture, c, sim, f, l, h, lGood, r, &count);
      p[f].repeatCount = rf;
      p[l].repeatCount = rl;
    }
    if (result != RangeResult::kDone) return false;
    f = l + 1;
  }
  if (added) *added = count;
  return true;
}

bool SimulateScanner(LPic &picture, const LCvtCtx &context, int from, int to,
                     LPic &samples) noexcept {
  picture.ResetContourCache(context);
  picture.FindContour(from < 0 ? 0 : (from >= picture.pointCount ? picture.pointCount - 1 : from));
  ScanSimulator sim(picture, context);
  PicWriter w(samples, picture);
  if (!sim.Usable() || picture.pointCount == 0) return true;
  if (!sim.Simulate(from, to)) return false;
  const SampleBuffer &all = sim.Samples();
  const SegmentPlaces places = all.Places();
  for (int k = 0; k < all.Count(); ++k) {
    LPicPoint q;
    q.x = places.x[k];
    q.y = places.y[k];
    q.z = places.z[k];
    q.link = all.Point()[k];
    w.Add(q);
  }
  return !w.Failed();
}
