// The failure and assignment helpers shared by the file and folder code of this layer (internal:
// included by platform/posix sources only). Each failure form sets the thread's last error and
// answers false, so that a failure path is one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::internal {

// The last error from errno (or the given errno value), then false.
bool Fail();
bool FailErrno(int errnoValue);
// The last error as the given Windows error number, then false.
bool Fail(uint32_t code);

// s = v, or s += v; false with kErrorNotEnoughMemory when memory runs out (s is then unchanged).
[[nodiscard]] bool Assign(std::string &s, std::string_view v);
[[nodiscard]] bool Append(std::string &s, std::string_view v);

// Cleanup on a path that has already failed: neither errno nor the last error changes.
void QuietClose(int fd);
void QuietUnlink(const char *path);

}  // namespace plat::internal
