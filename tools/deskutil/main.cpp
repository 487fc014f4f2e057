// deskutil: small desktop helpers for demonstrations and screenshots under Xvfb.
//
//   deskutil shot FILE.png [DELAY_MS]      saves what the screen shows as a PNG (cropped to the
//                                          windows: the bare screen of Xvfb is black)
//   deskutil clip-image FILE [SECONDS]     puts the image on the clipboard and keeps it there
//                                          (the clipboard's owner must stay alive on X11)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: deskutil shot FILE.png [DELAY_MS]\n"
               "       deskutil clip-image FILE [SECONDS]\n");
  return 2;
}

// The image cut to the box of its pixels that are not black.
QImage Crop(const QImage &image) {
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return image;
  return image.copy(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return Usage();
  QGuiApplication app(argc, argv);
  const char *command = argv[1];
  const QString file = QString::fromLocal8Bit(argv[2]);
  if (std::strcmp(command, "shot") == 0) {
    const int delay = argc > 3 ? std::atoi(argv[3]) : 0;
    int code = 1;
    QTimer::singleShot(delay, [&] {
      QScreen *screen = QGuiApplication::primaryScreen();
      if (screen) {
        const QImage shot = screen->grabWindow(0).toImage();
        if (!shot.isNull() && Crop(shot).save(file)) code = 0;
      }
      app.quit();
    });
    app.exec();
    if (code != 0) std::fprintf(stderr, "deskutil: could not save %s\n", argv[2]);
    return code;
  }
  if (std::strcmp(command, "clip-image") == 0) {
    const QImage image(file);
    if (image.isNull()) {
      std::fprintf(stderr, "deskutil: cannot read %s\n", argv[2]);
      return 1;
    }
    QGuiApplication::clipboard()->setImage(image);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    QTimer::singleShot(seconds * 1000, &app, &QGuiApplication::quit);
    return app.exec();
  }
  return Usage();
}
