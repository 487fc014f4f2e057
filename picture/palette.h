// The fixed palettes of the system and the colour models the colour code rests on: the 4-byte
// colour LRgbColor with integer and floating hue-saturation-value forms, the controller's own
// 64-colour palette, the palettes of the two colour options (ILDA, Pangolin) and the palette that
// new 8-bit bitmaps receive.
//
// Integer HSV: hue 0..239 (40 units per sixth of the circle: red 0, yellow 40, green 80, cyan 120,
// blue 160, magenta 200), saturation and value 0..255. Floating HSV: hue 0 to under 360 degrees,
// saturation and value 0..1, single precision.
#pragma once

#include <array>
#include <cstdint>

#include "system/defines/amem.h"

// The colour of bitmap palettes and of the colour code. A single colour is not initialised by its
// construction (its bytes are whatever they were); arrays of them start with red, green and blue 0
// (ConstructArray), the pad byte left alone.
struct LRgbColor {
  uint8_t pad;  // no meaning
  uint8_t red;
  uint8_t green;
  uint8_t blue;

  // Integer hue 0..239, saturation and value 0..255.
  void GetHsv(int *h, int *s, int *v) const noexcept;
  // Red, green and blue from integer hue, saturation and value. A hue of 240 or more counts as 0.
  void SetHsv(int h, int s, int v) noexcept;
  // Floating hue (degrees, 0 to under 360), saturation and value (0..1).
  void GetHsv360(float *h, float *s, float *v) const noexcept;
  // Stores the integer hue, saturation and value of the colour (r, g, b) in red, green and blue.
  void SetHsvBytes(int r, int g, int b) noexcept;
  // Of a colour made by SetHsvBytes: the hue index 16..63 (48 hue steps of 5 units), or 0 when its
  // saturation or value is 0.
  int HueIndex() const noexcept;

  // Red, green and blue of n colours set to 0; the pad bytes stay as they were.
  static void ConstructArray(LRgbColor *first, int32_t n) noexcept;
};
static_assert(sizeof(LRgbColor) == 4);

// Blocks of colours (palettes) start black.
template <>
struct AMemElementTraits<LRgbColor> {
  static constexpr AMemElementDestructor destroy = &DestroyPodArray;
  static void Construct(LRgbColor *first, int32_t n) noexcept {
    LRgbColor::ConstructArray(first, n);
  }
};

// The hue (0..235) of a hue index: 0 below 16, else (i - 16) x 5.
int HueFromIndex(int i) noexcept;

// An entry of a device palette: the colour index that a match yields (its position, except for the
// matching-only entry of PangolinPalette) and the colour the device shows for it.
struct LPaletteEntry {
  int32_t index;
  int32_t red;
  int32_t green;
  int32_t blue;
};

inline constexpr int kDspPaletteSize = 64;
inline constexpr int kIldaPaletteSize = 256;
// The 64 Pangolin colours; the entry behind them is used for matching only.
inline constexpr int kPangolinPaletteSize = 64;
inline constexpr int kPangolinMatchEntries = 65;
// The Pangolin index of grey, white and black.
inline constexpr int kPangolinGreyIndex = 56;

// The controller's palette: entry 16 x L + h is colour h (0..15) at brightness level L (0..3).
extern const std::array<LPaletteEntry, kDspPaletteSize> DspPalette;
// The palette of the ILDA colour option.
extern const std::array<LPaletteEntry, kIldaPaletteSize> IldaPalette;
// The palette of the Pangolin colour option: 64 colours and the matching-only black with index 56.
extern const std::array<LPaletteEntry, kPangolinMatchEntries> PangolinPalette;
// The palette of new 8-bit bitmaps (pad bytes 0).
extern const std::array<LRgbColor, 256> DefaultPalette;
