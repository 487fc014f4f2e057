// The figures of the pipeline's main steps in one program, through interfaces that older builds
// have as well, so that the same source measures two builds side by side: path order at 100,
// 1,000 and 10,000 paths (with greedy nearest-neighbour ordering computed here beside it),
// hidden-line removal on 1,000, 5,000 and 10,000 overlapping squares, overlap removal on 100 and
// 1,000 clustered points, the 100,000-vertex DXF drawing converted end to end, and still 640 x 480
// frames of line art, text and a photograph traced and then processed.
//
//   vz_figures_bench            every case, each in a process of its own, one line per case
//   vz_figures_bench CASE [S]   one case in this process (S: its cap in CPU seconds, 30 unless
//                               given)
//   vz_figures_bench --list     the case names
//
// Each line: the case name, then key=value pairs: cpu_ms (the CPU time of the calling thread;
// every step runs on it), proc_ms (the whole process's CPU time, the stand-in controller's threads
// included), wall_ms, peak_MiB (VmHWM of the case's process) and base_MiB (VmHWM before the timed
// part: program, its libraries and the input), and the case's own counts; failed=1 err="..."
// last when a step failed.
// Cases that can run for minutes stop after the cap's CPU time (the optimiser through its
// own time limit on a CPU clock, the rest through a CPU timer) and say capped_s=N.
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controller/lqzdspdll.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/tiffreader.h"
#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/pipeline_fixtures.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"
#if __has_include("tracer/tracebitmap.h")
#include "tracer/tracebitmap.h"
#else
#include "picture/tracer/tracebitmap.h"
#endif

namespace {

// The cap on a case's CPU time; a second argument changes it.
int gCapSeconds = 30;

// ---- Clocks and memory --------------------------------------------------------------------------

double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// 10 ms ticks of the process's CPU time, for the optimiser's time limit.
uint32_t CpuTicks() {
  return static_cast<uint32_t>(CpuMs(CLOCK_PROCESS_CPUTIME_ID) / 10.0);
}

double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

struct Timing {
  double cpu = 0, proc = 0, wall = 0;
};

class Stopwatch {
 public:
  Stopwatch()
      : cpu_(CpuMs(CLOCK_THREAD_CPUTIME_ID)),
        proc_(CpuMs(CLOCK_PROCESS_CPUTIME_ID)),
        wall_(std::chrono::steady_clock::now()) {}
  Timing Read() const {
    return {CpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu_, CpuMs(CLOCK_PROCESS_CPUTIME_ID) - proc_,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_)
                .count()};
  }

 private:
  double cpu_, proc_;
  std::chrono::steady_clock::time_point wall_;
};

// The line a case prints.
class Report {
 public:
  explicit Report(const std::string &name) : line_(name) {}
  void Add(const char *key, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %s=%.6g", key, value);
    line_ += buf;
  }
  void Add(const Timing &t) {
    Add("cpu_ms", t.cpu);
    Add("proc_ms", t.proc);
    Add("wall_ms", t.wall);
  }
  void Error(const std::string &text) {
    failed_ = true;
    error_ = text;
  }
  void Print() {
    line_ += " peak_MiB=" + std::to_string(PeakMiB());
    if (failed_) line_ += " failed=1 err=\"" + error_ + "\"";
    std::printf("%s\n", line_.c_str());
    std::fflush(stdout);
  }

 private:
  std::string line_, error_;
  bool failed_ = false;
};

// A CPU timer over the timed part: past gCapSeconds (plus slack) the case says so and ends.
char gCapLine[256];

void OnCap(int) {
  const ssize_t n = write(1, gCapLine, std::strlen(gCapLine));
  (void)n;
  _exit(0);
}

// figures: what the case has measured so far, for its line.
void ArmCap(const std::string &name, int seconds, const char *figures = "") {
  std::snprintf(gCapLine, sizeof gCapLine, "%s%s capped_s=%d\n", name.c_str(), figures, seconds);
  signal(SIGPROF, OnCap);
  itimerval t{};
  t.it_value.tv_sec = seconds;
  setitimer(ITIMER_PROF, &t, nullptr);
}

void DisarmCap() {
  itimerval t{};
  setitimer(ITIMER_PROF, &t, nullptr);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- Path order ---------------------------------------------------------------------------------

// Open polylines of 10 segments each, scattered over the frame.
LPic Paths(int paths) {
  LPic pic;
  pic.SetGrowBy(11 * paths + 16);
  pipeline_fixtures::Lcg rng(3);
  for (int made = 0; made < paths; ++made) {
    double x = 0.9 * rng.Unit(), y = 0.9 * rng.Unit();
    for (int k = 0; k <= 10; ++k) {
      pic.AddPoint(LPicPoint(x, y, 0, LPicColor(), k == 10));
      x += 0.01 * rng.Unit();
      y += 0.01 * rng.Unit();
    }
  }
  return pic;
}

// Dark travel of the frame drawn in a loop.
double BlankTravel(const LPic &pic) {
  double d = 0.0;
  const int n = pic.pointCount;
  for (int i = 0; i < n; ++i) {
    if (pic.pointData[i].blank) d += PointDistance(pic.pointData[i], pic.pointData[(i + 1) % n]);
  }
  return d;
}

// Greedy nearest neighbour: from the end of the path drawn last, the nearest free path end.
LPic Greedy(const LPic &pic) {
  std::vector<int> first, last;
  for (int f = 0; f < pic.pointCount;) {
    int l = f;
    while (l < pic.pointCount - 1 && !pic.pointData[l].blank) ++l;
    first.push_back(f);
    last.push_back(l);
    f = l + 1;
  }
  const int paths = static_cast<int>(first.size());
  std::vector<char> used(paths, 0);
  LPic out;
  out.SetGrowBy(pic.pointCount + 16);
  LPicPoint at = pic.pointData[0];
  for (int k = 0; k < paths; ++k) {
    int best = -1;
    bool reverse = false;
    double bd = 0.0;
    for (int q = 0; q < paths; ++q) {
      if (used[q]) continue;
      const double ds = PointDistanceSquared(at, pic.pointData[first[q]]);
      const double de = PointDistanceSquared(at, pic.pointData[last[q]]);
      if (best < 0 || ds < bd) best = q, bd = ds, reverse = false;
      if (de < bd) best = q, bd = de, reverse = true;
    }
    used[best] = 1;
    const int count = last[best] - first[best] + 1;
    if (reverse) {
      out.AppendReversed(pic.pointData + first[best], count);
    } else {
      out.AppendPoints(pic.pointData + first[best], count);
    }
    out.pointData[out.pointCount - 1].blank = 1;
    at = out.pointData[out.pointCount - 1];
  }
  return out;
}

void PathOrder(const std::string &name, int paths, bool greedy) {
  const LPic source = Paths(paths);
  LPic pic(source);
  LCvtCtx ctx;
  // The optimiser's own limit, counted in CPU time so that the machine's load does not move it.
  ctx.o_optimize_timeout = 100 * gCapSeconds;
  LPipelineEnv env;
  env.ticks = &CpuTicks;
  Report r(name);
  r.Add("base_MiB", PeakMiB());
  ArmCap(name, gCapSeconds + 10);
  const Stopwatch w;
  bool ok = true;
  if (greedy) {
    pic = Greedy(source);
  } else {
    ok = OptimizePathOrder(pic, ctx, false, env);
  }
  const Timing t = w.Read();
  DisarmCap();
  r.Add(t);
  r.Add("travel_in", BlankTravel(source));
  r.Add("travel_out", BlankTravel(pic));
  r.Add("points", pic.pointCount);
  if (!greedy && t.proc >= 1e3 * gCapSeconds) r.Add("limit_s", gCapSeconds);
  if (!ok) r.Error(ctx.error.GetErrorText().Text());
  r.Print();
}

// ---- Hidden lines -------------------------------------------------------------------------------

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

void HiddenLines(const std::string &name, int squares) {
  LPic pic = OverlappingSquares(squares);
  LCvtCtx ctx;
  Report r(name);
  r.Add("base_MiB", PeakMiB());
  ArmCap(name, gCapSeconds);
  const Stopwatch w;
  const bool ok = RemoveHiddenLines(pic, ctx);
  const Timing t = w.Read();
  DisarmCap();
  r.Add(t);
  r.Add("lit", LitLength(pic));
  r.Add("points", pic.pointCount);
  if (!ok) r.Error(ctx.error.GetErrorText().Text());
  r.Print();
}

// ---- Overlap removal ----------------------------------------------------------------------------

// One open lit path of n points drawn at random in a square of side `box` around the origin (the
// pipeline fixtures' scribble).
LPic Scribble(int n, double box) {
  LPic pic;
  pipeline_fixtures::Lcg rng(3);
  for (int k = 0; k < n; ++k) {
    pic.AddPoint(
        LPicPoint(0.5 * box * rng.Unit(), 0.5 * box * rng.Unit(), 0.0, LPicColor(), k == n - 1));
  }
  return pic;
}

void Overlaps(const std::string &name, int points) {
  LPic pic = Scribble(points, 0.01);
  LCvtCtx ctx;
  Report r(name);
  r.Add("base_MiB", PeakMiB());
  int changes = 0;
  ArmCap(name, gCapSeconds);
  const Stopwatch w;
  const bool ok = RemoveOverlaps(pic, ctx, &changes);
  const Timing t = w.Read();
  DisarmCap();
  r.Add(t);
  r.Add("removed", changes);
  r.Add("points", pic.pointCount);
  if (!ok) r.Error(ctx.error.GetErrorText().Text());
  r.Print();
}

// ---- The DXF drawing end to end -----------------------------------------------------------------

constexpr int kVertices = 100000;
constexpr int kPolylineLength = 100;

std::string MakeDrawing() {
  std::string text = "0\nSECTION\n2\nENTITIES\n";
  for (int i = 0; i < kVertices; ++i) {
    if (i % kPolylineLength == 0) {
      if (i > 0) text += "0\nSEQEND\n";
      text += "0\nPOLYLINE\n66\n1\n62\n" + std::to_string(1 + (i / kPolylineLength) % 7) + "\n";
    }
    const int x = (i * 37) % 10007, y = (i * 91) % 9973;
    text += "0\nVERTEX\n10\n" + std::to_string(x) + "\n20\n" + std::to_string(y) + "\n";
  }
  text += "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
  return text;
}

// Import, processing, colour options and output into a catalog folder, with the controller
// stand-in on loopback; the steps another part of the program provides are off. Three runs, the
// median.
void DxfEndToEnd(const std::string &name) {
  Report r(name);
  (void)dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  if (!dsp.Start(dspsim::LoopbackOptions("Figures", 121, dspsim::kBenchKeptRequests))) {
    r.Error("no controller stand-in");
    r.Print();
    return;
  }
  LQZDspDll link;
  (void)dspsim::WaitUntil([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp("127.0.0.121", a, n);
  });
  char folder[] = "/tmp/vz_figures_benchXXXXXX";
  if (!mkdtemp(folder)) {
    r.Error("no folder");
    r.Print();
    return;
  }
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "Figures";
  ctx.o_local_write = true;
  ctx.o_dest_dir = (std::string(folder) + "/Show").c_str();
  ctx.o_hidden_line = ctx.o_overlap_removal = ctx.o_recombine = ctx.o_recombine2 = false;
  ctx.o_check_grp = ctx.o_reshuffle_pic = ctx.o_optimize_blanking = false;
  ctx.o_animation_korrelation = ctx.o_sort_to_ref = false;
  const XAString job(MakeDrawing().c_str());
  r.Add("base_MiB", PeakMiB());
  std::vector<double> cpu, proc, wall;
  ArmCap(name, 3 * gCapSeconds);
  for (int run = 0; run < 3; ++run) {
    const Stopwatch w;
    const CError e = ConvertFileGuarded(ctx, "Bench.dxf", job);
    const Timing t = w.Read();
    if (e.IsError()) {
      r.Error(e.GetErrorText().Text());
      break;
    }
    cpu.push_back(t.cpu);
    proc.push_back(t.proc);
    wall.push_back(t.wall);
  }
  DisarmCap();
  r.Add({Median(cpu), Median(proc), Median(wall)});
  r.Add("vertices", kVertices);
  std::remove((std::string(folder) + "/Show.CATL/Bench.PIC").c_str());
  std::remove((std::string(folder) + "/Show.CATL").c_str());
  std::remove(folder);
  r.Print();
}

// ---- Traced frames ------------------------------------------------------------------------------

// An 8-bit grey bitmap of w x h, black where ink(x, y) holds.
LHMemPtr InkBitmap(const char *name, int w, int h, const std::function<bool(int, int)> &ink) {
  LHMemPtr bitmap = LHBitmap::CreateIndexed8(name, w, h);
  const auto *b = bitmap.As<LHBitmap>();
  const LHMemPtr palette(LHMem::FromHandle(b->palette));
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  auto *entries = palette.As<LRgbColor>();
  for (int i = 0; i < 256; ++i) entries[i].red = entries[i].green = entries[i].blue = i;
  auto *bytes = pixels.As<uint8_t>();
  for (int y = 0; y < h; ++y) {
    uint8_t *row = bytes + size_t{2} * b->stride * y;
    for (int x = 0; x < w; ++x) row[x] = ink(x, y) ? 0 : 255;
  }
  return bitmap;
}

// The tracer benchmark's pictures at 640 x 480. Line art on a white page: circles, crossing
// diagonals, a frame and a zig-zag, strokes 3 pixels thick.
LHMemPtr LineArt() {
  const double half = 1.5;
  return InkBitmap("line art", 640, 480, [&](int x, int y) {
    const double px = x, py = y;
    bool ink = false;
    for (int k = 0; k < 3 && !ink; ++k) {
      const double cx = 160 + 160 * k, cy = 240, r = 60 + 20 * k;
      ink = std::fabs(std::hypot(px - cx, py - cy) - r) < half;
    }
    ink = ink || std::fabs(py - px * 480 / 640) < half ||
          std::fabs(py - (480 - px * 480 / 640)) < half;
    ink =
        ink || ((px > 20 && px < 620) && (std::fabs(py - 20) < half || std::fabs(py - 460) < half));
    ink =
        ink || ((py > 20 && py < 460) && (std::fabs(px - 20) < half || std::fabs(px - 620) < half));
    const double zig = 400 + 20 * std::fabs(std::fmod(px, 40.0) - 20);
    return ink || (px > 40 && px < 600 && std::fabs(py - zig) < half);
  });
}

// Lines of text: glyphs of a 5 x 7 dot matrix drawn in strokes, picked by a hash.
LHMemPtr Text() {
  return InkBitmap("text", 640, 480, [&](int x, int y) {
    const double px = x - 20.0, py = y - 20.0;
    if (px < 0 || py < 0 || px >= 600 || py >= 440) return false;
    const int col = static_cast<int>(px / 12), line = static_cast<int>(py / 20);
    const double gx = px - col * 12, gy = py - line * 20;
    if (gx >= 10 || gy >= 14) return false;
    const uint32_t glyph = (static_cast<uint32_t>(col * 7 + line * 131) * 2654435761u) >> 3;
    if ((col + line * 3) % 9 == 0) return false;  // a space
    const int dx = static_cast<int>(gx / 2), dy = static_cast<int>(gy / 2);
    return ((glyph >> ((dy * 5 + dx) % 29)) & 1) != 0;
  });
}

// The corpus photograph, scaled to 640 x 480 and thresholded at its mean grey.
LHMemPtr Photo() {
  constexpr int w = 640, h = 480;
  LHMemPtr read;
  const std::string path = std::string(VZ_CORPORA_DIR) + "/jpeg/libjpeg-turbo/testorig.jpg";
  const CError e = LJPegReader().ReadFile(read, path.c_str(), 4096, 4096);
  if (e.IsError() || read.IsNone()) return LHMemPtr();
  LHMemPtr grey = read.As<LHBitmap>()->ToGrey(true);
  if (grey.IsNone()) return grey;
  grey = grey.As<LHBitmap>()->Scaled(w, h);
  if (grey.IsNone()) return grey;
  const auto *g = grey.As<LHBitmap>();
  const LHMemPtr pixels(LHMem::FromHandle(g->pixels));
  const auto *bytes = pixels.As<const uint8_t>();
  auto at = [&](int x, int y) { return bytes[size_t{2} * g->stride * y + x]; };
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += at(x, y);
  const double mean = sum / (static_cast<double>(w) * h);
  return InkBitmap("photo", w, h, [&](int x, int y) { return at(x, y) < mean; });
}

// glibc keeps the top of its heap and maps no large blocks of their own from here on, as in a
// running program whose heap stays: otherwise every frame faults its memory in anew and the
// faults, not the steps, make most of a frame's time.
void KeepHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Eleven frames traced alone (trace image made, bitmap loaded, traced and placed), then frames
// traced and processed by the pipeline at its defaults, as a live source runs them: eleven, or
// fewer once they have taken 10 s; the median of each. A frame that runs past the cap leaves the
// trace's figures in the line.
void TraceFrame(const std::string &name, const LHMemPtr &bitmap) {
  Report r(name);
  if (bitmap.IsNone()) {
    r.Error("input not made");
    r.Print();
    return;
  }
  KeepHeap();
  r.Add("base_MiB", PeakMiB());
  auto trace = [&](LCvtCtx &ctx, LPic &pic, LTraceBoxes &boxes) {
    auto t = LTraceBitmap::Make();
    return t && t->LoadBitmap(ctx, bitmap, nullptr) &&
           TraceBitmapInto(ctx, *t, nullptr, pic, boxes);
  };
  std::vector<double> traceOnly, process, total;
  int traced = 0, points = 0;
  ArmCap(name, gCapSeconds);
  for (int frame = 0; frame < 11; ++frame) {
    LCvtCtx ctx;
    LPic pic;
    LTraceBoxes boxes;
    const Stopwatch w;
    if (!trace(ctx, pic, boxes)) {
      r.Error("trace failed");
      break;
    }
    traceOnly.push_back(w.Read().cpu);
    traced = pic.pointCount;
  }
  DisarmCap();
  char traceFigures[96];
  std::snprintf(traceFigures, sizeof traceFigures, " trace_ms=%.6g traced_points=%d",
                Median(traceOnly), traced);
  ArmCap(name, gCapSeconds, traceFigures);
  double spent = 0;
  for (int frame = 0; frame < 11 && spent < 10e3; ++frame) {
    LCvtCtx ctx;
    LPic pic;
    LTraceBoxes boxes;
    const Stopwatch w;
    if (!trace(ctx, pic, boxes)) {
      r.Error("trace failed");
      break;
    }
    LPipelineSource source;
    source.frameKnown = boxes.frameKnown;
    for (int i = 0; i < 6; ++i) source.frameBox[i] = boxes.frameBox[i];
    const Stopwatch wp;
    if (!ProcessPicture(pic, ctx, source, false, false)) {
      r.Error(ctx.error.GetErrorText().Text());
      break;
    }
    process.push_back(wp.Read().cpu);
    total.push_back(w.Read().cpu);
    spent += total.back();
    points = pic.pointCount;
  }
  DisarmCap();
  r.Add("cpu_ms", Median(total));
  r.Add("trace_ms", Median(traceOnly));
  r.Add("process_ms", Median(process));
  r.Add("frames", static_cast<double>(total.size()));
  r.Add("traced_points", traced);
  r.Add("points", points);
  r.Print();
}

// ---- The cases ----------------------------------------------------------------------------------

struct Case {
  const char *name;
  std::function<void(const std::string &)> run;
};

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = {
      {"order_greedy_100", [](const std::string &n) { PathOrder(n, 100, true); }},
      {"order_opt_100", [](const std::string &n) { PathOrder(n, 100, false); }},
      {"order_greedy_1000", [](const std::string &n) { PathOrder(n, 1000, true); }},
      {"order_opt_1000", [](const std::string &n) { PathOrder(n, 1000, false); }},
      {"order_greedy_10000", [](const std::string &n) { PathOrder(n, 10000, true); }},
      {"order_opt_10000", [](const std::string &n) { PathOrder(n, 10000, false); }},
      {"hidden_1000", [](const std::string &n) { HiddenLines(n, 1000); }},
      {"hidden_5000", [](const std::string &n) { HiddenLines(n, 5000); }},
      {"hidden_10000", [](const std::string &n) { HiddenLines(n, 10000); }},
      {"overlap_100", [](const std::string &n) { Overlaps(n, 100); }},
      {"overlap_1000", [](const std::string &n) { Overlaps(n, 1000); }},
      {"dxf_100k", [](const std::string &n) { DxfEndToEnd(n); }},
      {"trace_lineart", [](const std::string &n) { TraceFrame(n, LineArt()); }},
      {"trace_text", [](const std::string &n) { TraceFrame(n, Text()); }},
      {"trace_photo", [](const std::string &n) { TraceFrame(n, Photo()); }},
  };
  return cases;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Every case in a process of its own, so that each peak is the case's alone.
int RunAll(const char *self) {
  std::printf("# load %s\n", LoadAverage().c_str());
  std::fflush(stdout);
  int failed = 0;
  for (const Case &c : Cases()) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      execl("/proc/self/exe", self, c.name, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%s err=\"process ended with status %d\"\n", c.name, status);
      std::fflush(stdout);
      ++failed;
    }
  }
  std::printf("# load %s\n", LoadAverage().c_str());
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return RunAll(argv[0]);
  const std::string what = argv[1];
  if (argc > 2) gCapSeconds = std::max(1, std::atoi(argv[2]));
  if (what == "--list") {
    for (const Case &c : Cases()) std::printf("%s\n", c.name);
    return 0;
  }
  for (const Case &c : Cases()) {
    if (what == c.name) {
      c.run(what);
      return 0;
    }
  }
  std::fprintf(stderr, "unknown case %s (--list names them)\n", what.c_str());
  return 2;
}
