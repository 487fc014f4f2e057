// The point selection of straightening, shared by the steps that straighten a copy of their own.
#pragma once

#include <cstdint>

#include "picture/lpic.h"

// The indices of the points of p[0..n) that Straighten keeps, in order, into keep (room for n);
// returns their count, -1 when memory runs out. p is only read.
[[nodiscard]] int StraightenedPoints(const LPicPoint *p, int n, double epsilon, bool ignoreColor,
                                     int colorTolerance, double colorMinDistance,
                                     int32_t *keep) noexcept;
// The same, leaving in kind (room for n) every point's kind: bit 0 blank, bit 1 repeated.
[[nodiscard]] int StraightenedPoints(const LPicPoint *p, int n, double epsilon, bool ignoreColor,
                                     int colorTolerance, double colorMinDistance, int32_t *keep,
                                     uint8_t *kind) noexcept;
// For tests: false keeps the farthest-point search to its two lanes on every processor (true, the
// default, lets it take eight where the processor runs them; both choose the same points).
void StraightenWithWideLanes(bool allowed) noexcept;
