// File input of the converter list: entries of the command line, the hand-over and drops.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>

#include "app/converter_list.h"
#include "platform/posix/os_path.h"

namespace {

// The program's form of a path the system gave; empty when memory ran out.
XAString FromOs(const std::filesystem::path &path) {
  std::string name;
  return plat::FromOsPath(path.native(), name) ? XAString(name.c_str()) : XAString();
}

bool HasKnownExtension(const XAString &file) {
  const XAString extension = file.GetExtension();
  return !extension.IsEmpty() && IsKnownInputExtension(extension.Text());
}

}  // namespace

namespace {

// Calls f with each regular file of the folder and its subfolders until f answers false.
template <class F>
void ForEachFolderFile(const XAString &folder, F f) {
  const std::string os = plat::OsPathOf(folder.Text());
  if (os.empty()) return;
  std::error_code ec;
  // The iterator does not enter links to folders unless told to, so a link loop cannot trap it.
  std::filesystem::recursive_directory_iterator it(
      os, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    XAString name = FromOs(it->path());
    if (!name.IsEmpty() && !f(std::move(name))) return;
  }
}

}  // namespace

std::vector<XAString> WalkFolderFiles(const XAString &folder) {
  std::vector<XAString> out;
  ForEachFolderFile(folder, [&out](XAString name) {
    out.push_back(std::move(name));
    return true;
  });
  return out;
}

std::vector<XAString> LConverterList::ExpandEntry(const XAString &path) {
  std::vector<XAString> out;
  std::error_code ec;
  const std::string os = plat::OsPathOf(path.Text());
  if (os.empty()) return out;
  if (std::filesystem::is_directory(os, ec)) {
    // A folder is taken as a drop takes it: with its subfolders, known input files only.
    for (XAString &file : WalkFolderFiles(path)) {
      if (HasKnownExtension(file)) out.push_back(std::move(file));
    }
    return out;
  }
  if (!path.HasWildcard()) {
    // A named file, whatever its extension or kind: one that is no regular file (a FIFO, a
    // device) goes on to the converter, which refuses it saying what it is, instead of being
    // dropped without a word. A name that matches nothing adds nothing (it could only fail, four
    // times, and come back with every retry).
    if (std::filesystem::exists(os, ec)) out.push_back(path);
    return out;
  }
  const std::filesystem::path p(os);
  std::string namePattern = p.filename().native();
  if (namePattern.find('.') == std::string::npos) namePattern += ".*";
  const bool knownOnly = namePattern.size() >= 2 && namePattern.ends_with(".*");
  const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : ".";
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const auto &entry : it) {
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    const std::string name = entry.path().filename().native();
    if (fnmatch(namePattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    XAString file = FromOs(entry.path());
    if (file.IsEmpty() || (knownOnly && !HasKnownExtension(file))) continue;
    out.push_back(std::move(file));
  }
  return out;
}

std::vector<XAString> LConverterList::MissingEntries(
    const std::vector<LCommandLineEntry> &entries) {
  std::vector<XAString> missing;
  for (const LCommandLineEntry &entry : entries) {
    std::error_code ec;
    const std::string os = plat::OsPathOf(entry.path.Text());
    const bool found =
        !os.empty() && (std::filesystem::exists(os, ec) ||
                        (entry.path.HasWildcard() && !ExpandEntry(entry.path).empty()));
    if (!found) missing.push_back(entry.path);
  }
  return missing;
}

std::vector<XAString> LConverterList::FoldersWithoutInput(
    const std::vector<LCommandLineEntry> &entries) {
  std::vector<XAString> out;
  for (const LCommandLineEntry &entry : entries) {
    std::error_code ec;
    const std::string os = plat::OsPathOf(entry.path.Text());
    if (os.empty() || !std::filesystem::is_directory(os, ec)) continue;
    bool found = false;
    ForEachFolderFile(entry.path, [&found](const XAString &file) {
      found = HasKnownExtension(file);
      return !found;
    });
    if (!found) out.push_back(entry.path);
  }
  return out;
}

XAString LConverterList::TakeOutEntriesWithoutFiles(std::vector<LCommandLineEntry> &entries) {
  const std::vector<XAString> missing = MissingEntries(entries);
  const std::vector<XAString> empty = FoldersWithoutInput(entries);
  XAString text;
  if (!missing.empty()) text = LVedidozApp::NotFoundText(missing);
  if (!empty.empty()) {
    if (!text.IsEmpty()) text.AppendText("\r\r");
    text.Append(LVedidozApp::NoInputFoldersText(empty));
  }
  auto listed = [](const std::vector<XAString> &paths, const LCommandLineEntry &e) {
    return std::any_of(paths.begin(), paths.end(),
                       [&e](const XAString &p) { return p.EqualsText(e.path.Text()); });
  };
  std::erase_if(entries,
                [&](const LCommandLineEntry &e) { return listed(missing, e) || listed(empty, e); });
  return text;
}

void LConverterList::AddCommandLineFiles(const std::vector<LCommandLineEntry> &entries,
                                         IAviFrameRange *avi) {
  std::lock_guard guard(lock_);
  if (rows_.empty()) return;
  // Files that arrive together are one batch of their row, as the files of one "Open Files" are:
  // numbered pictures named on the command line or handed over make their sequence too.
  // A file named and found again in a folder named too is one job.
  std::vector<std::vector<XAString>> perRow(rows_.size());
  std::vector<std::unordered_set<std::string>> seen(rows_.size());
  for (const LCommandLineEntry &entry : entries) {
    const auto index =
        static_cast<size_t>((entry.row < 0 || entry.row >= GetRowCount()) ? 0 : entry.row);
    for (XAString &file : ExpandEntry(entry.path)) {
      if (seen[index].insert(file.Text()).second) perRow[index].push_back(std::move(file));
    }
  }
  for (size_t index = 0; index < perRow.size(); ++index) {
    if (perRow[index].empty()) continue;
    (void)rows_[index]->AddFiles(std::move(perRow[index]), avi != nullptr ? avi : aviRange_);
  }
  ResetRowStates();
  if (window_ != nullptr) window_->PostRefresh();
}
