/*
 * Keeps named parameter sets as files and serves lookups from a cache in memory. The queries first
 * call Refresh, which reads the folder when the cache is empty; saving and deleting change the
 * files and clear the cache, so the next query reads them again. A folder lookup may first fill
 * the user's folder with the sets beside the program. One mutex guards the cache and the seeded
 * flag; it must be recursive, because Refresh runs with it held and ParameterFolder takes it
 * again.
 */
#include "app/parameter_sets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/posix/dir.h"
#include "platform/posix/os_path.h"
#include "system/fsutil.h"
#include "system/larchivefile.h"

namespace {
std::filesystem::path Os(const XAString &path) {
  return plat::OsPathOf(path.Text());
}

// The error code form does not throw: a missing or unreachable path simply counts as no directory.
bool IsDirectory(const XAString &path) {
  std::error_code ec;
  return std::filesystem::is_directory(Os(path), ec);
}

// The program's form of a name from the system; empty when memory ran out.
XAString FromOs(const std::filesystem::path &path) {
  std::string name;
  return plat::FromOsPath(path.native(), name) ? XAString(name.c_str()) : XAString();
}
}  // namespace

XAString LConverterParameterManagement::ProgramParameterFolder() const {
  const XAString program = programFolder_.IsEmpty() ? GetModuleFolder() : programFolder_;
  const XAString first = program.JoinPath("Parameters");
  if (IsDirectory(first)) return first;
  const XAString second = program.JoinPath("..").JoinPath("Parameters");
  if (IsDirectory(second)) return second;
  // With neither folder present the first is still returned, so callers must cope with a path that
  // does not exist.
  return first;
}

XAString LConverterParameterManagement::ParameterFolder() const {
  const XAString data = dataFolder_.IsEmpty() ? UserDataFolder() : dataFolder_;
  // Without a home folder the sets can only live beside the program.
  if (data.IsEmpty()) return ProgramParameterFolder();
  const XAString user = data.JoinPath("Parameters");
  std::lock_guard g(lock_);
  if (!seeded_ && !IsDirectory(user)) {
    // The user's first sets are those beside the program; from then on the user's own folder
    // is the only one read and written.
    std::error_code ec;
    // Opened before the user's folder is made: when there is no program folder to list, nothing is
    // created here, and the folder first appears when a set is saved.
    std::filesystem::directory_iterator it(Os(ProgramParameterFolder()), ec);
    if (!ec) {
      (void)plat::CreateDirectoryTree(user.Text());
      for (const auto &entry : it) {
        // Each file has its own error code, so one that cannot be copied is passed over and the
        // rest still follow.
        std::error_code e;
        if (!entry.is_regular_file(e) || entry.path().extension() != ".cvp") continue;
        std::filesystem::copy_file(entry.path(), Os(user) / entry.path().filename(),
                                   std::filesystem::copy_options::skip_existing, e);
      }
    }
  }
  // Set whether or not anything was copied, so a folder removed while the program runs is not
  // filled again by this object.
  seeded_ = true;
  return user;
}

XAString LConverterParameterManagement::GetParameterPath(const XAString &name) const {
  return ParameterFolder().JoinPath(XAString::Format("%s.%s", name.Text(), "cvp").Text());
}

void LConverterParameterManagement::Invalidate() {
  std::lock_guard g(lock_);
  cache_.clear();
}

void LConverterParameterManagement::Refresh() {
  // An empty cache means "not read yet". The default entry goes in before the folder is opened, so
  // a folder that cannot be listed leaves just that entry until the cache is cleared.
  if (!cache_.empty()) return;
  LCvtPars accumulator;
  accumulator.SetDefaults(kAllMask, 0);
  cache_.emplace_back(XAString("<default>"), accumulator);
  std::error_code ec;
  std::filesystem::directory_iterator it(Os(ParameterFolder()), ec);
  if (ec) return;
  for (const auto &entry : it) {
    std::error_code e;
    // The extension must match exactly: "Hall.cvp" is taken, "Hall.CVP" is not.
    if (!entry.is_regular_file(e) || entry.path().extension() != ".cvp") continue;
    const XAString file = FromOs(entry.path());
    LCvtPars scratch;
    if (file.IsEmpty() || scratch.LoadFile(file.Text(), true).IsError()) continue;
    accumulator.AssignMasked(scratch, kSetMask);
    // Only the last extension is cut off: "a.b.cvp" gives the name "a.b", which GetParameterPath
    // turns back into the same file.
    cache_.emplace_back(FromOs(entry.path().stem()), accumulator);
  }
}

std::vector<XAString> LConverterParameterManagement::GetNames() {
  std::lock_guard g(lock_);
  Refresh();
  std::vector<XAString> names;
  for (const auto &e : cache_) names.push_back(e.first);
  return names;
}

// Names match without regard to case. The inner block frees the lock before the failure message is
// shown.
bool LConverterParameterManagement::LoadParameters(const XAString &name, LCvtPars &pars) {
  {
    std::lock_guard g(lock_);
    Refresh();
    for (const auto &e : cache_) {
      if (EqualNoCase(e.first.Text(), name.Text())) {
        pars.AssignMasked(e.second, kAllMask);
        return true;
      }
    }
  }
  prompts_.Message(XAString::Format("Failed to load parameters '%s'!", name.Text()));
  return false;
}

XAString LConverterParameterManagement::FindName(const LCvtPars &pars) {
  std::lock_guard g(lock_);
  Refresh();
  for (const auto &e : cache_) {
    if (e.second.EqualsMasked(pars, kSetMask)) return e.first;
  }
  return XAString();
}

bool LConverterParameterManagement::SaveParameters(const XAString &name, const LCvtPars &pars) {
  if (EqualNoCase(name.Text(), "<default>")) {
    prompts_.Message("Default conversion parameters can not be overwritten!");
    return false;
  }
  const XAString path = GetParameterPath(name);
  std::error_code ec;
  if (std::filesystem::is_regular_file(Os(path), ec)) {
    LCvtPars stored;
    // A stored file that cannot be loaded counts as different, so the user is asked; an equal one
    // is rewritten without a question.
    const bool same =
        !stored.LoadFile(path.Text(), true).IsError() && stored.EqualsMasked(pars, kSetMask);
    if (!same && !prompts_.YesNo(XAString::Format(
                     "Conversion parameters '%s' already exists!\nOverwrite?", name.Text()))) {
      return false;
    }
  }
  CError result;
  {
    std::lock_guard g(lock_);
    (void)plat::CreateDirectoryTree(path.GetDirectory().StripTrailingSeparators().Text());
    // The new file replaces the old one only once it is complete.
    result = pars.SaveFile(path.Text(), kSetMask);
    // Cleared after a failed save too; the next query then shows what is really on disk.
    cache_.clear();
  }
  if (!result.IsError()) return true;
  XAString text = XAString::Format("Cannot save conversion parameters '%s'!\n", path.Text());
  text.Append(WriteFailureReason(result));
  prompts_.Message(text);
  return false;
}

bool LConverterParameterManagement::DeleteParameters(const XAString &name) {
  if (name.IsEmpty()) {
    prompts_.Message("Unnamed conversion parameters can not be deleted!");
    return false;
  }
  if (EqualNoCase(name.Text(), "<default>")) {
    prompts_.Message("Default conversion parameters can not be deleted!");
    return false;
  }
  if (!prompts_.YesNo(XAString::Format("Do you really want to delete conversion parameters '%s'?",
                                       name.Text()))) {
    return false;
  }
  const XAString path = GetParameterPath(name);
  std::lock_guard g(lock_);
  // Clearing and removing happen under one lock, so no query can refill the cache with the set in
  // between.
  cache_.clear();
  if (unlink(plat::OsPathOf(path.Text()).c_str()) != 0) {
    prompts_.Message(XAString::Format("Can't delete file '%s'!", path.Text()));
    return false;
  }
  return true;
}

// The refused characters include < and >, so a name that passes cannot be "<default>".
XAString LConverterParameterManagement::CheckName(const XAString &name) {
  if (name.IsEmpty()) return XAString("The name must not be empty!");
  for (const char *p = name.Text(); *p != 0; ++p) {
    if (std::strchr("\\/:*?\"<>|", *p) != nullptr) {
      return XAString(
          "The name must not contain one of the\nfollowing characters: \\ / : * ? \" < > |");
    }
  }
  return XAString();
}
