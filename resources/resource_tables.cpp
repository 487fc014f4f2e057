/*
 * Builds a static catalogue bottom up and looks entries up by id. Item arrays come first, then the
 * dialog, menu and toolbar rows that point at them, then the Find functions, which scan one table
 * through FindById. Ids are compared within one table only, so 1059 can be both a page and a busy
 * image. The tables are constants made of literals, ready before other files' initialisers run,
 * and returned pointers stay valid for the whole run. No lookup needs prior setup, but the image
 * paths open only once res::RegisterImages has run.
 */
#include "resources/resource_tables.h"

#include <iterator>

namespace res {
namespace {

// Works out to 0x30: a page sits inside a parent, so it has neither caption nor popup bit.
constexpr uint32_t kPage = kStyleChild | kStyleVisible;
constexpr uint32_t kFrame = kStylePopup | kStyleCaption | kStyleSysMenu;
// kButtonPush is 0, so this is 0x430 and the low nibble stays free. Another button type can be
// added only while that nibble is 0: or-ing check (0x3) with radio (0x9) would give 0xB, the
// owner-drawn type.
constexpr uint32_t kButton = kStyleChild | kStyleVisible | kStyleTabStop | kButtonPush;
constexpr uint32_t kText = kStyleChild | kStyleVisible | kStyleLeftText;
constexpr uint32_t kIcon = kStyleChild | kStyleVisible | kStyleIcon;

// A tool tip's id is the command id of its button in the toolbar arrays below, so a new button
// needs a row here with the same number. The combo box place 42007 and the separator 0 have no
// row. An ampersand marks the following letter as the menu mnemonic.
const StringEntry kStrings[] = {
    {2132, "This is a test string"},
    // The main window's system menu item.
    {101, "&About Vedidoz..."},
    // Tool tips of the conversion-parameters toolbar.
    {42008, "Reset Parameters To Default"},
    {42006, "Save Parameters"},
    {42015, "Delete Parameters"},
    {42048, "Copy Parameters"},
    {42049, "Paste Parameters"},
    {42042, "Import Parameters"},
    {42033, "Export Parameters"},
    // Tool tips of the super preview's parameter toolbar.
    {42081, "Reset all Parameters to Defaults"},
    {42050, "Reset all Parameters to Defaults  (Ignore Lpv Parameters)"},
    {42082, "Load Parameters from File"},
    {42083, "Save current Parameters to File"},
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
// The ids name a button's place rather than its meaning: 2165 is Cancel here but No in the
// three-button box, where Cancel is 2147. Code that reads an answer must know which box was shown.
const DialogItem kBox2Items[] = {
    {2163, "BUTTON", kButton | kStyleDefaultButton, 7, 37, 50, 14, "OK"},
    {2165, "BUTTON", kButton, 62, 37, 50, 14, "Cancel"},
    {2161, "STATIC", kIcon, 7, 7, 20, 20, ""},
    {2159, "STATIC", kText, 39, 7, 73, 22, ""},
};
// The box widths follow from the button row: the last button ends at 115 + 50 = 165, and a margin
// of 7 gives the template's 172. The text ends at the same edge, 39 + 126 = 165. Moving or adding
// a button means changing the text width and the template width too.
const DialogItem kBox3Items[] = {
    {2163, "BUTTON", kButton | kStyleDefaultButton, 7, 37, 50, 14, "Yes"},
    {2165, "BUTTON", kButton, 62, 37, 50, 14, "No"},
    {2147, "BUTTON", kButton, 115, 37, 50, 14, "Cancel"},
    {2161, "STATIC", kIcon, 7, 7, 20, 20, ""},
    {2159, "STATIC", kText, 39, 7, 126, 22, ""},
};
// Without a button row the height comes from the text: 7 + 22 + 7 = 36, against 37 + 14 + 7 = 58
// for the boxes with buttons.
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

// ---- Row properties pages, the about box and the parameter name dialog ----
constexpr uint32_t kCheck = kStyleChild | kStyleVisible | kStyleTabStop | kButtonAutoCheckBox;
// Differs from kCheck only in the low nibble, 0x9 against 0x3. Since 0x9 lacks bit 0x2, a test of
// that bit does not take a radio button for a check-like one.
constexpr uint32_t kRadio = kStyleChild | kStyleVisible | kStyleTabStop | kButtonAutoRadio;
constexpr uint32_t kEdit = kStyleChild | kStyleVisible | kStyleTabStop | kStyleAutoHScroll;
// Has the same value as kButton, 0x430, so the style alone cannot tell a combo box from a push
// button; the window class string must be looked at first.
constexpr uint32_t kCombo = kStyleChild | kStyleVisible | kStyleTabStop;
constexpr uint32_t kLine = kStyleChild | kStyleVisible | kStyleEtchedHorz;

// The combo box's height of 66 runs past the page's 49 because, as in Windows templates, it
// includes the opened list. The spin control starts at 233 + 32 = 265, flush with the priority
// field's right edge, so the two must move together. "Save As..." has its visible bit masked out
// and starts hidden.
const DialogItem kRowGeneralItems[] = {
    {1031, "BUTTON", kCheck, 7, 8, 38, 10, "Enable"},
    {-1, "STATIC", kText, 199, 9, 24, 8, "Priority:"},
    {1033, "EDIT", kEdit, 233, 7, 32, 12, ""},
    {1034, "SPIN", kStyleChild | kStyleVisible, 265, 7, 10, 12, ""},
    {-1, "STATIC", kText, 21, 31, 38, 8, "Parameters:"},
    {1032, "COMBOBOX", kCombo, 63, 29, 96, 66, ""},
    {1035, "BUTTON", kButton, 171, 29, 46, 13, "Edit..."},
    {1036, "BUTTON", kButton & ~kStyleVisible, 229, 29, 46, 13, "Save As..."},
};
// Holds two independent choices, 1015 or 1016 for an existing file and 1017 or 1018 for the
// catalog name. The styles have no bit that marks where a radio group begins, so only the ids tell
// the pairs apart.
const DialogItem kRowDestinationItems[] = {
    {-1, "STATIC", kText, 5, 5, 145, 8, "Location where the converted files are stored:"},
    {1013, "EDIT", kEdit, 5, 20, 216, 12, ""},
    {1014, "BUTTON", kButton, 230, 19, 46, 14, "Browse..."},
    {-1, "STATIC", kText, 5, 40, 58, 8, "If file already exists"},
    {1015, "BUTTON", kRadio, 80, 40, 82, 10, "Overwrite existing file"},
    {1016, "BUTTON", kRadio, 80, 51, 69, 10, "Rename new file"},
    {1089, "BUTTON", kButton, 230, 40, 46, 14, "Explore..."},
    {-1, "STATIC", kLine, 5, 65, 270, 1, ""},
    {1081, "BUTTON", kCheck, 5, 70, 128, 10, "Write Quorvane DSP format (*.pic)"},
    {-1, "STATIC", kText, 20, 86, 46, 8, "Catalog name:"},
    {1017, "BUTTON", kRadio, 80, 86, 47, 10, "Automatic"},
    {1018, "BUTTON", kRadio, 80, 97, 117, 10, "Use the following catalog name:"},
    {1019, "EDIT", kEdit, 204, 95, 67, 12, ""},
    {1080, "BUTTON", kCheck, 5, 115, 105, 10, "Create ANI for sequences of"},
    {1091, "EDIT", kEdit, 120, 114, 25, 12, ""},
    {-1, "STATIC", kText, 150, 116, 47, 8, "or more frames"},
};
// Control ids are unique only within one dialog: 1022 is the load check box here and the directory
// watch check box on the watch page. A control must therefore be looked up in its own page. Labels
// that code need not find share the id -1.
const DialogItem kRowDeviceItems[] = {
    {1020, "BUTTON", kCheck, 5, 6, 65, 10, "Enable Preview"},
    {-1, "STATIC", kText, 100, 7, 47, 8, "Output Device"},
    {1021, "COMBOBOX", kCombo, 155, 5, 120, 68, ""},
    {1022, "BUTTON", kCheck, 5, 25, 153, 10, "Load converted images directly into memory"},
};
// The three dependent boxes are listed from the bottom up (y 50, 35, 20). The place on screen
// comes from the coordinates, so list order must not be read as top-to-bottom order.
const DialogItem kRowClipboardItems[] = {
    {1037, "BUTTON", kCheck, 5, 5, 93, 10, "Enable Clipboard Watch"},
    {1053, "BUTTON", kCheck, 25, 50, 148, 10, "Load converted files into toval (DSP only)"},
    {1054, "BUTTON", kCheck, 25, 35, 119, 10, "Load converted files into memory"},
    {1052, "BUTTON", kCheck, 25, 20, 103, 10, "Save converted files to disk"},
};
// The four radio ids are not consecutive: 1025 to 1027 and then 1030, because 1028 and 1029 are
// the done directory's field and button. A loop from 1025 to 1030 would hit controls that are not
// radio buttons.
const DialogItem kRowWatchItems[] = {
    {1022, "BUTTON", kCheck, 8, 7, 173, 10, "Enable Directory Watch for the following directory:"},
    {1023, "EDIT", kEdit, 22, 24, 200, 12, ""},
    {1024, "BUTTON", kButton, 229, 23, 46, 14, "Browse..."},
    {-1, "STATIC", kText, 7, 45, 67, 8, "When file converted:"},
    {1025, "BUTTON", kRadio, 83, 44, 85, 10, "Delete file to trashcan"},
    {1026, "BUTTON", kRadio, 83, 55, 101, 10, "Delete file without trashcan"},
    {1027, "BUTTON", kRadio, 83, 66, 168, 10,
     "Move file to done directory, overwrite existing file"},
    {1030, "BUTTON", kRadio, 83, 77, 187, 10,
     "Move file to done directory, rename if file already exists"},
    {-1, "STATIC", kText, 24, 95, 49, 8, "Done directory:"},
    {1028, "EDIT", kEdit, 82, 93, 140, 12, ""},
    {1029, "BUTTON", kButton, 229, 92, 46, 14, "Browse..."},
    {1092, "BUTTON", kButton, 229, 43, 46, 14, "Explore..."},
};

constexpr uint32_t kCentred = kStyleChild | kStyleVisible | kStyleCentreText;
// The acknowledgments field drops the automatic horizontal scroll bit that kEdit brings, since a
// multi-line edit with it would not wrap long lines. It lies 10 units inside the left and right
// edges of the group box, which is a sibling in the list, not its parent.
const DialogItem kAboutItems[] = {
    {1, "BUTTON", kButton | kStyleDefaultButton, 167, 269, 45, 14, "OK"},
    {1064, "STATIC", kIcon, 7, 7, 87, 80, ""},
    {1093, "STATIC", kCentred, 104, 19, 170, 12, "Vedidoz converter DSP 2026/09/11"},
    {-1, "STATIC", kCentred, 104, 45, 170, 8, "Dizaviza VuvuZU"},
    {-1, "STATIC", kCentred, 104, 55, 170, 8, "Graphics into laser frames"},
    {-1, "STATIC", kCentred, 104, 65, 170, 8, "for DSP show controllers"},
    {1065, "STATIC", kIcon, 286, 7, 87, 80, ""},
    {-1, "BUTTON", kStyleChild | kStyleVisible | kButtonGroupBox, 7, 96, 366, 165,
     "Acknowledgments"},
    {1069, "EDIT", (kEdit & ~kStyleAutoHScroll) | kStyleMultiLine | kStyleReadOnly | kStyleVScroll,
     17, 110, 346, 141, ""},
};

// Ids 1 and 2 are the standard Windows ids for OK and Cancel. The size follows from the buttons:
// 111 + 50 + 7 = 168 wide and 47 + 14 + 7 = 68 high.
const DialogItem kParameterNameItems[] = {
    {-1, "STATIC", kText, 7, 7, 86, 8, "Enter name for parameters:"},
    {1036, "EDIT", kEdit, 7, 22, 154, 14, ""},
    {1, "BUTTON", kButton | kStyleDefaultButton, 7, 47, 50, 14, "OK"},
    {2, "BUTTON", kButton, 111, 47, 50, 14, "Cancel"},
};

// Expands to two initialisers, the array and its length, matching the pointer and count that end
// each resource struct. Items can be added without touching a count, and std::size rejects a plain
// pointer at compile time. A template without items has to spell out nullptr, 0 instead.
#define VZ_ITEMS(a) a, static_cast<int32_t>(std::size(a))

// Sizes are in dialog units like the items, so a changed item rectangle may need a new size here;
// nothing checks that items fit. Row order matters only to DialogAt, as FindDialog goes by id.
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
    // The row properties pages.
    {1059, kPage, 282, 49, "", "MS Sans Serif", 8, VZ_ITEMS(kRowGeneralItems)},
    {1060, kPage, 282, 134, "", "MS Sans Serif", 8, VZ_ITEMS(kRowDestinationItems)},
    {1061, kPage, 281, 41, "", "MS Sans Serif", 8, VZ_ITEMS(kRowDeviceItems)},
    {1062, kPage, 281, 66, "", "MS Sans Serif", 8, VZ_ITEMS(kRowClipboardItems)},
    {1063, kPage, 282, 113, "", "MS Sans Serif", 8, VZ_ITEMS(kRowWatchItems)},
    // The about box (created hidden) and the name of a parameter set.
    {100, kFrame & ~kStyleVisible, 380, 290, "About Vedidoz converter DSP", "MS Sans Serif", 8,
     VZ_ITEMS(kAboutItems)},
    {1042, kFrame, 168, 68, "Conversion Parameters", "MS Sans Serif", 8,
     VZ_ITEMS(kParameterNameItems)},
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
    {1, -1, "Conversion Thread &Priority"},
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

// The order of items is the menu's structure: moving a level 2 line puts it under another popup. A
// reader must test the level before the command, because top-level popups also carry command 0,
// and must test for a separator before using the text, which is "" in three menus but null in the
// super preview's.
const MenuResource kMenus[] = {
    {1002, VZ_ITEMS(kTrayMenuItems)},
    {1047, VZ_ITEMS(kMainMenuItems)},
    {1044, VZ_ITEMS(kRowMenuItems)},
    {2195, VZ_ITEMS(kSuperPreviewMenuItems)},
};

// The conversion-parameters toolbar; 42007 is the place of its set-name combo box.
const int32_t kCvtParsToolbarCommands[] = {42008, 42006, 42015, 42007, 42048,
                                           42049, 0,     42042, 42033};

// The super preview's parameter toolbar.
const int32_t kSuperPreviewParamsToolbarCommands[] = {42081, 42050, 42082, 42083};

// The second number is looked up among the images and here equals the toolbar's own id. The first
// toolbar has 9 entries; without the separator 8 remain, the picture count noted for strip 2153,
// so the combo box place 42007 counts as one. Adding a command calls for a wider strip.
const ToolbarResource kToolbars[] = {
    {2153, 2153, VZ_ITEMS(kCvtParsToolbarCommands)},
    {2154, 2154, VZ_ITEMS(kSuperPreviewParamsToolbarCommands)},
};

// One table serves icons, bitmaps and cursors alike, with nothing in a row to say which kind it
// is.
struct ImageEntry {
  int32_t id;
  const char *path;
  // Offset of the pointing spot from the picture's top left corner; 0, 0 for pictures that are not
  // cursors.
  int32_t hotX, hotY;
};

// The paths must match the names in the compiled Qt resources letter for letter; the compiler
// cannot check this, so a wrong one shows only when the image is loaded.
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
    {2153, ":/vz/toolbar_2153.png", 0, 0},   // conversion-parameters toolbar, 8 of 16 x 15
    {2154, ":/vz/toolbar_2154.png", 0, 0},   // super preview parameter toolbar, 4 of 16 x 15
};

// Works for any entry type with an id member. Taking the array by reference lets the compiler
// deduce N, so the length cannot go stale and a bare pointer is refused.
template <class T, size_t N>
const T *FindById(const T (&table)[N], int32_t id) {
  // Iterating by reference is essential: the address returned must be that of the table's element,
  // not of a loop copy that is gone on return. With a duplicate id the first row wins and later
  // ones are never reached.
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

// Unlike its neighbours it returns the path alone, since ImageEntry is private to this file; the
// entry must be tested before its path is read.
const char *FindImagePath(int32_t id) {
  const ImageEntry *e = FindById(kImages, id);
  return e ? e->path : nullptr;
}

// Returns true for any known image, so icon 1002 yields 0, 0 and success does not prove that the
// id is a cursor. For an unknown id x and y keep the caller's values.
bool FindCursorHotSpot(int32_t id, int32_t &x, int32_t &y) {
  const ImageEntry *e = FindById(kImages, id);
  if (!e) return false;
  x = e->hotX;
  y = e->hotY;
  return true;
}

int32_t DialogCount() {
  return static_cast<int32_t>(std::size(kDialogs));
}
// Takes a position, not an id, and does not check it: valid values run from 0 to DialogCount() -
// 1. Passing an id such as 2006 would read far outside the table.
const DialogTemplate &DialogAt(int32_t i) {
  return kDialogs[i];
}

int32_t StringCount() {
  return static_cast<int32_t>(std::size(kStrings));
}
// The same unchecked position rule, bounded by StringCount(); position 0 is the row with id 2132.
const StringEntry &StringAt(int32_t i) {
  return kStrings[i];
}

}  // namespace res
