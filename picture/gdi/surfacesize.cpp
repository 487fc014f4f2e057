#include "picture/gdi/surfacesize.h"

#include "picture/bitmap/imagelimits.h"

SurfaceSize FitSurfaceSize(int64_t width, int64_t height, int64_t maxWidth, int64_t maxHeight,
                           int64_t minWidth, int64_t minHeight) {
  int64_t w = width;
  int64_t h = height;
  while (((w > 0 && w < minWidth) || (h > 0 && h < minHeight)) && w <= kMaxImageSide &&
         h <= kMaxImageSide) {
    w *= 2;
    h *= 2;
  }
  while ((w > maxWidth || h > maxHeight) && (w > 1 || h > 1)) {
    w = w > 1 ? w / 2 : w;
    h = h > 1 ? h / 2 : h;
  }
  SurfaceSize s;
  s.width = static_cast<int32_t>(w < 0 ? 0 : (w > INT32_MAX ? INT32_MAX : w));
  s.height = static_cast<int32_t>(h < 0 ? 0 : (h > INT32_MAX ? INT32_MAX : h));
  return s;
}

int64_t HimetricToPixels(int64_t himetric) {
  // Whole inches and the rest apart, so that no length a header can hold overflows; the result is
  // himetric * 96 / 2540 as the integer division gives it.
  return himetric / 2540 * 96 + himetric % 2540 * 96 / 2540;
}
