#include "platform/posix/os_path.h"

#include "platform/posix/last_error.h"
#include "platform/text/cp1252.h"

namespace plat {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

bool ToOsPath(std::string_view name, std::string &osPath) {
  osPath.clear();
  if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
    SetLastError(kErrorBadPathname);
    return false;
  }
  for (char c : name) {
    if (IsSeparator(c)) break;
    if (c == ':') {
      SetLastError(kErrorBadPathname);
      return false;
    }
  }
  if (name.find('\0') != std::string_view::npos) {
    SetLastError(kErrorInvalidName);
    return false;
  }
  if (Cp1252ToUtf8(name, osPath) != TextStatus::kOk) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  for (char &c : osPath) {
    if (c == '\\') c = '/';
  }
  return true;
}

bool FromOsPath(std::string_view osPath, std::string &name) {
  name.clear();
  const TextStatus status = Utf8ToCp1252(osPath, name);
  if (status == TextStatus::kOutOfMemory) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
  if (status != TextStatus::kOk || name.find('\\') != std::string::npos) {
    name.clear();
    SetLastError(kErrorNoUnicodeTranslation);
    return false;
  }
  return true;
}

}  // namespace plat
