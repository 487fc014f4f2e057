// The rule that an import which gives no point is a failure, not an empty frame: a drawing whose
// contents all lie in forms the importer reads past would otherwise look converted.
#pragma once

#include "system/defines/xastring.h"

class LCvtCtx;
class LDxfParser;
class LImportedLines;
class LPic;

// kSvg: the metafile Inkscape exported of an SVG drawing.
enum class VectorImport { kDxf, kPostScript, kMetafile, kSvg };

// A job of nothing but white space asks for an empty picture on purpose (the blank output of the
// live display).
bool IsBlankJob(const XAString &jobData);

// When the import succeeded but left the engine's picture without a point, stores why in the
// context's error record and returns true. An abort or an earlier failure is left as it is.
bool RefuseEmptyImport(LCvtCtx &ctx, const LDxfParser &engine, VectorImport kind);

// A drawing placed by a box or a transform (a PostScript bounding box and "scale", a metafile's
// frame and mapping, the page Inkscape exports of an SVG) must show in the output frame (-1..1).
// When no lit move of the imported picture meets the frame, the placement gives way to the
// drawing's own extent (LDxfParser::PlaceByDrawnExtent, the fit "Auto Maximize" makes). When
// every lit move lies on one point there is no extent to give way to: stores why in the context's
// error record and returns true, naming what collapsed. A DXF drawing has no box: its own units
// place it. An abort, an earlier failure or a picture without a lit move is left as it is.
bool PlaceInFrame(LCvtCtx &ctx, LDxfParser &engine, VectorImport kind);

// Whether the picture has a lit move and every lit move lies on one point, that point's place
// into x and y: a dot, which no conversion gives as its result.
bool LitOnOnePoint(const LPic &pic, double &x, double &y);

// The finished picture covers less than this share of what the import drew: the processing erased
// the drawing rather than cleaned it up.
inline constexpr double kLeastCoverage = 0.1;
// A drawing small in the frame (under a quarter of its width) whose finished picture covers less
// than this share of it, the loss mostly on its shapes small against the tolerances, lost them for
// its size: a sliver of the drawing, not a conversion of it.
inline constexpr double kLeastSmallDrawingCoverage = 0.9;

// When the import drew lines and the finished picture draws none of them, or covers less than
// kLeastCoverage of them, or less than kLeastSmallDrawingCoverage of a drawing small in the frame
// whose small shapes vanished, stores why in the context's error record and returns true: a
// picture the pipeline erased or cut down to a sliver is not a conversion. An abort or an earlier
// failure is left as it is; an import without a drawn line is not judged.
bool RefuseErasedPicture(LCvtCtx &ctx, const LImportedLines &imported, const LPic &finished);

// After an import of bytes already in hand: a failure it stored is the input's own (the context's
// inputRefused), unless it was an abort, the time limit or a lack of memory, which can pass.
void MarkImportVerdict(LCvtCtx &ctx);
