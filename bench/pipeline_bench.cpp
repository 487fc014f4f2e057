// The pipeline's steps of this build on a traced-style picture of 100,000 points and on a circle
// of 10,000 points, each run under a time limit, with the peak memory of the process. Before the
// benchmarks, the repeatability fixture is processed and its fingerprint printed: it must equal
// the one the test build prints.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "pipeline/picsteps.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/pipeline_fixtures.h"

namespace {

// Peak resident memory of the process in KiB (VmHWM), 0 when unknown.
double PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix test at position 0 picks the one line wanted. The six characters of the label are
    // cut off, and std::stod skips the blanks and stops at the unit, so "VmHWM:   2048 kB" gives
    // 2048.0.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return 0.0;
}

// Sets the context's abort flag after `seconds`, as the engine's time limit does.
class TimeLimit {
 public:
  // The thread keeps a reference to ctx, so ctx must outlive this object. wait_for returns the
  // value of done_ at the end: false means the time ran out before the destructor was reached, and
  // just then the flag is raised.
  TimeLimit(LCvtCtx &ctx, double seconds)
      : thread_([this, &ctx, seconds] {
          std::unique_lock<std::mutex> lock(m_);
          if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return done_; })) {
            ctx.abortFlag = true;
          }
        }) {}
  ~TimeLimit() {
    {
      // Setting done_ under the lock keeps the waiter from missing it between testing the
      // predicate and going to sleep. The lock is released before the join, because the waiter
      // must take the mutex again to leave wait_for.
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  // Must stay the last member: members are initialised in order of declaration, and the thread
  // uses the mutex, the condition variable and done_ as soon as it starts.
  std::thread thread_;
};

constexpr double kTimeLimitSeconds = 60.0;

void RunPipeline(benchmark::State &state, const LPic &source, bool softBlank) {
  int aborted = 0;
  int outPoints = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LPic pic(source);
    // A new context for each run, so an abort flag raised in one run does not carry over to the
    // next.
    LCvtCtx ctx;
    pipeline_fixtures::WithoutJoiningAndOrderSteps(ctx);
    // Set after the fixture helper, so this choice holds whatever the helper does to the context.
    ctx.o_softblank = softBlank;
    state.ResumeTiming();
    {
      // The inner block ends the limit, and joins its thread, before the context goes away.
      // Starting and joining the thread are part of the measured time.
      TimeLimit limit(ctx, kTimeLimitSeconds);
      if (!ProcessPicture(pic, ctx, LPipelineSource(), false, false)) ++aborted;
    }
    outPoints = pic.pointCount;
  }
  state.counters["points_in"] = source.pointCount;
  state.counters["points_out"] = outPoints;
  state.counters["aborted"] = aborted;
  // The kernel's high-water mark does not fall between benchmarks, so a later case in the same
  // process reports at least the peak of the earlier ones.
  state.counters["peak_MiB"] = PeakKiB() / 1024.0;
}

void BM_PipelineTraced100k(benchmark::State &state) {
  // Static, so the picture is built once and shared by both arguments and by repeated calls; each
  // run works on a copy.
  static const LPic source = pipeline_fixtures::TracedStyle(100000);
  RunPipeline(state, source, state.range(0) != 0);
}
BENCHMARK(BM_PipelineTraced100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PipelineCircle10k(benchmark::State &state) {
  static const LPic source = pipeline_fixtures::Circle(10000);
  RunPipeline(state, source, state.range(0) != 0);
}
BENCHMARK(BM_PipelineCircle10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Where the time of one run goes: milliseconds from each reported step to the next.
class StepClock : public LPipelineObserver {
 public:
  // Adds the time since the previous report, or since Start() for the first, to the step named in
  // this call. With reports 5 ms and 12 ms after Start(), the first step gets 5 and the second 7.
  // Time after the last report is not counted.
  void OnStep(PipelineStep step) override {
    const auto now = std::chrono::steady_clock::now();
    // The step's numeric value is the index, so it must lie in 0 to 63.
    ms[static_cast<int>(step)] += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }
  void Start() { last_ = std::chrono::steady_clock::now(); }
  double ms[64] = {};

 private:
  std::chrono::steady_clock::time_point last_;
};

void BM_PipelineTraced100kSteps(benchmark::State &state) {
  static const LPic source = pipeline_fixtures::TracedStyle(100000);
  StepClock clock;
  for (auto _ : state) {
    LPic pic(source);
    LCvtCtx ctx;
    pipeline_fixtures::WithoutJoiningAndOrderSteps(ctx);
    LPipelineEnv env;
    env.observer = &clock;
    // Started after the copy and the set-up, so that neither is charged to the first step.
    clock.Start();
    benchmark::DoNotOptimize(ProcessPicture(pic, ctx, LPipelineSource(), false, false, env));
  }
  for (int k = 0; k < 64; ++k) {
    // Slots never reported are still exactly zero, so names are looked up just for values that
    // were passed to OnStep.
    if (clock.ms[k] > 0.0) {
      state.counters[PipelineStepName(static_cast<PipelineStep>(k))] = clock.ms[k];
    }
  }
}
// The clock adds up over iterations, so with more than one the counters would show totals, not the
// times of a single run.
BENCHMARK(BM_PipelineTraced100kSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

// The steps one by one on the traced picture, each on a fresh copy.
template <class Step>
void RunStep(benchmark::State &state, Step step) {
  // Each lambda has its own type and so its own instance of this template, which means every step
  // benchmark builds and keeps its own source picture.
  static const LPic source = pipeline_fixtures::TracedStyle(100000);
  LCvtCtx ctx;
  pipeline_fixtures::WithoutJoiningAndOrderSteps(ctx);
  for (auto _ : state) {
    state.PauseTiming();
    LPic pic(source);
    state.ResumeTiming();
    benchmark::DoNotOptimize(step(pic, ctx));
  }
}

void BM_StepConvertToDots(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) { return ConvertToDots(p, c); });
}
void BM_StepStraighten(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) { return Straighten(p, c, 0.001, false, 16, 0.01); });
}
void BM_StepAnchorByAngle(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) { return AnchorByAngle(p, c, 140, 0.015, 4) >= 0; });
}
void BM_StepAnchorByScanSim(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) { return AnchorByScanSim(p, c, 0.008, 2.005, 4, 4); });
}
void BM_StepAnchorByScanSimScaled(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) {
    // The scaling is done inside the step, so its time is included in the result.
    p.Scale(10.0);
    return AnchorByScanSim(p, c, 0.015, 2.015, 4, 4);
  });
}
void BM_StepOverlapClosedContours(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) { return OverlapClosedContours(p, true, c); });
}
void BM_StepSmartInterpolate(benchmark::State &s) {
  RunStep(s,
          [](LPic &p, const LCvtCtx &c) { return SmartInterpolate(p, c, LSmartInterpolation()); });
}
void BM_StepSoftBlank(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) { return SoftBlank(p, c, LSoftBlankArgs()); });
}
void BM_StepExpand(benchmark::State &s) {
  RunStep(s, [](LPic &p, const LCvtCtx &c) {
    // Created and destroyed within the step, so allocating and freeing the output is measured too.
    LPic out;
    return ExpandToOutputPoints(p, c, out);
  });
}
BENCHMARK(BM_StepConvertToDots)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StepStraighten)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepAnchorByAngle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepAnchorByScanSim)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StepAnchorByScanSimScaled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StepOverlapClosedContours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepSmartInterpolate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepSoftBlank)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepExpand)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// A main of its own in place of BENCHMARK_MAIN, so that the fixture runs first, whatever benchmark
// filter is given. A failed fixture is printed but does not stop the benchmarks or change the exit
// code.
int main(int argc, char **argv) {
  {
    LCvtCtx ctx;
    pipeline_fixtures::WithoutJoiningAndOrderSteps(ctx);
    // The fingerprint depends on the picture that comes out, so these settings and the point count
    // must match those of the run it is compared with.
    ctx.o_softblank = true;
    LPic pic = pipeline_fixtures::TracedStyle(1000);
    const bool ok = ProcessPicture(pic, ctx, LPipelineSource(), false, false);
    std::printf("repeatability fixture: %s, fingerprint %016llx, %d points\n", ok ? "ok" : "FAILED",
                static_cast<unsigned long long>(pipeline_fixtures::Fingerprint(pic)),
                pic.pointCount);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
