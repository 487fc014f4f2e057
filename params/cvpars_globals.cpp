// The global objects of the parameter set, in the order in which they must be built: the default
// set, the dependency checker, the descriptors. Being defined in this one file fixes that order,
// and the reverse order at exit (the descriptors go before the checker that listens to them).
#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "params/lcvtparsdependencychecker.h"

LCvtParsDescriptors::LCvtParsDescriptors() noexcept
    :
#define CVP_BOOL(n, g, t, d) n(LValueInt((d) ? 1 : 0, 0, 1, 0.1, 0.0, false, true)),
#define CVP_INT(n, g, t, d, mn, mx, st) n(LValueInt(d, mn, mx, st, 0.0, false, true)),
#define CVP_DOUBLE(n, g, t, d, mn, mx, st, id, dc) \
  n(LValueDoubleFmt1(d, mn, mx, st, 0.0, id, dc, 0)),
#define CVP_STRING(n, g, t, d) n(LValueString(d, 255, false, true)),
#include "params/cvpars_table.inc"
      byIndex_{} {
  int i = 0;
#define CVP_BOOL(n, g, t, d) byIndex_[i++] = &n;
#define CVP_INT(n, g, t, d, mn, mx, st) byIndex_[i++] = &n;
#define CVP_DOUBLE(n, g, t, d, mn, mx, st, id, dc) byIndex_[i++] = &n;
#define CVP_STRING(n, g, t, d) byIndex_[i++] = &n;
#include "params/cvpars_table.inc"
}

LCvtParsDescriptors::~LCvtParsDescriptors() = default;

namespace {

const LCvtPars gDefaultCvtPars;
LCvtParsDependencyChecker gDependencyChecker;
LCvtParsDescriptors gDescriptors;

}  // namespace

LCvtParsDescriptors &CvtParsDescriptors() noexcept {
  return gDescriptors;
}
const LCvtPars &DefaultCvtPars() noexcept {
  return gDefaultCvtPars;
}
LCvtParsDependencyChecker &CvtParsDependencyChecker() noexcept {
  return gDependencyChecker;
}
