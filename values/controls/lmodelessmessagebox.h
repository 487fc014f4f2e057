// LModelessMessageBox: a message box that does not block. It shows a title, a text, a system
// icon and up to three buttons, sizes itself to the text, can disable its owner while it is up,
// and reports the button that closed it through OnButton0..2 or a result the caller polls while
// it keeps the window system alive with PumpMessages. Texts are shown literally: an '&' in a file
// path stays an '&'.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"
#include "values/controls/lframedialog.h"

class LModelessMessageBox : public LFrameDialog {
 public:
  LModelessMessageBox() noexcept = default;
  ~LModelessMessageBox() override;

  // False while a window exists, when the button texts leave a gap, or when the window cannot be
  // made. Null texts count as empty.
  bool Show(const char *title, const char *message, const char *button0, const char *button1,
            const char *button2, int32_t icon);
  int32_t GetResult() const noexcept { return result_; }
  // Runs what waits in the event queue. False when the application was asked to quit (the request
  // stays for the caller's own loop); true when nothing waits or the box is gone.
  bool PumpMessages(bool allWindows);
  void SetParentEnabled(bool enabled);
  bool DestroyBox();

  virtual void OnButton0() {}
  virtual void OnButton1() {}
  virtual void OnButton2() {}

  int32_t GetCancelButton() const noexcept { return cancel_; }
  int32_t GetTemplateId() const noexcept { return templateId_; }

  bool OnInitDialog() override;
  void OnCommand(int32_t id) override;
  void OnCancel() override;

 protected:
  void OnWindowGone() override;
  // Closes the box as the button of that index does (Escape's answer where a box chooses one).
  void Press(int32_t index);

 private:
  XAString title_, message_, buttons_[3];
  int32_t icon_ = 0;
  int32_t cancel_ = -1;
  int32_t result_ = -1;
  int32_t templateId_ = 0;
  bool ownerDisabled_ = false;
};
