// Dialog units to pixels with fixed base units (6 x 13, an 8-point sans font at 96 dots per
// inch), so that a dialog template has the same pixel size on every machine: x = du * 6 / 4 and
// y = du * 13 / 8, halves rounded away from zero. Window-free.
#pragma once

#include <cstdint>

namespace plat::ui {

inline constexpr int32_t kBaseUnitX = 6;
inline constexpr int32_t kBaseUnitY = 13;

constexpr int32_t MulDivRound(int32_t v, int32_t mul, int32_t div) {
  int64_t p = static_cast<int64_t>(v) * mul;
  int64_t q = (p >= 0 ? p + div / 2 : p - div / 2) / div;
  return static_cast<int32_t>(q);
}
constexpr int32_t DluToPixelsX(int32_t du) {
  return MulDivRound(du, kBaseUnitX, 4);
}
constexpr int32_t DluToPixelsY(int32_t du) {
  return MulDivRound(du, kBaseUnitY, 8);
}

}  // namespace plat::ui
