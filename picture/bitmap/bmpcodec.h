// Windows bitmap files (BMP, DIB, RLE) and packed device-independent bitmaps, read into and written
// from LHBitmap. All input and output goes through archives; failures are set on the archive's
// status record (the first one stays) or returned as a CError.
//
// A packed DIB (what the clipboard and AVI frames carry) is held as the bytes of an XAString: the
// info header, its colour table and the pixels, without file header.
#pragma once

#include <cstdint>

#include "picture/bitmap/lhbitmap.h"
#include "system/cerror.h"
#include "system/larchive.h"

// Reads one BMP stream from the archive's position. On failure `out` is empty and the archive's
// error says why. `name` (may be null) names the bitmap.
[[nodiscard]] bool LoadBmp(LHMemPtr &out, LArchiveBase &archive, const char *name);
// Opens the file and reads it with LoadBmp under the file's title; the file archive's record.
[[nodiscard]] CError LoadBmpFile(LHMemPtr &out, const char *path);

// LHBitmap::WriteBmp and LHBitmap::SaveBmpFile (declared with the bitmap) are defined here too.

// One row of 8-bit pixels as RLE8 codes, ending with end-of-line (end-of-bitmap when `last`).
// `out` must hold 2 x width + 2 bytes. Returns the number of bytes written.
int EncodeRle8(const uint8_t *row, int width, uint8_t *out, bool last);
// Decode into rows x rowLength bytes, one byte per pixel. Codes that reach past the input or the
// output end the decoding; runs may go on into the next row. False when a code would move past
// the output's end (damaged data), true when the codes end within it.
[[nodiscard]] bool DecodeRle8(const uint8_t *in, int64_t inLength, uint8_t *out, int64_t rowLength,
                              int64_t rows);
[[nodiscard]] bool DecodeRle4(const uint8_t *in, int64_t inLength, uint8_t *out, int64_t rowLength,
                              int64_t rows);

// The size in bytes of the colour table (and masks) that follows a packed DIB's header; -1 when
// fewer than 4 header bytes are given.
int64_t DibPaletteSize(const uint8_t *header, int64_t length);

// Writes a file header and the packed DIB (40-byte header) as a BMP stream. Colours and pixels may
// be null: they are then taken from the bytes after the header (within `length`).
[[nodiscard]] bool SaveDIB(LArchiveBase &archive, const uint8_t *dib, int64_t length,
                           const uint8_t *colours, const uint8_t *pixels);
// SaveDIB of a packed DIB held in a string.
[[nodiscard]] bool WriteHdib(LArchiveBase &archive, const XAString &dib);
// Reads a BMP stream into a new packed DIB.
[[nodiscard]] bool ReadBmpToGlobal(LArchiveBase &archive, XAString &dib);
// The bitmap of a packed DIB.
[[nodiscard]] CError DibFromHdib(const XAString &dib, LHMemPtr &out, const char *name);
