// Frames per second of the super preview's live road at 1280 x 720 with fog: a new 1,000-point
// picture every frame, packed, simulated and drawn (fog sheets, beams, graphics, overlay), on
// Mesa's software renderer. "Headless" draws into an EGL pbuffer; "Window" goes through the
// preview window under an X display (run it under xvfb-run; it is skipped without DISPLAY), and
// "RecordingWindow" plays a recording in that window instead. Sound only on SDL's dummy driver.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "bench/bench_recording.h"
#include "picture/lpic.h"
#include "platform/gl/gl_context.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/render/lsprenderer.h"
#include "superpreview/window/lsuperpreview.h"
#include "superpreview/window/lsuperpreview_player.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// A lissajous figure of 1,000 output points, dark every 97th move; seed turns it.
std::shared_ptr<LPic> Picture(int seed) {
  auto pic = std::make_shared<LPic>();
  LPicColor c;
  for (int i = 0; i < 1000; ++i) {
    double t = (i + seed) * 2 * M_PI / 1000.0;
    c.Set(255, (i * 3) % 256, (i * 7) % 256);
    pic->AddPoint(
        LPicPoint(0.8 * std::sin(3 * t + seed * 0.01), 0.8 * std::sin(2 * t), 0, c, i % 97 == 0));
  }
  return pic;
}

LSuperPreviewPars FogPars() {
  LSuperPreviewPars p;
  LSuperPreview::GraphicsCardRules(p, "llvmpipe", 255.0f);
  p.fog_force = 1;
  return p;
}

void BM_LiveRoadHeadless(benchmark::State &state) {
  plat::gl::HeadlessContext context;
  if (!context.Create(kWidth, kHeight)) {
    state.SkipWithError("no EGL context");
    return;
  }
  LSuperPreviewPars pars = FogPars();
  sp::LSuperPreviewRenderer renderer;
  renderer.SetParameters(&pars);
  renderer.InitGL();
  renderer.SetViewport(kWidth, kHeight);
  std::vector<std::shared_ptr<LPic>> pictures;
  for (int i = 0; i < 16; ++i) pictures.push_back(Picture(i * 13));
  sp::LDisplayInfos infos;
  int64_t tick = 0, frame = 0;
  auto draw = [&] {
    renderer.AdvanceFrameClock(tick, tick);
    tick += 2;
    renderer.BeginFrame();
    renderer.CollectPictureInfo(true);
    renderer.RenderLivePicture(*pictures[frame++ % pictures.size()], 1, 1, 30000, 0, 0, 0);
    renderer.DrawOverlay(infos, 0);
    glFinish();
  };
  // The first frames compile the driver's pipelines; they are not measured.
  for (int i = 0; i < 3; ++i) draw();
  for (auto _ : state) draw();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  renderer.ReleaseGL(true);
}
BENCHMARK(BM_LiveRoadHeadless)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview window at the benchmark's size with the fog parameters; false (and the reason
// given to the benchmark) when there is no display or no OpenGL window.
bool PrepareWindow(LSuperPreview &preview, benchmark::State &state) {
  static int argc = 1;
  static char name[] = "superpreview_bench";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return new QApplication(argc, argv);
  }();
  (void)app;
  RegisterSuperPreviewParameters(nullptr);
  FogPars().WriteToValues(kSppMaskAll);
  if (!preview.CreatePopup(nullptr, nullptr)) {
    state.SkipWithError("no OpenGL window");
    return false;
  }
  preview.ResizeClient(kWidth, kHeight);
  QApplication::processEvents();
  FogPars().WriteToValues(kSppMaskAll);  // after the driver rules of the new window
  return true;
}

// Frames drawn a second: the window's own animation timer paints too while events are
// processed, so there can be more frames than redraws asked for.
void CountFrames(benchmark::State &state, const LSuperPreview &preview, int64_t drawnBefore) {
  state.counters["fps"] = benchmark::Counter(
      static_cast<double>(preview.FramesDrawn() - drawnBefore), benchmark::Counter::kIsRate);
}

bool HaveDisplay(benchmark::State &state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no X display (run under xvfb-run)");
  return false;
}

void BM_LiveRoadWindow(benchmark::State &state) {
  if (!HaveDisplay(state)) return;
  LSuperPreview preview(false);
  if (!PrepareWindow(preview, state)) return;
  std::vector<std::shared_ptr<LPic>> pictures;
  for (int i = 0; i < 16; ++i) pictures.push_back(Picture(i * 13));
  int64_t frame = 0;
  auto draw = [&] {
    preview.StoreLiveFrame(pictures[frame++ % pictures.size()], 1, 1, 30000, 0, 0, 0);
    preview.Redraw();
    QApplication::processEvents();
  };
  for (int i = 0; i < 3; ++i) draw();
  const int64_t drawn = preview.FramesDrawn();
  for (auto _ : state) draw();
  CountFrames(state, preview, drawn);
}
BENCHMARK(BM_LiveRoadWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same window playing a 60 s recording with sound (on SDL's dummy driver): each frame
// ticks the playback clock, fetches the picture of the moment and draws it as the live road
// draws its pictures. Args: points per picture, pictures a second.
void BM_RecordingWindow(benchmark::State &state) {
  if (!HaveDisplay(state)) return;
  const std::string path = "/tmp/vz_superpreview_bench_" + std::to_string(getpid()) + ".lpv";
  vzbench::RecordingShape shape;
  shape.points = static_cast<int>(state.range(0));
  shape.perSecond = static_cast<int>(state.range(1));
  if (!vzbench::WriteBenchRecording(path, shape)) {
    state.SkipWithError("could not write the recording");
    return;
  }
  {
    LSuperPreview preview(false);
    if (PrepareWindow(preview, state)) {
      if (!preview.Player().AddToPlaylist(XAString(path.c_str())) ||
          !preview.Player().Playback().SoundOpen()) {
        state.SkipWithError("the recording did not play with sound");
      } else {
        auto draw = [&] {
          preview.Redraw();
          QApplication::processEvents();
        };
        for (int i = 0; i < 3; ++i) draw();
        const int64_t changes = preview.Player().PictureChanges();
        const int64_t drawn = preview.FramesDrawn();
        for (auto _ : state) draw();
        CountFrames(state, preview, drawn);
        state.counters["pictures/s"] =
            benchmark::Counter(static_cast<double>(preview.Player().PictureChanges() - changes),
                               benchmark::Counter::kIsRate);
      }
      preview.ClearPlaylist(true);
    }
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_RecordingWindow)
    ->ArgNames({"points", "pictures/s"})
    ->Args({1000, 60})
    ->Args({3000, 30})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // never a real sound card
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
