// vedidoz: the converter with its windows.
#include <cstdlib>
#include <string>
#include <vector>

#include <QtWidgets/QApplication>

#include "app/ui/application.h"

int main(int argc, char **argv) {
  // Clipboard change notification, window placement and pointer warping need the X11 platform;
  // under Wayland the program runs through XWayland.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr)
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vedidoz converter DSP"));
  QApplication::setQuitOnLastWindowClosed(false);
  InstallMessageBoxes();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  LVedidozUiApp program;
  return program.Run(argc > 0 ? argv[0] : "vedidoz", arguments);
}
