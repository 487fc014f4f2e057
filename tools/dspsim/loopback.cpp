#include "tools/dspsim/loopback.h"

#include <mutex>

#include "tools/dspsim/dspsim.h"

namespace dspsim {

DspNetworkConfig UseLoopbackNetwork() {
  static std::once_flag once;
  static DspNetworkConfig config;
  std::call_once(once, [] {
    config.discoveryAddress = 0x7F000001;
    config.discoveryPort = FreeUdpPort();
    config.linkPort = FreeTcpPort();
    SetDspNetworkConfig(config);
  });
  return config;
}

Options LoopbackOptions(const char *name, uint8_t host, size_t keepRequests) {
  const DspNetworkConfig config = UseLoopbackNetwork();
  Options options;
  options.name = name;
  options.address = 0x7F000000u | host;
  options.linkPort = config.linkPort;
  options.discoveryTarget = 0x7F000001;
  options.discoveryPort = config.discoveryPort;
  options.announceEveryMs = 50;
  options.keepRequests = keepRequests;
  return options;
}

}  // namespace dspsim
