// Helpers of the window tests: the fixed look, synthetic input with explicit times, an injected
// tick clock, and waiting on a condition.
#pragma once

#include <cstdint>
#include <functional>

#include <QtCore/QPoint>
#include <QtGui/QImage>

class QWidget;

namespace vztest {

// Fusion, a fixed light palette (white window colour), an 11-pixel sans font.
void ApplyFixedLook();

// The tick clock the window code reads; each test starts it at 1000.
struct FakeTicks {
  FakeTicks();
  ~FakeTicks();
  static void Set(uint32_t t);
  static void Advance(int32_t d);
  static uint32_t Now();
};

// Mouse events straight to the widget, at client positions, with an explicit time stamp.
void MousePress(QWidget *w, QPoint p, int button = 1, int modifiers = 0, uint64_t time = 0);
void MouseRelease(QWidget *w, QPoint p, int button = 1, int modifiers = 0, uint64_t time = 0);
void MouseMove(QWidget *w, QPoint p, int buttons = 1, int modifiers = 0, uint64_t time = 0);
void MouseDoubleClick(QWidget *w, QPoint p, int button = 1, uint64_t time = 0);
void Wheel(QWidget *w, QPoint p, int delta);
void Key(QWidget *w, int key, int modifiers = 0, const char *text = "");
void TypeText(QWidget *w, const char *text);
// Sends the timer event of that id to the widget.
void FireTimer(QWidget *w, int id);
// Shows the top-level window of w, activates it and gives w the focus.
void ShowAndFocus(QWidget *top, QWidget *focus = nullptr);
// Runs the event loop until the condition holds (bounded at 30 s, which only ends a hung test).
bool PumpUntil(const std::function<bool()> &condition);
// The widget as drawn.
QImage Grab(QWidget *w);
// A pixel as 0xRRGGBB.
uint32_t PixelAt(const QImage &image, int x, int y);

}  // namespace vztest
