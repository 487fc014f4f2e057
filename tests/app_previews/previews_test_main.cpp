// The test main of the stage previews: Qt's offscreen platform (unless a display is asked for,
// for screenshots) with the fixed look of the window tests and the user's folders in a private
// temporary folder.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "controller/sendtask.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vztest::TempDir home;
  for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                          "XDG_RUNTIME_DIR"}) {
    const std::string dir = home.File(var);
    (void)std::system(("mkdir -p -m 0700 '" + dir + "'").c_str());
    setenv(var, dir.c_str(), 1);
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  vztest::ApplyFixedLook();
  const int result = RUN_ALL_TESTS();
  // A conversion may have started the controller link; it ends before the socket layer goes.
  ShutdownSendAndDsp();
  return result;
}
