/*
 * Turns hand-written tables of rows into dialog pages whose controls are bound to preview
 * parameters. At compile time ItemOf maps each row to a template item, and kSpParamPages ties the
 * row tables to the finished templates. At run time a page walks its table twice: DoDataExchange
 * makes the controls, then OnInitDialog binds them by parameter name. Both passes and Control rely
 * on the same rule, that controls_[i] belongs to rows[i]. The page's prefix goes into each bound
 * name, so it has to be set before the window is made.
 */
#include "superpreview/params_window/sp_params_pages.h"

#include <array>
#include <cstddef>

#include "preview_params/sppars_descriptors.h"
#include "resources/resource_tables.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/ledit.h"
#include "values/controls/lspin.h"

namespace {

using K = SpPageRowKind;

// The x positions in the tables are worked out from these widths. An edit at x 60 ends at 60 + 40
// = 100, where its spin starts; that spin ends at 108, and a two-axis spin at 110 ends at 123,
// just before the second edit at 125. Changing a width here means moving the columns in the tables
// as well.
constexpr int16_t kEditWidth = 40;
constexpr int16_t kFieldHeight = 12;
constexpr int16_t kSpinWidth = 8;
constexpr int16_t kSpinXYWidth = 13;
constexpr int16_t kCheckHeight = 10;
constexpr int16_t kLabelHeight = 8;

constexpr SpPageRow Check(int16_t id, int16_t x, int16_t y, int16_t cx, const char *text,
                          const char *param) {
  return {K::kCheck, id, x, y, cx, kCheckHeight, text, param, nullptr, 0};
}
// Labels share the id -1 and name no parameter, so they cannot be told apart by id.
constexpr SpPageRow Label(int16_t x, int16_t y, int16_t cx, const char *text) {
  return {K::kLabel, -1, x, y, cx, kLabelHeight, text, nullptr, nullptr, 0};
}
// An edit carries no caption of its own; the text beside it is a separate label row. The spin next
// to it names the same parameter, which is what makes the two work on one value.
constexpr SpPageRow Edit(int16_t id, int16_t x, int16_t y, const char *param) {
  return {K::kEdit, id, x, y, kEditWidth, kFieldHeight, nullptr, param, nullptr, 0};
}
constexpr SpPageRow Spin(int16_t id, int16_t x, int16_t y, const char *param) {
  return {K::kSpin, id, x, y, kSpinWidth, kFieldHeight, nullptr, param, nullptr, 0};
}
// Holds the x and y parameters of a pair whose edits and single spins are rows of their own.
// Without flags the two axes move independently.
constexpr SpPageRow SpinXY(int16_t id, int16_t x, int16_t y, const char *px, const char *py,
                           uint8_t flags = 0) {
  return {K::kSpinXY, id, x, y, kSpinXYWidth, kFieldHeight, nullptr, px, py, flags};
}
// Unlike the other kinds, a button gives its own height, since the pages use both 12 and 14 units.
constexpr SpPageRow Button(int16_t id, int16_t x, int16_t y, int16_t cx, int16_t cy,
                           const char *text, const char *param) {
  return {K::kButton, id, x, y, cx, cy, text, param, nullptr, 0};
}

// clang-format off

// ---- Main ------------------------------------------------------------------------------------
// The "Position:" row under "Fog" moves the scanners, and the fog's second intensity field is its
// minimum intensity.
constexpr SpPageRow kMainRows[] = {
    Check(2210, 99, 25, 75, "Simulate Scanners", "o_simulate"),
    Label(20, 7, 37, "Line Width:"),
    Edit(2234, 60, 5, "o_line_width"),
    Spin(2235, 100, 5, "o_line_width"),
    Check(2204, 5, 25, 44, "Graphics", "o_graphics_force"),
    Label(20, 41, 29, "Intensity:"),
    Edit(2206, 60, 40, "o_graphics_intensity"),
    Spin(2207, 100, 40, "o_graphics_intensity"),
    Label(20, 57, 16, "Size:"),
    Edit(2212, 60, 55, "o_graphics_size_x"),
    Spin(2213, 100, 55, "o_graphics_size_x"),
    Edit(2214, 125, 55, "o_graphics_size_y"),
    Spin(2215, 165, 55, "o_graphics_size_y"),
    SpinXY(2218, 110, 55, "o_graphics_size_x", "o_graphics_size_y", kSpRowProportional),
    Label(20, 73, 28, "Position:"),
    Edit(2216, 60, 70, "o_graphics_pos_x"),
    Spin(2217, 100, 70, "o_graphics_pos_x"),
    Edit(2220, 125, 70, "o_graphics_pos_y"),
    Spin(2221, 165, 70, "o_graphics_pos_y"),
    SpinXY(2219, 110, 70, "o_graphics_pos_x", "o_graphics_pos_y"),
    Check(2205, 5, 90, 28, "Fog", "o_fog_force"),
    Label(20, 107, 29, "Intensity:"),
    Edit(2222, 60, 105, "o_fog_intensity"),
    Spin(2223, 100, 105, "o_fog_intensity"),
    Edit(2224, 125, 105, "o_fog_min_int"),
    Spin(2225, 165, 105, "o_fog_min_int"),
    Label(20, 121, 28, "Position:"),
    Edit(2226, 60, 120, "o_scanner_pos_x"),
    Spin(2227, 100, 120, "o_scanner_pos_x"),
    Edit(2228, 125, 120, "o_scanner_pos_y"),
    Spin(2229, 165, 120, "o_scanner_pos_y"),
    SpinXY(2237, 110, 120, "o_scanner_pos_x", "o_scanner_pos_y"),
    Check(2208, 5, 140, 57, "Beam Detect", "o_beam_detect_force"),
    Label(20, 158, 29, "Intensity:"),
    Edit(2230, 60, 155, "o_beam_detect_intensity"),
    Spin(2231, 100, 155, "o_beam_detect_intensity"),
    Label(20, 172, 26, "Repeat:"),
    Edit(2236, 60, 170, "o_beam_detect_repeat"),
    Spin(2238, 100, 170, "o_beam_detect_repeat"),
    Check(2209, 5, 190, 54, "Beam Table", "o_beam_tab_force"),
    Label(20, 209, 29, "Intensity:"),
    Edit(2232, 60, 206, "o_beam_tab_intensity"),
    Spin(2233, 100, 206, "o_beam_tab_intensity"),
};

// ---- Fog -------------------------------------------------------------------------------------
constexpr SpPageRow kFogRows[] = {
    Check(2210, 5, 5, 56, "True 3D Fog", "o_fog_3d"),
    Label(5, 21, 32, "Structure:"),
    Edit(2211, 45, 20, "o_fog_structure"),
    Spin(2218, 85, 20, "o_fog_structure"),
    Label(5, 36, 24, "Clouds:"),
    Edit(2214, 45, 35, "o_fog_cloud_mix"),
    Spin(2219, 85, 35, "o_fog_cloud_mix"),
    Label(5, 52, 24, "Speed:"),
    Edit(2220, 45, 50, "o_fog_speed"),
    Spin(2221, 85, 50, "o_fog_speed"),
    Label(5, 68, 31, "Direction:"),
    Edit(2234, 45, 65, "o_fog_dir"),
    Spin(2235, 85, 65, "o_fog_dir"),
    Edit(2236, 105, 65, "o_fog_dir2"),
    Spin(2237, 145, 65, "o_fog_dir2"),
    Label(5, 83, 24, "Rotate:"),
    Edit(2238, 45, 80, "o_fog_rot"),
    Spin(2239, 85, 80, "o_fog_rot"),
};

// ---- OpenGL Setup ----------------------------------------------------------------------------
// The three buttons only step their parameters; the preview carries out what a press from a
// control asks for (rules for the graphics card, the stored flags, storing the flags).
constexpr SpPageRow kOpenGlRows[] = {
    Check(2210, 5, 80, 56, "True 3D Fog", "o_fog_3d"),
    Button(2203, 5, 115, 125, 14, "Reset To System Default", "o_opengl_reset"),
    Button(2204, 5, 95, 60, 14, "Load Defaults", "o_opengl_default"),
    Button(2202, 70, 95, 60, 14, "Save As Default", "o_opengl_save_as_default"),
    Check(2201, 5, 5, 105, "Force generic OpenGL driver", "o_force_generic_opengl"),
    Check(2033, 5, 20, 92, "Enhanced Line Drawing", "o_enhanced_lines"),
    Check(2036, 5, 35, 97, "Enhanced Beam Drawing", "o_enhanced_lines_beam"),
    Check(2034, 5, 50, 72, "Line/Beam Profile", "o_beam_profile"),
    Check(2035, 5, 65, 77, "Polygon Smoothing", "o_polygon_smooth"),
};

// ---- Background n ----------------------------------------------------------------------------
// Names follow the page's prefix "o_bg<n>_"; the switch is the prefix alone. The file name is only
// shown: a loaded bitmap, a parameter file or a reset sets it.
constexpr SpPageRow kBackgroundRows[] = {
    Check(2240, 10, 10, 8, "", ""),
    Button(2241, 23, 8, 32, 12, "Load", "load"),
    {K::kEdit, 2242, 65, 8, 130, kFieldHeight, nullptr, "filename", nullptr, kSpRowReadOnly},
    Label(25, 31, 29, "Intensity:"),
    Edit(2243, 65, 30, "intensity"),
    Spin(2244, 105, 30, "intensity"),
    Label(25, 47, 16, "Size:"),
    Edit(2245, 65, 45, "size_x"),
    Spin(2246, 105, 45, "size_x"),
    Edit(2247, 131, 45, "size_y"),
    Spin(2248, 171, 45, "size_y"),
    SpinXY(2249, 115, 45, "size_x", "size_y", kSpRowProportional),
    Label(25, 63, 28, "Position:"),
    Edit(2250, 65, 60, "pos_x"),
    Spin(2251, 105, 60, "pos_x"),
    Edit(2252, 131, 60, "pos_y"),
    Spin(2253, 171, 60, "pos_y"),
    SpinXY(2254, 115, 60, "pos_x", "pos_y"),
};

// clang-format on

// ---- Templates made from the tables ----------------------------------------------------------

constexpr uint32_t kItem = res::kStyleChild | res::kStyleVisible;
// Labels use kItem without the tab stop, so the Tab key passes over them.
constexpr uint32_t kTabItem = kItem | res::kStyleTabStop;

// The text of a row may be null only for the kinds that get "" here (edits and both spins);
// checks, buttons and labels hand their own text on. There is no default case, so a compiler that
// warns about unhandled enumerators points at a newly added kind.
constexpr res::DialogItem ItemOf(const SpPageRow &r) {
  switch (r.kind) {
    case K::kCheck:
      return {r.id, "BUTTON", kTabItem | res::kButtonAutoCheckBox, r.x, r.y, r.cx, r.cy, r.text};
    case K::kEdit: {
      const uint32_t readOnly = (r.flags & kSpRowReadOnly) ? res::kStyleReadOnly : 0;
      return {r.id, "EDIT", kTabItem | res::kStyleAutoHScroll | readOnly, r.x, r.y, r.cx, r.cy, ""};
    }
    case K::kButton:
      return {r.id, "BUTTON", kTabItem | res::kButtonPush, r.x, r.y, r.cx, r.cy, r.text};
    // Both spins are plain push buttons in the template. What sets them apart is the control class
    // that DoDataExchange attaches to the id.
    case K::kSpin:
    case K::kSpinXY:
      return {r.id, "BUTTON", kTabItem | res::kButtonPush, r.x, r.y, r.cx, r.cy, ""};
    case K::kLabel:
      break;
  }
  // Reached by labels through the break above. Returning after the switch gives the function a
  // result on each path.
  return {-1, "STATIC", kItem | res::kStyleLeftText, r.x, r.y, r.cx, r.cy, r.text};
}

// One template item per row, in table order (and so in tab order).
template <size_t N>
constexpr std::array<res::DialogItem, N> MakeItems(const SpPageRow (&rows)[N]) {
  // Value-initialised because, before C++20, a constexpr function may not define an uninitialised
  // variable.
  std::array<res::DialogItem, N> items{};
  for (size_t i = 0; i < N; ++i) items[i] = ItemOf(rows[i]);
  return items;
}

// These arrays need names and static storage: the templates below keep only a pointer to their
// data, which a temporary array would not outlive.
constexpr auto kMainItems = MakeItems(kMainRows);
constexpr auto kFogItems = MakeItems(kFogRows);
constexpr auto kOpenGlItems = MakeItems(kOpenGlRows);
constexpr auto kBackgroundItems = MakeItems(kBackgroundRows);

// A child page of the control kind, not visible when created, without caption.
template <size_t N>
constexpr res::DialogTemplate Template(int32_t id, int16_t cx, int16_t cy,
                                       const std::array<res::DialogItem, N> &items) {
  const auto count = static_cast<int32_t>(N);
  return {id, res::kStyleChild, cx, cy, "", "MS Sans Serif", 8, items.data(), count};
}

// The order has to follow the kSpPage constants, as kSpParamPages refers to these entries by
// index. The page sizes are given by hand and not derived from the rows: on the main page the
// lowest field ends at 206 + 12 = 218 of 226 units, so a row added below it needs a taller page.
constexpr res::DialogTemplate kTemplates[kSpPageKinds] = {
    Template(2196, 181, 226, kMainItems),
    Template(2197, 161, 101, kFogItems),
    Template(2193, 136, 136, kOpenGlItems),
    Template(2198, 201, 81, kBackgroundItems),
};

// Expands to two initialisers, the row pointer and the row count. It takes a real array; std::size
// does not compile for a pointer.
#define VZ_ROWS(rows) rows, static_cast<int32_t>(std::size(rows))

}  // namespace

// Indexed by the kSpPage constants in the page constructors. Each id is written both here and in
// kTemplates, and the two must agree. An entry left out would be zeroed without a compile error,
// leaving null pointers for its rows and dialog.
const SpPageTable kSpParamPages[kSpPageKinds] = {
    {2196, "Main", "LSuperPreviewParamMainDialog", VZ_ROWS(kMainRows), &kTemplates[0]},
    {2197, "Fog", "LSuperPreviewParamFogDialog", VZ_ROWS(kFogRows), &kTemplates[1]},
    {2193, "OpenGL Setup", "LSuperPreviewParamOpenGlDialog", VZ_ROWS(kOpenGlRows), &kTemplates[2]},
    {2198, "Background %d", "LSuperPreviewParamBgBitmapDialog", VZ_ROWS(kBackgroundRows),
     &kTemplates[3]},
};

// ---- LSuperPreviewParamPage ------------------------------------------------------------------

LSuperPreviewParamPage::LSuperPreviewParamPage(const SpPageTable &table) noexcept
    : LDialog(0, nullptr), table_(table) {}

LSuperPreviewParamPage::~LSuperPreviewParamPage() {
  // The window (and with it the widgets of the controls) goes before the controls drop their
  // bindings.
  DestroyWindow();
  DestroyControls();
}

// Also runs at the start of DoDataExchange; with no controls the loop starts at -1 and does
// nothing.
void LSuperPreviewParamPage::DestroyControls() {
  // Last made, first gone.
  for (int32_t i = controls_.Count() - 1; i >= 0; --i) controls_[i].Release();
  controls_.Clear();
}

// For layer 1 the row "size_x" / "size_y" gives "o_bg1_size_x", and with y set "o_bg1_size_y". A
// null name counts as empty, so asking for the y of a row without one returns the prefix alone.
XAString LSuperPreviewParamPage::ParameterName(const SpPageRow &row, bool y) const {
  const char *name = y ? row.paramY : row.param;
  return ConcatStringText(prefix_, name ? name : "");
}

void LSuperPreviewParamPage::DoDataExchange() {
  // Starts from an empty list, so a repeated call cannot append a second set of controls and shift
  // the indexes against the rows.
  DestroyControls();
  controlsMade_ = false;
  for (int32_t i = 0; i < table_.rowCount; ++i) {
    const SpPageRow &r = table_.rows[i];
    AMem<LControl> c;
    bool made = true;
    switch (r.kind) {
      case K::kCheck:
        made = c.New<LCheckbox>() != nullptr;
        break;
      case K::kEdit:
        made = c.New<LEditString>() != nullptr;
        break;
      case K::kSpin:
        made = c.New<LSpin>() != nullptr;
        break;
      case K::kSpinXY:
        // Created free for each two-axis row; OnInitDialog asks for the proportional mode where
        // the row's flag wants it.
        made = c.New<LSpinXY>(LSpinXY::kFree) != nullptr;
        break;
      case K::kButton:
        made = c.New<LButton>() != nullptr;
        break;
      case K::kLabel:
        break;
    }
    // A label adds an empty entry, which keeps the indexes in step with the rows. A failure leaves
    // the list short and controlsMade_ false, and OnInitDialog then refuses the page.
    if (!made || !controls_.Add(c)) return;
    if (c) AttachControl(r.id, c.Get());
  }
  controlsMade_ = true;
}

bool LSuperPreviewParamPage::OnInitDialog() {
  if (!controlsMade_) return false;
  FitCaptions(*table_.dialog);
  for (int32_t i = 0; i < table_.rowCount; ++i) {
    const SpPageRow &r = table_.rows[i];
    LControl *c = controls_[i].Get();
    if (!c) continue;
    // A path without a handler binds the control to the null handler; the page says nothing.
    const XAString path = SuperPreviewRegistryPath(ParameterName(r));
    // The casts are valid only because DoDataExchange chose each control's class from the same row
    // kind. A change to one switch has to be made in the other.
    switch (r.kind) {
      case K::kCheck:
        (void)static_cast<LCheckbox *>(c)->BindValue(path.Text());
        break;
      case K::kEdit:
        (void)static_cast<LEditString *>(c)->BindValue(path.Text());
        break;
      case K::kSpin:
        (void)static_cast<LSpin *>(c)->BindValue(path.Text());
        break;
      case K::kButton:
        (void)static_cast<LButton *>(c)->BindValue(path.Text());
        break;
      case K::kSpinXY: {
        auto *xy = static_cast<LSpinXY *>(c);
        const XAString pathY = SuperPreviewRegistryPath(ParameterName(r, true));
        // On layer 0 the size row binds "o_bg0_size_x" and "o_bg0_size_y" proportionally, while
        // the position row, which has no flag, takes the other branch.
        if (r.flags & kSpRowProportional) {
          (void)xy->BindValuesWithMode(LSpinXY::kProportional, path.Text(), pathY.Text());
        } else {
          (void)xy->BindValues(path.Text(), pathY.Text());
        }
        break;
      }
      case K::kLabel:
        break;
    }
  }
  return true;
}

// Ids repeat between pages (2210 is a check box on three of them), so a lookup is only meaningful
// within its own page. The second bound covers a list that is still empty or was cut short; -1
// finds the first label and gives null.
LControl *LSuperPreviewParamPage::Control(int32_t id) const {
  for (int32_t i = 0; i < table_.rowCount && i < controls_.Count(); ++i) {
    if (table_.rows[i].id == id) return controls_[i].Get();
  }
  return nullptr;
}

LSuperPreviewParamMainDialog::LSuperPreviewParamMainDialog() noexcept
    : LSuperPreviewParamPage(kSpParamPages[kSpPageMain]) {}
LSuperPreviewParamFogDialog::LSuperPreviewParamFogDialog() noexcept
    : LSuperPreviewParamPage(kSpParamPages[kSpPageFog]) {}
LSuperPreviewParamOpenGlDialog::LSuperPreviewParamOpenGlDialog() noexcept
    : LSuperPreviewParamPage(kSpParamPages[kSpPageOpenGl]) {}

LSuperPreviewParamBgBitmapDialog::LSuperPreviewParamBgBitmapDialog(int32_t layer) noexcept
    : LSuperPreviewParamPage(kSpParamPages[kSpPageBackground]) {
  SetBitmapIndex(layer);
}

// Ignored once the window exists: the controls are bound by then under the old prefix, and a new
// one would make ParameterName disagree with them. Layer 2 gives the prefix "o_bg2_". The
// constructor comes through here too, which keeps layer_ and prefix_ in step.
void LSuperPreviewParamBgBitmapDialog::SetBitmapIndex(int32_t layer) {
  if (HasWindow()) return;
  layer_ = layer;
  prefix_ = XAString::Format("o_bg%d_", static_cast<int>(layer));
}
