// Path names at the boundary to the operating system. Inside the program a path is Windows-1252
// text with '\' or '/' as separators; the system takes UTF-8 with '/'.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// '\' or '/': both separate the names of a path inside the program.
constexpr bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// The system's form of an 8-bit path name: Windows-1252 -> UTF-8, '\' -> '/'. Drive prefixes ("c:",
// or any ':' in the first component) and network shares (two leading separators) have no meaning
// here: false with last error kErrorBadPathname (161). A zero byte inside the name gives
// kErrorInvalidName (123); lack of memory kErrorNotEnoughMemory.
[[nodiscard]] bool ToOsPath(std::string_view name, std::string &osPath);

// The program's form of a name or path from the system: UTF-8 -> Windows-1252, '/' kept. A name the
// program could not give back unchanged fails with kErrorNoUnicodeTranslation (1113): characters
// outside Windows-1252, malformed UTF-8, and '\' (which would read as a separator).
[[nodiscard]] bool FromOsPath(std::string_view osPath, std::string &name);

}  // namespace plat
