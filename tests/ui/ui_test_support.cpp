/*
 * Drives widgets in tests without a real mouse, keyboard or clock. The mouse functions share
 * SendMouse and TypeText goes through Key; input and timer events are delivered with sendEvent, so
 * the widget has handled them when the call returns. ApplyFixedLook and FakeTicks fix the look and
 * the time, which would otherwise differ between machines and runs. PumpUntil is for tests that
 * depend on the real event loop.
 */
#include "tests/ui/ui_test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/services.h"

namespace vztest {
namespace {

// The tick source is installed as a plain function pointer, so its value has to live outside any
// FakeTicks object; two such objects would share it.
uint32_t g_ticks = 1000;
uint32_t ReadTicks() {
  return g_ticks;
}

void SendMouse(QWidget *w, QEvent::Type type, QPoint p, Qt::MouseButton button,
               Qt::MouseButtons buttons, int modifiers, uint64_t time) {
  // The event carries the position relative to the widget, to its window and to the screen, so p
  // is mapped for each.
  QMouseEvent e(type, QPointF(p), QPointF(w->mapTo(w->window(), p)), QPointF(w->mapToGlobal(p)),
                button, buttons, Qt::KeyboardModifiers(modifiers));
  // Zero means that no time was given and leaves the event's own time stamp alone.
  if (time) e.setTimestamp(time);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

void ApplyFixedLook() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p;
  p.setColor(QPalette::Window, QColor(240, 240, 240));
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::Button, QColor(240, 240, 240));
  p.setColor(QPalette::ButtonText, Qt::black);
  p.setColor(QPalette::Light, Qt::white);
  p.setColor(QPalette::Midlight, QColor(227, 227, 227));
  p.setColor(QPalette::Dark, QColor(160, 160, 160));
  p.setColor(QPalette::Mid, QColor(200, 200, 200));
  p.setColor(QPalette::Shadow, QColor(105, 105, 105));
  QApplication::setPalette(p);
  QApplication::setFont(plat::ui::DialogFont());
  // Without animation, a combo box or menu has its final look as soon as it is shown.
  QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
  QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
}

FakeTicks::FakeTicks() {
  g_ticks = 1000;
  plat::ui::SetTickSource(&ReadTicks);
}
FakeTicks::~FakeTicks() {
  plat::ui::SetTickSource(nullptr);
}
void FakeTicks::Set(uint32_t t) {
  g_ticks = t;
}
void FakeTicks::Advance(int32_t d) {
  // Unsigned addition wraps, so a negative step moves the clock back: 1000 with -1 gives 999. It
  // also lets a test step across the 32-bit overflow.
  g_ticks += static_cast<uint32_t>(d);
}
uint32_t FakeTicks::Now() {
  return g_ticks;
}

// Takes one button, not a mask: 3 gives NoButton, although the callers still pass the raw number
// on as the buttons held down.
static Qt::MouseButton ButtonOf(int b) {
  switch (b) {
    case 1:
      return Qt::LeftButton;
    case 2:
      return Qt::RightButton;
    case 4:
      return Qt::MiddleButton;
    default:
      return Qt::NoButton;
  }
}

void MousePress(QWidget *w, QPoint p, int button, int modifiers, uint64_t time) {
  SendMouse(w, QEvent::MouseButtonPress, p, ButtonOf(button), Qt::MouseButtons(button), modifiers,
            time);
}
void MouseRelease(QWidget *w, QPoint p, int button, int modifiers, uint64_t time) {
  // The released button is no longer among those held, so the held set is empty.
  SendMouse(w, QEvent::MouseButtonRelease, p, ButtonOf(button), Qt::NoButton, modifiers, time);
}
void MouseMove(QWidget *w, QPoint p, int buttons, int modifiers, uint64_t time) {
  SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::MouseButtons(buttons), modifiers, time);
}
void MouseDoubleClick(QWidget *w, QPoint p, int button, uint64_t time) {
  SendMouse(w, QEvent::MouseButtonDblClick, p, ButtonOf(button), Qt::MouseButtons(button), 0, time);
}

void Wheel(QWidget *w, QPoint p, int delta) {
  // The delta goes in as the angle, in eighths of a degree, where 120 is one notch of a usual
  // wheel; the pixel delta stays empty.
  QWheelEvent e(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &e);
}

void Key(QWidget *w, int key, int modifiers, const char *text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers),
                  QString::fromLatin1(text));
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers),
                    QString::fromLatin1(text));
  QCoreApplication::sendEvent(w, &release);
}

void TypeText(QWidget *w, const char *text) {
  for (const char *c = text; *c; ++c) {
    const char s[2] = {*c, 0};
    // Both cases of a letter give the same key code and differ only in the text: 'b' and 'B' both
    // send Key_B. No Shift modifier is set for capitals.
    int key = (*c >= 'a' && *c <= 'z') ? Qt::Key_A + (*c - 'a') : static_cast<unsigned char>(*c);
    if (*c >= 'A' && *c <= 'Z') key = Qt::Key_A + (*c - 'A');
    Key(w, key, 0, s);
  }
}

void FireTimer(QWidget *w, int id) {
  // The id need not belong to a running timer, so tests can also send a foreign one.
  QTimerEvent e(id);
  QCoreApplication::sendEvent(w, &e);
}

void ShowAndFocus(QWidget *top, QWidget *focus) {
  top->show();
  top->activateWindow();
  QApplication::setActiveWindow(top);
  if (focus) focus->setFocus(Qt::OtherFocusReason);
  QCoreApplication::processEvents();
}

bool PumpUntil(const std::function<bool()> &condition) {
  QDeadlineTimer deadline(30000);
  // The condition is tested first, so one that already holds returns true without running any
  // events.
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::yieldCurrentThread();
  }
  return true;
}

QImage Grab(QWidget *w) {
  // One fixed pixel format makes grabbed images comparable.
  return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

uint32_t PixelAt(const QImage &image, int x, int y) {
  // The mask drops the alpha byte, which pixel() returns in the top eight bits.
  return image.pixel(x, y) & 0xFFFFFF;
}

}  // namespace vztest
