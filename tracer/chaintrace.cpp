// The two chain tracers: junction pairing with paths running through the junctions, and the
// junction bridges chosen by the distance map.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "tracer/tracebitmap.h"

namespace {

// The flood order of a junction's neighbours: the row above, the row itself, the row below.
constexpr int kFloodDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kFloodDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
// Directions of the junction path (y down): right, up-right, up, up-left, left, down-left, down,
// down-right.
constexpr int kDirDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDirDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

int Sign(int v) {
  return (v > 0) - (v < 0);
}

int DirectionIndex(int sx, int sy) {
  static constexpr int kIndex[3][3] = {{3, 2, 1}, {4, 0, 0}, {5, 6, 7}};  // [sy + 1][sx + 1]
  return kIndex[sy + 1][sx + 1];
}

constexpr double kNoPairing = 1e30;

// A tangent's samples: the offsets of chain pixels from the tangent's start, and the tangent.
struct Samples {
  static constexpr int kMax = 10;
  alignas(16) double px[kMax], py[kMax], tx[kMax], ty[kMax];
  int count = 0;
  void Add(double x, double y, double dirX, double dirY) {
    px[count] = x, py[count] = y, tx[count] = dirX, ty[count] = dirY;
    ++count;
  }
  void ClearUnused() {
    for (int k = count; k < kMax; ++k) px[k] = py[k] = tx[k] = ty[k] = 0;
  }
};

// For each sample at distance r from the start, the smallest squared distance (at most 16)
// between it and its tangent's points at t from r - 0.5 to r + 0.5 in steps of 0.1: t by repeated
// addition, each value as the scalar expressions give it (no value is NaN, so the order of the
// comparisons cannot change the result). Two samples a vector, all vectors in one loop so that
// their chains of steps overlap.
void SmallestDistances(const Samples &s, double *minima) {
  constexpr int kVectors = Samples::kMax / 2;
  __m128d t[kVectors], stop[kVectors], e[kVectors];
  const double count = s.count;
#pragma GCC unroll 5
  for (int v = 0; v < kVectors; ++v) {
    const __m128d x = _mm_load_pd(s.px + 2 * v), y = _mm_load_pd(s.py + 2 * v);
    const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)));
    // A lane without a sample never starts (t above its end).
    const __m128d used = _mm_cmplt_pd(_mm_set_pd(2 * v + 1, 2 * v), _mm_set1_pd(count));
    const __m128d half = _mm_set1_pd(0.5);
    t[v] = _mm_or_pd(_mm_and_pd(used, _mm_sub_pd(r, half)), _mm_andnot_pd(used, _mm_set1_pd(1)));
    stop[v] = _mm_and_pd(used, _mm_add_pd(r, half));
    e[v] = _mm_set1_pd(16);
  }
  const __m128d step = _mm_set1_pd(0.1), cap = _mm_set1_pd(16);
  for (;;) {
    __m128d any = _mm_setzero_pd();
#pragma GCC unroll 5
    for (int v = 0; v < kVectors; ++v) {
      const __m128d on = _mm_cmple_pd(t[v], stop[v]);
      any = _mm_or_pd(any, on);
      const __m128d ex =
          _mm_sub_pd(_mm_mul_pd(t[v], _mm_load_pd(s.tx + 2 * v)), _mm_load_pd(s.px + 2 * v));
      const __m128d ey =
          _mm_sub_pd(_mm_mul_pd(t[v], _mm_load_pd(s.ty + 2 * v)), _mm_load_pd(s.py + 2 * v));
      const __m128d d = _mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey));
      // Past its end a lane offers 16 or more, which leaves its minimum as it is.
      e[v] = _mm_min_pd(_mm_max_pd(d, _mm_andnot_pd(on, cap)), e[v]);
      t[v] = _mm_add_pd(t[v], step);
    }
    if (_mm_movemask_pd(any) == 0) break;
  }
#pragma GCC unroll 5
  for (int v = 0; v < kVectors; ++v) _mm_storeu_pd(minima + 2 * v, e[v]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// SmallestDistances with eight samples a vector and the two left over in a vector of two (a
// vector of eight for them would take four times the issue slots for lanes that never start): every
// lane takes the same steps in the same order (the sums and products of each, the same
// comparisons), so the minima are the same to the bit; the chains of t of both vectors overlap.
__attribute__((target("avx512f"))) void SmallestDistancesAvx512(const Samples &s, double *minima) {
  static_assert(Samples::kMax == 10, "a vector of eight and one of two hold the samples");
  // Every lane (the masked forms: the plain ones leave GCC 12 warning of an unset source).
  constexpr __mmask8 kAll = 0xFF;
  const __m512d half = _mm512_set1_pd(0.5), step = _mm512_set1_pd(0.1), cap = _mm512_set1_pd(16);
  const __m512d px = _mm512_loadu_pd(s.px), py = _mm512_loadu_pd(s.py);
  const __m512d tx = _mm512_loadu_pd(s.tx), ty = _mm512_loadu_pd(s.ty);
  const __m512d r =
      _mm512_maskz_sqrt_pd(kAll, _mm512_add_pd(_mm512_mul_pd(px, px), _mm512_mul_pd(py, py)));
  // A lane without a sample never starts (t above its end).
  const __mmask8 used =
      s.count >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>(s.count > 0 ? (1u << s.count) - 1 : 0u);
  __m512d t = _mm512_mask_blend_pd(used, _mm512_set1_pd(1), _mm512_sub_pd(r, half));
  const __m512d stop = _mm512_maskz_mov_pd(used, _mm512_add_pd(r, half));
  __m512d e = cap;
  // Samples 8 and 9, as SmallestDistances takes them.
  const __m128d px2 = _mm_load_pd(s.px + 8), py2 = _mm_load_pd(s.py + 8);
  const __m128d tx2 = _mm_load_pd(s.tx + 8), ty2 = _mm_load_pd(s.ty + 8);
  const __m128d r2 = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(px2, px2), _mm_mul_pd(py2, py2)));
  const __m128d used2 = _mm_cmplt_pd(_mm_set_pd(9, 8), _mm_set1_pd(s.count));
  const __m128d half2 = _mm_set1_pd(0.5), step2 = _mm_set1_pd(0.1), cap2 = _mm_set1_pd(16);
  __m128d t2 =
      _mm_or_pd(_mm_and_pd(used2, _mm_sub_pd(r2, half2)), _mm_andnot_pd(used2, _mm_set1_pd(1)));
  const __m128d stop2 = _mm_and_pd(used2, _mm_add_pd(r2, half2));
  __m128d e2 = cap2;
  for (;;) {
    const __mmask8 on = _mm512_cmp_pd_mask(t, stop, _CMP_LE_OS);
    const __m512d ex = _mm512_sub_pd(_mm512_mul_pd(t, tx), px);
    const __m512d ey = _mm512_sub_pd(_mm512_mul_pd(t, ty), py);
    const __m512d d = _mm512_add_pd(_mm512_mul_pd(ex, ex), _mm512_mul_pd(ey, ey));
    // Past its end a lane offers 16 or more, which leaves its minimum as it is.
    e = _mm512_maskz_min_pd(
        kAll, _mm512_maskz_max_pd(kAll, d, _mm512_maskz_mov_pd(static_cast<__mmask8>(~on), cap)),
        e);
    t = _mm512_add_pd(t, step);
    const __m128d on2 = _mm_cmple_pd(t2, stop2);
    const __m128d ex2 = _mm_sub_pd(_mm_mul_pd(t2, tx2), px2);
    const __m128d ey2 = _mm_sub_pd(_mm_mul_pd(t2, ty2), py2);
    const __m128d d2 = _mm_add_pd(_mm_mul_pd(ex2, ex2), _mm_mul_pd(ey2, ey2));
    e2 = _mm_min_pd(_mm_max_pd(d2, _mm_andnot_pd(on2, cap2)), e2);
    t2 = _mm_add_pd(t2, step2);
    if (on == 0 && _mm_movemask_pd(on2) == 0) break;
  }
  _mm512_storeu_pd(minima, e);
  _mm_storeu_pd(minima + 8, e2);
}

bool SmallestDistancesWide() {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return wide;
}
#endif

// Gathers, in the order of the listed skeleton pixels, every junction that an end touches and
// hands it to handle() (false: stop, the conversion was aborted); then marks it done. False when
// the conversion was aborted. Given the classes' ends (positions in the list, flagged when next
// to a junction), only the flagged ones are looked at while no walk has left marks: no other
// pixel becomes an end, and no pixel becomes a junction.
template <class Handle>
bool ForEachJunction(LTraceBitmap &t, const LCvtCtx &ctx, const std::vector<int32_t> *ends,
                     int32_t atJunction, const bool &leftMarks, Handle handle) {
  const std::vector<int32_t> &list = t.work.list;
  auto visit = [&](size_t k) {
    const int x = TraceColumnOf(list[k]), y = TraceRowOf(list[k]);
    while ((t.Level(x, y) & kClassEnd) && t.CountNeighbourClass(kClassJunction, x, y) > 0) {
      t.GatherJunction(x, y);
      if (t.junctionPixels.empty()) break;
      if (!handle()) return false;
      t.MarkJunctionDone();
    }
    return true;
  };
  size_t from = 0;
  if (ends) {
    for (size_t n = 0; n < ends->size(); ++n) {
      if (n % 4096 == 0 && ctx.abortFlag) return false;
      const int32_t e = (*ends)[n];
      if (!(e & atJunction)) continue;
      const size_t k = static_cast<size_t>(e & ~atJunction);
      if (!visit(k)) return false;
      from = k + 1;
      if (leftMarks) break;
    }
    if (!leftMarks) return true;
  }
  for (size_t k = from; k < list.size(); ++k) {
    if (k % 4096 == 0 && ctx.abortFlag) return false;
    if (!visit(k)) return false;
  }
  return true;
}

}  // namespace

void LTraceBitmap::CollectJunction(int x, int y) {
  Level(x, y) = kClassWalked;
  ends.emplace_back(x, y);
  // The first junction pixel next to the end floods its whole junction, depth first in the
  // neighbour order, collecting the ends that touch it in the order the flood meets them.
  using Frame = ChainFloodFrame;
  std::vector<Frame> &stack = chainFlood;
  stack.clear();
  for (int k = 0; k < 8; ++k) {
    const int nx = x + kFloodDx[k], ny = y + kFloodDy[k];
    if (Level(nx, ny) != kClassJunction) continue;
    Level(nx, ny) = kClassResolved;
    junctionPixels.emplace_back(nx, ny);
    stack.push_back(Frame{nx, ny, 0});
    while (!stack.empty()) {
      Frame &f = stack.back();
      if (f.k == 8) {
        stack.pop_back();
        continue;
      }
      const int px = f.x + kFloodDx[f.k], py = f.y + kFloodDy[f.k];
      ++f.k;
      int32_t &level = Level(px, py);
      if (level == kClassEnd) {
        level = kClassWalked;
        ends.emplace_back(px, py);
      } else if (level == kClassJunction) {
        level = kClassResolved;
        junctionPixels.emplace_back(px, py);
        stack.push_back(Frame{px, py, 0});
      }
    }
    break;
  }
}

void LTraceBitmap::RestoreJunctionMarks() {
  for (const LTraceEnd &e : ends) Level(e.x, e.y) = kClassEnd;
  for (const LTraceEnd &p : junctionPixels) Level(p.x, p.y) = kClassJunction;
}

void LTraceBitmap::MarkJunctionDone() {
  for (const LTraceEnd &p : junctionPixels) Level(p.x, p.y) = kClassResolved;
}

void LTraceBitmap::GatherJunction(int x, int y) {
  bestCost = kNoPairing;
  pairing.clear();
  ends.clear();
  junctionPixels.clear();
  endCount = 0;
  CollectJunction(x, y);
  RestoreJunctionMarks();
  endCount = static_cast<int32_t>(ends.size());
  chainEndReuse.assign(ends.size(), ChainEndReuse());
  if (chainPlanePairing) {
    chainPaths.resize(ends.size());
    for (ChainPath &p : chainPaths) p.count = 0;
  }
  if (!junctionPixels.empty()) {
    double sx = 0, sy = 0;
    for (const LTraceEnd &p : junctionPixels) sx += p.x, sy += p.y;
    const double n = static_cast<double>(junctionPixels.size());
    for (LTraceEnd &e : ends) {
      e.centreX = sx / n;
      e.centreY = sy / n;
    }
  }
}

void LTraceBitmap::EndTangent(int a, bool skip, int &sx, int &sy, double &tx, double &ty,
                              double &kx, double &ky, int &steps, int &length) {
  LTraceEnd &e = ends[a];
  if (e.tangentCached && !skip) {
    sx = e.x, sy = e.y;
    tx = e.tangentX, ty = e.tangentY, kx = e.curveX, ky = e.curveY;
    steps = e.walkSteps, length = e.chainLength;
    return;
  }
  // The walk past the first pixels reads only classes the pairing leaves as they are, so while
  // no walk has left marks behind its result is that of the first time.
  ChainEndReuse *reuse = nullptr;
  if (skip && !chainWalkLeftMarks && a < static_cast<int>(chainEndReuse.size())) {
    reuse = &chainEndReuse[a];
    if (reuse->skipKnown) {
      sx = reuse->sx, sy = reuse->sy;
      tx = reuse->tx, ty = reuse->ty, kx = reuse->kx, ky = reuse->ky;
      steps = reuse->steps, length = reuse->length;
      return;
    }
  }
  int x = e.x, y = e.y, x1, y1, x2, y2;
  if (ChainPathUsable(y * kTracePitch + x)) {
    const ChainPath &path = ChainPathOfEnd(a);
    SampleChainOnPath(path.pixels, path.end, path.count, skip, x, y, x1, y1, x2, y2, steps, length);
  } else {
    SampleChain(skip, x, y, x1, y1, x2, y2, steps, length);
  }
  sx = x, sy = y;
  tx = ty = kx = ky = 0;
  const double fx = x - x2, fy = y - y2;
  const double f2 = fx * fx + fy * fy;
  if (f2 > 0 && length > 0) {
    const double fl = std::sqrt(f2);
    tx = fx / fl, ty = fy / fl;
    const double mx = x - x1, my = y - y1;
    const double u2 = mx * mx + my * my;
    if (u2 > 0) {
      const double u = std::sqrt(u2);
      kx = (mx - u * tx) * 2 / u2;
      ky = (my - u * ty) * 2 / u2;
      tx += u * kx;
      ty += u * ky;
    }
  }
  if (!skip) {
    e.tangentCached = 1;
    e.tangentX = tx, e.tangentY = ty, e.curveX = kx, e.curveY = ky;
    e.walkSteps = steps, e.chainLength = length;
  } else if (reuse && !chainWalkLeftMarks) {
    reuse->skipKnown = true;
    reuse->sx = sx, reuse->sy = sy;
    reuse->tx = tx, reuse->ty = ty, reuse->kx = kx, reuse->ky = ky;
    reuse->steps = steps, reuse->length = length;
  }
}

double LTraceBitmap::ContinuationCost(int a, int b) {
  int xs[8], ys[8];
  int n;
  ChainEndReuse *reuse = !chainWalkLeftMarks && b < static_cast<int>(chainEndReuse.size())
                             ? &chainEndReuse[b]
                             : nullptr;
  if (reuse && reuse->walkKnown) {
    n = reuse->walkCount;
    for (int i = 0; i < n; ++i) xs[i] = reuse->walkX[i], ys[i] = reuse->walkY[i];
  } else if (ChainPathUsable(ends[b].y * kTracePitch + ends[b].x)) {
    // WalkChain's first 8 pixels of the path.
    const ChainPath &path = ChainPathOfEnd(b);
    n = std::min(8, static_cast<int>(path.count));
    for (int i = 0; i < n; ++i)
      xs[i] = TraceColumnOf(path.pixels[i]), ys[i] = TraceRowOf(path.pixels[i]);
  } else {
    n = WalkChain(ends[b].x, ends[b].y, 8, xs, ys);
    if (reuse && !chainWalkLeftMarks) {
      reuse->walkKnown = true;
      reuse->walkCount = n;
      for (int i = 0; i < n; ++i) reuse->walkX[i] = xs[i], reuse->walkY[i] = ys[i];
    }
  }
  // The samples of both tangents (each from its own start), their minima side by side.
  int first[2], last[2];
  Samples samples;
  for (int v = 0; v < 2; ++v) {
    int sx, sy, steps, length;
    double tx, ty, kx, ky;
    EndTangent(a, v == 1, sx, sy, tx, ty, kx, ky, steps, length);
    first[v] = std::min(n - 1, v == 0 ? 0 : 3);
    last[v] = std::min(n - 1, v == 0 ? 4 : 7);
    for (int i = first[v]; i <= last[v]; ++i) samples.Add(xs[i] - sx, ys[i] - sy, tx, ty);
  }
  samples.ClearUnused();
  double minima[Samples::kMax];
#if defined(__x86_64__) && defined(__GNUC__)
  if (SmallestDistancesWide())
    SmallestDistancesAvx512(samples, minima);
  else
#endif
    SmallestDistances(samples, minima);
  double result = 16;
  const double *m = minima;
  for (int v = 0; v < 2; ++v) {
    // The sum adds the minima in order.
    double sum = 0;
    int taken = 0;
    for (int k = first[v]; k <= last[v]; ++k) {
      sum += *m++;
      ++taken;
    }
    if (taken == 0) continue;
    const double value = sum / taken;
    if (value < result) result = value;
  }
  return result;
}

double LTraceBitmap::JunctionPathCost(int a, int b) {
  const int xb = ends[b].x, yb = ends[b].y;
  int cx = ends[a].x, cy = ends[a].y;
  double cost = 0;
  int misses = 0, steps = 0;
  const int budget = 2 * (std::abs(xb - cx) + std::abs(yb - cy));
  auto isJunctionPixel = [&](int x, int y) {
    if (!(Level(x, y) & kClassJunction)) return false;
    for (const LTraceEnd &p : junctionPixels)
      if (p.x == x && p.y == y) return true;
    return false;
  };
  for (;;) {
    const int dx = xb - cx, dy = yb - cy;
    if (std::abs(dx) <= 1 && std::abs(dy) <= 1) return cost;
    const int dir = DirectionIndex(Sign(dx), Sign(dy));
    int nx = 0, ny = 0;
    bool found = false;
    for (int k = 0; k <= 2 && !found; ++k) {
      for (int s = 0; s < 2 && !found; ++s) {
        const int d = ((s == 0 ? dir + k : dir - k) % 8 + 8) % 8;
        const int px = cx + kDirDx[d], py = cy + kDirDy[d];
        if (isJunctionPixel(px, py)) nx = px, ny = py, found = true;
      }
    }
    if (!found) return 16;
    const int ndx = std::abs(xb - nx), ndy = std::abs(yb - ny);
    const bool progress =
        (ndx < std::abs(dx) && ndy <= std::abs(dy)) || (ndx == std::abs(dx) && ndy < std::abs(dy));
    if (progress) {
      misses = 0;
    } else {
      cost += 160.0 / 9.0;
      if (++misses >= 2) return 16;
    }
    cx = nx, cy = ny;
    if (cx == xb && cy == yb) return cost;
    if (++steps > budget) return 16;
  }
}

double LTraceBitmap::PairCost(int i, int j) {
  auto cost = [&](int a, int b) {
    if (b > 9) return ContinuationCost(a, b);
    LTraceEnd &e = ends[a];
    if (!e.pairKnown[b]) {
      const double c = ContinuationCost(a, b);
      LTraceEnd &again = ends[a];
      again.pairCost[b] = c;
      again.pairFlag[b] = 0;
      again.pairKnown[b] = 1;
    }
    return ends[a].pairCost[b];
  };
  if (chainPlanePairing && !chainWalkLeftMarks) {
    // Every walk here reads the chain plane, whose paths the pairing leaves as they are, and
    // writes only the ends' caches: a cost is the same whenever it is asked, so only the costs
    // the result takes are worked out. Whether an end has a chain is its tangent's walk (the
    // first one of each end's costs makes it too). No cost is above 16, so a continuation of
    // 16 from i is the result whatever j gives.
    auto chainOf = [&](int a) {
      if (!ends[a].tangentCached) {
        int sx, sy, steps, length;
        double tx, ty, kx, ky;
        EndTangent(a, false, sx, sy, tx, ty, kx, ky, steps, length);
      }
      return ends[a].chainLength != 0;
    };
    const bool iChain = chainOf(i);
    double c1 = 0;
    if (iChain) {
      c1 = cost(i, j);
      if (c1 >= 16) return c1;
    }
    const bool jChain = chainOf(j);
    if (!jChain) return iChain ? c1 : JunctionPathCost(i, j);
    const double c2 = cost(j, i);
    return iChain ? std::max(c1, c2) : c2;
  }
  const double c1 = cost(i, j);
  const double c2 = cost(j, i);
  const bool iChain = ends[i].chainLength != 0, jChain = ends[j].chainLength != 0;
  if (!iChain && jChain) return c2;
  if (!iChain && !jChain) return JunctionPathCost(i, j);
  if (iChain && !jChain) return c1;
  return std::max(c1, c2);
}

void LTraceBitmap::PairEndsExhaustive(LCvtCtx &ctx, int first, double cost) {
  if (ctx.abortFlag) return;
  // No cost is below 0 or NaN, and adding one never makes a sum smaller: a pairing that starts
  // at a cost no less than the best found cannot replace it (a later pairing must be strictly
  // cheaper), so its completions are not looked at.
  if (!(cost < bestCost)) return;
  int i = first;
  while (i < endCount && ends[i].partner != -1) ++i;
  if (i >= endCount) {
    if (cost < bestCost) {
      bestCost = cost;
      pairing = ends;
    }
    return;
  }
  int tries = 0;
  for (int k = i + 1; k < endCount; ++k) {
    if (ctx.abortFlag) return;
    if (ends[k].partner != -1) continue;
    const double g = PairCost(i, k);
    ends[i].partner = k, ends[k].partner = i;
    ends[i].viaCentre = ends[k].viaCentre = 0;
    PairEndsExhaustive(ctx, i + 1, cost + g);
    ++tries;
    ends[i].partner = ends[k].partner = -1;
  }
  if ((endCount % 2) == 1 && (tries % 2) == 0) {
    ends[i].partner = -2;
    ends[i].viaCentre = 1;
    PairEndsExhaustive(ctx, i + 1, cost);
    ends[i].partner = -1;
  }
}

void LTraceBitmap::PairEndsGreedy(LCvtCtx &ctx) {
  if (ctx.abortFlag) return;
  bestCost = 0;
  int left = endCount;
  // Every cost is fixed once the junction is gathered, so the repeated search for the cheapest
  // pair of unpaired ends below 16 (first in index order among equals) is one pass over the pairs
  // sorted by cost. Only the first kMaxPairedEnds ends take part.
  const int n = std::min<int>(endCount, kMaxPairedEnds);
  struct Candidate {
    double cost;
    int i, j;
  };
  std::vector<Candidate> candidates;
  for (int i = 0; i < n; ++i) {
    if (ctx.abortFlag) return;
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      const double c = PairCost(i, j);
      if (c < 16) candidates.push_back(Candidate{c, i, j});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate &a, const Candidate &b) { return a.cost < b.cost; });
  for (const Candidate &c : candidates) {
    if (left < 2) break;
    if (ends[c.i].partner != -1 || ends[c.j].partner != -1) continue;
    ends[c.i].partner = c.j, ends[c.j].partner = c.i;
    ends[c.i].viaCentre = ends[c.j].viaCentre = 0;
    left -= 2;
    bestCost += c.cost;
  }
  if (left > 0) {
    for (int i = 0; i < endCount; ++i) {
      if (ends[i].partner == -1) {
        ends[i].partner = -2;
        ends[i].viaCentre = 1;
      }
    }
  }
  pairing = ends;
}

void LTraceBitmap::DeliverStages19And20(LCvtCtx &ctx) {
  DeliverTraceImage(ctx, 19, *this, true, true);
  if (ctx.abortFlag || !ctx.WantsStageImage(20)) return;
  PixelsChange();
  for (int y = 1; y < height - 1; ++y) {
    const int32_t *l = levels + y * kTracePitch;
    uint8_t *p = pixels + y * kTracePitch;
    for (int x = 1; x < width - 1; ++x) p[x] = (l[x] & 1) ? 0 : 255;
  }
}

LPic LTraceBitmap::TraceChains(LCvtCtx &ctx, const int32_t *distanceMap, double factor) {
  chainWalksCleared = false;
  ClassifyChainPixels(ctx, distanceMap, factor);
  pairings.clear();
  auto pairJunction = [&] {
    if (endCount < 10)
      PairEndsExhaustive(ctx, 0, 0.0);
    else
      PairEndsGreedy(ctx);
    if (ctx.abortFlag) return false;
    if (bestCost != kNoPairing) {
      const int offset = static_cast<int>(pairings.size());
      const int count = static_cast<int>(pairing.size());
      for (LTraceEnd &e : pairing)
        if (e.partner >= 0 && e.partner < count) e.partner += offset;
      pairings.insert(pairings.end(), pairing.begin(), pairing.end());
      pairing.clear();
    }
    return true;
  };
  chainPlanePairing = ChainPlaneUsable();
  const bool done = ForEachJunction(*this, ctx, chainPlaneKept ? &chainEnds : nullptr,
                                    kChainEndAtJunction, chainWalkLeftMarks, pairJunction);
  chainPlanePairing = false;
  if (!done) return LPic();
  // The entries of each pixel, in their order, for the lookups of the path pass.
  std::vector<std::pair<int, int>> byPixel;
  byPixel.reserve(pairings.size());
  for (int i = 0; i < static_cast<int>(pairings.size()); ++i)
    byPixel.emplace_back(pairings[i].y * kTracePitch + pairings[i].x, i);
  std::sort(byPixel.begin(), byPixel.end());
  auto lookup = [&](int x, int y) {
    const int key = y * kTracePitch + x;
    auto it = std::lower_bound(byPixel.begin(), byPixel.end(), std::make_pair(key, -1));
    for (; it != byPixel.end() && it->first == key; ++it)
      if (pairings[it->second].partner != -1) return it->second;
    return -1;
  };

  std::vector<LTraceChainPoint> &points = work.points;
  points.clear();
  std::vector<LTraceChainPoint> &backward = chainBackward;
  LPic result;
  const double top = height - 1;
  // The forward half of a path goes straight to the points; the backward half, found after it
  // and put before it reversed, waits in backward.
  auto push = [&](std::vector<LTraceChainPoint> *out, double x, double y) {
    (out ? *out : points).push_back(LTraceChainPoint{x, y, 0});
  };
  int32_t *const lv = levels;
  const bool onPlane = ChainPlaneUsable();
  const uint8_t *const plane = reinterpret_cast<const uint8_t *>(work.cells.data());
  const int32_t planeBase = chainPlaneBase;
  auto walk = [&](int &cx, int &cy, std::vector<LTraceChainPoint> *out) {
    int32_t i = cy * kTracePitch + cx;
    if (onPlane) {
      i = WalkOnChainPlane(i, out ? *out : points, top);
      cx = TraceColumnOf(i), cy = TraceRowOf(i);
      return;
    }
    do {
      lv[i] = kClassWalked;
      push(out, static_cast<double>(TraceColumnOf(i)), top - TraceRowOf(i));
    } while (ChainStepIn(lv, kClassEnd | kClassChain, i));
    cx = TraceColumnOf(i), cy = TraceRowOf(i);
  };
  // Follows the pairings from (cx, cy) into out; walkFirst: walk from (cx, cy) before the first
  // lookup.
  auto follow = [&](int cx, int cy, std::vector<LTraceChainPoint> *out, bool walkFirst) {
    if (walkFirst) walk(cx, cy, out);
    for (;;) {
      const int e = lookup(cx, cy);
      if (e < 0) return;
      const int partner = pairings[e].partner;
      if (partner == -2) {
        push(out, pairings[e].centreX, top - pairings[e].centreY);
        pairings[e].partner = -1;
        return;
      }
      pairings[partner].partner = -1;
      pairings[e].partner = -1;
      cx = pairings[partner].x, cy = pairings[partner].y;
      if (Level(cx, cy) & kClassEnd) {
        walk(cx, cy, out);
        continue;
      }
      push(out, static_cast<double>(cx), top - cy);
      return;
    }
  };
  // On the plane, only the classes' ends not yet walked can be ends to start from.
  const size_t starts = onPlane ? chainEnds.size() : work.list.size();
  for (size_t k = 0; k < starts; ++k) {
    if (k % 4096 == 0 && ctx.abortFlag) return LPic();
    const int32_t i = onPlane ? work.list[chainEnds[k] & ~kChainEndAtJunction] : work.list[k];
    if (onPlane) {
      const int32_t q = i - planeBase;
      if (!((plane[q >> 3] >> (q & 7)) & 1)) continue;
    }
    if (!(levels[i] & kClassEnd)) continue;
    const int x = TraceColumnOf(i), y = TraceRowOf(i);
    const size_t start = points.size();
    follow(x, y, nullptr, true);
    const size_t forward = points.size() - start;
    backward.clear();
    follow(x, y, &backward, false);
    if (!backward.empty())
      points.insert(points.begin() + static_cast<std::ptrdiff_t>(start), backward.rbegin(),
                    backward.rend());
    if (forward + backward.size() == 1) {
      const LTraceChainPoint dot = points.back();
      points.push_back(dot);
    }
    if (!points.empty()) points.back().blank = 1;
  }
  if (onPlane) {
    TraceClosedLoopsOnChainPlane(ctx);
    // Every end and chain pixel was on the plane, and each is walked now.
    chainWalksCleared = chainWalksClear;
  } else {
    TraceListedClosedLoops(ctx);
  }
  AppendChainPoints(result, true);
  DeliverStages19And20(ctx);
  return result;
}

LPic LTraceBitmap::TraceJunctionBridges(LCvtCtx &ctx, const int32_t *distanceMap, double factor) {
  const int m = std::max(width - 2, height - 2);
  const double s = 2.0 / m;
  ClassifyChainPixels(ctx, distanceMap, factor);
  LPic pic;
  std::vector<LPicPoint> bridges;
  const bool done = ForEachJunction(*this, ctx, nullptr, 0, chainWalkLeftMarks, [&] {
    const int n = distMap ? std::min<int>(endCount, kMaxPairedEnds) : 0;
    for (;;) {
      int bm = -1, bt = -1;
      LTraceSegmentStats best, st;
      for (int mi = 0; mi < n; ++mi) {
        if (ends[mi].partner != -1) continue;
        for (int ti = 0; ti < n; ++ti) {
          if (ti == mi) continue;
          SegmentStats(st, ends[mi].x, ends[mi].y, ends[ti].x, ends[ti].y, false, false);
          if (bm < 0 || best.IsWorseThan(st)) {
            best = st;
            bm = mi, bt = ti;
          }
        }
      }
      if (bm < 0) break;
      ends[bm].partner = bt;
      if (ends[bt].partner == -1) ends[bt].partner = bm;
      const int q = std::clamp(-best.minDev, 0, 9);
      const double z = std::clamp(best.meanSqNonPosDev / 100.0, -1.0, 1.0) / s;
      LPicPoint p;
      p.Set(ends[bm].x, height - 1 - ends[bm].y, z, LPicColor{255, 255, 255, q}, 0, 0, 0);
      bridges.push_back(p);
      p.Set(ends[bt].x, height - 1 - ends[bt].y, z, LPicColor{255, 255, 255, 0}, 1, 0, 0);
      bridges.push_back(p);
    }
    return true;
  });
  if (!done) return LPic();
  pic.AppendPoints(bridges.data(), static_cast<int>(bridges.size()));
  work.points.clear();
  TraceListedOpenChains(ctx);
  TraceListedClosedLoops(ctx);
  AppendChainPoints(pic, false);
  DeliverStages19And20(ctx);
  return pic;
}
