// Where the controller link looks for controllers: the target of the discovery probes, the UDP
// port of discovery and the TCP port of the link's control connection.
//
// The defaults are the network's own (probes broadcast to 255.255.255.255, discovery on 8201, the
// link on 8204). The settings store may replace them (key kDspNetworkKey below the program's
// settings base: "DspDiscoveryAddress" as dotted text, "DspDiscoveryPort" and "DspLinkPort" as
// numbers), and the environment variables VEDIDOZ_DSP_DISCOVERY_ADDRESS,
// VEDIDOZ_DSP_DISCOVERY_PORT and VEDIDOZ_DSP_LINK_PORT replace both. The configuration is read
// once, at its first use; tests, CI and scripts/run.sh point everything at loopback with them.
// A value that cannot be read (no dotted address, a port outside 1..65535) is ignored.
#pragma once

#include <cstdint>
#include <functional>

namespace plat {
class SettingsStore;
}

inline constexpr uint32_t kDspBroadcastAddress = 0xFFFFFFFF;
inline constexpr uint16_t kDspDefaultDiscoveryPort = 8201;
inline constexpr uint16_t kDspDefaultLinkPort = 8204;

inline constexpr const char *kDspNetworkKey =
    "Software\\Dizaviza\\VuvuZU\\Vedidoz converter DSP\\Network";
inline constexpr const char *kDspDiscoveryAddressValue = "DspDiscoveryAddress";
inline constexpr const char *kDspDiscoveryPortValue = "DspDiscoveryPort";
inline constexpr const char *kDspLinkPortValue = "DspLinkPort";
inline constexpr const char *kDspDiscoveryAddressEnv = "VEDIDOZ_DSP_DISCOVERY_ADDRESS";
inline constexpr const char *kDspDiscoveryPortEnv = "VEDIDOZ_DSP_DISCOVERY_PORT";
inline constexpr const char *kDspLinkPortEnv = "VEDIDOZ_DSP_LINK_PORT";

struct DspNetworkConfig {
  uint32_t discoveryAddress = kDspBroadcastAddress;  // where probes are sent
  uint16_t discoveryPort = kDspDefaultDiscoveryPort;
  uint16_t linkPort = kDspDefaultLinkPort;
};

// The environment lookup of ReadDspNetworkConfig: the value of a variable, or null.
using DspEnvLookup = std::function<const char *(const char *name)>;

// The defaults, then the settings of the store, then the environment.
DspNetworkConfig ReadDspNetworkConfig(plat::SettingsStore &store, const DspEnvLookup &env);

// The configuration of this process: read from the default store and the process environment at
// the first call, or the one given to SetDspNetworkConfig.
DspNetworkConfig GetDspNetworkConfig();
// Replaces the configuration of this process (tests and the stand-in program). Discovery uses the
// configuration it found when it started.
void SetDspNetworkConfig(const DspNetworkConfig &config);
