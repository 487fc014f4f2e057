// Hidden-line removal on 1,000, 5,000 and 10,000 overlapping filled squares (outlines drawn, each
// square above the ones before it) against a plain reference in the same run: every drawn move is
// cut at the edges of the higher fills whose boxes it meets (found through a grid over the boxes)
// and each piece between two cuts is kept unless one of those fills covers its middle. The
// reference has none of the program's rules (touch-up, colours along edges), so only its time and
// the lit length it leaves are compared. Both write the picture that is left. Peak memory is the
// process's high-water mark, reset before each case (clear_refs); run one case per process where
// that is not available. BM_HiddenLinesSquaresTiled: the growth of the program's time with the
// picture tiled side by side. BM_HiddenLinesPenStrokes: thin filled strokes crossing in crowds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "tests/pipeline/pipeline_fixtures.h"

namespace {

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// Squares of side 0.05 to 0.1 at random places, stacked in order, outlines lit.
LPic OverlappingSquares(int count) {
  LPic source;
  source.SetGrowBy(5 * count + 16);
  pipeline_fixtures::Lcg rng(5);
  for (int k = 0; k < count; ++k) {
    const double x = 0.9 * rng.Unit(), y = 0.9 * rng.Unit(), s = 0.05 + 0.05 * rng.Unit();
    const double xs[] = {x, x + s, x + s, x, x}, ys[] = {y, y, y + s, y + s, y};
    for (int c = 0; c < 5; ++c) {
      LPicPoint p(xs[c], ys[c], 0, LPicColor(), c == 4);
      p.color.Set(40 * (k % 7), 30 * (k % 9), 255 - 20 * (k % 11));
      p.pathId = k + 1;
      p.pathFlags = kPathFillEdge;
      source.AddPoint(p);
    }
  }
  return source;
}

double LitLength(const LPic &pic) {
  double len = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
    if (!a.blank) len += std::hypot(b.x - a.x, b.y - a.y);
  }
  return len;
}

// ---- The reference ------------------------------------------------------------------------------

struct RefEdge {
  double x0, y0, x1, y1;
};
struct RefFill {
  int pathId;
  bool nonzero;
  double xlo, ylo, xhi, yhi;
  std::vector<RefEdge> edges;
  bool Covers(double x, double y) const {
    int wind = 0;
    for (const RefEdge &e : edges) {
      if ((e.y0 <= y) == (e.y1 <= y)) continue;
      const double xc = e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
      if (xc < x) wind += e.y1 > e.y0 ? 1 : -1;
    }
    return nonzero ? wind != 0 : (wind & 1) != 0;
  }
};

// Writes the visible runs of every drawn move to out; returns the lit length left.
double ReferenceHiddenLines(const LPic &pic, LPic &out) {
  const int n = pic.pointCount;
  const LPicPoint *p = pic.pointData;
  std::vector<RefFill> fills;
  std::vector<int> fillOfPath;
  for (int i = 0; i + 1 < n; ++i) {
    if (p[i].blank || !(p[i].pathFlags & kPathFillEdge)) continue;
    if (fills.empty() || fills.back().pathId != p[i].pathId) {
      fills.push_back({p[i].pathId,
                       (p[i].pathFlags & kPathNonzero) != 0,
                       INFINITY,
                       INFINITY,
                       -INFINITY,
                       -INFINITY,
                       {}});
    }
    RefFill &f = fills.back();
    f.edges.push_back({p[i].x, p[i].y, p[i + 1].x, p[i + 1].y});
    f.xlo = std::min({f.xlo, p[i].x, p[i + 1].x});
    f.xhi = std::max({f.xhi, p[i].x, p[i + 1].x});
    f.ylo = std::min({f.ylo, p[i].y, p[i + 1].y});
    f.yhi = std::max({f.yhi, p[i].y, p[i + 1].y});
  }
  // A grid of about one fill per cell over the fills' boxes.
  double xlo = INFINITY, ylo = INFINITY, xhi = -INFINITY, yhi = -INFINITY;
  for (const RefFill &f : fills) {
    xlo = std::min(xlo, f.xlo), ylo = std::min(ylo, f.ylo);
    xhi = std::max(xhi, f.xhi), yhi = std::max(yhi, f.yhi);
  }
  const int cells = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(fills.size()))));
  const double cw = (xhi - xlo) / cells + 1e-12, ch = (yhi - ylo) / cells + 1e-12;
  auto cellX = [&](double x) { return std::clamp(static_cast<int>((x - xlo) / cw), 0, cells - 1); };
  auto cellY = [&](double y) { return std::clamp(static_cast<int>((y - ylo) / ch), 0, cells - 1); };
  std::vector<std::vector<int>> grid(static_cast<size_t>(cells) * cells);
  for (int f = 0; f < static_cast<int>(fills.size()); ++f) {
    for (int cy = cellY(fills[f].ylo); cy <= cellY(fills[f].yhi); ++cy) {
      for (int cx = cellX(fills[f].xlo); cx <= cellX(fills[f].xhi); ++cx) {
        grid[static_cast<size_t>(cy) * cells + cx].push_back(f);
      }
    }
  }
  std::vector<int> stamp(fills.size(), -1), near;
  std::vector<double> cuts;
  double lit = 0;
  for (int i = 0; i + 1 < n; ++i) {
    if (p[i].blank || (p[i].pathFlags & kPathFillOnly)) continue;
    const double ax = p[i].x, ay = p[i].y, bx = p[i + 1].x, by = p[i + 1].y;
    near.clear();
    if (!fills.empty()) {
      const double sx0 = std::min(ax, bx), sx1 = std::max(ax, bx);
      const double sy0 = std::min(ay, by), sy1 = std::max(ay, by);
      for (int cy = cellY(sy0); cy <= cellY(sy1); ++cy) {
        for (int cx = cellX(sx0); cx <= cellX(sx1); ++cx) {
          for (int f : grid[static_cast<size_t>(cy) * cells + cx]) {
            const RefFill &r = fills[f];
            if (stamp[f] == i || r.pathId <= p[i].pathId) continue;
            stamp[f] = i;
            if (r.xhi < sx0 || r.xlo > sx1 || r.yhi < sy0 || r.ylo > sy1) continue;
            near.push_back(f);
          }
        }
      }
    }
    cuts.assign({0.0, 1.0});
    const double dx = bx - ax, dy = by - ay;
    for (int f : near) {
      for (const RefEdge &e : fills[f].edges) {
        const double ex = e.x1 - e.x0, ey = e.y1 - e.y0, den = dx * ey - dy * ex;
        if (den == 0) continue;
        const double t = ((e.x0 - ax) * ey - (e.y0 - ay) * ex) / den;
        const double u = ((e.x0 - ax) * dy - (e.y0 - ay) * dx) / den;
        if (t > 0 && t < 1 && u >= 0 && u <= 1) cuts.push_back(t);
      }
    }
    std::sort(cuts.begin(), cuts.end());
    const double len = std::hypot(dx, dy);
    double runStart = -1;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const double tm = 0.5 * (cuts[k] + cuts[k + 1]);
      const double x = ax + tm * dx, y = ay + tm * dy;
      bool covered = false;
      for (int f : near) {
        if (fills[f].Covers(x, y)) {
          covered = true;
          break;
        }
      }
      if (!covered) {
        lit += (cuts[k + 1] - cuts[k]) * len;
        if (runStart < 0) runStart = cuts[k];
      }
      if (runStart >= 0 && (covered || k + 2 == cuts.size())) {
        const double end = covered ? cuts[k] : cuts[k + 1];
        LPicPoint a = p[i], b = p[i];
        a.x = ax + runStart * dx, a.y = ay + runStart * dy, a.blank = 0;
        b.x = ax + end * dx, b.y = ay + end * dy, b.blank = 1;
        out.AddPoint(a);
        out.AddPoint(b);
        runStart = -1;
      }
    }
  }
  return lit;
}

// ---- The cases ----------------------------------------------------------------------------------

// Program and reference on the same picture, one after the other: time, peak and lit length of
// each, and the program's time as a multiple of the reference's.
void BM_HiddenLinesSquares(benchmark::State &state) {
  const LPic source = OverlappingSquares(static_cast<int>(state.range(0)));
  double programMs = 0, referenceMs = 0, programPeak = 0, referencePeak = 0;
  double programLit = 0, referenceLit = 0;
  int failed = 0;
  for (auto _ : state) {
    {
      LPic pic(source);
      LCvtCtx ctx;
      ResetPeak();
      const auto t0 = std::chrono::steady_clock::now();
      if (!RemoveHiddenLines(pic, ctx)) ++failed;
      programMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      programPeak = PeakMiB();
      programLit = LitLength(pic);
    }
    ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    LPic out;
    out.SetGrowBy(source.pointCount + source.pointCount / 4 + 16);
    referenceLit = ReferenceHiddenLines(source, out);
    referenceMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    referencePeak = PeakMiB();
  }
  state.counters["program_ms"] = programMs;
  state.counters["program_peak_MiB"] = programPeak;
  state.counters["reference_ms"] = referenceMs;
  state.counters["reference_peak_MiB"] = referencePeak;
  state.counters["ratio"] = referenceMs > 0 ? programMs / referenceMs : 0;
  state.counters["program_lit"] = programLit;
  state.counters["reference_lit"] = referenceLit;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_HiddenLinesSquares)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// The squares' picture tiled k times side by side (each copy beside the one before, its path ids
// after the copy before's): the program's process CPU time (every walking thread's) and the growth
// exponent log(time ratio) / log(k ratio) against the size run just before (k halved), which
// n log n keeps near 1.
LPic TiledSideBySide(const LPic &source, int copies) {
  LPic out(source);
  double x0 = INFINITY, x1 = -INFINITY;
  int topId = 0;
  for (int i = 0; i < source.pointCount; ++i) {
    x0 = std::min(x0, source.pointData[i].x);
    x1 = std::max(x1, source.pointData[i].x);
    topId = std::max(topId, source.pointData[i].pathId);
  }
  out.SetGrowBy(source.pointCount * copies + 16);
  for (int k = 1; k < copies; ++k) {
    for (int i = 0; i < source.pointCount; ++i) {
      LPicPoint p = source.pointData[i];
      p.x += k * 1.05 * (x1 - x0);
      p.pathId += k * (topId + 1);
      out.AddPoint(p);
    }
  }
  return out;
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// The program on a copy of source: its process CPU time (every walking thread's); a failure
// counted in *failed, the lit length left in *lit.
double TimedProgram(const LPic &source, int *failed, double *lit = nullptr) {
  LPic pic(source);
  LCvtCtx ctx;
  const double c0 = ProcessCpuMs();
  if (!RemoveHiddenLines(pic, ctx)) ++*failed;
  const double ms = ProcessCpuMs() - c0;
  if (lit) *lit = LitLength(pic);
  return ms;
}

void BM_HiddenLinesSquaresTiled(benchmark::State &state) {
  static double lastMs = 0;
  static int64_t lastCopies = 0;
  const int64_t copies = state.range(1);
  const LPic source = TiledSideBySide(OverlappingSquares(static_cast<int>(state.range(0))),
                                      static_cast<int>(copies));
  double cpuMs = 0;
  int failed = 0;
  for (auto _ : state) cpuMs = TimedProgram(source, &failed);
  state.counters["points"] = source.pointCount;
  state.counters["cpu_ms"] = cpuMs;
  state.counters["failed"] = failed;
  if (lastCopies > 0 && copies > lastCopies && lastMs > 0 && cpuMs > 0) {
    state.counters["exponent"] = std::log(cpuMs / lastMs) / std::log(double(copies) / lastCopies);
  }
  lastMs = cpuMs;
  lastCopies = copies;
}
BENCHMARK(BM_HiddenLinesSquaresTiled)
    ->ArgsProduct({{5000}, {1, 2, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Thin filled pen strokes with no pens of their own (each outline drawn in its fill's colour),
// hatched in patches over one another on a page of side 1, as bench/make_pen_drawing.py draws them:
// 28 points a stroke, 3 to 30 % of the page long, 0.15 to 0.4 % wide, 10 to 60 strokes a patch.
// Long strokes crossing in crowds: every tile's map is cut at many crossings.
LPic PenStrokes(int strokes) {
  LPic pic;
  pic.SetGrowBy(29 * strokes + 16);
  pipeline_fixtures::Lcg rng(85);
  auto uniform = [&rng](double lo, double hi) { return lo + (hi - lo) * 0.5 * (rng.Unit() + 1); };
  int id = 0;
  while (id < strokes) {
    const double cx = uniform(0.25, 0.75), cy = uniform(0.25, 0.75), angle = uniform(0, M_PI);
    const double spread = uniform(0.02, 0.08);
    const int patch = static_cast<int>(uniform(10, 60));
    for (int k = 0; k < patch && id < strokes; ++k, ++id) {
      const double x = cx + spread * rng.Unit(), y = cy + spread * rng.Unit();
      const double a = angle + 0.25 * rng.Unit(), length = uniform(0.03, 0.3);
      const double width = uniform(0.0015, 0.004), bend = uniform(-0.6, 0.6);
      LPicColor colour;
      colour.Set(255 * (id % 2), 255 * (id / 2 % 2), 255 * (id / 4 % 2));
      double px[28], py[28];
      for (int i = 0; i < 14; ++i) {
        const double t = i / 13.0, at = (t - 0.5) * length, d = a + bend * (t - 0.5);
        const double mx = x + at * std::cos(a + 0.5 * bend * (t - 0.5)),
                     my = y + at * std::sin(a + 0.5 * bend * (t - 0.5));
        const double half = 0.5 * width * std::sin(M_PI * (0.08 + 0.84 * t));
        px[i] = mx - half * std::sin(d);
        py[i] = my + half * std::cos(d);
        px[27 - i] = mx + half * std::sin(d);
        py[27 - i] = my - half * std::cos(d);
      }
      for (int i = 0; i <= 28; ++i) {
        LPicPoint p(px[i % 28], py[i % 28], 0, colour, i == 28);
        p.pathId = id + 1;
        p.pathFlags = kPathFillEdge;
        pic.AddPoint(p);
      }
    }
  }
  return pic;
}

// The pen strokes (1,000 and 3,000): the program's process CPU time (every walking thread's) and
// the lit length left, to compare builds (the length moves only within the stage's tolerance).
void BM_HiddenLinesPenStrokes(benchmark::State &state) {
  const LPic source = PenStrokes(static_cast<int>(state.range(0)));
  double cpuMs = 0, lit = 0;
  int failed = 0;
  for (auto _ : state) cpuMs = TimedProgram(source, &failed, &lit);
  state.counters["points"] = source.pointCount;
  state.counters["cpu_ms"] = cpuMs;
  state.counters["lit"] = lit;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_HiddenLinesPenStrokes)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
