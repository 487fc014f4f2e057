// The system clipboard as the converter list reads it. Formats by their MIME names:
//   Illustrator  "ADOBE AI3" (the block as it lies there) or application/postscript (the text,
//                given a five-byte head whose byte 4 points at it, as the block form has);
//   EMF          image/x-emf, image/emf;
//   WMF          image/x-wmf, image/wmf (the bytes as a file holds them; the list adds the
//                placeable header where it is missing and the extents are known);
//   PNG          image/png as it is (taken before BMP: it keeps the picture's transparency);
//   BMP          image/bmp as it is, any other image Qt reads written as a BMP file; transparent
//                pixels are laid on paper as the readers lay a file's
//                (picture/bitmap/transparency.h).
// Change notification needs a clipboard that reports changes (the X11 platform does; a
// background program under Wayland sees none).
#pragma once

#include <string>

#include "app/clipboard_input.h"

class QMimeData;

// A bitmap file's bytes for the image, its transparent pixels laid on paper as the readers lay a
// file's; empty when it cannot be written.
std::string ImageToBmp(const class QImage &image);

class LQtClipboardSource : public IClipboardSource {
 public:
  // The data read (null: the system clipboard's current data).
  explicit LQtClipboardSource(const QMimeData *data = nullptr) : data_(data) {}

  bool Has(LClipFormat format) override;
  std::string Get(LClipFormat format) override;
  bool GetWmfExtent(int32_t &xExt, int32_t &yExt) override;

 private:
  const QMimeData *Data() const;
  const QMimeData *data_;
};
