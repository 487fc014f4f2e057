// Placeholders of steps still being written.
#include "pipeline/picsteps.h"

bool SoftBlank(LPic &, const LCvtCtx &, const LSoftBlankArgs &, int *) noexcept {
  return false;
}
