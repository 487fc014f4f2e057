/*
 * Gathers the paths of consecutively numbered frames into a run and, when the run ends, writes a
 * sequence file for it, sends its frame list to a controller, or both. ExpectFile announces a path
 * and WriteAni confirms it; only confirmed paths join frames_. A run ends when an announced path
 * does not follow the last frame, when EndAfterExpected preceded the confirmation, or on Flush or
 * destruction. The public methods take lock_, and FlushLocked relies on its caller holding it.
 */
#include "controller/lwritesequenceani.h"

#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "system/larchivexstring.h"
#include "system/sysclock.h"

namespace {

constexpr const char *kCatalogExtension = "CATL";
constexpr const char *kAniExtension = "ani";
constexpr int32_t kAniVersion = 0;
constexpr int32_t kAniRecordCapacity = 4096;
constexpr int32_t kFirstUniqueNumber = 2;

XAString FolderOf(const XAString &path) {
  return path.GetDirectory().StripTrailingSeparators();
}

bool IsCatalogFolder(const XAString &folder) {
  return EqualNoCase(folder.GetExtension().Text(), kCatalogExtension);
}

// The catalog folder the frames of a reported path were written into.
XAString WrittenCatalogFolder(const XAString &framePath) {
  const XAString folder = FolderOf(framePath);
  // "jobs/show/a1.pic" gives "jobs/show.CATL"; a folder already ending in CATL, in any letter
  // case, stays as it is.
  if (folder.IsEmpty() || IsCatalogFolder(folder)) return folder;
  return folder.AppendExtension(kCatalogExtension);
}

XAString Concat(const XAString &a, const char *b) {
  return ConcatStringText(a, b);
}

}  // namespace

bool IsConsecutiveFileName(const XAString &prev, const XAString &next) {
  if (!EqualNoCase(FolderOf(prev).Text(), FolderOf(next).Text())) return false;
  int32_t prevNumber = 0, prevDigits = 0, nextNumber = 0, nextDigits = 0;
  const XAString prevName = prev.SplitTrailingNumber(prevNumber, prevDigits);
  const XAString nextName = next.SplitTrailingNumber(nextNumber, nextDigits);
  // 9 is followed by 10, not by 9 or 11. The digit counts are not compared, so the width may
  // change within a run.
  if (prevNumber < 0 || nextNumber < 0 || nextNumber != prevNumber + 1) return false;
  return EqualNoCase(prevName.Text(), nextName.Text()) &&
         EqualNoCase(prev.GetExtension().Text(), next.GetExtension().Text());
}

LWriteSequenceAni::LWriteSequenceAni() {
  ClearState();
}

// A run still pending is written out here, but its error reaches nobody.
LWriteSequenceAni::~LWriteSequenceAni() {
  (void)Flush(false);
}

// Leaves controller_ alone; ExpectFile replaces it when a new run starts.
void LWriteSequenceAni::ClearState() {
  (void)frames_.Reset(0, kFramesGrowBy);
  expected_ = XAString();
  minimumFrames_ = 1;
  endAfterExpected_ = false;
  failed_ = false;
  writeAni_ = false;
  keepName_ = false;
}

CError LWriteSequenceAni::ExpectFile(const char *path, int32_t minimumFrames, bool writeAni,
                                     bool keepName, const char *controller) {
  LMutexGuard hold(lock_);
  const XAString next(path);
  // A run whose flush failed in WriteAni must go out first; until it does, the new path is not
  // accepted.
  if (failed_) {
    CError retry = FlushLocked(true);
    if (retry.IsError()) return retry;
  }
  if (frames_.Count() > 0) {
    // A continuing run keeps the settings of its first file; this call's other arguments are
    // ignored.
    if (IsConsecutiveFileName(frames_[frames_.Count() - 1], next)) {
      expected_ = next;
      return CError();
    }
    CError flushed = FlushLocked(true);
    if (flushed.IsError()) return flushed;
  }
  ClearState();
  minimumFrames_ = minimumFrames;
  writeAni_ = writeAni;
  keepName_ = keepName;
  controller_ = controller;
  expected_ = next;
  return CError();
}

// Must come after ExpectFile, which clears the flag when it starts a new run, and before the
// matching WriteAni, which does the flush.
void LWriteSequenceAni::EndAfterExpected() {
  LMutexGuard hold(lock_);
  endAfterExpected_ = true;
}

void LWriteSequenceAni::WriteAni(const char *fileName, LCvtCtx &context) {
  LMutexGuard hold(lock_);
  if (expected_.IsEmpty() || !EqualNoCase(fileName, expected_.Text())) {
    context.error.SetError("Unexpected WriteAni()!", 0);
    return;
  }
  // Cleared at once, so a second report of the same file is refused.
  expected_ = XAString();
  if (!frames_.Add(XAString(fileName))) {
    context.error.SetOutOfMemory();
    return;
  }
  if (endAfterExpected_) {
    const CError flushed = FlushLocked(true);
    if (flushed.IsError()) {
      failed_ = true;
      context.error.Merge(flushed);
    }
  }
}

CError LWriteSequenceAni::Flush(bool keepOnError) {
  LMutexGuard hold(lock_);
  return FlushLocked(keepOnError);
}

CError LWriteSequenceAni::FlushLocked(bool keepOnError) {
  const int32_t count = frames_.Count();
  // A run that is too short, such as one frame with a minimum of two, is dropped and counts as
  // success.
  if (count < 1 || count < minimumFrames_) {
    ClearState();
    return CError();
  }
  const XAString &first = frames_[0];
  // The title: the single frame's own, or the run's name part without its number.
  XAString title = first.GetFileTitle();
  if (count > 1) {
    int32_t number = 0, digits = 0;
    title = first.SplitTrailingNumber(number, digits);
  }
  const XAString catalogFolder = WrittenCatalogFolder(first);
  const XAString catalogName = catalogFolder.GetFileTitle();
  // The sequence file lies beside the catalog folder: frames a1 and a2 in "jobs/show.CATL" give
  // "jobs/a.ani".
  const XAString aniFolder = FolderOf(catalogFolder);
  auto aniPathOf = [&](const XAString &t) {
    const XAString file = t.AppendExtension(kAniExtension);
    return aniFolder.IsEmpty() ? file : aniFolder.JoinPath(file.Text());
  };
  XAString aniPath = aniPathOf(title);
  if (!keepName_) {
    const XAString plainTitle = title;
    // With "a.ani" taken, tries "a(2).ani", then "a(3).ani". The controller is sent the changed
    // title too.
    for (int32_t n = kFirstUniqueNumber; plat::PathExists(aniPath.Text()); ++n) {
      title = Concat(plainTitle, XAString::Format("(%d)", static_cast<int>(n)).Text());
      aniPath = aniPathOf(title);
    }
  }

  CError result;
  if (writeAni_) {
    LArchiveXString archive(kAniRecordCapacity);
    archive.WriteVersion(kAniVersion, kAniVersion);
    archive.WriteAString(title);
    archive.WriteU16(0);
    archive.WriteU16(GetPackedDate());
    archive.WriteU16(GetPackedTime());
    archive.WriteCount(count);
    for (int32_t i = 0; i < count; ++i) {
      archive.WriteAString(WrittenCatalogFolder(frames_[i]).GetFileTitle());
      archive.WriteAString(frames_[i].GetFileTitle());
    }
    archive.WriteCount(0);
    const XAString bytes = archive.GetContents();
    // One check covers all the archive writes above, before the disk is touched.
    if (archive.IsError()) {
      result = archive.GetError();
    } else {
      plat::SafeFileWriter writer;
      // As a picture: a link in the sequence file's place is replaced, never written through.
      if (!writer.Begin(aniPath.Text(), plat::SafeFileWriter::LinkAtTarget::kReplace) ||
          !writer.Write(bytes.Text(), static_cast<size_t>(bytes.Length())) ||
          !writer.Commit(keepName_))
        result.SetLastSystemError();
    }
  }
  // Skipped when the file failed. A failed Connect leaves its error in result, which is handled
  // below.
  if (!result.IsError() && !controller_.IsEmpty()) {
    if (link_.Connect(controller_.Text(), &result, false)) {
      HArray<XAString> names(0, kFramesGrowBy);
      bool listed = true;
      for (int32_t i = 0; i < count && listed; ++i) listed = names.Add(frames_[i].GetFileTitle());
      if (!listed) {
        result.SetOutOfMemory();
      } else if (!link_.SendFileList(title.Text(), catalogName.Text(), names)) {
        result = link_.GetLastError(true);
      }
    }
  }
  if (result.IsError()) {
    const XAString text =
        Concat(Concat(Concat(XAString("Error while writing '"), aniPath.Text()), "':\r\n\r\n"),
               result.GetErrorText().Text());
    result = CError::MakeError(text.Text(), 0);
    // With keepOnError the frames stay for another attempt; otherwise the run is lost.
    if (!keepOnError) ClearState();
    return result;
  }
  ClearState();
  return result;
}

// Discards the run without writing or sending it.
void LWriteSequenceAni::Reset() {
  LMutexGuard hold(lock_);
  ClearState();
}

// Counts confirmed frames only, not the expected path.
int LWriteSequenceAni::GetPendingCount() {
  LMutexGuard hold(lock_);
  return frames_.Count();
}
