// Tracing a line-art frame of 640 x 480 pixels (the size of a live video frame) and a bitmap of
// 2046 x 2046 pixels with the default parameters: the trace alone (trace image made, bitmap
// loaded, traced and placed) and the trace followed by the processing pipeline, with the peak
// memory of the process. A live source needs trace plus pipeline well under 33 ms per frame.
//
// The trace alone frees every picture block at the end of each loop, and glibc then gives the
// heap's top back to the system and faults it in again in the next frame: in that loop most of
// the time is page faults, not image steps. The "KeptHeap" runs (last, since they change the
// allocator's settings for the rest of the process) show the steady state of a running program
// whose heap stays. peak_MiB is the process's high-water mark: a run shows the largest of the
// runs before it too.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef VZ_HAVE_POTRACE
#include <potracelib.h>
#endif

#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/tiffreader.h"
#include "pipeline/pipeline.h"
#include "tracer/tracebitmap.h"

namespace {

double PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0.0;
}

// Line art on a white page: circles, crossing diagonals, a frame and a zig-zag, strokes about
// 3/640 of the width thick (or 3 pixels thick whatever the size, with constantStroke).
LHMemPtr LineArt(int w, int h, bool constantStroke = false) {
  LHMemPtr bitmap = LHBitmap::CreateIndexed8("line art", w, h);
  const auto *b = bitmap.As<LHBitmap>();
  const LHMemPtr palette(LHMem::FromHandle(b->palette));
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  auto *entries = palette.As<LRgbColor>();
  for (int i = 0; i < 256; ++i) entries[i].red = entries[i].green = entries[i].blue = i;
  auto *bytes = pixels.As<uint8_t>();
  const double s = w / 640.0;
  const double half = constantStroke ? 1.5 : 1.5 * s;
  for (int y = 0; y < h; ++y) {
    uint8_t *row = bytes + size_t{2} * b->stride * y;
    for (int x = 0; x < w; ++x) {
      const double px = x / s, py = y / s;
      bool ink = false;
      for (int k = 0; k < 3 && !ink; ++k) {
        const double cx = 160 + 160 * k, cy = 240, r = 60 + 20 * k;
        ink = std::fabs(std::hypot(px - cx, py - cy) - r) * s < half;
      }
      ink = ink || std::fabs(py - px * 480 / 640) * s < half ||
            std::fabs(py - (480 - px * 480 / 640)) * s < half;
      ink = ink || ((px > 20 && px < 620) &&
                    (std::fabs(py - 20) * s < half || std::fabs(py - 460) * s < half));
      ink = ink || ((py > 20 && py < 460) &&
                    (std::fabs(px - 20) * s < half || std::fabs(px - 620) * s < half));
      const double zig = 400 + 20 * std::fabs(std::fmod(px, 40.0) - 20);
      ink = ink || (px > 40 && px < 600 && std::fabs(py - zig) * s < half);
      row[x] = ink ? 0 : 255;
    }
  }
  return bitmap;
}

void RunTrace(benchmark::State &state, int w, int h) {
  const LHMemPtr bitmap = LineArt(w, h);
  const bool withPipeline = state.range(0) != 0;
  int points = 0, failed = 0;
  for (auto _ : state) {
    LCvtCtx ctx;
    LPic pic;
    LTraceBoxes boxes;
    auto t = LTraceBitmap::Make();
    if (!t || !t->LoadBitmap(ctx, bitmap, nullptr) ||
        !TraceBitmapInto(ctx, *t, nullptr, pic, boxes)) {
      ++failed;
      continue;
    }
    if (withPipeline) {
      LPipelineSource source;
      source.frameKnown = boxes.frameKnown;
      for (int i = 0; i < 6; ++i) source.frameBox[i] = boxes.frameBox[i];
      if (!ProcessPicture(pic, ctx, source, false, false)) ++failed;
    }
    points = pic.pointCount;
  }
  state.counters["points"] = points;
  state.counters["failed"] = failed;
  state.counters["peak_MiB"] = PeakKiB() / 1024.0;
}

void BM_TraceLineArt640x480(benchmark::State &state) {
  RunTrace(state, 640, 480);
}
BENCHMARK(BM_TraceLineArt640x480)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TraceLineArt2046(benchmark::State &state) {
  RunTrace(state, 2046, 2046);
}
BENCHMARK(BM_TraceLineArt2046)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// glibc keeps the top of its heap and maps no large blocks of their own from here on.
void KeepHeap() {
  static const bool kept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
  }();
  (void)kept;
}

void BM_TraceLineArt640x480KeptHeap(benchmark::State &state) {
  KeepHeap();
  RunTrace(state, 640, 480);
}
BENCHMARK(BM_TraceLineArt640x480KeptHeap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TraceLineArt2046KeptHeap(benchmark::State &state) {
  KeepHeap();
  RunTrace(state, 2046, 2046);
}
BENCHMARK(BM_TraceLineArt2046KeptHeap)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- Side by side with a general-purpose bitmap tracer ------------------------------------------
//
// Both tracers get the same 1-bit bitmaps (ink 0, paper 255): line art, a diagram, a logo, text,
// a star, a photograph and a scanned sheet of shapes (corpus pictures thresholded at their mean
// grey), at 640 x 480 and at 2046 x 2046. "Ours" is the trace alone (trace image made, bitmap
// loaded, traced and placed); the other tracer's time is its library call on its own packed bitmap,
// made beforehand. Both run in the same loop, so that the machine's load hits them alike; the
// counters give both times and their ratio. Built only when that library is installed
// (libpotrace-dev).

// An 8-bit grey bitmap of w x h, black where ink(x, y) holds.
template <class Ink>
LHMemPtr InkBitmap(const char *name, int w, int h, Ink ink) {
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

// The drawings are laid out on a 640 x 480 design page stretched over the bitmap; strokes keep
// their width relative to the page.
struct Page {
  double sx, sy;
  Page(int w, int h) : sx(w / 640.0), sy(h / 480.0) {}
};

bool NearSegment(double px, double py, double ax, double ay, double bx, double by, double half) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return std::hypot(px - ax - t * dx, py - ay - t * dy) < half;
}

// Boxes joined by lines and arrow heads.
LHMemPtr Diagram(int w, int h) {
  const Page page(w, h);
  return InkBitmap("diagram", w, h, [&](int x, int y) {
    const double px = x / page.sx, py = y / page.sy;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        const double x0 = 30 + 155 * c, y0 = 40 + 150 * r, x1 = x0 + 110, y1 = y0 + 70;
        const bool inside = px > x0 - 1.5 && px < x1 + 1.5 && py > y0 - 1.5 && py < y1 + 1.5;
        const bool hollow = px > x0 + 1.5 && px < x1 - 1.5 && py > y0 + 1.5 && py < y1 - 1.5;
        if (inside && !hollow) return true;
        if (c < 3 && NearSegment(px, py, x1, y0 + 35, x0 + 155, y0 + 35, 1.2)) return true;
        if (r < 2 && NearSegment(px, py, x0 + 55, y1, x0 + 55, y0 + 150, 1.2)) return true;
        // An arrow head before the next box.
        const double ax = x0 + 155 - px, ay = std::fabs(py - y0 - 35);
        if (c < 3 && ax > 0 && ax < 12 && ay < ax * 0.45) return true;
      }
    return false;
  });
}

// Large filled shapes: a disc with a ring cut out, a bar through it and a filled square.
LHMemPtr Logo(int w, int h) {
  const Page page(w, h);
  return InkBitmap("logo", w, h, [&](int x, int y) {
    const double px = x / page.sx, py = y / page.sy;
    const double r = std::hypot(px - 250, py - 240);
    if (r < 170 && (r < 90 || r > 115) && !(std::fabs(py - 240) < 12 && px > 250)) return true;
    return px > 450 && px < 600 && py > 170 && py < 320 && !(px > 500 && px < 550 && py > 220);
  });
}

// Lines of text: glyphs of a 5 x 7 dot matrix drawn in strokes, picked by a hash.
LHMemPtr Text(int w, int h) {
  const Page page(w, h);
  return InkBitmap("text", w, h, [&](int x, int y) {
    const double px = x / page.sx - 20, py = y / page.sy - 20;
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

// A filled five-pointed star.
LHMemPtr Star(int w, int h) {
  const Page page(w, h);
  return InkBitmap("star", w, h, [&](int x, int y) {
    const double px = x / page.sx - 320, py = y / page.sy - 250;
    const double r = std::hypot(px, py);
    if (r < 1e-9) return true;
    const double pi = 3.14159265358979;
    double a = std::atan2(py, px) + pi / 2;
    a = std::fmod(a + 20 * pi, 2 * pi / 5) - pi / 5;  // angle from the nearest point
    // Straight edges between the points (radius 220) and the notches (radius 90).
    const double outer = 220, inner = 90, half = pi / 5;
    const double ax = outer, ay = 0, bx = inner * std::cos(half), by = inner * std::sin(half);
    const double qx = r * std::cos(std::fabs(a)), qy = r * std::sin(std::fabs(a));
    return (bx - ax) * (qy - ay) - (by - ay) * (qx - ax) >= 0;
  });
}

// A corpus photograph, scaled to w x h and thresholded at mid-grey.
LHMemPtr Photo(const char *file, int w, int h) {
  LHMemPtr read;
  const std::string path = std::string(VZ_CORPORA_DIR) + "/" + file;
  const bool jpeg = path.ends_with(".jpg");
  const CError e = jpeg ? LJPegReader().ReadFile(read, path.c_str(), 4096, 4096)
                        : LTiffReader().ReadFile(read, path.c_str());
  if (e.IsError() || read.IsNone()) return LHMemPtr();
  LHMemPtr grey = read.As<LHBitmap>()->ToGrey(true);
  if (grey.IsNone()) return grey;
  grey = grey.As<LHBitmap>()->Scaled(w, h);
  if (grey.IsNone()) return grey;
  const auto *g = grey.As<LHBitmap>();
  const LHMemPtr pixels(LHMem::FromHandle(g->pixels));
  const auto *bytes = pixels.As<const uint8_t>();
  auto at = [&](int x, int y) { return bytes[size_t{2} * g->stride * y + x]; };
  // Thresholded at the mean grey, so that a light or dark picture still has ink and paper.
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += at(x, y);
  const double mean = sum / (static_cast<double>(w) * h);
  return InkBitmap(file, w, h, [&](int x, int y) { return at(x, y) < mean; });
}

LHMemPtr Input(int which, int w, int h) {
  switch (which) {
    case 0:
      return LineArt(w, h);
    case 1:
      return Diagram(w, h);
    case 2:
      return Logo(w, h);
    case 3:
      return Text(w, h);
    case 4:
      return Star(w, h);
    case 5:
      return Photo("jpeg/libjpeg-turbo/testorig.jpg", w, h);
    default:
      return Photo("tiff/libtiff/quad-lzw-compat.tiff", w, h);
  }
}
const char *const kInputNames[] = {"line art", "diagram", "logo",       "text",
                                   "star",     "photo 1", "tiff shapes"};

#ifdef VZ_HAVE_POTRACE
// The bitmap packed for the other tracer: one bit a pixel, ink set, the first word's top bit
// leftmost.
struct PackedBitmap {
  std::vector<potrace_word> words;
  potrace_bitmap_t bitmap{};
  explicit PackedBitmap(const LHMemPtr &source) {
    const auto *b = source.As<LHBitmap>();
    const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
    const auto *bytes = pixels.As<const uint8_t>();
    constexpr int kBits = 8 * sizeof(potrace_word);
    bitmap.w = b->width;
    bitmap.h = b->height;
    bitmap.dy = (b->width + kBits - 1) / kBits;
    words.assign(static_cast<size_t>(bitmap.dy) * b->height, 0);
    for (int y = 0; y < b->height; ++y)
      for (int x = 0; x < b->width; ++x)
        if (bytes[size_t{2} * b->stride * y + x] < 128)
          words[static_cast<size_t>(y) * bitmap.dy + x / kBits] |= potrace_word{1}
                                                                   << (kBits - 1 - x % kBits);
    bitmap.map = words.data();
  }
};
#endif

// Times ours and the other tracer on one bitmap in the same loop.
void SideBySide(benchmark::State &state, const LHMemPtr &bitmap) {
#ifdef VZ_HAVE_POTRACE
  const PackedBitmap packed(bitmap);
  potrace_param_t *param = potrace_param_default();
#endif
  using Clock = std::chrono::steady_clock;
  double ours = 0;
  [[maybe_unused]] double theirs = 0;
  int points = 0, failed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      LCvtCtx ctx;
      LPic pic;
      LTraceBoxes boxes;
      auto t = LTraceBitmap::Make();
      if (!t || !t->LoadBitmap(ctx, bitmap, nullptr) ||
          !TraceBitmapInto(ctx, *t, nullptr, pic, boxes))
        ++failed;
      points = pic.pointCount;
    }
    const auto t1 = Clock::now();
    const double own = std::chrono::duration<double>(t1 - t0).count();
    ours += own;
#ifdef VZ_HAVE_POTRACE
    potrace_state_t *traced = potrace_trace(param, &packed.bitmap);
    if (!traced || traced->status != POTRACE_STATUS_OK) ++failed;
    potrace_state_free(traced);
    theirs += std::chrono::duration<double>(Clock::now() - t1).count();
#endif
    state.SetIterationTime(own);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / n;
#ifdef VZ_HAVE_POTRACE
  potrace_param_free(param);
  state.counters["potrace_ms"] = 1e3 * theirs / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
#endif
  state.counters["points"] = points;
  state.counters["failed"] = failed;
}

void BM_TraceSideBySide(benchmark::State &state) {
  KeepHeap();
  const int which = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const LHMemPtr bitmap = Input(which, w, h);
  state.SetLabel(kInputNames[which]);
  if (bitmap.IsNone()) {
    state.SkipWithError("input not made");
    return;
  }
  if (const char *dump = std::getenv("VZ_BENCH_DUMP_INPUTS")) {
    // The input as a PGM file, to look at.
    const auto *b = bitmap.As<LHBitmap>();
    const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
    std::ofstream out(
        std::string(dump) + "/input" + std::to_string(which) + "_" + std::to_string(w) + ".pgm",
        std::ios::binary);
    out << "P5 " << w << " " << h << " 255\n";
    for (int y = 0; y < h; ++y)
      out.write(
          reinterpret_cast<const char *>(pixels.As<const uint8_t>()) + size_t{2} * b->stride * y,
          w);
  }
  SideBySide(state, bitmap);
}

void SideBySideArgs(benchmark::internal::Benchmark *b) {
  for (int which = 0; which < 7; ++which) b->Args({which, 640, 480});
  for (int which = 0; which < 7; ++which) b->Args({which, 2046, 2046});
}
BENCHMARK(BM_TraceSideBySide)
    ->Apply(SideBySideArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// Line art whose strokes stay 3 pixels thick as the page grows: the ink grows with the side, the
// pixels with its square. The times of the sizes tell how each tracer grows with the ink.
void BM_TraceConstantStroke(benchmark::State &state) {
  KeepHeap();
  const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
  const LHMemPtr bitmap = LineArt(w, h, true);
  long ink = 0;
  {
    const auto *b = bitmap.As<LHBitmap>();
    const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
    const auto *bytes = pixels.As<const uint8_t>();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ink += bytes[size_t{2} * b->stride * y + x] == 0;
  }
  state.counters["ink_pixels"] = static_cast<double>(ink);
  SideBySide(state, bitmap);
}
BENCHMARK(BM_TraceConstantStroke)
    ->Arg(640)
    ->Arg(1280)
    ->Arg(2046)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
