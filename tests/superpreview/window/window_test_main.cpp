// Runs the window tests in a QApplication on the X display (xvfb-run provides one).
#include <gtest/gtest.h>

#include <cstdlib>

#include <QtWidgets/QApplication>

#include "platform/gl/gl_context.h"
#include "tests/support/mesa_driver.h"

int main(int argc, char **argv) {
  // Sound goes nowhere unless a test asks for SDL's file-writing driver: never to a sound card.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (plat::gl::ProbeOpenGl(nullptr)) vztest::KeepMesaDriverLoaded();
  return RUN_ALL_TESTS();
}
