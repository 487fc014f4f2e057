// Off-screen drawing surfaces that are read back as LHBitmap, in place of memory device contexts
// with a 32-bit bitmap. The "device context" a creation returns is the platform surface itself;
// code draws into it and ToBitmap reads it back. The metafile and picture readers derive from
// LWBmpBase; LWBmp is the plain surface.
#pragma once

#include <cstdint>

#include "picture/bitmap/lhbitmap.h"
#include "platform/raster/surface.h"

struct LWRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class LWBmpBase {
 public:
  LWBmpBase() = default;
  virtual ~LWBmpBase() { ReleaseGdi(); }
  LWBmpBase(const LWBmpBase &) = delete;
  LWBmpBase &operator=(const LWBmpBase &) = delete;

  // Releases everything the surface holds (subclasses release their own objects as well).
  virtual void Close() = 0;
  // Releases the surface; width, height and bits per pixel become 0.
  void ReleaseGdi();

  // A surface of exactly width x height pixels; only 32 bits per pixel are made (null for other
  // bit counts). The reference is not needed and may be null.
  plat::raster::Surface *CreateDibSection(int32_t width, int32_t height, int32_t bits,
                                          const plat::raster::Surface *reference);
  // A surface of the requested size fitted by FitSurfaceSize (picture/gdi/surfacesize.h), filled
  // black or white. Null, and no surface, when it cannot be made.
  plat::raster::Surface *Create(int64_t width, int64_t height, int64_t maxWidth, int64_t maxHeight,
                                int64_t minWidth, int64_t minHeight, bool black);
  // As Create, with a width or height of 0 or below taken from the size in 0.01 mm at 96 dots
  // per inch.
  plat::raster::Surface *CreateHimetric(int64_t himetricWidth, int64_t himetricHeight,
                                        int64_t width, int64_t height, int64_t maxWidth,
                                        int64_t maxHeight, int64_t minWidth, int64_t minHeight,
                                        bool black);
  // The surface's pixels as a 32-bit bitmap (fourth byte 0, no name). False, out unchanged, when
  // there is no surface or memory runs out.
  [[nodiscard]] bool ToBitmap(LHMemPtr &out) const;

  // The surface, or null when none.
  plat::raster::Surface *Dc() { return surface_.IsNone() ? nullptr : &surface_; }

  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  LWRect rect;

 protected:
  plat::raster::Surface surface_;
};

class LWBmp : public LWBmpBase {
 public:
  ~LWBmp() override { LWBmp::Close(); }
  void Close() override { ReleaseGdi(); }
};
