// The DXF importer: the ENTITIES section of a text DXF drawing, of which POLYLINE (2D and 3D
// polylines, polygon and polyface meshes), 3DLINE and 3DFACE become points of the picture;
// everything else is read past.
//
// Input, read from the engine's parser text: pairs of lines, a group code (an integer on a line
// of its own) and its value on the next line. The code's class decides how the value is read:
//   text     0..9, 999, 1000..1009       the rest of the line, leading blanks skipped, trailing
//                                        blanks kept
//   integer  60..79, 170..175, 1060..1079
//   real     10..59, 140..147, 210..239, 1010..1059 ("," also serves as decimal mark)
// Groups of any other code are skipped. A malformed value reads as 0 (recorded in the parser's
// error text, not stopping the reading); a code line without an integer ends the text. A
// coordinate of a drawn entity (codes 10..33) must be a finite number as written: "nan", "inf",
// a value beyond the double range or one that underflows to 0 or a denormal refuses the drawing
// with a text naming the entity, the line and what the number is, as does an entity that makes
// the drawing's extent overflow. A text that ends inside an entity (a POLYLINE without its SEQEND,
// a coordinate without its value) is refused as cut short.
//
// What the entities draw, each group that changes it applied as the format defines it:
//   POLYLINE  its VERTEX records up to SEQEND (whether or not group 66 announces them). A 2D
//             polyline lies in the plane of its extrusion direction (210/220/230; the arbitrary
//             axis algorithm) at its elevation (its group 30; without one, each vertex's own 30);
//             a vertex's bulge (42: the tangent of a quarter of the arc's angle, positive
//             counter-clockwise) makes its segment an arc, flattened to o_straighten_epsilon in
//             the frame. A 3D polyline (70 bit 8) is in world coordinates, without bulges. 70
//             bit 1 closes either (a bulge on the last vertex bends the closing edge). Spline-
//             and curve-fit polylines (70 bits 4, 2) draw the curve's vertices, not the frame's
//             control points (VERTEX 70 bit 16). A polygon mesh (70 bit 16) draws each row and
//             column of its M x N grid (71 x 72; 73 x 74 once smoothed), closed in M by 70 bit 1
//             and in N by bit 32. A polyface mesh (70 bit 64) draws its faces (VERTEX 70 bit 128,
//             corners 71..74); a negative corner index makes the edge from it invisible.
//   3DFACE    three or four corners (the fourth equal to the third: three); 70 bits 1, 2, 4, 8
//             make the edges 1-2, 2-3, 3-4, 4-1 invisible.
//   3DLINE    its two points.
// An entity on a layer that is off (the LAYER record's 62 negative) or frozen (its 70 bit 1), from
// the TABLES section, or in paper space (67 = 1) is left out; a drawing whose every drawn entity
// is left out is refused saying why.

// Sections are (0, "SECTION") (2, name) ... (0, "ENDSEC"); TABLES (for its LAYER records) and
// ENTITIES are read.
// The text comes from DxfTextOf: a byte-order mark (UTF-8 or UTF-16) is what an editor saving the
// drawing as Unicode text puts first, and such a drawing is read as the same drawing without it;
// a binary DXF, whose group codes are bytes, is refused in words that say so.
// Coordinates are drawing units; without o_auto_maximize they are scaled by 0.001.
// The points a bulge's arc becomes are charged to the conversion's budget (picture/engine/budget.h)
// before they are made: a drawing whose arcs pass it is refused naming them and the bound.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/finitesize.h"
#include "picture/ldxfparser.h"
#include "platform/text/cp1252.h"

namespace {

constexpr double kUnscaledFactor = 0.001;
constexpr int32_t kVertexGrowBy = 128;
constexpr int kMaxFaceCorners = 4;
// POLYLINE flags (group 70).
constexpr int32_t kPolylineClosed = 1;  // a polygon mesh: closed in M
constexpr int32_t kPolylineSplineFit = 4;
constexpr int32_t kPolyline3d = 8;
constexpr int32_t kPolylineMesh = 16;
constexpr int32_t kPolylineClosedN = 32;
constexpr int32_t kPolylinePolyface = 64;
// VERTEX flags (group 70).
constexpr int32_t kVertexFrame = 16;  // a spline frame's control point: not on the curve
constexpr int32_t kVertexClassMask = 192;
constexpr int32_t kMeshVertex = 192;
constexpr int32_t kFaceRecord = 128;
// LAYER flags (group 70).
constexpr int32_t kLayerFrozen = 1;
constexpr double kNormalEpsilon = 1e-6;
// A bulged segment is flattened into at most this many steps: within the default tolerance for
// any arc whose radius is under about 100 frame widths (a drawing far beyond the frame, of which
// the frame shows a sliver).
constexpr int kMaxArcSteps = 1024;
// The finest tolerance arcs are flattened to, in frame units, whatever the parameter says.
constexpr double kFinestArcTolerance = 1e-6;
// An arc's point, worked out and put into the picture, in units of the conversion's budget (about
// 130 ns a point on this machine, besides the first touch of its memory, which the memory bound
// prices).
constexpr int64_t kBudgetUnitsPerArcPoint = 32;

enum class GroupClass { kNone, kText, kInt, kReal };

GroupClass ClassOf(int32_t code) {
  if ((code >= 0 && code <= 9) || code == 999 || (code >= 1000 && code <= 1009)) {
    return GroupClass::kText;
  }
  if ((code >= 60 && code <= 79) || (code >= 170 && code <= 175) ||
      (code >= 1060 && code <= 1079)) {
    return GroupClass::kInt;
  }
  if ((code >= 10 && code <= 59) || (code >= 140 && code <= 147) || (code >= 210 && code <= 239) ||
      (code >= 1010 && code <= 1059)) {
    return GroupClass::kReal;
  }
  return GroupClass::kNone;
}

using RealFault = LDxfParser::RealFault;

// Whether a real value as the parser read it (from start to end) is the number its text says: a
// mantissa with a digit other than 0 that reads as 0 or a denormal underflowed on the way, and a
// value at the parser's bound of 1e308 or beyond it overflowed (the parser clamps it).
RealFault RealReadAsWritten(bool parsed, double value, const char *start, const char *end) {
  if (!parsed) {
    // The parser refuses a number beyond its bound of 1e308 (a range error): digits that make
    // one are out of range, not "nan" or "inf" or no number at all.
    // The token as strtod reads it, at most this long (a number of 300 digits and its exponent).
    constexpr size_t kLongest = 400;
    std::string text;
    for (const char *c = start; *c != 0 && *c != '\r' && *c != '\n' && text.size() < kLongest;
         ++c) {
      text += *c == ',' ? '.' : *c;
    }
    char *after = nullptr;
    const double read = std::strtod(text.c_str(), &after);
    const bool digits = text.find_first_of("0123456789") != std::string::npos;
    const bool infinite = text.find_first_of("iInN") != std::string::npos;
    if (digits && !infinite && after != text.c_str() && !(std::fabs(read) < 1e308)) {
      return RealFault::kTooLarge;
    }
    return RealFault::kNotFinite;
  }
  if (!std::isfinite(value)) return RealFault::kNotFinite;
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e308) return RealFault::kTooLarge;
  if (magnitude != 0.0 && magnitude < DBL_MIN) return RealFault::kTooSmall;
  if (magnitude == 0.0) {
    for (const char *c = start; c < end && *c != 'e' && *c != 'E'; ++c) {
      if (*c >= '1' && *c <= '9') return RealFault::kTooSmall;
    }
  }
  return RealFault::kNone;
}

// What a refused coordinate's number is, after its quoted text.
const char *RealFaultText(RealFault fault) {
  switch (fault) {
    case RealFault::kTooSmall:
      return " is too small a number: below 2.2e-308 a value is denormal or lost to 0 "
             "(write 0 for 0)!";
    case RealFault::kTooLarge:
      return " is out of the drawing's range: a coordinate must stay below 1e308!";
    default:
      return " is not a finite number!";
  }
}

}  // namespace

bool LDxfParser::CheckDxfCoordinate(const char *entity, const char *within, int32_t withinLine) {
  // The first four points' x, y and z: every coordinate the drawn entities take.
  const int point = groupCode % 10;
  if (groupCode < 10 || groupCode > 33 || point > 3 || groupRealFault == RealFault::kNone) {
    return true;
  }
  // The value's text is quoted at most this long: a message, not a copy of the line.
  constexpr int kQuoted = 40;
  const char *end = groupRealStart;
  while (*end != 0 && *end != '\r' && *end != '\n' && end - groupRealStart <= kQuoted) ++end;
  const int length = static_cast<int>(end - groupRealStart);
  // No value before the text's end: the file is cut there, not a bad number.
  if (length == 0 && *end == 0) {
    RefuseCutEntity(within, withinLine);
    return false;
  }
  XAString text = XAString::Format("Bad coordinate in %s at line %d (group %d): \"", entity,
                                   static_cast<int>(groupLine), static_cast<int>(groupCode));
  text.Append(XAString(groupRealStart, std::min(length, kQuoted)));
  text.AppendText(length > kQuoted ? "...\"" : "\"");
  text.AppendText(RealFaultText(groupRealFault));
  ctx->error.SetError(text.Text(), 0);
  return false;
}

bool LDxfParser::MeasureDxfEntity(const char *entity, int32_t line) {
  const int n = pic.pointCount;
  if (dxfMeasuredPoints > n) dxfMeasuredPoints = n;
  const LPicPoint *p = pic.pointData;
  double *box = dxfBox;
  if (dxfMeasuredPoints == 0 && n > 0) {
    box[0] = box[1] = p[0].x;
    box[2] = box[3] = p[0].y;
    box[4] = box[5] = p[0].z;
  }
  // A NaN widens no box: each point is looked at itself.
  bool finite = true;
  for (int i = dxfMeasuredPoints; i < n; ++i) {
    const double v[3] = {p[i].x, p[i].y, p[i].z};
    for (int axis = 0; axis < 3; ++axis) {
      finite = finite && std::isfinite(v[axis]);
      box[2 * axis] = std::min(box[2 * axis], v[axis]);
      box[2 * axis + 1] = std::max(box[2 * axis + 1], v[axis]);
    }
  }
  dxfMeasuredPoints = n;
  for (int axis = 0; axis < 3; ++axis) {
    finite = finite && std::isfinite(box[2 * axis + 1] - box[2 * axis]);
  }
  if (finite) return true;
  const XAString why = XAString::Format(
      "The drawing's coordinates are too large: the %s at line %d makes its size not a finite "
      "number!",
      entity, static_cast<int>(line));
  ctx->error.SetError(why.Text(), 0);
  return false;
}

void LDxfParser::RefuseCutEntity(const char *entity, int32_t line) {
  if (ctx->abortFlag || ctx->error.IsError() || IsStopped()) return;
  XAString why;
  if (*Cursor() == 0) {
    why = XAString::Format("The file ends inside the %s at line %d: the drawing is cut short!",
                           entity, static_cast<int>(line));
  } else {
    // The reading stopped at a line that is no group code (a value that is not a number reads as
    // 0 and goes on).
    why = XAString::Format(
        "The %s at line %d cannot be read: line %d is not a group code (a whole number)!", entity,
        static_cast<int>(line), static_cast<int>(Line() + 1));
  }
  ctx->error.SetError(why.Text(), 0);
}

namespace {

// Refuses a drawing whose every drawn entity was left out, in the words the engine uses for one
// that holds none ("Nothing to draw: ...").
void RefuseLeftOutEntities(LDxfParser &e) {
  if (!e.dxfLeftOutOnLayer && !e.dxfLeftOutInPaperSpace) return;
  XAString why("Nothing to draw: every ");
  why.AppendText(e.skippedEntityKinds.IsEmpty() ? "entity" : "POLYLINE, 3DLINE and 3DFACE");
  why.AppendText(" is ");
  if (e.dxfLeftOutOnLayer) {
    why.AppendText("on a layer that is off or frozen (");
    why.Append(e.dxfLeftOutLayers);
    why.AppendText(e.dxfLeftOutInPaperSpace ? ") or " : ")");
  }
  if (e.dxfLeftOutInPaperSpace) why.AppendText("in paper space (a layout), not in the model");
  if (!e.skippedEntityKinds.IsEmpty()) {
    why.AppendText(", and the drawing's other entities (");
    why.Append(e.skippedEntityKinds);
    why.AppendText(") were read past");
  }
  why.AppendText("!");
  e.ctx->error.SetError(why.Text(), 0);
}

// Adds item to a ", "-separated list once, while the list is short enough for a message.
void NoteOnce(XAString &list, const XAString &item) {
  constexpr int kMaxListed = 200;  // a message, not a catalogue of a broken file
  if (item.IsEmpty() || list.Length() > kMaxListed) return;
  const XAString separator(", ");
  // Whole-item match: the list is searched with separators on both sides.
  XAString padded = separator;
  padded.Append(list);
  padded.Append(separator);
  XAString wanted = separator;
  wanted.Append(item);
  wanted.Append(separator);
  if (padded.Find(wanted.Text(), 0) >= 0) return;
  if (!list.IsEmpty()) list.Append(separator);
  list.Append(item);
}

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Layer names are compared without regard to case.
uint64_t LayerHash(const char *name, int length) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (int i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(AsciiUpper(name[i]));
    h *= 1099511628211ull;
  }
  return h;
}

bool SameLayer(const char *a, const char *b, int length) {
  for (int i = 0; i < length; ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool LDxfParser::ImportDxf(const char * /*fileName*/) {
  heldTriangle.held = false;
  skippedEntityKinds = XAString();
  dxfHiddenLayerNames.Clear();
  dxfHiddenLayers.Clear();
  dxfLeftOutLayers = XAString();
  dxfLeftOutOnLayer = dxfLeftOutInPaperSpace = false;
  dxfMeasuredPoints = 0;
  (void)ReadGroup();  // an empty text leaves no group; FindDxfEntities then fails
  if (!FindDxfEntities()) {
    // An empty picture must not be output as a converted drawing.
    if (!ctx->abortFlag && !ctx->error.IsError()) ctx->error.SetError("No ENTITIES section!", 0);
    return false;
  }
  const bool complete = ReadEntities();
  // A triangle still held back for merging is the mesh's last face: it is drawn, not lost, and
  // measured as its polyline's.
  if (!ctx->error.IsError() && heldTriangle.held) {
    heldTriangle.held = false;
    heldTriangle.points[3] = heldTriangle.points[0];
    heldTriangle.points[3].blank = 1;
    AddFace(heldTriangle.points, 4);
    (void)MeasureDxfEntity("POLYLINE", heldTriangle.line);
  }
  // A refused coordinate or an overflowing extent leaves no point: nothing non-finite goes on.
  if (!ctx->error.IsError() && !PictureSizeFinite(pic)) ctx->error.SetError(kNonFiniteSizeText, 0);
  if (!ctx->error.IsError() && !ctx->abortFlag && pic.pointCount == 0) {
    RefuseLeftOutEntities(*this);
  }
  if (ctx->error.IsError()) {
    heldTriangle.held = false;
    (void)pic.Reset(0, pic.GrowBy());
    return false;
  }
  if (ctx->o_auto_maximize) {
    // The fit may blow far-off dark points up beyond the double range: Convert measures again.
    FitImport();
  } else {
    // Scaled down, finite coordinates and extents stay finite.
    pic.Scale(kUnscaledFactor);
    sizeFiniteChecked = true;
  }
  return complete;
}

bool LDxfParser::FindDxfEntities() {
  for (;;) {
    if (!SkipToGroup(0, "SECTION") || !ReadGroup()) return false;
    if (IsGroup(2, "ENTITIES")) break;
    if (!IsGroup(2, "TABLES")) continue;
    // To the section's end (or, where its ENDSEC is missing, the next section's start).
    while (!IsGroup(0, "ENDSEC") && !IsGroup(0, "SECTION")) {
      if (IsGroup(0, "LAYER")) {
        if (!ReadDxfLayer()) return false;
      } else if (!ReadGroup()) {
        return false;
      }
    }
  }
  LDxfLayerKey *keys = dxfHiddenLayers.Data();
  if (keys) {
    std::sort(keys, keys + dxfHiddenLayers.Count(),
              [](const LDxfLayerKey &a, const LDxfLayerKey &b) { return a.hash < b.hash; });
  }
  return true;
}

bool LDxfParser::ReadDxfLayer() {
  XAString name;
  int32_t colour = 0, flags = 0;
  for (;;) {
    if (!ReadGroup()) return false;
    if (groupCode == 0) break;
    if (groupCode == 2) name = groupText;
    if (groupCode == 62) colour = groupInt;
    if (groupCode == 70) flags = groupInt;
  }
  if (colour >= 0 && (flags & kLayerFrozen) == 0) return true;
  const int32_t offset = dxfHiddenLayerNames.Count();
  const int length = name.Length();
  LDxfLayerKey key;
  key.hash = LayerHash(name.Text(), length);
  key.offset = offset;
  key.length = length;
  if (length > INT32_MAX - offset || !dxfHiddenLayerNames.SetSize(offset + length) ||
      !dxfHiddenLayers.Add(key)) {
    ctx->error.SetOutOfMemory();
    return false;
  }
  if (length > 0) std::memcpy(dxfHiddenLayerNames.Data() + offset, name.Text(), length);
  return true;
}

bool LDxfParser::DrawsDxfEntity(const XAString &layer, bool paperSpace) {
  if (paperSpace) {
    dxfLeftOutInPaperSpace = true;
    return false;
  }
  if (dxfHiddenLayers.IsEmpty()) return true;
  const char *name = layer.IsEmpty() ? "0" : layer.Text();
  const int length = layer.IsEmpty() ? 1 : layer.Length();
  const uint64_t hash = LayerHash(name, length);
  const LDxfLayerKey *keys = dxfHiddenLayers.Data();
  const LDxfLayerKey *end = keys + dxfHiddenLayers.Count();
  const LDxfLayerKey *k = std::lower_bound(
      keys, end, hash, [](const LDxfLayerKey &key, uint64_t h) { return key.hash < h; });
  for (; k != end && k->hash == hash; ++k) {
    if (k->length == length && SameLayer(dxfHiddenLayerNames.Data() + k->offset, name, length)) {
      dxfLeftOutOnLayer = true;
      NoteOnce(dxfLeftOutLayers, layer.IsEmpty() ? XAString("0") : layer);
      return false;
    }
  }
  return true;
}

bool LDxfParser::ReadGroup() {
  // The parser's own steps, here where a million vertices take them three times each: blanks
  // skipped, and a line break passed (as NextChar passes it) where the cursor is on one.
  const auto skipBlanks = [this] {
    while (*cursor_ == ' ' || *cursor_ == '\t') ++cursor_;
  };
  const auto passLineBreak = [this] {
    if (*cursor_ != '\n' && *cursor_ != '\r') return false;
    cursor_ += cursor_[0] == '\r' && cursor_[1] == '\n' ? 2 : 1;
    lineStart_ = cursor_;
    ++line_;
    return true;
  };
  for (;;) {
    skipBlanks();
    groupCode = -1;
    if (*cursor_ == 0 || ctx->abortFlag) return false;
    int32_t code = 0;
    // The usual code line, a few digits and the line break, is read at once (nine digits always
    // fit); any other the general way, which also records what is wrong with it.
    int digits = 0;
    while (digits < 9 && cursor_[digits] >= '0' && cursor_[digits] <= '9') {
      code = code * 10 + (cursor_[digits] - '0');
      ++digits;
    }
    const char *const codeStart = cursor_;
    cursor_ += digits;
    if (digits == 0 || !passLineBreak()) {
      cursor_ = codeStart;
      code = 0;
      if (!ReadInt(code)) return false;
      SkipBlanks();
      (void)SkipLine();
    }
    skipBlanks();
    const GroupClass kind = ClassOf(code);
    switch (kind) {
      case GroupClass::kText:
      case GroupClass::kNone: {
        // Most text values repeat the last one ("VERTEX" after "VERTEX"): the kept copy stands.
        const char *end = Cursor();
        while (*end != 0 && *end != '\r' && *end != '\n') ++end;
        const int length = static_cast<int>(end - Cursor());
        if (length == groupText.Length() &&
            std::memcmp(groupText.Text(), Cursor(), static_cast<size_t>(length)) == 0) {
          cursor_ = end;  // no line break passed
        } else if (!ReadUntil(groupText, '\r')) {
          return false;
        }
        break;
      }
      case GroupClass::kInt:
        if (!ReadInt(groupInt)) groupInt = 0;
        break;
      case GroupClass::kReal: {
        groupLine = Line() + 1;
        groupRealStart = Cursor();
        double value = 0;
        if (ReadPlainReal(value)) {
          groupReal = value;
          groupRealFault = RealReadAsWritten(true, value, groupRealStart, Cursor());
          break;
        }
        const bool parsed = ReadDouble(groupReal);
        if (!parsed) groupReal = 0.0;
        groupRealFault = RealReadAsWritten(parsed, groupReal, groupRealStart, Cursor());
        break;
      }
    }
    if (!passLineBreak()) (void)SkipLine();
    if (IsStopped()) return false;
    if (kind != GroupClass::kNone) {
      groupCode = code;
      return true;
    }
  }
}

bool LDxfParser::ReadPlainReal(double &out) noexcept {
  // A sign, digits, and a decimal point with digits after it or none: read with ReadDouble's own
  // arithmetic, step for step, so that the value is the same to the bit. Its integer digits stay
  // far below the double range, whose bounds ReadDouble checks; an exponent or a number that
  // starts with its decimal point goes the general way.
  constexpr int kMostIntegerDigits = 300;
  const char *c = cursor_;
  const bool negative = *c == '-';
  if (*c == '+' || *c == '-') ++c;
  if (*c < '0' || *c > '9') return false;
  double value = 0;
  int digits = 0;
  for (; *c >= '0' && *c <= '9'; ++c, ++digits) value = value * 10 + (*c - '0');
  if (IsDecimalPoint(*c)) {
    ++c;
    double factor = 0.1;
    for (; *c >= '0' && *c <= '9'; ++c) {
      value += (*c - '0') * factor;
      factor /= 10;
    }
  }
  if (digits > kMostIntegerDigits || *c == 'e' || *c == 'E') return false;
  out = negative ? -value : value;
  cursor_ = c;
  return true;
}

bool LDxfParser::IsGroupCode(int n) const {
  return groupCode == n;
}

bool LDxfParser::SkipToGroup(int n, const char *text) {
  while (!IsGroup(n, text)) {
    if (!ReadGroup()) return false;
  }
  return true;
}

bool LDxfParser::FindSection(int n, const char *text) {
  for (;;) {
    if (!SkipToGroup(0, "SECTION")) return false;
    if (!ReadGroup()) return false;
    if (IsGroup(n, text)) return true;
  }
}

bool LDxfParser::ReadEntities() {
  if (!ReadGroup()) return false;
  for (;;) {
    if (IsGroup(0, "ENDSEC")) return true;
    bool read = true;
    if (IsGroup(0, "POLYLINE")) {
      read = ReadPolyline();
    } else if (IsGroup(0, "3DLINE")) {
      read = Read3dLine();
    } else if (IsGroup(0, "3DFACE")) {
      read = Read3dFace();
    } else {
      if (groupCode == 0) NoteSkippedEntity();
      read = ReadGroup();
    }
    if (!read) return false;
  }
}

void LDxfParser::NoteSkippedEntity() {
  // A SEQEND closes a polyline's vertices or an insert's attributes: no entity of its own.
  if (groupText.IsEmpty() || std::strcmp(groupText.Text(), "SEQEND") == 0) return;
  NoteOnce(skippedEntityKinds, groupText);
}

bool LDxfParser::Read3dLine() {
  const int32_t line = Line();
  LPicPoint p[2];
  XAString layer;
  bool paperSpace = false;
  for (;;) {
    if (!ReadGroup()) return false;
    if (groupCode == 0) break;
    if (!CheckDxfCoordinate("3DLINE", "3DLINE", line)) return false;
    switch (groupCode) {
      case 8:
        layer = groupText;
        break;
      case 10:
        p[0].x = groupReal;
        break;
      case 20:
        p[0].y = groupReal;
        break;
      case 30:
        p[0].z = groupReal;
        break;
      case 11:
        p[1].x = groupReal;
        break;
      case 21:
        p[1].y = groupReal;
        break;
      case 31:
        p[1].z = groupReal;
        break;
      case 62:
        p[0].color = p[1].color = GetDxfColor(groupInt);
        break;
      case 67:
        paperSpace = groupInt == 1;
        break;
      default:
        break;
    }
  }
  if (!DrawsDxfEntity(layer, paperSpace)) return true;
  AppendToPicture(p, 2);
  return MeasureDxfEntity("3DLINE", line);
}

bool LDxfParser::Read3dFace() {
  const int32_t line = Line();
  LPicPoint c[kMaxFaceCorners + 1];
  XAString layer;
  bool paperSpace = false;
  int32_t invisible = 0;
  for (;;) {
    if (!ReadGroup()) return false;
    if (groupCode == 0) break;
    if (!CheckDxfCoordinate("3DFACE", "3DFACE", line)) return false;
    const int code = groupCode;
    if (code >= 10 && code <= 13) {
      c[code - 10].x = groupReal;
    } else if (code >= 20 && code <= 23) {
      c[code - 20].y = groupReal;
    } else if (code >= 30 && code <= 33) {
      c[code - 30].z = groupReal;
    } else if (code == 62) {
      const LPicColor colour = GetDxfColor(groupInt);
      for (int i = 0; i < kMaxFaceCorners; ++i) c[i].color = colour;
    } else if (code == 8) {
      layer = groupText;
    } else if (code == 67) {
      paperSpace = groupInt == 1;
    } else if (code == 70) {
      invisible = groupInt;
    }
  }
  if (!DrawsDxfEntity(layer, paperSpace)) return true;
  const int count = (c[3].x == c[2].x && c[3].y == c[2].y && c[3].z == c[2].z) ? 3 : 4;
  // Edge k runs from corner k to the next; a triangle's closing edge is its fourth, from corner 4
  // (the third again) to corner 1, while its third has no length.
  for (int k = 0; k < count; ++k) {
    const int edge = count == 3 && k == 2 ? 3 : k;
    c[k].blank = (invisible >> edge) & 1;
  }
  c[count] = c[0];
  c[count].blank = 1;
  AddFace(c, count + 1);
  return MeasureDxfEntity("3DFACE", line);
}

namespace {

// One VERTEX record of a polyline.
struct DxfVertex {
  double x = 0, y = 0, z = 0;
  double bulge = 0;
  int32_t flags = 0;
  int32_t corners[kMaxFaceCorners] = {0, 0, 0, 0};
};

// The plane of a 2D polyline (its object coordinate system): the extrusion direction n and the
// axes ax, ay that the arbitrary axis algorithm gives it in world coordinates. A point (x, y, z)
// of the plane lies at x ax + y ay + z n; with n the world's z axis (the usual case) the
// coordinates are the world's.
struct DxfPlane {
  bool world = true;
  double ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0}, n[3] = {0, 0, 1};

  // False for a direction without length (or not a finite vector).
  bool Set(double x, double y, double z) {
    const double m = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    if (!(m > 0) || !std::isfinite(m)) return false;
    // Scaled first: the squares of huge or tiny components stay in range.
    x /= m, y /= m, z /= m;
    const double length = std::sqrt(x * x + y * y + z * z);
    n[0] = x / length, n[1] = y / length, n[2] = z / length;
    world = n[0] == 0 && n[1] == 0 && n[2] == 1;
    // Near the world's z axis the x axis is the world's y axis crossed with n, else its z axis
    // crossed with n.
    constexpr double kNearZ = 1.0 / 64.0;
    if (std::fabs(n[0]) < kNearZ && std::fabs(n[1]) < kNearZ) {
      ax[0] = n[2], ax[1] = 0, ax[2] = -n[0];
    } else {
      ax[0] = -n[1], ax[1] = n[0], ax[2] = 0;
    }
    Normalise(ax);
    ay[0] = n[1] * ax[2] - n[2] * ax[1];
    ay[1] = n[2] * ax[0] - n[0] * ax[2];
    ay[2] = n[0] * ax[1] - n[1] * ax[0];
    Normalise(ay);
    return true;
  }

  static void Normalise(double v[3]) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= length;
  }

  LPicPoint ToWorld(double x, double y, double z, const LPicColor &colour) const {
    if (world) return LPicPoint(x, y, z, colour);
    return LPicPoint(x * ax[0] + y * ay[0] + z * n[0], x * ax[1] + y * ay[1] + z * n[1],
                     x * ax[2] + y * ay[2] + z * n[2], colour);
  }
};

// The steps a bulged segment of the given chord is flattened into: each step's distance from the
// arc (r (1 - cos(step angle / 2))) stays within `tolerance` once the drawing is in the frame.
// `toFrame` is the import's scale to the frame; 0 stands for the fit to the frame, which scales
// the drawing's largest side to 2: a set of points whose farthest two lie D apart has a side of at
// least D / sqrt(3), so the fit scales the arc by at most 2 sqrt(3) / D.
int ArcSteps(double chord, double bulge, double toFrame, double tolerance) {
  constexpr double kPi = 3.14159265358979323846;
  const double b = std::fabs(bulge);
  // An arc whose middle lies within the tolerance of its chord (its sagitta, b chord / 2) is the
  // chord: so is one of a bulge too small to take its reciprocal.
  const double sagittaInFrame = toFrame > 0 ? toFrame * b * chord / 2 : std::sqrt(3.0) * b;
  if (sagittaInFrame <= tolerance) return 1;
  const double sweep = 4 * std::atan(b);
  const double radiusPerChord = (1 / b + b) / 4;
  double radiusInFrame = 0;
  if (toFrame > 0) {
    radiusInFrame = toFrame * radiusPerChord * chord;
  } else {
    // The farthest points: the ends of a minor arc, a diameter of a major one.
    radiusInFrame = sweep >= kPi ? std::sqrt(3.0) : 2 * std::sqrt(3.0) * radiusPerChord;
  }
  const double ratio = tolerance / (2 * radiusInFrame);
  const double stepAngle = 4 * std::asin(std::sqrt(std::min(1.0, ratio)));
  const double steps = std::ceil(sweep / stepAngle);
  return !(steps < kMaxArcSteps) ? kMaxArcSteps : std::max(1, static_cast<int>(steps));
}

// Point i of `steps` on the arc of the given bulge from (x0, y0) to (x1, y1) (0 < i < steps),
// reckoned from the chord's midpoint: along the chord r sin(a), and off it towards the side the
// bulge's sign gives r (1 - cos(a)) - sagitta, for the angle a from the arc's middle. (No
// centre: for a flat arc it lies far off, and its coordinates would swallow the arc's.)
void ArcPoint(double x0, double y0, double x1, double y1, double bulge, int i, int steps, double &x,
              double &y) {
  const double b = std::fabs(bulge);
  const double sweep = 4 * std::atan(b);
  const double radiusPerChord = (1 / b + b) / 4;
  const double a = sweep * (static_cast<double>(i) / steps - 0.5);
  const double half = std::sin(a / 2);
  const double along = radiusPerChord * std::sin(a);
  // Positive bulges run counter-clockwise: the arc lies right of the chord (its centre left).
  const double off = (bulge > 0 ? 1 : -1) * (2 * radiusPerChord * half * half - b / 2);
  const double dx = x1 - x0, dy = y1 - y0;
  x = (x0 + x1) / 2 + along * dx - off * dy;
  y = (y0 + y1) / 2 + along * dy + off * dx;
}

// The drawn vertices of a 2D or 3D polyline, put into the picture as they come (after the arc from
// the vertex before, where that one has a bulge), so that a long polyline is never held twice.
class PolylineDrawer {
 public:
  PolylineDrawer(LDxfParser &engine, int32_t line, const DxfPlane &plane, const LPicColor &colour)
      : e_(engine), line_(line), plane_(plane), colour_(colour) {
    toFrame_ = engine.ctx->o_auto_maximize ? 0 : kUnscaledFactor;
    const double epsilon = engine.ctx->o_straighten_epsilon;
    tolerance_ = epsilon >= kFinestArcTolerance ? epsilon : kFinestArcTolerance;
  }

  int Count() const { return count_; }

  // False with the error set: out of memory, or an arc out of range.
  bool Add(double x, double y, double z, double bulge) {
    if (count_ > 0 && lastBulge_ != 0 && !Arc(x, y, z)) return false;
    if (!Put(x, y, z)) return false;
    if (count_ == 0) first_[0] = x, first_[1] = y, first_[2] = z;
    last_[0] = x, last_[1] = y, last_[2] = z;
    lastBulge_ = bulge;
    ++count_;
    return true;
  }

  // The closing edge, an arc where the last vertex has a bulge.
  bool Close() {
    if (lastBulge_ != 0 && !Arc(first_[0], first_[1], first_[2])) return false;
    return Put(first_[0], first_[1], first_[2]);
  }

 private:
  bool Put(double x, double y, double z) {
    const int count = e_.pic.pointCount;
    e_.pic.AddPoint(plane_.ToWorld(x, y, z, colour_));
    if (e_.pic.pointCount == count + 1) return true;
    e_.ctx->error.SetOutOfMemory();
    return false;
  }

  // The arc's points between the last vertex and (x, y, z), z going evenly from one to the other.
  bool Arc(double x, double y, double z) {
    const double x0 = last_[0], y0 = last_[1], z0 = last_[2];
    const double chord = std::hypot(x - x0, y - y0);
    if (!(chord > 0)) return true;  // no arc between two places that are one
    const int steps = ArcSteps(chord, lastBulge_, toFrame_, tolerance_);
    if (!ChargeArc(steps - 1)) return false;
    if (e_.pic.pointCount > kPicReservedPoints - steps) {
      const XAString why = XAString::Format(
          "The POLYLINE at line %d draws its arcs with more points than a picture may hold "
          "(%d)!",
          static_cast<int>(line_), static_cast<int>(kPicReservedPoints));
      e_.ctx->error.SetError(why.Text(), 0);
      return false;
    }
    for (int i = 1; i < steps; ++i) {
      double px = 0, py = 0;
      ArcPoint(x0, y0, x, y, lastBulge_, i, steps, px, py);
      if (!std::isfinite(px) || !std::isfinite(py)) {
        const XAString why = XAString::Format(
            "The drawing's coordinates are too large: the POLYLINE at line %d makes its size not "
            "a finite number!",
            static_cast<int>(line_));
        e_.ctx->error.SetError(why.Text(), 0);
        return false;
      }
      if (!Put(px, py, z0 + (z - z0) * i / steps)) return false;
    }
    return true;
  }

  // The points an arc becomes are where a drawing's picture outgrows its text (a vertex of forty
  // bytes may draw a thousand points): each arc is charged to the conversion's budget before its
  // points are made, its memory as the engine counts the imported picture (held twice, once more
  // for the previews' copy), so that a drawing the budget cannot hold is refused while its
  // picture is still within the bound, not once it has passed it.
  bool ChargeArc(int points) {
    const LCvtCtx &ctx = *e_.ctx;
    if (points <= 0 || !BudgetSet(ctx)) return true;
    const int64_t total = int64_t{e_.pic.pointCount} + points;
    if (FitsMemory(ctx, kBudgetPictureShare * total, 0) &&
        SpendWork(ctx, points * kBudgetUnitsPerArcPoint)) {
      return true;
    }
    const XAString step = XAString::Format("the DXF reader's arcs (up to the POLYLINE at line %d)",
                                           static_cast<int>(line_));
    char text[320];
    BudgetRefusalText(ctx, step.Text(), text);
    e_.ctx->error.SetError(text, 0);
    return false;
  }

  LDxfParser &e_;
  int32_t line_;
  const DxfPlane &plane_;
  LPicColor colour_;
  double toFrame_ = 0;
  double tolerance_ = 0;
  int count_ = 0;
  double first_[3] = {0, 0, 0};
  double last_[3] = {0, 0, 0};
  double lastBulge_ = 0;
};

// A polygon mesh's grid: each of its rows and columns as a line of its own, closed where the mesh
// is closed in that direction. False with the error set when the vertices do not make the grid.
bool DrawMesh(LDxfParser &e, const HArray<LPicPoint> &vertices, int32_t line, int32_t flags,
              int32_t m, int32_t n, int32_t smoothM, int32_t smoothN) {
  const int64_t count = vertices.Count();
  int64_t rows = m, columns = n;
  // A smoothed mesh's vertices are its surface's (the control points were left out).
  if ((flags & kPolylineSplineFit) && int64_t{smoothM} * smoothN == count && smoothM > 0) {
    rows = smoothM, columns = smoothN;
  }
  if (count == 0) return true;
  if (rows < 1 || columns < 1 || rows * columns != count) {
    const XAString why = XAString::Format(
        "The polygon mesh (POLYLINE) at line %d holds %d vertices, not the %d x %d of its groups "
        "71 and 72!",
        static_cast<int>(line), static_cast<int>(count), static_cast<int>(m), static_cast<int>(n));
    e.ctx->error.SetError(why.Text(), 0);
    return false;
  }
  // Rows run through N vertices (closed in N by bit 32), columns through M (closed by bit 1).
  const auto run = [&](int64_t start, int64_t stride, int64_t length, bool closed) {
    if (length < 2) return;
    for (int64_t k = 0; k < length; ++k) {
      e.AppendToPicture(&vertices[static_cast<int32_t>(start + k * stride)], 1);
    }
    if (closed) e.AppendToPicture(&vertices[static_cast<int32_t>(start)], 1);
    if (e.pic.pointCount > 0) e.pic.pointData[e.pic.pointCount - 1].blank = 1;
  };
  for (int64_t i = 0; i < rows && !e.ctx->error.IsError(); ++i) {
    run(i * columns, 1, columns, (flags & kPolylineClosedN) != 0);
  }
  for (int64_t j = 0; j < columns && !e.ctx->error.IsError(); ++j) {
    run(j, columns, rows, (flags & kPolylineClosed) != 0);
  }
  return !e.ctx->error.IsError();
}

// Emits a face: with three or four corners closed by a copy of the first, the last point dark.
void EmitFace(LDxfParser &e, LPicPoint *corners, int count) {
  int n = count;
  if (count >= 3) corners[n++] = corners[0];
  corners[n - 1].blank = 1;
  e.AddFace(corners, n);
}

bool SamePlace(const LPicPoint &a, const LPicPoint &b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// A polyface face: with o_eliminate_diagonale a triangle whose closing edge is invisible is held
// back and merged with a following triangle that runs back along that edge invisibly (its first
// edge, from the held triangle's third corner to its first) into one quadrilateral without the
// diagonal; every other face is emitted as it comes.
void HandleFace(LDxfParser &e, LPicPoint *corners, int count, int32_t line) {
  if (e.ctx->o_eliminate_diagonale) {
    LDxfHeldTriangle &held = e.heldTriangle;
    const LPicPoint *h = held.points;
    if (count == 3 && held.held && h[2].blank && corners[0].blank && SamePlace(corners[0], h[2]) &&
        SamePlace(corners[1], h[0])) {
      // The quadrilateral h0 h1 h2 c2: its edge h2-c2 is the new triangle's c2-c0 and its edge
      // c2-h0 the new triangle's c1-c2, each as visible as there.
      LPicPoint quad[5] = {h[0], h[1], h[2], corners[2]};
      quad[2].blank = corners[2].blank;
      quad[3].blank = corners[1].blank;
      held.held = false;
      EmitFace(e, quad, 4);
      return;
    }
    if (held.held) {
      held.held = false;
      held.points[3] = held.points[0];
      held.points[3].blank = 1;
      e.AddFace(held.points, 4);
    }
    if (count == 3 && corners[2].blank) {
      for (int i = 0; i < 3; ++i) held.points[i] = corners[i];
      held.count = 3;
      held.line = line;
      held.held = true;
      return;
    }
  }
  EmitFace(e, corners, count);
}

}  // namespace

bool LDxfParser::ReadPolyline() {
  const int32_t line = Line();
  LPicColor colour{255, 255, 255, 0};
  bool verticesFollow = false;
  int32_t polylineFlags = 0;
  int32_t meshM = 0, meshN = 0, smoothM = 0, smoothN = 0;
  double elevation = 0;
  bool elevationGiven = false;
  double extrusion[3] = {0, 0, 1};
  XAString layer;
  bool paperSpace = false;
  for (;;) {
    if (!ReadGroup()) {
      RefuseCutEntity("POLYLINE", line);
      return false;
    }
    if (groupCode == 0) break;
    switch (groupCode) {
      case 8:
        layer = groupText;
        break;
      case 30:
        if (!CheckDxfCoordinate("POLYLINE", "POLYLINE", line)) return false;
        elevation = groupReal;
        elevationGiven = true;
        break;
      case 62:
        colour = GetDxfColor(groupInt);
        break;
      case 66:
        verticesFollow = groupInt != 0;
        break;
      case 67:
        paperSpace = groupInt == 1;
        break;
      case 70:
        polylineFlags = groupInt;
        break;
      case 71:
        meshM = groupInt;
        break;
      case 72:
        meshN = groupInt;
        break;
      case 73:
        smoothM = groupInt;
        break;
      case 74:
        smoothN = groupInt;
        break;
      case 210:
      case 220:
      case 230:
        extrusion[groupCode / 10 - 21] = groupReal;
        break;
      default:
        break;
    }
  }
  // Group 66 is optional since R13 (and left out by R2018): VERTEX records that follow are the
  // polyline's whether or not it announces them.
  if (!verticesFollow && !IsGroup(0, "VERTEX") && !IsGroup(0, "SEQEND")) return true;
  const bool polyface = (polylineFlags & kPolylinePolyface) != 0;
  const bool mesh = !polyface && (polylineFlags & kPolylineMesh) != 0;
  const bool plain = !polyface && !mesh;
  const bool flat = plain && (polylineFlags & kPolyline3d) == 0;
  const bool drawn = DrawsDxfEntity(layer, paperSpace);
  DxfPlane plane;
  if (flat && !plane.Set(extrusion[0], extrusion[1], extrusion[2])) {
    const XAString why = XAString::Format(
        "The POLYLINE at line %d has no extrusion direction: its groups 210, 220 and 230 give a "
        "vector of no length!",
        static_cast<int>(line));
    ctx->error.SetError(why.Text(), 0);
    return false;
  }
  // A mesh's vertices are looked up by its faces or laid out in its grid; a polyline's go into the
  // picture as they come.
  HArray<LPicPoint> vertices(0, kVertexGrowBy);
  PolylineDrawer drawer(*this, line, plane, colour);
  const int first = pic.pointCount;
  bool frameSeen = false;
  // A polyline cut off by the text's end refuses the drawing; one of a single vertex draws
  // nothing.
  auto dropPlain = [&] {
    if (plain) pic.RemoveRange(first, pic.pointCount - 1);
  };
  auto cutOff = [&] {
    dropPlain();
    RefuseCutEntity("POLYLINE", line);
    return false;
  };
  // (A vertex is asked for first: it is what mostly comes.)
  for (;;) {
    if (!IsGroup(0, "VERTEX")) {
      if (IsGroup(0, "SEQEND")) break;
      if (!ReadGroup()) return cutOff();
      continue;
    }
    DxfVertex v;
    for (;;) {
      if (!ReadGroup()) return cutOff();
      if (groupCode == 0) break;
      if (!CheckDxfCoordinate("VERTEX", "POLYLINE", line)) return false;
      switch (groupCode) {
        case 10:
          v.x = groupReal;
          break;
        case 20:
          v.y = groupReal;
          break;
        case 30:
          v.z = groupReal;
          break;
        case 42:
          v.bulge = groupReal;
          break;
        case 70:
          v.flags = groupInt;
          break;
        case 71:
        case 72:
        case 73:
        case 74:
          v.corners[groupCode - 71] = groupInt;
          break;
        default:
          break;
      }
    }
    if (!drawn) continue;
    const int32_t kind = v.flags & kVertexClassMask;
    if (plain) {
      if (v.flags & kVertexFrame) {
        frameSeen = true;
        continue;
      }
      // A 2D polyline lies at its elevation; bulges belong to 2D polylines alone.
      if (flat) {
        const bool finite = std::isfinite(v.bulge);
        if (!drawer.Add(v.x, v.y, elevationGiven ? elevation : v.z, finite ? v.bulge : 0)) {
          return false;
        }
      } else if (!drawer.Add(v.x, v.y, v.z, 0)) {
        return false;
      }
      continue;
    }
    if (mesh) {
      if ((v.flags & kVertexFrame) == 0 && !vertices.Add(LPicPoint(v.x, v.y, v.z, colour))) {
        ctx->error.SetOutOfMemory();
        return false;
      }
      continue;
    }
    if (kind == kMeshVertex) {
      if (!vertices.Add(LPicPoint(v.x, v.y, v.z, colour))) {
        ctx->error.SetOutOfMemory();
        return false;
      }
      continue;
    }
    if (kind != kFaceRecord) continue;
    LPicPoint corners[kMaxFaceCorners + 1];
    int count = 0;
    bool valid = true;
    for (int k = 0; k < kMaxFaceCorners && v.corners[k] != 0; ++k) {
      const int64_t number = std::llabs(static_cast<int64_t>(v.corners[k]));
      if (number > vertices.Count()) {
        valid = false;
        break;
      }
      corners[count] = vertices[static_cast<int32_t>(number - 1)];
      corners[count].blank = v.corners[k] < 0 ? 1 : 0;
      ++count;
    }
    if (valid && count > 0) HandleFace(*this, corners, count, line);
  }
  if (!drawn) return true;
  if (mesh && !DrawMesh(*this, vertices, line, polylineFlags, meshM, meshN, smoothM, smoothN)) {
    return false;
  }
  if (plain) {
    if (drawer.Count() >= 2) {
      if ((polylineFlags & kPolylineClosed) && !drawer.Close()) return false;
      pic.pointData[pic.pointCount - 1].blank = 1;
    } else {
      dropPlain();
      if (drawer.Count() == 0 && frameSeen && (polylineFlags & kPolylineSplineFit)) {
        const XAString why = XAString::Format(
            "The spline-fit POLYLINE at line %d holds only its frame's control points (VERTEX "
            "flag 16), not the vertices of its curve!",
            static_cast<int>(line));
        ctx->error.SetError(why.Text(), 0);
        return false;
      }
    }
  }
  return MeasureDxfEntity("POLYLINE", line);
}

namespace {

// The normal of a face whose sides' products pass the double range (sides of 1e154 or more,
// finite all the same): its direction from the sides scaled to unit size, its length the longer
// side's. Sides that are themselves not finite give none (NaN): the face's extent overflows,
// which the measure names.
void FaceNormalOfLargeSides(double ax, double ay, double az, double bx, double by, double bz,
                            double &nx, double &ny, double &nz) {
  const double ma = std::max({std::fabs(ax), std::fabs(ay), std::fabs(az)});
  const double mb = std::max({std::fabs(bx), std::fabs(by), std::fabs(bz)});
  if (!std::isfinite(ma) || !std::isfinite(mb)) {
    nx = ny = nz = std::nan("");
    return;
  }
  nx = ny = nz = 0;  // a side without length: no normal
  if (!(ma > 0) || !(mb > 0)) return;
  ax /= ma, ay /= ma, az /= ma;
  bx /= mb, by /= mb, bz /= mb;
  const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
  const double length = std::sqrt(cx * cx + cy * cy + cz * cz);
  const double reach = std::max(ma * std::sqrt(ax * ax + ay * ay + az * az),
                                mb * std::sqrt(bx * bx + by * by + bz * bz));
  if (!(length > 0)) return;  // sides in one line
  // Divided first: the product may pass the range where the normal's length does not.
  nx = cx / length * reach, ny = cy / length * reach, nz = cz / length * reach;
}

}  // namespace

void LDxfParser::AddFace(const LPicPoint *points, int n) {
  if (ctx->o_vektor && n >= 3) {
    const LPicPoint &p0 = points[0];
    const double ax = points[1].x - p0.x, ay = points[1].y - p0.y, az = points[1].z - p0.z;
    const double bx = points[2].x - p0.x, by = points[2].y - p0.y, bz = points[2].z - p0.z;
    double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double reach =
        std::max(std::sqrt(ax * ax + ay * ay + az * az), std::sqrt(bx * bx + by * by + bz * bz));
    if (length > kNormalEpsilon && reach > kNormalEpsilon && std::isfinite(length) &&
        std::isfinite(reach)) {
      nx *= reach / length;
      ny *= reach / length;
      nz *= reach / length;
    } else if (!(std::isfinite(length) && std::isfinite(reach))) {
      FaceNormalOfLargeSides(ax, ay, az, bx, by, bz, nx, ny, nz);
    }
    LPicPoint marker[2] = {p0, p0};
    marker[1].x += nx;
    marker[1].y += ny;
    marker[1].z += nz;
    marker[0].flag2 = marker[1].flag2 = 1;
    // The marker is drawn whether or not the face's first edge is.
    marker[0].blank = marker[1].blank = 0;
    AppendToPicture(marker, 2);
  }
  AppendToPicture(points, n);
}

XAString DxfTextOf(const XAString &bytes, CError &error) {
  // A binary DXF starts with these 22 bytes (the last a NUL) where a text DXF has its first code.
  static constexpr char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";
  constexpr size_t kSentinelBytes = sizeof kBinarySentinel;
  static_assert(kSentinelBytes == 22);
  const auto n = static_cast<size_t>(std::max(bytes.Length(), 0));
  const auto *b = reinterpret_cast<const unsigned char *>(bytes.Text());
  if (n >= kSentinelBytes && std::memcmp(b, kBinarySentinel, kSentinelBytes) == 0) {
    error.SetError(kBinaryDxfText, 0);
    return XAString();
  }
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    // Copied byte for byte: the text may hold NUL bytes, at which Mid would stop.
    XAString rest;
    char *data = n > 3 ? rest.NewBuffer(static_cast<int>(n - 3)) : nullptr;
    if (n > 3 && !data) {
      error = CError::MakeOutOfMemory();
      return XAString();
    }
    if (data) std::memcpy(data, b + 3, n - 3);
    return ReplaceNulBytes(rest);
  }
  const bool littleEndian = n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  if (!littleEndian && !(n >= 2 && b[0] == 0xFE && b[1] == 0xFF)) return ReplaceNulBytes(bytes);
  // UTF-16: the units after the mark (an odd last byte, a cut file's, is dropped).
  const size_t units = (n - 2) / 2;
  std::unique_ptr<char16_t[]> utf16(new (std::nothrow) char16_t[units + 1]);
  if (!utf16) {
    error = CError::MakeOutOfMemory();
    return XAString();
  }
  for (size_t i = 0; i < units; ++i) {
    const unsigned char lo = b[2 + 2 * i + (littleEndian ? 0 : 1)];
    const unsigned char hi = b[2 + 2 * i + (littleEndian ? 1 : 0)];
    utf16[i] = static_cast<char16_t>(hi << 8 | lo);
  }
  std::string text;
  const plat::TextStatus status =
      plat::Utf16ToCp1252Lossy(std::u16string_view(utf16.get(), units), text);
  utf16.reset();
  XAString out;
  char *data = text.empty() ? nullptr : out.NewBuffer(static_cast<int>(text.size()));
  if (status == plat::TextStatus::kOutOfMemory || (!text.empty() && !data)) {
    error = CError::MakeOutOfMemory();
    return XAString();
  }
  if (data) std::memcpy(data, text.data(), text.size());
  return ReplaceNulBytes(out);
}
