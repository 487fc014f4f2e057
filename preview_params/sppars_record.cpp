// The super preview parameter record: the stored form of a block in ".lpp" files, and the text of
// user data that recordings carry. A reader takes the ids it knows, in any order, and skips the
// others, so records of other member sets stay readable.
#include "params/partable.h"
#include "preview_params/lsuperpreviewpars.h"
#include "system/larchive.h"
#include "system/larchivexstring.h"

namespace {

constexpr int32_t kRecordVersion = 0;
constexpr int32_t kOldestReadableVersion = 0;

constexpr ParTable kTable{kSppParInfo, kSppParsCount};

}  // namespace

void LSuperPreviewPars::Write(LArchiveBase &archive, uint32_t mask) const {
  archive.WriteVersion(kRecordVersion, kOldestReadableVersion);
  ParWriteEntries(kTable, archive, this, mask);
  archive.WriteCount(0);
  for (int k = 0; k < 4; ++k) archive.WriteU32(0);
}

void LSuperPreviewPars::Read(LArchiveBase &archive, bool resetFirst) {
  if (resetFirst) SetDefaults();
  // The second version slot: the record sits inside a file whose own pair is in the first.
  int32_t storedVersion = 0;
  (void)archive.ReadVersion2Ex(kRecordVersion, kOldestReadableVersion, storedVersion);
  ParReadEntries(kTable, archive, this);
  for (int k = 0; k < 4; ++k) (void)archive.ReadU32();

  // Records come from outside (".lpp" files, recordings) and reach the renderer without passing
  // the descriptors; the program's own blocks never leave the ranges, so every number is held
  // inside its descriptor's range (a NaN at the minimum). File names are taken whole.
  ParClampToRanges(kTable, this);

  // A record that failed anywhere leaves the built-in defaults, not half a record.
  if (archive.IsError()) SetDefaults();
}

bool LSuperPreviewPars::SetById(uint32_t id, bool boolValue, int32_t intValue, double doubleValue,
                                const XAString &text) {
  const int index = ParIndexOfTag(kTable, id);
  if (index < 0) return false;
  ParStoreEntry(kSppParInfo[index], this, boolValue, intValue, doubleValue, text);
  return true;
}

bool LSuperPreviewPars::ReadFromString(const XAString &text, uint32_t mask) {
  if (text.IsEmpty()) return false;
  LSuperPreviewPars copy(*this);
  LArchiveXString archive(text);
  copy.Read(archive, false);
  if (archive.IsError()) return false;
  AssignMasked(copy, mask);
  return true;
}
