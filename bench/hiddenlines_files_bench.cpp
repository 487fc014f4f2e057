// Hidden-line removal on real drawings: each file is converted as the program does it, with the
// parameters at their defaults, and stopped after the hidden-line stage (--whole: to the end,
// the picture file written into a scratch folder). One line per file:
//
//   vz_hiddenlines_files_bench [--whole] [--runs N] [--tiles K,K,...] FILE...
//
// --tiles: the imported picture is tiled K times side by side (in this process, each copy beside
// the one before with a gap of a twentieth of its width, its path ids after those of the copy
// before) and the run repeated for every K; after each size past the first, hl_exp and cpu_exp
// give the growth exponents log(time ratio) / log(points ratio) against the size before. (With
// --whole the later steps clip the copies to the frame: the stage's figures are the ones to read.)
//
// points (the imported picture's), pic_MiB (those points' own size), hl_ms and hl_wall_ms (the
// process's CPU time, every thread's, and the wall clock from the imported picture to the
// hidden-line stage: early steps and hidden lines), cpu_ms (the whole run), peak_MiB and
// import_peak_MiB over base_MiB (VmHWM after the runs, when the first run delivered the imported
// picture, and before), and hash: FNV-1a of the picture at the hidden-line stage (with --whole, of
// the written picture file), to compare builds bit for bit. Medians over the runs.
#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/drawing_runs.h"
#include "controller/lqzdspdll.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

CError ConvertFileGuarded(LCvtCtx &ctx, const XAString &fileName, XAString jobData);

namespace {

using vzbench::HashFile;
using vzbench::HighWaterMiB;
using vzbench::ProcessCpuMs;
using vzbench::Title;

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void Add(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};

// The points' fields the later steps read (scratch fields left out).
uint64_t HashPicture(const LPic &pic) {
  Fnv f;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    f.Add(&p.x, sizeof p.x);
    f.Add(&p.y, sizeof p.y);
    f.Add(&p.z, sizeof p.z);
    f.Add(&p.color.r, sizeof p.color.r);
    f.Add(&p.color.g, sizeof p.color.g);
    f.Add(&p.color.b, sizeof p.color.b);
    f.Add(&p.color.index, sizeof p.color.index);
    f.Add(&p.blank, sizeof p.blank);
    f.Add(&p.pathId, sizeof p.pathId);
    f.Add(&p.pathFlags, sizeof p.pathFlags);
    f.Add(&p.group, sizeof p.group);
  }
  return f.h;
}

// The picture tiled `copies` times side by side, each copy's path ids after the one before.
void TileSideBySide(LPic &picture, int copies) {
  const int n = picture.pointCount;
  if (copies <= 1 || n == 0) return;
  double x0 = INFINITY, x1 = -INFINITY;
  int32_t topId = 0;
  for (int i = 0; i < n; ++i) {
    x0 = std::min(x0, picture.pointData[i].x);
    x1 = std::max(x1, picture.pointData[i].x);
    topId = std::max(topId, picture.pointData[i].pathId);
  }
  const double step = 1.05 * (x1 - x0) + 1e-3;
  std::vector<LPicPoint> copy(picture.pointData, picture.pointData + n);
  picture.SetGrowBy(n * (copies - 1) + 16);
  for (int k = 1; k < copies; ++k) {
    for (LPicPoint p : copy) {
      p.x += k * step;
      p.pathId += k * (topId + 1);
      picture.AddPoint(p);
    }
  }
}

class StageCtx : public LCvtCtx {
 public:
  int imported = 0, tiles = 1;
  double importedMs = 0, hiddenMs = 0, importedWall = 0, hiddenWall = 0, importedPeak = 0;
  uint64_t hash = 0;
  void DeliverPicture(int stage, LPic &picture) override {
    if (stage == kStageImported) {
      TileSideBySide(picture, tiles);
      imported = picture.pointCount;
      importedMs = ProcessCpuMs();
      importedWall = vzbench::NowMs();
      importedPeak = HighWaterMiB();
    } else if (stage == kStageHiddenLines) {
      hiddenMs = ProcessCpuMs();
      hiddenWall = vzbench::NowMs();
      hash = HashPicture(picture);
    }
    LCvtCtx::DeliverPicture(stage, picture);
  }
};

struct Sizes {
  int points = 0;
  double hl = 0, cpu = 0;
};

Sizes One(const std::string &path, int runs, bool whole, int tiles) {
  char folder[] = "/tmp/vz_hlfilesXXXXXX";
  if (!mkdtemp(folder)) return {};
  const std::string show = std::string(folder) + "/Show";
  const std::string pic = show + ".CATL/" + Title(path) + ".PIC";
  const double base = HighWaterMiB();
  std::vector<double> hl, hlWall, cpu;
  double importedPeak = 0;
  int points = 0;
  uint64_t hash = 0;
  std::string error;
  for (int run = 0; run < runs; ++run) {
    StageCtx ctx;
    ctx.tiles = tiles;
    ctx.o_dsp_addr_or_name = "HiddenLines";
    ctx.o_local_write = true;
    ctx.o_dsp_display = false;
    ctx.o_dest_dir = show.c_str();
    if (!whole) ctx.o_stop_after_ps = kStageHiddenLines;
    const double c0 = ProcessCpuMs();
    const CError e = ConvertFileGuarded(ctx, path.c_str(), XAString());
    cpu.push_back(ProcessCpuMs() - c0);
    hl.push_back(ctx.hiddenMs - ctx.importedMs);
    hlWall.push_back(ctx.hiddenWall - ctx.importedWall);
    if (e.IsError() && whole) error = e.GetErrorText().Text();
    if (ctx.hiddenMs == 0) error = e.GetErrorText().Text();
    points = ctx.imported;
    if (run == 0) importedPeak = ctx.importedPeak;
    if (run == 0) hash = whole ? HashFile(pic) : ctx.hash;
  }
  std::sort(cpu.begin(), cpu.end());
  std::sort(hl.begin(), hl.end());
  std::sort(hlWall.begin(), hlWall.end());
  std::printf(
      "%s tiles=%d points=%d pic_MiB=%.1f hl_ms=%.1f hl_wall_ms=%.1f cpu_ms=%.1f peak_MiB=%.1f "
      "import_peak_MiB=%.1f "
      "base_MiB=%.1f"
      " hash=%016llx",
      path.c_str(), tiles, points, points * double{sizeof(LPicPoint)} / (1024.0 * 1024.0),
      hl[hl.size() / 2], hlWall[hlWall.size() / 2], cpu[cpu.size() / 2], HighWaterMiB(),
      importedPeak, base, static_cast<unsigned long long>(hash));
  if (!error.empty()) std::printf(" err=\"%s\"", error.c_str());
  std::fflush(stdout);
  std::remove(pic.c_str());
  std::remove((show + ".CATL").c_str());
  std::remove(folder);
  return Sizes{points, hl[hl.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char **argv) {
  // One heap for every thread, as in the program (app/ui/main.cpp).
  (void)mallopt(M_ARENA_MAX, 1);
  // The conversion writes through a controller: the stand-in on loopback.
  (void)dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  if (!dsp.Start(dspsim::LoopbackOptions("HiddenLines", 124, dspsim::kBenchKeptRequests))) return 1;
  LQZDspDll link;
  (void)dspsim::WaitUntil([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp("127.0.0.124", a, n);
  });
  int runs = 1;
  bool whole = false;
  std::vector<int> tiles{1};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--whole") {
      whole = true;
    } else if (a == "--tiles" && i + 1 < argc) {
      tiles.clear();
      for (const char *t = argv[++i]; *t;) {
        char *end = nullptr;
        tiles.push_back(std::max(1, static_cast<int>(std::strtol(t, &end, 10))));
        if (end == t) break;
        t = *end == ',' ? end + 1 : end;
      }
    } else {
      Sizes before;
      for (const int k : tiles) {
        const Sizes now = One(a, runs, whole, k);
        if (before.points > 0 && now.points > before.points && before.hl > 0 && before.cpu > 0) {
          const double grown = std::log(double(now.points) / before.points);
          std::printf(" hl_exp=%.2f cpu_exp=%.2f", std::log(now.hl / before.hl) / grown,
                      std::log(now.cpu / before.cpu) / grown);
        }
        std::printf("\n");
        std::fflush(stdout);
        before = now;
      }
    }
  }
  return 0;
}
