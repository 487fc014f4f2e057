// Where the controller link looks: the defaults, the settings store, and the environment, which
// takes precedence; values that cannot be read are ignored.
#include "controller/dspnetconfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/settings/settings_store.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_dspnetconfig_test {

// Checks the three layers of the network configuration by reading it again as each is added: an
// empty store, stored values, then environment values over them. The environment is a map behind a
// lookup function, so the process's own variables play no part. Each test has a store in a
// temporary folder, which keeps the layers of one test out of the other.
struct Env {
  std::map<std::string, std::string> values;
  // The function keeps a pointer to this Env and returns text owned by the map, so the Env must
  // outlive its use.
  DspEnvLookup Lookup() const {
    return [this](const char *name) -> const char * {
      auto it = values.find(name);
      return it == values.end() ? nullptr : it->second.c_str();
    };
  }
};

void WriteDword(plat::SettingsStore &store, const char *name, uint32_t value) {
  // Lowest byte first: 40001 is 0x9C41 and is stored as 41 9C 00 00.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  ASSERT_TRUE(store.Write(plat::SettingsRoot::kUser, kDspNetworkKey, name, plat::kSettingsDword,
                          bytes, sizeof bytes));
}

TEST(DspNetworkConfig, DefaultsThenSettingsThenEnvironment) {
  vztest::TempDir dir;
  plat::SettingsStore store({dir.Path(), dir.Path() + "/machine"});
  Env env;
  DspNetworkConfig c = ReadDspNetworkConfig(store, env.Lookup());
  EXPECT_EQ(c.discoveryAddress, 0xFFFFFFFFu);
  EXPECT_EQ(c.discoveryPort, 8201);
  EXPECT_EQ(c.linkPort, 8204);

  const char address[] = "127.0.0.9";
  // sizeof counts the terminating zero, so ten bytes are stored.
  ASSERT_TRUE(store.Write(plat::SettingsRoot::kUser, kDspNetworkKey, kDspDiscoveryAddressValue,
                          plat::kSettingsString, address, sizeof address));
  WriteDword(store, kDspDiscoveryPortValue, 40001);
  WriteDword(store, kDspLinkPortValue, 40002);
  c = ReadDspNetworkConfig(store, env.Lookup());
  EXPECT_EQ(c.discoveryAddress, 0x7F000009u);
  EXPECT_EQ(c.discoveryPort, 40001);
  EXPECT_EQ(c.linkPort, 40002);

  env.values = {{kDspDiscoveryAddressEnv, "127.0.0.1"},
                {kDspDiscoveryPortEnv, "41001"},
                {kDspLinkPortEnv, "41002"}};
  c = ReadDspNetworkConfig(store, env.Lookup());
  EXPECT_EQ(c.discoveryAddress, 0x7F000001u);
  EXPECT_EQ(c.discoveryPort, 41001);
  EXPECT_EQ(c.linkPort, 41002);
}

TEST(DspNetworkConfig, UnreadableValuesAreIgnored) {
  vztest::TempDir dir;
  plat::SettingsStore store({dir.Path(), dir.Path() + "/machine"});
  // 70000 is above 65535, the largest port, so the stored value must be passed over like the
  // environment's and the default 8204 stays.
  WriteDword(store, kDspLinkPortValue, 70000);
  for (const char *bad : {"", "0", "65536", "12ab", "-5", "99999999999"}) {
    Env env;
    env.values = {
        {kDspDiscoveryAddressEnv, bad}, {kDspDiscoveryPortEnv, bad}, {kDspLinkPortEnv, bad}};
    const DspNetworkConfig c = ReadDspNetworkConfig(store, env.Lookup());
    EXPECT_EQ(c.discoveryAddress, 0xFFFFFFFFu) << bad;
    EXPECT_EQ(c.discoveryPort, 8201) << bad;
    EXPECT_EQ(c.linkPort, 8204) << bad;
  }
}

}  // namespace file_dspnetconfig_test
}  // namespace
