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

#include <cmath>
#include <fstream>
#include <string>

#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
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
// 3/640 of the width thick.
LHMemPtr LineArt(int w, int h) {
  LHMemPtr bitmap = LHBitmap::CreateIndexed8("line art", w, h);
  const auto *b = bitmap.As<LHBitmap>();
  const LHMemPtr palette(LHMem::FromHandle(b->palette));
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  auto *entries = palette.As<LRgbColor>();
  for (int i = 0; i < 256; ++i) entries[i].red = entries[i].green = entries[i].blue = i;
  auto *bytes = pixels.As<uint8_t>();
  const double s = w / 640.0;
  const double half = 1.5 * s;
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

}  // namespace

BENCHMARK_MAIN();
