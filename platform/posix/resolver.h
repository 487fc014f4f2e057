// Host-name look-up of IPv4 addresses, behind a seam that tests replace so that no test asks a
// name server.
#pragma once

#include <cstdint>

namespace plat {

// A look-up: the first IPv4 address of the name in host byte order; false when there is none.
using HostResolver = bool (*)(const char *name, uint32_t *address);

// The look-up in force: the system's resolver (getaddrinfo, IPv4 only), or the one installed.
[[nodiscard]] bool ResolveHostIpv4(const char *name, uint32_t *address);
// Installs a look-up (null: the system's again). For tests.
void SetHostResolver(HostResolver resolver);

}  // namespace plat
