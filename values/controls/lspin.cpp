/*
 * Turns mouse gestures on two kinds of owner-drawn spin buttons into step messages for the values
 * bound to them. A shared widget template forwards Qt events to its control, which keeps the
 * gesture state and paints itself. A press starts a repeat or a drag, moves and timer ticks send
 * further steps, and Release ends whatever runs with an end step before it finishes a postponed
 * disable. During a drag the pointer is hidden and moved back to the centre after each motion, so
 * the screen edge does not limit the travel. Each path that ends a drag must show the pointer
 * again, which pointerHidden_ tracks.
 */
#include "values/controls/lspin.h"

#include <cmath>
#include <cstdlib>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "platform/ui/services.h"
#include "system/sysclock.h"
#include "values/controls/controlcolors.h"
#include "values/controls/gdi_draw.h"
#include "values/controls/ldialog.h"
#include "values/core/lvalue.h"
#include "values/core/lvaluemodifyscope.h"

namespace {

constexpr int32_t kClick = 100;  // spin units
// Ten pixels of drag make 100 units, as much as one click.
constexpr int32_t kSpinDragUnitsPerPixel = 10;
constexpr int32_t kRepeatMs = 40;
constexpr int32_t kRepeatDelay = 50;  // ticks
constexpr int32_t kDragSlack = 6;     // pixels before a held half turns into a drag
constexpr int32_t kSlaveFlags = 0x10209;

// The spins' widget: painted by the owner, never a tab stop, no background erase.
template <class Ctl>
class SpinWidget : public QWidget, public plat::ui::OwnedWidget {
 public:
  SpinWidget(Ctl *owner, QWidget *parent) : QWidget(parent), OwnedWidget(owner) {
    setFocusPolicy(Qt::ClickFocus);
    // Qt does not clear the background for an opaque widget, so Draw has to cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 private:
  Ctl *Control() const { return static_cast<Ctl *>(Owner()); }
  void paintEvent(QPaintEvent *) override {
    if (!Control()) return;
    QPainter p(this);
    Control()->Draw(p, !isEnabled());
  }
  void mousePressEvent(QMouseEvent *e) override {
    if (Control()) Control()->OnMousePress(e);
  }
  // Qt delivers the second press of a quick pair as a double click instead of a press. LSpin
  // handles it as a press so that fast clicking loses no steps, while LSpinXY resets its values.
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    if (!Control()) return;
    if constexpr (std::is_same_v<Ctl, LSpinXY>) {
      Control()->OnMouseDoubleClick(e);
    } else {
      Control()->OnMousePress(e);
    }
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (Control()) Control()->OnMouseRelease(e);
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (Control()) Control()->OnMouseMove(e);
  }
  void keyPressEvent(QKeyEvent *e) override {
    if (Control() && Control()->OnKeyPress(e)) return;
    QWidget::keyPressEvent(e);
  }
  void timerEvent(QTimerEvent *e) override {
    if constexpr (std::is_same_v<Ctl, LSpin>) {
      if (Control()) Control()->OnTimer(e->timerId());
    }
  }
  void focusInEvent(QFocusEvent *) override {
    if (Control()) Control()->OnFocusIn();
  }
  void focusOutEvent(QFocusEvent *) override {
    if (Control()) Control()->OnFocusOut();
  }
};

// Both ends are inclusive here, while the right and bottom edges of a box are exclusive, hence the
// + 1.
void Row(QPainter &p, int32_t x0, int32_t x1, int32_t y, uint32_t c) {
  gdi::Fill(p, {x0, y, x1 + 1, y + 1}, c);
}
void Col(QPainter &p, int32_t x, int32_t y0, int32_t y1, uint32_t c) {
  gdi::Fill(p, {x, y0, x + 1, y1 + 1}, c);
}

// An arrow of rows of 5, 3 and 1 pixels in the box, pointing up or down.
void Arrow(QPainter &p, const gdi::Box &r, bool up, uint32_t c) {
  // In a box 11 wide and 8 high the centre is (5, 4). An up arrow then covers x 3 to 7 in row 5, 4
  // to 6 in row 4 and the single pixel 5 in row 3.
  const int32_t cx = r.left + (r.Width() - 1) / 2, cy = r.top + r.Height() / 2;
  const int32_t s = up ? 1 : -1;
  Row(p, cx - 2, cx + 2, cy + s, c);
  Row(p, cx - 1, cx + 1, cy, c);
  Row(p, cx, cx, cy - s, c);
}

// The engraved highlight of a disabled arrow.
void ArrowHighlight(QPainter &p, const gdi::Box &r, bool up, uint32_t c) {
  const int32_t cx = r.left + (r.Width() - 1) / 2, cy = r.top + r.Height() / 2;
  if (up) {
    Row(p, cx - 1, cx + 3, cy + 2, c);
  } else {
    gdi::Pixel(p, cx + 2, cy, c);
    gdi::Pixel(p, cx + 3, cy, c);
    gdi::Pixel(p, cx + 1, cy + 1, c);
    gdi::Pixel(p, cx + 2, cy + 1, c);
    gdi::Pixel(p, cx + 1, cy + 2, c);
  }
}

}  // namespace

// ---- LSpin -----------------------------------------------------------------------------------

LSpin::~LSpin() {
  // A gesture cut short by the control's end must give the pointer back.
  if (pointerHidden_) plat::ui::ShowPointer();
  // OnWindowGone also shows the pointer when this flag is set, so it is cleared to keep hide and
  // show calls paired.
  pointerHidden_ = false;
  DestroyWindow();
}

QWidget *LSpin::MakeWidget(QWidget *parent, uint32_t) {
  auto *w = new SpinWidget<LSpin>(this, parent);
  AttachWidget(w, w);
  return w;
}

// Drops a running gesture without an end step. The timer belongs to the widget, so it is killed
// while Widget() still gives one.
void LSpin::OnWindowGone() {
  if (timerId_ && Widget()) Widget()->killTimer(timerId_);
  timerId_ = 0;
  repeating_ = false;
  if (pointerHidden_) plat::ui::ShowPointer();
  pointerHidden_ = false;
  dragging_ = false;
}

bool LSpin::BindValue(const char *name, LMsgRegistryNode *node) {
  const bool ok = BindRef(name, node);
  UpdateEnabled();
  return ok;
}

void LSpin::UpdateEnabled() {
  ShowEnabled(Committed()->IsEnabled(), repeating_ || dragging_, disablePending_);
}

void LSpin::OnChanged(LValueNotifyMsg &) {
  UpdateEnabled();
}

// Adds the delta, in units of 1/65536, to a running total and sends that total. A click adds 100 *
// 65536 = 6553600. The product is formed in 64 bits because a long drag passes the 32-bit range:
// 4000 pixels give 40000 units, or 2621440000.
void LSpin::SendStep(int32_t delta, bool fine, bool begin, bool end) {
  const int32_t flags = ctlflags::Step(fine, begin, end, false);
  stepAmount_ = AddStepAmount(stepAmount_, static_cast<int64_t>(delta) * 65536);
  (void)ref_.Step(flags, stepCarry_, stepAmount_, 1);
}

void LSpin::Press(QPoint p) {
  QWidget *w = Widget();
  if (!w) return;
  w->setFocus(Qt::MouseFocusReason);
  // A second button pressed during a gesture starts nothing new, but the held flag its caller has
  // set can still switch the running gesture to fine steps.
  if (upperPressed_ || lowerPressed_ || repeating_ || dragging_) return;
  pressY_ = p.y();
  // With a height of 20, rows 0 to 8 step up and rows 11 to 19 step down. Rows 9 and 10 between
  // them start a drag at once.
  const int32_t width = w->width(), h = w->height(), half = h / 2;
  const bool inX = p.x() >= 0 && p.x() < width;
  if (inX && p.y() >= 0 && p.y() < half - 1) {
    upperPressed_ = true;
    w->update();
    StartRepeat();
  } else if (inX && p.y() >= half + 1 && p.y() < h) {
    lowerPressed_ = true;
    w->update();
    StartRepeat();
  } else {
    upperPressed_ = lowerPressed_ = true;
    w->update();
    StartDrag(p);
  }
}

// The first step goes out here with the begin mark, so a short click changes the value once
// without waiting for the timer.
void LSpin::StartRepeat() {
  if (repeating_ || dragging_) return;
  repeatStart_ = plat::ui::UiTicks();
  repeating_ = true;
  if (QWidget *w = Widget()) timerId_ = w->startTimer(kRepeatMs);
  SendStep(upperPressed_ ? kClick : -kClick, Fine(), true, false);
}

void LSpin::OnTimer(int id) {
  if (id != timerId_ || !repeating_) return;
  // The timer runs from the press on, but its ticks send nothing until more than kRepeatDelay has
  // passed. This separates a single click from a held button.
  if (TickDiff(plat::ui::UiTicks(), repeatStart_) > kRepeatDelay) {
    SendStep(upperPressed_ && !lowerPressed_ ? kClick : -kClick, Fine(), false, false);
  }
}

// The end step is left out when the repeat turns into a drag: the gesture goes on, and StopDrag
// sends the end for both parts.
void LSpin::StopRepeat(bool sendEnd) {
  if (!repeating_) return;
  if (timerId_ && Widget()) Widget()->killTimer(timerId_);
  timerId_ = 0;
  repeating_ = false;
  if (sendEnd) SendStep(0, false, false, true);
}

void LSpin::StartDrag(QPoint p) {
  if (dragging_ || repeating_) return;
  plat::ui::HidePointer();
  pointerHidden_ = true;
  // The pointer is not moved yet, so the first motion is measured from the press point and later
  // ones from the centre.
  anchorY_ = p.y();
  dragging_ = true;
}

// The pointer goes to the centre before it is shown, so that it reappears over the control and not
// where the last motion left it.
void LSpin::StopDrag(bool sendEnd) {
  if (!dragging_) return;
  (void)plat::ui::WarpPointer(Widget(), Centre());
  if (pointerHidden_) plat::ui::ShowPointer();
  pointerHidden_ = false;
  dragging_ = false;
  if (sendEnd) SendStep(0, false, false, true);
}

// StopRepeat and StopDrag do nothing unless their gesture runs, and the two never run together, so
// at most one end step is sent. The postponed disable comes last, when no gesture is left to
// interrupt.
void LSpin::Release() {
  upperPressed_ = lowerPressed_ = false;
  if (QWidget *w = Widget()) w->update();
  StopRepeat(true);
  StopDrag(true);
  FinishPendingDisable(disablePending_);
}

void LSpin::ReleaseCheck() {
  // With both buttons down, letting one go keeps the gesture alive until the other is up too.
  if (!leftHeld_ && !middleHeld_) Release();
}

void LSpin::OnMousePress(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  switch (e->button()) {
    case Qt::LeftButton:
      leftHeld_ = true;
      Press(e->position().toPoint());
      break;
    case Qt::MiddleButton:
      middleHeld_ = true;
      Press(e->position().toPoint());
      break;
    case Qt::RightButton:
      Release();
      break;
    default:
      break;
  }
}

void LSpin::OnMouseRelease(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  if (e->button() == Qt::LeftButton) {
    leftHeld_ = false;
    ReleaseCheck();
  } else if (e->button() == Qt::MiddleButton) {
    middleHeld_ = false;
    ReleaseCheck();
  }
}

void LSpin::OnMouseMove(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  const QPoint p = e->position().toPoint();
  if (dragging_) {
    // Moving the pointer back can cause a move event of its own. It arrives at the new anchor,
    // shows no difference and sends no step. From an anchor of 30, a move to 27 sends (30 - 27) *
    // 10 = 30 units upwards.
    if (p.y() != anchorY_) {
      SendStep((anchorY_ - p.y()) * kSpinDragUnitsPerPixel, Fine(), false, false);
      // Where the pointer cannot be moved back, motion counts from where it is.
      anchorY_ = plat::ui::WarpPointer(Widget(), Centre()) ? Centre().y() : p.y();
    }
  } else if (repeating_ && std::abs(p.y() - pressY_) > kDragSlack) {
    // A press at row 10 turns into a drag at row 17 or row 3, one pixel past the slack. Both
    // halves count as pressed from here on, which makes Draw show the drag picture. Steps already
    // sent stay in effect.
    upperPressed_ = lowerPressed_ = true;
    if (QWidget *w = Widget()) w->update();
    StopRepeat(false);
    StartDrag(p);
  }
}

bool LSpin::OnKeyPress(QKeyEvent *e) {
  if (e->key() == Qt::Key_D && (e->modifiers() & Qt::ControlModifier)) {
    return SendResetToDefault();
  }
  // Escape ends the gesture but is not consumed, so the base widget handles the key and a parent
  // can still react to it.
  if (e->key() == Qt::Key_Escape) Release();
  return false;
}

void LSpin::OnFocusIn() {
  // Spins do not scroll themselves into view; they only report the focus.
  if (LDialog *page = GetPage()) page->NotifyControlFocus(false, Widget());
}

void LSpin::OnFocusOut() {
  // The button release may go to another window once the focus is lost, so the held flags are
  // cleared here and the gesture ends now.
  if (leftHeld_ || middleHeld_) {
    leftHeld_ = middleHeld_ = false;
    ReleaseCheck();
  }
  FocusLost(false);
}

void LSpin::Draw(QPainter &p, bool disabled) {
  QWidget *w = Widget();
  if (!w) return;
  const int32_t width = w->width(), h = w->height();
  const gdi::Box all{0, 0, width, h};
  // With an odd height the lower half gets the extra row: 21 rows split into 10 and 11.
  const gdi::Box upper{0, 0, width, h / 2}, lower{0, h / 2, width, h};
  gdi::Fill(p, all, ControlColor(1));
  if (disabled) {
    for (const gdi::Box *b : {&upper, &lower}) gdi::Rect3d(p, *b, ControlColor(2), ControlColor(3));
    // The highlights go first, since the arrows are drawn over them.
    ArrowHighlight(p, upper, true, ControlColor(2));
    ArrowHighlight(p, lower, false, ControlColor(2));
    Arrow(p, upper, true, ControlColor(3));
    Arrow(p, lower, false, ControlColor(3));
    return;
  }
  if (upperPressed_ && lowerPressed_) {
    gdi::Rect3d(p, all, ControlColor(3), ControlColor(2));
    const int32_t cx = (width - 1) / 2, cy = h / 2;
    const uint32_t c = ControlColor(0);
    // Offsets from the centre for one continuous stroke of 11 lines: the upper head, the shaft,
    // the lower head, back up the shaft, and a last line from tip to tip.
    const int32_t pts[][2] = {{0, -5}, {3, -2}, {0, -2}, {0, 2},   {3, 2},  {0, 5},
                              {-3, 2}, {0, 2},  {0, -2}, {-3, -2}, {0, -5}, {0, 5}};
    for (size_t i = 0; i + 1 < std::size(pts); ++i) {
      gdi::Line(p, cx + pts[i][0], cy + pts[i][1], cx + pts[i + 1][0], cy + pts[i + 1][1], c);
    }
    gdi::Line(p, cx - 1, cy - 3, cx + 2, cy - 3, c);
    gdi::Line(p, cx - 1, cy + 3, cx + 2, cy + 3, c);
    return;
  }
  // Swapping the two edge colours makes the pressed half look sunken.
  gdi::Rect3d(p, upper, ControlColor(upperPressed_ ? 3 : 2), ControlColor(upperPressed_ ? 2 : 3));
  gdi::Rect3d(p, lower, ControlColor(lowerPressed_ ? 3 : 2), ControlColor(lowerPressed_ ? 2 : 3));
  Arrow(p, upper, true, ControlColor(0));
  Arrow(p, lower, false, ControlColor(0));
}

// ---- LSpinXY ---------------------------------------------------------------------------------

LSpinXY::~LSpinXY() {
  if (pointerHidden_) plat::ui::ShowPointer();
  pointerHidden_ = false;
  DestroyWindow();
}

QWidget *LSpinXY::MakeWidget(QWidget *parent, uint32_t) {
  auto *w = new SpinWidget<LSpinXY>(this, parent);
  AttachWidget(w, w);
  return w;
}

void LSpinXY::SetMode(int32_t mode) {
  mode_ = mode;
  if (QWidget *w = Widget()) w->update();
}

bool LSpinXY::BindValues(const char *xName, const char *yName, LMsgRegistryNode *node) {
  // Both binds run before their results are combined, so a failure on x does not keep y from being
  // bound.
  const bool okX = xRef_.Bind(static_cast<LMsgReceiverInterface *>(this), xName, node);
  const bool okY = yRef_.Bind(static_cast<LMsgReceiverInterface *>(this), yName, node);
  UpdateEnabled();
  return okX && okY;
}

bool LSpinXY::BindValuesWithMode(int32_t mode, const char *xName, const char *yName,
                                 LMsgRegistryNode *node) {
  SetMode(mode);
  return BindValues(xName, yName, node);
}

void LSpinXY::ResetValues() {
  (void)xRef_.ResetToDefault(0x10708, 1);
  (void)yRef_.ResetToDefault(0x10708, 1);
}

// One disabled value is enough to disable the whole control, since a drag can change both.
void LSpinXY::UpdateEnabled() {
  const bool enabled = xRef_.Resolve()->GetCommittedValue()->IsEnabled() &&
                       yRef_.Resolve()->GetCommittedValue()->IsEnabled();
  ShowEnabled(enabled, dragging_, disablePending_);
}

void LSpinXY::OnChanged(LValueNotifyMsg &) {
  UpdateEnabled();
}

// An axis without motion is skipped, but begin and end marks go to both values, so each sees the
// gesture close even if it never moved.
void LSpinXY::SendSteps(int32_t dx, int32_t dy, bool begin, bool end) {
  const int32_t flags = ctlflags::Step(Fine(), begin, end, false);
  LValueModifyScope scope(LValueMsg::kFlagsProgram);
  if (begin || end || dx != 0) {
    int32_t carry = 0;
    xStepAmount_ = AddStepAmount(xStepAmount_, static_cast<int64_t>(dx) * 65536);
    (void)xRef_.Step(flags, carry, xStepAmount_, 1);
  }
  if (begin || end || dy != 0) {
    int32_t carry = 0;
    yStepAmount_ = AddStepAmount(yStepAmount_, static_cast<int64_t>(dy) * 65536);
    (void)yRef_.Step(flags, carry, yStepAmount_, 1);
  }
}

void LSpinXY::StartDrag(QPoint p) {
  if (dragging_) return;
  plat::ui::HidePointer();
  pointerHidden_ = true;
  anchor_ = p;
  dragging_ = true;
  coupled_ = false;
  // In proportional mode the values are coupled only if both have the same type, 1 (read as
  // integer) or 2 (read as double). Otherwise coupled_ stays false and the drag moves them
  // independently, as in free mode.
  if (mode_ != kProportional) return;
  LValue *x = xRef_.Resolve()->GetCommittedValue();
  LValue *y = yRef_.Resolve()->GetCommittedValue();
  const int32_t type = x->GetType(1);
  if (type != y->GetType(1) || (type != 1 && type != 2)) return;
  coupled_ = true;
  coupledFloating_ = type == 2;
  const double xv = coupledFloating_ ? x->GetDouble(1) : x->GetInt(1);
  const double yv = coupledFloating_ ? y->GetDouble(1) : y->GetInt(1);
  // The value with the larger magnitude leads, which keeps the ratio between -1 and 1 and the
  // divisor away from zero. With x = 200 and y = 50, x leads with ratio 0.25, so x = 240 later
  // gives y = 60. Two zeros get ratio 1 and move together. The ratio is fixed for the whole drag,
  // so rounding of the follower does not build up.
  if (std::fabs(xv) >= std::fabs(yv)) {
    xIsMaster_ = true;
    ratio_ = xv == 0.0 ? 1.0 : yv / xv;
  } else {
    xIsMaster_ = false;
    ratio_ = xv / yv;
  }
}

void LSpinXY::StopDrag() {
  if (!dragging_) return;
  (void)plat::ui::WarpPointer(Widget(), Centre());
  if (pointerHidden_) plat::ui::ShowPointer();
  pointerHidden_ = false;
  dragging_ = false;
  SendSteps(0, 0, false, true);
}

void LSpinXY::Release() {
  pressed_ = false;
  if (QWidget *w = Widget()) w->update();
  StopDrag();
  FinishPendingDisable(disablePending_);
}

void LSpinXY::ReleaseCheck() {
  if (!leftHeld_ && !middleHeld_) Release();
}

void LSpinXY::OnMousePress(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  const QPoint p = e->position().toPoint();
  // A right click ends the drag first, so the end step is sent before the values are reset.
  if (e->button() == Qt::RightButton) {
    Release();
    ResetValues();
    return;
  }
  if (e->button() == Qt::LeftButton) {
    leftHeld_ = true;
  } else if (e->button() == Qt::MiddleButton) {
    middleHeld_ = true;
  } else {
    return;
  }
  if (QWidget *w = Widget()) w->setFocus(Qt::MouseFocusReason);
  if (pressed_ || dragging_) return;
  const uint64_t t = e->timestamp();
  // Recognises a double click that arrives as two plain presses, within the system's limits for
  // time and distance. A previous time of 0 means that no click has been recorded yet.
  if (leftHeld_ && previousClickTime_ != 0 &&
      t - previousClickTime_ <= static_cast<uint64_t>(plat::ui::DoubleClickTime()) &&
      std::abs(previousClick_.x() - p.x()) <= plat::ui::DoubleClickWidth() &&
      std::abs(previousClick_.y() - p.y()) <= plat::ui::DoubleClickHeight()) {
    ResetValues();
    return;
  }
  previousClick_ = p;
  previousClickTime_ = t;
  pressed_ = true;
  if (QWidget *w = Widget()) w->update();
  StartDrag(p);
}

void LSpinXY::OnMouseDoubleClick(QMouseEvent *) {
  ResetValues();
}

void LSpinXY::OnMouseRelease(QMouseEvent *e) {
  if (e->button() == Qt::LeftButton) {
    leftHeld_ = false;
    ReleaseCheck();
  } else if (e->button() == Qt::MiddleButton) {
    middleHeld_ = false;
    ReleaseCheck();
  }
}

void LSpinXY::OnMouseMove(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  if (!dragging_) return;
  const QPoint p = e->position().toPoint();
  // Motion to the right and upwards counts as positive; y is subtracted the other way round
  // because widget rows grow downwards.
  const int32_t dx = (p.x() - anchor_.x()) * kSpinDragUnitsPerPixel;
  const int32_t dy = (anchor_.y() - p.y()) * kSpinDragUnitsPerPixel;
  if (coupled_) {
    LValueModifyScope scope(LValueMsg::kFlagsProgram);
    LValueHandlerBiRef &master = xIsMaster_ ? xRef_ : yRef_;
    LValueHandlerBiRef &slave = xIsMaster_ ? yRef_ : xRef_;
    int32_t &amount = xIsMaster_ ? xStepAmount_ : yStepAmount_;
    const int32_t flags = ctlflags::Step(Fine(), false, false, false);
    int32_t carry = 0;
    // Only vertical motion drives a coupled drag. The master is stepped first and then read back,
    // so the slave follows the value the master really took, not the one asked for.
    amount = AddStepAmount(amount, static_cast<int64_t>(dy) * 65536);
    (void)master.Step(flags, carry, amount, 1);
    // A master that went away (its handler destroyed mid-drag) reads nothing: the slave stays.
    LValue *m = master.Resolve()->GetCurrentValue();
    double mv = 0.0;
    int32_t mi = 0;
    if (coupledFloating_ && m->GetDouble(mv, 1)) {
      (void)slave.SetDouble(kSlaveFlags, mv * ratio_, 1);
    } else if (!coupledFloating_ && m->GetInt(mi, 1)) {
      // Rounded half away from zero, so negative products come out as they do mirrored.
      const double v = std::round(static_cast<double>(mi) * ratio_);
      // Converting a double outside the int32_t range is undefined, so the product is clamped
      // first. A master of -2147483648 with ratio -1 gives 2147483648, which is held at
      // 2147483647.
      const double held = v > 2147483647.0 ? 2147483647.0 : v < -2147483648.0 ? -2147483648.0 : v;
      (void)slave.SetInt(kSlaveFlags, static_cast<int32_t>(held), 1);
    }
  } else {
    SendSteps(dx, dy, false, false);
  }
  // Sideways motion recentres the pointer even when coupled, so it cannot drift off the control.
  // No motion means no move back, which stops the move event caused by the last one from starting
  // another.
  if (dx != 0 || dy != 0) {
    anchor_ = plat::ui::WarpPointer(Widget(), Centre()) ? Centre() : p;
  }
}

bool LSpinXY::OnKeyPress(QKeyEvent *e) {
  if (e->key() == Qt::Key_D && (e->modifiers() & Qt::ControlModifier)) {
    // The key resets the pair only when both values have a default; otherwise it is left to the
    // base widget. The right button and the double click reset without this test.
    if (xRef_.Resolve()->GetCommittedValue()->HasDefault() &&
        yRef_.Resolve()->GetCommittedValue()->HasDefault()) {
      ResetValues();
      return true;
    }
    return false;
  }
  if (e->key() == Qt::Key_Escape) Release();
  return false;
}

void LSpinXY::OnFocusIn() {
  if (LDialog *page = GetPage()) page->NotifyControlFocus(false, Widget());
}

void LSpinXY::OnFocusOut() {
  // As in LSpin, a lost focus counts as letting go of both buttons, which ends the drag and brings
  // the pointer back.
  if (leftHeld_ || middleHeld_) {
    leftHeld_ = middleHeld_ = false;
    ReleaseCheck();
  }
  if (LDialog *page = GetPage()) page->NotifyControlFocusLost(false);
}

void LSpinXY::Draw(QPainter &p, bool disabled) {
  QWidget *w = Widget();
  if (!w) return;
  const gdi::Box all{0, 0, w->width(), w->height()};
  // The frame covers the outermost pixels and the fill the rest, so together they paint the whole
  // widget.
  gdi::Rect3d(p, all, ControlColor(dragging_ ? 3 : 2), ControlColor(dragging_ ? 2 : 3));
  gdi::Fill(p, all.Shrunk(1), ControlColor(1));
  const int32_t cx = w->width() / 2, cy = w->height() / 2;
  // Draws four arrowheads pointing outwards around the centre. The upper one is 1 pixel wide at y
  // - 6, 3 at y - 5 and 5 at y - 4, and the others mirror it. The middle shows the mode: a 3x3
  // square for proportional, a cross 7 pixels long each way otherwise.
  auto glyph = [&](int32_t ox, int32_t oy, uint32_t c) {
    const int32_t x = cx + ox, y = cy + oy;
    for (int32_t k = 0; k < 3; ++k) {
      Row(p, x - k, x + k, y - 6 + k, c);  // up
      Row(p, x - k, x + k, y + 6 - k, c);  // down
      Col(p, x - 6 + k, y - k, y + k, c);  // left
      Col(p, x + 6 - k, y - k, y + k, c);  // right
    }
    if (mode_ == kProportional) {
      gdi::Fill(p, {x - 1, y - 1, x + 2, y + 2}, c);
    } else {
      Row(p, x - 3, x + 3, y, c);
      Col(p, x, y - 3, y + 3, c);
    }
  };
  if (disabled) {
    // The copy shifted by one pixel goes underneath and gives the disabled picture its engraved
    // look.
    glyph(1, 1, ControlColor(2));
    glyph(0, 0, ControlColor(3));
  } else {
    glyph(0, 0, ControlColor(0));
  }
}
