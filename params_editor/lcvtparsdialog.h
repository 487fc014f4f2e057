// LCvtParsDialog: the floating window "Conversion Parameters", in which the user edits the
// conversion parameters the windows show (the committed values of the "Converter." handlers). Top
// to bottom: a toolbar with the set operations and the set-name combo box, an etched line, and a
// page container with the nine parameter pages, all collapsed. The window carries out none of its
// requests: every toolbar command and the user's closing go to the callback (the converter list).
// It is as wide as its container's widest page, resizes only vertically (at least 100 pixels) and
// is hidden, not destroyed, when the user closes it.
#pragma once

#include <cstdint>

#include "platform/ui/window_frame.h"
#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/lcombobox.h"
#include "values/controls/lframedialog.h"
#include "values/controls/placement.h"

class LCvtParsDialogCallbackInterface;
class LDialogManager;
class QAction;
class QToolBar;

// The toolbar's commands, left to right; 42007 is the place of the set-name combo box.
namespace cvtparscmd {
inline constexpr int32_t kReset = 42008;
inline constexpr int32_t kSave = 42006;
inline constexpr int32_t kDelete = 42015;
inline constexpr int32_t kSetName = 42007;
inline constexpr int32_t kCopy = 42048;
inline constexpr int32_t kPaste = 42049;
inline constexpr int32_t kImport = 42042;
inline constexpr int32_t kExport = 42033;
}  // namespace cvtparscmd

class LCvtParsToolbar {
 public:
  LCvtParsToolbar() noexcept = default;
  ~LCvtParsToolbar();

  // Builds toolbar 2153 in the window, with the combo box in place of command 42007, bound to
  // "VedidozConverter.ParametersName", and "Paste Parameters" disabled. False when the resource
  // or the combo box is missing.
  bool Create(QWidget *parent);
  void SetParameterSetNames(const HArray<XAString> &names);
  void EnablePaste(bool enable);

  QToolBar *Bar() const noexcept { return bar_; }
  LComboboxString &Combo() noexcept { return combo_; }
  // The action of a command, or null.
  QAction *Action(int32_t command) const;

 private:
  QToolBar *bar_ = nullptr;  // a child of the window: Qt deletes it with the window
  LComboboxString combo_;
};

class LCvtParsDialog : public LFrameDialog {
 public:
  LCvtParsDialog() noexcept;
  ~LCvtParsDialog() override;

  void SetCallback(LCvtParsDialogCallbackInterface *callback);
  void SetIndex(int32_t index) noexcept { index_ = index; }
  int32_t GetIndex() const noexcept { return index_; }

  // Registers the conversion parameters (first call only), checks string 2132, then makes the
  // window with its toolbar and pages, centred over its owner and not yet shown. False, with
  // nothing left behind, when the window exists already or any part cannot be made; no message is
  // shown.
  bool Create(QWidget *parent);
  // Shows the window on top without moving it and gives the focus back to the container; false
  // without a window.
  bool ShowAndActivate();
  void Hide();
  bool IsVisible() const;
  // The rectangle to remember (screen coordinates, frame included): the current one, or while the
  // window is minimised or maximised the last normal one (false when none was seen). False
  // without a window.
  bool GetPlacementRect(LRect &out) const;
  void SetParameterSetNames(const HArray<XAString> &names);
  void EnablePaste(bool enable);
  // "Conversion Parameters - <row>" (the plain title for an empty row text).
  void SetRowTitle(const XAString &row);
  // The pages and the toolbar take input (off while the values shown are another row's).
  void SetPagesEnabled(bool on);

  LDialogManager *GetManager() const { return container_.Get(); }
  LCvtParsToolbar *GetToolbar() const { return toolbar_.Get(); }

  // Frame hooks.
  void OnCommand(int32_t id) override;
  void OnCloseRequest() override;
  // Escape (outside a field, where it takes the typing back) closes the window as its close box.
  void OnCancel() override { OnCloseRequest(); }
  void OnResize() override;
  void OnActivate(bool active) override;
  // The window moved or changed its state: remembers the normal rectangle.
  void RecordNormalRect();

 private:
  bool BuildPages();
  void DestroyFrame();

  AMem<LCvtParsToolbar> toolbar_;
  AMem<LDialogManager> container_;
  int32_t index_ = -1;
  LCvtParsDialogCallbackInterface *callback_ = nullptr;
  plat::ui::NormalRect normal_;
};
