#include "superpreview/render/fog_noise.h"

#include <new>

#include "superpreview/recording/lperlinnoise.h"

namespace sp {

namespace {

// Hands the generator's question "stop now?" on to the renderer's abort test.
class AbortCallback : public LPerlinNoiseCallback {
 public:
  explicit AbortCallback(const std::function<bool()> &shouldAbort) : shouldAbort_(shouldAbort) {}
  bool ShouldAbort() override { return shouldAbort_ && shouldAbort_(); }

 private:
  const std::function<bool()> &shouldAbort_;
};

}  // namespace

bool PerlinFogNoise::Generate(int32_t width, int32_t height, int32_t depth, int32_t baseFrequency,
                              const std::function<bool()> &shouldAbort, std::vector<uint8_t> &out) {
  out.clear();
  if (width < 1 || height < 1 || depth < 1) return false;
  int32_t exponent = 0;
  while (exponent < 30 && (int32_t{1} << (exponent + 1)) <= baseFrequency) ++exponent;
  AbortCallback callback(shouldAbort);
  // A volume of its own, not the generator's process-wide one: the renderer keeps the bytes.
  LPerlinNoiseUChar volume;
  bool fromFile = false;
  if (!ObtainFogNoise(volume, width, height, depth, exponent, &callback, &fromFile)) return false;
  // A cache file may hold a deeper volume than asked for: its first slices tile as well.
  const size_t n =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth);
  if (!volume.Bytes() || volume.VolumeSize() < static_cast<int64_t>(n)) return false;
  try {
    out.assign(volume.Bytes(), volume.Bytes() + n);
  } catch (const std::bad_alloc &) {
    out.clear();
    return false;
  }
  return true;
}

LFogVolume &FogNoiseVolume() {
  static LFogVolume volume;
  return volume;
}

static PerlinFogNoise &Generator() {
  static PerlinFogNoise source;
  return source;
}

static LFogNoiseSource *&CurrentSource() {
  static LFogNoiseSource *source = nullptr;
  return source;
}

LFogNoiseSource &FogNoiseSource() {
  LFogNoiseSource *s = CurrentSource();
  return s ? *s : Generator();
}

void SetFogNoiseSource(LFogNoiseSource *source) {
  CurrentSource() = source;
}

}  // namespace sp
