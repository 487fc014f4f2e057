// The size rule of the drawing surfaces: a requested size in pixels (or in 0.01 mm at 96 dots per
// inch) is doubled until it reaches the smallest size and halved until it fits the largest, both
// sides together so that the ratio stays.
#pragma once

#include <cstdint>

struct SurfaceSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Doubling stops at the image limit (imagelimits.h) and halving never takes a side that was
// above 0 down to 0, so limits that cannot be met give the nearest size instead of looping or
// vanishing.
SurfaceSize FitSurfaceSize(int64_t width, int64_t height, int64_t maxWidth, int64_t maxHeight,
                           int64_t minWidth, int64_t minHeight);

// Pixels of a length in 0.01 mm at 96 dots per inch (integer division): 2540 gives 96.
int64_t HimetricToPixels(int64_t himetric);
