/*
 * Stores the text and title of each message box through a shared hook, and saves window pictures
 * on request.
 */
#include "tests/app_ui_dialogs/dialogs_test_support.h"

#include <cstdlib>

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

namespace vztest {
namespace {

plat::MessageBoxAnswer Record(void *context, const char *text, const char *title,
                              plat::MessageBoxIcon, plat::MessageBoxButtons) {
  // A null text or title is stored as an empty string, so both lists keep the same length.
  auto *log = static_cast<MessageLog *>(context);
  log->texts.emplace_back(text ? text : "");
  log->titles.emplace_back(title ? title : "");
  return plat::MessageBoxAnswer::kOk;
}

}  // namespace

MessageLog::MessageLog() {
  // The hook keeps this pointer until the destructor clears it.
  plat::SetMessageBoxHook(Record, this);
}

MessageLog::~MessageLog() {
  plat::SetMessageBoxHook(nullptr, nullptr);
}

void SaveScreenshot(QWidget *w, const char *name) {
  const char *dir = std::getenv("VZ_SCREENSHOT_DIR");
  if (!dir || !*dir || !w) return;
  (void)w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) +
                       QStringLiteral(".png"));
}

}  // namespace vztest
