// The steps that decide in which order things are drawn: the path-order optimiser against greedy
// nearest-neighbour ordering, a plain greedy + 2-opt + Or-opt search and the earlier random pair
// search on the same paths (blank travel and time), and the whole
// pipeline at its default parameters on a traced-style picture of 100,000 points and a circle of
// 10,000 points. Peak memory is the process's (VmHWM): run one benchmark per process
// (--benchmark_filter) to read it per case. Where the first touch of fresh memory is dear (page
// faults in a virtual machine), writing the picture anew can outweigh the search; keeping freed
// memory in the heap shows the search's own time:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824:glibc.malloc.trim_threshold=4294967295
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/pipeline_fixtures.h"

// The earlier random pair search (bench/pathorder_randompairs.cpp), for comparison.
bool RandomPairOptimizePathOrder(LPic &picture, LCvtCtx &context, bool byGroup,
                                 const LPipelineEnv &env) noexcept;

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

// A plain greedy + 2-opt + Or-opt search over the whole order, without neighbour lists: every
// reversal of a stretch, then every move of a chain of one to three paths (either way round) to
// its best join elsewhere, until no move gains. Quadratic per sweep: the reference the optimiser's
// blank travel is measured against, for up to a few thousand paths.
class ReferenceOrder {
 public:
  explicit ReferenceOrder(const LPic &greedy) : pic_(greedy) {
    for (int f = 0; f < pic_.pointCount;) {
      int l = f;
      while (l < pic_.pointCount - 1 && !pic_.pointData[l].blank) ++l;
      first_.push_back(f);
      last_.push_back(l);
      order_.push_back({static_cast<int>(order_.size()), false});
      f = l + 1;
    }
  }

  LPic Run() {
    const int n = static_cast<int>(order_.size());
    for (bool gained = n >= 4; gained;) {
      gained = false;
      for (int i = 1; i < n; ++i) {
        for (int j = i; j < n; ++j) {
          const double before = Join(i - 1, i) + Join(j, (j + 1) % n);
          const double after = Dist(Out(i - 1), Out(j)) + Dist(In(i), In((j + 1) % n));
          if (after < before - 1e-12) {
            Reverse(i, j);
            gained = true;
          }
        }
      }
      for (int len = 1; len <= 3; ++len) {
        for (int i = 1; i + len <= n; ++i) gained = MoveChain(i, len) || gained;
      }
    }
    LPic out;
    for (const Item &it : order_) {
      const int count = last_[it.path] - first_[it.path] + 1;
      if (it.reversed) {
        out.AppendReversed(pic_.pointData + first_[it.path], count);
      } else {
        out.AppendPoints(pic_.pointData + first_[it.path], count);
      }
      out.pointData[out.pointCount - 1].blank = 1;
    }
    return out;
  }

 private:
  struct Item {
    int path;
    bool reversed;
  };
  const LPicPoint &In(int k) const {
    const Item &it = order_[k];
    return pic_.pointData[it.reversed ? last_[it.path] : first_[it.path]];
  }
  const LPicPoint &Out(int k) const {
    const Item &it = order_[k];
    return pic_.pointData[it.reversed ? first_[it.path] : last_[it.path]];
  }
  static double Dist(const LPicPoint &a, const LPicPoint &b) { return PointDistance(a, b); }
  double Join(int a, int b) const { return Dist(Out(a), In(b)); }
  void Reverse(int i, int j) {
    std::reverse(order_.begin() + i, order_.begin() + j + 1);
    for (int k = i; k <= j; ++k) order_[k].reversed = !order_[k].reversed;
  }
  // The chain at i .. i+len-1 to its best join elsewhere when that gains.
  bool MoveChain(int i, int len) {
    const int n = static_cast<int>(order_.size());
    const int e = i + len - 1, q = (e + 1) % n;
    const double removed = Join(i - 1, i) + Join(e, q) - Join(i - 1, q);
    double best = 1e-12;
    int bestAt = -1;
    bool bestReversed = false;
    for (int k = 0; k < n; ++k) {
      const int k2 = (k + 1) % n;
      if ((k >= i - 1 && k <= e) || k2 == i) continue;
      const double join = Join(k, k2);
      const double fwd = removed + join - Dist(Out(k), In(i)) - Dist(Out(e), In(k2));
      const double rev = removed + join - Dist(Out(k), Out(e)) - Dist(In(i), In(k2));
      if (fwd > best) best = fwd, bestAt = k, bestReversed = false;
      if (rev > best) best = rev, bestAt = k, bestReversed = true;
    }
    if (bestAt < 0) return false;
    std::vector<Item> chain(order_.begin() + i, order_.begin() + e + 1);
    if (bestReversed) {
      std::reverse(chain.begin(), chain.end());
      for (Item &it : chain) it.reversed = !it.reversed;
    }
    order_.erase(order_.begin() + i, order_.begin() + e + 1);
    const int at = bestAt < i ? bestAt + 1 : bestAt - len + 1;
    order_.insert(order_.begin() + at, chain.begin(), chain.end());
    return true;
  }

  LPic pic_;
  std::vector<int> first_, last_;
  std::vector<Item> order_;
};

// range(0) paths; range(1) the method: 0 the optimiser, 1 greedy, 2 the reference search, 3 the
// earlier random pair search (its limit cut to 10 s per run), 4 no search, only the picture
// written anew as every order step writes it (the floor of the optimiser's time). vs_greedy:
// travel against greedy's.
void BM_PathOrder(benchmark::State &state) {
  const LPic source = Paths(10 * static_cast<int>(state.range(0)));
  const int method = static_cast<int>(state.range(1));
  double travel = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    LPic pic(source);
    LCvtCtx ctx;
    state.ResumeTiming();
    switch (method) {
      case 0:
        benchmark::DoNotOptimize(OptimizePathOrder(pic, ctx, false, LPipelineEnv()));
        break;
      case 1:
        pic = Greedy(source);
        break;
      case 2:
        pic = ReferenceOrder(Greedy(source)).Run();
        break;
      case 4: {
        LPic copy(pic);
        pic = static_cast<LPic &&>(copy);
        break;
      }
      default:
        ctx.o_optimize_timeout = 1000;
        benchmark::DoNotOptimize(RandomPairOptimizePathOrder(pic, ctx, false, LPipelineEnv()));
        break;
    }
    state.PauseTiming();
    travel = BlankTravel(pic);
    state.ResumeTiming();
  }
  state.counters["travel_in"] = BlankTravel(source);
  state.counters["travel_out"] = travel;
  if (method != 1 && method != 4)
    state.counters["vs_greedy"] = travel / BlankTravel(Greedy(source));
}
BENCHMARK(BM_PathOrder)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1, 4}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathOrder)
    ->ArgsProduct({{100, 1000}, {2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The optimiser on 100,000 paths, for its time and memory (run it in a process of its own).
void BM_PathOrderLarge(benchmark::State &state) {
  const LPic source = Paths(1000000);
  double travel = 0.0;
  for (auto _ : state) {
    LPic pic(source);
    LCvtCtx ctx;
    benchmark::DoNotOptimize(OptimizePathOrder(pic, ctx, false, LPipelineEnv()));
    travel = BlankTravel(pic);
  }
  state.counters["travel_out"] = travel;
  state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_PathOrderLarge)->Unit(benchmark::kMillisecond)->Iterations(1);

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
