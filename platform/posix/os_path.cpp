#include "platform/posix/os_path.h"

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
  for (char c : name) {
    if (IsPathSeparator(c)) break;
    if (c == ':') return Fail(kErrorBadPathname);
  }
  if (name.find('\0') != std::string_view::npos) return Fail(kErrorInvalidName);
  if (Cp1252ToUtf8(name, osPath) != TextStatus::kOk) return Fail(kErrorNotEnoughMemory);
  for (char &c : osPath) {
    if (c == '\\') c = '/';
  }
  return true;
}

bool FromOsPath(std::string_view osPath, std::string &name) {
  name.clear();
  const TextStatus status = Utf8ToCp1252(osPath, name);
  if (status == TextStatus::kOutOfMemory) return Fail(kErrorNotEnoughMemory);
  if (status != TextStatus::kOk || name.find('\\') != std::string::npos) {
    name.clear();
    return Fail(kErrorNoUnicodeTranslation);
  }
  return true;
}

}  // namespace plat
