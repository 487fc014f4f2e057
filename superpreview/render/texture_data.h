// The pixel data of the super preview's textures, computed without OpenGL so that it can be
// checked byte for byte: the beam cross-profile, the fog lookup table, the dot sprite, and the
// padding of a picture into a power-of-two texture.
//
// Parameters are the stored single-precision members; the arithmetic on them runs in double.
#pragma once

#include <cstdint>
#include <vector>

class LSuperPreviewPars;

namespace sp {

inline constexpr int32_t kBeamProfileWidth = 512;   // along the beam (u)
inline constexpr int32_t kBeamProfileHeight = 256;  // across the beam (v)
inline constexpr int32_t kDotSpriteSide = 32;

// [256 x 512] alpha bytes, row i (v = i / 256) after row, column j (u = j / 512).
std::vector<uint8_t> BuildBeamProfile(const LSuperPreviewPars &pars);
// The profile across a beam at x in -1..1; never negative, never NaN.
double BeamCrossProfile(const LSuperPreviewPars &pars, double x);

// The 256-entry table that turns fog noise bytes into fog alpha (clouds, multiplier, structure).
void BuildFogTable(const LSuperPreviewPars &pars, uint8_t table[256]);

// [32 x 32] alpha bytes of a soft round spot: about 253 in the middle, 0 from 12 pixels out.
std::vector<uint8_t> BuildDotSprite();

// The smallest power of two not below n (n >= 1), in 64 bits.
int64_t NextPowerOfTwo(int64_t n);

// A picture in a power-of-two texture: the texture's size, refused (false) when the picture is
// empty or either side of the texture would exceed maxSide texels.
[[nodiscard]] bool PaddedTextureSize(int64_t imageWidth, int64_t imageHeight, int64_t maxSide,
                                     int32_t *textureWidth, int32_t *textureHeight);

// Copies a picture of 32-bit pixels (B, G, R, A bytes; rows top first, `stride` bytes apart) into
// the BGRA texels of a textureWidth x textureHeight texture: the picture's last row becomes texel
// row 0, alpha 255, and the texels outside the picture are 0. False when memory runs out.
[[nodiscard]] bool PadPictureTexels(const uint8_t *pixels, int32_t width, int32_t height,
                                    int64_t stride, int32_t textureWidth, int32_t textureHeight,
                                    std::vector<uint8_t> &texels);

}  // namespace sp
