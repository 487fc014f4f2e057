// Where the fog texture's noise comes from. The renderer asks a source for a tileable volume of
// noise bytes (x fastest, then y, then z) of the size it needs and keeps the answer for the
// process; the source may take long and asks `shouldAbort` now and then.
//
// PerlinFogNoise is the program's generator: it reads the volume from a cache file
// ($XDG_CACHE_HOME/Dizaviza/SuperPreview and the program's and working folders) or makes it and
// stores a 3-D one there for the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sp {

class LFogNoiseSource {
 public:
  virtual ~LFogNoiseSource() = default;
  // width x height x depth bytes into out; baseFrequency is the coarsest lattice (a power of two).
  // False (out empty) when aborted or out of memory.
  [[nodiscard]] virtual bool Generate(int32_t width, int32_t height, int32_t depth,
                                      int32_t baseFrequency,
                                      const std::function<bool()> &shouldAbort,
                                      std::vector<uint8_t> &out) = 0;
};

class PerlinFogNoise : public LFogNoiseSource {
 public:
  [[nodiscard]] bool Generate(int32_t width, int32_t height, int32_t depth, int32_t baseFrequency,
                              const std::function<bool()> &shouldAbort,
                              std::vector<uint8_t> &out) override;
};

// The process-wide fog volume and its flags (shared by every window, UI thread only).
struct LFogVolume {
  std::vector<uint8_t> bytes;
  int32_t width = 0, height = 0, depth = 0;
  bool failed = false;  // the last generation was aborted or failed: the fog stays 2-D

  bool HasData() const noexcept { return !bytes.empty(); }
  void Clear() noexcept {
    bytes.clear();
    bytes.shrink_to_fit();
    width = height = depth = 0;
  }
};
LFogVolume &FogNoiseVolume();

// The source the renderer uses (PerlinFogNoise until another is set; null restores it).
LFogNoiseSource &FogNoiseSource();
void SetFogNoiseSource(LFogNoiseSource *source);

}  // namespace sp
