#include "superpreview/render/fog_noise.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace sp {

namespace {

// A lattice value 0..1 from a hash of the wrapped lattice point and the octave.
float LatticeValue(uint32_t x, uint32_t y, uint32_t z, uint32_t octave) {
  uint32_t h = x * 73856093u ^ y * 19349663u ^ z * 83492791u ^ octave * 2654435761u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xFFFFFF) / 16777216.0f;
}

float Smooth(float t) {
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace

bool PlaceholderFogNoise::Generate(int32_t width, int32_t height, int32_t depth,
                                   int32_t baseFrequency, const std::function<bool()> &shouldAbort,
                                   std::vector<uint8_t> &out) {
  out.clear();
  if (width < 1 || height < 1 || depth < 1) return false;
  size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth);
  std::vector<float> sum;
  try {
    sum.assign(n, 0.0f);
    out.resize(n);
  } catch (const std::bad_alloc &) {
    out.clear();
    return false;
  }
  int32_t octave = 0;
  float amplitude = 1.0f;
  for (int32_t f = std::max(1, baseFrequency);; f *= 2, ++octave, amplitude *= 0.5f) {
    int32_t fx = std::min(width, f), fy = std::min(height, f), fz = std::min(depth, f);
    for (int32_t z = 0; z < depth; ++z) {
      float ez = static_cast<float>(fz) * z / depth;
      uint32_t z0 = static_cast<uint32_t>(ez), z1 = (z0 + 1) % fz;
      float tz = Smooth(ez - z0);
      for (int32_t y = 0; y < height; ++y) {
        float ey = static_cast<float>(fy) * y / height;
        uint32_t y0 = static_cast<uint32_t>(ey), y1 = (y0 + 1) % fy;
        float ty = Smooth(ey - y0);
        float *row = sum.data() + (static_cast<size_t>(z) * height + y) * width;
        for (int32_t x = 0; x < width; ++x) {
          float ex = static_cast<float>(fx) * x / width;
          uint32_t x0 = static_cast<uint32_t>(ex), x1 = (x0 + 1) % fx;
          float tx = Smooth(ex - x0);
          auto v = [&](uint32_t a, uint32_t b, uint32_t c) {
            return LatticeValue(a, b, c, octave);
          };
          float a0 = v(x0, y0, z0) + (v(x1, y0, z0) - v(x0, y0, z0)) * tx;
          float a1 = v(x0, y1, z0) + (v(x1, y1, z0) - v(x0, y1, z0)) * tx;
          float b0 = v(x0, y0, z1) + (v(x1, y0, z1) - v(x0, y0, z1)) * tx;
          float b1 = v(x0, y1, z1) + (v(x1, y1, z1) - v(x0, y1, z1)) * tx;
          float a = a0 + (a1 - a0) * ty, b = b0 + (b1 - b0) * ty;
          row[x] += amplitude * (a + (b - a) * tz);
        }
      }
      if (shouldAbort && shouldAbort()) {
        out.clear();
        return false;
      }
    }
    if (f >= width && f >= height && f >= depth) break;
  }
  auto [lo, hi] = std::minmax_element(sum.begin(), sum.end());
  float minV = *lo, range = *hi - *lo;
  for (size_t i = 0; i < n; ++i) {
    float v = range > 0.0f ? (sum[i] - minV) / range : 0.0f;
    out[i] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v * 256.0f), 0, 255));
  }
  return true;
}

LFogVolume &FogNoiseVolume() {
  static LFogVolume volume;
  return volume;
}

static PlaceholderFogNoise &Placeholder() {
  static PlaceholderFogNoise source;
  return source;
}

static LFogNoiseSource *&CurrentSource() {
  static LFogNoiseSource *source = nullptr;
  return source;
}

LFogNoiseSource &FogNoiseSource() {
  LFogNoiseSource *s = CurrentSource();
  return s ? *s : Placeholder();
}

void SetFogNoiseSource(LFogNoiseSource *source) {
  CurrentSource() = source;
}

}  // namespace sp
