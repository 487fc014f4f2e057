// File input of the converter list: entries of the command line, the hand-over and drops.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/converter_list.h"

std::vector<XAString> LConverterList::ExpandEntry(const XAString &path) {
  std::vector<XAString> out;
  std::error_code ec;
  XAString pattern = path;
  if (std::filesystem::is_directory(path.Text(), ec)) {
    pattern = path.JoinPath("*").AppendExtension("*");
  } else if (!path.HasWildcard()) {
    // A named file, whatever its extension; a name that matches no file adds nothing (it could
    // only fail, four times, and come back with every retry).
    if (std::filesystem::is_regular_file(path.Text(), ec)) out.push_back(path);
    return out;
  }
  const std::filesystem::path p(pattern.Text());
  std::string namePattern = p.filename().string();
  if (namePattern.find('.') == std::string::npos) namePattern += ".*";
  const bool knownOnly = namePattern.size() >= 2 && namePattern.ends_with(".*");
  const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : ".";
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const auto &entry : it) {
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    const std::string name = entry.path().filename().string();
    if (fnmatch(namePattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    if (knownOnly) {
      const std::string extension = entry.path().extension().string();
      if (extension.size() < 2 || !IsKnownInputExtension(extension.c_str() + 1)) continue;
    }
    out.emplace_back(entry.path().c_str());
  }
  return out;
}

void LConverterList::AddCommandLineFiles(const std::vector<LCommandLineEntry> &entries,
                                         IAviFrameRange *avi) {
  std::lock_guard guard(lock_);
  if (rows_.empty()) return;
  for (const LCommandLineEntry &entry : entries) {
    const int32_t index = (entry.row < 0 || entry.row >= GetRowCount()) ? 0 : entry.row;
    (void)rows_[static_cast<size_t>(index)]->AddFiles(ExpandEntry(entry.path),
                                                      avi != nullptr ? avi : aviRange_);
  }
  ResetRowStates();
  if (window_ != nullptr) window_->PostRefresh();
}
