#include "superpreview/recording/lperlinnoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"
#include "tests/support/largest_allocation.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_lperlinnoise_test {

// The fog's 64-cube with the default frequencies (8, 16, 32, 64).
bool Fog64(LPerlinNoiseUChar &volume, LPerlinNoiseCallback *callback = nullptr) {
  LPerlinNoiseFloat noise(callback);
  return noise.Generate(64, 64, 64, 8, FogOctaves(8, 64, 64, 64), 0.5f, 0) &&
         volume.FromFloat(noise);
}

std::string BytesOf(const LPerlinNoiseUChar &v) {
  return std::string(reinterpret_cast<const char *>(v.Bytes()),
                     static_cast<size_t>(v.VolumeSize()));
}

std::string RecordOf(const LPerlinNoiseUChar &v) {
  LArchiveXString a(1024);
  v.Write(a);
  return vztest::Str(a.GetContents());
}

TEST(FogNoise, SameSizeTwiceGivesTheSameVolumeOverTheWholeByteRange) {
  LPerlinNoiseUChar first, second;
  ASSERT_TRUE(Fog64(first));
  ASSERT_TRUE(Fog64(second));
  EXPECT_EQ(first.width, 64);
  EXPECT_EQ(first.depth, 64);
  const std::string bytes = BytesOf(first);
  EXPECT_EQ(bytes, BytesOf(second));
  int low = 255, high = 0;
  for (unsigned char c : bytes) low = std::min<int>(low, c), high = std::max<int>(high, c);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 255);
  // Another seed, another volume.
  LPerlinNoiseFloat noise;
  ASSERT_TRUE(noise.Generate(64, 64, 64, 8, 4, 0.5f, 1));
  LPerlinNoiseUChar third;
  ASSERT_TRUE(third.FromFloat(noise));
  EXPECT_NE(BytesOf(third), bytes);
}

// Across each face the volume goes on as smoothly as between any two neighbours, and unlike two
// values half the volume apart.
TEST(FogNoise, VolumeTilesInEveryAxis) {
  LPerlinNoiseFloat noise;
  ASSERT_TRUE(noise.Generate(64, 64, 64, 8, 4, 0.5f, 0));
  const float *v = noise.Result();
  auto at = [&](int x, int y, int z) { return v[x + 64 * (y + 64 * z)]; };
  for (int axis = 0; axis < 3; ++axis) {
    double across = 0, neighbours = 0, half = 0;
    for (int a = 0; a < 64; ++a) {
      for (int b = 0; b < 64; ++b) {
        auto value = [&](int k) {
          return axis == 0 ? at(k, a, b) : axis == 1 ? at(a, k, b) : at(a, b, k);
        };
        across += std::fabs(value(63) - value(0));
        neighbours += std::fabs(value(31) - value(30));
        half += std::fabs(value(32) - value(0));
      }
    }
    SCOPED_TRACE(axis);
    EXPECT_LT(across, 1.5 * neighbours);
    EXPECT_LT(across, 0.5 * half);
  }
}

TEST(FogNoise, FlatVolumeAndOctaveCounts) {
  LPerlinNoiseFloat noise;
  ASSERT_TRUE(noise.Generate(16, 8, 4, 8, 0, 0.5f, 0));  // no octave: all equal
  LPerlinNoiseUChar flat;
  ASSERT_TRUE(flat.FromFloat(noise));
  EXPECT_EQ(BytesOf(flat), std::string(16 * 8 * 4, '\0'));

  struct Case {
    int f, w, h, d, octaves;
  };
  for (const Case c : {Case{8, 256, 256, 256, 6}, Case{8, 64, 64, 64, 4}, Case{8, 256, 256, 1, 6},
                       Case{1, 1, 1, 1, 1}, Case{256, 64, 64, 64, 1}, Case{3, 20, 5, 1, 4}})
    EXPECT_EQ(FogOctaves(c.f, c.w, c.h, c.d), c.octaves) << c.f << " " << c.w;

  // A frequency above the sides works on the finest grid.
  ASSERT_TRUE(noise.Generate(8, 8, 8, 64, 2, 0.5f, 0));
  for (const int size : {0, -1}) EXPECT_FALSE(noise.Generate(size, 8, 8, 8, 1, 0.5f, 0));
  EXPECT_FALSE(noise.Generate(4096, 4096, 4096, 8, 1, 0.5f, 0));
  EXPECT_EQ(noise.Result(), nullptr);
}

TEST(FogNoise, CallbackStopsTheGenerationAtTheNextSlice) {
  struct StopAfter : LPerlinNoiseCallback {
    int asked = 0, limit;
    explicit StopAfter(int n) : limit(n) {}
    bool ShouldAbort() override { return ++asked > limit; }
  };
  StopAfter never(1 << 30);
  LPerlinNoiseUChar volume;
  ASSERT_TRUE(Fog64(volume, &never));
  const int slices = never.asked;
  EXPECT_GT(slices, 64 * 4);  // every pass of every octave asks per slice
  for (const int limit : {0, 100, slices - 1}) {
    StopAfter stop(limit);
    LPerlinNoiseFloat noise(&stop);
    EXPECT_FALSE(noise.Generate(64, 64, 64, 8, 4, 0.5f, 0)) << limit;
    EXPECT_EQ(stop.asked, limit + 1);
    EXPECT_EQ(noise.Result(), nullptr);
    EXPECT_EQ(noise.width, 0);
  }
}

TEST(FogNoise, CacheRecordBytes) {
  LPerlinNoiseUChar volume;
  ASSERT_TRUE(Fog64(volume));
  const std::string record = RecordOf(volume);
  ASSERT_EQ(record.size(), 10u + 262144u);
  EXPECT_EQ(vztest::Hex(record.substr(0, 10)), "00 00 40 40 40 FF 00 04 00 00");
  EXPECT_EQ(record.substr(10), BytesOf(volume));
  LArchiveXString in(vztest::XStr(record));
  LPerlinNoiseUChar back;
  ASSERT_TRUE(back.Read(in));
  EXPECT_EQ(BytesOf(back), BytesOf(volume));

  // The 256-cube's header, through a record of that size.
  LArchiveXString big(1024);
  big.WriteVersion(0, 0);
  for (int i = 0; i < 3; ++i) big.WriteCount(256);
  big.WriteCount(256 * 256 * 256);
  const std::string zeros(256 * 256 * 256, '\x07');
  big.WriteBytes(zeros.data(), static_cast<int32_t>(zeros.size()));
  LArchiveXString bigIn(big.GetContents());
  LPerlinNoiseUChar cube;
  ASSERT_TRUE(cube.Read(bigIn));
  const std::string cubeRecord = RecordOf(cube);
  EXPECT_EQ(cubeRecord.size(), 16777232u);
  EXPECT_EQ(vztest::Hex(cubeRecord.substr(0, 16)),
            "00 00 FE 01 00 FE 01 00 FE 01 00 FF 01 00 00 00");
  // An empty volume writes its zero size and no bytes.
  LPerlinNoiseUChar empty;
  EXPECT_EQ(vztest::Hex(RecordOf(empty)), "00 00 00 00 00 00");
}

// Sizes and counts come from a file: every inconsistent record leaves the volume empty, and none
// makes the reader allocate more than the bytes that are there.
TEST(FogNoise, DamagedCacheRecordsAreRefused) {
  auto record = [](int version, int oldest, int w, int h, int d, int n, int bytes) {
    LArchiveXString a(1024);
    a.WriteVersion(version, oldest);
    for (int v : {w, h, d, n}) a.WriteCount(v);
    const std::string data(static_cast<size_t>(bytes), 'x');
    a.WriteBytes(data.data(), bytes);
    return vztest::Str(a.GetContents());
  };
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"count below the size", record(0, 0, 8, 8, 8, 511, 511)},
      {"count above the size", record(0, 0, 8, 8, 8, 513, 513)},
      {"bytes missing", record(0, 0, 8, 8, 8, 512, 500)},
      {"zero side", record(0, 0, 0, 8, 8, 0, 0)},
      {"negative side", record(0, 0, -8, -8, 8, 512, 512)},
      {"product past 32 bits", record(0, 0, 65536, 65536, 1, 0, 0)},
      {"product above the cap", record(0, 0, 1024, 1024, 1024, 1 << 30, 100)},
      {"newer format", record(1, 1, 8, 8, 8, 512, 512)},
      {"truncated header", record(0, 0, 8, 8, 8, 512, 512).substr(0, 4)},
  };
  vztest::LargestAllocationProbe probe;
  for (const Case &c : cases) {
    LArchiveXString in(vztest::XStr(c.bytes));
    LPerlinNoiseUChar volume;
    EXPECT_FALSE(volume.Read(in)) << c.what;
    EXPECT_FALSE(volume.HasData()) << c.what;
    EXPECT_EQ(volume.width, 0) << c.what;
  }
  if (vztest::LargestAllocationProbe::Available()) {
    EXPECT_LT(probe.Largest(), 64u * 1024);
  }
}

TEST(FogNoise, CacheFileInTheUserCacheFolder) {
  vztest::TempDir dir;
  std::string folder;
  {
    vztest::ScopedEnv cache("XDG_CACHE_HOME", dir.Path().c_str());
    ASSERT_TRUE(GetFogCacheFolder(&folder));
    EXPECT_EQ(folder, dir.Path() + "/Dizaviza/SuperPreview");
  }
  {
    vztest::ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    vztest::ScopedEnv home("HOME", "/home/someone");
    std::string fallback;
    ASSERT_TRUE(GetFogCacheFolder(&fallback));
    EXPECT_EQ(fallback, "/home/someone/.cache/Dizaviza/SuperPreview");
  }
  EXPECT_EQ(FogCacheFileName(256, 256, 256), "F256x256x256.dat");
  {
    // A cache folder named in letters beyond Windows-1252: the file goes where the system's name
    // says, not where its bytes read as Windows-1252 would put it.
    const std::string named = dir.File("\xD0\x9A\xD1\x8D\xD1\x88 \xE7\xBC\x93");
    vztest::ScopedEnv cache("XDG_CACHE_HOME", named.c_str());
    std::string program;
    ASSERT_TRUE(GetFogCacheFolder(&program));
    EXPECT_EQ(program, vztest::ProgramPath(named + "/Dizaviza/SuperPreview"));
    LPerlinNoiseUChar small;
    ASSERT_TRUE(Fog64(small));
    ASSERT_FALSE(WriteFogCacheFile(program + "/" + FogCacheFileName(64, 64, 64), small).IsError());
    EXPECT_EQ(vztest::FileBytes(named + "/Dizaviza/SuperPreview/" + FogCacheFileName(64, 64, 64)),
              RecordOf(small));
  }

  LPerlinNoiseUChar volume;
  ASSERT_TRUE(Fog64(volume));
  const std::string path = folder + "/" + FogCacheFileName(64, 64, 64);
  ASSERT_FALSE(WriteFogCacheFile(path, volume).IsError());  // creates the folders
  EXPECT_EQ(vztest::FileBytes(path), RecordOf(volume));
  LPerlinNoiseUChar back;
  ASSERT_TRUE(ReadFogCacheFile(path, back));
  EXPECT_EQ(BytesOf(back), BytesOf(volume));
  // A file cut short is no volume, and a missing one neither.
  vztest::PutFile(path, RecordOf(volume).substr(0, 1000));
  EXPECT_FALSE(ReadFogCacheFile(path, back));
  EXPECT_FALSE(back.HasData());
  EXPECT_FALSE(ReadFogCacheFile(folder + "/none.dat", back));
}

// The volume a fog needs: from memory when it fits, else from the cache file, else generated and
// written to the cache.
TEST(FogNoise, ObtainedFromMemoryCacheOrGeneration) {
  vztest::TempDir dir;
  vztest::ScopedEnv cache("XDG_CACHE_HOME", dir.Path().c_str());
  const std::string file = dir.Path() + "/Dizaviza/SuperPreview/F16x16x16.dat";
  LPerlinNoiseUChar volume;
  bool fromFile = true;
  ASSERT_TRUE(ObtainFogNoise(volume, 16, 16, 16, 3, nullptr, &fromFile));
  EXPECT_FALSE(fromFile);
  EXPECT_EQ(volume.width, 16);
  EXPECT_EQ(vztest::FileBytes(file), RecordOf(volume));
  const std::string generated = BytesOf(volume);

  // Held in memory: kept, also for a flat fog of the same width and height.
  ASSERT_TRUE(ObtainFogNoise(volume, 16, 16, 1, 3, nullptr, &fromFile));
  EXPECT_EQ(volume.depth, 16);
  // Another size drops it; the flat one is generated and not cached.
  ASSERT_TRUE(ObtainFogNoise(volume, 8, 8, 1, 3, nullptr, &fromFile));
  EXPECT_EQ(volume.width, 8);
  EXPECT_EQ(volume.depth, 1);
  EXPECT_EQ(vztest::FileBytes(dir.Path() + "/Dizaviza/SuperPreview/F8x8x1.dat"), "");
  // Back to the cube: from the cache file this time.
  ASSERT_TRUE(ObtainFogNoise(volume, 16, 16, 16, 3, nullptr, &fromFile));
  EXPECT_TRUE(fromFile);
  EXPECT_EQ(BytesOf(volume), generated);

  // A stopped generation leaves nothing, and writes nothing.
  struct Stop : LPerlinNoiseCallback {
    bool ShouldAbort() override { return true; }
  } stop;
  volume.Clear();
  EXPECT_FALSE(ObtainFogNoise(volume, 32, 32, 32, 3, &stop, &fromFile));
  EXPECT_FALSE(volume.HasData());
  EXPECT_EQ(vztest::FileBytes(dir.Path() + "/Dizaviza/SuperPreview/F32x32x32.dat"), "");
}

}  // namespace file_lperlinnoise_test
}  // namespace
