/*
 * Turns beam and fog parameters into alpha bytes and lookup values, and fits pictures into
 * power-of-two textures. No function keeps state between calls; results go to the return value or
 * the caller's memory. The beam profile, the dot and the first two fog stages reach bytes through
 * ClampByte, while the last fog stage is integer arithmetic. A picture's texture sides come from
 * PaddedTextureSize and then bound the copy in PadPictureTexels.
 */
#include "superpreview/render/texture_data.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "preview_params/lsuperpreviewpars.h"

namespace sp {

namespace {

constexpr double kPi = 3.14159265358979323846;

// trunc(v) clamped to 0..255; 0 for NaN.
uint8_t ClampByte(double v) {
  // The negated comparison also catches NaN; v <= 0.0 would let it through to the cast, whose
  // result would then be undefined.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(std::trunc(v));
}

}  // namespace

double BeamCrossProfile(const LSuperPreviewPars &pars, double x) {
  // The cosine can come out a hair below zero at the edges; a fractional power of a negative
  // number is NaN, so it is held at zero.
  double c = std::max(0.0, std::cos(x * kPi / 2.0));
  double glow = pars.beam_glow;
  // The exponent is exp(beam_pow) - 1, so beam_pow 0 gives exponent 0 and a flat core of 1, and
  // larger values narrow it. beam_glow then weighs core against halo: 0 is core alone, 1 halo
  // alone.
  double core = std::pow(c, std::exp(static_cast<double>(pars.beam_pow)) - 1.0);
  double halo = std::pow(c, std::exp(static_cast<double>(pars.beam_glow_pow)) - 1.0);
  double p = (1.0 - glow) * core + glow * halo;
  return std::isfinite(p) ? p : 0.0;
}

std::vector<uint8_t> BuildBeamProfile(const LSuperPreviewPars &pars) {
  std::vector<uint8_t> out;
  out.resize(static_cast<size_t>(kBeamProfileWidth) * kBeamProfileHeight);
  std::vector<double> along(kBeamProfileWidth);
  for (int32_t j = 0; j < kBeamProfileWidth; ++j) {
    double u = static_cast<double>(j) / kBeamProfileWidth;
    // The outer quarters round off the beam's ends: column 64 (u = 0.125) samples the profile at
    // -0.5 and column 448 at 0.5.
    if (u < 0.25) {
      along[j] = BeamCrossProfile(pars, (u - 0.25) * 4.0);
    } else if (u > 0.75) {
      along[j] = BeamCrossProfile(pars, (u - 0.75) * 4.0);
    } else {
      along[j] = 1.0;
    }
  }
  for (int32_t i = 0; i < kBeamProfileHeight; ++i) {
    double v = static_cast<double>(i) / kBeamProfileHeight;
    double across = BeamCrossProfile(pars, 2.0 * v - 1.0);
    uint8_t *row = out.data() + static_cast<size_t>(i) * kBeamProfileWidth;
    for (int32_t j = 0; j < kBeamProfileWidth; ++j) row[j] = ClampByte(across * along[j] * 256.0);
  }
  return out;
}

void BuildFogTable(const LSuperPreviewPars &pars, uint8_t table[256]) {
  int32_t l[256];
  for (int32_t i = 0; i < 256; ++i) l[i] = i;
  if (pars.fog_clouds) {
    double sharpness = pars.fog_cloud_sharpness;
    double mix = pars.fog_cloud_mix;
    for (int32_t i = 0; i < 256; ++i) {
      // Bytes up to the coverage give e = 0 and so no cloud. With sharpness 0.5, one step above
      // gives 255 - 127 = 128, two steps 255 - 63 = 192.
      double e = std::max(0, l[i] - pars.fog_cloud_coverage);
      double c = 255.0 - std::trunc(std::pow(sharpness, e) * 255.0);
      double m = c * mix + l[i] * (1.0 - mix);
      l[i] = ClampByte(m);
    }
  }
  double mul = pars.fog_mul;
  for (int32_t i = 0; i < 256; ++i) l[i] = ClampByte(mul * l[i]);
  double t = pars.fog_structure;
  int64_t base, gain;
  if (t < 0.001) {
    base = 255;
    gain = 0;
  } else if (t >= 0.999) {
    base = 0;
    gain = 65536;
  } else {
    // Structure pulls the table towards 255 in 16.16 fixed point. For t = 0.5 the gain is 32768
    // and the base 128, so byte 0 becomes 128 and 255 stays 255.
    gain = static_cast<int64_t>(std::trunc(t * 65536.0));
    base = 255 - gain * 255 / 65536;
  }
  for (int32_t i = 0; i < 256; ++i) {
    int64_t v = base + l[i] * gain / 65536;
    table[i] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  }
}

std::vector<uint8_t> BuildDotSprite() {
  std::vector<uint8_t> out(static_cast<size_t>(kDotSpriteSide) * kDotSpriteSide);
  const double centre = (kDotSpriteSide - 1) / 2.0;
  for (int32_t y = 0; y < kDotSpriteSide; ++y) {
    for (int32_t x = 0; x < kDotSpriteSide; ++x) {
      double r = std::hypot(x - centre, y - centre) / 12.0;
      // Beyond r = 1 the squared cosine would rise again and light the corners, hence the cut to
      // 0.
      double v = r >= 1.0 ? 0.0 : 253.0 * std::pow(std::cos(r * kPi / 2.0), 2.0);
      out[static_cast<size_t>(y) * kDotSpriteSide + x] = ClampByte(v);
    }
  }
  return out;
}

// Values of 1 or less give 1, and 5 gives 8. Doubling stops at 2^62, because another shift would
// overflow.
int64_t NextPowerOfTwo(int64_t n) {
  int64_t p = 1;
  while (p < n && p < (int64_t{1} << 62)) p <<= 1;
  return p;
}

bool PaddedTextureSize(int64_t imageWidth, int64_t imageHeight, int64_t maxSide,
                       int32_t *textureWidth, int32_t *textureHeight) {
  if (imageWidth < 1 || imageHeight < 1) return false;
  int64_t w = NextPowerOfTwo(imageWidth), h = NextPowerOfTwo(imageHeight);
  // A 640 x 480 picture needs 1024 x 512. On refusal the two outputs are left untouched.
  if (w > maxSide || h > maxSide || w > INT32_MAX || h > INT32_MAX) return false;
  *textureWidth = static_cast<int32_t>(w);
  *textureHeight = static_cast<int32_t>(h);
  return true;
}

bool PadPictureTexels(const uint8_t *pixels, int32_t width, int32_t height, int64_t stride,
                      int32_t textureWidth, int32_t textureHeight, std::vector<uint8_t> &texels) {
  if (width < 1 || height < 1 || width > textureWidth || height > textureHeight) return false;
  size_t bytes = static_cast<size_t>(textureWidth) * static_cast<size_t>(textureHeight) * 4u;
  try {
    texels.assign(bytes, 0);
  } catch (const std::bad_alloc &) {
    texels.clear();
    return false;
  }
  for (int32_t row = 0; row < height; ++row) {
    // Rows are flipped: with height 3, texel row 0 reads source row 2.
    const uint8_t *src = pixels + static_cast<int64_t>(height - 1 - row) * stride;
    uint8_t *dst = texels.data() + static_cast<size_t>(row) * textureWidth * 4u;
    for (int32_t x = 0; x < width; ++x) {
      dst[x * 4 + 0] = src[x * 4 + 0];
      dst[x * 4 + 1] = src[x * 4 + 1];
      dst[x * 4 + 2] = src[x * 4 + 2];
      dst[x * 4 + 3] = 255;
    }
  }
  return true;
}

}  // namespace sp
