// The descriptors, built from the rows of the table, and the global objects of the parameter set.
#include "preview_params/lcurrentqzppars.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"

#define SPP_SLOT(n, kind) , n(slots_[static_cast<int>(SppParIndex::n)].kind)
LSuperPreviewDescriptors::LSuperPreviewDescriptors() noexcept
    : byIndex_{},
      built_(Build())
#define SPP_BOOL(n, ...) SPP_SLOT(n, i)
#define SPP_INT(n, ...) SPP_SLOT(n, i)
#define SPP_FLOAT(n, ...) SPP_SLOT(n, d)
#define SPP_STRING(n, ...) SPP_SLOT(n, s)
#include "preview_params/sppars_table.inc"
{
}
#undef SPP_SLOT

bool LSuperPreviewDescriptors::Build() noexcept {
  for (int k = 0; k < kSppParsCount; ++k)
    byIndex_[k] = ParBuildDescriptor(slots_[k], kSppParInfo[k]);
  return true;
}

// The last built goes first.
LSuperPreviewDescriptors::~LSuperPreviewDescriptors() {
  for (int k = kSppParsCount - 1; k >= 0; --k) ParDestroyDescriptor(slots_[k], kSppParInfo[k]);
}

namespace {

// Built on first use in this order and destroyed in the reverse order at exit: the holder goes
// first (it listens to the descriptors), the default block last. A program that never asks for
// them pays nothing at start-up.
struct Globals {
  LSuperPreviewPars defaults;
  XAString registryBase;
  LSuperPreviewDescriptors descriptors;
  LCurrentQZPPars current;
};

Globals &TheGlobals() noexcept {
  static Globals globals;
  return globals;
}

}  // namespace

LSuperPreviewDescriptors &SuperPreviewDescriptors() noexcept {
  return TheGlobals().descriptors;
}
LSuperPreviewPars &SuperPreviewDefaults() noexcept {
  return TheGlobals().defaults;
}
const XAString &SuperPreviewRegistryBase() noexcept {
  return TheGlobals().registryBase;
}
XAString &SuperPreviewRegistryBaseRef() noexcept {
  return TheGlobals().registryBase;
}
LCurrentQZPPars &CurrentQZPPars() noexcept {
  return TheGlobals().current;
}
