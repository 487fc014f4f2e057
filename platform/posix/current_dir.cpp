/*
 * Asks the system for the current directory, converts it to the program's form of a path and
 * copies it into the caller's buffer.
 */
#include "platform/posix/current_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/last_error.h"
#include "platform/posix/os_path.h"

namespace plat {

int GetCurrentDirectoryName(char *buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  buffer[0] = 0;
  char osName[4096];
  if (!getcwd(osName, sizeof osName)) {
    SetLastError(errno == ERANGE ? kErrorFilenameTooLong : ErrnoToWin32(errno));
    return -1;
  }
  std::string name;
  if (!FromOsPath(osName, name)) return -1;
  // Equal length is refused too, because the terminator needs a byte: a size of 10 holds 9
  // characters.
  if (name.size() >= static_cast<size_t>(size)) {
    SetLastError(kErrorFilenameTooLong);
    return -1;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return static_cast<int>(name.size());
}

}  // namespace plat
