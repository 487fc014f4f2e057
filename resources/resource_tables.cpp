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
    // Tool tips of the conversion-parameters toolbar.
    {42008, "Reset Parameters To Default"},
    {42006, "Save Parameters"},
    {42015, "Delete Parameters"},
    {42048, "Copy Parameters"},
    {42049, "Paste Parameters"},
    {42042, "Import Parameters"},
    {42033, "Export Parameters"},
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
};

// The notification-area menu: its first popup is what a right click shows.
const MenuItem kTrayMenuItems[] = {
    {0, 0, "Tray"},
    {1, 32772, "&Open"},
};

const MenuResource kMenus[] = {
    {1002, VZ_ITEMS(kTrayMenuItems)},
};

// The conversion-parameters toolbar; 42007 is the place of its set-name combo box.
const int32_t kCvtParsToolbarCommands[] = {42008, 42006, 42015, 42007, 42048,
                                           42049, 0,     42042, 42033};

const ToolbarResource kToolbars[] = {
    {2153, 2153, VZ_ITEMS(kCvtParsToolbarCommands)},
};

struct ImageEntry {
  int32_t id;
  const char *path;
  int32_t hotX, hotY;
};

const ImageEntry kImages[] = {
    {1002, ":/vz/icon_1002.png", 0, 0},    // the program's small icon
    {1055, ":/vz/splash_1055.png", 0, 0},  // start-up splash, 400 x 400
    {1059, ":/vz/busy_1059.png", 0, 0},    // busy animation frames
    {1060, ":/vz/busy_1060.png", 0, 0},
    {1061, ":/vz/busy_1061.png", 0, 0},
    {1062, ":/vz/busy_1062.png", 0, 0},
    {2194, ":/vz/cursor_2194.png", 16, 14},  // open hand for grab-scrolling
    {2153, ":/vz/toolbar_2153.png", 0, 0},   // conversion-parameters toolbar, 8 of 16 x 15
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
const ToolbarResource *FindToolbar(int32_t id) {
  return FindById(kToolbars, id);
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
