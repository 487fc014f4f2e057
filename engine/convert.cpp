// One conversion from end to end: the guarded attempt, the choice of the reader by the file name's
// extension, the roads of the input kinds, and the processing and output of the imported picture.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

#include "engine/emptyimport.h"
#include "engine/memoryrelease.h"
#include "engine/picturecoverage.h"
#include "engine/reader_formats.h"
#include "engine/svgroad.h"
#include "picture/bitmap/imagelimits.h"
#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/finitesize.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "picture/readers/imagesignature.h"
#include "picture/readers/lw32avi.h"
#include "pipeline/picsteps.h"
#include "platform/posix/dir.h"
#include "system/larchivefile.h"
#include "tracer/tracebitmap.h"

namespace {

// A drawing's text of this size or more draws some sixty thousand points or more (a DXF polyline
// takes some 35 bytes a vertex): a picture that grows into a large block anyway.
constexpr int kLargeDrawingTextBytes = 2 << 20;
// A large DXF drawing's picture starts in a block of a point per this many bytes of its text, a
// little more than its vertices where they are a plain polyline's. A block that grows is remapped,
// and its large pages in the new place fall apart into small ones: a million-vertex polyline grown
// from the first large block had three fifths of its picture in small pages, which the steps then
// walk at several times the cost. The room is only address space until points are written.
constexpr int kDxfTextBytesPerPoint = 32;

// The picture's extents made symmetric about 0 on every axis.
void MakeSymmetric(double *box) {
  for (int axis = 0; axis < 3; ++axis) {
    double &lower = box[2 * axis];
    double &upper = box[2 * axis + 1];
    upper = std::max(upper, -lower);
    lower = -upper;
  }
}

enum class Road {
  kSvg,
  kPic,
  kPostScript,
  kDxf,
  kBitmap,
  kMetafileBitmap,
  kWmf,
  kEmf,
  kJpeg,
  kPng,
  kTiff,
  kGif,
  kVideoWithoutFrame,
  kUnknown
};

struct RoadChoice {
  Road road = Road::kUnknown;
  bool vectorSource = false;
  bool fillsPossible = false;
};

bool Contains(const XAString &extension, const char *text) {
  return extension.FindNoCase(text, 0) >= 0;
}

RoadChoice ChooseRoad(const LCvtCtx &ctx, const XAString &extension, bool haveJobData) {
  if (extension.EqualsTextNoCase("svg")) return {Road::kSvg, true, true};
  if (Contains(extension, "pic")) return {Road::kPic, true, false};
  if (Contains(extension, "ai") || Contains(extension, "eps")) {
    return {Road::kPostScript, true, true};
  }
  if (Contains(extension, "dxf")) return {Road::kDxf, true, false};
  if (Contains(extension, "bmp") || Contains(extension, "dib") || Contains(extension, "rle")) {
    return {Road::kBitmap, false, false};
  }
  if (Contains(extension, "avi")) {
    // A video reaches the engine frame by frame, each frame as job data; a video without job data
    // had no frame to hand over.
    return {haveJobData ? Road::kBitmap : Road::kVideoWithoutFrame, false, false};
  }
  const bool wmf = Contains(extension, "wmf");
  const bool emf = Contains(extension, "emf");
  if (ctx.o_wmf_emf_as_bitmap && (wmf || emf)) return {Road::kMetafileBitmap, false, false};
  if (wmf) return {Road::kWmf, true, true};
  if (emf) return {Road::kEmf, true, true};
  if (Contains(extension, "jpg") || Contains(extension, "jpeg") || Contains(extension, "jfif")) {
    return {Road::kJpeg, false, false};
  }
  if (Contains(extension, "png")) return {Road::kPng, false, false};
  if (Contains(extension, "tif")) return {Road::kTiff, false, false};
  if (Contains(extension, "gif")) return {Road::kGif, false, false};
  return {};
}

// The reader of a road, as a refusal names what it stopped in.
const char *ImportStepName(Road road) {
  switch (road) {
    case Road::kSvg:
      return "the SVG import";
    case Road::kPic:
      return "the PIC import";
    case Road::kPostScript:
      return "the PostScript import";
    case Road::kDxf:
      return "the DXF import";
    case Road::kWmf:
      return "the WMF import";
    case Road::kEmf:
      return "the EMF import";
    case Road::kBitmap:
    case Road::kMetafileBitmap:
    case Road::kJpeg:
    case Road::kPng:
    case Road::kTiff:
    case Road::kGif:
      return "the bitmap's trace";
    case Road::kVideoWithoutFrame:
    case Road::kUnknown:
      break;
  }
  return "the import";
}

// An exception that left the conversion (our code throws none; a library's allocation may): the
// step it stopped, and whether the system refused memory.
void SetEscapedFailure(LCvtCtx &ctx, const char *what, bool memory) {
  const char *step = ctx.stepName ? ctx.stepName : "the conversion";
  char text[320];
  if (memory) {
    std::snprintf(text, sizeof text,
                  "Out of memory: %s asked for more memory than the system would give!", step);
  } else {
    std::snprintf(text, sizeof text, "The conversion stopped in %s on an unexpected error%s%s!",
                  step, what && *what ? ": " : "", what ? what : "");
  }
  ctx.error.Clear();
  ctx.error.SetError(text, 0);
}

// The raster and metafile roads follow the file's signature where it names another format than
// the extension (a PNG saved as ".emf" is read as the PNG it is, an enhanced metafile saved as
// ".wmf" as the enhanced metafile); bytes that name none leave the road to the extension. An empty
// file is refused here, in the same words for every format.
bool FollowSignature(RoadChoice &choice, const char *name, const XAString &jobData, CError &error) {
  const Road raster[] = {Road::kBitmap, Road::kJpeg, Road::kPng, Road::kTiff, Road::kGif};
  const Road metafile[] = {Road::kWmf, Road::kEmf, Road::kMetafileBitmap};
  const bool onMetafileRoad =
      std::find(std::begin(metafile), std::end(metafile), choice.road) != std::end(metafile);
  if (!onMetafileRoad &&
      std::find(std::begin(raster), std::end(raster), choice.road) == std::end(raster)) {
    return true;
  }
  uint8_t head[kMetafileSignatureBytes] = {};
  size_t count = 0;
  if (!jobData.IsEmpty()) {
    count = std::min(sizeof head, static_cast<size_t>(jobData.Length()));
    std::memcpy(head, jobData.Text(), count);
  } else {
    LArchiveFile file(name, LArchiveFile::kModeRead, true);
    if (file.IsError()) return true;  // the reader says so
    if (file.GetSize() == 0) {
      error.SetError(kReadErrorEmptyFile, 0);
      return false;
    }
    const int32_t got = file.ReadBytes(head, 1, static_cast<int32_t>(sizeof head));
    count = got > 0 ? static_cast<size_t>(got) : 0;
  }
  const RoadChoice bitmap{Road::kBitmap, false, false};
  switch (ImageSignatureOf(head, count)) {
    case ImageSignature::kBmp:
      choice = bitmap;
      return true;
    case ImageSignature::kJpeg:
      choice = {Road::kJpeg, false, false};
      return true;
    case ImageSignature::kPng:
      choice = {Road::kPng, false, false};
      return true;
    case ImageSignature::kTiff:
      choice = {Road::kTiff, false, false};
      return true;
    case ImageSignature::kGif:
      choice = {Road::kGif, false, false};
      return true;
    case ImageSignature::kNone:
      break;
  }
  // A metafile drawn as a bitmap reads either form itself.
  if (!onMetafileRoad || choice.road == Road::kMetafileBitmap) return true;
  switch (MetafileSignatureOf(head, count)) {
    case MetafileSignature::kEmf:
      choice.road = Road::kEmf;
      break;
    case MetafileSignature::kWmf:
      choice.road = Road::kWmf;
      break;
    case MetafileSignature::kNone:
      break;
  }
  return true;
}

// "<text> "<name>"!" without the length limit of a formatted message.
void SetNamedError(CError &error, const char *text, const XAString &name) {
  XAString message(text);
  message.AppendText(" \"");
  message.Append(name);
  message.AppendText("\"!");
  error.SetError(message.Text(), 0);
}

// Refuses a name that is no regular file, with what it is, before any reader or Inkscape opens it:
// a named pipe blocks the opener until a writer comes, a device such as /dev/zero never ends, and
// a folder or a link to nothing failed as a damaged or empty picture. A reader that opens the
// name after this look opens without blocking (plat::OpenFile) and Inkscape runs under its own
// wall-clock bound, so a name swapped in between cannot hang the conversion either.
bool RefuseNonRegularFile(LCvtCtx &ctx, const XAString &fileName) {
  bool link = false;
  const plat::PathKind kind = plat::GetPathKind(fileName.Text(), &link);
  const char *what = nullptr;
  switch (kind) {
    case plat::PathKind::kMissing:
    case plat::PathKind::kRegular:
      return false;
    case plat::PathKind::kDirectory:
      what = "a folder";
      break;
    case plat::PathKind::kFifo:
      what = "a named pipe (FIFO)";
      break;
    case plat::PathKind::kCharDevice:
      what = "a character device";
      break;
    case plat::PathKind::kBlockDevice:
      what = "a block device";
      break;
    case plat::PathKind::kSocket:
      what = "a socket";
      break;
    case plat::PathKind::kDanglingLink:
      what = "nothing (its target does not exist)";
      break;
  }
  XAString message("Not a regular file: \"");
  message.Append(fileName);
  message.AppendText("\" is ");
  if (link) message.AppendText("a symbolic link to ");
  message.AppendText(what);
  message.AppendText("!");
  ctx.error.SetError(message.Text(), 0);
  // What the name is stays so at every try; a link's target may come (back), as a missing file.
  ctx.inputRefused = kind != plat::PathKind::kDanglingLink;
  return true;
}

// A traced picture whose lit moves span less than this many of the bitmap's pixels both ways is a
// dot, not a figure.
constexpr double kDotPixels = 2.0;

// The box (x0, x1, y0, y1) of the picture's lit moves; false when none is lit.
bool LitBox(const LPic &pic, double (&box)[4]) {
  bool lit = false;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (pic.pointData[i].blank) continue;
    for (const LPicPoint &p : {pic.pointData[i], pic.pointData[i + 1]}) {
      if (!lit) box[0] = box[1] = p.x, box[2] = box[3] = p.y;
      lit = true;
      box[0] = std::min(box[0], p.x), box[1] = std::max(box[1], p.x);
      box[2] = std::min(box[2], p.y), box[3] = std::max(box[3], p.y);
    }
  }
  return lit;
}

// The refusal of a grey page on which nothing differed from it enough to be traced: the page's
// grey, and the setting that traces what lies on it, if anything does.
void DescribeBlankPage(const LTraceGreys &g, int t, char *why, size_t size) {
  char page[48];
  if (g.pageLo == g.pageHi) {
    std::snprintf(page, sizeof page, "grey %d", g.pageLo);
  } else {
    std::snprintf(page, sizeof page, "greys %d to %d", g.pageLo, g.pageHi);
  }
  const int n = std::snprintf(
      why, size,
      "Nothing to draw: the bitmap's page is %s, which \"Threshold\" %d makes both dark and "
      "light, and nothing on it differs from the page by %d greys or more (its greys lie from %d "
      "to %d); ",
      page, t, kPageStep, g.pageDarkest, g.pageBrightest);
  if (n < 0 || static_cast<size_t>(n) >= size) return;
  // A bound halfway between the page and the farthest grey beyond it, the page on the other side.
  if (g.pageBrightest > g.pageHi) {
    const int above = (g.pageHi + g.pageBrightest) / 2;
    std::snprintf(why + n, size - n,
                  "\"Threshold\" %d with \"Auto Inverse\" off traces what is lighter than the "
                  "page (grey above %d)!",
                  255 - above, above);
  } else if (g.pageDarkest < g.pageLo) {
    const int below = (g.pageLo + g.pageDarkest + 1) / 2;
    std::snprintf(why + n, size - n,
                  "\"Threshold\" %d with \"Auto Inverse\" off and \"Inverse\" on traces what is "
                  "darker than the page (grey below %d)!",
                  below, below);
  } else {
    std::snprintf(why + n, size - n, "no threshold tells anything from it!");
  }
}

// What a bitmap traced shrunk holds and how it was shrunk: "4096 x 4096 pixels, of greys 0 to
// 255, traced shrunk to 2046 x 2046, each the average of its block".
void DescribeShrink(const LTraceGreys &g, char *out, size_t size) {
  int w = 0, h = 0;
  LTraceBitmap::PlaneSize(g.fileWidth, g.fileHeight, w, h);
  std::snprintf(out, size,
                "%d x %d pixels, of greys %d to %d, traced shrunk to %d x %d, each %s of its block",
                g.fileWidth, g.fileHeight, g.fileDarkest, g.fileBrightest, w, h,
                g.fileAveraged ? "the average" : "the pixel of the ink's tone");
}

// When the bitmap traced to no line, or to nothing but a dot, stores why in the context's error
// record: an empty picture is no conversion of a bitmap that shows something (nor of one that
// shows nothing), and a dot is no figure. An abort or an earlier failure is left as it is.
void RefuseInklessTrace(LCvtCtx &ctx, const LDxfParser &engine) {
  if (ctx.error.IsError() || ctx.abortFlag) return;
  const LTraceGreys &g = engine.traceGreys;
  const int t = std::clamp(ctx.o_thresh, 0, 255);
  char why[480];
  if (engine.pic.pointCount > 0) {
    // A dot: every lit move within a box under kDotPixels of the bitmap's pixels a side (the
    // trace of a figure of a pixel or two, or of a blob the thinning leaves as one).
    double box[4];
    if (!engine.frameKnown || g.tracedWidth < 1 || !LitBox(engine.pic, box)) return;
    const double pixel = (engine.frameBox[1] - engine.frameBox[0]) / g.tracedWidth;
    if (box[1] - box[0] >= kDotPixels * pixel || box[3] - box[2] >= kDotPixels * pixel) return;
    std::snprintf(why, sizeof why,
                  "Nothing to draw but a point: the trace of the bitmap lies within %g pixels "
                  "(at x %.4g, y %.4g): what \"Threshold\" %d made ink is too small for a line!",
                  kDotPixels, (box[0] + box[1]) / 2, (box[2] + box[3]) / 2, t);
  } else if (g.measured && g.darkest == g.brightest && g.fileWidth > 0) {
    // One grey only as shrunk: the file itself is not (a bitmap of one colour is refused before
    // it is shrunk), and the text says what the file holds.
    char shrunk[192];
    DescribeShrink(g, shrunk, sizeof shrunk);
    std::snprintf(why, sizeof why,
                  "Nothing to draw: the bitmap's %s, are one grey (%d): what it shows is finer "
                  "than those pixels!",
                  shrunk, g.darkest);
  } else if (g.measured && g.darkest == g.brightest) {
    std::snprintf(why, sizeof why, "Nothing to draw: the bitmap is one colour (grey %d)!",
                  g.darkest);
  } else if (g.smallWidth > 0) {
    std::snprintf(why, sizeof why,
                  "Nothing to draw: the bitmap is %d x %d pixels, too small to hold a figure (it "
                  "needs %d pixels or more on each side)!",
                  g.smallWidth, g.smallHeight, kLeastFigureSide);
  } else if (g.pageLo >= 0) {
    DescribeBlankPage(g, t, why, sizeof why);
  } else if (g.noInk && g.brightest <= 255 - t && (ctx.o_auto_invers || !ctx.o_invers)) {
    // Light ink is grey above 255 - Threshold: a larger Threshold takes in darker greys.
    std::snprintf(why, sizeof why,
                  "Nothing to draw: all of the bitmap lies below the threshold: \"Threshold\" %d "
                  "traces grey above %d, and its brightest grey is %d; raise \"Threshold\" to %d "
                  "or more!",
                  t, 255 - t, g.brightest, 256 - g.brightest);
  } else if (g.noInk) {
    // Dark ink is grey below Threshold.
    std::snprintf(why, sizeof why,
                  "Nothing to draw: all of the bitmap lies above the threshold: \"Threshold\" %d "
                  "traces grey below %d, and its darkest grey is %d; raise \"Threshold\" to %d "
                  "or more!",
                  t, t, g.darkest, g.darkest + 1);
  } else {
    std::snprintf(why, sizeof why,
                  "Nothing to draw: the trace of the bitmap gave no line (what \"Threshold\" %d "
                  "made ink, the noise removal and thinning took away)!",
                  t);
  }
  // The greys named are the shrunk copy's: the file's own are said beside them.
  const bool oneGrey = g.measured && g.darkest == g.brightest;
  if (const size_t n = std::strlen(why);
      g.fileWidth > 0 && !oneGrey && n > 0 && why[n - 1] == '!') {
    char shrunk[192];
    DescribeShrink(g, shrunk, sizeof shrunk);
    std::snprintf(why + n - 1, sizeof why - (n - 1), " (the bitmap's %s)!", shrunk);
  }
  ctx.error.SetError(why, 0);
  // The bitmap was read and traced: the same bytes under the same settings trace to no line again.
  ctx.inputRefused = true;
}

}  // namespace

bool LDxfParser::Convert(bool vectorSource, bool fillsPossible, XAString outputName) {
  if (ctx->error.IsError()) return false;
  // Sizes that overflow would turn every later step's arithmetic into infinities and NaNs (an
  // importer that measured its picture after the last change to it has said so).
  if (!sizeFiniteChecked && !PictureSizeFinite(pic)) {
    ctx->error.SetError(kNonFiniteSizeText, 0);
    return false;
  }
  // The previews get a copy of the imported picture: one the budget cannot hold is refused
  // before that copy is made, not after.
  if (BudgetSet(*ctx) && !FitsMemory(*ctx, kBudgetPictureShare * int64_t{pic.pointCount}, 0)) {
    char text[320];
    BudgetRefusalText(*ctx, ctx->stepName ? ctx->stepName : "the import", text);
    ctx->error.SetError(text, 0);
    ctx->inputRefused = true;
    return false;
  }
  (void)ReportExtents(vectorSource, outputName);
  // What the import drew, kept to judge the finished picture by: the clip boxes and the black and
  // fill-only moves the pipeline darkens on purpose are left out.
  LCoverageFrame frame;
  frame.clipFrame = vectorSource && ctx->o_clip_frame && frameKnown;
  std::copy(frameBox, frameBox + 4, frame.frameBox);
  frame.scale = ctx->o_scale;
  frame.clipExplicit = explicitClip;
  std::copy(explicitBox, explicitBox + 4, frame.explicitBox);
  LDrawnMoves drawn;
  drawn.fillOnlyDark = vectorSource && fillsPossible && ctx->o_hidden_line;
  if (vectorSource && !ctx->o_map_black_to_white && ctx->o_map_black_to_blanking) {
    drawn.blackThreshold = ctx->o_map_black_to_white_thresh;
  }
  const LImportedLines imported(pic, frame, drawn);
  if (!imported.SizeFinite()) {
    ctx->error.SetError(kNonFiniteSizeText, 0);
    return false;
  }
  if (!ProcessPicture(vectorSource, fillsPossible)) return false;
  // Nothing is sent or written of a picture the processing erased.
  if (RefuseErasedPicture(*ctx, imported, pic)) return false;
  ctx->ApplyColorOptions(pic);
  ctx->stepName = "the output";
  (void)WriteOutput(outputName);
  if (ctx->abortFlag) {
    ctx->error.Clear();
    ctx->error.SetError("Aborted!", 0);
  }
  return true;
}

bool LDxfParser::ReportExtents(bool vectorSource, XAString /*outputName*/) {
  double box[6];
  if (frameKnown && ctx->o_auto_maximize) {
    if (!boundsKnown) {
      double *b = boundsBox;
      pic.GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], false);
      boundsKnown = true;
      if (vectorSource && ctx->o_clip_frame) {
        for (int axis = 0; axis < 3; ++axis) {
          b[2 * axis] = std::max(b[2 * axis], frameBox[2 * axis]);
          b[2 * axis + 1] = std::min(b[2 * axis + 1], frameBox[2 * axis + 1]);
        }
      }
      if (explicitClip) {
        for (int axis = 0; axis < 2; ++axis) {
          b[2 * axis] = std::max(b[2 * axis], explicitBox[2 * axis]);
          b[2 * axis + 1] = std::min(b[2 * axis + 1], explicitBox[2 * axis + 1]);
        }
      }
    }
    for (int i = 0; i < 6; ++i) box[i] = boundsBox[i];
  } else if (frameKnown) {
    for (int i = 0; i < 6; ++i) box[i] = frameBox[i];
  } else {
    pic.GetBounds(&box[0], &box[1], &box[2], &box[3], &box[4], &box[5], false);
  }
  MakeSymmetric(box);
  ctx->OnExtent(box[0], box[1], box[2], box[3], box[4], box[5]);
  ctx->DeliverPicture(kStageImported, pic);
  return true;
}

CError ConvertFileGuarded(LCvtCtx &ctx, const XAString &fileName, XAString jobData) {
  ctx.error.Clear();
  ctx.inputRefused = false;
  ctx.stepName = nullptr;
  try {
    ConvertFile(ctx, fileName, jobData);
  } catch (const std::bad_alloc &) {
    SetEscapedFailure(ctx, nullptr, true);
    ctx.inputRefused = false;  // memory may be there at the next try
  } catch (const std::exception &e) {
    SetEscapedFailure(ctx, e.what(), false);
    ctx.inputRefused = false;
  } catch (...) {
    SetEscapedFailure(ctx, nullptr, false);
    ctx.inputRefused = false;
  }
  ctx.stepName = nullptr;
  // The engine and everything it read are gone by now. Frames of live output, of a written
  // sequence and of a video come one after another, each needing what the last one freed.
  const bool frameOfSequence = ctx.o_dsp_display || ctx.writtenInterface != nullptr ||
                               (!jobData.IsEmpty() && Contains(fileName.GetExtension(), "avi"));
  (void)ReleaseAfterConversion(frameOfSequence);
  // Stopped by the time limit, the conversion wrote nothing: that is a result of its own, not a
  // success and not the user's abort.
  if (ctx.timeLimitReached) {
    ctx.error.Clear();
    ctx.error.SetError(kTimeLimitReachedText, 0);
  }
  if (!ctx.error.IsError() || ctx.abortFlag || ctx.timeLimitReached) ctx.inputRefused = false;
  if (ctx.readyCallback) ctx.readyCallback->OnConversionReady(ctx.error);
  return ctx.error;
}

void ConvertFile(LCvtCtx &ctx, const XAString &fileName, XAString jobData) {
  ctx.inputBytes = 0;  // nothing of an earlier conversion's input bounds this one
  const XAString outputName =
      ctx.o_dest_filename.Length() > 0 ? ctx.o_dest_filename : fileName.GetFileTitle();
  const XAString extension = fileName.GetExtension();
  RoadChoice choice = ChooseRoad(ctx, extension, !jobData.IsEmpty());
  const char *name = fileName.Text();
  switch (choice.road) {
    case Road::kUnknown:
      ctx.error.SetError("Unknown file format!", 0);
      ctx.inputRefused = true;
      return;
    default:
      break;
  }
  if (jobData.IsEmpty() && !plat::PathExists(name)) {
    SetNamedError(ctx.error, "Cannot find the file", fileName);
    return;
  }
  if (jobData.IsEmpty() && RefuseNonRegularFile(ctx, fileName)) return;
  if (!jobData.IsEmpty()) {
    ctx.inputBytes = jobData.Length();
  } else if (plat::FileInfo info; plat::GetPathInfo(name, &info, true)) {
    ctx.inputBytes = static_cast<int64_t>(info.size);
  }
  if (!FollowSignature(choice, name, jobData, ctx.error)) return;
  ctx.stepName = ImportStepName(choice.road);
  // A drawing's reader, the programs it starts and its processing share one budget from the
  // input's size; traced bitmaps keep the bounds by points alone.
  const LScopedBudget budget(ctx, choice.vectorSource ? ctx.inputBytes : 0);
  switch (choice.road) {
    case Road::kVideoWithoutFrame: {
      LW32Avi video;
      if (video.Open(fileName)) {
        video.Close(false);
        ctx.error.SetError("Unknown file format!", 0);  // frames were not handed over
      } else {
        if (video.OpenError().IsError()) {
          ctx.error = video.OpenError();
        } else {
          SetNamedError(ctx.error, "No video frame in the AVI file", fileName);
        }
        // The file is there and is no video with a frame that can be read: the same bytes give
        // no frame at the next try either (a file still being written comes back changed).
        ctx.inputRefused = true;
      }
      return;
    }
    case Road::kSvg:
      ConvertSvg(ctx, fileName, outputName);
      return;
    case Road::kPostScript:
    case Road::kDxf: {
      XAString text;
      if (choice.road == Road::kDxf) {
        text = DxfTextOf(jobData.IsEmpty() ? ReadWholeFile(name, ctx.error, false) : jobData,
                         ctx.error);
        if (ctx.error.GetErrorText().EqualsText(kBinaryDxfText)) ctx.inputRefused = true;
      } else {
        const XAString bytes = jobData.IsEmpty() ? ReadWholeFile(name, ctx.error, false) : jobData;
        if (!ctx.error.IsError()) {
          text = PostScriptTextOf(bytes, ctx.error);
          if (ctx.error.IsError()) ctx.inputRefused = true;  // a damaged binary header
        }
      }
      if (ctx.error.IsError()) return;
      LDxfParser engine(&ctx, text.Text());
      if (ctx.error.IsError()) return;
      engine.SetCommaDecimal(true);
      // A large drawing's picture starts in a large block, as a large metafile's does.
      if (text.Length() >= kLargeDrawingTextBytes) {
        // No more than a picture may hold: a larger text's room would never be written.
        const int64_t expected =
            choice.road == Road::kDxf
                ? std::min<int64_t>(text.Length() / kDxfTextBytesPerPoint, kMaxPicturePoints)
                : int64_t{0};
        if (expected <= kPicLargeBlockPoints || !engine.pic.Reserve(expected)) {
          (void)engine.pic.Reserve(kPicLargeBlockPoints);
        }
      }
      if (choice.road == Road::kPostScript) {
        (void)engine.ImportPostScript(name);
      } else {
        (void)engine.ImportDxf(name);
      }
      // The text is read: neither it nor the parser's place in it need stay through the
      // processing (a long polyline's text is a quarter of its picture's size).
      engine.Reset(nullptr);
      text = XAString();
      MarkImportVerdict(ctx);
      if (!IsBlankJob(jobData)) {
        const VectorImport kind =
            choice.road == Road::kPostScript ? VectorImport::kPostScript : VectorImport::kDxf;
        if (!RefuseEmptyImport(ctx, engine, kind)) (void)PlaceInFrame(ctx, engine, kind);
      }
      (void)engine.Convert(choice.vectorSource, choice.fillsPossible, outputName);
      return;
    }
    case Road::kWmf:
    case Road::kEmf: {
      XAString bytes = jobData.IsEmpty() ? ReadWholeFile(name, ctx.error, false) : jobData;
      if (ctx.error.IsError()) return;
      if (choice.road == Road::kWmf) {
        XAString why("Error while reading wmf!");
        bytes = WmfToEmf(bytes, &why, &ctx);
        if (bytes.IsEmpty()) {
          ctx.error.SetError(why.Text(), 0);
          ctx.inputRefused = true;
          return;
        }
      }
      LDxfParser engine(&ctx, nullptr);
      if (ctx.error.IsError()) return;
      (void)engine.ImportMetafile(name, bytes);
      MarkImportVerdict(ctx);
      // The records are played: the file's bytes need not stay through the processing.
      bytes = XAString();
      if (!RefuseEmptyImport(ctx, engine, VectorImport::kMetafile)) {
        (void)PlaceInFrame(ctx, engine, VectorImport::kMetafile);
      }
      (void)engine.Convert(choice.vectorSource, choice.fillsPossible, outputName);
      return;
    }
    default:
      break;
  }
  LDxfParser engine(&ctx, nullptr);
  if (ctx.error.IsError()) return;
  // A frame of a video may be dark on purpose (a fade to black): it stays an empty frame of the
  // sequence. Any other bitmap that traces to no line is refused, so its trace stops as soon as
  // that is known.
  const bool bitmap = !choice.vectorSource;
  const bool videoFrame = Contains(extension, "avi");
  engine.stopInklessTrace = bitmap && !videoFrame;
  switch (choice.road) {
    case Road::kPic:
      (void)engine.ImportPic(name);
      break;
    case Road::kBitmap:
      (void)engine.ImportBmp(name, jobData);
      break;
    case Road::kMetafileBitmap:
      (void)engine.ImportMetafileAsBitmap(name, jobData);
      break;
    case Road::kJpeg:
      (void)engine.ImportJpeg(name, jobData);
      break;
    case Road::kPng:
      (void)engine.ImportPng(name, jobData);
      break;
    case Road::kTiff:
      (void)engine.ImportTiff(name, jobData);
      break;
    case Road::kGif:
      (void)engine.ImportGif(name, jobData);
      break;
    default:
      break;
  }
  // A reader that opened the file itself may have failed on the disk; bytes in hand fail on what
  // they are.
  if (!jobData.IsEmpty() && choice.road != Road::kPic) MarkImportVerdict(ctx);
  if (engine.stopInklessTrace) RefuseInklessTrace(ctx, engine);
  (void)engine.Convert(choice.vectorSource, choice.fillsPossible, outputName);
}

bool EngineReadsExtension(const char *extension) {
  const LCvtCtx ctx;
  return ChooseRoad(ctx, XAString(extension), true).road != Road::kUnknown;
}
