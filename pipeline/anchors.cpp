// Anchor detection: repeat counts at the corners a scanner cannot follow at full speed, by the
// angle of the path, by the turn of the normals, and by simulating the scanner.
#include "pipeline/picsteps.h"

#include <atomic>
#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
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
  for (int i = 0; i < pic.pointCount; ++i) {
    pic.FindContour(i);
    if (!run.closed && (i <= run.first || i >= run.last)) continue;
    visit(i, pic.WrapContourIndex(i - 1), pic.WrapContourIndex(i + 1));
  }
}

struct Legs {
  double la;   // |a|, a = prev - point
  double lb;   // |b|, b = next - point
  double dot;  // a.b
};

Legs LegsAt(const LPicPoint *p, int i, int prev, int next) {
  const double ax = p[prev].x - p[i].x, ay = p[prev].y - p[i].y, az = p[prev].z - p[i].z;
  const double bx = p[next].x - p[i].x, by = p[next].y - p[i].y, bz = p[next].z - p[i].z;
  return {std::sqrt(ax * ax + ay * ay + az * az), std::sqrt(bx * bx + by * by + bz * bz),
          ax * bx + ay * by + az * bz};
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
    const Legs g = LegsAt(p, i, prev, next);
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
// Dwell targets per point and samples per target the simulation takes at most, whatever the
// repeat counts and parameters say.
constexpr int kMaxDwellTargets = 64;
constexpr int kMaxOversample = 64;

struct Sample {
  LPicVector p;
  int32_t point;  // the point index the sample belongs to
};

double Clamp(double v, double limit) {
  return v < -limit ? -limit : (v > limit ? limit : v);
}

// The simulation of one contour range and the deviations it gives, with its sample buffers kept
// from call to call.
//
// The search for the worst point of a range simulates the whole range again after every repeat
// added. Before a changed point the targets are the same, so the beam is too: the range's
// simulation keeps the beam's state at every point and starts again at the first changed one, and
// a point's deviation is taken again only when the samples it read are no longer the same.
class ScanSimulator {
 public:
  ScanSimulator(LPic &pic, const LCvtCtx &c) : pic_(pic), c_(c) {
    oversample_ =
        c.o_scsim_oversample < 1
            ? 1
            : (c.o_scsim_oversample > kMaxOversample ? kMaxOversample : c.o_scsim_oversample);
    const double rate = c.o_scsim_freq * 1000.0 * oversample_;
    dt_ = rate > 0.0 ? 1.0 / rate : 0.0;
  }
  bool Usable() const { return dt_ > 0.0; }

  // samples := the beam over the wrapped indices from..to. False when memory runs out.
  bool Simulate(int from, int to) { return Run(from, to, from, samples_, nullptr); }
  const HArray<Sample> &Samples() const { return samples_; }

  // Deviation of every point of from..to (within the cached run) from the simulated path of
  // from..to, stored in the points' value; the worst candidate in *index (-1: none) and its
  // deviation.
  bool Deviation(int from, int to, bool unmarkedOnly, int *index, double *deviation);
  // The same for the range a repeat search works on, reusing what the changes since the last call
  // left as it was.
  bool RangeDeviation(int from, int to, int *index, double *deviation);
  // Point i's repeat count changed since the last RangeDeviation.
  void Touch(int i) {
    if (touchedCount_ < kMaxTouched) touched_[touchedCount_] = i;
    ++touchedCount_;
  }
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
  };
  static constexpr int kMaxTouched = 4;

  const LPicPoint &W(int k) const { return pic_.pointData[pic_.WrapContourIndex(k)]; }
  void Step(const LPicVector &target, int32_t belongs, HArray<Sample> &buf);
  // Simulates the points start..to of the range from..to into buf, which holds the samples of the
  // points before start; states (indexed from `from`) record the beam before each point.
  bool Run(int from, int to, int start, HArray<Sample> &buf, State *states);
  // The deviation of point i from the samples; j: where the search for its samples starts (moved
  // on for the next point); *last: the index of the last sample looked at.
  double PointDeviation(const HArray<Sample> &buf, int i, int *j, int *last) const;

  LPic &pic_;
  const LCvtCtx &c_;
  int oversample_ = 1;
  double dt_ = 0.0;
  LPicVector pos_{};
  LPicVector vel_{};
  HArray<Sample> samples_{0, 4096};
  bool failed_ = false;

  // The range search's simulation and deviations: [to - from + 1] states, [hi - lo + 1]
  // deviations and last samples read.
  HArray<Sample> range_{0, 4096};
  HArray<State> states_{0, 1024};
  HArray<double> rangeDev_{0, 1024};
  HArray<int32_t> rangeLast_{0, 1024};
  bool valid_ = false;
  int rangeFrom_ = 0, rangeTo_ = -1;
  int touched_[kMaxTouched] = {};
  int touchedCount_ = 0;
};

void ScanSimulator::Step(const LPicVector &target, int32_t belongs, HArray<Sample> &buf) {
  const double dt = dt_;
  double *p[3] = {&pos_.x, &pos_.y, &pos_.z};
  double *v[3] = {&vel_.x, &vel_.y, &vel_.z};
  const double t[3] = {target.x, target.y, target.z};
  for (int s = 0; s < oversample_; ++s) {
    for (int k = 0; k < 3; ++k) {
      const double e = Clamp(t[k] - *p[k], kMaxError);
      const double acc = e * kSpring - *v[k] * kDamping;
      *p[k] = Clamp(*p[k] + *v[k] * dt + acc * dt * dt / 2, kMaxPosition);
      *v[k] = *v[k] + acc * dt;
    }
    if (!buf.Add({pos_, belongs})) failed_ = true;
  }
}

bool ScanSimulator::Run(int from, int to, int start, HArray<Sample> &buf, State *states) {
  failed_ = false;
  if (start == from) {
    if (!buf.SetSize(0)) return false;
    const LPicPoint &first = W(from);
    pos_ = {first.x, first.y, first.z};
    vel_ = {0.0, 0.0, 0.0};
  } else {
    const State &s = states[start - from];
    if (!buf.SetSize(s.count)) return false;
    pos_ = s.pos;
    vel_ = s.vel;
  }
  const double maxStep = c_.o_scsim_maxdist;
  for (int i = start; i <= to && !failed_; ++i) {
    if (states) states[i - from] = {pos_, vel_, buf.Count()};
    const LPicPoint &cur = W(i);
    int k = 0;
    if (i < to) {
      const LPicPoint &next = W(i + 1);
      const double d = PointDistance(cur, next);
      if (maxStep > 0.0 && d >= maxStep) {
        const double q = d / maxStep;
        k = q >= kMaxPointsPerMove ? kMaxPointsPerMove : static_cast<int>(q);
      }
    }
    int dwell = cur.repeatCount + 1;
    if (dwell > kMaxDwellTargets) dwell = kMaxDwellTargets;
    const LPicVector here{cur.x, cur.y, cur.z};
    for (int r = 0; r < dwell; ++r) Step(here, r == dwell - 1 ? i + 1 : i, buf);
    if (k > 0) {
      const LPicPoint &next = W(i + 1);
      for (int h = 1; h <= k; ++h) {
        const double t = static_cast<double>(h) / (k + 1);
        Step({cur.x + (next.x - cur.x) * t, cur.y + (next.y - cur.y) * t,
              cur.z + (next.z - cur.z) * t},
             i + 1, buf);
      }
    }
  }
  return !failed_;
}

double ScanSimulator::PointDeviation(const HArray<Sample> &buf, int i, int *j, int *last) const {
  const Sample *s = buf.Data();
  const int count = buf.Count();
  const int seek = c_.o_scsim_seek;
  const LPicPoint &pt = pic_.pointData[i];
  while (*j > 0 && s[*j - 1].point >= i) --*j;
  while (*j < count && s[*j].point < i) ++*j;
  double best = -1.0;
  const LPicVector here{pt.x, pt.y, pt.z};
  int k = *j > 0 ? *j : 1;
  for (; k < count && s[k].point <= i + seek; ++k) {
    const double d = SegmentDistanceSquared(here, s[k - 1].p, s[k].p);
    if (best < 0.0 || d < best) best = d;
  }
  *last = k;
  return best < 0.0 ? 0.0 : best;
}

bool ScanSimulator::Deviation(int from, int to, bool unmarkedOnly, int *index, double *deviation) {
  *index = -1;
  *deviation = 0.0;
  if (!Simulate(from, to)) return false;
  const LPicContourCache &run = pic_.contourCache;
  const int lo = from > run.first ? from : run.first;
  const int hi = to < run.last ? to : run.last;
  int j = 0, last = 0;
  for (int i = lo; i <= hi; ++i) {
    LPicPoint &pt = pic_.pointData[i];
    pt.value = PointDeviation(samples_, i, &j, &last);
    if (unmarkedOnly && pt.mark) continue;
    if (i == 0 || pt.value > *deviation) {
      *index = i;
      *deviation = pt.value;
    }
  }
  return true;
}

bool ScanSimulator::RangeDeviation(int from, int to, int *index, double *deviation) {
  *index = -1;
  *deviation = 0.0;
  const LPicContourCache &run = pic_.contourCache;
  const int lo = from > run.first ? from : run.first;
  const int hi = to < run.last ? to : run.last;
  const int points = hi - lo + 1;
  if (touchedCount_ > kMaxTouched || from != rangeFrom_ || to != rangeTo_) valid_ = false;
  int start = to + 1;  // the first point whose targets changed
  if (!valid_) {
    if (!states_.SetSize(to - from + 1) ||
        (points > 0 && (!rangeDev_.SetSize(points) || !rangeLast_.SetSize(points)))) {
      return false;
    }
    start = from;
  } else {
    for (int i = from; i <= to && start > to; ++i) {
      const int w = pic_.WrapContourIndex(i);
      for (int t = 0; t < touchedCount_; ++t) {
        if (touched_[t] == w) start = i;
      }
    }
  }
  touchedCount_ = 0;
  // Samples from here on may differ: every deviation that read one is taken again.
  int changedFrom = range_.Count();
  if (start <= to) {
    changedFrom = start == from ? 0 : states_[start - from].count;
    if (!Run(from, to, start, range_, states_.Data())) {
      valid_ = false;
      return false;
    }
  }
  int j = 0, last = 0;
  for (int i = lo; i <= hi; ++i) {
    LPicPoint &pt = pic_.pointData[i];
    const int slot = i - lo;
    if (!valid_ || rangeLast_[slot] >= changedFrom) {
      rangeDev_[slot] = PointDeviation(range_, i, &j, &last);
      rangeLast_[slot] = last;
    }
    pt.value = rangeDev_[slot];
    if (pt.mark) continue;
    if (i == 0 || pt.value > *deviation) {
      *index = i;
      *deviation = pt.value;
    }
  }
  valid_ = true;
  rangeFrom_ = from;
  rangeTo_ = to;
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
    if (closed && i == f) p[l].mark = 1;
  };
  const int overlap = c.o_scsim_overlap;
  for (;;) {
    int i;
    double d;
    if (!sim.RangeDeviation(from, to, &i, &d)) return RangeResult::kFailed;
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
      int wi;
      double wd;
      const int a = i - overlap > from ? i - overlap : from;
      const int b = i + overlap < to ? i + overlap : to;
      if (!sim.Deviation(a, b, false, &wi, &wd)) return RangeResult::kFailed;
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
  for (int k = lo; k <= hi; ++k) p[k].mark = 0;
  return RangeResult::kDone;
}

}  // namespace

bool AnchorByScanSim(LPic &picture, const LCvtCtx &context, double h, double lGood, int r,
                     int endRepeat, int *added) noexcept {
  if (added) *added = 0;
  const LCvtCtx &c = context;
  ScanSimulator sim(picture, c);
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
  for (const Sample &s : sim.Samples()) {
    LPicPoint q;
    q.x = s.p.x;
    q.y = s.p.y;
    q.z = s.p.z;
    q.link = s.point;
    w.Add(q);
  }
  return !w.Failed();
}
