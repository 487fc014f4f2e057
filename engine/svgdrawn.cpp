#include "engine/svgdrawn.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/svgroad.h"
#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"

namespace {

constexpr char kSvgNs[] = "http://www.w3.org/2000/svg";
constexpr char kXlinkNs[] = "http://www.w3.org/1999/xlink";
// Rendered element copies a drawing may make through <use> before it is refused (a chain of uses
// doubling at each step grows past any machine); real drawings stay far below.
constexpr size_t kMaxInstances = 1'000'000;
// Nesting of elements and uses along one rendered branch.
constexpr int kMaxDepth = 1000;
// Nodes that substituting the drawing's own entities may add.
constexpr size_t kMaxEntityNodes = 1'000'000;
// Elements that copies made for <use> elements (so that each copy of a shape is filled as it is
// drawn) may add, and the rounds of them (each round parts the copies at one <use> more).
constexpr size_t kMaxCopiedElements = 100'000;
constexpr int kMaxCopyRounds = 8;
// What the reading holds an element (its node, its values for the cascade, its copies' records)
// and a byte of text (the tree's, the text written out and read again), for the budget's memory.
constexpr int64_t kBytesPerElement = 2048;
constexpr int64_t kBytesPerTextByte = 8;
// A compound selector tested against an element, in the budget's units (about 20 ns).
constexpr int64_t kUnitsPerCompoundTest = 4;
// Inkscape tries the ways a selector's descendant combinators can lie along an element's
// ancestors one after another (about 130 ns each): up to so many a drawing may ask of it. A
// selector of fewer combinators than kInkscapeSelectorFreeJoins is not counted (at most 2,048
// ways an element).
constexpr int64_t kInkscapeSelectorTries = int64_t{1} << 24;
constexpr int64_t kInkscapeSelectorFreeJoins = 12;
// Inkscape tries every selector of a sheet on every element, about 330 ns each (15,000 rules over
// 1,000 elements: 5 s): their product may take up to half its CPU time.
constexpr int64_t kInkscapeNsPerSelectorTest = 330;
// Inkscape reads a style attribute in time that grows faster than its length (100 KB 0.8 s,
// 1 MB 26 s); real drawings' are under a kilobyte.
constexpr int64_t kMaxStyleAttributeBytes = 64 << 10;
// Points Inkscape draws for a shape besides the numbers it is given, and for a character of text
// (a glyph's outline: 14 points a "W").
constexpr int64_t kPointsPerShape = 16;
constexpr int64_t kPointsPerCharacter = 16;
constexpr char kAbortedText[] = "Aborted!";

// The conversion the thread is reading a drawing for (a drawing inside it is read under it too).
thread_local const LCvtCtx *tPreparationContext = nullptr;

// ---- Small text helpers ---------------------------------------------------------------------

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Str(const xmlChar *s) {
  return s ? reinterpret_cast<const char *>(s) : std::string();
}
const xmlChar *X(const char *s) {
  return reinterpret_cast<const xmlChar *>(s);
}

bool IsElement(const xmlNode *n) {
  return n && n->type == XML_ELEMENT_NODE;
}
bool InNs(const xmlNode *n, const char *ns) {
  return n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char *>(n->ns->href), ns) == 0;
}
// SVG elements: in the SVG namespace, or in none (a drawing without xmlns, which Inkscape reads
// as SVG).
bool IsSvg(const xmlNode *n) {
  return IsElement(n) && (!n->ns || InNs(n, kSvgNs));
}
bool Named(const xmlNode *n, const char *name) {
  return IsSvg(n) && std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}
std::string Name(const xmlNode *n) {
  return Str(n->name);
}

// An attribute's value with the drawing's entities expanded.
std::string AttrValue(xmlDoc *doc, const xmlAttr *a) {
  xmlChar *v = xmlNodeListGetString(doc, a->children, 1);
  std::string s = Str(v);
  xmlFree(v);
  return s;
}
bool AttrInNs(const xmlAttr *a, const char *ns) {
  return a->ns && a->ns->href && std::strcmp(reinterpret_cast<const char *>(a->ns->href), ns) == 0;
}
const xmlAttr *PlainAttr(const xmlNode *n, const char *name) {
  for (const xmlAttr *a = n->properties; a; a = a->next) {
    if (!a->ns && std::strcmp(reinterpret_cast<const char *>(a->name), name) == 0) return a;
  }
  return nullptr;
}
std::string PlainValue(xmlDoc *doc, const xmlNode *n, const char *name) {
  const xmlAttr *a = PlainAttr(n, name);
  return a ? AttrValue(doc, a) : std::string();
}
// The element's reference: SVG 2's href, else xlink:href.
const xmlAttr *HrefAttr(const xmlNode *n) {
  if (const xmlAttr *a = PlainAttr(n, "href")) return a;
  for (const xmlAttr *a = n->properties; a; a = a->next) {
    if (AttrInNs(a, kXlinkNs) && std::strcmp(reinterpret_cast<const char *>(a->name), "href") == 0)
      return a;
  }
  return nullptr;
}

// The elements of the tree from root, in document order.
std::vector<xmlNode *> ElementsOf(xmlNode *root) {
  std::vector<xmlNode *> all, stack = {root};
  while (!stack.empty()) {
    xmlNode *n = stack.back();
    stack.pop_back();
    all.push_back(n);
    for (xmlNode *c = n->last; c; c = c->prev) {
      if (IsElement(c)) stack.push_back(c);
    }
  }
  return all;
}

// The label an element goes by in a message: <circle id="c">.
std::string Label(xmlDoc *doc, const xmlNode *n) {
  std::string s = "<" + Name(n);
  const std::string id = PlainValue(doc, n, "id");
  if (!id.empty()) s += " id=\"" + id + "\"";
  return s + ">";
}

// ---- Declarations (style attributes and sheet blocks) -------------------------------------

struct Declaration {
  std::string name;   // lower case
  std::string value;  // trimmed, without "!important"
  bool important = false;
  size_t begin = 0, end = 0;  // the declaration's bytes in its text (without the ';')
  size_t valueBegin = 0, valueEnd = 0;
};

// Blanks out comments, keeping every other byte where it is.
std::string WithoutComments(const std::string &text) {
  std::string s = text;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (quote) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == quote) {
        quote = 0;
      }
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t close = s.find("*/", i + 2);
      const size_t end = close == std::string::npos ? s.size() : close + 2;
      for (size_t k = i; k < end; ++k) s[k] = ' ';
      i = end - 1;
    }
  }
  return s;
}

// Where the block or statement that starts at `from` ends: the position of the first `stop`
// character outside quotes, parentheses and brackets before `to` (or `to`, at most the text's end).
size_t FindOutside(const std::string &s, size_t from, const char *stops,
                   size_t to = std::string::npos) {
  int depth = 0;
  char quote = 0;
  to = std::min(to, s.size());
  for (size_t i = from; i < to; ++i) {
    const char c = s[i];
    if (quote) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0 && std::strchr(stops, c)) {
      return i;
    }
  }
  return to;
}

// The declarations between from and to of a text without comments: each scan stops at `to`, so
// that a sheet's rules are read in time of the sheet's length, not of its length times its rules.
std::vector<Declaration> DeclarationsBetween(const std::string &s, size_t from, size_t to) {
  if (to > s.size()) to = s.size();
  std::vector<Declaration> out;
  size_t at = from;
  while (at < to) {
    size_t end = FindOutside(s, at, ";", to);
    const size_t colon = FindOutside(s, at, ":", end);
    if (colon < end) {
      Declaration d;
      d.name = Lower(Trim(s.substr(at, colon - at)));
      size_t vb = colon + 1, ve = end;
      while (vb < ve && std::isspace(static_cast<unsigned char>(s[vb]))) ++vb;
      while (ve > vb && std::isspace(static_cast<unsigned char>(s[ve - 1]))) --ve;
      std::string value = s.substr(vb, ve - vb);
      const size_t bang = value.rfind('!');
      if (bang != std::string::npos && Lower(Trim(value.substr(bang + 1))) == "important") {
        d.important = true;
        value = Trim(value.substr(0, bang));
      }
      d.value = value;
      d.begin = at;
      d.end = end;
      d.valueBegin = vb;
      d.valueEnd = ve;
      if (!d.name.empty()) out.push_back(std::move(d));
    }
    at = end + 1;
  }
  return out;
}

std::vector<Declaration> ParseDeclarations(const std::string &raw) {
  return DeclarationsBetween(WithoutComments(raw), 0, std::string::npos);
}

// The text with its CSS escapes written out ("u\72l(" is "url("), so that no escaped form of a
// reference passes for another word. A code point past ASCII becomes UTF-8; a NUL or one past
// Unicode the replacement character, as CSS reads them.
std::string CssUnescaped(const std::string &text) {
  if (text.find('\\') == std::string::npos) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    size_t k = i + 1;
    uint32_t code = 0;
    while (k < text.size() && k < i + 7 && std::isxdigit(static_cast<unsigned char>(text[k]))) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k++])));
      code = code * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (k == i + 1) {  // an escaped character stands for itself (a line end continues the text)
      if (text[k] != '\n') out += text[k];
      i = k;
      continue;
    }
    if (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
    if (code == 0 || code > 0x10FFFF) code = 0xFFFD;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    i = k - 1;
  }
  return out;
}

// The target of the first url() in a value that names something outside the file (not "#id",
// not data:); empty when there is none. Escapes are read as CSS reads them.
std::string OutsideUrl(const std::string &escaped) {
  const std::string value = CssUnescaped(escaped);
  const std::string lower = Lower(value);
  size_t at = 0;
  while ((at = lower.find("url(", at)) != std::string::npos) {
    const size_t close = FindOutside(value, at + 4, ")");
    std::string target = Trim(value.substr(at + 4, close - at - 4));
    if (target.size() >= 2 && (target[0] == '"' || target[0] == '\'') &&
        target.back() == target[0]) {
      target = Trim(target.substr(1, target.size() - 2));
    }
    if (!target.empty() && target[0] != '#' && Lower(target).rfind("data:", 0) != 0) return target;
    at = close;
  }
  return std::string();
}

// What a property's value becomes when its outside reference is dropped: a paint keeps the colour
// it names after the reference (its fallback), everything else is none.
std::string WithoutOutsideUrl(const std::string &property, const std::string &escaped) {
  const std::string value = CssUnescaped(escaped);
  if (property == "fill" || property == "stroke") {
    const size_t close = FindOutside(value, Lower(value).find("url(") + 4, ")");
    const std::string fallback = close < value.size() ? Trim(value.substr(close + 1)) : "";
    if (!fallback.empty()) return fallback;
  }
  return "none";
}

// ---- Properties ------------------------------------------------------------------------------

enum Prop {
  kOpacity,
  kVisibility,
  kDisplay,
  kFill,
  kFillOpacity,
  kStroke,
  kStrokeOpacity,
  kStrokeWidth,
  kMarkerStart,
  kMarkerMid,
  kMarkerEnd,
  kMask,
  kMaskType,
  kFillRule,
  kClipPath,
  kFilter,
  kPropCount
};
constexpr const char *kPropNames[kPropCount] = {
    "opacity",        "visibility",   "display",      "fill",       "fill-opacity", "stroke",
    "stroke-opacity", "stroke-width", "marker-start", "marker-mid", "marker-end",   "mask",
    "mask-type",      "fill-rule",    "clip-path",    "filter"};

// The properties a declaration sets ("marker" sets all three markers); none: -1.
int PropOf(const std::string &name, int *second = nullptr, int *third = nullptr) {
  if (name == "marker" && second && third) {
    *second = kMarkerMid;
    *third = kMarkerEnd;
    return kMarkerStart;
  }
  for (int p = 0; p < kPropCount; ++p) {
    if (name == kPropNames[p]) return p;
  }
  return -1;
}
bool Relevant(const std::string &name) {
  return name == "marker" || PropOf(name) >= 0;
}

enum class Source { kNone, kAttribute, kSheet, kStyle };
// A selector's weight as browsers rank it: ids, then classes, then types, each compared only where
// the ones before are equal (a hundred classes never outweigh one id).
struct Specificity {
  int ids = 0, classes = 0, types = 0;
  auto operator<=>(const Specificity &) const = default;
};
// Cascade rank: level (0 attribute, 1 sheet, 2 style, 3 important sheet, 4 important style),
// then specificity, then order; -1: nothing offered yet.
struct Rank {
  int level = -1;
  Specificity specificity;
  int order = 0;
  auto operator<=>(const Rank &) const = default;
};
struct Value {
  std::string text;  // lower-cased, trimmed
  Source source = Source::kNone;
  Rank rank;
};
using Specified = std::array<Value, kPropCount>;

// ---- Style sheets ------------------------------------------------------------------------------

struct Compound {
  std::string type;  // empty: any
  std::vector<std::string> classes;
  std::string id;
};
struct Selector {
  std::vector<Compound> parts;  // left to right
  std::vector<char> joins;      // between parts: ' ' descendant, '>' child
  Specificity specificity;
};
struct Rule {
  std::vector<Selector> selectors;
  std::vector<Declaration> declarations;  // the relevant ones
  std::string selectorText;
  int order = 0;
};

bool IdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A selector of types, classes and ids joined by descendant and child combinators; false for
// anything else (attributes, pseudo-classes, siblings, namespaces).
bool ParseSelector(const std::string &text, Selector &out) {
  const std::string s = Trim(text);
  size_t i = 0;
  char join = 0;
  while (i < s.size()) {
    Compound c;
    bool any = false;
    if (s[i] == '*') {
      ++i;
      any = true;
    } else if (IdentChar(s[i])) {
      const size_t b = i;
      while (i < s.size() && IdentChar(s[i])) ++i;
      c.type = s.substr(b, i - b);
      any = true;
    }
    while (i < s.size() && (s[i] == '.' || s[i] == '#')) {
      const char kind = s[i++];
      const size_t b = i;
      while (i < s.size() && IdentChar(s[i])) ++i;
      if (i == b) return false;
      if (kind == '.') {
        c.classes.push_back(s.substr(b, i - b));
      } else {
        if (!c.id.empty()) return false;
        c.id = s.substr(b, i - b);
      }
      any = true;
    }
    if (!any) return false;
    // Saturated: a selector of more than 2^31 parts cannot come from a drawing that is read.
    const auto add = [](int &count, size_t more) {
      count = static_cast<int>(std::min<size_t>(static_cast<size_t>(count) + more, INT32_MAX));
    };
    add(out.specificity.ids, c.id.empty() ? 0 : 1);
    add(out.specificity.classes, c.classes.size());
    add(out.specificity.types, c.type.empty() ? 0 : 1);
    if (!out.parts.empty()) out.joins.push_back(join);
    out.parts.push_back(std::move(c));
    bool blank = false;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i, blank = true;
    if (i >= s.size()) break;
    if (s[i] == '>') {
      ++i;
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      join = '>';
    } else if (blank) {
      join = ' ';
    } else {
      return false;
    }
  }
  return !out.parts.empty();
}

// An attribute's value without a copy where it is one plain text (as nearly always); else
// expanded into scratch.
std::string_view AttrText(xmlDoc *doc, const xmlAttr *a, std::string &scratch) {
  if (!a) return std::string_view();
  const xmlNode *c = a->children;
  if (!c) return std::string_view();
  if (!c->next && c->type == XML_TEXT_NODE && c->content)
    return std::string_view(reinterpret_cast<const char *>(c->content));
  scratch = AttrValue(doc, a);
  return scratch;
}

bool ClassListHas(std::string_view all, const std::string &cls) {
  size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && std::isspace(static_cast<unsigned char>(all[at]))) ++at;
    size_t end = at;
    while (end < all.size() && !std::isspace(static_cast<unsigned char>(all[end]))) ++end;
    if (end - at == cls.size() && all.compare(at, end - at, cls) == 0) return true;
    at = end;
  }
  return false;
}

bool MatchCompound(xmlDoc *doc, const xmlNode *n, const Compound &c) {
  if (!IsElement(n)) return false;
  if (!c.type.empty() && std::strcmp(reinterpret_cast<const char *>(n->name), c.type.c_str()) != 0)
    return false;
  std::string scratch;
  if (!c.id.empty() && AttrText(doc, PlainAttr(n, "id"), scratch) != c.id) return false;
  if (c.classes.empty()) return true;
  const std::string_view all = AttrText(doc, PlainAttr(n, "class"), scratch);
  for (const std::string &cls : c.classes) {
    if (!ClassListHas(all, cls)) return false;
  }
  return true;
}

struct Edit {
  size_t begin, end;
  std::string with;
};

std::string Applied(const std::string &text, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const Edit &a, const Edit &b) { return a.begin > b.begin; });
  std::string out = text;
  for (const Edit &e : edits) out.replace(e.begin, e.end - e.begin, e.with);
  return out;
}

// ---- The pass ----------------------------------------------------------------------------------

enum class Paint { kAbsent, kInherit, kNone, kClear, kShows };

Paint ParsePaint(const std::string &v) {
  if (v.empty()) return Paint::kAbsent;
  if (v == "inherit") return Paint::kInherit;
  if (v == "none") return Paint::kNone;
  if (v == "transparent") return Paint::kClear;
  if (v.rfind("url(", 0) == 0) return Paint::kShows;
  if (v[0] == '#') {
    const std::string hex = v.substr(1);
    if (hex.size() == 4 && hex[3] == '0') return Paint::kClear;
    if (hex.size() == 8 && hex.compare(6, 2, "00") == 0) return Paint::kClear;
    return Paint::kShows;
  }
  const size_t open = v.find('(');
  if (open != std::string::npos && v.back() == ')') {
    const std::string fn = Trim(v.substr(0, open));
    std::string args = v.substr(open + 1, v.size() - open - 2);
    std::string alpha;
    if (const size_t slash = args.find('/'); slash != std::string::npos) {
      alpha = args.substr(slash + 1);
    } else if (fn == "rgba" || fn == "hsla") {
      const size_t comma = args.rfind(',');
      if (comma != std::string::npos) alpha = args.substr(comma + 1);
    }
    alpha = Trim(alpha);
    if (!alpha.empty()) {
      char *end = nullptr;
      const double a = std::strtod(alpha.c_str(), &end);
      if (end != alpha.c_str() && a <= 0) return Paint::kClear;
    }
  }
  return Paint::kShows;
}

// A number or percentage at or below zero (an opacity, a width); false for what does not parse.
bool ZeroOrLess(const std::string &v) {
  if (v.empty()) return false;
  char *end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  return end != v.c_str() && x <= 0;
}
bool ExactlyZero(const std::string &v) {
  if (v.empty()) return false;
  char *end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  return end != v.c_str() && x == 0;
}
// A number or percentage at one or above.
bool OneOrMore(const std::string &v) {
  if (v.empty()) return true;
  char *end = nullptr;
  double x = std::strtod(v.c_str(), &end);
  if (end == v.c_str()) return v == "inherit" ? false : true;
  if (*end == '%') x /= 100;
  return x >= 1;
}

// What an element inherits, as far as showing goes.
struct Inherited {
  bool hidden = false;  // visibility hidden or collapse
  Paint fill = Paint::kShows;
  bool fillClear = false;  // fill-opacity 0
  Paint stroke = Paint::kNone;
  bool strokeClear = false;  // stroke-opacity 0
  bool strokeThin = false;   // stroke-width 0
  std::array<bool, 3> markers{};
  bool evenOdd = false;
  const std::string *fillText = nullptr;  // the fill as written (a mask's colour); null: black
};

enum class LeafKind { kNotRendered, kContainer, kUse, kShape, kLine, kImage, kText };

LeafKind KindOf(const xmlNode *n) {
  if (!IsSvg(n)) return LeafKind::kNotRendered;
  const std::string name = Name(n);
  if (name == "g" || name == "svg" || name == "a" || name == "switch") return LeafKind::kContainer;
  if (name == "use") return LeafKind::kUse;
  if (name == "path" || name == "rect" || name == "circle" || name == "ellipse" ||
      name == "polyline" || name == "polygon")
    return LeafKind::kShape;
  if (name == "line") return LeafKind::kLine;
  if (name == "image") return LeafKind::kImage;
  if (name == "text" || name == "flowRoot") return LeafKind::kText;
  return LeafKind::kNotRendered;
}

// A declaration that can make what it applies to invisible (display aside: Inkscape reads it).
bool Hides(const Declaration &d) {
  const std::string v = Lower(d.value);
  if (d.name == "opacity" || d.name == "fill-opacity" || d.name == "stroke-opacity")
    return ZeroOrLess(v);
  if (d.name == "visibility") return v == "hidden" || v == "collapse";
  if (d.name == "fill" || d.name == "stroke") {
    const Paint p = ParsePaint(v);
    return p == Paint::kNone || p == Paint::kClear;
  }
  if (d.name == "stroke-width") return ExactlyZero(v);
  if (d.name == "mask" || d.name == "clip-path" || d.name == "filter") return v != "none";
  if (d.name.rfind("marker", 0) == 0) return v == "none";
  return false;
}

class Pass {
 public:
  Pass(xmlDoc *doc, SvgForConverter &out, size_t bytes) : doc_(doc), out_(out), bytes_(bytes) {}

  bool Run() {
    xmlNode *root = xmlDocGetRootElement(doc_);
    if (!root) return true;
    if (!SubstituteEntities(root)) return false;
    DropOutsideEntities();
    DropOutsideReferences(root);
    if (!ReadSheets(root)) return false;
    Index(root);
    if (!ClipMasks(root)) return false;
    ClipViewports(root);
    specified_.clear();
    if (!InkscapeCanBound(root)) return false;
    if (!HideInvisible(root)) return false;
    if (!OutlineTranslucentFills(root)) return false;
    return true;
  }

 private:
  bool Refuse(const std::string &why) {
    if (out_.refusal.empty()) out_.refusal = why;
    return false;
  }
  void Outside(const std::string &what) {
    out_.outside.push_back(what);
    out_.changed = true;
  }

  // Entities in the element tree become what they stand for, so that the rest of the pass sees
  // (and may change) the elements they hold; an outside entity's reference goes.
  bool SubstituteEntities(xmlNode *root) {
    size_t added = 0;
    int64_t addedBytes = 0;
    std::vector<xmlNode *> stack = {root};
    while (!stack.empty()) {
      xmlNode *n = stack.back();
      stack.pop_back();
      for (xmlNode *c = n->children; c;) {
        xmlNode *next = c->next;
        if (c->type == XML_ENTITY_REF_NODE) {
          out_.changed = true;
          xmlEntity *e = xmlGetDocEntity(doc_, c->name);
          if (e && e->etype == XML_INTERNAL_GENERAL_ENTITY && e->children) {
            if (!EntityFits(e, added, addedBytes)) return false;
            xmlNode *copy = xmlDocCopyNodeList(doc_, e->children);
            // A text node added next to a text is merged into it: the scan goes on after the
            // node before the reference, over what came in (which may hold references too).
            xmlNode *before = c->prev;
            while (copy) {
              xmlNode *following = copy->next;
              copy->next = copy->prev = nullptr;
              copy->parent = nullptr;
              xmlAddPrevSibling(c, copy);
              copy = following;
            }
            xmlUnlinkNode(c);
            xmlFreeNode(c);
            c = before ? before->next : n->children;
            continue;
          }
          if (e && e->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            xmlAddPrevSibling(c, xmlNewDocText(doc_, e->content));
          }
          xmlUnlinkNode(c);
          xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
          stack.push_back(c);
        }
        c = next;
      }
    }
    return true;
  }

  // Counts what one more substitution of e adds, every node it holds at every depth and its text
  // (the references it holds count once here and again when they are substituted in turn), before
  // it is made; false, refused, when the whole would pass the bounds.
  bool EntityFits(xmlEntity *e, size_t &added, int64_t &addedBytes) {
    if (Stopped()) return false;
    auto known = entitySizes_.find(e);
    if (known == entitySizes_.end()) {
      std::pair<size_t, int64_t> size{0, 0};
      std::vector<const xmlNode *> stack;
      for (const xmlNode *k = e->children; k; k = k->next) stack.push_back(k);
      while (!stack.empty()) {
        const xmlNode *k = stack.back();
        stack.pop_back();
        ++size.first;
        if (k->type == XML_TEXT_NODE || k->type == XML_CDATA_SECTION_NODE) {
          if (k->content)
            size.second +=
                static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(k->content)));
        } else if (k->type == XML_ELEMENT_NODE) {
          for (const xmlNode *c = k->children; c; c = c->next) stack.push_back(c);
        }
      }
      known = entitySizes_.emplace(e, size).first;
    }
    added += known->second.first;
    addedBytes += known->second.second;
    if (added > kMaxEntityNodes) {
      return Refuse("The drawing's entities expand past what is read (" +
                    Grouped(static_cast<int64_t>(kMaxEntityNodes)) + " nodes)!");
    }
    if (context_ && !FitsMemory(*context_, 0,
                                static_cast<int64_t>(added) * kBytesPerElement +
                                    addedBytes * kBytesPerTextByte)) {
      return RefuseByBudget("expanding its entities");
    }
    return true;
  }

  // Entities the drawing would read from elsewhere become empty ones of its own.
  void DropOutsideEntities() {
    xmlDtd *dtd = doc_->intSubset;
    if (!dtd) return;
    for (xmlNode *n = dtd->children; n; n = n->next) {
      if (n->type != XML_ENTITY_DECL) continue;
      xmlEntity *e = reinterpret_cast<xmlEntity *>(n);
      const bool parameter = e->etype == XML_EXTERNAL_PARAMETER_ENTITY;
      if (e->etype != XML_EXTERNAL_GENERAL_PARSED_ENTITY &&
          e->etype != XML_EXTERNAL_GENERAL_UNPARSED_ENTITY && !parameter)
        continue;
      Outside(std::string(parameter ? "parameter entity \"" : "entity \"") + Str(e->name) +
              "\" (\"" + Str(e->SystemID ? e->SystemID : e->ExternalID) + "\")");
      xmlDict *dict = doc_->dict;
      for (const xmlChar **field : {&e->ExternalID, &e->SystemID, &e->URI}) {
        if (*field && !(dict && xmlDictOwns(dict, *field))) xmlFree(const_cast<xmlChar *>(*field));
        *field = nullptr;
      }
      if (e->content) xmlFree(e->content);
      e->content = xmlStrdup(X(""));
      e->length = 0;
      e->etype = parameter ? XML_INTERNAL_PARAMETER_ENTITY : XML_INTERNAL_GENERAL_ENTITY;
    }
  }

  void DropOutsideReferences(xmlNode *root) {
    // Style sheets named by processing instructions before the drawing.
    for (xmlNode *n = doc_->children; n;) {
      xmlNode *next = n->next;
      if (n->type == XML_PI_NODE && Str(n->name) == "xml-stylesheet") {
        Outside("<?xml-stylesheet " + Trim(Str(n->content)) + "?>");
        xmlUnlinkNode(n);
        xmlFreeNode(n);
      }
      n = next;
    }
    std::vector<xmlNode *> stack = {root};
    while (!stack.empty()) {
      xmlNode *n = stack.back();
      stack.pop_back();
      BindUndeclaredSvgPrefix(n);
      if (!DropFromElement(n)) continue;  // the element went
      // In document order, so that the references are named in it.
      for (xmlNode *c = n->last; c;) {
        xmlNode *before = c->prev;
        if (IsElement(c)) {
          stack.push_back(c);
        } else if (c->type == XML_PI_NODE && Str(c->name) == "xml-stylesheet") {
          // Out of place, but a reader may follow it all the same.
          Outside("<?xml-stylesheet " + Trim(Str(c->content)) + "?>");
          xmlUnlinkNode(c);
          xmlFreeNode(c);
        }
        c = before;
      }
    }
  }

  // A sheet in another language than CSS applies nowhere (its type says what reads it), but
  // Inkscape reads it as CSS, @import and all: its text goes, and what it named outside the file
  // is named.
  void DropUnreadSheet(xmlNode *style) {
    const std::string type = Lower(Trim(PlainValue(doc_, style, "type")));
    if (type.empty() || type == "text/css" || !style->children) return;
    xmlChar *content = xmlNodeGetContent(style);
    const std::string text = CssUnescaped(Str(content));
    xmlFree(content);
    const std::string lower = Lower(text);
    if (const size_t import = lower.find("@import"); import != std::string::npos) {
      Outside("<style type=\"" + type + "\"> " +
              Trim(text.substr(import, FindOutside(text, import, ";") - import)));
    } else if (const std::string url = OutsideUrl(text); !url.empty()) {
      Outside("<style type=\"" + type + "\"> url(" + url + ")");
    }
    while (style->children) {
      xmlNode *c = style->children;
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    out_.changed = true;
  }

  bool EmbeddedDrawingStays(const std::string &element, const std::string &url) {
    const size_t comma = url.find(',');
    if (comma == std::string::npos) return true;
    const std::string header = Lower(url.substr(5, comma - 5));
    if (header.rfind("image/svg+xml", 0) != 0) return true;
    const std::string payload = header.find(";base64") != std::string::npos
                                    ? FromBase64(url.substr(comma + 1))
                                    : FromPercents(url.substr(comma + 1));
    // Drawings inside drawings inside drawings: past a few, none is read.
    thread_local int nesting = 0;
    if (nesting >= 4) return false;
    ++nesting;
    const SvgForConverter inner = PrepareSvgForConverter(payload);
    --nesting;
    for (const std::string &o : inner.outside) Outside("<" + element + "> data: drawing's " + o);
    return inner.outside.empty() && inner.refusal.empty();
  }

  static std::string FromPercents(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  static std::string FromBase64(const std::string &s) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : s) {
      int v;
      if (c >= 'A' && c <= 'Z')
        v = c - 'A';
      else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 26;
      else if (c >= '0' && c <= '9')
        v = c - '0' + 52;
      else if (c == '+' || c == '-')
        v = 62;
      else if (c == '/' || c == '_')
        v = 63;
      else
        continue;  // blanks, line ends, '='
      bits = bits << 6 | static_cast<uint32_t>(v);
      if ((count += 6) >= 8) {
        count -= 8;
        out += static_cast<char>((bits >> count) & 0xFF);
      }
    }
    return out;
  }

  // The attribute's name as the drawing wrote it, with the prefix it is bound to.
  static std::string QualifiedName(const xmlAttr *a) {
    return a->ns && a->ns->prefix ? Str(a->ns->prefix) + ":" + Str(a->name) : Str(a->name);
  }

  // An element written with the "svg:" prefix that the drawing never binds is an SVG element to
  // Inkscape (its names are the qualified ones): it is bound here, so that this pass reads it as
  // Inkscape does.
  void BindUndeclaredSvgPrefix(xmlNode *n) {
    if (n->ns || std::strncmp(reinterpret_cast<const char *>(n->name), "svg:", 4) != 0) return;
    xmlNs *ns = xmlSearchNs(doc_, n, X("svg"));
    if (!ns) ns = xmlNewNs(n, X(kSvgNs), X("svg"));
    if (!ns || Str(ns->href) != kSvgNs) return;
    const std::string local = Name(n).substr(4);
    xmlNodeSetName(n, X(local.c_str()));
    xmlSetNs(n, ns);
    out_.changed = true;
  }

  // Every attribute Inkscape reads a location from, in whatever namespace the drawing binds it
  // to (or in none, or under a prefix it never binds: Inkscape goes by the written name): href
  // and xlink:href on every element but a link (an <a> in any namespace), and Inkscape's note of
  // where an image came from (absref). Each that names something outside the file goes; a <use>
  // or <image> left without a reference goes whole. False when the element itself was dropped.
  bool DropOutsideLocations(xmlNode *n) {
    const std::string name = Name(n);
    const std::string local = name.substr(name.rfind(':') + 1);
    const bool link = local == "a";  // in whatever namespace: no reader follows a link
    bool dropped = false, kept = false;
    std::vector<xmlAttr *> absrefs;
    for (xmlAttr *a = n->properties; a;) {
      xmlAttr *next = a->next;
      const std::string attr = Str(a->name);
      const std::string what = attr.substr(attr.rfind(':') + 1);
      if (what == "absref") {
        absrefs.push_back(a);
      } else if (what == "href" && !link) {
        const std::string value = Trim(AttrValue(doc_, a));
        const bool data = Lower(value).rfind("data:", 0) == 0;
        bool drop = !value.empty() && value[0] != '#' && !data;
        if (drop) Outside("<" + local + "> \"" + value + "\"");
        // An SVG image inside the file is a drawing Inkscape reads as well (into a bitmap, which
        // is not drawn): one that reaches outside, or cannot be read, goes.
        if (data && !EmbeddedDrawingStays(local, value)) {
          drop = true;
          out_.changed = true;
        }
        if (drop) {
          xmlRemoveProp(a);
          dropped = true;
        } else {
          kept = true;
        }
      }
      a = next;
    }
    // Read only where the element's reference fails: named where it has none (an outside one is
    // named already).
    for (xmlAttr *a : absrefs) {
      const std::string value = Trim(AttrValue(doc_, a));
      if (!kept && !dropped && !value.empty()) {
        Outside("<" + local + "> " + QualifiedName(a) + " \"" + value + "\"");
      }
      out_.changed = true;
      xmlRemoveProp(a);
    }
    if (dropped && !kept && IsSvg(n) && (local == "use" || local == "image")) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
      return false;
    }
    return true;
  }

  // url() naming another document, in the style attribute and every other attribute, in any
  // namespace: a paint keeps its fallback colour, anything else becomes none.
  void DropOutsideUrls(xmlNode *n) {
    for (xmlAttr *a = n->properties; a; a = a->next) {
      const std::string attr = Str(a->name);
      const std::string what = attr.substr(attr.rfind(':') + 1);
      if (what == "href" || what == "id" || what == "class") continue;
      const std::string value = AttrValue(doc_, a);
      std::string changed;
      if (what == "style") {
        std::vector<Edit> edits;
        for (const Declaration &d : ParseDeclarations(value)) {
          const std::string url = OutsideUrl(d.value);
          if (url.empty()) continue;
          Outside(d.name + ": url(" + url + ")");
          edits.push_back({d.valueBegin, d.valueEnd, WithoutOutsideUrl(d.name, d.value)});
        }
        if (edits.empty()) continue;
        changed = Applied(value, edits);
      } else {
        const std::string url = OutsideUrl(value);
        if (url.empty()) continue;
        Outside(QualifiedName(a) + "=\"url(" + url + ")\"");
        changed = WithoutOutsideUrl(what, Trim(value));
      }
      // The attribute itself, whatever its namespace (the list of attributes stays as it is).
      xmlNode *text = xmlNewDocText(doc_, X(changed.c_str()));
      if (!text) continue;
      xmlFreeNodeList(a->children);
      a->children = a->last = text;
      text->parent = reinterpret_cast<xmlNode *>(a);
    }
  }

  // False when the element itself was dropped.
  bool DropFromElement(xmlNode *n) {
    const std::string name = Name(n);
    if (n->ns && (Str(n->ns->href) == "http://www.w3.org/2001/XInclude" ||
                  Str(n->ns->href) == "http://www.w3.org/2003/XInclude")) {
      Outside("<" + name + "> \"" + PlainValue(doc_, n, "href") + "\"");
      xmlUnlinkNode(n);
      xmlFreeNode(n);
      return false;
    }
    if (!DropOutsideLocations(n)) return false;
    DropOutsideUrls(n);
    if (Named(n, "style")) DropUnreadSheet(n);
    return true;
  }

  // The drawing's <style> sheets: @import and outside url() go; rules that set a property this
  // pass reads are kept for the cascade.
  bool ReadSheets(xmlNode *root) {
    std::vector<xmlNode *> styles;
    for (xmlNode *n : ElementsOf(root)) {
      if (Named(n, "style")) styles.push_back(n);
    }
    int order = 0;
    for (xmlNode *style : styles) {
      const std::string type = Lower(Trim(PlainValue(doc_, style, "type")));
      if (!type.empty() && type != "text/css") continue;
      // A sheet is text: one that holds elements (a damaged drawing) might be read either way.
      for (xmlNode *c = style->children; c; c = c->next) {
        if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE &&
            c->type != XML_COMMENT_NODE)
          return Refuse("The drawing's <style> holds a <" + Name(c) + ">, which is not read here!");
      }
      xmlChar *content = xmlNodeGetContent(style);
      const std::string text = Str(content);
      xmlFree(content);
      std::vector<Edit> edits;
      if (!ReadSheet(text, edits, order)) return false;
      if (!edits.empty()) {
        // The sheet is written back whole, as one text.
        while (style->children) {
          xmlNode *c = style->children;
          xmlUnlinkNode(c);
          xmlFreeNode(c);
        }
        xmlAddChild(style, xmlNewDocText(doc_, X(Applied(text, edits).c_str())));
      }
    }
    return true;
  }

  bool ReadSheet(const std::string &raw, std::vector<Edit> &edits, int &order) {
    const std::string s = WithoutComments(raw);
    size_t at = 0;
    while (at < s.size()) {
      while (at < s.size() && (std::isspace(static_cast<unsigned char>(s[at])) || s[at] == ';' ||
                               s.compare(at, 4, "<!--") == 0 || s.compare(at, 3, "-->") == 0)) {
        at += s.compare(at, 4, "<!--") == 0 ? 4 : s.compare(at, 3, "-->") == 0 ? 3 : 1;
      }
      if (at >= s.size()) break;
      const size_t open = FindOutside(s, at, "{;");
      if (s[at] == '@') {
        const std::string keyword = Lower(s.substr(at, s.find_first_of(" \t\r\n{;(\"'", at) - at));
        if (open >= s.size() || s[open] == ';') {
          const size_t end = std::min(open + 1, s.size());
          if (keyword == "@import") {
            Outside("@import " + Trim(s.substr(at + 7, open - at - 7)));
            edits.push_back({at, end, ""});
          }
          at = end;
          continue;
        }
        const size_t close = BlockEnd(s, open);
        const std::string block = s.substr(open, close - open);
        const std::string url = OutsideUrl(block);
        if (!url.empty()) {
          Outside(keyword + " url(" + url + ")");
          edits.push_back({at, close, ""});
        } else if (keyword != "@font-face" && keyword != "@page") {
          for (const Declaration &d : ParseDeclarations(Flattened(block))) {
            if (Relevant(d.name)) {
              return Refuse("The drawing's style sheet sets \"" + d.name + "\" inside " + keyword +
                            ", which is not read here!");
            }
          }
        }
        at = close;
        continue;
      }
      if (open >= s.size() || s[open] == ';') {
        at = open + 1;
        continue;
      }
      const size_t close = FindOutside(s, open + 1, "}");
      Rule rule;
      rule.selectorText = Trim(s.substr(at, open - at));
      rule.order = order++;
      bool relevant = false;
      if (Stopped()) return false;
      for (const Declaration &d : DeclarationsBetween(s, open + 1, close)) {
        const std::string url = OutsideUrl(d.value);
        if (!url.empty()) {
          Outside(d.name + ": url(" + url + ")");
          edits.push_back({d.valueBegin, d.valueEnd, WithoutOutsideUrl(d.name, d.value)});
          Declaration kept = d;
          kept.value = WithoutOutsideUrl(d.name, d.value);
          if (Relevant(d.name)) rule.declarations.push_back(kept), relevant = true;
          continue;
        }
        if (Relevant(d.name)) {
          rule.declarations.push_back(d);
          relevant = true;
        }
      }
      if (relevant) {
        size_t from = 0;
        bool read = true;
        while (read && from <= rule.selectorText.size()) {
          const size_t comma = FindOutside(rule.selectorText, from, ",");
          Selector sel;
          read = ParseSelector(rule.selectorText.substr(from, comma - from), sel);
          rule.selectors.push_back(std::move(sel));
          from = comma + 1;
        }
        if (read) {
          rules_.push_back(std::move(rule));
        } else {
          // A rule this pass cannot match matters only where it could hide, or show what the
          // pass would hide (told at the end).
          const std::string why = "The drawing's style sheet sets \"" + rule.declarations[0].name +
                                  "\" for \"" + rule.selectorText +
                                  "\", a selector that is not read here!";
          for (const Declaration &d : rule.declarations) {
            if (Hides(d)) return Refuse(why);
          }
          if (unread_.empty()) unread_ = why;
        }
      }
      at = close + 1;
    }
    return true;
  }

  static size_t BlockEnd(const std::string &s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
      if (s[i] == '{') ++depth;
      if (s[i] == '}' && --depth == 0) return i + 1;
    }
    return s.size();
  }
  static std::string Flattened(const std::string &block) {
    std::string s = block;
    for (char &c : s) {
      if (c == '{' || c == '}') c = ';';
    }
    return s;
  }

  void Index(xmlNode *root) {
    for (xmlNode *n : ElementsOf(root)) {
      if (const xmlAttr *id = PlainAttr(n, "id")) ids_.emplace(AttrValue(doc_, id), n);
    }
    // The cascade holds its values in lower case: an id that no other id matches but for case
    // is found from them as well (one that another does is found by none).
    for (const auto &[id, n] : ids_) {
      const auto [at, added] = caseless_.emplace(Lower(id), n);
      if (!added && at->second != n) at->second = nullptr;
    }
  }

  xmlNode *ById(const std::string &id) const {
    const auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : it->second;
  }
  // "#id" or "url(#id)" to the element.
  xmlNode *Referenced(const std::string &value) const {
    std::string v = Trim(value);
    if (Lower(v).rfind("url(", 0) == 0) {
      const size_t close = v.find(')');
      v = Trim(v.substr(4, close == std::string::npos ? std::string::npos : close - 4));
      if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'')) v = v.substr(1, v.size() - 2);
    }
    if (v.size() < 2 || v[0] != '#') return nullptr;
    if (xmlNode *n = ById(v.substr(1))) return n;
    if (Lower(v) != v) return nullptr;  // as written: ids are told apart by case
    const auto it = caseless_.find(v.substr(1));
    return it == caseless_.end() ? nullptr : it->second;
  }

  void Offer(Value &slot, const std::string &text, Source source, const Rank &rank) {
    if (rank < slot.rank) return;
    slot.text = Lower(Trim(text));
    slot.source = source;
    slot.rank = rank;
  }
  void OfferDeclaration(Specified &s, const Declaration &d, Source source, const Rank &rank) {
    int second = -1, third = -1;
    const int p = PropOf(d.name, &second, &third);
    for (const int q : {p, second, third}) {
      if (q >= 0) Offer(s[static_cast<size_t>(q)], d.value, source, rank);
    }
  }

  const Specified &SpecifiedOf(xmlNode *n) {
    const auto found = specified_.find(n);
    if (found != specified_.end()) return found->second;
    Specified s;
    for (const xmlAttr *a = n->properties; a; a = a->next) {
      if (a->ns) continue;
      const std::string name = Str(a->name);
      if (name == "style") continue;
      int second = -1, third = -1;
      const int p = PropOf(name, &second, &third);
      if (p < 0 || name == "marker") continue;  // "marker" is no attribute
      Offer(s[static_cast<size_t>(p)], AttrValue(doc_, a), Source::kAttribute, Rank{0, {}, 0});
    }
    OfferSheetRules(n, s);
    if (const xmlAttr *style = PlainAttr(n, "style")) {
      for (const Declaration &d : ParseDeclarations(AttrValue(doc_, style))) {
        OfferDeclaration(s, d, Source::kStyle, Rank{d.important ? 4 : 2, {}, 0});
      }
    }
    return specified_.emplace(n, std::move(s)).first->second;
  }

  static Inherited Compute(const Inherited &parent, const Specified &s) {
    Inherited c = parent;
    const std::string &vis = s[kVisibility].text;
    if (vis == "hidden" || vis == "collapse") c.hidden = true;
    if (vis == "visible") c.hidden = false;
    const Paint fill = ParsePaint(s[kFill].text);
    if (fill != Paint::kAbsent && fill != Paint::kInherit) {
      c.fill = fill;
      c.fillText = &s[kFill].text;
    }
    const Paint stroke = ParsePaint(s[kStroke].text);
    if (stroke != Paint::kAbsent && stroke != Paint::kInherit) c.stroke = stroke;
    if (!s[kFillOpacity].text.empty() && s[kFillOpacity].text != "inherit")
      c.fillClear = ZeroOrLess(s[kFillOpacity].text);
    if (!s[kStrokeOpacity].text.empty() && s[kStrokeOpacity].text != "inherit")
      c.strokeClear = ZeroOrLess(s[kStrokeOpacity].text);
    if (!s[kStrokeWidth].text.empty() && s[kStrokeWidth].text != "inherit")
      c.strokeThin = ExactlyZero(s[kStrokeWidth].text);
    for (int m = 0; m < 3; ++m) {
      const std::string &v = s[static_cast<size_t>(kMarkerStart + m)].text;
      if (!v.empty() && v != "inherit") c.markers[static_cast<size_t>(m)] = v != "none";
    }
    const std::string &rule = s[kFillRule].text;
    if (rule == "evenodd") c.evenOdd = true;
    if (rule == "nonzero") c.evenOdd = false;
    return c;
  }

  // What an element inherits in the document (not through a <use>): its ancestors' computed values.
  Inherited InheritedAt(xmlNode *n) {
    std::vector<xmlNode *> chain;
    for (xmlNode *up = n->parent; IsElement(up); up = up->parent) chain.push_back(up);
    Inherited c;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) c = Compute(c, SpecifiedOf(*it));
    return c;
  }

  // ---- Style sheet matching ----

  // The rules' selectors are filed under their rightmost part's id, else its first class, else
  // its type, else with those tried on every element (as browsers file them), so that an element
  // is tried only against the selectors that can match it.
  struct SelectorRef {
    uint32_t rule, selector;
  };
  struct Filed {
    std::vector<SelectorRef> refs;
    int64_t parts = 0;  // parts of its selectors of more than one part
  };

  void FileSelectors() {
    filed_ = true;
    for (size_t r = 0; r < rules_.size(); ++r) {
      for (size_t k = 0; k < rules_[r].selectors.size(); ++k) {
        const Selector &sel = rules_[r].selectors[k];
        if (sel.parts.empty()) continue;
        const Compound &last = sel.parts.back();
        Filed &f = !last.id.empty()        ? byId_[last.id]
                   : !last.classes.empty() ? byClass_[last.classes[0]]
                   : !last.type.empty()    ? byType_[last.type]
                                           : anyElement_;
        f.refs.push_back({static_cast<uint32_t>(r), static_cast<uint32_t>(k)});
        if (sel.parts.size() > 1) f.parts += static_cast<int64_t>(sel.parts.size());
      }
    }
    if (!rules_.empty()) (void)ChargeMatching();
  }

  // The selectors filed where an element may find them, each list once (an element's class may
  // be written twice).
  void CandidatesOf(xmlNode *n, std::vector<const Filed *> &lists) {
    lists.clear();
    const auto add = [&lists](const auto &map, const std::string &key) {
      const auto it = map.find(key);
      if (it != map.end() && std::find(lists.begin(), lists.end(), &it->second) == lists.end())
        lists.push_back(&it->second);
    };
    std::string scratch;
    if (!byId_.empty()) add(byId_, std::string(AttrText(doc_, PlainAttr(n, "id"), scratch)));
    if (!byClass_.empty()) {
      const std::string all(AttrText(doc_, PlainAttr(n, "class"), scratch));
      size_t at = 0;
      while (at < all.size()) {
        while (at < all.size() && std::isspace(static_cast<unsigned char>(all[at]))) ++at;
        size_t end = at;
        while (end < all.size() && !std::isspace(static_cast<unsigned char>(all[end]))) ++end;
        if (end > at) add(byClass_, all.substr(at, end - at));
        at = end;
      }
    }
    if (!byType_.empty()) add(byType_, Name(n));
    if (!anyElement_.refs.empty()) lists.push_back(&anyElement_);
  }

  // Before any selector is matched, what matching them all costs at most (each selector against
  // each element its rightmost part is filed for, along the element's ancestors for one of more
  // parts), taken from the budget: a sheet whose matching passes its share is refused at once.
  // Inkscape's own matching tries the ways a selector's descendant combinators can lie along the
  // ancestors one by one (a selector of 26 of them over 26 groups: 9 s, 30 of them: over 60 s):
  // a drawing whose selectors would make it try more than kInkscapeSelectorTries is refused too.
  bool ChargeMatching() {
    int64_t units = 0, inkscapeTries = 0, elements = 0, selectors = 0;
    for (const Rule &rule : rules_) selectors += static_cast<int64_t>(rule.selectors.size());
    const auto add = [](int64_t &sum, int64_t more) {
      sum = more > INT64_MAX - sum ? INT64_MAX : sum + more;
    };
    std::vector<const Filed *> lists;
    std::vector<std::pair<xmlNode *, int64_t>> stack;
    if (xmlNode *root = xmlDocGetRootElement(doc_)) stack.push_back({root, 1});
    while (!stack.empty()) {
      const auto [n, depth] = stack.back();
      stack.pop_back();
      for (xmlNode *c = n->last; c; c = c->prev) {
        if (IsElement(c)) stack.push_back({c, depth + 1});
      }
      if (Stopped()) return false;
      ++elements;
      CandidatesOf(n, lists);
      for (const Filed *f : lists) {
        add(units, static_cast<int64_t>(f->refs.size()));
        add(units, f->parts > INT64_MAX / depth ? INT64_MAX : f->parts * depth);
        if (f->parts == 0) continue;
        for (const SelectorRef &ref : f->refs) {
          const Selector &sel = rules_[ref.rule].selectors[ref.selector];
          const int64_t descendants = std::count(sel.joins.begin(), sel.joins.end(), ' ');
          if (descendants < kInkscapeSelectorFreeJoins || descendants >= depth) continue;
          if (!MatchCompound(doc_, n, sel.parts.back())) continue;
          add(inkscapeTries, descendants >= 62 ? INT64_MAX : int64_t{1} << descendants);
          if (inkscapeTries > kInkscapeSelectorTries) {
            return Refuse(
                "The drawing is too complex to convert: Inkscape's matching of its "
                "style sheet's selector \"" +
                rules_[ref.rule].selectorText.substr(0, 80) +
                (rules_[ref.rule].selectorText.size() > 80 ? "..." : "") +
                "\" would try more than the " + Grouped(kInkscapeSelectorTries) +
                " ways of matching a drawing may ask of it!");
          }
        }
      }
    }
    const int64_t inkscapeMs = context_ ? InkscapeCpuMs(context_->inputBytes) : 0;
    if (inkscapeMs > 0 && elements > 0 &&
        selectors > inkscapeMs * 1'000'000 / 2 / kInkscapeNsPerSelectorTest / elements) {
      return Refuse("The drawing is too complex to convert: Inkscape's matching of its " +
                    Grouped(selectors) + " style sheet selectors against its " + Grouped(elements) +
                    " elements would take more than the half of the " +
                    Grouped((inkscapeMs + 999) / 1000) +
                    " s of CPU time (Inkscape's share) a file of " + Grouped(context_->inputBytes) +
                    " bytes allows for its conversion!");
    }
    // Every element's values are worked out twice: before the masks become clips and after.
    if (context_ && !SpendWork(*context_, units > INT64_MAX / (2 * kUnitsPerCompoundTest)
                                              ? INT64_MAX
                                              : units * 2 * kUnitsPerCompoundTest)) {
      return RefuseByBudget("matching its style sheet's selectors against its elements");
    }
    return true;
  }

  // The sheet's rules that match n, offered at their rank.
  void OfferSheetRules(xmlNode *n, Specified &s) {
    if (rules_.empty()) return;
    if (!filed_) FileSelectors();
    if (!out_.refusal.empty() || Stopped()) return;  // refused: nothing more is matched
    std::vector<const Filed *> lists;
    CandidatesOf(n, lists);
    for (const Filed *f : lists) {
      for (const SelectorRef &ref : f->refs) {
        const Rule &rule = rules_[ref.rule];
        const Selector &sel = rule.selectors[ref.selector];
        if (!Matches(n, sel)) continue;
        for (const Declaration &d : rule.declarations) {
          OfferDeclaration(s, d, Source::kSheet,
                           Rank{d.important ? 3 : 1, sel.specificity, rule.order});
        }
      }
    }
  }

  // Whether sel matches n. Its parts are matched along n's ancestors from the outermost part in,
  // each part against each ancestor once: a descendant combinator tried afresh for every way the
  // parts before it could lie would grow with the ways (exponentially in the parts).
  bool Matches(xmlNode *n, const Selector &sel) {
    if (!MatchCompound(doc_, n, sel.parts.back())) return false;
    const size_t parts = sel.parts.size();
    if (parts == 1) return true;
    chain_.clear();
    for (xmlNode *up = n; IsElement(up); up = up->parent) chain_.push_back(up);
    const size_t depth = chain_.size();
    // reach[i]: the parts so far match with the last of them at chain_[i]; above[i]: at i or
    // farther out.
    reach_.assign(depth, 0);
    above_.assign(depth + 1, 0);
    for (size_t p = 0; p + 1 < parts; ++p) {
      bool any = false;
      for (size_t i = 1; i < depth; ++i) {  // outwards: reach_[i + 1] is still the last part's
        bool ok = p == 0 || (sel.joins[p - 1] == '>' ? i + 1 < depth && reach_[i + 1] != 0
                                                     : above_[i + 1] != 0);
        ok = ok && MatchCompound(doc_, chain_[i], sel.parts[p]);
        reach_[i] = ok ? 1 : 0;
        any = any || ok;
      }
      if (!any) return false;
      above_[depth] = 0;
      for (size_t i = depth; i-- > 0;) above_[i] = static_cast<char>(above_[i + 1] | reach_[i]);
    }
    return sel.joins[parts - 2] == '>' ? reach_[1] != 0 : above_[1] != 0;
  }

  // ---- What Inkscape is handed: within the budget ----

  // The user's abort, seen as a refusal of its own.
  bool Stopped() {
    if (!context_ || !context_->abortFlag.load()) return false;
    if (out_.refusal.empty()) out_.refusal = kAbortedText;
    return true;
  }

  bool RefuseByBudget(const char *step) {
    char text[320];
    BudgetRefusalText(*context_, step, text);
    return Refuse(text);
  }

  static std::string Grouped(int64_t v) {
    char text[32];
    GroupedDigits(v, text);
    return text;
  }

  // Calls `each` on what n draws in its place: a <use>'s target (a symbol's children), a
  // container's children; true where a <use> draws a target (a copy is made).
  template <typename Each>
  bool EachDrawnThrough(xmlNode *n, LeafKind kind, Each &&each) {
    if (kind == LeafKind::kContainer) {
      for (xmlNode *c = n->children; c; c = c->next) each(c);
      return false;
    }
    if (kind != LeafKind::kUse) return false;
    const xmlAttr *href = HrefAttr(n);
    xmlNode *target = href ? Referenced(AttrValue(doc_, href)) : nullptr;
    if (!target) return false;
    if (Named(target, "symbol")) {
      for (xmlNode *c = target->children; c; c = c->next) each(c);
    } else {
      each(target);
    }
    return true;
  }

  // Points Inkscape draws for n where it is drawn, each copy a <use> makes counted (up to the
  // first count past INT64_MAX / 2): a shape's numbers, a text's characters as glyph outlines.
  int64_t DrawnPointsOf(xmlNode *n, int depth) {
    const LeafKind kind = KindOf(n);
    if (kind == LeafKind::kNotRendered || depth > kMaxDepth) return 0;
    const auto known = drawnPoints_.find(n);
    if (known != drawnPoints_.end()) return known->second;
    drawnPoints_[n] = 0;  // a use that comes back here adds nothing
    static constexpr int64_t kTop = INT64_MAX / 2;
    int64_t points = 0;
    const auto add = [&points](int64_t more) { points = std::min(points + more, kTop); };
    if (kind == LeafKind::kUse || kind == LeafKind::kContainer) {
      const bool copies =
          EachDrawnThrough(n, kind, [&](xmlNode *c) { add(DrawnPointsOf(c, depth + 1)); });
      drawsCopies_ = drawsCopies_ || copies;
    } else if (kind == LeafKind::kText) {
      add(kPointsPerShape + kPointsPerCharacter * TextBytes(n, depth));
    } else {
      add(kPointsPerShape);
      std::string scratch;
      for (const char *numbers : {"d", "points"}) {
        const std::string_view text = AttrText(doc_, PlainAttr(n, numbers), scratch);
        int64_t count = 0;
        bool inNumber = false;
        for (const char c : text) {
          const bool digit = c >= '0' && c <= '9';
          if (digit && !inNumber) ++count;
          inNumber = digit || c == '.' || ((c == 'e' || c == 'E') && inNumber);
        }
        add((count + 1) / 2);
      }
    }
    drawnPoints_[n] = points;
    return points;
  }

  static int64_t TextBytes(const xmlNode *n, int depth) {
    int64_t bytes = 0;
    if (depth > kMaxDepth) return 0;
    for (const xmlNode *k = n->children; k; k = k->next) {
      if (k->type == XML_TEXT_NODE || k->type == XML_CDATA_SECTION_NODE) {
        if (k->content)
          bytes += static_cast<int64_t>(std::strlen(reinterpret_cast<const char *>(k->content)));
      } else if (IsElement(k)) {
        bytes += TextBytes(k, depth + 1);
      }
    }
    return bytes;
  }

  // What Inkscape cannot bound, refused before it starts: a style attribute it reads in time
  // growing faster than its length (1 MB: 26 s), and more points to draw than the budget's
  // memory lets the picture hold.
  bool InkscapeCanBound(xmlNode *root) {
    if (!out_.refusal.empty() || Stopped()) return false;
    for (xmlNode *n : ElementsOf(root)) {
      const xmlAttr *style = PlainAttr(n, "style");
      if (!style) continue;
      std::string scratch;
      const size_t bytes = AttrText(doc_, style, scratch).size();
      if (bytes > kMaxStyleAttributeBytes) {
        return Refuse("The drawing's " + Label(doc_, n) + " has a style attribute of " +
                      Grouped(static_cast<int64_t>(bytes)) + " bytes, more than the " +
                      Grouped(kMaxStyleAttributeBytes) +
                      " bytes Inkscape reads within the conversion's budget!");
      }
    }
    if (!context_) return true;
    const int64_t points = DrawnPointsOf(root, 0);
    if (points > BudgetPictureRoom(*context_)) {
      (void)FitsMemory(
          *context_,
          points > INT64_MAX / kBudgetPictureShare ? INT64_MAX : points * kBudgetPictureShare, 0);
      const std::string step = "drawing the " + Grouped(points) + " points of its shapes" +
                               (drawsCopies_ ? " (each copy a <use> makes counted)" : "");
      return RefuseByBudget(step.c_str());
    }
    return true;
  }

  // ---- Masks ----

  bool ClipMasks(xmlNode *root) {
    const std::vector<xmlNode *> all = ElementsOf(root);
    std::unordered_map<xmlNode *, std::string> clips;  // mask -> its clip path's id
    for (xmlNode *n : all) {
      if (!IsSvg(n) || Named(n, "mask")) continue;
      const Value mask = SpecifiedOf(n)[kMask];
      if (mask.text.empty() || mask.text == "none") continue;
      xmlNode *m = Referenced(mask.text);
      if (!Named(m, "mask")) continue;  // as Inkscape draws it
      const std::string who = "The drawing's mask \"" + PlainValue(doc_, m, "id") + "\" on " +
                              Label(doc_, n) + " cannot be drawn as it shows";
      bool white = false, black = false;
      std::string why;
      if (!ReadMask(m, white, black, why)) return Refuse(who + ": " + why + "!");
      if (mask.source == Source::kSheet)
        return Refuse(who + ": a style sheet sets it, which is not changed here!");
      if (white && black) {
        return Refuse(who + ": black shapes cut holes into white ones!");
      }
      if (!white) {
        maskHidden_.insert(n);  // a mask of black shapes, or of none, shows nothing
        continue;
      }
      const Value clip = SpecifiedOf(n)[kClipPath];
      if (!clip.text.empty() && (clip.text != "none" || clip.source != Source::kAttribute)) {
        return Refuse(who + ": the element has a clip path as well!");
      }
      Box region{};
      bool bounded = false;
      if (!MaskRegion(m, n, bounded, region, why)) return Refuse(who + ": " + why + "!");
      std::string &shared = clips[m];
      // The mask's shapes cut to its region make a clip of the element's own (a region in the
      // element's bounding box is the element's).
      std::string id = bounded ? std::string() : shared;
      if (id.empty()) {
        id = MakeClip(m);
        if (bounded && !CutToRegion(ById(id), region, why)) return Refuse(who + ": " + why + "!");
        if (!bounded) shared = id;
      }
      RemoveMaskFrom(n);
      // As an attribute: Inkscape reads a clip path in a style attribute only with a complaint.
      xmlSetProp(n, X("clip-path"), X(("url(#" + id + ")").c_str()));
      ++out_.masksClipped;
    }
    return true;
  }

  // A mask of plain, fully opaque shapes: white ones show (any opaque colour in an alpha mask),
  // black ones hide.
  bool ReadMask(xmlNode *m, bool &white, bool &black, std::string &why) {
    const Specified &ms = SpecifiedOf(m);
    const bool alpha = ms[kMaskType].text == "alpha";
    const Inherited base = Compute(InheritedAt(m), ms);
    for (xmlNode *c = m->children; c; c = c->next) {
      if (!IsElement(c)) continue;
      if (!IsSvg(c) || Named(c, "title") || Named(c, "desc")) continue;
      const LeafKind kind = KindOf(c);
      const Specified &s = SpecifiedOf(c);
      if (s[kDisplay].text == "none") continue;
      if (kind != LeafKind::kShape) {
        why = "it holds a <" + Name(c) + ">";
        return false;
      }
      const Inherited k = Compute(base, s);
      const bool stroked =
          k.stroke != Paint::kNone && k.stroke != Paint::kClear && !k.strokeClear && !k.strokeThin;
      if (k.hidden || k.fill == Paint::kNone || k.fill == Paint::kClear || k.fillClear) continue;
      if (stroked || !OneOrMore(s[kOpacity].text) || !OneOrMore(s[kFillOpacity].text) ||
          (!s[kFilter].text.empty() && s[kFilter].text != "none") ||
          (!s[kMask].text.empty() && s[kMask].text != "none") ||
          (!s[kClipPath].text.empty() && s[kClipPath].text != "none")) {
        why = "its " + Label(doc_, c) + " is not a plain opaque fill";
        return false;
      }
      const std::string colour = k.fillText ? *k.fillText : "black";
      const bool isWhite = colour == "white" || colour == "#fff" || colour == "#ffffff" ||
                           colour == "rgb(255,255,255)" || colour == "rgb(100%,100%,100%)";
      const bool isBlack = colour == "black" || colour == "#000" || colour == "#000000" ||
                           colour == "rgb(0,0,0)" || colour == "rgb(0%,0%,0%)";
      if (k.fill != Paint::kShows || (!alpha && !isWhite && !isBlack) ||
          colour.rfind("url(", 0) == 0) {
        why = "its " + Label(doc_, c) + " is filled with " + colour +
              (colour.rfind("url(", 0) == 0 ? " (a gradient or pattern)"
                                            : ", neither white nor black");
        return false;
      }
      (alpha || isWhite ? white : black) = true;
    }
    return true;
  }

  // ---- A mask's own region ----

  struct Box {
    double x0, y0, x1, y1;
  };

  // A number, or a percentage as a fraction.
  static bool Fraction(const std::string &text, double &value) {
    const std::string t = Trim(text);
    char *end = nullptr;
    value = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || !std::isfinite(value)) return false;
    if (*end == '%') {
      value /= 100;
      ++end;
    }
    return *end == 0;
  }

  // The numbers of an attribute, as many as it lists (points, a path's data, a transform's).
  static std::vector<double> Numbers(const std::string &text) {
    std::vector<double> out;
    const char *at = text.c_str();
    while (*at) {
      char *end = nullptr;
      const double v = std::strtod(at, &end);
      if (end == at) {
        ++at;
        continue;
      }
      out.push_back(v);
      at = end;
    }
    return out;
  }

  // The element's transform attribute as a matrix (a b c d e f); false for one not read.
  bool TransformOf(xmlNode *n, std::array<double, 6> &m) {
    m = {1, 0, 0, 1, 0, 0};
    const std::string text = Lower(PlainValue(doc_, n, "transform"));
    size_t at = 0;
    while (true) {
      const size_t open = text.find('(', at);
      if (open == std::string::npos)
        return Trim(text.substr(at)).find_first_not_of(", ") == std::string::npos;
      const size_t close = text.find(')', open);
      if (close == std::string::npos) return false;
      std::string name = Trim(text.substr(at, open - at));
      if (!name.empty() && name[0] == ',') name = Trim(name.substr(1));
      const std::vector<double> v = Numbers(text.substr(open + 1, close - open - 1));
      std::array<double, 6> t = {1, 0, 0, 1, 0, 0};
      constexpr double kDegree = 3.14159265358979323846 / 180;
      if (name == "matrix" && v.size() == 6) {
        t = {v[0], v[1], v[2], v[3], v[4], v[5]};
      } else if (name == "translate" && (v.size() == 1 || v.size() == 2)) {
        t = {1, 0, 0, 1, v[0], v.size() == 2 ? v[1] : 0};
      } else if (name == "scale" && (v.size() == 1 || v.size() == 2)) {
        t = {v[0], 0, 0, v.size() == 2 ? v[1] : v[0], 0, 0};
      } else if (name == "rotate" && (v.size() == 1 || v.size() == 3)) {
        const double c = std::cos(v[0] * kDegree), s = std::sin(v[0] * kDegree);
        const double cx = v.size() == 3 ? v[1] : 0, cy = v.size() == 3 ? v[2] : 0;
        t = {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
      } else if (name == "skewx" && v.size() == 1) {
        t = {1, 0, std::tan(v[0] * kDegree), 1, 0, 0};
      } else if (name == "skewy" && v.size() == 1) {
        t = {1, std::tan(v[0] * kDegree), 0, 1, 0, 0};
      } else {
        return false;
      }
      m = {m[0] * t[0] + m[2] * t[1],        m[1] * t[0] + m[3] * t[1],
           m[0] * t[2] + m[2] * t[3],        m[1] * t[2] + m[3] * t[3],
           m[0] * t[4] + m[2] * t[5] + m[4], m[1] * t[4] + m[3] * t[5] + m[5]};
      at = close + 1;
    }
  }

  // The box of a plain shape in its own coordinates, before its transform: exact for a rect,
  // circle, ellipse, line and polygon, around every point a path passes or is drawn towards for
  // a path (an arc widened by its radii). False for anything else.
  bool ShapeBox(xmlNode *n, Box &box) {
    const auto number = [&](const char *name) {
      double v = 0;
      return Length(n, name, v, true) ? v : std::nan("");
    };
    const std::string name = Name(n);
    double x0, y0, x1, y1;
    if (name == "rect") {
      x0 = number("x"), y0 = number("y"), x1 = x0 + number("width"), y1 = y0 + number("height");
    } else if (name == "circle" || name == "ellipse") {
      const double rx = number(name == "circle" ? "r" : "rx"),
                   ry = number(name == "circle" ? "r" : "ry");
      x0 = number("cx") - rx, x1 = number("cx") + rx, y0 = number("cy") - ry,
      y1 = number("cy") + ry;
    } else if (name == "line") {
      x0 = std::min(number("x1"), number("x2")), x1 = std::max(number("x1"), number("x2"));
      y0 = std::min(number("y1"), number("y2")), y1 = std::max(number("y1"), number("y2"));
    } else if (name == "polygon" || name == "polyline" || name == "path") {
      if (!PointsBox(n, name == "path", box)) return false;
      return true;
    } else {
      return false;
    }
    box = {x0, y0, x1, y1};
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
           x0 <= x1 && y0 <= y1;
  }

  bool PointsBox(xmlNode *n, bool path, Box &box) {
    box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    const auto add = [&box](double x, double y, double widen = 0) {
      box = {std::min(box.x0, x - widen), std::min(box.y0, y - widen), std::max(box.x1, x + widen),
             std::max(box.y1, y + widen)};
    };
    const std::string text = PlainValue(doc_, n, path ? "d" : "points");
    if (!path) {
      const std::vector<double> v = Numbers(text);
      for (size_t i = 0; i + 1 < v.size(); i += 2) add(v[i], v[i + 1]);
    } else {
      // Each command's numbers, relative ones from the current point.
      double cx = 0, cy = 0, sx = 0, sy = 0;
      size_t at = 0;
      while (at < text.size()) {
        const char command = text[at];
        if (!std::isalpha(static_cast<unsigned char>(command))) {
          ++at;
          continue;
        }
        size_t next = at + 1;
        while (next < text.size() && !(std::isalpha(static_cast<unsigned char>(text[next])) &&
                                       text[next] != 'e' && text[next] != 'E'))
          ++next;
        const std::vector<double> v = Numbers(text.substr(at + 1, next - at - 1));
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
        const bool relative = command != upper;
        const size_t step = upper == 'H' || upper == 'V'   ? 1
                            : upper == 'C'                 ? 6
                            : upper == 'S' || upper == 'Q' ? 4
                            : upper == 'A'                 ? 7
                            : upper == 'Z'                 ? 0
                                                           : 2;
        if (upper == 'Z') {
          cx = sx, cy = sy;
        } else if (step == 0 || v.size() % step != 0 || v.empty()) {
          return false;
        }
        for (size_t i = 0; step && i < v.size(); i += step) {
          const double bx = relative ? cx : 0, by = relative ? cy : 0;
          if (upper == 'H') {
            cx = v[i] + bx;
          } else if (upper == 'V') {
            cy = v[i] + (relative ? cy : 0);
          } else if (upper == 'A') {
            const double x = v[i + 5] + bx, y = v[i + 6] + by;
            const double reach =
                std::max({std::fabs(v[i]), std::fabs(v[i + 1]), std::hypot(x - cx, y - cy)}) * 2;
            add(cx, cy, reach);
            cx = x, cy = y;
          } else {
            for (size_t k = 0; k + 2 < step; k += 2) add(v[i + k] + bx, v[i + k + 1] + by);
            cx = v[i + step - 2] + bx, cy = v[i + step - 1] + by;
          }
          add(cx, cy);
          if (upper == 'M' && i == 0) sx = cx, sy = cy;
        }
        at = next;
      }
    }
    return box.x0 <= box.x1 && box.y0 <= box.y1 && std::isfinite(box.x0) && std::isfinite(box.y0) &&
           std::isfinite(box.x1) && std::isfinite(box.y1);
  }

  // The mask's own region in the coordinates of its content, where the mask gives one (x, y,
  // width or height; one it does not give takes its default); false with why where it cannot be
  // told. A region in the element's bounding box needs the box: a plain shape's is measured.
  bool MaskRegion(xmlNode *m, xmlNode *n, bool &bounded, Box &region, std::string &why) {
    const char *names[] = {"x", "y", "width", "height"};
    bounded = false;
    for (const char *name : names) bounded = bounded || PlainAttr(m, name);
    if (!bounded) return true;
    const bool userSpace = Lower(Trim(PlainValue(doc_, m, "maskUnits"))) == "userspaceonuse";
    const bool contentInBox =
        Lower(Trim(PlainValue(doc_, m, "maskContentUnits"))) == "objectboundingbox";
    if (PlainAttr(m, "transform")) {
      why = "it has a region of its own and a transform";
      return false;
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
      const xmlAttr *a = PlainAttr(m, names[i]);
      if (userSpace) {
        if (!Length(m, names[i], v[i], false)) {
          why = std::string("its region's ") + names[i] +
                (a ? " is not in user units" : " is not given");
          return false;
        }
      } else if (!a) {
        v[i] = i < 2 ? -0.1 : 1.2;
      } else if (!Fraction(AttrValue(doc_, a), v[i])) {
        why = std::string("its region's ") + names[i] + " is not a number";
        return false;
      }
    }
    region = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
    if (userSpace == !contentInBox) return true;
    if (userSpace) {
      why = "its region is in user space and its shapes in the element's bounding box";
      return false;
    }
    // The fractions of the element's bounding box, in the element's (and the shapes') space.
    Box b;
    if (KindOf(n) != LeafKind::kShape || !ShapeBox(n, b) || Name(n) == "path") {
      why =
          "its region is in the bounding box of " + Label(doc_, n) + ", which is not measured here";
      return false;
    }
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    region = {b.x0 + v[0] * w, b.y0 + v[1] * h, b.x0 + (v[0] + v[2]) * w, b.y0 + (v[1] + v[3]) * h};
    return true;
  }

  // The clip made of the mask's shapes, cut to its region: a shape inside it stays, one outside
  // it goes, a rect it cuts becomes the rect they share; any other shape it cuts is refused.
  bool CutToRegion(xmlNode *clip, const Box &region, std::string &why) {
    for (xmlNode *c = clip->children; c;) {
      xmlNode *next = c->next;
      Box b;
      std::array<double, 6> t;
      if (!ShapeBox(c, b) || !TransformOf(c, t)) {
        why = "its region cuts its " + Label(doc_, c) + ", which is not measured here";
        return false;
      }
      // The shape's box in the mask's coordinates: around its corners transformed.
      Box placed = {INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (const double x : {b.x0, b.x1}) {
        for (const double y : {b.y0, b.y1}) {
          const double px = t[0] * x + t[2] * y + t[4], py = t[1] * x + t[3] * y + t[5];
          placed = {std::min(placed.x0, px), std::min(placed.y0, py), std::max(placed.x1, px),
                    std::max(placed.y1, py)};
        }
      }
      const bool inside = placed.x0 >= region.x0 && placed.y0 >= region.y0 &&
                          placed.x1 <= region.x1 && placed.y1 <= region.y1;
      const bool outside = placed.x1 <= region.x0 || placed.y1 <= region.y0 ||
                           placed.x0 >= region.x1 || placed.y0 >= region.y1;
      if (outside) {
        xmlUnlinkNode(c);
        xmlFreeNode(c);
      } else if (!inside) {
        // Only a rect the transform keeps upright is cut here.
        if (Name(c) != "rect" || t[1] != 0 || t[2] != 0 || PlainAttr(c, "rx") ||
            PlainAttr(c, "ry")) {
          why = "its region cuts its " + Label(doc_, c) + ", which is not cut here";
          return false;
        }
        const Box kept = {std::max(placed.x0, region.x0), std::max(placed.y0, region.y0),
                          std::min(placed.x1, region.x1), std::min(placed.y1, region.y1)};
        if (xmlAttr *a = const_cast<xmlAttr *>(PlainAttr(c, "transform"))) xmlRemoveProp(a);
        xmlSetProp(c, X("x"), X(Number(kept.x0).c_str()));
        xmlSetProp(c, X("y"), X(Number(kept.y0).c_str()));
        xmlSetProp(c, X("width"), X(Number(kept.x1 - kept.x0).c_str()));
        xmlSetProp(c, X("height"), X(Number(kept.y1 - kept.y0).c_str()));
      }
      c = next;
    }
    return true;
  }

  std::string MakeClip(xmlNode *m) {
    const std::string base = "vz-clip-" + PlainValue(doc_, m, "id");
    std::string id = base;
    for (int k = 2; ById(id); ++k) id = base + "-" + std::to_string(k);
    xmlNode *clip = xmlNewDocNode(doc_, m->ns, X("clipPath"), nullptr);
    xmlSetProp(clip, X("id"), X(id.c_str()));
    if (Lower(Trim(PlainValue(doc_, m, "maskContentUnits"))) == "objectboundingbox")
      xmlSetProp(clip, X("clipPathUnits"), X("objectBoundingBox"));
    if (const xmlAttr *t = PlainAttr(m, "transform"))
      xmlSetProp(clip, X("transform"), X(AttrValue(doc_, t).c_str()));
    const Inherited base2 = Compute(InheritedAt(m), SpecifiedOf(m));
    for (xmlNode *c = m->children; c; c = c->next) {
      if (KindOf(c) != LeafKind::kShape) continue;
      const Specified &s = SpecifiedOf(c);
      const Inherited k = Compute(base2, s);
      if (s[kDisplay].text == "none" || k.hidden || k.fill == Paint::kNone ||
          k.fill == Paint::kClear || k.fillClear)
        continue;
      xmlNode *copy = xmlDocCopyNode(c, doc_, 1);
      if (xmlAttr *idAttr = const_cast<xmlAttr *>(PlainAttr(copy, "id"))) xmlRemoveProp(idAttr);
      if (k.evenOdd) xmlSetProp(copy, X("clip-rule"), X("evenodd"));
      xmlAddChild(clip, copy);
    }
    xmlAddNextSibling(m, clip);
    ids_.emplace(id, clip);
    out_.changed = true;
    return id;
  }

  void RemoveMaskFrom(xmlNode *n) {
    if (xmlAttr *a = const_cast<xmlAttr *>(PlainAttr(n, "mask"))) xmlRemoveProp(a);
    if (const xmlAttr *style = PlainAttr(n, "style")) {
      const std::string text = AttrValue(doc_, style);
      std::vector<Edit> edits;
      for (const Declaration &d : ParseDeclarations(text)) {
        if (d.name == "mask") edits.push_back({d.begin, std::min(d.end + 1, text.size()), ""});
      }
      xmlSetProp(n, X("style"), X(Applied(text, edits).c_str()));
    }
    specified_.erase(n);
    out_.changed = true;
  }

  void AppendStyle(xmlNode *n, const std::string &declaration) {
    std::string text = Trim(PlainValue(doc_, n, "style"));
    if (!text.empty() && text.back() != ';') text += ';';
    text += declaration;
    xmlSetProp(n, X("style"), X(text.c_str()));
    specified_.erase(n);
    out_.changed = true;
  }

  // ---- Nested viewports ----

  // A nested <svg> shows its content only inside its viewport (unless its overflow is visible).
  // Inkscape's export clips none, nor a group around one, and places a clip path inside one as if
  // at the page's origin: the <svg> becomes a group of its viewport's transform inside a group
  // clipped to the viewport. Only where the viewport is plain numbers, no <use> gives the <svg> a
  // size of its own, nothing inside it is sized in percent of it and no sheet rule names <svg>;
  // any other stays as Inkscape draws it.
  void ClipViewports(xmlNode *root) {
    for (const Rule &rule : rules_) {
      for (const Selector &sel : rule.selectors) {
        for (const Compound &c : sel.parts) {
          if (c.type == "svg") return;
        }
      }
    }
    std::unordered_set<xmlNode *> used;
    std::vector<xmlNode *> nested;
    for (xmlNode *n : ElementsOf(root)) {
      if (Named(n, "use")) {
        if (const xmlAttr *href = HrefAttr(n)) used.insert(Referenced(AttrValue(doc_, href)));
      }
      if (n != root && Named(n, "svg")) nested.push_back(n);
    }
    // Innermost first, so that an outer one's content is already plain groups.
    std::reverse(nested.begin(), nested.end());
    for (xmlNode *n : nested) {
      if (used.count(n) || PlainAttr(n, "transform") || InPercent(n)) continue;
      // What applies to the <svg> in the coordinates around it would move into its own.
      const Specified &own = SpecifiedOf(n);
      bool placed = false;
      for (const int p : {kClipPath, kMask, kFilter}) {
        const std::string &v = own[static_cast<size_t>(p)].text;
        placed = placed || (!v.empty() && v != "none");
      }
      if (placed) continue;
      std::string overflow = Lower(Trim(PlainValue(doc_, n, "overflow")));
      if (const xmlAttr *style = PlainAttr(n, "style")) {
        for (const Declaration &d : ParseDeclarations(AttrValue(doc_, style))) {
          if (d.name == "overflow") overflow = Lower(d.value);
        }
      }
      if (overflow == "visible" || overflow == "auto") continue;
      double x = 0, y = 0, w = 0, h = 0;
      if (!Length(n, "x", x, true) || !Length(n, "y", y, true) || !Length(n, "width", w, false) ||
          !Length(n, "height", h, false) || w <= 0 || h <= 0)
        continue;
      double sx = 1, sy = 1, tx = 0, ty = 0;
      const std::string viewBox = PlainValue(doc_, n, "viewBox");
      if (!viewBox.empty()) {
        std::string numbers = viewBox;
        std::replace(numbers.begin(), numbers.end(), ',', ' ');
        double v[4];
        if (std::sscanf(numbers.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4 ||
            !(v[2] > 0) || !(v[3] > 0))
          continue;
        sx = w / v[2], sy = h / v[3];
        double ax = 0.5, ay = 0.5;
        const std::string par = Trim(PlainValue(doc_, n, "preserveAspectRatio"));
        if (par.rfind("none", 0) != 0) {
          sx = sy = par.find("slice") != std::string::npos ? std::max(sx, sy) : std::min(sx, sy);
          if (par.size() >= 8 && par[0] == 'x') {
            ax = par.compare(1, 3, "Min") == 0 ? 0 : par.compare(1, 3, "Max") == 0 ? 1 : 0.5;
            ay = par.compare(5, 3, "Min") == 0 ? 0 : par.compare(5, 3, "Max") == 0 ? 1 : 0.5;
          }
        }
        tx = -v[0] * sx + ax * (w - v[2] * sx), ty = -v[1] * sy + ay * (h - v[3] * sy);
      }
      std::string id = "vz-viewport";
      for (int k = 2; ById(id); ++k) id = "vz-viewport-" + std::to_string(k);
      xmlNode *clip = xmlNewDocNode(doc_, n->ns, X("clipPath"), nullptr);
      xmlSetProp(clip, X("id"), X(id.c_str()));
      xmlNode *rect = xmlNewDocNode(doc_, n->ns, X("rect"), nullptr);
      const double box[4] = {x, y, w, h};
      const char *names[] = {"x", "y", "width", "height"};
      for (int i = 0; i < 4; ++i) xmlSetProp(rect, X(names[i]), X(Number(box[i]).c_str()));
      xmlAddChild(clip, rect);
      xmlNode *group = xmlNewDocNode(doc_, n->ns, X("g"), nullptr);
      xmlSetProp(group, X("clip-path"), X(("url(#" + id + ")").c_str()));
      xmlAddPrevSibling(n, clip);
      xmlAddPrevSibling(n, group);
      xmlUnlinkNode(n);
      xmlAddChild(group, n);
      xmlNodeSetName(n, X("g"));
      for (const char *gone : {"x", "y", "width", "height", "viewBox", "preserveAspectRatio"}) {
        if (xmlAttr *a = const_cast<xmlAttr *>(PlainAttr(n, gone))) xmlRemoveProp(a);
      }
      xmlSetProp(n, X("transform"),
                 X(("matrix(" + Number(sx) + " 0 0 " + Number(sy) + " " + Number(x + tx) + " " +
                    Number(y + ty) + ")")
                       .c_str()));
      ids_.emplace(id, clip);
      specified_.clear();
      out_.changed = true;
    }
  }

  // Something inside the element is given in percent (of its viewport, as like as not), or sized
  // by it when no size is given (an <svg>, a <use>).
  bool InPercent(xmlNode *n) {
    for (xmlNode *e : ElementsOf(n)) {
      if (e == n) continue;
      if (Named(e, "svg") || Named(e, "use")) return true;
      for (const xmlAttr *a = e->properties; a; a = a->next) {
        if (AttrValue(doc_, a).find('%') != std::string::npos) return true;
      }
    }
    return false;
  }

  // A length in user units (a number, or px); `optional`: absent is 0.
  bool Length(xmlNode *n, const char *name, double &value, bool optional) {
    const xmlAttr *a = PlainAttr(n, name);
    if (!a) {
      value = 0;
      return optional;
    }
    const std::string text = Trim(AttrValue(doc_, a));
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && (*end == 0 || std::strcmp(end, "px") == 0);
  }

  static std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v + 0.0);  // no "-0"
    return text;
  }

  // ---- Invisible shapes ----

  struct Instance {
    xmlNode *element;
    int parent;
    bool leaf;
    int shown = 0, unseen = 0;  // leaves below (or itself) that show and that do not
    bool partlyShown = false;   // a text of which some parts show and others do not
  };

  // How many rendered copies of elements n makes, counted once per element (up to the bound).
  size_t CopiesOf(xmlNode *n, int depth) {
    const LeafKind kind = KindOf(n);
    if (kind == LeafKind::kNotRendered || depth > kMaxDepth) return 0;
    const auto known = copiesOf_.find(n);
    if (known != copiesOf_.end()) return known->second;
    copiesOf_[n] = 0;  // a use that comes back here adds nothing
    size_t count = 1;
    const auto add = [&count](size_t more) { count = std::min(count + more, kMaxInstances + 1); };
    (void)EachDrawnThrough(n, kind, [&](xmlNode *c) { add(CopiesOf(c, depth + 1)); });
    copiesOf_[n] = count;
    return count;
  }

  bool HideInvisible(xmlNode *root) {
    if (KindOf(root) != LeafKind::kContainer) return true;
    // Counted first, so that a drawing whose uses multiply is refused at once.
    if (CopiesOf(root, 0) > kMaxInstances) {
      return Refuse("The drawing repeats its shapes through <use> more than " +
                    std::to_string(kMaxInstances) + " times, past what is read!");
    }
    std::vector<xmlNode *> expanding;
    if (!Walk(root, -1, Inherited{}, false, 0, expanding)) return false;
    // Each copy's leaves, added up from the last (every copy comes after the one it is in).
    for (size_t k = instances_.size(); k-- > 1;) {
      const Instance &i = instances_[k];
      instances_[static_cast<size_t>(i.parent)].shown += i.shown;
      instances_[static_cast<size_t>(i.parent)].unseen += i.unseen;
    }
    // An element whose every rendered copy shows nothing may be hidden.
    std::unordered_map<xmlNode *, std::pair<int, int>> copies;  // all, showing nothing
    for (const Instance &i : instances_) {
      auto &c = copies[i.element];
      ++c.first;
      if (i.unseen > 0 && i.shown == 0) ++c.second;
    }
    std::vector<char> covered(instances_.size(), 0);
    std::vector<xmlNode *> hide;
    std::unordered_set<xmlNode *> chosen;
    for (size_t k = 0; k < instances_.size(); ++k) {
      const Instance &i = instances_[k];
      if (i.parent >= 0 && covered[static_cast<size_t>(i.parent)]) {
        covered[k] = 1;
        continue;
      }
      if (i.partlyShown) {
        return Refuse("The drawing's " + Label(doc_, i.element) +
                      " is a text of which some parts are hidden and others shown, which cannot "
                      "be drawn as it shows!");
      }
      if (!(i.unseen > 0 && i.shown == 0)) continue;
      const auto &c = copies[i.element];
      const bool inSwitch = Named(i.element->parent, "switch");
      if (c.first == c.second && !inSwitch && i.element != root) {
        covered[k] = 1;
        if (chosen.insert(i.element).second) hide.push_back(i.element);
      } else if (i.leaf) {
        return Refuse("The drawing's " + Label(doc_, i.element) +
                      (inSwitch ? " is hidden inside a <switch>"
                                : " is hidden in one place it is drawn and shown in another") +
                      ", which cannot be drawn as it shows!");
      }
    }
    if (!unread_.empty() && (!hide.empty() || out_.masksClipped > 0 || !maskHidden_.empty())) {
      return Refuse(unread_);
    }
    for (xmlNode *n : hide) AppendStyle(n, "display:none");
    out_.hidden += static_cast<int>(hide.size());
    return true;
  }

  // Records the rendered copy of n (and below it) under the parent instance; false when refused.
  bool Walk(xmlNode *n, int parent, const Inherited &from, bool unseenAbove, int depth,
            std::vector<xmlNode *> &expanding) {
    const LeafKind kind = KindOf(n);
    if (kind == LeafKind::kNotRendered) return true;
    if (depth > kMaxDepth) return Refuse("The drawing nests its elements too deep to be read!");
    if (instances_.size() >= kMaxInstances) {
      return Refuse("The drawing repeats its shapes through <use> more than " +
                    std::to_string(kMaxInstances) + " times, past what is read!");
    }
    const Specified &s = SpecifiedOf(n);
    if (s[kDisplay].text == "none") return true;
    const Inherited c = Compute(from, s);
    const bool unseen = unseenAbove || ZeroOrLess(s[kOpacity].text) || maskHidden_.count(n) > 0;
    const int self = static_cast<int>(instances_.size());
    const bool leaf = kind != LeafKind::kContainer && kind != LeafKind::kUse;
    instances_.push_back({n, parent, leaf});
    if (leaf) {
      bool shows = false, hides = false;
      if (kind == LeafKind::kText) {
        TextParts(n, c, unseen, shows, hides, depth);
      } else if (unseen || c.hidden) {
        hides = true;
      } else if (kind == LeafKind::kImage) {
        shows = true;
      } else {
        const bool stroke = c.stroke == Paint::kShows && !c.strokeClear && !c.strokeThin;
        const bool fill = kind != LeafKind::kLine && c.fill == Paint::kShows && !c.fillClear;
        const bool markers = c.markers[0] || c.markers[1] || c.markers[2];
        (stroke || fill || markers ? shows : hides) = true;
      }
      if (shows && hides) instances_[static_cast<size_t>(self)].partlyShown = true;
      instances_[static_cast<size_t>(self)].shown = shows ? 1 : 0;
      instances_[static_cast<size_t>(self)].unseen = shows || !hides ? 0 : 1;
      return true;
    }
    if (kind == LeafKind::kUse) {
      const xmlAttr *href = HrefAttr(n);
      xmlNode *target = href ? Referenced(AttrValue(doc_, href)) : nullptr;
      if (!target) return true;
      for (const xmlNode *up = n; IsElement(up); up = up->parent) {
        if (up == target) return true;  // a use inside what it shows draws nothing
      }
      if (std::find(expanding.begin(), expanding.end(), target) != expanding.end()) return true;
      expanding.push_back(target);
      bool ok;
      if (Named(target, "symbol")) {
        const Specified &ts = SpecifiedOf(target);
        if (ts[kDisplay].text == "none") {
          ok = true;
        } else {
          const Inherited tc = Compute(c, ts);
          const bool tu = unseen || ZeroOrLess(ts[kOpacity].text);
          ok = WalkChildren(target, self, tc, tu, depth + 1, expanding);
        }
      } else {
        ok = Walk(target, self, c, unseen, depth + 1, expanding);
      }
      expanding.pop_back();
      return ok;
    }
    return WalkChildren(n, self, c, unseen, depth + 1, expanding);
  }

  bool WalkChildren(xmlNode *n, int self, const Inherited &c, bool unseen, int depth,
                    std::vector<xmlNode *> &expanding) {
    for (xmlNode *child = n->children; child; child = child->next) {
      if (IsElement(child) && !Walk(child, self, c, unseen, depth, expanding)) return false;
    }
    return true;
  }

  // A text shows where its characters do: each run of characters takes its element's values.
  void TextParts(xmlNode *n, const Inherited &c, bool unseen, bool &shows, bool &hides, int depth) {
    if (depth > kMaxDepth) return;
    for (xmlNode *k = n->children; k; k = k->next) {
      if (k->type == XML_TEXT_NODE || k->type == XML_CDATA_SECTION_NODE) {
        const std::string text = Trim(Str(k->content));
        if (text.empty()) continue;
        const bool fill = c.fill == Paint::kShows && !c.fillClear;
        const bool stroke = c.stroke == Paint::kShows && !c.strokeClear && !c.strokeThin;
        ((!unseen && !c.hidden && (fill || stroke)) ? shows : hides) = true;
      } else if (IsSvg(k) && !Named(k, "flowRegion") && !Named(k, "title") && !Named(k, "desc")) {
        const Specified &s = SpecifiedOf(k);
        if (s[kDisplay].text == "none") continue;
        TextParts(k, Compute(c, s), unseen || ZeroOrLess(s[kOpacity].text), shows, hides,
                  depth + 1);
      }
    }
  }

  // ---- Translucent fills ----

  // An opacity below one (a number or a percentage); nothing, "inherit" or what does not parse is
  // not.
  static bool BelowOne(const std::string &v) {
    char *end = nullptr;
    double x = std::strtod(v.c_str(), &end);
    if (end == v.c_str()) return false;
    if (*end == '%') x /= 100;
    return x < 1;
  }

  // A colour whose alpha is below one: #rgba, #rrggbbaa, rgba(), hsla(), "/ alpha".
  static bool AlphaBelowOne(const std::string &colour) {
    if (colour == "transparent") return true;
    if (colour.size() == 5 && colour[0] == '#') return colour[4] != 'f';
    if (colour.size() == 9 && colour[0] == '#') return colour.compare(7, 2, "ff") != 0;
    const size_t open = colour.find('(');
    if (open == std::string::npos || colour.back() != ')') return false;
    const std::string args = colour.substr(open + 1, colour.size() - open - 2);
    const size_t slash = args.find('/'), comma = args.rfind(',');
    const std::string fn = Trim(colour.substr(0, open));
    if (slash != std::string::npos) return BelowOne(Trim(args.substr(slash + 1)));
    if ((fn == "rgba" || fn == "hsla") && comma != std::string::npos)
      return BelowOne(Trim(args.substr(comma + 1)));
    return false;
  }

  // A stop's own value of a property: its style attribute's over its attribute. (Stops styled by
  // a sheet are read as opaque.)
  std::string StopValue(xmlNode *stop, const char *property) {
    std::string value = PlainValue(doc_, stop, property);
    if (const xmlAttr *style = PlainAttr(stop, "style")) {
      for (const Declaration &d : ParseDeclarations(AttrValue(doc_, style))) {
        if (d.name == property) value = d.value;
      }
    }
    return Lower(Trim(value));
  }

  // A gradient with a stop below full opacity, its own stops or, without any, its template's.
  bool GradientTranslucent(xmlNode *g) {
    for (int hops = 0; hops < 64 && (Named(g, "linearGradient") || Named(g, "radialGradient"));
         ++hops) {
      bool stops = false;
      for (xmlNode *c = g->children; c; c = c->next) {
        if (!Named(c, "stop")) continue;
        stops = true;
        if (BelowOne(StopValue(c, "stop-opacity")) || AlphaBelowOne(StopValue(c, "stop-color")))
          return true;
      }
      if (stops) return false;
      const xmlAttr *href = HrefAttr(g);
      g = href ? Referenced(AttrValue(doc_, href)) : nullptr;
    }
    return false;
  }

  // How the copies of a shape are filled: opaque, or translucent in a paint.
  struct FillCopies {
    int translucent = 0;
    std::string paint;       // the paint of its first translucent copy, as a stroke would give it
    bool unstroked = false;  // a copy without a stroke that shows (translucent ones; all if mixed)
    bool opaqueUnstroked = false;
    bool mixed = false;  // a copy filled otherwise than the first: opaque beside translucent, or
                         // translucent in another paint
    // The first copy: how it is filled and the <use> elements it is drawn through, outermost first.
    bool firstTranslucent = false;
    std::string firstPaint;
    std::vector<xmlNode *> firstUses;
  };
  struct FillWalk {
    std::unordered_map<xmlNode *, FillCopies> copies;
    std::vector<xmlNode *> order;  // shapes in the order first drawn
    std::vector<xmlNode *> expanding, uses;
    std::vector<xmlNode *> split;  // uses to be given a copy of their own, first chosen first
    std::unordered_set<xmlNode *> chosen;
  };

  // A fill that is not fully opaque (by the shape's or a group's or use's opacity, fill-opacity,
  // the colour's alpha, a gradient's stop) shows what lies under it: it hides nothing, and its
  // outline is drawn. Inkscape's metafile paints every fill opaque, so the shape's fill becomes
  // none and, where no stroke of its own shows, its outline a stroke of the fill's paint. A shape
  // that its copies (through <use>) fill otherwise, translucent in one and opaque in another or
  // translucent in two paints, is split: the <use> where their ways part draws a copy of its own
  // of what it shows, and each copy is treated as it is filled. Where no copy can be made within
  // the bounds, the shape is outlined in every copy: it hides less than it should, and nothing it
  // shows is lost.
  bool OutlineTranslucentFills(xmlNode *root) {
    if (KindOf(root) != LeafKind::kContainer) return true;
    FillWalk w;
    for (int round = 0;; ++round) {
      w = FillWalk{};
      WalkFills(root, Inherited{}, false, false, 0, w);
      const bool mixed = std::any_of(w.order.begin(), w.order.end(),
                                     [&w](xmlNode *n) { return w.copies[n].mixed; });
      if (!mixed || round == kMaxCopyRounds || !CopyForUses(w.split)) break;
    }
    for (xmlNode *n : w.order) {
      const FillCopies &c = w.copies[n];
      if (c.translucent == 0) continue;
      const bool unstroked = c.unstroked || (c.mixed && c.opaqueUnstroked);
      // An !important value (a sheet's, the style attribute's) outranks the style attribute but
      // for an !important declaration there, the last of which wins.
      const Specified &s = SpecifiedOf(n);
      const bool important =
          std::any_of(s.begin(), s.end(), [](const Value &v) { return v.rank.level >= 3; });
      const std::string bang = important ? " !important" : "";
      std::string outline = "fill:none" + bang;
      if (unstroked) {
        for (const std::string &d :
             {"stroke:" + c.paint, std::string("stroke-opacity:1"), std::string("stroke-width:1"),
              std::string("stroke-dasharray:none")})
          outline += ";" + d + bang;
      }
      AppendStyle(n, outline);
      ++out_.outlined;
    }
    return true;
  }

  // Gives each <use> of `uses` a copy of its own of what it shows (its ids dropped but the copy's
  // own, new one), beside the original where that draws nothing by itself (in the same <defs>, or
  // a <symbol> beside its symbol), else in a <defs> of its own beside it, so that the cascade
  // reaches it as it reaches the original; false when none could be made. A copy whose elements a
  // sheet's rule names by id, or past the bounds (elements; bytes, all copies as many as the
  // drawing's own; the budget's memory), is not made; nor one into a <defs> of its own where a
  // selector of more than one part could tell.
  bool CopyForUses(const std::vector<xmlNode *> &uses) {
    if (sheetIds_.empty()) {
      sheetIds_.insert("");  // read once
      for (const Rule &rule : rules_) {
        for (const Selector &sel : rule.selectors) {
          if (sel.parts.size() > 1) sheetJoins_ = true;
          for (const Compound &c : sel.parts) {
            if (!c.id.empty()) sheetIds_.insert(Lower(c.id));
          }
        }
      }
    }
    bool made = false;
    for (xmlNode *use : uses) {
      const xmlAttr *href = HrefAttr(use);
      xmlNode *target = href ? Referenced(AttrValue(doc_, href)) : nullptr;
      if (!target) continue;
      // Where the copy goes: beside the original where that draws nothing by itself, else in
      // definitions of its own beside it (where no selector of more than one part could tell).
      const bool parentDraws =
          KindOf(target->parent) == LeafKind::kContainer && !Named(target->parent, "switch");
      const bool beside = Named(target->parent, "defs") || (Named(target, "symbol") && parentDraws);
      if (!beside && !(parentDraws && !sheetJoins_)) continue;
      size_t elements = 0;
      int64_t bytes = 0;
      bool named = false;
      for (xmlNode *e : ElementsOf(target)) {
        ++elements;
        for (const xmlAttr *a = e->properties; a; a = a->next) {
          std::string scratch;
          bytes += static_cast<int64_t>(AttrText(doc_, a, scratch).size());
        }
        const std::string id = PlainValue(doc_, e, "id");
        if (!id.empty() && sheetIds_.count(Lower(id))) named = true;
      }
      bytes += TextBytes(target, 0);
      if (named || copiedElements_ + elements > kMaxCopiedElements ||
          copiedBytes_ + bytes > static_cast<int64_t>(bytes_))
        continue;
      if (context_ &&
          !FitsMemory(*context_, 0,
                      static_cast<int64_t>(copiedElements_ + elements) * kBytesPerElement +
                          (copiedBytes_ + bytes) * kBytesPerTextByte,
                      false))
        continue;
      xmlNode *copy = xmlDocCopyNode(target, doc_, 1);
      if (!copy) continue;
      for (xmlNode *e : ElementsOf(copy)) {
        if (xmlAttr *id = const_cast<xmlAttr *>(PlainAttr(e, "id"))) xmlRemoveProp(id);
      }
      std::string id;
      do {
        id = PlainValue(doc_, target, "id") + "-copy" + std::to_string(++copyCount_);
      } while (ids_.count(id) || caseless_.count(Lower(id)) || sheetIds_.count(Lower(id)));
      xmlSetProp(copy, X("id"), X(id.c_str()));
      if (beside) {
        xmlAddNextSibling(target, copy);
      } else {
        xmlNode *defs = xmlNewDocNode(doc_, target->parent->ns, X("defs"), nullptr);
        if (!defs) {
          xmlFreeNode(copy);
          continue;
        }
        xmlAddNextSibling(target, defs);
        xmlAddChild(defs, copy);
      }
      ids_.emplace(id, copy);
      caseless_.emplace(Lower(id), copy);
      const std::string reference = "#" + id;
      for (xmlAttr *a = use->properties; a; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char *>(a->name), "href") == 0 &&
            (!a->ns || AttrInNs(a, kXlinkNs)))
          xmlSetNsProp(use, a->ns, X("href"), X(reference.c_str()));
      }
      copiedElements_ += elements;
      copiedBytes_ += bytes;
      out_.changed = true;
      made = true;
    }
    return made;
  }

  // The <use> whose copy of its own parts two copies of a shape (each given as the uses it is
  // drawn through, outermost first): the innermost of `b`'s that `a` is not drawn through, else
  // of `a`'s that `b` is not; null where the ways are one. A use that both go through (a shared
  // one further in) is reached in a later round, by its copy inside the copy made now.
  static xmlNode *Parting(const std::vector<xmlNode *> &a, const std::vector<xmlNode *> &b) {
    const auto onlyIn = [](const std::vector<xmlNode *> &p,
                           const std::vector<xmlNode *> &q) -> xmlNode * {
      for (size_t j = p.size(); j-- > 0;) {
        if (std::find(q.begin(), q.end(), p[j]) == q.end()) return p[j];
      }
      return nullptr;
    };
    xmlNode *use = onlyIn(b, a);
    return use ? use : onlyIn(a, b);
  }

  // Records how each rendered copy of a shape at or below n is filled. `fillBelow`: fill-opacity
  // below one, inherited; `opacityBelow`: an element around the copy is translucent.
  void WalkFills(xmlNode *n, const Inherited &from, bool fillBelow, bool opacityBelow, int depth,
                 FillWalk &w) {
    const LeafKind kind = KindOf(n);
    if (kind == LeafKind::kNotRendered || depth > kMaxDepth) return;
    const Specified &s = SpecifiedOf(n);
    if (s[kDisplay].text == "none") return;
    const Inherited c = Compute(from, s);
    const std::string &fillOpacity = s[kFillOpacity].text;
    if (!fillOpacity.empty() && fillOpacity != "inherit") fillBelow = BelowOne(fillOpacity);
    opacityBelow = opacityBelow || BelowOne(s[kOpacity].text);
    if (kind == LeafKind::kShape) {
      if (c.hidden || c.fill != Paint::kShows || c.fillClear) return;
      const std::string colour = c.fillText ? *c.fillText : "black";
      std::string paint = colour;
      bool translucent = fillBelow || opacityBelow || AlphaBelowOne(colour);
      if (colour.rfind("url(", 0) == 0) {
        xmlNode *server = Referenced(colour);
        if (!server) return;  // a paint that is not there fills nothing
        paint = "url(#" + PlainValue(doc_, server, "id") + ")";
        translucent = translucent || GradientTranslucent(server);
      }
      const bool stroked = c.stroke == Paint::kShows && !c.strokeClear && !c.strokeThin;
      const auto [at, first] = w.copies.try_emplace(n);
      FillCopies &f = at->second;
      if (first) {
        w.order.push_back(n);
        f.firstTranslucent = translucent;
        f.firstPaint = paint;
        f.firstUses = w.uses;
      } else if (translucent != f.firstTranslucent || (translucent && paint != f.firstPaint)) {
        f.mixed = true;
        xmlNode *use = Parting(f.firstUses, w.uses);
        if (use && w.chosen.insert(use).second) w.split.push_back(use);
      }
      if (!translucent) {
        if (!stroked) f.opaqueUnstroked = true;
        return;
      }
      if (f.translucent++ == 0) f.paint = paint;
      if (!stroked) f.unstroked = true;
      return;
    }
    if (kind == LeafKind::kUse) {
      const xmlAttr *href = HrefAttr(n);
      xmlNode *target = href ? Referenced(AttrValue(doc_, href)) : nullptr;
      if (!target || std::find(w.expanding.begin(), w.expanding.end(), target) != w.expanding.end())
        return;
      for (const xmlNode *up = n; IsElement(up); up = up->parent) {
        if (up == target) return;
      }
      w.expanding.push_back(target);
      w.uses.push_back(n);
      if (Named(target, "symbol")) {
        const Specified &ts = SpecifiedOf(target);
        if (ts[kDisplay].text != "none") {
          bool targetFillBelow = fillBelow;
          if (!ts[kFillOpacity].text.empty() && ts[kFillOpacity].text != "inherit")
            targetFillBelow = BelowOne(ts[kFillOpacity].text);
          for (xmlNode *k = target->children; k; k = k->next) {
            if (IsElement(k))
              WalkFills(k, Compute(c, ts), targetFillBelow,
                        opacityBelow || BelowOne(ts[kOpacity].text), depth + 1, w);
          }
        }
      } else {
        WalkFills(target, c, fillBelow, opacityBelow, depth + 1, w);
      }
      w.uses.pop_back();
      w.expanding.pop_back();
      return;
    }
    if (kind != LeafKind::kContainer) return;
    for (xmlNode *k = n->children; k; k = k->next) {
      if (IsElement(k)) WalkFills(k, c, fillBelow, opacityBelow, depth + 1, w);
    }
  }

  xmlDoc *doc_;
  SvgForConverter &out_;
  size_t bytes_;  // the drawing's text
  std::vector<Rule> rules_;
  std::unordered_map<std::string, xmlNode *> ids_;
  std::unordered_map<std::string, xmlNode *> caseless_;  // lower-cased ids; null: more than one
  std::unordered_map<xmlNode *, Specified> specified_;
  std::unordered_set<xmlNode *> maskHidden_;
  std::vector<Instance> instances_;
  std::unordered_map<xmlNode *, size_t> copiesOf_;
  std::string unread_;  // the first rule that sets only values that show, by a selector not read
  // The conversion whose budget and abort flag bound the reading (none: only the fixed bounds).
  const LCvtCtx *context_ = tPreparationContext;
  bool filed_ = false;
  std::unordered_map<std::string, Filed> byId_, byClass_, byType_;
  Filed anyElement_;
  std::vector<xmlNode *> chain_;
  std::vector<char> reach_, above_;
  std::unordered_map<xmlNode *, int64_t> drawnPoints_;
  bool drawsCopies_ = false;                  // a <use> draws something
  std::unordered_set<std::string> sheetIds_;  // ids the sheets' selectors name, lower case
  bool sheetJoins_ = false;                   // a selector of more than one part
  size_t copiedElements_ = 0;                 // elements and bytes copies for <use> have added
  int64_t copiedBytes_ = 0;
  int copyCount_ = 0;
  std::unordered_map<const xmlEntity *, std::pair<size_t, int64_t>> entitySizes_;  // nodes, bytes
};

struct DocFree {
  void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt *c) const { xmlFreeParserCtxt(c); }
};

std::string ParseFailure(xmlParserCtxt *ctxt) {
  const xmlError *e = xmlCtxtGetLastError(ctxt);
  if (!e || !e->message) return "it is not XML";
  std::string message = Trim(e->message);
  return "line " + std::to_string(e->line) + ": " + message;
}

}  // namespace

namespace {

SvgForConverter PrepareOnce(const std::string &bytes) {
  SvgForConverter out;
  if (bytes.size() > kSvgMaxBytes) {
    out.refusal = "The drawing is too large to be read (" + std::to_string(bytes.size() >> 20) +
                  " MB; at most " + std::to_string(kSvgMaxBytes >> 20) + " MB)!";
    return out;
  }
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // No network, no external DTD or entity is loaded, entities are kept as references; the
  // parser's own bounds (depth 256, 10 MB text nodes, entity amplification) stay on.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    out.refusal = kSvgOutOfMemoryText;
    return out;
  }
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
      ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kOptions));
  if (!doc || !ctxt->wellFormed) {
    const xmlError *e = xmlCtxtGetLastError(ctxt.get());
    const int code = e ? e->code : 0;
    const std::string why = ParseFailure(ctxt.get());
    // Past the parser's bounds (depth, huge text, entities that multiply): not read at all.
    if (code == XML_ERR_INTERNAL_ERROR || code == XML_ERR_NO_MEMORY ||
        code == XML_ERR_ENTITY_LOOP) {
      out.refusal = "Cannot read the drawing (" + why + ")!";
      return out;
    }
    // Inkscape reads what it can of a damaged drawing; so does this pass, and Inkscape is handed
    // what it read.
    doc.reset(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                nullptr, kOptions | XML_PARSE_RECOVER));
    if (!doc || !xmlDocGetRootElement(doc.get())) {
      out.refusal = "Cannot read the drawing: it is not an SVG document (" + why + ")!";
      return out;
    }
    out.changed = true;
  }
  if (ctxt->hasPErefs) out.changed = true;  // parameter entities are written out expanded
  Pass pass(doc.get(), out, bytes.size());
  if (!pass.Run()) return out;
  if (out.changed) {
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc.get(), &text, &size);
    if (!text) {
      out.refusal = kSvgOutOfMemoryText;
      return out;
    }
    out.text.assign(reinterpret_cast<const char *>(text), static_cast<size_t>(size));
    xmlFree(text);
  }
  return out;
}

}  // namespace

namespace {

// What Inkscape reads is the text handed over, read afresh: a damaged drawing, read as far as it
// goes, may read otherwise once written out. The text is read again until it asks for no change.
SvgForConverter PrepareRounds(const std::string &bytes) {
  constexpr int kRounds = 3;
  SvgForConverter out = PrepareOnce(bytes);
  for (int round = 1; out.refusal.empty() && out.changed; ++round) {
    SvgForConverter again = PrepareOnce(out.text);
    out.outside.insert(out.outside.end(), again.outside.begin(), again.outside.end());
    out.hidden += again.hidden;
    out.masksClipped += again.masksClipped;
    out.outlined += again.outlined;
    if (!again.refusal.empty()) {
      out.refusal = again.refusal;
    } else if (!again.changed) {
      break;
    } else if (round == kRounds) {
      out.refusal = "Cannot read the drawing: it is damaged so that it reads otherwise every time!";
    } else {
      out.text = std::move(again.text);
    }
  }
  return out;
}

}  // namespace

SvgForConverter PrepareSvgForConverter(const std::string &bytes, const LCvtCtx *context) {
  struct Scope {
    const LCvtCtx *saved;
    ~Scope() { tPreparationContext = saved; }
  } scope{tPreparationContext};
  if (context) tPreparationContext = context;
  try {
    return PrepareRounds(bytes);
  } catch (const std::bad_alloc &) {
    // The library's containers report a failed allocation this way; the reading stops here.
    SvgForConverter out;
    out.refusal = kSvgOutOfMemoryText;
    return out;
  }
}

std::string OutsideReferencesLine(const std::vector<std::string> &outside) {
  if (outside.empty()) return std::string();
  std::string line = "Drawn without what the drawing takes from outside its file (" +
                     std::to_string(outside.size()) +
                     (outside.size() == 1 ? " reference): " : " references): ");
  constexpr size_t kNamed = 3;
  for (size_t i = 0; i < outside.size() && i < kNamed; ++i) {
    if (i) line += ", ";
    line += outside[i];
  }
  if (outside.size() > kNamed) line += " and " + std::to_string(outside.size() - kNamed) + " more";
  return line + ".";
}
