/*
 * Checks where message boxes go and how the process ends at once. With a hook registered, the box
 * reaches it together with a context pointer and the hook's answer returns to the caller; without
 * one, the box is printed to standard error and answered by a fixed choice. The hook outlasts the
 * call that sets it, so a test must clear it before another relies on its absence.
 */
#include "platform/ui_hooks.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>

namespace {
namespace file_ui_hooks_test {

struct Seen {
  std::string text, title;
  plat::MessageBoxIcon icon = plat::MessageBoxIcon::kNone;
  plat::MessageBoxButtons buttons = plat::MessageBoxButtons::kOk;
};

// Answers kNo, unlike the kYes given without a hook, so the result proves the hook was asked.
plat::MessageBoxAnswer Record(void *context, const char *text, const char *title,
                              plat::MessageBoxIcon icon, plat::MessageBoxButtons buttons) {
  auto *seen = static_cast<Seen *>(context);
  *seen = {text, title, icon, buttons};
  return plat::MessageBoxAnswer::kNo;
}

TEST(UiHooks, RegisteredBoxGetsTextsAndAnswers) {
  Seen seen;
  plat::SetMessageBoxHook(Record, &seen);
  EXPECT_EQ(plat::ShowMessageBox("a\rb", nullptr, plat::MessageBoxIcon::kQuestion,
                                 plat::MessageBoxButtons::kYesNo),
            plat::MessageBoxAnswer::kNo);
  plat::SetMessageBoxHook(nullptr, nullptr);
  EXPECT_EQ(seen.text, "a\rb");
  // The null title must arrive as an empty string, since Record builds a std::string from it.
  EXPECT_EQ(seen.title, "");
  EXPECT_EQ(seen.icon, plat::MessageBoxIcon::kQuestion);
  EXPECT_EQ(seen.buttons, plat::MessageBoxButtons::kYesNo);
}

TEST(UiHooks, WithoutHookTheBoxGoesToStandardErrorAndAgrees) {
  testing::internal::CaptureStderr();
  // CR LF counts as one line end and a lone CR as another; the single byte E4 comes out as C3 A4.
  auto yes = plat::ShowMessageBox("line 1\r\nline 2\r\xE4", "Title", plat::MessageBoxIcon::kError,
                                  plat::MessageBoxButtons::kYesNoCancel);
  auto ok =
      plat::ShowMessageBox("x", "T", plat::MessageBoxIcon::kNone, plat::MessageBoxButtons::kOk);
  // Nobody sees the box: nothing is retried.
  auto retry = plat::ShowMessageBox("x", "T", plat::MessageBoxIcon::kError,
                                    plat::MessageBoxButtons::kRetryCancel);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(yes, plat::MessageBoxAnswer::kYes);
  EXPECT_EQ(ok, plat::MessageBoxAnswer::kOk);
  EXPECT_EQ(retry, plat::MessageBoxAnswer::kCancel);
  EXPECT_NE(err.find("Title"), std::string::npos);
  // Line ends become terminal lines and the text UTF-8.
  EXPECT_NE(err.find("line 1\nline 2\n\xC3\xA4\n"), std::string::npos) << err;
}

TEST(UiHooksDeathTest, ExitProcessNowSkipsAtExitHandlers) {
  EXPECT_EXIT(
      {
        // Were it run, the handler would turn the exit code into 99.
        std::atexit([] { ::_exit(99); });
        plat::ExitProcessNow(20);
      },
      testing::ExitedWithCode(20), "");
}

}  // namespace file_ui_hooks_test
}  // namespace
