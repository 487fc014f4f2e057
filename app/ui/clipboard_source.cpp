#include "app/ui/clipboard_source.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

namespace {

// Bytes read from the clipboard are capped: nothing the converter reads is this large.
constexpr qsizetype kMaxClipboardBytes = 256 * 1024 * 1024;

const char *const kAiFormats[] = {"ADOBE AI3", "application/postscript"};
const char *const kEmfFormats[] = {"image/x-emf", "image/emf"};
const char *const kWmfFormats[] = {"image/x-wmf", "image/wmf"};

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

}  // namespace

std::string ImageToBmp(const QImage &image) {
  if (image.isNull()) return std::string();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::string();
  // BMP keeps no alpha: flatten onto white first.
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QImage src = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
      const QRgb *in = reinterpret_cast<const QRgb *>(src.constScanLine(y));
      QRgb *out = reinterpret_cast<QRgb *>(flat.scanLine(y));
      for (int x = 0; x < src.width(); ++x) {
        const int a = qAlpha(in[x]);
        auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
        out[x] = qRgb(mix(qRed(in[x])), mix(qGreen(in[x])), mix(qBlue(in[x])));
      }
    }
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
    case LClipFormat::kBmp: {
      if (data->hasFormat(QStringLiteral("image/bmp"))) {
        std::string bytes = Bytes(data->data(QStringLiteral("image/bmp")));
        if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return bytes;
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
