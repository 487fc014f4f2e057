/*
 * Makes, fills and reads back 32-bit off-screen surfaces, and paints bitmaps onto such surfaces.
 * CreateHimetric resolves missing sides to pixels, Create fits the size and fills the background,
 * and CreateDibSection replaces the one surface the object owns. Drawing goes through the returned
 * pointer, after which ToBitmap copies the pixels out, so it must run before the next creation or
 * release.
 */
#include "picture/gdi/lwbmp.h"

#include <cstring>
#include <memory>
#include <new>

#include "picture/gdi/surfacesize.h"

void LWBmpBase::ReleaseGdi() {
  surface_.Release();
  width = height = bitsPerPixel = 0;
}

plat::raster::Surface *LWBmpBase::CreateDibSection(int32_t w, int32_t h, int32_t bits,
                                                   const plat::raster::Surface *) {
  // The old surface goes first, so a failed call leaves none, and pointers handed out earlier must
  // not be drawn through as if their picture remained.
  ReleaseGdi();
  if (bits != 32 || !surface_.Create(w, h)) return nullptr;
  width = w;
  height = h;
  bitsPerPixel = bits;
  rect = LWRect{0, 0, w, h};
  return &surface_;
}

plat::raster::Surface *LWBmpBase::Create(int64_t w, int64_t h, int64_t maxWidth, int64_t maxHeight,
                                         int64_t minWidth, int64_t minHeight, bool black) {
  // With no minimum and a maximum of 1024 x 1024, 3000 x 1000 is halved twice to 750 x 250.
  const SurfaceSize size = FitSurfaceSize(w, h, maxWidth, maxHeight, minWidth, minHeight);
  plat::raster::Surface *surface = CreateDibSection(size.width, size.height, 32, nullptr);
  if (surface) surface->Fill(black ? 0x000000 : 0xFFFFFF);
  return surface;
}

plat::raster::Surface *LWBmpBase::CreateHimetric(int64_t himetricWidth, int64_t himetricHeight,
                                                 int64_t w, int64_t h, int64_t maxWidth,
                                                 int64_t maxHeight, int64_t minWidth,
                                                 int64_t minHeight, bool black) {
  // Each side is chosen alone: w 0, h 50 and 5080 x 2540 himetric request 192 x 50.
  return Create(w > 0 ? w : HimetricToPixels(himetricWidth),
                h > 0 ? h : HimetricToPixels(himetricHeight), maxWidth, maxHeight, minWidth,
                minHeight, black);
}

bool LWBmpBase::ToBitmap(LHMemPtr &out) const {
  if (surface_.IsNone()) return false;
  const int32_t w = surface_.Width();
  const int32_t h = surface_.Height();
  LHMemPtr bitmap = LHBitmap::CreateRgb32(nullptr, w, h);
  if (bitmap.IsNone()) return false;
  const LHBitmap &b = *bitmap.As<LHBitmap>();
  const LHMemPtr block(LHMem::FromHandle(b.pixels));
  auto *to = block.As<uint8_t>();
  const uint8_t *from = surface_.Pixels();
  for (int64_t y = 0; y < h; ++y) {
    // The stride counts 16-bit units, hence the doubling to bytes; the 64-bit y keeps the offset
    // from overflowing int32_t.
    uint8_t *row = to + y * b.stride * 2;
    std::memcpy(row, from + y * surface_.RowBytes(), static_cast<size_t>(w) * 4);
    for (int64_t x = 0; x < w; ++x) row[4 * x + 3] = 0;
  }
  // Assigned only after the copy, so failures leave out untouched.
  out = bitmap;
  return true;
}

void LHBitmap::DrawStretched(plat::raster::Surface &dc, int x, int y, int w, int h) const {
  const LHMemPtr rgb = ToRgb32();
  if (rgb.IsNone()) return;
  const LHBitmap &b = *rgb.As<LHBitmap>();
  const LHMemPtr block(LHMem::FromHandle(b.pixels));
  dc.DrawImage(block.As<const uint8_t>(), b.width, b.height, int64_t{b.stride} * 2, x, y, w, h);
}

void LHBitmap::Draw(plat::raster::Surface &dc, int x, int y) const {
  DrawStretched(dc, x, y, width, height);
}
