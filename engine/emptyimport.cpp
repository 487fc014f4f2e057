#include "engine/emptyimport.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/picturecoverage.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/finitesize.h"
#include "picture/ldxfparser.h"

namespace {
// The output frame is 2 units wide (-1..1).
constexpr double kFrameWidth = 2.0;
// A drawing whose larger side is below this is small against the pipeline's tolerances.
constexpr double kSmallDrawing = kSmallAgainstTolerances;
// A drawing whose larger side is below this (a quarter of the frame's width) is small in the
// frame: "Auto Maximize" would draw it four times as large or more.
constexpr double kSmallInFrame = 0.5;
// The frame is named as the cause of a loss when the lines outside it make up at least this share
// of what was lost.
constexpr double kFrameCause = 0.5;
// What lies beyond the frame is cut off: the fit brings the whole drawing in.
constexpr char kFitAdvice[] = " Turn on \"Auto Maximize\" to fit it into the frame.";

// The share of the imported lines (their places) that lie outside the output frame.
double ShareOutsideFrame(const LImportedLines &imported) {
  const auto &places = imported.Places();
  if (places.empty()) return 0.0;
  size_t outside = 0;
  for (const LImportedLines::Place &q : places) {
    outside += (q.x < -1.0 || q.x > 1.0 || q.y < -1.0 || q.y > 1.0) ? 1 : 0;
  }
  return static_cast<double>(outside) / static_cast<double>(places.size());
}

// Whether the segment from a to b meets the frame -1..1 on both axes (its ends included).
bool MeetsFrame(const LPicPoint &a, const LPicPoint &b) {
  double t0 = 0.0, t1 = 1.0;
  const double start[2] = {a.x, a.y}, delta[2] = {b.x - a.x, b.y - a.y};
  for (int axis = 0; axis < 2; ++axis) {
    const double s = start[axis], d = delta[axis];
    if (d == 0.0) {
      if (s < -1.0 || s > 1.0) return false;
      continue;
    }
    double enter = (-1.0 - s) / d, leave = (1.0 - s) / d;
    if (enter > leave) std::swap(enter, leave);
    t0 = std::max(t0, enter);
    t1 = std::min(t1, leave);
    if (t0 > t1) return false;
  }
  return true;
}
}  // namespace

bool IsBlankJob(const XAString &jobData) {
  if (jobData.IsEmpty()) return false;
  const char *text = jobData.Text();
  for (int i = 0; i < jobData.Length(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

bool RefuseEmptyImport(LCvtCtx &ctx, const LDxfParser &engine, VectorImport kind) {
  if (ctx.error.IsError() || ctx.abortFlag || engine.pic.pointCount > 0) return false;
  XAString why("Nothing to draw: ");
  switch (kind) {
    case VectorImport::kDxf:
      if (engine.skippedEntityKinds.IsEmpty()) {
        why.AppendText("the drawing's ENTITIES section holds no entity!");
      } else {
        why.AppendText("the drawing's entities (");
        why.Append(engine.skippedEntityKinds);
        why.AppendText(") were read past; only POLYLINE, 3DLINE and 3DFACE are drawn!");
      }
      break;
    case VectorImport::kPostScript:
      if (engine.pageBodySeen) {
        why.AppendText(
            "the page paints no path with the Illustrator operators that are read (or only in "
            "omitted colours)!");
      } else {
        why.AppendText(
            "the file has no \"%%EndSetup\" line (nor \"%%EndProlog\"), after which an Illustrator "
            "page body is read!");
      }
      break;
    case VectorImport::kMetafile:
      why.AppendText(
          "no shape of the metafile gave a point (records that are not read, no pen, or an "
          "omitted colour)!");
      break;
    case VectorImport::kSvg:
      // Inkscape's metafile is this road's own step: the user's file is the drawing.
      why.AppendText(
          "no shape of the drawing gave a point (an empty or cut-short drawing, text or images "
          "only, shapes without stroke or fill, or an omitted colour)!");
      break;
  }
  ctx.error.SetError(why.Text(), 0);
  ctx.inputRefused = true;
  return true;
}

bool LitOnOnePoint(const LPic &pic, double &x, double &y) {
  const LPicPoint *p = pic.pointData;
  bool lit = false;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (p[i].blank) continue;
    if (!lit) x = p[i].x, y = p[i].y;
    lit = true;
    if (p[i].x != x || p[i].y != y || p[i + 1].x != x || p[i + 1].y != y) return false;
  }
  return lit;
}

bool PlaceInFrame(LCvtCtx &ctx, LDxfParser &engine, VectorImport kind) {
  if (kind == VectorImport::kDxf || ctx.error.IsError() || ctx.abortFlag) return false;
  const LPic &pic = engine.pic;
  const LPicPoint *p = pic.pointData;
  bool lit = false, meets = false;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (p[i].blank) continue;
    lit = true;
    meets = meets || MeetsFrame(p[i], p[i + 1]);
  }
  double x = 0.0, y = 0.0;
  const bool point = LitOnOnePoint(pic, x, y);
  // A size that is not a finite number is Convert's to refuse: nothing can be fitted to it.
  if (!lit || ((point || !meets) && !PictureSizeFinite(pic))) return false;
  if (!point) {
    if (!meets) engine.PlaceByDrawnExtent();
    return false;
  }
  const char *cause = "";
  switch (kind) {
    case VectorImport::kPostScript:
      cause = "the page's transform (\"scale\") shrinks it to nothing";
      break;
    case VectorImport::kMetafile:
      cause = "the metafile's mapping (window, viewport or world transform) shrinks it to nothing";
      break;
    case VectorImport::kSvg:
      cause =
          "its viewBox, width and height (or a transform) make it too small or too large for the "
          "numbers of the metafile Inkscape exports";
      break;
    case VectorImport::kDxf:
      break;
  }
  char why[384];
  std::snprintf(
      why, sizeof why,
      "Nothing to draw but a point: every line of the drawing falls on one point (x %.4g, "
      "y %.4g) once it is placed; %s!",
      x, y, cause);
  ctx.error.SetError(why, 0);
  ctx.inputRefused = true;
  return true;
}

bool RefuseErasedPicture(LCvtCtx &ctx, const LImportedLines &imported, const LPic &finished) {
  if (ctx.error.IsError() || ctx.abortFlag || !imported.Draws()) return false;
  const LCoverage coverage = MeasureCoverage(imported, finished);
  // A drawing small in the frame whose small shapes vanished in the tolerances: most of what was
  // lost lay on them.
  const bool sliver = std::max(imported.Width(), imported.Height()) < kSmallInFrame &&
                      coverage.share < kLeastSmallDrawingCoverage &&
                      coverage.lostOnSmallShapes >= kFrameCause;
  if (coverage.finishedDraws && coverage.share >= kLeastCoverage && !sliver) return false;
  // What the clip boxes keep of a drawing, nothing included, is the user's choice.
  if (!(coverage.measuredLength > 0.0)) return false;
  const bool tiny = std::max(imported.Width(), imported.Height()) < kSmallDrawing;
  XAString why("Nothing left to draw: ");
  if (const double *b = imported.Box(); b[0] > 1.0 || b[1] < -1.0 || b[2] > 1.0 || b[3] < -1.0) {
    char place[128];
    std::snprintf(place, sizeof place,
                  "the drawing lies outside the frame (x %.4g to %.4g, y %.4g to %.4g).", b[0],
                  b[1], b[2], b[3]);
    why.AppendText(place);
    if (!ctx.o_auto_maximize) why.AppendText(kFitAdvice);
  } else if (tiny || sliver) {
    // Small against the tolerances: what "Auto Maximize" (or, fitted, the scale) makes larger.
    char size[224];
    std::snprintf(size, sizeof size, "the drawing is %.2g x %.2g of the frame, ",
                  imported.Width() / kFrameWidth, imported.Height() / kFrameWidth);
    why.AppendText(size);
    if (sliver && (coverage.share >= kLeastCoverage || !tiny)) {
      std::snprintf(size, sizeof size,
                    "and its shapes smaller than the pipeline's tolerances vanish: the finished "
                    "picture keeps %.0f%% of its lines; ",
                    100.0 * coverage.share);
      why.AppendText(size);
    } else {
      why.AppendText("smaller than the pipeline's tolerances; ");
    }
    why.AppendText(ctx.o_auto_maximize ? "raise the scale." : "turn on \"Auto Maximize\".");
  } else if (const double outside = ShareOutsideFrame(imported);
             outside > 0.0 && outside >= kFrameCause * (1.0 - coverage.share)) {
    // The frame cut the lines off, not the processing: most of what was lost lies beyond it.
    const double *b = imported.Box();
    char place[256];
    std::snprintf(place, sizeof place,
                  "the finished picture keeps %.0f%% of the drawing's lines; the rest lies "
                  "outside the frame, which cuts it off (the drawing reaches x %.4g to %.4g, y "
                  "%.4g to %.4g).",
                  100.0 * coverage.share, b[0], b[1], b[2], b[3]);
    why.AppendText(place);
    if (!ctx.o_auto_maximize) why.AppendText(kFitAdvice);
  } else {
    char share[48];
    std::snprintf(share, sizeof share, "the finished picture keeps %.0f%% ",
                  100.0 * coverage.share);
    why.AppendText(share);
    why.AppendText(
        "of the drawing's lines; the processing steps (hidden lines, overlaps, dots) erased the "
        "rest.");
  }
  ctx.error.SetError(why.Text(), 0);
  ctx.inputRefused = true;
  return true;
}

void MarkImportVerdict(LCvtCtx &ctx) {
  if (!ctx.error.IsError() || ctx.abortFlag || ctx.timeLimitReached) return;
  // Memory may be there at the next try.
  if (ctx.error.GetErrorText().EqualsText(CError::MakeOutOfMemory().GetErrorText().Text())) return;
  ctx.inputRefused = true;
}
