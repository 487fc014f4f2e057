// The walker of hidden-line removal: one segment through the map, piece by piece.
#include "pipeline/hiddenlines_internal.h"

namespace hiddenlines {

bool DSHLSegItor::Step() noexcept {
  bool more = false;
  switch (kind) {
    case kUpward:
      more = ye < y1;
      break;
    case kDownward:
      more = ye > y1;
      break;
    case kRight:
      more = xe < x1;
      break;
    case kLeft:
      more = xe > x1;
      break;
    default:
      break;
  }
  if (!more) {
    kind = kFinished;
    return false;
  }
  xs = xe;
  ys = ye;
  Advance();
  return true;
}

void DSHLSegItor::AdvanceSloped(bool upward) noexcept {
  // The piece and the map's arrays in locals: every edge met lies in one slab, whose bounds are
  // read once, and no store to the walker makes the compiler load the arrays again.
  DSHLTree &t = t_;
  int32_t si;
  double ylo, yhi;
  int32_t at = t.FindInSlab(edge, ys, upward, xs, &si, &ylo, &yhi);
  const DSHLEdge *const ed = t.Edges();
  const double ax = x0, ay = y0, bx = x1, by = y1, k = k_;
  const bool touchUp = touch;
  const double ys0 = ys;
  double xs0 = xs;
  auto lineX = [&](double y) { return ax + (y - ay) * k; };
  auto xAt = [&](int32_t e, double y) { return DSHLTree::XIn(ed[e], ylo, yhi, y); };
  // Tentative end: where the segment leaves the slab.
  const double border = upward ? yhi : ylo;
  double ye0 = upward ? std::min(border, by) : std::max(border, by);
  double xe0 = ye0 == by ? bx : lineX(ye0);
  const double eps = t.EpsSame();
  // The piece ends where it crosses edge e, if that lies strictly inside it; else (touch-up) its
  // end moves onto e.
  auto crossOrTouch = [&](int32_t e) __attribute__((always_inline)) {
    const DSHLEdge &d = ed[e];
    const double den = k - d.slope;
    // x0 + (y - y0) k = xlo + (y - ylo) slope
    const double y = den == 0.0 ? NAN : (d.xlo - ylo * d.slope - ax + ay * k) / den;
    if (upward ? ys0 < y && y < ye0 : ye0 < y && y < ys0) {
      ye0 = y;
      xe0 = lineX(y);
    } else if (touchUp) {
      xe0 = xAt(e, ye0);
    }
  };
  for (;;) {
    // The left edge of the interval.
    const int32_t l = at;
    const double xl = xAt(l, ys0), dl = xe0 - xAt(l, ye0);
    if (xs0 - xl <= eps) {
      if (dl < -eps && ed[l].prevX != kNone) {
        // Leaves through the edge it starts on: the interval to the left.
        if (touchUp) xs0 = std::min(xs0, xl);
        at = ed[l].prevX;
        if (touchUp) xs0 = std::max(xs0, xAt(at, ys0));
        continue;
      }
      if (dl >= -eps && dl <= eps && touchUp) xe0 = std::max(xe0, xAt(l, ye0));
    } else if (dl < -eps) {
      crossOrTouch(l);
    } else if (dl <= eps && touchUp) {
      xe0 = std::max(xe0, xAt(l, ye0));
    }
    // The right edge.
    const int32_t r = ed[l].nextX;
    if (r == kNone) break;
    const double xr = xAt(r, ys0), dr = xe0 - xAt(r, ye0);
    if (xs0 >= xr - eps) {
      if (dr > eps) {
        if (ed[r].nextX != kNone) {
          // Goes on beyond the edge it starts on: the interval to the right.
          if (touchUp) xs0 = std::max(xs0, xr);
          at = r;
          continue;
        }
      } else if (dr < -eps) {
        if (touchUp) xs0 = std::min(xs0, xr);
      } else if (touchUp) {
        xs0 = std::min(xs0, xr);
        xe0 = std::min(xe0, xAt(r, ye0));
      }
    } else if (dr > eps) {
      crossOrTouch(r);
    } else if (dr >= -eps && touchUp) {
      xe0 = std::min(xe0, xAt(r, ye0));
    }
    break;
  }
  if (ye0 == by) xe0 = bx;
  if (touchUp) {
    const int32_t r = ed[at].nextX;
    xe0 = std::max(xe0, xAt(at, ye0));
    if (r != kNone) xe0 = std::min(xe0, xAt(r, ye0));
  }
  edge = at;
  slab = si;
  slabLo = ylo;
  slabHi = yhi;
  xs = xs0;
  xe = xe0;
  ye = ye0;
}

void DSHLSegItor::AdvanceHorizontal() noexcept {
  DSHLTree &t = t_;
  edge = t.ToSlab(edge, ys, true);
  edge = t.FindAtOrLeft(edge, ys, xs);
  // Moving left from a point on an edge runs in the interval left of it.
  if (kind == kLeft) {
    while (t.E(edge).prevX != kNone && t.XAt(edge, ys) >= xs) edge = t.E(edge).prevX;
  }
  ye = ys;
  if (kind == kPoint) {
    xe = xs;
    return;
  }
  const bool right = kind == kRight;
  xe = x1;
  auto consider = [&](double x) {
    if (right ? x > xs && x < xe : x < xs && x > xe) xe = x;
  };
  const int32_t r = t.E(edge).nextX;
  consider(right ? (r != kNone ? t.XAt(r, ys) : x1) : t.XAt(edge, ys));
  // On the slab's bottom border the edges of the slab below end here too.
  const int32_t below = t.E(edge).down;
  if (below != kNone && ys == t.SlabOf(edge).ylo) {
    int32_t b = t.FindAtOrLeft(below, ys, xs);
    if (right) {
      b = t.E(b).nextX;
      if (b != kNone) consider(t.XAt(b, ys));
    } else {
      while (t.E(b).prevX != kNone && t.XAt(b, ys) >= xs) b = t.E(b).prevX;
      consider(t.XAt(b, ys));
    }
  }
}

}  // namespace hiddenlines
