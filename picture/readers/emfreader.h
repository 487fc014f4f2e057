// Windows metafiles (WMF, placeable WMF, EMF) drawn into a 32-bit bitmap, for tracing them as
// bitmaps. A Windows metafile is first translated into an enhanced one (WmfToEmf); the enhanced
// metafile's records are then played onto a drawing surface whose size comes from the header's
// frame (0.01 mm at 96 dots per inch) fitted into the caller's limits.
//
// The player draws lines, polygons, Bézier curves, rectangles, ellipses, rounded rectangles, arcs,
// chords and pies, path brackets, single pixels and device-independent bitmaps (STRETCHDIBITS,
// SETDIBITSTODEVICE, BITBLT and STRETCHBLT, through the BMP codec), with pens, brushes, stock
// objects, the mapping modes, window and viewport, the world transform, SAVEDC/RESTOREDC and clip
// rectangles (a clip region or path clips to its bounding box). Bitmaps are copied, or combined
// by and, or and exclusive or (the mask operations); every other raster operation copies. Text
// and hatch or pattern fills (hatched brushes fill solid, pattern brushes black) are not drawn.
// A record that cannot hold what it declares refuses the file as damaged (emf::FindDamagedRecord),
// as on the vector road; a header frame of one point gives way to the header's bounds. Any other
// malformed record ends the playback; what was drawn stays.
#pragma once

#include "picture/bitmap/lhbitmap.h"
#include "picture/gdi/lwbmp.h"
#include "system/cerror.h"
#include "system/defines/xastring.h"

class LEmfReader : public LWBmpBase {
 public:
  LEmfReader() = default;
  ~LEmfReader() override { LEmfReader::Close(); }

  // Releases the surface and the metafile held.
  void Close() override;

  // Width or height above 0 ask for that many pixels; 0 or below take the picture's own size. The
  // size is doubled until it reaches minWidth x minHeight and halved until it fits maxWidth x
  // maxHeight (the front-ends pass 0, 0, 2046, 2046, 512, 512). The background is black or white.
  // A damaged file gives emf::DamagedRecordText; every other failure gives "Read error
  // (wmf/emf)!". A failure leaves the handle without bitmap.
  [[nodiscard]] CError ReadFile(LHMemPtr &bitmap, const char *fileName, int width, int height,
                                int maxWidth, int maxHeight, int minWidth, int minHeight,
                                bool black);
  [[nodiscard]] CError ReadMemory(LHMemPtr &bitmap, const XAString &bytes, int width, int height,
                                  int maxWidth, int maxHeight, int minWidth, int minHeight,
                                  bool black);

 private:
  CError Read(LHMemPtr &bitmap, const char *fileName, XAString bytes, int width, int height,
              int maxWidth, int maxHeight, int minWidth, int minHeight, bool black);
  CError FailRead();

  XAString metafile_;  // the enhanced metafile being drawn
};

// Plays the records of an enhanced metafile onto the surface, its frame filling the surface.
// The mapping starts in MM_TEXT, where window and viewport extents do nothing, as in any enhanced
// metafile (WmfToEmf writes MM_ANISOTROPIC first for a Windows metafile). False when the bytes do
// not begin with a usable header record.
[[nodiscard]] bool PlayEmfOnSurface(plat::raster::Surface &surface, const uint8_t *bytes,
                                    int64_t length);
