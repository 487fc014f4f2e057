// LDialogManager: a vertically scrolling stack of collapsible pages, each under a caption button
// (LCaptionButton) that shows its title and a plus or minus sign. It scrolls with its scroll bar
// (always shown, disabled while everything fits), the wheel (32 pixels a notch), grab-scrolling on
// any page, and by itself when a control inside takes the focus; it relays focus news and the
// parameter-set requests to its owner's callback.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/controls/ldialog.h"

class LCvtParsDialogCallbackInterface;
class LDialogManager;
class QScrollBar;

class LCaptionButton : public plat::ui::WindowOwner {
 public:
  LCaptionButton() noexcept = default;
  ~LCaptionButton() override;

  // An owner-drawn push button in the container's scrolled area; a tab stop (`first` starts a
  // group). False, and no container, when the window cannot be made.
  bool Create(const char *text, LDialogManager *container, bool expanded, bool first);
  bool IsExpanded() const noexcept { return expanded_; }
  void SetPageHeight(int32_t h) noexcept { pageHeight_ = h; }
  int32_t GetPageHeight() const noexcept { return pageHeight_; }
  LDialogManager *GetContainer() const noexcept { return container_; }

  // Draws the caption into the rectangle (widget coordinates).
  void DrawItem(QPainter &p, const QRect &r, bool pressed, bool focus);
  // A click: toggles, lays the container out and scrolls the caption (and its page when now
  // expanded) into view.
  void OnClicked();
  void OnFocusIn();
  void OnFocusOut();

 private:
  LDialogManager *container_ = nullptr;
  bool expanded_ = true;
  int32_t pageHeight_ = 0;
};

struct LDialogManagerEntry {
  AMem<LDialog> page;
  AMem<LCaptionButton> caption;
};

class LDialogManager : public LDialog {
 public:
  LDialogManager() noexcept;
  ~LDialogManager() override;

  // Adds a page under a caption. A template id of 0 or more creates the page window from that
  // template in this container; a negative id means the caller made it already (as a child of
  // this container). False, with the container unchanged, for an empty handle or when the
  // caption, the page window or the entry cannot be made.
  bool AddPage(const AMem<LDialog> &page, int32_t templateId, const char *text, bool expanded);
  void Layout();
  void ScrollBy(int32_t dy) override;
  void UpdateScrollBar();
  void EnableAutoScroll(bool enable) noexcept { scrollingEnabled_ = enable; }
  bool IsAutoScrollEnabled() const noexcept { return scrollingEnabled_; }
  // The frame was activated: the window system gives the focus back afterwards, which must not
  // scroll the pages, so scrolling comes back once the events of the activation have run.
  void SuspendAutoScrollForActivation();
  int32_t GetMinimumWidth() const;
  void SetCallback(LCvtParsDialogCallbackInterface *callback) noexcept { callback_ = callback; }
  LCvtParsDialogCallbackInterface *GetCallback() const noexcept { return callback_; }
  void NotifyOpened();
  void NotifyClosed();
  void NotifyControlFocus(bool textEntry, QWidget *control) override;
  void NotifyControlFocusLost(bool textEntry) override;
  void RestoreFocus();
  // The entries in page order (page and caption handles).
  HArrayView<LDialogManagerEntry> GetPages() const {
    return HArrayView<LDialogManagerEntry>(entries_);
  }

  void RequestResetParameters(int32_t kind);
  void RequestOpenParameters();
  void RequestSaveParameters();
  void RequestResetParameterSet();
  void RequestSaveParameterSet();
  void RequestDeleteParameterSet();
  void RequestCopyParameterSet();
  void RequestPasteParameterSet();
  void RequestImportParameterSet();
  void RequestExportParameterSet();

  // Scroll-bar requests.
  enum ScrollCode {
    kLineUp,
    kLineDown,
    kPageUp,
    kPageDown,
    kThumbPosition,
    kThumbTrack,
    kTop,
    kBottom,
    kEndScroll
  };
  void OnVScroll(ScrollCode code, int32_t trackPos = 0);

  int32_t GetScrollPos() const noexcept { return scrollPos_; }
  int32_t GetContentHeight() const noexcept { return contentHeight_; }
  int32_t GetCaptionHeight() const noexcept { return captionHeight_; }
  int32_t GetMaxPageWidth() const noexcept { return maxPageWidth_; }
  int32_t GetClientHeight() const;
  // The scroll bar as set last: maximum, page (in the container's own terms) and enabled.
  int32_t GetScrollMax() const noexcept { return scrollMax_; }
  QScrollBar *GetScrollBar() const;

  QWidget *ClientWidget() const override;
  void OnPaint(QPainter &p) override;
  void OnWheel(QWheelEvent *e) override;
  void OnResize() override;

 protected:
  QWidget *MakeWidget(QWidget *parent, bool topLevel) override;
  void OnWindowGone() override;

 private:
  int32_t maxPageWidth_ = 0;
  int32_t contentHeight_ = 0;
  int32_t captionHeight_ = 18;
  int32_t scrollPos_ = 0;
  bool scrollingEnabled_ = true;
  LCvtParsDialogCallbackInterface *callback_ = nullptr;
  bool opened_ = false;
  HArray<LDialogManagerEntry> entries_;
  QPointer<QWidget> focused_;
  bool restoringFocus_ = false;
  int32_t scrollMax_ = 0;
  int32_t wheelRest_ = 0;
  QPointer<QWidget> viewport_;
  QPointer<QScrollBar> scrollBar_;
};
