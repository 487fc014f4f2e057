// The window-free half of the stage previews: the stage and mask tables, the stage store of one
// preview window (which image and picture its view shows for each arrival and mask), the default
// layouts, the status line, the zoom field's text, and the view's geometry (fit, zoom, pan).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/engine/stage_sink.h"
#include "system/defines/xastring.h"
#include "system/modules/hmem.h"
#include "values/controls/placement.h"

class LPic;

// ---- Display mask bits ----
inline constexpr uint32_t kMaskInput = 0x00001;
inline constexpr uint32_t kMaskFiltered = 0x00002;
inline constexpr uint32_t kMaskThresholded = 0x00004;
inline constexpr uint32_t kMaskNoiseRemoved = 0x00008;
inline constexpr uint32_t kMaskOutline = 0x00010;
inline constexpr uint32_t kMaskThinSteps = 0x00020;
inline constexpr uint32_t kMaskTraced = 0x00040;
inline constexpr uint32_t kMaskFinal = 0x00080;
inline constexpr uint32_t kMaskShowPoints = 0x04000;
inline constexpr uint32_t kMaskShowRepeats = 0x08000;
inline constexpr uint32_t kMaskShowFrequency = 0x10000;
inline constexpr uint32_t kMaskShowCounts = 0x20000;
inline constexpr uint32_t kMaskInputBw = 0x40000;
inline constexpr uint32_t kMaskHiddenLine = 0x80000;
inline constexpr uint32_t kMaskPictureStages = 0x80081;
inline constexpr uint32_t kMaskAllSteps = 0xC00FF;
inline constexpr uint32_t kMaskIntermediate = 0xC007E;

// One row of the stage image table: the slot (stages 12 and 14 share one), caption, mask bit and
// whether the 1-pixel border is cut off.
struct LStageImageInfo {
  int stage;
  int slot;
  const char *caption;
  uint32_t bit;
  bool cutBorder;
};
inline constexpr int kStageImageSlots = 8;
// Null for a stage that is not shown.
const LStageImageInfo *FindStageImage(int stage);
// The info of a slot, 0 to 7, in the order of the table.
const LStageImageInfo &StageImageSlot(int slot);

inline constexpr int kPictureInput = 0;
inline constexpr int kPictureHidden = 1;
inline constexpr int kPictureFinal = 2;

// What the window hands to its view after an arrival or a new mask.
struct LViewHandOver {
  enum class Kind { kNothing, kImage, kImageAndPicture, kPicture, kClear, kFrameSize };
  Kind kind = Kind::kNothing;
  LHMemPtr image;  // kImage, kImageAndPicture (may be empty: an empty chosen slot)
  bool cutBorder = false;
  std::shared_ptr<const LPic> picture;
  double extentX = 1.0, extentY = 1.0;
  bool replace = false;
  bool useExtents = false;
  bool paletteColours = false;
  XAString caption;
  LStageFigures figures;
  int32_t frameWidth = 0, frameHeight = 0;  // kFrameSize
};

// The stages of the current conversion as one window keeps them. Not locked: the window calls it
// under the BigLock.
class LStageStore {
 public:
  LStageStore() { ClearStages(); }
  void SetMask(uint32_t mask) { mask_ = mask; }
  uint32_t Mask() const { return mask_; }
  void ClearStages();
  LViewHandOver OnStageImage(int stage, const LHMemPtr &image, const XAString &description);
  LViewHandOver OnPicture(int stage, std::shared_ptr<const LPic> picture, double extentX,
                          double extentY, const XAString &description, const LStageFigures &figures,
                          bool paletteColours);
  // Stores the mask and chooses again from what is stored.
  LViewHandOver SetStates(uint32_t mask);
  // "Clear Window": the title goes back to "Preview".
  void ClearDescription() { displayed_ = XAString(); }
  const XAString &DisplayedDescription() const { return displayed_; }
  // Shown flag: something went to the view (or it was cleared) since the conversion began.
  bool Shown() const { return shown_; }
  const LHMemPtr &Image(int slot) const { return images_[slot]; }
  const std::shared_ptr<const LPic> &Picture(int slot) const { return pictures_[slot]; }

 private:
  LStageFigures MaskedFigures(uint32_t mask) const;

  uint32_t mask_ = 0xf00ff;
  LHMemPtr images_[kStageImageSlots];
  std::shared_ptr<const LPic> pictures_[3];
  double extentX_[3] = {1, 1, 1};
  double extentY_[3] = {1, 1, 1};
  LStageFigures final_;
  bool palette_ = false;
  bool shown_ = false;
  bool bitmapArrived_ = false;
  XAString displayed_;
  XAString last_;
};

// ---- Default layouts ----
struct LPreviewLayoutEntry {
  LRect rect;
  bool open = false;
  uint32_t mask = 0xf00ff;
};
// Window i (0..5) of the layout with n (2 or 3) windows per row, c the caption height, each window
// `width` wide (at least 312, so that its toolbar shows every button).
LPreviewLayoutEntry DefaultPreviewLayout(int perRow, int index, int captionHeight, int width = 312);

// ---- Status line ----
// "25 Hz, 1200 Points", "25 Hz, 800 Points (1200)" and the rest of the table; the rate rounded to
// the nearest whole number, halves away from zero.
XAString PreviewStatusText(const LStageFigures &figures);
// The title: "Preview" or "Preview" followed by the description.
XAString PreviewTitle(const XAString &description);

// ---- Zoom field ----
// The number at the start of the text divided by 100 ("150", "150%", "150 %" give 1.5); 0 when the
// text does not start with a (finite) number.
double ParseZoomText(const char *text);
// "100.0%", "12.5%", "3200.0%".
std::string FormatZoomText(double factor);

// ---- View geometry ----
inline constexpr double kMinZoom = 0.125;
inline constexpr double kMaxZoom = 32.0;
inline constexpr int kPanMargin = 4;

struct LFit {
  double scale = 0, qx = 0, qy = 0;
};

// Zoom, pan offset, frame and client size of a view, with the operations of its mouse tools.
class LPreviewGeometry {
 public:
  LRect frame{0, 0, 1000, 1000};
  int32_t clientWidth = 0, clientHeight = 0;
  double zoom = 1.0;
  double offsetX = 0.0, offsetY = 0.0;

  // False when the frame or the client has no size.
  bool Fit(int32_t cw, int32_t ch, LFit &fit) const;
  // The frame's place on the screen (all zero when fitting fails).
  LRect ImageRect() const;
  // Stores the offset, kept so that 4 pixels of the frame stay inside the client.
  void SetOffset(double x, double y);
  // Zoom about a client point, snapped to 1 near 1 when asked; true when the zoom changed.
  bool SetZoom(double factor, int32_t px, int32_t py, bool snap);
  static double NextZoomIn(double zoom);
  static double NextZoomOut(double zoom);
  bool ZoomIn() { return SetZoom(NextZoomIn(zoom), clientWidth / 2, clientHeight / 2, true); }
  bool ZoomOut() { return SetZoom(NextZoomOut(zoom), clientWidth / 2, clientHeight / 2, true); }
  // One wheel event of delta (120 a notch) at a client point.
  bool Wheel(int32_t delta, int32_t px, int32_t py);
  // The zoom drag moved d pixels up from its anchor.
  bool Drag(int32_t d, int32_t ax, int32_t ay);
  // The zoom box between two client points; false when it is under 2 pixels either way.
  bool ZoomToBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // The client changed size: the frame point at the centre stays there.
  void Resize(int32_t cw, int32_t ch);
  void FitToWindow() {
    zoom = 1.0;
    offsetX = offsetY = 0.0;
  }
};
