// Helpers of the dialog tests: the message boxes shown (recorded instead of shown) and screenshots
// written when VZ_SCREENSHOT_DIR names a folder.
#pragma once

#include <string>
#include <vector>

#include "platform/ui_hooks.h"

class QWidget;

namespace vztest {

// Records every box shown while it lives and answers it with OK.
class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  MessageLog(const MessageLog &) = delete;
  MessageLog &operator=(const MessageLog &) = delete;
  std::vector<std::string> texts;
  std::vector<std::string> titles;
};

// Saves the window as <VZ_SCREENSHOT_DIR>/<name>.png when the variable is set.
void SaveScreenshot(QWidget *w, const char *name);

}  // namespace vztest
