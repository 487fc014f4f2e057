// Where the program's new windows go: into free room of the screen beside the main window, each
// title bar on the screen. PlaceInFreeSpace is plain arithmetic on outer (frame) rectangles, so it
// is tried without a window system; the other functions gather its inputs from the windows.
#pragma once

#include <initializer_list>
#include <vector>

#include <QtCore/QRect>
#include <QtCore/QSize>

class QWidget;

namespace plat::ui {

// For each size in turn, an outer rectangle inside `area` (as far as its size allows, its top
// edge never above the area) that covers neither the main window, nor the open windows, nor the
// ones placed before it, and stands as near the main window as the room allows: beside it on the
// right, then on the left, below or above it, level with its edge; else anywhere free. Where no
// free room holds a size, the place that covers least of the others (the main window counting
// double).
std::vector<QRect> PlaceInFreeSpace(const QRect &area, const QRect &main,
                                    const std::vector<QRect> &open,
                                    const std::vector<QSize> &sizes);

// The outer rectangle of a top-level window: its frame where the window system has put one
// around it, else its client rectangle grown by the frame of the program's other windows.
QRect OuterRect(const QWidget *window);

// The outer rectangles of the program's visible top-level windows, but for those given.
std::vector<QRect> OpenWindowRects(std::initializer_list<const QWidget *> except);

// The free places for new windows of these outer sizes beside the main window, on its screen
// (without one, on the primary screen); the windows given are not counted as open.
std::vector<QRect> FreePlacesBeside(const QWidget *main, const std::vector<QSize> &sizes,
                                    std::initializer_list<const QWidget *> except = {});

// The place for one new window of that outer size beside the main window; false (and the place
// where it covers least) when no free room holds it.
bool FindFreePlace(const QWidget *main, const QSize &size, QRect &place,
                   std::initializer_list<const QWidget *> except = {});

// For a window that may take one of several sizes (largest first): the place of the first size
// that finds free room beside the main window; where none does, that of the last size.
QRect FreePlaceForOneOf(const QWidget *main, const std::vector<QSize> &sizes,
                        std::initializer_list<const QWidget *> except = {});

}  // namespace plat::ui
