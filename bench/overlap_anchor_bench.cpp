// Overlap removal on scribbles, sparse and dense (every point near many others), and on a damaged
// metafile of the corpora whose 74,720 points make a dense tangle with a few points far out; and
// anchoring by scanner simulation on long jagged outlines and on the pipeline's traced picture of
// 100,000 points.
#include <benchmark/benchmark.h>

#include <string>

#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "pipeline/nextsteps.h"
#include "pipeline/picsteps.h"
#include "tests/pipeline/pipeline_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace {

// RemoveOverlaps on a scribble of n points; `split`: split at its crossings first, as the
// pipeline's overlap pass hands it over.
void RunRemoveOverlaps(benchmark::State &state, double box, bool split) {
  LPic source = pipeline_fixtures::Scribble(static_cast<int>(state.range(0)), box);
  LCvtCtx ctx;
  int changes = 0;
  if (split && !SplitUpOverlaps(source, ctx, &changes)) state.SkipWithError("split failed");
  for (auto _ : state) {
    state.PauseTiming();
    LPic pic(source);
    state.ResumeTiming();
    benchmark::DoNotOptimize(RemoveOverlaps(pic, ctx, &changes));
  }
  state.counters["points"] = source.pointCount;
  state.counters["removed"] = changes;
}
void BM_RemoveOverlapsSparse(benchmark::State &s) {
  RunRemoveOverlaps(s, 0.5, false);
}
void BM_RemoveOverlapsDense(benchmark::State &s) {
  RunRemoveOverlaps(s, 0.01, false);
}
void BM_RemoveOverlapsSparseSplit(benchmark::State &s) {
  RunRemoveOverlaps(s, 0.5, true);
}
void BM_RemoveOverlapsDenseSplit(benchmark::State &s) {
  RunRemoveOverlaps(s, 0.01, true);
}
BENCHMARK(BM_RemoveOverlapsSparse)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveOverlapsDense)->Arg(50)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveOverlapsSparseSplit)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveOverlapsDenseSplit)
    ->Arg(50)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

void BM_RemoveOverlapsDamagedEmf(benchmark::State &state) {
  (void)dspsim::UseLoopbackNetwork();
  const std::string path =
      vztest::CorpusPath("emf/libemf2svg-corrupted/bad_corrupted_2014-12-09-002112.emf");
  const std::string bytes = vztest::FileBytes(path);
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "127.0.0.109";
  LDxfParser e(&ctx, nullptr);
  ctx.error.Clear();
  (void)e.ImportMetafile(path.c_str(), BytesAsString(bytes.data(), static_cast<int>(bytes.size())));
  if (e.pic.pointCount == 0) {
    state.SkipWithError("no picture");
    return;
  }
  int changes = 0;
  int points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LPic pic(e.pic);
    state.ResumeTiming();
    benchmark::DoNotOptimize(RemoveOverlaps(pic, ctx, &changes));
    points = pic.pointCount;
  }
  state.counters["points"] = e.pic.pointCount;
  state.counters["after"] = points;
  state.counters["removed"] = changes;
}
BENCHMARK(BM_RemoveOverlapsDamagedEmf)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both scan rules at their defaults (the second on the picture scaled by 10), each run forwards
// only, as the pipeline runs them once per direction.
void RunScanSim(benchmark::State &state, const LPic &source) {
  LCvtCtx ctx;
  int added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LPic pic(source);
    state.ResumeTiming();
    int a0 = 0, a1 = 0;
    benchmark::DoNotOptimize(AnchorByScanSim(pic, ctx, 0.008, 2.005, 4, 4, &a0));
    pic.Scale(10.0);
    benchmark::DoNotOptimize(AnchorByScanSim(pic, ctx, 0.015, 2.015, 4, 4, &a1));
    added = a0 + a1;
  }
  state.counters["added"] = added;
}

void BM_AnchorByScanSimJagged(benchmark::State &state) {
  static const LPic source = pipeline_fixtures::JaggedLoops(20, 2000);
  RunScanSim(state, source);
}
BENCHMARK(BM_AnchorByScanSimJagged)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AnchorByScanSimTraced100k(benchmark::State &state) {
  static const LPic source = pipeline_fixtures::TracedStyle(100000);
  RunScanSim(state, source);
}
BENCHMARK(BM_AnchorByScanSimTraced100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
