// The PostScript side of the page reader (see psimport.cpp for the Illustrator side and the
// document's structure).
//
// Input, in the page body:
//   Composite operands are read whole wherever they stand, across lines: "[...]" (an array: its
//   numbers kept when all its elements are numbers), "{...}" (a procedure, not run), "<<...>>" (a
//   dictionary), "<hex>" and "<~ascii85~>" strings, "/name"; strings, comments and nested
//   brackets inside them are passed over as PostScript's scanner passes them. A procedure or
//   array holding a drawing operator that an unknown operator would run (def, if, repeat, ...)
//   refuses the file: the reader does not run procedures. A text that ends inside one is cut
//   short.
//   Path operators: newpath moveto rmoveto lineto rlineto curveto rcurveto closepath arc arcn,
//   painted by stroke fill eofill (every subpath of the path), rectfill rectstroke; clip eoclip
//   rectclip initclip; concat and setmatrix with a matrix written out as six numbers (any other
//   refuses the file), initmatrix; setgray setrgbcolor setcmykcolor (the graphics state's
//   colour, which grestore brings back); the line and device parameters (setlinewidth, setdash,
//   ...) change nothing drawn and leave the path. "setmatrix" takes a device matrix of the page
//   image at 72 dots per inch whose y runs down from the top of the box (the box's top left
//   corner, else a Letter page's), as page images are drawn.
//   "image", "imagemask" and "colorimage" (five operands, or an image dictionary) are not drawn:
//   the data that follows them in the text (hex digits or bytes that "currentfile" procedures
//   read, counted from the image's size, or an ASCII85 / ASCIIHex stream up to its end mark) is
//   passed over. An image whose data cannot be found in the text (a binary filter, a size not
//   written out) refuses the file, as does data that is short or ends with the text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"

namespace {

const LPicColor kWhitePoint{255, 255, 255, 0};
constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// An arc is drawn in Bézier pieces of at most a quarter turn.
constexpr double kArcPiece = 90.0;
// Image sizes beyond these are no image a text holds.
constexpr double kImageSideLimit = 1048576.0;  // 2^20 samples a side

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A token of PostScript's regular characters at p, and its end.
const char *TokenEnd(const char *p) {
  while (*p && !IsWhite(*p) && !IsDelimiter(*p)) ++p;
  return p;
}

bool TokenIs(const char *b, const char *e, const char *word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(e - b) == n && std::memcmp(b, word, n) == 0;
}

// A plain number token ("12", "-.5", "3e2"); false for anything else, such as radix numbers or a
// value past the range of doubles.
bool PlainNumber(const char *b, const char *e, double &value) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  const std::from_chars_result r = std::from_chars(b, e, value);
  return r.ec == std::errc() && r.ptr == e && std::isfinite(value);
}

// The names whose running draws something, or changes how the rest is drawn: a procedure that
// holds one is a part of the drawing this reader does not follow.
bool IsDrawingName(const char *b, const char *e) {
  static const char *const kNames[] = {
      "m",        "l",         "L",          "c",      "C",         "v",          "V",
      "y",        "Y",         "s",          "S",      "f",         "F",          "b",
      "B",        "W",         "moveto",     "lineto", "curveto",   "rmoveto",    "rlineto",
      "rcurveto", "arc",       "arcn",       "arct",   "arcto",     "closepath",  "stroke",
      "fill",     "eofill",    "clip",       "eoclip", "rectfill",  "rectstroke", "rectclip",
      "image",    "imagemask", "colorimage", "concat", "setmatrix", "translate",  "scale",
      "rotate",   "re",        "cm",         "ufill",  "ustroke",   "charpath",   "show",
  };
  for (const char *name : kNames)
    if (TokenIs(b, e, name)) return true;
  return false;
}

// The multiplication of two transforms: first a, then m (PostScript's "a m concatmatrix").
void Concat(const double a[6], double m[6]) {
  const double r[6] = {a[0] * m[0] + a[1] * m[2],        a[0] * m[1] + a[1] * m[3],
                       a[2] * m[0] + a[3] * m[2],        a[2] * m[1] + a[3] * m[3],
                       a[4] * m[0] + a[5] * m[2] + m[4], a[4] * m[1] + a[5] * m[3] + m[5]};
  std::copy_n(r, 6, m);
}

bool Finite(const double m[6]) {
  return std::all_of(m, m + 6, [](double v) { return std::isfinite(v); });
}

std::vector<LPicPoint> CopyPoints(const HArray<LPicPoint> &points) {
  return std::vector<LPicPoint>(points.Data(), points.Data() + points.Count());
}

}  // namespace

bool LDxfParser::PushOperand(double value, const PsOperandInfo &info) {
  if (operandCount < kPsOperandSlots) {
    operandInfo[operandCount] = info;
    operands[operandCount++] = value;
  }
  return true;
}

// ---- Composite operands -------------------------------------------------------------------------

bool LDxfParser::ReadCompositeOperand() {
  PsOperandInfo info;
  info.line = Line() + 1;
  const char open = PeekChar();
  const char *start = Cursor();
  if (open == '/') {
    (void)NextChar();
    if (*Cursor() == '/') (void)NextChar();  // "//name": the value now, still a name here
    info.kind = PsKind::kName;
    info.begin = Cursor();
    info.end = TokenEnd(Cursor());
    while (Cursor() < info.end) (void)NextChar();
    return PushOperand(0.0, info);
  }
  if (open == '<' && start[1] != '<') {
    // A hex string ends at '>', an ASCII85 string at "~>".
    const bool ascii85 = start[1] == '~';
    (void)NextChar();
    for (;;) {
      const char c = NextChar();
      if (c == 0) {
        RefusePostScript(XAString::Format(
            "The file ends inside the string that line %d opens: the drawing is cut short!",
            static_cast<int>(info.line)));
        return false;
      }
      if (c == '>' && (!ascii85 || Cursor()[-2] == '~')) break;
    }
    info.kind = PsKind::kText;
    return PushOperand(0.0, info);
  }
  // Arrays, procedures and dictionaries: the brackets still open, innermost last ('<' stands for
  // "<<").
  std::string openBrackets(1, open);
  info.kind = open == '[' ? PsKind::kArray : open == '{' ? PsKind::kProc : PsKind::kDict;
  info.numeric = true;
  (void)NextChar();
  if (open == '<') (void)NextChar();
  info.begin = Cursor();
  while (!openBrackets.empty()) {
    const char *p = Cursor();
    const char c = *p;
    if (c == 0) {
      const char *what = info.kind == PsKind::kArray  ? "array"
                         : info.kind == PsKind::kProc ? "procedure"
                                                      : "dictionary";
      RefusePostScript(XAString::Format(
          "The file ends inside the %s that line %d opens: the drawing is cut short!", what,
          static_cast<int>(info.line)));
      return false;
    }
    if (IsWhite(c)) {
      (void)NextChar();
      continue;
    }
    const bool outer = openBrackets.size() == 1;
    const auto element = [&](bool number, double value) {
      if (!outer) return;
      if (!number) info.numeric = false;
      if (number && info.count < 6) info.values[info.count] = value;
      ++info.count;
    };
    if (c == '%') {
      while (*Cursor() && *Cursor() != '\r' && *Cursor() != '\n') (void)NextChar();
    } else if (c == '(') {
      // A string: balanced parentheses, a backslash escapes the next character.
      int depth = 0;
      do {
        const char s = NextChar();
        if (s == 0) break;
        if (s == '\\') {
          if (NextChar() == 0) break;
        } else if (s == '(') {
          ++depth;
        } else if (s == ')') {
          --depth;
        }
      } while (depth > 0);
      element(false, 0);
    } else if (c == '<' && p[1] == '<') {
      (void)NextChar();
      (void)NextChar();
      openBrackets.push_back('<');
      element(false, 0);
    } else if (c == '<') {
      const bool ascii85 = p[1] == '~';
      (void)NextChar();
      while (*Cursor() && !(*Cursor() == '>' && (!ascii85 || Cursor()[-1] == '~')))
        (void)NextChar();
      if (*Cursor()) (void)NextChar();
      element(false, 0);
    } else if (c == '[' || c == '{') {
      (void)NextChar();
      openBrackets.push_back(c);
      element(false, 0);
    } else if (c == ']' || c == '}' || (c == '>' && p[1] == '>')) {
      const char match = c == ']' ? '[' : c == '}' ? '{' : '<';
      // A procedure is closed by its brace only; inside it other brackets are names.
      if (openBrackets.back() == match) {
        if (openBrackets.size() == 1) info.end = p;
        openBrackets.pop_back();
      }
      (void)NextChar();
      if (c == '>') (void)NextChar();
    } else {
      // A literal name, a number or an executable name.
      const bool literal = c == '/';
      if (literal) (void)NextChar();
      const char *b = Cursor();
      const char *e = TokenEnd(b);
      if (e == b) e = b + 1;  // a stray delimiter
      double value = 0;
      const bool number = !literal && PlainNumber(b, e, value);
      // A name the file defined to run (a procedure, a loaded operator) may draw as well.
      if (!literal && !number &&
          (IsDrawingName(b, e) ||
           (!psDefinitions.empty() && psDefinitions.count(std::string(b, e)) > 0)))
        info.draws = true;
      element(number, value);
      while (Cursor() < e && *Cursor()) (void)NextChar();
    }
  }
  if (info.kind != PsKind::kArray) info.numeric = false;
  return PushOperand(0.0, info);
}

// ---- Definitions
// ---------------------------------------------------------------------------------

namespace {

// Operators that leave the path as it is: run while a kept state or the clip's area still holds
// the path in force, they need no copy of it.
bool LeavesThePath(const char *name) {
  static const char *const kNames[] = {
      "gsave",
      "grestore",
      "q",
      "Q",
      "clip",
      "eoclip",
      "W",
      "setgray",
      "setrgbcolor",
      "setcmykcolor",
      "g",
      "G",
      "k",
      "K",
      "x",
      "X",
      "XA",
      "Xa",
      "XR",
      "translate",
      "scale",
      "rotate",
      "concat",
      "setmatrix",
      "initmatrix",
      "setlinewidth",
      "setlinecap",
      "setlinejoin",
      "setmiterlimit",
      "setdash",
      "setflat",
      "setstrokeadjust",
      "setoverprint",
      "dup",
      "pop",
      "exch",
      "def",
      "bind",
      "load",
      "begin",
      "end",
      "rectstroke",
      "rectfill",
      "initclip",
      "group",
      "true",
      "false",
      "currentfile",
      "filter",
  };
  for (const char *n : kNames)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

}  // namespace

bool LDxfParser::SpendPostScript(int64_t units, const char *step) {
  return SpendWork(*ctx, units) || RefuseForBudget(step);
}

bool LDxfParser::RefuseForBudget(const char *step) {
  char text[320];
  BudgetRefusalText(*ctx, step, text);
  RefusePostScript(XAString(text));
  return false;
}

bool LDxfParser::ExecName(const char *name) {
  if (!psDefinitions.empty()) {
    const auto it = psDefinitions.find(name);
    if (it != psDefinitions.end()) {
      // A bound procedure keeps the operators its names meant when it was bound: a name
      // defined since as a procedure runs that, one defined only since runs the operator.
      if (psRunningBoundAt > 0) {
        const PsDefinition *then = nullptr;
        for (const PsDefinition &d : it->second)
          if (d.serial < psRunningBoundAt) then = &d;
        if (!then) return ExecBuiltin(name);
        if (then->value.kind == PsKind::kOperator) {
          const PsDefinition d = *then;
          return RunDefinition(it->first, d);
        }
      }
      // A copy: the definition may define its own name anew while it runs.
      const PsDefinition d = it->second.back();
      return RunDefinition(it->first, d);
    }
  }
  return ExecBuiltin(name);
}

bool LDxfParser::ExecBuiltin(const char *name) {
  // Only a change of a path that a kept state or the clip's area still holds is looked at.
  const bool held = (!psSaved.empty() && psSaved.back().pathEpoch == psPathEpoch) ||
                    psClipAreaEpoch == psPathEpoch;
  if (!held) {
    ++psPathEpoch;
  } else if (!LeavesThePath(name) && !PathWillChange()) {
    return false;
  }
  const XAString op(name);
  if (bool handled = false, done = ExecDefinitionOperator(op, handled); handled) return done;
  return ExecOperator(name);
}

bool LDxfParser::ExecDefinitionOperator(const XAString &op, bool &handled) {
  handled = true;
  const int top = operandCount - 1;
  if (op.EqualsText("def") && operandCount >= 2 && operandInfo[top - 1].kind == PsKind::kName) {
    const PsOperandInfo &key = operandInfo[top - 1];
    PsDefinition d;
    d.number = operands[top];
    d.value = operandInfo[top];
    d.line = Line() + 1;
    d.serial = ++psDefinitionCount;
    if (psDefinedAt.empty()) psDefinedAt.emplace_back();
    d.depth = static_cast<int32_t>(psDefinedAt.size()) - 1;
    std::string name(key.begin, key.end);
    std::vector<PsDefinition> &stack = psDefinitions[name];
    if (!stack.empty() && stack.back().depth == d.depth) {
      stack.back() = d;
    } else {
      stack.push_back(d);
      psDefinedAt.back().push_back(std::move(name));
    }
    operandCount -= 2;
  } else if (op.EqualsText("load") && operandCount >= 1 && operandInfo[top].kind == PsKind::kName) {
    const PsOperandInfo key = operandInfo[top];
    const auto it = psDefinitions.find(std::string(key.begin, key.end));
    if (it != psDefinitions.end()) {
      operands[top] = it->second.back().number;
      operandInfo[top] = it->second.back().value;
    } else {
      // The reader's own operator: it stays that operator whatever the name means later.
      operandInfo[top].kind = PsKind::kOperator;
      operandInfo[top].draws = IsDrawingName(key.begin, key.end);
    }
  } else if (op.EqualsText("bind") && operandCount >= 1 && operandInfo[top].kind == PsKind::kProc) {
    operandInfo[top].boundAt = psDefinitionCount + 1;
  } else if (op.EqualsText("begin")) {
    if (psDefinedAt.empty()) psDefinedAt.emplace_back();
    psDefinedAt.emplace_back();
    if (operandCount > 0) --operandCount;
  } else if (op.EqualsText("end")) {
    if (psDefinedAt.size() > 1) {
      for (const std::string &name : psDefinedAt.back()) {
        const auto it = psDefinitions.find(name);
        if (it == psDefinitions.end()) continue;
        it->second.pop_back();
        if (it->second.empty()) psDefinitions.erase(it);
      }
      psDefinedAt.pop_back();
    }
  } else if (op.EqualsText("pop") && operandCount > 0) {
    --operandCount;
  } else if (op.EqualsText("exch") && operandCount >= 2) {
    std::swap(operands[top], operands[top - 1]);
    std::swap(operandInfo[top], operandInfo[top - 1]);
  } else {
    handled = false;
  }
  return true;
}

bool LDxfParser::RunDefinition(const std::string &name, const PsDefinition &d) {
  const PsKind kind = d.value.kind;
  if (kind != PsKind::kProc && kind != PsKind::kOperator) return PushOperand(d.number, d.value);
  if (psRunDepth >= kPsRunDepthLimit) {
    RefusePostScript(XAString::Format(
        "The drawing's definition of \"%s\" (line %d) runs definitions more than %d deep: "
        "what it draws cannot be followed!",
        name.c_str(), static_cast<int>(d.line), static_cast<int>(kPsRunDepthLimit)));
    return false;
  }
  const std::string outerName = std::move(psRunningName);
  const int32_t outerLine = psRunningLine;
  const uint32_t outerBound = psRunningBoundAt;
  psRunningName = name;
  psRunningLine = d.line;
  psRunningBoundAt = kind == PsKind::kProc ? d.value.boundAt : outerBound;
  ++psRunDepth;
  bool read = true;
  if (kind == PsKind::kOperator) {
    read = SpendPostScript(kPsUnitsPerToken, "the PostScript definitions") &&
           ExecBuiltin(std::string(d.value.begin, d.value.end).c_str());
  } else {
    // The procedure's tokens are read where the file wrote them, then the reading goes on where
    // it was.
    const char *const cursor = cursor_, *const lineStart = lineStart_;
    const int32_t line = line_;
    psRunStack.emplace_back(d.value.end, cursor);
    cursor_ = d.value.begin;
    lineStart_ = d.value.begin;
    line_ = d.value.line - 1;
    while (read && !HasError() && Cursor() < d.value.end) {
      if (ctx->abortFlag) {
        read = false;
        break;
      }
      // Without a budget (a picture handed over alone) the count alone bounds the runs.
      if (++psRunTokens > kPsRunTokensLimit) {
        RefusePostScript(XAString::Format(
            "The drawing's definitions (\"%s\" of line %d among them) run more than %s tokens: "
            "no drawing needs so many!",
            name.c_str(), static_cast<int>(d.line), std::to_string(kPsRunTokensLimit).c_str()));
        read = false;
        break;
      }
      const char c = *Cursor();
      if (IsWhite(c)) {
        (void)NextChar();
        continue;
      }
      if (c == '%') {
        while (Cursor() < d.value.end && *Cursor() != '\r' && *Cursor() != '\n') (void)NextChar();
        continue;
      }
      read = SpendPostScript(kPsUnitsPerToken, "the PostScript definitions") && ReadPageToken(c);
    }
    psRunStack.pop_back();
    cursor_ = cursor;
    lineStart_ = lineStart;
    line_ = line;
  }
  --psRunDepth;
  psRunningName = outerName;
  psRunningLine = outerLine;
  psRunningBoundAt = outerBound;
  return read && !HasError();
}

const char *LDxfParser::PageTextAhead() const {
  const char *p = Cursor();
  for (size_t i = psRunStack.size();;) {
    while (*p && IsWhite(*p)) ++p;
    if (i == 0 || p < psRunStack[i - 1].first) return p;
    p = psRunStack[--i].second;
  }
}

// ---- Graphics states ----------------------------------------------------------------------------

bool LDxfParser::SaveGraphicsState() {
  if (psSaveDepth < kPsSaveSlots) {
    PsGState s;
    std::copy_n(psMatrix, 6, s.matrix);
    s.strokeColor = strokeColor;
    s.fillColor = fillColor;
    s.colorOps = psColorOps;
    s.pathEpoch = psPathEpoch;
    s.clip = psClip;
    psSaved.push_back(std::move(s));
  }
  ++psSaveDepth;
  return true;
}

bool LDxfParser::PathWillChange() {
  // The states kept at this epoch lie on top of the stack (epochs only grow upwards).
  size_t first = psSaved.size();
  std::shared_ptr<const PsPathCopy> copy;
  while (first > 0 && psSaved[first - 1].pathEpoch == psPathEpoch) {
    --first;
    if (psSaved[first].path) copy = psSaved[first].path;
  }
  if (first < psSaved.size() && !copy) {
    size_t points = static_cast<size_t>(currentPath.Count());
    for (const std::vector<LPicPoint> &sub : psSubpaths) points += sub.size();
    if (points > 0 && psSavedPoints + points > kPsSavedPointsLimit) {
      RefusePostScript(XAString::Format(
          "The page keeps more than %d points of paths in its saved graphics states (\"gsave\" "
          "with the path changed at line %d): no drawing needs so many!",
          static_cast<int>(kPsSavedPointsLimit), static_cast<int>(Line() + 1)));
      return false;
    }
    if (!SpendPostScript(static_cast<int64_t>(points) * kPsUnitsPerCopiedPoint,
                         "the PostScript graphics states"))
      return false;
    psSavedPoints += points;
    auto made = std::make_shared<PsPathCopy>();
    made->subpaths = psSubpaths;
    made->path = CopyPoints(currentPath);
    copy = std::move(made);
  }
  for (size_t i = first; i < psSaved.size(); ++i) psSaved[i].path = copy;
  ++psPathEpoch;
  return true;
}

void LDxfParser::RestoreGraphicsState() {
  if (psSaveDepth <= 0) return;
  --psSaveDepth;
  if (psSaved.empty() || static_cast<int32_t>(psSaved.size()) != psSaveDepth + 1) return;
  PsGState &s = psSaved.back();
  std::copy_n(s.matrix, 6, psMatrix);
  if (s.colorOps != psColorOps) {
    strokeColor = s.strokeColor;
    fillColor = s.fillColor;
  }
  // A path that did not change since the save is the kept one.
  if (s.pathEpoch != psPathEpoch && s.path) {
    size_t points = s.path->path.size();
    for (const std::vector<LPicPoint> &sub : s.path->subpaths) points += sub.size();
    if (!SpendPostScript(static_cast<int64_t>(points) * kPsUnitsPerCopiedPoint,
                         "the PostScript graphics states"))
      return;
    psSubpaths = s.path->subpaths;
    ClearPath();
    for (const LPicPoint &p : s.path->path) (void)currentPath.Add(p);
    psPathEpoch = s.pathEpoch;
    // Epochs after this one will be counted again, for other paths.
    if (psClipAreaEpoch != UINT64_MAX && psClipAreaEpoch > psPathEpoch)
      psClipAreaEpoch = UINT64_MAX;
  }
  if (s.path && s.path.use_count() == 1) {
    size_t points = s.path->path.size();
    for (const std::vector<LPicPoint> &sub : s.path->subpaths) points += sub.size();
    psSavedPoints -= std::min(psSavedPoints, points);
  }
  psClip = std::move(s.clip);
  psSaved.pop_back();
}

void LDxfParser::DiscardPath() {
  psSubpaths.clear();
  ClearPath();
}

bool LDxfParser::ClipWithPath(bool evenOdd) {
  const int32_t line = Line() + 1;
  // An empty path clips everything away, and nothing stays nothing.
  size_t points = currentPath.Count() >= 2 ? static_cast<size_t>(currentPath.Count()) : 0;
  for (const std::vector<LPicPoint> &sub : psSubpaths)
    if (sub.size() >= 2) points += sub.size();
  if (points == 0 || psClip.IsNothing()) {
    psClip = clip::Region::Nothing();
    return true;
  }
  if (points > kPsClipPointsLimit) {
    RefusePostScript(XAString::Format(
        "The clip set at line %d has %s points: a clip of more than %s points is not read!", line,
        std::to_string(points).c_str(), std::to_string(kPsClipPointsLimit).c_str()));
    return false;
  }
  const clip::FillRule rule = evenOdd ? clip::FillRule::kEvenOdd : clip::FillRule::kNonZero;
  const auto refuse = [&] {
    RefusePostScript(XAString::Format(
        "The clip set at line %d cannot be applied: its outline lies past the numbers a clip "
        "is computed in!",
        static_cast<int>(line)));
    return false;
  };
  const std::string step = "the PostScript clip set at line " + std::to_string(line);
  clip::Meter meter(ctx);
  // The same path clipped again by the same rule makes the same area.
  if (psClipAreaEpoch != psPathEpoch || psClipAreaEvenOdd != evenOdd) {
    std::vector<clip::Ring> rings;
    const auto ring = [&](const LPicPoint *p, size_t n) {
      if (n < 2) return;
      clip::Ring r;
      for (size_t i = 0; i < n; ++i) r.push_back({p[i].x, p[i].y});
      rings.push_back(std::move(r));
    };
    for (const std::vector<LPicPoint> &sub : psSubpaths) ring(sub.data(), sub.size());
    ring(currentPath.Data(), static_cast<size_t>(currentPath.Count()));
    clip::Region area = clip::Region::Nothing();
    if (!clip::Region::Area(rings, rule, area, &meter))
      return meter.Refused() ? RefuseForBudget(step.c_str()) : refuse();
    psClipArea = std::move(area);
    psClipAreaEpoch = psPathEpoch;
    psClipAreaEvenOdd = evenOdd;
  }
  if (psClipArea.IsNothing() || psClip.IsEverything()) {
    psClip = psClipArea;
    return true;
  }
  if (!psClip.Combine(psClipArea, clip::Combine::kAnd, &meter))
    return meter.Refused() ? RefuseForBudget(step.c_str()) : refuse();
  return true;
}

// ---- PostScript operators -----------------------------------------------------------------------

bool LDxfParser::ExecPageOperator(const XAString &op, bool &handled) {
  handled = true;
  const double *o = operands;
  const char *name = op.Text();
  const auto refuse = [&](const char *why) {
    RefusePostScript(
        XAString::Format("The drawing uses the PostScript operator \"%s\" at line %d %s", name,
                         static_cast<int>(Line() + 1), why));
    return false;
  };
  const auto hasPoint = [&] { return !currentPath.IsEmpty(); };
  const auto lastPoint = [&](double &x, double &y) {
    x = currentPath[currentPath.Count() - 1].x;
    y = currentPath[currentPath.Count() - 1].y;
  };
  // The subpath built so far ends; a new one starts at the device point (x, y).
  const auto startSubpath = [&](double x, double y) {
    if (currentPath.Count() >= 2) psSubpaths.push_back(CopyPoints(currentPath));
    if (currentPath.Count() <= 1 && psSubpaths.empty()) psPlaceLost = false;
    ClearPath();
    LineTo(x, y, kWhitePoint);
  };
  const auto noPoint = [&] {
    return refuse("without a current point: PostScript stops the page there!");
  };
  const auto matrixOperand = [&](const char *what, double m[6]) {
    const int s = NeedOperands(1, name);
    const PsOperandInfo &a = operandInfo[s];
    if (a.kind != PsKind::kArray || !a.numeric || a.count != 6) {
      refuse(what);
      return false;
    }
    std::copy_n(a.values, 6, m);
    return true;
  };
  const auto checkMatrix = [&] {
    if (!Finite(psMatrix)) return refuse("with a matrix that takes the page past every number!");
    if (psMatrix[0] == 0 && psMatrix[1] == 0 && psMatrix[2] == 0 && psMatrix[3] == 0) {
      psCollapsedLine = Line() + 1;
      psCollapsedBy = op.EqualsText("concat") ? "concat" : "setmatrix";
    }
    return true;
  };

  if (op.EqualsText("newpath")) {
    DiscardPath();
  } else if (op.EqualsText("moveto") || op.EqualsText("rmoveto")) {
    const int s = NeedOperands(2, name);
    double x = o[s], y = o[s + 1];
    if (op.EqualsText("rmoveto")) {
      if (!hasPoint()) return noPoint();
      double x0, y0;
      lastPoint(x0, y0);
      const double dx = psMatrix[0] * x + psMatrix[2] * y, dy = psMatrix[1] * x + psMatrix[3] * y;
      x = x0 + dx, y = y0 + dy;
    } else {
      TransformPoint(x, y);
    }
    startSubpath(x, y);
  } else if (op.EqualsText("lineto") || op.EqualsText("rlineto")) {
    const int s = NeedOperands(2, name);
    double x = o[s], y = o[s + 1];
    if (!hasPoint()) return noPoint();
    if (op.EqualsText("rlineto")) {
      double x0, y0;
      lastPoint(x0, y0);
      x = x0 + psMatrix[0] * o[s] + psMatrix[2] * o[s + 1];
      y = y0 + psMatrix[1] * o[s] + psMatrix[3] * o[s + 1];
    } else {
      TransformPoint(x, y);
    }
    LineTo(x, y, kWhitePoint);
  } else if (op.EqualsText("curveto") || op.EqualsText("rcurveto")) {
    const int s = NeedOperands(6, name);
    if (!hasPoint()) return noPoint();
    double x0, y0;
    lastPoint(x0, y0);
    double p[6];
    for (int i = 0; i < 6; i += 2) {
      p[i] = o[s + i], p[i + 1] = o[s + i + 1];
      if (op.EqualsText("rcurveto")) {
        const double dx = psMatrix[0] * p[i] + psMatrix[2] * p[i + 1];
        const double dy = psMatrix[1] * p[i] + psMatrix[3] * p[i + 1];
        p[i] = x0 + dx, p[i + 1] = y0 + dy;
      } else {
        TransformPoint(p[i], p[i + 1]);
      }
    }
    CurveTo(x0, y0, p[0], p[1], p[2], p[3], p[4], p[5], psScaleX, psScaleY, kWhitePoint);
  } else if (op.EqualsText("arc") || op.EqualsText("arcn")) {
    const int s = NeedOperands(5, name);
    const double cx = o[s], cy = o[s + 1], r = o[s + 2], a1 = o[s + 3];
    double a2 = o[s + 4];
    const bool negative = op.EqualsText("arcn");
    // The end angle is moved by whole turns until the arc runs from a1 to it in its direction.
    if (!negative && a2 < a1) a2 += 360.0 * std::ceil((a1 - a2) / 360.0);
    if (negative && a2 > a1) a2 -= 360.0 * std::ceil((a2 - a1) / 360.0);
    double sweep = a2 - a1;
    if (!std::isfinite(sweep)) return refuse("with angles past every number!");
    // Turns beyond the first draw the same circle again.
    sweep = std::clamp(sweep, -360.0, 360.0);
    const auto at = [&](double angle, double &x, double &y) {
      x = cx + r * std::cos(angle * kDegrees);
      y = cy + r * std::sin(angle * kDegrees);
    };
    double x, y;
    at(a1, x, y);
    TransformPoint(x, y);
    if (hasPoint()) {
      LineTo(x, y, kWhitePoint);
    } else {
      startSubpath(x, y);
    }
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / kArcPiece)));
    const double step = sweep / pieces;
    // A piece of d degrees: its control points lie k = 4/3 tan(d/4) radii along the tangents.
    const double k = 4.0 / 3.0 * std::tan(step * kDegrees / 4.0);
    for (int i = 0; i < pieces; ++i) {
      const double t0 = (a1 + step * i) * kDegrees, t1 = (a1 + step * (i + 1)) * kDegrees;
      double p[8] = {cx + r * std::cos(t0), cy + r * std::sin(t0), 0, 0, 0, 0,
                     cx + r * std::cos(t1), cy + r * std::sin(t1)};
      p[2] = p[0] - k * r * std::sin(t0), p[3] = p[1] + k * r * std::cos(t0);
      p[4] = p[6] + k * r * std::sin(t1), p[5] = p[7] - k * r * std::cos(t1);
      for (int j = 2; j < 8; j += 2) TransformPoint(p[j], p[j + 1]);
      double x0, y0;
      lastPoint(x0, y0);
      CurveTo(x0, y0, p[2], p[3], p[4], p[5], p[6], p[7], psScaleX, psScaleY, kWhitePoint);
    }
  } else if (op.EqualsText("closepath")) {
    if (currentPath.Count() >= 2) {
      ClosePath();
      const LPicPoint start = currentPath[0];
      psSubpaths.push_back(CopyPoints(currentPath));
      ClearPath();
      (void)currentPath.Add(start);
    }
  } else if ((op.EqualsText("stroke") || op.EqualsText("fill") || op.EqualsText("eofill")) &&
             currentPath.IsEmpty() && psSubpaths.empty()) {
    // PostScript paints nothing without a path ("clippath fill" when the clip is the page).
  } else if ((op.EqualsText("stroke") || op.EqualsText("fill") || op.EqualsText("eofill")) &&
             !PaintAllowed()) {
    return false;
  } else if (op.EqualsText("stroke")) {
    PaintPath('S');
  } else if (op.EqualsText("fill") || op.EqualsText("eofill")) {
    const bool rule = nonZeroWinding;
    nonZeroWinding = op.EqualsText("fill");
    PaintPath('f');
    nonZeroWinding = rule;
  } else if (op.EqualsText("clip") || op.EqualsText("eoclip")) {
    if (!ClipWithPath(op.EqualsText("eoclip"))) return false;
  } else if (op.EqualsText("initclip")) {
    psClip = clip::Region::Everything();
  } else if (op.EqualsText("rectfill") || op.EqualsText("rectstroke") ||
             op.EqualsText("rectclip")) {
    const int s = NeedOperands(4, name);
    for (int i = 0; i < 4; ++i)
      if (operandInfo[s + i].kind != PsKind::kNumber)
        return refuse("with rectangles given otherwise than as four numbers!");
    const double x = o[s], y = o[s + 1], w = o[s + 2], h = o[s + 3];
    // The rectangle is a path of its own: the current path stays for fill and stroke (set aside
    // whole, not copied), and goes for the clip.
    std::vector<std::vector<LPicPoint>> keptSubpaths = std::move(psSubpaths);
    HArray<LPicPoint> keptPath(std::move(currentPath));
    const bool keptPlaceLost = psPlaceLost;
    DiscardPath();
    const double corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    for (int i = 0; i < 4; ++i) {
      double px = corners[i][0], py = corners[i][1];
      TransformPoint(px, py);
      if (i == 0) {
        startSubpath(px, py);
      } else {
        LineTo(px, py, kWhitePoint);
      }
    }
    ClosePath();
    if (op.EqualsText("rectclip")) {
      if (!ClipWithPath(false)) return false;
      DiscardPath();
      ++psPathEpoch;
    } else {
      if (!PaintAllowed()) return false;
      PaintPath(op.EqualsText("rectfill") ? 'f' : 's');
      psSubpaths = std::move(keptSubpaths);
      currentPath = std::move(keptPath);
      psPlaceLost = keptPlaceLost;
    }
  } else if (op.EqualsText("concat")) {
    double a[6];
    if (!matrixOperand("with a matrix that is not written out as six numbers: this reader "
                       "follows only such matrices!",
                       a))
      return false;
    Concat(a, psMatrix);
    if (!checkMatrix()) return false;
  } else if (op.EqualsText("setmatrix")) {
    double a[6];
    if (!matrixOperand("with a matrix that is not written out as six numbers: this reader "
                       "follows only such matrices!",
                       a))
      return false;
    // From the device space of the page image (y down from the page's top left corner) back to
    // the page's own units.
    const double device[6] = {1, 0, 0, -1, psPageLeft, psPageTop};
    std::copy_n(device, 6, psMatrix);
    Concat(a, psMatrix);
    if (!checkMatrix()) return false;
  } else if (op.EqualsText("initmatrix")) {
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    std::copy_n(identity, 6, psMatrix);
  } else if (op.EqualsText("setgray") || op.EqualsText("setrgbcolor") ||
             op.EqualsText("setcmykcolor")) {
    if (op.EqualsText("setgray")) {
      const int s = NeedOperands(1, name);
      SetRgbColor(true, o[s], o[s], o[s]);
    } else if (op.EqualsText("setrgbcolor")) {
      const int s = NeedOperands(3, name);
      SetRgbColor(true, o[s], o[s + 1], o[s + 2]);
    } else {
      const int s = NeedOperands(4, name);
      SetCmykColor(true, o[s], o[s + 1], o[s + 2], o[s + 3], false, 1.0);
    }
    fillColor = strokeColor;
    ++psColorOps;
  } else if (op.EqualsText("setlinewidth") || op.EqualsText("setlinecap") ||
             op.EqualsText("setlinejoin") || op.EqualsText("setmiterlimit") ||
             op.EqualsText("setdash") || op.EqualsText("setflat") ||
             op.EqualsText("setstrokeadjust")) {
    // Line and device parameters: the laser draws the path's centre line.
  } else if (op.EqualsText("image") || op.EqualsText("imagemask") || op.EqualsText("colorimage")) {
    return ReadImage(op);
  } else if (op.EqualsText("currentfile")) {
    PsOperandInfo file;
    file.kind = PsKind::kFile;
    return PushOperand(0.0, file);
  } else if (op.EqualsText("filter")) {
    // source [parameters] /name filter: the nearest file below the name is the source.
    if (operandCount < 2 || operandInfo[operandCount - 1].kind != PsKind::kName) {
      handled = false;
      return false;
    }
    int source = operandCount - 2;
    while (source >= 0 && operandInfo[source].kind != PsKind::kFile) --source;
    if (source < 0) {
      handled = false;
      return false;
    }
    PsOperandInfo file = operandInfo[source];
    if (file.filter == PsFilter::kNone) {
      const PsOperandInfo &n = operandInfo[operandCount - 1];
      file.filter = TokenIs(n.begin, n.end, "ASCII85Decode")    ? PsFilter::kAscii85
                    : TokenIs(n.begin, n.end, "ASCIIHexDecode") ? PsFilter::kAsciiHex
                                                                : PsFilter::kOther;
      file.filterName = n.begin;
      file.filterNameLength = static_cast<int32_t>(n.end - n.begin);
    }
    operandCount = source;
    return PushOperand(0.0, file);
  } else {
    handled = false;
    return false;
  }
  ClearOperands();
  return true;
}

// ---- Images -------------------------------------------------------------------------------------

namespace {

// Where an image's samples come from, as far as the text after the image operator is concerned.
struct ImageSource {
  enum Kind { kNone, kHex, kBinary, kAscii85, kAsciiHex, kUnknown } kind = kNone;
  // Bytes read per call of a reading procedure (0: the image's own count, as for a file).
  uint64_t chunk = 0;
  std::string what;  // why it cannot be followed (kUnknown)
};

// A procedure "{currentfile N string readhexstring pop}" and its kin; one that does not read the
// page's text reads nothing from it.
ImageSource ProcedureSource(const char *b, const char *e) {
  ImageSource s;
  bool currentFile = false;
  double lastNumber = 0;
  bool numberBefore = false;
  for (const char *p = b; p < e;) {
    if (IsWhite(*p) || IsDelimiter(*p)) {
      ++p;
      continue;
    }
    const char *t = TokenEnd(p);
    double v = 0;
    if (PlainNumber(p, t, v)) {
      lastNumber = v;
      numberBefore = true;
      p = t;
      continue;
    }
    if (TokenIs(p, t, "currentfile")) currentFile = true;
    if (TokenIs(p, t, "string") && numberBefore && lastNumber >= 1 && lastNumber <= 65535)
      s.chunk = static_cast<uint64_t>(lastNumber);
    if (TokenIs(p, t, "readhexstring")) s.kind = ImageSource::kHex;
    if (TokenIs(p, t, "readstring")) s.kind = ImageSource::kBinary;
    if (TokenIs(p, t, "ASCII85Decode")) s.kind = ImageSource::kAscii85;
    if (TokenIs(p, t, "ASCIIHexDecode")) s.kind = ImageSource::kAsciiHex;
    if (TokenIs(p, t, "filter") && s.kind != ImageSource::kAscii85 &&
        s.kind != ImageSource::kAsciiHex) {
      s.kind = ImageSource::kUnknown;
      s.what = "a procedure that reads the text through a filter";
      return s;
    }
    numberBefore = false;
    p = t;
  }
  if (!currentFile) return ImageSource{};
  if (s.kind == ImageSource::kNone) {
    s.kind = ImageSource::kUnknown;
    s.what = "a procedure that reads the text otherwise than by readhexstring or readstring";
  }
  return s;
}

ImageSource OperandSource(const PsOperandInfo &info) {
  ImageSource s;
  switch (info.kind) {
    case PsKind::kProc:
      return ProcedureSource(info.begin, info.end);
    case PsKind::kText:
      return s;  // the samples stand in the string
    case PsKind::kFile:
      if (info.filter == PsFilter::kNone) {
        s.kind = ImageSource::kBinary;
      } else if (info.filter == PsFilter::kAscii85) {
        s.kind = ImageSource::kAscii85;
      } else if (info.filter == PsFilter::kAsciiHex) {
        s.kind = ImageSource::kAsciiHex;
      } else {
        s.kind = ImageSource::kUnknown;
        s.what = "the filter " +
                 std::string(info.filterName, static_cast<size_t>(info.filterNameLength));
      }
      return s;
    default:
      s.kind = ImageSource::kUnknown;
      s.what = "a source not written out in the file";
      return s;
  }
}

// The value after "/key" in a dictionary's text: its token's start, or null.
const char *DictValue(const char *b, const char *e, const char *key) {
  const size_t n = std::strlen(key);
  for (const char *p = b; p + n + 1 <= e; ++p) {
    if (*p == '/' && std::memcmp(p + 1, key, n) == 0 &&
        (p + 1 + n == e || IsWhite(p[1 + n]) || IsDelimiter(p[1 + n]))) {
      const char *v = p + 1 + n;
      while (v < e && IsWhite(*v)) ++v;
      return v;
    }
  }
  return nullptr;
}

}  // namespace

bool LDxfParser::ReadImage(const XAString &op) {
  const int32_t line = Line() + 1;
  const char *name = op.Text();
  const auto refuse = [&](const std::string &why) {
    RefusePostScript(XAString::Format("The image (\"%s\" at line %d) %s", name,
                                      static_cast<int>(line), why.c_str()));
    return false;
  };
  const auto number = [&](int slot, double &v) {
    v = operands[slot];
    return operandInfo[slot].kind == PsKind::kNumber;
  };
  std::vector<ImageSource> sources;
  uint64_t bytesPerSource = 0;
  const bool mask = op.EqualsText("imagemask");
  if (operandCount > 0 && operandInfo[operandCount - 1].kind == PsKind::kDict &&
      !op.EqualsText("colorimage")) {
    // An image dictionary: its data is found in the text only by an end mark.
    const PsOperandInfo &d = operandInfo[operandCount - 1];
    const char *v = DictValue(d.begin, d.end, "DataSource");
    if (!v) return refuse("has no data source in its dictionary!");
    ImageSource s;
    if (*v == '{') {
      s = ProcedureSource(v + 1, d.end);
    } else if (*v == '(' || *v == '<') {
      s = ImageSource{};
    } else if (TokenIs(v, TokenEnd(v), "currentfile")) {
      const char *f = TokenEnd(v);
      while (f < d.end && IsWhite(*f)) ++f;
      const char *fe = f < d.end && *f == '/' ? TokenEnd(f + 1) : f;
      const char *after = fe;
      while (after < d.end && IsWhite(*after)) ++after;
      if (f < d.end && *f == '/' && TokenIs(after, TokenEnd(after), "filter")) {
        s.kind = TokenIs(f + 1, fe, "ASCII85Decode")    ? ImageSource::kAscii85
                 : TokenIs(f + 1, fe, "ASCIIHexDecode") ? ImageSource::kAsciiHex
                                                        : ImageSource::kUnknown;
        s.what = "the filter " + std::string(f + 1, fe);
      } else {
        s.kind = ImageSource::kUnknown;
        s.what = "the text read as bytes of a size its colour space gives";
      }
    } else {
      s.kind = ImageSource::kUnknown;
      s.what = "a source not written out in the file";
    }
    if (s.kind == ImageSource::kHex || s.kind == ImageSource::kBinary) {
      s.kind = ImageSource::kUnknown;
      s.what = "a procedure that reads a count its colour space gives";
    }
    sources.push_back(s);
  } else {
    // width height bits-or-polarity matrix source(s) [multi components]
    int components = 1;
    int sourceCount = 1;
    int s = 0;
    if (op.EqualsText("colorimage")) {
      const int top = NeedOperands(2, name);
      double multi = 0, n = 0;
      if (!number(top + 1, n) || !(n == 1 || n == 3 || n == 4))
        return refuse("does not give its number of colour components as 1, 3 or 4!");
      components = static_cast<int>(n);
      multi = operands[top];
      sourceCount = multi != 0 ? components : 1;
      operandCount -= 2;
    }
    s = NeedOperands(4 + sourceCount, name);
    double w = 0, h = 0, bits = 0;
    const bool sized = number(s, w) && number(s + 1, h) && w >= 1 && h >= 1 &&
                       w <= kImageSideLimit && h <= kImageSideLimit && w == std::floor(w) &&
                       h == std::floor(h);
    if (mask) {
      bits = 1;
    } else if (!number(s + 2, bits) ||
               !(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16)) {
      bits = 0;
    }
    for (int i = 0; i < sourceCount; ++i) sources.push_back(OperandSource(operandInfo[s + 4 + i]));
    const bool reads = std::any_of(sources.begin(), sources.end(), [](const ImageSource &x) {
      return x.kind == ImageSource::kHex || x.kind == ImageSource::kBinary;
    });
    if (reads && (!sized || bits == 0))
      return refuse("reads its data from the text without a size written out as numbers!");
    const uint64_t perSample =
        static_cast<uint64_t>(bits) * static_cast<uint64_t>(sourceCount == 1 ? components : 1);
    // The size counts only where it is one (an end mark finds the data otherwise).
    if (sized)
      bytesPerSource = (static_cast<uint64_t>(w) * perSample + 7) / 8 * static_cast<uint64_t>(h);
  }
  ClearOperands();
  ++psImages;
  if (psFirstImageLine == 0) psFirstImageLine = line;

  for (const ImageSource &s : sources) {
    if (s.kind == ImageSource::kUnknown) {
      return refuse("takes its data from " + s.what +
                    ", which this reader cannot pass over: the drawing after it cannot be found!");
    }
  }
  for (const ImageSource &s : sources) {
    if (s.kind == ImageSource::kNone) continue;
    if (s.kind == ImageSource::kAscii85 || s.kind == ImageSource::kAsciiHex) {
      // Up to and past the end mark.
      const char *mark = s.kind == ImageSource::kAscii85 ? "~>" : ">";
      const char *end = std::strstr(Cursor(), mark);
      if (!end)
        return refuse("data has no end mark \"" + std::string(mark) +
                      "\": the file ends inside it, the drawing is cut short!");
      end += std::strlen(mark);
      while (Cursor() < end) (void)NextChar();
      continue;
    }
    // A reading procedure fills its whole string each time it is called.
    const uint64_t chunk = s.chunk > 0 ? s.chunk : bytesPerSource;
    const uint64_t bytes = chunk == 0 ? 0 : (bytesPerSource + chunk - 1) / chunk * chunk;
    uint64_t passed = 0;
    if (s.kind == ImageSource::kBinary) {
      // The bytes start after the one white-space character that ends the operator's name.
      if (*Cursor() == '\r' && Cursor()[1] == '\n') {
        (void)NextChar();
      } else if (IsWhite(*Cursor()) && *Cursor()) {
        (void)NextChar();
      }
      while (passed < bytes && *Cursor()) {
        // NextChar reads CR LF as one character: count both.
        passed += (*Cursor() == '\r' && Cursor()[1] == '\n') ? 2 : 1;
        (void)NextChar();
      }
      if (passed < bytes)
        return refuse("data is cut short: the file ends after " + std::to_string(passed) +
                      " of its " + std::to_string(bytes) + " bytes!");
      continue;
    }
    uint64_t digits = 0;
    while (digits < 2 * bytes) {
      const char c = *Cursor();
      if (c == 0)
        return refuse("data is cut short: the file ends after " + std::to_string(digits / 2) +
                      " of its " + std::to_string(bytes) + " bytes!");
      if (IsHexDigit(c)) {
        ++digits;
      } else if (!IsWhite(c)) {
        return refuse("data ends at line " + std::to_string(Line() + 1) + " after " +
                      std::to_string(digits / 2) + " of its " + std::to_string(bytes) +
                      " bytes: the drawing after it cannot be found!");
      }
      (void)NextChar();
    }
  }
  return true;
}
