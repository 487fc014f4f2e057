/*
 * Looks for the manual's PDF on disk and returns the first hit, trying the program's folder before
 * the machine-wide setting. Nothing is kept between calls, and a place that cannot be opened
 * counts as one without a manual, so the caller gets either a path or an empty string.
 */
#include "app/ui/manual.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/os_path.h"
#include "system/fsutil.h"
#include "system/lregkey.h"

namespace {

bool IsFile(const XAString &path) {
  std::string os;
  std::error_code ec;
  return plat::ToOsPath(path.Text(), os) && std::filesystem::is_regular_file(os, ec);
}

// The first ".pdf" of the folder by name.
XAString FirstPdf(const XAString &folder) {
  std::string os;
  if (!plat::ToOsPath(folder.Text(), os)) return XAString();
  std::error_code ec;
  std::vector<std::string> names;
  // With ec, a folder that is absent or cannot be opened gives the end iterator, so the loop is
  // skipped and the result is empty.
  for (const auto &entry : std::filesystem::directory_iterator(os, ec)) {
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    std::string name;
    if (!plat::FromOsPath(entry.path().filename().native(), name)) continue;
    if (EqualNoCase(XAString(name.c_str()).GetExtension().Text(), "pdf")) names.push_back(name);
  }
  if (names.empty()) return XAString();
  // Directory order is unspecified; sorting makes the choice repeatable. The comparison is by
  // bytes, so "B.pdf" comes before "a.pdf".
  std::sort(names.begin(), names.end());
  return folder.JoinPath(names.front().c_str());
}

}  // namespace

XAString FindManual(const char *programFolder) {
  const XAString folder =
      (programFolder ? XAString(programFolder) : GetModuleFolder()).StripTrailingSeparators();
  if (!folder.IsEmpty()) {
    const XAString docs = folder.JoinPath("Docs").JoinPath(kManualFileName);
    if (IsFile(docs)) return docs;
    const XAString beside = folder.JoinPath(kManualFileName);
    if (IsFile(beside)) return beside;
  }
  LRegKey key;
  XAString path;
  if (key.Open(LRegRoot::kLocalMachine, kManualMachineKey, false) && key.ReadString("Path", path) &&
      !path.IsEmpty()) {
    const XAString docs = path.JoinPath("Docs");
    const XAString manual = docs.JoinPath(kManualFileName);
    if (IsFile(manual)) return manual;
    return FirstPdf(docs);
  }
  return XAString();
}
