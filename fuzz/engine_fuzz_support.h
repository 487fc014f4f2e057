// An engine for the importer fuzz targets: its controller is absent on the loopback network, so
// nothing is sent anywhere and the importers run on their own.
#pragma once

#include <cmath>

#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "tools/dspsim/loopback.h"

namespace vzfuzz {

inline LCvtCtx &FuzzContext() {
  static LCvtCtx *ctx = [] {
    (void)dspsim::UseLoopbackNetwork();
    auto *c = new LCvtCtx;
    c->o_dsp_addr_or_name = "127.0.0.109";
    return c;
  }();
  ctx->error.Clear();
  ctx->abortFlag = false;
  return *ctx;
}

// Every coordinate the importer left in the picture is finite.
inline void CheckFinite(const LPic &pic) {
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) __builtin_trap();
  }
}

}  // namespace vzfuzz
