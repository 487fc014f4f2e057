// The up to three conversion-parameters windows: opening the next free one, their places, open
// states and rows in the settings ("Vedidoz converter DSP\Parameters %d\Position"), hiding and
// reopening them with the main window, and the set names and paste state given to each. A window
// opened for a row comes to the front when it is asked for that row again; a new window never opens
// on top of another one (it is cascaded), and the refusal of a fourth is a box that blocks nothing.
//
// The windows themselves come from a factory, so that the registry needs nothing of the parameter
// editor but ICvtParsWindow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/defines/xastring.h"
#include "values/controls/placement.h"

class LModelessMessageBox;
class QWidget;

// What the registry needs of one conversion-parameters window.
class ICvtParsWindow {
 public:
  virtual ~ICvtParsWindow() = default;
  // Makes the window (hidden) with the parent; false when it cannot be made.
  [[nodiscard]] virtual bool Create(QWidget *parent) = 0;
  // The window exists on screen (made and not destroyed).
  virtual bool Exists() const = 0;
  virtual bool IsVisible() const = 0;
  [[nodiscard]] virtual bool ShowAndActivate() = 0;
  virtual void Hide() = 0;
  // The window's rectangle (outer edges); false when it has none to give.
  virtual bool GetPlacementRect(LRect &rect) const = 0;
  // Moves and sizes it without changing the stacking order.
  virtual void Place(const LRect &rect) = 0;
  virtual void SetParameterSetNames(const std::vector<XAString> &names) = 0;
  virtual void EnablePaste(bool on) = 0;
  // Names the row the window edits in its title (empty: none yet).
  virtual void SetRowTitle(const XAString &row) = 0;
  // Input on or off: the windows share one set of values, which shows one row at a time.
  virtual void SetEditable(bool on) = 0;
};

class LConverterParameterRegistry {
 public:
  static constexpr int kWindows = 3;
  static constexpr const char *kKeyFormat = "Vedidoz converter DSP\\Parameters %d\\Position";
  static constexpr const char *kTooManyText = "No more than %d parameters dialogs may be opened!";
  // A new, not yet created window of the index (0 to 2), already given its callback and index.
  using Factory = std::function<std::unique_ptr<ICvtParsWindow>(int32_t index)>;
  using NameSource = std::function<std::vector<XAString>()>;
  // The text naming a row in a window's title ("Row 2"); empty for a row no longer listed.
  using RowNamer = std::function<XAString(const void *row)>;

  // A row's place in the list (0 for the first; -1 when it is no longer listed) and the row at a
  // place (null: none): a window open at exit edits the same row at the next start.
  using RowIndexer = std::function<int32_t(const void *row)>;
  using RowAt = std::function<const void *(int32_t index)>;

  LConverterParameterRegistry(Factory factory, QWidget *parent, NameSource names = {});
  void SetRowNamer(RowNamer namer) { rowNamer_ = std::move(namer); }
  void SetRowPlaces(RowIndexer indexOf, RowAt rowAt) {
    rowIndexOf_ = std::move(indexOf);
    rowAt_ = std::move(rowAt);
  }
  virtual ~LConverterParameterRegistry();

  void Init(bool startHidden);
  // The row's open window to the front; else the next free window, for that row (null: none).
  void Open(const void *row = nullptr);
  // How far a new window stands from the one it would cover.
  static constexpr int32_t kCascadeStep = 32;
  // The refusal of a window past the third, while it is up (null otherwise).
  LModelessMessageBox *Refusal() const;
  void Reopen();
  void HideAll();
  void OnWindowClosed(int32_t index);
  // Window index became active: it edits its row, the others wait greyed until they are active.
  // Returns the row (null: the window belongs to none, the selected row is edited).
  const void *OnWindowActivated(int32_t index);
  // The values shown are this row's (the list's selection): the windows of other rows are greyed.
  void ShowingRow(const void *row);
  const void *RowOf(int32_t index) const {
    return index >= 0 && index < kWindows ? rows_[index] : nullptr;
  }
  void LoadPositions();
  void SavePositions();
  void SetParameterSetNames(const std::vector<XAString> &names);
  void EnablePaste(bool on);

  ICvtParsWindow *Window(int i) { return windows_[i].get(); }
  bool IsOpen(int i) const { return open_[i]; }
  bool HasRect(int i) const { return hasRect_[i]; }
  const LRect &Rect(int i) const { return rects_[i]; }

 private:
  bool Make(int i);
  void GiveNames(int i);
  void GiveRowTitle(int i);
  // Where window i opens: its own place, moved down and right by steps while another open
  // window stands there; beside the last opened window when it has no place. False: where the
  // window system puts it.
  bool OpeningPlace(int i, LRect &place) const;
  void Refuse();

  Factory factory_;
  QWidget *parent_;
  NameSource names_;
  RowNamer rowNamer_;
  RowIndexer rowIndexOf_;
  RowAt rowAt_;
  // The row (its place in the list) each window edited when the settings were saved; -1: none.
  int32_t savedRows_[kWindows] = {-1, -1, -1};
  std::unique_ptr<ICvtParsWindow> windows_[kWindows];
  LRect rects_[kWindows];
  bool hasRect_[kWindows] = {};
  bool open_[kWindows] = {};
  const void *rows_[kWindows] = {};
  int lastOpened_ = -1;
  std::unique_ptr<LModelessMessageBox> refusal_;
};
