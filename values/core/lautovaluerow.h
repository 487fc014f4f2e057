// One row of an automatic value page: what kind of control to show, and the dotted name of the
// value it binds (or a page's caption). Parameter sets describe their rows with it without any
// window code.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

struct LAutoValueRow {
  // Row kinds.
  static constexpr int32_t kEnd = 0;            // ends a row list
  static constexpr int32_t kPage = 1;           // starts a page, expanded
  static constexpr int32_t kPageCollapsed = 2;  // starts a page, collapsed
  static constexpr int32_t kCheckbox = 3;
  static constexpr int32_t kNumber = 4;  // label, edit field and spin (5 alike)
  static constexpr int32_t kNumber2 = 5;
  static constexpr int32_t kText = 6;       // label and a wide edit field
  static constexpr int32_t kSeparator = 7;  // a sunken line

  int32_t type = kEnd;
  XAString name;
};
