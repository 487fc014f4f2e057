/*
 * Stacks pages under clickable captions in a scrolled viewport, and relays focus news and
 * parameter requests to a callback. AddPage pairs a page with a new caption, then Layout places
 * the stack and derives contentHeight_, from which UpdateScrollBar sets the range. scrollPos_ ties
 * the rest together: ScrollBy and OnVScroll change it and shift the viewport's children by the
 * same distance, while Layout and OnPaint compute positions from it. A caption click flips the
 * expanded state, lays out again and scrolls the result into view.
 */
#include "values/controls/ldialogmanager.h"

#include <QtCore/QTimer>

#include <QtGui/QFontInfo>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "values/controls/controlcolors.h"
#include "values/controls/gdi_draw.h"
#include "values/controls/lcvtparsdialogcallback.h"
#include "values/controls/middle_as_left.h"

namespace {

constexpr int32_t kGap = 5;
constexpr int32_t kCaptionX = 10;
constexpr int32_t kScrollLine = 8;
constexpr int32_t kWheelStep = 32;
constexpr int32_t kMinCaptionHeight = 18;
constexpr int32_t kDialogFrameWidth = 3;

// QAbstractButton tracks the press and emits clicked; drawing and focus handling go to the
// LCaptionButton owner, which may already be gone when an event arrives.
class CaptionWidget : public QAbstractButton, public plat::ui::OwnedWidget {
 public:
  CaptionWidget(LCaptionButton *owner, QWidget *parent)
      : QAbstractButton(parent), OwnedWidget(owner) {}

 private:
  LCaptionButton *Caption() const { return static_cast<LCaptionButton *>(Owner()); }
  void paintEvent(QPaintEvent *) override {
    if (!Caption()) return;
    QPainter p(this);
    Caption()->DrawItem(p, rect(), isDown(), hasFocus());
  }
  void mousePressEvent(QMouseEvent *e) override { QAbstractButton::mousePressEvent(asLeft_(e)); }
  void mouseReleaseEvent(QMouseEvent *e) override {
    QAbstractButton::mouseReleaseEvent(asLeft_(e));
  }
  void mouseMoveEvent(QMouseEvent *e) override { QAbstractButton::mouseMoveEvent(asLeft_(e)); }
  // The middle button acts as the left one (a double click is a second press by default).
  void nextCheckState() override {}
  void focusInEvent(QFocusEvent *e) override {
    QAbstractButton::focusInEvent(e);
    if (Caption()) Caption()->OnFocusIn();
  }
  void focusOutEvent(QFocusEvent *e) override {
    QAbstractButton::focusOutEvent(e);
    if (Caption()) Caption()->OnFocusOut();
  }
  MiddleAsLeft asLeft_;
};

}  // namespace

// ---- LCaptionButton ---------------------------------------------------------------------------

LCaptionButton::~LCaptionButton() {
  DestroyWindow();
}

bool LCaptionButton::Create(const char *text, LDialogManager *container, bool expanded,
                            bool first) {
  expanded_ = expanded;
  QWidget *parent = container ? container->ClientWidget() : nullptr;
  if (!parent || HasWindow()) {
    container_ = nullptr;
    return false;
  }
  auto *w = new CaptionWidget(this, parent);
  AttachWidget(w, w);
  w->setText(plat::ui::FromAnsi(text));
  w->setFocusPolicy(Qt::StrongFocus);
  w->setFont(parent->font());
  (void)first;  // tab groups: Qt's tab order already follows the stack
  // Looks the owner up at click time instead of capturing it, since the widget can outlive the
  // caption object.
  QObject::connect(w, &QAbstractButton::clicked, [w] {
    if (auto *c = static_cast<LCaptionButton *>(w->Owner())) c->OnClicked();
  });
  w->show();
  // Until this is set, clicks and focus changes have no effect, because their handlers test it
  // first.
  container_ = container;
  return true;
}

void LCaptionButton::OnClicked() {
  if (!container_) return;
  expanded_ = !expanded_;
  container_->Layout();
  QWidget *w = Widget();
  if (!w) return;
  // Read only after Layout, which may have moved the caption. When expanded, the rectangle also
  // covers the page, so opening one near the bottom scrolls it into view as far as it fits.
  QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
  if (expanded_) r.setHeight(r.height() + pageHeight_);
  container_->ScrollIntoView(r);
}

void LCaptionButton::OnFocusIn() {
  if (!container_ || !Widget()) return;
  container_->ScrollIntoView(QRect(Widget()->mapToGlobal(QPoint(0, 0)), Widget()->size()));
  container_->NotifyControlFocus(false, Widget());
}

void LCaptionButton::OnFocusOut() {
  if (container_) container_->NotifyControlFocusLost(false);
}

void LCaptionButton::DrawItem(QPainter &p, const QRect &rect, bool pressed, bool focus) {
  const gdi::Box R = gdi::Box::From(rect);
  const uint32_t face = ControlColor(6), ink = ControlColor(7);
  uint32_t light = ControlColor(8), outline = ControlColor(9);
  // The light color is drawn over the left and top of the frame, so swapping the two makes a
  // pressed caption look sunken.
  if (pressed) std::swap(light, outline);
  gdi::Fill(p, R, face);
  gdi::Frame(p, R, outline);
  gdi::Line(p, R.left, R.bottom - 1, R.left, R.top, light);
  gdi::Line(p, R.left, R.top, R.right, R.top, light);
  const int32_t s = 7, x0 = R.left + s, yc = R.top + (R.bottom - R.top) / 2;
  gdi::Line(p, x0, yc, x0 + s, yc, ink);
  // The horizontal stroke alone reads as a minus; a collapsed caption gets this vertical stroke as
  // well and shows a plus.
  if (!expanded_) gdi::Line(p, x0 + 3, yc - 3, x0 + 3, yc + 4, ink);
  // With s at 7 the box starts 17 pixels in, clear of the sign, which spans 7 to 14. F keeps this
  // box for the focus rectangle before the text margins are taken off.
  gdi::Box T{R.left + s * 5 / 2, R.top + 1, R.right - s, R.bottom - 1};
  const gdi::Box F = T;
  QWidget *w = Widget();
  const QString text = w ? static_cast<QAbstractButton *>(w)->text() : QString();
  if (!text.isEmpty()) {
    T.left += 4;
    T.right -= 3;
    QRect tr = T.ToQRect();
    if (pressed) tr.translate(1, 1);
    p.setPen(plat::ui::ToQColor(ink));
    p.setFont(w->font());
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, tr.width());
    p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
  if (focus) gdi::FocusRect(p, F.Shrunk(1), ink);
}

// ---- LDialogManager ---------------------------------------------------------------------------

LDialogManager::LDialogManager() noexcept : LDialog(0, nullptr) {}

LDialogManager::~LDialogManager() {
  // Done here, not left to the base destructor, where virtual calls would no longer reach this
  // class's OnWindowGone.
  DestroyWindow();
  callback_ = nullptr;
  entries_.Clear();
}

QWidget *LDialogManager::MakeWidget(QWidget *parent, bool topLevel) {
  QWidget *w = LDialog::MakeWidget(parent, topLevel);
  viewport_ = new QWidget(w);
  scrollBar_ = new QScrollBar(Qt::Vertical, w);
  scrollBar_->setFocusPolicy(Qt::NoFocus);
  // The guarded pointer turns null when the widget is deleted, and the owner is looked up on each
  // signal, so a late signal never touches a destroyed manager.
  QPointer<QWidget> self(w);
  QObject::connect(scrollBar_.data(), &QAbstractSlider::actionTriggered, [self](int action) {
    auto *m = self ? plat::ui::OwnerAs<LDialogManager>(self) : nullptr;
    if (!m || !m->GetScrollBar()) return;
    QScrollBar *bar = m->GetScrollBar();
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub:
        m->OnVScroll(kLineUp);
        break;
      case QAbstractSlider::SliderSingleStepAdd:
        m->OnVScroll(kLineDown);
        break;
      case QAbstractSlider::SliderPageStepSub:
        m->OnVScroll(kPageUp);
        break;
      case QAbstractSlider::SliderPageStepAdd:
        m->OnVScroll(kPageDown);
        break;
      case QAbstractSlider::SliderToMinimum:
        m->OnVScroll(kTop);
        break;
      case QAbstractSlider::SliderToMaximum:
        m->OnVScroll(kBottom);
        break;
      case QAbstractSlider::SliderMove:
        // At this point Qt has moved sliderPosition to the dragged place but has not yet applied
        // it to value, so value would be one step behind.
        m->OnVScroll(kThumbTrack, bar->sliderPosition());
        break;
      default:
        return;
    }
    // The bar shows what the container did, not its own idea of the step.
    bar->setSliderPosition(m->GetScrollPos());
  });
  QObject::connect(scrollBar_.data(), &QAbstractSlider::sliderReleased, [self] {
    if (auto *m = self ? plat::ui::OwnerAs<LDialogManager>(self) : nullptr) {
      m->OnVScroll(kEndScroll);
    }
  });
  return w;
}

void LDialogManager::OnWindowGone() {
  LDialog::OnWindowGone();
  entries_.Clear();
}

QWidget *LDialogManager::ClientWidget() const {
  return viewport_.data();
}
QScrollBar *LDialogManager::GetScrollBar() const {
  return scrollBar_.data();
}

int32_t LDialogManager::GetClientHeight() const {
  return viewport_ ? viewport_->height() : 0;
}

void LDialogManager::OnResize() {
  QWidget *w = Widget();
  if (!w || !viewport_ || !scrollBar_) return;
  const int32_t sb = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The strip for the bar stays reserved even when everything fits, so the viewport keeps its
  // width as pages open and close.
  scrollBar_->setGeometry(w->width() - sb, 0, sb, w->height());
  viewport_->setGeometry(0, 0, w->width() - sb, w->height());
  UpdateScrollBar();
}

bool LDialogManager::AddPage(const AMem<LDialog> &page, int32_t templateId, const char *text,
                             bool expanded) {
  if (!page || !HasWindow()) return false;
  // A 13-pixel font gives -13 and a caption height of 20. An 11-pixel font gives 18, which does
  // not exceed the minimum, so captionHeight_ keeps its value.
  const int32_t lfHeight = -QFontInfo(Widget()->font()).pixelSize();
  if (7 - lfHeight > kMinCaptionHeight) captionHeight_ = 7 - lfHeight;
  const bool first = entries_.IsEmpty();
  AMem<LCaptionButton> caption;
  if (!caption.New()) return false;
  if (!caption->Create(text ? text : "", this, expanded, first)) return false;
  // A negative id means that the caller has already built the page; it must then have a widget, or
  // the call fails below.
  if (templateId >= 0 && !page->Create(static_cast<uint32_t>(templateId), Widget())) return false;
  QWidget *pw = page->Widget();
  if (!pw) return false;
  // A child template already landed in the viewport through ClientWidget. Other pages are moved
  // there now; setParent hides them, and Layout shows them again if expanded.
  if (pw->parentWidget() != viewport_) pw->setParent(viewport_);
  QWidget::setTabOrder(caption->Widget(), pw);
  caption->SetPageHeight(pw->height() + 1);
  if (!entries_.Add(LDialogManagerEntry{page, caption})) return false;
  // Must precede Layout, which sizes the captions and centers narrower pages by the widest page.
  if (pw->width() > maxPageWidth_) maxPageWidth_ = pw->width();
  Layout();
  return true;
}

void LDialogManager::SuspendAutoScrollForActivation() {
  QWidget *w = Widget();
  if (!w) return;
  scrollingEnabled_ = false;
  // Scrolling comes back once the activation's events have run, for as long as the window is
  // still this object's (the widget may outlive its owner until the event loop deletes it).
  plat::ui::WindowOwner *self = this;
  // With w as context, Qt drops the call if the widget is destroyed first. The owner test covers a
  // widget that is still alive but no longer belongs to this object.
  QTimer::singleShot(0, w, [this, self, w] {
    if (plat::ui::OwnerOf(w) == self) scrollingEnabled_ = true;
  });
}

void LDialogManager::Layout() {
  // Example, unscrolled with 18-pixel captions: a collapsed entry puts its caption at 5 and ends
  // at 23. The next caption sits at 28, its expanded 100-pixel page at 47, and the content ends at
  // 149. OnPaint repeats these steps, so a change here must be made there too.
  int32_t y = -scrollPos_;
  for (const LDialogManagerEntry &e : entries_) {
    y += kGap;
    QWidget *cw = e.caption->Widget();
    if (cw) cw->setGeometry(kCaptionX, y, maxPageWidth_ - 12, captionHeight_);
    y += captionHeight_;
    QWidget *pw = e.page->Widget();
    if (e.caption->IsExpanded()) {
      if (pw) {
        pw->move((maxPageWidth_ + 8 - pw->width()) / 2, y + 1);
        pw->show();
        pw->update();
        y += pw->height() + 3;
      }
    } else if (pw) {
      pw->hide();
    }
  }
  // Adding the offset back makes the height independent of the scroll position.
  contentHeight_ = y + scrollPos_;
  if (QWidget *w = Widget()) w->update();
  UpdateScrollBar();
}

void LDialogManager::UpdateScrollBar() {
  const int32_t h = GetClientHeight();
  // Content of 500 in a view of 300 gives a Qt range of 0 to 200. If the content shrinks to 250
  // while scrolled to 150, the end is held at 450 and the range at 0 to 150, so the view does not
  // jump.
  const int32_t top = std::max(contentHeight_, scrollPos_ + h);
  int32_t maximum = top - 1;
  if (maximum < h - 1) maximum = h - 1;
  scrollMax_ = maximum;
  if (!scrollBar_) return;
  // Always shown; disabled while everything fits.
  const int32_t qtMax = std::max(0, maximum - h + 1);
  const QSignalBlocker block(scrollBar_.data());
  // The range goes first, because Qt clamps the value to the range in force.
  scrollBar_->setRange(0, qtMax);
  scrollBar_->setPageStep(std::max(1, h));
  scrollBar_->setSingleStep(kScrollLine);
  scrollBar_->setValue(scrollPos_);
  scrollBar_->setEnabled(qtMax > 0);
}

void LDialogManager::ScrollBy(int32_t dy) {
  // Focus changes ask for scrolling through ScrollIntoView. While the flag is off, those requests
  // are dropped and the view stays put; the scroll bar does not pass through here.
  if (!scrollingEnabled_ || !viewport_) return;
  const int32_t h = GetClientHeight();
  if (dy > 0) {
    // Stops at the end of the content: at 180 of 500 with a view of 300, a step of 32 becomes 20.
    // Content shorter than the view yields zero or less, and nothing moves.
    if (dy + scrollPos_ + h > contentHeight_) dy = contentHeight_ - scrollPos_ - h;
    if (dy > 0) {
      scrollPos_ += dy;
      // QWidget::scroll moves child widgets too, so captions and pages follow without a new
      // Layout.
      viewport_->scroll(0, -dy);
      UpdateScrollBar();
    }
  } else if (dy < 0) {
    int32_t d = -dy;
    if (d > scrollPos_) d = scrollPos_;
    if (d > 0) {
      scrollPos_ -= d;
      viewport_->scroll(0, d);
      UpdateScrollBar();
    }
  }
}

void LDialogManager::OnVScroll(ScrollCode code, int32_t trackPos) {
  const int32_t h = GetClientHeight();
  const int32_t end = std::max(contentHeight_, scrollPos_ + h);
  int32_t pos = scrollPos_;
  switch (code) {
    case kLineUp:
      pos -= kScrollLine;
      break;
    case kLineDown:
      pos += kScrollLine;
      break;
    case kPageUp:
      pos -= h;
      break;
    case kPageDown:
      pos += h;
      break;
    case kThumbPosition:
    case kThumbTrack:
      pos = trackPos;
      break;
    case kTop:
      pos = 0;
      break;
    case kBottom:
      // Deliberately past the last valid position; the clamp below brings it back by one view
      // height, for example from 500 to 200 in a view of 300.
      pos = end;
      break;
    case kEndScroll:
      break;
  }
  if (pos + h > end) pos = end - h;
  if (pos < 0) pos = 0;
  if (code != kThumbTrack) UpdateScrollBar();
  // Old minus new is the sign that scroll expects: going from 40 to 48 gives -8 and moves the
  // content up.
  const int32_t d = scrollPos_ - pos;
  if (d != 0 && viewport_) {
    scrollPos_ = pos;
    viewport_->scroll(0, d);
  }
}

void LDialogManager::OnWheel(QWheelEvent *e) {
  // Touchpads send parts of a notch: they add up to whole notches of 120.
  wheelRest_ += e->angleDelta().y();
  // Division truncates toward zero, so the rest keeps its sign. Three deltas of 50 make one notch
  // and leave 30. A positive notch scrolls 32 pixels toward the top.
  const int32_t notches = wheelRest_ / 120;
  wheelRest_ -= notches * 120;
  if (notches != 0) ScrollBy(notches * -kWheelStep);
}

void LDialogManager::OnPaint(QPainter &p) {
  const uint32_t a = ControlColor(2), b = ControlColor(3);
  const int32_t clientH = GetClientHeight();
  const int32_t c = captionHeight_ / 2;
  // The viewport sits at the origin of this widget, so the positions used by Layout hold here
  // unchanged.
  int32_t y = -scrollPos_;
  for (const LDialogManagerEntry &e : entries_) {
    y += kGap;
    if (e.caption->IsExpanded() && e.page->Widget()) {
      const int32_t H = captionHeight_ + e.page->Widget()->height() + 3;
      if (y <= clientH && y + H >= 0) {
        // The frame starts at half the caption's height, so the caption interrupts its top edge.
        // The two frames lie one pixel apart and give a two-tone border.
        const int32_t w = maxPageWidth_ + 5, hh = H - c - 1;
        gdi::Frame(p, {3, y + c + 1, 3 + w, y + c + 1 + hh}, a);
        gdi::Frame(p, {2, y + c, 2 + w, y + c + hh}, b);
      }
      y += H;
    } else {
      y += captionHeight_;
    }
  }
}

int32_t LDialogManager::GetMinimumWidth() const {
  return maxPageWidth_ + kDialogFrameWidth +
         QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
}

void LDialogManager::NotifyOpened() {
  if (!callback_) return;
  callback_->OnOpened(this);
  opened_ = true;
}

void LDialogManager::NotifyClosed() {
  // Pairs each OnClosed with an earlier OnOpened, so a repeated call reports nothing.
  if (!callback_ || !opened_) return;
  callback_->OnClosed(this);
  opened_ = false;
}

void LDialogManager::NotifyControlFocus(bool textEntry, QWidget *control) {
  // Remembered even without a callback, because RestoreFocus returns to this widget.
  focused_ = control;
  if (callback_) callback_->OnControlFocus(textEntry);
}

void LDialogManager::NotifyControlFocusLost(bool textEntry) {
  if (callback_) callback_->OnControlFocusLost(textEntry);
}

void LDialogManager::RestoreFocus() {
  // Setting the focus can run handlers that lead back here, so a nested call returns at once.
  // Scrolling is off meanwhile, as the focus handlers would otherwise move the view.
  if (restoringFocus_) return;
  restoringFocus_ = true;
  scrollingEnabled_ = false;
  if (focused_) {
    focused_->setFocus(Qt::OtherFocusReason);
  } else if (QWidget *w = Widget()) {
    w->setFocus(Qt::OtherFocusReason);
  }
  scrollingEnabled_ = true;
  restoringFocus_ = false;
}

// Passes its kind on to OnResetVariant, unlike RequestResetParameterSet, which calls
// OnResetParameters without one. Like the other requests, it does nothing when no callback is set.
void LDialogManager::RequestResetParameters(int32_t kind) {
  if (callback_) callback_->OnResetVariant(kind);
}
void LDialogManager::RequestOpenParameters() {
  if (callback_) callback_->OnOpenParameterFile();
}
void LDialogManager::RequestSaveParameters() {
  if (callback_) callback_->OnSaveParameterFile();
}
void LDialogManager::RequestResetParameterSet() {
  if (callback_) callback_->OnResetParameters();
}
void LDialogManager::RequestSaveParameterSet() {
  if (callback_) callback_->OnSaveParameters();
}
void LDialogManager::RequestDeleteParameterSet() {
  if (callback_) callback_->OnDeleteParameters();
}
void LDialogManager::RequestCopyParameterSet() {
  if (callback_) callback_->OnCopyParameters();
}
void LDialogManager::RequestPasteParameterSet() {
  if (callback_) callback_->OnPasteParameters();
}
void LDialogManager::RequestImportParameterSet() {
  if (callback_) callback_->OnImportParameters();
}
void LDialogManager::RequestExportParameterSet() {
  if (callback_) callback_->OnExportParameters();
}
