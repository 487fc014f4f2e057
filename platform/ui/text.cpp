#include "platform/ui/text.h"

#include <string>
#include <utility>

#include <QtCore/QList>

#include "platform/text/cp1252.h"

namespace plat::ui {

QString FromAnsi(const char *text) {
  QString out;
  if (!text) return out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    out.append(QChar(Cp1252ToUnicode(*p)));
  }
  return out;
}

AnsiText ToAnsi(const QString &text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  const QList<uint> codes = text.toUcs4();
  for (uint c : codes) {
    int b = UnicodeToCp1252(static_cast<char32_t>(c));
    bytes.push_back(b < 0 || b == 0 ? '?' : static_cast<char>(b));
  }
  return AnsiText(std::move(bytes));
}

}  // namespace plat::ui
