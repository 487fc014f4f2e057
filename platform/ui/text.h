// Texts at the boundary to Qt: the program's 8-bit texts are Windows-1252 with escapes for every
// other character (platform/text/cp1252.h) and convert losslessly to QString and back. A byte of
// a file name that is not UTF-8 is a lone surrogate in the QString (shown as a replacement mark),
// so a name a window hands back still names the same file.
#pragma once

#include <concepts>
#include <string>
#include <utility>

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace plat::ui {

QString FromAnsi(const char *text);
// Any of the program's string classes (they give their bytes through Text()).
template <class Ansi>
requires requires(const Ansi &a) {
  { a.Text() } -> std::convertible_to<const char *>;
}
QString FromAnsi(const Ansi &text) {
  return FromAnsi(text.Text());
}

// A text in Windows-1252, as ToAnsi makes it; it becomes any of the program's string classes that
// are made from (bytes, length).
class AnsiText {
 public:
  explicit AnsiText(std::string bytes) : bytes_(std::move(bytes)) {}
  const char *Text() const { return bytes_.c_str(); }
  template <class S>
  requires std::constructible_from<S, const char *, int>
  operator S() const {  // NOLINT: converts where a program string is expected
    return S(bytes_.c_str(), static_cast<int>(bytes_.size()));
  }

 private:
  std::string bytes_;
};

AnsiText ToAnsi(const QString &text);
// A file name or path from Qt: as ToAnsi, but a '\\' is part of the name, not a separator.
AnsiText ToAnsiName(const QString &path);
// A local file's path as a Qt file dialog gives it. Qt reads file names as UTF-8 and turns the
// bytes of a name that is not UTF-8 into U+FFFD; where the path so read names no file, each such
// name is looked up in its folder by how Qt reads it, and taken when exactly one name there
// reads so.
AnsiText ToAnsiLocalFile(const QString &path);
// A local file's path from a URL (drops), byte for byte as the URL names it: Qt's own file paths
// lose bytes that are not UTF-8. Empty when the URL names no local file.
AnsiText LocalFileOf(const QUrl &url);

}  // namespace plat::ui
