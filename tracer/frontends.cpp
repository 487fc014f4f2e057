// The bitmap front-ends of the engine and their common road: each front-end reads its input
// (the file, or the job data's bytes when there are any) with the raster reader of its format and
// hands the bitmap to ConvertBitmap, which shows stage image 1, loads the trace images and runs
// the tracer on a copy of the engine's boxes.
#include <algorithm>

#include "picture/bitmap/bmpcodec.h"
#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "picture/readers/emfreader.h"
#include "picture/readers/gifreader.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/pngreader.h"
#include "picture/readers/tiffreader.h"
#include "system/larchivexstring.h"
#include "tracer/tracebitmap.h"

namespace {

// The largest bitmap the JPEG and metafile readers deliver: the trace image's picture size.
constexpr int kReadMax = kTraceMaxPicture;
// The narrow side below which the JPEG decoder does not scale a picture down.
constexpr int kJpegLeastScaledSide = 64;

}  // namespace

bool LDxfParser::TraceBitmap(LTraceBitmap &image, LTraceBitmap *colours) {
  LTraceBoxes boxes;
  boxes.frameKnown = frameKnown;
  std::copy(frameBox, frameBox + 6, boxes.frameBox);
  boxes.boundsKnown = boundsKnown;
  std::copy(boundsBox, boundsBox + 6, boxes.boundsBox);
  boxes.explicitClip = explicitClip;
  std::copy(explicitBox, explicitBox + 4, boxes.explicitBox);
  const bool ok = TraceBitmapInto(*ctx, image, colours, pic, boxes);
  frameKnown = boxes.frameKnown;
  std::copy(boxes.frameBox, boxes.frameBox + 6, frameBox);
  boundsKnown = boxes.boundsKnown;
  std::copy(boxes.boundsBox, boxes.boundsBox + 6, boundsBox);
  std::copy(boxes.explicitBox, boxes.explicitBox + 4, explicitBox);
  return ok;
}

bool LDxfParser::ConvertBitmap(const LHMemPtr &bitmap) {
  if (bitmap.IsNone()) {
    ctx->error.SetError("Read error (NIL)!", 0);
    return false;
  }
  ctx->DeliverStageImage(1, bitmap);
  if (ctx->abortFlag) return false;
  traceGreys = LTraceGreys{};
  const auto &source = *bitmap.As<LHBitmap>();
  // A picture of one colour has nothing to draw, whatever its grey and size, and one too small to
  // hold a figure draws only its own edge: neither is traced, on any road (read whole, before the
  // grey copy or the scaling of a bitmap larger than the planes: a decompression bomb of one
  // colour costs neither).
  if (int grey; OneColourBitmap(bitmap, grey)) {
    traceGreys = {true, grey, grey, true};
    return false;
  }
  if (source.width < kLeastFigureSide || source.height < kLeastFigureSide) {
    traceGreys.noInk = true;
    traceGreys.smallWidth = source.width;
    traceGreys.smallHeight = source.height;
    return false;
  }
  std::unique_ptr<LTraceBitmap> t = LTraceBitmap::Make();
  if (!t) {
    ctx->error.SetOutOfMemory();
    return false;
  }
  std::unique_ptr<LTraceBitmap> c;
  if (ctx->o_trace_color_mode || ctx->o_trace_multipass_color_mode) c = LTraceBitmap::Make();
  if (!t->LoadBitmap(*ctx, bitmap, c.get())) {
    // Nothing usable was loaded: tracing the empty image would book an empty result as success.
    ctx->error.SetOutOfMemory();
    return false;
  }
  if (t->fileWidth > 0) {
    traceGreys.fileWidth = t->fileWidth;
    traceGreys.fileHeight = t->fileHeight;
    traceGreys.fileDarkest = t->fileDarkest;
    traceGreys.fileBrightest = t->fileBrightest;
    traceGreys.fileAveraged = t->fileAveraged;
  }
  if (!traceGreys.measured) {
    LTraceGreys &g = traceGreys;
    g.measured = t->ScanGreys(ctx->o_thresh, g.darkest, g.brightest);
    g.noInk =
        g.measured && TraceGivesNoInk(*ctx, g.darkest, g.brightest, t->width - 2, t->height - 2);
    if (g.noInk && stopInklessTrace) return false;
  }
  traceGreys.tracedWidth = t->width - 2;
  const bool traced = TraceBitmap(*t, c.get());
  if (const LTracePage &page = t->thresholdPage; page.blank) {
    traceGreys.pageLo = page.pageLo;
    traceGreys.pageHi = page.pageHi;
    traceGreys.pageDarkest = page.darkest;
    traceGreys.pageBrightest = page.brightest;
  }
  return traced;
}

// A reader's failure becomes the conversion's (the first failure recorded stays); otherwise the
// bitmap goes the common road.
bool LDxfParser::TraceRead(const CError &read, const LHMemPtr &bitmap) {
  if (read.IsError()) {
    ctx->error.Merge(read);
    return false;
  }
  return ConvertBitmap(bitmap);
}

bool LDxfParser::ImportBmp(const char *fileName, const XAString &jobData) {
  LHMemPtr bitmap;
  if (jobData.IsEmpty()) {
    const CError read = LoadBmpFile(bitmap, fileName);
    return TraceRead(read, bitmap);
  }
  LArchiveXString archive(jobData);
  (void)LoadBmp(bitmap, archive, nullptr);  // a failure is in the archive's record
  return TraceRead(archive.GetError(), bitmap);
}

// The load shrinks a picture larger than the planes keeping its ink; the decoder's own scaling
// averages, so it stops before a thin picture's narrow side fades (8 x 4096 would be 2 x 1024).
bool LDxfParser::ImportJpeg(const char *fileName, const XAString &jobData) {
  LHMemPtr bitmap;
  LJPegReader reader;
  reader.SetLeastScaledSide(kJpegLeastScaledSide);
  if (jobData.IsEmpty())
    return TraceRead(reader.ReadFile(bitmap, fileName, kReadMax, kReadMax), bitmap);
  LArchiveXString archive(jobData);
  return TraceRead(reader.ReadMemory(bitmap, archive, kReadMax, kReadMax), bitmap);
}

bool LDxfParser::ImportPng(const char *fileName, const XAString &jobData) {
  LHMemPtr bitmap;
  LPngReader reader(false, true);
  if (jobData.IsEmpty()) return TraceRead(reader.ReadFile(bitmap, fileName), bitmap);
  LArchiveXString archive(jobData);
  return TraceRead(reader.ReadArchive(bitmap, archive), bitmap);
}

bool LDxfParser::ImportTiff(const char *fileName, const XAString &jobData) {
  LHMemPtr bitmap;
  LTiffReader reader;
  return TraceRead(
      jobData.IsEmpty() ? reader.ReadFile(bitmap, fileName) : reader.ReadMemory(bitmap, jobData),
      bitmap);
}

// A GIF is read whole, as a PNG or a TIFF is, and shrunk by the load keeping its ink and its
// proportions: the reader's halving to fit the planes made an 8 x 4096 picture 2 x 1024, too small
// to trace, and named that size, not the file's, in the refusal.
bool LDxfParser::ImportGif(const char *fileName, XAString jobData) {
  LHMemPtr bitmap;
  LIPictureReader reader;
  constexpr int kWhole = static_cast<int>(kMaxImageSide);
  return TraceRead(jobData.IsEmpty() ? reader.ReadFile(bitmap, fileName, -1, -1, kWhole, kWhole)
                                     : reader.ReadMemory(bitmap, jobData, -1, -1, kWhole, kWhole),
                   bitmap);
}

// Metafiles traced as bitmaps are drawn between 512 x 512 and 2046 x 2046 pixels, on black or
// white as the options say.
bool LDxfParser::ImportMetafileAsBitmap(const char *fileName, const XAString &jobData) {
  constexpr int kMetafileMin = 512;
  LHMemPtr bitmap;
  LEmfReader reader;
  const bool black = ctx->o_wmf_emf_black_bg;
  return TraceRead(jobData.IsEmpty() ? reader.ReadFile(bitmap, fileName, 0, 0, kReadMax, kReadMax,
                                                       kMetafileMin, kMetafileMin, black)
                                     : reader.ReadMemory(bitmap, jobData, 0, 0, kReadMax, kReadMax,
                                                         kMetafileMin, kMetafileMin, black),
                   bitmap);
}
