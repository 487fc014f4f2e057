// The one in-memory raster image of the system: a header block in handle memory naming a pixel
// block, a palette block and a name block. Every image reader delivers one, the tracer reads one
// and turns its planes back into ones, the previews draw and scale them.
//
// A bitmap is held by a locked pointer (LHMemPtr) to its header; the operations that make a bitmap
// return one, and a result of handle -1 is the empty bitmap (out of memory, or an input the
// operation refuses). An operation never changes the bitmap it is given: it returns the same
// bitmap or a new one that shares the blocks it does not change. Only the maker of a new bitmap
// writes into its blocks, before handing it on, so bitmaps need no lock of their own.
//
// Pixel formats (exactly one of 1, 2, 4; 4 may carry kBitmapAlpha):
//   1  one byte per pixel, an index into the palette
//   2  one little-endian word per pixel: red bits 10..14, green 5..9, blue 0..4 (bit 15 ignored)
//   4  four bytes per pixel: blue, green, red, a fourth byte (the alpha value with kBitmapAlpha)
// Rows are stored top row first, each `stride` 16-bit words long (padded to 4 bytes).
#pragma once

#include <cstdint>

#include "picture/palette.h"
#include "system/defines/xastring.h"
#include "system/modules/hmem.h"

class CError;
class LArchiveBase;
namespace plat::raster {
class Surface;
}

inline constexpr int32_t kBitmapIndexed8 = 1;
inline constexpr int32_t kBitmapRgb16 = 2;
inline constexpr int32_t kBitmapRgb32 = 4;
inline constexpr int32_t kBitmapAlpha = 0x100;

// The grey level of an 8-bit colour: the weighted sum of red, green and blue shifted right by
// kGreyWeightShift (the weights sum to 1 << kGreyWeightShift).
inline constexpr int kGreyWeightRed = 306;
inline constexpr int kGreyWeightGreen = 601;
inline constexpr int kGreyWeightBlue = 117;
inline constexpr int kGreyWeightShift = 10;
// A shrink that keeps the ink turns a pattern finer than its blocks into ink alone (or page
// alone): every block holds both tones. It averages instead where the pick would move the
// picture's mean grey by more than kMostShrinkToneShift (a quarter of the greys) and all but one
// in kMixedBlocksOf of its blocks hold greys kMixedBlockContrast or more apart. Thin ink moves the
// mean as far (a bar one row high across 4096 x 6, kept in one of two rows: 85 greys), but leaves
// blocks of page beside it; a photograph's blocks hold near greys.
inline constexpr int64_t kMostShrinkToneShift = 64;
inline constexpr int kMixedBlockContrast = 128;
inline constexpr int64_t kMixedBlocksOf = 10;

// The name of a bitmap: a block holding its bytes and a zero byte (-1 when empty) and its length.
struct LHBitmapName {
  int32_t handle = kHMemNone;
  int32_t length = 0;
};

// A colour record of the quantiser: a palette index or 15-bit colour code, the colour as
// red x 65536 + green x 256 + blue, and the number of pixels of that colour.
struct LQuantColor {
  int32_t index;
  int32_t color;
  int32_t count;
};

class LHBitmap {
 public:
  int32_t ownHandle;  // the header block's own handle
  LHBitmapName name;
  int32_t width;         // pixels per row
  int32_t height;        // rows
  int32_t stride;        // 16-bit words per row
  int32_t size;          // height x stride words
  int32_t format;        // kBitmap* flags
  int32_t paletteCount;  // LRgbColor entries in the palette block
  int32_t palette;       // handle of the palette block, -1 without
  int32_t pixels;        // handle of the pixel block
  // For tracing: the grey (kGreyWeight*) of the paper a reader laid transparent pixels on, when
  // pixels of the picture's border were transparent (the paper runs on beyond the picture
  // there), and how many pixels were transparent (alpha 0); -1 and 0 otherwise. Set by the
  // maker only (NoteBorderPaper); copies and conversions do not keep them.
  int32_t borderPaper = -1;
  int32_t paperPixels = 0;

  // ---- Creation (each returns the empty bitmap when a block cannot be had) ----------------------

  // A header over existing blocks (one more reference to each). Refused without a pixel block,
  // without a palette block when paletteCount > 0, and when the blocks are smaller than the sizes
  // say or a row cannot hold `width` pixels of the format.
  static LHMemPtr FromBlocks(const LHBitmapName &name, int width, int height, int stride,
                             int format, int paletteCount, int32_t palette, int32_t pixels);
  // Copies height x stride words of pixels and paletteCount palette entries into new blocks.
  static LHMemPtr Create(const char *name, int width, int height, int stride, int format,
                         int paletteCount, const LRgbColor *palette, const uint16_t *pixels);
  // Rows of StrideFor(format, width) words and paletteCount palette entries copied; the pixels
  // are for the caller to write (they start as zero bytes).
  static LHMemPtr CreateBlank(const char *name, int width, int height, int format, int paletteCount,
                              const LRgbColor *palette);
  // 8-bit indexed with the 256 entries of DefaultPalette; 32-bit without palette (CreateBlank).
  static LHMemPtr CreateIndexed8(const char *name, int width, int height);
  static LHMemPtr CreateRgb32(const char *name, int width, int height);

  // The row length in words of a bitmap of the format: rows padded to 4 bytes; -1 for an unknown
  // format or a width that does not fit.
  static int32_t StrideFor(int format, int width);

  // ---- Access -----------------------------------------------------------------------------------

  int32_t Handle() const { return ownHandle; }
  int32_t PaletteHandle() const { return palette; }
  int32_t PixelHandle() const { return pixels; }
  XAString GetName() const;

  // ---- Conversions and scaling (the source is never changed) ------------------------------------

  // The same bitmap when 32-bit, else a 32-bit copy (fourth byte 0); empty for an unknown format.
  LHMemPtr ToRgb32() const;
  // Grey by the kGreyWeight* weights: with to8 an 8-bit bitmap with the grey ramp
  // palette, else the same format with grey colours (the same bitmap when it already is grey).
  // Empty for a format without a known pixel layout.
  LHMemPtr ToGrey(bool to8) const;
  // An 8-bit copy with at most n palette entries by median cut (the same bitmap when it is indexed
  // with at most n entries). n is held to 1..256.
  LHMemPtr Quantize(int n) const;
  LHMemPtr ToIndexed8() const;
  // Nearest-neighbour copy of newWidth x newHeight pixels; a negative value mirrors that axis. The
  // same bitmap for the same size; empty for a size of 0.
  LHMemPtr Scaled(int newWidth, int newHeight) const;
  // What a shrink read of the whole bitmap and how it made its copy (ShrunkKeepingInk).
  struct ShrinkTones {
    int darkest = 0, brightest = 0;  // the bitmap's own greys, every pixel read
    bool averaged = false;           // each new pixel is its block's average
  };
  // A smaller copy of newWidth x newHeight pixels (at most the bitmap's size) that reads every
  // pixel: the bitmap is cut into blocks, one per new pixel, and each new pixel is its block's
  // darkest pixel (grey by kGreyWeight*) where the whole bitmap is light on average (mean grey 128
  // or more), its brightest where it is dark. Ink thinner than a block stays, where nearest pixels
  // would mostly miss it; ink grows by under a block, and edges never swap tones. Where that pick
  // would make a pattern finer than the blocks all ink or all page (kMostShrinkToneShift,
  // kMixedBlockContrast), each new pixel is the average of the area it covers instead (32-bit
  // colour), which keeps what the bitmap shows at the new size. The same bitmap for the same size;
  // empty for a size of 0 or a larger one. `tones`, where given, says what was read and done.
  LHMemPtr ShrunkKeepingInk(int newWidth, int newHeight, ShrinkTones *tones = nullptr) const;
  // The same of the window x, y, regionWidth, regionHeight; a window reaching past the bitmap
  // repeats it.
  LHMemPtr ScaledRegion(int newWidth, int newHeight, int x, int y, int regionWidth,
                        int regionHeight) const;
  // The part of the window, scaled onto the target rectangle, that lies inside the clip
  // rectangle; that part's target rectangle goes to the four outputs. Empty when nothing shows.
  LHMemPtr ScaledClipped(int x, int y, int w, int h, int tx, int ty, int tw, int th, int cx, int cy,
                         int cw, int ch, int *outX, int *outY, int *outW, int *outH) const;

  // ---- BMP output (picture/bitmap/bmpcodec.cpp) -------------------------------------------------

  // The bitmap as a BMP stream at the archive's position: 8-bit as RLE8 with 256 colours, 32-bit
  // with alpha as 32 bits, everything else as 24 bits. The archive must be able to seek back.
  [[nodiscard]] bool WriteBmp(LArchiveBase &archive) const;
  // WriteBmp into a new file; a file whose writing failed is removed.
  [[nodiscard]] CError SaveBmpFile(const char *path) const;

  // ---- Drawing onto a surface (picture/gdi/lwbmp.cpp) -------------------------------------------

  // The whole bitmap scaled (nearest pixel) into the rectangle; a negative side mirrors.
  void DrawStretched(plat::raster::Surface &dc, int x, int y, int w, int h) const;
  // The whole bitmap at its own size with its top left corner at (x, y).
  void Draw(plat::raster::Surface &dc, int x, int y) const;

 private:
  LHMemPtr Self() const;
};

// The visible part when the window sx, sy, sw, sh of a bitmap is drawn scaled onto the target
// dx, dy, dw, dh and only the clip rectangle cx, cy, cw, ch shows: the visible source window and
// target rectangle, both on whole source pixels. False when nothing is visible (also for windows
// or targets without extent).
[[nodiscard]] bool ClipStretchRect(int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                                   int cx, int cy, int cw, int ch, int *visSx, int *visSy,
                                   int *visSw, int *visSh, int *visDx, int *visDy, int *visDw,
                                   int *visDh);

// ---- Blocks of handle memory for bitmaps --------------------------------------------------------
// Each releases what the pointer held and leaves it holding a new locked block, or none (null
// result) when the size does not fit or memory runs out.

// n bytes.
void *AllocBytes(LHMemPtr &ptr, int32_t n);
// n 16-bit words (pixel blocks).
uint16_t *AllocWords(LHMemPtr &ptr, int32_t n);
// n palette entries with red, green and blue 0.
LRgbColor *AllocPalette(LHMemPtr &ptr, int32_t n);
// n colour records of the quantiser, not initialised.
LQuantColor *AllocColorCounts(LHMemPtr &ptr, int32_t n);
// A new block holding a copy of n words or n palette entries; none when n < 1, the source is null
// or memory runs out.
LHMem HMemFromWords(const uint16_t *words, int32_t n);
LHMem HMemFromColors(const LRgbColor *colors, int32_t n);
