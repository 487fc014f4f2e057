// Bitmaps through the clipboard's CF_DIB block. The clipboard itself belongs to the window layer,
// which implements IDibClipboard; these functions build and read the block and report failures
// with the clipboard's texts, so that they work (and are tested) without any window.
#pragma once

#include "picture/bitmap/lhbitmap.h"
#include "system/cerror.h"
#include "system/defines/xastring.h"

// The clipboard as the bitmap functions see it. Opened and closed within one call, on the thread
// that owns the window layer.
class IDibClipboard {
 public:
  virtual ~IDibClipboard() = default;
  // False when the clipboard cannot be opened.
  [[nodiscard]] virtual bool Open() = 0;
  virtual void Close() = 0;
  // The CF_DIB block (a packed DIB); false when the clipboard holds none.
  [[nodiscard]] virtual bool GetDib(XAString &dib) = 0;
  // Empties the clipboard, taking it over, and puts the block on it as CF_DIB; false when refused.
  [[nodiscard]] virtual bool SetDib(const XAString &dib) = 0;
};

// The packed DIB that carries the bitmap: the bitmap written as a BMP stream (LHBitmap::WriteBmp,
// so 8-bit bitmaps travel RLE8-compressed) without its file header.
[[nodiscard]] CError ClipboardDibFromBitmap(const LHBitmap &bitmap, XAString &dib);

// The clipboard's CF_DIB data as a bitmap named `name`: "Cannot open Clipboard!", "No bitmap on
// Clipboard!", or the reading error of the block. `out` is empty after a failure.
[[nodiscard]] CError GetClipboardBitmap(LHMemPtr &out, const char *name, IDibClipboard &clipboard);
// Puts the bitmap on the clipboard as CF_DIB: "Cannot open Clipboard!", "Cannot put bitmap to
// Clipboard!", or the error of building the block. A refused block is simply dropped.
[[nodiscard]] CError PutClipboardBitmap(const LHBitmap &bitmap, IDibClipboard &clipboard);
