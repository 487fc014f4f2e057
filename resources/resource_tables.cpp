#include "resources/resource_tables.h"

#include <iterator>

namespace res {
namespace {

constexpr uint32_t kPage = kStyleChild | kStyleVisible;
constexpr uint32_t kFrame = kStylePopup | kStyleCaption | kStyleSysMenu;
constexpr uint32_t kButton = kStyleChild | kStyleVisible | kStyleTabStop | kButtonPush;
constexpr uint32_t kText = kStyleChild | kStyleVisible | kStyleLeftText;
constexpr uint32_t kIcon = kStyleChild | kStyleVisible | kStyleIcon;

const StringEntry kStrings[] = {
    {2132, "This is a test string"},
    // The main window's system menu item.
    {101, "&About Vedidoz..."},
};

const DialogItem kFrameItems[] = {
    {2152, "STATIC", kStyleChild | kStyleVisible | kStyleEtchedHorz, 0, 0, 199, 1, ""},
};

// Message boxes: one, two, three and no buttons.
const DialogItem kBox1Items[] = {
    {2163, "BUTTON", kButton | kStyleDefaultButton, 7, 37, 50, 14, "OK"},
    {2161, "STATIC", kIcon, 7, 7, 20, 20, ""},
    {2159, "STATIC", kText, 39, 7, 18, 22, ""},
};
const DialogItem kBox2Items[] = {
    {2163, "BUTTON", kButton | kStyleDefaultButton, 7, 37, 50, 14, "OK"},
    {2165, "BUTTON", kButton, 62, 37, 50, 14, "Cancel"},
    {2161, "STATIC", kIcon, 7, 7, 20, 20, ""},
    {2159, "STATIC", kText, 39, 7, 73, 22, ""},
};
const DialogItem kBox3Items[] = {
    {2163, "BUTTON", kButton | kStyleDefaultButton, 7, 37, 50, 14, "Yes"},
    {2165, "BUTTON", kButton, 62, 37, 50, 14, "No"},
    {2147, "BUTTON", kButton, 115, 37, 50, 14, "Cancel"},
    {2161, "STATIC", kIcon, 7, 7, 20, 20, ""},
    {2159, "STATIC", kText, 39, 7, 126, 22, ""},
};
const DialogItem kBox0Items[] = {
    {2161, "STATIC", kIcon, 7, 7, 21, 20, ""},
    {2159, "STATIC", kText, 39, 7, 18, 22, ""},
};

// The main window: a line under the menu bar, the status line, a line under it and the list.
const DialogItem kMainItems[] = {
    {1051, "STATIC", kStyleChild | kStyleVisible | kStyleEtchedHorz, 0, 0, 532, 1, ""},
    {1035, "STATIC", kText, 7, 4, 518, 15, "Status: Idle"},
    {1050, "STATIC", kStyleChild | kStyleVisible | kStyleEtchedHorz, 0, 22, 532, 1, ""},
    {1012, "SysListView32", kStyleChild | kStyleVisible | kStyleTabStop, 7, 32, 517, 92, ""},
};

#define VZ_ITEMS(a) a, static_cast<int32_t>(std::size(a))

const DialogTemplate kDialogs[] = {
    // The empty page frame.
    {2134, kPage, 186, 95, "", "MS Sans Serif", 8, nullptr, 0},
    // The page container.
    {2006, kPage | kStyleVScroll, 199, 290, "", "MS Sans Serif", 8, nullptr, 0},
    // The frame of a window that hosts a page container.
    {2149, kFrame | kStyleCentre, 200, 279, "Frame Dialog", "MS Sans Serif", 8,
     VZ_ITEMS(kFrameItems)},
    {2142, kFrame, 64, 58, "", "MS Sans Serif", 8, VZ_ITEMS(kBox1Items)},
    {2138, kFrame, 119, 58, "", "MS Sans Serif", 8, VZ_ITEMS(kBox2Items)},
    {2146, kFrame, 172, 58, "", "MS Sans Serif", 8, VZ_ITEMS(kBox3Items)},
    {2200, kFrame, 64, 36, "", "MS Sans Serif", 8, VZ_ITEMS(kBox0Items)},
    {1006, kFrame | kStyleCentre, 532, 132, "Vedidoz converter DSP", "MS Sans Serif", 8,
     VZ_ITEMS(kMainItems)},
};

// The notification-area menu: its first popup is what a right click shows.
const MenuItem kTrayMenuItems[] = {
    {0, 0, "Tray"}, {1, 32772, "&Open"},  {1, 32830, "Minimize (Tray)"},
    {1, 0, ""},     {1, 32834, "Manual"}, {1, 32773, "About"},
    {1, 0, ""},     {1, 32774, "Exit"},
};

// The main window's menu bar. Level 2 items belong to the level-1 popup before them.
const MenuItem kMainMenuItems[] = {
    {0, 0, "&File"},
    {1, 32817, "&Open Files...\tCtrl+O"},
    {1, 32777, "&Clear All Pending Files\tCtrl+0"},
    {1, 0, ""},
    {1, 32836, "&Load into Memory\tCtrl+L"},
    {1, 32826, "&Edit in Toval (DSP Only)\tCtrl+E"},
    {1, 32827, "&Save To Disk\tCtrl+S"},
    {1, 0, ""},
    {1, 32803, "&Abort Conversion\tCtrl+A"},
    {1, 32832, "&Disable Laser Output\tCtrl+Z"},
    {1, 0, "Conversion Thread &Priority"},
    {2, 32813, "Normal"},
    {2, 32814, "Low"},
    {1, 0, ""},
    {1, 32833, "&Minimize (Tray) \tAlt+F4"},
    {1, 32778, "E&xit\tCtrl+Q"},
    {0, 0, "&Edit"},
    {1, 32779, "&Add Row..."},
    {1, 32781, "&Delete Row"},
    {1, 0, ""},
    {1, 32780, "Row &Properties...\tCtrl+R"},
    {1, 32818, "Conversion Parameters...\tCtrl+P"},
    {1, 32837, "&Super-Preview Properties...\tCtrl+Alt+G"},
    {0, 0, "&Clipboard"},
    {1, 32828, "&Paste\tCtrl+V"},
    {1, 0, ""},
    {1, 32801, "&Bitmap (BMP)"},
    {1, 32805, "&Windows Metafile (WMF)"},
    {1, 32802, "&Enhanced Metafile (EMF)"},
    {1, 32806, "&Adobe Illustrator (AI)"},
    {0, 0, "&View"},
    {1, 32815, "&Open Preview\tCtrl+D"},
    {1, 32838, "&Open Super-Preview\tCtrl+Alt+F"},
    {1, 0, ""},
    {1, 32821, "Default Two Windows\tCtrl+2"},
    {1, 32822, "Default Three Windows\tCtrl+3"},
    {0, 0, "&Help"},
    {1, 32834, "&Manual\tF1"},
    {1, 32831, "&Check for Updates..."},
    {1, 0, ""},
    {1, 32783, "&About...\tCtrl+I"},
};

// The list view's context menu.
const MenuItem kRowMenuItems[] = {
    {0, 0, "Row"},
    {1, 32775, "Open Files...\tCtrl+O"},
    {1, 32777, "Clear all pending files\tCtrl+0"},
    {1, 0, ""},
    {1, 32776, "Row Properties...\tCtrl+R"},
    {1, 32819, "Conversion Parameters...\tCtrl+P"},
};

const MenuResource kMenus[] = {
    {1002, VZ_ITEMS(kTrayMenuItems)},
    {1047, VZ_ITEMS(kMainMenuItems)},
    {1044, VZ_ITEMS(kRowMenuItems)},
};

struct ImageEntry {
  int32_t id;
  const char *path;
  int32_t hotX, hotY;
};

const ImageEntry kImages[] = {
    {1002, ":/vz/icon_1002.png", 0, 0},        // the program's small icon
    {128, ":/vz/icon_128.png", 0, 0},          // the program's icon
    {1003, ":/vz/switch_off_1003.png", 0, 0},  // list view: a switch that is off
    {1004, ":/vz/switch_on_1004.png", 0, 0},   // list view: a switch that is on
    {1005, ":/vz/open_files_1005.png", 0, 0},  // list view: the row's "open files" button
    {1055, ":/vz/splash_1055.png", 0, 0},      // start-up splash, 400 x 400
    {1059, ":/vz/busy_1059.png", 0, 0},        // busy animation frames
    {1060, ":/vz/busy_1060.png", 0, 0},
    {1061, ":/vz/busy_1061.png", 0, 0},
    {1062, ":/vz/busy_1062.png", 0, 0},
    {2194, ":/vz/cursor_2194.png", 16, 14},  // open hand for grab-scrolling
};

template <class T, size_t N>
const T *FindById(const T (&table)[N], int32_t id) {
  for (const T &entry : table) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace

const StringEntry *FindString(int32_t id) {
  return FindById(kStrings, id);
}
const DialogTemplate *FindDialog(int32_t id) {
  return FindById(kDialogs, id);
}
const MenuResource *FindMenu(int32_t id) {
  return FindById(kMenus, id);
}
const ToolbarResource *FindToolbar(int32_t) {
  return nullptr;
}

const char *FindImagePath(int32_t id) {
  const ImageEntry *e = FindById(kImages, id);
  return e ? e->path : nullptr;
}

bool FindCursorHotSpot(int32_t id, int32_t &x, int32_t &y) {
  const ImageEntry *e = FindById(kImages, id);
  if (!e) return false;
  x = e->hotX;
  y = e->hotY;
  return true;
}

int32_t StringCount() {
  return static_cast<int32_t>(std::size(kStrings));
}
const StringEntry &StringAt(int32_t i) {
  return kStrings[i];
}

}  // namespace res
