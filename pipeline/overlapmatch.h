// Whether two lit stretches may be taken for one another in overlap removal, and which one stays.
#pragma once

#include <cstdint>

#include "picture/lpic.h"

class LCvtCtx;

// Path flag bits of LPicPoint::pathFlags.
inline constexpr int32_t kPathStroked = 1;
inline constexpr int32_t kPathFillEdge = 2;
inline constexpr int32_t kPathFillOnly = 4;
inline constexpr int32_t kPathNonzero = 8;
// Move flag bits that make different groups count as one.
inline constexpr int32_t kGroupEquivalenceBits = 0xF00;

struct OverlapMatch {
  bool checkGroup, ignoreColor;
  int colorTolSq;
  bool hiddenLine, hiddenOverlap, favorStroked;

  struct Result {
    bool compatible;
    int order;  // +1: lhs stays and rhs's stretch goes; -1: rhs stays; 0: undecided
    bool loserIsFillEdge;
  };

  // The options from the overlap parameters of the context.
  explicit OverlapMatch(const LCvtCtx &context) noexcept;
  // With hidden lines, the stacking order (path id) and the fill and stroke flags decide first;
  // otherwise compatible when groups (or their equivalence bits) and colours agree, order 0.
  Result Compare(const LPicPoint &lhs, const LPicPoint &rhs) const noexcept;
};
