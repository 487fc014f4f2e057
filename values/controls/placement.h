// Keeping windows on the visible desktop: the union of the work areas of all screens. ClampRect
// is plain arithmetic (window-free); the others ask the window system.
#pragma once

#include <cstdint>

class QWidget;
class LRegKey;

// Left, top, right, bottom in screen coordinates (right and bottom outside).
struct LRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const LRect &) const = default;
};

// Moves (never resizes) the rectangle so that it sticks out of the bounds on each side by at
// most the margin, or half its own width or height where that is smaller; the left and top edges
// win over the right and bottom, and the top edge (the title bar) never lies above the bounds.
// True when it moved.
bool ClampRect(LRect &r, const LRect &bounds, int32_t margin);
// Shrinks the rectangle, keeping its left and top edges, to at most the area's width and height;
// true when it shrank.
bool LimitRectSize(LRect &r, const LRect &area);
// The largest size of the same shape as width x height (4:3 stays 4:3) that fits into
// maxWidth x maxHeight; the size itself when it fits, never below 1 x 1.
void FitSizeKeepingShape(int32_t &width, int32_t &height, int32_t maxWidth, int32_t maxHeight);
// The union of the screens' work areas; false, with an all-zero rectangle, without screens.
bool GetDesktopWorkArea(LRect &out);
// A window's rectangle made to fit the screens: no larger than the work area of the screen that
// holds most of it (the primary one where none does), then ClampRect against the desktop (else the
// primary work area, else the primary screen); false and no change without usable bounds.
bool ClampRectToScreen(LRect &r, int32_t margin);
// Moves a top-level window back onto the desktop (ClampRectToScreen's place) without resizing or
// activating it; false for no window, a child window, or when no move is needed.
bool KeepWindowOnScreen(QWidget *window, int32_t margin);

// A window's saved outer rectangle: "Left", "Top", "Width" and "Height" of the key. False when a
// value is missing or the size is not one a screen could show (then the rectangle is unchanged).
bool ReadPlacement(LRegKey &key, LRect &r);
// Writes the four values; false when one could not be written.
bool WritePlacement(LRegKey &key, const LRect &r);
