// The parameter record (CvtParameterRecord) and the ".cvp" file, which is one record and nothing
// else:
//   version pair (2, 1)
//   per selected member, in member order: count type code (1 bool, 2 int, 3 double, 4 text),
//     u32 tag, the value in the archive encoding
//   count 0, then four u32 zeros
// A reader skips entries whose tag no member has, so records of other versions stay readable.
#include "params/lcvtpars.h"
#include "params/partable.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "system/cerror.h"
#include "system/larchive.h"
#include "system/larchivefile.h"

namespace {

constexpr int32_t kRecordVersion = 2;
constexpr int32_t kOldestReadableVersion = 1;

constexpr ParTable kTable{kCvtParInfo, kCvtParsCount};

}  // namespace

void LCvtPars::Write(LArchiveBase &archive, uint32_t mask) const {
  archive.WriteVersion(kRecordVersion, kOldestReadableVersion);
  ParWriteEntries(kTable, archive, this, mask);
  archive.WriteCount(0);
  for (int k = 0; k < 4; ++k) archive.WriteU32(0);
}

void LCvtPars::Read(LArchiveBase &archive, bool resetFirst) {
  if (resetFirst) SetDefaults(kCvtParsMaskAll, 0);

  int32_t storedVersion = 0;
  (void)archive.ReadVersion2Ex(kRecordVersion, kOldestReadableVersion, storedVersion);
  ParReadEntries(kTable, archive, this);

  // Records of version 1 knew no colour delay; it followed from the blanking repeats.
  if (storedVersion <= 1) o_scp_color_delay = (o_scp_nbon > 1 || o_scp_nboff > 1) ? 3 : 0;

  for (int k = 0; k < 4; ++k) (void)archive.ReadU32();

  // Every number stays inside its descriptor's range, which the program's own sets never leave.
  // Records come from outside, and the pipeline steps with these values or repeats by them: a
  // zero, negative or tiny step length or rate (o_scp_maxdist_d, o_smart_maxdist_d, o_scsim_freq,
  // ...) would make a step loop without end, a huge count (o_scp_tsp, o_scp_vbon,
  // o_smoothing_steps, the anchor repeats, ...) billions of points or passes. Texts are taken
  // whole.
  ParClampToRanges(kTable, this);

  // A record that failed anywhere leaves the whole set at its defaults.
  if (archive.IsError()) SetDefaults(kCvtParsMaskAll, 0);
}

bool LCvtPars::SetByTag(uint32_t tag, bool boolValue, int32_t intValue, double doubleValue,
                        const XAString &text) {
  const int index = ParIndexOfTag(kTable, tag);
  if (index < 0) return false;
  ParStoreEntry(kCvtParInfo[index], this, boolValue, intValue, doubleValue, text);
  return true;
}

CError LCvtPars::SaveFile(const char *path, uint32_t mask) const {
  // The new file is written beside the old one and replaces it only when it was written, flushed
  // and closed without an error; a failed save keeps the old file.
  const XAString name(path);
  const XAString folder = name.GetDirectory();
  // Missing folders on the way are created; a failure shows when the file is made.
  if (!folder.IsEmpty()) (void)plat::CreateDirectoryTree(folder.Text());

  plat::SafeFileWriter writer;
  if (!writer.Begin(name.Text())) return CError::MakeLastSystemError();
  LArchiveFile archive;
  if (archive.Attach(writer.Handle(), true, false)) Write(archive, mask);
  (void)archive.Close(false);  // the last buffered bytes go out here
  CError result(archive.GetError());
  if (result.IsError()) {
    writer.Abort();
    return result;
  }
  if (!writer.Commit()) return CError::MakeLastSystemError();
  return result;
}

namespace {

constexpr char kNewerFormat[] = "Cannot handle incompatible (newer) format!";
constexpr char kOlderFormat[] = "Cannot handle incompatible (old) format!";

CError FileError(const std::string &text) {
  CError error;
  error.SetError(text.c_str(), 0);
  return error;
}

// Whether the file at path is a parameter record of a version this program does not read: its
// version pair is one (the version not below the oldest version able to read it) and the rest
// reads as a record up to the file's end. Random bytes or text claim another version by chance in
// their first bytes; they are no parameter set at all.
bool IsRecordOfOtherVersion(const char *path) {
  LArchiveFile archive;
  if (!archive.Open(path, LArchiveFile::kModeRead, true)) return false;
  const int32_t version = archive.ReadCount();
  const int32_t oldest = archive.ReadCount();
  bool record = !archive.IsError() && oldest >= 0 && version >= oldest;
  if (record) {
    LCvtPars scratch;
    ParReadEntries(kTable, archive, &scratch);
    for (int k = 0; k < 4; ++k) (void)archive.ReadU32();
    record = !archive.IsError() && archive.GetPosition() == archive.GetSize();
  }
  (void)archive.Close(false);
  return record;
}

}  // namespace

CError LCvtPars::LoadFile(const char *path, bool resetFirst) {
  const std::string name = path ? path : "";
  LArchiveFile archive;
  if (!archive.Open(name.c_str(), LArchiveFile::kModeRead, true)) {
    const std::string cause = archive.GetErrorText().Text();
    (void)archive.Close(false);
    return FileError("Cannot read the parameter-set file '" + name + "'!\n" + cause);
  }
  const int32_t size = archive.GetSize();
  Read(archive, resetFirst);
  const std::string failure = archive.GetErrorText().Text();
  const bool failed = archive.IsError();
  (void)archive.Close(false);
  if (!failed) return CError();
  // The archive's own texts name neither the file nor what is wrong with it, and its version texts
  // stand only for a file that really is a parameter set of another version.
  const bool versionRefused = failure == kNewerFormat || failure == kOlderFormat;
  if (versionRefused && IsRecordOfOtherVersion(name.c_str())) {
    const char *which = failure == kNewerFormat ? "was written by a newer version of the program"
                                                : "is of an old version this program cannot read";
    return FileError("The parameter-set file '" + name + "' " + which + ".\n" + failure);
  }
  const std::string_view endOfFile = "End of file!";
  const bool cut =
      failure.size() >= endOfFile.size() &&
      failure.compare(failure.size() - endOfFile.size(), std::string::npos, endOfFile) == 0;
  const char *why = size == 0        ? "it is empty."
                    : cut            ? "it ends before the parameter set does."
                    : versionRefused ? "it does not begin as a parameter set does."
                                     : "it holds an entry that cannot be read.";
  return FileError("The file '" + name + "' is damaged or is not a parameter set: " + why);
}

const char *GetLD2000Name() {
  return "LD2000";
}

bool IsLD2000Name(const char *name) {
  return EqualNoCase(name, GetLD2000Name());
}
