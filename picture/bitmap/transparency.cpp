/*
 * Lays the transparent pixels of a freshly read 32-bit image on black or white, whichever
 * contrasts with its content, and records the paper's grey for the tracer. LayOnContrastingPaper
 * drives the rest: it measures the content's tone, looks for transparent pixels, blends, then
 * notes the paper. That order matters, because blending straight colours clears the alpha the
 * search reads, while the note reads the blended colours.
 */
#include "picture/bitmap/transparency.h"

#include <algorithm>
#include <climits>

#include "picture/bitmap/lhbitmap.h"

TransparentPixels FindTransparentPixels(const uint8_t *bgra, int width, int height) {
  TransparentPixels found;
  if (width < 1 || height < 1) return found;
  auto clear = [&](int x, int y) { return bgra[4 * (int64_t{y} * width + x) + 3] == 0; };
  // Visits the top and bottom rows, then the side columns, so borderAt need not be the lowest
  // index: in a 4 x 3 image with pixels 4 and 8 clear, it is 8. The step of at least 1 ends the
  // loop for a height of 1.
  for (int y = 0; y < height && found.borderAt < 0; y += std::max(1, height - 1))
    for (int x = 0; x < width; ++x)
      if (clear(x, y)) {
        found.borderAt = int64_t{y} * width + x;
        break;
      }
  for (int y = 1; y < height - 1 && found.borderAt < 0; ++y)
    for (const int x : {0, width - 1})
      if (clear(x, y)) {
        found.borderAt = int64_t{y} * width + x;
        break;
      }
  const int64_t count = int64_t{width} * height;
  for (int64_t i = 0; i < count; ++i) found.count += bgra[4 * i + 3] == 0;
  return found;
}

void NoteBorderPaper(LHBitmap &bitmap, const TransparentPixels &found, const uint8_t *bgr) {
  if (found.borderAt < 0) return;
  // At alpha 0 the blended colour is the paper itself, so white gives (1024 * 255) >> 10 = 255.
  const uint8_t *p = bgr + 4 * found.borderAt;
  bitmap.borderPaper = (kGreyWeightRed * p[2] + kGreyWeightGreen * p[1] + kGreyWeightBlue * p[0]) >>
                       kGreyWeightShift;
  bitmap.paperPixels = static_cast<int32_t>(std::min<int64_t>(found.count, INT32_MAX));
}

void LayOnContrastingPaper(LHBitmap &bitmap, AlphaColours colours) {
  // The readers make rows of 32-bit pixels without padding.
  if ((bitmap.format & 7) != kBitmapRgb32 || bitmap.stride != 2 * bitmap.width) return;
  const LHMemPtr block(LHMem::FromHandle(bitmap.pixels));
  auto *bgra = block.As<uint8_t>();
  if (!bgra) return;
  const int64_t count = int64_t{bitmap.width} * bitmap.height;
  const bool straight = colours == AlphaColours::kStraight;
  ContentTone tone;
  bool translucent = false;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t *px = bgra + 4 * i;
    if (straight)
      tone.Add(px[0], px[1], px[2], px[3]);
    else
      tone.AddPremultiplied(px[0], px[1], px[2], px[3]);
    translucent = translucent || px[3] < 255;
  }
  // With alpha 0 throughout, the colours are kept rather than replaced by paper.
  if (!translucent || tone.Empty()) {
    if (straight)
      for (int64_t i = 0; i < count; ++i) bgra[4 * i + 3] = 0;
    return;
  }
  const TransparentPixels found = FindTransparentPixels(bgra, bitmap.width, bitmap.height);
  if (straight)
    LayOnPaper(bgra, count, tone.Light() ? 0 : 255);
  else if (!tone.Light())
    LayPremultipliedOnPaper(bgra, count, 255);
  NoteBorderPaper(bitmap, found, bgra);
}

void LayOnPaper(uint8_t *bgra, int64_t count, uint8_t paper) {
  for (int64_t i = 0; i < count; ++i, bgra += 4) {
    const unsigned a = bgra[3];
    // Adding 127 rounds to nearest: colour 100, alpha 128 on paper 255 gives 45312 / 255 = 177.
    for (int k = 0; k < 3; ++k)
      bgra[k] = static_cast<uint8_t>((bgra[k] * a + paper * (255u - a) + 127u) / 255u);
    bgra[3] = 0;
  }
}

void LayPremultipliedOnPaper(uint8_t *bgra, int64_t count, uint8_t paper) {
  for (int64_t i = 0; i < count; ++i, bgra += 4) {
    const unsigned under = (paper * (255u - bgra[3]) + 127u) / 255u;
    for (int k = 0; k < 3; ++k) {
      // A colour larger than its alpha can pass 255, so the sum is capped instead of wrapping: 200
      // at alpha 128 on white makes 327.
      const unsigned v = bgra[k] + under;
      bgra[k] = static_cast<uint8_t>(v > 255u ? 255u : v);
    }
  }
}
