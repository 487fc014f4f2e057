#include "superpreview/playback/llppfile.h"

#include "platform/posix/file.h"
#include "system/larchive.h"
#include "system/larchivefile.h"

bool LAviSettings::ReadBlock(LArchiveBase &a) {
  frameRate = a.ReadFloat();
  if (!options.Read(a)) return false;
  a.ReadAString(text, kLppMaxText);
  if (a.IsError()) return false;
  return ReadByteBlock(block, blockSize, a);
}

void WriteLppFile(LArchiveBase &a, const LSuperPreviewPars &pars,
                  const LLaserPreviewBitmap *slots) {
  a.WriteVersion(kLppVersion, 0);
  pars.Write(a, kLppMask);
  for (int32_t i = 0; i < kLppBitmapSlots; ++i) {
    if (!slots[i].HasData()) continue;
    a.WriteCount(i);
    slots[i].Write(a);
  }
  a.WriteCount(-1);
  for (int i = 0; i < 3; ++i) a.WriteBool(false);
  for (int i = 0; i < 4; ++i) a.WriteCount(0);
}

bool ReadLppFile(LArchiveBase &a, const LSuperPreviewPars &current, LLppContents &out,
                 LAviSettings &avi) {
  // The version pair: a newer format is one whose oldest readable version is past ours; a pair
  // that no version of the format writes marks bytes that are no parameter file at all.
  const int32_t version = a.ReadCount();
  const int32_t oldest = a.ReadCount();
  if (a.IsError()) return false;
  if (oldest < 0 || oldest > version || version > kLppLatestPlausibleVersion) {
    a.GetError().SetError(kLppNotAParameterFile);
    return false;
  }
  if (oldest > kLppVersion) {
    a.GetError().SetError(kLppNewerFormat);
    return false;
  }
  out.pars.AssignMasked(current, kLppMask);
  out.pars.Read(a, false);
  while (!a.IsError()) {
    const int32_t slot = a.ReadCount();
    if (a.IsError() || slot < 0) break;
    if (slot < kLppBitmapSlots) {
      if (!out.bitmaps[slot].Read(a)) break;
    } else {
      LLaserPreviewBitmap dropped;
      if (!dropped.Read(a)) break;
    }
  }
  if (version >= 1 && !a.IsError() && a.ReadBool() && !avi.ReadBlock(a)) return false;
  if (version >= 2 && !a.IsError() && a.ReadBool()) {
    out.width = static_cast<int32_t>(a.ReadU32());
    out.height = static_cast<int32_t>(a.ReadU32());
  }
  if (version >= 3 && !a.IsError() && a.ReadBool()) {
    avi.firstFlag = a.ReadBool() ? 1 : 0;
    avi.secondFlag = a.ReadBool() ? 1 : 0;
  }
  return !a.IsError();
}

namespace {

// The window's file-operation flag and cursor hiding for the time of one operation.
class FileOperation {
 public:
  explicit FileOperation(LLppFileHost &host) : host_(host) {
    if (host_.FileOperationFlag()) return;
    host_.FileOperationFlag() = true;
    host_.SuspendCursorHiding(true);
    owned_ = true;
  }
  ~FileOperation() {
    if (!owned_) return;
    host_.SuspendCursorHiding(false);
    host_.FileOperationFlag() = false;
  }
  bool Owned() const { return owned_; }

 private:
  LLppFileHost &host_;
  bool owned_ = false;
};

XAString FailureText(const XAString &name, const CError &error) {
  XAString text = name;
  text.AppendText("\n\n");
  text.Append(error.GetErrorText());
  return text;
}

}  // namespace

bool SaveLppParameters(LLppFileHost &host, XAString name) {
  FileOperation operation(host);
  if (!operation.Owned()) return false;
  if (name.IsEmpty() && !host.RunParameterFileDialog(name, true)) return false;
  // The new file replaces the old one only when it was written, flushed and closed without an
  // error; a failed save keeps what was there.
  // The stored format is the reader that decodes the bytes (the name's extension may lie), as a
  // recording stores it; a picture no reader decodes keeps the format it came with. A decoded
  // picture already set its format; a picture decoded here only for that is not kept.
  LLaserPreviewBitmap *slots = host.BackgroundSlots();
  for (int32_t i = 0; i < kLppBitmapSlots; ++i) {
    LLaserPreviewBitmap &b = slots[i];
    if (b.image.IsNone()) (void)LLaserPreviewBitmap::DecodeData(b.data, b.name.Text(), b.format);
  }
  CError error;
  plat::SafeFileWriter writer;
  if (!writer.Begin(name.Text())) {
    error = CError::MakeLastSystemError();
  } else {
    LArchiveFile archive;
    if (archive.Attach(writer.Handle(), true, false)) {
      WriteLppFile(archive, host.CurrentParameters(), slots);
    }
    (void)archive.Close(false);  // the last buffered bytes go out here
    error = archive.GetError();
    if (error.IsError()) {
      writer.Abort();
    } else if (!writer.Commit()) {
      error = CError::MakeLastSystemError();
    }
  }
  if (!error.IsError()) return true;
  host.ShowError("Saving failed", FailureText(name, error));
  return false;
}

bool LoadLppParameters(LLppFileHost &host, XAString name) {
  FileOperation operation(host);
  if (!operation.Owned()) return false;
  if (name.IsEmpty() && !host.RunParameterFileDialog(name, false)) return false;
  LLppContents contents;
  LArchiveFile archive;
  const bool opened = archive.Open(name.Text(), LArchiveFile::kModeRead, true);
  const bool ok =
      opened && ReadLppFile(archive, host.CurrentParameters(), contents, host.AviSettings());
  CError error(archive.GetError());
  (void)archive.Close(false);
  if (!ok || error.IsError()) {
    // Once the file is open, what stops the reading is its bytes (cut short, or not a parameter
    // file), unless it is of a newer format or memory ran out.
    const XAString why = error.GetErrorText();
    if (!error.IsError() ||
        (opened && !why.EqualsText(kLppNewerFormat) && why.Find("Out of memory") < 0)) {
      error.Clear();
      error.SetError(kLppNotAParameterFile);
    }
    host.ShowError("Cannot load the parameter file", FailureText(name, error));
    return false;
  }
  if (contents.width > 0 && contents.height > 0) {
    // A size from a file is taken only where the screen has room for it.
    int32_t maxWidth = 0, maxHeight = 0;
    host.AvailableClientArea(maxWidth, maxHeight);
    if (contents.width <= maxWidth && contents.height <= maxHeight)
      host.ResizeClient(contents.width, contents.height);
  }
  LLaserPreviewBitmap *slots = host.BackgroundSlots();
  for (int32_t i = 0; i < kLppBitmapSlots; ++i) slots[i].Assign(contents.bitmaps[i]);
  host.WriteParameters(contents.pars);
  host.RebuildBackgrounds();
  return true;
}
