// The program's resource catalogue as data: the string table, dialog templates, menus and
// toolbars. Images (bitmaps, cursors, icons) live in images.qrc and are looked up by id through
// the window layer (platform/ui/resources.h), which is also where these tables are read.
//
// Dialog templates give every rectangle in dialog units; the window layer converts them to pixels
// with fixed base units, so a template has the same pixel size on every machine. Windows of later
// parts of the program add their templates, strings and images here.
#pragma once

#include <cstdint>

namespace res {

// Window styles of a template or an item, by meaning (the window layer maps them onto widgets),
// above the low nibble, which holds a button's style.
inline constexpr uint32_t kStyleChild = 0x10;
inline constexpr uint32_t kStyleVisible = 0x20;
inline constexpr uint32_t kStylePopup = 0x40;
inline constexpr uint32_t kStyleCaption = 0x80;
inline constexpr uint32_t kStyleSysMenu = 0x100;
inline constexpr uint32_t kStyleVScroll = 0x200;
inline constexpr uint32_t kStyleTabStop = 0x400;
inline constexpr uint32_t kStyleCentre = 0x800;          // a frame opens centred
inline constexpr uint32_t kStyleDefaultButton = 0x1000;  // the first button of a box
inline constexpr uint32_t kStyleLeftText = 0x2000;
inline constexpr uint32_t kStyleIcon = 0x4000;        // a static that shows an icon
inline constexpr uint32_t kStyleEtchedHorz = 0x8000;  // a static drawn as an etched horizontal line
inline constexpr uint32_t kStyleSunken = 0x10000;     // a static drawn as a sunken line
inline constexpr uint32_t kStyleCentreImage = 0x20000;  // static text centred vertically
inline constexpr uint32_t kStyleAutoHScroll = 0x40000;
inline constexpr uint32_t kStyleEditable = 0x80000;     // a combo box with an edit part
inline constexpr uint32_t kStyleMultiLine = 0x100000;   // an edit of several lines
inline constexpr uint32_t kStyleReadOnly = 0x200000;    // an edit the user cannot change
inline constexpr uint32_t kStyleCentreText = 0x400000;  // static text centred horizontally

// Button styles keep their low-nibble meaning: bit 0x2 marks a check-like (toggle) button.
inline constexpr uint32_t kButtonPush = 0x0;
inline constexpr uint32_t kButtonCheckBox = 0x2;
inline constexpr uint32_t kButtonAutoCheckBox = 0x3;
inline constexpr uint32_t kButtonGroupBox = 0x7;
inline constexpr uint32_t kButtonAutoRadio = 0x9;
inline constexpr uint32_t kButtonOwnerDraw = 0xB;

struct DialogItem {
  int32_t id;
  const char *windowClass;  // "BUTTON", "STATIC", "EDIT", "COMBOBOX"
  uint32_t style;           // window styles (above) | button style in the low nibble for buttons
  int16_t x, y, cx, cy;     // dialog units
  const char *text;
};

struct DialogTemplate {
  int32_t id;
  uint32_t style;
  int16_t cx, cy;  // client size in dialog units
  const char *caption;
  const char *fontName;
  int16_t fontPoints;
  const DialogItem *items;
  int32_t itemCount;
};

struct StringEntry {
  int32_t id;
  const char *text;  // Windows-1252
};

// A menu as a flat list: level 0 items are the top row (popups), level 1 their items. Command 0
// is a separator; a level-1 item with command -1 opens a popup whose items follow at level 2.
struct MenuItem {
  int8_t level;
  int32_t command;
  const char *text;
};

struct MenuResource {
  int32_t id;
  const MenuItem *items;
  int32_t itemCount;
};

// A toolbar: its button image strip (an image id) and its commands in order; 0 is a separator.
struct ToolbarResource {
  int32_t id;
  int32_t imageId;
  const int32_t *commands;
  int32_t commandCount;
};

// The tables (sorted by id is not required). Null when the id is not in the catalogue.
const StringEntry *FindString(int32_t id);
const DialogTemplate *FindDialog(int32_t id);
const MenuResource *FindMenu(int32_t id);
const ToolbarResource *FindToolbar(int32_t id);
// The image file of a bitmap, cursor or icon id inside the image resources (":/vz/..."), or null.
const char *FindImagePath(int32_t id);
// For a cursor: its hot spot.
bool FindCursorHotSpot(int32_t id, int32_t &x, int32_t &y);

// Every id the catalogue holds, for the test that checks ids are used and exist.
int32_t StringCount();
// Every dialog template, for the test that lays each one out.
int32_t DialogCount();
const DialogTemplate &DialogAt(int32_t i);
const StringEntry &StringAt(int32_t i);

// Makes the image resources known to Qt's resource system (a static library drops a resource
// object nobody references, so the window layer calls this before it loads an image).
void RegisterImages();

}  // namespace res
