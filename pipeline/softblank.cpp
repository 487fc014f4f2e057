// Soft blanking: the beam of a free contour end is switched while it moves along the contour,
// with a dark run-up to the switch-on place and a dark run-out after the switch-off place.
#include "pipeline/picsteps.h"

#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/picwriter.h"
#include "pipeline/segmentgrid.h"

double PathLength(const LPic &picture, int a, int b) noexcept {
  double sum = 0.0;
  for (int k = a; k < b; ++k) sum += PointDistance(picture.pointData[k], picture.pointData[k + 1]);
  return sum;
}

// Walks from point a towards n, the index of the last point (not a count), to the first point at
// least lo away. If it is within hi it is taken as it is; otherwise the place is cut at the mean
// of lo and hi inside the move. With lo 9.5, hi 10.5 and points 6 and 14 away, t = 1 - (14 - 10) /
// 8 = 0.5. A path shorter than lo gives n and false.
bool FindPathDistanceForward(const LPic &picture, int a, int n, double lo, double hi, int *i,
                             double *t) noexcept {
  *i = a;
  *t = 0.0;
  if (lo <= 0.0) return true;
  double g = 0.0;
  for (int k = a; k < n; ++k) {
    const double d = PointDistance(picture.pointData[k], picture.pointData[k + 1]);
    g += d;
    if (g >= lo) {
      if (g > hi && d > 0.0) {
        *i = k;
        *t = 1.0 - (g - (lo + hi) / 2) / d;
      } else {
        *i = k + 1;
      }
      return true;
    }
  }
  *i = n;
  return false;
}

// The mirror search, from b down to a. t still runs from k - 1 to k: with k 6 away, k - 1 16 away
// and a mean of 10, t = (16 - 10) / 10 = 0.6.
bool FindPathDistanceBackward(const LPic &picture, int a, int b, double lo, double hi, int *i,
                              double *t) noexcept {
  *i = b;
  *t = 0.0;
  if (lo <= 0.0) return true;
  double g = 0.0;
  for (int k = b; k > a; --k) {
    const double d = PointDistance(picture.pointData[k - 1], picture.pointData[k]);
    g += d;
    if (g >= lo) {
      *i = k - 1;
      if (g > hi && d > 0.0) *t = (g - (lo + hi) / 2) / d;
      return true;
    }
  }
  *i = a;
  return false;
}

namespace {

double VectorCosine(double ux, double uy, double uz, double vx, double vy, double vz) {
  const double dot = ux * vx + uy * vy + uz * vz;
  const double root = std::sqrt((ux * ux + uy * uy + uz * uz) * (vx * vx + vy * vy + vz * vz));
  // A zero-length vector gives 0 instead of a division by zero, and IsHard reads that as a right
  // angle.
  return root == 0.0 ? dot : dot / root;
}

struct Place {
  int i = 0;
  double t = 0.0;
  double Position() const { return i + t; }
};

class SoftBlanker {
 public:
  SoftBlanker(const LPic &pic, const LSoftBlankArgs &a, const LSegmentGrid &grid)
      : pic_(pic), a_(a), grid_(grid), c_(std::cos(a.minAngle * kAnglePi / 180.0)) {}

  // Whether the end at point `end` is kept hard: a drawn line outside the end's own stretch
  // (places before `before` or after `after`) passes closer than mindist, not parallel to the
  // end's direction D = end - other.
  bool IsHard(int end, int other, double before, double after) const;
  bool InsideBox(const LPicPoint &p) const;
  void Soften(int f, int l, bool startSoft, bool endSoft, PicWriter &w) const;

 private:
  // Distances A1..A4 and the four places of run f..l; window 0 searches the exact distances.
  void Places(int f, int l, bool startSoft, bool endSoft, double window, Place *pl) const;
  // Takes just x, y and z from the interpolation; the blank flag, repeat count and other fields
  // are those of point p.i, and callers set what must differ.
  LPicPoint At(const Place &p) const {
    if (p.t > 0.0) {
      LPicPoint q;
      pic_.InterpolatePoint(&q, p.i, p.t);
      LPicPoint r = pic_.pointData[p.i];
      r.x = q.x;
      r.y = q.y;
      r.z = q.z;
      return r;
    }
    return pic_.pointData[p.i];
  }

  const LPic &pic_;
  const LSoftBlankArgs &a_;
  const LSegmentGrid &grid_;
  const double c_;
};

bool SoftBlanker::InsideBox(const LPicPoint &p) const {
  const double m = a_.minDistance;
  const double *b = a_.frameBox;
  return p.x >= b[0] + m && p.x <= b[1] - m && p.y >= b[2] + m && p.y <= b[3] - m &&
         p.z >= b[4] + m && p.z <= b[5] - m;
}

bool SoftBlanker::IsHard(int end, int other, double before, double after) const {
  const LPicPoint *p = pic_.pointData;
  const LPicPoint &e = p[end];
  const double dx = e.x - p[other].x, dy = e.y - p[other].y, dz = e.z - p[other].z;
  const double limitSq = a_.minDistance * a_.minDistance;
  LSegmentGridItor it;
  for (it.StartAtPoint(grid_, e, 0.0); it.current != -1; it.Next()) {
    if (!it.entry.isPiece) continue;
    const double ps = it.entry.position, pe = it.pieceEnd.position;
    // The end's own stretch touches it and could make it hard by itself, so a piece counts just
    // when it lies wholly before or wholly after that stretch.
    if (!((ps <= before && pe <= before) || (ps >= after && pe >= after))) continue;
    const int k = it.entry.index;
    const LPicPoint &s0 = p[k], &s1 = p[k + 1];
    const double cosine = VectorCosine(s1.x - s0.x, s1.y - s0.y, s1.z - s0.z, dx, dy, dz);
    // At minAngle 30, c_ is 0.866: a line within 30 degrees of the end's direction, either way
    // round, is passed over.
    if (!(cosine >= -c_ && cosine <= c_)) continue;
    if (a_.groupsSeparately && s0.group != e.group) continue;
    const LPicVector here{e.x, e.y, e.z};
    const LPicVector a{it.entry.x, it.entry.y, it.entry.z};
    const LPicVector b{it.pieceEnd.x, it.pieceEnd.y, it.pieceEnd.z};
    if (SegmentDistanceSquared(here, a, b) < limitSq) return true;
  }
  return false;
}

void SoftBlanker::Places(int f, int l, bool startSoft, bool endSoft, double window,
                         Place *pl) const {
  double a1 = startSoft ? a_.vboffDistance : 0.0, a2 = startSoft ? a_.nboffDistance : 0.0;
  double a3 = endSoft ? a_.vbonDistance : 0.0, a4 = endSoft ? a_.nbonDistance : 0.0;
  const double len = PathLength(pic_, f, l);
  // a2 and a3 count twice so that, at exact distances, a stretch of at least a2 + a3 stays between
  // the inner places. A run of 60 with all four distances 20 has total 120, so each becomes 10 and
  // the places fall at 10, 20, 40 and 50.
  const double total = a1 + 2 * a2 + 2 * a3 + a4;
  if (len < total) {
    const double s = len / total;
    a1 *= s;
    a2 *= s;
    a3 *= s;
    a4 *= s;
  }
  const double lo = 1.0 - window, hi = 1.0 + window;
  pl[0] = pl[1] = {f, 0.0};
  pl[2] = pl[3] = {l, 0.0};
  if (startSoft) {
    (void)FindPathDistanceForward(pic_, f, l, lo * a1, hi * a1, &pl[0].i, &pl[0].t);
    (void)FindPathDistanceForward(pic_, f, l, lo * (a1 + a2), hi * (a1 + a2), &pl[1].i, &pl[1].t);
  }
  if (endSoft) {
    (void)FindPathDistanceBackward(pic_, f, l, lo * (a3 + a4), hi * (a3 + a4), &pl[2].i, &pl[2].t);
    (void)FindPathDistanceBackward(pic_, f, l, lo * a4, hi * a4, &pl[3].i, &pl[3].t);
  }
}

bool InOrder(const Place *pl) {
  return pl[0].Position() <= pl[1].Position() && pl[1].Position() <= pl[2].Position() &&
         pl[2].Position() <= pl[3].Position();
}

// A run soft at both ends is written as: start point dark with its dwell, dark points up to on,
// lit points through extraOn and extraOff up to off, dark points, end point with its dwell. A
// point's blank flag governs the move that leaves it, so the beam is lit from on and dark again
// from off.
void SoftBlanker::Soften(int f, int l, bool startSoft, bool endSoft, PicWriter &w) const {
  Place pl[4];
  Places(f, l, startSoft, endSoft, 0.05, pl);
  // Snapping to nearby points can make the places cross on a short contour: then the exact
  // distances, and if even they cross, only the start is softened.
  if (!InOrder(pl)) Places(f, l, startSoft, endSoft, 0.0, pl);
  if (!InOrder(pl)) {
    endSoft = false;
    Places(f, l, startSoft, endSoft, 0.0, pl);
  }
  const LPicPoint *p = pic_.pointData;
  int next = f;  // the next source point not yet written: each is written at most once, in order
  // Both bounds are inclusive. from is raised to next, so the overlapping ranges asked for below
  // do not repeat a point, and an empty range changes nothing.
  auto copies = [&](int from, int to, bool dark) {
    if (from < next) from = next;
    for (int k = from; k <= to; ++k) {
      LPicPoint q = p[k];
      if (dark) q.blank = 1;
      w.Add(q);
    }
    if (from <= to && to + 1 > next) next = to + 1;
  };
  // A dwell of r becomes two points at one place, the first without repeats and the second with r
  // - 1: r 3 gives 0 and 2. With r 0 the point goes out once, with the count it already has.
  auto dwell = [&](LPicPoint q, int r) {
    if (r > 0) {
      q.repeatCount = 0;
      w.Add(q);
      q.repeatCount = r - 1;
    }
    w.Add(q);
  };
  const Place &on = pl[0], &extraOn = pl[1], &extraOff = pl[2], &off = pl[3];
  // A point made at a place: a new point on the move, or the source point with its dwell.
  auto place = [&](const Place &at, bool dark, int repeatIfPoint) {
    LPicPoint q = At(at);
    q.blank = dark ? 1 : 0;
    if (at.t > 0.0) {
      q.repeatCount = 0;
      w.Add(q);
      return;
    }
    dwell(q, repeatIfPoint);
    if (at.i + 1 > next) next = at.i + 1;
  };
  if (startSoft) {
    LPicPoint first = p[f];
    first.blank = 1;
    first.repeatCount = a_.vboffRepeat;
    w.Add(first);
    next = f + 1;
    // A place inside a move needs that move's first point too: for on at 7.3, point 7 is copied
    // dark and a lit point made at 7.3; for on at 7 the copies stop at 6 and place writes 7 lit.
    copies(f + 1, on.t > 0.0 ? on.i : on.i - 1, true);
    place(on, false, (f < on.i && on.i < l) ? p[on.i].repeatCount : 0);
    if (a_.nboffDistance > 0.0 || a_.nboffRepeat > 0) {
      copies(on.i + 1, extraOn.t > 0.0 ? extraOn.i : extraOn.i - 1, false);
      LPicPoint x = At(extraOn);
      x.blank = 0;
      x.repeatCount = a_.nboffRepeat;
      w.Add(x);
      if (extraOn.t == 0.0 && extraOn.i + 1 > next) next = extraOn.i + 1;
    }
  }
  if (!endSoft) {
    copies(next, l, false);
    return;
  }
  copies(next, extraOff.t > 0.0 ? extraOff.i : extraOff.i - 1, false);
  if (a_.vbonDistance > 0.0 || a_.vbonRepeat > 0) {
    LPicPoint x = At(extraOff);
    x.blank = 0;
    x.repeatCount = a_.vbonRepeat;
    w.Add(x);
    if (extraOff.t == 0.0 && extraOff.i + 1 > next) next = extraOff.i + 1;
  }
  copies(extraOff.i + 1, off.t > 0.0 ? off.i : off.i - 1, false);
  place(off, true, off.i < l ? p[off.i].repeatCount : 0);
  copies(off.i + 1, l - 1, true);
  // The end point keeps its own blank flag, which belongs to the move leaving the contour.
  LPicPoint last = p[l];
  last.repeatCount = a_.nbonRepeat;
  w.Add(last);
}

}  // namespace

bool SoftBlank(LPic &picture, const LCvtCtx &context, const LSoftBlankArgs &args,
               int *softened) noexcept {
  if (softened) *softened = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid || !grid->BuildFromSegments(picture, args.minDistance)) return false;
  SoftBlanker sb(picture, args, *grid);
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(n + n / 8 + 16);
  int count = 0;
  picture.ResetContourCache(context);
  const LPicPoint *p = picture.pointData;
  for (int f = 0; f < n;) {
    picture.FindContour(f);
    const LPicContourCache run = picture.contourCache;
    const int l = run.last;
    bool startSoft = false, endSoft = false;
    if (!run.closed && !p[f].blank) {
      if ((f == 0 || (p[f - 1].blank && p[f].repeatCount > 0)) &&
          (!args.checkBound || sb.InsideBox(p[f]))) {
        int pi = f;
        double len = 0.0;
        // pi stops at the first point at least minLength along the run, or at l: with points 4, 9
        // and 13 away and minLength 10 it is the third. IsHard then leaves out the stretch f..pi.
        while (pi < l && len < args.minLength) {
          len += PointDistance(p[pi], p[pi + 1]);
          ++pi;
        }
        int j = f;
        while (j < l && PointDistanceSquared(p[j], p[f]) == 0.0) ++j;
        startSoft = !sb.IsHard(f, j, f, pi);
      }
      // l > f must be tested first, as p[l - 1] would otherwise belong to another run or lie
      // before the array.
      if (l > f && !p[l - 1].blank && (l == n - 1 || (p[l].blank && p[l].repeatCount > 0)) &&
          (!args.checkBound || sb.InsideBox(p[l]))) {
        int j = l;
        double len = 0.0;
        while (j > f && len < args.minLength) {
          len += PointDistance(p[j - 1], p[j]);
          --j;
        }
        int k = l;
        while (k > f && PointDistanceSquared(p[k], p[l]) == 0.0) --k;
        endSoft = !sb.IsHard(l, k, j, l);
      }
    }
    if (startSoft || endSoft) {
      sb.Soften(f, l, startSoft, endSoft, w);
      count += (startSoft ? 1 : 0) + (endSoft ? 1 : 0);
    } else {
      for (int k = f; k <= l; ++k) w.Add(p[k]);
    }
    if (w.Failed()) return false;
    f = l + 1;
  }
  // The grid and the places refer to the old points, so the replacement has to wait until the last
  // run is written; a false return before it leaves the points as they were.
  ReplacePicture(picture, out);
  picture.ResetContourCache(context);
  if (softened) *softened = count;
  return true;
}
