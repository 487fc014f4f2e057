// The DXF importer: the ENTITIES section of a text DXF drawing, of which POLYLINE (plain and
// polyface mesh), 3DLINE and 3DFACE become points of the picture; everything else is read past.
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

// Sections are (0, "SECTION") (2, name) ... (0, "ENDSEC"); only (2, "ENTITIES") is read.
// The text comes from DxfTextOf: a byte-order mark (UTF-8 or UTF-16) is what an editor saving the
// drawing as Unicode text puts first, and such a drawing is read as the same drawing without it;
// a binary DXF, whose group codes are bytes, is refused in words that say so.
// Coordinates are drawing units; without o_auto_maximize they are scaled by 0.001.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "picture/engine/lcvtctx.h"
#include "picture/import/finitesize.h"
#include "picture/ldxfparser.h"
#include "platform/text/cp1252.h"

namespace {

constexpr double kUnscaledFactor = 0.001;
constexpr int32_t kVertexGrowBy = 128;
constexpr int kMaxFaceCorners = 4;
constexpr int32_t kPolylinePolyface = 64;
constexpr int32_t kVertexClassMask = 192;
constexpr int32_t kMeshVertex = 192;
constexpr int32_t kFaceRecord = 128;
constexpr double kNormalEpsilon = 1e-6;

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
  for (int i = dxfMeasuredPoints; i < n; ++i) {
    const double v[3] = {p[i].x, p[i].y, p[i].z};
    for (int axis = 0; axis < 3; ++axis) {
      box[2 * axis] = std::min(box[2 * axis], v[axis]);
      box[2 * axis + 1] = std::max(box[2 * axis + 1], v[axis]);
    }
  }
  dxfMeasuredPoints = n;
  bool finite = true;
  for (int axis = 0; axis < 3; ++axis) {
    // NaN fails as well (a face normal of overflowing products).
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

bool LDxfParser::ImportDxf(const char * /*fileName*/) {
  heldTriangle.held = false;
  skippedEntityKinds = XAString();
  dxfMeasuredPoints = 0;
  (void)ReadGroup();  // an empty text leaves no group; FindSection then fails
  if (!FindSection(2, "ENTITIES")) {
    // An empty picture must not be output as a converted drawing.
    if (!ctx->abortFlag) ctx->error.SetError("No ENTITIES section!", 0);
    return false;
  }
  const bool complete = ReadEntities();
  // A refused coordinate or an overflowing extent leaves no point: nothing non-finite goes on.
  if (!ctx->error.IsError() && !PictureSizeFinite(pic)) ctx->error.SetError(kNonFiniteSizeText, 0);
  if (ctx->error.IsError()) {
    heldTriangle.held = false;
    (void)pic.Reset(0, pic.GrowBy());
    return false;
  }
  // A triangle still held back for merging is the mesh's last face: it is drawn, not lost (and
  // the picture was measured without it).
  const bool measured = !heldTriangle.held;
  if (heldTriangle.held) {
    heldTriangle.held = false;
    heldTriangle.points[3] = heldTriangle.points[0];
    heldTriangle.points[3].blank = 1;
    AddFace(heldTriangle.points, 4);
  }
  if (ctx->o_auto_maximize) {
    // The fit may blow far-off dark points up beyond the double range: Convert measures again.
    FitImport();
  } else {
    // Scaled down, finite coordinates and extents stay finite.
    pic.Scale(kUnscaledFactor);
    sizeFiniteChecked = measured;
  }
  return complete;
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
  constexpr int kMaxListed = 200;  // a message, not a catalogue of a broken file
  if (groupText.IsEmpty() || skippedEntityKinds.Length() > kMaxListed) return;
  // A SEQEND closes a polyline's vertices or an insert's attributes: no entity of its own.
  if (std::strcmp(groupText.Text(), "SEQEND") == 0) return;
  const XAString separator(", ");
  // Whole-item match: the list is searched with separators on both sides.
  XAString list = separator;
  list.Append(skippedEntityKinds);
  list.Append(separator);
  XAString item = separator;
  item.Append(groupText);
  item.Append(separator);
  if (list.Find(item.Text(), 0) >= 0) return;
  if (!skippedEntityKinds.IsEmpty()) skippedEntityKinds.Append(separator);
  skippedEntityKinds.Append(groupText);
}

bool LDxfParser::Read3dLine() {
  const int32_t line = Line();
  LPicPoint p[2];
  for (;;) {
    if (!ReadGroup()) return false;
    if (groupCode == 0) break;
    if (!CheckDxfCoordinate("3DLINE", "3DLINE", line)) return false;
    switch (groupCode) {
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
      default:
        break;
    }
  }
  AppendToPicture(p, 2);
  return MeasureDxfEntity("3DLINE", line);
}

bool LDxfParser::Read3dFace() {
  const int32_t line = Line();
  LPicPoint c[kMaxFaceCorners + 1];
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
    }
  }
  const int count = (c[3].x == c[2].x && c[3].y == c[2].y && c[3].z == c[2].z) ? 3 : 4;
  c[count] = c[0];
  c[count].blank = 1;
  AddFace(c, count + 1);
  return MeasureDxfEntity("3DFACE", line);
}

namespace {

// One VERTEX record of a polyline.
struct DxfVertex {
  double x = 0, y = 0, z = 0;
  int32_t flags = 0;
  int32_t corners[kMaxFaceCorners] = {0, 0, 0, 0};
};

// Emits a face: with three or four corners closed by a copy of the first, the last point dark.
void EmitFace(LDxfParser &e, LPicPoint *corners, int count) {
  int n = count;
  if (count >= 3) corners[n++] = corners[0];
  corners[n - 1].blank = 1;
  e.AddFace(corners, n);
}

// A polyface face: with o_eliminate_diagonale a triangle whose closing edge is invisible is held
// back and merged with a following triangle that starts with an invisible edge into one
// quadrilateral without the diagonal; every other face is emitted as it comes.
void HandleFace(LDxfParser &e, LPicPoint *corners, int count) {
  if (e.ctx->o_eliminate_diagonale) {
    LDxfHeldTriangle &held = e.heldTriangle;
    if (count == 3 && held.held && held.points[2].blank && corners[0].blank) {
      LPicPoint quad[5] = {held.points[0], held.points[1], held.points[2], corners[2]};
      for (int i = 0; i < 4; ++i) quad[i].blank = 0;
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
  for (;;) {
    if (!ReadGroup()) {
      RefuseCutEntity("POLYLINE", line);
      return false;
    }
    if (groupCode == 0) break;
    if (groupCode == 62) colour = GetDxfColor(groupInt);
    if (groupCode == 66) verticesFollow = groupInt != 0;
    if (groupCode == 70) polylineFlags = groupInt;
  }
  if (!verticesFollow) return true;
  const bool mesh = (polylineFlags & kPolylinePolyface) != 0;
  // A mesh's vertices are looked up by its faces; a plain polyline's go into the picture as they
  // come, so that a long one is never held twice (a list of vertices beside the picture they are
  // then copied into).
  HArray<LPicPoint> vertices(0, kVertexGrowBy);
  const int first = pic.pointCount;
  // A polyline cut off by the text's end refuses the drawing; one of a single vertex draws
  // nothing.
  auto dropPlain = [&] {
    if (!mesh) pic.RemoveRange(first, pic.pointCount - 1);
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
    const int32_t kind = v.flags & kVertexClassMask;
    if (!mesh) {
      const int count = pic.pointCount;
      pic.AddPoint(LPicPoint(v.x, v.y, v.z, colour));
      if (pic.pointCount != count + 1) {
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
    if (valid && count > 0) HandleFace(*this, corners, count);
  }
  if (!mesh) {
    if (pic.pointCount - first >= 2) {
      pic.pointData[pic.pointCount - 1].blank = 1;
    } else {
      dropPlain();
    }
  }
  return MeasureDxfEntity("POLYLINE", line);
}

void LDxfParser::AddFace(const LPicPoint *points, int n) {
  if (ctx->o_vektor && n >= 3) {
    const LPicPoint &p0 = points[0];
    const double ax = points[1].x - p0.x, ay = points[1].y - p0.y, az = points[1].z - p0.z;
    const double bx = points[2].x - p0.x, by = points[2].y - p0.y, bz = points[2].z - p0.z;
    double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double reach =
        std::max(std::sqrt(ax * ax + ay * ay + az * az), std::sqrt(bx * bx + by * by + bz * bz));
    if (length > kNormalEpsilon && reach > kNormalEpsilon) {
      nx *= reach / length;
      ny *= reach / length;
      nz *= reach / length;
    }
    LPicPoint marker[2] = {p0, p0};
    marker[1].x += nx;
    marker[1].y += ny;
    marker[1].z += nz;
    marker[0].flag2 = marker[1].flag2 = 1;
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
