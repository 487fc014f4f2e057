// Test support: a drawing of the corpora imported as the engine reads it, with nothing sent
// anywhere.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace vztest {

// A context whose controller lies on the loopback network.
struct LoopbackCtx : LCvtCtx {
  LoopbackCtx() {
    (void)dspsim::UseLoopbackNetwork();  // nothing leaves the loopback network
    o_dsp_addr_or_name = "127.0.0.109";
  }
};

// The picture a DXF, EPS, EMF or WMF drawing of the corpora (a path below the corpora's folder,
// starting with its format's folder) imports to.
inline LPic ImportCorpusDrawing(const std::string &relative) {
  const std::string path = CorpusPath(relative);
  const std::string bytes = FileBytes(path);
  EXPECT_FALSE(bytes.empty()) << path;
  const XAString data = BytesAsString(bytes.data(), static_cast<int>(bytes.size()));
  const bool dxf = relative.rfind("dxf/", 0) == 0, eps = relative.rfind("eps/", 0) == 0;
  CError refusal;
  const XAString text = dxf   ? DxfTextOf(data, refusal)
                        : eps ? PostScriptTextOf(data, refusal)
                              : ReplaceNulBytes(data);
  EXPECT_FALSE(refusal.IsError()) << path;
  const bool wmf = relative.rfind("wmf/", 0) == 0;
  LoopbackCtx ctx;
  LDxfParser e(&ctx, dxf || eps ? text.Text() : nullptr);
  e.SetCommaDecimal(true);
  ctx.error.Clear();
  if (dxf) {
    EXPECT_TRUE(e.ImportDxf(path.c_str())) << path;
  } else if (eps) {
    EXPECT_TRUE(e.ImportPostScript(path.c_str())) << path;
  } else {
    EXPECT_TRUE(e.ImportMetafile(path.c_str(), wmf ? WmfToEmf(data) : data)) << path;
  }
  return e.pic;
}

}  // namespace vztest
