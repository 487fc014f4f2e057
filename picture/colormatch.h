// Colour matching against the three device palettes (the controller's own, ILDA, Pangolin).
//
// Matching one colour against a palette takes a weighted distance per palette entry, so each
// palette has a lookup table over a quantised colour grid, built on first use and kept for the life
// of the process: 16 levels per component for the controller palette, 32 for the other two. The
// tables are published once (under the BigLock, through an atomic slot) and never changed after,
// so any thread may match at once; two threads that find a table missing may both build it, and
// the first to publish wins.
#pragma once

// The distance of the colour to match c from the palette colour e: the squared RGB distance plus a
// hue term weighted by the saturation and value of c alone (a grey c is compared by RGB only).
int ColorDistance(int cr, int cg, int cb, int er, int eg, int eb) noexcept;

// The colour indices of the controller palette (over all 64 entries, or over the 16
// full-brightness colours with colour16), the ILDA palette and the Pangolin palette. Components
// outside 0..255 are clamped. When a table cannot be allocated the match yields 0.
int MatchDspColor(int red, int green, int blue, bool colour16) noexcept;
int MatchIldaColor(int red, int green, int blue) noexcept;
int MatchPangolinColor(int red, int green, int blue) noexcept;

// Whether the table of a palette has been built (for tests and diagnostics).
bool IsDspColorTableBuilt(bool colour16) noexcept;
