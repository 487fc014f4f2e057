// State of the PostScript and Illustrator reader beside its operand numbers: what each operand
// slot holds (a number, a string, an array, a procedure, a dictionary, a literal name or the file
// the page is read from), the subpaths of a PostScript path, and the graphics states that "gsave"
// keeps for "grestore".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "picture/import/clipregion.h"
#include "picture/lpic.h"

// The reader's work in the conversion's budget (units of about 4 ns): a point copied into a kept
// graphics state, a token of a definition run. The clips charge their own work.
inline constexpr int64_t kPsUnitsPerCopiedPoint = 8;
inline constexpr int64_t kPsUnitsPerToken = 32;
// Points of one clip's path: more than a metafile's clip may have.
inline constexpr size_t kPsClipPointsLimit = 65536;
// How deep definitions may run one another (a name that runs itself stops here), and how many
// tokens they may run in all.
inline constexpr int32_t kPsRunDepthLimit = 64;
inline constexpr int64_t kPsRunTokensLimit = int64_t{1} << 24;

enum class PsKind : uint8_t {
  kNumber,
  kText,      // "(...)", "<hex>" or "<~ascii85~>"
  kArray,     // "[...]"
  kProc,      // "{...}"
  kDict,      // "<<...>>"
  kName,      // "/name"
  kFile,      // "currentfile", with the filters read on it
  kOperator,  // an operator as "load" gives it: its name in the file's text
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
  // A procedure "bind" took: the count of definitions made before it (its names that were
  // operators then stay those operators).
  uint32_t boundAt = 0;
  // A file: the first filter read directly on the page's text (kNone: the text itself), and the
  // filter's name.
  PsFilter filter = PsFilter::kNone;
  const char *filterName = nullptr;
  int32_t filterNameLength = 0;
};

// A path (its subpaths before the last, and the last) as a graphics state kept it.
struct PsPathCopy {
  std::vector<std::vector<LPicPoint>> subpaths;
  std::vector<LPicPoint> path;
};

// What a name the file defines ("/name value def") means when the page runs it: a procedure
// (kProc) runs token by token from the file's text, an operator (kOperator, "/s /stroke load def")
// runs as that operator, any other value is pushed.
struct PsDefinition {
  double number = 0.0;
  PsOperandInfo value;
  int32_t line = 0;     // where the definition was made (from 1)
  int32_t depth = 0;    // the level of the dictionary stack it was made at
  uint32_t serial = 0;  // definitions made before it, and it (from 1)
};
// Each name's definitions, the innermost (latest) last.
using PsDefinitions = std::unordered_map<std::string, std::vector<PsDefinition>>;

// A graphics state kept by "gsave" (or Illustrator's "q").
struct PsGState {
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  LPicColor strokeColor;
  LPicColor fillColor;
  // The count of PostScript colour operators (setgray, setrgbcolor, setcmykcolor) at the save:
  // their colour belongs to the graphics state; Illustrator's colour operators set variables of
  // its prolog that "grestore" leaves alone.
  uint32_t colorOps = 0;
  // The path is copied only when it is about to change while the state is kept: until then
  // pathEpoch equals the reader's and the path in force is the kept one (a page that saves and
  // restores around a long path thousands of times copies nothing). States kept at one epoch
  // share one copy.
  uint64_t pathEpoch = 0;
  std::shared_ptr<const PsPathCopy> path;
  clip::Region clip;
};
