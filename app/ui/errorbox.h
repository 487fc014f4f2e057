// The error box of the conversion worker: a modeless box with "&Retry", "&Skip" and "Skip All"
// for a file that failed (or "OK" for any other error, which answers as Retry), whose buttons go
// to the converter list. The list shows at most one box: a new box replaces the old one. Return
// presses the button with the focus (Retry at first), Escape answers Skip (OK in the plain box).
#pragma once

#include <memory>

#include "system/defines/xastring.h"
#include "values/controls/lmodelessmessagebox.h"

class LConverterList;

// A box with the program's title, an OK button and no icon (the pages' and dialogs' messages).
void ShowProgramMessage(const XAString &text);

class XErrorDialog : public LModelessMessageBox {
 public:
  static constexpr const char *kTitle = "Vedidoz converter DSP";
  static constexpr int32_t kWarningIcon = 32515;

  explicit XErrorDialog(LConverterList &list) : list_(list) {}
  ~XErrorDialog() override;

  // False when the box has a window already.
  bool ShowFileError(const XAString &text);
  bool ShowError(const XAString &text);

  void OnButton0() override;
  void OnButton1() override;
  void OnButton2() override;
  // Escape: Skip in the file box (the file is set aside, as when nobody answers), OK in the other.
  void OnCancel() override;

 private:
  LConverterList &list_;
};

// The converter list's one error box, as the main window shows it for the worker's reports.
class LErrorBoxOwner {
 public:
  explicit LErrorBoxOwner(LConverterList &list) : list_(list) {}
  ~LErrorBoxOwner();

  // Each replaces the box that is up (without an answer from it).
  void ShowFileError(const XAString &text);
  void ShowError(const XAString &text);
  // Unanswered for 10 seconds after a file error: Skip (the file is set aside with its reason,
  // not tried again without end), which closes the box.
  void SkipAndClose();
  // The box on the screen, or null.
  XErrorDialog *Current() const;

 private:
  XErrorDialog *Fresh();

  LConverterList &list_;
  std::unique_ptr<XErrorDialog> box_;
};
