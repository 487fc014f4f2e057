// What the screenshot demos share: a window saved as a PNG file into a folder, with one line
// saying where it went.
#pragma once

#include <cstdio>
#include <string>

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

namespace vztools {

inline bool SaveWidget(QWidget *w, const std::string &dir, const char *name) {
  const std::string path = dir + "/" + name;
  const bool ok = w->grab().save(QString::fromStdString(path));
  std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
  std::fflush(stdout);
  return ok;
}

}  // namespace vztools
