#include "app/ui/dropped_files.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/posix/os_path.h"

namespace {

// The system's form of a path; a name it cannot take names nothing.
std::filesystem::path OsPath(const XAString &path) {
  std::string os;
  return plat::ToOsPath(path.Text(), os) ? std::filesystem::path(os) : std::filesystem::path();
}

}  // namespace

std::vector<XAString> WalkDroppedFolder(const XAString &folder) {
  std::vector<XAString> out;
  std::string osFolder;
  if (!plat::ToOsPath(folder.Text(), osFolder)) return out;
  std::error_code ec;
  // The iterator does not enter links to folders unless told to, so a link loop cannot trap it.
  std::filesystem::recursive_directory_iterator it(
      osFolder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    std::string name;
    if (!plat::FromOsPath(it->path().native(), name)) continue;
    out.emplace_back(name.c_str());
  }
  return out;
}

void AddDroppedFiles(LConverterList &list, int32_t index, const std::vector<XAString> &names) {
  if (!list.GetRow(index)) return;
  std::vector<XAString> files;
  for (const XAString &name : names) {
    std::error_code ec;
    // A shortcut file (".lnk") is a file like any other here.
    if (std::filesystem::is_directory(OsPath(name), ec)) {
      for (const XAString &file : WalkDroppedFolder(name)) {
        if (list.ImportDroppedFile(file)) continue;
        const XAString extension = file.GetExtension();
        if (!extension.IsEmpty() && IsKnownInputExtension(extension.Text())) files.push_back(file);
      }
    } else if (std::filesystem::exists(OsPath(name), ec)) {
      if (!list.ImportDroppedFile(name)) files.push_back(name);
    }
  }
  if (!files.empty()) (void)list.AddFilesToRow(index, files);
}
