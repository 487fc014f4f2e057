// The descriptors, built from the rows of the table, and the global objects of the parameter set.
#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "params/lcvtparsdependencychecker.h"

#define CVP_SLOT(n, kind) , n(slots_[static_cast<int>(CvtParIndex::n)].kind)
LCvtParsDescriptors::LCvtParsDescriptors() noexcept
    : byIndex_{},
      built_(Build())
#define CVP_BOOL(n, ...) CVP_SLOT(n, i)
#define CVP_INT(n, ...) CVP_SLOT(n, i)
#define CVP_DOUBLE(n, ...) CVP_SLOT(n, d)
#define CVP_STRING(n, ...) CVP_SLOT(n, s)
#include "params/cvpars_table.inc"
{
}
#undef CVP_SLOT

bool LCvtParsDescriptors::Build() noexcept {
  for (int k = 0; k < kCvtParsCount; ++k)
    byIndex_[k] = ParBuildDescriptor(slots_[k], kCvtParInfo[k]);
  return true;
}

// The last built goes first.
LCvtParsDescriptors::~LCvtParsDescriptors() {
  for (int k = kCvtParsCount - 1; k >= 0; --k) ParDestroyDescriptor(slots_[k], kCvtParInfo[k]);
}

namespace {

// Built on first use, in the order in which they must be built, and destroyed in the reverse order
// at exit (the descriptors go before the checker that listens to them). A program that never asks
// for them pays nothing at start-up.
struct Globals {
  const LCvtPars defaults;
  LCvtParsDependencyChecker checker;
  LCvtParsDescriptors descriptors;
};

Globals &TheGlobals() noexcept {
  static Globals globals;
  return globals;
}

}  // namespace

LCvtParsDescriptors &CvtParsDescriptors() noexcept {
  return TheGlobals().descriptors;
}
const LCvtPars &DefaultCvtPars() noexcept {
  return TheGlobals().defaults;
}
LCvtParsDependencyChecker &CvtParsDependencyChecker() noexcept {
  return TheGlobals().checker;
}
