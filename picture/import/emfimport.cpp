// The metafile importer: plays the records of an enhanced metafile into paths of the picture.
//
// Input: the bytes of an enhanced metafile (record layout in picture/import/emfrecords.h). A record
// before the end-of-file record that is too short for its type, or whose counts reach past its
// end, makes the file damaged: it is refused with the record's number and place, as a metafile
// cut short (no end-of-file record, or fewer bytes than its header gives) is refused with the
// reason; one whose header gives more bytes than the file holds, though its records run whole to
// the end-of-file record, is refused as a damaged header, not as cut short. Mapping values that
// would divide by zero, and a singular world transform, keep the previous mapping.
//
// Path brackets (BEGINPATH ... ENDPATH) collect figures as GDI does: MOVETOEX starts a figure,
// the records that draw from the current position extend it, CLOSEFIGURE closes it, and the
// painting record (FILLPATH, STROKEPATH, STROKEANDFILLPATH) draws every figure once in the colour
// it chooses and uses the figures up; a fill closes the figures left open.
//
// Clipping: the clip records (INTERSECTCLIPRECT, EXCLUDECLIPRECT, OFFSETCLIPRGN, SELECTCLIPPATH,
// EXTSELECTCLIPRGN) set the engine's drawClip in picture coordinates, placed through the mapping
// in force when they are played (a region record's rectangles are device units of the reference
// device); every path drawn while it is in force is cut at its edge, a filled one closed along it
// (LDxfParser::AddPath). SAVEDC keeps it with the mapping, RESTOREDC gives it back. A region that
// is not made of rectangles, or has more of them than kMaxClipRects, and a clip whose outline
// grows past kMaxClipPoints, are refused with their record.
//
// Mapping: a logical point goes through the world transform, the page mapping of the mapping mode
// with window and viewport (emf::PageMapping: reference pixels) and the frame mapping (pixels to
// 0.01 mm to the picture's -1..1 over the header's frame), kept as one affine map. A header whose
// frame is a single point places the picture by its bounds, and one whose bounds are a point too
// by the extent of what the records draw (emf::ReadHeaderBox).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/emfrecords.h"
#include "picture/import/extents.h"
#include "picture/ldxfparser.h"

using namespace emf;

namespace {

constexpr int kMaxArcSteps = 100;
// The most rectangles of a clipping region (EXTSELECTCLIPRGN) applied, and the most points of
// the clip's outlines: every later path is cut against them, and every clip record combines with
// them (a stream of rectangles excluded one by one grows the outline by four points a record).
constexpr int64_t kMaxClipRects = 16384;
constexpr size_t kMaxClipPoints = 65536;
// A poly record's run of points from this length on is given its room in the path at once.
constexpr int64_t kLongRun = 4096;
constexpr int kMinArcSteps = 2;
const double kEllipseK = (std::sqrt(2.0) - 1.0) * 4.0 / 3.0;
const LPicColor kNoColor{0, 0, 0, -1};
const LPicColor kWhite{255, 255, 255, 0};

// The colour of a pen or brush; none for the null pen or brush.
LPicColor ObjectColor(const Object &o) {
  if (o.null) return kNoColor;
  LPicColor c;
  c.Set(o.color.r, o.color.g, o.color.b);
  return c;
}

// The number with a comma between groups of three digits, as the formatter's %K writes an int.
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// Stores why a metafile cut short, or whole under a header that gives more bytes than it has, is
// refused; false when it is whole.
bool RefuseCutShort(LCvtCtx &ctx, const RecordEnd &r) {
  if (!r.CutShort()) return false;
  // The bytes come in one string, so the counts fit an int (the formatter's integer).
  const int length = static_cast<int>(r.length), walked = static_cast<int>(r.walked);
  XAString why;
  if (r.endRecord) {
    // Every record is there, up to the end-of-file record: the header's size is what is wrong,
    // not the file's end.
    why = XAString::Format(
        "The metafile's header is damaged: it gives the metafile's size as %s bytes, yet the "
        "file's %K bytes hold the whole metafile, up to its end-of-file record!",
        Grouped(r.declared).c_str(), length);
  } else if (r.declared > r.length) {
    why = XAString::Format(
        "The metafile is cut short: the file holds %K of the %s bytes its header gives!", length,
        Grouped(r.declared).c_str());
  } else if (r.walked < r.length) {
    why = XAString::Format(
        "The metafile is cut short or damaged: its record at byte %K reaches past the end of the "
        "file (%K bytes) or is not whole, and no end-of-file record came before it!",
        walked, length);
  } else {
    why = XAString("The metafile is cut short: it ends without its end-of-file record!");
  }
  ctx.error.SetError(why.Text(), 0);
  return true;
}

}  // namespace

// A metafile of this size or more draws some forty thousand points or more (the large drawings
// Inkscape writes take 22 to 26 bytes a point): a picture that grows into a large block anyway.
constexpr int64_t kLargeMetafileBytes = int64_t{1} << 20;

bool LDxfParser::ImportMetafile(const char * /*fileName*/, const XAString &metafileBytes) {
  // A large metafile's picture starts in a large block, which grows by remapping. Grown by half
  // from a few thousand points, it went through heap blocks (tens of MiB on a large drawing),
  // each copied into the next and all of them left in the heap, free but resident (most of the
  // imported picture's size again). The room never written costs no memory.
  if (pic.pointCount == 0 && metafileBytes.Length() >= kLargeMetafileBytes) {
    (void)pic.Reserve(kPicLargeBlockPoints);
  }
  const uint8_t *begin = reinterpret_cast<const uint8_t *>(metafileBytes.Text());
  const uint8_t *end = begin + metafileBytes.Length();
  // An enhanced metafile begins with its header record, which places everything after it (its
  // frame and reference device): records played without it land anywhere, upside down.
  if (end - begin < kRecordHeaderBytes || U32(begin) != kHeader) {
    ctx->error.SetError(
        end - begin < kRecordHeaderBytes
            ? XAString::Format("The metafile's header is damaged: the file's %d bytes cannot hold "
                               "a record!",
                               static_cast<int>(end - begin))
                  .Text()
            : XAString::Format("The metafile's header is damaged: its first record is of type "
                               "%s, where an enhanced metafile begins with its header (type 1)!",
                               std::to_string(U32(begin)).c_str())
                  .Text(),
        0);
    return false;
  }
  DamagedRecord damaged;
  if (FindDamagedRecord(begin, end, damaged)) {
    ctx->error.SetError(DamagedRecordText(damaged).Text(), 0);
    return false;
  }
  const bool played = PlayRecords(begin, end);
  if (played && !ctx->error.IsError()) PlaceByOwnExtent();
  // The records are played first, whatever their end; a metafile cut short is then refused: what
  // it draws is only the part before the cut.
  if (played && !ctx->error.IsError() && RefuseCutShort(*ctx, FindRecordEnd(begin, end))) {
    return false;
  }
  if (ctx->o_auto_maximize) FitImport();
  return played;
}

bool LDxfParser::PlayRecords(const uint8_t *begin, const uint8_t *end) {
  nonZeroWinding = false;
  bool ok = true;
  metafileRecordNumber = 0;
  WalkRecords(begin, end, [&](const uint8_t *record, int32_t size) {
    if (ctx->abortFlag) {
      ok = false;
      return false;
    }
    ++metafileRecordNumber;
    // A record whose drawing passed the budget or the point cap ends the playback at once.
    if (PlayRecord(record, size) && !pointCapPassed && !BudgetPassed(*ctx)) return true;
    // A record that refused the file stops it; one too short to play ends the playback.
    if (ctx->error.IsError()) ok = false;
    if (pointCapPassed) {
      // The step is the playback of this record: the cap alone would not say which.
      char cap[32];
      GroupedDigits(pointCap, cap);
      ctx->error.SetError(
          XAString::Format("The drawing is too complex to convert: the metafile's records up to "
                           "record %s (type %d) would draw more than the %s points a picture may "
                           "hold!",
                           Grouped(metafileRecordNumber).c_str(),
                           static_cast<int>(U32(record) & 0x7FFFFFFF), cap)
              .Text(),
          0);
    }
    return false;
  });
  FlushPath(true, false, false);
  return ok;
}

void LDxfParser::ResetMapping() {
  headerSeen = false;
  mapping = MappingState();
  savedStates.Clear();
  drawClip = clip::Region::Everything();
  lastClipRings.clear();
  lastClipArea = clip::Region::Nothing();
  mapScaleX = 1.0;
  mapScaleY = 1.0;
  mapXFromY = 0.0;
  mapYFromX = 0.0;
  mapOffsetX = 0.0;
  mapOffsetY = 0.0;
  placingBox = HeaderBox();
  ownBoxKnown = false;
}

void LDxfParser::UpdateMapping() {
  if (!headerSeen) return;
  const uint8_t *h = metafileHeader;
  const ReferenceDevice device = ReadReferenceDevice(h);
  double sx0 = 0, sy0 = 0, tx0 = 0, ty0 = 0;
  if (!device.Usable() || !mapping.page.Axes(sx0, sy0, tx0, ty0)) return;
  // The frame's vertical values in the pixels the points are placed in (see ReferenceDevice).
  if (!ownBoxKnown) placingBox = ReadHeaderBox(h, device);
  const HeaderBox &box = placingBox;
  const double l = box.l - 1.0, t = box.t - 1.0, r = box.r + 1.0, b = box.b + 1.0;
  double a = 0, bb = 0;
  PictureExtents(*ctx, std::fabs(r - l), std::fabs(b - t), &a, &bb);
  if (a == 0 || bb == 0) return;
  const double e = 2 / a, f = 2 / bb;
  const double dx = device.pixelX, dy = device.pixelY;
  const double cx = (l + r) / 2, cy = (t + b) / 2;
  // Page space to picture: an axis-aligned map; the world transform goes before it.
  const double scaleX = sx0 * dx * e, scaleY = -(sy0 * dy * f);
  const double offsetX = e * (dx * tx0 - cx), offsetY = -f * (dy * ty0 - cy);
  const Affine &w = mapping.world;
  const bool plain = w.Identity();
  const double m11 = plain ? scaleX : w.m11 * scaleX, m21 = plain ? 0 : w.m21 * scaleX;
  const double m12 = plain ? 0 : w.m12 * scaleY, m22 = plain ? scaleY : w.m22 * scaleY;
  const double ox = plain ? offsetX : w.dx * scaleX + offsetX;
  const double oy = plain ? offsetY : w.dy * scaleY + offsetY;
  if (!std::isfinite(m11) || !std::isfinite(m21) || !std::isfinite(m12) || !std::isfinite(m22) ||
      !std::isfinite(ox) || !std::isfinite(oy)) {
    return;
  }
  frameScaleE = e;
  frameScaleF = f;
  frameCenterX = cx;
  frameCenterY = cy;
  mapScaleX = m11;
  mapXFromY = m21;
  mapOffsetX = ox;
  mapYFromX = m12;
  mapScaleY = m22;
  mapOffsetY = oy;
  frameBox[0] = e * (l - cx);
  frameBox[1] = e * (r - cx);
  frameBox[2] = -f * (b - cy);
  frameBox[3] = -f * (t - cy);
  frameBox[4] = -1;
  frameBox[5] = 1;
  frameKnown = true;
  curveScale = 1;
  // The picture length of one logical unit along each axis.
  sourceResolutionX = plain ? std::fabs(mapScaleX) : std::hypot(mapScaleX, mapYFromX);
  sourceResolutionY = plain ? std::fabs(mapScaleY) : std::hypot(mapXFromY, mapScaleY);
}

void LDxfParser::PlaceByOwnExtent() {
  if (!headerSeen || !frameKnown || placingBox.source != HeaderBox::kNone || ownBoxKnown ||
      pic.pointCount == 0) {
    return;
  }
  // The picture was placed by the header's point; its extent back in 0.01 mm.
  double x0, x1, y0, y1, z0, z1;
  pic.GetBounds(&x0, &x1, &y0, &y1, &z0, &z1, false);
  const double e = frameScaleE, f = frameScaleF, cx = frameCenterX, cy = frameCenterY;
  const double l = x0 / e + cx, r = x1 / e + cx, t = cy - y1 / f, b = cy - y0 / f;
  if (!(std::isfinite(l) && std::isfinite(r) && std::isfinite(t) && std::isfinite(b))) return;
  if (l == r && t == b) return;  // a drawing of one point stays where the point put it
  placingBox = HeaderBox{HeaderBox::kNone, l, t, r, b};
  ownBoxKnown = true;
  UpdateMapping();
  const double e2 = frameScaleE, f2 = frameScaleF, cx2 = frameCenterX, cy2 = frameCenterY;
  for (int i = 0; i < pic.pointCount; ++i) {
    LPicPoint &p = pic.pointData[i];
    p.x = e2 * (p.x / e + cx - cx2);
    p.y = f2 * (p.y / f + cy2 - cy);
  }
}

bool LDxfParser::ChooseShapeColor(LPicColor &out, bool stroke, bool fill) {
  out = kNoColor;
  if (stroke && ctx->o_convert_stroked && penColor.index != -1) out = penColor;
  if (fill && ctx->o_convert_filled && brushColor.index != -1 &&
      (out.index == -1 || !ctx->o_color_favor_stroked)) {
    out = brushColor;
  }
  if (out.index == -1) {
    if (ctx->o_convert_n || ctx->o_convert_h) {
      out = kWhite;
      return true;
    }
    return ctx->o_hidden_line && fill && brushColor.index != -1;
  }
  if (ctx->o_color_omit_black && out.r <= 15 && out.g <= 15 && out.b <= 15) return false;
  if (ctx->o_color_omit_white && out.r >= 240 && out.g >= 240 && out.b >= 240) return false;
  return true;
}

bool LDxfParser::BeginShape(LPicColor &out, bool stroke, bool fill) {
  if (inPathBracket) {
    out = kNoColor;
    return true;
  }
  if (ctx->o_hidden_line && fill && brushColor.index != -1) FlushPath(true, false, false);
  return ChooseShapeColor(out, stroke, fill);
}

void LDxfParser::EndShape(const LPicColor &color, bool stroke, bool fill) {
  if (inPathBracket) return;
  // A brush fills the shape: the clip closes its outline along the clip's edge.
  if (fill && brushColor.index != -1) currentPathFilled = true;
  if (ctx->o_hidden_line && fill && brushColor.index != -1) {
    NextPathId();
    FlushPath(stroke && penColor.index != -1, fill, color.index == -1);
  }
}

LPicColor LDxfParser::ColorFromColorRef(uint32_t word) {
  LPicColor c;
  c.Set(word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
  return c;
}

bool LDxfParser::EnsureObjectSlot(int index) {
  // The header counts handles in 16 bits: a larger index is damage, not a reason to allocate.
  if (index < 0 || index > kMaxObjectIndex) return false;
  if (index < objectTable.Count()) return true;
  const int32_t old = objectTable.Count();
  if (!objectTable.SetSize(index + 1)) return false;
  for (int32_t i = old; i < objectTable.Count(); ++i) objectTable[i] = LEmfObject();
  return true;
}

namespace {

// The mapped position of a logical point.
struct Mapper {
  const LDxfParser &e;
  Pt operator()(double x, double y) const {
    if (e.mapXFromY == 0 && e.mapYFromX == 0) {
      return Pt{x * e.mapScaleX + e.mapOffsetX, y * e.mapScaleY + e.mapOffsetY};
    }
    return Pt{x * e.mapScaleX + y * e.mapXFromY + e.mapOffsetX,
              x * e.mapYFromX + y * e.mapScaleY + e.mapOffsetY};
  }
  Pt operator()(Pt p) const { return (*this)(p.x, p.y); }
};

// Figures of a path bracket, as GDI builds a path: the open figure is the current path; a figure
// that ends goes to the collected figures with its last move dark, closed only where the
// metafile closes it (CLOSEFIGURE, or a closed shape). A figure of one point draws nothing.
void EndFigure(LDxfParser &e, bool close) {
  if (e.currentPath.Count() < 2) {
    e.ClearPath();
    return;
  }
  if (close) e.ClosePath();
  e.currentPath[e.currentPath.Count() - 1].blank = 1;
  if (!e.closedPaths.AppendMove(e.currentPath)) e.ctx->error.SetOutOfMemory();
  e.ClearPath();
}

// A shape's first point: inside a bracket the open figure ends as it is (a stroked path does not
// close it) and the shape starts a figure of its own; outside, the engine's move.
void StartFigure(LDxfParser &e, double x, double y, const LPicColor &out) {
  if (e.inPathBracket) EndFigure(e, false);
  e.MoveTo(x, y, out);
}

// The records that draw from the current position (LINETO, POLYLINETO, POLYBEZIERTO, ARCTO)
// extend the open figure inside a bracket when it ends there; otherwise they start a figure at
// the current position.
void ExtendFigure(LDxfParser &e, const LPicColor &out) {
  const int n = e.currentPath.Count();
  if (n > 0) {
    const LPicPoint &last = e.currentPath[n - 1];
    if (last.x == e.currentPoint.x && last.y == e.currentPoint.y) return;
  }
  StartFigure(e, e.currentPoint.x, e.currentPoint.y, out);
}

// The collected figures, each closed: a filled path closes its open figures.
[[nodiscard]] bool CloseFigures(const HArray<LPicPoint> &figures, HArray<LPicPoint> &closed) {
  const int n = figures.Count();
  // Calls open(first, last) for each figure whose last point is not its first.
  const auto eachOpen = [&](auto open) {
    int first = 0;
    for (int i = 0; i < n; ++i) {
      if (figures[i].blank == 0 && i + 1 < n) continue;
      const LPicPoint &a = figures[first], &z = figures[i];
      if (i > first && (a.x != z.x || a.y != z.y || a.z != z.z)) open(first, i);
      first = i + 1;
    }
  };
  int64_t total = n;
  eachOpen([&](int, int) { ++total; });
  if (total > INT32_MAX || !closed.SetSize(static_cast<int32_t>(total))) return false;
  int from = 0, to = 0;
  eachOpen([&](int first, int last) {
    while (from <= last) closed[to++] = figures[from++];
    closed[to - 1].blank = 0;
    closed[to] = figures[first];
    closed[to++].blank = 1;
  });
  while (from < n) closed[to++] = figures[from++];
  return true;
}

// Draws the collected figures as a stroke, a fill or both, in the colour the pen and brush give.
void PaintFigures(LDxfParser &e, bool stroke, bool fill) {
  if (e.closedPaths.IsEmpty()) return;
  LPicColor out = kWhite;
  if (!e.ChooseShapeColor(out, stroke, fill)) return;
  if (e.ctx->o_hidden_line && fill) e.NextPathId();
  if (!fill) {
    e.AddPath(e.closedPaths, out, stroke, fill, out.index == -1);
    return;
  }
  // A fill closes the figures the metafile left open.
  HArray<LPicPoint> closed;
  if (!CloseFigures(e.closedPaths, closed)) {
    e.ctx->error.SetOutOfMemory();
    return;
  }
  e.AddPath(closed, out, stroke, fill, out.index == -1);
}

}  // namespace

void LDxfParser::DrawPoly(const uint8_t *record, int32_t size, bool bezier, bool closed,
                          bool fromCurrent) {
  PointRun run;
  if (!ReadRun(record, size, run)) return;
  LPicColor out;
  if (!BeginShape(out, true, closed)) return;
  const Mapper m{*this};
  int32_t i = 0;
  Pt p{currentPoint.x, currentPoint.y};
  if (!fromCurrent) {
    if (run.count == 0) return EndShape(out, true, closed);
    p = m(run[0]);
    i = 1;
  }
  if (fromCurrent && inPathBracket) {
    ExtendFigure(*this, out);
  } else {
    StartFigure(*this, p.x, p.y, out);
  }
  if (bezier) {
    for (; i + 3 <= run.count; i += 3) {
      const Pt a = m(run[i]), b = m(run[i + 1]), c = m(run[i + 2]);
      CurveTo(p.x, p.y, a.x, a.y, b.x, b.y, c.x, c.y, curveScale, curveScale, out);
      p = c;
    }
  } else {
    // A long run gets its room in the path at once (and one more for a closing point): grown
    // point by point, the path's block would be copied again and again. Emptying the path gives
    // it its usual grow step again.
    const int64_t room = int64_t{run.count} - i + 1;
    const int64_t want = int64_t{currentPath.Count()} + room;
    const int32_t base = currentPath.Count();
    if (room > kLongRun && WithinPointCap(room) && want <= INT32_MAX &&
        want > currentPath.Capacity() && currentPath.ResizeBlock(static_cast<int32_t>(want)) &&
        currentPath.SetGrowBy(static_cast<int32_t>(room)) &&
        currentPath.SetSize(base + (run.count - i))) {
      // Written where they go: the points LineTo would add, without an insertion each.
      LPicPoint *to = currentPath.Data() + base;
      for (; i < run.count; ++i, ++to) {
        p = m(run[i]);
        *to = PathPoint(p.x, p.y, out);
      }
    }
    for (; i < run.count; ++i) {
      p = m(run[i]);
      LineTo(p.x, p.y, out);
    }
  }
  if (closed && run.count > 0) {
    const Pt first = m(run[0]);
    if (first.x != p.x || first.y != p.y) LineTo(first.x, first.y, out);
  }
  if (fromCurrent) {
    currentPoint.x = p.x;
    currentPoint.y = p.y;
  }
  EndShape(out, true, closed);
}

void LDxfParser::DrawPolyPoly(const uint8_t *record, int32_t size, bool closed) {
  PolyPolyRun poly;
  if (!ReadPolyPoly(record, size, poly)) return;
  const int64_t polygons = poly.polygons;
  const int64_t total = poly.points.count;
  const PointRun &run = poly.points;
  BeginCompound();
  LPicColor out;
  if (!BeginShape(out, true, closed)) {
    EndCompound();
    return;
  }
  const Mapper m{*this};
  // Under a clip the filled polygons are one area (a hole cut by the clip's edge is no outline of
  // the fill there): one path of all of them, clipped together.
  const bool oneArea =
      closed && !inPathBracket && brushColor.index != -1 && !drawClip.IsEverything();
  bool started = false;
  int64_t next = 0;
  for (int64_t k = 0; k < polygons; ++k) {
    const int64_t n = poly.Count(k);
    if (n > total - next) break;
    if (n == 0) continue;  // an empty polygon draws nothing
    const Pt first = m(run[static_cast<int32_t>(next)]);
    if (oneArea && started && !currentPath.IsEmpty()) {
      currentPath[currentPath.Count() - 1].blank = 1;
      LineTo(first.x, first.y, out);
    } else {
      StartFigure(*this, first.x, first.y, out);
    }
    started = true;
    for (int64_t j = 1; j < n; ++j) {
      const Pt q = m(run[static_cast<int32_t>(next + j)]);
      LineTo(q.x, q.y, out);
    }
    if (closed) LineTo(first.x, first.y, out);
    if (!oneArea) EndShape(out, true, closed);
    next += n;
  }
  if (oneArea && started) EndShape(out, true, closed);
  EndCompound();
}

namespace {

// The mapped outlines of the box records: moves, lines and cubic curves from the path's last
// point, all in logical coordinates.
struct BoxPen {
  LDxfParser &e;
  const LPicColor &out;
  Mapper m{e};
  void Move(double x, double y) {
    const Pt p = m(x, y);
    StartFigure(e, p.x, p.y, out);
  }
  void Line(double x, double y) {
    const Pt p = m(x, y);
    e.LineTo(p.x, p.y, out);
  }
  void Curve(double x1, double y1, double x2, double y2, double x3, double y3) {
    const LPicPoint &last = e.currentPath[e.currentPath.Count() - 1];
    const Pt a = m(x1, y1), b = m(x2, y2), c = m(x3, y3);
    e.CurveTo(last.x, last.y, a.x, a.y, b.x, b.y, c.x, c.y, e.curveScale, e.curveScale, out);
  }
};

}  // namespace

void LDxfParser::DrawRectangle(const uint8_t *record, int32_t size) {
  if (size < 24) return;
  LPicColor out;
  if (!BeginShape(out, true, true)) return;
  BoxPen pen{*this, out};
  const double l = I32(record + 8), t = I32(record + 12), r = I32(record + 16),
               b = I32(record + 20);
  pen.Move(l, t);
  pen.Line(r, t);
  pen.Line(r, b);
  pen.Line(l, b);
  pen.Line(l, t);
  EndShape(out, true, true);
}

void LDxfParser::DrawEllipse(const uint8_t *record, int32_t size) {
  if (size < 24) return;
  LPicColor out;
  if (!BeginShape(out, true, true)) return;
  BoxPen pen{*this, out};
  const double l = I32(record + 8), t = I32(record + 12), r = I32(record + 16),
               b = I32(record + 20);
  const double cx = (l + r) / 2, cy = (t + b) / 2;
  const double rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  const double k = kEllipseK;
  pen.Move(cx, cy - ry);
  pen.Curve(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  pen.Curve(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  pen.Curve(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  pen.Curve(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  EndShape(out, true, true);
}

void LDxfParser::DrawRoundRect(const uint8_t *record, int32_t size) {
  if (size < 32) return;
  LPicColor out;
  if (!BeginShape(out, true, true)) return;
  BoxPen pen{*this, out};
  double l, t, r, b;
  ReadBox(record, l, t, r, b);
  const double w = std::min(std::fabs(double(I32(record + 24))), r - l);
  const double h = std::min(std::fabs(double(I32(record + 28))), b - t);
  const double rx = w / 2, ry = h / 2, k = kEllipseK;
  pen.Move(l + rx, t);
  pen.Line(r - rx, t);
  pen.Curve(r - rx + k * rx, t, r, t + ry - k * ry, r, t + ry);
  pen.Line(r, b - ry);
  pen.Curve(r, b - ry + k * ry, r - rx + k * rx, b, r - rx, b);
  pen.Line(l + rx, b);
  pen.Curve(l + rx - k * rx, b, l, b - ry + k * ry, l, b - ry);
  pen.Line(l, t + ry);
  pen.Curve(l, t + ry - k * ry, l + rx - k * rx, t, l + rx, t);
  EndShape(out, true, true);
}

void LDxfParser::DrawArc(const uint8_t *record, int32_t size, bool pie, bool chord, bool arcTo) {
  if (size < 40) return;
  LPicColor out;
  if (!BeginShape(out, true, pie || chord)) return;
  BoxPen pen{*this, out};
  const ArcSweep arc = ReadArc(record, clockwiseArcs);
  const double cx = arc.cx, cy = arc.cy, rx = arc.rx, ry = arc.ry, a0 = arc.a0;
  hasCurves = true;
  const double span = arc.span;
  const double steps = std::fabs(span) * rx * curveScale * 100;
  const int n = !(steps >= kMinArcSteps) ? kMinArcSteps
                : steps >= kMaxArcSteps  ? kMaxArcSteps
                                         : static_cast<int>(steps);
  if (pie) pen.Move(cx, cy);
  Pt last{0, 0};
  for (int i = 0; i <= n; ++i) {
    const double angle = a0 + span * i / n;
    last = pen.m(cx + rx * std::cos(angle), cy + ry * std::sin(angle));
    if (i == 0 && arcTo && inPathBracket) {
      // ARCTO draws a line from the current position to the arc's start.
      ExtendFigure(*this, out);
      LineTo(last.x, last.y, out);
    } else if (i == 0 && !pie) {
      StartFigure(*this, last.x, last.y, out);
    } else {
      LineTo(last.x, last.y, out);
    }
  }
  if (pie) pen.Line(cx, cy);
  if (chord) pen.Line(cx + rx * std::cos(a0), cy + ry * std::sin(a0));
  if (arcTo) {
    currentPoint.x = last.x;
    currentPoint.y = last.y;
  }
  EndShape(out, true, pie || chord);
}

namespace {

// The record names of the texts that refuse a clip.
const char *ClipRecordName(uint32_t type) {
  switch (type) {
    case kIntersectClipRect:
      return "EMR_INTERSECTCLIPRECT";
    case kExcludeClipRect:
      return "EMR_EXCLUDECLIPRECT";
    case kSelectClipPath:
      return "EMR_SELECTCLIPPATH";
    default:
      return "EMR_EXTSELECTCLIPRGN";
  }
}

// Refuses the metafile at the clip record being played; false, to stop the playback.
bool RefuseClip(LDxfParser &e, uint32_t type, const char *why) {
  e.ctx->error.SetError(
      XAString::Format("The metafile's record %s (%s) sets a clip that cannot "
                       "be applied: %s!",
                       Grouped(e.metafileRecordNumber).c_str(), ClipRecordName(type), why)
          .Text(),
      0);
  return false;
}

// Refuses the metafile at the clip record being played because the budget cannot pay for its
// clip; false, to stop the playback.
bool RefuseClipBudget(LDxfParser &e, uint32_t type) {
  const std::string step = "the clip of the metafile's record " + Grouped(e.metafileRecordNumber) +
                           " (" + ClipRecordName(type) + ")";
  char text[320];
  BudgetRefusalText(*e.ctx, step.c_str(), text);
  e.ctx->error.SetError(text, 0);
  return false;
}

// Combines the clip in force with region. Paths drawn before are added under the clip they were
// drawn in.
bool ChangeClip(LDxfParser &e, uint32_t type, const clip::Region &region, clip::Combine mode) {
  if (!e.inPathBracket) e.FlushPath(true, false, false);
  if (BudgetPassed(*e.ctx)) return false;
  clip::Meter meter(e.ctx);
  if (!e.drawClip.Combine(region, mode, &meter)) {
    if (meter.Refused()) return RefuseClipBudget(e, type);
    return RefuseClip(e, type, "its outline's coordinates are out of reach");
  }
  const int64_t points = e.drawClip.PointCount();
  if (points > int64_t(kMaxClipPoints)) {
    return RefuseClip(
        e, type,
        XAString::Format("the clip's outline grows to %s points, more than the %s a "
                         "clip here holds",
                         Grouped(points).c_str(), Grouped(int64_t(kMaxClipPoints)).c_str())
            .Text());
  }
  return true;
}

// The area the outlines fill under the rule, as a clip record makes it; the area made last is
// taken again for the same outlines. False, the file refused, when it cannot be made.
bool ClipArea(LDxfParser &e, uint32_t type, std::vector<clip::Ring> rings, bool nonZero,
              clip::Region &out) {
  if (nonZero == e.lastClipNonZero && rings.size() == e.lastClipRings.size()) {
    bool same = true;
    for (size_t k = 0; k < rings.size() && same; ++k) {
      const clip::Ring &a = rings[k], &b = e.lastClipRings[k];
      same = a.size() == b.size();
      for (size_t i = 0; i < a.size() && same; ++i) same = a[i].x == b[i].x && a[i].y == b[i].y;
    }
    if (same) {
      out = e.lastClipArea;
      return true;
    }
  }
  clip::Meter meter(e.ctx);
  if (!clip::Region::Area(rings, nonZero ? clip::FillRule::kNonZero : clip::FillRule::kEvenOdd, out,
                          &meter)) {
    if (meter.Refused()) return RefuseClipBudget(e, type);
    return RefuseClip(e, type,
                      type == kSelectClipPath ? "its path's coordinates are out of reach"
                                              : "its region's coordinates are out of reach");
  }
  e.lastClipRings = std::move(rings);
  e.lastClipNonZero = nonZero;
  e.lastClipArea = out;
  return true;
}

// The rectangle of a clip record (logical units) as the mapping places it: a rectangle, or the
// quadrilateral a turning world transform makes of it. False when it cannot be placed.
bool LogicalBox(const LDxfParser &e, const uint8_t *record, clip::Region &out) {
  double l, t, r, b;
  ReadBox(record, l, t, r, b);
  const Mapper m{e};
  const Pt a = m(l, t), c = m(r, b);
  if (e.mapXFromY == 0 && e.mapYFromX == 0) {
    out = clip::Region::Rect(a.x, a.y, c.x, c.y);
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(c.x) && std::isfinite(c.y);
  }
  if (l == r || t == b) {
    out = clip::Region::Nothing();
    return true;
  }
  const Pt d = m(r, t), f = m(l, b);
  return clip::Region::Area({{{a.x, a.y}, {d.x, d.y}, {c.x, c.y}, {f.x, f.y}}},
                            clip::FillRule::kEvenOdd, out);
}

// The figures of a path bracket (lit runs of closedPaths) as outlines.
std::vector<clip::Ring> FigureRings(const HArray<LPicPoint> &figures) {
  std::vector<clip::Ring> rings(1);
  for (int32_t i = 0; i < figures.Count(); ++i) {
    rings.back().push_back(clip::Point{figures[i].x, figures[i].y});
    if (figures[i].blank && i + 1 < figures.Count()) rings.emplace_back();
  }
  return rings;
}

}  // namespace

bool LDxfParser::PlayClipRecord(const uint8_t *record, int32_t size) {
  const uint32_t type = U32(record);
  switch (type) {
    case kIntersectClipRect:
    case kExcludeClipRect: {
      clip::Region box;
      if (!LogicalBox(*this, record, box)) {
        return RefuseClip(*this, type, "its rectangle lies out of reach");
      }
      return ChangeClip(*this, type, box,
                        type == kExcludeClipRect ? clip::Combine::kDiff : clip::Combine::kAnd);
    }
    case kOffsetClipRgn: {
      // Logical units, through the mapping's scale and turn.
      const double x = I32(record + 8), y = I32(record + 12);
      if (!inPathBracket) FlushPath(true, false, false);
      drawClip.Offset(x * mapScaleX + y * mapXFromY, x * mapYFromX + y * mapScaleY);
      return true;
    }
    case kSelectClipPath: {
      // The path bracket's figures, closed, under the fill mode; a device context takes only a
      // finished path and uses it up.
      const uint32_t mode = U32(record + 8);
      if (inPathBracket || closedPaths.IsEmpty() || mode < 1 || mode > 5) return true;
      clip::Region area;
      std::vector<clip::Ring> rings = FigureRings(closedPaths);
      ClearPointList(closedPaths);
      if (!ClipArea(*this, type, std::move(rings), nonZeroWinding, area)) return false;
      return ChangeClip(*this, type, area, static_cast<clip::Combine>(mode));
    }
    case kExtSelectClipRgn: {
      const uint32_t mode = U32(record + 12);
      RegionRects rects;
      if (!ReadRegionRects(record, size, rects) || mode < 1 || mode > 5) return true;
      if (!rects.present) {
        // No region: RGN_COPY gives back the whole page; the other modes need one.
        if (mode == 5) {
          if (!inPathBracket) FlushPath(true, false, false);
          drawClip = clip::Region::Everything();
        }
        return true;
      }
      if (rects.kind != 1) return RefuseClip(*this, type, "its region is not made of rectangles");
      if (rects.count > kMaxClipRects) {
        return RefuseClip(
            *this, type,
            XAString::Format("its region of %s rectangles has more than the %s a clip here holds",
                             Grouped(rects.count).c_str(), Grouped(kMaxClipRects).c_str())
                .Text());
      }
      if (!headerSeen || frameScaleE == 0 || frameScaleF == 0) return true;
      // Device units of the reference device, placed as the frame mapping places pixels.
      const ReferenceDevice device = ReadReferenceDevice(metafileHeader);
      const auto place = [&](int32_t x, int32_t y) {
        return clip::Point{frameScaleE * (device.pixelX * x - frameCenterX),
                           -frameScaleF * (device.pixelY * y - frameCenterY)};
      };
      std::vector<clip::Ring> rings;
      for (int64_t k = 0; k < rects.count; ++k) {
        const clip::Point a = place(rects.At(k, 0), rects.At(k, 1));
        const clip::Point c = place(rects.At(k, 2), rects.At(k, 3));
        if (a.x == c.x || a.y == c.y) continue;
        rings.push_back({a, {c.x, a.y}, c, {a.x, c.y}});
      }
      clip::Region region = clip::Region::Nothing();
      if (rings.size() == 1) {
        region = clip::Region::Rect(rings[0][0].x, rings[0][0].y, rings[0][2].x, rings[0][2].y);
      } else if (!rings.empty() && !ClipArea(*this, type, std::move(rings), true, region)) {
        return false;
      }
      return ChangeClip(*this, type, region, static_cast<clip::Combine>(mode));
    }
    default:
      return true;
  }
}

bool LDxfParser::PlayRecord(const uint8_t *record, int32_t size) {
  const uint32_t type = U32(record);
  if (size < MinimumSize(type)) return false;
  const Mapper m{*this};
  const auto pair = [&](int32_t at) {
    return Pt{double(I32(record + at)), double(I32(record + at + 4))};
  };
  switch (type) {
    case kHeader: {
      const int32_t n = std::min<int32_t>(size, kEmfHeaderCopyBytes);
      std::memset(metafileHeader, 0, sizeof metafileHeader);
      std::memcpy(metafileHeader, record, static_cast<size_t>(n));
      headerSeen = n >= kHeaderMappingBytes;
      UpdateMapping();
      break;
    }
    case kPolyBezier:
    case kPolyBezier16:
      DrawPoly(record, size, true, false, false);
      break;
    case kPolygon:
    case kPolygon16:
      DrawPoly(record, size, false, true, false);
      break;
    case kPolyline:
    case kPolyline16:
      DrawPoly(record, size, false, false, false);
      break;
    case kPolyBezierTo:
    case kPolyBezierTo16:
      DrawPoly(record, size, true, false, true);
      break;
    case kPolylineTo:
    case kPolylineTo16:
      DrawPoly(record, size, false, false, true);
      break;
    case kPolyPolyline:
    case kPolyPolyline16:
      DrawPolyPoly(record, size, false);
      break;
    case kPolyPolygon:
    case kPolyPolygon16:
      DrawPolyPoly(record, size, true);
      break;
    case kSetWindowExt:
      mapping.page.SetWindowExt(pair(8), ReadReferenceDevice(metafileHeader));
      UpdateMapping();
      break;
    case kSetWindowOrg:
      mapping.page.windowOrg = pair(8);
      UpdateMapping();
      break;
    case kSetViewportExt:
      mapping.page.SetViewportExt(pair(8), ReadReferenceDevice(metafileHeader));
      UpdateMapping();
      break;
    case kSetViewportOrg:
      mapping.page.viewportOrg = pair(8);
      UpdateMapping();
      break;
    case kSetMapMode:
      mapping.page.SetMode(I32(record + 8), ReadReferenceDevice(metafileHeader));
      UpdateMapping();
      break;
    case kSetWorldTransform:
    case kModifyWorldTransform:
      PlayWorldRecord(mapping.world, record);
      UpdateMapping();
      break;
    case kSaveDc:
      savedStates.Save(LEmfDcState{mapping, drawClip});
      break;
    case kRestoreDc: {
      LEmfDcState state{mapping, drawClip};
      if (!savedStates.Restore(record, state)) break;
      // What was drawn under the clip being left is added under it (a clip the block did not
      // change is the one restored: its outlines are shared).
      const bool sameClip = state.clip.SameAs(drawClip);
      if (!inPathBracket && !sameClip) FlushPath(true, false, false);
      mapping = state.mapping;
      drawClip = state.clip;
      UpdateMapping();
      break;
    }
    case kIntersectClipRect:
    case kExcludeClipRect:
    case kOffsetClipRgn:
    case kSelectClipPath:
    case kExtSelectClipRgn:
      return PlayClipRecord(record, size);
    case kSetPolyFillMode:
      nonZeroWinding = U32(record + 8) == 2;
      break;
    case kMoveTo: {
      if (inPathBracket) EndFigure(*this, false);
      const Pt p = m(I32(record + 8), I32(record + 12));
      currentPoint.x = p.x;
      currentPoint.y = p.y;
      break;
    }
    case kSelectObject: {
      const uint32_t index = U32(record + 8);
      if (index & kStockObjectBit) {
        const Object o = StockObject(index & ~kStockObjectBit);
        if (o.kind == Object::kPen) penColor = ObjectColor(o);
        if (o.kind == Object::kBrush) brushColor = ObjectColor(o);
      } else if (IsObjectIndex(static_cast<int32_t>(index))) {
        const LEmfObject &o = objectTable[static_cast<int32_t>(index)];
        if (o.kind == 1) penColor = o.color;
        if (o.kind == 2) brushColor = o.color;
      }
      break;
    }
    case kCreatePen:
    case kCreateBrush:
    case kCreateMonoBrush:
    case kCreateDibBrush:
    case kExtCreatePen: {
      int32_t index = 0;
      Object created;
      if (!ReadCreatedObject(record, size, index, created) || !EnsureObjectSlot(index)) break;
      LEmfObject &o = objectTable[index];
      o.kind = created.kind == Object::kPen ? 1 : 2;
      o.color = ObjectColor(created);
      break;
    }
    case kDeleteObject: {
      const int32_t index = I32(record + 8);
      if (IsObjectIndex(index)) objectTable[index].kind = 0;
      break;
    }
    case kEllipse:
      DrawEllipse(record, size);
      break;
    case kRectangle:
      DrawRectangle(record, size);
      break;
    case kRoundRect:
      DrawRoundRect(record, size);
      break;
    case kArc:
      DrawArc(record, size, false, false, false);
      break;
    case kChord:
      DrawArc(record, size, false, true, false);
      break;
    case kPie:
      DrawArc(record, size, true, false, false);
      break;
    case kArcTo:
      DrawArc(record, size, false, false, true);
      break;
    case kLineTo: {
      const Pt p = m(I32(record + 8), I32(record + 12));
      const double x = p.x, y = p.y;
      LPicColor out;
      if (inPathBracket) {
        // The path's painting record chooses the colour.
        ExtendFigure(*this, kNoColor);
        LineTo(x, y, kNoColor);
      } else if (ChooseShapeColor(out, true, false)) {
        MoveTo(currentPoint.x, currentPoint.y, out);
        LineTo(x, y, out);
      }
      currentPoint.x = x;
      currentPoint.y = y;
      break;
    }
    case kSetArcDirection:
      clockwiseArcs = U32(record + 8) == 2;
      break;
    case kBeginPath:
      if (!inPathBracket) {
        FlushPath(true, false, false);
        inPathBracket = true;
      } else {
        ClearPath();
      }
      ClearPointList(closedPaths);
      break;
    case kEndPath:
      if (inPathBracket) {
        EndFigure(*this, false);
        inPathBracket = false;
      }
      break;
    case kCloseFigure:
      if (inPathBracket) EndFigure(*this, true);
      break;
    case kFillPath:
    case kStrokeAndFillPath:
    case kStrokePath: {
      if (inPathBracket) EndFigure(*this, false);
      PaintFigures(*this, type != kFillPath, type != kStrokePath);
      // Painting uses the figures up, as on a device context: were they kept, every further
      // painting record (24 bytes) would add all of them again, without bound.
      ClearPointList(closedPaths);
      break;
    }
    case kAbortPath:
      if (inPathBracket) {
        ClearPath();
        inPathBracket = false;
      }
      ClearPointList(closedPaths);
      break;
    default:
      break;
  }
  return true;
}
