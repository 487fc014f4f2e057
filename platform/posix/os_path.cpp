/*
 * Translates path names between the program's text and the system's bytes. ToOsPath tests prefixes
 * and turns separators while escapes are still encoded, and decodes last; the order keeps an
 * escaped '\' from becoming a separator.
 */
#include "platform/posix/os_path.h"

#include <new>

#include "platform/posix/fail.h"
#include "platform/posix/last_error.h"
#include "platform/text/cp1252.h"

namespace plat {

using internal::Fail;

bool ToOsPath(std::string_view name, std::string &osPath) {
  osPath.clear();
  if (name.size() >= 2 && IsPathSeparator(name[0]) && IsPathSeparator(name[1])) {
    return Fail(kErrorBadPathname);
  }
  // Only the first component is searched: "c:\x" is refused, "dir\a:b" passes.
  for (char c : name) {
    if (IsPathSeparator(c)) break;
    if (c == ':') return Fail(kErrorBadPathname);
  }
  if (name.find('\0') != std::string_view::npos) return Fail(kErrorInvalidName);
  // An escape is the escape byte and hexadecimal digits, so a '\' byte is always a separator.
  std::string separated;
  try {
    separated.assign(name);
  } catch (const std::bad_alloc &) {
    return Fail(kErrorNotEnoughMemory);
  }
  for (char &c : separated) {
    if (c == '\\') c = '/';
  }
  const TextStatus status = Cp1252ToSystemBytes(separated, osPath);
  if (status == TextStatus::kOutOfMemory) return Fail(kErrorNotEnoughMemory);
  // The second search for a zero byte is needed because decoding an escape can produce one.
  if (status != TextStatus::kOk || osPath.find('\0') != std::string::npos) {
    osPath.clear();
    return Fail(kErrorInvalidName);
  }
  return true;
}

std::string OsPathOf(std::string_view name) {
  std::string os;
  // ToOsPath may leave something in os when memory runs out, hence the clear.
  if (!ToOsPath(name, os)) os.clear();
  return os;
}

bool FromOsPath(std::string_view osPath, std::string &name) {
  name.clear();
  if (SystemBytesToCp1252(osPath, name, true) != TextStatus::kOk) {
    return Fail(kErrorNotEnoughMemory);
  }
  return true;
}

}  // namespace plat
