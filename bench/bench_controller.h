// The controller stand-in a benchmark process converts against: on a loopback address of the
// process's own (127.0.0.20-219 by process id), so that benches run side by side never meet, and
// found by the controller link before the first conversion.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "controller/lqzdspdll.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace vzbench {

// Starts dsp under the name conversions ask for (LCvtCtx::o_dsp_addr_or_name); false when it
// could not start.
inline bool StartBenchController(dspsim::Controller &dsp, const char *name) {
  (void)dspsim::UseLoopbackNetwork();
  const auto host = static_cast<uint8_t>(20 + getpid() % 200);
  if (!dsp.Start(dspsim::LoopbackOptions(name, host, dspsim::kBenchKeptRequests))) return false;
  LQZDspDll link;
  const std::string address = "127.0.0." + std::to_string(host);
  (void)dspsim::WaitUntil([&] {
    uint32_t a;
    XAString n;
    return link.FindDsp(address.c_str(), a, n);
  });
  return true;
}

}  // namespace vzbench
