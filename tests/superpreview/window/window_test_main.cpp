// Runs the window tests in a QApplication on the X display (xvfb-run provides one).
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

namespace {
// Kept to the end of the process: closing the display would unload Mesa's driver, whose own
// allocations leak checks could then no longer attribute (lsan.supp names the driver).
QApplication *gApplication = nullptr;
}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  gApplication = new QApplication(argc, argv);
  return RUN_ALL_TESTS();
}
