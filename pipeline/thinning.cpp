// Thinning, dots and straightening: the steps that take points out of a picture.
#include "pipeline/picsteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VZ_STRAIGHTEN_WIDE 1
#endif
#endif

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/geometry.h"
#include "pipeline/picwriter.h"
#include "pipeline/segmentgrid.h"
#include "pipeline/straighten.h"

namespace {

bool Aborted(const LCvtCtx &context) {
  return context.abortFlag.load(std::memory_order_relaxed);
}

// The question the dot steps ask: is there a lit move k -> k + 1 outside the run first..last
// (first > last: any move) within `limit` of point p that passes the group and colour tests?
// Whether one exists is all that counts, so the moves asked come from cells around p (a move
// that near passes through them), in any order. With moved, the moves indexed are those of an
// earlier picture: moved[j] is where its point j is in the picture asked now, -1 where it is gone;
// a move indexed is then the picture's move from moved[j] on.
struct NearQuestion {
  const LPicPoint *p;  // the picture's points
  double limitSq;
  int first, last;
  bool groupTest, colorTest, skipMarked;
  int colorTolSq;
  const int32_t *moved;
  bool Asks(const LPicPoint &at, int index) const {
    const int k = moved ? moved[index] : index;
    if (k < 0 || (first <= k && k <= last)) return false;
    const LPicPoint &a = p[k];
    if (skipMarked && a.mark) return false;
    if (groupTest && a.group != at.group) return false;
    if (colorTest && !a.color.IsNear(at.color, colorTolSq)) return false;
    return SegmentDistanceSquared(at, a, p[k + 1]) < limitSq;
  }
};

// The lit moves of a picture, for the dot steps' questions. Where every place of a lit move is
// finite, a plain grid of cells (about one per move, at least `limit` wide) holds each move in
// the cells around it, counted first and then filled into one array: a few hundred kilobytes for
// a frame, where the general segment grid writes a hundred bytes a piece. The cell of a value is
// its offset times the cells per unit, rounded down and clamped: every step rounds monotonically,
// so a move within `limit` of p, that has a point inside p's box of +-limit (the rounded ends of
// that box are never inside the move's box by less than the true ones), covers a cell of that
// box. A short move is held in every cell its box covers; a long one (its box over
// kMaxCellsPerMove cells) in the cells of the boxes of its pieces, each piece about one cell
// along the move's longer axis and its box widened past the rounding of the pieces' ends, so
// that the boxes hold every point of the move and a long diagonal takes a few cells a cell of
// its length instead of its whole box.
// Where the cells' entries would pass a few an end, or a place is not finite, the general segment
// grid serves instead.
class LitMoves {
 public:
  explicit LitMoves(LSegmentGrid &grid) : grid_(grid) {}
  // Indexes the lit moves of pic; false when memory runs out or the general grid's pieces would
  // pass the conversion's budget (counted before they are made: a long move has a piece in every
  // cell it crosses, and random long moves ask for gigabytes).
  bool Build(const LPic &pic, double limit, const LCvtCtx &ctx) {
    cells_ = BuildCells(pic, limit);
    int64_t pieces = 0;
    return cells_ || (GridFits(pic, limit, ctx, &pieces) &&
                      grid_.BuildFromSegments(pic, limit, nullptr, pieces));
  }
  bool Near(const LPicPoint &at, double limit, const NearQuestion &q) const {
    if (!cells_) {
      LSegmentGridItor it;
      for (it.StartAtPoint(grid_, at, limit); it.current != -1; it.Next()) {
        if (it.entry.isPiece && q.Asks(at, it.entry.index)) return true;
      }
      return false;
    }
    const int x0 = XCell(at.x - limit), x1 = XCell(at.x + limit);
    const int y0 = YCell(at.y - limit), y1 = YCell(at.y + limit);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const int cell = y * nx_ + x;
        for (int32_t e = start_[cell]; e < start_[cell + 1]; ++e) {
          if (q.Asks(at, entries_[e])) return true;
        }
      }
    }
    return false;
  }

 private:
  // The general grid's pieces of pic's lit moves (two entries each) within the budget: a piece
  // per cell a move's box spans across and down.
  // *count: the pieces counted (0 without a budget, where they are not).
  bool GridFits(const LPic &pic, double limit, const LCvtCtx &ctx, int64_t *count) {
    if (ctx.budget.work < 0) return true;
    grid_.InitCells(pic, limit);
    const LPicPoint *p = pic.pointData;
    int64_t pieces = 0;
    for (int i = 0; i + 1 < pic.pointCount; ++i) {
      if (p[i].blank) continue;
      int xlo, xhi, ylo, yhi;
      grid_.MoveCellBox(p[i], p[i + 1], &xlo, &xhi, &ylo, &yhi);
      pieces += (xhi - xlo) + (yhi - ylo) + 1;
    }
    constexpr int64_t kUnitsPerPiece = 4;
    *count = pieces;
    return SpendWork(ctx, pieces * kUnitsPerPiece) &&
           FitsMemory(ctx, pic.pointCount, pieces * 2 * int64_t{sizeof(LSegmentGridEntry)});
  }

  static constexpr int kMaxCellsPerMove = 16;
  // The cells' entries at most this many a move, and this many more in all (a long move takes
  // a few a cell of its length): past them the general grid.
  static constexpr int64_t kEntriesPerMove = 16;
  static constexpr int64_t kMoreEntries = int64_t{1} << 20;

  // Every step rounds monotonically (a NaN, which no question meets, falls in the first cell).
  static int Cell(double v, double v0, double scale, int n) {
    const double c = (v - v0) * scale, top = n - 1;
    return static_cast<int>(c > 0.0 ? (c < top ? c : top) : 0.0);
  }
  int XCell(double x) const { return Cell(x, x0_, scale_, nx_); }
  int YCell(double y) const { return Cell(y, y0_, scale_, ny_); }

  struct CellBox {
    int x0, x1, y0, y1;
  };
  // The cells of the box of a and b.
  CellBox BoxCells(double ax, double ay, double bx, double by) const {
    const bool xUp = ax <= bx, yUp = ay <= by;
    return {XCell(xUp ? ax : bx), XCell(xUp ? bx : ax), YCell(yUp ? ay : by), YCell(yUp ? by : ay)};
  }
  static int64_t CellCount(const CellBox &b) {
    return int64_t{b.x1 - b.x0 + 1} * (b.y1 - b.y0 + 1);
  }
  // Calls put(cell) for the cells a move a -> b is held in: its box's, or for a long move
  // (`box`, its box's cells, over kMaxCellsPerMove) its pieces' boxes' cells, those of the
  // piece before passed over. Each piece end is a + (b - a) i / m, within a few units in the last
  // place of the larger coordinate of a and b; the boxes are widened by far more than that and a
  // thousandth of the limit (past the rounding of the distance asked), so that every point of the
  // move, and every place whose distance from it rounds below the limit, lies inside one of them
  // or within the limit of one.
  template <class Put>
  void EachCell(const LPicPoint &a, const LPicPoint &b, const CellBox &box, Put &&put) const {
    if (CellCount(box) <= kMaxCellsPerMove) {
      for (int y = box.y0; y <= box.y1; ++y) {
        for (int x = box.x0; x <= box.x1; ++x) put(y * nx_ + x);
      }
      return;
    }
    const double dx = b.x - a.x, dy = b.y - a.y;
    const int m = std::max(box.x1 - box.x0, box.y1 - box.y0) + 1;
    const double mx = (std::fabs(a.x) + std::fabs(b.x)) * 0x1p-40 + limit_ * 0x1p-10;
    const double my = (std::fabs(a.y) + std::fabs(b.y)) * 0x1p-40 + limit_ * 0x1p-10;
    CellBox before{1, 0, 1, 0};  // none
    double px = a.x, py = a.y;
    for (int i = 1; i <= m; ++i) {
      const double t = static_cast<double>(i) / m;
      const double qx = i == m ? b.x : a.x + dx * t, qy = i == m ? b.y : a.y + dy * t;
      const CellBox piece{XCell(std::fmin(px, qx) - mx), XCell(std::fmax(px, qx) + mx),
                          YCell(std::fmin(py, qy) - my), YCell(std::fmax(py, qy) + my)};
      for (int y = piece.y0; y <= piece.y1; ++y) {
        for (int x = piece.x0; x <= piece.x1; ++x) {
          if (before.x0 <= x && x <= before.x1 && before.y0 <= y && y <= before.y1) continue;
          put(y * nx_ + x);
        }
      }
      before = piece;
      px = qx;
      py = qy;
    }
  }

  bool BuildCells(const LPic &pic, double limit) {
    const LPicPoint *p = pic.pointData;
    const int n = pic.pointCount;
    double xa = 0.0, xb = 0.0, ya = 0.0, yb = 0.0;
    int moves = 0;
    for (int k = 0; k + 1 < n; ++k) {
      if (p[k].blank) continue;
      for (const LPicPoint *e : {&p[k], &p[k + 1]}) {
        if (!std::isfinite(e->x) || !std::isfinite(e->y) || !std::isfinite(e->z)) return false;
        if (moves == 0 && e == &p[k]) xa = xb = e->x, ya = yb = e->y;
        xa = e->x < xa ? e->x : xa, xb = e->x > xb ? e->x : xb;
        ya = e->y < ya ? e->y : ya, yb = e->y > yb ? e->y : yb;
      }
      ++moves;
    }
    if (!(limit > 0.0) || !std::isfinite(limit)) return false;
    // About one cell per move, none narrower than the limit, at most 1024 a side.
    const double sx = xb - xa, sy = yb - ya;
    double width = std::sqrt(sx * sy / (moves > 0 ? moves : 1));
    width = std::fmax(width, std::fmax(limit, std::fmax(sx, sy) / 1024.0));
    if (!std::isfinite(width) || !(width > 0.0)) return false;
    x0_ = xa;
    y0_ = ya;
    limit_ = limit;
    scale_ = 1.0 / width;
    nx_ = static_cast<int>(std::fmin(sx / width, 1024.0)) + 1;
    ny_ = static_cast<int>(std::fmin(sy / width, 1024.0)) + 1;
    const int64_t cells = int64_t{nx_} * ny_;
    start_ = AllocWork(startBlock_, cells + 1);
    if (!start_) return false;
    std::memset(start_, 0, sizeof(int32_t) * static_cast<size_t>(cells + 1));
    // Each move's cells, kept for the filling so that the points are read once more only.
    struct MoveCells {
      int32_t k;
      CellBox box;
    };
    AMem<MoveCells> boxBlock;
    MoveCells *boxes = AllocWork(boxBlock, moves > 0 ? moves : 1);
    if (!boxes) return false;
    // Counted into start_[cell + 1], then summed, then filled from start_[cell] on.
    const int64_t most = kEntriesPerMove * moves + kMoreEntries;
    int64_t total = 0;
    int counted = 0;
    for (int k = 0; k + 1 < n; ++k) {
      if (p[k].blank) continue;
      const CellBox box = BoxCells(p[k].x, p[k].y, p[k + 1].x, p[k + 1].y);
      boxes[counted++] = {k, box};
      EachCell(p[k], p[k + 1], box, [&](int cell) {
        ++start_[cell + 1];
        ++total;
      });
      if (total > most) return false;
    }
    if (total > INT32_MAX) return false;
    entries_ = AllocWork(entryBlock_, total > 0 ? total : 1);
    if (!entries_) return false;
    for (int64_t cell = 0; cell < cells; ++cell) start_[cell + 1] += start_[cell];
    for (int m = 0; m < counted; ++m) {
      const int32_t k = boxes[m].k;
      EachCell(p[k], p[k + 1], boxes[m].box, [&](int cell) { entries_[start_[cell]++] = k; });
    }
    // Filling moved every start on to the next cell's: back by one.
    for (int64_t cell = cells; cell > 0; --cell) start_[cell] = start_[cell - 1];
    start_[0] = 0;
    return true;
  }

  LSegmentGrid &grid_;
  bool cells_ = false;
  double x0_ = 0.0, y0_ = 0.0, scale_ = 1.0;  // scale_: cells per unit
  double limit_ = 0.0;
  int nx_ = 1, ny_ = 1;
  AMem<int32_t> startBlock_, entryBlock_;
  int32_t *start_ = nullptr, *entries_ = nullptr;
};

// The box of the points of a run.
struct RunBox {
  double x0, x1, y0, y1, z0, z1;
};

RunBox BoxOfRun(const LPicPoint *p, int f, int l) {
  RunBox b{p[f].x, p[f].x, p[f].y, p[f].y, p[f].z, p[f].z};
  for (int k = f + 1; k <= l; ++k) {
    if (p[k].x < b.x0) b.x0 = p[k].x;
    if (p[k].x > b.x1) b.x1 = p[k].x;
    if (p[k].y < b.y0) b.y0 = p[k].y;
    if (p[k].y > b.y1) b.y1 = p[k].y;
    if (p[k].z < b.z0) b.z0 = p[k].z;
    if (p[k].z > b.z1) b.z1 = p[k].z;
  }
  return b;
}

}  // namespace

bool ConvertToDots(LPic &picture, const LCvtCtx &context, int *dots, int *deleted) noexcept {
  if (dots) *dots = 0;
  if (deleted) *deleted = 0;
  const LCvtCtx &c = context;
  const int n = picture.pointCount;
  if (n == 0) return true;
  const double nearDist = c.o_to_dot_dist0 ? 0.0 : c.o_to_dot_dist;
  const bool dotGroupTest = c.o_check_grp && c.o_to_dot_check_grp;
  const bool delGroupTest = c.o_check_grp && c.o_dot_del_check_grp;
  int made = 0, removed = 0;

  AMem<LSegmentGrid> handle;
  LSegmentGrid *grid = LSegmentGrid::New(handle);
  if (!grid) return false;
  LitMoves lit(*grid);
  // Where each point of the picture as it comes in went in the picture with dots (-1: into a
  // dot). The second phase asks the first one's grid through it: the moves it looks for are the
  // lit moves that are no dots, which the first phase copies as they are.
  AMem<int32_t> movedBlock;
  int32_t *moved = nullptr;

  // Phase 1: small runs far from other lines become dots. Every run is decided on the picture as
  // it comes in (no grid built until a run needs it: most pictures have no such run), then the
  // picture is rewritten once: in place where no run's output reaches past its own points.
  {
    AMem<uint8_t> dotBlock;
    uint8_t *isDot = nullptr;  // per point: its run becomes a dot (made once a run does)
    bool gridBuilt = false;
    bool inPlace = true;
    int64_t written = 0;
    picture.ResetContourCache(c);
    const LPicPoint *p = picture.pointData;
    for (int f = 0; f < n;) {
      if (Aborted(c)) return false;
      picture.FindContour(f);
      const int l = picture.contourCache.last;
      const RunBox box = BoxOfRun(p, f, l);
      double extent = box.x1 - box.x0;
      if (box.y1 - box.y0 > extent) extent = box.y1 - box.y0;
      if (box.z1 - box.z0 > extent) extent = box.z1 - box.z0;
      bool dot = extent <= c.o_to_dot_size;
      if (dot && nearDist > 0.0 && !gridBuilt) {
        if (!lit.Build(picture, nearDist, c)) return false;
        gridBuilt = true;
      }
      if (dot && nearDist > 0.0) {
        const NearQuestion q{p,
                             nearDist * nearDist,
                             f,
                             l,
                             dotGroupTest,
                             !c.o_to_dot_ignore_color,
                             false,
                             c.o_to_dot_color_tol * c.o_to_dot_color_tol,
                             nullptr};
        for (int j = f; j <= l && dot; ++j) {
          if (lit.Near(p[j], nearDist, q)) dot = false;
        }
      }
      if (dot) {
        if (!isDot) {
          isDot = AllocWork(dotBlock, n);
          if (!isDot) return false;
          std::memset(isDot, 0, static_cast<size_t>(n));
        }
        std::memset(isDot + f, 1, static_cast<size_t>(l - f + 1));
        ++made;
      }
      written += dot ? 2 : l - f + 1;
      if (written > l + 1) inPlace = false;
      f = l + 1;
    }
    if (made == 0) {
      for (int k = 0; k < n; ++k) picture.pointData[k].mark = 0;
    } else {
      // Without the map the second phase builds a grid of its own.
      if (gridBuilt) moved = AllocWork(movedBlock, n);
      LPic out;
      PicWriter w(out, picture);
      if (!inPlace) w.Reserve(n);
      LPicPoint *q = picture.pointData;
      int at = 0;  // in place: the next point written
      auto put = [&](int from, const LPicPoint &point) {
        if (moved) moved[from] = inPlace ? at : w.Count();
        if (inPlace) {
          q[at++] = point;
        } else {
          w.Add(point);
        }
      };
      for (int f = 0; f < n;) {
        // The runs as found above: a run ends at its first dark move (the picture's last point
        // ends the last).
        int l = f;
        while (l < n - 1 && !q[l].blank) ++l;
        if (isDot[f]) {
          const RunBox box = BoxOfRun(q, f, l);
          LPicPoint d = q[f];
          d.x = 0.5 * (box.x0 + box.x1);
          d.y = 0.5 * (box.y0 + box.y1);
          d.z = 0.5 * (box.z0 + box.z1);
          d.repeatCount = 1;
          d.mark = 1;
          d.mark2 = 0;
          d.blank = 0;
          put(f, d);
          d.blank = 1;
          put(f, d);
          if (moved) {
            for (int k = f; k <= l; ++k) moved[k] = -1;
          }
        } else {
          for (int k = f; k <= l; ++k) {
            LPicPoint t = q[k];
            t.mark = 0;
            put(k, t);
          }
        }
        if (w.Failed()) return false;
        f = l + 1;
      }
      if (inPlace) {
        picture.RemoveRange(at, n - 1);
      } else {
        ReplacePicture(picture, out);
      }
    }
  }

  // Phase 2: dots lying on other lit moves go (only dots carry the mark now).
  if (made > 0 && (c.o_dot_del_dist_en || c.o_dot_del_all)) {
    const double delDist = c.o_dot_del_dist_en ? c.o_dot_del_dist : 0.0;
    if (!c.o_dot_del_all && delDist > 0.0 && !moved && !lit.Build(picture, delDist, c))
      return false;
    // The dots that go are marked 2 first (the moves of every dot are passed over alike), then
    // the picture closes up in place.
    LPicPoint *p = picture.pointData;
    const int m = picture.pointCount;
    const NearQuestion q{p,
                         delDist * delDist,
                         1,
                         0,
                         delGroupTest,
                         !c.o_dot_del_ignore_color,
                         true,
                         c.o_dot_del_color_tol * c.o_dot_del_color_tol,
                         moved};
    picture.ResetContourCache(c);
    for (int f = 0; f < m;) {
      if (Aborted(c)) {
        for (int k = 0; k < m; ++k) p[k].mark = p[k].mark ? 1 : 0;
        picture.ResetContourCache(c);
        if (dots) *dots = made;
        return false;
      }
      picture.FindContour(f);
      const int l = picture.contourCache.last;
      if (p[f].mark && (c.o_dot_del_all || (delDist > 0.0 && lit.Near(p[f], delDist, q)))) {
        ++removed;
        for (int k = f; k <= l; ++k) p[k].mark = 2;
      }
      f = l + 1;
    }
    int kept = 0;
    for (int k = 0; k < m; ++k) {
      if (p[k].mark == 2) continue;
      if (kept != k) p[kept] = p[k];
      p[kept++].mark = 0;
    }
    picture.RemoveRange(kept, m - 1);
  }
  picture.ResetContourCache(c);
  if (dots) *dots = made - removed;
  if (deleted) *deleted = removed;
  return true;
}

bool ThinByDistance(LPic &picture, const LCvtCtx &context, double epsilon, int *dropped) noexcept {
  if (dropped) *dropped = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  LPic out;
  PicWriter w(out, picture);
  w.Reserve(n);
  int count = 0;
  picture.ResetContourCache(context);
  const LPicPoint *p = picture.pointData;
  for (int f = 0; f < n;) {
    picture.FindContour(f);
    const int l = picture.contourCache.last;
    w.Add(p[f]);
    int kept = f;
    double sum = 0.0;
    for (int i = f + 1; i <= l; ++i) {
      sum += PointDistance(p[kept], p[i]);
      if (sum < epsilon) {
        ++count;
      } else {
        w.Add(p[i]);
        kept = i;
        sum = 0.0;
      }
    }
    if (w.Failed()) return false;
    w.Last() = p[l];
    f = l + 1;
  }
  ReplacePicture(picture, out);
  picture.ResetContourCache(context);
  if (dropped) *dropped = count;
  return true;
}

namespace {

struct Span {
  int32_t s;
  int32_t e;
};

// The positions of the points being straightened, one array per axis, so that the many passes of
// the farthest-point search read them packed.
struct Positions {
  const double *x;
  const double *y;
  const double *z;
  bool planar;  // every z is 0 and every x and y within kPlanarBound
};

// The positions are stored with this many readable points beyond each array's end, so that the
// lanes may read past a span's end and leave those points out.
constexpr int kLanePad = 8;

// Positions within this bound keep every difference, product and squared cross product of the
// farthest-point search finite.
constexpr double kPlanarBound = 0x1p200;

// The squared distance of point k from the chord a-b as SegmentDistanceSquared takes it (the same
// operations in the same order); dx.. and dd are the chord's terms.
inline double ChordDistanceSquared(const Positions &v, int k, double ax, double ay, double az,
                                   double bx, double by, double bz, double dx, double dy, double dz,
                                   double dd) {
  const double px = v.x[k] - ax, py = v.y[k] - ay, pz = v.z[k] - az;
  double t = dx * px + dy * py + dz * pz;
  if (dd != 0.0) t /= dd;
  if (t <= 0.0) return px * px + py * py + pz * pz;
  if (t >= 1.0) {
    const double qy = v.y[k] - by, qx = v.x[k] - bx, qz = v.z[k] - bz;
    return qy * qy + qx * qx + qz * qz;
  }
  const double cx = py * dz - pz * dy, cy = pz * dx - px * dz, cz = px * dy - py * dx;
  return (cx * cx + cy * cy + cz * cz) / dd;
}

#if defined(__SSE2__)
// The first greatest of two lanes' maxima, each lane with the index where it met its own (-1 for
// none): the greater value, or on a tie the lower index; *value gets the value.
int FirstGreatestLane(__m128d top, __m128d topK, double *value) {
  double lane[2], laneK[2];
  _mm_storeu_pd(lane, top);
  _mm_storeu_pd(laneK, topK);
  const int k0 = static_cast<int>(laneK[0]), k1 = static_cast<int>(laneK[1]);
  const bool second = lane[1] > lane[0] || (lane[1] == lane[0] && k1 >= 0 && (k0 < 0 || k1 < k0));
  *value = second ? lane[1] : lane[0];
  return second ? k1 : k0;
}

// FarthestFromChord for points in the plane z = 0 (v.planar), without a division a point: false
// when it cannot tell, and the general search then decides.
//
// In the plane the squared cross product is the square c of its z term, exactly, and a point
// projects inside the chord when the projection's numerator lies between lo and hi: both bounds
// keep off the few numerators whose quotient rounds onto 0 or 1, which go to the exact
// distance. Inside the chord the distance c / dd grows with c, so every lane keeps the first
// greatest c and divides once at the end. Two c that differ yet round to the same quotient would
// make the first maximum the earlier of them, and lie within 2^-51 of each other: a lane notes
// any c that comes that near its running maximum without equalling it, and then gives up.
struct Chord {
  double ax, ay, az, bx, by, bz, dx, dy, dz, dd;

  Chord(const Positions &v, int s, int e)
      : ax(v.x[s]), ay(v.y[s]), az(v.z[s]), bx(v.x[e]), by(v.y[e]), bz(v.z[e]) {
    dx = bx - ax;
    dy = by - ay;
    dz = bz - az;
    dd = dx * dx + dy * dy + dz * dz;
  }
  double Distance(const Positions &v, int k) const {
    return ChordDistanceSquared(v, k, ax, ay, az, bx, by, bz, dx, dy, dz, dd);
  }
  bool FitsThePlaneSearch() const { return dd >= 0x1p-900; }
  double Low() const { return dd * 0x1p-900; }
  double High() const { return dd * (1.0 - 0x1p-40); }
};
constexpr double kNearTie = 0x1p-46;

// The first greatest distance of the points projecting onto a chord end, as the lanes met them.
struct Ends {
  double d = 0.0;
  int k = -1;

  void Take(const Positions &v, const Chord &chord, int at) {
    const double dist = chord.Distance(v, at);
    if (dist > d) {
      d = dist;
      k = at;
    }
  }
};

// The lanes' farthest point (split, its squared distance m; -1 and 0 with none) and the points
// projecting onto the ends, merged into the first farthest of all.
inline bool MergeEnds(const Ends &ends, double m, int split, int *splitOut, double *farthest) {
  if (ends.k >= 0 && ends.d > 0.0 && (ends.d > m || (ends.d == m && ends.k < split))) {
    m = ends.d;
    split = ends.k;
  }
  *farthest = m;
  *splitOut = split;
  return true;
}

// The lanes' first greatest c and the points projecting onto the ends, merged into the first
// farthest point. Only the lanes holding the greatest c need its quotient: a smaller c's rounds
// lower unless the two come near, and then, as with a quotient too small to tell, false.
// Inlined into both searches: as a call (its lanes read back from the caller's stores just made)
// it cost a large share of the straightening of a dithered photo's many short spans.
[[gnu::always_inline]] inline bool FinishInPlane(const Chord &chord, const double *top,
                                                 const double *topK, int lanes, const Ends &ends,
                                                 int *splitOut, double *farthest) {
  double most = 0.0;
  for (int i = 0; i < lanes; ++i) {
    if (top[i] > most) most = top[i];
  }
  double m = 0.0;
  int split = -1;
  if (most > 0.0) {
    m = most / chord.dd;
    if (!(most >= 0x1p-900 && m >= 0x1p-1000)) return false;
    const double nearMost = most - most * kNearTie;
    for (int i = 0; i < lanes; ++i) {
      const int at = static_cast<int>(topK[i]);
      if (top[i] == most) {
        if (split < 0 || at < split) split = at;
      } else if (top[i] >= nearMost) {
        return false;
      }
    }
  }
  return MergeEnds(ends, m, split, splitOut, farthest);
}

// FarthestInPlane for a chord of no length (a ring's first span): every point projects onto its
// start, and the distance is the plain squared distance to it, compared exactly. (A chord whose
// squared length merely underflows is not one: it goes the general way.)
int FarthestFromPoint(const Positions &v, int s, int e, double *farthest) {
  const __m128d vax = _mm_set1_pd(v.x[s]), vay = _mm_set1_pd(v.y[s]);
  const __m128d zero = _mm_setzero_pd(), two = _mm_set1_pd(2.0), end = _mm_set1_pd(e);
  __m128d top = zero, topK = _mm_set1_pd(-1.0);
  int k = s + 1;
  __m128d kk = _mm_set_pd(k + 1, k);
  for (; k < e; k += 2) {
    const __m128d px = _mm_sub_pd(_mm_loadu_pd(v.x + k), vax);
    const __m128d py = _mm_sub_pd(_mm_loadu_pd(v.y + k), vay);
    const __m128d d =
        _mm_and_pd(_mm_add_pd(_mm_mul_pd(px, px), _mm_mul_pd(py, py)), _mm_cmplt_pd(kk, end));
    const __m128d more = _mm_cmpgt_pd(d, top);
    top = _mm_max_pd(d, top);
    topK = _mm_or_pd(_mm_and_pd(more, kk), _mm_andnot_pd(more, topK));
    kk = _mm_add_pd(kk, two);
  }
  return FirstGreatestLane(top, topK, farthest);
}

#ifdef VZ_STRAIGHTEN_WIDE
// The compiler's AVX-512 maximum starts from an undefined register, which its own warning takes
// for an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// FarthestInPlane with eight lanes (AVX-512) for a chord of some length that fits the plane
// search: the same operations on every point, each lane keeping its own first greatest c and
// noting its near ties; the merge takes the first farthest of all as with two lanes.
__attribute__((target("avx512f"))) bool FarthestInPlaneAvx512(const Positions &v,
                                                              const Chord &chord, int s, int e,
                                                              int *splitOut, double *farthest) {
  const __m512d vax = _mm512_set1_pd(chord.ax), vay = _mm512_set1_pd(chord.ay);
  const __m512d vdx = _mm512_set1_pd(chord.dx), vdy = _mm512_set1_pd(chord.dy);
  const __m512d lo = _mm512_set1_pd(chord.Low()), hi = _mm512_set1_pd(chord.High());
  const __m512d delta = _mm512_set1_pd(kNearTie), zero = _mm512_setzero_pd(),
                eight = _mm512_set1_pd(8.0), end = _mm512_set1_pd(e);
  __m512d top = zero, topK = _mm512_set1_pd(-1.0);
  __mmask8 near = 0;
  int k = s + 1;
  __m512d kk = _mm512_add_pd(_mm512_set1_pd(k), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
  Ends ends;
  for (; k < e; k += 8) {
    // The lanes past the span's end, in its last step, are left out.
    const __mmask8 valid = _mm512_cmp_pd_mask(kk, end, _CMP_LT_OQ);
    const __m512d px = _mm512_sub_pd(_mm512_loadu_pd(v.x + k), vax);
    const __m512d py = _mm512_sub_pd(_mm512_loadu_pd(v.y + k), vay);
    const __m512d num = _mm512_add_pd(_mm512_mul_pd(vdx, px), _mm512_mul_pd(vdy, py));
    const __m512d cz = _mm512_sub_pd(_mm512_mul_pd(px, vdy), _mm512_mul_pd(py, vdx));
    __m512d c = _mm512_maskz_mov_pd(valid, _mm512_mul_pd(cz, cz));
    const __mmask8 off =
        valid & (_mm512_cmp_pd_mask(num, lo, _CMP_LE_OQ) | _mm512_cmp_pd_mask(num, hi, _CMP_GE_OQ));
    if (off) {
      for (int lane = 0; lane < 8; ++lane) {
        if (off >> lane & 1) ends.Take(v, chord, k + lane);
      }
      c = _mm512_maskz_mov_pd(static_cast<__mmask8>(~off), c);
    }
    const __m512d diff = _mm512_sub_pd(c, top);
    near |= _mm512_cmp_pd_mask(_mm512_abs_pd(diff), _mm512_mul_pd(top, delta), _CMP_LE_OQ) &
            _mm512_cmp_pd_mask(diff, zero, _CMP_NEQ_UQ);
    const __mmask8 more = _mm512_cmp_pd_mask(c, top, _CMP_GT_OQ);
    top = _mm512_max_pd(c, top);
    topK = _mm512_mask_mov_pd(topK, more, kk);
    kk = _mm512_add_pd(kk, eight);
  }
  if (near) return false;
  // FinishInPlane on the lanes in their registers: every lane's c is finite and at least 0 (the
  // positions fit the plane search), so the greatest is the lanes' maximum, and the first point of
  // it the least index of the lanes holding it.
  double m = 0.0;
  int split = -1;
  const double most = _mm512_reduce_max_pd(top);
  if (most > 0.0) {
    m = most / chord.dd;
    if (!(most >= 0x1p-900 && m >= 0x1p-1000)) return false;
    const double nearMost = most - most * kNearTie;
    const __mmask8 at = _mm512_cmp_pd_mask(top, _mm512_set1_pd(most), _CMP_EQ_OQ);
    if (_mm512_cmp_pd_mask(top, _mm512_set1_pd(nearMost), _CMP_GE_OQ) & ~at) return false;
    split = static_cast<int>(_mm512_mask_reduce_min_pd(at, topK));
  }
  return MergeEnds(ends, m, split, splitOut, farthest);
}
#pragma GCC diagnostic pop

// Spans of at least this many points take the eight lanes where the processor runs them.
constexpr int kWideSpan = 8;

std::atomic<bool> wideLanesAllowed{true};

bool WideLanes() {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return wide && wideLanesAllowed.load(std::memory_order_relaxed);
}
#endif

bool FarthestInPlane(const Positions &v, int s, int e, int *splitOut, double *farthest) {
  const Chord chord(v, s, e);
  if (chord.dx == 0.0 && chord.dy == 0.0 && chord.dz == 0.0) {
    *splitOut = FarthestFromPoint(v, s, e, farthest);
    return true;
  }
  if (!chord.FitsThePlaneSearch()) return false;
#ifdef VZ_STRAIGHTEN_WIDE
  if (e - s >= kWideSpan && WideLanes())
    return FarthestInPlaneAvx512(v, chord, s, e, splitOut, farthest);
#endif
  const __m128d vax = _mm_set1_pd(chord.ax), vay = _mm_set1_pd(chord.ay);
  const __m128d vdx = _mm_set1_pd(chord.dx), vdy = _mm_set1_pd(chord.dy);
  const __m128d lo = _mm_set1_pd(chord.Low()), hi = _mm_set1_pd(chord.High());
  const __m128d delta = _mm_set1_pd(kNearTie),
                magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const __m128d zero = _mm_setzero_pd(), two = _mm_set1_pd(2.0);
  __m128d top = zero, topK = _mm_set1_pd(-1.0), near = zero;
  int k = s + 1;
  __m128d kk = _mm_set_pd(k + 1, k);
  Ends ends;
  // The lanes past the span's end, in its last step, are left out.
  const __m128d end = _mm_set1_pd(e);
  for (; k < e; k += 2) {
    const __m128d valid = _mm_cmplt_pd(kk, end);
    const __m128d px = _mm_sub_pd(_mm_loadu_pd(v.x + k), vax);
    const __m128d py = _mm_sub_pd(_mm_loadu_pd(v.y + k), vay);
    const __m128d num = _mm_add_pd(_mm_mul_pd(vdx, px), _mm_mul_pd(vdy, py));
    const __m128d cz = _mm_sub_pd(_mm_mul_pd(px, vdy), _mm_mul_pd(py, vdx));
    __m128d c = _mm_and_pd(_mm_mul_pd(cz, cz), valid);
    const __m128d off = _mm_and_pd(_mm_or_pd(_mm_cmple_pd(num, lo), _mm_cmpge_pd(num, hi)), valid);
    if (const int lanes = _mm_movemask_pd(off)) {
      for (int lane = 0; lane < 2; ++lane) {
        if (lanes >> lane & 1) ends.Take(v, chord, k + lane);
      }
      c = _mm_andnot_pd(off, c);
    }
    const __m128d diff = _mm_sub_pd(c, top);
    near = _mm_or_pd(near,
                     _mm_and_pd(_mm_cmple_pd(_mm_and_pd(diff, magnitude), _mm_mul_pd(top, delta)),
                                _mm_cmpneq_pd(diff, zero)));
    const __m128d more = _mm_cmpgt_pd(c, top);
    top = _mm_max_pd(c, top);
    topK = _mm_or_pd(_mm_and_pd(more, kk), _mm_andnot_pd(more, topK));
    kk = _mm_add_pd(kk, two);
  }
  if (_mm_movemask_pd(near)) return false;
  double lane[2], laneK[2];
  _mm_storeu_pd(lane, top);
  _mm_storeu_pd(laneK, topK);
  return FinishInPlane(chord, lane, laneK, 2, ends, splitOut, farthest);
}

#endif

// The first of the points s..e-1 farthest from the chord s-e, -1 when none lies off it (NaN
// distances never count); *farthest: its squared distance, 0 with none.
int FarthestFromChord(const Positions &v, int s, int e, double *farthest) {
  const double ax = v.x[s], ay = v.y[s], az = v.z[s];
  const double bx = v.x[e], by = v.y[e], bz = v.z[e];
  const double dx = bx - ax, dy = by - ay, dz = bz - az;
  const double dd = dx * dx + dy * dy + dz * dz;
  double m = 0.0;
  int split = -1;
#if defined(__SSE2__)
  if (v.planar && e - s >= 3 && FarthestInPlane(v, s, e, &split, farthest)) return split;
#endif
  // The span's first point lies on the chord (distance 0, or NaN with a NaN position): it never
  // counts.
  int k = s + 1;
#if defined(__SSE2__)
  // Two points a step. Mostly both project inside the chord and their distance is that to the
  // line; a pair with a point projecting before a or beyond b also computes the distances to the
  // ends and picks by mask. Each lane keeps its own first maximum, and the lanes are merged by
  // value, then by the lower index, which is the first maximum of all.
  if (e - k >= 4 && dd != 0.0) {
    const __m128d vax = _mm_set1_pd(ax), vay = _mm_set1_pd(ay), vaz = _mm_set1_pd(az);
    const __m128d vdx = _mm_set1_pd(dx), vdy = _mm_set1_pd(dy), vdz = _mm_set1_pd(dz);
    const __m128d vdd = _mm_set1_pd(dd);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
    __m128d best = zero, bestK = _mm_set1_pd(-1.0);
    __m128d kk = _mm_set_pd(k + 1, k);
    for (; k + 1 < e; k += 2) {
      const __m128d x = _mm_loadu_pd(v.x + k), y = _mm_loadu_pd(v.y + k), z = _mm_loadu_pd(v.z + k);
      const __m128d px = _mm_sub_pd(x, vax), py = _mm_sub_pd(y, vay), pz = _mm_sub_pd(z, vaz);
      const __m128d t = _mm_div_pd(
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(vdx, px), _mm_mul_pd(vdy, py)), _mm_mul_pd(vdz, pz)),
          vdd);
      const __m128d cx = _mm_sub_pd(_mm_mul_pd(py, vdz), _mm_mul_pd(pz, vdy));
      const __m128d cy = _mm_sub_pd(_mm_mul_pd(pz, vdx), _mm_mul_pd(px, vdz));
      const __m128d cz = _mm_sub_pd(_mm_mul_pd(px, vdy), _mm_mul_pd(py, vdx));
      __m128d d = _mm_div_pd(
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(cx, cx), _mm_mul_pd(cy, cy)), _mm_mul_pd(cz, cz)), vdd);
      const __m128d atStart = _mm_cmple_pd(t, zero), atEnd = _mm_cmpge_pd(t, one);
      if (_mm_movemask_pd(_mm_or_pd(atStart, atEnd))) {
        const __m128d nearA =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(px, px), _mm_mul_pd(py, py)), _mm_mul_pd(pz, pz));
        const __m128d qx = _mm_sub_pd(x, _mm_set1_pd(bx)), qy = _mm_sub_pd(y, _mm_set1_pd(by)),
                      qz = _mm_sub_pd(z, _mm_set1_pd(bz));
        const __m128d nearB =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(qy, qy), _mm_mul_pd(qx, qx)), _mm_mul_pd(qz, qz));
        d = _mm_or_pd(_mm_and_pd(atEnd, nearB), _mm_andnot_pd(atEnd, d));
        d = _mm_or_pd(_mm_and_pd(atStart, nearA), _mm_andnot_pd(atStart, d));
      }
      const __m128d more = _mm_cmpgt_pd(d, best);
      best = _mm_max_pd(d, best);  // d where d > best, else best (also for a NaN d)
      bestK = _mm_or_pd(_mm_and_pd(more, kk), _mm_andnot_pd(more, bestK));
      kk = _mm_add_pd(kk, two);
    }
    split = FirstGreatestLane(best, bestK, &m);
  }
#endif
  for (; k < e; ++k) {
    const double d = ChordDistanceSquared(v, k, ax, ay, az, bx, by, bz, dx, dy, dz, dd);
    if (d > m) {
      m = d;
      split = k;
    }
  }
  *farthest = m;
  return split;
}

// The farthest-point split of src[s0..e0] without recursion: the spans still to be done wait on a
// stack, the left part of every split on top, so the kept points come out in order; their indices
// go to keep. A span is split at its farthest point while that lies more than epsilon from the
// chord, else (with the colour test) at the point whose colour departs most from the chord's when
// that passes the tolerance; an unsplit span contributes its end point. A split point lies inside
// its span, so the waiting spans never overlap and never number more than e0 - s0: the stack needs
// that much room and no more.
int SimplifyPolyline(int32_t *keep, const LPicPoint *src, const Positions &v, int s0, int e0,
                     double epsilon, bool ignoreColor, int colorTolerance, double colorMinDistance,
                     Span *stack) noexcept {
  if (e0 < s0) return 0;
  const double epsSq = epsilon * epsilon;
  const double minSq = colorMinDistance * colorMinDistance;
  const int tolSq = colorTolerance * colorTolerance;
  int kept = 0;
  int depth = 0;
  stack[depth++] = {s0, e0};
  while (depth > 0) {
    const Span span = stack[--depth];
    const int s = span.s, e = span.e;
    int split = -1;
    double m = 0.0;
    if (e - s >= 2)
      split = FarthestFromChord(v, s, e, &m);  // a span of one move has no point off it
    if (!(m > epsSq)) split = -1;
    if (split < 0 && !ignoreColor) {
      const int k = e - s;
      if (k >= 2 && PointDistanceSquared(src[s], src[e]) > minSq) {
        double w = 0.0;
        int best = -1, bestC = 0;
        LPicColor expected;
        for (int j = s + 1; j < e; ++j) {
          if (!(PointDistanceSquared(src[j], src[s]) >= minSq) ||
              !(PointDistanceSquared(src[j], src[e]) >= minSq)) {
            continue;
          }
          w += 1.0 / k;
          InterpolateColor(&expected, src[s], src[e], w);
          const int cd = expected.DistanceSquared(src[j].color);
          if (best < 0 || cd > bestC) {
            best = j;
            bestC = cd;
          }
        }
        if (best >= 0 && bestC > tolSq) split = best;
      }
    }
    if (split >= 0) {
      stack[depth++] = {split, e};
      stack[depth++] = {s, split};
    } else if (e != s) {
      keep[kept++] = e;
    }
  }
  return kept;
}

}  // namespace

int StraightenedPoints(const LPicPoint *p, int n, double epsilon, bool ignoreColor,
                       int colorTolerance, double colorMinDistance, int32_t *keep) noexcept {
  if (n <= 0) return 0;
  AMem<uint8_t> kinds;
  uint8_t *kind = AllocWork(kinds, n);
  if (!kind) return -1;
  return StraightenedPoints(p, n, epsilon, ignoreColor, colorTolerance, colorMinDistance, keep,
                            kind);
}

int StraightenedPoints(const LPicPoint *p, int n, double epsilon, bool ignoreColor,
                       int colorTolerance, double colorMinDistance, int32_t *keep,
                       uint8_t *kind) noexcept {
  if (n <= 0) return 0;
  AMem<Span> block;
  Span *stack = AllocWork(block, n);
  AMem<double> positions;
  double *xyz = AllocWork(positions, int64_t{3} * (n + kLanePad));
  // Per point: 1 when blank, 2 when repeated; read with the positions in the one pass over the
  // points.
  if (!stack || !xyz) return -1;
  bool planar = true;
  double *const xs = xyz, *const ys = xyz + n + kLanePad, *const zs = ys + n + kLanePad;
  for (int i = 0; i < kLanePad; ++i) xs[n + i] = ys[n + i] = zs[n + i] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = p[i].x, y = p[i].y, z = p[i].z;
    xs[i] = x;
    ys[i] = y;
    zs[i] = z;
    kind[i] = static_cast<uint8_t>((p[i].blank != 0) | (p[i].repeatCount != 0) << 1);
    planar &= (z == 0.0) & (std::fabs(x) <= kPlanarBound) & (std::fabs(y) <= kPlanarBound);
  }
  const Positions v{xs, ys, zs, planar};
  int kept = 0;
  keep[kept++] = 0;
  for (int s = 0; s < n - 1;) {
    int e = s + 1;
    const unsigned same = kind[s] & 1u;  // the blankness of the span, never repeated inside
    while (kind[e] == same && e < n - 1) ++e;
    kept += SimplifyPolyline(keep + kept, p, v, s, e, epsilon, ignoreColor, colorTolerance,
                             colorMinDistance, stack);
    s = e;
  }
  return kept;
}

bool Straighten(LPic &picture, const LCvtCtx &context, double epsilon, bool ignoreColor,
                int colorTolerance, double colorMinDistance, int *removed) noexcept {
  if (removed) *removed = 0;
  const int n = picture.pointCount;
  if (n == 0) return true;
  (void)context;
  AMem<int32_t> block;
  int32_t *keep = AllocWork(block, n);
  if (!keep) return false;
  const int m = StraightenedPoints(picture.pointData, n, epsilon, ignoreColor, colorTolerance,
                                   colorMinDistance, keep);
  if (m < 0) return false;
  // The kept points move down in place: keep[i] >= i, and increasing.
  LPicPoint *p = picture.pointData;
  for (int i = 0; i < m; ++i) {
    if (keep[i] != i) p[i] = p[keep[i]];
  }
  picture.RemoveRange(m, n - 1);
  if (removed) *removed = n - picture.pointCount;
  return true;
}

void StraightenWithWideLanes(bool allowed) noexcept {
#ifdef VZ_STRAIGHTEN_WIDE
  wideLanesAllowed.store(allowed, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}
