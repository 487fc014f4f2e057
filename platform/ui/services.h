// The window-system services the windows call: system colours, the tick clock (replaceable by
// tests), pointer hiding and warping, double-click limits, screens and work areas, standard
// icons, and the nested event pump with the application's quit request.
#pragma once

#include <cstdint>
#include <vector>

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtGui/QIcon>

class QWidget;

namespace plat::ui {

// ---- Colours: 32-bit RGB values with red in the low byte. ----
enum class SysColor {
  kButtonText,
  kButtonFace,
  kButtonHighlight,
  kButtonShadow,
  kLight3D,
  kDarkShadow3D,
  kWindowText,
  kWindow,
};
// From the application's palette (Button text, Button, Light, Dark, Midlight, Shadow, Text, Base).
uint32_t GetSysColor(SysColor which);
inline uint32_t Rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r & 255) | static_cast<uint32_t>(g & 255) << 8 |
         static_cast<uint32_t>(b & 255) << 16;
}
inline QColor ToQColor(uint32_t c) {
  return QColor(static_cast<int>(c & 255), static_cast<int>((c >> 8) & 255),
                static_cast<int>((c >> 16) & 255));
}

// ---- Clock: 10 ms ticks; tests install their own source. ----
using TickSource = uint32_t (*)();
uint32_t UiTicks();
void SetTickSource(TickSource source);  // null: the monotonic clock

// ---- Pointer ----
// Hides the pointer over the whole program until ShowPointer (pairs nest).
void HidePointer();
void ShowPointer();
// Puts the pointer at a point of the widget; false where the window system refuses to warp (the
// caller then measures motion from where the pointer is, a relative-motion capture).
bool WarpPointer(QWidget *widget, QPoint client);
// The pointer in screen coordinates.
QPoint PointerPos();

// ---- Double clicks ----
int32_t DoubleClickTime();   // ms
int32_t DoubleClickWidth();  // the box in which a second click counts, pixels
int32_t DoubleClickHeight();

// ---- Screens ----
std::vector<QRect> ScreenWorkAreas();
QRect PrimaryWorkArea();
QRect PrimaryScreenRect();

// ---- Standard icons by their system ids (32512 application, 32513 hand/error, 32514 question,
// 32515 exclamation, 32516 asterisk/information, 32517 win logo); a null icon for other ids. ----
QIcon SystemIcon(int32_t id);

// ---- Event pump and quit request ----
// The application asks its loops to end (there is no quit message to post again in Qt).
void RequestQuit(int32_t exitCode);
bool IsQuitRequested(int32_t *exitCode = nullptr);
void ClearQuitRequest();
// Runs what is waiting in the event queue, without waiting for more.
void ProcessWaitingEvents();

}  // namespace plat::ui
