#include "engine/emptyimport.h"

#include <algorithm>
#include <cstdio>

#include "engine/picturecoverage.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"

namespace {
// The output frame is 2 units wide (-1..1).
constexpr double kFrameWidth = 2.0;
// A drawing whose larger side is below this (ten times the default dot size) is small against
// the pipeline's tolerances.
constexpr double kSmallDrawing = 0.05;
// The frame is named as the cause of a loss when the lines outside it make up at least this share
// of what was lost.
constexpr double kFrameCause = 0.5;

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

bool RefuseErasedPicture(LCvtCtx &ctx, const LImportedLines &imported, const LPic &finished) {
  if (ctx.error.IsError() || ctx.abortFlag || !imported.Draws()) return false;
  const LCoverage coverage = MeasureCoverage(imported, finished);
  if (coverage.finishedDraws && coverage.share >= kLeastCoverage) return false;
  // What the clip boxes keep of a drawing, nothing included, is the user's choice.
  if (!(coverage.measuredLength > 0.0)) return false;
  XAString why("Nothing left to draw: ");
  if (const double *b = imported.Box(); b[0] > 1.0 || b[1] < -1.0 || b[2] > 1.0 || b[3] < -1.0) {
    char place[128];
    std::snprintf(place, sizeof place,
                  "the drawing lies outside the frame (x %.4g to %.4g, y %.4g to %.4g).", b[0],
                  b[1], b[2], b[3]);
    why.AppendText(place);
  } else if (std::max(imported.Width(), imported.Height()) < kSmallDrawing) {
    char size[96];
    std::snprintf(size, sizeof size, "the drawing is %.2g x %.2g of the frame, ",
                  imported.Width() / kFrameWidth, imported.Height() / kFrameWidth);
    why.AppendText(size);
    why.AppendText("smaller than the pipeline's tolerances; ");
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
