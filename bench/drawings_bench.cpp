// Real vector drawings converted from end to end beside Inkscape reading and writing the same
// file: the EMF, WMF, DXF and EPS files of the corpora and the large drawings make_drawings.py
// builds with Inkscape into the build folder (EMF and WMF pages of tiled corpus drawings, the
// largest over half a million points), the generated ones of make_long_drawings.py (single
// polylines of up to ten million points, zig-zags, a self-crossing star polygon) and the hostile
// ones of make_hostile_drawings.py (tangles of scattered points, a zig-zag and a snake).
//
//   vz_drawings_bench                  every file, one line each, then a Markdown table
//   vz_drawings_bench FILE...          those files
//   vz_drawings_bench --one FILE RUNS [--steps]
//                                      one file converted RUNS times in this process (the line
//                                      the others are made of)
//   vz_drawings_bench --small          only the 10-point drawing (below)
//   options before the files: --runs N (conversions per file, median; 3 unless given),
//   --no-peer (no Inkscape), --cap S (CPU seconds a conversion may take, 300 unless given),
//   --steps (the line adds import_ms, the CPU time up to the imported picture, and steps=, each
//   processing step's CPU time as Name:ms; bench/growth_table.py reads them)
//
// A conversion runs in a process of its own with the controller stand-in on loopback and the
// parameters at their defaults, the picture file written into a scratch folder; its line gives
// cpu_ms (the process's CPU time over the conversion, every thread's, Inkscape's for SVG; median),
// wall_ms, points (the imported picture's), pic_MiB (those points' own size), peak_MiB over
// base_MiB (VmHWM after and before the conversions), hash (FNV-1a of the written picture file,
// to compare builds bit for bit) and overlap_pairs / _work / _points / _crossing_points (the share
// of each of the overlap removal's bounds on the picture it spent, LCvtCtx::overlapPairsLeft ...),
// hidden_work / _memory (the same for hidden-line removal's work and memory); a drawing whose
// picture the steps erase is measured over its runs like the others, and its line ends with the
// engine's refusal. The peer is `inkscape FILE --export-plain-svg` once per file, its CPU time
// (user + system of the child) beside ours: ratio = cpu_ms / peer_cpu_ms. First of all, a drawing
// of 10 points (a closed square and a closed triangle) through the pipeline in a loop, with the
// parameters at their defaults, with and without overlap removal: the time of a pass and the time
// of the three overlap steps within it.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_controller.h"
#include "bench/drawing_runs.h"
#include "controller/lqzdspdll.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/pipeline.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

CError ConvertFileGuarded(LCvtCtx &ctx, const XAString &fileName, XAString jobData);

namespace {

using vzbench::ChildrenCpuMs;
using vzbench::HashFile;
using vzbench::HighWaterMiB;
using vzbench::NowMs;
using vzbench::ProcessCpuMs;
using vzbench::ThreadCpuMs;
using vzbench::Title;

// The process's CPU time between two reports is the later step's (a step is reported once it
// ran; on large pictures the steps run on helper threads, which the thread's clock leaves out).
// A step that runs more than once (smoothing and overlap passes) is booked once, its runs added.
class StepClock : public LPipelineObserver {
 public:
  static constexpr int kSteps = static_cast<int>(PipelineStep::kEstimate) + 1;
  double stepMs[kSteps] = {};
  double overlapMs = 0;
  void Start() { last_ = ProcessCpuMs(); }
  void OnStep(PipelineStep step) override {
    const double now = ProcessCpuMs();
    stepMs[static_cast<int>(step)] += now - last_;
    if (step == PipelineStep::kOverlapRecombine || step == PipelineStep::kSplitUpOverlaps ||
        step == PipelineStep::kRemoveOverlaps) {
      overlapMs += now - last_;
    }
    last_ = now;
  }
  // The largest picture a step left: the touch split of overlap removal may hold several times
  // the imported points until the next recombination, and the conversion cannot hold less.
  int largest = 0;
  void OnPoints(PipelineStep, int points) override { largest = std::max(largest, points); }
  // The share of the overlap removal's bounds the conversion spent (pairs, work, points), the
  // larger of its removals' where it ran more than once.
  double overlapPairs = 0, overlapWork = 0, overlapPoints = 0, overlapCrossing = 0;
  void OnOverlapSpent(const OverlapSpent &s) override {
    auto share = [](double &most, int64_t spent, int64_t bound) {
      if (bound > 0) most = std::max(most, static_cast<double>(spent) / bound);
    };
    share(overlapPairs, s.pairs, s.pairsBound);
    share(overlapWork, s.work, s.workBound);
    share(overlapPoints, s.points, s.pointsBound);
    share(overlapCrossing, s.crossingPoints, s.crossingPointsBound);
  }
  // The share of the hidden-line removal's work and memory bounds it spent.
  double hiddenWork = 0, hiddenMemory = 0;
  void OnHiddenLinesSpent(int64_t work, int64_t workBound, int64_t bytes,
                          int64_t bytesBound) override {
    if (workBound > 0) hiddenWork = static_cast<double>(work) / workBound;
    if (bytesBound > 0) hiddenMemory = static_cast<double>(bytes) / bytesBound;
  }

 private:
  double last_ = 0;
};

// The imported picture's point count, seen as the conversion delivers it (without asking for
// the copy a wanted stage is handed as, which would add to the peak); the step clock starts there.
class CountingCtx : public LCvtCtx {
 public:
  int imported = 0;
  double importedMs = 0;
  StepClock clock;
  void DeliverPicture(int stage, LPic &picture) override {
    if (stage == kStageImported) {
      imported = picture.pointCount;
      importedMs = ProcessCpuMs();
      clock.Start();
    }
    LCvtCtx::DeliverPicture(stage, picture);
  }
};

// How the engine's refusal of a picture its steps erased starts.
constexpr const char *kNothingLeft = "Nothing left to draw:";

// One file, `runs` conversions in this process: prints its line.
int ConvertOne(const std::string &path, int runs, bool steps) {
  dspsim::Controller dsp;
  if (!vzbench::StartBenchController(dsp, "Drawings")) {
    std::printf("%s err=\"no controller stand-in\"\n", path.c_str());
    return 1;
  }
  char folder[] = "/tmp/vz_drawings_benchXXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string show = std::string(folder) + "/Show";
  const std::string pic = show + ".CATL/" + Title(path) + ".PIC";
  const double base = HighWaterMiB();
  std::vector<double> cpu, wall, importMs;
  std::vector<std::vector<double>> stepMs(StepClock::kSteps);
  int points = 0, largest = 0;
  double overlapPairs = 0, overlapWork = 0, overlapPoints = 0, overlapCrossing = 0;
  double hiddenWork = 0, hiddenMemory = 0;
  uint64_t hash = 0;
  std::string error;
  for (int run = 0; run < runs; ++run) {
    // A context of its own for every run: nothing of one conversion reaches the next.
    CountingCtx ctx;
    ctx.o_dsp_addr_or_name = "Drawings";
    ctx.o_local_write = true;
    ctx.o_dsp_display = false;
    ctx.o_dest_dir = show.c_str();
    ctx.stepObserver = &ctx.clock;
    const double c0 = ProcessCpuMs(), w0 = NowMs(), children0 = ChildrenCpuMs();
    const CError e = ConvertFileGuarded(ctx, path.c_str(), XAString());
    // Inkscape's CPU is the conversion's too.
    cpu.push_back(ProcessCpuMs() - c0 + ChildrenCpuMs() - children0);
    wall.push_back(NowMs() - w0);
    importMs.push_back(ctx.importedMs > 0 ? ctx.importedMs - c0 : 0.0);
    for (int k = 0; k < StepClock::kSteps; ++k) stepMs[k].push_back(ctx.clock.stepMs[k]);
    // Also where the stage refused the drawing.
    hiddenWork = std::max(hiddenWork, ctx.clock.hiddenWork);
    hiddenMemory = std::max(hiddenMemory, ctx.clock.hiddenMemory);
    if (e.IsError()) {
      // A picture the steps erased is refused the same way every run, after the whole
      // conversion: that is the file's result, and its runs count like any other file's. Any
      // other error ends the file.
      const std::string text = e.GetErrorText().Text();
      const bool refused = text.rfind(kNothingLeft, 0) == 0 && (error.empty() || error == text);
      error = text;
      if (!refused) break;
      continue;
    }
    points = ctx.imported;
    largest = std::max(ctx.imported, ctx.clock.largest);
    overlapPairs = std::max(overlapPairs, ctx.clock.overlapPairs);
    overlapWork = std::max(overlapWork, ctx.clock.overlapWork);
    overlapPoints = std::max(overlapPoints, ctx.clock.overlapPoints);
    overlapCrossing = std::max(overlapCrossing, ctx.clock.overlapCrossing);
    if (run == 0) hash = HashFile(pic);
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(wall.begin(), wall.end());
  std::printf(
      "%s cpu_ms=%.1f wall_ms=%.1f points=%d pic_MiB=%.1f largest=%d largest_MiB=%.1f"
      " peak_MiB=%.1f base_MiB=%.1f hash=%016llx overlap_pairs=%.4f overlap_work=%.4f"
      " overlap_points=%.4f overlap_crossing_points=%.4f hidden_work=%.4f hidden_memory=%.4f",
      path.c_str(), cpu[cpu.size() / 2], wall[wall.size() / 2], points,
      points * double{sizeof(LPicPoint)} / (1024.0 * 1024.0), largest,
      largest * double{sizeof(LPicPoint)} / (1024.0 * 1024.0), HighWaterMiB(), base,
      static_cast<unsigned long long>(hash), overlapPairs, overlapWork, overlapPoints,
      overlapCrossing, hiddenWork, hiddenMemory);
  if (steps) {
    // Medians over the runs; steps under 0.05 ms are left out.
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf(" import_ms=%.1f steps=", median(importMs));
    const char *sep = "";
    for (int k = 0; k < StepClock::kSteps; ++k) {
      const double ms = median(stepMs[k]);
      if (ms < 0.05) continue;
      std::printf("%s%s:%.1f", sep, PipelineStepName(static_cast<PipelineStep>(k)), ms);
      sep = ",";
    }
  }
  if (!error.empty()) std::printf(" err=\"%s\"", error.c_str());
  std::printf("\n");
  std::fflush(stdout);
  std::remove(pic.c_str());
  std::remove((show + ".CATL").c_str());
  std::remove(folder);
  return 0;
}

void SmallDrawing() {
  constexpr int kLoops = 4000;
  const double square[5][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}};
  const double triangle[5][2] = {{-0.2, -0.2}, {0.3, -0.1}, {0.0, 0.4}, {-0.2, -0.2}, {-0.2, -0.2}};
  LPic drawing;
  for (const auto *shape : {square, triangle}) {
    for (int k = 0; k < 5; ++k)
      drawing.AddPoint(LPicPoint(shape[k][0], shape[k][1], 0, LPicColor(), k == 4));
  }
  for (const bool overlaps : {true, false}) {
    LCvtCtx ctx;
    ctx.o_overlap_removal = overlaps;
    StepClock clock;
    LPipelineEnv env;
    env.observer = &clock;
    const LPipelineSource source;
    const double c0 = ThreadCpuMs();
    for (int loop = 0; loop < kLoops; ++loop) {
      LPic pic(drawing, 0);
      clock.Start();
      (void)ProcessPicture(pic, ctx, source, true, true, env);
      ctx.previousFrame.Reset();
    }
    std::printf("small_drawing overlap_removal=%d points=%d pass_us=%.1f overlap_steps_us=%.1f\n",
                overlaps ? 1 : 0, drawing.pointCount, 1e3 * (ThreadCpuMs() - c0) / kLoops,
                1e3 * clock.overlapMs / kLoops);
  }
  std::fflush(stdout);
}

struct Outcome {
  std::string line;
  bool ended = true;
};

// Runs argv in a child, its stdout captured; *cpuMs: the child's user + system time.
Outcome RunChild(const std::vector<std::string> &argv, int capSeconds, double *cpuMs, bool quiet) {
  int fds[2];
  if (pipe(fds) != 0) return {"", false};
  const pid_t pid = fork();
  if (pid < 0) return {"", false};
  if (pid == 0) {
    dup2(fds[1], 1);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    }
    close(fds[0]);
    if (capSeconds > 0) {
      const rlimit cap{static_cast<rlim_t>(capSeconds), static_cast<rlim_t>(capSeconds)};
      setrlimit(RLIMIT_CPU, &cap);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  Outcome out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.line.append(buf, n);
  close(fds[0]);
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  *cpuMs = 1e3 * (use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           1e-3 * (use.ru_utime.tv_usec + use.ru_stime.tv_usec);
  out.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  while (!out.line.empty() && out.line.back() == '\n') out.line.pop_back();
  return out;
}

std::string Field(const std::string &line, const std::string &key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

std::vector<std::string> FilesUnder(const std::string &dir, const std::vector<std::string> &exts) {
  std::vector<std::string> found;
  DIR *d = opendir(dir.c_str());
  if (!d) return found;
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (e->d_type == DT_DIR) {
      for (const std::string &f : FilesUnder(path, exts)) found.push_back(f);
      continue;
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const std::string &x : exts) {
      if (lower.size() > x.size() && lower.compare(lower.size() - x.size(), x.size(), x) == 0) {
        found.push_back(path);
      }
    }
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> DefaultFiles() {
  std::vector<std::string> files;
  for (const char *sub : {"emf", "wmf", "dxf", "eps"}) {
    for (const std::string &f :
         FilesUnder(std::string(VZ_CORPORA_DIR) + "/" + sub, {".emf", ".wmf", ".dxf", ".eps"})) {
      files.push_back(f);
    }
  }
  for (const char *d : {"drawing_s", "drawing_m", "drawing_l"}) {
    for (const char *x : {".emf", ".wmf"})
      files.push_back(std::string(VZ_DRAWINGS_DIR) + "/" + d + x);
  }
  // The generated long polylines, zig-zags and the star polygon (make_long_drawings.py), and the
  // hostile tangles and long open paths (make_hostile_drawings.py).
  for (const char *sub : {"/long", "/hostile"}) {
    for (const std::string &f :
         FilesUnder(std::string(VZ_DRAWINGS_DIR) + sub, {".emf", ".wmf", ".dxf"})) {
      files.push_back(f);
    }
  }
  return files;
}

}  // namespace

int main(int argc, char **argv) {
  // The program's own allocator settings (app/ui/main.cpp): blocks of up to 32 MiB stay in the
  // heap, freed heap memory is not handed back after every conversion, one heap for all threads.
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 128 << 20);
  (void)mallopt(M_ARENA_MAX, 1);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--one") == 0) {
    return ConvertOne(argv[2], std::max(1, std::atoi(argv[3])),
                      argc == 5 && std::strcmp(argv[4], "--steps") == 0);
  }
  SmallDrawing();
  if (argc == 2 && std::strcmp(argv[1], "--small") == 0) return 0;
  int runs = 3, cap = 300;
  bool peer = true, steps = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cap" && i + 1 < argc) {
      cap = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--no-peer") {
      peer = false;
    } else if (a == "--steps") {
      steps = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) files = DefaultFiles();
  const std::string corpora = std::string(VZ_CORPORA_DIR) + "/";
  std::ostringstream table;
  table << "| file | points | ours ms | Inkscape ms | ratio | peak over base MiB | picture MiB |"
           " largest picture MiB | hash |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const std::string &f : files) {
    if (access(f.c_str(), R_OK) != 0) {
      std::printf("%s missing (the vz_drawings target makes the large drawings)\n", f.c_str());
      continue;
    }
    double ourCpu = 0, peerCpu = 0;
    std::vector<std::string> child = {"/proc/self/exe", "--one", f, std::to_string(runs)};
    if (steps) child.push_back("--steps");
    Outcome ours = RunChild(child, runs * cap, &ourCpu, true);
    if (!ours.ended && ours.line.find(" err=") == std::string::npos) {
      ours.line = f + " err=\"ended by a signal or the cap\"";
    }
    std::string line = ours.line;
    std::string peerText = "-", ratio = "-";
    if (peer) {
      const std::string svg = "/tmp/vz_drawings_bench_peer.svg";
      const double w0 = NowMs();
      const Outcome p = RunChild({"inkscape", f, "--export-plain-svg", "--export-filename=" + svg},
                                 cap, &peerCpu, true);
      const double peerWall = NowMs() - w0;
      std::remove(svg.c_str());
      char buf[96];
      std::snprintf(buf, sizeof buf, " peer_cpu_ms=%.1f peer_wall_ms=%.1f%s", peerCpu, peerWall,
                    p.ended ? "" : " peer_failed=1");
      line += buf;
      peerText = p.ended ? std::to_string(static_cast<long>(peerCpu)) : "failed";
      const std::string cpu = Field(ours.line, "cpu_ms");
      if (p.ended && !cpu.empty() && peerCpu > 0) {
        std::snprintf(buf, sizeof buf, "%.3f", std::stod(cpu) / peerCpu);
        ratio = buf;
        line += " ratio=" + ratio;
      }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    std::string name =
        f.rfind(corpora, 0) == 0 ? f.substr(corpora.size()) : Title(f) + f.substr(f.rfind('.'));
    const std::string peak = Field(ours.line, "peak_MiB"), base = Field(ours.line, "base_MiB");
    char over[32] = "-";
    if (!peak.empty() && !base.empty()) {
      std::snprintf(over, sizeof over, "%.1f", std::stod(peak) - std::stod(base));
    }
    const bool failed = ours.line.find(" err=") != std::string::npos;
    const bool refused = ours.line.find(std::string(" err=\"") + kNothingLeft) != std::string::npos;
    const std::string err = refused ? " (nothing left to draw)" : failed ? " (failed)" : "";
    table << "| " << name << err << " | " << Field(ours.line, "points") << " | "
          << Field(ours.line, "cpu_ms") << " | " << peerText << " | " << ratio << " | " << over
          << " | " << Field(ours.line, "pic_MiB") << " | " << Field(ours.line, "largest_MiB")
          << " | " << Field(ours.line, "hash") << " |\n";
  }
  std::printf("\n%s", table.str().c_str());
  return 0;
}
