// The SVG road's choice of Inkscape's export, measured on real drawings: every drawing is exported
// by Inkscape as an enhanced metafile (EMF) and as a Windows metafile (WMF), and each export is
// converted as the SVG road converts it (the metafile road's steps are the same). Per drawing: the
// finished pictures' lit moves and lit length, how much of each road's lit length lies close to
// a lit move of the other's (engine/picturecoverage.h, the measure the engine judges erased
// pictures by), Inkscape's wall clock and CPU time per export, and our conversion's CPU time.
//
//   vz_svgexports_bench [--road] [--every N] [--first K] [--part I/M] PATH...
//     PATH is an SVG file or a folder searched for them (sorted); --every N takes every Nth of
//     the drawings found, --first K the first K of those, --part I/M the Ith of M parts of those
//     (I from 1), so that M processes share the work.
//     --road: the SVG road itself, with and without its reading of the drawing (SetSvgReading),
//     in alternating order, in one run: wall clock of each, whether the finished pictures are the
//     same (a hash of their points), and the reading's verdict.
//
// One line a drawing, then a summary. A road "loses" part of a drawing where less than 95 % of
// the other road's lit length lies close to its own lit moves. Inkscape runs with HOME in a
// scratch folder, so that its preferences and caches are the same for every run.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_controller.h"
#include "bench/drawing_runs.h"
#include "engine/picturecoverage.h"
#include "engine/svgdrawn.h"
#include "engine/svgroad.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"

extern char **environ;

CError ConvertFileGuarded(LCvtCtx &ctx, const XAString &fileName, XAString jobData);

namespace {

using vzbench::NowMs;
using vzbench::ProcessCpuMs;

constexpr double kLoses = 0.95;

// The finished picture, as it is written and sent.
class KeepingCtx : public LCvtCtx {
 public:
  LPic imported, finished;
  void DeliverPicture(int stage, LPic &picture) override {
    if (stage == kStageImported) imported = picture;
    if (stage == kStageFinal) finished = picture;
    LCvtCtx::DeliverPicture(stage, picture);
  }
};

struct Export {
  bool written = false;
  int status = 0;
  double inkscapeWallMs = 0, inkscapeCpuMs = 0;
  std::string error;  // of Inkscape or of the conversion; empty when converted
  double convertCpuMs = 0;
  LPic imported, finished;
  int litMoves = 0;
  double litLength = 0;
  double box[4] = {0, 0, 0, 0};  // of the lit moves: x0, x1, y0, y1
};

// Inkscape's export of svg to out; its wall clock and CPU time (user + system, its children's
// included).
void RunInkscape(const std::string &svg, const std::string &out, Export &e) {
  const std::string option = "--export-filename=" + out;
  std::vector<char *> argv = {const_cast<char *>("inkscape"), const_cast<char *>(svg.c_str()),
                              const_cast<char *>(option.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double w0 = NowMs();
  pid_t pid = -1;
  std::remove(out.c_str());
  if (posix_spawnp(&pid, "inkscape", &actions, nullptr, argv.data(), environ) != 0) {
    e.error = "Inkscape did not start";
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  e.inkscapeWallMs = NowMs() - w0;
  e.inkscapeCpuMs = 1e3 * (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    1e-3 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  e.status = status;
  struct stat st {};
  e.written = ::stat(out.c_str(), &st) == 0 && st.st_size > 0;
  if (WIFSIGNALED(status)) {
    e.error = "Inkscape ended by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    e.error = "Inkscape exit status " + std::to_string(WEXITSTATUS(status));
  } else if (!e.written) {
    e.error = "Inkscape wrote nothing";
  }
}

void Convert(const std::string &metafile, const std::string &show, Export &e) {
  if (!e.error.empty()) return;
  KeepingCtx ctx;
  ctx.o_dsp_addr_or_name = "Exports";
  ctx.o_local_write = true;
  ctx.o_dsp_display = false;
  ctx.o_dest_dir = show.c_str();
  ctx.o_time_limit_en = true;
  ctx.o_time_limit = 120;
  const double c0 = ProcessCpuMs();
  const CError error = ConvertFileGuarded(ctx, metafile.c_str(), XAString());
  e.convertCpuMs = ProcessCpuMs() - c0;
  if (error.IsError()) {
    e.error = error.GetErrorText().Text();
    return;
  }
  e.finished = ctx.finished;
  e.imported = ctx.imported;
  const LPicPoint *p = e.finished.pointData;
  for (int i = 0; i + 1 < e.finished.pointCount; ++i) {
    if (p[i].blank) continue;
    const double length = std::hypot(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
    if (length <= 0) continue;
    if (e.litMoves++ == 0) e.box[0] = e.box[1] = p[i].x, e.box[2] = e.box[3] = p[i].y;
    e.litLength += length;
    for (const LPicPoint &q : {p[i], p[i + 1]}) {
      e.box[0] = std::min(e.box[0], q.x), e.box[1] = std::max(e.box[1], q.x);
      e.box[2] = std::min(e.box[2], q.y), e.box[3] = std::max(e.box[3], q.y);
    }
  }
}

// Share of a's lit length close to a lit move of b.
double Covered(const LPic &a, const LPic &b) {
  const LImportedLines lines(a, LCoverageFrame{}, LDrawnMoves{});
  return MeasureCoverage(lines, b).share;
}

// The page a metafile places its drawing by, in millimetres: an enhanced metafile's frame (which
// Inkscape rounds up to whole millimetres), a placeable Windows metafile's box (the page exactly).
bool PageOf(const std::string &path, bool enhanced, double &width, double &height) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(64, '\0');
  in.read(bytes.data(), 64);
  bytes.resize(static_cast<size_t>(in.gcount()));
  const auto word = [&](size_t at, int size) {
    int64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return size == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
  };
  if (enhanced) {
    if (bytes.size() < 40) return false;
    width = (word(32, 4) - word(24, 4)) / 100.0;
    height = (word(36, 4) - word(28, 4)) / 100.0;
  } else {
    if (bytes.size() < 16 || word(0, 4) != static_cast<int32_t>(0x9AC6CDD7)) return false;
    const double inch = static_cast<uint16_t>(word(14, 2));
    if (inch <= 0) return false;
    width = (word(10, 2) - word(6, 2)) / inch * 25.4;
    height = (word(12, 2) - word(8, 2)) / inch * 25.4;
  }
  return width > 0 && height > 0;
}

// The enhanced metafile's picture moved to where the Windows metafile's page places it: both put
// their page's larger side across the frame, centred, and the two pages share their top left.
LPic AlignedToPage(const LPic &picture, double fw, double fh, double pw, double ph) {
  LPic out(picture);
  const double kf = 2 / std::max(fw, fh), kp = 2 / std::max(pw, ph);
  for (int i = 0; i < out.pointCount; ++i) {
    LPicPoint &p = out.pointData[i];
    p.x = kp * (p.x / kf + (fw - pw) / 2);
    p.y = kp * (p.y / kf - (fh - ph) / 2);
  }
  return out;
}

// The picture's lit moves as an SVG drawing of the frame (-1..1, y up), to look at.
void DumpSvg(const std::string &path, const LPic &picture) {
  std::ofstream out(path);
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"800\" "
         "viewBox=\"-1 -1 2 2\"><g transform=\"scale(1,-1)\" stroke=\"black\" "
         "stroke-width=\"0.003\" fill=\"none\">\n";
  const LPicPoint *p = picture.pointData;
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    if (p[i].blank) continue;
    out << "<line x1=\"" << p[i].x << "\" y1=\"" << p[i].y << "\" x2=\"" << p[i + 1].x << "\" y2=\""
        << p[i + 1].y << "\"/>\n";
  }
  out << "</g></svg>\n";
}

void FindSvgs(const std::string &path, std::vector<std::string> &out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0) out.push_back(path);
    return;
  }
  DIR *dir = ::opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent *entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) FindSvgs(path + "/" + name, out);
}

// The finished picture's points, hashed (FNV-1a over coordinates, colour and blanking).
uint64_t PictureHash(const LPic &picture) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const void *data, size_t size) {
    const auto *b = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (int i = 0; i < picture.pointCount; ++i) {
    const LPicPoint &p = picture.pointData[i];
    mix(&p.x, sizeof p.x), mix(&p.y, sizeof p.y), mix(&p.color, sizeof p.color);
    mix(&p.blank, sizeof p.blank);
  }
  return h;
}

struct RoadRun {
  double wallMs = 0;
  uint64_t hash = 0;
  std::string result;  // error or information text
};

RoadRun RunRoad(const std::string &svg, const std::string &show, bool reading) {
  (void)SetSvgReading(reading);
  KeepingCtx ctx;
  ctx.o_dsp_addr_or_name = "Exports";
  ctx.o_local_write = true;
  ctx.o_dsp_display = false;
  ctx.o_dest_dir = show.c_str();
  RoadRun r;
  const double w0 = NowMs();
  const CError error = ConvertFileGuarded(ctx, svg.c_str(), XAString());
  r.wallMs = NowMs() - w0;
  r.result = error.GetText().Text();
  if (!error.IsError()) r.hash = PictureHash(ctx.finished);
  return r;
}

double Median(std::vector<double> v);

// The road with and without its reading, per drawing.
int RunRoads(const std::vector<std::string> &svgs, const std::string &show) {
  std::vector<double> before, after, reading;
  int same = 0, differ = 0, changed = 0, refused = 0;
  for (size_t i = 0; i < svgs.size(); ++i) {
    const std::string &svg = svgs[i];
    RoadRun off, on;
    if (i % 2 == 0) {
      off = RunRoad(svg, show, false), on = RunRoad(svg, show, true);
    } else {
      on = RunRoad(svg, show, true), off = RunRoad(svg, show, false);
    }
    std::ifstream in(svg, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double c0 = ProcessCpuMs();
    const SvgForConverter shown = PrepareSvgForConverter(bytes);
    reading.push_back(ProcessCpuMs() - c0);
    before.push_back(off.wallMs);
    after.push_back(on.wallMs);
    changed += shown.changed ? 1 : 0;
    refused += shown.refusal.empty() ? 0 : 1;
    const bool equal = off.hash == on.hash && off.result == on.result;
    (equal ? same : differ) += 1;
    std::printf(
        "%s before_ms=%.0f after_ms=%.0f reading_cpu_ms=%.2f changed=%d hidden=%d "
        "clipped=%d outside=%zu same_picture=%d%s%s\n",
        svg.c_str(), off.wallMs, on.wallMs, reading.back(), shown.changed ? 1 : 0, shown.hidden,
        shown.masksClipped, shown.outside.size(), equal ? 1 : 0,
        on.result.empty() ? "" : (" after=\"" + on.result + "\"").c_str(),
        off.result.empty() ? "" : (" before=\"" + off.result + "\"").c_str());
    std::fflush(stdout);
  }
  double sumBefore = 0, sumAfter = 0;
  for (size_t i = 0; i < before.size(); ++i) sumBefore += before[i], sumAfter += after[i];
  std::printf(
      "\ndrawings %zu: same picture and result %d, different %d; handed over changed %d, "
      "refused %d\n",
      svgs.size(), same, differ, changed, refused);
  std::printf(
      "road wall ms, median before %.0f after %.0f; total before %.1f s after %.1f s "
      "(after / before %.3f); the reading's CPU ms median %.2f, largest %.2f\n",
      Median(before), Median(after), sumBefore / 1e3, sumAfter / 1e3,
      sumBefore > 0 ? sumAfter / sumBefore : 0, Median(reading),
      reading.empty() ? 0 : *std::max_element(reading.begin(), reading.end()));
  return 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Sum(const std::vector<double> &v) {
  double s = 0;
  for (const double x : v) s += x;
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  size_t every = 1, first = 0, part = 1, parts = 1;
  bool road = false;
  std::vector<std::string> svgs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--road") {
      road = true;
    } else if (arg == "--every" && i + 1 < argc) {
      every = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--part" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%zu/%zu", &part, &parts) != 2 || part < 1 || part > parts) {
        part = parts = 1;
      }
    } else if (arg == "--first" && i + 1 < argc) {
      first = static_cast<size_t>(std::max(0, std::atoi(argv[++i])));
    } else {
      FindSvgs(arg, svgs);
    }
  }
  std::vector<std::string> chosen;
  for (size_t i = 0; i < svgs.size(); i += every) chosen.push_back(svgs[i]);
  if (first > 0 && chosen.size() > first) chosen.resize(first);
  std::vector<std::string> mine;
  for (size_t i = part - 1; i < chosen.size(); i += parts) mine.push_back(chosen[i]);
  chosen.swap(mine);
  if (chosen.empty()) {
    std::fprintf(stderr,
                 "usage: vz_svgexports_bench [--road] [--every N] [--first K] SVG-OR-FOLDER...\n");
    return 2;
  }

  dspsim::Controller dsp;
  if (!vzbench::StartBenchController(dsp, "Exports")) {
    std::fprintf(stderr, "no controller stand-in\n");
    return 1;
  }
  char folder[] = "/tmp/vz_svgexports_benchXXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string work = folder;
  const std::string home = work + "/home";
  ::mkdir(home.c_str(), 0700);
  ::setenv("HOME", home.c_str(), 1);
  const std::string show = work + "/Show";
  if (road) {
    const int status = RunRoads(chosen, show);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return status;
  }

  int drawings = 0, bothConverted = 0, emfOnly = 0, wmfOnly = 0, neither = 0;
  int wmfLoses = 0, emfLoses = 0, emfCrashes = 0, wmfCrashes = 0;
  std::vector<double> inkEmfWall, inkWmfWall, inkEmfCpu, inkWmfCpu, convEmf, convWmf;
  std::vector<double> movesEmf, movesWmf;
  std::vector<std::string> wmfLosing, emfLosing;
  for (const std::string &svg : chosen) {
    ++drawings;
    Export emf, wmf;
    const std::string emfFile = work + "/out.emf", wmfFile = work + "/out.wmf";
    RunInkscape(svg, emfFile, emf);
    RunInkscape(svg, wmfFile, wmf);
    Convert(emfFile, show, emf);
    Convert(wmfFile, show, wmf);
    emfCrashes += WIFSIGNALED(emf.status) ? 1 : 0;
    wmfCrashes += WIFSIGNALED(wmf.status) ? 1 : 0;
    inkEmfWall.push_back(emf.inkscapeWallMs);
    inkWmfWall.push_back(wmf.inkscapeWallMs);
    inkEmfCpu.push_back(emf.inkscapeCpuMs);
    inkWmfCpu.push_back(wmf.inkscapeCpuMs);
    const bool both = emf.error.empty() && wmf.error.empty();
    double emfByWmf = 0, wmfByEmf = 0, fw = 0, fh = 0, pw = 0, ph = 0;
    if (both && PageOf(emfFile, true, fw, fh) && PageOf(wmfFile, false, pw, ph)) {
      const LPic aligned = AlignedToPage(emf.finished, fw, fh, pw, ph);
      emfByWmf = Covered(aligned, wmf.finished);
      wmfByEmf = Covered(wmf.finished, aligned);
    }
    if (both) {
      ++bothConverted;
      convEmf.push_back(emf.convertCpuMs);
      convWmf.push_back(wmf.convertCpuMs);
      movesEmf.push_back(emf.litMoves);
      movesWmf.push_back(wmf.litMoves);
      if (emfByWmf < kLoses) {
        ++wmfLoses;
        wmfLosing.push_back(svg);
      }
      if (wmfByEmf < kLoses) {
        ++emfLoses;
        emfLosing.push_back(svg);
      }
    } else if (emf.error.empty()) {
      ++emfOnly;
    } else if (wmf.error.empty()) {
      ++wmfOnly;
    } else {
      ++neither;
    }
    std::printf(
        "%s emf_moves=%d wmf_moves=%d emf_len=%.3f wmf_len=%.3f emf_by_wmf=%.3f wmf_by_emf=%.3f"
        " ink_emf_ms=%.0f ink_wmf_ms=%.0f ink_emf_cpu=%.0f ink_wmf_cpu=%.0f conv_emf_cpu=%.1f"
        " conv_wmf_cpu=%.1f",
        svg.c_str(), emf.litMoves, wmf.litMoves, emf.litLength, wmf.litLength, emfByWmf, wmfByEmf,
        emf.inkscapeWallMs, wmf.inkscapeWallMs, emf.inkscapeCpuMs, wmf.inkscapeCpuMs,
        emf.convertCpuMs, wmf.convertCpuMs);
    if (both && std::getenv("VZ_IMPORTED")) {
      const LPic aligned = AlignedToPage(emf.imported, fw, fh, pw, ph);
      std::printf(" imported_emf_by_wmf=%.3f imported_wmf_by_emf=%.3f",
                  Covered(aligned, wmf.imported), Covered(wmf.imported, aligned));
    }
    if (const char *dump = std::getenv("VZ_DUMP"); both && dump) {
      DumpSvg(std::string(dump) + "-emf.svg", AlignedToPage(emf.imported, fw, fh, pw, ph));
      DumpSvg(std::string(dump) + "-wmf.svg", wmf.imported);
    }
    if (std::getenv("VZ_BOXES")) {
      std::printf(" emf_box=%.3f,%.3f,%.3f,%.3f wmf_box=%.3f,%.3f,%.3f,%.3f", emf.box[0],
                  emf.box[1], emf.box[2], emf.box[3], wmf.box[0], wmf.box[1], wmf.box[2],
                  wmf.box[3]);
    }
    if (!emf.error.empty()) std::printf(" emf_err=\"%s\"", emf.error.c_str());
    if (!wmf.error.empty()) std::printf(" wmf_err=\"%s\"", wmf.error.c_str());
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("\ndrawings %d: both converted %d, EMF alone %d, WMF alone %d, neither %d\n",
              drawings, bothConverted, emfOnly, wmfOnly, neither);
  std::printf("Inkscape crashed: EMF export %d, WMF export %d\n", emfCrashes, wmfCrashes);
  std::printf("of both converted, WMF loses part (< %.0f %% of EMF's lit length covered): %d\n",
              100 * kLoses, wmfLoses);
  for (const std::string &s : wmfLosing) std::printf("  wmf loses: %s\n", s.c_str());
  std::printf("of both converted, EMF loses part: %d\n", emfLoses);
  for (const std::string &s : emfLosing) std::printf("  emf loses: %s\n", s.c_str());
  std::printf(
      "Inkscape per drawing, median wall ms: EMF %.0f, WMF %.0f; median CPU ms: EMF %.0f, WMF "
      "%.0f; total CPU s: EMF %.1f, WMF %.1f\n",
      Median(inkEmfWall), Median(inkWmfWall), Median(inkEmfCpu), Median(inkWmfCpu),
      Sum(inkEmfCpu) / 1e3, Sum(inkWmfCpu) / 1e3);
  std::printf(
      "our conversion (both converted), median CPU ms: EMF %.1f, WMF %.1f; total CPU s: EMF %.1f,"
      " WMF %.1f; median lit moves: EMF %.0f, WMF %.0f\n",
      Median(convEmf), Median(convWmf), Sum(convEmf) / 1e3, Sum(convWmf) / 1e3, Median(movesEmf),
      Median(movesWmf));
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
