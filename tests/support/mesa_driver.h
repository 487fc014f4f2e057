// Test support for programs that draw with Mesa: keeps the OpenGL driver that Mesa loaded mapped
// until the process ends. Mesa unloads its driver when the last display closes; what the driver
// keeps for the process (its compiler's caches) would then be reported as leaked from unknown
// code. Call once after the first context was made.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace vztest {

inline void KeepMesaDriverLoaded() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        const char *name = info->dlpi_name;
        if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium") ||
                     std::strstr(name, "libLLVM"))) {
          static_cast<std::vector<std::string> *>(data)->push_back(name);
        }
        return 0;
      },
      &names);
  for (const std::string &name : names)
    (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace vztest
