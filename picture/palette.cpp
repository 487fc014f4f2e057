/*
 * Converts colours between red-green-blue and two hue-saturation-value scales, and builds four
 * fixed palettes. The integer conversions work in units of 1/80 of a sixth of the circle, and
 * their truncating divisions mean that a round trip can lose a step. The byte form keeps hue,
 * saturation and value in the red, green and blue fields, so the hue index makes sense only after
 * that conversion. The palettes are computed by constexpr builders that fill consecutive index
 * ranges, so a change to one range's length shifts what must follow it.
 */
#include "picture/palette.h"

// ---- LRgbColor ----------------------------------------------------------------------------------

void LRgbColor::GetHsv(int *h, int *s, int *v) const noexcept {
  // The channels are widened to int because the differences below can be negative.
  const int r = red, g = green, b = blue;
  int max = r, min = r;
  if (g > max) max = g;
  if (b > max) max = b;
  if (g < min) min = g;
  if (b < min) min = b;
  *v = max;
  const int d = max - min;
  // Greys and black leave here with hue 0, which keeps both divisors below from being zero. The
  // value is already stored by then.
  if (max == 0 || d < 1) {
    *s = 0;
    *h = 0;
    return;
  }
  *s = d * 255 / max;
  int hue;
  // The largest channel picks the third of the circle and the difference of the other two moves up
  // to 40 units either way from its centre. On a tie red wins over green and green over blue. For
  // (255, 128, 0), d is 255 and the hue is 128 * 80 / 510 = 20.
  if (r == max) {
    hue = (g - b) * 80 / (2 * d);
  } else if (g == max) {
    hue = (b - r) * 80 / (2 * d) + 80;
  } else {
    hue = (r - g) * 80 / (2 * d) + 160;
  }
  // Only the red branch can go below zero: magenta (255, 0, 255) gives -40, which becomes 200.
  if (hue < 0) hue += 240;
  if (hue >= 240) hue -= 240;
  *h = hue;
}

// Saturation and value must lie in 0..255, as they are not clamped and the casts at the end keep
// only the low byte. The pad byte is left alone.
void LRgbColor::SetHsv(int h, int s, int v) noexcept {
  if (s <= 0) {
    red = green = blue = static_cast<uint8_t>(v);
    return;
  }
  int sector = 0, f = 0;
  // Hues outside the circle (240 and more, and negative ones, which no caller makes) count as red.
  if (h > 0 && h < 240) {
    // Doubling the hue makes a sixth 80 units long, so f is the even distance 0..78 into the
    // sector. Hue 239 gives sector 5 and f 78.
    sector = (2 * h) / 80;
    f = 2 * h - 80 * sector;
  }
  // p is the lowest channel, q falls through a sector and t rises through it; 20400 is 255 * 80,
  // the full range of s times f. Hue 20 with s and v 255 gives f 40, p 0 and t 127, so (255, 128,
  // 0) comes back as (255, 127, 0).
  const int p = (255 - s) * v / 255;
  const int q = (20400 - s * f) * v / 20400;
  const int t = (20400 - (80 - f) * s) * v / 20400;
  int r, g, b;
  // Even sectors use t for the changing channel and odd ones use q, so neighbouring sectors meet
  // at their shared corner.
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
  red = static_cast<uint8_t>(r);
  green = static_cast<uint8_t>(g);
  blue = static_cast<uint8_t>(b);
}

void LRgbColor::GetHsv360(float *h, float *s, float *v) const noexcept {
  const float r = red / 255.0f, g = green / 255.0f, b = blue / 255.0f;
  float max = r, min = r;
  if (g > max) max = g;
  if (b > max) max = b;
  if (g < min) min = g;
  if (b < min) min = b;
  *v = max;
  if (max == 0.0f) {
    *s = 0.0f;
    *h = 0.0f;
    return;
  }
  *s = (max - min) / max;
  // Equal channels have no hue, and d would be zero in the divisions below.
  if (*s == 0.0f) {
    *h = 0.0f;
    return;
  }
  const float d = max - min;
  float hue;
  if (r == max) {
    hue = (g - b) / d;
  } else if (g == max) {
    hue = 2.0f + (b - r) / d;
  } else {
    hue = 4.0f + (r - g) / d;
  }
  hue *= 60.0f;
  while (hue < 0.0f) hue += 360.0f;
  while (hue >= 360.0f) hue -= 360.0f;
  *h = hue;
}

// Arguments are cut to a byte before the conversion. The hue fits a byte because it stays below
// 240.
void LRgbColor::SetHsvBytes(int r, int g, int b) noexcept {
  LRgbColor c;
  c.red = static_cast<uint8_t>(r);
  c.green = static_cast<uint8_t>(g);
  c.blue = static_cast<uint8_t>(b);
  int h, s, v;
  c.GetHsv(&h, &s, &v);
  red = static_cast<uint8_t>(h);
  green = static_cast<uint8_t>(s);
  blue = static_cast<uint8_t>(v);
}

// Reads green as saturation and blue as value. Hue 123 gives 24 + 16 = 40, which HueFromIndex
// turns back into 120, the start of its 5-unit step.
int LRgbColor::HueIndex() const noexcept {
  if (green == 0 || blue == 0) return 0;
  return red * 48 / 240 + 16;
}

void LRgbColor::ConstructArray(LRgbColor *first, int32_t n) noexcept {
  for (int32_t i = 0; i < n; ++i) first[i].red = first[i].green = first[i].blue = 0;
}

int HueFromIndex(int i) noexcept {
  return i < 16 ? 0 : (i - 16) * 5;
}

// ---- The palettes -------------------------------------------------------------------------------

namespace {

constexpr LPaletteEntry Entry(int index, int r, int g, int b) {
  return {index, r, g, b};
}

constexpr std::array<LPaletteEntry, kDspPaletteSize> MakeDspPalette() {
  std::array<LPaletteEntry, kDspPaletteSize> p{};
  constexpr int kFull[4] = {255, 191, 127, 63};
  constexpr int kHalf[4] = {128, 96, 64, 32};
  for (int level = 0; level < 4; ++level) {
    const int F = kFull[level], H = kHalf[level];
    const int colours[16][3] = {{F, F, F}, {F, H, H}, {H, F, H}, {H, H, F},  //
                                {F, 0, 0}, {F, H, 0}, {F, F, 0}, {H, F, 0},  //
                                {0, F, 0}, {0, F, H}, {0, F, F}, {0, H, F},  //
                                {0, 0, F}, {H, 0, F}, {F, 0, F}, {F, 0, H}};
    for (int h = 0; h < 16; ++h) {
      // Level 1 with colour 5 lands at 21 and holds (191, 96, 0).
      const int i = 16 * level + h;
      p[i] = Entry(i, colours[h][0], colours[h][1], colours[h][2]);
    }
  }
  return p;
}

// lo + floor((hi - lo) x k / 11 + 0.5), in integers.
constexpr int WheelStep(int lo, int hi, int k) {
  // Rounds correctly only for hi not below lo, since the division truncates toward zero. From 0 to
  // 255, step 1 is 521 / 22 = 23.
  return lo + ((hi - lo) * k * 2 + 11) / 22;
}

// 66 entries from position `at`: six runs of 11 round the colour circle between lo and hi.
constexpr void AddWheel(std::array<LPaletteEntry, kIldaPaletteSize> &p, int at, int lo, int hi) {
  for (int k = 0; k <= 10; ++k) {
    // up starts at lo and stops one step short of hi, while down starts at hi and stops one step
    // above lo. Each run therefore leaves its end corner to the next run, and no corner appears
    // twice.
    const int up = WheelStep(lo, hi, k), down = WheelStep(lo, hi, 11 - k);
    p[at + k] = Entry(at + k, hi, up, lo);
    p[at + 11 + k] = Entry(at + 11 + k, down, hi, lo);
    p[at + 22 + k] = Entry(at + 22 + k, lo, hi, up);
    p[at + 33 + k] = Entry(at + 33 + k, lo, down, hi);
    p[at + 44 + k] = Entry(at + 44 + k, up, lo, hi);
    p[at + 55 + k] = Entry(at + 55 + k, hi, lo, down);
  }
}

constexpr std::array<LPaletteEntry, kIldaPaletteSize> MakeIldaPalette() {
  std::array<LPaletteEntry, kIldaPaletteSize> p{};
  constexpr int kBasic[8][3] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0}, {255, 255, 0},
                                {0, 255, 0}, {0, 255, 255},   {0, 0, 255}, {255, 0, 255}};
  for (int i = 0; i < 8; ++i) p[i] = Entry(i, kBasic[i][0], kBasic[i][1], kBasic[i][2]);
  // The three wheels, pale, full and dark, fill 8..73, 74..139 and 140..205, so the shades start
  // at 206.
  AddWheel(p, 8, 128, 255);
  AddWheel(p, 74, 0, 255);
  AddWheel(p, 140, 0, 128);
  // Red, yellow, green, cyan, blue, magenta: which of red, green and blue are lit.
  constexpr bool kLit[6][3] = {{true, false, false}, {true, true, false},  {false, true, false},
                               {false, true, true},  {false, false, true}, {true, false, true}};
  constexpr int kShade[4][2] = {{255, 192}, {255, 64}, {192, 0}, {64, 0}};  // lit, others
  int at = 206;
  for (int c = 0; c < 6; ++c) {
    for (int s = 0; s < 4; ++s, ++at) {
      const int on = kShade[s][0], off = kShade[s][1];
      // Green (c = 2) in its second shade (s = 1) lands at 215 as (64, 255, 64).
      p[at] = Entry(at, kLit[c][0] ? on : off, kLit[c][1] ? on : off, kLit[c][2] ? on : off);
    }
  }
  p[230] = Entry(230, 255, 96, 96);
  for (int k = 0; k <= 24; ++k) {
    int g = (512 * (24 - k) + 24) / 48;  // floor(256 x (24 - k) / 24 + 0.5)
    // The first step rounds to 256, which would not fit a byte. The ramp runs from white at 231 to
    // black at 255.
    if (g > 255) g = 255;
    p[231 + k] = Entry(231 + k, g, g, g);
  }
  return p;
}

constexpr std::array<LPaletteEntry, kPangolinMatchEntries> MakePangolinPalette() {
  std::array<LPaletteEntry, kPangolinMatchEntries> p{};
  for (int i = 0; i < 16; ++i) p[i] = Entry(i, 255, 16 * i, 0);
  constexpr int kYellowGreen[8] = {255, 224, 192, 160, 128, 96, 64, 32};
  for (int i = 0; i < 8; ++i) p[16 + i] = Entry(16 + i, kYellowGreen[i], 255, 0);
  for (int i = 0; i < 8; ++i) p[24 + i] = Entry(24 + i, 0, 255, 32 * i);
  constexpr int kBlues[8][3] = {{0, 130, 255}, {0, 114, 255}, {0, 104, 255}, {10, 96, 255},
                                {0, 82, 255},  {0, 74, 255},  {0, 64, 255},  {0, 32, 255}};
  for (int i = 0; i < 8; ++i) p[32 + i] = Entry(32 + i, kBlues[i][0], kBlues[i][1], kBlues[i][2]);
  for (int i = 0; i < 8; ++i) p[40 + i] = Entry(40 + i, 32 * i, 0, 255);
  for (int i = 0; i < 8; ++i) p[48 + i] = Entry(48 + i, 255, 32 * i, 255);
  constexpr int kPinks[8][3] = {{255, 255, 255}, {255, 224, 224}, {255, 255, 255}, {255, 160, 160},
                                {255, 128, 128}, {255, 96, 96},   {255, 64, 64},   {255, 32, 32}};
  for (int i = 0; i < 8; ++i) p[56 + i] = Entry(56 + i, kPinks[i][0], kPinks[i][1], kPinks[i][2]);
  // The index differs from the position on purpose: a match with black yields 56, whose own colour
  // is white.
  p[64] = Entry(kPangolinGreyIndex, 0, 0, 0);
  return p;
}

constexpr LRgbColor Rgb(int r, int g, int b) {
  return LRgbColor{0, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

constexpr std::array<LRgbColor, 256> MakeDefaultPalette() {
  std::array<LRgbColor, 256> p{};
  constexpr uint8_t kFixed[48][3] = {
      {0, 0, 0},       {0, 128, 0},     {128, 0, 0},     {128, 128, 0},   {0, 0, 128},
      {0, 128, 128},   {128, 0, 128},   {170, 170, 170}, {85, 85, 85},    {0, 255, 0},
      {255, 0, 0},     {255, 255, 0},   {0, 0, 255},     {0, 255, 255},   {255, 0, 255},
      {255, 255, 255}, {0, 128, 255},   {0, 255, 128},   {128, 0, 255},   {128, 128, 128},
      {128, 128, 255}, {128, 255, 0},   {128, 255, 128}, {128, 255, 255}, {255, 0, 128},
      {255, 128, 0},   {255, 128, 128}, {255, 128, 255}, {255, 255, 128}, {0, 0, 192},
      {0, 192, 0},     {192, 0, 0},     {192, 192, 192}, {96, 96, 96},    {68, 68, 68},
      {48, 48, 48},    {16, 16, 16},    {43, 43, 43},    {68, 68, 68},    {87, 86, 85},
      {125, 120, 112}, {140, 30, 30},   {180, 152, 152}, {225, 225, 225}, {255, 125, 10},
      {180, 85, 5},    {38, 38, 38},    {22, 22, 22}};
  for (int i = 0; i < 48; ++i) p[i] = Rgb(kFixed[i][0], kFixed[i][1], kFixed[i][2]);
  for (int i = 48; i < 64; ++i) p[i] = Rgb(16 * (i - 48), 16 * (i - 48), 16 * (i - 48));
  constexpr int kLevel[5] = {0, 64, 128, 192, 255};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) p[64 + 25 * i + 5 * j + k] = Rgb(kLevel[i], kLevel[j], kLevel[k]);
  for (int i = 189; i < 256; ++i) p[i] = Rgb(i, i, i);
  return p;
}

}  // namespace

// constinit makes the compiler reject a table that would need run-time initialisation, so the
// palettes are ready before any dynamic initialiser runs.
constinit const std::array<LPaletteEntry, kDspPaletteSize> DspPalette = MakeDspPalette();
constinit const std::array<LPaletteEntry, kIldaPaletteSize> IldaPalette = MakeIldaPalette();
constinit const std::array<LPaletteEntry, kPangolinMatchEntries> PangolinPalette =
    MakePangolinPalette();
constinit const std::array<LRgbColor, 256> DefaultPalette = MakeDefaultPalette();
