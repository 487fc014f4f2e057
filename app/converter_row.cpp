/*
 * Carries one converter row through its work: its saved settings, the names waiting for
 * conversion, the watched files already dealt with, the failures, and the names and outputs of the
 * next picture. Names come in through AddFiles, SetWatchedFiles or RestorePendingBatch, where a
 * video stands as one job name per frame, and ReadSourceData turns such a name back into a video
 * and a frame number. FillOutputs reads lastSourceName, lastKind, lastOfBatch and nextName, so
 * these must describe the job before it is called. RemoveFile then takes the finished name out and
 * lets go of the claimed output paths once nothing is pending. The sequence writer is shared by
 * FillOutputs, CheckSequenceEnd, FinishSequence and RemoveFile, with sequenceEndFile and
 * sequenceEndPending telling how the open sequence will end.
 */
#include "app/converter_row.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/watch_task.h"
#include "engine/reader_formats.h"
#include "platform/posix/clock.h"
#include "platform/posix/dir.h"
#include "platform/posix/os_path.h"
#include "platform/shell/user_dirs.h"
#include "system/larchive.h"
#include "system/larchivefile.h"
#include "system/pathname.h"
#include "system/sysclock.h"
#include "system/transliterate.h"

namespace {

XAString Concat(const XAString &a, const XAString &b) {
  return ConcatStrings(a, b);
}

// A zero or negative n gives an empty string and an n past the length gives the whole string, so
// callers can pass a difference of two lengths unchecked.
XAString Right(const XAString &s, int n) {
  if (n <= 0) return XAString();
  if (n >= s.Length()) return s;
  return s.Mid(s.Length() - n, s.Length());
}

// The wildcards pass whatever IsDspFileNameChar says of them, so a search pattern stays one. The
// replacement is one for one and does not change the length.
char DspChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c == '?' || c == '*' || IsDspFileNameChar(u)) ? c : '-';
}

bool IsNameSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

// The base ends at the first dot and the extension starts after the last one; what lies between is
// dropped. With allowed characters "a.b.cdefg" becomes "a.cdef": the base is "a", and "cdefg" is
// cut to four characters. The base may have fourteen.
std::string RewritePart(const std::string &part) {
  const size_t firstDot = part.find('.');
  std::string base = part.substr(0, firstDot);
  for (char &c : base) c = DspChar(c);
  if (base.size() > 14) base.resize(14);
  if (firstDot == std::string::npos) return base;
  std::string extension = part.substr(part.rfind('.') + 1);
  if (extension.size() > 4) extension.resize(4);
  for (char &c : extension) c = DspChar(c);
  return extension.empty() ? base : base + "." + extension;
}

// Shared by all rows. While it is empty, GetDefaultDestination asks the desktop for the folder
// instead.
XAString g_documentsFolder;

// False when the file does not open; a read error gives true with empty data.
bool ReadWholeFile(const char *name, XAString &data) {
  LArchiveFile archive(name, LArchiveFile::kModeRead, true);
  if (archive.IsError()) return false;
  data = archive.ReadStringOfSize(archive.GetSize());
  // Part of a file must not pass for the whole, so a failed read throws away what it got.
  if (archive.IsError()) data = XAString();
  (void)archive.Close(false);
  return true;
}

}  // namespace

// The bytes are copied by size, so zero bytes within them survive. NewBuffer takes an int, which
// is why a size above INT32_MAX gives an empty string, as a size of 0 does.
XAString XAStringFromBytes(const void *data, size_t size) {
  XAString s;
  if (size == 0 || size > static_cast<size_t>(INT32_MAX)) return s;
  if (char *buffer = s.NewBuffer(static_cast<int>(size))) std::memcpy(buffer, data, size);
  return s;
}

// Both folders are resolved first, so links, ".." and relative paths compare by the place they
// lead to. weakly_canonical also takes a path whose last parts do not exist yet.
bool FolderIsOrIsInside(const XAString &folder, const XAString &outer) {
  if (folder.IsEmpty() || outer.IsEmpty()) return false;
  const auto resolved = [](const XAString &f) {
    std::error_code ec;
    const std::filesystem::path given(plat::OsPathOf(f.Text()));
    std::filesystem::path p = std::filesystem::weakly_canonical(given, ec);
    // If the path cannot be resolved on disk, it is cleaned up by its text alone, and links in it
    // then stay unresolved.
    if (ec) p = std::filesystem::absolute(given, ec).lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const std::string inner = resolved(folder);
  const std::string base = resolved(outer);
  if (inner.empty() || base.empty()) return false;
  // The added slash keeps "/data/cat2" from counting as inside "/data/cat". The root has its slash
  // already; a second one would match no path.
  return inner == base || inner.starts_with(base == "/" ? base : base + "/");
}

// Whole entries of the semicolon lists are compared, without regard to case. The empty extension
// is turned away first, as it would match an empty entry such as the one after a trailing
// semicolon.
bool IsKnownInputExtension(const char *extension) {
  if (*extension == '\0') return false;
  for (const LReaderFormat &format : kReaderFormats) {
    const std::string_view list(format.extensions);
    for (size_t start = 0; start <= list.size();) {
      // For the last entry find gives npos, which min turns into the list's length; start then
      // lies one past it and the loop ends.
      const size_t end = std::min(list.find(';', start), list.size());
      if (EqualNoCase(std::string(list.substr(start, end - start)).c_str(), extension)) return true;
      start = end + 1;
    }
  }
  return false;
}

// The root is copied as it stands. The rest is cut at the separators, each part is shortened by
// itself in RewritePart, and the separators go back unchanged, so the fourteen characters count
// per part and not for the whole path.
XAString MakeDspPath(const XAString &path) {
  const XAString root = path.GetRoot();
  const std::string rest(path.Text() + root.Length());
  std::string out(root.Text());
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsNameSeparator(rest[end])) ++end;
    out += RewritePart(rest.substr(start, end - start));
    if (end >= rest.size()) break;
    out += rest[end];
    start = end + 1;
  }
  return XAString(out.c_str());
}

// The order matters: letters are spelled out in Latin first, then the text goes into the
// controller's character set, in which DspChar judges it. Without the first step such letters
// could end as hyphens. The result is turned back for use in local names.
XAString MakeDspName(const XAString &text) {
  return MakeDspPath(TransliterateForController(text).AnsiToController()).ControllerToAnsi();
}

// The number is padded to four digits and grows beyond them: 7 gives "Clipboard-0007", which is
// fourteen characters, and 10000 gives "Clipboard-10000", which is fifteen. ClipboardNumberOfTitle
// reads both forms.
XAString ClipboardJobTitle(int32_t number) {
  char title[32];
  std::snprintf(title, sizeof title, "Clipboard-%04d", static_cast<int>(number));
  return XAString(title);
}

// The reverse of ClipboardJobTitle, with -1 for a title of another form. "Clipboard-0012" gives 12
// and "clipboard12345" gives 12345, but "Clipboard0012" (four digits without the hyphen) and
// "Clipboard-00012" (padded past four) give -1.
int32_t ClipboardNumberOfTitle(std::string_view title) {
  static constexpr std::string_view kPrefix = "clipboard";
  if (title.size() < kPrefix.size()) return -1;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(title[i])) != kPrefix[i]) return -1;
  }
  std::string_view rest = title.substr(kPrefix.size());
  const bool hyphen = !rest.empty() && rest.front() == '-';
  if (hyphen) rest.remove_prefix(1);
  // Up to nine digits, so that one more still fits the counter.
  if (rest.size() < 4 || rest.size() > 9) return -1;
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  // Without the hyphen only the five digits and more that earlier releases wrote past 9999.
  if (rest.size() > 4 && rest.front() == '0') return -1;
  if (!hyphen && rest.size() == 4) return -1;
  int32_t value = 0;
  for (char c : rest) value = value * 10 + (c - '0');
  return value;
}

namespace {

// The digits that end the title of a frame job name, and the position of the character before
// them; false when the name is no frame job name.
bool SplitFrameName(const XAString &name, XAString &title, int &numberStart) {
  if (!name.GetExtension().EqualsTextNoCase("avi")) return false;
  title = name.GetFileTitle();
  const char *t = title.Text();
  int i = title.Length();
  while (i > 0 && t[i - 1] >= '0' && t[i - 1] <= '9') --i;
  // There must be a digit at the end and at least two characters before the digits, one for the
  // title and one for the separator: "-5.avi" is no frame job name.
  if (i == title.Length() || i < 2) return false;
  // Characters below '-', such as a space or '(', do not count as the separator, so "clip 12.avi"
  // stays a plain video name.
  if (static_cast<unsigned char>(t[i - 1]) < 0x2D) return false;
  numberStart = i;
  return true;
}

}  // namespace

// The separator goes with the digits: "/v/clip-07.avi" has numberStart 5, the first four
// characters are kept, and the result is "/v/clip.avi". A name of another form comes back
// unchanged.
XAString AviFrameSourceName(const XAString &name) {
  XAString title;
  int numberStart = 0;
  if (!SplitFrameName(name, title, numberStart)) return name;
  const XAString file = Concat(title.Left(numberStart - 1), Concat(".", name.GetExtension()));
  const XAString folder = name.GetDirectory();
  return folder.IsEmpty() ? file : folder.JoinPath(file.Text());
}

int32_t AviFrameNumber(const XAString &name) {
  XAString title;
  int numberStart = 0;
  if (!SplitFrameName(name, title, numberStart)) return -1;
  // Base 10 is given outright because the numbers carry leading zeros: "08" must read as 8 and not
  // as octal.
  return static_cast<int32_t>(std::strtol(title.Text() + numberStart, nullptr, 10));
}

// ---- Batches ------------------------------------------------------------------------------------

void LConverterBatch::GetFirstNames(XAString &first, XAString &second) const {
  // Cleared first, so an empty batch gives two empty names and a batch of one name gives an empty
  // second.
  first = XAString();
  second = XAString();
  const XAString *a = nullptr;
  const XAString *b = nullptr;
  for (const XAString &n : names) {
    // One pass keeps the two smallest names in natural order; a new smallest pushes the former one
    // into second place. For "p10", "p2", "p1" the pair goes from p10 alone to p2 and p10, and
    // ends as p1 and p2.
    if (a == nullptr || NaturalCompareNoCase(n.Text(), a->Text()) < 0) {
      b = a;
      a = &n;
    } else if (b == nullptr || NaturalCompareNoCase(n.Text(), b->Text()) < 0) {
      b = &n;
    }
  }
  if (a != nullptr) first = *a;
  if (b != nullptr) second = *b;
}

// Takes out one entry per call, by exact spelling. A name that was added twice keeps its second
// entry for a job of its own.
bool LConverterBatch::Remove(const XAString &name) {
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it->EqualsText(name.Text())) {
      names.erase(it);
      return true;
    }
  }
  return false;
}

// ---- Row ----------------------------------------------------------------------------------------

LConverterListElement::LConverterListElement() {
  SetDefaults();
}

LConverterListElement::~LConverterListElement() {
  StopWatch();
}

void LConverterListElement::StopWatch() {
  if (watchTask) watchTask->Stop();
  watchTask.reset();
}

// With the watch switched off the task stays alive and gets an empty directory. This must run
// after directoryWatch or watchDirectory changes, as the task is not told by the change itself.
void LConverterListElement::UpdateWatchDirectory() {
  if (watchTask) watchTask->SetDirectory(directoryWatch ? watchDirectory : XAString());
}

// Counts for rows made or reset afterwards; a row that has its destination keeps it.
void LConverterListElement::SetDocumentsFolder(const char *folder) {
  g_documentsFolder = folder;
}

// The folder set by the program comes first, then the one the desktop names, and the last resort
// lies under /tmp, so a row has a destination even in a session without a documents folder.
XAString LConverterListElement::GetDefaultDestination() {
  XAString documents = g_documentsFolder;
  if (documents.IsEmpty()) {
    // The documents folder as the desktop names it ("~/Dokumente" in a German session).
    std::string folder;
    if (plat::GetDocumentsFolder(&folder)) documents = folder.c_str();
  }
  if (documents.IsEmpty()) return XAString("/tmp/Vedidoz");
  return documents.JoinPath("Vedidoz");
}

// The assignment replaces the settings part of the row and nothing else: pending batches, settled
// files, the watch task and the sequence writer stay. Load relies on this when it fills a row that
// is already in use.
void LConverterListElement::SetDefaults() {
  static_cast<LConverterRowSettings &>(*this) = LConverterRowSettings();
  setName = "<default>";
  destination = GetDefaultDestination();
  catalogName = "Vedidoz";
}

// The order of these writes is the record format, and Load must read in the same order. A new
// field goes at the end, with a higher kRecordVersion and a version test in Load, so that older
// records can still be read.
void LConverterListElement::Save(LArchiveBase &a) const {
  a.WriteVersion(kRecordVersion, kRecordVersion);
  a.WriteBool(enabled);
  a.WriteU32(static_cast<uint32_t>(priority));
  a.WriteAString(setName);
  parameters.Write(a, kParameterMask);
  a.WriteAString(destination);
  a.WriteCount(namingMode);
  a.WriteAString(catalogName);
  a.WriteCount(existingFileRule);
  a.WriteBool(liveOutput);
  a.WriteAString(outputController);
  a.WriteBool(clipboardWatch);
  a.WriteBool(clipboardToDisk);
  a.WriteBool(clipboardToEditor);
  a.WriteBool(directoryWatch);
  a.WriteAString(watchDirectory);
  a.WriteCount(disposalRule);
  a.WriteAString(doneDirectory);
  a.WriteAString(lastFolder);
  a.WriteBool(createAni);
  a.WriteBool(writePic);
  for (bool flag : reservedFlags) a.WriteBool(flag);
  a.WriteBool(loadIntoMemory);
  a.WriteU32(static_cast<uint32_t>(reservedInt1));
  a.WriteU32(static_cast<uint32_t>(reservedInt2));
  a.WriteDouble(reservedReal);
  a.WriteBool(reservedFlag);
  a.WriteU32(static_cast<uint32_t>(minimumFrames));
  a.WriteBool(clipboardToMemory);
}

// The defaults come first because an older record ends early, and the fields it lacks must hold
// something sensible.
bool LConverterListElement::Load(LArchiveBase &a) {
  SetDefaults();
  int32_t version = 0;
  if (a.ReadVersion2Ex(kRecordVersion, 0, version)) {
    enabled = a.ReadBool();
    priority = static_cast<int32_t>(a.ReadU32());
    a.ReadAString(setName, kArchiveNoLengthLimit);
    // The parameters are read into a separate object, and then just the groups in kParameterMask
    // are taken over, so the record cannot change the other groups of the row.
    LCvtPars read;
    read.Read(a, true);
    parameters.AssignMasked(read, kParameterMask);
    a.ReadAString(destination, kArchiveNoLengthLimit);
    namingMode = a.ReadCount();
    a.ReadAString(catalogName, kArchiveNoLengthLimit);
    existingFileRule = a.ReadCount();
    liveOutput = a.ReadBool();
    a.ReadAString(outputController, kArchiveNoLengthLimit);
    clipboardWatch = a.ReadBool();
    clipboardToDisk = a.ReadBool();
    clipboardToEditor = a.ReadBool();
    directoryWatch = a.ReadBool();
    a.ReadAString(watchDirectory, kArchiveNoLengthLimit);
    disposalRule = a.ReadCount();
    a.ReadAString(doneDirectory, kArchiveNoLengthLimit);
    a.ReadAString(lastFolder, kArchiveNoLengthLimit);
    // The version tests follow the order in which fields were added. A record of version 1 has
    // createAni up to reservedFlag but neither minimumFrames nor clipboardToMemory, which keep
    // their defaults.
    if (version >= 1) {
      createAni = a.ReadBool();
      writePic = a.ReadBool();
      for (bool &flag : reservedFlags) flag = a.ReadBool();
      loadIntoMemory = a.ReadBool();
      reservedInt1 = static_cast<int32_t>(a.ReadU32());
      reservedInt2 = static_cast<int32_t>(a.ReadU32());
      reservedReal = a.ReadDouble();
      reservedFlag = a.ReadBool();
    }
    if (version >= 2) minimumFrames = static_cast<int32_t>(a.ReadU32());
    if (version >= 3) clipboardToMemory = a.ReadBool();
  }
  // One test after the last read covers them all. A damaged record is given up as a whole, so the
  // row is not left with half of its settings.
  if (a.IsError()) {
    SetDefaults();
    return false;
  }
  // The flags were read to keep the place in the record; the values of an old record are not
  // carried on.
  for (bool &flag : reservedFlags) flag = false;
  return true;
}

// ---- Pending files ------------------------------------------------------------------------------

namespace {
int32_t CountNames(const std::vector<std::shared_ptr<LConverterBatch>> &batches) {
  size_t n = 0;
  for (const auto &b : batches) n += b->names.size();
  return static_cast<int32_t>(n);
}
}  // namespace

int32_t LConverterListElement::GetAddedCount() const {
  return CountNames(addedBatches);
}

int32_t LConverterListElement::GetWatchedCount() const {
  return CountNames(watchedBatches);
}

// Builds the new list aside and swaps it in at the end, so names is untouched when false comes
// back. A missing reader or an unusable range still leaves one job, for frame 0: "clip.avi"
// becomes "clip-0.avi".
bool LConverterListElement::ExpandAviFrames(std::vector<XAString> &names, IAviFrameRange *avi,
                                            std::unordered_set<std::string> *frameJobs) const {
  std::vector<XAString> out;
  out.reserve(names.size());
  for (const XAString &name : names) {
    if (!name.GetExtension().EqualsTextNoCase("avi")) {
      out.push_back(name);
      continue;
    }
    int32_t first = 0;
    int32_t last = 0;
    if (avi != nullptr && !avi->GetFrameRange(name, first, last)) {
      // No frame to hand over: the video keeps the name the user gave, under which the engine
      // reports it once.
      out.push_back(name);
      continue;
    }
    // The tests run in this order so that last - first is computed just for 0 <= first <= last,
    // where it cannot overflow.
    if (avi == nullptr || first < 0 || last < first || last - first >= kMaxAviFrames) {
      first = 0;
      last = 0;
    }
    // Numbers are padded to the width of the last one, so the names sort in frame order: frames 5
    // to 12 become "clip-05.avi" to "clip-12.avi".
    const int digits = static_cast<int>(std::to_string(last).size());
    const XAString title = name.GetFileTitle();
    const XAString folder = name.GetDirectory();
    for (int32_t n = first; n <= last; ++n) {
      char number[16];
      std::snprintf(number, sizeof number, "%0*d", digits, n);
      const XAString file = Concat(title, std::string("-").append(number).append(".avi").c_str());
      // The suffix is not empty, so an empty result means the string could not be built.
      if (file.IsEmpty()) return false;
      out.push_back(folder.IsEmpty() ? file : folder.JoinPath(file.Text()));
      // The name alone does not tell a frame job from a real video called "clip-07.avi"; this set
      // does.
      if (frameJobs) frameJobs->insert(out.back().Text());
    }
  }
  names = std::move(out);
  return true;
}

bool LConverterListElement::AddFiles(std::vector<XAString> names, IAviFrameRange *avi) {
  if (names.empty()) return false;
  // Files the row takes from any source (Open Files, the command line, a drop, a hand-over) make
  // their folder the one Open Files starts in next.
  const XAString folder = names.front().GetDirectory().StripTrailingSeparators();
  auto batch = std::make_shared<LConverterBatch>();
  if (!ExpandAviFrames(names, avi, &batch->frameJobs) || names.empty()) return false;
  // Changed after the batch is known to be good. The folder is that of the first name as the
  // caller gave it, and a bare file name leaves the former folder in place.
  if (!folder.IsEmpty()) lastFolder = folder;
  batch->names = std::move(names);
  addedBatches.push_back(std::move(batch));
  return true;
}

namespace {
// The time is a count in the file clock's own units, fit for comparing two stamps but not for
// showing. The outputs are written when both look-ups have worked, so on false they keep their old
// values.
bool StampOf(const std::string &file, int64_t &size, int64_t &mtime) {
  std::error_code ec;
  const std::string os = plat::OsPathOf(file);
  const auto s = std::filesystem::file_size(os, ec);
  if (ec) return false;
  const auto t = std::filesystem::last_write_time(os, ec);
  if (ec) return false;
  size = static_cast<int64_t>(s);
  mtime = static_cast<int64_t>(t.time_since_epoch().count());
  return true;
}
}  // namespace

namespace {
// The file a name read back from the list file stands for, without its batch: a name of a frame
// job stands for its video; a file of the name itself is that file.
XAString StoredSourceFile(const XAString &name) {
  if (AviFrameNumber(name) < 0 || plat::PathExists(name.Text())) return name;
  return AviFrameSourceName(name);
}
}  // namespace

void LConverterListElement::MarkWatchedSettled(const XAString &name, const XAString &failure) {
  // A frame job stands for its video, as its batch knows; a name set aside before keeps its file.
  XAString file = name;
  for (const auto *batches : {&addedBatches, &watchedBatches}) {
    for (const auto &b : *batches) {
      if (b->IsFrameJob(name)) file = AviFrameSourceName(name);
    }
  }
  Settled s{name.Text(), file.Text(), 0, 0, failure};
  for (const Settled &old : settled_) {
    if (old.name == s.name) s.file = old.file;
  }
  // A source that is gone gets no new entry: there is nothing left to keep out of the watch.
  if (!StampOf(s.file, s.size, s.mtime)) return;
  // One entry per name. The new one replaces the old as a whole, with its stamp and reason, and
  // MarkWatchedLeft sets its mark after this.
  for (Settled &old : settled_) {
    if (old.name == s.name) {
      old = s;
      return;
    }
  }
  settled_.push_back(std::move(s));
}

// The names come back as they stood in a batch, already one per frame, so they do not pass through
// ExpandAviFrames again. Which of them are frame jobs is worked out afresh, and lastFolder is left
// alone.
void LConverterListElement::RestorePendingBatch(std::vector<XAString> names) {
  if (names.empty()) return;
  auto batch = std::make_shared<LConverterBatch>();
  for (const XAString &name : names) {
    if (!StoredSourceFile(name).EqualsText(name.Text())) batch->frameJobs.insert(name.Text());
  }
  batch->names = std::move(names);
  addedBatches.push_back(std::move(batch));
}

void LConverterListElement::MarkWatchedLeft(const XAString &name, const XAString &reason) {
  // The reason must not be empty, because GetSettledFailures takes an empty one for a job that
  // went well and leaves it out.
  MarkWatchedSettled(name, reason.IsEmpty() ? XAString("Not disposed of!") : reason);
  for (Settled &s : settled_) {
    if (s.name == name.Text()) s.left = true;
  }
}

std::vector<LConverterListElement::SettledFailure> LConverterListElement::GetSettledFailures()
    const {
  std::vector<SettledFailure> out;
  for (const Settled &s : settled_) {
    if (!s.failure.IsEmpty()) {
      out.push_back({XAString(s.name.c_str()), s.size, s.mtime, s.failure, s.left});
    }
  }
  return out;
}

// Brings a failure back if the file still has the size and time noted with it; a file changed
// since then is refused here and so gets another try. A second entry for the same name is refused
// too.
bool LConverterListElement::RestoreSettledFailure(const SettledFailure &failure) {
  Settled s{failure.name.Text(),
            StoredSourceFile(failure.name).Text(),
            0,
            0,
            failure.reason.IsEmpty() ? XAString("Not converted!") : failure.reason,
            failure.left};
  if (!StampOf(s.file, s.size, s.mtime) || s.size != failure.size || s.mtime != failure.mtime) {
    return false;
  }
  for (const Settled &old : settled_) {
    if (old.name == s.name) return false;
  }
  // A file that was merely left in place does not belong in the list of failed files. The call
  // stands before the move below, which empties s.
  if (!s.left) NoteFailedFile(failure.name, s.failure);
  settled_.push_back(std::move(s));
  return true;
}

// The names replace those of the last look and are not added to them. Changed files are dropped
// from settled_ before the names are filtered, so such a file is taken up again in this same call.
bool LConverterListElement::SetWatchedFiles(std::vector<XAString> names, IAviFrameRange *avi) {
  std::unordered_set<std::string> frameJobs;
  if (!ExpandAviFrames(names, avi, &frameJobs)) return false;
  // Forget settled jobs whose file changed or went; leave out the others.
  std::erase_if(settled_, [](const Settled &s) {
    int64_t size = 0, mtime = 0;
    return !StampOf(s.file, size, mtime) || size != s.size || mtime != s.mtime;
  });
  if (!settled_.empty()) {
    std::erase_if(names, [this](const XAString &n) {
      for (const Settled &s : settled_) {
        if (s.name == n.Text()) return true;
      }
      return false;
    });
  }
  if (!watchedBatches.empty()) {
    // The batch object stays and gets new content, because RemoveFile finds a batch by its pointer
    // and a job under way may still hold this one.
    watchedBatches.front()->names = std::move(names);
    watchedBatches.front()->frameJobs = std::move(frameJobs);
    // The new list may be empty, and then the claims of the finished files must go.
    ForgetClaimsWhenIdle();
    return true;
  }
  if (!names.empty()) {
    auto batch = std::make_shared<LConverterBatch>();
    batch->names = std::move(names);
    batch->frameJobs = std::move(frameJobs);
    watchedBatches.push_back(std::move(batch));
  }
  return true;
}

void LConverterListElement::RemoveFile(const std::shared_ptr<LConverterBatch> &batch,
                                       const XAString &name) {
  if (!batch) return;
  for (auto *batches : {&addedBatches, &watchedBatches}) {
    for (auto it = batches->begin(); it != batches->end(); ++it) {
      // The batch is compared by identity, since two batches can hold the same name.
      if (*it != batch) continue;
      (void)batch->Remove(name);
      // Once the file that closes a sequence is done with, the writer is reset, so that a frame
      // that did not arrive does not hold up the next sequence.
      DropSequenceEndingAt(name);
      if (batch->names.empty()) {
        batches->erase(it);
        // The previous frame of added files does not carry over to the next addition.
        if (batches == &addedBatches) keptPicture[0].reset();
      }
      ForgetClaimsWhenIdle();
      return;
    }
  }
  (void)batch->Remove(name);  // the batch was cleared meanwhile
}

void LConverterListElement::DropSequenceEndingAt(const XAString &name) {
  if (sequenceEndFile.IsEmpty() || !sequenceEndFile.EqualsTextNoCase(name.Text())) return;
  if (sequenceWriter) sequenceWriter->Reset();
  sequenceEndFile = XAString();
}

// The sequence is finished before the names go, so frames already delivered can still be written.
// Nobody is asked and an error is dropped. The settled files and the kept pictures stay.
void LConverterListElement::ClearPending() {
  (void)FinishSequence(false, nullptr);
  addedBatches.clear();
  watchedBatches.clear();
  claimed_.clear();
  failedFiles.clear();
  failedNotListed = 0;
}

// Keeps one entry per name, ordered by the latest failure. The same reason again counts up and
// another reason starts over: for the reasons A, A, B the count goes 1, 2, 1.
void LConverterListElement::NoteFailedFile(const XAString &name, const XAString &reason) {
  for (auto it = failedFiles.begin(); it != failedFiles.end(); ++it) {
    if (!it->name.EqualsText(name.Text())) continue;
    FailedFile again = *it;
    again.times = again.reason.EqualsText(reason.Text()) ? again.times + 1 : 1;
    again.reason = reason;
    // The newest goes last.
    failedFiles.erase(it);
    failedFiles.push_back(std::move(again));
    return;
  }
  // A full list loses its oldest entry, and failedNotListed counts it for the last line of
  // FailedFilesText.
  if (failedFiles.size() >= kMaxFailedFiles) {
    failedFiles.erase(failedFiles.begin());
    ++failedNotListed;
  }
  failedFiles.push_back(FailedFile{name, reason, 1});
}

// failedNotListed stays as it is, because the names behind that number are no longer known.
void LConverterListElement::ForgetFailedFile(const XAString &name) {
  std::erase_if(failedFiles, [&](const FailedFile &f) { return f.name.EqualsText(name.Text()); });
}

XAString LConverterListElement::FailedFilesText() const {
  if (failedFiles.empty()) return XAString();
  XAString text("Not converted:");
  for (const FailedFile &f : failedFiles) {
    text.AppendText("\n");
    text.Append(f.name);
    text.AppendText(": ");
    // The reason's first line is enough for a list.
    const int end = f.reason.Find("\n");
    text.Append(end >= 0 ? f.reason.Left(end) : f.reason);
  }
  if (failedNotListed > 0) {
    text.AppendText(XAString::Format("\n... and %d earlier files not listed here",
                                     static_cast<int>(failedNotListed))
                        .Text());
  }
  return text;
}

// Kinds run from 1 to 3 and the slots from 0 to 2; another kind has no picture. Slot 0 belongs to
// the added files, as RemoveFile clears it with their batch, and kind 3 is the clipboard.
std::shared_ptr<LPic> LConverterListElement::KeptPicture(int32_t kind) const {
  if (kind < 1 || kind > 3) return nullptr;
  return keptPicture[kind - 1];
}

void LConverterListElement::KeepPicture(int32_t kind, std::shared_ptr<LPic> picture) {
  if (kind < 1 || kind > 3) return;
  keptPicture[kind - 1] = std::move(picture);
}

// The wait in ReadSourceData ends by this value, so a replaced now has to move on while a replaced
// pause runs, or the loop would not end for a file that does not open.
int64_t LTickClock::Now() const {
  return now ? now() : static_cast<int64_t>(GetSysTicks64());
}

void LTickClock::Pause(int32_t ticks) const {
  if (pause) {
    pause(ticks);
  } else {
    SleepTicks(ticks);
  }
}

XAString LConverterListElement::ReadSourceData(const XAString &name, bool frameJob, IAviReader *avi,
                                               int32_t openRetryTicks, const LTickClock &clock) {
  // Whether the name means a frame is the caller's knowledge from the batch; it is not guessed
  // from the spelling here.
  if (frameJob) {
    const int32_t frame = AviFrameNumber(name);
    if (avi == nullptr || frame < 0) return XAString();
    return avi->ReadFrame(AviFrameSourceName(name), frame);
  }
  // Frame jobs leave the reader as it is from one to the next; the first job of another sort
  // closes it.
  if (avi != nullptr) avi->Close();
  // A video under its own name had no frame to read: the engine says so without its bytes.
  if (name.GetExtension().EqualsTextNoCase("avi")) return XAString();
  // A file still being written may not open yet: it gets a little time to appear.
  const int64_t start = clock.Now();
  for (;;) {
    XAString data;
    if (ReadWholeFile(name.Text(), data)) return data;
    // The test comes after the attempt, so a retry time of zero or less still gives one try. A
    // file that opens but cannot be read is not tried again, since ReadWholeFile returns true for
    // it.
    if (clock.Now() - start >= std::max(openRetryTicks, 0)) break;
    clock.Pause(1);
  }
  return XAString();
}

// ---- Outputs and sequences ----------------------------------------------------------------------

CError LConverterListElement::FillOutputs(LJobOutputs &o, bool clearOutputs, bool memory,
                                          bool editor, bool disk) {
  o = LJobOutputs();
  o.prepared = true;
  bool toMemory = loadIntoMemory;
  bool toEditor = false;
  bool toDisk = true;
  // Clipboard jobs have three switches of their own. Other kinds go to disk, and to memory if
  // loadIntoMemory is set.
  if (lastKind == 3) {
    toMemory = clipboardToMemory;
    toEditor = clipboardToEditor;
    toDisk = clipboardToDisk;
  }
  if (clearOutputs) toMemory = toDisk = false;
  // The arguments are added after the clearing, so with clearOutputs an output the caller asks for
  // still holds.
  toMemory = toMemory || memory;
  toEditor = toEditor || editor;
  toDisk = toDisk || disk;

  localOutputFile = XAString();
  MakeCatalogAndPictureNames(lastSourceName);
  o.liveOutput = liveOutput;
  o.liveController = outputController;
  if (toMemory && !catalogFolderName.IsEmpty() && !pictureName.IsEmpty()) {
    o.toMemory = true;
    o.dspCatalogName = catalogFolderName;
    o.dspPictureName = pictureName;
  }
  o.toEditor = toEditor;
  o.toDisk = toDisk;

  const bool sequenceOnDisk = toDisk && createAni && writePic;
  const bool sequenceOnController = toMemory && createAni && !outputController.IsEmpty() &&
                                    !IsLD2000Name(outputController.Text());
  XAString path;
  if ((toDisk && writePic) || sequenceOnDisk || sequenceOnController) {
    // The path is claimed even when the picture goes to the controller alone, because the sequence
    // writer knows its frames by path.
    path = ClaimOutputPath(MakeOutputPath(catalogFolderName, pictureName), lastSourceName);
    if (toDisk && writePic) localOutputFile = path;
  }
  o.localFile = localOutputFile;
  if (!localOutputFile.IsEmpty() || sequenceOnDisk) {
    // A catalog folder that cannot be made is told by its own name, not by the source's.
    const XAString folder = path.GetDirectory().StripTrailingSeparators();
    if (!plat::CreateDirectoryTree(folder.Text())) {
      XAString text = XAString::Format("Cannot create the catalog folder '%s'!\n", folder.Text());
      text.Append(WriteFailureReasonAt(folder, CError::MakeLastSystemError(), true));
      CError error;
      error.SetError(text.Text(), 0);
      // Marks this source as the end, so that RemoveFile resets the writer when it takes the
      // source out.
      sequenceEndFile = lastSourceName;
      return error;
    }
  }
  if (!(sequenceOnDisk || sequenceOnController) || !sequenceWriter) return CError();

  CError announced =
      sequenceWriter->ExpectFile(path, minimumFrames, sequenceOnDisk, existingFileRule == 0,
                                 sequenceOnController ? outputController : XAString());
  if (announced.IsError()) {
    sequenceEndFile = lastSourceName;
    return announced;
  }
  o.reportWritten = true;
  // The end is certain in two cases: the last of the added files, or a known next name that does
  // not continue this one. Otherwise the sequence stays open for the next frame.
  if ((lastOfBatch && lastKind == 1) ||
      (!nextName.IsEmpty() && !sequenceWriter->Continues(lastSourceName, nextName))) {
    sequenceEndFile = lastSourceName;
    sequenceWriter->EndAfterExpected();
  } else {
    sequenceEndFile = XAString();
    // For these kinds the next frame may still arrive after the last known file, so
    // CheckSequenceEnd waits a while. Tick 0 means that the wait has not begun.
    if (lastOfBatch && (lastKind == 2 || lastKind == 3)) {
      sequenceEndPending = true;
      sequenceEndTick = 0;
    }
  }
  return CError();
}

// Has to be called again and again. The first call that finds the row idle notes the time, and one
// at least kSequenceEndWaitTicks later finishes the sequence. A job under way sets the wait back
// to its start.
CError LConverterListElement::CheckSequenceEnd(
    int64_t nowTicks, const std::function<bool(const XAString &)> &retryCancel) {
  if (!sequenceEndPending) return CError();
  if (GetWatchedCount() > 0) {
    sequenceEndPending = false;  // the last of those files sets it again
    return CError();
  }
  // A clipboard job has no pending file to hold the sequence open while it converts: a large
  // picture may take longer than the wait, and its frame must still find its place.
  if (IsJobOut()) {
    sequenceEndTick = 0;
    return CError();
  }
  if (sequenceEndTick == 0) {
    // 0 stands for "not begun", so a clock that really reads 0 is noted as 1.
    sequenceEndTick = nowTicks == 0 ? 1 : nowTicks;
    return CError();
  }
  if (nowTicks - sequenceEndTick < kSequenceEndWaitTicks) return CError();
  sequenceEndPending = false;
  sequenceEndTick = 0;
  return FinishSequence(true, retryCancel);
}

// Flushes until nothing is pending; a Flush without an error must therefore lower the count. An
// error is tried again as long as retryCancel returns true. Without questions the error goes back
// to the caller, while a cancelled sequence counts as done. The writer is reset in both cases.
CError LConverterListElement::FinishSequence(
    bool interactive, const std::function<bool(const XAString &)> &retryCancel) {
  CError result;
  while (sequenceWriter && sequenceWriter->GetPendingCount() > 0) {
    result = sequenceWriter->Flush(interactive);
    if (!result.IsError()) continue;
    if (!interactive || !retryCancel || !retryCancel(result.GetErrorText())) {
      if (interactive) result = CError();  // Cancel drops the sequence
      break;
    }
  }
  if (sequenceWriter) sequenceWriter->Reset();
  sequenceEndFile = XAString();
  return result;
}

// ---- Output names -------------------------------------------------------------------------------

void LConverterListElement::MakeCatalogAndPictureNames(const XAString &sourceName) {
  // The picture is named on the controller's rules: letters the controller cannot hold are
  // spelled in Latin letters (the source file keeps its name).
  const XAString title = TransliterateForController(sourceName.GetFileTitle());
  int32_t number = -1;
  int32_t digits = 0;
  const XAString namePart = title.SplitTrailingNumber(number, digits);

  catalogFolderName = CatalogNameFor(namePart);

  // A clipboard picture keeps its job's title: past 9999 one character over the controller's
  // fourteen, rather than a second form ("Clipboard10000") beside the first.
  if (lastKind == 3 && ClipboardNumberOfTitle(title.Text()) >= 0) {
    pictureName = title;
    return;
  }

  // A title that already obeys the controller's rules is used as it is; the work below is for the
  // others.
  if (title.CheckDspFileName() == 0) {
    pictureName = title;
    return;
  }
  const XAString v = MakeDspName(namePart);
  XAString picture = Concat(v, Right(title, title.Length() - namePart.Length()));
  if (picture.CheckDspFileName() != 0) {
    const int e = v.Length();
    // The first way that fits fourteen characters is taken. For the digits "0012", a v of 9
    // characters gives v, "-", "0012"; with 10 the hyphen goes; with 12 the leading zeros go too,
    // leaving v and "12"; with 13, v itself is cut to 12, so that the number stays whole.
    if (e + digits + 1 <= 14) {
      picture = Concat(Concat(v, "-"), Right(title, digits));
    } else if (e + digits == 14) {
      picture = Concat(v, Right(title, digits));
    } else {
      const XAString m = XAString::Format("%d", number);
      if (e + m.Length() > 14) {
        picture = Concat(v.PadRight(14 - m.Length()).Left(14 - m.Length()), m);
      } else {
        picture = Concat(v, m);
      }
    }
  }
  pictureName = picture;
}

// Mode 0 takes the title without its trailing number, so pictures that differ in nothing but the
// number share a catalog. An empty result would give no folder name, so "Converter" steps in.
XAString LConverterListElement::CatalogNameFor(const XAString &namePart) const {
  XAString catalog;
  if (namingMode == 0) {
    catalog = namePart;
  } else if (namingMode == 1) {
    catalog = catalogName;
  } else {
    catalog = "Converter";
  }
  catalog = MakeDspName(catalog);
  return catalog.IsEmpty() ? XAString("Converter") : catalog;
}

int32_t LConverterListElement::HighestClipboardNumberOnDisk() const {
  int32_t number = -1;
  int32_t digits = 0;
  // Which number goes in does not matter, as the name part alone decides the folder. It is built
  // as in MakeOutputPath, so it depends on the row's present naming mode and destination.
  const XAString namePart = ClipboardJobTitle(0).SplitTrailingNumber(number, digits);
  const XAString folder =
      destination.JoinPath(CatalogNameFor(namePart).AppendExtension("CATL").Text());
  const std::string os = plat::OsPathOf(folder.Text());
  int32_t highest = -1;
  std::error_code ec;
  std::filesystem::directory_iterator it(os, ec);
  // A folder that does not exist yet gives -1, the same as one without clipboard pictures.
  if (os.empty() || ec) return highest;
  // Stepped with an error code: a folder changed or unreadable part way ends the look, never
  // with an exception.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // The title ends at the extension or at the " (2)" of a copy kept beside it.
    const std::string name = it->path().filename().native();
    const size_t end = name.find_first_of(". ");
    highest = std::max(highest, ClipboardNumberOfTitle(std::string_view(name).substr(0, end)));
  }
  return highest;
}

XAString LConverterListElement::MakeOutputPath(const XAString &catalog,
                                               const XAString &picture) const {
  const XAString path = destination.JoinPath(catalog.AppendExtension("CATL").Text())
                            .JoinPath(picture.AppendExtension("PIC").Text());
  (void)plat::CreateDirectoryTree(path.GetDirectory().StripTrailingSeparators().Text());
  // With rule 1 a file on disk is left alone and the picture gets a free name. The folder made
  // above is tried again in FillOutputs before a picture goes to disk, and a failure is told
  // there.
  return existingFileRule == 1 ? MakeUniqueName(path) : path;
}

// Claims keep the files of one run apart. When nothing is pending, the next run may use the same
// paths again.
void LConverterListElement::ForgetClaimsWhenIdle() {
  if (GetPendingCount() == 0) claimed_.clear();
}

// Two sources can lead to the same picture: after "a.jpg" has claimed "a.PIC", "a.png" gets
// "a(2).PIC" if that is free. A claim by the same source is no obstacle, and a file on disk alone
// does not change the path here; that is settled in MakeOutputPath.
XAString LConverterListElement::ClaimOutputPath(const XAString &path, const XAString &source) {
  ForgetClaimsWhenIdle();
  const auto takenByOther = [&](const XAString &candidate) {
    const auto it = claimed_.find(candidate.Text());
    return it != claimed_.end() && it->second != source.Text();
  };
  XAString claimed = path;
  if (takenByOther(path)) claimed = MakeUniqueName(path, takenByOther);
  claimed_[claimed.Text()] = source.Text();
  return claimed;
}

XAString LConverterListElement::MakeUniqueName(const XAString &path,
                                               const std::function<bool(const XAString &)> &taken) {
  const auto used = [&](const XAString &p) {
    return plat::PathExists(p.Text()) || (taken && taken(p));
  };
  if (!used(path)) return path;
  const XAString folder = path.GetDirectory();
  const XAString extension = path.GetExtension();
  XAString title = path.GetFileTitle();
  int32_t n = 2;
  // A title that already ends in "(n)" counts on from n.
  const char *t = title.Text();
  int len = title.Length();
  if (len >= 3 && t[len - 1] == ')') {
    int i = len - 1;
    while (i > 0 && t[i - 1] >= '0' && t[i - 1] <= '9') --i;
    // Digits are required between the brackets. For "trip(4)" n becomes 5 and the title "trip", so
    // the next name is "trip(5)" and not "trip(4)(2)".
    if (i < len - 1 && i > 0 && t[i - 1] == '(') {
      n = static_cast<int32_t>(std::strtol(t + i, nullptr, 10)) + 1;
      title = title.Left(i - 1);
    }
  }
  for (;;) {
    const XAString suffix = XAString::Format("(%d)", n);
    ++n;
    int32_t number = -1;
    int32_t digits = 0;
    const XAString namePart = title.SplitTrailingNumber(number, digits);
    const XAString tail = Right(title, title.Length() - namePart.Length());
    XAString newTitle;
    // The suffix goes before the trailing number, so the number still ends the name: "img0012"
    // becomes "img(2)0012".
    if (namePart.Length() + suffix.Length() + tail.Length() <= 14) {
      newTitle = Concat(Concat(namePart, suffix), tail);
    } else if (suffix.Length() + tail.Length() > 14) {
      newTitle = suffix;
    } else {
      // The name part gives way, not the number: "holidaypic0012" would have 17 characters with
      // the suffix, so 7 of the 10 letters stay and "holiday(2)0012" has fourteen. If suffix and
      // number alone are too long, the title is just the suffix.
      newTitle = Concat(Concat(namePart.Left(14 - suffix.Length() - tail.Length()), suffix), tail);
    }
    const XAString candidate = folder.JoinPath(Concat(Concat(newTitle, "."), extension).Text());
    if (!used(candidate)) return candidate;
  }
}
