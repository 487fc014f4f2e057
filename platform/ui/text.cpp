/*
 * Converts between Qt's UTF-16 strings and the program's 8-bit texts; a conversion that fails
 * gives an empty text, not an error. ToAnsi and ToAnsiName differ only in the flag they pass to
 * Escaped. The two file functions work from the name's raw bytes instead, because a name Qt has
 * already decoded may have lost some of them.
 */
#include "platform/ui/text.h"

#include <algorithm>
#include <string>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include "platform/text/cp1252.h"

namespace plat::ui {

QString FromAnsi(const char *text) {
  QString out;
  if (!text) return out;
  std::u16string units;
  if (Cp1252ToUtf16(text, units) != TextStatus::kOk) return out;
  // QString copies the units, so the local buffer may go when this returns.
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
  std::replace(bytes.begin(), bytes.end(), '\0', '?');
  return AnsiText(std::move(bytes));
}

}  // namespace

AnsiText ToAnsi(const QString &text) {
  return Escaped(text, false);
}

AnsiText ToAnsiName(const QString &path) {
  return Escaped(path, true);
}

namespace {

bool Exists(const std::string &path) {
  // lstat does not follow links, so a dangling symbolic link still counts as an existing name.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of the folder whose name Qt reads as `name`; empty when none or several do.
std::string EntryReadAs(const std::string &folder, const QString &name) {
  std::string found;
  // The caller builds folders without a trailing slash, so the root arrives as an empty string.
  DIR *dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return found;
  int matches = 0;
  while (const dirent *e = ::readdir(dir)) {
    // Names with the bytes 61 E9 and 61 E8 both read as "a" plus U+FFFD. The count then reaches 2
    // and nothing is returned, rather than a guess between two files.
    if (QFile::decodeName(e->d_name) == name && ++matches == 1) found = e->d_name;
  }
  ::closedir(dir);
  return matches == 1 ? found : std::string();
}

}  // namespace

AnsiText ToAnsiLocalFile(const QString &path) {
  const QByteArray encoded = QFile::encodeName(path);
  std::string bytes(encoded.constData(), static_cast<size_t>(encoded.size()));
  // U+FFFD can also be a real character of a name, so the folders are searched only when the path
  // as encoded names nothing.
  if (!bytes.empty() && bytes[0] == '/' && path.contains(QChar(0xFFFD)) && !Exists(bytes)) {
    std::string resolved;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
      const QByteArray plain = QFile::encodeName(part);
      std::string next = resolved + "/" + std::string(plain.constData(), plain.size());
      // For /a/x?/b, with ? as U+FFFD, "/a" is kept as it is, "x?" is looked up in "/a", and "b"
      // is added to the entry found. Without a single match the plain encoding stays.
      if (part.contains(QChar(0xFFFD)) && !Exists(next)) {
        const std::string entry = EntryReadAs(resolved, part);
        if (!entry.empty()) next = resolved + "/" + entry;
      }
      resolved = std::move(next);
    }
    bytes = std::move(resolved);
  }
  std::string name;
  if (SystemBytesToCp1252(bytes, name, true) != TextStatus::kOk) name.clear();
  return AnsiText(std::move(name));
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
