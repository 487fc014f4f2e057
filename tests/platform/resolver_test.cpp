// The host-name look-up seam: an installed resolver answers instead of the system's, and names
// that cannot be looked up fail without asking anyone.
#include "platform/posix/resolver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
namespace file_resolver_test {

bool OnlyLab(const char *name, uint32_t *address) {
  if (std::strcmp(name, "lab") != 0) return false;
  *address = 0x7F000042;
  return true;
}

TEST(Resolver, InstalledResolverAnswersAndEmptyNamesFail) {
  plat::SetHostResolver(&OnlyLab);
  uint32_t address = 0;
  EXPECT_TRUE(plat::ResolveHostIpv4("lab", &address));
  EXPECT_EQ(address, 0x7F000042u);
  EXPECT_FALSE(plat::ResolveHostIpv4("elsewhere", &address));
  EXPECT_FALSE(plat::ResolveHostIpv4("", &address));
  EXPECT_FALSE(plat::ResolveHostIpv4(nullptr, &address));
  EXPECT_FALSE(plat::ResolveHostIpv4("lab", nullptr));
  plat::SetHostResolver(nullptr);
}

}  // namespace file_resolver_test
}  // namespace
