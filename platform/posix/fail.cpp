/*
 * Turns errno values and caught allocation failures into the thread's last error plus a false
 * result, and wraps cleanup calls so that errno survives them.
 */
#include "platform/posix/fail.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/posix/last_error.h"

namespace plat::internal {

bool Fail() {
  SetLastErrorFromErrno();
  return false;
}

bool FailErrno(int errnoValue) {
  SetLastErrorFromErrno(errnoValue);
  return false;
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

bool Assign(std::string &s, std::string_view v) {
  try {
    s.assign(v);
    return true;
  } catch (const std::bad_alloc &) {
    return Fail(kErrorNotEnoughMemory);
  }
}

bool Append(std::string &s, std::string_view v) {
  try {
    s.append(v);
    return true;
  } catch (const std::bad_alloc &) {
    return Fail(kErrorNotEnoughMemory);
  }
}

void QuietClose(int fd) {
  // SafeFileWriter::Commit converts errno right after this call, so the close must not overwrite
  // it.
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

void QuietUnlink(const char *path) {
  const int saved = errno;
  ::unlink(path);
  errno = saved;
}

}  // namespace plat::internal
