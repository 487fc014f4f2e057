// What the SVG road hands Inkscape: the drawing as the SVG rules show it, and nothing from outside
// its file.
//
// Reads an SVG document (XML 1.0, any encoding libxml2 knows; external entities, the external DTD
// subset and the network are never loaded) and finds what Inkscape's enhanced-metafile export
// would draw although the drawing does not show it, and what Inkscape would read from elsewhere:
//  - a shape that is invisible where it is drawn: opacity 0 on it or on a group, use or layer
//    around it; computed visibility hidden or collapse (inherited, and a child's visible wins);
//    fill and stroke both none or fully transparent (colour alpha, fill-/stroke-opacity 0,
//    stroke-width 0); from presentation attributes, style attributes and <style> sheets. Such a
//    shape (or the highest element around it that shows nothing anywhere it is drawn, a <use> of
//    it for one) gets "display:none", which Inkscape honours, and which leaves references to it
//    (a <textPath>'s path) working.
//  - a mask: one of plain fully opaque white shapes shows the element where they lie and becomes
//    its clip path, cut to the mask's own region where it gives one; one of plain opaque black
//    shapes hides the element; any other (a gradient, partial opacity, grey, a region that cuts a
//    shape other than an upright rect) cannot be drawn as it shows and is refused by name.
//  - a fill that is not fully opaque (opacity, fill-opacity, the colour's alpha, a gradient's
//    stop) hides nothing: Inkscape's metafile paints it opaque, so it becomes the outline of its
//    shape; a shape its copies (through <use>) fill otherwise is parted, the use where their
//    ways part drawing a copy of its own, or, where no copy can be made, is outlined in every
//    copy.
//  - references to other files (href and xlink:href on any element but a link, absref, in any
//    namespace, in none or under a prefix never bound; url() in any attribute, the style
//    attribute and sheets, CSS escapes read; @import; a sheet of another type than CSS;
//    <?xml-stylesheet?>; XInclude; external entities): dropped from what Inkscape reads, and
//    named. data: images stay as they are, but for an SVG one that reaches outside.
// A drawing with nothing to change is handed over as its own bytes.
#pragma once

#include <string>
#include <vector>

class LCvtCtx;

// The drawing's size past which it is refused before anything parses it (the largest real drawing
// measured, Inkscape's about.svg tiled 16 times, is 17 MB and takes Inkscape 774 MB).
inline constexpr size_t kSvgMaxBytes = size_t{64} << 20;
// The refusal when memory ran out while the drawing was read (not the drawing's verdict).
inline constexpr char kSvgOutOfMemoryText[] =
    "Out of memory while reading the drawing for Inkscape!";

struct SvgForConverter {
  // Non-empty: the drawing cannot be drawn as it shows, or not read; the reason, for the user.
  std::string refusal;
  // The text changed (what Inkscape reads is `text`); false: the file's own bytes are handed over.
  bool changed = false;
  std::string text;
  // What the drawing takes from outside its file, not followed: one entry each, as
  // "<use> \"/abs/other.svg#star\"" or "entity \"e\" (\"ent.xml\")".
  std::vector<std::string> outside;
  // How many elements were hidden and masks made clips (for tests and the benchmarks).
  int hidden = 0;
  int masksClipped = 0;
  // How many translucent fills were made outlines.
  int outlined = 0;
};

// With a conversion's context, the reading takes its work and memory from the context's budget
// (picture/engine/budget.h, as the caller set it) and stops at its abort flag: a drawing that would
// take more is refused naming the step and the bound ("Aborted!" when the flag stopped it). A
// drawing inside the drawing (an SVG data: image) is read under the same context.
SvgForConverter PrepareSvgForConverter(const std::string &bytes, const LCvtCtx *context = nullptr);

// The line a result carries for the references not followed, e.g. "Drawn without 2 references to
// other files: <use> "a.svg#s", <image> "b.png"." (empty when there is none).
std::string OutsideReferencesLine(const std::vector<std::string> &outside);
