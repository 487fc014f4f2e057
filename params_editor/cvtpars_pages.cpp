/*
 * Builds the nine pages of the parameter editor from tables and connects their controls to the
 * parameter values. A row table gives the position, ids and parameter of what a page shows; at
 * compile time it is expanded into template items, and kCvtParsPages joins rows and template under
 * a page index. At run time DoDataExchange makes the controls by walking the rows, OnInitDialog
 * binds them by walking the rows again, and Control finds one by id in the same way. These walks
 * match rows to controls purely by counting, so they must agree on which rows have a control.
 * DoDataExchange has to run before the other two.
 */
#include "params_editor/cvtpars_pages.h"

#include <array>
#include <cstddef>

#include <QtWidgets/QWidget>

#include "params/cvpars_descriptors.h"
#include "resources/resource_tables.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/ledit.h"
#include "values/controls/lspin.h"

namespace {

using P = CvtParIndex;

// Edits have one common width, so a spin placed 40 to the right of its edit touches it: the edit
// at x 70 ends at 110, where the spin of the same row begins. Changing this width means moving the
// spin positions in the tables as well.
constexpr int16_t kEditWidth = 40;
constexpr int16_t kFieldHeight = 12;
// Used for the spin's template item only; a row stores the position of its spin but not its size.
constexpr int16_t kSpinWidth = 8;
constexpr int16_t kCheckHeight = 10;
constexpr int16_t kLabelHeight = 8;

// The three zeros fill the spin's id and position, which a check box does not have. The parameter
// is kept as a number, so that rows without one can hold -1 in the same field.
constexpr PageRow Check(int16_t id, int16_t x, int16_t y, int16_t cx, const char *text, P p) {
  return {PageRowKind::kCheck, id, 0, x, y, cx, kCheckHeight, 0, 0, text, static_cast<int16_t>(p)};
}
// One row stands for two controls, an edit and its spin, which share the parameter. The spin has
// its own x and y because it need not be level with the edit: "Minlen" on the Softblank page has
// the edit at y 36 and the spin at 35. The text is null, since a caption needs a Label row of its
// own.
constexpr PageRow Pair(int16_t id, int16_t spinId, int16_t x, int16_t y, int16_t spinX,
                       int16_t spinY, P p) {
  return {PageRowKind::kEditSpin, id, spinId, x, y, kEditWidth, kFieldHeight, spinX, spinY, nullptr,
          static_cast<int16_t>(p)};
}
// A label has no parameter and no id to look up, hence -1 for both. The parameter index must not
// be used for such a row, as -1 would point before the start of the parameter table.
constexpr PageRow Label(int16_t x, int16_t y, int16_t cx, const char *text) {
  return {PageRowKind::kLabel, -1, 0, x, y, cx, kLabelHeight, 0, 0, text, -1};
}
// A line is a label-like item of height 1 without text; its look comes from the etched style that
// MakeItems gives it.
constexpr PageRow Line(int16_t x, int16_t y, int16_t cx) {
  return {PageRowKind::kLine, -1, 0, x, y, cx, 1, 0, 0, nullptr, -1};
}

// clang-format off

// ---- General ---------------------------------------------------------------------------------
constexpr PageRow kGeneralRows[] = {
    Check(2032, 5, 6, 47, "Limit time:", P::o_time_limit_en),
    Pair(2205, 2206, 70, 5, 110, 5, P::o_time_limit),
    Line(5, 22, 115),
    Check(2029, 5, 30, 61, "Auto Maximize", P::o_auto_maximize),
    Check(2033, 5, 45, 58, "Force Aspect", P::o_aspect_en),
    Label(30, 62, 32, "Aspect X:"),
    Pair(2207, 2208, 70, 60, 110, 60, P::o_aspect_x),
    Label(30, 77, 32, "Aspect Y:"),
    Pair(2209, 2210, 70, 75, 110, 75, P::o_aspect_y),
    Check(2030, 5, 95, 59, "Clip To Frame", P::o_clip_frame),
    Check(2031, 5, 109, 78, "Clip to these edges:", P::o_clip_explicit),
    Label(30, 127, 19, "XMin:"),
    Pair(2197, 2198, 70, 124, 110, 124, P::o_clip_xmin),
    Label(30, 141, 21, "XMax:"),
    Pair(2199, 2200, 70, 138, 110, 138, P::o_clip_xmax),
    Label(30, 156, 19, "YMin:"),
    Pair(2201, 2202, 70, 154, 110, 154, P::o_clip_ymin),
    Label(30, 170, 21, "YMax:"),
    Pair(2203, 2204, 70, 169, 110, 169, P::o_clip_ymax),
};

// ---- Import Vector ---------------------------------------------------------------------------
// The colour check boxes run column by column: the left three, then the right two.
constexpr PageRow kImportVectorRows[] = {
    Check(2039, 5, 5, 66, "Convert stroked", P::o_convert_stroked),
    Check(2026, 75, 5, 61, "Favor Stroked", P::o_color_favor_stroked),
    Check(2042, 5, 20, 57, "Convert filled", P::o_convert_filled),
    Check(2044, 5, 35, 48, "Convert N", P::o_convert_n),
    Check(2046, 5, 50, 48, "Convert H", P::o_convert_h),
    Check(2045, 75, 35, 50, "Omit Black", P::o_color_omit_black),
    Check(2048, 75, 50, 51, "Omit White", P::o_color_omit_white),
    Line(5, 65, 150),
    Check(2047, 5, 70, 54, "Hidden Line", P::o_hidden_line),
    Check(2052, 75, 70, 65, "Hidden Overlap", P::o_hidden_overlap),
    Line(5, 85, 150),
    Check(2049, 5, 90, 49, "Smoothing", P::o_early_smoothing),
    Pair(2187, 2188, 106, 90, 146, 90, P::o_early_smoothing_steps),
    Check(2050, 5, 106, 49, "Interpolate", P::o_early_smoothing_ipol),
    Check(2051, 63, 106, 33, "Fixed", P::o_early_smoothing_this_res),
    Pair(2189, 2190, 106, 105, 146, 105, P::o_early_smoothing_res),
    Line(5, 120, 150),
    Check(2020, 5, 125, 81, "Map Black To White", P::o_map_black_to_white),
    Check(2021, 90, 125, 57, "Delete Black", P::o_map_black_to_blanking),
    Check(2023, 5, 140, 44, "All White", P::o_color_none),
    Check(2024, 5, 155, 59, "DSP 16 Color", P::o_color_16),
    Check(2025, 5, 170, 124, "Display with Palettized Colors", P::o_display_dsp_color),
    Check(2186, 90, 140, 68, "Rainbow Palette", P::o_pangolin_palette),
    Check(2196, 90, 155, 65, "True Color", P::o_color_hsv),
    Line(5, 185, 150),
    Check(2032, 5, 190, 99, "Pay Attention To Grouping", P::o_check_grp),
};

// ---- Trace Bitmap ----------------------------------------------------------------------------
constexpr PageRow kTraceBitmapRows[] = {
    Check(2036, 7, 7, 52, "Auto Inverse", P::o_auto_invers),
    Check(2038, 21, 21, 35, "Inverse", P::o_invers),
    Check(2040, 7, 37, 62, "Gaussian Filter", P::o_gaussian_en),
    Pair(2047, 2049, 111, 35, 151, 35, P::o_gaussian),
    Label(20, 52, 32, "Threshold"),
    Pair(2051, 2053, 111, 50, 151, 50, P::o_thresh),
    Check(2043, 7, 67, 101, "Remove Foreground Noise", P::o_fgnoise_en),
    Pair(2009, 2010, 111, 66, 151, 66, P::o_fgnoise),
    Check(2055, 7, 82, 103, "Remove Background Noise", P::o_bgnoise_en),
    Pair(2011, 2012, 111, 81, 151, 81, P::o_bgnoise),
    Check(2057, 7, 97, 71, "Outline Detection", P::o_outline_en),
    Pair(2013, 2014, 111, 96, 151, 96, P::o_outline),
    Check(2059, 7, 112, 58, "Trace With X", P::o_trace_with_dm),
    Pair(2021, 2024, 111, 111, 151, 111, P::o_trace_distf),
    Check(2061, 7, 127, 43, "Fill Gaps", P::o_fill_gaps),
    Check(2064, 7, 142, 68, "Touchup Blanks", P::o_touchup_blanks_enable_bmp),
    Pair(2016, 2018, 111, 142, 151, 142, P::o_touchup_epsilon),
};

// ---- Anchor Detection ------------------------------------------------------------------------
constexpr PageRow kAnchorDetectionRows[] = {
    Check(2017, 7, 7, 111, "Anchor By Scanner Simulation", P::o_anchor_by_scansim),
    Label(76, 22, 56, "Maximum Repeat"),
    Pair(2027, 2031, 135, 20, 175, 20, P::o_anchor_scsim_master_rep),
    Check(2015, 7, 39, 69, "Anchor By Angle", P::o_anchor_by_angle),
    Label(76, 54, 52, "Minimum Length"),
    Pair(2030, 2033, 135, 52, 175, 52, P::o_anchor_minlen_master),
    Check(2121, 15, 71, 34, "Angle", P::o_anchor_a0_en),
    Pair(2019, 2022, 50, 70, 90, 70, P::o_anchor_a0_angle),
    Label(107, 72, 24, "Repeat"),
    Pair(2025, 2028, 135, 70, 175, 70, P::o_anchor_a0_repeat),
    Check(2124, 15, 86, 34, "Angle", P::o_anchor_a1_en),
    Pair(2034, 2037, 50, 85, 90, 85, P::o_anchor_a1_angle),
    Label(107, 87, 24, "Repeat"),
    Pair(2041, 2045, 135, 85, 175, 85, P::o_anchor_a1_repeat),
    Check(2127, 15, 101, 34, "Angle", P::o_anchor_a2_en),
    Pair(2048, 2050, 50, 100, 90, 100, P::o_anchor_a2_angle),
    Label(107, 102, 24, "Repeat"),
    Pair(2052, 2054, 135, 100, 175, 100, P::o_anchor_a2_repeat),
    Check(2130, 15, 116, 34, "Angle", P::o_anchor_a3_en),
    Pair(2056, 2058, 50, 115, 90, 115, P::o_anchor_a3_angle),
    Label(107, 117, 24, "Repeat"),
    Pair(2060, 2062, 135, 115, 175, 115, P::o_anchor_a3_repeat),
};

// ---- Optimization ----------------------------------------------------------------------------
// "Ignore Color" stands twice: 2185 for the overlap, 2095 for the recombination.
constexpr PageRow kOptimizationRows[] = {
    Check(2068, 5, 5, 71, "Overlap Removal", P::o_overlap_removal),
    Pair(2070, 2072, 115, 5, 155, 5, P::o_overlap_master),
    Label(30, 22, 48, "Overlap Minlen"),
    Pair(2071, 2073, 115, 20, 155, 20, P::o_overlap_minlen),
    Check(2185, 19, 36, 54, "Ignore Color", P::o_overlap_ignore_color),
    Label(30, 52, 74, "Overlap Passes Bitmap"),
    Pair(2136, 2137, 115, 50, 155, 50, P::o_overlap_passes_bmp),
    Label(30, 67, 73, "Overlap Passes Vector"),
    Pair(2140, 2141, 115, 65, 155, 65, P::o_overlap_passes_vec),
    Line(5, 83, 159),
    Check(2074, 5, 90, 52, "Recombine", P::o_recombine_master),
    Pair(2076, 2078, 115, 90, 155, 90, P::o_recombine_epsilon_master),
    Check(2095, 20, 105, 54, "Ignore Color", P::o_recombine_ignore_color),
    Label(85, 117, 19, "Angle"),
    Pair(2143, 2145, 115, 115, 155, 115, P::o_recombine_minangle_master),
    Line(5, 135, 159),
    Check(2080, 5, 140, 73, "To Dot Reduction", P::o_to_dot),
    Label(45, 152, 38, "To Dot Size"),
    Pair(2082, 2084, 115, 150, 155, 150, P::o_to_dot_size),
    Label(45, 167, 53, "To Dot Distance"),
    Pair(2086, 2088, 115, 165, 155, 165, P::o_to_dot_dist),
    Check(2090, 20, 180, 74, "To Dot Distance 0", P::o_to_dot_dist0),
    Check(2092, 20, 195, 70, "To Dot Delete All", P::o_dot_del_all),
    Check(2094, 20, 210, 101, "To Dot Delete Ignore Color", P::o_to_dot_ignore_color),
    Check(2096, 20, 225, 85, "To Dot Delete By Dist", P::o_dot_del_dist_en),
    Pair(2099, 2100, 115, 225, 155, 225, P::o_dot_del_dist),
    Line(5, 241, 159),
    Check(2119, 5, 246, 51, "Keep Right", P::o_keep_right),
    Check(2122, 5, 260, 46, "Reshuffle", P::o_reshuffle_pic),
    Check(2035, 5, 276, 82, "Animation Correlation", P::o_animation_korrelation),
    Line(5, 290, 159),
    Check(2101, 5, 295, 72, "Optimize Blanking", P::o_optimize_blanking),
    Label(46, 308, 68, "Timeout in 1/100 sec"),
    Pair(2102, 2103, 115, 305, 155, 305, P::o_optimize_timeout),
    Line(5, 326, 159),
    Check(2104, 5, 332, 48, "Straighten", P::o_straighten),
    Pair(2105, 2106, 115, 330, 155, 330, P::o_straighten_epsilon),
};

// ---- Overlap Closed Contours -----------------------------------------------------------------
constexpr PageRow kClosedContoursRows[] = {
    Check(2063, 7, 7, 94, "Overlap Closed Contours", P::o_overlap_cc),
    Label(20, 22, 51, "Switch Repeats"),
    Pair(2065, 2066, 98, 20, 138, 20, P::o_overlap_cc_swrepeat),
    Label(20, 37, 33, "Pre Points"),
    Pair(2071, 2073, 98, 35, 138, 35, P::o_overlap_cc_pre_points),
    Label(20, 52, 36, "Post Points"),
    Pair(2083, 2085, 98, 50, 138, 50, P::o_overlap_cc_post_points),
    Label(20, 67, 56, "Overlap Distance"),
    Pair(2091, 2093, 98, 65, 138, 65, P::o_overlap_cc_draw_dist),
    Label(20, 82, 47, "Overlap Points"),
    Pair(2095, 2097, 98, 80, 138, 80, P::o_overlap_cc_draw_points),
};

// ---- Smart Interpolation ---------------------------------------------------------------------
constexpr PageRow kSmartInterpolationRows[] = {
    Check(2110, 7, 7, 75, "Smart Interpolation", P::o_smart_interpolate),
    Check(2098, 18, 21, 68, "Normal Distance", P::o_smart_normal),
    Pair(2126, 2129, 98, 20, 138, 20, P::o_smart_maxdist_d),
    Check(2125, 18, 36, 59, "Fine Distance", P::o_smart_normal2),
    Pair(2128, 2131, 98, 35, 138, 35, P::o_smart_maxdist2_d),
    Label(31, 52, 32, "Threshold"),
    Pair(2133, 2135, 98, 50, 138, 50, P::o_smart_maxdist2_thresh),
    Label(31, 67, 38, "Max. Points"),
    Pair(2139, 2144, 98, 65, 138, 65, P::o_smart_maxdist2_maxpts),
    Check(2116, 18, 81, 65, "Guard Distance", P::o_smart_guards),
    Pair(2111, 2112, 98, 80, 138, 80, P::o_smart_guard_dist),
    Label(30, 97, 61, "Guard Min. Repeat"),
    Pair(2113, 2114, 98, 95, 138, 95, P::o_smart_guard_min_repeat),
};

// ---- Softblank -------------------------------------------------------------------------------
// The "on" rows come before the "off" rows although their ids are higher; the "Minlen" spin
// stands one unit above its edit.
constexpr PageRow kSoftblankRows[] = {
    Check(2372, 5, 5, 46, "Softblank", P::o_softblank),
    Label(17, 23, 23, "Mindist"),
    Pair(2366, 2367, 65, 20, 105, 20, P::o_soft_mindist),
    Label(17, 38, 22, "Minlen"),
    Pair(2368, 2369, 65, 36, 105, 35, P::o_soft_minlen),
    Label(17, 52, 30, "Minangle"),
    Pair(2370, 2371, 65, 50, 105, 50, P::o_soft_minangle),
    Check(2373, 15, 75, 97, "Handle objects separately", P::o_soft_mindist_grp),
    Check(2374, 15, 90, 68, "Check boundary", P::o_soft_check_bound),
    Label(15, 113, 31, "VBon dist"),
    Pair(2383, 2384, 65, 110, 105, 110, P::o_soft_vbon_dist),
    Label(15, 126, 31, "VBon rep"),
    Pair(2385, 2386, 65, 126, 105, 126, P::o_soft_vbon_rep),
    Label(15, 142, 31, "NBon dist"),
    Pair(2387, 2388, 65, 140, 105, 140, P::o_soft_nbon_dist),
    Label(15, 158, 31, "NBon rep"),
    Pair(2389, 2390, 65, 156, 105, 156, P::o_soft_nbon_rep),
    Label(15, 177, 31, "VBoff dist"),
    Pair(2375, 2376, 65, 175, 105, 175, P::o_soft_vboff_dist),
    Label(15, 191, 31, "VBoff rep"),
    Pair(2377, 2378, 65, 190, 105, 190, P::o_soft_vboff_rep),
    Label(15, 207, 31, "NBoff dist"),
    Pair(2379, 2380, 65, 205, 105, 205, P::o_soft_nboff_dist),
    Label(15, 222, 31, "NBoff rep"),
    Pair(2381, 2382, 65, 220, 105, 220, P::o_soft_nboff_rep),
};

// ---- Display Parameters ----------------------------------------------------------------------
// "Soft Blank Down" (2182) comes before "Soft Blank Up" (2180).
constexpr PageRow kDisplayRows[] = {
    Label(20, 9, 66, "Scanning Frequency"),
    Pair(2156, 2157, 98, 7, 138, 7, P::o_scp_freq),
    Label(20, 24, 69, "Max. Distance Drawn"),
    Pair(2158, 2160, 98, 22, 138, 22, P::o_scp_maxdist_d),
    Label(20, 39, 74, "Max. Distance Blanked"),
    Pair(2162, 2164, 98, 37, 138, 37, P::o_scp_maxdist_b),
    Label(20, 55, 67, "To Startpoint Repeat"),
    Pair(2166, 2167, 98, 52, 138, 52, P::o_scp_tsp),
    Label(20, 70, 68, "Pre Blank On Repeat"),
    Pair(2168, 2169, 98, 67, 138, 67, P::o_scp_vbon),
    Label(20, 85, 72, "Post Blank On Repeat"),
    Pair(2170, 2171, 98, 82, 138, 82, P::o_scp_nbon),
    Label(20, 100, 68, "Pre Blank Off Repeat"),
    Pair(2172, 2173, 98, 97, 138, 97, P::o_scp_vboff),
    Label(20, 115, 72, "Post Blank Off Repeat"),
    Pair(2174, 2175, 98, 112, 138, 112, P::o_scp_nboff),
    Label(20, 130, 37, "Color Delay"),
    Pair(2178, 2179, 98, 127, 138, 127, P::o_scp_color_delay),
    Label(20, 145, 54, "Soft Blank Down"),
    Pair(2182, 2183, 98, 142, 138, 142, P::o_scp_softblank_down),
    Label(20, 160, 45, "Soft Blank Up"),
    Pair(2180, 2181, 98, 157, 138, 157, P::o_scp_softblank_up),
    Label(20, 175, 53, "Additional Points"),
    Pair(2176, 2177, 98, 172, 138, 172, P::o_scp_additional),
};

// clang-format on

// ---- Templates made from the tables ----------------------------------------------------------

constexpr uint32_t kItem = res::kStyleChild | res::kStyleVisible;
// Check boxes, edits and spins take the tab stop. Labels and lines are made with plain kItem, so
// the keyboard passes over them.
constexpr uint32_t kTabItem = kItem | res::kStyleTabStop;

constexpr res::DialogItem Item(int32_t id, const char *cls, uint32_t style, int16_t x, int16_t y,
                               int16_t cx, int16_t cy, const char *text) {
  // Rows may carry a null text, but the template item gets an empty one instead, so its text
  // pointer is not null.
  return {id, cls, style, x, y, cx, cy, text ? text : ""};
}

// Gives the array size that MakeItems needs as a template argument. The General table has 19 rows,
// 7 of them pairs of edit and spin, which makes 19 + 7 = 26 items.
template <size_t N>
constexpr size_t ItemCount(const PageRow (&rows)[N]) {
  size_t n = 0;
  // Must agree with the number of items that MakeItems writes for each kind; a new kind that makes
  // two items has to be counted here too.
  for (const PageRow &r : rows) n += r.kind == PageRowKind::kEditSpin ? 2 : 1;
  return n;
}

// Template order is table order (and so the tab order): an edit comes just before its spin.
template <size_t M, size_t N>
constexpr std::array<res::DialogItem, M> MakeItems(const PageRow (&rows)[N]) {
  // M has to come from ItemCount for the same rows. Writing past the end is an error in a constant
  // expression and stops the build, but an M that is too large goes unnoticed and leaves empty
  // items at the end.
  std::array<res::DialogItem, M> items{};
  size_t i = 0;
  for (const PageRow &r : rows) {
    switch (r.kind) {
      case PageRowKind::kCheck:
        // The ids put into the items here are the ones that DoDataExchange later attaches the
        // controls by, so both sides read them from the same row.
        items[i++] =
            Item(r.id, "BUTTON", kTabItem | res::kButtonAutoCheckBox, r.x, r.y, r.cx, r.cy, r.text);
        break;
      case PageRowKind::kEditSpin:
        items[i++] =
            Item(r.id, "EDIT", kTabItem | res::kStyleAutoHScroll, r.x, r.y, r.cx, r.cy, r.text);
        items[i++] = Item(r.spinId, "BUTTON", kTabItem | res::kButtonPush, r.spinX, r.spinY,
                          kSpinWidth, kFieldHeight, nullptr);
        break;
      case PageRowKind::kLabel:
        // Labels and lines share the id -1, so they cannot be told apart by id; nothing here
        // attaches a control to them.
        items[i++] = Item(-1, "STATIC", kItem | res::kStyleLeftText, r.x, r.y, r.cx, r.cy, r.text);
        break;
      case PageRowKind::kLine:
        items[i++] =
            Item(-1, "STATIC", kItem | res::kStyleEtchedHorz, r.x, r.y, r.cx, r.cy, r.text);
        break;
    }
  }
  return items;
}

// The row array is named once and used for both the count and the content, so the two cannot come
// from different tables.
#define VZ_PAGE_ITEMS(name, rows) constexpr auto name = MakeItems<ItemCount(rows)>(rows)

// These arrays must stay at namespace scope: the templates below keep pointers into them, and
// those pointers have to be constant and remain valid for the whole run.
VZ_PAGE_ITEMS(kGeneralItems, kGeneralRows);
VZ_PAGE_ITEMS(kImportVectorItems, kImportVectorRows);
VZ_PAGE_ITEMS(kTraceBitmapItems, kTraceBitmapRows);
VZ_PAGE_ITEMS(kAnchorDetectionItems, kAnchorDetectionRows);
VZ_PAGE_ITEMS(kOptimizationItems, kOptimizationRows);
VZ_PAGE_ITEMS(kClosedContoursItems, kClosedContoursRows);
VZ_PAGE_ITEMS(kSmartInterpolationItems, kSmartInterpolationRows);
VZ_PAGE_ITEMS(kSoftblankItems, kSoftblankRows);
VZ_PAGE_ITEMS(kDisplayItems, kDisplayRows);

// A child page of the control kind, not visible when created, without caption.
constexpr res::DialogTemplate Template(int32_t id, int16_t cx, int16_t cy,
                                       const res::DialogItem *items, size_t count) {
  // The style is kStyleChild without kStyleVisible, so whoever creates the page has to show it.
  // The template holds only the pointer to the items, not a copy.
  return {id, res::kStyleChild, cx, cy, "", "MS Sans Serif", 8, items, static_cast<int32_t>(count)};
}

// Takes pointer and count from one array, so the count cannot differ from what the pointer leads
// to.
#define VZ_TEMPLATE(id, cx, cy, items) Template(id, cx, cy, items.data(), items.size())

// The order is that of kCvtParsPages, which refers to these entries by index, and the ids must be
// the same in both. The sizes do not follow from the rows: on the General page the lowest field
// starts at y 169, is 12 high and ends at 181, inside the height of 191. A row added below the
// last one therefore needs a larger height here.
constexpr res::DialogTemplate kTemplates[kCvtParsPageCount] = {
    VZ_TEMPLATE(2003, 151, 191, kGeneralItems),
    VZ_TEMPLATE(2002, 161, 206, kImportVectorItems),
    VZ_TEMPLATE(2001, 166, 161, kTraceBitmapItems),
    VZ_TEMPLATE(2004, 190, 134, kAnchorDetectionItems),
    VZ_TEMPLATE(2008, 170, 349, kOptimizationItems),
    VZ_TEMPLATE(2005, 153, 99, kClosedContoursItems),
    VZ_TEMPLATE(2181, 153, 114, kSmartInterpolationItems),
    VZ_TEMPLATE(2281, 126, 241, kSoftblankItems),
    VZ_TEMPLATE(2155, 166, 191, kDisplayItems),
};

// Expands to two initializers, the pointer and the count. It needs the array itself, as std::size
// does not accept a pointer.
#define VZ_ROWS(rows) rows, static_cast<int32_t>(std::size(rows))

}  // namespace

// The position in this table is the page index, used again by the constructors of the page classes
// and by NewCvtParsPage. Inserting or moving a page means changing all three places and kTemplates
// together. Index 6, for example, is id 2181 with the rows and the template of Smart
// Interpolation, and case 6 makes that class.
const PageTable kCvtParsPages[kCvtParsPageCount] = {
    {2003, "General", "LGeneralDialog", VZ_ROWS(kGeneralRows), &kTemplates[0]},
    {2002, "Import Vector", "LImportVectorDialog", VZ_ROWS(kImportVectorRows), &kTemplates[1]},
    {2001, "Trace Bitmap", "LTraceBitmapDialog", VZ_ROWS(kTraceBitmapRows), &kTemplates[2]},
    {2004, "Anchor Detection", "LAnchorDetectionDialog", VZ_ROWS(kAnchorDetectionRows),
     &kTemplates[3]},
    {2008, "Optimization", "LOptimizationDialog", VZ_ROWS(kOptimizationRows), &kTemplates[4]},
    {2005, "Overlap Closed Contours", "LClosedContoursDialog", VZ_ROWS(kClosedContoursRows),
     &kTemplates[5]},
    {2181, "Smart Interpolation", "LSmartInterpolationDialog", VZ_ROWS(kSmartInterpolationRows),
     &kTemplates[6]},
    {2281, "Softblank", "LSoftblankDialog", VZ_ROWS(kSoftblankRows), &kTemplates[7]},
    {2155, "Display Parameters", "LDisplayEstimationDialog", VZ_ROWS(kDisplayRows), &kTemplates[8]},
};

// ---- LCvtParsPage ----------------------------------------------------------------------------

LCvtParsPage::LCvtParsPage(const PageTable &table) noexcept : LDialog(0, nullptr), table_(table) {}

LCvtParsPage::~LCvtParsPage() {
  // The window (and with it the widgets of the controls) goes before the controls drop their
  // bindings, in the reverse order of their making.
  DestroyWindow();
  spins_.Clear();
  edits_.Clear();
  checks_.Clear();
}

// Makes the controls in row order. An edit and its spin are added together, so both have the same
// index in their lists, and check boxes are counted on their own. OnInitDialog and Control rely on
// this order. The lists are emptied first, so a second call starts again instead of adding a
// second set.
void LCvtParsPage::DoDataExchange() {
  spins_.Clear();
  edits_.Clear();
  checks_.Clear();
  // Assumed true until a step fails, so a page whose rows need no controls also counts as
  // complete.
  controlsMade_ = true;
  for (int32_t i = 0; i < table_.rowCount; ++i) {
    const PageRow &r = table_.rows[i];
    if (r.kind == PageRowKind::kCheck) {
      AMem<LCheckbox> c;
      // The control has to be in the list before it is attached, because c goes out of scope at
      // the end of this block and the page needs the control for longer. On failure the rest of
      // the rows are left without controls, and the flag tells OnInitDialog.
      if (!c.New() || !checks_.Add(c)) {
        controlsMade_ = false;
        return;
      }
      // c is still read after the Add, so Add must leave the pointer in it.
      AttachControl(r.id, c.Get());
    } else if (r.kind == PageRowKind::kEditSpin) {
      AMem<LEditString> e;
      AMem<LSpin> s;
      // Both controls are made before either is added, so a failed allocation leaves the two lists
      // at equal length.
      if (!e.New() || !s.New() || !edits_.Add(e) || !spins_.Add(s)) {
        controlsMade_ = false;
        return;
      }
      AttachControl(r.id, e.Get());
      // The spin has an id of its own in the row, so it is attached separately from its edit.
      AttachControl(r.spinId, s.Get());
    }
  }
}

// Binds each control to the registry path of its row's parameter. This has to follow
// DoDataExchange, because the lists are indexed here without a check of their length; the flag
// stands in for that check.
bool LCvtParsPage::OnInitDialog() {
  if (!controlsMade_) return false;
  FitCaptions(*table_.dialog);
  // On the General page row 0 is a check box and takes checks_[0], row 1 is a pair and takes
  // edits_[0] and spins_[0], row 2 is a line and moves neither counter, and row 3 takes
  // checks_[1].
  int32_t ci = 0, ei = 0;
  for (int32_t i = 0; i < table_.rowCount; ++i) {
    const PageRow &r = table_.rows[i];
    // Rows without a parameter must be skipped before kCvtParInfo is indexed with their -1. The
    // counters stand still for a skipped row, while DoDataExchange makes a control for every check
    // box and pair, so rows of those two kinds need a parameter. Check and Pair see to this by
    // asking for one.
    if (!r.IsBound()) continue;
    // A path without a handler binds the control to the null handler; the page says nothing.
    const XAString path = CvtParsRegistryPath(XAString(kCvtParInfo[r.param].name));
    // An edit and its spin get the same path, so both work on one parameter. The shared index
    // moves on only with the spin, after the edit has used it.
    if (r.kind == PageRowKind::kCheck) {
      (void)checks_[ci++]->BindValue(path.Text());
    } else {
      (void)edits_[ei]->BindValue(path.Text());
      (void)spins_[ei++]->BindValue(path.Text());
    }
  }
  return true;
}

// Ids are unique within a page but not across pages: 2032 is "Limit time:" on the General page and
// "Pay Attention To Grouping" on Import Vector, so ask the right page. Labels and lines are passed
// over, and asking for -1 finds nothing. The page's lists hold the control, so do not keep the
// pointer beyond the next DoDataExchange or the end of the page.
LBoundControl *LCvtParsPage::Control(int32_t id) const {
  int32_t ci = 0, ei = 0;
  for (int32_t i = 0; i < table_.rowCount; ++i) {
    const PageRow &r = table_.rows[i];
    if (r.kind == PageRowKind::kCheck) {
      // The list can be shorter than the table, when DoDataExchange has not run yet or stopped
      // early. It stops at the first failure, so no later row can have a control and the search
      // may end here.
      if (ci >= checks_.Count()) return nullptr;
      if (r.id == id) return checks_[ci].Get();
      ++ci;
    } else if (r.kind == PageRowKind::kEditSpin) {
      if (ei >= edits_.Count()) return nullptr;
      if (r.id == id) return edits_[ei].Get();
      if (r.spinId == id) return spins_[ei].Get();
      // Moves on for each pair even when neither id matched, in step with the way DoDataExchange
      // filled the two lists.
      ++ei;
    }
  }
  return nullptr;
}

// Each page class differs from the others here only by its index into kCvtParsPages; the layout,
// the controls and the bindings all follow from that entry.
LGeneralDialog::LGeneralDialog() noexcept : LCvtParsPage(kCvtParsPages[0]) {}
LImportVectorDialog::LImportVectorDialog() noexcept : LCvtParsPage(kCvtParsPages[1]) {}
LTraceBitmapDialog::LTraceBitmapDialog() noexcept : LCvtParsPage(kCvtParsPages[2]) {}
LAnchorDetectionDialog::LAnchorDetectionDialog() noexcept : LCvtParsPage(kCvtParsPages[3]) {}
LOptimizationDialog::LOptimizationDialog() noexcept : LCvtParsPage(kCvtParsPages[4]) {}
LClosedContoursDialog::LClosedContoursDialog() noexcept : LCvtParsPage(kCvtParsPages[5]) {}
LSmartInterpolationDialog::LSmartInterpolationDialog() noexcept : LCvtParsPage(kCvtParsPages[6]) {}
LSoftblankDialog::LSoftblankDialog() noexcept : LCvtParsPage(kCvtParsPages[7]) {}
LDisplayEstimationDialog::LDisplayEstimationDialog() noexcept : LCvtParsPage(kCvtParsPages[8]) {}

// Makes the page for an index of kCvtParsPages. `out` holds the page, and the pointer returned is
// the same object under its page type, so it is good only as long as `out` or another holder keeps
// the page. The case numbers must match the indices that the constructors above use.
LCvtParsPage *NewCvtParsPage(int32_t index, AMem<LDialog> &out) {
  switch (index) {
    case 0:
      return out.New<LGeneralDialog>();
    case 1:
      return out.New<LImportVectorDialog>();
    case 2:
      return out.New<LTraceBitmapDialog>();
    case 3:
      return out.New<LAnchorDetectionDialog>();
    case 4:
      return out.New<LOptimizationDialog>();
    case 5:
      return out.New<LClosedContoursDialog>();
    case 6:
      return out.New<LSmartInterpolationDialog>();
    case 7:
      return out.New<LSoftblankDialog>();
    case 8:
      return out.New<LDisplayEstimationDialog>();
    default:
      // An index outside 0..8 also releases `out`, so a null answer does not leave the page of an
      // earlier call behind in it.
      out.Release();
      return nullptr;
  }
}
