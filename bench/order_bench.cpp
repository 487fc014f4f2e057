// The steps that decide in which order things are drawn: the path-order optimiser against greedy
// nearest-neighbour ordering on the same paths (blank travel and time), and the whole
// pipeline at its default parameters on a traced-style picture of 100,000 points and a circle of
// 10,000 points. Peak memory is the process's (VmHWM): run one benchmark per process
// (--benchmark_filter) to read it per case.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/pipeline_fixtures.h"

namespace {

double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// Open polylines of 10 segments each, scattered over the frame.
LPic Paths(int segments) {
  LPic pic;
  pic.SetGrowBy(segments + segments / 10 + 16);
  pipeline_fixtures::Lcg rng(3);
  for (int made = 0; made < segments; made += 10) {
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

void BM_OptimiserVsGreedy(benchmark::State &state) {
  const LPic source = Paths(static_cast<int>(state.range(0)));
  const bool greedy = state.range(1) != 0;
  double travel = 0.0;
  for (auto _ : state) {
    LPic pic(source);
    if (greedy) {
      pic = Greedy(source);
    } else {
      LCvtCtx ctx;
      benchmark::DoNotOptimize(OptimizePathOrder(pic, ctx, false, LPipelineEnv()));
    }
    travel = BlankTravel(pic);
  }
  state.counters["travel_in"] = BlankTravel(source);
  state.counters["travel_out"] = travel;
  state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_OptimiserVsGreedy)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void RunDefaults(benchmark::State &state, const LPic &source) {
  int out = 0, failed = 0;
  for (auto _ : state) {
    LPic pic(source);
    LCvtCtx ctx;
    if (!ProcessPicture(pic, ctx, LPipelineSource(), false, false)) ++failed;
    out = pic.pointCount;
  }
  state.counters["points_out"] = out;
  state.counters["failed"] = failed;
  state.counters["peak_MiB"] = PeakMiB();
}

void BM_DefaultsTraced100k(benchmark::State &state) {
  RunDefaults(state, pipeline_fixtures::TracedStyle(100000));
}
void BM_DefaultsCircle10k(benchmark::State &state) {
  RunDefaults(state, pipeline_fixtures::Circle(10000));
}
BENCHMARK(BM_DefaultsTraced100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DefaultsCircle10k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace {

// Where the time of one default run on the traced picture goes: milliseconds per step.
class StepClock : public LPipelineObserver {
 public:
  void OnStep(PipelineStep step) override {
    const auto now = std::chrono::steady_clock::now();
    ms[static_cast<int>(step)] += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }
  void Start() { last_ = std::chrono::steady_clock::now(); }
  double ms[64] = {};

 private:
  std::chrono::steady_clock::time_point last_;
};

void BM_DefaultsTraced100kSteps(benchmark::State &state) {
  const LPic source = pipeline_fixtures::TracedStyle(100000);
  StepClock clock;
  for (auto _ : state) {
    LPic pic(source);
    LCvtCtx ctx;
    LPipelineEnv env;
    env.observer = &clock;
    clock.Start();
    benchmark::DoNotOptimize(ProcessPicture(pic, ctx, LPipelineSource(), false, false, env));
  }
  for (int k = 0; k < 64; ++k) {
    if (clock.ms[k] > 1.0)
      state.counters[PipelineStepName(static_cast<PipelineStep>(k))] = clock.ms[k];
  }
}
BENCHMARK(BM_DefaultsTraced100kSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
