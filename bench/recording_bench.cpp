// Preview frames: coding and decoding frames of 1000 points; writing and reading a 60-second
// recording at 30 frames per second. The fog's noise volume at its default size (256-cube,
// frequencies 8 to 256) and the small one (64-cube).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "picture/lpic.h"
#include "superpreview/recording/lperlinnoise.h"
#include "superpreview/recording/lpreviewcodec.h"
#include "superpreview/recording/lpveditor.h"
#include "superpreview/recording/lpvstream.h"
#include "system/larchivexstring.h"

namespace {

// Times three jobs separately: round trips of frames through the bit codec, a whole recording
// written to disk and read back, and the making of fog noise volumes. The first two draw on 16
// synthetic frames built before timing starts, so making pictures is not measured. Seeds only
// shift the pattern, which keeps the input the same from run to run.
std::unique_ptr<LLaserPreviewImage> Frame(int seed) {
  LPic pic;
  LPicColor c;
  for (int i = 0; i < 1000; ++i) {
    c.Set((i + seed) % 256, (i * 3) % 256, 128);
    // Coordinates stay in -1 to 0.999: with i = 100 and seed = 5, x is 3705 % 2000 = 1705, giving
    // 0.705, and y is 1100, giving 0.1.
    pic.AddPoint(LPicPoint(((i * 37 + seed) % 2000) / 1000.0 - 1, ((i * 91) % 2000) / 1000.0 - 1, 0,
                           c, i % 17 == 0));
  }
  auto image = std::make_unique<LLaserPreviewImage>();
  image->FromPic(pic, 0, 30000, 0, 0, 0, 0, 0);
  return image;
}

void BM_CodeAndDecode(benchmark::State &state) {
  std::vector<std::unique_ptr<LLaserPreviewImage>> frames;
  for (int i = 0; i < 16; ++i) frames.push_back(Frame(i));
  LLaserPreviewCodec codec;
  codec.SetQuality(100);
  // Encoding needs tables fitted to the data: a pass over all 16 frames without an archive comes
  // between initialising the frequencies and building the tables.
  if (!codec.InitFrequencyTables()) return;
  for (auto &f : frames) f->Encode(codec, nullptr);
  if (!codec.BuildTables()) return;
  auto out = std::make_unique<LLaserPreviewImage>();
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      LArchiveXString archive(0);
      {
        // The inner scope ends the bit writer, after its flush, before the archive's contents are
        // read.
        LBitLArchive bits(&archive);
        frames[i % 16]->Encode(codec, &bits);
        bits.Flush();
      }
      LArchiveXString in(archive.GetContents());
      LBitLArchive bits(&in);
      out->Decode(codec, bits);
      benchmark::DoNotOptimize(out->count);
    }
  }
}
// One iteration is 10000 round trips, so 500 ms would mean 50 microseconds per frame.
BENCHMARK(BM_CodeAndDecode)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WriteAndRead60s(benchmark::State &state) {
  std::vector<std::unique_ptr<LLaserPreviewImage>> frames;
  for (int i = 0; i < 16; ++i) frames.push_back(Frame(i));
  const std::string path = "/tmp/vz_recording_bench.lpv";
  auto image = std::make_unique<LLaserPreviewImage>();
  for (auto _ : state) {
    LLaserPreviewStream out;
    if (!out.Create(path.c_str())) return;
    // Times are in microseconds; the last frame starts at 1799 * 33333 = 59966067, just under 60
    // s.
    for (int f = 0; f < 1800; ++f)
      (void)out.AddImage(0, 0, f * 33333LL, frames[f % 16].get(), 0, 0);
    if (LpvCloseRecording(out).IsError()) return;
    LLaserPreviewStream in;
    if (!in.Open(path.c_str())) return;
    for (int f = 0; f < 1800; ++f) benchmark::DoNotOptimize(in.GetImageAt(0, f * 33333LL, *image));
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_WriteAndRead60s)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

void BM_FogNoise(benchmark::State &state) {
  const int32_t side = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // Both volumes are created inside the loop, so their allocation and release count towards the
    // time.
    LPerlinNoiseFloat noise;
    LPerlinNoiseUChar volume;
    if (!noise.Generate(side, side, side, 8, FogOctaves(8, side, side, side), 0.5f, 0) ||
        !volume.FromFloat(noise)) {
      state.SkipWithError("generation failed");
      return;
    }
    benchmark::DoNotOptimize(volume.Bytes());
  }
}
// 256 cubed is 16777216 cells, 64 times the 262144 of the small volume.
BENCHMARK(BM_FogNoise)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
