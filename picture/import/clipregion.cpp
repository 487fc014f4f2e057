// Clipping regions: outlines kept normalised by the polygon clipper, lines cut in doubles against
// an index of the outlines' edges in horizontal bands.
#include "picture/import/clipregion.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <clipper.hpp>

namespace clip {

namespace {

namespace cl = ClipperLib;

// Each boolean operation scales its operands so that the largest coordinate is about 2^50: well
// inside the clipper's range (2^62) and within a double's exact integers.
constexpr int kScaleBits = 50;
// Distances from an edge up to this fraction of the region's size (plus one unit of it for
// regions near the origin) count as on the edge: the midpoint of a stretch along an edge lies on
// it but for rounding.
constexpr double kEdgeTolerance = 1e-9;
// Edges per band of the edge index, and the most bands.
constexpr int32_t kEdgesPerBand = 4;
constexpr int32_t kMaxBands = 4096;

double Cross(Point a, Point b) {
  return a.x * b.y - a.y * b.x;
}
Point Sub(Point a, Point b) {
  return Point{a.x - b.x, a.y - b.y};
}
Point Lerp(Point a, Point b, double t) {
  return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}
bool Finite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// Squared distance from p to the segment a..b.
double DistanceSq(Point p, Point a, Point b) {
  const Point d = Sub(b, a), q = Sub(p, a);
  const double len = d.x * d.x + d.y * d.y;
  double t = len > 0 ? (q.x * d.x + q.y * d.y) / len : 0;
  t = std::clamp(t, 0.0, 1.0);
  const Point c = Lerp(a, b, t);
  const double dx = p.x - c.x, dy = p.y - c.y;
  return dx * dx + dy * dy;
}

struct Edge {
  Point a, b;
};

}  // namespace

// The outlines with their bounds and an index of their edges by bands of y.
struct Region::Shape {
  std::vector<Ring> rings;
  std::vector<Edge> edges;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounds
  double tol = 0;                         // distance that counts as on an edge
  double bandY = 0, bandH = 1;            // bands from bandY, each bandH high
  std::vector<int32_t> bandStart;         // [bands + 1] into bandEdges
  std::vector<int32_t> bandEdges;

  explicit Shape(std::vector<Ring> r) : rings(std::move(r)) {
    bool first = true;
    for (const Ring &ring : rings) {
      for (size_t i = 0; i < ring.size(); ++i) {
        const Point a = ring[i], b = ring[(i + 1) % ring.size()];
        if (first) {
          x0 = x1 = a.x;
          y0 = y1 = a.y;
          first = false;
        }
        x0 = std::min(x0, a.x), x1 = std::max(x1, a.x);
        y0 = std::min(y0, a.y), y1 = std::max(y1, a.y);
        if (a.x != b.x || a.y != b.y) edges.push_back(Edge{a, b});
      }
    }
    const double size =
        std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1), x1 - x0, y1 - y0});
    tol = kEdgeTolerance * (1 + size);
    const int32_t count = static_cast<int32_t>(edges.size());
    const int32_t bands = std::clamp<int32_t>(count / kEdgesPerBand, 1, kMaxBands);
    bandY = y0 - tol;
    bandH = (y1 - y0 + 2 * tol) / bands;
    if (!(bandH > 0)) bandH = 1;
    bandStart.assign(static_cast<size_t>(bands) + 1, 0);
    const auto eachBand = [&](const Edge &e, auto visit) {
      const int32_t lo = Band(std::min(e.a.y, e.b.y) - tol);
      const int32_t hi = Band(std::max(e.a.y, e.b.y) + tol);
      for (int32_t k = lo; k <= hi; ++k) visit(k);
    };
    for (const Edge &e : edges) eachBand(e, [&](int32_t k) { ++bandStart[size_t(k) + 1]; });
    for (size_t k = 1; k < bandStart.size(); ++k) bandStart[k] += bandStart[k - 1];
    bandEdges.resize(static_cast<size_t>(bandStart.back()));
    std::vector<int32_t> fill(bandStart.begin(), bandStart.end() - 1);
    for (int32_t i = 0; i < count; ++i) {
      eachBand(edges[size_t(i)], [&](int32_t k) { bandEdges[size_t(fill[size_t(k)]++)] = i; });
    }
  }

  int32_t Bands() const { return static_cast<int32_t>(bandStart.size()) - 1; }
  int32_t Band(double y) const {
    const double k = std::floor((y - bandY) / bandH);
    if (!(k >= 0)) return 0;
    return k >= Bands() ? Bands() - 1 : static_cast<int32_t>(k);
  }
  // Calls visit(edge) for the edges whose bands meet y0..y1 (an edge may come more than once).
  template <class Visit>
  void EdgesNear(double ya, double yb, Visit &&visit) const {
    if (std::max(ya, yb) < y0 - tol || std::min(ya, yb) > y1 + tol) return;
    const int32_t lo = Band(std::min(ya, yb)), hi = Band(std::max(ya, yb));
    for (int32_t k = lo; k <= hi; ++k) {
      for (int32_t j = bandStart[size_t(k)]; j < bandStart[size_t(k) + 1]; ++j) {
        visit(edges[size_t(bandEdges[size_t(j)])]);
      }
    }
  }

  // 1 inside the outlines (even-odd), 0 outside, -1 on an edge.
  int Classify(Point p) const {
    if (p.x < x0 - tol || p.x > x1 + tol || p.y < y0 - tol || p.y > y1 + tol) return 0;
    const int32_t k = Band(p.y);
    bool inside = false;
    const double tolSq = tol * tol;
    for (int32_t j = bandStart[size_t(k)]; j < bandStart[size_t(k) + 1]; ++j) {
      const Edge &e = edges[size_t(bandEdges[size_t(j)])];
      if (DistanceSq(p, e.a, e.b) <= tolSq) return -1;
      if ((e.a.y > p.y) != (e.b.y > p.y)) {
        const double x = e.a.x + (p.y - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
        if (p.x < x) inside = !inside;
      }
    }
    return inside ? 1 : 0;
  }

  // Appends to ts the parameters in (0, 1) where a..b meets an edge (where it crosses one, and
  // both ends of a stretch along one).
  void Crossings(Point a, Point b, std::vector<double> &ts) const {
    const Point d = Sub(b, a);
    const double len = std::hypot(d.x, d.y);
    if (len == 0) return;
    EdgesNear(a.y, b.y, [&](const Edge &e) {
      if (std::max(e.a.x, e.b.x) < std::min(a.x, b.x) - tol ||
          std::min(e.a.x, e.b.x) > std::max(a.x, b.x) + tol) {
        return;
      }
      const Point f = Sub(e.b, e.a), g = Sub(e.a, a);
      const double denom = Cross(d, f);
      const double flen = std::hypot(f.x, f.y);
      if (std::fabs(denom) > 1e-12 * len * flen) {
        const double t = Cross(g, f) / denom, u = Cross(g, d) / denom;
        if (t > 0 && t < 1 && u >= -1e-12 && u <= 1 + 1e-12) ts.push_back(t);
        return;
      }
      // Parallel: a stretch along the edge ends where the edge's ends project.
      if (std::fabs(Cross(g, d)) > tol * len) return;
      for (Point q : {e.a, e.b}) {
        const double t = ((q.x - a.x) * d.x + (q.y - a.y) * d.y) / (len * len);
        if (t > 0 && t < 1) ts.push_back(t);
      }
    });
  }

  // Whether a..b meets an edge anywhere (crosses, touches or runs along one).
  bool Meets(Point a, Point b) const {
    bool met = false;
    const double tolSq = tol * tol;
    EdgesNear(a.y, b.y, [&](const Edge &e) {
      if (met) return;
      const Point d = Sub(b, a), f = Sub(e.b, e.a), g = Sub(e.a, a);
      const double denom = Cross(d, f);
      if (denom != 0) {
        const double t = Cross(g, f) / denom, u = Cross(g, d) / denom;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) met = true;
      }
      if (!met && (DistanceSq(e.a, a, b) <= tolSq || DistanceSq(e.b, a, b) <= tolSq ||
                   DistanceSq(a, e.a, e.b) <= tolSq || DistanceSq(b, e.a, e.b) <= tolSq)) {
        met = true;
      }
    });
    return met;
  }
};

namespace {

using ShapePtr = std::shared_ptr<const Region::Shape>;

double LargestCoordinate(const std::vector<Ring> &rings, double m) {
  for (const Ring &r : rings) {
    for (Point p : r) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
  }
  return m;
}

bool AllFinite(const std::vector<Ring> &rings) {
  for (const Ring &r : rings) {
    for (Point p : r) {
      if (!Finite(p)) return false;
    }
  }
  return true;
}

// The factor that brings the largest coordinate to about 2^kScaleBits.
double ScaleFor(double largest) {
  if (!(largest > 0)) return 1;
  int e = 0;
  (void)std::frexp(largest, &e);
  return std::ldexp(1.0, kScaleBits - e);
}

cl::Paths ToPaths(const std::vector<Ring> &rings, double scale) {
  cl::Paths paths;
  paths.reserve(rings.size());
  for (const Ring &r : rings) {
    if (r.size() < 3) continue;
    cl::Path path;
    path.reserve(r.size());
    for (Point p : r) {
      path.emplace_back(static_cast<cl::cInt>(std::llround(p.x * scale)),
                        static_cast<cl::cInt>(std::llround(p.y * scale)));
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<Ring> FromPaths(const cl::Paths &paths, double scale) {
  std::vector<Ring> rings;
  rings.reserve(paths.size());
  for (const cl::Path &path : paths) {
    if (path.size() < 3) continue;
    Ring r;
    r.reserve(path.size());
    for (const cl::IntPoint &q : path) r.push_back(Point{q.X / scale, q.Y / scale});
    rings.push_back(std::move(r));
  }
  return rings;
}

cl::PolyFillType FillOf(FillRule rule) {
  return rule == FillRule::kNonZero ? cl::pftNonZero : cl::pftEvenOdd;
}

// subject (under its rule) `op` clip (even-odd) into out; false when the clipper fails.
bool Boolean(const std::vector<Ring> &subject, FillRule subjectRule,
             const std::vector<Ring> &clipRings, cl::ClipType op, std::vector<Ring> &out) {
  if (!AllFinite(subject) || !AllFinite(clipRings)) return false;
  const double scale = ScaleFor(LargestCoordinate(clipRings, LargestCoordinate(subject, 0)));
  try {
    cl::Clipper c;
    const cl::Paths s = ToPaths(subject, scale), k = ToPaths(clipRings, scale);
    // AddPaths drops rings that enclose nothing; the clipper fails an operation left with no
    // edge, whose answer is the empty area (the whole page AND an empty clip: "newpath clip").
    const bool anySubject = !s.empty() && c.AddPaths(s, cl::ptSubject, true);
    const bool anyClip = !k.empty() && c.AddPaths(k, cl::ptClip, true);
    cl::Paths result;
    if (!anySubject && !anyClip) {
      out.clear();
      return true;
    }
    if (!c.Execute(op, result, FillOf(subjectRule), cl::pftEvenOdd)) return false;
    out = FromPaths(result, scale);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

ShapePtr MakeShape(std::vector<Ring> rings) {
  if (rings.empty()) return nullptr;
  return std::make_shared<const Region::Shape>(std::move(rings));
}

// p inside the area the rings fill under the rule (p on no ring's edge).
bool InArea(Point p, const std::vector<Ring> &rings, FillRule rule) {
  int winding = 0;
  for (const Ring &r : rings) {
    for (size_t i = 0; i < r.size(); ++i) {
      const Point a = r[i], b = r[(i + 1) % r.size()];
      if ((a.y > p.y) == (b.y > p.y)) continue;
      const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < x) winding += b.y > a.y ? 1 : -1;
    }
  }
  return rule == FillRule::kNonZero ? winding != 0 : (winding & 1) != 0;
}

const std::vector<Ring> &NoRings() {
  static const std::vector<Ring> none;
  return none;
}

}  // namespace

Region Region::Nothing() {
  return Region(nullptr, false);
}

Region Region::Rect(double x0, double y0, double x1, double y1) {
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) {
    return Nothing();
  }
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  if (x0 == x1 || y0 == y1) return Nothing();
  return Region(MakeShape({Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}), false);
}

bool Region::Area(const std::vector<Ring> &rings, FillRule rule, Region &out) {
  std::vector<Ring> normal;
  if (!Boolean(rings, rule, {}, cl::ctUnion, normal)) return false;
  out = Region(MakeShape(std::move(normal)), false);
  return true;
}

const std::vector<Ring> &Region::Outlines() const {
  return shape_ ? shape_->rings : NoRings();
}

bool Region::Combine(const Region &other, clip::Combine mode) {
  if (mode == clip::Combine::kCopy) {
    *this = other;
    return true;
  }
  const std::vector<Ring> &a = Outlines(), &b = other.Outlines();
  const bool ia = inverted_;
  bool ib = other.inverted_;
  std::vector<Ring> rings;
  bool inverted = false;
  bool ok = true;
  const auto run = [&](const std::vector<Ring> &s, const std::vector<Ring> &k, cl::ClipType op) {
    ok = Boolean(s, FillRule::kEvenOdd, k, op, rings);
  };
  switch (mode) {
    case clip::Combine::kDiff:
      ib = !ib;  // a and not b
      [[fallthrough]];
    case clip::Combine::kAnd:
      if (!ia && !ib) run(a, b, cl::ctIntersection);
      if (ia && !ib) run(b, a, cl::ctDifference);
      if (!ia && ib) run(a, b, cl::ctDifference);
      if (ia && ib) run(a, b, cl::ctUnion);
      inverted = ia && ib;
      break;
    case clip::Combine::kOr:
      if (!ia && !ib) run(a, b, cl::ctUnion);
      if (ia && !ib) run(a, b, cl::ctDifference);
      if (!ia && ib) run(b, a, cl::ctDifference);
      if (ia && ib) run(a, b, cl::ctIntersection);
      inverted = ia || ib;
      break;
    case clip::Combine::kXor:
      run(a, b, cl::ctXor);
      inverted = ia != ib;
      break;
    default:
      return false;
  }
  if (!ok) return false;
  *this = Region(MakeShape(std::move(rings)), inverted);
  return true;
}

void Region::Offset(double dx, double dy) {
  if (!shape_ || !std::isfinite(dx) || !std::isfinite(dy)) return;
  std::vector<Ring> rings = shape_->rings;
  for (Ring &r : rings) {
    for (Point &p : r) p = Point{p.x + dx, p.y + dy};
  }
  shape_ = MakeShape(std::move(rings));
}

bool Region::Contains(Point p) const {
  if (!shape_) return inverted_;
  const int c = shape_->Classify(p);
  if (c < 0) return true;
  return (c == 1) != inverted_;
}

std::vector<Piece> Region::ClipLine(const Point *pts, int32_t n) const {
  std::vector<Piece> pieces;
  if (n < 1) return pieces;
  if (!shape_ && !inverted_) return pieces;
  Piece piece;
  const auto close = [&]() {
    if (piece.size() >= 2) pieces.push_back(std::move(piece));
    piece.clear();
  };
  if (!shape_) {
    for (int32_t i = 0; i < n; ++i) piece.push_back(PiecePoint{pts[i], i, true});
    close();
    return pieces;
  }
  const Shape &s = *shape_;
  std::vector<double> ts;
  struct Stretch {
    double t0, t1;
    bool inside;
  };
  std::vector<Stretch> stretches;
  bool open = false;  // the piece being built ends at the current input point
  for (int32_t i = 0; i + 1 < n; ++i) {
    const Point a = pts[i], b = pts[i + 1];
    if (a.x == b.x && a.y == b.y) {
      if (open) piece.push_back(PiecePoint{b, i + 1, true});
      continue;
    }
    ts.assign(1, 0.0);
    s.Crossings(a, b, ts);
    std::sort(ts.begin() + 1, ts.end());
    ts.push_back(1);
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    // The stretches between crossings, inside or not; one shorter than the edge tolerance takes
    // the side of the one before it.
    stretches.clear();
    for (size_t k = 0; k + 1 < ts.size(); ++k) {
      const double t0 = ts[k], t1 = std::min(ts[k + 1], 1.0);
      if (!(t1 > t0)) continue;
      if (!stretches.empty() && (t1 - t0) * len <= s.tol) {
        stretches.back().t1 = t1;
        continue;
      }
      const bool inside = Contains(Lerp(a, b, (t0 + t1) / 2));
      if (!stretches.empty() && stretches.back().inside == inside) {
        stretches.back().t1 = t1;
      } else {
        stretches.push_back(Stretch{t0, t1, inside});
      }
    }
    for (const Stretch &st : stretches) {
      if (!st.inside) {
        close();
        continue;
      }
      if (st.t0 > 0 || !open) {
        close();
        piece.push_back(st.t0 == 0 ? PiecePoint{a, i, true}
                                   : PiecePoint{Lerp(a, b, st.t0), i, false});
      }
      if (st.t1 >= 1) {
        piece.push_back(PiecePoint{b, i + 1, true});
      } else {
        piece.push_back(PiecePoint{Lerp(a, b, st.t1), i, false});
        close();
      }
    }
    open = !stretches.empty() && stretches.back().inside && stretches.back().t1 >= 1;
  }
  close();
  return pieces;
}

bool Region::ClipArea(const std::vector<Ring> &rings, FillRule rule, std::vector<Ring> &out) const {
  if (IsEverything()) {
    out.insert(out.end(), rings.begin(), rings.end());
    return true;
  }
  if (IsNothing()) return true;
  if (!AllFinite(rings)) return false;
  const Shape &s = *shape_;
  // Outlines the clip's edge does not meet lie wholly inside or outside it; and when no outline
  // of the clip lies inside the area, the clip cuts nothing of it.
  bool met = false;
  for (const Ring &r : rings) {
    for (size_t i = 0; i < r.size() && !met; ++i) met = s.Meets(r[i], r[(i + 1) % r.size()]);
    if (met) break;
  }
  if (!met) {
    bool inside = false;
    for (const Ring &k : s.rings) inside = inside || (!k.empty() && InArea(k[0], rings, rule));
    if (!inside) {
      for (const Ring &r : rings) {
        if (!r.empty() && Contains(r[0])) out.push_back(r);
      }
      return true;
    }
  }
  std::vector<Ring> result;
  if (!Boolean(rings, rule, s.rings, inverted_ ? cl::ctDifference : cl::ctIntersection, result)) {
    return false;
  }
  out.insert(out.end(), std::make_move_iterator(result.begin()),
             std::make_move_iterator(result.end()));
  return true;
}

bool ClipPicPath(const Region &region, const LPicPoint *points, int32_t n, bool fill, bool nonZero,
                 HArray<LPicPoint> &out) {
  if (n <= 0) return true;
  // The lit runs: [first, last] with every move inside lit.
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (int32_t first = 0, i = 0; i < n; ++i) {
    if (points[i].blank || i + 1 == n) {
      runs.emplace_back(first, i);
      first = i + 1;
    }
  }
  const auto add = [&out](const LPicPoint &p) { return out.Add(p); };
  if (fill) {
    std::vector<Ring> rings;
    for (auto [first, last] : runs) {
      Ring r;
      for (int32_t i = first; i <= last; ++i) r.push_back(Point{points[i].x, points[i].y});
      // The closing point of a closed run is the implied closing edge's end.
      if (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
      rings.push_back(std::move(r));
    }
    std::vector<Ring> clipped;
    if (!region.ClipArea(rings, nonZero ? FillRule::kNonZero : FillRule::kEvenOdd, clipped)) {
      return false;
    }
    // Outlines that come back as given (in their order) keep their own points.
    size_t next = 0;
    const auto given = [&](const Ring &r) -> int32_t {
      for (size_t k = next; k < rings.size(); ++k) {
        const Ring &g = rings[k];
        if (g.size() != r.size()) continue;
        bool same = true;
        for (size_t j = 0; j < r.size() && same; ++j) same = r[j].x == g[j].x && r[j].y == g[j].y;
        if (same) return static_cast<int32_t>(k);
      }
      return -1;
    };
    for (const Ring &r : clipped) {
      const int32_t k = given(r);
      if (k >= 0) {
        next = static_cast<size_t>(k) + 1;
        for (int32_t i = runs[size_t(k)].first; i <= runs[size_t(k)].second; ++i) {
          if (!add(points[i])) return false;
        }
        out[out.Count() - 1].blank = 1;
        continue;
      }
      LPicPoint p = points[0];
      p.blank = 0;
      p.z = 0;
      for (Point q : r) {
        p.x = q.x;
        p.y = q.y;
        if (!add(p)) return false;
      }
      p.x = r[0].x;
      p.y = r[0].y;
      p.blank = 1;
      if (!add(p)) return false;
    }
    return true;
  }
  std::vector<Point> line;
  for (auto [first, last] : runs) {
    line.clear();
    for (int32_t i = first; i <= last; ++i) line.push_back(Point{points[i].x, points[i].y});
    for (const Piece &piece : region.ClipLine(line.data(), static_cast<int32_t>(line.size()))) {
      for (const PiecePoint &q : piece) {
        const LPicPoint &src = points[first + q.from];
        LPicPoint p = src;
        if (!q.exact) {
          const LPicPoint &next = points[std::min(first + q.from + 1, last)];
          const double dx = next.x - src.x, dy = next.y - src.y;
          const double len2 = dx * dx + dy * dy;
          const double t = len2 > 0 ? ((q.p.x - src.x) * dx + (q.p.y - src.y) * dy) / len2 : 0;
          p.z = src.z + (next.z - src.z) * t;
          p.x = q.p.x;
          p.y = q.p.y;
        }
        p.blank = 0;
        if (!add(p)) return false;
      }
      out[out.Count() - 1].blank = 1;
    }
  }
  return true;
}

}  // namespace clip
