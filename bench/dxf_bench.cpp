// A DXF drawing of 100,000 vertices converted from end to end (import, processing, colour options,
// output into a catalog folder through the controller stand-in on loopback), and its import alone.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "controller/lqzdspdll.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "pipeline/picsteps.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {

// Generates one synthetic DXF text in memory and times three uses of it: parsing it, converting it
// through a loopback controller into a scratch catalog folder, and anchoring the parsed picture.
// Drawing builds the text on first use and hands the same string to each benchmark, so they work
// on identical geometry. What a benchmark needs beforehand, such as a reachable controller or an
// imported picture, is set up ahead of its timed loop.
constexpr int kVertices = 100000;
constexpr int kPolylineLength = 100;

// A new polyline starts at every hundredth vertex, giving 1,000 polylines whose colour numbers
// cycle from 1 to 7: vertex 250 belongs to polyline 2 and gets colour 3. SEQEND goes before each
// POLYLINE but the first, so the last one is closed after the loop.
std::string MakeDrawing() {
  std::string text = "0\nSECTION\n2\nENTITIES\n";
  for (int i = 0; i < kVertices; ++i) {
    if (i % kPolylineLength == 0) {
      if (i > 0) text += "0\nSEQEND\n";
      text += "0\nPOLYLINE\n66\n1\n62\n" + std::to_string(1 + (i / kPolylineLength) % 7) + "\n";
    }
    // Fixed factors and wrap-around scatter the path identically on every run: vertex 110 lands at
    // x 4070 and y 37, since 10010 wraps at 9973.
    const int x = (i * 37) % 10007, y = (i * 91) % 9973;
    text += "0\nVERTEX\n10\n" + std::to_string(x) + "\n20\n" + std::to_string(y) + "\n";
  }
  text += "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
  return text;
}

const std::string &Drawing() {
  static const std::string text = MakeDrawing();
  return text;
}

void BM_DxfImport(benchmark::State &state) {
  (void)dspsim::UseLoopbackNetwork();
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "127.0.0.109";
  for (auto _ : state) {
    // The parser is new for each pass but the context is shared, so an error left by the previous
    // pass is cleared before importing.
    LDxfParser engine(&ctx, Drawing().c_str());
    ctx.error.Clear();
    benchmark::DoNotOptimize(engine.ImportDxf("bench.dxf"));
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_DxfEndToEnd(benchmark::State &state) {
  (void)dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  if (!dsp.Start(dspsim::LoopbackOptions("Bench", 103, dspsim::kBenchKeptRequests))) {
    state.SkipWithError("no controller stand-in");
    return;
  }
  LQZDspDll link;
  (void)dspsim::WaitUntil([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp("127.0.0.103", a, n);
  });
  char folder[] = "/tmp/vz_dxf_benchXXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no folder");
    return;
  }
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "Bench";
  ctx.o_local_write = true;
  ctx.o_dest_dir = (std::string(folder) + "/Show").c_str();
  // Steps that another part of the program provides are not run here.
  ctx.o_hidden_line = ctx.o_overlap_removal = ctx.o_recombine = ctx.o_recombine2 = false;
  ctx.o_check_grp = ctx.o_reshuffle_pic = ctx.o_optimize_blanking = false;
  ctx.o_animation_korrelation = ctx.o_sort_to_ref = false;
  // The drawing travels as job data; no Bench.dxf is written to disk here.
  const XAString job(Drawing().c_str());
  for (auto _ : state) {
    const CError e = ConvertFileGuarded(ctx, "Bench.dxf", job);
    if (e.IsError()) {
      state.SkipWithError(e.GetErrorText().Text());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
  // Innermost first, because remove deletes a directory only once it is empty.
  std::remove((std::string(folder) + "/Show.CATL/Bench.PIC").c_str());
  std::remove((std::string(folder) + "/Show.CATL").c_str());
  std::remove(folder);
}

// Anchoring by scanner simulation on the imported drawing as the pipeline runs it: both rules at
// their defaults, each forwards and over the reversed picture.
void BM_DxfAnchorByScanSim(benchmark::State &state) {
  (void)dspsim::UseLoopbackNetwork();
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "127.0.0.109";
  LDxfParser engine(&ctx, Drawing().c_str());
  ctx.error.Clear();
  if (!engine.ImportDxf("bench.dxf")) {
    state.SkipWithError("import failed");
    return;
  }
  int added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration anchors a fresh picture made from the import, outside the timing; otherwise
    // it would start with the points added by the iteration before.
    LPic pic(engine.pic);
    state.ResumeTiming();
    added = 0;
    for (const double scale : {1.0, 10.0}) {
      int a = 0, b = 0;
      pic.Scale(scale);
      benchmark::DoNotOptimize(AnchorByScanSim(pic, ctx, scale == 1.0 ? 0.008 : 0.015,
                                               scale == 1.0 ? 2.005 : 2.015, 4, 4, &a));
      benchmark::DoNotOptimize(ReversePicture(pic));
      benchmark::DoNotOptimize(AnchorByScanSim(pic, ctx, scale == 1.0 ? 0.008 : 0.015,
                                               scale == 1.0 ? 2.005 : 2.015, 4, 4, &b));
      // The second reversal restores the drawing order, and the scaling below restores the size,
      // before the next rule runs on the same picture.
      benchmark::DoNotOptimize(ReversePicture(pic));
      pic.Scale(1.0 / scale);
      added += a + b;
    }
  }
  state.counters["points"] = engine.pic.pointCount;
  state.counters["added"] = added;
}

}  // namespace

BENCHMARK(BM_DxfAnchorByScanSim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxfImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxfEndToEnd)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
