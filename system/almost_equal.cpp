#include "system/almost_equal.h"

#include <cmath>

namespace {

bool EqualWithin(double a, double b, double relative, double smallest) {
  double m = a, x = b;
  // A NaN makes the comparison unordered; it then takes the first branch and fails below.
  if (!(std::fabs(a) >= std::fabs(b))) {
    m = b;
    x = a;
  }
  double t = std::fabs(m) * relative;
  if (t < smallest) t = smallest;
  return m - t <= x && x <= m + t;
}

}  // namespace

bool AlmostEqual(double a, double b) {
  // The floor is 1e-30 as a single-precision constant, widened.
  return EqualWithin(a, b, 1e-6, static_cast<double>(1e-30f));
}

bool AlmostEqualPrecise(double a, double b) {
  return EqualWithin(a, b, 1e-14, 1e-300);
}
