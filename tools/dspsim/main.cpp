// dspsim: the controller stand-in as a program. It plays one controller on loopback until it is
// interrupted, and prints every request it receives.
//
//   dspsim [--name TEXT] [--address 127.x.y.z] [--link-port N] [--discovery-port N]
//          [--discovery-target 127.x.y.z] [--save FOLDER]
//
// The ports default to the environment (VEDIDOZ_DSP_LINK_PORT, VEDIDOZ_DSP_DISCOVERY_PORT), as
// the converter reads them; addresses outside 127.0.0.0/8 are refused.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller/dspaddress.h"
#include "controller/dspnetconfig.h"
#include "tools/dspsim/dspsim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

// Requests kept between two looks: more than arrive in 200 ms at any frame rate the link takes.
constexpr size_t kKeptRequests = 4096;

void OnSignal(int) {
  g_stop = 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: dspsim [--name TEXT] [--address 127.x.y.z] [--link-port N]\n"
               "              [--discovery-port N] [--discovery-target 127.x.y.z] [--save DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const DspNetworkConfig config = GetDspNetworkConfig();
  dspsim::Options options;
  // It runs as long as the converter does: what it printed it need not keep.
  options.keepRequests = kKeptRequests;
  options.linkPort = config.linkPort;
  options.discoveryPort = config.discoveryPort;
  options.discoveryTarget =
      config.discoveryAddress == kDspBroadcastAddress ? 0x7F000001 : config.discoveryAddress;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const char *value = argv[++i];
    if (arg == "--name") {
      options.name = value;
    } else if (arg == "--address") {
      options.address = ParseIPv4Address(value);
    } else if (arg == "--link-port") {
      options.linkPort = static_cast<uint16_t>(std::atoi(value));
    } else if (arg == "--discovery-port") {
      options.discoveryPort = static_cast<uint16_t>(std::atoi(value));
    } else if (arg == "--discovery-target") {
      options.discoveryTarget = ParseIPv4Address(value);
    } else if (arg == "--save") {
      options.saveFolder = value;
    } else {
      return Usage();
    }
  }
  dspsim::Controller controller;
  if (!controller.Start(options)) {
    std::fprintf(stderr, "dspsim: cannot start (loopback addresses only; is port %d free?)\n",
                 options.linkPort);
    return 1;
  }
  std::printf("dspsim: \"%s\" at %s, link port %d, announcing to %s:%d\n", options.name.c_str(),
              FormatIPv4Address(options.address).Text(), options.linkPort,
              FormatIPv4Address(options.discoveryTarget).Text(), options.discoveryPort);
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  size_t shown = 0;
  while (!g_stop) {
    if (controller.WaitForRequests(shown + 1, 200)) {
      size_t received = 0;
      const std::vector<dspsim::Request> requests = controller.RequestsFrom(shown, &received);
      if (received - shown > requests.size()) {
        std::printf("(%zu requests not shown)\n", received - shown - requests.size());
      }
      for (const dspsim::Request &r : requests) {
        if (r.command == 12) {
          std::printf("frame: %zu points, mode %d, display %d editor %d memory %d, \"%s\" \"%s\"\n",
                      r.points.size(), r.mode, r.display, r.editor, r.memory, r.catalog.c_str(),
                      r.picture.c_str());
        } else {
          std::printf("file list \"%s\" in \"%s\": %zu names\n", r.sequence.c_str(),
                      r.listCatalog.c_str(), r.names.size());
        }
      }
      shown = received;
      std::fflush(stdout);
    }
  }
  controller.Stop();
  return 0;
}
