// The resource catalogue (resources/resource_tables.h) as the windows use it: strings that a test
// may replace, images, cursors and icons by id, menus, and dialog templates built into widgets.
#pragma once

#include <cstdint>
#include <functional>

#include <QtCore/QRect>
#include <QtGui/QCursor>
#include <QtGui/QIcon>
#include <QtGui/QImage>

#include "resources/resource_tables.h"

class QMenu;
class QMenuBar;
class QWidget;

namespace plat::ui {

// The string of the table (Windows-1252), or null when the id has none. An empty replacement
// reads as empty.
const char *LoadResourceString(int32_t id);
// Replaces a string of the table (null removes it) until ResetResourceStrings: tests.
void SetResourceString(int32_t id, const char *text);
void ResetResourceStrings();

// Replaces the image file of an id (null: the id has no image) until ResetResourceImages: tests.
void SetResourceImage(int32_t id, const char *path);
void ResetResourceImages();

// Images by id; a null image, or false, when the id has none.
QImage LoadResourceImage(int32_t id);
bool LoadResourceCursor(int32_t id, QCursor &out);
QIcon LoadResourceIcon(int32_t id);
// A new menu bar of the menu resource: its level-0 items become sub-menus of the returned menu.
// Null when the id has none. The caller owns it. Every command item's action carries its command
// as data (an int); command 0 is a separator and -1 a nested popup (resources/resource_tables.h).
QMenu *LoadResourceMenu(int32_t id);
// The same popups appended to a window's menu bar; false when the id has none.
bool LoadResourceMenuBar(int32_t id, QMenuBar *bar);

// The template's rectangle of an item in pixels.
QRect ItemRect(const res::DialogItem &item);
// The template's client size in pixels.
QSize TemplateSize(const res::DialogTemplate &t);

// Builds a template's items as children of `dialog` (whose size becomes the template's). For each
// item `adopt` is asked first: it returns the widget of a member control made for that id (placed
// at the item's rectangle by the builder), or null, and then a plain widget of the item's class
// is made. Every item widget is findable with FindItem. False when an item cannot be made.
using ItemAdopter = std::function<QWidget *(const res::DialogItem &item, QWidget *parent)>;
bool BuildDialogItems(const res::DialogTemplate &t, QWidget *dialog, const ItemAdopter &adopt);
QWidget *FindItem(const QWidget *dialog, int32_t id);
// The id an item widget was built for, or -1.
int32_t ItemId(const QWidget *widget);
void SetItemId(QWidget *widget, int32_t id);

// The width a caption needs in its item widget (a label, a button of any kind, a group box) in
// the widget's font; 0 for a widget without caption.
int CaptionWidth(const QWidget *item);
// The font the templates were laid out for is narrower than the program's: when a caption of the
// dialog's items is wider than its item, every item's left and right edge and the dialog's width
// are stretched by one factor (the smallest that shows every caption whole), so columns stay
// aligned. Heights stay. Done by BuildDialogItems; dialogs built in code call it themselves. The
// factor used (1 when every caption fitted).
double FitDialogToCaptions(QWidget *dialog);
// The factor FitDialogToCaptions used on the dialog (1 before or without a stretch), and where a
// template's horizontal pixel position lands with that factor.
double CaptionStretch(const QWidget *dialog);
int StretchX(int x, double factor);

// The program's font is wider than the one the templates were laid out for: each label, check
// box and radio button of the dialog (left-aligned texts) grows to show its whole text, up to the
// next item on its line or the dialog's edge. Never shrinks an item.
void FitItemsToText(QWidget *dialog);

// The font of the program's dialogs: sans, 11 pixels (8 points at 96 dots per inch).
QFont DialogFont();

}  // namespace plat::ui
