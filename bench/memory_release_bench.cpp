// What giving memory back costs the conversions that follow, and what the coverage check of every
// conversion costs. Each case runs with the heap released after every conversion ("trim_each", as
// the engine did before) and with the engine's own release policy ("policy"), each in a process of
// its own, with the heap settings of the program (app/ui/main.cpp):
//
//   still_640x480   a 640 x 480 frame (a picture of the corpora enlarged) converted again and again
//   ten_points      a 10-point drawing converted right after each such frame; its own time
//   avi_32x24       the frames of avi/riffparse/test.avi (32 x 24 MJPEG, 20 a second) converted as
//                   the worker converts them, the rate as a multiple of real time; with a file
//                   after the mode, that video's frames once each (frame.mjpeg.avi of
//                   vz_make_big_rasters: the largest frame from a small file)
//   coverage_N      the coverage measure of a picture of N points against itself
//
//   vz_memory_release_bench                 every case in both modes, one line each
//   vz_memory_release_bench CASE MODE [AVI] one case in this process
//
// Each line: case, mode, then key=value pairs: the median cpu_ms (the converting thread) and
// wall_ms of one conversion, rss_MiB and peak_MiB (the process's resident memory at the end and
// its high-water mark), and the case's own figures.
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controller/lqzdspdll.h"
#include "engine/memoryrelease.h"
#include "engine/picturecoverage.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "picture/readers/lw32avi.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

#ifndef VZ_CORPORA_DIR
#define VZ_CORPORA_DIR "../shared/corpora"
#endif

namespace {

constexpr int kRuns = 21;

// The process's CPU time, every thread's: from 20,000 points the steps run on helper threads,
// which the calling thread's clock would leave out.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Times {
  std::vector<double> cpu, wall;
  void Add(double cpu0, double wall0) {
    cpu.push_back(CpuMs() - cpu0);
    wall.push_back(WallMs() - wall0);
  }
};

// A conversion as the worker runs it; trimEach releases the heap after it as the engine used to.
bool Convert(LCvtCtx &ctx, const char *name, const XAString &job, bool trimEach) {
  const CError e = ConvertFileGuarded(ctx, name, job);
  if (trimEach) (void)malloc_trim(0);
  if (e.IsError()) std::fprintf(stderr, "%s: %s\n", name, e.GetErrorText().Text());
  return !e.IsError();
}

std::string ReadFile(const std::string &path) {
  std::string bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

uint32_t Le(const std::string &b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

void PutLe(std::string &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 24-bit BMP of 640 x 480: the corpus picture (a 24-bit BMP with a core or info header)
// enlarged by nearest neighbour.
XAString Frame640x480() {
  const std::string src = ReadFile(VZ_CORPORA_DIR "/bmp/libtiff-old-bmp/rgb-3c-8b.bmp");
  if (src.size() < 54) return XAString();
  const uint32_t offset = Le(src, 10, 4), header = Le(src, 14, 4);
  const bool core = header == 12;
  const int sw = static_cast<int>(core ? Le(src, 18, 2) : Le(src, 18, 4));
  const int sh = static_cast<int>(core ? Le(src, 20, 2) : Le(src, 22, 4));
  const size_t srcRow = (static_cast<size_t>(sw) * 3 + 3) & ~size_t{3};
  constexpr int kW = 640, kH = 480;
  constexpr uint32_t kRow = kW * 3;
  std::string bmp = "BM";
  PutLe(bmp, 54 + kRow * kH, 4);
  PutLe(bmp, 0, 4);
  PutLe(bmp, 54, 4);
  PutLe(bmp, 40, 4);
  PutLe(bmp, kW, 4);
  PutLe(bmp, kH, 4);
  PutLe(bmp, 1, 2);
  PutLe(bmp, 24, 2);
  for (int i = 0; i < 6; ++i) PutLe(bmp, 0, 4);
  for (int y = 0; y < kH; ++y) {
    const size_t sy = static_cast<size_t>(y) * sh / kH;
    for (int x = 0; x < kW; ++x) {
      const size_t at = offset + sy * srcRow + static_cast<size_t>(x) * sw / kW * 3;
      bmp.append(src, std::min(at, src.size() - 3), 3);
    }
  }
  return BytesAsString(bmp.data(), static_cast<int>(bmp.size()));
}

XAString TenPointDrawing() {
  std::string text = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n62\n1\n";
  for (int i = 0; i < 10; ++i) {
    text += "0\nVERTEX\n10\n" + std::to_string(100 * (i % 5)) + "\n20\n" +
            std::to_string(300 * (i / 5) + 17 * i) + "\n";
  }
  text += "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
  return XAString(text.c_str());
}

// The frames of a video as the worker hands them to the engine: each decoded into the bytes of a
// BMP file, taken over as they are.
std::vector<XAString> VideoFrames(const char *path, double *frameMs) {
  std::vector<XAString> frames;
  LW32Avi video;
  if (!video.Open(XAString(path))) return frames;
  for (int32_t n = video.firstFrame; n <= video.lastFrame; ++n) {
    if (video.GetFrame(n)) frames.push_back(video.TakeFrameFile());
  }
  video.Close(false);
  *frameMs = 50.0;  // 20 frames a second (its stream header)
  return frames;
}

LPic Scribble(int points) {
  LPic pic;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  if (!pic.Reset(points, 0)) return pic;
  double x = 0, y = 0;
  for (int i = 0; i < points; ++i) {
    x = std::clamp(x + 0.02 * next(), -1.0, 1.0);
    y = std::clamp(y + 0.02 * next(), -1.0, 1.0);
    pic.pointData[i] = LPicPoint(x, y, 0.0, LPicColor(), i % 200 == 199 ? 1 : 0);
  }
  return pic;
}

// A line of /proc/self/status in MiB.
double StatusMiB(const char *key) {
  double kib = 0;
  if (FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, key, n) == 0) kib = std::atof(line + n);
    }
    std::fclose(f);
  }
  return kib / 1024.0;
}

void Print(const std::string &name, const std::string &mode, const Times &t,
           const std::string &extra = "") {
  std::printf("%s mode=%s cpu_ms=%.4g wall_ms=%.4g rss_MiB=%.4g peak_MiB=%.4g%s\n", name.c_str(),
              mode.c_str(), Median(t.cpu), Median(t.wall), StatusMiB("VmRSS:"), StatusMiB("VmHWM:"),
              extra.c_str());
  std::fflush(stdout);
}

int RunCase(const std::string &name, const std::string &mode, const char *video) {
  const bool trimEach = mode == "trim_each";
  if (name.rfind("coverage_", 0) == 0) {
    const LPic pic = Scribble(std::atoi(name.c_str() + 9));
    Times t;
    double share = 0;
    for (int run = 0; run < 5; ++run) {
      const double c = CpuMs(), w = WallMs();
      const LImportedLines lines(pic, LCoverageFrame(), LDrawnMoves());
      share = MeasureCoverage(lines, pic).share;
      t.Add(c, w);
    }
    Print(name, mode, t, " share=" + std::to_string(share));
    return 0;
  }
  (void)dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  if (!dsp.Start(dspsim::LoopbackOptions("Release", 123, dspsim::kBenchKeptRequests))) return 1;
  LQZDspDll link;
  (void)dspsim::WaitUntil([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp("127.0.0.123", a, n);
  });
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "Release";
  ctx.o_local_write = false;
  ctx.o_dsp_display = false;
  const XAString frame = Frame640x480(), ten = TenPointDrawing();
  if (frame.IsEmpty()) return 1;
  Times t;
  if (name == "still_640x480") {
    for (int run = 0; run < kRuns; ++run) {
      const double c = CpuMs(), w = WallMs();
      if (!Convert(ctx, "Frame.bmp", frame, trimEach)) return 1;
      t.Add(c, w);
    }
    Print(name, mode, t);
  } else if (name == "ten_points") {
    Times loop;
    for (int run = 0; run < kRuns; ++run) {
      if (!Convert(ctx, "Frame.bmp", frame, trimEach)) return 1;
      const double c = CpuMs(), w = WallMs();
      if (!Convert(ctx, "Ten.dxf", ten, trimEach)) return 1;
      t.Add(c, w);
    }
    for (int run = 0; run < kRuns; ++run) {
      const double c = CpuMs(), w = WallMs();
      if (!Convert(ctx, "Ten.dxf", ten, false)) return 1;
      loop.Add(c, w);
    }
    char extra[96];
    std::snprintf(extra, sizeof extra, " alone_in_a_loop_cpu_ms=%.4g", Median(loop.cpu));
    Print(name, mode, t, extra);
  } else if (name == "avi_32x24") {
    double frameMs = 0;
    const std::vector<XAString> frames =
        VideoFrames(video ? video : VZ_CORPORA_DIR "/avi/riffparse/test.avi", &frameMs);
    if (frames.empty()) return 1;
    // A still frame first, as a worker has converted something before.
    if (!Convert(ctx, "Frame.bmp", frame, trimEach)) return 1;
    for (int pass = 0; pass < (video ? 1 : 5); ++pass) {
      for (const XAString &f : frames) {
        const double c = CpuMs(), w = WallMs();
        if (!Convert(ctx, "test.avi", f, trimEach)) return 1;
        t.Add(c, w);
      }
    }
    char extra[96];
    std::snprintf(extra, sizeof extra, " frames=%zu times_real_time=%.3g", t.cpu.size(),
                  frameMs / Median(t.wall));
    Print(name, mode, t, extra);
  } else {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The program's heap settings: blocks up to 32 MiB stay in the heap, its top up to 128 MiB, one
  // heap for every thread.
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 128 << 20);
  (void)mallopt(M_ARENA_MAX, 1);
  if (argc >= 3) return RunCase(argv[1], argv[2], argc >= 4 ? argv[3] : nullptr);
  int failed = 0;
  for (const char *name : {"still_640x480", "ten_points", "avi_32x24", "coverage_5000",
                           "coverage_137000", "coverage_935000"}) {
    for (const char *mode : {"trim_each", "policy"}) {
      const pid_t pid = fork();
      if (pid < 0) return 1;
      if (pid == 0) {
        execl("/proc/self/exe", argv[0], name, mode, static_cast<char *>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("%s mode=%s failed status=%d\n", name, mode, status);
        ++failed;
      }
    }
  }
  return failed == 0 ? 0 : 1;
}
