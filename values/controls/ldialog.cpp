/*
 * Builds page windows from dialog templates and turns drags on a page's background into scrolling.
 * The page widget forwards Qt events to its LDialog owner, while CreateFrom makes the widget,
 * collects the attached controls, builds the items and runs OnInitDialog. Scroll, focus and wheel
 * requests climb the container_ chain until an override acts on them. A grab lasts while the left
 * or middle button is held, and last_ keeps the point from which the next scroll step is measured.
 */
#include "values/controls/ldialog.h"

#include <algorithm>
#include <cstring>

#include <QtGui/QCursor>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "resources/resource_tables.h"
#include "values/controls/lcontrol.h"

namespace {

constexpr int32_t kEmptyPageTemplate = 2134;
constexpr int32_t kGrabCursor = 2194;
// Where a check box's caption starts: after the 13-pixel box, a 2-pixel gap and a space.
constexpr int32_t kCheckTextLeft = 15;

class PageWidget : public QWidget, public plat::ui::OwnedWidget {
 public:
  PageWidget(LDialog *owner, QWidget *parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), OwnedWidget(owner) {}

 private:
  // Null once the owner has let go of the widget, which may live on until the event loop deletes
  // it, so the handlers test it before use.
  LDialog *Page() const { return static_cast<LDialog *>(Owner()); }
  void mousePressEvent(QMouseEvent *e) override {
    if (Page()) Page()->OnMousePress(e);
  }
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    if (Page()) Page()->OnMousePress(e);
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (Page()) Page()->OnMouseRelease(e);
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (Page()) Page()->OnMouseMove(e);
  }
  void paintEvent(QPaintEvent *) override {
    if (!Page()) return;
    QPainter p(this);
    Page()->OnPaint(p);
  }
  void wheelEvent(QWheelEvent *e) override {
    if (Page()) {
      Page()->OnWheel(e);
    } else {
      e->ignore();
    }
  }
  void resizeEvent(QResizeEvent *) override {
    if (Page()) Page()->OnResize();
  }
};

}  // namespace

LDialog::LDialog(uint32_t, QWidget *) noexcept {}

LDialog::~LDialog() {
  // Virtual calls made from here reach LDialog's versions, as the derived part is already
  // destroyed. A subclass that needs its own overrides to run must destroy the window in its own
  // destructor.
  DestroyWindow();
  container_ = nullptr;
}

QWidget *LDialog::MakeWidget(QWidget *parent, bool topLevel) {
  auto *w = new PageWidget(this, parent, topLevel ? Qt::Dialog : Qt::Widget);
  AttachWidget(w, w);
  return w;
}

QWidget *LDialog::ClientWidget() const {
  return Widget();
}

bool LDialog::Create(uint32_t templateId, QWidget *parent) {
  const res::DialogTemplate *t = res::FindDialog(static_cast<int32_t>(templateId));
  container_ = parent ? plat::ui::OwnerAs<LDialog>(parent) : nullptr;
  if (!t) return false;
  return CreateFrom(*t, parent);
}

bool LDialog::Create(const char *text, QWidget *parent) {
  const res::DialogTemplate *t = res::FindDialog(kEmptyPageTemplate);
  container_ = parent ? plat::ui::OwnerAs<LDialog>(parent) : nullptr;
  if (!t || !CreateFrom(*t, parent)) return false;
  Widget()->setWindowTitle(plat::ui::FromAnsi(text));
  return true;
}

bool LDialog::Create(const res::DialogTemplate &t, QWidget *parent) {
  container_ = parent ? plat::ui::OwnerAs<LDialog>(parent) : nullptr;
  return CreateFrom(t, parent);
}

bool LDialog::CreateFrom(const res::DialogTemplate &t, QWidget *parent) {
  if (HasWindow()) return false;
  const bool child = (t.style & res::kStyleChild) != 0;
  QWidget *qtParent = parent;
  // A child page goes into the container's client area, so it moves and is clipped with the
  // scrolled content.
  if (child && container_) qtParent = container_->ClientWidget();
  if (child && !qtParent) return false;
  QWidget *w = MakeWidget(qtParent, !child);
  if (!w) return false;
  w->setWindowTitle(plat::ui::FromAnsi(t.caption));
  // Must run before the items are built, because the callback below looks up each item's id in the
  // map this fills.
  DoDataExchange();
  const bool built = plat::ui::BuildDialogItems(
      t, w, [this](const res::DialogItem &item, QWidget *p) -> QWidget * {
        auto it = attached_.find(item.id);
        if (it == attached_.end()) return nullptr;
        if (!it->second->Create(item.text, item.style, plat::ui::ItemRect(item), p, item.id)) {
          return nullptr;
        }
        return it->second->Widget();
      });
  // The short circuit keeps OnInitDialog from running on a page whose items were not all built.
  if (!built || !OnInitDialog()) {
    DestroyWindow();
    return false;
  }
  if (child && (t.style & res::kStyleVisible)) w->show();
  return true;
}

void LDialog::OnWheel(QWheelEvent *e) {
  // The self test prevents endless recursion. At the end of the chain the event is ignored, so Qt
  // offers it to the parent widget.
  if (container_ != nullptr && container_ != this) {
    container_->OnWheel(e);
  } else {
    e->ignore();
  }
}

void LDialog::AttachControl(int32_t id, LControl *control) {
  attached_[id] = control;
}

void LDialog::OnWindowGone() {
  if (grabbing_) {
    // EndGrab refuses to act while a button counts as held. Without this reset the override
    // cursor, which applies to the whole application, would outlast the window.
    leftHeld_ = middleHeld_ = false;
    EndGrab();
  }
}

void LDialog::NotifyControlFocus(bool textEntry, QWidget *control) {
  if (container_) container_->NotifyControlFocus(textEntry, control);
}

void LDialog::NotifyControlFocusLost(bool textEntry) {
  if (container_) container_->NotifyControlFocusLost(textEntry);
}

void LDialog::ScrollBy(int32_t dy) {
  if (container_) container_->ScrollBy(dy);
}

QRect LDialog::GetClientScreenRect() const {
  QWidget *w = ClientWidget();
  if (!w) return QRect();
  return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

void LDialog::ScrollIntoView(QRect r) {
  if (container_) {
    container_->ScrollIntoView(r);
    return;
  }
  if (!HasWindow()) return;
  const QRect c = GetClientScreenRect();
  // Edges as exclusive right/bottom, as the rest of the arithmetic here.
  const int32_t cTop = c.top(), cBottom = c.top() + c.height();
  // Example with a view from 100 to 400: a control at 380, 40 high, gives 378 and 422, so the
  // content scrolls by 22. One at 150, 400 high, gives 148 and 552; scrolling by 152 would push
  // its top out of view, so only 48 is used.
  const int32_t top = r.top() - 2, bottom = r.top() + r.height() + 2;
  if (top < cTop) {
    ScrollBy(top - cTop);
    return;
  }
  if (bottom > cBottom) {
    int32_t d = bottom - cBottom;
    if (top - d < cTop) d = top - cTop;
    if (d > 0) ScrollBy(d);
  }
}

bool LDialog::PointerPos(QPoint &out) const {
  // Mouse handlers supply the position stored in their event, which stays right when the pointer
  // has moved on since; other callers get the current cursor position.
  out = haveEventPos_ ? eventPos_ : QCursor::pos();
  return true;
}

void LDialog::BeginGrab() {
  QPoint p;
  // A second button pressed during a grab joins the running one and does not reset its reference
  // point.
  if (grabbing_ || !PointerPos(p)) return;
  last_ = p;
  grabbing_ = true;
  QCursor hand;
  if (plat::ui::LoadResourceCursor(kGrabCursor, hand)) {
    QGuiApplication::setOverrideCursor(hand);
    cursorReplaced_ = true;
  }
}

void LDialog::ContinueGrab() {
  QPoint p;
  if (!grabbing_ || !PointerPos(p)) return;
  // Dragging up from y 200 to 190 gives 10, so the content follows the pointer upwards.
  const int32_t dy = last_.y() - p.y();
  last_ = p;
  if (dy != 0) ScrollBy(dy);
}

void LDialog::EndGrab() {
  // With both buttons down, releasing one keeps the grab going until the other is released too.
  if (leftHeld_ || middleHeld_ || !grabbing_) return;
  grabbing_ = false;
  // Only a cursor this grab put up is taken down again.
  if (cursorReplaced_) {
    QGuiApplication::restoreOverrideCursor();
    cursorReplaced_ = false;
  }
}

void LDialog::CancelGrab() {
  leftHeld_ = false;
  middleHeld_ = false;
  EndGrab();
}

void LDialog::OnMousePress(QMouseEvent *e) {
  haveEventPos_ = true;
  eventPos_ = e->globalPosition().toPoint();
  if (e->button() == Qt::LeftButton) {
    leftHeld_ = true;
    BeginGrab();
  } else if (e->button() == Qt::MiddleButton) {
    middleHeld_ = true;
    BeginGrab();
  } else if (e->button() == Qt::RightButton) {
    // Ends the drag even if another button is still down; later moves then do nothing until a new
    // press.
    CancelGrab();
  }
  haveEventPos_ = false;
}

void LDialog::OnMouseRelease(QMouseEvent *e) {
  haveEventPos_ = true;
  eventPos_ = e->globalPosition().toPoint();
  if (e->button() == Qt::LeftButton) {
    leftHeld_ = false;
    EndGrab();
  } else if (e->button() == Qt::MiddleButton) {
    middleHeld_ = false;
    EndGrab();
  }
  haveEventPos_ = false;
}

void LDialog::OnMouseMove(QMouseEvent *e) {
  haveEventPos_ = true;
  eventPos_ = e->globalPosition().toPoint();
  ContinueGrab();
  haveEventPos_ = false;
}

// The templates are laid out for a narrower font than the program's sans: a caption that does not
// fit its box may run on to the right, up to the next control beside it or the page's edge, and a
// label may also start further left, up to the control before it, instead of being cut off.
void LDialog::FitCaptions(const res::DialogTemplate &t) {
  QWidget *page = Widget();
  if (!page) return;
  const QList<QWidget *> kids = page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
  // Captions and widgets are paired by index, so the page's direct children must be exactly the
  // template's items in the same order. With a different count nothing is adjusted.
  if (kids.size() != t.itemCount) return;
  for (int32_t i = 0; i < t.itemCount; ++i) {
    const res::DialogItem &item = t.items[i];
    // The low four style bits tell the kind of button only for the BUTTON class, hence the class
    // name test.
    const bool check = (item.style & 0xF) == res::kButtonAutoCheckBox &&
                       std::strcmp(item.windowClass, "BUTTON") == 0;
    const bool label = (item.style & res::kStyleLeftText) != 0;
    if ((!check && !label) || !item.text[0]) continue;
    QWidget *w = kids[i];
    const QFontMetrics fm(w->font());
    const QString text = plat::ui::FromAnsi(item.text);
    const int32_t need = fm.horizontalAdvance(text) + 2 +
                         (check ? kCheckTextLeft + fm.horizontalAdvance(QLatin1Char(' ')) : 0);
    const QRect own = w->geometry();
    if (need <= own.width()) continue;
    int32_t limit = page->width();
    for (int32_t j = 0; j < t.itemCount; ++j) {
      // Geometry is read live, so captions widened earlier in the loop count at their new size.
      // Controls whose vertical spans overlap are taken to share a row.
      const QRect other = kids[j]->geometry();
      if (j == i || other.left() <= own.left()) continue;
      if (other.top() <= own.bottom() && other.bottom() >= own.top()) {
        limit = std::min(limit, other.left() - 2);
      }
    }
    // Example: a label at 50, 60 wide, needs 100 and the next control starts at 130. The limit is
    // 128, so the right edge stops there with only 78 available. If the control before it ends at
    // 20, the left limit is 23 and the label starts at 28, which gives the full 100.
    const int32_t right =
        own.left() + std::max<int32_t>(own.width(), std::min(need, limit - own.left()));
    int32_t left = own.left();
    if (label && right - left < need) {
      // A label may also start further left, up to the control before it on its row.
      int32_t leftLimit = 0;
      for (int32_t j = 0; j < t.itemCount; ++j) {
        const QRect other = kids[j]->geometry();
        if (j == i || other.right() >= own.left()) continue;
        if (other.top() <= own.bottom() && other.bottom() >= own.top()) {
          leftLimit = std::max(leftLimit, other.right() + 3);
        }
      }
      left = std::max(leftLimit, right - need);
    }
    if (left != own.left() || right != own.left() + own.width()) {
      w->setGeometry(left, own.top(), right - left, own.height());
    }
  }
}
