// LCvtParsWindows: the program's conversion-parameters windows, at most three at once. It opens
// the next free one on request (Ctrl+Alt+P), remembers where each was and whether it was open,
// keeps that under "Vedidoz converter DSP\Parameters %d\Position" (d = 1..3: Left, Top, Width,
// Height, Open), hides them all while the main window is in the tray and shows the flagged ones
// again, and hands the set names and the paste state to every window. All windows edit the same
// values and report to the same callback (the converter list); they differ only in their index.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "params_editor/lcvtparsdialog.h"
#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/placement.h"

class LCvtPars;
class LCvtParsDialogCallbackInterface;
class QWidget;

class LCvtParsWindows {
 public:
  static constexpr int32_t kCount = 3;

  // Nothing is made yet: all slots empty, no rectangles, no open flags.
  LCvtParsWindows(LCvtParsDialogCallbackInterface *callback, QWidget *parent) noexcept;
  virtual ~LCvtParsWindows();
  LCvtParsWindows(const LCvtParsWindows &) = delete;
  LCvtParsWindows &operator=(const LCvtParsWindows &) = delete;

  // LoadPositions, then (unless the program started hidden in the tray) Reopen.
  void Init(bool startedHidden);
  // Shows the first window that is not visible, making it when needed, at its remembered place.
  // With a set, that set is first written into the values every window shows (as the program's
  // own change, flags 0x10400, so it is not taken for a user's edit). When all three are visible
  // (or none can be made) the box "No more than 3 parameters dialogs may be opened!" is shown
  // and the result is false.
  bool Open(const LCvtPars *shown = nullptr);
  // Makes and shows every window whose open flag is set.
  void Reopen();
  // Remembers each window's rectangle and hides it; the open flags stay.
  void HideAll();
  // Closes window `index` as its close box does: it is hidden and its index reported to the
  // callback (which answers with OnWindowClosed). Nothing for an index without a window.
  void Close(int32_t index);
  // The user closed window `index`: its open flag is cleared and its rectangle remembered. An
  // index outside 0..2 is ignored.
  void OnWindowClosed(int32_t index);
  // Reads the keys: a key that lacks any of its five values leaves that window closed and without
  // a remembered place; a remembered place is moved back onto the screens.
  void LoadPositions();
  // Writes the keys: Left, Top, Width and Height when the window has a place, Open always.
  void SavePositions();
  void SetParameterSetNames(const HArray<XAString> &names);
  void EnablePaste(bool enable);

  LCvtParsDialog *Window(int32_t index) const;
  bool HasRect(int32_t index) const { return InRange(index) && hasRect_[index]; }
  LRect Rect(int32_t index) const { return InRange(index) ? rect_[index] : LRect{}; }
  bool IsOpenFlagged(int32_t index) const { return InRange(index) && open_[index]; }

 private:
  static bool InRange(int32_t index) { return index >= 0 && index < kCount; }
  bool Make(int32_t index);
  void Place(int32_t index);
  // Show, place again and give the names; false when the window cannot be shown.
  bool Show(int32_t index);
  void Remember(int32_t index);

  LCvtParsDialogCallbackInterface *callback_;
  QWidget *parent_;
  AMem<LCvtParsDialog> windows_[kCount];
  LRect rect_[kCount];
  bool hasRect_[kCount] = {};
  bool open_[kCount] = {};
  HArray<XAString> names_;
  bool pasteEnabled_ = false;
};

// The message of an Open that finds every window in use.
inline constexpr const char *kTooManyParameterWindows =
    "No more than %d parameters dialogs may be opened!";
