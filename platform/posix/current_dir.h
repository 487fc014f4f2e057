// The process's current directory, in the program's form of a path (Windows-1252, '/').
#pragma once

namespace plat {

// Writes the current directory and a terminator into buffer (size bytes) and returns its length.
// -1 when the system cannot tell it, it does not fit, or it cannot be given in Windows-1252 (the
// thread's last error tells which).
[[nodiscard]] int GetCurrentDirectoryName(char *buffer, int size);

}  // namespace plat
