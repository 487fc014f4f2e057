#include "app/ui/clipboard_source.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include "picture/bitmap/transparency.h"

namespace {

// Bytes read from the clipboard are capped: nothing the converter reads is this large.
constexpr qsizetype kMaxClipboardBytes = 256 * 1024 * 1024;

const char *const kAiFormats[] = {"ADOBE AI3", "application/postscript"};
const char *const kEmfFormats[] = {"image/x-emf", "image/emf"};
const char *const kWmfFormats[] = {"image/x-wmf", "image/wmf"};
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

template <size_t N>
const char *FirstOffered(const QMimeData *data, const char *const (&formats)[N]) {
  if (!data) return nullptr;
  for (const char *f : formats) {
    if (data->hasFormat(QString::fromLatin1(f))) return f;
  }
  return nullptr;
}

std::string Bytes(const QByteArray &a) {
  if (a.size() > kMaxClipboardBytes) return std::string();
  return std::string(a.constData(), static_cast<size_t>(a.size()));
}

// Whether any pixel of an image with an alpha channel is more than fully transparent.
bool ShowsAlpha(const QImage &image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(line[x]) != 0) return true;
    }
  }
  return false;
}

}  // namespace

std::string ImageToBmp(const QImage &image) {
  if (image.isNull()) return std::string();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::string();
  // BMP keeps no alpha: transparent pixels are laid on paper as the readers lay those of a file
  // (white under dark content, black under content too light for white).
  QImage flat(image.size(), QImage::Format_RGB32);
  if (flat.isNull()) return std::string();
  if (image.hasAlphaChannel()) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    if (src.isNull()) return std::string();
    ContentTone tone;
    for (int y = 0; y < src.height(); ++y) tone.AddPixels(src.constScanLine(y), src.width());
    const uint8_t paper = tone.Light() ? 0 : 255;
    for (int y = 0; y < src.height(); ++y) {
      uint8_t *row = flat.scanLine(y);
      std::memcpy(row, src.constScanLine(y), static_cast<size_t>(src.width()) * 4);
      LayOnPaper(row, src.width(), paper);
      for (int x = 0; x < src.width(); ++x) row[4 * x + 3] = 0xFF;
    }
  } else {
    flat = image.convertToFormat(QImage::Format_RGB32);
  }
  if (!flat.save(&buffer, "BMP")) return std::string();
  return Bytes(bytes);
}

const QMimeData *LQtClipboardSource::Data() const {
  if (data_) return data_;
  QClipboard *clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->mimeData() : nullptr;
}

bool LQtClipboardSource::Has(LClipFormat format) {
  const QMimeData *data = Data();
  if (!data) return false;
  switch (format) {
    case LClipFormat::kAi:
      return FirstOffered(data, kAiFormats) != nullptr;
    case LClipFormat::kEmf:
      return FirstOffered(data, kEmfFormats) != nullptr;
    case LClipFormat::kWmf:
      return FirstOffered(data, kWmfFormats) != nullptr;
    case LClipFormat::kPng:
      return data->hasFormat(QStringLiteral("image/png"));
    case LClipFormat::kBmp:
      return data->hasFormat(QStringLiteral("image/bmp")) || data->hasImage();
  }
  return false;
}

std::string LQtClipboardSource::Get(LClipFormat format) {
  const QMimeData *data = Data();
  if (!data) return std::string();
  switch (format) {
    case LClipFormat::kAi: {
      const char *f = FirstOffered(data, kAiFormats);
      if (!f) return std::string();
      std::string bytes = Bytes(data->data(QString::fromLatin1(f)));
      if (f == kAiFormats[0]) return bytes;
      // Plain PostScript text gets the block's head: byte 4 gives where the text starts.
      if (bytes.empty()) return bytes;
      return std::string("AI3\0\x05", 5) + bytes;
    }
    case LClipFormat::kEmf: {
      const char *f = FirstOffered(data, kEmfFormats);
      return f ? Bytes(data->data(QString::fromLatin1(f))) : std::string();
    }
    case LClipFormat::kWmf: {
      const char *f = FirstOffered(data, kWmfFormats);
      return f ? Bytes(data->data(QString::fromLatin1(f))) : std::string();
    }
    case LClipFormat::kPng: {
      std::string bytes = Bytes(data->data(QStringLiteral("image/png")));
      return bytes.starts_with(kPngSignature) ? bytes : std::string();
    }
    case LClipFormat::kBmp: {
      if (data->hasFormat(QStringLiteral("image/bmp"))) {
        std::string bytes = Bytes(data->data(QStringLiteral("image/bmp")));
        if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
          // A bitmap with an alpha channel is laid on paper first (the BMP reader reads no
          // alpha); any other passes as it is, as does one whose alpha is zero throughout (the
          // writer left the fourth byte unused).
          const QImage image = QImage::fromData(reinterpret_cast<const uchar *>(bytes.data()),
                                                static_cast<int>(bytes.size()), "BMP");
          if (image.isNull() || !image.hasAlphaChannel() || !ShowsAlpha(image)) return bytes;
          return ImageToBmp(image);
        }
      }
      if (!data->hasImage()) return std::string();
      return ImageToBmp(qvariant_cast<QImage>(data->imageData()));
    }
  }
  return std::string();
}

bool LQtClipboardSource::GetWmfExtent(int32_t &, int32_t &) {
  // A metafile on this clipboard is a file's bytes: there are no separate picture extents.
  return false;
}
