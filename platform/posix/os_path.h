// Path names at the boundary to the operating system. Inside the program a path is Windows-1252
// text with '\' or '/' as separators, and escapes for what Windows-1252 lacks; the system takes
// bytes (UTF-8 as a rule, but any bytes but '/' and 0 make a name) with '/'.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// '\' or '/': both separate the names of a path inside the program.
constexpr bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// The system's form of an 8-bit path name: Windows-1252 -> UTF-8 with the escapes of characters
// beyond it decoded (a byte escape gives its byte, see platform/text/cp1252.h), '\' -> '/' (an
// escaped '\' stays a '\'). Drive prefixes ("c:", or any ':' in the first component) and network
// shares (two leading separators) have no meaning here: false with last error kErrorBadPathname
// (161). A zero byte inside the name, or an escape that stands for no character and no byte,
// gives kErrorInvalidName (123); lack of memory kErrorNotEnoughMemory.
[[nodiscard]] bool ToOsPath(std::string_view name, std::string &osPath);

// The system's form, or "" (last error set) when the name has none.
std::string OsPathOf(std::string_view name);

// The program's form of a name or path from the system: any bytes, '/' kept; each character
// beyond Windows-1252, each byte that is not valid UTF-8, and '\' (which would read as a
// separator) is escaped, so ToOsPath gives the very bytes back. Fails only for lack of memory
// (kErrorNotEnoughMemory).
[[nodiscard]] bool FromOsPath(std::string_view osPath, std::string &name);

}  // namespace plat
