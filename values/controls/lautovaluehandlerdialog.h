// LAutoValueHandlerDialog: a modeless top-level window that shows named values on collapsible
// pages: a frame with an optional toolbar, an etched line and a page container. By default it
// builds its pages from rows (LAutoValueRow): a page row opens a page, value rows become a check
// box, a label with an edit field and a spin, or a label with a text field, each bound to the
// value of that name. It keeps the width of its widest page, hides when closed, and relays the
// container's news to a callback. RemoveRedundantMenuSeparators tidies a menu.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/lframedialog.h"
#include "values/core/lautovaluerow.h"

class LCheckbox;
class LDialog;
class LCvtParsDialogCallbackInterface;
class LDialogManager;
class LEditString;
class LSpin;
class QMenu;
class QToolBar;

class LAutoValueHandlerDialog : public LFrameDialog {
 public:
  LAutoValueHandlerDialog() noexcept;
  ~LAutoValueHandlerDialog() override;

  // Copies the rows up to the first of kind 0 (none for null); false while the window exists or
  // when memory runs out.
  bool SetLayout(const LAutoValueRow *rows, const char *title);
  // False, with nothing left behind, when the window exists, when string 2132 is missing or reads
  // otherwise than "This is a test string", or when the frame, toolbar, container or pages cannot
  // be made.
  bool Create(QWidget *parent, uint16_t toolbarId = 0);
  virtual bool CreateManager();
  virtual bool BuildPages();
  void DestroyPages();
  bool ShowOnTop();
  void Hide();
  void SetCallback(LCvtParsDialogCallbackInterface *callback);

  LDialogManager *GetManager() const { return container_.Get(); }
  // The toolbar (null without one); each button reports its command through OnCommand.
  QToolBar *GetToolbar() const { return toolbar_; }
  int32_t GetCheckboxCount() const { return checkboxes_.Count(); }
  int32_t GetEditCount() const { return edits_.Count(); }
  int32_t GetSpinCount() const { return spins_.Count(); }

  void OnResize() override;
  void OnActivate(bool active) override;
  void OnCloseRequest() override { Hide(); }
  // Escape closes the window as its close box does.
  void OnCancel() override { OnCloseRequest(); }

 private:
  bool FinishPage(AMem<LDialog> &page, int32_t y, const XAString &title, bool expanded);
  bool AddRow(const LAutoValueRow &row, QWidget *page, int32_t &y);

  XAString title_;
  HArray<LAutoValueRow> rows_;
  AMem<LDialogManager> container_;
  HArray<AMem<LCheckbox>> checkboxes_;
  HArray<AMem<LEditString>> edits_;
  HArray<AMem<LSpin>> spins_;
  QToolBar *toolbar_ = nullptr;  // a child of the frame: Qt deletes it with the window
};

// Removes separators that stand first, last, or next to another separator.
void RemoveRedundantMenuSeparators(QMenu *menu);
