// Texts at the boundary to Qt: the program's 8-bit texts are Windows-1252 and convert losslessly
// to QString and back (a character Windows-1252 cannot hold comes back as '?').
#pragma once

#include <concepts>
#include <string>
#include <utility>

#include <QtCore/QString>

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

}  // namespace plat::ui
