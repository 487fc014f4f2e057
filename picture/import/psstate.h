// State of the PostScript and Illustrator reader beside its operand numbers: what each operand
// slot holds (a number, a string, an array, a procedure, a dictionary, a literal name or the file
// the page is read from), the subpaths of a PostScript path, and the graphics states that "gsave"
// keeps for "grestore".
#pragma once

#include <cstdint>
#include <vector>

#include "picture/import/clipregion.h"
#include "picture/lpic.h"

enum class PsKind : uint8_t {
  kNumber,
  kText,   // "(...)", "<hex>" or "<~ascii85~>"
  kArray,  // "[...]"
  kProc,   // "{...}"
  kDict,   // "<<...>>"
  kName,   // "/name"
  kFile,   // "currentfile", with the filters read on it
};

// Filters that "filter" set on the page's own text, as far as the reader tells them apart.
enum class PsFilter : uint8_t { kNone, kAscii85, kAsciiHex, kOther };

struct PsOperandInfo {
  PsKind kind = PsKind::kNumber;
  // The token's text (procedures, dictionaries, arrays and literal names; without the brackets
  // for the first three and without the '/' for a name) and the line it starts on (from 1).
  const char *begin = nullptr;
  const char *end = nullptr;
  int32_t line = 0;
  // An array: its element count, whether every element is a number, and its first six numbers.
  int32_t count = 0;
  bool numeric = false;
  double values[6] = {};
  // A procedure, array or dictionary that holds a name the reader draws with: PostScript runs
  // it when something executes it, which this reader does not follow.
  bool draws = false;
  // A file: the first filter read directly on the page's text (kNone: the text itself), and the
  // filter's name.
  PsFilter filter = PsFilter::kNone;
  const char *filterName = nullptr;
  int32_t filterNameLength = 0;
};

// A graphics state kept by "gsave" (or Illustrator's "q").
struct PsGState {
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  LPicColor strokeColor;
  LPicColor fillColor;
  // The count of PostScript colour operators (setgray, setrgbcolor, setcmykcolor) at the save:
  // their colour belongs to the graphics state; Illustrator's colour operators set variables of
  // its prolog that "grestore" leaves alone.
  uint32_t colorOps = 0;
  std::vector<std::vector<LPicPoint>> subpaths;
  std::vector<LPicPoint> path;
  clip::Region clip;
};
