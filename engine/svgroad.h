// The SVG road: the external converter turns the drawing into a Windows metafile in a private
// temporary folder, which is then imported as vectors.
#pragma once

#include "system/defines/xastring.h"

class LCvtCtx;

// Name of the environment variable that names the converter program; unset: "inkscape" on PATH.
inline constexpr char kInkscapeVariable[] = "VZ_INKSCAPE";

// Converts the SVG file; reports only through the context's error record.
void ConvertSvg(LCvtCtx &ctx, const XAString &fileName, const XAString &outputName);
