// Clipping regions: outlines kept normalised by the polygon clipper, lines cut in doubles against
// an index of the outlines' edges in horizontal bands.
#include "picture/import/clipregion.h"

#include "picture/engine/budget.h"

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
// Index entries an edge may take on average: fewer bands where long edges would take more.
constexpr int64_t kMostEntriesPerEdge = 8;
// The index is built once queries without it have looked at every edge this many times: about
// what building it costs (a pass to count, one to fill, the sort of the edges by x).
constexpr int64_t kIndexAfterPasses = 16;
// Units a step of that sort costs (a comparison of two edges' left ends, an entry moved).
constexpr int64_t kSortStepUnits = 1;
// Units a query pays a band it looks into (the search for its first edge by x): a cut of long
// moves across a region of 16,000 steps spent about 40 us a move in 2,000 bands.
constexpr int64_t kUnitsPerBandVisit = 8;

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
  double minX;
};

}  // namespace

// The outlines with their bounds and an index of their edges by bands of y, each band's edges in
// order of their left end (a query looks only at those whose x range can meet its own). The index
// is built when the queries have looked at as many edges without it as building it costs (a region
// made for one short line, as every clip of a file that clips before each line, never pays for
// it); a query finds the same edges either way.
struct Region::Shape {
  std::vector<Ring> rings;
  std::vector<Edge> edges;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounds
  double tol = 0;                         // distance that counts as on an edge
  // The index, made when first needed (a shape is used by one thread at a time).
  mutable bool indexed = false;
  mutable int64_t unindexed = 0;           // edges looked at without the index
  mutable double bandY = 0, bandH = 1;     // bands from bandY, each bandH high
  mutable std::vector<int32_t> bandStart;  // [bands + 1] into bandEdges
  mutable std::vector<int32_t> bandEdges;
  mutable std::vector<double> bandWidth;  // [bands] the widest edge of each band

  // The outlines and their edges and bounds.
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
        if (a.x != b.x || a.y != b.y) edges.push_back(Edge{a, b, std::min(a.x, b.x)});
      }
    }
    const double size =
        std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1), x1 - x0, y1 - y0});
    tol = kEdgeTolerance * (1 + size);
  }

  // The band entries `bands` bands take: an edge is listed in every band its y range meets.
  int64_t IndexEntries(int32_t bands) const {
    const double h = (y1 - y0 + 2 * tol) / bands;
    if (!(h > 0)) return static_cast<int64_t>(edges.size());
    int64_t entries = 0;
    for (const Edge &e : edges) {
      const double lo = std::floor((std::min(e.a.y, e.b.y) - tol - (y0 - tol)) / h);
      const double hi = std::floor((std::max(e.a.y, e.b.y) + tol - (y0 - tol)) / h);
      entries += static_cast<int64_t>(std::clamp(hi, 0.0, double(bands - 1)) -
                                      std::clamp(lo, 0.0, double(bands - 1))) +
                 1;
    }
    return entries;
  }

  // The most memory the index can take (bytes): no more than kMostEntriesPerEdge entries an edge
  // beside its bands.
  int64_t MostIndexBytes() const {
    const int64_t count = static_cast<int64_t>(edges.size());
    return (kMostEntriesPerEdge * count + kMaxBands) * 4 + (kMaxBands + 1) * 12 + count * 4;
  }

  // Whether a query uses the index (built now when the queries have looked at enough edges
  // without it; `looked` takes the work of building it), or looks at every edge.
  bool UseIndex(int64_t &looked) const {
    if (indexed) return true;
    if (unindexed < kIndexAfterPasses * static_cast<int64_t>(edges.size()) + kMaxBands) {
      unindexed += static_cast<int64_t>(edges.size());
      looked += static_cast<int64_t>(edges.size());
      return false;
    }
    looked += Index();
    return true;
  }

  // Builds the index: bands of about kEdgesPerBand edges, halved while long edges would take more
  // than kMostEntriesPerEdge entries an edge. Returns its work (entries written, edges sorted).
  int64_t Index() const {
    const int64_t count = static_cast<int64_t>(edges.size());
    int32_t bands = static_cast<int32_t>(std::clamp<int64_t>(count / kEdgesPerBand, 1, kMaxBands));
    int64_t entries = IndexEntries(bands), work = count + entries;
    while (bands > 1 && entries > kMostEntriesPerEdge * count + bands) {
      bands /= 2;
      entries = IndexEntries(bands);
      work += count;
    }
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
    // Edges in order of their left ends, so that every band's list is in that order too.
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int32_t i, int32_t j) {
      return edges[size_t(i)].minX < edges[size_t(j)].minX;
    });
    bandWidth.assign(static_cast<size_t>(bands), 0.0);
    for (int32_t i : order) {
      const Edge &e = edges[size_t(i)];
      const double width = std::fabs(e.b.x - e.a.x);
      eachBand(e, [&](int32_t k) {
        bandEdges[size_t(fill[size_t(k)]++)] = i;
        bandWidth[size_t(k)] = std::max(bandWidth[size_t(k)], width);
      });
    }
    indexed = true;
    int64_t log = 1;
    while ((int64_t{1} << log) < count) ++log;
    return work + entries + count * log * kSortStepUnits;
  }

  int32_t Bands() const { return static_cast<int32_t>(bandStart.size()) - 1; }
  int32_t Band(double y) const {
    const double k = std::floor((y - bandY) / bandH);
    if (!(k >= 0)) return 0;
    return k >= Bands() ? Bands() - 1 : static_cast<int32_t>(k);
  }
  // The first entry of band k whose edge's left end is at least x.
  int32_t FirstFrom(int32_t k, double x) const {
    const auto begin = bandEdges.begin() + bandStart[size_t(k)];
    const auto end = bandEdges.begin() + bandStart[size_t(k) + 1];
    return static_cast<int32_t>(
        std::lower_bound(begin, end, x,
                         [&](int32_t i, double v) { return edges[size_t(i)].minX < v; }) -
        bandEdges.begin());
  }
  // Calls visit(edge) for the edges of the bands the segment a..b meets whose x range may meet
  // the segment's within the band (an edge may come more than once); returns the entries looked at.
  template <class Visit>
  int64_t EdgesNear(Point a, Point b, Visit &&visit) const {
    const double ya = std::min(a.y, b.y), yb = std::max(a.y, b.y);
    if (yb < y0 - tol || ya > y1 + tol) return 0;
    int64_t looked = 0;
    if (!UseIndex(looked)) {
      const double xa = std::min(a.x, b.x) - tol, xb = std::max(a.x, b.x) + tol;
      for (const Edge &e : edges) {
        if (e.minX > xb || std::max(e.a.x, e.b.x) < xa || std::max(e.a.y, e.b.y) < ya - tol ||
            std::min(e.a.y, e.b.y) > yb + tol) {
          continue;
        }
        visit(e);
      }
      return looked;
    }
    const int32_t lo = Band(ya), hi = Band(yb);
    looked += (hi - lo + 1) * kUnitsPerBandVisit;
    for (int32_t k = lo; k <= hi; ++k) {
      // The segment's x range within the band.
      double xa = std::min(a.x, b.x), xb = std::max(a.x, b.x);
      if (a.y != b.y && lo != hi) {
        const double t0 = std::clamp((bandY + k * bandH - a.y) / (b.y - a.y), 0.0, 1.0);
        const double t1 = std::clamp((bandY + (k + 1) * bandH - a.y) / (b.y - a.y), 0.0, 1.0);
        const double u = a.x + (b.x - a.x) * t0, v = a.x + (b.x - a.x) * t1;
        xa = std::min(u, v), xb = std::max(u, v);
      }
      xa -= tol, xb += tol;
      const int32_t end = bandStart[size_t(k) + 1];
      for (int32_t j = FirstFrom(k, xa - bandWidth[size_t(k)]); j < end; ++j) {
        const Edge &e = edges[size_t(bandEdges[size_t(j)])];
        if (e.minX > xb) break;
        ++looked;
        visit(e);
      }
    }
    return looked;
  }

  // 1 inside the outlines (even-odd), 0 outside, -1 on an edge. The crossings of the horizontal
  // through p on its left are counted: their number has the parity of those on its right (every
  // outline is closed), and only edges starting left of p are looked at.
  int Classify(Point p, int64_t &looked) const {
    if (p.x < x0 - tol || p.x > x1 + tol || p.y < y0 - tol || p.y > y1 + tol) return 0;
    const bool index = UseIndex(looked);
    const int32_t k = index ? Band(p.y) : 0;
    bool inside = false;
    const double tolSq = tol * tol;
    const int32_t first = index ? bandStart[size_t(k)] : 0;
    const int32_t end = index ? bandStart[size_t(k) + 1] : static_cast<int32_t>(edges.size());
    for (int32_t j = first; j < end; ++j) {
      const Edge &e = edges[size_t(index ? bandEdges[size_t(j)] : j)];
      if (e.minX > p.x + tol) {
        if (index) break;
        continue;
      }
      looked += index ? 1 : 0;
      // Only an edge whose y range meets p's (within the tolerance) can pass near p or cross the
      // horizontal through it.
      if (std::min(e.a.y, e.b.y) > p.y + tol || std::max(e.a.y, e.b.y) < p.y - tol) continue;
      if (DistanceSq(p, e.a, e.b) <= tolSq) return -1;
      if ((e.a.y > p.y) != (e.b.y > p.y)) {
        const double x = e.a.x + (p.y - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
        if (x < p.x) inside = !inside;
      }
    }
    return inside ? 1 : 0;
  }

  // Appends to ts the parameters in (0, 1) where a..b meets an edge (where it crosses one, and
  // both ends of a stretch along one); returns the entries looked at.
  int64_t Crossings(Point a, Point b, std::vector<double> &ts) const {
    const Point d = Sub(b, a);
    const double len = std::hypot(d.x, d.y);
    if (len == 0) return 0;
    return EdgesNear(a, b, [&](const Edge &e) {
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
  bool Meets(Point a, Point b, int64_t &looked) const {
    bool met = false;
    const double tolSq = tol * tol;
    looked += EdgesNear(a, b, [&](const Edge &e) {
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

// A ring moved by (dx, dy).
struct Placed {
  const std::vector<Ring> &rings;
  double dx = 0, dy = 0;
};

double LargestCoordinate(const Placed &p, double m) {
  for (const Ring &r : p.rings) {
    for (Point q : r) m = std::max({m, std::fabs(q.x + p.dx), std::fabs(q.y + p.dy)});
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

int64_t PointsOf(const std::vector<Ring> &rings) {
  int64_t n = 0;
  for (const Ring &r : rings) n += static_cast<int64_t>(r.size());
  return n;
}

// The factor that brings the largest coordinate to about 2^kScaleBits.
double ScaleFor(double largest) {
  if (!(largest > 0)) return 1;
  int e = 0;
  (void)std::frexp(largest, &e);
  return std::ldexp(1.0, kScaleBits - e);
}

cl::Paths ToPaths(const Placed &placed, double scale) {
  cl::Paths paths;
  paths.reserve(placed.rings.size());
  for (const Ring &r : placed.rings) {
    if (r.size() < 3) continue;
    cl::Path path;
    path.reserve(r.size());
    for (Point p : r) {
      path.emplace_back(static_cast<cl::cInt>(std::llround((p.x + placed.dx) * scale)),
                        static_cast<cl::cInt>(std::llround((p.y + placed.dy) * scale)));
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

// A crossing in sweep steps: the clipper makes a point of it and joins its outlines there.
constexpr int64_t kCrossingSteps = 384;

// The clipper's work on these operands, in sweep steps, estimated before it runs (and no more than
// `limit` plus the last step's share): it sweeps its active edges at every distinct vertex height
// (the beams each edge spans) and handles every crossing of two edges. Crossings are counted
// (the pairs whose order swaps within a beam) only where the beams' pairs could hold more of them
// than the sweep's own steps: rings of short edges never pay for the count.
int64_t SweepWork(const cl::Paths &s, const cl::Paths &k, int64_t limit) {
  struct Span {
    double y0, y1, x0, x1;  // x at y0 and at y1, y0 < y1
  };
  std::vector<Span> spans;
  std::vector<double> ys;
  for (const cl::Paths *paths : {&s, &k}) {
    for (const cl::Path &path : *paths) {
      for (size_t i = 0; i < path.size(); ++i) {
        const cl::IntPoint &a = path[i], &b = path[(i + 1) % path.size()];
        ys.push_back(double(a.Y));
        if (a.Y == b.Y) continue;
        spans.push_back(a.Y < b.Y ? Span{double(a.Y), double(b.Y), double(a.X), double(b.X)}
                                  : Span{double(b.Y), double(a.Y), double(b.X), double(a.X)});
      }
    }
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  const auto beam = [&](double y) {
    return static_cast<size_t>(std::lower_bound(ys.begin(), ys.end(), y) - ys.begin());
  };
  // Active edges a beam: +1 where an edge starts, -1 where it ends.
  std::vector<int64_t> active(ys.size() + 1, 0);
  int64_t work = static_cast<int64_t>(spans.size() + ys.size());
  for (const Span &e : spans) {
    const size_t b0 = beam(e.y0), b1 = beam(e.y1);
    work += static_cast<int64_t>(b1 - b0);
    ++active[b0];
    --active[b1];
  }
  if (work > limit) return work;
  int64_t pairs = 0;
  for (size_t b = 0, n = 0; b + 1 < active.size(); ++b) {
    n = static_cast<size_t>(static_cast<int64_t>(n) + active[b]);
    pairs += static_cast<int64_t>(n) * static_cast<int64_t>(n - (n > 0 ? 1 : 0)) / 2;
    if (pairs > limit) break;
  }
  if (pairs <= work + 4096) return work + kCrossingSteps * pairs;
  // Counted as the clipper meets them: the active edges kept in order of x from beam to beam,
  // each crossing one swap of neighbours (the insertion sort's steps, stopped past the limit).
  std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.y0 < b.y0; });
  const auto xAt = [](const Span *e, double y) {
    return e->x0 + (e->x1 - e->x0) * (y - e->y0) / (e->y1 - e->y0);
  };
  std::vector<const Span *> live;
  std::vector<double> keys;
  size_t next = 0;
  for (size_t b = 0; b + 1 < ys.size() && work <= limit; ++b) {
    const double lo = ys[b], hi = ys[b + 1];
    live.erase(std::remove_if(live.begin(), live.end(), [&](const Span *e) { return e->y1 <= lo; }),
               live.end());
    for (; next < spans.size() && spans[next].y0 <= lo; ++next) {
      const Span *e = &spans[next];
      const auto at = std::lower_bound(live.begin(), live.end(), e->x0,
                                       [&](const Span *f, double x) { return xAt(f, lo) < x; });
      work += static_cast<int64_t>(live.end() - at);
      live.insert(at, e);
    }
    keys.resize(live.size());
    for (size_t i = 0; i < live.size(); ++i) keys[i] = xAt(live[i], hi);
    work += static_cast<int64_t>(live.size());
    for (size_t i = 1; i < live.size() && work <= limit; ++i) {
      for (size_t j = i; j > 0 && keys[j - 1] > keys[j]; --j) {
        std::swap(keys[j - 1], keys[j]);
        std::swap(live[j - 1], live[j]);
        work += kCrossingSteps;
      }
    }
  }
  return work;
}

// Units a point of the clipper's output costs (read back, normalised, indexed).
constexpr int64_t kUnitsPerOutlinePoint = 8;
// Units a step of the clipper's sweep costs (a beam an edge spans), and a point of its operands:
// ClipperLib took 1-4 us a crossing on random polygons of 500-4,000 points (making outlines of
// up to 3.7 million points: kCrossingSteps), about 1 us a point on a union of 7,500 rectangles
// and 0.5 us a point combining a box with an outline of a few thousand (release build, loaded
// machine).
constexpr int64_t kUnitsPerSweepStep = 2;
constexpr int64_t kUnitsPerOperandPoint = 128;

// subject (under its rule) `op` clip (even-odd) into out; false when the clipper fails or the
// meter cannot pay for it.
// `largest`: a coordinate the scale is to reach at least (the whole region when only a part of it
// takes part), so that outlines rounded by an earlier operation come back as they were.
bool Boolean(const Placed &subject, FillRule subjectRule, const Placed &clipRings, cl::ClipType op,
             std::vector<Ring> &out, Meter *meter, double largest = 0) {
  if (!AllFinite(subject.rings) || !AllFinite(clipRings.rings)) return false;
  const double scale = ScaleFor(LargestCoordinate(clipRings, LargestCoordinate(subject, largest)));
  if (!std::isfinite(scale)) return false;
  const int64_t points = PointsOf(subject.rings) + PointsOf(clipRings.rings);
  // The operands as the clipper's paths and its own edges (some 200 bytes a point).
  if (meter && !(meter->Holds(0, points * 200) && meter->Spend(points * kUnitsPerOperandPoint))) {
    return false;
  }
  try {
    cl::Clipper c;
    const cl::Paths s = ToPaths(subject, scale), k = ToPaths(clipRings, scale);
    if (meter) {
      const int64_t left = meter->Left() / kUnitsPerSweepStep;
      if (!meter->Spend(kUnitsPerSweepStep * SweepWork(s, k, left))) return false;
    }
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
    int64_t made = 0;
    for (const cl::Path &path : result) made += static_cast<int64_t>(path.size());
    if (meter && !meter->Spend(made * kUnitsPerOutlinePoint)) return false;
    out = FromPaths(result, scale);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// The shape of the rings, its work and memory paid before it is made (the index's memory at the
// most it can take: it is built when the queries need it, and pays its work then); false when the
// meter cannot pay (out empty).
bool MakeShape(std::vector<Ring> rings, Meter *meter, ShapePtr &out) {
  out = nullptr;
  if (rings.empty()) return true;
  const int64_t points = PointsOf(rings);
  if (meter && !(meter->Holds(0, points * static_cast<int64_t>(sizeof(Edge) + sizeof(Point))) &&
                 meter->Spend(points * 2))) {
    return false;
  }
  auto shape = std::make_shared<Region::Shape>(std::move(rings));
  if (meter && !meter->Holds(0, shape->MostIndexBytes())) return false;
  out = std::move(shape);
  return true;
}

ShapePtr MakeShape(std::vector<Ring> rings) {
  ShapePtr out;
  (void)MakeShape(std::move(rings), nullptr, out);
  return out;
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

// A point of a cut's pieces: made (its crossing found, placed, classified) and held as a piece's
// point and then as the picture's (the meter's points pay for the picture's own). A cut of a
// polyline into 1.3 million points took 4 s, most of it in the memory the points are copied
// into (three times 128 bytes, first touched) beside the crossings and bands paid on their own.
constexpr int64_t kUnitsPerPiecePoint = 128;
constexpr int64_t kPiecePointBytes = static_cast<int64_t>(sizeof(PiecePoint) + sizeof(LPicPoint));
constexpr int64_t kPieceBytes = 64;  // a piece's own vector and its allocation
// Piece points made between payments.
constexpr int64_t kPiecePointsPerPayment = 16384;

// Regions of at least this many points combine with a smaller one locally (Region::Combine);
// below it a whole pass costs no more than the split.
constexpr int64_t kLocalFromPoints = 512;

// The outlines of `shape` (moved by dx, dy) whose bounds meet those of `other` (moved by its own
// offset, widened by the edge tolerance) into near, the others into far, placed where the offset
// moved them; false when every outline meets the other's bounds (nothing to gain).
bool Split(const Region::Shape &shape, double dx, double dy, const Region::Shape &other, double odx,
           double ody, std::vector<Ring> &near, std::vector<Ring> &far, Meter *meter) {
  if (meter && !meter->Spend(PointsOf(shape.rings))) return false;
  const double tol = std::max(shape.tol, other.tol);
  const double x0 = other.x0 + odx - tol, x1 = other.x1 + odx + tol;
  const double y0 = other.y0 + ody - tol, y1 = other.y1 + ody + tol;
  std::vector<char> meets(shape.rings.size(), 0);
  size_t count = 0;
  for (size_t k = 0; k < shape.rings.size(); ++k) {
    const Ring &r = shape.rings[k];
    if (r.empty()) continue;
    double rx0 = r[0].x, rx1 = r[0].x, ry0 = r[0].y, ry1 = r[0].y;
    for (Point p : r) {
      rx0 = std::min(rx0, p.x), rx1 = std::max(rx1, p.x);
      ry0 = std::min(ry0, p.y), ry1 = std::max(ry1, p.y);
    }
    meets[k] = !(rx1 + dx < x0 || rx0 + dx > x1 || ry1 + dy < y0 || ry0 + dy > y1);
    count += meets[k] ? 1 : 0;
  }
  if (count == shape.rings.size()) return false;
  for (size_t k = 0; k < shape.rings.size(); ++k) {
    if (meets[k]) {
      near.push_back(shape.rings[k]);
      continue;
    }
    Ring r = shape.rings[k];
    if (dx != 0 || dy != 0) {
      for (Point &p : r) p = Point{p.x + dx, p.y + dy};
    }
    far.push_back(std::move(r));
  }
  return true;
}

const std::vector<Ring> &NoRings() {
  static const std::vector<Ring> none;
  return none;
}

}  // namespace

bool Meter::Spend(int64_t units) {
  if (refused_) return false;
  if (context_ && !SpendWork(*context_, units)) refused_ = true;
  return !refused_;
}

int64_t Meter::Left() const {
  return context_ ? BudgetWorkLeft(*context_) : INT64_MAX;
}

bool Meter::Holds(int64_t points, int64_t bytes) {
  if (refused_) return false;
  if (context_ && !FitsMemory(*context_, points, bytes)) refused_ = true;
  return !refused_;
}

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

bool Region::Area(const std::vector<Ring> &rings, FillRule rule, Region &out, Meter *meter) {
  std::vector<Ring> normal;
  if (!Boolean(Placed{rings}, rule, Placed{NoRings()}, cl::ctUnion, normal, meter)) return false;
  ShapePtr shape;
  if (!MakeShape(std::move(normal), meter, shape)) return false;
  out = Region(std::move(shape), false);
  return true;
}

const std::vector<Ring> &Region::Outlines() const {
  if (!shape_) return NoRings();
  if (dx_ == 0 && dy_ == 0) return shape_->rings;
  if (!moved_) {
    auto rings = std::make_shared<std::vector<Ring>>(shape_->rings);
    for (Ring &r : *rings) {
      for (Point &p : r) p = Point{p.x + dx_, p.y + dy_};
    }
    moved_ = std::move(rings);
  }
  return *moved_;
}

int64_t Region::PointCount() const {
  return shape_ ? PointsOf(shape_->rings) : 0;
}

bool Region::Combine(const Region &other, clip::Combine mode, Meter *meter) {
  if (mode == clip::Combine::kCopy) {
    *this = other;
    return true;
  }
  const Placed b{other.shape_ ? other.shape_->rings : NoRings(), other.dx_, other.dy_};
  // A region of many outlines combined with a small one (a box excluded, intersected or added):
  // the outlines whose bounds do not meet the other's take no part. The region is their even-odd
  // area, so that outside the other's bounds an operation keeps each point as it was (or drops
  // it, when the answer lies within the other: intersection, other minus this) and inside them
  // only the outlines that meet them count; the clipper's work is then that of the few.
  std::vector<Ring> near, far;
  double largest = 0;
  const bool local =
      shape_ && other.shape_ && PointCount() >= kLocalFromPoints &&
      Split(*shape_, dx_, dy_, *other.shape_, other.dx_, other.dy_, near, far, meter);
  if (meter && meter->Refused()) return false;
  if (local) largest = LargestCoordinate(Placed{shape_->rings, dx_, dy_}, 0);
  const Placed a{local ? near : shape_ ? shape_->rings : NoRings(), dx_, dy_};
  const bool ia = inverted_;
  bool ib = other.inverted_;
  std::vector<Ring> rings;
  bool inverted = false;
  bool ok = true;
  bool keepFar = false;
  const auto run = [&](const Placed &s, const Placed &k, cl::ClipType op) {
    ok = Boolean(s, FillRule::kEvenOdd, k, op, rings, meter, largest);
    keepFar = op != cl::ctIntersection && &s == &a;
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
  if (local && keepFar) {
    rings.insert(rings.end(), std::make_move_iterator(far.begin()),
                 std::make_move_iterator(far.end()));
  }
  ShapePtr shape;
  if (!MakeShape(std::move(rings), meter, shape)) return false;
  *this = Region(std::move(shape), inverted);
  return true;
}

void Region::Offset(double dx, double dy) {
  if (!shape_ || !std::isfinite(dx) || !std::isfinite(dy)) return;
  const double x = dx_ + dx, y = dy_ + dy;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  dx_ = x;
  dy_ = y;
  moved_ = nullptr;
}

bool Region::Contains(Point p) const {
  if (!shape_) return inverted_;
  int64_t looked = 0;
  const int c = shape_->Classify(Point{p.x - dx_, p.y - dy_}, looked);
  if (c < 0) return true;
  return (c == 1) != inverted_;
}

std::vector<Piece> Region::ClipLine(const Point *pts, int32_t n, Meter *meter) const {
  std::vector<Piece> pieces;
  if (n < 1) return pieces;
  if (!shape_ && !inverted_) return pieces;
  Piece piece;
  int64_t made = 0;  // the points of the pieces kept
  const auto close = [&]() {
    if (piece.size() >= 2) {
      made += static_cast<int64_t>(piece.size());
      pieces.push_back(std::move(piece));
    }
    piece.clear();
  };
  if (!shape_) {
    for (int32_t i = 0; i < n; ++i) piece.push_back(PiecePoint{pts[i], i, true});
    close();
    return pieces;
  }
  const Shape &s = *shape_;
  // The shape's own coordinates: the line moved back by the region's offset.
  const auto own = [&](Point p) { return Point{p.x - dx_, p.y - dy_}; };
  std::vector<double> ts;
  struct Stretch {
    double t0, t1;
    bool inside;
  };
  std::vector<Stretch> stretches;
  bool open = false;  // the piece being built ends at the current input point
  // The pieces' points, paid for (work and memory) in steps as they are made: a line that crosses
  // the clip's edge at every move makes many more points than it had.
  int64_t paid = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const Point a = pts[i], b = pts[i + 1];
    if (a.x == b.x && a.y == b.y) {
      if (open) piece.push_back(PiecePoint{b, i + 1, true});
      continue;
    }
    const Point oa = own(a), ob = own(b);
    ts.assign(1, 0.0);
    int64_t looked = s.Crossings(oa, ob, ts);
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
      const int c = s.Classify(Lerp(oa, ob, (t0 + t1) / 2), looked);
      const bool inside = c < 0 || ((c == 1) != inverted_);
      if (!stretches.empty() && stretches.back().inside == inside) {
        stretches.back().t1 = t1;
      } else {
        stretches.push_back(Stretch{t0, t1, inside});
      }
    }
    if (meter && !meter->Spend(looked + static_cast<int64_t>(ts.size()))) break;
    // The points this move adds (at most two a stretch), paid before they are made: their work,
    // and their memory with what the cut holds already.
    const int64_t upto = made + static_cast<int64_t>(piece.size() + 2 * stretches.size());
    if (meter && upto - paid >= kPiecePointsPerPayment) {
      const int64_t ahead = upto + kPiecePointsPerPayment;
      if (!(meter->Spend((upto - paid) * kUnitsPerPiecePoint) &&
            meter->Holds(
                meter->held + ahead,
                ahead * kPiecePointBytes +
                    static_cast<int64_t>(pieces.size() + stretches.size()) * kPieceBytes))) {
        break;
      }
      paid = upto;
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

bool Region::ClipArea(const std::vector<Ring> &rings, FillRule rule, std::vector<Ring> &out,
                      Meter *meter) const {
  if (IsEverything()) {
    out.insert(out.end(), rings.begin(), rings.end());
    return true;
  }
  if (IsNothing()) return true;
  if (!AllFinite(rings)) return false;
  const Shape &s = *shape_;
  // The area in the shape's own coordinates (the region moved back by its offset).
  std::vector<Ring> moved;
  const bool shifted = dx_ != 0 || dy_ != 0;
  if (shifted) {
    moved = rings;
    for (Ring &r : moved) {
      for (Point &p : r) p = Point{p.x - dx_, p.y - dy_};
    }
  }
  const std::vector<Ring> &own = shifted ? moved : rings;
  // Outlines the clip's edge does not meet lie wholly inside or outside it; and when no outline
  // of the clip lies inside the area, the clip cuts nothing of it.
  bool met = false;
  int64_t looked = 0;
  for (const Ring &r : own) {
    for (size_t i = 0; i < r.size() && !met; ++i)
      met = s.Meets(r[i], r[(i + 1) % r.size()], looked);
    if (met) break;
  }
  if (meter && !meter->Spend(looked + PointsOf(rings))) return false;
  if (!met) {
    if (meter && !meter->Spend(static_cast<int64_t>(s.rings.size()) * PointsOf(rings) / 4 + 1)) {
      return false;
    }
    bool inside = false;
    for (const Ring &k : s.rings) inside = inside || (!k.empty() && InArea(k[0], own, rule));
    if (!inside) {
      for (size_t k = 0; k < rings.size(); ++k) {
        if (!rings[k].empty() && Contains(rings[k][0])) out.push_back(rings[k]);
      }
      return true;
    }
  }
  std::vector<Ring> result;
  if (!Boolean(Placed{own}, rule, Placed{s.rings},
               inverted_ ? cl::ctDifference : cl::ctIntersection, result, meter)) {
    return false;
  }
  for (Ring &r : result) {
    if (!shifted) break;
    for (Point &p : r) p = Point{p.x + dx_, p.y + dy_};
  }
  out.insert(out.end(), std::make_move_iterator(result.begin()),
             std::make_move_iterator(result.end()));
  return true;
}

bool ClipPicPath(const Region &region, const LPicPoint *points, int32_t n, bool fill, bool nonZero,
                 HArray<LPicPoint> &out, Meter *meter) {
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
    if (!region.ClipArea(rings, nonZero ? FillRule::kNonZero : FillRule::kEvenOdd, clipped,
                         meter)) {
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
  const int64_t held = meter ? meter->held : 0;
  for (auto [first, last] : runs) {
    if (meter) meter->held = held + out.Count();
    line.clear();
    for (int32_t i = first; i <= last; ++i) line.push_back(Point{points[i].x, points[i].y});
    const std::vector<Piece> pieces =
        region.ClipLine(line.data(), static_cast<int32_t>(line.size()), meter);
    if (meter && meter->Refused()) return false;
    // The run's pieces in one step of the array (a cut may make many times the run's points).
    int64_t total = 0;
    for (const Piece &piece : pieces) total += static_cast<int64_t>(piece.size());
    if (total > INT32_MAX - out.Count()) return false;
    int32_t at = out.Count();
    if (!out.SetSize(at + static_cast<int32_t>(total))) return false;
    for (const Piece &piece : pieces) {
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
        out[at++] = p;
      }
      out[at - 1].blank = 1;
    }
  }
  return true;
}

}  // namespace clip
