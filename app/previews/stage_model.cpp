// The stage store, layouts, texts and view geometry of the stage previews.
#include "app/previews/stage_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "picture/bitmap/lhbitmap.h"
#include "picture/lpic.h"

namespace {

// In the order in which a new mask chooses: the last set bit of this order wins.
constexpr LStageImageInfo kStageImages[] = {
    {1, 0, "Input", kMaskInput, false},
    {2, 1, "Input BW", kMaskInputBw, true},
    {3, 2, "Filtered", kMaskFiltered, true},
    {5, 3, "Thresholded", kMaskThresholded, true},
    {7, 4, "Noise Removed", kMaskNoiseRemoved, true},
    {9, 5, "Outline Detected", kMaskOutline, true},
    {12, 6, "Thin Step", kMaskThinSteps, true},
    {14, 6, "Thin Step", kMaskThinSteps, true},
    {20, 7, "Traced", kMaskTraced, true},
};
// Stages 12 and 14 fill rows 6 and 7 of the table but share slot 6, so slot 7 is row 8. A row
// added to the table or moved within it needs this list changed to match.
constexpr int kSlotRow[kStageImageSlots] = {0, 1, 2, 3, 4, 5, 6, 8};

constexpr const char *kPictureCaptions[3] = {"Input", "Hidden Line", "Final"};

constexpr double kZoomSteps[] = {32,  24,   16, 12,   8,     6,   4,     3,    2,
                                 1.5, 1.25, 1,  0.75, 0.667, 0.5, 0.333, 0.25, 0.125};

}  // namespace

const LStageImageInfo *FindStageImage(int stage) {
  for (const auto &info : kStageImages)
    if (info.stage == stage) return &info;
  return nullptr;
}

// The slot is not checked; it must be 0 to 7.
const LStageImageInfo &StageImageSlot(int slot) {
  return kStageImages[kSlotRow[slot]];
}

// ---- Stage store ----

void LStageStore::ClearStages() {
  // The mask and both descriptions are kept, so the title stays as it is until an arrival or a new
  // mask changes it.
  for (auto &image : images_) image.Release();
  for (int i = 0; i < 3; ++i) {
    pictures_[i].reset();
    extentX_[i] = extentY_[i] = 1.0;
  }
  final_ = LStageFigures();
  palette_ = false;
  shown_ = false;
  bitmapArrived_ = false;
}

LStageFigures LStageStore::MaskedFigures(uint32_t mask) const {
  LStageFigures f;
  if (mask & kMaskShowCounts) {
    f.singleCount = final_.singleCount;
    f.points = final_.points;
    f.outputPoints = final_.outputPoints;
  }
  if (mask & kMaskShowFrequency) f.frameRate = final_.frameRate;
  return f;
}

LViewHandOver LStageStore::OnStageImage(int stage, const LHMemPtr &image,
                                        const XAString &description) {
  LViewHandOver out;
  const LStageImageInfo *info = FindStageImage(stage);
  bool selected = false;
  if (info) {
    // Stages 12 and 14 write the same slot, so the one that arrived last is kept.
    images_[info->slot] = image;
    selected = (mask_ & info->bit) != 0;
  }
  // Kept for unselected stages too, because SetStates shows this description when a later mask
  // picks something stored.
  last_ = description;
  // From here until ClearStages, OnPicture hands pictures over with neither replace nor useExtents
  // set.
  bitmapArrived_ = true;
  if (selected) displayed_ = description;
  const bool cut = !info || info->cutBorder;
  if (selected) {
    shown_ = true;
    out.kind = LViewHandOver::Kind::kImage;
    out.image = image;
    out.cutBorder = cut;
    out.caption = info->caption;
  } else if ((mask_ & kMaskPictureStages) && !(mask_ & kMaskInput) && !image.IsNone()) {
    // A picture shown later is drawn in the geometry of the traced image.
    const auto *bitmap = image.As<LHBitmap>();
    // Reached only when the mask has Hidden Line or Final but not Input. The shown flag stays as
    // it was, since only a size is handed over.
    out.kind = LViewHandOver::Kind::kFrameSize;
    out.cutBorder = cut;
    out.frameWidth = bitmap->width;
    out.frameHeight = bitmap->height;
  }
  return out;
}

LViewHandOver LStageStore::OnPicture(int stage, std::shared_ptr<const LPic> picture, double extentX,
                                     double extentY, const XAString &description,
                                     const LStageFigures &figures, bool paletteColours) {
  LViewHandOver out;
  bool selected = false;
  bool replace = false;
  LStageFigures shownFigures;
  const char *caption = "";
  int slot = -1;
  if (stage == 3) {
    slot = kPictureFinal;
    final_ = figures;
    caption = "Final";
    if (mask_ & kMaskFinal) {
      selected = true;
      replace = !bitmapArrived_;
      shownFigures = MaskedFigures(mask_);
    } else if (!shown_) {
      // An unselected final picture clears the view only if nothing was shown since ClearStages;
      // otherwise the stage on display stays.
      replace = true;
    }
  } else if (stage == 2) {
    slot = kPictureHidden;
    caption = "Hidden Line";
    if (mask_ & kMaskHiddenLine) {
      selected = true;
      replace = !bitmapArrived_;
    }
  } else if (stage == 1) {
    slot = kPictureInput;
    // Once a bitmap has arrived, an input picture is only stored. Before that, an unselected one
    // clears the view unless the mask waits for another picture: 0x30002 clears, 0x30080 does not.
    if (!bitmapArrived_) {
      caption = "Input";
      if (mask_ & kMaskInput) {
        selected = true;
        replace = true;
      } else if (!(mask_ & kMaskPictureStages)) {
        replace = true;
      }
    }
  }
  if (slot >= 0) {
    pictures_[slot] = picture;
    extentX_[slot] = extentX;
    extentY_[slot] = extentY;
  }
  // The palette flag and the last description are taken for every stage number, even one that has
  // no picture slot.
  palette_ = paletteColours;
  last_ = description;
  if (selected)
    displayed_ = description;
  else if (replace)
    displayed_ = XAString();
  if (selected) {
    shown_ = true;
    out.kind = LViewHandOver::Kind::kPicture;
    // The slot already holds its own reference, so the parameter can be moved from here.
    out.picture = std::move(picture);
    out.extentX = extentX;
    out.extentY = extentY;
    out.caption = caption;
    out.replace = replace;
    out.useExtents = !bitmapArrived_;
    out.figures = shownFigures;
    out.paletteColours = paletteColours;
  } else if (replace) {
    shown_ = true;
    out.kind = LViewHandOver::Kind::kClear;
  }
  return out;
}

LViewHandOver LStageStore::SetStates(uint32_t mask) {
  mask_ = mask;
  LViewHandOver out;
  int chosenSlot = -1;
  const char *caption = "";
  // The last set bit in slot order wins even if its slot is empty, with no fall back to an earlier
  // one. Mask 0x6 chooses Thresholded although only Filtered may be stored.
  for (int slot = 0; slot < kStageImageSlots; ++slot) {
    const LStageImageInfo &info = StageImageSlot(slot);
    if (mask & info.bit) {
      chosenSlot = slot;
      caption = info.caption;
    }
  }
  const bool imageChosen = chosenSlot >= 0 && !images_[chosenSlot].IsNone();
  int pictureSlot = -1;
  // Later lines override earlier ones, so Final beats Hidden Line and both beat Input. The input
  // picture stands in only when no stored image was chosen, while the other two can go out
  // together with an image.
  if ((mask & kMaskInput) && !imageChosen && pictures_[kPictureInput]) pictureSlot = kPictureInput;
  if ((mask & kMaskHiddenLine) && pictures_[kPictureHidden]) pictureSlot = kPictureHidden;
  if ((mask & kMaskFinal) && pictures_[kPictureFinal]) pictureSlot = kPictureFinal;
  if (pictureSlot >= 0) caption = kPictureCaptions[pictureSlot];
  out.figures = MaskedFigures(mask);
  out.caption = caption;
  out.paletteColours = palette_;
  // The description is that of the latest arrival of any stage, not necessarily of the one chosen
  // here.
  if (!imageChosen && pictureSlot < 0)
    displayed_ = XAString();
  else
    displayed_ = last_;
  if (pictureSlot >= 0) {
    out.picture = pictures_[pictureSlot];
    out.extentX = extentX_[pictureSlot];
    out.extentY = extentY_[pictureSlot];
  }
  if (imageChosen) {
    out.image = images_[chosenSlot];
    out.cutBorder = StageImageSlot(chosenSlot).cutBorder;
    out.kind =
        pictureSlot >= 0 ? LViewHandOver::Kind::kImageAndPicture : LViewHandOver::Kind::kImage;
  } else if (pictureSlot >= 0) {
    out.kind = LViewHandOver::Kind::kPicture;
    out.replace = true;
    out.useExtents = !bitmapArrived_;
  } else {
    out.kind = LViewHandOver::Kind::kClear;
  }
  return out;
}

// ---- Layouts ----

LPreviewLayoutEntry DefaultPreviewLayout(int perRow, int index, int captionHeight, int width) {
  static constexpr uint32_t kTwo[] = {0x30001, 0x30080};
  static constexpr uint32_t kThree[] = {0x30001, 0xf007e, 0x30080};
  LPreviewLayoutEntry e;
  // perRow must not be 0. Each further row is shifted 32 right and down: with 3 per row and width
  // 312, index 4 has r = 1 and k = 1, so left is 344, top 32 and right 656.
  const int r = index / perRow;
  const int k = index % perRow;
  width = std::max(width, 312);
  e.rect.left = width * k + 32 * r;
  e.rect.top = 32 * r;
  e.rect.right = e.rect.left + width;
  e.rect.bottom = 32 * r + 336 + captionHeight;
  e.open = index < perRow && index < 3;
  if (perRow == 3)
    e.mask = index < 3 ? kThree[index] : 0xf00ff;
  else
    e.mask = index < 2 ? kTwo[index] : 0xf00ff;
  return e;
}

// ---- Texts ----

XAString PreviewStatusText(const LStageFigures &f) {
  const auto hz = static_cast<int32_t>(std::lround(f.frameRate));
  // Tested before rounding, so a rate of 0.4 still counts and reads "0 Hz".
  const bool rate = f.frameRate > 0;
  if (f.singleCount) {
    if (rate && f.outputPoints > 0) return XAString::Format("%d Hz, %d Points", hz, f.outputPoints);
    if (rate) return XAString::Format("%d Hz", hz);
    if (f.outputPoints > 0) return XAString::Format("%d Points", f.outputPoints);
    return XAString();
  }
  if (rate && f.points > 0)
    return XAString::Format("%d Hz, %d Points (%d)", hz, f.points, f.outputPoints);
  if (rate) return XAString::Format("%d Hz", hz);
  if (f.points > 0) return XAString::Format("%d Points (%d)", f.points, f.outputPoints);
  return XAString();
}

XAString PreviewTitle(const XAString &description) {
  if (description.IsEmpty()) return XAString("Preview");
  // Nothing is put between the two parts, so the description must bring its own separator.
  return XAString::Format("Preview%s", description.Text());
}

double ParseZoomText(const char *text) {
  if (!text) return 0;
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  // strtod stops at the first character that is not part of a number, which drops a percent sign.
  // An unmoved end pointer means there was no number, and "inf" or "1e999" is refused as not
  // finite.
  if (end == text || !std::isfinite(v)) return 0;
  return v / 100.0;
}

std::string FormatZoomText(double factor) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%4.1f%%", factor * 100.0);
  return buffer;
}

// ---- Geometry ----

bool LPreviewGeometry::Fit(int32_t cw, int32_t ch, LFit &fit) const {
  const double iw = frame.right - frame.left;
  const double ih = frame.bottom - frame.top;
  if (iw == 0 || ih == 0 || cw == 0 || ch == 0) return false;
  // The tighter side sets the scale and the other gets equal margins. A 1000 x 1000 frame in a 600
  // x 400 client gives scale 0.4, qx 100 and qy 0; zoom 2 doubles these to 0.8 and 200.
  if (iw / ih < static_cast<double>(cw) / ch) {
    fit.scale = ch / ih;
    fit.qx = std::max(0.0, (cw - iw * fit.scale) / 2);
    fit.qy = 0;
  } else {
    fit.scale = cw / iw;
    fit.qx = 0;
    fit.qy = std::max(0.0, (ch - ih * fit.scale) / 2);
  }
  fit.scale *= zoom;
  fit.qx *= zoom;
  fit.qy *= zoom;
  return true;
}

LRect LPreviewGeometry::ImageRect() const {
  LFit fit;
  if (!Fit(clientWidth, clientHeight, fit)) return LRect{};
  const double iw = frame.right - frame.left;
  const double ih = frame.bottom - frame.top;
  // The margin is added to the pan offset, so offset 0 means centred at zoom 1.
  const auto dx = static_cast<int32_t>(std::trunc(offsetX + fit.qx));
  const auto dy = static_cast<int32_t>(std::trunc(offsetY + fit.qy));
  return LRect{dx, dy, dx + static_cast<int32_t>(std::trunc(iw * fit.scale)),
               dy + static_cast<int32_t>(std::trunc(ih * fit.scale))};
}

void LPreviewGeometry::SetOffset(double x, double y) {
  if (clientWidth <= 0 || clientHeight <= 0) {
    offsetX = x;
    offsetY = y;
    return;
  }
  // Only the size of this rectangle is used, so the old offset in it does not matter.
  const LRect r = ImageRect();
  const double w = r.right - r.left, h = r.bottom - r.top;
  const double cw = clientWidth, ch = clientHeight;
  // f and g are the zoomed margins of Fit, taken out because the offset excludes them. With a 400
  // wide image in a 600 x 400 client at zoom 1, f is 100 and x is held to -496..496, which puts
  // the image's left edge at -396..596.
  double f = 0, g = 0;
  if (h / ch < w / cw)
    g = (ch * zoom - h) / 2;
  else
    f = (cw * zoom - w) / 2;
  offsetX = std::max(kPanMargin - w - f, std::min(x, cw - kPanMargin - f));
  offsetY = std::max(kPanMargin - h - g, std::min(y, ch - kPanMargin - g));
}

bool LPreviewGeometry::SetZoom(double z, int32_t px, int32_t py, bool snap) {
  if (snap && z > 0.99 && z < 1.01)
    z = 1.0;
  else
    z = std::clamp(z, kMinZoom, kMaxZoom);
  if (z == zoom) return false;
  const double z0 = zoom;
  zoom = z;
  // The zoom is stored first because SetOffset measures the image with it. Margins scale with the
  // zoom, so scaling the offset about the point keeps what lies under it in place: from zoom 1 to
  // 2 at px 300, offset 0 becomes -300.
  SetOffset(px + (z / z0) * (offsetX - px), py + (z / z0) * (offsetY - py));
  return true;
}

// Takes the nearest step strictly above the zoom: 1.1 gives 1.25, and 32 stays 32.
double LPreviewGeometry::NextZoomIn(double zoom) {
  double best = kMaxZoom;
  for (double step : kZoomSteps)
    if (step > zoom) best = std::min(best, step);
  return best;
}

double LPreviewGeometry::NextZoomOut(double zoom) {
  double best = kMinZoom;
  for (double step : kZoomSteps)
    if (step < zoom) best = std::max(best, step);
  return best;
}

bool LPreviewGeometry::Wheel(int32_t delta, int32_t px, int32_t py) {
  // A notch multiplies by 1.1 and a notch back divides by it. Snapping removes the rounding error
  // left when the zoom returns to 1.
  return SetZoom(zoom * std::pow(1.1, delta / 120.0), px, py, true);
}

bool LPreviewGeometry::Drag(int32_t d, int32_t ax, int32_t ay) {
  if (d == 0) return false;
  // Twenty pixels equal one wheel notch. The factor applies to the current zoom, so repeated calls
  // compound.
  return SetZoom(zoom * std::pow(1.1, d * 0.05), ax, ay, true);
}

bool LPreviewGeometry::ZoomToBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t left = std::min(x0, x1), top = std::min(y0, y1);
  const int32_t bw = std::abs(x1 - x0), bh = std::abs(y1 - y0);
  if (bw < 2 || bh < 2) return false;
  const int32_t bx = left + bw / 2, by = top + bh / 2;
  const double rx = clientWidth > 0 ? static_cast<double>(bw) / clientWidth : 0;
  const double ry = clientHeight > 0 ? static_cast<double>(bh) / clientHeight : 0;
  // The larger ratio keeps the whole box visible. A 150 x 50 box in a 600 x 400 client gives 0.25
  // and 0.125, so zoom 1 becomes 4.
  const double ratio = rx > ry ? rx : ry;
  const double old = zoom;
  double z = ratio > 0 ? zoom / ratio : zoom;
  // Clamped before the offset is worked out, so that z / old is the factor really applied and the
  // box's centre lands on the client's centre, within the pan limits.
  z = std::clamp(z, kMinZoom, kMaxZoom);
  zoom = z;
  SetOffset((z / old) * (offsetX - bx) + clientWidth / 2,
            (z / old) * (offsetY - by) + clientHeight / 2);
  return true;
}

void LPreviewGeometry::Resize(int32_t cw, int32_t ch) {
  LFit f0, f1;
  if (Fit(clientWidth, clientHeight, f0) && Fit(cw, ch, f1) && f0.scale != 0) {
    // The bracket is the frame origin's distance from the client centre, which grows with the
    // scale. For a square frame going from 400 x 400 to 800 x 800, r is 2 and an offset of 50
    // becomes 2 * (0 - 200 + 50) + 400 = 100.
    const double r = f1.scale / f0.scale;
    offsetX = r * (f0.qx - clientWidth / 2.0 + offsetX) - (f1.qx - cw / 2.0);
    offsetY = r * (f0.qy - clientHeight / 2.0 + offsetY) - (f1.qy - ch / 2.0);
  }
  // Stored last because the first fit needs the old size. When either fit fails, as on the first
  // resize from 0, the offset is left alone.
  clientWidth = cw;
  clientHeight = ch;
}
