/*
 * Answers the windows' questions about the system by asking Qt anew on each call, so a changed
 * palette, style or screen layout shows in the next answer. Kept here are just the replaceable
 * tick source and the quit flag with its code, plain variables without a lock. A quit request
 * raises the flag and also ends the running Qt loops; a loop that pumps with ProcessWaitingEvents
 * has to poll IsQuitRequested itself, and the flag stays up until ClearQuitRequest.
 */
#include "platform/ui/services.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QStyleHints>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

#include "platform/posix/clock.h"

namespace plat::ui {
namespace {

TickSource g_tickSource = nullptr;
bool g_quit = false;
int32_t g_quitCode = 0;

}  // namespace

uint32_t GetSysColor(SysColor which) {
  // The colours are read from the Active group, so a window without the focus gets the same
  // values.
  const QPalette p = QApplication::palette();
  QColor c;
  switch (which) {
    case SysColor::kButtonText:
      c = p.color(QPalette::Active, QPalette::ButtonText);
      break;
    case SysColor::kButtonFace:
      c = p.color(QPalette::Active, QPalette::Button);
      break;
    case SysColor::kButtonHighlight:
      c = p.color(QPalette::Active, QPalette::Light);
      break;
    case SysColor::kButtonShadow:
      c = p.color(QPalette::Active, QPalette::Dark);
      break;
    case SysColor::kLight3D:
      c = p.color(QPalette::Active, QPalette::Midlight);
      break;
    case SysColor::kDarkShadow3D:
      c = p.color(QPalette::Active, QPalette::Shadow);
      break;
    case SysColor::kWindowText:
      c = p.color(QPalette::Active, QPalette::Text);
      break;
    case SysColor::kWindow:
      c = p.color(QPalette::Active, QPalette::Base);
      break;
  }
  return Rgb(c.red(), c.green(), c.blue());
}

uint32_t UiTicks() {
  // The division drops the rest: 12345 ms is tick 1234. The result is held to 32 bits, so take the
  // time between two ticks as an unsigned difference.
  return g_tickSource ? g_tickSource() : static_cast<uint32_t>(plat::MonotonicMs() / 10);
}
void SetTickSource(TickSource source) {
  g_tickSource = source;
}

void HidePointer() {
  // Each call pushes onto Qt's stack of override cursors: after two hides, one ShowPointer still
  // leaves the pointer hidden.
  QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
}
void ShowPointer() {
  QGuiApplication::restoreOverrideCursor();
}

bool WarpPointer(QWidget *widget, QPoint client) {
  if (!widget) return false;
  const QPoint target = widget->mapToGlobal(client);
  QCursor::setPos(widget->screen(), target);
  // setPos reports no failure, so reading the position back is how a refused warp is noticed.
  return QCursor::pos(widget->screen()) == target;
}

QPoint PointerPos() {
  return QCursor::pos();
}

int32_t DoubleClickTime() {
  return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}
int32_t DoubleClickWidth() {
  return 4;
}
int32_t DoubleClickHeight() {
  return 4;
}

std::vector<QRect> ScreenWorkAreas() {
  std::vector<QRect> out;
  for (QScreen *s : QGuiApplication::screens()) out.push_back(s->availableGeometry());
  return out;
}

QRect PrimaryWorkArea() {
  QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect();
}

QRect PrimaryScreenRect() {
  QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect();
}

QIcon SystemIcon(int32_t id) {
  QStyle *style = QApplication::style();
  switch (id) {
    case 32512:
      return style->standardIcon(QStyle::SP_DesktopIcon);
    case 32513:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 32514:
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case 32515:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case 32516:
      return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case 32517:
      return style->standardIcon(QStyle::SP_ComputerIcon);
    default:
      return QIcon();
  }
}

void RequestQuit(int32_t exitCode) {
  g_quit = true;
  g_quitCode = exitCode;
  // exit() ends only loops that are already running; the flag set above keeps a request made
  // before that.
  if (QCoreApplication::instance()) QCoreApplication::exit(exitCode);
}

bool IsQuitRequested(int32_t *exitCode) {
  // Without a request the caller's variable is left untouched.
  if (exitCode && g_quit) *exitCode = g_quitCode;
  return g_quit;
}

void ClearQuitRequest() {
  g_quit = false;
}

void ProcessWaitingEvents() {
  // Deferred deletions are not run by a loop that only calls this; FlushDeferredDeletes does them.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace plat::ui
