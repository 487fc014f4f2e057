// Test support for pictures.
#pragma once

#include "picture/lpic.h"

namespace vztest {

// The colour r, g, b as a picture colour.
inline LPicColor Colour(int r, int g, int b) {
  LPicColor c;
  c.Set(r, g, b);
  return c;
}

}  // namespace vztest
