/*
 * Looks up a host's IPv4 address through an installed function or, when none is set, through
 * getaddrinfo. The choice lies in one atomic pointer shared by all threads.
 */
#include "platform/posix/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>

namespace plat {

namespace {

bool SystemResolve(const char *name, uint32_t *address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return false;
  bool found = false;
  for (addrinfo *walk = result; walk; walk = walk->ai_next) {
    if (walk->ai_family == AF_INET && walk->ai_addr) {
      const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(walk->ai_addr);
      *address = ntohl(in->sin_addr.s_addr);
      found = true;
      break;
    }
  }
  freeaddrinfo(result);
  return found;
}

std::atomic<HostResolver> g_resolver{nullptr};

}  // namespace

bool ResolveHostIpv4(const char *name, uint32_t *address) {
  if (!name || !*name || !address) return false;
  // Loaded once, so the test and the call use the same pointer even if SetHostResolver runs in
  // between.
  const HostResolver installed = g_resolver.load();
  return installed ? installed(name, address) : SystemResolve(name, address);
}

void SetHostResolver(HostResolver resolver) {
  g_resolver.store(resolver);
}

}  // namespace plat
