// The PostScript and Illustrator importer: not an interpreter, but a reader of Illustrator-style
// page bodies.
//
// Input, read from the engine's parser text:
//   "%%" lines are document-structuring comments: "%%BoundingBox: llx lly urx ury" (header, first
//   one only; "(atend)" there takes the box of the last "%%Trailer") maps the box with one unit of
//   margin onto -1..1; "%%BeginBinary: n" and "%%BeginData: n [type [Bytes|Lines]]" are followed
//   by n bytes (lines) of data, passed over unread wherever they stand; "%%EndSetup" starts the
//   body, or "%%EndProlog" where the text has no "%%EndSetup" line (Illustrator 1.x files end
//   their prolog so and have no setup section); "%%PageTrailer" / "%%Trailer" end it; "%%EOF"
//   ends the text; a "%%Creator:" line that names cairo refuses the file (see kCairoRefusal).
//   Other '%' lines are skipped. Outside the body every line is skipped. In the body: numbers (','
//   also a decimal mark) and "(text)" are pushed on a 16-slot operand stack (a 17th is dropped, a
//   text reads as 0); names are operators (m L l C c V v Y y G g K k X x XA Xa XR group
//   setoverprint, the painting operators S s F f B b N n H h ("h W": closed for the clip, not
//   painted), W (clip), q Q (gsave, grestore), XI (a raster), U u, false true; translate scale
//   rotate gsave grestore dup, which Illustrator 1.x bodies use to place the page, and PostScript's
//   own operators of pspage.cpp); "*u" / "*U" open and close compound paths; composite operands
//   ("[", "{", "<", "/") are read whole by pspage.cpp; a ':' skips the rest of its line (a
//   comment's value); any other run of characters is a name. Missing operands read as 0. The
//   PostScript operators that build paths in ways that are not read (arct, arcto, re, cm,
//   charpath, ...) refuse the file with their name, since a picture without them would be a
//   fragment, as does another name of more than one letter in the middle of a path; other names
//   are read past (discarding the path, as Illustrator's unknown letters do).
// A malformed number records "At line %d, col %d: <message>" in the parser and ends the reading:
// the drawing is refused with that text (what was painted before it is a fragment). A path painted
// while "scale" has shrunk the page to a single point refuses the drawing with the line of that
// "scale": it would convert into one dot. So does a path whose points a "translate" moved so far
// that their own coordinates round away (kTranslationReach), with the line of that "translate".
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "picture/engine/lcvtctx.h"
#include "picture/import/extents.h"
#include "picture/ldxfparser.h"

namespace {

constexpr double kBoxMargin = 1.0;
constexpr double kAspectEpsilon = 1e-6;
constexpr double kColorScale = 256.0;
// Group numbers come from the file: the value is clamped before the conversion to int.
constexpr double kGroupLimit = 2147483647.0;

const LPicColor kNoColor{0, 0, 0, -1};
const LPicColor kWhite{255, 255, 255, 0};
constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// A translation more than this many times the point's own coordinates and the page's size rounds
// them away: its rounding (2^-53 of it) passes 2^-21 of the drawing, whose lines lose their shape
// ("1e300 0 translate" drew a square as a vertical line).
constexpr double kTranslationReach = 4294967296.0;  // 2^32

// Files written by cairo (Inkscape's EPS export) draw with PDF-style operators of their own
// prolog (q Q cm re h rg), some of which mean other things to this reader.
constexpr const char *kCairoRefusal =
    "EPS files written by cairo (such as Inkscape's EPS export) are not read: their drawing uses "
    "operators (q, Q, cm, re) that this reader does not know. Convert the SVG drawing instead!";

// PostScript operators that build a path or change the transform in ways this reader does not
// follow: a picture read past them would be a fragment, so they refuse the file.
constexpr const char *kUnreadOperators[] = {
    "arct", "arcto", "re", "cm", "charpath", "ufill", "ustroke", "ueofill", "strokepath",
};

// After "%%" and the DSC comment name (case ignored) that start the line, the name ending there;
// null when the line starts otherwise.
const char *AfterDscName(const char *line, const char *name) {
  if (line[0] != '%' || line[1] != '%') return nullptr;
  const char *p = line + 2;
  const size_t n = std::strlen(name);
  size_t i = 0;
  while (i < n && p[i] &&
         std::tolower(static_cast<unsigned char>(p[i])) ==
             std::tolower(static_cast<unsigned char>(name[i])))
    ++i;
  if (i < n || std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '_') return nullptr;
  return p + n;
}

// Whether a line of the text starts with "%%" and the DSC comment name.
bool HasDscLine(const char *text, const char *name) {
  for (const char *line = text; line && *line;) {
    if (AfterDscName(line, name)) return true;
    line = std::strpbrk(line, "\r\n");
    if (line) ++line;
  }
  return false;
}

// A place in the text: a character and the line (from 0) and line start it lies in, as the
// parser counts them (CR LF, a lone CR and a lone LF each end a line).
struct TextSpot {
  const char *at;
  const char *lineStart;
  int32_t line;

  bool AtLineBreak() const { return *at == '\r' || *at == '\n'; }
  void PassLineBreak() {
    at += at[0] == '\r' && at[1] == '\n' ? 2 : 1;
    lineStart = at;
    ++line;
  }
  // To the start of the next line; false (at the text's end) when there is none.
  bool NextLine() {
    while (*at && !AtLineBreak()) ++at;
    if (!*at) return false;
    PassLineBreak();
    return true;
  }
};

// How much data a "%%BeginBinary:" (a byte count) or "%%BeginData:" (a count, then optionally
// the type and "Bytes" or "Lines") comment announces; rest is the text after the comment's name.
// False when no count stands there.
bool DataSectionSize(const char *rest, bool beginData, uint64_t &count, bool &lines) {
  const char *p = rest;
  if (*p == ':') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  count = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (count > (UINT64_MAX - 9) / 10) return false;
    count = count * 10 + static_cast<uint64_t>(*p - '0');
  }
  lines = false;
  if (!beginData) return true;
  // The type (Hex, Binary or ASCII) does not change the count's meaning.
  for (int word = 0; word < 2; ++word) {
    while (*p == ' ' || *p == '\t') ++p;
    const char *end = p;
    while (std::isalpha(static_cast<unsigned char>(*end))) ++end;
    if (word == 1 && end - p == 5) {
      std::string unit(p, end);
      for (char &ch : unit) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      lines = unit == "lines";
    }
    p = end;
  }
  return true;
}

// Passes count bytes (or lines) of data from spot, counting the line breaks inside; false, with
// spot at the text's end and passed telling how many there were, when the text ends first.
bool PassData(TextSpot &spot, uint64_t count, bool lines, uint64_t &passed) {
  for (passed = 0; passed < count; ++passed) {
    if (!*spot.at) return false;
    if (lines) {
      (void)spot.NextLine();  // a last line without its break counts too
      continue;
    }
    const char c = *spot.at++;
    if (c == '\n' || (c == '\r' && *spot.at != '\n')) {
      spot.lineStart = spot.at;
      ++spot.line;
    }
  }
  return true;
}

// The "%%BoundingBox" line of the text's last "%%Trailer" (the first after it), looked for from
// the line after from up to "%%EOF"; data sections are passed over by their size.
bool FindTrailerBoundingBox(TextSpot spot, TextSpot &box) {
  bool inTrailer = false;
  bool found = false;
  if (!spot.NextLine()) return false;
  for (;;) {
    const char *line = spot.at;
    if (AfterDscName(line, "EOF")) break;
    if (AfterDscName(line, "Trailer")) {
      inTrailer = true;
      found = false;
    } else if (inTrailer && !found && AfterDscName(line, "BoundingBox")) {
      box = spot;
      found = true;
    }
    const char *binary = AfterDscName(line, "BeginBinary");
    const char *data = binary ? nullptr : AfterDscName(line, "BeginData");
    uint64_t count = 0, passed = 0;
    bool lines = false;
    if ((binary || data) &&
        DataSectionSize(binary ? binary : data, data != nullptr, count, lines)) {
      if (!spot.NextLine() || !PassData(spot, count, lines, passed)) break;
      // The rest of the line the data ends in is no comment line.
      if (spot.at != spot.lineStart && !spot.NextLine()) break;
      continue;
    }
    if (!spot.NextLine()) break;
  }
  return found;
}

// PostScript operators of dictionaries, strings and fonts: they change nothing drawn, so a path
// being built goes on past them.
bool KeepsThePath(const XAString &op) {
  static const char *const kNames[] = {"def",     "bind",      "load",        "begin",  "end",
                                       "pop",     "exch",      "dict",        "string", "findfont",
                                       "setfont", "scalefont", "currentdict", "where",  "known"};
  for (const char *name : kNames)
    if (op.EqualsText(name)) return true;
  return false;
}

bool IsUnreadOperator(const XAString &op) {
  for (const char *name : kUnreadOperators)
    if (op.EqualsText(name)) return true;
  return false;
}

int ColorComponent(double v) {
  const double scaled = std::trunc(kColorScale * v);
  if (!(scaled >= 0.0)) return 0;
  return scaled > 255.0 ? 255 : static_cast<int>(scaled);
}

// The parser's complaint ("At line %d, col %d: <message>", both counted from 0) as the reason the
// drawing is refused, its line and column counted from 1 as an editor shows them.
XAString ParserComplaint(const XAString &complaint) {
  int line = 0, column = 0, at = 0;
  XAString why("The drawing cannot be read: ");
  if (std::sscanf(complaint.Text(), "At line %d, col %d: %n", &line, &column, &at) == 2 && at > 0) {
    why.Append(XAString::Format("at line %d, column %d: ", line + 1, column + 1));
    why.AppendText(complaint.Text() + at);
  } else {
    why.Append(complaint);
  }
  return why;
}

// The DOS EPS binary header: its signature, then the offsets and lengths of the PostScript
// section, a metafile preview and a TIFF preview, then a checksum.
constexpr unsigned char kDosEpsSignature[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr uint32_t kDosEpsHeaderBytes = 30;

uint32_t LittleEndian32(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

XAString PostScriptTextOf(const XAString &bytes, CError &error) {
  const int64_t size = bytes.Length();
  if (size < 4 || std::memcmp(bytes.Text(), kDosEpsSignature, 4) != 0) {
    return ReplaceNulBytes(bytes);
  }
  if (size < kDosEpsHeaderBytes) {
    error.SetError(XAString::Format("The EPS file's binary header is cut short (%d of its %d "
                                    "bytes): the file is damaged!",
                                    static_cast<int>(size), static_cast<int>(kDosEpsHeaderBytes))
                       .Text(),
                   0);
    return XAString();
  }
  // The section the header names, and only it: the previews and whatever else the file holds
  // are no part of the drawing's text.
  const uint64_t offset = LittleEndian32(bytes.Text() + 4);
  const uint64_t length = LittleEndian32(bytes.Text() + 8);
  if (length == 0 || offset < kDosEpsHeaderBytes || offset + length > static_cast<uint64_t>(size)) {
    error.SetError(
        XAString::Format("The EPS file's binary header puts its PostScript section at "
                         "bytes %s to %s, which the file of %s bytes does not hold: "
                         "the file is damaged!",
                         std::to_string(offset).c_str(), std::to_string(offset + length).c_str(),
                         std::to_string(size).c_str())
            .Text(),
        0);
    return XAString();
  }
  return ReplaceNulBytes(XAString(bytes.Text() + offset, static_cast<int>(length)));
}

// Extents A and B of a box W x H that map onto -1..1, by the aspect parameters (shared with the
// metafile importer's frame).
void PictureExtents(const LCvtCtx &ctx, double w, double h, double *a, double *b) {
  const double ax = std::fabs(ctx.o_aspect_x);
  const double ay = std::fabs(ctx.o_aspect_y);
  if (ctx.o_aspect_en && ax > kAspectEpsilon && ay > kAspectEpsilon) {
    if (ax >= ay) {
      *a = w;
      *b = h * ax / ay;
    } else {
      *a = w * ay / ax;
      *b = h;
    }
  } else {
    *a = *b = std::max(w, h);
  }
  if (ctx.o_aspect_x < 0) *a = -*a;
  if (ctx.o_aspect_y < 0) *b = -*b;
}

bool LDxfParser::ImportPostScript(const char * /*fileName*/) {
  psEndSetupAhead = HasDscLine(Cursor(), "EndSetup");
  std::copy_n(kIdentity, 6, psMatrix);
  psSaveDepth = 0;
  psSaved.clear();
  psSavedPoints = 0;
  psCollapsedBy = "scale";
  psPageLeft = 0.0;
  psPageTop = 792.0;  // a Letter page's top, where no box gives one
  psSubpaths.clear();
  psClip = clip::Region::Everything();
  psColorOps = 0;
  psImages = 0;
  psFirstImageLine = 0;
  psPaintedPaths = 0;
  psCollapsedLine = 0;
  psTranslatedLine = 0;
  psPlaceLost = false;
  psBoxLookedUp = false;
  psPathEpoch = 0;
  psClipAreaEpoch = UINT64_MAX;
  psDefinitions.clear();
  psDefinedAt.assign(1, {});
  psRunningName.clear();
  psRunStack.clear();
  psRunDepth = 0;
  psDefinitionCount = 0;
  psRunTokens = 0;
  psRunningBoundAt = 0;
  bool read = ReadPostScript();
  // A page of images alone converts to nothing: it is refused as what it is.
  if (read && psImages > 0 && psPaintedPaths == 0 && !ctx->error.IsError() && !ctx->abortFlag) {
    RefusePostScript(XAString::Format(
        "The drawing holds only images (%d, the first at line %d), which this reader does not "
        "draw: only paths are converted!",
        static_cast<int>(psImages), static_cast<int>(psFirstImageLine)));
    read = false;
  }
  // The parser's own complaint, with its line and column, is the reason the drawing stops there.
  if (!read && !ctx->error.IsError() && !ctx->abortFlag && !ErrorText().IsEmpty()) {
    ctx->error.SetError(ParserComplaint(ErrorText()).Text(), 0);
  }
  pic.Translate(psOffsetX, psOffsetY, 0.0);
  pic.ScaleAxes(LPicVector{psScaleX, psScaleY, 1.0});
  if (ctx->o_auto_maximize) FitImport();
  return read;
}

bool LDxfParser::ReadPostScript() {
  while (PeekChar() != 0 && !HasError()) {
    if (ctx->abortFlag) return false;
    SkipWhite();
    const char c = PeekChar();
    if (c == 0) break;
    if (c == '%') {
      if (!ReadDscComment()) break;
      continue;
    }
    if (dscSection != kDscBody) {
      (void)SkipLine();
      continue;
    }
    if (!ReadPageToken(c)) break;
  }
  return !HasError();
}

bool LDxfParser::ReadPageToken(char c) {
  if (c == '+' || c == ',' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    if (!ReadNumberOperand()) return false;
  } else if (c == '(') {
    (void)NextChar();
    XAString text;
    if (!ReadUntilAny(text, ")\r")) return false;
    if (PeekChar() == ')') {
      (void)NextChar();
      (void)PushText(text);
    }
  } else if (c == '*') {
    (void)ReadStarOperator();
  } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    XAString name;
    if (!ReadName(name)) {
      (void)SkipLine();
      return true;
    }
    (void)ExecName(name.Text());
  } else if (c == '[' || c == '{' || c == '<' || c == '/') {
    if (!ReadCompositeOperand()) return false;
  } else if (c == ']' || c == '}' || c == '>' || c == ')') {
    (void)NextChar();  // a closing bracket without its opening one
  } else if (c == ':') {
    (void)SkipLine();  // the value of a structuring comment ("%%Page: 1 1")
  } else {
    // Any other run of PostScript's regular characters is a name ("@beginspecial").
    const char *end = Cursor();
    while (*end && !std::strchr(" \t\r\n\f()<>[]{}/%", *end)) ++end;
    if (end == Cursor()) {
      (void)NextChar();  // a form feed or another space PostScript knows
      return true;
    }
    const XAString name(Cursor(), static_cast<int>(end - Cursor()));
    while (Cursor() < end) (void)NextChar();
    (void)ExecName(name.Text());
  }
  return true;
}

bool LDxfParser::ReadDscComment() {
  (void)NextChar();
  if (PeekChar() != '%') {
    (void)SkipLine();
    return true;
  }
  (void)NextChar();
  XAString name;
  if (!ReadName(name)) {
    (void)SkipLine();
    return true;
  }
  if (name.EqualsTextNoCase("EndSetup") ||
      (name.EqualsTextNoCase("EndProlog") && !psEndSetupAhead && dscSection == kDscHeader)) {
    dscSection = kDscBody;
    pageBodySeen = true;
    (void)SkipLine();
  } else if (name.EqualsTextNoCase("Creator") && dscSection == kDscHeader) {
    XAString creator;
    if (!ReadUntilAny(creator, "\r")) return false;
    std::string lower(creator.Text());
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.find("cairo") != std::string::npos) {
      RefusePostScript(XAString(kCairoRefusal));
      return false;
    }
  } else if (name.EqualsTextNoCase("EOF")) {
    while (NextChar() != 0) {
    }
    dscSection = kDscEnded;
  } else if (name.EqualsTextNoCase("BeginBinary") || name.EqualsTextNoCase("BeginData")) {
    return SkipDataSection(name.EqualsTextNoCase("BeginData"));
  } else if (name.EqualsTextNoCase("PageTrailer") || name.EqualsTextNoCase("Trailer")) {
    dscSection = kDscTrailer;
    (void)SkipLine();
  } else if (name.EqualsTextNoCase("BoundingBox") && dscSection <= kDscHeader && !boundingBoxSeen) {
    if (PeekChar() == ':') (void)NextChar();
    SkipBlanks();
    if (std::strncmp(Cursor(), "(atend)", 7) == 0) return ReadTrailerBoundingBox();
    double v[4];
    for (double &value : v) {
      SkipBlanks();
      if (!ReadDouble(value)) return false;
    }
    const double x0 = v[0] - kBoxMargin, y0 = v[1] - kBoxMargin;
    const double x1 = v[2] + kBoxMargin, y1 = v[3] + kBoxMargin;
    const double w = std::fabs(x1 - x0), h = std::fabs(y1 - y0);
    if (w >= 1.0 && h >= 1.0) {
      double a = 0, b = 0;
      PictureExtents(*ctx, w, h, &a, &b);
      boundingBoxSeen = true;
      psPageLeft = v[0];
      psPageTop = v[3];
      psOffsetX = -(x0 + x1) / 2;
      psOffsetY = -(y0 + y1) / 2;
      psScaleX = 2 / a;
      psScaleY = 2 / b;
      frameBox[0] = (x0 + psOffsetX) * psScaleX;
      frameBox[1] = (x1 + psOffsetX) * psScaleX;
      frameBox[2] = (y0 + psOffsetY) * psScaleY;
      frameBox[3] = (y1 + psOffsetY) * psScaleY;
      frameBox[4] = -1;
      frameBox[5] = 1;
      frameKnown = true;
    }
    (void)SkipLine();
  }
  return true;
}

bool LDxfParser::ReadTrailerBoundingBox() {
  const TextSpot here{cursor_, lineStart_, line_};
  TextSpot box{};
  // The trailer's own "(atend)", or none, leaves the drawing as one without a box.
  if (psBoxLookedUp || !FindTrailerBoundingBox(here, box)) {
    psBoxLookedUp = true;
    (void)SkipLine();
    return true;
  }
  psBoxLookedUp = true;
  // Read where it stands, so that a complaint about it names its line.
  cursor_ = box.at;
  lineStart_ = box.lineStart;
  line_ = box.line;
  const bool read = ReadDscComment();
  cursor_ = here.at;
  lineStart_ = here.lineStart;
  line_ = here.line;
  if (read) (void)SkipLine();
  return read;
}

bool LDxfParser::SkipDataSection(bool beginData) {
  uint64_t count = 0;
  bool lines = false;
  // A comment without a count announces nothing this reader could pass over.
  if (!DataSectionSize(Cursor(), beginData, count, lines)) return true;
  const int32_t commentLine = Line() + 1;
  TextSpot spot{cursor_, lineStart_, line_};
  uint64_t passed = 0;
  (void)spot.NextLine();  // the data starts on the line after the comment
  if (!PassData(spot, count, lines, passed)) {
    const char *unit = lines ? "lines" : "bytes";
    RefusePostScript(XAString::Format(
        "The file ends inside the data that line %d announces (%s %s, of which %s are there): "
        "the drawing is cut short!",
        static_cast<int>(commentLine), std::to_string(count).c_str(), unit,
        std::to_string(passed).c_str()));
    return false;
  }
  cursor_ = spot.at;
  lineStart_ = spot.lineStart;
  line_ = spot.line;
  return true;
}

bool LDxfParser::ReadStarOperator() {
  (void)NextChar();
  XAString name;
  if (!ReadName(name)) return true;
  if (name.EqualsText("u")) BeginCompound();
  if (name.EqualsText("U")) EndCompound();
  return true;
}

bool LDxfParser::ReadNumberOperand() {
  SkipBlanks();
  double value = 0.0;
  if (!ReadDouble(value)) return false;
  return PushNumber(value);
}

bool LDxfParser::PushNumber(double value) {
  return PushOperand(value, PsOperandInfo{});
}

bool LDxfParser::PushText(const XAString & /*text*/) {
  PsOperandInfo text;
  text.kind = PsKind::kText;
  return PushOperand(0.0, text);
}

int LDxfParser::NeedOperands(int n, const char * /*operatorName*/) {
  if (n > kPsOperandSlots) n = kPsOperandSlots;
  while (operandCount < n) (void)PushNumber(0.0);
  return operandCount - n;
}

void LDxfParser::SetRgbColor(bool stroke, double r, double g, double b) {
  LPicColor &c = stroke ? strokeColor : fillColor;
  c.Set(ColorComponent(r), ColorComponent(g), ColorComponent(b));
}

void LDxfParser::SetCmykColor(bool stroke, double c, double m, double y, double k, bool custom,
                              double tint) {
  if (custom) {
    c *= 1 - tint;
    m *= 1 - tint;
    y *= 1 - tint;
    k *= 1 - tint;
  }
  LPicColor &out = stroke ? strokeColor : fillColor;
  out.Set(ColorComponent(1 - (c + k)), ColorComponent(1 - (m + k)), ColorComponent(1 - (y + k)));
}

namespace {

// Adds the current path to the picture through the clip in force: a stroke keeps its pieces
// inside, a fill its area inside, closed along the clip's edge. Returns whether the clip took
// part (the path then may give several pieces, or none).
bool AddPaintedPath(LDxfParser &e, const LPicColor &color, bool stroke, bool fill, bool hidden) {
  if (e.psClip.IsEverything() || e.currentPath.IsEmpty()) {
    e.AddCurrentPath(color, stroke, fill, hidden);
    return false;
  }
  e.currentPath[e.currentPath.Count() - 1].blank = 1;
  HArray<LPicPoint> inside;
  clip::Meter meter(e.ctx);
  if (!clip::ClipPicPath(e.psClip, e.currentPath.Data(), e.currentPath.Count(), fill,
                         e.nonZeroWinding, inside, &meter)) {
    if (meter.Refused()) {
      const std::string step =
          "the PostScript clip of the path painted at line " + std::to_string(e.Line() + 1);
      e.RefuseForBudget(step.c_str());
      e.ClearPath();
      return true;
    }
    e.RefusePostScript(XAString::Format(
        "The path painted at line %d cannot be clipped: it lies past the numbers a clip is "
        "computed in!",
        static_cast<int>(e.Line() + 1)));
    e.ClearPath();
    return true;
  }
  e.ClearPath();
  HArray<LPicPoint> piece;
  for (const LPicPoint &p : inside) {
    (void)piece.Add(p);
    if (p.blank) {
      e.AddPath(piece, color, stroke, fill, hidden);
      piece.Empty();
    }
  }
  if (!piece.IsEmpty()) e.AddPath(piece, color, stroke, fill, hidden);
  return true;
}

// The painting operators S s F f B b N n H h: a path is stroked, filled, both, or neither.
// runsClosed: the path holds several subpaths, each closed and ending dark, to be filled as one
// area.
void Paint(LDxfParser &e, char op, bool runsClosed = false) {
  const LCvtCtx &ctx = *e.ctx;
  const bool lower = op >= 'a' && op <= 'z';
  const char p = lower ? static_cast<char>(op - 'a' + 'A') : op;
  const bool fillish = p == 'F' || p == 'B';
  const bool stroked = p != 'F';
  bool converted = false;
  switch (p) {
    case 'S':
      converted = ctx.o_convert_stroked;
      break;
    case 'F':
      converted = ctx.o_convert_filled;
      break;
    case 'B':
      converted = ctx.o_convert_stroked || ctx.o_convert_filled;
      break;
    case 'N':
      converted = ctx.o_convert_n;
      break;
    default:
      converted = ctx.o_convert_h;
      break;
  }
  if (!converted) {
    if (ctx.o_hidden_line && fillish) {
      e.NextPathId();
      if (!runsClosed) e.ClosePath();
      (void)AddPaintedPath(e, kNoColor, false, true, true);
    }
    e.ClearOperands();
    e.ClearPath();
    return;
  }
  const bool useStroke =
      e.fillColor.index == -1 || !ctx.o_convert_filled ||
      (ctx.o_color_favor_stroked && ctx.o_convert_stroked && e.strokeColor.index != -1);
  LPicColor color = kNoColor;
  if (!ctx.o_color_none) {
    switch (p) {
      case 'S':
        color = e.strokeColor;
        break;
      case 'F':
        color = e.fillColor;
        break;
      case 'B':
        color = useStroke ? e.strokeColor : e.fillColor;
        break;
      default:
        color = kWhite;
        break;
    }
  }
  if (fillish) e.NextPathId();
  const bool upperClose = !lower && fillish && (ctx.o_hidden_line || p == 'F' || !useStroke);
  if ((lower || upperClose) && !runsClosed) e.ClosePath();
  const int before = e.pic.pointCount;
  const bool clipped = AddPaintedPath(e, color, stroked, fillish, false);
  if (upperClose && !clipped && e.pic.pointCount >= before + 2) {
    for (int i = e.pic.pointCount - 2; i < e.pic.pointCount; ++i) {
      LPicPoint &pt = e.pic.pointData[i];
      if (e.fillColor.index != -1) pt.color = e.fillColor;
      if (ctx.o_hidden_line) {
        pt.pathFlags = (pt.pathFlags & ~1) | 2 | (stroked && useStroke ? 4 : 0);
      }
    }
  }
  e.ClearOperands();
  e.ClearPath();
}

// Whether the next token after p is the name word.
bool NextNameIs(const char *p, const char *word) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  const size_t n = std::strlen(word);
  return std::strncmp(p, word, n) == 0 &&
         !LSimpleParser::IsNameChar(static_cast<unsigned char>(p[n]));
}

}  // namespace

bool LDxfParser::PaintAllowed() {
  if (currentPath.IsEmpty() && psSubpaths.empty()) return true;
  if (psMatrix[0] == 0 && psMatrix[1] == 0 && psMatrix[2] == 0 && psMatrix[3] == 0) {
    RefusePostScript(XAString::Format(
        "The page is scaled to a single point (\"%s\" at line %d): the paths painted after "
        "it cannot be drawn!",
        psCollapsedBy, static_cast<int>(psCollapsedLine)));
    return false;
  }
  if (psPlaceLost) {
    char why[256];
    std::snprintf(why, sizeof why,
                  "The page is translated too far (\"translate\" at line %d puts its origin at x "
                  "%.4g, y %.4g): the coordinates of the paths painted after it are lost in its "
                  "rounding!",
                  static_cast<int>(psTranslatedLine), psMatrix[4], psMatrix[5]);
    RefusePostScript(XAString(why));
    return false;
  }
  return true;
}

void LDxfParser::PaintPath(char op) {
  if (!currentPath.IsEmpty() || !psSubpaths.empty()) ++psPaintedPaths;
  if (psSubpaths.empty()) {
    Paint(*this, op);
    return;
  }
  // The subpaths of one PostScript path are painted as the parts of one compound path.
  std::vector<std::vector<LPicPoint>> subpaths = std::move(psSubpaths);
  psSubpaths.clear();
  if (currentPath.Count() >= 2) {
    subpaths.emplace_back(currentPath.Data(), currentPath.Data() + currentPath.Count());
  }
  const bool fillish = op == 'F' || op == 'f' || op == 'B' || op == 'b';
  if (fillish && !psClip.IsEverything()) {
    // Under a clip the subpaths are clipped as the one area they fill together (a hole stays a
    // hole where the clip's edge crosses it).
    ClearPath();
    for (std::vector<LPicPoint> &sub : subpaths) {
      const LPicPoint &a = sub.front(), &z = sub.back();
      if (a.x != z.x || a.y != z.y) sub.push_back(a);
      sub.back().blank = 1;
      for (const LPicPoint &p : sub) (void)currentPath.Add(p);
    }
    Paint(*this, op, true);
    return;
  }
  if (fillish) BeginCompound();
  for (const std::vector<LPicPoint> &sub : subpaths) {
    ClearPath();
    for (const LPicPoint &p : sub) (void)currentPath.Add(p);
    Paint(*this, op);
  }
  if (fillish) EndCompound();
}

bool LDxfParser::ExecOperator(const char *name) {
  const XAString op(name);
  const double *o = operands;
  const bool single = op.Length() == 1;
  const char c = name[0];
  auto lastPoint = [this](double &x, double &y) {
    x = y = 0.0;
    if (!currentPath.IsEmpty()) {
      x = currentPath[currentPath.Count() - 1].x;
      y = currentPath[currentPath.Count() - 1].y;
    }
  };
  bool clear = true;
  if (single && (c == 'm' || c == 'L' || c == 'l')) {
    const int s = NeedOperands(2, name);
    double x = o[s], y = o[s + 1];
    // A path that starts anew is judged by its own points (a path of more points is stroked by
    // the move, as it stands).
    if (c == 'm' && currentPath.Count() <= 1) psPlaceLost = false;
    TransformPoint(x, y);
    if (c == 'm') {
      MoveTo(x, y, kWhite);
    } else {
      LineTo(x, y, kWhite);
    }
  } else if (single && (c == 'C' || c == 'c' || c == 'V' || c == 'v' || c == 'Y' || c == 'y')) {
    double x0 = 0, y0 = 0;
    lastPoint(x0, y0);
    double p[6];
    if (c == 'C' || c == 'c') {
      const int s = NeedOperands(6, name);
      for (int i = 0; i < 6; ++i) p[i] = o[s + i];
    } else if (c == 'V' || c == 'v') {
      const int s = NeedOperands(4, name);
      p[0] = x0, p[1] = y0;
      for (int i = 0; i < 4; ++i) p[2 + i] = o[s + i];
    } else {
      const int s = NeedOperands(4, name);
      p[0] = o[s], p[1] = o[s + 1], p[2] = o[s + 2], p[3] = o[s + 3];
      p[4] = o[s + 2], p[5] = o[s + 3];
    }
    // The current point (the first control point of V and v) is transformed already.
    for (int i = (c == 'V' || c == 'v') ? 2 : 0; i < 6; i += 2) TransformPoint(p[i], p[i + 1]);
    CurveTo(x0, y0, p[0], p[1], p[2], p[3], p[4], p[5], psScaleX, psScaleY, kWhite);
  } else if (single && (c == 'G' || c == 'g')) {
    const int s = NeedOperands(1, name);
    SetRgbColor(c == 'G', o[s], o[s], o[s]);
  } else if (single && (c == 'K' || c == 'k')) {
    const int s = NeedOperands(4, name);
    SetCmykColor(c == 'K', o[s], o[s + 1], o[s + 2], o[s + 3], false, 1.0);
  } else if (single && (c == 'X' || c == 'x')) {
    const int s = NeedOperands(6, name);
    SetCmykColor(c == 'X', o[s], o[s + 1], o[s + 2], o[s + 3], true, o[s + 5]);
  } else if (op.EqualsText("XA") || op.EqualsText("Xa")) {
    const int s = NeedOperands(3, name);
    SetRgbColor(op.EqualsText("XA"), o[s], o[s + 1], o[s + 2]);
  } else if (op.EqualsText("XR")) {
    const int s = NeedOperands(1, name);
    nonZeroWinding = o[s] != 1;
  } else if (op.EqualsTextNoCase("group")) {
    const int s = NeedOperands(1, name);
    const double v = std::trunc(o[s] + 0.5);
    group = !(v > -kGroupLimit) ? -static_cast<int32_t>(kGroupLimit)
            : v > kGroupLimit   ? static_cast<int32_t>(kGroupLimit)
                                : static_cast<int32_t>(v);
  } else if (op.EqualsTextNoCase("false") || op.EqualsTextNoCase("true")) {
    (void)PushNumber(op.EqualsTextNoCase("true") ? 1.0 : 0.0);
    clear = false;
  } else if (op.EqualsTextNoCase("setoverprint")) {
    (void)NeedOperands(1, name);
  } else if (single && (c == 'S' || c == 's' || c == 'F' || c == 'f' || c == 'B' || c == 'b' ||
                        c == 'N' || c == 'n' || c == 'H' || c == 'h')) {
    if (!PaintAllowed()) return false;
    // "h W": the path closed to be the clip, not painted.
    if ((c == 'h' || c == 'H') && NextNameIs(PageTextAhead(), "W") &&
        psDefinitions.find("W") == psDefinitions.end()) {
      ClosePath();
      ClearOperands();
      return true;
    }
    PaintPath(c);
    return true;
  } else if (single && c == 'W') {
    if (!ClipWithPath(!nonZeroWinding)) return false;
  } else if (single && (c == 'q' || c == 'Q')) {
    // Illustrator's clip groups keep the graphics state as gsave and grestore do.
    if (c == 'q') {
      if (!SaveGraphicsState()) return false;
    } else {
      RestoreGraphicsState();
    }
  } else if (single && (c == 'U' || c == 'u')) {
    if ((group == 0 || groupUsed) && group < INT32_MAX) {
      ++group;
      groupUsed = false;
    }
    clear = false;
  } else if (op.EqualsText("XI")) {
    // Illustrator's raster: its samples stand in the comment lines that follow.
    ++psImages;
    if (psFirstImageLine == 0) psFirstImageLine = Line() + 1;
  } else if (op.EqualsText("Bb") || op.EqualsText("Bc") || op.EqualsText("Bg") ||
             op.EqualsText("Bh") || op.EqualsText("Bm") || op.EqualsText("BB") ||
             op.EqualsText("Xm")) {
  } else if (ExecTransformOperator(op)) {
    return true;
  } else if (bool handled = false, done = ExecPageOperator(op, handled); handled) {
    return done;
  } else if (IsUnreadOperator(op)) {
    XAString why("The drawing uses the PostScript operator \"");
    why.Append(op);
    why.AppendText(
        "\", which this reader does not know: it reads the operators that Illustrator writes, "
        "not PostScript programs!");
    RefusePostScript(why);
    return false;
  } else {
    // An operator this reader does not know would run a procedure of drawing operators it was
    // given (def, if, repeat, exec, ...): what it draws is not followed.
    for (int i = 0; i < operandCount; ++i) {
      if (operandInfo[i].draws) {
        RefusePostScript(XAString::Format(
            "The drawing runs PostScript procedures (\"%s\" at line %d takes one that draws, "
            "written at line %d): this reader reads the operators that Illustrator writes, not "
            "PostScript programs!",
            name, static_cast<int>(Line() + 1), static_cast<int>(operandInfo[i].line)));
        return false;
      }
    }
    const bool keeps = KeepsThePath(op);
    // A definition of the file's own does what its operators do: one this reader does not know
    // would make it draw something else.
    if (!keeps && !psRunningName.empty()) {
      RefusePostScript(XAString::Format(
          "The drawing's definition of \"%s\" (line %d) uses \"%s\" (line %d), which this "
          "reader does not know: what the definition draws cannot be followed!",
          psRunningName.c_str(), static_cast<int>(psRunningLine), name,
          static_cast<int>(Line() + 1)));
      return false;
    }
    // A name of a page program's own (a procedure "cl" for closepath) in the middle of a path
    // does something to it that is not followed: the page would convert into fragments.
    // Illustrator's unknown one-letter operators discard the path, as they always did.
    if (!keeps && op.Length() > 1 && (!currentPath.IsEmpty() || !psSubpaths.empty())) {
      RefusePostScript(XAString::Format(
          "The drawing uses the operator \"%s\" in the middle of a path (line %d), which this "
          "reader does not know: it reads the operators that Illustrator writes, not PostScript "
          "programs!",
          name, static_cast<int>(Line() + 1)));
      return false;
    }
    ClearOperands();
    if (!keeps) DiscardPath();
    return true;
  }
  if (clear) ClearOperands();
  return true;
}

bool LDxfParser::ExecTransformOperator(const XAString &op) {
  double *m = psMatrix;
  const double *o = operands;
  if (op.EqualsText("dup")) {
    if (operandCount > 0)
      (void)PushOperand(operands[operandCount - 1], operandInfo[operandCount - 1]);
    return true;
  }
  if (op.EqualsText("translate")) {
    const int s = NeedOperands(2, "translate");
    m[4] += m[0] * o[s] + m[2] * o[s + 1];
    m[5] += m[1] * o[s] + m[3] * o[s + 1];
    psTranslatedLine = Line() + 1;
  } else if (op.EqualsText("scale")) {
    const int s = NeedOperands(2, "scale");
    m[0] *= o[s], m[1] *= o[s];
    m[2] *= o[s + 1], m[3] *= o[s + 1];
    if (m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0) {
      psCollapsedLine = Line() + 1;
      psCollapsedBy = "scale";
    }
  } else if (op.EqualsText("rotate")) {
    const int s = NeedOperands(1, "rotate");
    const double cs = std::cos(o[s] * kDegrees), sn = std::sin(o[s] * kDegrees);
    const double a = m[0], b = m[1], c = m[2], d = m[3];
    m[0] = a * cs + c * sn, m[1] = b * cs + d * sn;
    m[2] = c * cs - a * sn, m[3] = d * cs - b * sn;
  } else if (op.EqualsText("gsave")) {
    if (!SaveGraphicsState()) return true;  // refused: the reading stops
  } else if (op.EqualsText("grestore")) {
    RestoreGraphicsState();
  } else {
    return false;
  }
  ClearOperands();
  return true;
}

void LDxfParser::TransformPoint(double &x, double &y) {
  const double *m = psMatrix;
  // Untransformed coordinates pass as they are (-0 stays -0).
  if (std::equal(m, m + 6, kIdentity)) return;
  const double lx = m[0] * x + m[2] * y, ly = m[1] * x + m[3] * y;
  // The page's size in its own units (the box with its margin, or the size the scale without a
  // box stands for).
  const double page = 2.0 / std::min(std::fabs(psScaleX), std::fabs(psScaleY));
  const double reach = std::max({std::fabs(lx), std::fabs(ly), page});
  if (std::max(std::fabs(m[4]), std::fabs(m[5])) > kTranslationReach * reach) psPlaceLost = true;
  x = lx + m[4];
  y = ly + m[5];
}

void LDxfParser::RefusePostScript(const XAString &why) {
  ctx->error.SetError(why.Text(), 0);
  (void)SetFatalError(why.Text());
}
