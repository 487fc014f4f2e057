// The scanner output model: what the scanner outputs for a picture, as a count and as a stream of
// output points, and the two operations on repeat counts that go with it.
#include "pipeline/picsteps.h"

#include <cmath>
#include <cstdint>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/picwriter.h"

// Gives the number of points to put between the ends of a move so that its k + 1 parts are each
// shorter than step, unless the cap cuts k. q is the squared distance: for q = 100 and step 3, 10
// / 3 gives k = 3 and parts of 2.5. A move no longer than step gets none, and neither does a step
// that is zero, negative or NaN.
int MoveSteps(double q, double step) noexcept {
  if (!(step > 0.0) || !(q > step * step)) return 0;
  const double k = std::sqrt(q) / step;
  return k >= kMaxPointsPerMove ? kMaxPointsPerMove : static_cast<int>(k);
}

bool ReversePicture(LPic &picture) noexcept {
  // In place: a working copy of a large picture would double its memory for the moment.
  picture.ReverseRange(0, picture.pointCount - 1);
  return true;
}

// Adds up what ExpandToOutputPoints would write without making a point; the two must change
// together. Each point counts once through n, and the loop adds its repeats, its beam delays and
// the steps of the move that leaves it.
int EstimateOutputPoints(const LPic &picture, const LCvtCtx &context) noexcept {
  const LCvtCtx &c = context;
  const int n = picture.pointCount;
  int64_t e = int64_t{n} + c.o_scp_tsp + c.o_scp_additional;
  if (n > 0) {
    const LPicPoint *p = picture.pointData;
    // The stream starts dark, so a lit first point counts as a switch.
    bool previousDark = true;
    for (int i = 0; i < n; ++i) {
      const int r = p[i].repeatCount;
      const bool dark = p[i].blank != 0;
      // A switch at a point without repeats gets no beam delays, as in the expansion.
      if (r > 0) {
        if (dark && !previousDark) {
          e += int64_t{c.o_scp_nbon} + c.o_scp_vbon + r - 1;
        } else if (!dark && previousDark) {
          e += int64_t{c.o_scp_nboff} + c.o_scp_vboff + r - 1;
        } else {
          e += r;
        }
      }
      if (i < n - 1) {
        e += MoveSteps(PointDistanceSquared(p[i], p[i + 1]),
                       dark ? c.o_scp_maxdist_b : c.o_scp_maxdist_d);
      }
      previousDark = dark;
    }
    // No dark move leads to the first point, so the vboff counted in the loop is taken back;
    // without repeats the loop added no delay, and nboff is added here.
    if (!p[0].blank) e += p[0].repeatCount > 0 ? 2 - c.o_scp_vboff : c.o_scp_nboff;
    if (!p[n - 1].blank) e += c.o_scp_nbon;
  }
  if (e > INT32_MAX) return INT32_MAX;
  if (e < INT32_MIN) return INT32_MIN;
  return static_cast<int>(e);
}

namespace {

// Writes output copies: a point with repeat count 0 and clear ramp marks.
class OutputStream {
 public:
  OutputStream(LPic &out, const LPic &source) noexcept : w_(out, source) {}
  // count copies of p, lit or dark, in the given colour.
  void Copies(const LPicPoint &p, int count, bool dark, const LPicColor &color) noexcept {
    // Point and colour are both copied before the first write, since the caller may pass a
    // reference to the stream's own last point.
    LPicPoint q = p;
    q.repeatCount = 0;
    q.blank = dark ? 1 : 0;
    q.color = color;
    q.softRampOff = 0;
    q.softRampOn = 0;
    for (int k = 0; k < count; ++k) w_.Add(q);
  }
  void Add(const LPicPoint &p) noexcept {
    LPicPoint q = p;
    q.softRampOff = 0;
    q.softRampOn = 0;
    w_.Add(q);
  }
  PicWriter &Writer() noexcept { return w_; }

 private:
  PicWriter w_;
};

}  // namespace

bool ExpandToOutputPoints(const LPic &picture, const LCvtCtx &context, LPic &out) noexcept {
  const LCvtCtx &c = context;
  OutputStream s(out, picture);
  PicWriter &w = s.Writer();
  const int n = picture.pointCount;
  if (n == 0) {
    const int count = c.o_scp_tsp > 0 ? c.o_scp_tsp : (c.o_scp_tsp == 0 ? 1 : 0);
    const LPicPoint origin;
    s.Copies(origin, count, true, origin.color);
  } else {
    // The estimate follows the expansion closely: a stream far past the cap is refused at once.
    const int estimate = EstimateOutputPoints(picture, context);
    // The estimate may lie somewhat above the real count, so a stream near the cap is still tried
    // and the writer decides.
    if (estimate > kMaxPicturePoints + 2 * kMaxPointsPerMove) {
      NotePointCapPassed(estimate);
      return false;
    }
    w.Reserve(int64_t{estimate} + 16);
    const LPicPoint *p = picture.pointData;
    const LPicPoint &p0 = p[0];
    s.Copies(p0, c.o_scp_tsp, true, p0.color);
    if (!p0.blank) {
      // The beam comes on at the frame's first point: on its last dark copy when there is one.
      const int before = w.Count();
      if (before > 0) {
        w.Last().blank = 0;
        w.Last().softRampOff = 1;
      }
      // With o_scp_tsp 3, o_scp_nboff 2 and no repeats, two dark copies stay, the third is lit and
      // three lit ones follow.
      s.Copies(p0, p0.repeatCount + c.o_scp_nboff + 1, false, p0.color);
      if (before == 0 && w.Count() > 0) out.pointData[0].softRampOff = 1;
    } else {
      s.Copies(p0, p0.repeatCount + 1, true, p0.color);
    }
    LPicPoint step;
    for (int i = 1; i < n && !w.Failed(); ++i) {
      const LPicPoint &prev = p[i - 1], &cur = p[i];
      const bool prevDark = prev.blank != 0;
      const int k = MoveSteps(PointDistanceSquared(prev, cur),
                              prevDark ? c.o_scp_maxdist_b : c.o_scp_maxdist_d);
      if (k > 0) {
        // Even fractions strictly between the ends: k = 3 gives 0.25, 0.5 and 0.75.
        const double dt = 1.0 / (k + 1);
        double t = 0.0;
        for (int h = 1; h <= k; ++h) {
          t += dt;
          picture.InterpolatePoint(&step, i - 1, t);
          s.Add(step);
        }
      }
      int r = cur.repeatCount;
      bool curDark = cur.blank != 0;
      // The stream must end dark. After a lit move the last point needs a repeat to reach the
      // switching branch below.
      if (i == n - 1) {
        curDark = true;
        if (r <= 0 && !prevDark) r = 1;
      }
      if (r > 0 && prevDark != curDark) {
        if (curDark) {
          // At least one copy, because the last one is turned dark next. With r 2, o_scp_vbon 3
          // and o_scp_nbon 4, four stay lit in the old colour and five are dark, nine in all as
          // estimated.
          s.Copies(cur, r + c.o_scp_vbon > 1 ? r + c.o_scp_vbon : 1, false, prev.color);
          LPicPoint &last = w.Last();
          last.color = cur.color;
          last.blank = 1;
          last.softRampOff = 1;
          s.Copies(cur, c.o_scp_nbon, true, cur.color);
        } else {
          s.Copies(cur, c.o_scp_vboff, true, prev.color);
          s.Copies(cur, 1, false, cur.color);
          w.Last().softRampOff = 1;
          s.Copies(cur, r + c.o_scp_nboff - 1, false, cur.color);
        }
      } else {
        const int before = w.Count();
        s.Copies(cur, cur.repeatCount + 1, cur.blank != 0, cur.color);
        if (prevDark != curDark && w.Count() == before + 1) w.Last().softRampOn = 1;
      }
    }
    // Still lit here when the last point is lit and was reached by a dark move, or is the
    // picture's sole point.
    if (w.Count() > 0 && !w.Last().blank) {
      LPicPoint &last = w.Last();
      last.blank = 1;
      last.softRampOff = 1;
      s.Copies(last, c.o_scp_nbon, true, last.color);
    }
  }
  if (w.Failed()) {
    (void)out.SetSize(0, kPicGrowBy);
    out.CopyAttributes(picture);
    return false;
  }
  return true;
}

// Packs n dark output points into picture points of up to 16 each, one plus 15 repeats: n = 40
// makes three, with repeat counts 15, 15 and 7.
bool AddPaddingPoints(LPic &picture, int n) noexcept {
  if (n < 1) return true;
  LPicPoint place;
  if (picture.pointCount > 0) {
    LPicPoint &last = picture.pointData[picture.pointCount - 1];
    // Without a repeat, the expansion would switch the beam off here with no delays.
    if (last.repeatCount <= 0) last.repeatCount = 1;
    last.blank = 1;
    place.x = last.x;
    place.y = last.y;
    place.z = last.z;
  }
  const int64_t count = (int64_t{n} + 15) / 16;
  if (picture.pointCount + count > kMaxPicturePoints) {
    NotePointCapPassed(picture.pointCount + count);
    return false;
  }
  while (n > 0) {
    const int c = n - 1 < 15 ? n - 1 : 15;
    LPicPoint q;
    q.x = place.x;
    q.y = place.y;
    q.z = place.z;
    q.blank = 1;
    q.repeatCount = c;
    const int before = picture.pointCount;
    picture.AddPoint(q);
    if (picture.pointCount != before + 1) return false;
    n -= c + 1;
  }
  return true;
}

// Both limits are read from bit fields of the point's attributes. The lower one is applied last
// and wins if they cross: limits 5 and 3 turn a count of 4 into 5. An upper field of 0 is a real
// limit, not a missing one.
int ClampRepeats(LPic &picture) noexcept {
  int changed = 0;
  for (int i = 0; i < picture.pointCount; ++i) {
    LPicPoint &p = picture.pointData[i];
    const int lo = (p.attributes >> kPicAttrMinRepeatShift) & kRepeatLimitMask;
    const int hi = (p.attributes >> kPicAttrMaxRepeatShift) & kRepeatLimitMask;
    int r = p.repeatCount < hi ? p.repeatCount : hi;
    if (r < lo) r = lo;
    if (r != p.repeatCount) {
      p.repeatCount = r;
      ++changed;
    }
  }
  return changed;
}
