#include "system/ltmpfile.h"

#include <string>

#include "platform/posix/dir.h"
#include "platform/posix/thread_id.h"
#include "system/cdiritor.h"
#include "system/fsutil.h"
#include "system/random.h"
#include "system/sysclock.h"

namespace {

// Candidates tried before giving up. Only a folder in which every name seems taken gets there
// (an extension with wildcards, say), and an endless search would hang the caller.
constexpr int kMaxCandidates = 100000;

// The folder for fresh names: inside the private temporary folder unless absolute.
XAString TemporaryFolder(const XAString &folder) {
  const char *p = folder.Text();
  const bool absolute = folder.Length() > 0 && (p[0] == '/' || p[0] == '\\');
  if (absolute) return folder.GetFullPath();
  std::string base;
  if (!plat::GetPrivateTempFolder(&base)) return XAString();
  const XAString privateFolder(base.c_str(), static_cast<int>(base.size()));
  if (privateFolder.IsEmpty()) return XAString();
  return privateFolder.JoinPath(folder.Text()).GetFullPath();
}

// Where the search for a free name begins: the calling thread, the tick clock, the random
// generator and the process, mixed.
uint32_t Seed() {
  return static_cast<uint32_t>(plat::CurrentThreadId()) ^ GetSysTicks() ^
         static_cast<uint32_t>(Random()) ^ (static_cast<uint32_t>(plat::CurrentProcessId()) << 8);
}

}  // namespace

LTmpFile::LTmpFile(const XAString &fileName) noexcept {
  Attach(fileName);
}

LTmpFile::~LTmpFile() {
  Delete();
}

void LTmpFile::Attach(const XAString &fileName) noexcept {
  Delete();
  Assign(fileName.GetFullPath());
  owned_ = *this;
}

void LTmpFile::Delete() noexcept {
  // The names are ANSI and handed over as such: the controller character set lacks some ANSI
  // characters, and a name converted there and back could name another file.
  if (!owned_.IsEmpty()) (void)DeletePathAnsi(owned_, true);
  owned_ = XAString();
  Assign(XAString());
}

bool LTmpFile::Create(bool own, const XAString &folder, const XAString &extension) noexcept {
  Delete();
  const XAString where = TemporaryFolder(folder);
  if (where.IsEmpty()) return false;
  if (CreateDirectoryPathAnsi(where) != kFsOk) return false;

  uint32_t seed = Seed();
  for (int attempt = 0; attempt < kMaxCandidates; ++attempt, ++seed) {
    XAString candidate = where.JoinPath(XAString::Format("xy%h", static_cast<int>(seed)).Text());
    if (!extension.IsEmpty())
      candidate = ConcatStrings(ConcatStringText(candidate, "."), extension);
    if (candidate.IsEmpty()) return false;
    const CDirItorLevel lookUp(candidate, CDirItorLevel::kFile | CDirItorLevel::kDirectory);
    if (lookUp.HasEntry()) continue;
    if (lookUp.Status() != kFsCodeNotFound) return false;
    Assign(candidate);
    if (own) owned_ = candidate;
    return true;
  }
  return false;
}
