// Playing a recording without a window: the cost of one painted frame (the clock tick, then
// fetching and decoding the picture of the moment) at 60 frames a second of playback, a seek to
// random places, and the sound's chunks (Ogg Vorbis decoding and writing into the output's ring).
// Sound goes through SDL's "dummy" driver only; the program sets it before anything opens.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_recording.h"
#include "platform/sound/lw32dsnd.h"
#include "platform/sound/sound_device.h"
#include "superpreview/playback/lpreviewplayback.h"
#include "superpreview/recording/loggvorbisstream.h"
#include "superpreview/recording/lpvstream.h"
#include "system/sysclock.h"

namespace {

constexpr int64_t kPaintUs = 16667;  // 60 painted frames a second

std::vector<std::string> gWritten;

// The recording of that shape, written once per run; empty when it could not be written.
std::string Recording(int points, int perSecond, bool sound) {
  static std::map<std::tuple<int, int, bool>, std::string> paths;
  const auto key = std::make_tuple(points, perSecond, sound);
  if (auto it = paths.find(key); it != paths.end()) return it->second;
  const std::string path = "/tmp/vz_playback_bench_" + std::to_string(getpid()) + "_" +
                           std::to_string(points) + "_" + std::to_string(perSecond) +
                           (sound ? "_s" : "") + ".lpv";
  vzbench::RecordingShape shape;
  shape.points = points;
  shape.perSecond = perSecond;
  shape.soundRate = sound ? 44100 : 0;
  if (!vzbench::WriteBenchRecording(path, shape)) return {};
  gWritten.push_back(path);
  paths[key] = path;
  return path;
}

// The window's part: a clock (injected, or the process's), frames counted but not drawn, and
// sound on SDL's output when asked for.
class BenchHost : public LPlaybackHost {
 public:
  uint64_t NowUs() override { return injected ? now : GetSysTimeUsNow(); }
  void RenderFrame(const LLaserPreviewImage &frame, const LLaserPreviewChannelParams *) override {
    ++frames;
    words += frame.count;
  }
  std::unique_ptr<plat::SoundDevice> MakeSoundDevice() override {
    return sound ? plat::MakeSdlSoundDevice() : nullptr;
  }

  bool injected = true, sound = false;
  uint64_t now = 10000000;
  int64_t frames = 0, words = 0;
};

bool OpenIn(LPreviewPlayback &playback, const std::string &path, benchmark::State &state) {
  if (!playback.AddToPlaylist(XAString(path.c_str()), XAString(), -1, nullptr, true)) {
    state.SkipWithError("the recording did not open");
    return false;
  }
  return true;
}

// One painted frame after another on an injected clock, 1/60 s apart, through the recording and
// round again; no sound. Args: points per picture, pictures a second.
void BM_PlaybackFrame(benchmark::State &state) {
  const std::string path =
      Recording(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
  if (path.empty()) {
    state.SkipWithError("could not write the recording");
    return;
  }
  BenchHost host;
  LPreviewPlayback playback(host);
  if (!OpenIn(playback, path, state)) return;
  for (auto _ : state) {
    host.now += kPaintUs;
    playback.PlaybackTick();
    playback.DrawPlayback();
  }
  state.counters["words/frame"] = static_cast<double>(host.words) / host.frames;
}
BENCHMARK(BM_PlaybackFrame)
    ->ArgNames({"points", "pictures/s"})
    ->Args({300, 30})
    ->Args({1000, 30})
    ->Args({3000, 30})
    ->Args({1000, 60})
    ->Args({3000, 60})
    ->Iterations(3600)
    ->Unit(benchmark::kMicrosecond);

// Real playback with sound: frames painted at 60 a second of the real clock, the picture clock
// following the sound output. The time of the work of each frame is measured (not the wait for
// the next one); max_ms is the slowest frame (one that decodes a sound chunk).
void BM_PlaybackFrameWithSound(benchmark::State &state) {
  const std::string path =
      Recording(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
  if (path.empty()) {
    state.SkipWithError("could not write the recording");
    return;
  }
  BenchHost host;
  host.injected = false;
  host.sound = true;
  LPreviewPlayback playback(host);
  if (!OpenIn(playback, path, state)) return;
  if (!playback.SoundOpen()) {
    state.SkipWithError("no sound output");
    return;
  }
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  double slowest = 0;
  for (auto _ : state) {
    next += std::chrono::microseconds(kPaintUs);
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    playback.PlaybackTick();
    playback.DrawPlayback();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    slowest = std::max(slowest, took);
    state.SetIterationTime(took);
  }
  state.counters["max_ms"] = slowest * 1000.0;
  state.counters["underruns"] = playback.Output() ? playback.Output()->Underruns() : 0;
}
BENCHMARK(BM_PlaybackFrameWithSound)
    ->ArgNames({"points", "pictures/s"})
    ->Args({1000, 30})
    ->Args({3000, 60})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A seek to a random place of the 60 s recording and the picture drawn there. Args: points per
// picture, sound (0 or 1).
void BM_PlaybackSeek(benchmark::State &state) {
  const bool sound = state.range(1) != 0;
  const std::string path = Recording(static_cast<int>(state.range(0)), 30, sound);
  if (path.empty()) {
    state.SkipWithError("could not write the recording");
    return;
  }
  BenchHost host;
  host.injected = !sound;
  host.sound = sound;
  LPreviewPlayback playback(host);
  if (!OpenIn(playback, path, state)) return;
  if (sound && !playback.SoundOpen()) {
    state.SkipWithError("no sound output");
    return;
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<float> place(0.0f, 1.0f);
  for (auto _ : state) {
    (void)playback.SeekToFraction(place(random));
    playback.DrawPlayback();
  }
  state.counters["pictures"] = static_cast<double>(host.frames);
}
BENCHMARK(BM_PlaybackSeek)
    ->ArgNames({"points", "sound"})
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({1000, 1})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One second of the recording's sound (44.1 kHz stereo) as playback feeds it: five chunks
// decoded, and with arg 1 also written into a five-second output ring on SDL's dummy driver
// (emptied between seconds, outside the measurement).
void BM_SoundSecond(benchmark::State &state) {
  const bool write = state.range(0) != 0;
  const std::string path = Recording(300, 30, true);
  LLaserPreviewStream stream;
  LOggVorbisStream decoder;
  if (path.empty() || !stream.Open(path.c_str()) || !decoder.Reopen(&stream)) {
    state.SkipWithError("no sound to decode");
    return;
  }
  LW32DSnd output(write ? plat::MakeSdlSoundDevice() : nullptr);
  if (write &&
      (!output.Open(decoder.rate, decoder.channels, 16) ||
       !output.CreateBuffer(decoder.rate, decoder.channels, 16, 0) || !output.Start(true))) {
    state.SkipWithError("no sound output");
    return;
  }
  const int32_t chunk = decoder.rate / 5 * decoder.bytesPerFrame;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int64_t written = 0;
  for (auto _ : state) {
    if (write) {
      state.PauseTiming();
      (void)output.Seek(0, true, true);
      state.ResumeTiming();
    }
    for (int c = 0; c < 5; ++c) {
      int32_t n = decoder.ReadFully(buffer.data(), chunk, nullptr);
      if (n <= 0) {  // round again from the start
        (void)decoder.SeekPcm(0);
        n = decoder.ReadFully(buffer.data(), chunk, nullptr);
      }
      if (write && n > 0) written += std::max(0, output.Write(buffer.data(), n));
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  if (write) output.Close();
  state.counters["written_bytes/s"] = static_cast<double>(written) / state.iterations();
}
BENCHMARK(BM_SoundSecond)
    ->ArgName("write")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // never a real sound card
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string &path : gWritten) std::remove(path.c_str());
  return 0;
}
