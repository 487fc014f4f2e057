#include "app/ui/dropped_files.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/posix/os_path.h"

namespace {

// The system's form of a path; a name it cannot take names nothing.
std::filesystem::path OsPath(const XAString &path) {
  return std::filesystem::path(plat::OsPathOf(path.Text()));
}

}  // namespace

std::vector<XAString> WalkDroppedFolder(const XAString &folder) {
  return WalkFolderFiles(folder);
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
