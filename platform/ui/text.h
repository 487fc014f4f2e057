// Texts at the boundary to Qt: the program's 8-bit texts are Windows-1252 and convert losslessly
// to QString and back (a character Windows-1252 cannot hold comes back as '?').
#pragma once

#include <QtCore/QString>

#include "system/defines/xastring.h"

namespace plat::ui {

QString FromAnsi(const char *text);
inline QString FromAnsi(const XAString &text) {
  return FromAnsi(text.Text());
}
XAString ToAnsi(const QString &text);

}  // namespace plat::ui
