// The test main of the application's windows: Qt's offscreen platform with the fixed look of the
// window tests, the user's folders in a private temporary folder, and boxes answered by the
// tests (never shown).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "controller/sendtask.h"
#include "tests/app_ui/app_ui_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("VEDIDOZ_DSP_DISCOVERY_ADDRESS", "127.0.0.1", 1);
  vztest::TempDir home;
  for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                          "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR"}) {
    const std::string dir = home.File(var);
    (void)std::system(("mkdir -p -m 0700 '" + dir + "'").c_str());
    setenv(var, dir.c_str(), 1);
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  vztest::ApplyFixedLook();
  vztest::AnswerBoxes();
  const int result = RUN_ALL_TESTS();
  // The programs the tests started keep the controller link; it ends once, before the socket
  // layer goes with the static objects.
  ShutdownSendAndDsp();
  return result;
}
