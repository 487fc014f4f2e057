#include "platform/ui/text.h"

#include <string>
#include <utility>

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include "platform/text/cp1252.h"

namespace plat::ui {

QString FromAnsi(const char *text) {
  QString out;
  if (!text) return out;
  std::u16string units;
  if (Cp1252ToUtf16(text, units) != TextStatus::kOk) return out;
  return QString(reinterpret_cast<const QChar *>(units.data()),
                 static_cast<qsizetype>(units.size()));
}

namespace {

AnsiText Escaped(const QString &text, bool name) {
  std::string bytes;
  const std::u16string_view units(reinterpret_cast<const char16_t *>(text.utf16()),
                                  static_cast<size_t>(text.size()));
  if (Utf16ToCp1252Escaped(units, bytes, name) != TextStatus::kOk) bytes.clear();
  // A zero character would end the program's text early.
  std::erase(bytes, '\0');
  return AnsiText(std::move(bytes));
}

}  // namespace

AnsiText ToAnsi(const QString &text) {
  return Escaped(text, false);
}

AnsiText ToAnsiName(const QString &path) {
  return Escaped(path, true);
}

AnsiText LocalFileOf(const QUrl &url) {
  if (!url.isLocalFile()) return AnsiText(std::string());
  // The encoded path keeps every byte of the name as %XX.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  std::string name;
  if (bytes.isEmpty() ||
      SystemBytesToCp1252(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                          name, true) != TextStatus::kOk) {
    name.clear();
  }
  return AnsiText(std::move(name));
}

}  // namespace plat::ui
