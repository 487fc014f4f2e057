// What the SVG road costs beyond its converter's own run and its metafile's conversion: a small
// SVG converted through a stand-in for Inkscape (which copies a small enhanced metafile of the
// corpora to its export name), beside the same metafile converted directly and the stand-in run
// alone. The three alternate in each iteration, so that a change of the machine's load touches
// all of them; the medians are the figures (counters, in ms), their difference the overhead.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/svgroad.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "platform/posix/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

extern char **environ;

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

template <typename F>
double Ms(F &&f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_SvgRoadOverhead(benchmark::State &state) {
  (void)dspsim::UseLoopbackNetwork();
  dspsim::Controller dsp;
  if (!dsp.Start(dspsim::LoopbackOptions("Bench", 104, dspsim::kBenchKeptRequests))) {
    state.SkipWithError("no controller stand-in");
    return;
  }
  vztest::TempDir dir;
  const std::string metafile = vztest::CorpusPath("emf/libemf2svg/test-092.emf");
  const std::string svg = dir.File("Small.svg");
  const std::string emf = dir.File("Small.emf");
  vztest::PutFile(svg, "<svg/>");
  vztest::PutFile(emf, vztest::FileBytes(metafile));
  const std::string standin = VZ_CHILD_STANDIN;
  vztest::ScopedEnv program(kInkscapeVariable, standin.c_str());
  vztest::ScopedEnv plan("VZ_STANDIN_PLAN", "export");
  vztest::ScopedEnv from("VZ_STANDIN_EXPORT", metafile.c_str());
  LCvtCtx ctx;
  ctx.o_dsp_addr_or_name = "Bench";
  ctx.o_local_write = true;
  ctx.o_dest_dir = vztest::ProgramPath(dir.File("Show")).c_str();
  const std::string svgName = vztest::ProgramPath(svg), emfName = vztest::ProgramPath(emf);
  const std::string out = "--export-filename=" + dir.File("out.emf");
  std::vector<char *> argv = {const_cast<char *>(standin.c_str()), const_cast<char *>(svg.c_str()),
                              const_cast<char *>(out.c_str()), nullptr};
  std::vector<double> road, direct, alone, kept;
  for (auto _ : state) {
    std::string failed;
    const auto convert = [&](const std::string &name) {
      const CError e = ConvertFileGuarded(ctx, name.c_str(), XAString());
      if (e.IsError()) failed = name + ": " + e.GetErrorText().Text();
    };
    road.push_back(Ms([&] { convert(svgName); }));
    direct.push_back(Ms([&] { convert(emfName); }));
    alone.push_back(Ms([&] {
      pid_t pid = -1;
      int status = 0;
      if (::posix_spawn(&pid, standin.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
          ::waitpid(pid, &status, 0) != pid || status != 0) {
        failed = "the stand-in failed: " + std::to_string(pid) + " " + std::to_string(status) +
                 " " + std::strerror(errno);
      }
    }));
    kept.push_back(Ms([&] {
      plat::ChildProcess child;
      if (!child.Start(standin, {standin, svg, out})) failed = "the keeper failed";
      while (!child.Wait(10)) {
      }
    }));
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }
  const double roadMs = Median(road), directMs = Median(direct), aloneMs = Median(alone);
  state.counters["svg_ms"] = roadMs;
  state.counters["emf_ms"] = directMs;
  state.counters["standin_ms"] = aloneMs;
  state.counters["overhead_ms"] = roadMs - directMs - aloneMs;
  // The stand-in run under its keeper (platform/posix/child_process.h), as the road runs it.
  state.counters["kept_ms"] = Median(kept);
}

}  // namespace

BENCHMARK(BM_SvgRoadOverhead)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
