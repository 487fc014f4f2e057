// The SVG road: the drawing is read first (engine/svgdrawn.h: what it shows, nothing from outside
// it) and handed to the external converter in a private temporary folder, which turns it into an
// enhanced metafile (a Windows metafile when that export crashes), then imported as vectors.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

class LCvtCtx;

// Name of the environment variable that names the converter program; unset: "inkscape" on PATH.
inline constexpr char kInkscapeVariable[] = "VZ_INKSCAPE";

// Inkscape's own bounds, whatever the conversion's time limit (which is off by default): an image
// that points at /dev/zero grew Inkscape to 20 GB in 109 s, and one that points at a named pipe
// waits for ever. The largest real drawings measured stay far below both: Inkscape's own examples
// (filters.svg 377 MB and 5.2 s the most) and their pages tiled 16 times (about.svg's 17 MB page
// 774 MB and 23 s, the largest that converts).
struct InkscapeBounds {
  // The data limit (RLIMIT_DATA) of Inkscape and what it starts. Under it Inkscape drops what it
  // cannot read (the /dev/zero image: 4 s, 1.1 GB) or ends by a signal when it cannot go on.
  uint64_t dataBytes;
  // Wall-clock time after which Inkscape and what it started are killed.
  int64_t wallMs;
};
inline constexpr InkscapeBounds kInkscapeBounds = {uint64_t{2} << 30, 120 * 1000};

// Inside those ceilings Inkscape runs under the conversion's budget from the drawing's size
// (picture/engine/budget.h): its data limit the budget's memory, its CPU time (RLIMIT_CPU, both its
// runs together) so many seconds and so many more a megabyte. What the reading can foresee of
// Inkscape's work it refuses before Inkscape starts (engine/svgdrawn.h); the CPU limit stops what
// it cannot, and leaves real drawings room on a loaded machine (Inkscape's examples: filters.svg,
// 595 KB, 5.8 s of CPU at load 10, past 8 s at load 18).
inline constexpr int64_t kInkscapeCpuBaseMs = 8000;
inline constexpr int64_t kInkscapeCpuMsPerMegabyte = 8000;
// Inkscape's CPU time for a drawing of so many bytes (0: no bound from the size).
int64_t InkscapeCpuMs(int64_t inputBytes);
// The share of the budget's work the reading before Inkscape (engine/svgdrawn.h) may take.
inline constexpr int64_t kSvgReadingBudgetParts = 8;

// Converts the SVG file; reports only through the context's error record.
void ConvertSvg(LCvtCtx &ctx, const XAString &fileName, const XAString &outputName);

// For tests: replace the bounds and the clock the wall-clock bound is read on (milliseconds, any
// origin; null: the monotonic clock); each returns what it replaced.
InkscapeBounds SetInkscapeBounds(const InkscapeBounds &bounds);
using InkscapeClock = int64_t (*)();
InkscapeClock SetInkscapeClock(InkscapeClock clock);
// For benchmarks: false hands Inkscape the user's file as it is, unread (the road's cost and
// picture without the reading of engine/svgdrawn.h); returns what it replaced.
bool SetSvgReading(bool on);
