// The path builder the vector importers share, the import finishing that fits an imported picture
// into -1..1, the AutoCAD colour table, and the whole-file helpers of the text and metafile roads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <sys/mman.h>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "system/larchivefile.h"

namespace {

constexpr int kMinCurveSteps = 2;
constexpr int kMaxCurveSteps = 100;
constexpr double kCurveStepsPerUnit = 100.0;
// Bounds that leave z unclipped when a copy of the picture is clipped to the frame.
constexpr double kNoDepthLimit = 1e99;
// Path flags written under hidden-line removal.
constexpr int32_t kPathStroke = 1;
constexpr int32_t kPathFill = 2;
constexpr int32_t kPathHidden = 4;
constexpr int32_t kPathNonZero = 8;
// Omission limits of black and white paths.
constexpr int kOmitBlackMax = 15;
constexpr int kOmitWhiteMin = 240;
constexpr uint8_t kNulReplacement = 0x01;
// Largest path block kept between paths.
constexpr int32_t kKeptPathCapacity = 2 * kPicGrowBy;
// Points a clipped path may add to its own before its block grows.
constexpr int32_t kClipRoom = 16;
// A file's text from this size on is read into large pages (AdviseLargeText).
constexpr int32_t kLargeTextBytes = 4 << 20;

// Asks for large pages over the whole large pages inside a text block about to be written. A
// drawing's text in small pages costs a fault a page while it is read and as much again in TLB
// misses when the parser first walks it (a 35 MB text: some 300 ms of CPU time against 30 ms in
// large pages). Only advice: nothing changes where the system has no large pages.
void AdviseLargeText(char *data, int32_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (!data || bytes < kLargeTextBytes) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (from + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (from + static_cast<uintptr_t>(bytes)) & ~(kLargePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

using Rgb = std::array<uint8_t, 3>;

// The AutoCAD Color Index table in RGB form (entries 10..249 from 24 hue patterns over 5 levels,
// each full and pale).
constexpr std::array<Rgb, 256> MakeAciTable() {
  std::array<Rgb, 256> t{};
  constexpr Rgb kFirst[10] = {{0, 0, 0},     {255, 0, 0},    {255, 255, 0}, {0, 255, 0},
                              {0, 255, 255}, {0, 0, 255},    {255, 0, 255}, {255, 255, 255},
                              {65, 65, 65},  {128, 128, 128}};
  for (int i = 0; i < 10; ++i) t[i] = kFirst[i];
  constexpr uint8_t kGreys[6] = {51, 80, 105, 130, 190, 255};
  for (int i = 0; i < 6; ++i) t[250 + i] = Rgb{kGreys[i], kGreys[i], kGreys[i]};
  // Levels lo, q1, q2, q3, hi per level k, full and pale.
  constexpr uint8_t kLevels[5][2][5] = {{{0, 63, 127, 191, 255}, {170, 191, 212, 234, 255}},
                                        {{0, 46, 94, 141, 189}, {126, 141, 157, 173, 189}},
                                        {{0, 31, 64, 96, 129}, {86, 96, 107, 118, 129}},
                                        {{0, 25, 52, 78, 104}, {69, 78, 86, 95, 104}},
                                        {{0, 19, 39, 59, 79}, {53, 59, 66, 73, 79}}};
  // Hue patterns as level positions 0 lo .. 4 hi.
  constexpr uint8_t kHues[24][3] = {
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1}};
  for (int h = 0; h < 24; ++h) {
    for (int k = 0; k < 5; ++k) {
      for (int p = 0; p < 2; ++p) {
        const uint8_t *lv = kLevels[k][p];
        t[10 + 10 * h + 2 * k + p] = Rgb{lv[kHues[h][0]], lv[kHues[h][1]], lv[kHues[h][2]]};
      }
    }
  }
  return t;
}

constexpr std::array<Rgb, 256> kAciTable = MakeAciTable();

bool Omitted(const LCvtCtx &ctx, const LPicColor &c) {
  if (c.index == -1) return false;
  if (ctx.o_color_omit_black && c.r <= kOmitBlackMax && c.g <= kOmitBlackMax &&
      c.b <= kOmitBlackMax) {
    return true;
  }
  return ctx.o_color_omit_white && c.r >= kOmitWhiteMin && c.g >= kOmitWhiteMin &&
         c.b >= kOmitWhiteMin;
}

}  // namespace

// ---- Path building ------------------------------------------------------------------------------

void LDxfParser::ClearOperands() {
  operandCount = 0;
}

void LDxfParser::ClearPath() {
  ClearPointList(currentPath);
  currentPathFilled = false;
}

void LDxfParser::ClearPointList(HArray<LPicPoint> &points) {
  // A block of the usual size is kept for the next path: importers empty their path after every
  // figure, and a fresh block per figure would cost an allocation of the full grow step each time.
  if (points.GrowBy() == kPicGrowBy && points.Capacity() <= kKeptPathCapacity) {
    points.Empty();
    return;
  }
  (void)points.Reset(0, kPicGrowBy);
}

LPicPoint LDxfParser::PathPoint(double x, double y, const LPicColor &color) {
  LPicPoint p;
  p.Set(x, y, 0.0, LPicColor{255, 255, 255, 0}, 0, 0, 0);
  if (color.index != -1) p.color = color;
  return p;
}

bool LDxfParser::WithinPointCap(int64_t more) {
  // Held as they are read: a megabyte of ellipses imports some 12 million points (1.5 GB) before
  // any step could refuse them, and nothing after the import shrinks a picture that large enough.
  const int64_t held = int64_t{pic.pointCount} + currentPath.Count() + closedPaths.Count() +
                       std::max<int64_t>(more, 0);
  const bool capped = held > pointCap;
  if (!capped && FitsMemory(*ctx, kBudgetPictureShare * held, 0)) return true;
  if (!pointCapPassed) {
    pointCapPassed = true;
    if (capped) {
      char text[160];
      PointCapRefusalText(kPointCapPassedUncounted, text, ctx->stepName);
      ctx->error.SetError(text, 0);
    } else {
      char text[320];
      BudgetRefusalText(*ctx, ctx->stepName ? ctx->stepName : "the import", text);
      ctx->error.SetError(text, 0);
    }
  }
  return false;
}

void LDxfParser::LineTo(double x, double y, const LPicColor &color) {
  // Past the cap a path keeps only its current point, which the importers read back (a curve
  // starts from it): the import reads on to its end without growing.
  const int n = currentPath.Count();
  if (n > 0 && !WithinPointCap(1)) {
    currentPath[n - 1] = PathPoint(x, y, color);
    return;
  }
  // A long path grows by half its size, not by the fixed step, so that it is not copied whole
  // every few thousand points (a run of millions read point by point).
  if (n >= kKeptPathCapacity && n == currentPath.Capacity()) (void)currentPath.SetGrowBy(n / 2);
  (void)currentPath.Add(PathPoint(x, y, color));
}

void LDxfParser::CurveTo(double x0, double y0, double x1, double y1, double x2, double y2,
                         double x3, double y3, double sx, double sy, const LPicColor &color) {
  hasCurves = true;
  const double length = std::hypot((x1 - x0) * sx, (y1 - y0) * sy) +
                        std::hypot((x2 - x1) * sx, (y2 - y1) * sy) +
                        std::hypot((x3 - x2) * sx, (y3 - y2) * sy);
  const double steps = length * kCurveStepsPerUnit;
  // A NaN length takes the fewest steps; a huge one the most (no undefined conversion).
  const int n = !(steps >= kMinCurveSteps) ? kMinCurveSteps
                : steps >= kMaxCurveSteps  ? kMaxCurveSteps
                                           : static_cast<int>(steps);
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double u = 1.0 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    LineTo(a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3, color);
  }
}

bool LDxfParser::GetOpenPathStart(LPicPoint &first) {
  const int n = currentPath.Count();
  if (n < 2) return false;
  const LPicPoint &a = currentPath[0];
  const LPicPoint &z = currentPath[n - 1];
  if (a.x == z.x && a.y == z.y && a.z == z.z) return false;
  first = a;
  return true;
}

void LDxfParser::ClosePath() {
  LPicPoint first;
  if (GetOpenPathStart(first)) (void)currentPath.Add(first);
}

void LDxfParser::FinishPath() {
  if (currentPath.IsEmpty()) return;
  ClosePath();
  currentPath[currentPath.Count() - 1].blank = 1;
  if (!closedPaths.AppendMove(currentPath)) ctx->error.SetOutOfMemory();
  ClearPath();
}

void LDxfParser::ApplyPathAttributes(HArray<LPicPoint> &points, const LPicColor &color, bool stroke,
                                     bool fill, bool hidden) {
  const int32_t flags = (stroke ? kPathStroke : 0) | (fill ? kPathFill : 0) |
                        (hidden ? kPathHidden : 0) | (nonZeroWinding ? kPathNonZero : 0);
  for (LPicPoint &p : points) {
    if (color.index != -1) p.color = color;
    if (group != 0) {
      p.group = group;
      groupUsed = true;
    }
    if (ctx->o_hidden_line) {
      p.pathFlags = flags;
      p.pathId = pathId;
    }
  }
}

void LDxfParser::AddPath(HArray<LPicPoint> &points, const LPicColor &color, bool stroke, bool fill,
                         bool hidden, bool area) {
  if (Omitted(*ctx, color)) return;
  if (!drawClip.IsEverything() && points.Count() >= 2) {
    // Only what lies inside the clip is drawn; the path's points make way for their clipped
    // pieces (the caller empties the list after adding it either way).
    // Room for about the path's own points at first: most clips leave a path or cut a few.
    HArray<LPicPoint> clipped(0, std::min(points.Count() + kClipRoom, kPicGrowBy));
    clip::Meter meter(ctx);
    meter.held = int64_t{pic.pointCount} + points.Count();
    if (!clip::ClipPicPath(drawClip, points.Data(), points.Count(), fill || area, nonZeroWinding,
                           clipped, &meter)) {
      if (meter.Refused()) {
        char text[320];
        BudgetRefusalText(*ctx, "cutting the paths at the drawing's clip", text);
        ctx->error.SetError(text, 0);
        return;
      }
      ctx->error.SetError(
          "A path cannot be clipped to the drawing's clip: its coordinates are "
          "out of reach!",
          0);
      return;
    }
    // Into the path's own block, which the importers keep from path to path.
    if (!points.SetSize(clipped.Count())) {
      ctx->error.SetOutOfMemory();
      return;
    }
    std::copy(clipped.begin(), clipped.end(), points.begin());
  }
  ApplyPathAttributes(points, color, stroke, fill, hidden);
  const int n = points.Count();
  if (n < 2) return;
  points[n - 1].blank = 1;
  // A long path drawn first becomes the picture as it is: a polyline of a million points is not
  // held twice (the path and the picture it was copied into).
  if (pic.pointCount == 0 && n >= kPicMappedPoints) {
    for (LPicPoint &p : points) p.repeatCount = 0;
    if (pic.TakePoints(points)) return;
  }
  AppendToPicture(points.Data(), n, true);
}

void LDxfParser::AddCurrentPath(const LPicColor &color, bool stroke, bool fill, bool hidden) {
  AddPath(currentPath, color, stroke, fill, hidden, currentPathFilled);
  ClearPath();
}

void LDxfParser::MoveTo(double x, double y, const LPicColor &color) {
  if (currentPath.Count() <= 1) {
    ClearPath();
  } else if (inPathBracket) {
    FinishPath();
  } else {
    FlushPath(true, false, false);
  }
  LineTo(x, y, color);
}

void LDxfParser::FlushPath(bool stroke, bool fill, bool hidden) {
  AddCurrentPath(LPicColor{0, 0, 0, -1}, stroke, fill, hidden);
}

void LDxfParser::NextPathId() {
  if (ctx->o_hidden_line && compoundDepth <= 0) ++pathId;
}

void LDxfParser::BeginCompound() {
  if (compoundDepth == 0 && ctx->o_hidden_line) NextPathId();
  ++compoundDepth;
}

void LDxfParser::EndCompound() {
  if (compoundDepth > 0) --compoundDepth;
}

void LDxfParser::AppendToPicture(const LPicPoint *points, int n, bool held) {
  if (n < 1 || !WithinPointCap(held ? 0 : n)) return;
  const int old = pic.pointCount;
  pic.AppendPoints(points, n);
  if (pic.pointCount != old + n) {
    ctx->error.SetOutOfMemory();
    return;
  }
  for (int i = old; i < pic.pointCount; ++i) pic.pointData[i].repeatCount = 0;
}

// ---- Import finishing ---------------------------------------------------------------------------

bool LDxfParser::TakePicture(const LPic &source) {
  if (&source != &pic) pic.Assign(source);
  if (ctx->o_auto_maximize) FitImport();
  return true;
}

void LDxfParser::FitImport() {
  // The bounds of what the clip boxes will leave; a clip that leaves the picture as it is makes
  // no copy of it.
  LPic clipped;
  const LPic *fitted = &pic;
  if (ctx->o_clip_frame && frameKnown &&
      pic.ClipToBoxInto(clipped, frameBox[0], frameBox[1], frameBox[2], frameBox[3], -kNoDepthLimit,
                        kNoDepthLimit)) {
    fitted = &clipped;
  }
  if (explicitClip) {
    LPic again;
    if (fitted->ClipToBoxInto(again, explicitBox[0], explicitBox[1], explicitBox[2], explicitBox[3],
                              -kNoDepthLimit, kNoDepthLimit)) {
      clipped = static_cast<LPic &&>(again);
      fitted = &clipped;
    }
  }
  double *b = boundsBox;
  fitted->GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], false);
  boundsKnown = true;
  double o[3];
  double f = 1.0;
  ComputeFitTransform(b[0], b[1], b[2], b[3], b[4], b[5], &o[0], &o[1], &o[2], &f);
  pic.Translate(o[0], o[1], o[2]);
  pic.Scale(f);
  for (int i = 0; i < 6; ++i) {
    if (frameKnown) frameBox[i] = (frameBox[i] + o[i / 2]) * f;
    boundsBox[i] = (boundsBox[i] + o[i / 2]) * f;
  }
  if (explicitClip) {
    for (int i = 0; i < 4; ++i) explicitBox[i] = (explicitBox[i] + o[i / 2]) * f;
  }
}

void LDxfParser::PlaceByDrawnExtent() {
  // Neither the frame nor the clip boxes take part: the frame is the box that misplaced the
  // drawing, and the user's clip box lies over the output, where the drawing is about to go.
  double b[6];
  pic.GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], false);
  double o[3];
  double f = 1.0;
  ComputeFitTransform(b[0], b[1], b[2], b[3], b[4], b[5], &o[0], &o[1], &o[2], &f);
  pic.Translate(o[0], o[1], o[2]);
  pic.Scale(f);
  for (int i = 0; i < 4; ++i) frameBox[i] = (b[i] + o[i / 2]) * f;
  frameBox[4] = -1;
  frameBox[5] = 1;
  frameKnown = true;
  boundsKnown = false;
}

// ---- Importer support ---------------------------------------------------------------------------

LPicColor LDxfParser::GetDxfColor(int aci) {
  LPicColor c{255, 255, 255, 0};
  if (aci >= 0 && aci < static_cast<int>(kAciTable.size())) {
    const Rgb &e = kAciTable[static_cast<size_t>(aci)];
    c.Set(e[0], e[1], e[2]);
  }
  return c;
}

bool LDxfParser::IsGroup(int code, const char *text) const {
  return groupCode == code && groupText.EqualsTextNoCase(text);
}

bool LDxfParser::IsObjectIndex(int i) const {
  return i >= 0 && i < objectTable.Count();
}

bool LDxfParser::ImportPic(const char *fileName) {
  const CError loaded = pic.LoadPic(fileName, true);
  if (loaded.IsError()) {
    ctx->error.Merge(loaded);
    return false;
  }
  return TakePicture(pic);
}

// ---- Whole files --------------------------------------------------------------------------------

XAString ReadWholeFile(const char *path, CError &error, bool replaceNul) {
  LArchiveFile file(path, LArchiveFile::kModeRead, true);
  if (file.IsError()) {
    error.SetError("Read error!", 0);
    return XAString();
  }
  const int32_t size = file.GetSize();
  XAString text;
  if (size > 0) {
    char *data = text.NewBuffer(size);
    AdviseLargeText(data, size);
    // A failed or short read is a failure, not an empty or shorter input (and so is a lack of
    // memory for the text).
    if (!data || file.ReadBytes(data, size, size) != size || file.IsError()) {
      error.SetError("Read error!", 0);
      return XAString();
    }
  } else if (file.IsError()) {
    error.SetError("Read error!", 0);
    return XAString();
  }
  (void)file.Close(false);  // read only: closing loses nothing
  return replaceNul ? ReplaceNulBytes(text) : text;
}

XAString ReplaceNulBytes(const XAString &text) {
  const int n = text.Length();
  if (n <= 0) return XAString();
  // The text itself, shared, when it has none: a large drawing's text is not held twice.
  if (std::memchr(text.Text(), '\0', static_cast<size_t>(n)) == nullptr) return text;
  XAString copy;
  char *data = copy.NewBuffer(n);
  if (!data) return XAString();
  std::memcpy(data, text.Text(), static_cast<size_t>(n));
  std::replace(data, data + n, '\0', static_cast<char>(kNulReplacement));
  return copy;
}
