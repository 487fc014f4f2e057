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

// The super preview's context menu: its first popup.
const MenuItem kSuperPreviewMenuItems[] = {
    {0, 0, "SuperPreview"},
    {1, 42067, "Clear"},
    {1, 0, nullptr},
    {1, 42056, "&Open...\tCtrl+O"},
    {1, 42053, "&Close\tCtrl+W"},
    {1, 42057, "Close &All\tCtrl+Del"},
    {1, 0, nullptr},
    {1, 42064, "Select DSPs...\tCtrl+S"},
    {1, 0, nullptr},
    {1, 42054, "&Full Screen\tAlt+Return"},
    {1, 42080, "Always On Top\tCtrl+T"},
    {1, 42063, "Caption/Frame\tCtrl+M"},
    {1, 42058, "Infos\tI"},
    {1, -1, "Info Select"},
    {2, 42087, "Display Timecode\tShift+I"},
    {2, 42088, "Display Dsp Timecode\tShift+Alt+I"},
    {2, 42086, "Display Laser Fps\tAlt+I"},
    {2, 42085, "Display PC Fps\tCtrl+I"},
    {1, 0, nullptr},
    {1, 42068, "Playback Control\tE"},
    {1, 42059, "Play/Pause\tSpace"},
    {1, 42079, "Stop"},
    {1, 42074, "Mute\tM"},
    {1, 0, nullptr},
    {1, 42075, "Beginning\tHome"},
    {1, 42076, "End\tEnd"},
    {1, 42077, "Forward\t->"},
    {1, 42078, "Backward\t<-"},
    {1, 0, nullptr},
    {1, 42061, "Next File\tDown"},
    {1, 42060, "Previous File\tUp"},
    {1, 0, nullptr},
    {1, 42065, "&Cut\tCtrl+X"},
    {1, 42055, "Copy\tCtrl+C"},
    {1, 42066, "&Paste\tCtrl+V"},
    {1, 0, nullptr},
    {1, 42051, "&Properties...\tCtrl+P"},
    {1, 42052, "&Reset Properties\tCtrl+R"},
    {1, 0, nullptr},
    {1, -1, "Special"},
    {2, 42089, "Visualization..."},
    {2, 42090, "Send NetTimecode"},
    {2, 42091, "Sync to NetTimecode"},
    {1, 0, nullptr},
    {1, 42084, "&Manual\tF1"},
    {1, 42069, "&About..."},
    {1, 0, nullptr},
    {1, 42062, "Exit\tCtrl+Q"},
};

const MenuResource kMenus[] = {
    {1002, VZ_ITEMS(kTrayMenuItems)},
    {2195, VZ_ITEMS(kSuperPreviewMenuItems)},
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
