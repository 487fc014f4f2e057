/*
 * Builds the network configuration of the controller link and holds one copy of it for the
 * process. ReadDspNetworkConfig starts from the defaults and lets each source overwrite a field
 * only when its value can be used. GetDspNetworkConfig does this at its first call and returns the
 * held copy from then on; SetDspNetworkConfig replaces that copy under the same lock.
 */
#include "controller/dspnetconfig.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "controller/dspaddress.h"
#include "platform/settings/settings_store.h"

namespace {

constexpr uint32_t kMaxPort = 65535;

bool PortFromNumber(uint64_t value, uint16_t &port) {
  if (value == 0 || value > kMaxPort) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool PortFromText(const char *text, uint16_t &port) {
  if (!text || !*text) return false;
  uint64_t value = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so value stays at or below 655359 and a long row of digits cannot
    // overflow it; "70000" fails at its fifth digit.
    if (value > kMaxPort) return false;
  }
  return PortFromNumber(value, port);
}

bool AddressFromText(const char *text, uint32_t &address) {
  const uint32_t parsed = ParseIPv4Address(text);
  // A parse result of 0 counts as no address, and the caller's value stays as it was.
  if (parsed == 0) return false;
  address = parsed;
  return true;
}

void ReadStoredPort(plat::SettingsStore &store, const char *name, uint16_t &port) {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (!store.Read(plat::SettingsRoot::kUser, kDspNetworkKey, name, type, bytes)) return;
  if (type != plat::kSettingsDword || bytes.size() != 4) return;
  // The number is stored low byte first: the bytes 0C 20 00 00 give 0x200C, which is 8204.
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 |
                         static_cast<uint32_t>(bytes[3]) << 24;
  (void)PortFromNumber(value, port);
}

void ReadStoredAddress(plat::SettingsStore &store, uint32_t &address) {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (!store.Read(plat::SettingsRoot::kUser, kDspNetworkKey, kDspDiscoveryAddressValue, type,
                  bytes))
    return;
  if (type != plat::kSettingsString) return;
  const std::string text(bytes.begin(), bytes.end());
  (void)AddressFromText(text.c_str(), address);  // stops at a stored terminator
}

std::mutex g_configLock;
bool g_configKnown = false;
DspNetworkConfig g_config;

}  // namespace

DspNetworkConfig ReadDspNetworkConfig(plat::SettingsStore &store, const DspEnvLookup &env) {
  DspNetworkConfig config;
  // The order sets the precedence, since a later source overwrites an earlier one. An unusable
  // port in the environment leaves the stored port in place.
  ReadStoredAddress(store, config.discoveryAddress);
  ReadStoredPort(store, kDspDiscoveryPortValue, config.discoveryPort);
  ReadStoredPort(store, kDspLinkPortValue, config.linkPort);
  (void)AddressFromText(env(kDspDiscoveryAddressEnv), config.discoveryAddress);
  (void)PortFromText(env(kDspDiscoveryPortEnv), config.discoveryPort);
  (void)PortFromText(env(kDspLinkPortEnv), config.linkPort);
  return config;
}

DspNetworkConfig GetDspNetworkConfig() {
  std::lock_guard<std::mutex> hold(g_configLock);
  // The lock is held across the first read, so callers that arrive together get the same
  // configuration and the sources are read once.
  if (!g_configKnown) {
    g_config = ReadDspNetworkConfig(plat::SettingsStore::Default(),
                                    [](const char *name) { return std::getenv(name); });
    g_configKnown = true;
  }
  return g_config;
}

void SetDspNetworkConfig(const DspNetworkConfig &config) {
  std::lock_guard<std::mutex> hold(g_configLock);
  g_config = config;
  g_configKnown = true;
}
