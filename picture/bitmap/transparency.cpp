#include "picture/bitmap/transparency.h"

void LayOnPaper(uint8_t *bgra, int64_t count, uint8_t paper) {
  for (int64_t i = 0; i < count; ++i, bgra += 4) {
    const unsigned a = bgra[3];
    for (int k = 0; k < 3; ++k)
      bgra[k] = static_cast<uint8_t>((bgra[k] * a + paper * (255u - a) + 127u) / 255u);
    bgra[3] = 0;
  }
}

void LayPremultipliedOnPaper(uint8_t *bgra, int64_t count, uint8_t paper) {
  for (int64_t i = 0; i < count; ++i, bgra += 4) {
    const unsigned under = (paper * (255u - bgra[3]) + 127u) / 255u;
    for (int k = 0; k < 3; ++k) {
      const unsigned v = bgra[k] + under;
      bgra[k] = static_cast<uint8_t>(v > 255u ? 255u : v);
    }
  }
}
