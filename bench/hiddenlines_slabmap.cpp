// For the benchmarks only: the earlier hidden-line removal over a fixed slab map, kept to compare
// time and memory with the map that is built edge by edge (pipeline/hiddenlines.cpp). Slabs are
// cut at every fill-edge end and the edges of a slab sorted by x at mid-slab, so fill edges that
// cross inside a slab are ordered wrongly on one side of the crossing, and a vertical edge that
// starts on a slab border can be clipped against the wrong slab: its results are not the
// program's. The map is bounded at maxEntries pieces of 8 bytes.
#include <algorithm>
#include <climits>
#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"

namespace {

constexpr double kCoordinateLimit = 100000.0;
// A point exactly on an edge belongs to the interval the walk is heading into.
constexpr int kMaxWalkFactor = 4;

struct FillEdge {
  double x0, y0, x1, y1;  // y0 < y1
  double slope;           // dx / dy
  int32_t group;          // index of the path id among the fills (0 = lowest)
  LPicColor color;        // index -1 for fill-only edges
  int8_t wind;            // +1 for an edge inserted upwards, -1 downwards
  uint8_t nonzero;
  double XAt(double y) const noexcept { return x0 + (y - y0) * slope; }
};

// One edge in one slab and the topmost fill right of it in that slab.
struct SlabEntry {
  int32_t edge;
  int32_t visGroup;  // -1: uncovered
};

double Clamp(double v) {
  return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

class HiddenLines {
 public:
  HiddenLines(const LPic &pic, LCvtCtx &ctx, int64_t maxEntries) noexcept
      : pic_(pic), ctx_(ctx), maxEntries_(maxEntries) {
    cEpsilon_ = ctx.o_dshl_c_epsilon_same;
    favorStroked_ = ctx.o_color_favor_stroked;
  }
  // False: memory (or the map's bound) ran out, or the abort flag was seen.
  [[nodiscard]] bool Build() noexcept;
  [[nodiscard]] bool Write(LPic &out) noexcept;

 private:
  bool Aborted() const noexcept { return ctx_.abortFlag.load(std::memory_order_relaxed); }
  int SlabOf(double y) const noexcept;
  int VisPathId(int slab, int k) const noexcept {
    const int g = k < 0 ? -1 : entries_[slabStart_[slab] + k].visGroup;
    return g < 0 ? INT_MIN : pathIds_[g];
  }
  bool Clip(int i, PicWriter &w, bool *pending) noexcept;
  void Emit(PicWriter &w, bool *pending, bool *wrote, const LPicPoint &s, double xa, double ya,
            double xb, double yb, const LPicColor &c) noexcept;
  LPicColor PieceColour(const LPicPoint &s, int slab, int k, double xa, double ya, double xb,
                        double yb) const noexcept;

  const LPic &pic_;
  LCvtCtx &ctx_;
  const int64_t maxEntries_;
  double cEpsilon_;
  bool favorStroked_;
  AMem<FillEdge> edgeBlock_;
  FillEdge *edges_ = nullptr;
  int edgeCount_ = 0;
  AMem<int32_t> pathIdBlock_;
  int32_t *pathIds_ = nullptr;  // group index -> path id, ascending
  int groupCount_ = 0;
  AMem<double> yBlock_;
  double *ys_ = nullptr;  // slab borders, ascending
  int slabCount_ = 0;
  AMem<int64_t> slabStartBlock_;
  int64_t *slabStart_ = nullptr;  // [slabCount_ + 1] first entry of each slab
  AMem<SlabEntry> entryBlock_;
  SlabEntry *entries_ = nullptr;
};

bool HiddenLines::Build() noexcept {
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  for (int i = 0; i + 1 < n; ++i) {
    if (!p[i].blank && (p[i].pathFlags & kPathFillEdge) && p[i].y != p[i + 1].y) ++edgeCount_;
  }
  if (edgeCount_ == 0) return true;
  edges_ = AllocWork(edgeBlock_, edgeCount_);
  pathIds_ = AllocWork(pathIdBlock_, edgeCount_);
  ys_ = AllocWork(yBlock_, 2 * int64_t{edgeCount_});
  if (!edges_ || !pathIds_ || !ys_) return false;
  int e = 0;
  for (int i = 0; i + 1 < n; ++i) {
    if (Aborted()) return false;
    const LPicPoint &a = p[i], &b = p[i + 1];
    if (a.blank || !(a.pathFlags & kPathFillEdge) || a.y == b.y) continue;
    const bool up = b.y > a.y;
    const double xa = Clamp(a.x), ya = Clamp(a.y), xb = Clamp(b.x), yb = Clamp(b.y);
    FillEdge f;
    f.x0 = up ? xa : xb;
    f.y0 = up ? ya : yb;
    f.x1 = up ? xb : xa;
    f.y1 = up ? yb : ya;
    f.slope = f.y1 > f.y0 ? (f.x1 - f.x0) / (f.y1 - f.y0) : 0.0;
    f.group = a.pathId;
    f.color = a.color;
    if (a.pathFlags & kPathFillOnly) f.color = LPicColor{0, 0, 0, -1};
    f.wind = up ? 1 : -1;
    f.nonzero = (a.pathFlags & kPathNonzero) ? 1 : 0;
    pathIds_[e] = a.pathId;
    ys_[2 * e] = f.y0;
    ys_[2 * e + 1] = f.y1;
    edges_[e++] = f;
  }
  std::sort(pathIds_, pathIds_ + edgeCount_);
  groupCount_ = static_cast<int>(std::unique(pathIds_, pathIds_ + edgeCount_) - pathIds_);
  for (int k = 0; k < edgeCount_; ++k) {
    edges_[k].group = static_cast<int32_t>(
        std::lower_bound(pathIds_, pathIds_ + groupCount_, edges_[k].group) - pathIds_);
  }
  std::sort(ys_, ys_ + 2 * edgeCount_);
  const int yCount = static_cast<int>(std::unique(ys_, ys_ + 2 * edgeCount_) - ys_);
  slabCount_ = yCount - 1;
  if (slabCount_ <= 0) return true;
  slabStart_ = AllocWork(slabStartBlock_, int64_t{slabCount_} + 1);
  if (!slabStart_) return false;
  std::fill(slabStart_, slabStart_ + slabCount_ + 1, 0);
  // Count the pieces first: a map past its bound fails before it takes the memory.
  int64_t total = 0;
  for (int k = 0; k < edgeCount_; ++k) {
    const int lo = static_cast<int>(std::lower_bound(ys_, ys_ + yCount, edges_[k].y0) - ys_);
    const int hi = static_cast<int>(std::lower_bound(ys_, ys_ + yCount, edges_[k].y1) - ys_);
    total += hi - lo;
    for (int s = lo; s < hi; ++s) ++slabStart_[s + 1];
    if (total > maxEntries_) return false;
  }
  for (int s = 0; s < slabCount_; ++s) slabStart_[s + 1] += slabStart_[s];
  entries_ = AllocWork(entryBlock_, total);
  AMem<int64_t> fillBlock;
  int64_t *fill = AllocWork(fillBlock, slabCount_);
  AMem<int32_t> countBlock;
  int32_t *count = AllocWork(countBlock, groupCount_);
  if (!entries_ || !fill || !count) return false;
  std::copy(slabStart_, slabStart_ + slabCount_, fill);
  for (int k = 0; k < edgeCount_; ++k) {
    const int lo = static_cast<int>(std::lower_bound(ys_, ys_ + yCount, edges_[k].y0) - ys_);
    const int hi = static_cast<int>(std::lower_bound(ys_, ys_ + yCount, edges_[k].y1) - ys_);
    for (int s = lo; s < hi; ++s) entries_[fill[s]++] = {k, -1};
  }
  std::fill(count, count + groupCount_, 0);
  for (int s = 0; s < slabCount_; ++s) {
    if (Aborted()) return false;
    const double mid = 0.5 * (ys_[s] + ys_[s + 1]);
    SlabEntry *first = entries_ + slabStart_[s], *last = entries_ + slabStart_[s + 1];
    std::sort(first, last, [this, mid](const SlabEntry &a, const SlabEntry &b) {
      const double xa = edges_[a.edge].XAt(mid), xb = edges_[b.edge].XAt(mid);
      return xa != xb ? xa < xb : a.edge < b.edge;
    });
    // Sweep: per fill its winding count; the top is the highest fill with a count.
    int top = -1;
    for (SlabEntry *q = first; q < last; ++q) {
      const FillEdge &f = edges_[q->edge];
      int &c = count[f.group];
      c = f.nonzero ? c + f.wind : (c ? 0 : 1);
      if (c != 0 && f.group > top) top = f.group;
      while (top >= 0 && count[top] == 0) --top;
      q->visGroup = top;
    }
    for (SlabEntry *q = first; q < last; ++q) count[edges_[q->edge].group] = 0;
  }
  return true;
}

int HiddenLines::SlabOf(double y) const noexcept {
  if (slabCount_ <= 0 || y < ys_[0] || y >= ys_[slabCount_]) return -1;
  return static_cast<int>(std::upper_bound(ys_, ys_ + slabCount_ + 1, y) - ys_) - 1;
}

LPicColor HiddenLines::PieceColour(const LPicPoint &s, int slab, int k, double xa, double ya,
                                   double xb, double yb) const noexcept {
  LPicColor c = s.color;
  if (favorStroked_ || (s.pathFlags & kPathFillEdge) || slab < 0) return c;
  // A stroke running along a fill's outline shows the fill's colour as well.
  const int64_t base = slabStart_[slab], cnt = slabStart_[slab + 1] - base;
  for (int64_t q = k; q <= k + 1; ++q) {
    if (q < 0 || q >= cnt) continue;
    const FillEdge &f = edges_[entries_[base + q].edge];
    if (std::fabs(f.XAt(ya) - xa) > cEpsilon_ || std::fabs(f.XAt(yb) - xb) > cEpsilon_) continue;
    const int left = q > 0 ? entries_[base + q - 1].visGroup : -1;
    const int right = entries_[base + q].visGroup;
    const FillEdge *src = nullptr;
    // The colour of the higher fill of the two intervals the edge separates (right on ties).
    const int g = right >= left ? right : left;
    for (int64_t r = 0; r < cnt && g >= 0; ++r) {
      const FillEdge &h = edges_[entries_[base + r].edge];
      if (h.group == g) {
        src = &h;
        break;
      }
    }
    if (src && src->color.index != -1) c = c.Max(src->color);
  }
  return c;
}

void HiddenLines::Emit(PicWriter &w, bool *pending, bool *wrote, const LPicPoint &s, double xa,
                       double ya, double xb, double yb, const LPicColor &c) noexcept {
  LPicPoint a = s, b = s;
  a.x = xa;
  a.y = ya;
  b.x = xb;
  b.y = yb;
  a.color = b.color = c;
  a.blank = b.blank = 0;
  const LPicColor &lc = w.Last().color;
  const bool same = lc.r == c.r && lc.g == c.g && lc.b == c.b && lc.index == c.index;
  if (*pending && same) {
    if (*wrote) {
      w.Last().x = xb;
      w.Last().y = yb;
    } else {
      (void)w.Add(b);
    }
  } else {
    if (*pending) w.Last().blank = 1;
    (void)w.Add(a);
    (void)w.Add(b);
  }
  *pending = true;
  *wrote = true;
}

// The drawn move i -> i + 1 through the slabs and intervals it crosses; visible pieces written.
bool HiddenLines::Clip(int i, PicWriter &w, bool *pending) noexcept {
  const LPicPoint &s = pic_.pointData[i], &e = pic_.pointData[i + 1];
  const double x0 = Clamp(s.x), y0 = Clamp(s.y), x1 = Clamp(e.x), y1 = Clamp(e.y);
  bool wrote = false;
  // Pieces along the move by its parameter u, cut at slab borders and at edge crossings.
  double u = 0.0;
  const double dx = x1 - x0, dy = y1 - y0;
  const int maxSteps = kMaxWalkFactor * (edgeCount_ + slabCount_ + 4);
  for (int step = 0; u < 1.0 && step < maxSteps; ++step) {
    const double xu = x0 + dx * u, yu = y0 + dy * u;
    // The slab the piece runs in: for a move downwards a point on a border belongs below.
    int slab = SlabOf(yu);
    if (dy < 0.0 && slab >= 0 && yu == ys_[slab]) slab = slab > 0 ? slab - 1 : -1;
    if (dy < 0.0 && slab < 0 && slabCount_ > 0 && yu == ys_[slabCount_]) slab = slabCount_ - 1;
    double uEnd = 1.0;
    int k = -1;
    if (slab >= 0) {
      if (dy > 0.0) uEnd = std::min(1.0, (ys_[slab + 1] - y0) / dy);
      if (dy < 0.0) uEnd = std::min(1.0, (ys_[slab] - y0) / dy);
      if (!(uEnd > u)) uEnd = 1.0;
      // The interval at the piece's start: edges left of it, judged a little into the piece.
      const double um = u + 1e-9 * (uEnd - u);
      const double xm = x0 + dx * um, ym = y0 + dy * um;
      const int64_t base = slabStart_[slab], cnt = slabStart_[slab + 1] - base;
      int64_t lo = 0, hi = cnt;
      while (lo < hi) {
        const int64_t mid = (lo + hi) / 2;
        if (edges_[entries_[base + mid].edge].XAt(ym) <= xm) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      k = static_cast<int>(lo) - 1;
      // The piece ends where it leaves the interval through its left or right edge.
      for (int64_t q : {int64_t{k}, int64_t{k} + 1}) {
        if (q < 0 || q >= cnt) continue;
        const FillEdge &f = edges_[entries_[base + q].edge];
        // x0 + dx v = f.XAt(y0 + dy v)  ->  v (dx - slope dy) = f.XAt(y0) - x0
        const double den = dx - f.slope * dy;
        if (den == 0.0) continue;
        const double v = (f.XAt(y0) - x0) / den;
        if (v > u + 1e-12 && v < uEnd) uEnd = v;
      }
    }
    const double xe = x0 + dx * uEnd, ye = y0 + dy * uEnd;
    const bool visible = slab < 0 || s.pathId >= VisPathId(slab, k);
    if (visible) {
      Emit(w, pending, &wrote, s, xu, yu, xe, ye, PieceColour(s, slab, k, xu, yu, xe, ye));
    } else if (*pending) {
      w.Last().blank = 1;
      *pending = false;
    }
    if (uEnd <= u) break;
    u = uEnd;
  }
  return !w.Failed();
}

bool HiddenLines::Write(LPic &out) noexcept {
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  PicWriter w(out, pic_);
  w.Reserve(n + n / 4 + 16);
  bool pending = false, copying = false;
  for (int i = 0; i + 1 < n; ++i) {
    if (Aborted()) return false;
    const bool fillOnly = !p[i].blank && (p[i].pathFlags & kPathFillOnly);
    if (p[i].blank || fillOnly) {
      if (pending) {
        w.Last().blank = 1;
        pending = false;
      }
      if (fillOnly) {
        // Fill-only outlines pass through for overlap removal, which drops them later.
        if (!copying && !w.Add(p[i])) return false;
        copying = true;
        if (!w.Add(p[i + 1])) return false;
      } else if (copying) {
        w.Last().blank = 1;
        copying = false;
      }
      continue;
    }
    if (copying) {
      w.Last().blank = 1;
      copying = false;
    }
    if (!Clip(i, w, &pending)) return false;
  }
  if ((pending || copying) && w.Count() > 0) w.Last().blank = 1;
  return !w.Failed();
}

}  // namespace

bool SlabMapRemoveHiddenLines(LPic &picture, LCvtCtx &context, int64_t maxEntries) noexcept {
  AMem<HiddenLines> block;
  HiddenLines *h = block.New(picture, context, maxEntries);
  if (!h || !h->Build()) return false;
  LPic out;
  if (!h->Write(out)) return false;
  ReplacePicture(picture, out);
  return true;
}
