// The about box: the program's name and release date, two pictures and the acknowledgments of the
// libraries the program is built on (three sections separated by "----" lines). It is modeless,
// created on first use, hidden when closed (OK, Enter, Escape, the close box) and shown again on
// top where the user left it.
#pragma once

#include <memory>

#include "system/defines/xastring.h"
#include "values/controls/lframedialog.h"

class QObject;
class QWidget;

class LAboutDialog : public LFrameDialog {
 public:
  static constexpr int32_t kTemplate = 100;
  static constexpr int32_t kTitleLine = 1093;
  static constexpr int32_t kAcknowledgments = 1069;

  explicit LAboutDialog(QWidget *parent);
  ~LAboutDialog() override;

  // False when the window exists or cannot be made from its template.
  bool Create();
  // Shows the window on top without moving it; false without a window.
  bool BringToFront();
  void Hide();
  // The acknowledgments, with "\r\n" line ends.
  const XAString &GetAcknowledgments() const { return text_; }
  static XAString BuildAcknowledgments();

  bool OnInitDialog() override;
  void OnCommand(int32_t id) override;
  void OnCancel() override { Hide(); }
  // Enter and Escape anywhere in the box hide it; true when the key was taken.
  bool OnKey(int key);

 private:
  QWidget *parent_;
  XAString text_;
  std::unique_ptr<QObject> keys_;
};

// The converter list's about box: created and centred over the main window on first use, shown
// on top again afterwards.
void ShowAboutBox(std::unique_ptr<LAboutDialog> &box, QWidget *mainWindow);
