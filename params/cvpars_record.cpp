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

CError LCvtPars::LoadFile(const char *path, bool resetFirst) {
  LArchiveFile archive;
  if (archive.Open(path, LArchiveFile::kModeRead, true)) Read(archive, resetFirst);
  CError result(archive.GetError());
  (void)archive.Close(false);
  return result;
}

const char *GetLD2000Name() {
  return "LD2000";
}

bool IsLD2000Name(const char *name) {
  return EqualNoCase(name, GetLD2000Name());
}
